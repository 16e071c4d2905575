// Folder members' times and modes after Extract: set once every member of the run is
// written, deepest folder first, only on folders the run made, and never through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "archive_fixture.h"

namespace {

using namespace kvarchive_test;

// One member of an archive that Python's zipfile writes as Unix does: its name, its Unix
// mode (type and permission bits), its DOS time as local wall-clock time, and optionally
// an extended timestamp (UTC seconds) beside it.
struct Member {
  std::string name;
  unsigned mode;
  const char *localTime;  // "YYYY-MM-DD HH:MM:SS", even seconds
  long long utc = -1;     // -1: no extended timestamp
  std::string data = "";
};

void MakeUnixArchive(const std::string &archive, const std::vector<Member> &members) {
  std::string lines;
  for (const Member &m : members)
    lines += m.name + "|" + std::to_string(m.mode) + "|" + m.localTime + "|" + std::to_string(m.utc) + "|" + m.data +
             "\n";
  WriteFile("members.txt", lines);
  std::string output;
  ASSERT_EQ(0, Shell("python3 -c \"import struct,sys,zipfile\n"
                     "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                     "for line in open('members.txt'):\n"
                     "  name,mode,when,utc,data=line.rstrip('\\n').split('|')\n"
                     "  d,t=when.split()\n"
                     "  i=zipfile.ZipInfo(name,tuple(map(int,d.split('-')+t.split(':'))))\n"
                     "  i.create_system=3\n"
                     "  i.external_attr=(int(mode)<<16)|(0x10 if name.endswith('/') else 0)\n"
                     "  if int(utc)>=0: i.extra=struct.pack('<HHBI',0x5455,5,1,int(utc))\n"
                     "  z.writestr(i,data)\n"
                     "z.close()\" '" + archive + "'",
                     &output))
      << output;
}

// Seconds since 1970 of a local wall-clock time "YYYY-MM-DD HH:MM:SS".
time_t LocalSeconds(const char *text) {
  struct tm fields = {};
  EXPECT_NE(nullptr, strptime(text, "%Y-%m-%d %H:%M:%S", &fields)) << text;
  fields.tm_isdst = -1;
  return mktime(&fields);
}

mode_t Umask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

struct Look {
  bool folder = false;
  mode_t mode = 0;
  time_t time = 0;
};

Look LookAt(const std::string &name) {
  Look look;
  struct stat info;
  if (lstat(name.c_str(), &info) != 0) return look;
  look.folder = S_ISDIR(info.st_mode);
  look.mode = info.st_mode & 07777;
  look.time = info.st_mtime;
  return look;
}

// Calls `then` once the member named `after` is extracted (as a program's monitor would).
class AfterMember : public KVMonitor {
 public:
  AfterMember(std::string after, std::function<void()> then)
      : KVMonitor(KV_TRACK_JOB), after(std::move(after)), then(std::move(then)) {}
  void ReportEvent(int32_t event, KVArchive *, KVEntry *entry) override {
    if (event == KV_EVENT_EXTRACT_END && entry != nullptr && after == entry->GetStorage()->GetName()) then();
  }

 private:
  std::string after;
  std::function<void()> then;
};

// Extracts every member of `archive` into the current folder; returns Extract's result.
int32_t ExtractAll(const std::string &archive, KVMonitor *monitor = nullptr) {
  auto list = DecompressList(monitor);
  KVPkArchive zip(archive.c_str());
  const int32_t read = zip.ReadDirectory(list.get());
  return read < 0 ? read : zip.Extract(list.get());
}

class FolderTimesTest : public ArchiveFolderTest {
 protected:
  void TearDown() override {
    // Folders left without write or search permission must not stop the removal.
    Shell("chmod -R u+rwx .");
    ArchiveFolderTest::TearDown();
  }
};

// The folders come first, their files after them, and a parent is more closed than its
// children: as an ordinary user, a folder given 0600 (no search permission) before its
// files or its subfolders would refuse them, and one given it before a folder below it had
// its time would leave that one unreachable.
const std::vector<Member> kNested = {
    {"a/", 040700, "1999-12-31 23:59:58"},
    {"a/b/", 040750, "2004-06-15 12:00:00", 1087300800},  // an extended timestamp wins
    {"a/b/c/", 040600, "2010-01-02 03:04:06"},
    {"a/b/c/f.txt", 0100644, "2020-02-02 02:02:02", -1, "deep"},
    {"a/x.txt", 0100600, "2021-03-03 03:03:04", -1, "top"},
    {"a/b/c/d/", 040555, "1985-07-01 08:00:00"},
};

TEST_F(FolderTimesTest, EveryFolderGetsItsMembersTimeAndModeAfterItsFiles) {
  // As listed (folders before their files), and with every folder member last, after the
  // files that made its folder.
  std::vector<Member> foldersLast;
  for (const Member &m : kNested)
    if ((m.mode & 0170000) != 040000) foldersLast.push_back(m);
  for (const Member &m : kNested)
    if ((m.mode & 0170000) == 040000) foldersLast.push_back(m);
  const std::vector<Member> *orders[] = {&kNested, &foldersLast};
  for (const std::vector<Member> *order : orders) {
    SCOPED_TRACE(order == &kNested ? "folders first" : "folders last");
    Shell("chmod -R u+rwx a 2>/dev/null; rm -rf a nested.zip");
    MakeUnixArchive("nested.zip", *order);
    ASSERT_EQ(static_cast<int32_t>(order->size()), ExtractAll("nested.zip"));
    const mode_t mask = Umask();
    // Looked at from the top down: a folder without search permission gets it once seen, so
    // that what lies below it can be looked at in turn.
    for (const Member &m : kNested) {
      SCOPED_TRACE(m.name);
      const Look look = LookAt(m.name);
      EXPECT_EQ((m.mode & 0777) & ~mask, look.mode);
      EXPECT_EQ(m.utc >= 0 ? static_cast<time_t>(m.utc) : LocalSeconds(m.localTime), look.time);
      if (look.folder && (look.mode & S_IXUSR) == 0) chmod(m.name.c_str(), look.mode | S_IXUSR);
    }
    EXPECT_EQ("deep", ReadFile("a/b/c/f.txt"));
    EXPECT_EQ("top", ReadFile("a/x.txt"));
  }
}

// A folder that was there before the run keeps its own time and mode (a name made in it
// changes its time, as any new name does); one that a file member made before its folder
// member came counts as the run's.
TEST_F(FolderTimesTest, OnlyFoldersTheRunMadeAreChanged) {
  fs::create_directories("a/b");
  chmod("a", 0711);
  chmod("a/b", 0711);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, "a/b", old, 0);
  MakeUnixArchive("order.zip", {{"a/", 040700, "1999-12-31 23:59:58"},
                                {"a/b/", 040750, "1999-12-31 23:59:58"},
                                {"a/c/", 040750, "2001-01-01 10:00:00"},
                                {"p/q.txt", 0100644, "2020-02-02 02:02:02", -1, "q"},
                                {"p/", 040750, "1998-05-05 05:05:06"}});
  ASSERT_EQ(5, ExtractAll("order.zip"));
  EXPECT_EQ(0711u, LookAt("a").mode);
  EXPECT_NE(LocalSeconds("1999-12-31 23:59:58"), LookAt("a").time);
  EXPECT_EQ(0711u, LookAt("a/b").mode);
  EXPECT_EQ(1000000000, LookAt("a/b").time);
  const mode_t mask = Umask();
  EXPECT_EQ(0750 & ~mask, LookAt("a/c").mode);
  EXPECT_EQ(LocalSeconds("2001-01-01 10:00:00"), LookAt("a/c").time);
  EXPECT_EQ(0750 & ~mask, LookAt("p").mode);
  EXPECT_EQ(LocalSeconds("1998-05-05 05:05:06"), LookAt("p").time);
  EXPECT_EQ("q", ReadFile("p/q.txt"));

  // A second run over what the first one made changes no folder: they were all there.
  chmod("p", 0700);
  chmod("a/c", 0700);
  ASSERT_EQ(5, ExtractAll("order.zip"));
  EXPECT_EQ(0700u, LookAt("p").mode);
  EXPECT_NE(LocalSeconds("1998-05-05 05:05:06"), LookAt("p").time);
  EXPECT_EQ(0700u, LookAt("a/c").mode);
  EXPECT_EQ(1000000000, LookAt("a/b").time);
}

// A folder member whose mode gives no write permission, with files and a folder under it
// after it: everything is written, and the mode is set after them.
TEST_F(FolderTimesTest, AFolderWithoutWritePermissionGetsItsModeAfterItsFiles) {
  MakeUnixArchive("closed.zip", {{"closed/", 040555, "2003-03-03 03:03:04"},
                                 {"closed/inner/", 040555, "2003-03-03 03:03:06"},
                                 {"closed/inner/f.txt", 0100444, "2003-03-03 03:03:08", -1, "f"},
                                 {"closed/g.txt", 0100644, "2003-03-03 03:03:10", -1, "g"}});
  ASSERT_EQ(4, ExtractAll("closed.zip"));
  EXPECT_EQ("f", ReadFile("closed/inner/f.txt"));
  EXPECT_EQ("g", ReadFile("closed/g.txt"));
  EXPECT_EQ(0555u, LookAt("closed").mode);
  EXPECT_EQ(0555u, LookAt("closed/inner").mode);
  EXPECT_EQ(LocalSeconds("2003-03-03 03:03:04"), LookAt("closed").time);
  EXPECT_EQ(LocalSeconds("2003-03-03 03:03:06"), LookAt("closed/inner").time);
}

// A link that takes the place of a folder the run made, after its member was written (by
// another program, here the monitor), is not followed: the folder it leads to, also made by
// the run, keeps the time and mode it was made with.
TEST_F(FolderTimesTest, ALinkInPlaceOfAFolderIsNotFollowed) {
  struct Swap {
    const char *what;
    const char *replaced;  // the folder moved away and replaced by a link to it
  };
  constexpr Swap kSwaps[] = {{"the folder itself", "a/b"}, {"a folder on its way", "a"}};
  for (const Swap &swap : kSwaps) {
    SCOPED_TRACE(swap.what);
    fs::remove_all("a");
    fs::remove_all("moved");
    MakeUnixArchive("swap.zip", {{"a/", 040700, "1999-12-31 23:59:58"},
                                 {"a/b/", 040700, "1999-12-31 23:59:58"},
                                 {"a/b/f.txt", 0100644, "1999-12-31 23:59:58", -1, "f"}});
    const std::string replaced = swap.replaced;
    AfterMember monitor("a/b/f.txt", [&replaced]() {
      fs::create_directories("moved");
      fs::rename(replaced, "moved/x");
      fs::create_directory_symlink(fs::absolute("moved/x"), replaced);
    });
    const time_t before = time(nullptr) - 5;
    ASSERT_EQ(3, ExtractAll("swap.zip", &monitor));
    EXPECT_TRUE(fs::is_symlink(replaced));
    // As mkdir made them: every permission less the umask, and the time of the run.
    const mode_t made = 0777 & ~Umask();
    for (const char *name : {"moved/x", "moved/x/b"}) {
      if (replaced == "a/b" && std::strcmp(name, "moved/x/b") == 0) continue;
      SCOPED_TRACE(name);
      const Look moved = LookAt(name);
      EXPECT_TRUE(moved.folder);
      EXPECT_EQ(made, moved.mode);
      EXPECT_GE(moved.time, before);
    }
    if (replaced == "a/b") {
      EXPECT_EQ(0700 & ~Umask(), LookAt("a").mode);
      EXPECT_EQ(LocalSeconds("1999-12-31 23:59:58"), LookAt("a").time);
    }
  }
}

// An archive that zip -r makes of folders with set times and modes: Extract gives every
// folder what unzip gives it.
TEST_F(FolderTimesTest, FoldersOfZipGetWhatUnzipGives) {
  std::string output;
  ASSERT_EQ(0, Shell("mkdir -p src/Docs/old src/Empty/nested/deeper src/Private && "
                     "echo note > src/Docs/old/note.txt && echo key > src/Private/key && "
                     "chmod 700 src/Private && chmod 750 src/Docs/old && "
                     "touch -d '1999-12-31 23:59:58' src/Empty/nested/deeper && "
                     "touch -d '2005-05-05 12:00:00' src/Empty/nested src/Docs/old && "
                     "touch -d '2011-11-11 11:11:10' src/Empty src/Private src/Docs src && "
                     "cd src && zip -qry ../zip.zip . && cd .. && mkdir by-unzip by-kvzip && "
                     "cd by-unzip && unzip -q ../zip.zip",
                     &output))
      << output;
  ASSERT_EQ(0, chdir("by-kvzip"));
  const int32_t result = ExtractAll("../zip.zip");
  ASSERT_EQ(0, chdir(".."));
  ASSERT_GT(result, 0);
  for (const char *name : {"Docs", "Docs/old", "Empty", "Empty/nested", "Empty/nested/deeper", "Private"}) {
    SCOPED_TRACE(name);
    const Look unzipped = LookAt(std::string("by-unzip/") + name);
    const Look extracted = LookAt(std::string("by-kvzip/") + name);
    ASSERT_TRUE(unzipped.folder);
    ASSERT_TRUE(extracted.folder);
    EXPECT_EQ(unzipped.mode, extracted.mode);
    EXPECT_EQ(unzipped.time, extracted.time);
    EXPECT_EQ(LookAt(std::string("src/") + name).time, extracted.time);
  }
}

// Test expands the members and makes nothing: no folder, so no time to set.
TEST_F(FolderTimesTest, TestMakesNoFolder) {
  MakeUnixArchive("nested.zip", kNested);
  auto list = DecompressList();
  KVPkArchive zip("nested.zip");
  ASSERT_GE(zip.ReadDirectory(list.get()), 0);
  EXPECT_EQ(static_cast<int32_t>(kNested.size()), zip.Test(list.get()));
  EXPECT_FALSE(fs::exists("a"));
}

}  // namespace
