// Tests of KVSimpleMonitor and the default monitor: percentages, platform window texts,
// change handlers and callbacks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engines/pk_engines.h"
#include "kvplatform.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"
#include "kits/default_monitor.h"
#include "kits/simple_monitor.h"

namespace {

// A platform window whose change handler records the text it finds at each notification.
class RecordedWindow {
 public:
  // The handler is set after the window has its first text, so changes() starts empty and holds
  // later writes only. Its context is this object's address, so the object must stay where it is.
  explicit RecordedWindow(const char *text) : window(PlatWindowCreate(text)) {
    PlatWindowSetChangeHandler(window, &RecordedWindow::Changed, this);
  }
  ~RecordedWindow() { PlatWindowDestroy(window); }
  RecordedWindow(const RecordedWindow &) = delete;
  RecordedWindow &operator=(const RecordedWindow &) = delete;

  PlatWindow *get() const { return window; }
  std::string text() const { return PlatWindowGetText(window); }
  const std::vector<std::string> &changes() const { return seen; }

 private:
  // Reads the text back from the window, so a recorded entry proves that the new text was in place
  // before the handler ran.
  static void Changed(PlatWindow *changed, void *context) {
    static_cast<RecordedWindow *>(context)->seen.push_back(PlatWindowGetText(changed));
  }

  PlatWindow *window;
  std::vector<std::string> seen;
};

// One call of Record. The name is copied into a string, and hasName keeps a null name apart from
// an empty one, since both are stored as "".
struct Call {
  bool hasName;
  std::string name;
  int32_t object;
  int32_t job;
};
// Shared by the tests because Record is a plain function without a context argument. A test that
// uses it must clear it first, or it sees the calls of an earlier one.
std::vector<Call> calls;

int32_t KVCALL Record(const char *name, int32_t objectPercent, int32_t jobPercent) {
  calls.push_back({name != nullptr, name != nullptr ? name : "", objectPercent, jobPercent});
  return 12345;  // ignored
}

// A memory object of `size` bytes, open, to report from.
struct Source {
  explicit Source(int32_t size) : bytes(static_cast<size_t>(size), 'x'),
                                  memory("source.dat", bytes.data(), size) {
    memory.Open();
  }
  // Must stay declared above memory: members are initialised in declaration order, and memory is
  // built on the address of these bytes.
  std::string bytes;
  KVMemory memory;
};

TEST(SimpleMonitor, ConstructsInJobModeWithTheBaseDefaults) {
  RecordedWindow name("n"), object("o"), job("j");
  KVSimpleMonitor windows(name.get(), object.get(), job.get());
  EXPECT_EQ(KV_TRACK_JOB, windows.mode);
  EXPECT_EQ(0, windows.object_start);
  // -1 marks the size as not known yet; a report then takes it from the storage object, as a later
  // test shows.
  EXPECT_EQ(-1, windows.object_size);
  EXPECT_EQ(nullptr, windows.GetCallback());
  EXPECT_EQ(name.get(), windows.GetNameWindow());
  KVSimpleMonitor callback(Record);
  EXPECT_EQ(KV_TRACK_JOB, callback.mode);
  EXPECT_EQ(nullptr, callback.GetNameWindow());
  EXPECT_EQ(nullptr, callback.GetObjectWindow());
  EXPECT_EQ(nullptr, callback.GetJobWindow());
}

// Position reports: the object percentage goes to the object window, the job percentage
// (ratio) to the job window, each as "%d" and only when it is not -1.
TEST(SimpleMonitor, PositionReportsWritePercentagesIntoTheWindows) {
  struct Case {
    int32_t jobSize, jobDone, objectStart, objectSize, position;
    int32_t object, job;  // -1: the window keeps its text
  };
  // Object percent is (position - objectStart) / objectSize; job percent is (jobDone + position -
  // objectStart) / jobSize. The fifth row gives (1100 - 100) / 2000 = 50 and (4000 + 1000) / 10000
  // = 50. Fractions are dropped: 499999 of 999999 gives 49. The zero and negative sizes here give
  // -1, and a position past the end is not capped: 150 of 100 gives 150. In the row with the
  // largest sizes, multiplying by 100 first would overflow 32 bits; it expects 50 although the
  // exact quotient lies just below.
  constexpr Case kCases[] = {
      {2000000, 0, 0, 2000000, 1500000, 75, 75},
      {2000000, 500000, 0, 1000000, 1000000, 100, 75},
      {999999, 0, 0, 999999, 999999, 100, 100},
      {999999, 0, 0, 999999, 499999, 49, 49},
      {10000, 4000, 100, 2000, 1100, 50, 50},
      {1000, 0, 0, 0, 500, -1, 50},
      {0, 0, 0, 1000, 500, 50, -1},
      {-1, 0, 0, 1000, 250, 25, -1},
      {1000, 0, 0, -5, 250, -1, 25},
      {3, 0, 0, 3, 1, 33, 33},
      {1999999999, 1000000000, 0, 1999999999, 999999999, 50, 100},
      {1000, 0, 0, 100, 150, 150, 15},
  };
  // No row has an object size of -1, so the 100 bytes of this source never enter the percentages.
  Source source(100);
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.position << " of " << c.objectSize << ", job "
                                    << c.jobDone << " done of " << c.jobSize);
    RecordedWindow name("name"), object("obj"), job("job");
    KVSimpleMonitor monitor(name.get(), object.get(), job.get());
    monitor.job_size = c.jobSize;
    monitor.job_done = c.jobDone;
    monitor.object_start = c.objectStart;
    monitor.object_size = c.objectSize;
    monitor.ReportPosition(c.position, &source.memory);
    // In job mode ratio holds the job percentage, -1 included.
    EXPECT_EQ(c.job, monitor.ratio);
    EXPECT_EQ(c.object == -1 ? "obj" : std::to_string(c.object), object.text());
    EXPECT_EQ(c.job == -1 ? "job" : std::to_string(c.job), job.text());
    // The change handlers ran at once, with the new text already in place.
    EXPECT_EQ(c.object == -1 ? 0u : 1u, object.changes().size());
    EXPECT_EQ(c.job == -1 ? 0u : 1u, job.changes().size());
    if (!object.changes().empty()) {
      EXPECT_EQ(object.text(), object.changes()[0]);
    }
    if (!job.changes().empty()) {
      EXPECT_EQ(job.text(), job.changes()[0]);
    }
    EXPECT_EQ("name", name.text());
    EXPECT_TRUE(name.changes().empty());
  }
}

TEST(SimpleMonitor, AnUnknownObjectSizeIsTakenFromTheReportingObject) {
  RecordedWindow object("obj"), job("job");
  KVSimpleMonitor monitor(nullptr, object.get(), job.get());
  Source source(4000);
  monitor.job_size = 8000;
  monitor.job_done = 4000;
  // The size 4000 comes from the source, so the object stands at 1000 / 4000 = 25. The job stands
  // at 4000 + 1000 = 5000 bytes, the value of byte_count, and 5000 / 8000 = 62.5 is cut to 62.
  monitor.ReportPosition(1000, &source.memory);
  EXPECT_EQ(4000, monitor.object_size);
  EXPECT_EQ("25", object.text());
  EXPECT_EQ("62", job.text());
  EXPECT_EQ(5000, monitor.byte_count);
}

TEST(SimpleMonitor, BeginEventsWriteTheEntrysNameAndOthersNothing) {
  struct Case {
    int32_t event;
    bool writes;
  };
  constexpr Case kCases[] = {
      {KV_EVENT_JOB_BEGIN, false},           {KV_EVENT_JOB_END, false},
      {KV_EVENT_EXTRACT_BEGIN, true},        {KV_EVENT_EXTRACT_END, false},
      {KV_EVENT_INSERT_BEGIN, true},         {KV_EVENT_INSERT_END, false},
      {KV_EVENT_COPY_BEGIN, true},           {KV_EVENT_COPY_END, false},
      {KV_EVENT_DIRECTORY_WRITE_BEGIN, false}, {KV_EVENT_DIRECTORY_WRITE_END, false},
      {KV_EVENT_DIRECTORY_READ_BEGIN, false},  {KV_EVENT_DIRECTORY_READ_END, false},
      {12, false}, {-1, false},
  };
  const KVMonitorSubject named{"docs/read me.txt", 20, 10};
  const KVMonitorSubject bare{nullptr, -1, 0};
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << "event " << c.event);
    RecordedWindow name("old"), object("o"), job("j");
    KVSimpleMonitor monitor(name.get(), object.get(), job.get());
    monitor.Announce(c.event, nullptr, nullptr, &named);
    EXPECT_EQ(c.writes ? "docs/read me.txt" : "old", name.text());
    EXPECT_EQ(c.writes ? 1u : 0u, name.changes().size());
    // A subject without a name (an entry without a storage object), and no subject at all,
    // give an empty name.
    monitor.Announce(c.event, nullptr, nullptr, &bare);
    EXPECT_EQ(c.writes ? "" : "old", name.text());
    monitor.Announce(c.event, nullptr, nullptr, nullptr);
    // The named, the bare and the missing subject make three writes. The third puts an empty text
    // over an empty text and still notifies, so unchanged names are not skipped.
    EXPECT_EQ(c.writes ? 3u : 0u, name.changes().size());
    EXPECT_EQ("o", object.text());
    EXPECT_EQ("j", job.text());

    calls.clear();
    KVSimpleMonitor callback(Record);
    callback.Announce(c.event, nullptr, nullptr, &named);
    ASSERT_EQ(c.writes ? 1u : 0u, calls.size());
    if (c.writes) {
      EXPECT_TRUE(calls[0].hasName);
      EXPECT_EQ("docs/read me.txt", calls[0].name);
      EXPECT_EQ(-1, calls[0].object);
      EXPECT_EQ(-1, calls[0].job);
    }
  }
}

TEST(SimpleMonitor, TheCallbackIsCalledAtEveryReportEvenWithoutPercentages) {
  calls.clear();
  KVSimpleMonitor monitor(Record);
  Source source(100);
  // Zero, unlike -1, is a known size: nothing is taken from the source, and the first call gets -1
  // twice. The second report gives 100 / 200 = 50 and 100 / 400 = 25; the third, with 200 bytes
  // done before, gives 200 / 200 = 100 and (200 + 200) / 400 = 100.
  monitor.job_size = 0;
  monitor.object_size = 0;
  monitor.ReportPosition(10, &source.memory);
  monitor.job_size = 400;
  monitor.object_size = 200;
  monitor.ReportPosition(100, &source.memory);
  monitor.job_done = 200;
  monitor.ReportPosition(200, &source.memory);
  ASSERT_EQ(3u, calls.size());
  for (const Call &call : calls) EXPECT_FALSE(call.hasName);
  EXPECT_EQ(-1, calls[0].object);
  EXPECT_EQ(-1, calls[0].job);
  EXPECT_EQ(50, calls[1].object);
  EXPECT_EQ(25, calls[1].job);
  EXPECT_EQ(100, calls[2].object);
  EXPECT_EQ(100, calls[2].job);
}

// A storage object with the monitor attached reports after every buffer it loads; its
// position then is the start of the block just loaded.
TEST(SimpleMonitor, FollowsTheReadingOfAnAttachedStorageObject) {
  RecordedWindow object("obj"), job("job");
  KVSimpleMonitor monitor(nullptr, object.get(), job.get());
  std::string bytes(10000, 'y');
  KVMemory memory("m", bytes.data(), 10000);
  ASSERT_EQ(0, memory.Open());
  monitor.job_size = 20000;
  monitor.job_done = 10000;
  // object_size is still -1, so the first report takes 10000 from the memory object. The loaded
  // blocks start at 0, 4096 and 8192: 0, 40 and 81 percent of the object, and (10000 + start) /
  // 20000 = 50, 70 and 90 percent of the job.
  memory.SetMonitor(&monitor);
  while (memory.ReadChar() >= 0) {
  }
  memory.SetMonitor(nullptr);
  EXPECT_EQ((std::vector<std::string>{"0", "40", "81"}), object.changes());
  EXPECT_EQ((std::vector<std::string>{"50", "70", "90"}), job.changes());
}

// The engines report progress only through the storage objects they read: a monitor on the
// source of a compression follows the source's loads.
TEST(SimpleMonitor, FollowsTheSourceOfACompression) {
  RecordedWindow object("obj"), job("job");
  KVSimpleMonitor monitor(nullptr, object.get(), job.get());
  std::string bytes(20000, 'z');
  for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i);
  KVMemory source("source", bytes.data(), 20000);
  KVMemory target("target");
  monitor.job_size = 40000;
  monitor.job_done = 20000;
  source.SetMonitor(&monitor);
  KVPkCompressor engine(6, 15, 8);
  // The loads start at 0, 4096, 8192, 12288 and 16384, which gives 0, 20, 40, 61 and 81 percent of
  // 20000 bytes. The job list starts at 50 because 20000 of its 40000 bytes already count as done.
  ASSERT_EQ(KV_SUCCESS, engine.Compress(&source, &target));
  source.SetMonitor(nullptr);
  // One report per load, and the last when the run closes the source it opened.
  EXPECT_EQ((std::vector<std::string>{"0", "20", "40", "61", "81", "100"}), object.changes());
  EXPECT_EQ((std::vector<std::string>{"50", "60", "70", "80", "90", "100"}), job.changes());
}

TEST(DefaultMonitor, IsOneObjectMonitorThatShowsNothing) {
  KVMonitor *monitor = KVGetDefaultMonitor();
  ASSERT_NE(nullptr, monitor);
  EXPECT_EQ(monitor, KVGetDefaultMonitor());
  EXPECT_EQ(KV_TRACK_OBJECTS, monitor->mode);
  EXPECT_EQ(nullptr, dynamic_cast<KVSimpleMonitor *>(monitor));
  Source source(1000);
  monitor->object_start = 0;
  monitor->object_size = 1000;
  monitor->job_size = 5;
  monitor->ReportPosition(300, &source.memory);
  // In object mode ratio is the object's percentage, 300 / 1000 = 30; the job size of 5 plays no
  // part.
  EXPECT_EQ(30, monitor->ratio);
  const KVMonitorSubject named{"x.txt", 5, 0};
  monitor->Announce(KV_EVENT_INSERT_BEGIN, nullptr, nullptr, &named);
  // The monitor is one shared object, so the size goes back to -1; a later report would otherwise
  // be measured against 1000 bytes.
  monitor->object_size = -1;
}

}  // namespace
