// file_storage.h - KVFile: the storage object for a file on disk.
//
// Open takes the file's size, time stamp (local wall-clock time of its last write) and
// attribute flags from the file system, falling back to read-only when writing is refused.
// Create empties or makes the file; an empty name makes a temporary "~kv~%03d.tmp" in the
// current folder, and missing folders of the path are made on demand. Close of a created
// file with a time stamp writes the stamp and the attributes back. Names are kept exactly
// as given; a backslash reaches the file system as '/'.
//
// Messages name the file by its current name (a failure to open or create it by the name
// that reached the file system, see FileSystemName) and give the Linux errno in decimal.
//
// Under the 4096-byte buffer a staging area (file_staging.h) gathers flushed blocks and reads
// ahead, so the host sees large transfers. Every rule of the buffer stays as it is (loads,
// flushes, Idle, Tell, size, CRC); what changes is when bytes reach the file. The library's
// own transfers (FlushStaged, LoadStaged, SeekStaged, and the byte and block transfers that
// use them) go through the area: gathered bytes go out when it fills, and before a read, a
// seek elsewhere, Commit, Truncate, Close, a rename or a deletion. The calls a caller makes
// for itself reach the file: FlushBuffer and Seek send every gathered byte, Seek and
// LoadBuffer forget the read-ahead, so that the next read sees what another writer put in
// the file. A write error is reported by the operation that sends the bytes, with the
// write-failure message; the object's position is then the end of what reached the file and
// nothing is left waiting. A file opened read-only refuses a flush at once.
#ifndef KV_STORAGE_FILE_STORAGE_H
#define KV_STORAGE_FILE_STORAGE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>
#include <string>

#include "storage/file_staging.h"
#include "storage/host_files.h"
#include "storage/storage.h"

class KVFile : public KVStorage {
 public:
  // A 4096-byte buffer, type KV_STORAGE_FILE, case rule KV_MIXED (Linux names are
  // case-sensitive, so "Zfile" and "zfile" are two files); no file open.
  explicit KVFile(const char *fileName);
  // Closes an open file first (flushing and stamping it).
  ~KVFile() override;

  // Opens the file read-write (read-only when writing is refused). KV_CANT_OPEN_FILE with
  // "File open failure.  Open of %s returned errno = %d" when it cannot be opened, or
  // "Couldn't get time, date, and size information for %s.  errno = %d." when its status
  // cannot be read (the file then stays open). Returns 0 or the status code.
  int32_t Open() override;
  // Creates (or empties) the file; see the header comment for empty names and folders.
  // With the directory flag set a failed creation is not an error (a directory entry).
  // A confined object (SetConfined) is created through kvHostFiles.createConfined, folders
  // included; KV_CANT_OPEN_FILE with "File creation failure.  %s is reached through a
  // symbolic link" or "File creation failure.  %s exists and is not a regular file" refuses
  // it (directory entries too), and nothing is written. An existing regular file of a
  // confined object's name is not emptied: the new file is written beside it and takes its
  // name at Close (SwapsOnClose).
  int32_t Create(int32_t sizeHint) override;
  // Makes the name (FileSystemName) a symbolic link holding `target` instead of creating a
  // file (the object stays closed), through kvHostFiles.makeLinkConfined: confined, never
  // through a link, in one step over an existing regular file or link, never over anything
  // else. The link gets the time Close gives a created file (utcToSet when set, else the
  // time stamp as local time). Returns 0, or the errno of the failure (EEXIST: something
  // that is neither a file nor a link has the name; ELOOP: a folder of the name is a link;
  // EOPNOTSUPP: the file system holds no links); the status is left alone.
  int MakeLink(const char *target);
  // The errno with which the last Create failed to make its file; 0 after one that made it.
  int CreateError() const { return createError; }
  // Flushes, takes the size, stamps a created file with a valid time stamp, closes the
  // handle, frees the buffer and sets the attributes of such a file. Without a file (a
  // directory entry) it only frees the buffer. Returns the status code.
  int32_t Close() override;
  // Reads the file at `position` afresh (the read-ahead is forgotten first).
  int32_t LoadBuffer(int64_t position) override;
  // Flushes the buffer and sends every gathered byte to the file.
  int32_t FlushBuffer() override;
  // FlushBuffer, then moves to `position`; the next read reads the file afresh.
  int32_t Seek(int64_t position) override;
  // The library's own transfers, through the staging area (see the header comment).
  int32_t FlushStaged() override;
  int32_t LoadStaged(int64_t position) override;
  int32_t SeekStaged(int64_t position) override;
  int32_t Rename(const char *newName, int32_t deleteExisting) override;
  int32_t UnRename(int32_t deleteExisting) override;
  int32_t RenameToBackup(int32_t deleteExisting) override;
  // Deletes the file named by the current name (it must not be open). A confined object's
  // file is removed by kvHostFiles.removeConfined, below the run's root and never through a
  // link.
  int32_t Delete() override;
  // A new KVFile for `newName` when `storageType` is -1 or 1, else null.
  std::unique_ptr<KVStorage> Spawn(const char *newName, int32_t storageType) const override;
  // Cuts the file at Tell(); KV_WRITE_ERROR, "Truncate failure on %s.  errno = %d".
  int32_t Truncate() override;
  // Flushes and sends the gathered bytes to the file (only flushes while staged bytes are
  // held, see HoldStagedAtCommit).
  int32_t Commit() override;
  // With `on`, Commit() flushes the buffer into the staging area and leaves the gathered
  // bytes there; they go out as the area fills and at every other point named above (a read,
  // a seek elsewhere, Truncate, Sync, Close, a rename or a deletion), and a failure then is
  // reported by the operation that sends them. An owner that writes many small parts in a
  // row (an archive its members, each of which an engine ends with a Commit) holds them so
  // that the parts gather into large writes and a header patched at a part's end
  // (PatchWritten) is still in the area; it relies on its own Sync or Close for the rest.
  void HoldStagedAtCommit(bool on) { holdStaged = on; }
  // Makes "~kv~%03d.tmp" of `n` the current name.
  virtual void MakeTempName(int32_t n);
  // Makes every folder of the current name's path; 1 when the name has a file part after
  // them, 0 when it ends with a separator or a folder cannot be made. A confined object
  // makes them without following a link (a link among them counts as a folder that cannot
  // be made).
  virtual int32_t MakeDirectories();
  // A directory entry's Close for its folder, once everything of the run is written: the
  // folder of the name, when the confined run in progress (KVConfinedRun) made it, gets the
  // time and Unix permission bits that Close gives a created file (the UTC time when set,
  // else the valid time stamp as local wall-clock time; the mode when set, without
  // set-user-ID, set-group-ID and sticky bits and less the umask), through a descriptor
  // reached without following a link. A folder that was there before, or that a link has
  // taken the place of, is left alone. False when the host refused the change (errno
  // tells why); the object's status is not touched.
  bool StampMadeFolder() const;

  int32_t GetHandle() const { return handle; }
  // With `on`, Open opens the file for reading only (the object is a source that is only
  // read, such as a file being added to an archive); a flush then fails as it does for a
  // file that refused writing. Create is not affected.
  void SetOpenForReading(bool on) { openForReading = on; }
  bool OpenForReading() const { return openForReading; }
  // Whether the file changed while this object read it, once the reading is over and the
  // file closed: Close found another size, time of last write, time of last status change
  // or count of names than Open did (only for a file opened for reading, see
  // SetOpenForReading), or `bytesRead`, what a reader took of it from its start to its end,
  // differs from the size Open found. A size of 0 at both looks is not held against the
  // bytes read: such a file does not tell its size (those of /proc) and is read to its end.
  bool ChangedWhileRead(int64_t bytesRead) const;
  // True while the file is open and `name` (links followed) is that very file, by device
  // and inode: its own name, a hard link or a symbolic link to it.
  bool IsOpenAs(const char *name) const;

  // ---- Changing archives without damaging them (file_replacement.cpp) ----
  //
  // Archive operations that change a file use these so that a reader always finds a whole
  // archive: a new file is built beside the old one and takes its name in one rename, a file
  // changed in place is changed by one writer at a time, and what is published reaches stable
  // storage first.

  // Takes the one-writer lock of the open file (an open-file-description lock, so readers
  // are not held up and a killed writer's lock goes with it). When the name meanwhile names
  // another file (a writer replaced it), the object opens the name again and retries.
  // KV_CANT_OPEN_FILE "%s is in use by another process" while another writer holds it,
  // "File open failure.  %s could only be opened for reading" for a read-only file, "File open
  // failure.  %s is not a regular file; it is left as it is" for a device, FIFO or socket. Returns 0
  // or the status code.
  int32_t LockForWriting();
  // Flushes, sends what is gathered and syncs the file (fsync); KV_WRITE_ERROR "Sync failure
  // on %s.  errno = %d". Returns 0 or the status code.
  int32_t Sync();
  // Syncs the folder that holds the file, so that a new name in it lasts. 0 or the code.
  int32_t SyncFolder();
  // Drops every byte accepted and not yet in the file (the write buffer and the staging
  // area) without writing it, and forgets what was read; the status is left alone. The
  // object must be sought before its next transfer. An archive undoing a failed change
  // calls this first, so that bytes a full disk or the file-size limit refused are not sent
  // again by the seek and truncation that put the file back.
  void DropUnwritten();

  // With `on`, the next Create does not touch the file of the name: it refuses a name that
  // is a folder, device, FIFO or socket ("File creation failure.  %s is not a regular file;
  // it is left as it is"), follows a symbolic link to its target, takes the writer lock of
  // an existing file, and creates a temporary file beside the target (ReplacementName) with
  // the old file's permission bits, owner and group. Close then syncs it and renames it over
  // the target (the link, if any, stays), unless the status is an error or
  // DiscardReplacement was called: then the temporary file is removed and the old file is
  // left exactly as it was. Messages keep naming the file by its name.
  void SetReplaceOnCreate(bool on) { replaceOnCreate = on; }
  // The file being created under replacement is not to be published (also a confined
  // creation over an existing file, see SwapsOnClose).
  void DiscardReplacement() { discardReplacement = true; }
  // True while a Create under replacement is open.
  bool Replacing() const { return replacing; }
  // True while a confined Create over an existing regular file is open: the new file is
  // written under a temporary name beside it (kvHostFiles.createConfined) and Close renames
  // it over the old one, unless the status is an error or DiscardReplacement was called;
  // then the temporary file is removed and the old file, and every other name it has, is
  // left exactly as it was (so the caller must not Delete the name afterwards).
  bool SwapsOnClose() const { return !replacing && replacement != nullptr && replacement->swap.folder >= 0; }

  // Gives this open file the permission bits, owner and group of `model`'s file (owner and
  // group where the process may). Returns 0 or the status code.
  int32_t CopyOwnerAndModeFrom(const KVFile *model);
  // This closed, complete file takes the place of `archive`'s file (links resolved): that
  // file first gets the second name `backupName` (an existing file of that name is removed
  // first), then this file is renamed over it in one step, the folder is synced and this
  // object takes `archive`'s name as that object gives it (not the resolved path). On
  // failure nothing has changed (a backup name made is removed again): KV_BACKUP_FAILURE
  // "Could not make the backup %s of %s.  errno = %d" or KV_RENAME_ERROR "Error renaming %s
  // to %s.  errno = %d". Returns 0 or the status code.
  int32_t PublishOver(KVFile *archive, const char *backupName);
  // True when the current name itself is a symbolic link.
  bool IsLink() const;
  // The current name with every link of its path resolved; the name itself when it cannot
  // be resolved (a missing file).
  std::string ResolvedName() const;
  // The facts of the open file (handle) or, with no file open, of the name (links followed).
  // False when they cannot be had.
  bool Examine(KVHostFileFacts *facts) const;
  // The facts of the file `name` (links followed); a missing file gives true with kind
  // kMissing. False when they cannot be had.
  static bool ExamineName(const char *name, KVHostFileFacts *facts);
  // ExamineName of a member's name in the confined run in progress: a relative name is
  // taken from the run's root (see KVConfinedRun), else from the current folder.
  static bool ExamineConfinedName(const char *name, KVHostFileFacts *facts);
  // ".<file name><suffix>" in the folder of `target`: the names the library keeps beside a
  // file (its temporary copies, its journal).
  static std::string HiddenNameBeside(const std::string &target, const char *suffix);
  // The name of the n-th temporary file beside `target` for this process:
  // ".<file name>.kvtmp-<process id>-<n>" in the folder of `target`.
  static std::string ReplacementName(const std::string &target, int32_t n);
  // The first ReplacementName of `target` that names no file yet.
  static std::string FreeReplacementName(const std::string &target);
  // Removes the temporary files beside `target` (ReplacementName's form) of processes that
  // no longer run.
  static void RemoveStaleReplacements(const std::string &target);

  int32_t handle;  // the open file's descriptor; -1 while none is open

 protected:
  // Patches flushed bytes while they wait in the staging area, so that a header rewritten
  // at a member's end (or any late fix of bytes just written) costs no seek and no write.
  bool PatchPending(int64_t position, const uint8_t *bytes, int32_t count) override;
  // Sends the gathered bytes; a failure sets KV_WRITE_ERROR with the write-failure message
  // and moves the position to the end of what reached the file. Returns 0 or the code.
  int32_t SendStaged();

 private:
  // Names tried for a temporary or a replacement file before giving up.
  static constexpr int32_t kTempNameCount = 1000;

  // The fields and flags that Open takes from the file system: from `facts` of the open
  // file, or the status failure with `error` when they could not be had (null).
  int32_t ReadFileInformation(const KVHostFileFacts *facts, int error);
  // Close's stamping of the open handle.
  void StampTime();
  // The valid time stamp, read as local wall-clock time, in seconds since 1970 UTC (0 to
  // 2^32 - 1), as Close stamps it.
  uint32_t StampSeconds() const;
  // The last-write time that Close gives a created file, seconds since 1970 UTC: utcToSet
  // when known, else the valid time stamp (StampSeconds, even). False when it has neither.
  bool TimeToSet(int64_t *seconds) const;
  // Close's attributes, set on the open handle.
  void StampAttributes();
  // Close's Unix mode and UTC time of a created file (modeToSet, utcToSet), when set.
  void StampUnixFacts();
  // A seek's end, once the buffer is flushed: makes `position` the handle's position.
  // Returns 0 or the status code (KV_SEEK_ERROR).
  int32_t MoveTo(int64_t position);
  // A failed Create leaves the object closed: frees the buffer, returns the status code.
  int32_t ReleaseBufferAfterFailure();
  // Records a failed write: the code, the message, and where the data now ends.
  int32_t WriteFailed(const KVFileStaging::Failure &failure);

  // Create under replacement (SetReplaceOnCreate); Close of such a file.
  int32_t CreateReplacement();
  int32_t CloseReplacement();

  // What Open and Close found of a file opened for reading, for ChangedWhileRead.
  struct Look {
    int64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    uint64_t links = 0;
  };
  static Look LookOf(const KVHostFileFacts &facts) {
    return {facts.size, facts.modifiedNanoseconds, facts.changedNanoseconds, facts.links};
  }
  Look openLook;
  bool openLookKnown = false;
  bool changedWhileOpen = false;

  KVFileStaging staging;
  bool openedReadOnly = false;
  int createError = 0;
  bool holdStaged = false;
  bool openForReading = false;
  // The permission bits of a file that Create made new (so it has no extended attributes
  // yet), kept in step by Close's stamping; -1 when not known.
  int32_t newFileMode = -1;
  // Replacement state: the file to replace (links resolved), the temporary file, the old
  // file's facts, and a handle on the old file that holds its writer lock.
  bool replaceOnCreate = false;
  bool replacing = false;
  bool discardReplacement = false;
  // Kept apart, as only an archive being replaced needs them (an entry list holds many files).
  struct Replacement {
    std::string target;
    std::string file;
    KVHostFileFacts facts;
    int32_t handle = -1;
    // A confined Create over an existing file (see SwapsOnClose) needs only this.
    KVConfinedSwap swap;
  };
  std::unique_ptr<Replacement> replacement;
  // Close's end of a confined Create over an existing file: the new file takes the name or
  // goes.
  void FinishConfinedSwap();
};

// Opens a file being added for reading only while it is in scope: it needs no write
// permission and no second open after a refusal, and closing it tells no watcher of a write.
class KVReadOnlySource {
 public:
  explicit KVReadOnlySource(KVStorage *source) : file(dynamic_cast<KVFile *>(source)) {
    if (file == nullptr) return;
    wasForReading = file->OpenForReading();
    file->SetOpenForReading(true);
  }
  ~KVReadOnlySource() {
    if (file != nullptr) file->SetOpenForReading(wasForReading);
  }
  KVReadOnlySource(const KVReadOnlySource &) = delete;
  KVReadOnlySource &operator=(const KVReadOnlySource &) = delete;

 private:
  KVFile *file;
  bool wasForReading = false;
};

// Whether `source`, just read to its end and closed, is a file that changed meanwhile.
inline bool KVSourceChangedWhileRead(const KVStorage *source) {
  const KVFile *file = dynamic_cast<const KVFile *>(source);
  return file != nullptr && file->ChangedWhileRead(source->GetCrcLength());
}

// A run of confined creations (the members of one extraction): the folder that the last one
// reached is kept open for the next, and closed when the run goes out of scope. The folders
// that the run makes are recorded meanwhile (see KVFile::StampMadeFolder). With a `root`
// (an open folder, see kvHostFiles.openFolder, that stays the caller's), every confined call
// of the run on this thread takes its relative names from that folder instead of the
// current folder (kvHostFiles.setConfinedRoot): creations, links, folder stamps, the
// removal of a rejected member (KVFile::Delete of a confined object) and the look at a
// name (ExamineConfinedName); the root in force before is put back when the run ends.
class KVConfinedRun {
 public:
  explicit KVConfinedRun(int32_t root = -1);
  ~KVConfinedRun();
  KVConfinedRun(const KVConfinedRun &) = delete;
  KVConfinedRun &operator=(const KVConfinedRun &) = delete;

 private:
  int32_t outerRoot;
};

#endif  // KV_STORAGE_FILE_STORAGE_H
