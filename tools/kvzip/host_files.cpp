// host_files.cpp - POSIX services of the command-line tool.
#include "host_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

namespace kvzip {
namespace {

// The error number arrives by value, so the string building here cannot change which system text
// is shown.
std::string Describe(const char *what, const std::string &name, int number) {
  return std::string(what) + " " + name + ": " + std::strerror(number);
}

}  // namespace

void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

// The last argument of setenv replaces a value already in the environment, so the command line
// wins over it. The call must precede the run of the command, as main does it, for the library to
// find the new value.
void SetDeflateThreads(int threads) {
  setenv("KVZIP_THREADS", std::to_string(threads).c_str(), 1);
}

bool IsTerminal(int descriptor) { return isatty(descriptor) == 1; }

int TerminalWidth(int descriptor) {
  struct winsize size {};
  // The call can succeed and still report 0 columns, so the width is tested as well.
  if (ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// A symbolic link whose target is missing counts as absent, because stat follows it and fails.
bool Exists(const std::string &name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0;
}

bool IsFolder(const std::string &name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string &name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int64_t FileSize(const std::string &name) {
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool SameFile(const std::string &first, const std::string &second) {
  struct stat a {}, b {};
  if (stat(first.c_str(), &a) != 0 || stat(second.c_str(), &b) != 0) return false;
  // Inode numbers are unique only within one device, so both fields must agree; hard links to one
  // file then match too.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string AbsolutePath(const std::string &name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string folder;
  char buffer[4096];
  // A folder path that does not fit the buffer makes getcwd fail, and the name is then returned
  // unchanged, still relative.
  if (getcwd(buffer, sizeof buffer) != nullptr) folder = buffer;
  if (folder.empty()) return name;
  // The root folder already ends in a slash: "/" and "a" give "/a".
  if (folder.back() != '/') folder += '/';
  return folder + name;
}

bool MakeFolders(const std::string &folder, std::string *error) {
  if (folder.empty()) return true;
  std::string path;
  std::string::size_type start = 0;
  // Each pass makes one longer prefix: "a/b/c" gives "a", "a/b" and "a/b/c". A leading slash gives
  // an empty prefix, which is skipped.
  while (start <= folder.size()) {
    std::string::size_type slash = folder.find('/', start);
    std::string::size_type end = slash == std::string::npos ? folder.size() : slash;
    path = folder.substr(0, end);
    if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = Describe("cannot make the folder", path, errno);
      return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // EEXIST is also what mkdir reports when a plain file has the name, so only this test tells that
  // case from a folder that was there before.
  if (!IsFolder(folder)) {
    *error = "cannot make the folder " + folder + ": a file of that name is in the way";
    return false;
  }
  return true;
}

bool ChangeFolder(const std::string &folder, std::string *error) {
  if (chdir(folder.c_str()) != 0) {
    *error = Describe("cannot change to the folder", folder, errno);
    return false;
  }
  return true;
}

bool RenameFile(const std::string &from, const std::string &to, std::string *error) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    *error = Describe("cannot rename", from + " to " + to, errno);
    return false;
  }
  return true;
}

bool RemoveFile(const std::string &name, std::string *error) {
  // ENOENT is let through, so removing a name twice succeeds both times.
  if (unlink(name.c_str()) != 0 && errno != ENOENT) {
    *error = Describe("cannot remove", name, errno);
    return false;
  }
  return true;
}

}  // namespace kvzip
