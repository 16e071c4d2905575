// Extraction into a folder that already holds things under the members' names: links on the
// path, links as the target, pipes, devices and sockets. None of them is written through
// or into; the member is refused with its own status and the others still extract.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "host_table_guard.h"
#include "hostile_archives.h"

namespace {

using namespace kvarchive_test;

enum class Kind { kLinkToFile, kLinkToFolder, kLinkInTheMiddle, kFolderThroughLink, kFifo, kDevice, kSocket };

struct Case {
  const char *what;
  Kind kind;
  const char *member;
  const char *detail;  // the member's status detail
};

constexpr Case kCases[] = {
    {"a link to a file outside", Kind::kLinkToFile, "victim.txt",
     "File creation failure.  victim.txt is reached through a symbolic link"},
    {"a link to a folder outside", Kind::kLinkToFolder, "linkdir/planted.txt",
     "File creation failure.  linkdir/planted.txt is reached through a symbolic link"},
    {"a link as a middle folder", Kind::kLinkInTheMiddle, "a/link/x",
     "File creation failure.  a/link/x is reached through a symbolic link"},
    {"a folder member through a link", Kind::kFolderThroughLink, "linkdir/made/",
     "File creation failure.  linkdir/made/ is reached through a symbolic link"},
    {"a FIFO", Kind::kFifo, "fifo", "File creation failure.  fifo exists and is not a regular file"},
    {"a character device", Kind::kDevice, "device",
     "File creation failure.  device exists and is not a regular file"},
    {"a socket", Kind::kSocket, "socket", "File creation failure.  socket exists and is not a regular file"},
};

// What outside looks like: its file's bytes, mode and time, and its folder's entries.
struct Outside {
  std::string content;
  mode_t fileMode = 0;
  time_t fileTime = 0;
  mode_t folderMode = 0;
  time_t folderTime = 0;
  std::vector<std::string> folderEntries;
  bool operator==(const Outside &) const = default;
};

Outside Look(const fs::path &outside) {
  Outside seen;
  seen.content = ReadFile((outside / "file").string());
  struct stat info;
  if (lstat((outside / "file").c_str(), &info) == 0) {
    seen.fileMode = info.st_mode;
    seen.fileTime = info.st_mtime;
  }
  if (lstat((outside / "dir").c_str(), &info) == 0) {
    seen.folderMode = info.st_mode;
    seen.folderTime = info.st_mtime;
  }
  for (const auto &item : fs::recursive_directory_iterator(outside / "dir"))
    seen.folderEntries.push_back(item.path().lexically_relative(outside).string());
  std::sort(seen.folderEntries.begin(), seen.folderEntries.end());
  return seen;
}

// Puts the case's entry in the target folder; false (with a reason) when it cannot be made.
bool Prepare(Kind kind, const fs::path &target, const fs::path &outside, std::string *why) {
  switch (kind) {
    case Kind::kLinkToFile:
      fs::create_symlink(outside / "file", target / "victim.txt");
      return true;
    case Kind::kLinkToFolder:
    case Kind::kFolderThroughLink:
      fs::create_directory_symlink(outside / "dir", target / "linkdir");
      return true;
    case Kind::kLinkInTheMiddle:
      fs::create_directories(target / "a");
      fs::create_directory_symlink(outside / "dir", target / "a" / "link");
      return true;
    case Kind::kFifo:
      return mkfifo((target / "fifo").c_str(), 0666) == 0;
    case Kind::kDevice:
      if (mknod((target / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return true;
      *why = "mknod needs privileges here";
      return false;
    case Kind::kSocket: {
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::string path = (target / "socket").string();
      if (s < 0 || path.size() >= sizeof address.sun_path) {
        *why = "no socket";
        return false;
      }
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      bool bound = bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
      close(s);  // the socket file stays
      return bound;
    }
  }
  return false;
}

class ExtractTargetTest : public ArchiveFolderTest {
 protected:
  void SetUp() override {
    ArchiveFolderTest::SetUp();
    fs::create_directories("outside/dir");
    WriteFile("outside/file", "outside content");
    WriteFile("outside/dir/kept", "kept");
    chmod("outside/file", 0640);
    chmod("outside/dir", 0750);
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, "outside/file", old, AT_SYMLINK_NOFOLLOW);
    utimensat(AT_FDCWD, "outside/dir", old, AT_SYMLINK_NOFOLLOW);
  }

  // An archive made by Python's zipfile holding `member` and ordinary.txt.
  void MakeArchive(const std::string &archive, const std::string &member) {
    std::string output;
    ASSERT_EQ(0, Shell("python3 -c \"import zipfile,sys\n"
                            "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                            "z.writestr(sys.argv[2], '' if sys.argv[2].endswith('/') else 'planted')\n"
                            "z.writestr('ordinary.txt','ordinary')\n"
                            "z.close()\" '" + archive + "' '" + member + "'",
                            &output))
        << output;
  }
};

// How a case reaches its target folder: as the current folder (Extract), or named to
// ExtractTo while the current folder is another one, "elsewhere" beside it.
enum class Reach { kCurrentFolder, kNamed };

// Extracts in a child process under a watchdog (a FIFO would block an open for ever) and
// hands back "<result>|<member status>|<member detail>|<ordinary status>".
std::string ExtractWatched(const fs::path &archive, const fs::path &target, const std::string &member,
                           Reach reach = Reach::kCurrentFolder) {
  fs::path report = target.parent_path() / "report.txt";
  const fs::path elsewhere = target.parent_path() / "elsewhere";
  if (reach == Reach::kNamed) fs::create_directories(elsewhere);
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    if (chdir((reach == Reach::kNamed ? elsewhere : target).c_str()) != 0) _exit(3);
    std::string text;
    {
      auto list = DecompressList();
      KVPkArchive zip(archive.c_str());
      int32_t read = zip.ReadDirectory(list.get());
      int32_t result = read < 0              ? read
                       : reach == Reach::kNamed ? zip.ExtractTo(list.get(), target.c_str())
                                                : zip.Extract(list.get());
      text = std::to_string(result);
      for (const char *name : {member.c_str(), "ordinary.txt"}) {
        for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
          if (std::strcmp(e->GetStorage()->GetName(), name) != 0) continue;
          text += "|" + std::to_string(e->GetStorage()->GetStatusCode());
          if (name == member.c_str()) text += std::string("|") + e->GetStorage()->GetStatus().GetStatusDetail();
        }
      }
    }
    WriteFile(report.string(), text);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "failed";
  return ReadFile(report.string());
}

// Each case with the target as the current folder, and again with the target named to
// ExtractTo while the current folder is another one, which stays empty.
TEST_F(ExtractTargetTest, NothingIsWrittenThroughWhatLiesInTheTarget) {
  const Outside before = Look("outside");
  for (const Reach reach : {Reach::kCurrentFolder, Reach::kNamed}) {
    for (const Case &c : kCases) {
      SCOPED_TRACE(std::string(c.what) + (reach == Reach::kNamed ? ", the target named" : ""));
      fs::path target = folder / "target";
      fs::remove_all(target);
      fs::create_directories(target);
      std::string why;
      if (!Prepare(c.kind, target, folder / "outside", &why)) {
        std::cout << "[ SKIPPED  ] " << c.what << ": " << why << "\n";
        continue;
      }
      MakeArchive("case.zip", c.member);
      std::string seen = ExtractWatched(folder / "case.zip", target, c.member, reach);
      // Extract reports the first member in error, as for any member that cannot be written.
      const std::string code = std::to_string(KV_CANT_OPEN_FILE);
      EXPECT_EQ(code + "|" + code + "|" + c.detail + "|0", seen);
      EXPECT_EQ("ordinary", ReadFile((target / "ordinary.txt").string()));
      EXPECT_EQ(before, Look("outside"));
      // What was there is still what it was.
      struct stat info;
      ASSERT_EQ(0, lstat((target / fs::path(c.member).begin()->string()).c_str(), &info));
      switch (c.kind) {
        case Kind::kFifo: EXPECT_TRUE(S_ISFIFO(info.st_mode)); break;
        case Kind::kDevice: EXPECT_TRUE(S_ISCHR(info.st_mode)); break;
        case Kind::kSocket: EXPECT_TRUE(S_ISSOCK(info.st_mode)); break;
        case Kind::kLinkToFile:
        case Kind::kLinkToFolder:
        case Kind::kFolderThroughLink: EXPECT_TRUE(S_ISLNK(info.st_mode)); break;
        case Kind::kLinkInTheMiddle: EXPECT_TRUE(S_ISDIR(info.st_mode)); break;
      }
      if (reach == Reach::kNamed) {
        EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
      }
    }
  }
}

// Ordinary members still make their folders and files, and a second extraction over what
// the first one wrote replaces the files as before.
TEST_F(ExtractTargetTest, OrdinaryMembersAndFoldersStillExtract) {
  std::string output;
  ASSERT_EQ(0, Shell("python3 -c \"import zipfile\n"
                          "z=zipfile.ZipFile('plain.zip','w')\n"
                          "z.writestr('deep/er/file.txt','one')\n"
                          "z.writestr('empty/','')\n"
                          "z.writestr('top.txt','two')\n"
                          "z.close()\"",
                          &output))
      << output;
  fs::create_directories("target");
  for (int round = 0; round < 2; ++round) {
    std::string seen = ExtractWatched(folder / "plain.zip", folder / "target", "top.txt");
    EXPECT_EQ("3|0|No errors", seen);
    EXPECT_EQ("one", ReadFile("target/deep/er/file.txt"));
    EXPECT_EQ("two", ReadFile("target/top.txt"));
    EXPECT_TRUE(fs::is_directory("target/empty"));
  }
}

// ---- Existing files: replaced, never written into ----

// One file's facts as a test compares them: bytes, permission bits, time, links, inode.
struct FileLook {
  std::string content;
  mode_t mode = 0;
  time_t time = 0;
  nlink_t links = 0;
  ino_t inode = 0;
};

FileLook LookAtFile(const std::string &name) {
  FileLook seen;
  seen.content = ReadFile(name);
  struct stat info;
  if (lstat(name.c_str(), &info) == 0) {
    seen.mode = info.st_mode & 07777;
    seen.time = info.st_mtime;
    seen.links = info.st_nlink;
    seen.inode = info.st_ino;
  }
  return seen;
}

// The names in `where` (a folder) that the library keeps beside files while it replaces them.
std::vector<std::string> Temporaries(const fs::path &where) {
  std::vector<std::string> found;
  for (const auto &item : fs::recursive_directory_iterator(where))
    if (item.path().filename().string().find(".kvtmp-") != std::string::npos) found.push_back(item.path().string());
  return found;
}

// Extracts every member of `archive` into the current folder's `target`; hands back the
// result, and each member's status as "name:code:detail" in archive order.
std::string ExtractAll(const std::string &archive, const std::string &target, std::vector<std::string> *members) {
  const fs::path here = fs::current_path();
  fs::current_path(target);
  auto list = DecompressList();
  KVPkArchive zip((here / archive).c_str());
  int32_t result = zip.ReadDirectory(list.get());
  if (result >= 0) result = zip.Extract(list.get());
  for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    members->push_back(std::string(e->GetStorage()->GetName()) + ":" + std::to_string(e->GetStorage()->GetStatusCode()) +
                       ":" + e->GetStorage()->GetStatus().GetStatusDetail());
  fs::current_path(here);
  return std::to_string(result);
}

const std::string kLongName = std::string(250, 'n') + ".txt";

struct LinkCase {
  const char *what;
  const char *member;  // its name in the archive and in target/
  int unixMode;        // the member's Unix permission bits, or -1 for a member without them
  mode_t expected;     // the new file's permission bits (umask 022)
};

// A name in the target that is a hard link of a file elsewhere: the member replaces the
// name, and the other name keeps its bytes, mode and time (it only loses the one link).
TEST_F(ExtractTargetTest, AHardLinkInTheTargetKeepsItsOtherName) {
  const LinkCase kLinkCases[] = {
      // Without a Unix mode the replaced file keeps the old one's permission bits, as a file
      // emptied in place did (plus the owner's write bit of a file not marked read-only).
      {"a member without a Unix mode", "hl.txt", -1, 0640},
      {"a member with a Unix mode", "hl.txt", 0755, 0755},
      {"in a folder of the target", "sub/hl.txt", 0600, 0600},
      // ".NAME.kvtmp-PID-N" would pass the host's 255 bytes: the temporary is ".kvtmp-PID-N".
      {"a name too long for the temporary's pattern", kLongName.c_str(), 0644, 0644},
  };
  const mode_t mask = umask(022);
  for (const LinkCase &c : kLinkCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("t");
    fs::remove_all("away");
    fs::create_directories(fs::path("t") / c.member);
    fs::remove(fs::path("t") / c.member);
    fs::create_directories("away");
    WriteFile("away/secret.txt", "original");
    chmod("away/secret.txt", 0640);
    struct utimbuf old = {1000000000, 1000000000};
    utime("away/secret.txt", &old);
    ASSERT_EQ(0, link("away/secret.txt", (fs::path("t") / c.member).c_str()));
    const FileLook before = LookAtFile("away/secret.txt");
    ASSERT_EQ(2u, before.links);
    std::string output;
    ASSERT_EQ(0, Shell("python3 -c \"import zipfile,sys\n"
                       "i=zipfile.ZipInfo(sys.argv[1],(2020,6,1,12,0,0))\n"
                       "m=int(sys.argv[2])\n"
                       "i.create_system=3 if m>=0 else 0\n"
                       "i.external_attr=((0o100000|m)<<16) if m>=0 else 0\n"
                       "i.compress_type=zipfile.ZIP_DEFLATED\n"
                       "z=zipfile.ZipFile('links.zip','w')\n"
                       "z.writestr(i,'the member')\n"
                       "z.close()\" '" + std::string(c.member) + "' " + std::to_string(c.unixMode),
                       &output))
        << output;
    std::vector<std::string> members;
    EXPECT_EQ("1", ExtractAll("links.zip", "t", &members));
    const FileLook after = LookAtFile("away/secret.txt");
    EXPECT_EQ("original", after.content);
    EXPECT_EQ(before.mode, after.mode);
    EXPECT_EQ(before.time, after.time);
    EXPECT_EQ(1u, after.links) << "only the name in the target left it";
    const FileLook made = LookAtFile((fs::path("t") / c.member).string());
    EXPECT_EQ("the member", made.content);
    EXPECT_NE(before.inode, made.inode);
    EXPECT_EQ(1u, made.links);
    EXPECT_EQ(c.expected, made.mode);
    EXPECT_TRUE(Temporaries("t").empty());
  }
  umask(mask);
}

// A member that is not kept (damaged, short, a failed write) leaves the file it would have
// replaced exactly as it was, hard links included, and no temporary file; a member of its
// full size whose CRC-32 is wrong is kept as written, as before.
TEST_F(ExtractTargetTest, AMemberNotKeptLeavesTheOldFileAsItWas) {
  using kvhostile::Bytes;
  const Bytes data = SomeText(65536);
  const Bytes stream = kvhostile::RawDeflate(data);
  struct DamageCase {
    const char *what;
    kvhostile::Member member;
    int32_t code;
    const char *detail;  // its start; "" for a kept member
  };
  auto cut = kvhostile::Deflated("x.txt", data);
  cut.payload = stream.substr(0, stream.size() / 2);
  auto invalid = kvhostile::Deflated("x.txt", data);
  invalid.payload = Bytes("\x07\x00\x00\x00", 4);  // a final block of the reserved type 3
  auto shortened = kvhostile::Deflated("x.txt", data);
  shortened.uncompressedSize = 70000;
  auto wrongCrc = kvhostile::Deflated("x.txt", data);
  wrongCrc.crc = kvhostile::Crc32(data) ^ 1;
  const DamageCase kDamage[] = {
      {"a cut stream", cut, KV_INVALID_ARCHIVE, "Not extracted, the data end before the member's size ("},
      {"an invalid stream", invalid, KV_INVALID_ARCHIVE, "Not extracted, invalid compressed data: x.txt"},
      {"a short member", shortened, KV_INVALID_ARCHIVE,
       "Not extracted, it expands to 65536 bytes where its directory record declares 70000: x.txt"},
      {"a wrong CRC", wrongCrc, KV_CRC_ERROR, ""},
  };
  for (const DamageCase &c : kDamage) {
    SCOPED_TRACE(c.what);
    fs::remove_all("t");
    fs::create_directories("t");
    WriteFile("t/x.txt", "old");
    chmod("t/x.txt", 0600);
    ASSERT_EQ(0, link("t/x.txt", "t/second-name.txt"));
    const FileLook before = LookAtFile("t/x.txt");
    WriteFile("damaged.zip", kvhostile::BuildZip({c.member, kvhostile::Stored("ordinary.txt", "ordinary")}).bytes);
    std::vector<std::string> members;
    EXPECT_EQ(std::to_string(c.code), ExtractAll("damaged.zip", "t", &members));
    ASSERT_EQ(2u, members.size());
    EXPECT_EQ("ordinary.txt:0:No errors", members[1]);
    EXPECT_EQ(0u, members[0].find("x.txt:" + std::to_string(c.code) + ":" + c.detail)) << members[0];
    if (c.code == KV_CRC_ERROR) {
      EXPECT_EQ(data, ReadFile("t/x.txt"));
      EXPECT_EQ("old", ReadFile("t/second-name.txt"));
    } else {
      const FileLook after = LookAtFile("t/x.txt");
      EXPECT_EQ("old", after.content);
      EXPECT_EQ(before.inode, after.inode);
      EXPECT_EQ(before.time, after.time);
      EXPECT_EQ(2u, after.links);
    }
    EXPECT_TRUE(Temporaries("t").empty());
  }
}

// The rename that puts the new file in the old one's place fails: the member gets the
// rename failure, the new file goes, and the old file stays.
TEST_F(ExtractTargetTest, AFailedRenameLeavesTheOldFile) {
  kvtest::HostTableGuard guard;
  static const KVHostFiles *saved;
  saved = &guard.Saved();
  kvHostFiles.finishConfined = [](KVConfinedSwap *swap, bool keep) {
    if (!keep) return saved->finishConfined(swap, false);
    saved->finishConfined(swap, false);
    errno = EIO;
    return -1;
  };
  fs::create_directories("t");
  WriteFile("t/x.txt", "old");
  WriteFile("x.zip", kvhostile::BuildZip({kvhostile::Deflated("x.txt", "new"), kvhostile::Stored("y.txt", "y")}).bytes);
  std::vector<std::string> members;
  const std::string result = ExtractAll("x.zip", "t", &members);
  guard.Restore();
  EXPECT_EQ(std::to_string(KV_RENAME_ERROR), result);
  ASSERT_EQ(2u, members.size());
  EXPECT_EQ(0u, members[0].find("x.txt:" + std::to_string(KV_RENAME_ERROR) + ":Error renaming .x.txt.kvtmp-")) << members[0];
  EXPECT_NE(std::string::npos, members[0].find(" to x.txt.  errno = 5")) << members[0];
  EXPECT_EQ("old", ReadFile("t/x.txt"));
  EXPECT_EQ("y", ReadFile("t/y.txt"));
  EXPECT_TRUE(Temporaries("t").empty());
}

// The damaged members of a fresh folder: none leaves a file, and each names its cause.
TEST_F(ExtractTargetTest, ADamagedDeflateMemberLeavesNoFile) {
  using kvhostile::Bytes;
  const Bytes data = RandomBytes(65536);
  const Bytes stream = kvhostile::RawDeflate(data);
  auto cut = kvhostile::Deflated("cut.bin", data);
  cut.payload = stream.substr(0, stream.size() / 2);
  auto invalid = kvhostile::Deflated("invalid.bin", data);
  Bytes broken = stream;
  broken[0] = static_cast<char>(broken[0] | 0x06);  // the first block's type becomes 3, reserved
  invalid.payload = broken;
  fs::create_directories("t");
  WriteFile("damaged.zip", kvhostile::BuildZip({cut, invalid}).bytes);
  std::vector<std::string> members;
  EXPECT_EQ(std::to_string(KV_INVALID_ARCHIVE), ExtractAll("damaged.zip", "t", &members));
  ASSERT_EQ(2u, members.size());
  const std::string code = std::to_string(KV_INVALID_ARCHIVE);
  EXPECT_EQ(0u, members[0].find("cut.bin:" + code + ":Not extracted, the data end before the member's size ("))
      << members[0];
  EXPECT_NE(std::string::npos, members[0].find(" of 65536 bytes): cut.bin")) << members[0];
  EXPECT_EQ("invalid.bin:" + code + ":Not extracted, invalid compressed data: invalid.bin", members[1]);
  EXPECT_FALSE(fs::exists("t/cut.bin"));
  EXPECT_FALSE(fs::exists("t/invalid.bin"));
  // Test gives the same verdicts without writing anything.
  auto list = DecompressList();
  KVPkArchive zip(Path("damaged.zip").c_str());
  ASSERT_EQ(0, zip.ReadDirectory(list.get()));
  EXPECT_EQ(KV_INVALID_ARCHIVE, zip.Test(list.get()));
  EXPECT_STREQ("Not extracted, invalid compressed data: invalid.bin",
               list->GetFirstEntry()->GetNextEntry()->GetStorage()->GetStatus().GetStatusDetail());
}

// A write that the host refuses part way (the file size limit, in a child) leaves the file
// that the member would have replaced as it was.
TEST_F(ExtractTargetTest, AFailedWriteLeavesTheReplacedFileAlone) {
  fs::create_directories("t");
  WriteFile("t/big.bin", "old");
  const FileLook before = LookAtFile("t/big.bin");
  std::string output;
  ASSERT_EQ(0, Shell("python3 -c \"import zipfile,os\n"
                     "z=zipfile.ZipFile('big.zip','w',zipfile.ZIP_DEFLATED)\n"
                     "z.writestr('big.bin',os.urandom(1<<20))\n"
                     "z.close()\"",
                     &output))
      << output;
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<std::string> members;
    std::string result = ExtractAll("big.zip", "t", &members);
    _exit(result == std::to_string(KV_WRITE_ERROR) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const FileLook after = LookAtFile("t/big.bin");
  EXPECT_EQ("old", after.content);
  EXPECT_EQ(before.inode, after.inode);
  EXPECT_TRUE(Temporaries("t").empty());
}

// Control characters never reach a name made on disk: they are dropped, as unzip drops
// them; a name of nothing else is refused as empty, and a name that would climb out once
// they are gone is refused as well.
TEST_F(ExtractTargetTest, ControlCharactersStayOutOfNamesOnDisk) {
  struct NameCase {
    const char *what;
    kvhostile::Bytes stored;
    const char *made;  // the file made in t/, or "" when the member is refused
  };
  const NameCase kNames[] = {
      {"ESC", "a\x1b[31mb.txt", "a[31mb.txt"},
      {"BEL", "bel\x07.txt", "bel.txt"},
      {"CR", "cr\r.txt", "cr.txt"},
      {"LF", "lf\n.txt", "lf.txt"},
      {"DEL", "del\x7f.txt", "del.txt"},
      {"all of them", "all\x1b\x07\r\n\x7f.txt", "all.txt"},
      {"in a folder's name", "dir\x1b/in.txt", "dir/in.txt"},
      {"nothing else", "\x1b\x07", ""},
      {"a '..' once they are gone", ".\x01./up.txt", ""},
  };
  for (const NameCase &c : kNames) {
    SCOPED_TRACE(c.what);
    fs::remove_all("t");
    fs::create_directories("t");
    WriteFile("names.zip", kvhostile::BuildZip({kvhostile::Stored(c.stored, "named")}).bytes);
    std::vector<std::string> members;
    const std::string result = ExtractAll("names.zip", "t", &members);
    std::vector<std::string> made;
    for (const auto &item : fs::recursive_directory_iterator("t"))
      if (item.is_regular_file()) made.push_back(item.path().lexically_relative("t").string());
    if (*c.made != '\0') {
      EXPECT_EQ("1", result);
      EXPECT_EQ(std::vector<std::string>{c.made}, made);
      EXPECT_EQ("named", ReadFile(std::string("t/") + c.made));
    } else {
      EXPECT_EQ(std::to_string(KV_INVALID_ARCHIVE), result);
      EXPECT_TRUE(made.empty());
      EXPECT_FALSE(fs::exists("up.txt"));
    }
    for (const auto &item : fs::recursive_directory_iterator("t"))
      for (char ch : item.path().string())
        EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << item.path();
  }
}

}  // namespace
