// posix_services.cpp - POSIX services of the command-line tool.
#include "posix_services.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

namespace kvzip {
namespace {

// Wraps the host's calls for files, folders, links, the terminal and signals. Functions with an
// error parameter return false and fill it with one line, often built by Describe from errno,
// which has to be taken before another call changes it. CopyAll and WriteAll move the bytes for
// the copying functions, and RemoveVisited serves both RemoveTree and the clean-up at the end of
// the process. RemoveAtExit, the exit handler and the signal handler share one list of paths, kept
// in Registered. A tree walk sorts the names of a folder and sorts out their kinds through
// KindOfName.
std::string Describe(const char *what, const std::string &name, int number) {
  return std::string(what) + " " + name + ": " + std::strerror(number);
}

// Called by nftw for each name it visits. Zero lets the walk go on; -1 stops it and becomes the
// result of nftw, with errno left by remove. A name that has already gone counts as removed.
int RemoveVisited(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// The paths RemoveAtExit took, removed once by RemoveRegistered.
std::vector<std::string> &Registered() {
  static std::vector<std::string> paths;
  return paths;
}

void RemoveRegistered() {
  std::vector<std::string> &paths = Registered();
  // FTW_DEPTH visits the contents before their folder, which remove could not delete while it
  // still held something. FTW_PHYS keeps the walk from following links out of the tree. At most 16
  // descriptors are held open by the walk.
  for (const std::string &path : paths) nftw(path.c_str(), RemoveVisited, 16, FTW_DEPTH | FTW_PHYS);
  // With the list emptied, a later call finds nothing left to remove.
  paths.clear();
}

// A signal that ends the process takes the temporary files with it first.
void RemoveAndRaise(int number) {
  RemoveRegistered();
  // The default action has to be back before raise, or the signal would come to this handler again
  // instead of ending the process.
  signal(number, SIG_DFL);
  raise(number);
}

// write() until everything is out; false with errno set when the host stops it.
bool WriteAll(int descriptor, const char *data, size_t count) {
  // One write may take only part of the data: of 100 bytes it may take 60, and the next round
  // starts 60 bytes further on with 40 left. A count of zero succeeds without a call.
  while (count > 0) {
    ssize_t done = write(descriptor, data, count);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

constexpr size_t kCopyBlock = 1 << 16;

}  // namespace

bool IsRegularFileNotLink(const std::string &name) {
  struct stat info {};
  return lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool MakeTemporaryFolder(std::string *folder, std::string *error) {
  const char *base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also means that back() below never meets an empty
  // string.
  std::string pattern = base != nullptr && *base != '\0' ? base : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  // An absolute name still leads to the folder after ChangeFolder has moved the process elsewhere.
  pattern = AbsolutePath(pattern + "kvzip-XXXXXX");
  // mkdtemp writes the final name over the X's, so it gets a writable copy ending in a zero byte;
  // pattern keeps the X's for the message.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    *error = Describe("cannot make a temporary folder", pattern, errno);
    return false;
  }
  *folder = name.data();
  return true;
}

bool RemoveTree(const std::string &path, std::string *error) {
  struct stat info {};
  // Only a missing path ends here with success. After another lstat failure nftw is still tried,
  // and its failure is the one reported.
  if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) return true;
  if (nftw(path.c_str(), RemoveVisited, 16, FTW_DEPTH | FTW_PHYS) != 0) {
    *error = Describe("cannot remove", path, errno);
    return false;
  }
  return true;
}

void RemoveAtExit(const std::string &path) {
  static bool installed = false;
  // The exit and signal handlers are installed by the first call only; later calls just add their
  // path to the list.
  if (!installed) {
    installed = true;
    // The list is made before the exit handler is registered, so it outlives the handler.
    Registered();
    std::atexit(RemoveRegistered);
    for (int number : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) signal(number, RemoveAndRaise);
  }
  Registered().push_back(path);
}

namespace {

// Copies everything `from` holds to `to`. Returns 0, or the errno of the failure and
// whether it was the read (`*reading`) or the write that failed.
int CopyAll(int from, int to, bool *reading) {
  std::vector<char> block(kCopyBlock);
  for (;;) {
    ssize_t got = read(from, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *reading = true;
      // The error is handed back as a value because the callers close a descriptor or build a
      // message afterwards, and either may change errno.
      return errno;
    }
    if (got == 0) return 0;
    if (!WriteAll(to, block.data(), static_cast<size_t>(got))) {
      *reading = false;
      return errno;
    }
  }
}

}  // namespace

bool CopyFileToDescriptor(const std::string &name, int descriptor, const char *what,
                          std::string *error) {
  int input = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  // A member may carry a mode without read permission; the copy is the tool's own file.
  if (input < 0 && errno == EACCES && chmod(name.c_str(), 0600) == 0)
    input = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) {
    *error = Describe("cannot read", name, errno);
    return false;
  }
  bool reading = false;
  const int failure = CopyAll(input, descriptor, &reading);
  // Only the descriptor opened here is closed; the one written to belongs to the caller.
  close(input);
  if (failure == 0) return true;
  *error = reading ? Describe("cannot read", name, failure)
                   : std::string("cannot write to ") + what + ": " + std::strerror(failure);
  return false;
}

bool CopyDescriptorToFile(int descriptor, const char *what, const std::string &name,
                          std::string *error) {
  // O_EXCL makes open fail when the name exists, even as a dangling link, so nothing already there
  // is overwritten or followed.
  int output = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (output < 0) {
    *error = Describe("cannot make", name, errno);
    return false;
  }
  bool reading = false;
  const int failure = CopyAll(descriptor, output, &reading);
  if (failure != 0) {
    *error = reading ? std::string("cannot read ") + what + ": " + std::strerror(failure)
                     : Describe("cannot write", name, failure);
    close(output);
    return false;
  }
  // The host may report a delayed write error only at close, so the copy counts as good only when
  // close succeeds too.
  if (close(output) != 0) {
    *error = Describe("cannot write", name, errno);
    return false;
  }
  return true;
}

void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

void SetDeflateThreads(int threads) {
  // The last argument, 1, replaces a value that the environment already holds.
  setenv("KVZIP_THREADS", std::to_string(threads).c_str(), 1);
}

bool IsTerminal(int descriptor) { return isatty(descriptor) == 1; }

int TerminalWidth(int descriptor) {
  struct winsize size {};
  // A terminal that does not know its size may report 0 columns, which is treated like a failed
  // call.
  if (ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool Exists(const std::string &name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0;
}

bool IsFolder(const std::string &name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ModifiedTime(const std::string &name, int64_t *seconds, bool followLinks) {
  struct stat info {};
  if ((followLinks ? stat(name.c_str(), &info) : lstat(name.c_str(), &info)) != 0) return false;
  *seconds = static_cast<int64_t>(info.st_mtime);
  return true;
}

NameKind KindOfName(const std::string &name) {
  struct stat own {}, target {};
  // This first look does not follow a link, so only a link costs a second look, at its target.
  if (lstat(name.c_str(), &own) != 0) return NameKind::kMissing;
  if (S_ISDIR(own.st_mode)) return NameKind::kFolder;
  if (!S_ISLNK(own.st_mode)) return NameKind::kFile;
  // Whatever makes stat fail gives this kind: a missing target, but also a loop of links or a
  // folder on the way that may not be searched.
  if (stat(name.c_str(), &target) != 0) return NameKind::kDanglingLink;
  return S_ISDIR(target.st_mode) ? NameKind::kFolderLink : NameKind::kFileLink;
}

namespace {

// The names in `folder` but "." and "..", in byte order; false when it cannot be read.
bool SortedNames(const std::string &folder, std::vector<std::string> *names) {
  DIR *directory = opendir(folder.c_str());
  if (directory == nullptr) return false;
  while (struct dirent *item = readdir(directory)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(directory);
  // std::string compares its characters as unsigned bytes.
  std::sort(names->begin(), names->end());
  return true;
}

// Files and links of a folder come before its subfolders. With a file a/z and a folder a/m holding
// x, the walk of "a" gives a, a/z, a/m, a/m/x, although m sorts before z.
void WalkFolder(const std::string &folder, bool recurse, std::vector<TreeItem> *items) {
  items->push_back({NameKind::kFolder, folder});
  std::vector<std::string> names;
  if (!SortedNames(folder, &names)) return;
  std::vector<std::string> subfolders;
  for (const std::string &name : names) {
    // Joins the names without a "./" prefix and without doubling the slash of the root: "." and
    // "x" give "x", "/" and "x" give "/x", "a" and "x" give "a/x".
    std::string path = folder == "." ? name : folder == "/" ? "/" + name : folder + "/" + name;
    // A name that disappears between the listing and this look comes back as kMissing and is left
    // out.
    const NameKind kind = KindOfName(path);
    if (kind == NameKind::kFolder) subfolders.push_back(path);
    else if (kind != NameKind::kMissing) items->push_back({kind, path});
  }
  // Without recursion the subfolders are not listed at all, not even by their own names.
  if (!recurse) return;
  for (const std::string &path : subfolders) WalkFolder(path, true, items);
}

}  // namespace

void WalkFolderTree(const std::string &root, bool recurse, std::vector<TreeItem> *items) {
  // IsFolder follows links, so the root may be a link to a folder, while links found below it are
  // listed and not entered.
  if (IsFolder(root)) WalkFolder(root, recurse, items);
}

bool MakeEmptyFileLike(const std::string &name, const std::string &model, std::string *error) {
  struct stat info {};
  if (stat(model.c_str(), &info) != 0) {
    *error = Describe("cannot examine", model, errno);
    return false;
  }
  int handle = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (handle < 0) {
    *error = Describe("cannot make", name, errno);
    return false;
  }
  // The mode is set apart from open, so that the umask does not take bits away.
  bool made = fchmod(handle, (info.st_mode & 07777) | 0400) == 0;
  // futimens takes the access time first and the modification time second.
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  made = made && futimens(handle, times) == 0;
  // Saved before close, which may set errno itself. A failed fchmod skips futimens, so the number
  // belongs to the call that failed.
  int number = errno;
  close(handle);
  if (!made) {
    *error = Describe("cannot stamp", name, number);
    return false;
  }
  return true;
}

std::string ResolvedPath(const std::string &name) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free below.
  char *resolved = realpath(name.c_str(), nullptr);
  if (resolved == nullptr) return name;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

namespace {
FileFacts FactsOf(const struct stat &info) {
  FileFacts facts;
  facts.exists = true;
  facts.regular = S_ISREG(info.st_mode);
  facts.size = static_cast<int64_t>(info.st_size);
  facts.device = static_cast<uint64_t>(info.st_dev);
  facts.inode = static_cast<uint64_t>(info.st_ino);
  return facts;
}
}  // namespace

FileFacts LookAt(const std::string &name) {
  struct stat info {};
  // The default facts say that nothing exists, with size -1, so a failed look cannot be taken for
  // an empty file.
  if (stat(name.c_str(), &info) != 0) return FileFacts();
  return FactsOf(info);
}

FileFacts LookAt(const std::string &name, bool *plainFile) {
  struct stat info {};
  *plainFile = false;
  if (lstat(name.c_str(), &info) != 0) {
    // lstat follows the links of the folders as stat does: where it fails, stat fails too.
    return FileFacts();
  }
  // For a name that is no link, lstat and stat tell the same, so this one answer serves both
  // results.
  if (!S_ISLNK(info.st_mode)) {
    *plainFile = S_ISREG(info.st_mode);
    return FactsOf(info);
  }
  return LookAt(name);
}

bool SameFile(const FileFacts &first, const FileFacts &second) {
  // Both must exist: two missing names have device 0 and inode 0 alike and would otherwise pass
  // for the same file.
  return first.exists && second.exists && first.device == second.device && first.inode == second.inode;
}

std::string AbsolutePath(const std::string &name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string folder;
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) != nullptr) folder = buffer;
  // When the current folder cannot be told, the name comes back as given, still relative.
  if (folder.empty()) return name;
  if (folder.back() != '/') folder += '/';
  return folder + name;
}

bool MakeFolders(const std::string &folder, std::string *error) {
  if (folder.empty()) return true;
  std::string path;
  std::string::size_type start = 0;
  // Each round makes one longer prefix: "a/b" gives "a" and then "a/b". A leading slash gives an
  // empty prefix, which is skipped, and a doubled or trailing slash only repeats a folder that
  // exists.
  while (start <= folder.size()) {
    std::string::size_type slash = folder.find('/', start);
    std::string::size_type end = slash == std::string::npos ? folder.size() : slash;
    path = folder.substr(0, end);
    // EEXIST is accepted for whatever bears the name, even a plain file, so the check after the
    // loop decides whether the result really is a folder.
    if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = Describe("cannot make the folder", path, errno);
      return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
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
  if (unlink(name.c_str()) != 0 && errno != ENOENT) {
    *error = Describe("cannot remove", name, errno);
    return false;
  }
  return true;
}

bool IsFileOrLinkNotFollowed(const std::string &name) {
  struct stat info {};
  return lstat(name.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

bool IsSymbolicLink(const std::string &name) {
  struct stat info {};
  return lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool CopyLinkTextToDescriptor(const std::string &name, int descriptor, const char *what, std::string *error) {
  std::vector<char> text(PATH_MAX);
  const ssize_t length = readlink(name.c_str(), text.data(), text.size());
  if (length < 0) {
    *error = Describe("cannot read the link", name, errno);
    return false;
  }
  // readlink adds no zero byte, so its returned length alone tells where the text ends.
  if (WriteAll(descriptor, text.data(), static_cast<size_t>(length))) return true;
  *error = std::string("cannot write to ") + what + ": " + std::strerror(errno);
  return false;
}

}  // namespace kvzip
