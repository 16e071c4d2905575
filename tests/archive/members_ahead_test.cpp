// Small deflated members read ahead and deflated side by side by the compress loop: the
// archive, the events, the monitor's reports, the statuses and messages must be those of
// the serial loop (KVZIP_THREADS=1) for every thread count, also when a source or the
// archive fails.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "archive_fixture.h"
#include "host_table_guard.h"
#include "storage/allocation.h"
#include "storage/host_files.h"

using namespace kvarchive_test;

namespace {

constexpr size_t kMiB = 1024 * 1024;

// The threads of this process, now and once joined ones have left (threads.h).
using kvtest::ProcessThreads;
using kvtest::ProcessThreadsSettled;

// Every event and every position report, in order, with what the monitor made of it.
class TraceMonitor : public EventRecorder {
 public:
  explicit TraceMonitor(int32_t mode) : EventRecorder(mode) {}
  void ReportEvent(int32_t event, KVArchive *archive, KVEntry *entry) override {
    EventRecorder::ReportEvent(event, archive, entry);
    trace.push_back(events.back() + " " + sizes.back());
    if (event == KV_EVENT_INSERT_BEGIN && onInsert) onInsert(entry->GetStorage()->GetName());
  }
  std::function<void(const std::string &name)> onInsert;
  void ReportPosition(int64_t position, KVStorage *storage) override {
    KVMonitor::ReportPosition(position, storage);
    trace.push_back("at " + std::to_string(position) + " " + std::to_string(byte_count) + " " +
                    std::to_string(ratio) + " " + std::to_string(object_size));
  }
  std::vector<std::string> trace;
};

// Where the message pump ran, through the platform's hook.
struct PumpLog {
  std::set<std::thread::id> threads;
  size_t calls = 0;
  static void Hook(void *context) {
    auto *log = static_cast<PumpLog *>(context);
    log->threads.insert(std::this_thread::get_id());
    ++log->calls;
  }
};

// The sizes of the files of the folder: every edge the loop and the engine care about.
std::vector<std::pair<std::string, std::string>> FolderFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  const size_t sizes[] = {0,      1,      100,       4095,    4096,        4097,
                          65536,  200000, 500000,    kMiB - 1, kMiB,       kMiB + 1,
                          0,      3000,   kMiB - 4096};
  unsigned seed = 1;
  for (size_t size : sizes) {
    const std::string name = "edge/" + std::to_string(files.size()) + "-" + std::to_string(size);
    files.emplace_back(name + ".txt", SomeText(size, seed++));
    files.emplace_back(name + ".bin", RandomBytes(size, seed++));
  }
  // A run of small files longer than any look-ahead window (64 members a thread).
  for (int i = 0; i < 1100; ++i)
    files.emplace_back("many/" + std::to_string(i) + ".txt", SomeText(static_cast<size_t>(i * 97 % 3000), seed++));
  return files;
}

struct Outcome {
  int32_t result = 0;
  std::string detail;
  std::string archive;
  std::vector<std::string> trace;
  PumpLog pumps;
  int64_t writes = 0;
  int32_t jobDone = 0;
};

// How the chosen source fails: its open, its first read, or a read past its start.
enum class SourceFault { kNone, kOpen, kRead, kReadLater };

struct RunSettings {
  const char *threads = "1";
  int32_t level = 6;
  int32_t mode = KV_TRACK_OBJECTS;
  bool declareSizes = false;       // the sizes set on the sources, as a client that knows them
  SourceFault fault = SourceFault::kNone;
  std::string faultName;           // the source that fails
  int64_t failingWrite = 0;        // the first archive write that fails, as on a full disk (0: none)
  bool mixEngines = false;         // every fifth member stored by the copy engine, a memory source
  bool storeIncompressible = false;  // members that deflate does not shrink are stored
  // A monitor that records everything and a message pump hook (client code runs inside the
  // loop), or the plain KVMonitor without a hook (nothing but the library runs).
  bool watched = true;
  // Called at each insert event, as a client's handler would be.
  std::function<void(const std::string &name)> onInsert;
};

// The source whose open or reads fail, for the seam below.
struct SourceSeam {
  static inline const KVHostFiles *saved = nullptr;
  static inline std::string name;
  static inline SourceFault fault = SourceFault::kNone;
  static inline int32_t handle = -1;
  static inline int64_t writes = 0;
  static inline int64_t failingWrite = 0;
  static int32_t Open(const char *file, bool readOnly) {
    if (name == file && fault == SourceFault::kOpen) {
      errno = EACCES;
      return -1;
    }
    const int32_t opened = saved->openExisting(file, readOnly);
    if (name == file) handle = opened;
    return opened;
  }
  // KVFile::Open asks for the file's facts with the open.
  static int32_t OpenExamined(const char *file, bool readOnly, KVHostFileFacts *facts, bool *examined) {
    if (name == file && fault == SourceFault::kOpen) {
      errno = EACCES;
      return -1;
    }
    const int32_t opened = saved->openExamined(file, readOnly, facts, examined);
    if (name == file) handle = opened;
    return opened;
  }
  static int32_t Read(int32_t file, void *data, int32_t count, int64_t offset) {
    if (file == handle && (fault == SourceFault::kRead || (fault == SourceFault::kReadLater && offset > 0))) {
      errno = EIO;
      return -1;
    }
    return saved->read(file, data, count, offset);
  }
  static int32_t Write(int32_t file, const void *data, int32_t count, int64_t offset) {
    if (++writes >= failingWrite && failingWrite > 0) {
      errno = ENOSPC;
      return -1;
    }
    return saved->write(file, data, count, offset);
  }
};

Outcome CreateArchive(const std::vector<std::pair<std::string, std::string>> &files,
                      const RunSettings &settings) {
  ThreadsScope threads(settings.threads);
  Outcome outcome;
  TraceMonitor tracer(settings.mode);
  tracer.onInsert = settings.onInsert;
  KVMonitor plain(settings.mode);
  KVMonitor *monitor = settings.watched ? static_cast<KVMonitor *>(&tracer) : &plain;
  auto list = CompressList(monitor, settings.level);
  std::vector<std::unique_ptr<std::string>> blocks;
  int index = 0;
  for (const auto &[name, data] : files) {
    KVEntry *entry;
    if (settings.mixEngines && index % 7 == 3) {
      blocks.push_back(std::make_unique<std::string>(data));
      entry = list->AddEntry(std::make_unique<KVMemory>(name.c_str(), blocks.back()->data(),
                                                        static_cast<int32_t>(data.size())),
                             list->GetToolKit().MakeCompressor(-1), nullptr);
    } else {
      entry = AddFile(*list, name, settings.mixEngines && index % 5 == 1 ? 0 : -1);
    }
    if (settings.declareSizes) entry->GetStorage()->SetSize(static_cast<int32_t>(data.size()));
    ++index;
  }
  void *oldContext = nullptr;
  PlatPumpHook oldHook = PlatGetPumpHook(&oldContext);
  PlatSetPumpHook(settings.watched ? PumpLog::Hook : nullptr, &outcome.pumps);
  kvtest::HostTableGuard guard;
  SourceSeam::saved = &guard.Saved();
  SourceSeam::name = settings.faultName;
  SourceSeam::fault = settings.fault;
  SourceSeam::handle = -1;
  kvHostFiles.openExisting = SourceSeam::Open;
  kvHostFiles.openExamined = SourceSeam::OpenExamined;
  kvHostFiles.read = SourceSeam::Read;
  {
    // Only the archive is written: every write call is one of its.
    SourceSeam::writes = 0;
    SourceSeam::failingWrite = settings.failingWrite;
    kvHostFiles.write = SourceSeam::Write;
    KVPkArchive zip("out.zip");
    zip.SetStoreIncompressible(settings.storeIncompressible);
    outcome.result = zip.Create(list.get());
    outcome.detail = StatusText(zip);
  }
  guard.Restore();
  PlatSetPumpHook(oldHook, oldContext);
  outcome.writes = SourceSeam::writes;
  outcome.archive = ReadFile("out.zip");
  outcome.trace = tracer.trace;
  outcome.jobDone = monitor->job_done;
  fs::remove("out.zip");
  return outcome;
}

// Every archive judge there is on the machine accepts the archive.
void ExpectJudgesAccept(const std::string &archive) {
  std::string output;
  EXPECT_TRUE(UnzipAccepts(archive, &output)) << output;
  EXPECT_NE(PythonListing(archive).find("testzip:None"), std::string::npos);
  if (kvtest::HaveTool("7z")) {
    EXPECT_EQ(0, Shell("7z t " + kvtest::ShellQuote(archive), &output)) << output;
  }
  if (kvtest::HaveTool("bsdtar")) {
    EXPECT_EQ(0, Shell("bsdtar -xOf " + kvtest::ShellQuote(archive) + " >/dev/null", &output)) << output;
  }
}

class MembersAheadTest : public ArchiveFolderTest {};

// The same archive, events and monitor reports for 1, 2 and 15 threads, at each level and
// monitor mode, with sizes found by the loop or declared, with other engines and storage
// classes among the members, and with the members that deflate does not shrink stored.
TEST_F(MembersAheadTest, ArchiveEventsAndReportsAreThoseOfTheSerialLoop) {
  const auto files = FolderFiles();
  for (const auto &[name, data] : files) WriteFile(name, data);
  struct Case {
    int32_t level;
    int32_t mode;
    bool declareSizes;
    bool mixEngines;
    bool watched;
    bool store = false;
  };
  static const Case cases[] = {
      {6, KV_TRACK_OBJECTS, false, false, true}, {1, KV_TRACK_JOB, false, false, true},
      {9, KV_TRACK_OBJECTS, true, false, true},  {0, KV_TRACK_JOB, false, false, true},
      {6, KV_TRACK_JOB, true, true, true},       {6, KV_TRACK_JOB, false, true, false},
      {9, KV_TRACK_OBJECTS, true, false, false}, {6, KV_TRACK_OBJECTS, false, true, true, true},
      {1, KV_TRACK_JOB, true, false, false, true}, {0, KV_TRACK_OBJECTS, false, false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + (c.mixEngines ? ", mixed engines" : "") +
                 (c.watched ? ", watched" : ", plain monitor") + (c.store ? ", storing" : ""));
    RunSettings settings;
    settings.level = c.level;
    settings.mode = c.mode;
    settings.declareSizes = c.declareSizes;
    settings.mixEngines = c.mixEngines;
    settings.watched = c.watched;
    settings.storeIncompressible = c.store;
    const Outcome serial = CreateArchive(files, settings);
    ASSERT_EQ(static_cast<int32_t>(files.size()), serial.result) << serial.detail;
    for (const char *threads : {"2", "15"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      settings.threads = threads;
      const Outcome side = CreateArchive(files, settings);
      EXPECT_EQ(serial.result, side.result) << side.detail;
      EXPECT_TRUE(serial.archive == side.archive) << "the archives differ";
      EXPECT_EQ(serial.trace, side.trace);
      EXPECT_EQ(serial.jobDone, side.jobDone);
      if (c.watched) {
        // The pump runs on the calling thread only, at least wherever the serial loop ran it.
        EXPECT_EQ(std::set<std::thread::id>{std::this_thread::get_id()}, side.pumps.threads);
        EXPECT_GE(side.pumps.calls, serial.pumps.calls);
      }
      if (c.level == 6 && std::string(threads) == "15") {
        WriteFile("judged.zip", side.archive);
        ExpectJudgesAccept("judged.zip");
      }
    }
  }
}

// Each member of an archive as its directory record and its local header describe it:
// "central method/local method", then the size and the compressed size.
std::map<std::string, std::pair<std::string, std::pair<int64_t, int64_t>>> MemberMethods(const std::string &archive) {
  std::string out;
  Shell("python3 -c \"import zipfile,struct,sys\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "f=open(sys.argv[1],'rb')\n"
        "for i in z.infolist():\n"
        "  f.seek(i.header_offset+8)\n"
        "  print('%s|%d/%d|%d|%d' % (i.filename, i.compress_type, struct.unpack('<H', f.read(2))[0], i.file_size, i.compress_size))\" '" +
            archive + "'",
        &out);
  std::map<std::string, std::pair<std::string, std::pair<int64_t, int64_t>>> methods;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    if (fields.size() == 4) methods[fields[0]] = {fields[1], {std::stoll(fields[2]), std::stoll(fields[3])}};
  }
  return methods;
}

// With the setting on, every member under 1 MiB that deflate does not shrink is stored (both
// headers say method 0), every other one deflated; the same archive for every thread count,
// and every judge accepts it. Without it every member is deflated, as before.
TEST_F(MembersAheadTest, MembersThatDeflateDoesNotShrinkAreStoredWhenAsked) {
  const auto files = FolderFiles();
  for (const auto &[name, data] : files) WriteFile(name, data);
  for (const bool store : {false, true}) {
    SCOPED_TRACE(store ? "storing" : "deflating all");
    RunSettings settings;
    settings.watched = false;
    settings.storeIncompressible = store;
    const Outcome serial = CreateArchive(files, settings);
    ASSERT_EQ(static_cast<int32_t>(files.size()), serial.result) << serial.detail;
    settings.threads = "8";
    const Outcome side = CreateArchive(files, settings);
    EXPECT_TRUE(serial.archive == side.archive) << "the archives differ";
    WriteFile("judged.zip", serial.archive);
    ExpectJudgesAccept("judged.zip");
    const auto methods = MemberMethods("judged.zip");
    ASSERT_EQ(files.size(), methods.size());
    int storedCount = 0;
    for (const auto &[name, data] : files) {
      SCOPED_TRACE(name);
      const auto &[method, sizes] = methods.at(name);
      const bool random = name.ends_with(".bin");
      const bool small = data.size() < kMiB;
      if (!store || !small) {
        EXPECT_EQ("8/8", method);
      } else if (method == "0/0") {
        ++storedCount;
        EXPECT_EQ(sizes.first, sizes.second) << "stored unchanged";
      } else {
        EXPECT_EQ("8/8", method);
        EXPECT_LT(sizes.second, sizes.first) << "deflated only when smaller";
        EXPECT_FALSE(random) << "random bytes do not shrink";
      }
      if (store && small && data.size() <= 1) {
        EXPECT_EQ("0/0", method) << "a byte or none is stored";
      }
    }
    if (store) {
      EXPECT_GT(storedCount, 15);
    }
  }
}

// With one thread no source is read before its member's turn; with more, the sources of a
// run of small members are read before the first of them is written.
TEST_F(MembersAheadTest, OneThreadReadsEachSourceAtItsTurn) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 6; ++i) files.emplace_back("f" + std::to_string(i) + ".txt", SomeText(5000, i + 1));
  for (const auto &[name, data] : files) WriteFile(name, data);
  static std::vector<std::string> *log = nullptr;
  static const KVHostFiles *saved;
  for (const char *threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    ThreadsScope scope(threads);
    std::vector<std::string> opened;
    log = &opened;
    kvtest::HostTableGuard guard;
    saved = &guard.Saved();
    kvHostFiles.openExisting = [](const char *name, bool readOnly) {
      log->push_back(std::string("open ") + name);
      return saved->openExisting(name, readOnly);
    };
    kvHostFiles.openExamined = [](const char *name, bool readOnly, KVHostFileFacts *facts, bool *examined) {
      log->push_back(std::string("open ") + name);
      return saved->openExamined(name, readOnly, facts, examined);
    };
    struct BeginLog : public KVMonitor {
      void ReportEvent(int32_t event, KVArchive *, KVEntry *entry) override {
        if (event == KV_EVENT_INSERT_BEGIN) log->push_back(std::string("begin ") + entry->GetStorage()->GetName());
      }
    } monitor;
    auto list = CompressList(&monitor);
    for (const auto &file : files) AddFile(*list, file.first)->GetStorage()->SetSize(5000);
    {
      KVPkArchive zip("out.zip");
      EXPECT_EQ(6, zip.Create(list.get())) << StatusText(zip);
    }
    guard.Restore();
    std::vector<std::string> sources;
    for (const std::string &line : opened)
      if (line.rfind("open f", 0) == 0 || line.rfind("begin", 0) == 0) sources.push_back(line);
    std::vector<std::string> expected;
    if (std::string(threads) == "1") {
      for (const auto &file : files) {
        expected.push_back("begin " + file.first);
        expected.push_back("open " + file.first);
      }
    } else {
      for (const auto &file : files) expected.push_back("open " + file.first);
      for (const auto &file : files) expected.push_back("begin " + file.first);
    }
    EXPECT_EQ(expected, sources);
    fs::remove("out.zip");
  }
}

// A source that cannot be opened or read: the status, message, events and reports of the
// serial loop, nothing written after it, and no worker left behind.
TEST_F(MembersAheadTest, FailingSourceEndsTheLoopAsInTheSerialLoop) {
  const auto files = FolderFiles();
  for (const auto &[name, data] : files) WriteFile(name, data);
  struct Case {
    SourceFault fault;
    const char *name;
    int32_t code;
  };
  static const Case cases[] = {
      {SourceFault::kOpen, "many/40.txt", KV_CANT_OPEN_FILE},
      {SourceFault::kReadLater, "edge/16-500000.txt", KV_READ_ERROR},
      {SourceFault::kRead, "many/77.txt", KV_READ_ERROR},
      {SourceFault::kOpen, "edge/0-0.txt", KV_CANT_OPEN_FILE},
  };
  const size_t threadsBefore = ProcessThreads();
  for (const Case &c : cases) for (const bool watched : {true, false}) for (const bool store : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (watched ? ", watched" : ", plain monitor") + (store ? ", storing" : ""));
    RunSettings settings;
    settings.watched = watched;
    settings.storeIncompressible = store;
    settings.declareSizes = true;
    settings.fault = c.fault;
    settings.faultName = c.name;
    const Outcome serial = CreateArchive(files, settings);
    ASSERT_EQ(c.code, serial.result) << serial.detail;
    for (const char *threads : {"2", "15"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      settings.threads = threads;
      const Outcome side = CreateArchive(files, settings);
      EXPECT_EQ(serial.result, side.result);
      EXPECT_EQ(serial.detail, side.detail);
      EXPECT_EQ(serial.trace, side.trace);
      EXPECT_EQ(threadsBefore, ProcessThreadsSettled(threadsBefore));
    }
  }
}

// A trace without the positions reported after the last member began. A disk file holds
// small members back and sends them in large writes, so a failing write can meet a member
// half way: the serial engine then stops reading it, while a member read ahead has reported
// all its positions already. The events, and every position before that member, agree.
std::vector<std::string> UpToTheLastMember(const std::vector<std::string> &trace) {
  size_t last = trace.size();
  for (size_t i = 0; i < trace.size(); ++i)
    if (trace[i].rfind("INSERT_BEGIN", 0) == 0) last = i;
  std::vector<std::string> kept;
  for (size_t i = 0; i < trace.size(); ++i)
    if (i <= last || trace[i].rfind("at ", 0) != 0) kept.push_back(trace[i]);
  return kept;
}

// A write to the archive that fails in the middle of the members: the run's result is the
// serial loop's, and no worker outlives the call.
TEST_F(MembersAheadTest, FailingArchiveWriteEndsTheLoopAsInTheSerialLoop) {
  const auto files = FolderFiles();
  for (const auto &[name, data] : files) WriteFile(name, data);
  RunSettings settings;
  const Outcome whole = CreateArchive(files, settings);
  ASSERT_EQ(static_cast<int32_t>(files.size()), whole.result) << whole.detail;
  ASSERT_GT(whole.writes, 8);
  settings.threads = "15";
  EXPECT_EQ(whole.writes, CreateArchive(files, settings).writes);
  const size_t threadsBefore = ProcessThreads();
  for (const int64_t failing : {int64_t{1}, int64_t{2}, whole.writes / 3, whole.writes / 2, whole.writes - 1}) {
    SCOPED_TRACE("write " + std::to_string(failing));
    settings.failingWrite = failing;
    settings.threads = "1";
    const Outcome serial = CreateArchive(files, settings);
    EXPECT_EQ(KV_WRITE_ERROR, serial.result) << serial.detail;
    for (const char *threads : {"2", "15"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      settings.threads = threads;
      const Outcome side = CreateArchive(files, settings);
      EXPECT_EQ(serial.result, side.result);
      EXPECT_EQ(serial.detail, side.detail);
      EXPECT_EQ(UpToTheLastMember(serial.trace), UpToTheLastMember(side.trace));
      EXPECT_EQ(threadsBefore, ProcessThreadsSettled(threadsBefore));
    }
  }
}

// A handler that runs at an insert event removes, rewrites or replaces a later file, as a
// program's window handlers may: the run reads that file as the serial loop would, at its
// turn.
TEST_F(MembersAheadTest, FileChangedByAHandlerIsReadAtItsTurn) {
  const auto files = FolderFiles();
  // Fixed time stamps, so that the runs' archives can be compared byte for byte.
  static const auto restamp = [](const char *name, int hours) {
    const std::chrono::sys_seconds noon{std::chrono::seconds{1717243200}};  // 2024-06-01 12:00 UTC
    fs::last_write_time(name, std::chrono::file_clock::from_sys(noon - std::chrono::hours(hours)));
  };
  struct Case {
    const char *what;
    std::function<void()> change;
    int32_t code;  // 0: the run succeeds
  };
  const Case cases[] = {
      {"removed", [] { fs::remove("many/60.txt"); }, KV_CANT_OPEN_FILE},
      {"grown", [] { WriteFile("many/60.txt", SomeText(20000, 99)); restamp("many/60.txt", 1); }, 0},
      {"touched", [] { restamp("many/61.txt", 2); }, 0},
      {"replaced by a longer one",
       [] { WriteFile("many/60.txt", SomeText(2 * kMiB, 98)); restamp("many/60.txt", 1); }, 0},
      {"replaced by a shorter one",
       [] { WriteFile("edge/16-500000.txt", "short"); restamp("edge/16-500000.txt", 1); }, 0},
  };
  for (const Case &c : cases) for (const bool store : {false, true}) {
    SCOPED_TRACE(std::string(c.what) + (store ? ", storing" : ""));
    Outcome outcomes[3];
    const char *threads[] = {"1", "2", "15"};
    for (int i = 0; i < 3; ++i) {
      for (const auto &[name, data] : files) {
        WriteFile(name, data);
        restamp(name.c_str(), 5);
      }
      RunSettings settings;
      settings.threads = threads[i];
      settings.storeIncompressible = store;
      bool changed = false;
      settings.onInsert = [&](const std::string &name) {
        if (name == "many/20.txt" && !changed) {
          changed = true;
          c.change();
        }
      };
      outcomes[i] = CreateArchive(files, settings);
      if (c.code != 0) EXPECT_EQ(c.code, outcomes[i].result) << outcomes[i].detail;
      else EXPECT_EQ(static_cast<int32_t>(files.size()), outcomes[i].result) << outcomes[i].detail;
    }
    for (int i = 1; i < 3; ++i) {
      SCOPED_TRACE(std::string("threads ") + threads[i]);
      EXPECT_EQ(outcomes[0].detail, outcomes[i].detail);
      EXPECT_TRUE(outcomes[0].archive == outcomes[i].archive) << "the archives differ";
      EXPECT_EQ(outcomes[0].trace, outcomes[i].trace);
    }
  }
}

// Memory short while reading ahead: each allocation of the run refused in turn. A source
// whose buffer could not be had while it was read ahead is not failed for it: the serial
// path reads it at its turn, and the archive is the serial loop's. (Before the loop both
// runs allocate alike, so a source may fail for its buffer only where the serial loop's
// source fails so with the same refusal.) So too with the members that deflate does not
// shrink stored (these files all shrink), where the serial loop reads each whole at its turn.
TEST_F(MembersAheadTest, ASourceShortOfMemoryWhileReadAheadIsReadAtItsTurn) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 6; ++i) files.emplace_back("f" + std::to_string(i) + ".txt", SomeText(5000, i + 1));
  for (const auto &[name, data] : files) WriteFile(name, data);
  struct Run {
    std::string archive;  // when the run succeeded
    int32_t refusals = 0;
    std::vector<int32_t> codes;  // the sources' statuses afterwards
  };
  for (const bool store : {false, true}) {
    SCOPED_TRACE(store ? "storing" : "deflating all");
    auto create = [&](const char *threads, int32_t refused) {
      ThreadsScope scope(threads);
      KVMonitor monitor;  // nothing but the library runs in the loop
      auto list = CompressList(&monitor);
      std::vector<KVEntry *> entries;
      for (const auto &file : files) entries.push_back(AddFile(*list, file.first));
      Run run;
      int32_t result = 0;
      {
        KVPkArchive zip("out.zip");
        zip.SetStoreIncompressible(store);
        KVFailAllocations(refused, refused < 0 ? 0 : 1);
        result = zip.Create(list.get());
        run.refusals = KVAllocationsRefused();
        KVFailAllocations(-1);
      }
      for (KVEntry *entry : entries) run.codes.push_back(entry->GetStorage()->GetStatusCode());
      if (result == 6) run.archive = ReadFile("out.zip");
      fs::remove("out.zip");
      return run;
    };
    const std::string serial = create("1", -1).archive;
    ASSERT_FALSE(serial.empty());
    int survived = 0;
    for (int32_t n = 0; n < 5000; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
      const Run ahead = create("4", n);
      if (ahead.refusals == 0) {
        EXPECT_EQ(serial, ahead.archive) << "a run without a refusal";
        break;
      }
      const Run one = create("1", n);
      for (size_t i = 0; i < files.size(); ++i) {
        if (ahead.codes[i] == KV_CANT_ALLOCATE_BUFFER) {
          EXPECT_EQ(KV_CANT_ALLOCATE_BUFFER, one.codes[i]) << files[i].first << " failed for want of its buffer";
        }
      }
      if (!ahead.archive.empty()) {
        ++survived;
        EXPECT_TRUE(serial == ahead.archive) << "the archive of the serial loop";
      }
    }
    EXPECT_GT(survived, 0);
  }
}

}  // namespace
