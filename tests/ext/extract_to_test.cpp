// extract_to_test.cpp - KVArchiveExtractTo through the C headers only: members land below the
// folder named, never in the current folder and never outside the folder, with the very
// results and messages of KVArchiveExtract run in that folder; threads extract into folders
// of their own at once while the current folder changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "files.h"
#include "kvzip32_ext.h"
#include "temp_folder.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using kvtest::ReadFile;
using kvtest::WriteFile;
using kvzipbuild::Member;

std::string Take(VBString text) {
  std::string result(text, PlatVBStringLength(text));
  PlatVBStringFree(text);
  return result;
}

// A member of Unix mode 0120777 holding `target`.
Member Link(const std::string &name, const std::string &target) {
  Member member = kvzipbuild::Stored(name, target);
  member.externalAttributes = 0120777u << 16;
  return member;
}

// A folder member of Unix mode 0755 with the DOS time 1 May 2001 10:20:30.
Member Folder(const std::string &name) {
  Member member = kvzipbuild::Stored(name, "");
  member.externalAttributes = (040755u << 16) | 0x10;
  member.date = kvzipbuild::DosDate(2001, 5, 1);
  member.time = kvzipbuild::DosTime(10, 20, 30);
  return member;
}

// Writes the archive of `members` to `path`, every record made by Unix so that modes count.
void WriteArchive(const std::string &path, const std::vector<Member> &members) {
  kvzipbuild::Built built = kvzipbuild::BuildZip(members);
  for (uint32_t record : built.recordOffsets) kvzipbuild::Poke16(built.bytes, record + 4, 0x031E);
  ASSERT_TRUE(kvzipbuild::WriteZip(path, built)) << path;
}

// What one extraction did: each member's "name|code|detail", then the result and the
// archive's status detail.
struct Outcome {
  std::vector<std::string> members;
  int32_t result = 0;
  std::string detail;
};

// Reads `archive` and extracts every member with KVArchiveExtractTo into `folder`, or with
// KVArchiveExtract when `plain`.
Outcome Extract(const std::string &archive, const char *folder, bool plain = false) {
  Outcome outcome;
  KVArchive *zip = newKVPkArchive(archive.c_str());
  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  outcome.result = KVArchiveReadDirectory(zip, list);
  if (outcome.result >= 0)
    outcome.result = plain ? KVArchiveExtract(zip, list) : KVArchiveExtractTo(zip, list, folder);
  outcome.detail = Take(KVArchiveGetStatusDetailVB(zip));
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    KVStorage *member = KVEntryGetStorage(entry);
    outcome.members.push_back(std::string(KVStorageGetName(member)) + "|" +
                              std::to_string(KVStorageGetStatusCode(member)) + "|" +
                              Take(KVStorageGetStatusDetailVB(member)));
  }
  deleteKVEntryList(list);
  deleteKVArchive(zip);
  return outcome;
}

// Every name below `root` with what it is: "name -> target" for a link, "name/" for a
// folder, "name=bytes" for a file; sorted.
std::vector<std::string> Tree(const fs::path &root) {
  std::vector<std::string> seen;
  for (auto item = fs::recursive_directory_iterator(root); item != fs::recursive_directory_iterator(); ++item) {
    const std::string name = item->path().lexically_relative(root).string();
    if (item->is_symlink())
      seen.push_back(name + " -> " + fs::read_symlink(item->path()).string());
    else if (item->is_directory())
      seen.push_back(name + "/");
    else
      seen.push_back(name + "=" + ReadFile(item->path()));
  }
  std::sort(seen.begin(), seen.end());
  return seen;
}

// Removes everything in `folder`, which stays (it may be the current folder).
void Empty(const fs::path &folder) {
  fs::create_directories(folder);
  for (const auto &item : fs::directory_iterator(folder)) fs::remove_all(item.path());
}

time_t ModifiedTime(const fs::path &path) {
  struct stat facts {};
  return lstat(path.c_str(), &facts) == 0 ? facts.st_mtime : -1;
}

// Each case works in a fresh folder: "here" is the current folder meanwhile, "into" the
// folder extracted into, "outside" what no member may reach.
class ExtractToTest : public ::testing::Test {
 protected:
  void SetUp() override {
    made = std::make_unique<kvtest::TempFolder>("kvzip-extract-to");
    ASSERT_TRUE(made->Made());
    root = made->path();
    for (const char *name : {"here", "into", "outside/dir"}) fs::create_directories(root / name);
    WriteFile(root / "outside/file", "outside");
    ASSERT_EQ(0, chdir((root / "here").c_str()));
  }
  void TearDown() override {
    ASSERT_EQ(0, chdir(root.c_str()));
    made.reset();
  }
  std::string Path(const std::string &name) const { return (root / name).string(); }

  std::unique_ptr<kvtest::TempFolder> made;
  fs::path root;
};

// The folder named absolutely, relatively, through a link to it, and not at all (null and
// "": the current folder): files, a folder member with its time, a link member and a file
// that replaces one already there all land below it, and nothing anywhere else.
TEST_F(ExtractToTest, MembersLandBelowTheFolderNamedHoweverItIsNamed) {
  WriteArchive(Path("a.zip"), {kvzipbuild::Deflated("a.txt", "alpha"), Folder("sub/deeper/"),
                               kvzipbuild::Stored("sub/b.txt", "beta"), Link("sub/link", "b.txt")});
  fs::create_directory_symlink(root / "into", root / "here-link");
  const std::vector<std::string> expected = {"a.txt=alpha", "sub/", "sub/b.txt=beta", "sub/deeper/",
                                             "sub/link -> b.txt"};
  const struct {
    const char *what;
    const char *folder;  // as given to KVArchiveExtractTo
    const char *lands;   // where the members land, below the test's folder
  } cases[] = {
      {"an absolute name", nullptr, "into"},
      {"a relative name", "../into", "into"},
      {"a link to the folder", "../here-link", "into"},
      {"null", nullptr, "here"},
      {"an empty name", "", "here"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *name : {"here", "into"}) Empty(root / name);
    // A file of a member's name is replaced, a file of that name in the current folder kept.
    WriteFile(root / c.lands / "a.txt", "old");
    if (std::strcmp(c.lands, "into") == 0) WriteFile(root / "here/a.txt", "here's own");
    const std::string absolute = Path("into");
    const char *folder = std::strcmp(c.what, "an absolute name") == 0 ? absolute.c_str() : c.folder;
    const Outcome outcome = Extract(Path("a.zip"), folder);
    EXPECT_EQ(4, outcome.result) << outcome.detail;
    EXPECT_EQ(expected, Tree(root / c.lands));
    struct tm when = {};
    when.tm_year = 101, when.tm_mon = 4, when.tm_mday = 1, when.tm_hour = 10, when.tm_min = 20, when.tm_sec = 30;
    when.tm_isdst = -1;
    EXPECT_EQ(mktime(&when), ModifiedTime(root / c.lands / "sub/deeper"));
    if (std::strcmp(c.lands, "into") == 0) {
      EXPECT_EQ(std::vector<std::string>{"a.txt=here's own"}, Tree(root / "here"));
    }
    EXPECT_EQ((std::vector<std::string>{"dir/", "file=outside"}), Tree(root / "outside"));
  }
}

// Hostile names, a link member with a member under it, and links already in the folder
// (to a file and to a folder outside): each member gets the status and message that
// KVArchiveExtract gives it in that folder, the same tree results, and nothing outside the
// folder or in the current folder changes.
TEST_F(ExtractToTest, HostileMembersGetExtractsVerdictsAndStayBelowTheFolder) {
  const std::string outside = Path("outside");
  WriteArchive(Path("hostile.zip"),
               {kvzipbuild::Stored("../escape.txt", "x"), kvzipbuild::Stored(outside + "/abs.txt", "x"),
                Link("ln", outside + "/dir"), kvzipbuild::Stored("ln/planted.txt", "x"),
                kvzipbuild::Stored("inner/x.txt", "x"), kvzipbuild::Stored("victim", "x"),
                kvzipbuild::Stored("fine/ok.txt", "ok")});
  fs::create_directory(root / "cwd-run");
  for (const char *name : {"into", "cwd-run"}) {
    fs::create_directory_symlink(outside + "/dir", root / name / "inner");
    fs::create_symlink(outside + "/file", root / name / "victim");
  }
  const Outcome into = Extract(Path("hostile.zip"), "../into");
  ASSERT_EQ(0, chdir((root / "cwd-run").c_str()));
  const Outcome plain = Extract(Path("hostile.zip"), nullptr, true);
  ASSERT_EQ(0, chdir((root / "here").c_str()));

  EXPECT_EQ(plain.members, into.members);
  EXPECT_EQ(plain.result, into.result);
  EXPECT_EQ(KV_INVALID_ARCHIVE, into.result);
  ASSERT_EQ(7u, into.members.size());
  EXPECT_NE(std::string::npos, into.members[0].find("Not extracted, its name"));
  EXPECT_NE(std::string::npos, into.members[1].find("Not extracted, its name is an absolute path"));
  EXPECT_NE(std::string::npos, into.members[3].find("reached through a symbolic link"));
  EXPECT_NE(std::string::npos, into.members[4].find("reached through a symbolic link"));
  EXPECT_NE(std::string::npos, into.members[5].find("reached through a symbolic link"));
  EXPECT_EQ("fine/ok.txt|0|No errors", into.members[6]);
  EXPECT_EQ(Tree(root / "cwd-run"), Tree(root / "into"));
  EXPECT_EQ((std::vector<std::string>{"fine/", "fine/ok.txt=ok", "inner -> " + outside + "/dir",
                                      "ln -> " + outside + "/dir", "victim -> " + outside + "/file"}),
            Tree(root / "into"));
  EXPECT_TRUE(Tree(root / "here").empty());
  EXPECT_FALSE(fs::exists(root / "escape.txt"));
  EXPECT_EQ((std::vector<std::string>{"dir/", "file=outside"}), Tree(root / "outside"));
}

// A member that is refused once its file is made (its data are no deflate stream) is
// removed from the folder, not from the current folder, which holds a file of its name; in
// the folder itself and in a folder below it.
TEST_F(ExtractToTest, ARejectedMemberIsRemovedFromTheFolder) {
  for (const std::string name : {"bad.txt", "sub/bad.txt"}) {
    SCOPED_TRACE(name);
    for (const char *folder : {"here", "into"}) Empty(root / folder);
    Member broken = kvzipbuild::Deflated(name, "content");
    broken.payload = std::string("\xff\xff\xff\xff", 4);
    WriteArchive(Path("bad.zip"), {broken, kvzipbuild::Stored("sub/good.txt", "good")});
    WriteFile(root / "here" / name, "here's own");
    const Outcome outcome = Extract(Path("bad.zip"), Path("into").c_str());
    EXPECT_EQ(KV_INVALID_ARCHIVE, outcome.result);
    ASSERT_EQ(2u, outcome.members.size());
    EXPECT_EQ(name + "|" + std::to_string(KV_INVALID_ARCHIVE) + "|Not extracted, invalid compressed data: " + name,
              outcome.members[0]);
    EXPECT_EQ((std::vector<std::string>{"sub/", "sub/good.txt=good"}), Tree(root / "into"));
    EXPECT_EQ(ReadFile(root / "here" / name), "here's own");
  }
}

// The archive being read is not overwritten by a member of its name in the folder (its own
// name, or a link to it there); an archive of that name in the current folder is no reason
// to refuse the member, which then lands in the folder.
TEST_F(ExtractToTest, TheArchiveItselfIsGuardedBelowTheFolder) {
  const std::vector<Member> members = {kvzipbuild::Stored("self.zip", "member"), kvzipbuild::Stored("other", "o")};
  const std::string refused = "self.zip|" + std::to_string(KV_CANT_OPEN_FILE) +
                              "|Not extracted, it would overwrite the archive being read: self.zip";
  const struct {
    const char *what;
    const char *archive;  // where the archive is, below the test's folder
    const char *opened;   // the name it is opened by, when not its absolute name
    const char *link;     // a link of the member's name made in the folder to the archive, or null
    bool extracted;
  } cases[] = {
      {"the archive in the folder", "into/self.zip", nullptr, nullptr, false},
      {"a link to the archive in the folder", "elsewhere/a.zip", nullptr, "../elsewhere/a.zip", false},
      {"an archive of the name in the current folder", "here/self.zip", "self.zip", nullptr, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *name : {"here", "into", "elsewhere"}) Empty(root / name);
    WriteArchive(Path(c.archive), members);
    if (c.link != nullptr) fs::create_symlink(c.link, root / "into/self.zip");
    const std::string before = ReadFile(Path(c.archive));
    const Outcome outcome = Extract(c.opened != nullptr ? c.opened : Path(c.archive), "../into");
    EXPECT_EQ(before, ReadFile(Path(c.archive)));
    ASSERT_EQ(2u, outcome.members.size());
    if (c.extracted) {
      EXPECT_EQ(2, outcome.result) << outcome.detail;
      EXPECT_EQ("member", ReadFile(root / "into/self.zip"));
    } else {
      EXPECT_EQ(refused, outcome.members[0]);
    }
    EXPECT_EQ("o", ReadFile(root / "into/other"));
  }
}

// A folder that is missing, or is a file, is refused with KV_CANT_OPEN_FILE and its errno;
// nothing is made, and once the error is cleared the archive extracts into a good folder.
TEST_F(ExtractToTest, AFolderThatCannotBeOpenedIsRefused) {
  WriteArchive(Path("a.zip"), {kvzipbuild::Stored("a.txt", "alpha")});
  WriteFile(root / "a-file", "f");
  const struct {
    const char *what;
    std::string folder;
    int error;
  } cases[] = {
      {"a missing folder", Path("missing"), ENOENT},
      {"a missing relative folder", "missing/deeper", ENOENT},
      {"a file", Path("a-file"), ENOTDIR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    KVArchive *zip = newKVPkArchive(Path("a.zip").c_str());
    KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
    ASSERT_GE(KVArchiveReadDirectory(zip, list), 0);
    EXPECT_EQ(KV_CANT_OPEN_FILE, KVArchiveExtractTo(zip, list, c.folder.c_str()));
    EXPECT_EQ("Folder " + c.folder + " cannot be opened.  errno = " + std::to_string(c.error),
              Take(KVArchiveGetStatusDetailVB(zip)));
    EXPECT_EQ(0, KVStorageGetStatusCode(KVEntryGetStorage(KVEntryListGetFirstEntry(list))));
    KVArchiveClearError(zip);
    EXPECT_EQ(1, KVArchiveExtractTo(zip, list, "../into"));
    deleteKVEntryList(list);
    deleteKVArchive(zip);
    EXPECT_EQ(std::vector<std::string>{"a.txt=alpha"}, Tree(root / "into"));
    fs::remove(root / "into/a.txt");
  }
  EXPECT_FALSE(fs::exists(root / "missing"));
  EXPECT_TRUE(Tree(root / "here").empty());
}

// Two threads extract two archives of many members in nested folders into two folders, over
// and over, while the main thread moves the current folder between the two: each folder ends
// up with exactly its own archive's tree, and nothing lands in either current folder.
TEST_F(ExtractToTest, TwoThreadsExtractIntoTwoFoldersAtOnce) {
  const int kMembers = 120;
  std::vector<std::string> expected[2];
  for (int which = 0; which < 2; ++which) {
    std::vector<Member> members;
    for (int n = 0; n < kMembers; ++n) {
      const std::string name = "d" + std::to_string(n % 7) + "/e" + std::to_string(n % 3) + "/f" + std::to_string(n);
      const std::string data = "archive " + std::to_string(which) + " member " + std::to_string(n);
      members.push_back(kvzipbuild::Deflated(name, data));
      expected[which].push_back(name + "=" + data);
    }
    for (int d = 0; d < 7; ++d) {
      expected[which].push_back("d" + std::to_string(d) + "/");
      for (int e = 0; e < 3; ++e) expected[which].push_back("d" + std::to_string(d) + "/e" + std::to_string(e) + "/");
    }
    std::sort(expected[which].begin(), expected[which].end());
    expected[which].erase(std::unique(expected[which].begin(), expected[which].end()), expected[which].end());
    WriteArchive(Path("t" + std::to_string(which) + ".zip"), members);
    fs::create_directory(root / ("into" + std::to_string(which)));
  }
  fs::create_directory(root / "here2");
  std::atomic<int> running{2};
  std::vector<std::string> failures[2];
  auto work = [&](int which) {
    const std::string archive = Path("t" + std::to_string(which) + ".zip");
    const std::string folder = Path("into" + std::to_string(which));
    for (int round = 0; round < 5; ++round) {
      const Outcome outcome = Extract(archive, folder.c_str());
      if (outcome.result != kMembers) failures[which].push_back(std::to_string(outcome.result) + " " + outcome.detail);
    }
    --running;
  };
  std::thread first(work, 0), second(work, 1);
  for (int turn = 0; running > 0; ++turn) ASSERT_EQ(0, chdir((root / (turn % 2 ? "here" : "here2")).c_str()));
  first.join();
  second.join();
  ASSERT_EQ(0, chdir((root / "here").c_str()));
  for (int which = 0; which < 2; ++which) {
    EXPECT_TRUE(failures[which].empty()) << failures[which].front();
    EXPECT_EQ(expected[which], Tree(root / ("into" + std::to_string(which))));
  }
  EXPECT_TRUE(Tree(root / "here").empty());
  EXPECT_TRUE(Tree(root / "here2").empty());
}

}  // namespace
