// Update: members replaced in one operation. The members kept are copied and the new files
// compressed into one file beside the archive, which takes the archive's name in one rename.
// A host call that fails (through the fault seam, and once a real file-size limit) leaves the
// archive byte for byte as it was and nothing beside it; a writer killed at any host call
// leaves the old or the new archive, which a reader takes as it is and the next writer cleans
// up after. unzip -t, Python's zipfile and bsdtar judge the archives.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "archive_fixture.h"
#include "fault_seam.h"

namespace {

using namespace kvarchive_test;

using Files = std::map<std::string, std::string>;

// Twenty members under src/, text and incompressible bytes; three of them get new data and
// one file is new.
const std::vector<std::string> kReplaced = {"src/m03.bin", "src/m07.txt", "src/m11.txt"};
const std::vector<std::string> kFiles = {"src/m03.bin", "src/m07.txt", "src/m11.txt", "src/p0.txt"};

class UpdateTest : public ArchiveFolderTest {
 protected:
  void SetUp() override {
    ArchiveFolderTest::SetUp();
    for (int i = 0; i < 20; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "src/m%02d.%s", i, i % 3 == 0 ? "bin" : "txt");
      old[name] = i % 3 == 0 ? RandomBytes(1500 + 300 * i, 10 + i) : SomeText(2000 + 500 * i, 10 + i);
      order.push_back(name);
    }
    updated = old;
    for (const std::string &name : kReplaced) updated[name] = SomeText(9000, 70 + static_cast<unsigned>(name.size()));
    updated["src/p0.txt"] = RandomBytes(6000, 91);
    for (const auto &[name, data] : old) WriteFile(name, data);
    for (const auto &[name, data] : old) WriteFile("expect/old/" + name, data);
    for (const auto &[name, data] : updated) WriteFile("expect/new/" + name, data);
    ASSERT_EQ(20, MakeArchive("a.zip", {old.begin(), old.end()}, 6, "the comment"));
    original = ReadFile("a.zip");
    for (const std::string &name : kFiles) WriteFile(name, updated[name]);
  }

  // What kvzip append -u does once it knows which members the files replace: the directory
  // read with compressors, the replaced members unmarked, the files in a second list.
  static int32_t UpdateOf(const std::string &archive, KVMonitor *monitor = nullptr, std::string *why = nullptr) {
    auto members = CompressList(monitor);
    KVPkArchive zip(archive.c_str());
    if (zip.ReadDirectory(members.get()) < 0) return zip.GetStatusCode();
    for (KVEntry *e = members->GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
      if (std::find(kReplaced.begin(), kReplaced.end(), e->GetStorage()->GetName()) != kReplaced.end()) e->ClearMark();
    auto files = CompressList(monitor);
    for (const std::string &name : kFiles) AddFile(*files, name);
    const int32_t result = zip.Update(members.get(), files.get());
    if (why != nullptr) *why = StatusText(zip);
    return result;
  }

  // The member names the library reads (sorted), and whether Test finds every member sound.
  static std::vector<std::string> Read(const std::string &archive, bool *sound) {
    auto list = DecompressList();
    KVPkArchive zip(archive.c_str());
    *sound = zip.ReadDirectory(list.get()) >= 0 && zip.Test(list.get()) >= 0;
    std::vector<std::string> names = Names(*list);
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> NamesOf(const Files &files) {
    std::vector<std::string> names;
    for (const auto &file : files) names.push_back(file.first);
    return names;
  }
  // What a writer may leave beside the archive: temporary files, journals, a backup.
  static std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    for (const fs::directory_entry &f : fs::directory_iterator(".")) {
      const std::string name = f.path().filename().string();
      if (name.find(".kvtmp-") != std::string::npos || name.find(".kvjournal") != std::string::npos ||
          name.find("~kv~") != std::string::npos || name == "a.bak")
        found.push_back(name);
    }
    return found;
  }
  static int64_t CountCalls() {
    KVFaultSeam seam(KVFaultSeam::kCount);
    EXPECT_EQ(4, UpdateOf("a.zip"));
    return KVFaultSeam::Calls();
  }

  void Keep(const std::string &archive, const std::string &set) { kept.Keep(archive, set); }
  void JudgeKept() { kept.Judge(true); }

  Files old, updated;
  std::vector<std::string> order;  // of the members in the archive
  std::string original;
  KVKeptArchives kept;
};

// ---- Members, order and events ----

TEST_F(UpdateTest, KeptMembersAreCopiedInTheirOrderAndTheFilesFollow) {
  ASSERT_EQ(0, chmod("a.zip", 0640));
  EventRecorder events;
  auto members = CompressList(&events);
  KVPkArchive zip("a.zip");
  ASSERT_EQ(0, zip.ReadDirectory(members.get()));
  int64_t copied = 0;
  for (KVEntry *e = members->GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
    if (std::find(kReplaced.begin(), kReplaced.end(), e->GetStorage()->GetName()) != kReplaced.end())
      e->ClearMark();
    else
      copied += e->GetCompressedSize();
  }
  auto files = CompressList(&events, 9);
  for (const std::string &name : kFiles) AddFile(*files, name);
  int64_t compressed = 0;
  for (const std::string &name : kFiles) compressed += static_cast<int64_t>(updated[name].size());
  events.events.clear();
  events.jobSizes.clear();
  EXPECT_EQ(4, zip.Update(members.get(), files.get())) << StatusText(zip);

  // The members kept, in the old order, then the files in theirs.
  std::vector<std::string> expected;
  for (const std::string &name : order)
    if (std::find(kReplaced.begin(), kReplaced.end(), name) == kReplaced.end()) expected.push_back(name);
  std::string wanted = "JOB_BEGIN";
  for (const std::string &name : expected) wanted += " COPY_BEGIN(" + name + ") COPY_END(" + name + ")";
  for (const std::string &name : kFiles) wanted += " INSERT_BEGIN(" + name + ") INSERT_END(" + name + ")";
  wanted += " DIR_WRITE_BEGIN DIR_WRITE_END JOB_END";
  EXPECT_EQ(wanted, events.Joined());
  EXPECT_EQ(copied + compressed, events.jobSizes.back()) << "one job: the bytes copied and the bytes compressed";
  expected.insert(expected.end(), kFiles.begin(), kFiles.end());
  auto list = ReadList("a.zip");
  EXPECT_EQ(expected, Names(*list));

  // The kept members' records and data are the old ones (not compressed again at level 9).
  fs::create_directory("before");
  WriteFile("before/a.zip", original);
  const std::string oldLines = "\n" + PythonListing("before/a.zip"), newLines = "\n" + PythonListing("a.zip");
  for (const std::string &name : expected) {
    if (std::find(kFiles.begin(), kFiles.end(), name) != kFiles.end()) continue;
    const size_t at = oldLines.find("\n" + name + "|");
    ASSERT_NE(std::string::npos, at) << name;
    const std::string line = oldLines.substr(at, oldLines.find('\n', at + 1) - at + 1);
    EXPECT_NE(std::string::npos, newLines.find(line)) << line;
  }
  EXPECT_NE(std::string::npos, newLines.find("testzip:None")) << newLines;
  EXPECT_NE(std::string::npos, newLines.find("comment:the comment")) << newLines;
  struct stat facts;
  ASSERT_EQ(0, stat("a.zip", &facts));
  EXPECT_EQ(0640u, facts.st_mode & 07777);
  EXPECT_EQ(std::vector<std::string>(), Leftovers());
  fs::remove_all("before");
  Keep("a.zip", "new");
  JudgeKept();
}

// Files that meet a member kept, or each other, are left out as Append leaves them out; the
// others go in.
TEST_F(UpdateTest, AFileThatMeetsAKeptMemberIsLeftOutAsInAppend) {
  auto members = CompressList();
  KVPkArchive zip("a.zip");
  ASSERT_EQ(0, zip.ReadDirectory(members.get()));
  members->ClearMarks("src/m03.bin");
  auto files = CompressList();
  AddFile(*files, "src/m03.bin");
  AddFile(*files, "src/m04.txt");  // a member that stays marked
  EXPECT_EQ(KV_DUPLICATE_ENTRY, zip.Update(members.get(), files.get()));
  EXPECT_STREQ("src/m04.txt: Duplicate entry in list passed to Append()", zip.GetStatus().GetStatusDetail());
  bool sound = false;
  EXPECT_EQ(NamesOf(old), Read("a.zip", &sound));
  EXPECT_TRUE(sound);
  std::string replaced;
  Shell("unzip -p a.zip src/m03.bin", &replaced);
  EXPECT_TRUE(replaced == updated["src/m03.bin"]);
  EXPECT_EQ(std::vector<std::string>(), Leftovers());
}

// ---- Refusals: the archive is left exactly as it is ----

TEST_F(UpdateTest, AnArchiveChangedSinceItsDirectoryWasReadIsRefused) {
  auto members = CompressList();
  KVPkArchive zip("a.zip");
  ASSERT_EQ(0, zip.ReadDirectory(members.get()));
  members->ClearMarks("src/m03.bin");
  {
    WriteFile("src/q.txt", "another writer");
    auto other = CompressList();
    AddFile(*other, "src/q.txt");
    KVPkArchive writer("a.zip");
    ASSERT_EQ(1, writer.Append(other.get())) << StatusText(writer);
  }
  const std::string changed = ReadFile("a.zip");
  auto files = CompressList();
  AddFile(*files, "src/m03.bin");
  EXPECT_EQ(KV_CANT_OPEN_FILE, zip.Update(members.get(), files.get()));
  EXPECT_STREQ("a.zip was changed by another process after its directory was read", zip.GetStatus().GetStatusDetail());
  EXPECT_TRUE(ReadFile("a.zip") == changed);
  EXPECT_EQ(std::vector<std::string>(), Leftovers());
}

TEST_F(UpdateTest, AnArchiveThatAnotherWriterHoldsIsRefused) {
  KVLockHolder holder("a.zip");
  ASSERT_TRUE(holder.Taken());
  std::string why;
  EXPECT_EQ(KV_CANT_OPEN_FILE, UpdateOf("a.zip", nullptr, &why));
  EXPECT_NE(std::string::npos, why.find("a.zip is in use by another process")) << why;
  EXPECT_TRUE(holder.Release());
  EXPECT_TRUE(ReadFile("a.zip") == original);
  EXPECT_EQ(std::vector<std::string>(), Leftovers());
}

TEST_F(UpdateTest, AnArchiveWhoseFileTheClientOpenedIsRefused) {
  KVFile file("a.zip");
  ASSERT_EQ(0, file.Open());
  KVPkArchive zip(&file);
  auto members = CompressList();
  ASSERT_EQ(0, zip.ReadDirectory(members.get()));
  auto files = CompressList();
  AddFile(*files, "src/p0.txt");
  EXPECT_EQ(KV_UNKNOWN_STORAGE_TYPE, zip.Update(members.get(), files.get()));
  EXPECT_STREQ("a.zip: members are replaced only in a disk file that is not open", zip.GetStatus().GetStatusDetail());
  file.Close();
  EXPECT_TRUE(ReadFile("a.zip") == original);
  EXPECT_EQ(std::vector<std::string>(), Leftovers());
}

// ---- Failed host calls, killed writers, a real file-size limit ----

TEST_F(UpdateTest, EveryFailedHostCallLeavesTheArchiveAsItWasOrUpdated) {
  const int64_t total = CountCalls();
  ASSERT_GT(total, 0);
  struct Fault {
    KVFaultSeam::Action action;
    int error;
  };
  const Fault faults[] = {{KVFaultSeam::kFail, EIO},
                          {KVFaultSeam::kFail, ENOSPC},
                          {KVFaultSeam::kFail, EFBIG},
                          {KVFaultSeam::kFailFromThenOn, EIO}};
  int failed = 0;
  for (int64_t n = 1; n <= total; ++n) {
    for (const Fault &fault : faults) {
      SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total) + ", errno " +
                   std::to_string(fault.error) + (fault.action == KVFaultSeam::kFailFromThenOn ? " from then on" : ""));
      WriteFile("a.zip", original);
      int32_t result;
      {
        KVFaultSeam seam(fault.action, n, fault.error);
        result = UpdateOf("a.zip");
      }
      if (result < 0) {
        ++failed;
        EXPECT_TRUE(ReadFile("a.zip") == original) << "cmp: the archive changed, result " << result;
      } else {
        // Only the folder sync after the rename may fail without failing the update.
        EXPECT_EQ(4, result);
        bool sound = false;
        EXPECT_EQ(NamesOf(updated), Read("a.zip", &sound));
        EXPECT_TRUE(sound);
        Keep("a.zip", "new");
      }
      EXPECT_EQ(std::vector<std::string>(), Leftovers()) << "result " << result;
    }
  }
  EXPECT_GT(failed, 0);
  JudgeKept();
}

TEST_F(UpdateTest, AWriterKilledAtAnyHostCallLeavesTheOldOrTheNewArchive) {
  const int64_t total = CountCalls();
  ASSERT_GT(total, 1);
  for (int64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + std::to_string(total));
    WriteFile("a.zip", original);
    EXPECT_TRUE(KillAtHostCall(n, [&] { UpdateOf("a.zip"); }).killed);

    // A reader takes the archive as it is: the old one or the new one, every member sound.
    bool sound = false;
    const std::vector<std::string> found = Read("a.zip", &sound);
    EXPECT_TRUE(sound);
    const bool isOld = found == NamesOf(old), isNew = found == NamesOf(updated);
    ASSERT_TRUE(isOld || isNew) << found.size() << " members";
    Keep("a.zip", isOld ? "old" : "new");

    // The next writer removes what the dead one left and changes nothing else.
    {
      auto nothing = CompressList();
      KVPkArchive zip("a.zip");
      EXPECT_EQ(0, zip.Append(nothing.get())) << StatusText(zip);
    }
    EXPECT_EQ(std::vector<std::string>(), Leftovers());
    EXPECT_EQ(found, Read("a.zip", &sound));
    Keep("a.zip", isOld ? "old" : "new");
  }
  JudgeKept();
}

TEST_F(UpdateTest, ARealFileSizeLimitLeavesTheArchiveAsItWas) {
  const kvtest::ChildEnd end = kvtest::RunInChild([&] {
    // The new file is cut off at half the old archive's length.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {static_cast<rlim_t>(original.size() / 2), static_cast<rlim_t>(original.size() / 2)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    std::string why;
    const int32_t result = UpdateOf("a.zip", nullptr, &why);
    return result >= 0 ? 0 : why.find("errno = 27") != std::string::npos ? 1 : 2;
  });
  EXPECT_EQ(1, end.exitCode) << "the update fails with EFBIG";
  EXPECT_TRUE(ReadFile("a.zip") == original) << "cmp: the archive changed";
  EXPECT_EQ(std::vector<std::string>(), Leftovers());
}

}  // namespace
