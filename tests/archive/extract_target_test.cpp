// Extraction into a folder that already holds things under the members' names: links on the
// path, links as the target, pipes, devices and sockets. None of them is written through
// or into; the member is refused with its own status and the others still extract.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "archive_fixture.h"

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

// Extracts in a child process under a watchdog (a FIFO would block an open for ever) and
// hands back "<result>|<member status>|<member detail>|<ordinary status>".
std::string ExtractWatched(const fs::path &archive, const fs::path &target, const std::string &member) {
  fs::path report = target.parent_path() / "report.txt";
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    if (chdir(target.c_str()) != 0) _exit(3);
    std::string text;
    {
      auto list = DecompressList();
      KVPkArchive zip(archive.c_str());
      int32_t read = zip.ReadDirectory(list.get());
      int32_t result = read < 0 ? read : zip.Extract(list.get());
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

TEST_F(ExtractTargetTest, NothingIsWrittenThroughWhatLiesInTheTarget) {
  const Outside before = Look("outside");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    fs::path target = folder / "target";
    fs::remove_all(target);
    fs::create_directories(target);
    std::string why;
    if (!Prepare(c.kind, target, folder / "outside", &why)) {
      std::cout << "[ SKIPPED  ] " << c.what << ": " << why << "\n";
      continue;
    }
    MakeArchive("case.zip", c.member);
    std::string seen = ExtractWatched(folder / "case.zip", target, c.member);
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

}  // namespace
