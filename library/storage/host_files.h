// host_files.h - the file services that storage objects need, mapped onto POSIX.
//
// Every call that reaches the host's file system from the storage layer goes through the
// table `kvHostFiles`. A failing call returns -1 (or false) and leaves the reason in errno.
// Names are given as the library keeps them; the table's functions turn every '\' into
// '/' on the way to the host, and nothing else is rewritten.
//
// The table is also the test seam: a test may replace members (with a function that fails,
// say) and must restore the whole saved table afterwards. There is one call per question:
// a file's facts come from examine, a folder's names from searchFolder, a link's target
// from readLink.
#ifndef KV_STORAGE_HOST_FILES_H
#define KV_STORAGE_HOST_FILES_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstddef>
#include <cstdint>
#include <ctime>

// Windows-style attribute bits as the host functions exchange them.
enum : uint32_t {
  kHostReadOnly = 0x01,
  kHostHidden = 0x02,
  kHostSystem = 0x04,
  kHostArchive = 0x20,
};

// What the host knows of one file (see KVHostFiles::examine).
struct KVHostFileFacts {
  enum Kind : int32_t { kMissing = 0, kRegular = 1, kFolder = 2, kLink = 3, kOther = 4 };
  int32_t kind = kMissing;  // kOther: a device, FIFO or socket
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t mode = 0;  // permission bits (07777)
  uint32_t owner = 0;
  uint32_t group = 0;
  int64_t size = 0;
  int64_t modified = 0;  // last-write time, seconds since 1970 (UTC)
  // For telling whether a file changed between two looks: the last write and the last
  // change of the file's status (a write, a truncation, a link removed), in nanoseconds
  // since 1970, and the count of its names.
  int64_t modifiedNanoseconds = 0;
  int64_t changedNanoseconds = 0;
  uint64_t links = 0;
};

// A confined creation over an existing regular file: the new file is made under a temporary
// name in the same folder (".<name>.kvtmp-<pid>-<n>"), and the old file, with every other
// name it may have (a hard link), is left alone until finishConfined renames the new one
// over it. The folder is held open by its descriptor until then, so the rename follows no
// link either. `folder` is -1 while no replacement is pending.
struct KVConfinedSwap {
  int32_t folder = -1;
  char temporary[320] = {};
  char name[256] = {};
};

struct KVHostFiles {
  // Opens an existing file read-write, or read-only when `readOnly`. Returns a descriptor.
  int32_t (*openExisting)(const char *name, bool readOnly);
  // Creates a file for reading and writing with read and write permission; `exclusive`
  // fails when the name exists (EEXIST), otherwise an existing file is emptied.
  int32_t (*create)(const char *name, bool exclusive);
  // Bytes moved at `offset` (the handle's own position is neither used nor changed), or -1;
  // an offset of -1 moves them at the handle's own position and advances it (for devices
  // and pipes). A read delivers `count` bytes unless the file ends first; a write returns a
  // short count only when the host stopped it.
  int32_t (*read)(int32_t handle, void *data, int32_t count, int64_t offset);
  int32_t (*write)(int32_t handle, const void *data, int32_t count, int64_t offset);
  // Sets the position from the start of the file. 0 or -1.
  int32_t (*seek)(int32_t handle, int64_t position);
  // The open file's length, or -1.
  int64_t (*length)(int32_t handle);
  int32_t (*close)(int32_t handle);
  int32_t (*remove)(const char *name);
  // Renames without replacing an existing `to` (EEXIST). 0 or -1.
  int32_t (*rename)(const char *from, const char *to);
  int32_t (*makeDirectory)(const char *name);
  // Creates a file without following any symbolic link on its way: every folder of the
  // name is entered with O_NOFOLLOW (and made when missing) from the root (setConfinedRoot:
  // the current folder unless one is set; "/" for an absolute name), and the file itself is looked
  // at before anything is made, so nothing is written through a link, into a device, pipe
  // or socket, or onto anything but a regular file. An existing file is never opened: with
  // `swap` the new file is made beside it under a temporary name (see KVConfinedSwap, which
  // this call fills) with the old file's permission bits, and takes the name only at
  // finishConfined; without `swap` an existing name fails with EEXIST. Returns a descriptor
  // opened for reading and writing, or -1 with errno: ELOOP when a folder of the name or
  // the name itself is a symbolic link, EEXIST when the name exists and is not a regular
  // file, or the host's own reason. A name ending in a separator names folders only: they
  // are made in the same way and -1 comes back with EISDIR. The folders it makes are noted
  // in the run's record, when one is kept (recordMadeFolders).
  // When `newMode` is not null it receives the permission bits of the file made (always a
  // new one, so it has no extended attributes).
  int32_t (*createConfined)(const char *name, int32_t *newMode, KVConfinedSwap *swap);
  // Sets the kHost... bits of an open file, never by name: read-only through the write
  // permission (fchmod), hidden, system and archive through the "user.DOSATTRIB" extended
  // attribute where the file system keeps one (the f...xattr calls). 0 or -1.
  // `knownMode` (may be null) holds the file's permission bits when the caller knows them
  // and the file has no DOS attribute yet (createConfined's `newMode`), else -1: with them
  // the file is not looked at and nothing is removed. On return it holds the bits the file
  // now has, or -1 when they are not known.
  int32_t (*setOpenAttributes)(int32_t handle, uint32_t bits, int32_t *knownMode);
  // Sets the open file's last-write time (seconds since 1970, UTC); access time unchanged.
  int32_t (*setModifiedTime)(int32_t handle, int64_t seconds);
  // Minutes B such that UTC = local time + B for the local wall-clock time `localSeconds`
  // (its fields counted as seconds since 1970 as though they were UTC): the bias in force
  // on that date, daylight saving
  // found as mktime finds it (tm_isdst = -1). A time that mktime cannot place gets the
  // bias of now.
  int32_t (*zoneBiasAt)(int64_t localSeconds);
  // Breaks seconds since 1970 down as local time or as UTC. False when it cannot.
  bool (*localTime)(int64_t seconds, struct tm *record);
  bool (*utcTime)(int64_t seconds, struct tm *record);
  // Cuts the open file to `length` bytes. 0 or -1.
  int32_t (*truncate)(int32_t handle, int64_t length);
  // True when the open handle is a regular file (not a device, pipe or socket).
  bool (*regularFile)(int32_t handle);
  // True when `name`, links followed, is the very file open as `handle` (same device and
  // inode, so a hard link counts too). False when either cannot be reached.
  bool (*sameFile)(const char *name, int32_t handle);

  // ---- Writing archives without damaging them ----
  // Takes (`take`) or gives back the write lock on the whole open file, held by the open
  // file description (F_OFD_SETLK), without waiting: -1 with EAGAIN while another open
  // file description holds it. Closing the handle gives it back too.
  int32_t (*lockFile)(int32_t handle, bool take);
  // Sends the open file's data to stable storage (fsync). 0 or -1.
  int32_t (*sync)(int32_t handle);
  // Sends the folder that holds `name` to stable storage, so that a new name lasts. 0 or -1.
  int32_t (*syncFolder)(const char *name);
  // Gives the file `from` the second name `to` (a hard link; never replaces). 0 or -1.
  int32_t (*link)(const char *from, const char *to);
  // Renames `from` to `to`, replacing an existing `to` in one step. 0 or -1.
  int32_t (*replace)(const char *from, const char *to);
  // The facts of the open `handle` (when handle >= 0) or of `name`: links followed unless
  // `noFollow`. A missing name gives 0 with kind kMissing; -1 only for other failures.
  int32_t (*examine)(const char *name, int32_t handle, bool noFollow, KVHostFileFacts *facts);
  // Gives the open file the permission bits `mode`, then the owner and group, where the
  // process may (a refused change of owner is not a failure). 0 or -1.
  int32_t (*setOwnerAndMode)(int32_t handle, uint32_t mode, uint32_t owner, uint32_t group);
  // `name` with every symbolic link of its path resolved, into `resolved` (`size` bytes).
  // 0 or -1.
  int32_t (*resolve)(const char *name, char *resolved, size_t size);
  // This process's id, and whether a process with the id `pid` still runs.
  int32_t (*processId)();
  bool (*processRuns)(int32_t pid);
  // createConfined keeps the folder it last reached open for the next call (members of one
  // extraction mostly share their folder); this closes it. Call when a run of confined
  // creations ends.
  void (*forgetConfinedFolder)();

  // ---- Unix modes ----
  // Gives the open file the permission bits of `mode` (0777 of it: never set-user-ID,
  // set-group-ID or sticky), less those of the process's umask. 0 or -1. `currentMode`,
  // when not -1, is the file's permission bits now: already the ones wanted, they are left.
  int32_t (*setOpenPermissions)(int32_t handle, uint32_t mode, int32_t currentMode);

  // ---- Folder searches ----
  // Calls `visit` with each name in `folder`, "." and ".." included, in the order the file
  // system keeps them, with what the name is: `folder` true for a folder or a symbolic link
  // to one, `link` true for a symbolic link. 0, or -1 with errno when the folder cannot be
  // opened or a read of it fails part way (names already visited were then visited).
  int32_t (*searchFolder)(const char *folder,
                          void (*visit)(const char *name, bool folder, bool link, void *context),
                          void *context);

  // ---- One look per open file ----
  // The kHost... bits of the open `handle` whose permission bits (examine's `mode`) are
  // already known: read-only from `mode`; hidden, system and archive from the descriptor's
  // "user.DOSATTRIB" extended attribute (fgetxattr), hidden also when the base of `name`
  // begins with a dot. 0 or -1.
  int32_t (*getOpenAttributes)(int32_t handle, const char *name, uint32_t mode, uint32_t *bits);
  // openExisting that also fills `facts` as examine does for the new handle, from the one
  // look that the size check takes anyway. Returns the descriptor, or -1 as openExisting
  // does; *examined tells whether `facts` were had (false: ask examine).
  int32_t (*openExamined)(const char *name, bool readOnly, KVHostFileFacts *facts, bool *examined);

  // ---- Replacing files confined ----
  // Ends a replacement that createConfined began: with `keep` the temporary file is renamed
  // over the name in one step (the old file loses that one name and nothing else), without
  // it, or when the rename fails, the temporary file is removed and the old file stays as
  // it was. The folder is closed and `swap` reset either way. 0, or -1 with errno.
  int32_t (*finishConfined)(KVConfinedSwap *swap, bool keep);

  // ---- Folders made by a run ----
  // Starts (`on`) or ends the record of the folders that createConfined makes on this
  // thread, kept by device and inode; runs may nest, and the record is forgotten when the
  // outermost one ends. Without a record nothing is kept.
  void (*recordMadeFolders)(bool on);
  // Gives the folder `name` (a trailing separator allowed) the permission bits of `mode` as
  // setOpenPermissions gives them to a file (-1: left as they are) and, when `seconds` is
  // not null, that last-write time (seconds since 1970, UTC; access time unchanged), but
  // only when it is a folder that createConfined made under the record. The folder is
  // reached as createConfined reaches folders, every component entered with O_NOFOLLOW
  // (none made), and is changed through its own descriptor. 1 when set, 0 when `name` is
  // not such a folder (missing, a link on its way or in its place, a folder that was there
  // before), -1 with errno when setting failed.
  int32_t (*setMadeFolderFacts)(const char *name, int32_t mode, const int64_t *seconds);

  // ---- Symbolic links ----
  // Puts the target text of the symbolic link `name` itself (never followed; no NUL added)
  // into `target` (`size` bytes) and returns its length, or -1 with errno (EINVAL when
  // `name` is not a symbolic link). A length of `size` may be a target cut short: ask again
  // with more room.
  int32_t (*readLink)(const char *name, char *target, int32_t size);
  // Makes `name` a symbolic link holding `target`, confined as createConfined makes files
  // (its folders entered with O_NOFOLLOW, made when missing, and kept for the next call
  // in the same way): no link is ever made through a link. A free name gets the link at
  // once. A name taken by a regular file or a symbolic link (never followed) is given a new
  // link made beside it (".<name>.kvtmp-<pid>-<n>") and renamed over it in one step; when
  // anything else has the name (a folder, a device), it stays and -1 comes back with
  // EEXIST. The link's last-write time is set to `utcSeconds` (seconds since 1970, UTC)
  // unless it is negative. 0, or -1 with errno:
  // ELOOP when a folder of the name is a symbolic link, EOPNOTSUPP when the file system
  // holds no symbolic links (symlinkat's EPERM), or the host's own reason.
  int32_t (*makeLinkConfined)(const char *name, const char *target, int64_t utcSeconds);

  // ---- A root for confined calls ----
  // Opens the folder `name` (links followed: the caller chose it) for setConfinedRoot.
  // Returns a descriptor, or -1 with errno (ENOTDIR when it is not a folder).
  int32_t (*openFolder)(const char *name);
  // Makes the open folder `folder` the root of this thread's confined calls in place of the
  // current folder (-1: the current folder again): createConfined, makeLinkConfined,
  // setMadeFolderFacts, removeConfined and examineFromRoot walk a relative name from it (an
  // absolute one still from "/"), and the folder kept for the next call belongs to the root
  // it was reached from. So one extraction may run into a folder of its own while the
  // process's current folder changes or another thread extracts elsewhere. The descriptor
  // stays the caller's. Returns the root in force before, to be put back when the run ends.
  int32_t (*setConfinedRoot)(int32_t folder);
  // Removes the file `name` (never a folder), its folders reached from the root as
  // setMadeFolderFacts reaches them (each entered with O_NOFOLLOW, none made), so nothing is
  // removed through a link. 0, or -1 with errno (ELOOP when a folder of the name is a link).
  int32_t (*removeConfined)(const char *name);
  // examine of `name`, links followed, a relative name taken from the root.
  int32_t (*examineFromRoot)(const char *name, KVHostFileFacts *facts);
};

// The table in use; starts as the POSIX implementation.
extern KVHostFiles kvHostFiles;
// The POSIX implementation, for restoring the table.
extern const KVHostFiles kvPosixHostFiles;

#endif  // KV_STORAGE_HOST_FILES_H
