// host_files.cpp - the POSIX side of the storage layer's file services: the one place
// where storage objects reach the host's file system.
#include "storage/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <compare>
#include <set>
#include <string>

namespace {

// A name as the host sees it: every '\' becomes '/'. Names longer than the host allows
// fail with ENAMETOOLONG instead of being cut.
class HostPath {
 public:
  explicit HostPath(const char *name) {
    if (name == nullptr) name = "";
    size_t length = strlen(name);
    if (length >= sizeof path) {
      path[0] = '\0';
      tooLong = true;
      return;
    }
    for (size_t i = 0; i <= length; ++i) path[i] = name[i] == '\\' ? '/' : name[i];
  }
  // False (with errno set) when the name cannot reach the host.
  bool Usable() const {
    if (tooLong) errno = ENAMETOOLONG;
    return !tooLong;
  }
  const char *c_str() const { return path; }
  bool EndsWithSeparator() const {
    size_t length = strlen(path);
    return length > 0 && path[length - 1] == '/';
  }

 private:
  char path[PATH_MAX];
  bool tooLong = false;
};

constexpr const char *kDosAttributeName = "user.DOSATTRIB";
// The most one read or write moves on Linux (MAX_RW_COUNT).
constexpr int32_t kLargestTransfer = 0x7ffff000;

int32_t PosixOpenExisting(const char *name, bool readOnly) {
  HostPath path(name);
  if (!path.Usable()) return -1;
  int fd = open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return -1;
  return fd;
}

void FactsFrom(const struct stat &info, KVHostFileFacts *facts);

int32_t PosixOpenExamined(const char *name, bool readOnly, KVHostFileFacts *facts, bool *examined) {
  *examined = false;
  HostPath path(name);
  if (!path.Usable()) return -1;
  int fd = open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) == 0) {
    *facts = KVHostFileFacts();
    FactsFrom(info, facts);
    *examined = true;
  }
  return fd;
}

int32_t PosixCreate(const char *name, bool exclusive) {
  HostPath path(name);
  if (!path.Usable()) return -1;
  if (path.EndsWithSeparator()) {
    // A name that ends in a separator names a folder, never a file: not found while the
    // folder is missing (so that its folders are made), refused once it exists.
    struct stat info;
    errno = (stat(path.c_str(), &info) == 0) ? EACCES : ENOENT;
    return -1;
  }
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  return open(path.c_str(), flags, 0666);
}

int32_t PosixRead(int32_t handle, void *data, int32_t count, int64_t offset) {
  char *bytes = static_cast<char *>(data);
  int32_t got = 0;
  while (got < count) {
    ssize_t n = offset < 0 ? read(handle, bytes + got, static_cast<size_t>(count - got))
                           : pread(handle, bytes + got, static_cast<size_t>(count - got),
                                   static_cast<off_t>(offset) + got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return got > 0 ? got : -1;
    }
    if (n == 0) break;  // the end of the file
    const bool shortRead = n < static_cast<ssize_t>(count - got);
    got += static_cast<int32_t>(n);
    // A positioned read (a regular file or disk) comes back short only where the file ends,
    // unless the request passed the host's cap on one transfer: asking again would only
    // meet the end a second time.
    if (offset >= 0 && shortRead && count - (got - static_cast<int32_t>(n)) <= kLargestTransfer) break;
  }
  return got;
}

int32_t PosixWrite(int32_t handle, const void *data, int32_t count, int64_t offset) {
  const char *bytes = static_cast<const char *>(data);
  int32_t written = 0;
  while (written < count) {
    ssize_t put = offset < 0 ? write(handle, bytes + written, static_cast<size_t>(count - written))
                             : pwrite(handle, bytes + written, static_cast<size_t>(count - written),
                                      static_cast<off_t>(offset) + written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return written > 0 ? written : -1;
    }
    if (put == 0) break;
    written += static_cast<int32_t>(put);
  }
  return written;
}

int32_t PosixSeek(int32_t handle, int64_t position) {
  return lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0 ? -1 : 0;
}

int64_t PosixLength(int32_t handle) {
  struct stat info;
  if (fstat(handle, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int32_t PosixClose(int32_t handle) { return close(handle); }

int32_t PosixRemove(const char *name) {
  HostPath path(name);
  if (!path.Usable()) return -1;
  return unlink(path.c_str());
}

int32_t PosixRename(const char *from, const char *to) {
  HostPath source(from), target(to);
  if (!source.Usable() || !target.Usable()) return -1;
  // Windows never replaces an existing file by renaming; neither does the library.
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: look first, then rename.
  struct stat info;
  if (lstat(target.c_str(), &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(source.c_str(), target.c_str());
}

int32_t PosixMakeDirectory(const char *name) {
  HostPath path(name);
  if (!path.Usable()) return -1;
  return mkdir(path.c_str(), 0777);
}

// Walks the folders of `path` from the root (setConfinedRoot; the current folder unless
// one is set), or from "/" for an absolute path, without following links; see the table's
// contract. The walk holds one folder descriptor at a time, so a folder swapped for a link
// after it was entered does not matter.
// The folder of the last confined creation stays open, so that the members of one
// extraction, most of which share their folder with the one before, do not each walk their
// whole path again. It is known by the path text of the folder and by the root it was walked
// from; the walk itself saw no link, and extraction never makes one.
// The record is trivially destructible on purpose: a thread_local object with a destructor
// would keep the library loaded for good after dlclose.
struct ConfinedFolder {
  char path[PATH_MAX];
  int fd;
  dev_t device;
  ino_t inode;
};
thread_local ConfinedFolder lastConfinedFolder = {{}, -1, 0, 0};
// The folder that this thread's confined calls walk relative names from (setConfinedRoot),
// the caller's descriptor; -1 while they walk from the current folder.
thread_local int confinedRoot = -1;

// Where a confined walk of a relative name begins.
int RootFolder() { return confinedRoot >= 0 ? confinedRoot : AT_FDCWD; }

// Whether the folder descriptor `folder` in a walk's hands is someone else's to close: the
// root, or the folder kept for the next call.
bool HeldElsewhere(int folder) {
  return folder == AT_FDCWD || folder == confinedRoot || folder == lastConfinedFolder.fd;
}

// The identity of the root, by which the kept folder is known to belong to it.
bool ExamineRoot(struct stat *info) {
  return confinedRoot >= 0 ? fstat(confinedRoot, info) == 0 : stat(".", info) == 0;
}
// The umask, read once for such a run rather than twice for every member; -1 while unknown.
thread_local int runUmask = -1;

// The folders that confined creations made while a run keeps a record (recordMadeFolders),
// by device and inode; null while none is kept. A pointer, so that the thread_local itself
// needs no destructor (see above). The key is a type of this file's own, so that the set's
// code stays inside the library instead of being exported as std::set<std::pair<...>>.
struct FolderIdentity {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FolderIdentity &) const = default;
};
using MadeFolders = std::set<FolderIdentity>;
thread_local MadeFolders *madeFolders = nullptr;
thread_local int madeFolderRuns = 0;

void PosixRecordMadeFolders(bool on) {
  if (on) {
    // Without memory for a record the run's folders simply keep the times they were made with.
    if (madeFolderRuns++ == 0) madeFolders = new (std::nothrow) MadeFolders();
    return;
  }
  if (madeFolderRuns == 0 || --madeFolderRuns > 0) return;
  delete madeFolders;
  madeFolders = nullptr;
}

// Notes the folder just made and open as `fd` in the run's record, if one is kept.
void RecordMadeFolder(int fd) {
  struct stat info;
  if (madeFolders == nullptr || fstat(fd, &info) != 0) return;
  try {
    madeFolders->insert({info.st_dev, info.st_ino});
  } catch (const std::bad_alloc &) {
    // Not recorded: the folder keeps the time it was made with.
  }
}

// Enters the folder `component` of `folder` without following a link (O_NOFOLLOW); with
// `make` a missing one is made first, and recorded for the run. Returns the descriptor, or
// -1 with errno: ELOOP when `component` is a symbolic link.
int EnterFolder(int folder, const char *component, bool make) {
  int next = openat(folder, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (next < 0 && errno == ENOENT && make) {
    const bool made = mkdirat(folder, component, 0777) == 0;
    if (!made && errno != EEXIST) return -1;
    next = openat(folder, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0 && made) RecordMadeFolder(next);
  }
  if (next >= 0) return next;
  int error = errno;
  // O_NOFOLLOW|O_DIRECTORY on a link gives ELOOP or ENOTDIR; say which it was.
  struct stat info;
  if (error == ENOTDIR && fstatat(folder, component, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    error = ELOOP;
  errno = error;
  return -1;
}

void PosixForgetConfinedFolder() {
  runUmask = -1;
  if (lastConfinedFolder.fd >= 0) close(lastConfinedFolder.fd);
  lastConfinedFolder.fd = -1;
  lastConfinedFolder.path[0] = '\0';
}

// The n-th temporary name beside `name` for this process, into `text` (`size` bytes):
// ".<name>.kvtmp-<pid>-<n>", or ".kvtmp-<pid>-<n>" when that would be too long a name.
void NameBeside(const char *name, int n, char *text, size_t size) {
  const int pid = static_cast<int>(getpid());
  int length = snprintf(text, size, ".%s.kvtmp-%d-%d", name, pid, n);
  if (length < 0 || length > NAME_MAX || static_cast<size_t>(length) >= size)
    snprintf(text, size, ".kvtmp-%d-%d", pid, n);
}

// The temporary file that stands in for the existing file `name` of `folder` until
// PosixFinishConfined: ".<name>.kvtmp-<pid>-<n>" (".kvtmp-<pid>-<n>" when that would be too
// long a name), made with O_EXCL and given `mode`. The folder is held by a descriptor of
// its own in `swap`. Returns the descriptor, or -1 with errno.
int PosixCreateBeside(int folder, const char *name, mode_t mode, KVConfinedSwap *swap) {
  if (strlen(name) >= sizeof swap->name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int held = folder == AT_FDCWD ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return -1;
  int fd = -1;
  for (int n = 0; n < 1000 && fd < 0; ++n) {
    NameBeside(name, n, swap->temporary, sizeof swap->temporary);
    fd = openat(held, swap->temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0 || fchmod(fd, mode) != 0) {
    int error = errno;
    if (fd >= 0) {
      close(fd);
      unlinkat(held, swap->temporary, 0);
    }
    close(held);
    errno = error;
    return -1;
  }
  memcpy(swap->name, name, strlen(name) + 1);
  swap->folder = held;
  return fd;
}

int32_t PosixFinishConfined(KVConfinedSwap *swap, bool keep) {
  if (swap == nullptr || swap->folder < 0) return 0;
  int error = 0;
  if (keep && renameat(swap->folder, swap->temporary, swap->folder, swap->name) != 0) error = errno;
  if (!keep || error != 0) unlinkat(swap->folder, swap->temporary, 0);
  close(swap->folder);
  *swap = KVConfinedSwap();
  errno = error;
  return error == 0 ? 0 : -1;
}

int32_t PosixCreateConfined(const char *name, int32_t *newMode, KVConfinedSwap *swap) {
  if (newMode != nullptr) *newMode = -1;
  HostPath host(name);
  if (!host.Usable()) return -1;
  const char *path = host.c_str();
  if (path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  const char *lastSlash = strrchr(path, '/');
  const std::string folderPath = lastSlash != nullptr ? std::string(path, lastSlash) : std::string();
  // A relative folder is the same folder only while the root is the same one: a caller (or
  // its monitor's callback) may change the current folder between two members, or extract
  // into another root. An absolute folder and a file in the root itself (which uses no kept
  // folder) need no look.
  struct stat here = {};
  const bool absolute = path[0] == '/';
  const bool knowHere = !folderPath.empty() && (absolute || ExamineRoot(&here));
  int folder = RootFolder();
  const char *from = path;
  if (knowHere && lastConfinedFolder.fd >= 0 && folderPath == lastConfinedFolder.path &&
      lastConfinedFolder.device == here.st_dev && lastConfinedFolder.inode == here.st_ino) {
    folder = lastConfinedFolder.fd;
    from = lastSlash + 1;
  } else if (absolute) {
    folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
  }
  // The folder in hand is closed on the way out unless it is the one kept for the next call.
  auto release = [&folder]() {
    if (!HeldElsewhere(folder)) close(folder);
  };
  auto leave = [&release](int error) {
    release();
    errno = error;
    return -1;
  };
  for (;;) {
    while (*from == '/') ++from;
    const char *end = strchr(from, '/');
    if (end == nullptr) break;  // `from` is the file's own name (empty when it ended in '/')
    char component[NAME_MAX + 1];
    size_t length = static_cast<size_t>(end - from);
    if (length > NAME_MAX) return leave(ENAMETOOLONG);
    memcpy(component, from, length);
    component[length] = '\0';
    from = end + 1;
    if (strcmp(component, ".") == 0) continue;
    int next = EnterFolder(folder, component, true);
    if (next < 0) return leave(errno);
    release();
    folder = next;
  }
  // Keep the folder reached for the next member.
  if (!HeldElsewhere(folder) && knowHere) {
    PosixForgetConfinedFolder();
    // HostPath keeps paths below PATH_MAX, so the folder part always fits.
    memcpy(lastConfinedFolder.path, folderPath.c_str(), folderPath.size() + 1);
    lastConfinedFolder.fd = folder;
    lastConfinedFolder.device = here.st_dev;
    lastConfinedFolder.inode = here.st_ino;
  }
  if (*from == '\0') return leave(EISDIR);  // folders only
  // A new name is made with O_EXCL, which follows no link and opens nothing that was there:
  // a file made that way is surely new (no old file's attributes to undo). A name that is
  // taken is looked at, and never opened: a regular file is replaced by a new file made
  // beside it and renamed over it when finished, so that another name of the old file (a
  // hard link elsewhere) keeps its bytes, mode and time. A file made new needs no
  // O_NONBLOCK: it cannot be a FIFO.
  struct stat info;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = openat(folder, from, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST) return leave(errno);
    if (fstatat(folder, from, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since: made new after all
      return leave(errno);
    }
    if (S_ISLNK(info.st_mode)) return leave(ELOOP);
    if (!S_ISREG(info.st_mode) || swap == nullptr) return leave(EEXIST);  // a FIFO would block
    fd = PosixCreateBeside(folder, from, info.st_mode & 0777, swap);
    if (fd < 0) return leave(errno);
  }
  if (fd < 0) return leave(EEXIST);
  if (newMode != nullptr && fstat(fd, &info) == 0) *newMode = static_cast<int32_t>(info.st_mode & 07777);
  release();
  return fd;
}

// Read-only is the file's write permission: set clears every write bit, clear gives the
// owner write permission.
mode_t ModeFor(mode_t mode, uint32_t bits) {
  return (bits & kHostReadOnly) ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                                : (mode | S_IWUSR);
}

// The DOS attribute word kept in user.DOSATTRIB as Samba's and Wine's text form "0x..".
// `got` bytes of the attribute's value are in `value` (one byte of room beyond them).
bool ParseDosAttribute(char *value, ssize_t got, uint32_t *bits) {
  if (got <= 2) return false;
  value[got] = '\0';
  if (value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return false;
  char *end = nullptr;
  unsigned long parsed = strtoul(value + 2, &end, 16);
  if (end == value + 2) return false;
  *bits = static_cast<uint32_t>(parsed);
  return true;
}

// A base name beginning with a dot (not "." or "..") reads as hidden.
bool DotName(const char *path) {
  const char *slash = strrchr(path, '/');
  const char *base = slash != nullptr ? slash + 1 : path;
  return base[0] == '.' && strcmp(base, ".") != 0 && strcmp(base, "..") != 0;
}

int32_t PosixGetOpenAttributes(int32_t handle, const char *name, uint32_t mode, uint32_t *bits) {
  HostPath path(name);
  if (!path.Usable()) return -1;
  uint32_t result = 0;
  if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) result |= kHostReadOnly;
  char value[64];
  uint32_t dos = 0;
  if (ParseDosAttribute(value, fgetxattr(handle, kDosAttributeName, value, sizeof value - 1), &dos))
    result |= dos & (kHostHidden | kHostSystem | kHostArchive);
  if (DotName(path.c_str())) result |= kHostHidden;
  *bits = result;
  return 0;
}

// The permission and extended-attribute halves of setting attributes, on an open file.
int32_t PosixSetOpenAttributes(int32_t handle, uint32_t bits, int32_t *knownMode) {
  // Known bits spare the look at the file, and such a new file has no DOS attribute to remove.
  const int32_t given = knownMode != nullptr ? *knownMode : -1;
  if (knownMode != nullptr) *knownMode = -1;
  mode_t mode;
  if (given >= 0) {
    mode = static_cast<mode_t>(given) & 07777;
  } else {
    struct stat info;
    if (fstat(handle, &info) != 0) return -1;
    mode = info.st_mode & 07777;
  }
  mode_t wanted = ModeFor(mode, bits);
  int32_t result = 0;
  if (wanted != mode && fchmod(handle, wanted) != 0) result = -1;
  if (result == 0 && knownMode != nullptr) *knownMode = static_cast<int32_t>(wanted);
  uint32_t dos = bits & (kHostHidden | kHostSystem | kHostArchive);
  if (dos != 0) {
    char value[16];
    int length = snprintf(value, sizeof value, "0x%x", dos);
    // Without extended attributes the flags are simply not kept.
    if (fsetxattr(handle, kDosAttributeName, value, static_cast<size_t>(length), 0) != 0 &&
        errno != ENOTSUP)
      result = -1;
  } else if (given < 0) {
    fremovexattr(handle, kDosAttributeName);
  }
  return result;
}

int32_t PosixSetModifiedTime(int32_t handle, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  return futimens(handle, times);
}

int32_t PosixZoneBias() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<int32_t>(-local.tm_gmtoff / 60);
}

int32_t PosixZoneBiasAt(int64_t localSeconds) {
  time_t wallClock = static_cast<time_t>(localSeconds);
  struct tm fields;
  if (gmtime_r(&wallClock, &fields) == nullptr) return PosixZoneBias();
  fields.tm_isdst = -1;  // let the zone's rules say whether summer time held on that date
  errno = 0;
  time_t universal = mktime(&fields);
  if (universal == static_cast<time_t>(-1) && errno != 0) return PosixZoneBias();
  return static_cast<int32_t>((static_cast<int64_t>(universal) - localSeconds) / 60);
}

bool PosixLocalTime(int64_t seconds, struct tm *record) {
  time_t value = static_cast<time_t>(seconds);
  return localtime_r(&value, record) != nullptr;
}

bool PosixUtcTime(int64_t seconds, struct tm *record) {
  time_t value = static_cast<time_t>(seconds);
  return gmtime_r(&value, record) != nullptr;
}

int32_t PosixTruncate(int32_t handle, int64_t length) {
  return ftruncate(handle, static_cast<off_t>(length));
}

bool PosixRegularFile(int32_t handle) {
  struct stat info;
  return fstat(handle, &info) == 0 && S_ISREG(info.st_mode);
}

bool PosixSameFile(const char *name, int32_t handle) {
  HostPath path(name);
  if (!path.Usable()) return false;
  struct stat named;
  struct stat open;
  if (stat(path.c_str(), &named) != 0 || fstat(handle, &open) != 0) return false;
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

int32_t PosixLockFile(int32_t handle, bool take) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = take ? F_WRLCK : F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, however long it grows
  if (fcntl(handle, F_OFD_SETLK, &lock) == 0) return 0;
  if (errno == EACCES) errno = EAGAIN;
  return -1;
}

int32_t PosixSync(int32_t handle) {
  if (fsync(handle) == 0) return 0;
  // Devices and pipes have nothing to send.
  return (errno == EINVAL || errno == EROFS) ? 0 : -1;
}

int32_t PosixSyncFolder(const char *name) {
  HostPath path(name);
  if (!path.Usable()) return -1;
  const char *slash = strrchr(path.c_str(), '/');
  char folder[PATH_MAX];
  if (slash == nullptr) {
    strcpy(folder, ".");
  } else if (slash == path.c_str()) {
    strcpy(folder, "/");
  } else {
    size_t length = static_cast<size_t>(slash - path.c_str());
    memcpy(folder, path.c_str(), length);
    folder[length] = '\0';
  }
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int result = fsync(fd);
  if (result != 0 && (errno == EINVAL || errno == EROFS)) result = 0;
  int error = errno;
  close(fd);
  errno = error;
  return result == 0 ? 0 : -1;
}

int32_t PosixLink(const char *from, const char *to) {
  HostPath source(from), target(to);
  if (!source.Usable() || !target.Usable()) return -1;
  return link(source.c_str(), target.c_str());
}

int32_t PosixReplace(const char *from, const char *to) {
  HostPath source(from), target(to);
  if (!source.Usable() || !target.Usable()) return -1;
  return rename(source.c_str(), target.c_str());
}

void FactsFrom(const struct stat &info, KVHostFileFacts *facts) {
  if (S_ISREG(info.st_mode)) facts->kind = KVHostFileFacts::kRegular;
  else if (S_ISDIR(info.st_mode)) facts->kind = KVHostFileFacts::kFolder;
  else if (S_ISLNK(info.st_mode)) facts->kind = KVHostFileFacts::kLink;
  else facts->kind = KVHostFileFacts::kOther;
  facts->device = static_cast<uint64_t>(info.st_dev);
  facts->inode = static_cast<uint64_t>(info.st_ino);
  facts->mode = static_cast<uint32_t>(info.st_mode & 07777);
  facts->owner = static_cast<uint32_t>(info.st_uid);
  facts->group = static_cast<uint32_t>(info.st_gid);
  facts->size = static_cast<int64_t>(info.st_size);
  facts->modified = static_cast<int64_t>(info.st_mtim.tv_sec);
  facts->modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  facts->changedNanoseconds = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  facts->links = static_cast<uint64_t>(info.st_nlink);
}

int32_t PosixExamine(const char *name, int32_t handle, bool noFollow, KVHostFileFacts *facts) {
  struct stat info;
  int result;
  *facts = KVHostFileFacts();
  if (handle >= 0) {
    result = fstat(handle, &info);
  } else {
    HostPath path(name);
    if (!path.Usable()) return -1;
    result = noFollow ? lstat(path.c_str(), &info) : stat(path.c_str(), &info);
    if (result != 0 && (errno == ENOENT || errno == ENOTDIR)) return 0;
  }
  if (result != 0) return -1;
  FactsFrom(info, facts);
  return 0;
}

int32_t PosixSetOwnerAndMode(int32_t handle, uint32_t mode, uint32_t owner, uint32_t group) {
  struct stat info;
  if (fstat(handle, &info) != 0) return -1;
  // The owner first: a change of owner may clear the set-id bits that the mode then restores.
  if ((info.st_uid != owner || info.st_gid != group) &&
      fchown(handle, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) {
    // Not allowed to give the file away: keep at least the group where possible.
    if (info.st_gid != group) (void)fchown(handle, static_cast<uid_t>(-1), static_cast<gid_t>(group));
  }
  return fchmod(handle, static_cast<mode_t>(mode & 07777));
}

int32_t PosixResolve(const char *name, char *resolved, size_t size) {
  HostPath path(name);
  if (!path.Usable()) return -1;
  char full[PATH_MAX];
  if (realpath(path.c_str(), full) == nullptr) return -1;
  if (strlen(full) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  strcpy(resolved, full);
  return 0;
}

int32_t PosixSearchFolder(const char *folder,
                          void (*visit)(const char *name, bool folder, bool link, void *context),
                          void *context) {
  HostPath path(folder);
  if (!path.Usable()) return -1;
  DIR *directory = opendir(path.c_str());
  if (directory == nullptr) return -1;
  int folderDescriptor = dirfd(directory);
  int failure = 0;
  for (;;) {
    // readdir gives null both at the end and on failure; only errno tells them apart.
    errno = 0;
    const dirent *item = readdir(directory);
    if (item == nullptr) {
      failure = errno;
      break;
    }
    unsigned char type = item->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (fstatat(folderDescriptor, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) type = DT_DIR;
        if (S_ISLNK(info.st_mode)) type = DT_LNK;
      }
    }
    bool isFolder = type == DT_DIR;
    const bool isLink = type == DT_LNK;
    if (isLink) {
      struct stat target;
      isFolder = fstatat(folderDescriptor, item->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    visit(item->d_name, isFolder, isLink, context);
  }
  closedir(directory);
  if (failure == 0) return 0;
  errno = failure;
  return -1;
}

int32_t PosixProcessId() { return static_cast<int32_t>(getpid()); }

bool PosixProcessRuns(int32_t pid) {
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int32_t PosixSetOpenPermissions(int32_t handle, uint32_t mode, int32_t currentMode) {
  if (runUmask < 0) {
    // umask can only be read by setting it; it is put back at once.
    runUmask = static_cast<int>(umask(022));
    umask(static_cast<mode_t>(runUmask));
  }
  const mode_t mask = static_cast<mode_t>(runUmask);
  const mode_t wanted = static_cast<mode_t>(mode & 0777) & ~mask;
  if (currentMode >= 0 && static_cast<mode_t>(currentMode) == wanted) return 0;
  return fchmod(handle, wanted) == 0 ? 0 : -1;
}

// Closes a folder that a walk reached, unless it is the root; errno is kept.
void CloseWalked(int folder) {
  const int error = errno;
  if (!HeldElsewhere(folder)) close(folder);
  errno = error;
}

// Enters the folders of the first `length` bytes of `path` from the root ("/" for an
// absolute path) as setMadeFolderFacts reaches them: each component with O_NOFOLLOW, none
// made, "." passed over and ".." refused (ENOENT: a run makes no folder above one it
// reached). Returns the folder reached, the root itself when no component is left (AT_FDCWD,
// which is negative, for the current folder), or -1 with errno; the caller hands it to
// CloseWalked.
int EnterExistingFolders(const char *path, size_t length) {
  const char *from = path;
  const char *const stop = path + length;
  int folder = RootFolder();
  if (length > 0 && *from == '/') {
    folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
  }
  for (;;) {
    while (from < stop && *from == '/') ++from;
    if (from == stop) return folder;
    const char *end = from;
    while (end < stop && *end != '/') ++end;
    const size_t size = static_cast<size_t>(end - from);
    char component[NAME_MAX + 1];
    if (size <= NAME_MAX) {
      memcpy(component, from, size);
      component[size] = '\0';
    }
    from = end;
    if (size == 1 && component[0] == '.') continue;
    int next = -1;
    if (size > NAME_MAX)
      errno = ENAMETOOLONG;
    else if (strcmp(component, "..") == 0)
      errno = ENOENT;
    else
      next = EnterFolder(folder, component, false);
    CloseWalked(folder);
    if (next < 0) return -1;
    folder = next;
  }
}

int32_t PosixSetMadeFolderFacts(const char *name, int32_t mode, const int64_t *seconds) {
  HostPath host(name);
  if (!host.Usable()) return -1;
  if (madeFolders == nullptr || madeFolders->empty()) return 0;
  // Every component is a folder, the last one too.
  const int folder = EnterExistingFolders(host.c_str(), strlen(host.c_str()));
  if (folder == -1) {
    // A link or a missing folder is none the run made.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return 0;
    return -1;
  }
  struct stat info;
  if (folder == RootFolder()) return 0;  // the root itself
  if (fstat(folder, &info) != 0 || madeFolders->count({info.st_dev, info.st_ino}) == 0) {
    CloseWalked(folder);
    return 0;
  }
  int32_t result = 1;
  if (mode >= 0 && PosixSetOpenPermissions(folder, static_cast<uint32_t>(mode),
                                           static_cast<int32_t>(info.st_mode & 07777)) != 0)
    result = -1;
  if (seconds != nullptr && PosixSetModifiedTime(folder, *seconds) != 0) result = -1;
  CloseWalked(folder);
  return result;
}

// ---- A root for confined calls ----

int32_t PosixOpenFolder(const char *name) {
  HostPath path(name);
  if (!path.Usable()) return -1;
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int32_t PosixSetConfinedRoot(int32_t folder) {
  const int previous = confinedRoot;
  confinedRoot = folder >= 0 ? folder : -1;
  return previous;
}

int32_t PosixRemoveConfined(const char *name) {
  HostPath host(name);
  if (!host.Usable()) return -1;
  const char *path = host.c_str();
  const char *lastSlash = strrchr(path, '/');
  const char *base = lastSlash != nullptr ? lastSlash + 1 : path;
  if (*base == '\0') {
    errno = EISDIR;
    return -1;
  }
  const int folder = EnterExistingFolders(path, static_cast<size_t>(base - path));
  if (folder == -1) return -1;
  const int result = unlinkat(folder, base, 0);
  CloseWalked(folder);
  return result == 0 ? 0 : -1;
}

int32_t PosixExamineFromRoot(const char *name, KVHostFileFacts *facts) {
  *facts = KVHostFileFacts();
  HostPath path(name);
  if (!path.Usable()) return -1;
  struct stat info;
  if (fstatat(RootFolder(), path.c_str(), &info, 0) != 0) return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
  FactsFrom(info, facts);
  return 0;
}

// ---- Symbolic links ----

int32_t PosixReadLink(const char *name, char *target, int32_t size) {
  HostPath path(name);
  if (!path.Usable()) return -1;
  const ssize_t length = readlink(path.c_str(), target, static_cast<size_t>(size));
  return length < 0 ? -1 : static_cast<int32_t>(length);
}

// The folder of `path` reached as createConfined reaches it, by createConfined itself: the
// folders alone (the path cut after its last '/') are entered with O_NOFOLLOW and made when
// missing, and the folder reached is the one it keeps for the next call. Returns that
// descriptor (the caller does not close it), the root for a name without a folder, or a
// descriptor of "/" of its own for a name right below it (the caller closes it), with
// *base set to the last component; -1 with errno when the folder cannot be reached.
int ReachConfinedFolder(const char *path, const char **base) {
  const char *lastSlash = strrchr(path, '/');
  if (lastSlash == nullptr) {
    *base = path;
    return RootFolder();
  }
  *base = lastSlash + 1;
  if (lastSlash == path) return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string folders(path, lastSlash + 1);
  // Folders of "." alone ("./", ".//./") are the root, which createConfined keeps no
  // descriptor of.
  bool current = true;
  for (size_t start = 0; current && start < folders.size();) {
    const size_t end = folders.find('/', start);
    const size_t length = end - start;
    current = length == 0 || (length == 1 && folders[start] == '.');
    start = end + 1;
  }
  if (current) return RootFolder();
  if (PosixCreateConfined(folders.c_str(), nullptr, nullptr) >= 0 || errno != EISDIR) return -1;
  if (lastConfinedFolder.fd >= 0 && folders.compare(0, folders.size() - 1, lastConfinedFolder.path) == 0)
    return lastConfinedFolder.fd;
  // Not kept: the root could not be looked at.
  errno = ENOENT;
  return -1;
}

// Sets the link's own last-write time, as setModifiedTime does a file's (access time
// unchanged); a negative time leaves the link's.
void SetLinkTime(int folder, const char *name, int64_t utcSeconds) {
  if (utcSeconds < 0) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(utcSeconds);
  times[1].tv_nsec = 0;
  utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW);
}

int32_t PosixMakeLinkConfined(const char *name, const char *target, int64_t utcSeconds) {
  HostPath host(name);
  if (!host.Usable()) return -1;
  const char *base = nullptr;
  const int folder = ReachConfinedFolder(host.c_str(), &base);
  if (folder == -1) return -1;
  auto finish = [folder](int error) {
    if (!HeldElsewhere(folder)) close(folder);
    errno = error;
    return error == 0 ? 0 : -1;
  };
  if (*base == '\0') return finish(EISDIR);
  if (strlen(base) > NAME_MAX) return finish(ENAMETOOLONG);
  // A free name is taken by symlinkat itself, which never replaces anything. A taken one is
  // looked at and never followed: a file or link gives way to a new link made beside it and
  // renamed over it in one step, anything else stays (a folder that appears meanwhile
  // too: rename does not put a link over a folder).
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (symlinkat(target, folder, base) == 0) {
      SetLinkTime(folder, base, utcSeconds);
      return finish(0);
    }
    if (errno == EPERM) return finish(EOPNOTSUPP);
    if (errno != EEXIST) return finish(errno);
    struct stat info;
    if (fstatat(folder, base, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since: made new after all
      return finish(errno);
    }
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return finish(EEXIST);
    char temporary[sizeof KVConfinedSwap::temporary];
    int made = -1;
    for (int n = 0; n < 1000 && made != 0; ++n) {
      NameBeside(base, n, temporary, sizeof temporary);
      made = symlinkat(target, folder, temporary);
      if (made != 0 && errno != EEXIST) return finish(errno == EPERM ? EOPNOTSUPP : errno);
    }
    if (made != 0) return finish(EEXIST);
    SetLinkTime(folder, temporary, utcSeconds);
    if (renameat(folder, temporary, folder, base) != 0) {
      const int error = errno;
      unlinkat(folder, temporary, 0);
      return finish(error);
    }
    return finish(0);
  }
  return finish(EEXIST);
}

}  // namespace

extern constexpr KVHostFiles kvPosixHostFiles = {
    PosixOpenExisting, PosixCreate,   PosixRead,          PosixWrite,         PosixSeek,
    PosixLength,       PosixClose,    PosixRemove,        PosixRename,
    PosixMakeDirectory, PosixCreateConfined,
    PosixSetOpenAttributes, PosixSetModifiedTime,
    PosixZoneBiasAt, PosixLocalTime, PosixUtcTime,       PosixTruncate,
    PosixRegularFile,  PosixSameFile,
    PosixLockFile,     PosixSync,     PosixSyncFolder,    PosixLink,          PosixReplace,
    PosixExamine,      PosixSetOwnerAndMode, PosixResolve, PosixProcessId,
    PosixProcessRuns,  PosixForgetConfinedFolder, PosixSetOpenPermissions, PosixSearchFolder,
    PosixGetOpenAttributes, PosixOpenExamined, PosixFinishConfined,
    // ---- Folders made by a run ----
    PosixRecordMadeFolders, PosixSetMadeFolderFacts,
    // ---- Symbolic links ----
    PosixReadLink, PosixMakeLinkConfined,
    // ---- A root for confined calls ----
    PosixOpenFolder, PosixSetConfinedRoot, PosixRemoveConfined, PosixExamineFromRoot,
};

KVHostFiles kvHostFiles = kvPosixHostFiles;
