// simple_interface_test.cpp - KVCreate, KVCreateVB, KVAppend and KVAppendVB on real files in
// a fresh folder, with Python's zipfile and Info-ZIP's unzip as judges of the archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "kvplatform.h"
#include "kvzip32.h"
#include "unprivileged.h"
#include "zip_judges.h"

namespace {

using kvtest::ReadFile;
using kvtest::RunCommand;
using kvtest::SomeText;
using kvtest::ScopedTempFolder;
using kvtest::WriteFile;

// The member names of a ZIP file in directory order, as Python's zipfile reads them once it
// found every member sound (zip_judges.h).
std::vector<std::string> MemberNames(const std::string &archive) {
  std::string complaint;
  std::vector<std::string> names = kvtest::ZipfileNames(archive, &complaint);
  EXPECT_EQ("", complaint) << archive;
  return names;
}

// unzip -t accepts the archive, and every member expands to the file of its name.
void ExpectSoundArchive(const std::string &archive) {
  kvtest::CommandResult t = RunCommand("unzip -t '" + archive + "'");
  EXPECT_EQ(0, t.status) << t.output;
  kvtest::CommandResult same = RunCommand(
      "python3 -c \"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nfor i in z.infolist():\n"
      "  data = z.read(i)\n  if i.filename.split('/')[-1] != i.filename: continue\n"
      "  assert data == open(i.filename, 'rb').read(), i.filename\n"
      "  assert i.compress_type == zipfile.ZIP_DEFLATED, i.filename\" '" +
      archive + "'");
  EXPECT_EQ(0, same.status) << same.output;
}

class ApiSimpleInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile("a.frm", SomeText(10000, 1));
    WriteFile("b.frm", SomeText(5000, 2));
    WriteFile("input1.dat", SomeText(9000, 3));
    WriteFile("input22.dat", SomeText(20000, 4));
    WriteFile("other.txt", SomeText(100, 5));
    WriteFile("inputs.txt", SomeText(100, 6));
    WriteFile("sub/c.frm", SomeText(3000, 7));
  }
  ScopedTempFolder folder;
};

TEST_F(ApiSimpleInterface, CreateCompressesTheMatchingFilesOfTheCurrentFolder) {
  EXPECT_EQ(KV_SUCCESS, KVCreate("out.zip", "*.frm, input*.dat", 0, nullptr));
  EXPECT_EQ((std::vector<std::string>{"a.frm", "b.frm", "input1.dat", "input22.dat"}),
            MemberNames("out.zip"));
  ExpectSoundArchive("out.zip");
}

TEST_F(ApiSimpleInterface, FlagOneStripsThePathsOfTheStoredNames) {
  EXPECT_EQ(KV_SUCCESS, KVCreate("paths.zip", "sub/*.frm a.frm", 0, nullptr));
  EXPECT_EQ((std::vector<std::string>{"sub/c.frm", "a.frm"}), MemberNames("paths.zip"));
  EXPECT_EQ(KV_SUCCESS, KVCreate("flat.zip", "sub/*.frm a.frm", 1, nullptr));
  EXPECT_EQ((std::vector<std::string>{"c.frm", "a.frm"}), MemberNames("flat.zip"));
  // Only bit 0 counts.
  EXPECT_EQ(KV_SUCCESS, KVCreate("flat2.zip", "sub/*.frm", 0x7FFFFFFF, nullptr));
  EXPECT_EQ((std::vector<std::string>{"c.frm"}), MemberNames("flat2.zip"));
  EXPECT_EQ(KV_SUCCESS, KVCreate("paths2.zip", "sub/*.frm", 2, nullptr));
  EXPECT_EQ((std::vector<std::string>{"sub/c.frm"}), MemberNames("paths2.zip"));
}

TEST_F(ApiSimpleInterface, FilesMatchedTwiceAreCompressedOnce) {
  // a.frm through both patterns, b.frm twice through the same name; the silent
  // duplicate pass makes this a success, not KV_DUPLICATE_ENTRY.
  EXPECT_EQ(KV_SUCCESS, KVCreate("dup.zip", "*.frm a.frm,B.FRM \"a.frm\"", 0, nullptr));
  std::vector<std::string> names = MemberNames("dup.zip");
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "a.frm"));
  EXPECT_EQ(2u, names.size()) << "a.frm and one of b.frm / B.FRM";
  ExpectSoundArchive("dup.zip");
}

TEST_F(ApiSimpleInterface, AppendAddsNewNamesAndLeavesOutExistingOnes) {
  ASSERT_EQ(KV_SUCCESS, KVCreate("app.zip", "*.frm", 0, nullptr));
  const std::string before = ReadFile("app.zip");
  // A new name only: success.
  EXPECT_EQ(KV_SUCCESS, KVAppend("app.zip", "input1.dat", 0, nullptr));
  EXPECT_EQ((std::vector<std::string>{"a.frm", "b.frm", "input1.dat"}), MemberNames("app.zip"));
  // An existing name with a new one: the existing one is left out and reported.
  WriteFile("a.frm", "changed contents");
  EXPECT_EQ(KV_DUPLICATE_ENTRY, KVAppend("app.zip", "a.frm input22.dat", 0, nullptr));
  EXPECT_EQ((std::vector<std::string>{"a.frm", "b.frm", "input1.dat", "input22.dat"}),
            MemberNames("app.zip"));
  kvtest::CommandResult member = RunCommand("unzip -p app.zip a.frm");
  EXPECT_EQ(SomeText(10000, 1), member.output) << "the old member must stay as it was";
  kvtest::CommandResult t = RunCommand("unzip -t app.zip");
  EXPECT_EQ(0, t.status) << t.output;
}

TEST_F(ApiSimpleInterface, ResultIsZeroNeverACount) {
  EXPECT_EQ(0, KVCreate("count.zip", "*.frm *.dat *.txt", 0, nullptr));
  EXPECT_EQ(6u, MemberNames("count.zip").size());
  EXPECT_EQ(0, KVAppendVB("count.zip", "sub/c.frm", 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, KVCreateVB("none.zip", "*.nothing", 0, nullptr, nullptr, nullptr));
  EXPECT_TRUE(MemberNames("none.zip").empty());
}

TEST_F(ApiSimpleInterface, TheArchiveNeverHoldsItself) {
  ASSERT_EQ(KV_SUCCESS, KVCreate("self.zip", "*.frm", 0, nullptr));
  // Now self.zip exists and matches "*.zip": it is left out of the new archive.
  EXPECT_EQ(KV_SUCCESS, KVCreate("self.zip", "*.zip *.frm", 0, nullptr));
  EXPECT_EQ((std::vector<std::string>{"a.frm", "b.frm"}), MemberNames("self.zip"));
}

TEST_F(ApiSimpleInterface, FailuresComeBackAsNegativeCodes) {
  // a.frm is a file, so no archive can be made inside it.
  EXPECT_LT(KVCreate("a.frm/x.zip", "*.dat", 0, nullptr), 0);
  EXPECT_LT(KVAppend("missing.zip", "*.dat", 0, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists("missing.zip")) << "append made an archive";
}

// The user's archive in a folder the user may not write (as root: a folder of root's, run
// as nobody). KVAppend adds to the file in place; KVCreate, which would make the new archive
// beside the old one, leaves it as it is and says why.
TEST_F(ApiSimpleInterface, AnArchiveInAFolderTheUserMayNotWriteIsAppendedToButNotReplaced) {
  kvtest::FolderOfAnotherOwner locked(folder.Text(), "locked");
  ASSERT_EQ(KV_SUCCESS, KVCreate("locked/a.zip", "*.frm", 0, nullptr));
  ASSERT_TRUE(locked.GiveToUser("locked/a.zip"));
  const std::string problem = locked.Lock();
  if (!problem.empty()) GTEST_SKIP() << "no folder without write permission could be made: " << problem;
  std::string said;
  kvtest::ChildEnd end = locked.Run(
      [] { return std::to_string(KVAppend("locked/a.zip", "input1.dat", 0, nullptr)); }, &said);
  ASSERT_EQ(0, end.exitCode);
  EXPECT_EQ(std::to_string(KV_SUCCESS), said);
  EXPECT_EQ((std::vector<std::string>{"a.frm", "b.frm", "input1.dat"}), MemberNames("locked/a.zip"));
  ExpectSoundArchive("locked/a.zip");
  const std::string before = ReadFile("locked/a.zip");
  end = locked.Run([] { return std::to_string(KVCreate("locked/a.zip", "input22.dat", 0, nullptr)); }, &said);
  ASSERT_EQ(0, end.exitCode);
  EXPECT_EQ(std::to_string(KV_CANT_OPEN_FILE), said);
  EXPECT_TRUE(ReadFile("locked/a.zip") == before);
  std::vector<std::string> left;
  for (const auto &f : std::filesystem::directory_iterator("locked")) left.push_back(f.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"a.zip"}, left);
}

// ---- Progress ----

struct Report {
  std::string name;  // "" for a position report (null name)
  bool hasName;
  int32_t object;
  int32_t job;
};
std::vector<Report> gReports;

int32_t KVCALL RecordProgress(const char *name, int32_t objectPercent, int32_t jobPercent) {
  gReports.push_back({name != nullptr ? name : "", name != nullptr, objectPercent, jobPercent});
  return 0;
}

// The order of a simple monitor's reports: per file, its name with -1, -1, then position
// reports with a null name whose object percentage rises to 100; the job percentage never
// falls and ends at 100.
void ExpectProgressInOrder(const std::vector<Report> &reports,
                           const std::vector<std::string> &expectedNames) {
  std::vector<std::string> names;
  int32_t lastJob = -1;
  int32_t lastObject = -1;
  bool sawPosition = true;
  for (const Report &r : reports) {
    if (r.hasName) {
      EXPECT_TRUE(names.empty() || lastObject == 100) << "previous file ended at " << lastObject;
      EXPECT_TRUE(sawPosition) << "two names without a position report between them";
      EXPECT_EQ(-1, r.object);
      EXPECT_EQ(-1, r.job);
      names.push_back(r.name);
      lastObject = -1;
      sawPosition = false;
    } else {
      ASSERT_FALSE(names.empty()) << "a position report before the first name";
      sawPosition = true;
      EXPECT_GE(r.object, lastObject) << names.back();
      EXPECT_GE(r.job, lastJob) << names.back();
      EXPECT_LE(r.object, 100);
      EXPECT_LE(r.job, 100);
      lastObject = r.object;
      lastJob = r.job;
    }
  }
  EXPECT_EQ(expectedNames, names);
  EXPECT_EQ(100, lastObject);
  EXPECT_EQ(100, lastJob);
}

TEST_F(ApiSimpleInterface, ProgressReachesTheCallbackInOrder) {
  gReports.clear();
  ASSERT_EQ(KV_SUCCESS, KVCreate("progress.zip", "*.frm input*.dat", 0, RecordProgress));
  ExpectProgressInOrder(gReports, {"a.frm", "b.frm", "input1.dat", "input22.dat"});
  // a.frm is 10 000 bytes: loads of 4096, 4096 and 1808 bytes give 40 %, 81 % and 100 %
  // (after any report of the start at 0 %).
  std::vector<int32_t> first;
  for (size_t i = 1; i < gReports.size() && !gReports[i].hasName; ++i)
    if (gReports[i].object != 0) first.push_back(gReports[i].object);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(40, first[0]);
  EXPECT_EQ(81, first[1]);
  EXPECT_EQ(100, first[2]);

  gReports.clear();
  ASSERT_EQ(KV_SUCCESS, KVAppend("progress.zip", "sub/*.frm", 1, RecordProgress));
  ExpectProgressInOrder(gReports, {"sub/c.frm"});
}

struct WindowLog {
  std::vector<std::string> texts;
};

void LogText(PlatWindow *window, void *context) {
  static_cast<WindowLog *>(context)->texts.push_back(PlatWindowGetText(window));
}

TEST_F(ApiSimpleInterface, ProgressReachesThePlatformWindows) {
  PlatWindow *nameWindow = PlatWindowCreate("");
  PlatWindow *objectWindow = PlatWindowCreate("");
  PlatWindow *jobWindow = PlatWindowCreate("");
  WindowLog names, objects, jobs;
  PlatWindowSetChangeHandler(nameWindow, LogText, &names);
  PlatWindowSetChangeHandler(objectWindow, LogText, &objects);
  PlatWindowSetChangeHandler(jobWindow, LogText, &jobs);

  ASSERT_EQ(KV_SUCCESS,
            KVCreateVB("win.zip", "*.frm, input*.dat", 0, nameWindow, objectWindow, jobWindow));
  EXPECT_EQ((std::vector<std::string>{"a.frm", "b.frm", "input1.dat", "input22.dat"}),
            names.texts);
  ASSERT_FALSE(objects.texts.empty());
  ASSERT_FALSE(jobs.texts.empty());
  EXPECT_EQ("100", objects.texts.back());
  EXPECT_EQ("100", jobs.texts.back());
  int previous = -1;
  for (const std::string &text : jobs.texts) {
    int value = std::stoi(text);
    EXPECT_GE(value, previous) << "the job percentage fell";
    EXPECT_EQ(std::to_string(value), text) << "written with %d";
    previous = value;
  }

  // Only some windows given: the others are simply not written.
  names.texts.clear();
  jobs.texts.clear();
  ASSERT_EQ(KV_SUCCESS, KVAppendVB("win.zip", "other.txt", 0, nullptr, nullptr, jobWindow));
  EXPECT_TRUE(names.texts.empty());
  ASSERT_FALSE(jobs.texts.empty());
  EXPECT_EQ("100", jobs.texts.back());
  EXPECT_EQ(5u, MemberNames("win.zip").size());

  PlatWindowDestroy(nameWindow);
  PlatWindowDestroy(objectWindow);
  PlatWindowDestroy(jobWindow);
}

// The windows are written while the caller's message pump runs: every buffer load pumps.
int gPumps = 0;
void CountPump(void *) { ++gPumps; }

TEST_F(ApiSimpleInterface, TheCallerKeepsItsMessagePumpRunning) {
  gPumps = 0;
  PlatSetPumpHook(CountPump, nullptr);
  ASSERT_EQ(KV_SUCCESS, KVCreate("pump.zip", "input22.dat", 0, nullptr));
  PlatSetPumpHook(nullptr, nullptr);
  // 20 000 bytes are five loads of the source alone.
  EXPECT_GE(gPumps, 5);
}

}  // namespace
