// archive.h - KVArchive: the format-neutral archive operations.
//
// KVArchive owns the order of work for creating an archive from an entry list (Create),
// appending to it (Append), extracting from it (Extract), deleting members from it by
// copying the rest into a new archive (Delete), copying members between archives without
// recompressing them (CreateFromArchive), replacing members by copying the others and the new
// files into a new archive (Update) and rewriting its directory (WriteDirectory). It
// knows nothing of any file format: at fixed points of each operation it calls the virtual
// hooks below, and a format class (KVPkArchive, pk_archive.h) fills them in.
//
// Every operation takes an entry list whose marks select the members, whose monitor receives
// the progress events (KV_EVENT_...) and whose tool kit makes the objects of the entries
// that ReadDirectory creates. All member data moves through storage objects: the archive's
// own (usually a KVFile) and each entry's.
//
// Each operation opens (KVOpenGuard) or creates (KVCreateGuard) the archive's storage object
// itself unless the client opened it first, and closes only what it opened.
//
// Status: failures are negative codes, returned and kept in the archive's status (sticky:
// an error left there makes later operations report it until the client clears it). A
// problem with one entry is kept in the status of that entry's storage object; the entry
// error pass at the end of Create, CreateFromArchive, Append and Extract turns the first
// such failure (in list order) into the archive's status with the detail "<name>: <detail>".
//
// Safe extraction: archives are outside input and their names decide paths. Extract does
// not write a member whose name (with '\' read as '/', and after the path strip when
// stripOnExtract is set) is absolute, has a drive prefix, has a ".." component, is empty
// or held a NUL byte in the archive; nor one whose compressed data overlaps another
// member's or the directory; and it never writes more bytes for a member than its directory record declares, nor keeps one
// that expands to fewer. Such a member's storage object gets KV_INVALID_ARCHIVE with a
// detail that names the member and the reason, no partial output is left, and the other
// members are extracted. A member that would overwrite the archive being read (same device
// and inode) gets KV_CANT_OPEN_FILE. A member whose file cannot be created or written keeps
// that first failure (its message and errno) and its partial file is removed. Nothing is
// written outside the current folder. A symbolic link member (IsSymbolicLink) of a disk
// file becomes a link (MakeLinkMember): its target is expanded into memory, no longer than
// PATH_MAX - 1 bytes, checked against the CRC, and the link made confined (KVFile::MakeLink);
// nothing is ever written through a link.
//
// Ownership: an archive made on a storage object it owns (ownsStorage; held in a
// std::unique_ptr) destroys it with itself; otherwise the storage object is the client's
// and must outlive the archive. The archive never owns lists, entries or monitors.
#ifndef KVZIP_ARCHIVE_ARCHIVE_H
#define KVZIP_ARCHIVE_ARCHIVE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>

#include "engines/engine.h"
#include "kvzip32.h"
#include "storage/name.h"
#include "storage/status.h"

class KVStorage;
class KVEntry;
class KVEntryList;
class KVMemberExtents;
class KVFile;
class KVMemory;
class KVArchiveJournal;

class KVArchive : public KVStatusHolder {
 public:
  // Bits of the flag word.
  static constexpr uint32_t kOwnsStorage = 0x1;
  static constexpr uint32_t kStripOnInsert = 0x2;
  static constexpr uint32_t kStripOnExtract = 0x4;

  KVArchive(const KVArchive &) = delete;
  KVArchive &operator=(const KVArchive &) = delete;

  // ---- Virtual operations, in slot order ----
  //
  // The hooks run with the archive's storage object positioned where the operation is:
  // BeginMember at the member's first byte, EndMember just after its data, BeginExtraction
  // and BeginCopySource at the entry's compressedPosition, BeginDirectory at
  // directoryOffset. A hook may move the position and must leave it where the next step
  // expects data: after BeginMember where the data is to be written, after EndMember at the
  // member's end, after BeginExtraction and BeginCopySource at the first byte of compressed
  // data. Hooks return 0 or a negative status code; the base forms do nothing and return 0.

  // Destroys the storage object when the archive owns it.
  virtual ~KVArchive();
  // Create and CreateFromArchive, before the first member and after the last.
  virtual int32_t BeginWriting();
  virtual int32_t EndWriting();
  // Compress loop and copy loop, around the writing of one member's data. BeginMember finds
  // the entry's compressedSize set when the length of the data is known beforehand (a
  // copy), and -1 when they are still to be compressed.
  virtual int32_t BeginMember(KVEntry *entry);
  virtual int32_t EndMember(KVEntry *entry);
  // Extract, around the expanding of one member. A negative result from BeginExtraction
  // refuses the member: the hook has then set the entry's storage object's status (code and
  // a detail naming the member and the reason) and the member is not written.
  virtual int32_t BeginExtraction(KVEntry *entry);
  virtual int32_t EndExtraction(KVEntry *entry);
  // WriteDirectory and Append: before the first directory record, once per marked entry,
  // after the last record.
  virtual int32_t BeginDirectory();
  virtual int32_t WriteDirectoryRecord(KVEntry *entry) = 0;
  virtual int32_t EndDirectory();
  // Copy loop, on the source archive, around the copying of one member's data. A negative
  // result from BeginCopySource means the member cannot be copied; the hook has then set
  // this (the source) archive's status.
  virtual int32_t BeginCopySource(KVEntry *entry);
  virtual int32_t EndCopySource(KVEntry *entry);
  // Not called by the library. The base writes one 16-bit Vx zero to the storage object (or
  // reads one 16-bit Vx value and drops it) and returns the storage object's status code.
  virtual int32_t WriteObjectData();
  virtual int32_t ReadObjectData();
  // Adds one marked entry per directory record at the end of `list`, sets directoryOffset
  // and the comment, and reports KV_EVENT_DIRECTORY_READ_BEGIN and, on reaching the end of
  // the directory, KV_EVENT_DIRECTORY_READ_END. Returns the archive's status code.
  virtual int32_t ReadDirectory(KVEntryList *list) = 0;
  // Beyond the slots: the exact size of an archive that CreateFromArchive would make of the
  // marked entries of `list`, or -1 when the format cannot tell (the base form).
  virtual int64_t CopiedArchiveSize(KVEntryList *list) const;
  // Beyond the slots: an archive of this format on the client's `storage` (not owned), from
  // which Update copies the members it keeps; null in the base form, and when memory cannot
  // be had.
  virtual std::unique_ptr<KVArchive> NewReader(KVStorage *storage) const;
  // Beyond the slots: whether the member is a symbolic link, its data the link's target
  // (Extract then makes a link of a disk file member); false in the base form.
  virtual bool IsSymbolicLink(const KVEntry *entry) const;
  // Beyond the slots: what a member's decoder is told before it runs
  // (KVDecompressor::SetMemberFacts), given the size the member declares (-1 unknown) and
  // called after BeginExtraction. In the base form only that size. A format adds what its
  // headers say (method, flags, CRC-32, time, extra field: a decrypting engine needs them),
  // and gives the size -1 where the stream has an end of its own, so that the decoder runs
  // to it and a wrong declared size is told apart from damaged data (the declared size
  // bounds the output all the same).
  virtual KVMemberFacts DecoderMemberFacts(const KVEntry *entry, int64_t declared) const;

  // ---- Operations ----

  // Writes every marked entry of `list` (each needs a storage object and a compressor) as a
  // new member from the storage's current position (0 when the guard creates it), then the
  // directory. Duplicates are unmarked first (the last of several namesakes stays marked,
  // "Duplicate entry in list passed to Create()"), and so are the entries whose names match
  // the archive's own file. Events: JOB_BEGIN, [INSERT_BEGIN, INSERT_END]...,
  // DIRECTORY_WRITE_BEGIN, DIRECTORY_WRITE_END, JOB_END. Returns the number of members in
  // the new directory, or a negative code (a failing member stops the operation before the
  // directory is written).
  int32_t Create(KVEntryList *list);

  // Run on the destination: copies the compressed data of every marked entry of `list`
  // (read from `source`) without expanding it, then writes the directory, even when the copy
  // failed. Afterwards each copied entry's compressedPosition describes this archive.
  // Events: JOB_BEGIN, [COPY_BEGIN, COPY_END]..., DIRECTORY_WRITE_BEGIN,
  // DIRECTORY_WRITE_END, JOB_END. Returns the number of members in the new directory or a
  // negative code.
  int32_t CreateFromArchive(KVArchive *source, KVEntryList *list);

  // Reads the archive's directory into a private list, then writes the marked entries of
  // `list` over the old directory and a new directory with the old members first. Entries
  // whose names are already members, or that repeat a name within `list`, are unmarked
  // ("Duplicate entry in list passed to Append()"); under stripOnInsert the names compared
  // are the stripped ones the new members get, as in Create. When a new member fails, the old
  // directory is put back (the file is cut after it) so that every old member still reads,
  // and the error is returned. Events: DIRECTORY_READ_BEGIN, DIRECTORY_READ_END, JOB_BEGIN,
  // [INSERT_BEGIN, INSERT_END]..., DIRECTORY_WRITE_BEGIN, DIRECTORY_WRITE_END, JOB_END.
  // Returns the number of members added or a negative code.
  int32_t Append(KVEntryList *list);

  // Expands every marked entry of `list` (read by ReadDirectory; each needs a decompressor)
  // into the entry's storage object and checks its CRC-32. A failing member does not stop
  // the loop; the first failure becomes the result through the entry error pass. A CRC
  // mismatch gives the member's storage object KV_CRC_ERROR "CRC32 was supposed to be
  // %08lx, was %08lx" (both in the uninverted register form). With stripOnExtract set every
  // entry's storage name (marked or not) loses its path first. Events: JOB_BEGIN,
  // [EXTRACT_BEGIN, EXTRACT_END]..., JOB_END. Returns the number of members extracted (the
  // marked ones) or a negative code.
  int32_t Extract(KVEntryList *list);
  // Extract with the folder `folder` (links followed to it) in place of the current folder:
  // every file, folder and link is made below it, confined as Extract confines them below
  // the current folder, which is not changed (threads may extract into folders of their
  // own at once). Null or "" is Extract itself. A folder that cannot be opened gives
  // KV_CANT_OPEN_FILE "Folder %s cannot be opened.  errno = %d" and nothing else happens.
  int32_t ExtractTo(KVEntryList *list, const char *folder);

  // Extract's very checks and expansion of every marked entry, into an output that keeps
  // nothing instead of the member's file: no file is created or changed. Each member's
  // verdict lands in its storage object's status as Extract would leave it (names,
  // local headers, overlaps, declared sizes, CRC-32); the one check that
  // only writing needs, that the member would not overwrite the archive itself, is left
  // out. Events, strip and result are those of Extract. Not exported: kvzip test uses it.
  int32_t Test(KVEntryList *list);

  // Extract's checks and expansion of the one member `entry` (of a list this archive's
  // directory filled), into `output` instead of the member's file: `output` is created
  // (with the size hint Extract gives a member's file), written, and closed; nothing on
  // disk is created or changed. The checks are Extract's (name, local header, overlap with
  // the other members of the entry's list, the declared size bounding what is written,
  // cut or invalid data, CRC-32), with the check against overwriting the archive left out
  // and a link member's target delivered as its data. The verdict lands in the member's
  // storage object, cleared first, as Extract would leave it (a note of success is not
  // kept); the entry's name is left as it is (no strip). No events are reported. Returns
  // the member's status code: 0, or a negative code.
  int32_t ReadMember(KVEntry *entry, KVStorage *output);

  // Deletes the marked members of `list` (read from this archive) by copying the others
  // into `destination` (an empty archive of the same format, normally on a KVFile with an
  // empty name, i.e. a temporary file), then renaming this archive's file to its ".bak"
  // backup and the copy to this archive's name. The renames run even when the copy failed,
  // so the old archive then survives as the backup. The client's marks are restored. Events
  // are those of CreateFromArchive, reported with the destination. Returns the number of
  // marked entries or a negative code; with an error already in this archive's status (a
  // directory that could not be read) nothing is done.
  int32_t Delete(KVEntryList *list, KVArchive *destination);
  // Delete for a client that wants no backup (kvzip delete): on a disk file the backup is
  // removed, with its note, as soon as the copy has the archive's name, so that a process
  // killed at any point leaves none that is not known as the library's own. Not exported:
  // kvzip reaches it through kvzip32_ext.h.
  int32_t DeleteWithoutBackup(KVEntryList *list, KVArchive *destination);

  // Replaces members in one operation: a new archive is built beside this one's disk file
  // (".NAME.kvtmp-PID-N") from the marked entries of `members`, copied as they are (neither
  // expanded nor compressed again) in their order, followed by the marked entries of `files`,
  // compressed in their order, and with the comment of this archive; then it takes the
  // archive's name in one rename, with the old file's permission bits, owner and group. At
  // every moment the name holds the old archive or the new one; a failure or a kill leaves
  // the old file as it was (a kill leaves at most the temporary file, which the next write
  // removes). `members` holds this archive's directory as ReadDirectory read it, with
  // compressors (as for Delete); its unmarked entries are the members left out, normally those
  // that `files` replaces. Entries of `files` that repeat a name among themselves or meet a
  // marked entry of `members` are unmarked ("Duplicate entry in list passed to Append()"), as
  // in Append, and so are those that name the archive's own file. The writer lock is held
  // from start to end ("%s is in use by another process"), an unfinished change left by
  // another writer is undone first, and a file that is no longer the one whose directory
  // `members` holds is refused ("%s was changed by another process after its directory was
  // read"). Needs a disk file that is not open (KV_UNKNOWN_STORAGE_TYPE otherwise). Copy
  // events go to the monitor of `members`, the others to that of `files` (give both lists
  // the same monitor for one progress of the whole job): JOB_BEGIN, [COPY_BEGIN,
  // COPY_END]..., [INSERT_BEGIN, INSERT_END]..., DIRECTORY_WRITE_BEGIN, DIRECTORY_WRITE_END,
  // JOB_END. Afterwards the entries of both lists describe the new archive, whose directory
  // is the one this archive then has; after a failure `members` must be read again before it
  // is used. Returns the number of entries of `files` added, or a negative code; with an
  // error already in this archive's status nothing is done.
  int32_t Update(KVEntryList *members, KVEntryList *files);

  // Writes a directory of the marked entries of `list` at directoryOffset (path-stripping
  // each name first when stripOnInsert is set) and cuts the file after the new end, so that
  // a shorter directory is the one that a later read finds. Reports no events. Returns the
  // archive's status code; with an error already in it (a directory that could not be
  // read) nothing is written.
  int32_t WriteDirectory(KVEntryList *list);

  // ---- Fields and settings ----

  // The archive's storage object (owned by the archive when ownsStorage is set; never to be
  // destroyed through this pointer).
  KVStorage *GetStorage() const { return storage; }
  // The comment as a C string, never null. Valid until the comment changes.
  const char *GetComment() const { return comment.GetName(); }
  // The comment becomes a copy of `text` (empty for null); it is written with the next
  // directory. Returns the archive's status code.
  int32_t SetComment(const char *text);
  // -1 in KVArchive, 32 in KVPkArchive.
  int16_t GetVersion() const { return version; }
  // Members handled by the last operation.
  int32_t GetCount() const { return count; }
  // Offset of the archive's directory; -1 until a read or write sets it.
  int64_t GetDirectoryOffset() const { return directoryOffset; }
  void SetDirectoryOffset(int64_t offset) { directoryOffset = offset; }

  // The flag word: kOwnsStorage, kStripOnInsert, kStripOnExtract.
  uint32_t GetFlags() const { return flags; }
  bool OwnsStorage() const { return (flags & kOwnsStorage) != 0; }
  bool StripOnInsert() const { return (flags & kStripOnInsert) != 0; }
  bool StripOnExtract() const { return (flags & kStripOnExtract) != 0; }
  // Bit 0 of `flag` becomes the setting (1 and -1 set it, 0 and 2 clear it). Return the new
  // flag word.
  int32_t SetStripOnInsert(int32_t flag);
  int32_t SetStripOnExtract(int32_t flag);

  // Off unless set: with it on, Create, Append and Update store a new member (as the copy
  // engine writes it, described as method 0) when its deflated form would not be smaller
  // than its data, as zip does. It applies to the members the compress loop can hold whole
  // before their header is written (those of KVWholeMemberEngine: shorter than 1 MiB, on
  // the library's own deflate compressor and a disk file or memory object); the serial loop
  // reads such a member whole first, so the archive is the same for every thread count.
  // Other members, and one whose whole data cannot be had for want of memory, are written by
  // their compressor as ever.
  bool StoresIncompressible() const { return storeIncompressible; }
  void SetStoreIncompressible(bool on) { storeIncompressible = on; }

  // The archive's status: KVStatusHolder.

  // Removes from `storage`'s name everything up to and including its last backslash, or
  // when it has none its last slash, or when it has neither its last colon.
  static void PathStrip(KVStorage *storage);

 protected:
  // An archive on a storage object it takes over (ownsStorage set; storage stays null when
  // `owned` is null), or on the client's `storage`. The comment starts empty (KV_MIXED),
  // directoryOffset -1, count 0, both strip flags clear.
  KVArchive(std::unique_ptr<KVStorage> owned, int16_t version);
  KVArchive(KVStorage *storage, int16_t version);

  // Remembers the file that a directory just read describes (see ChangedSinceRead).
  void RememberReadFile() { RememberFile(); }

  // What a directory read said of each member's format (method, flags and the record's
  // KVEntry::FormatRecord), kept by the archive so that an entry the client rebuilt from a
  // plain record (KVWriteDirEntryVB, KVWriteDirEntryDelphi), which carries none of it, is
  // written, extracted and copied as the member it stands for. ForgetFormats starts a new
  // read (and is done when the archive's file is made anew); KeepFormat keeps `entry`'s,
  // found again by its compressed position, compressed size and CRC. RecallFormats gives
  // every entry of `list` that has no format of its own (made by no directory read) what
  // was kept for the member at its position, when its sizes and CRC agree. Keeping is best
  // effort: without memory for it nothing more is kept.
  void ForgetFormats();
  void KeepFormat(const KVEntry *entry);
  void RecallFormats(KVEntryList *list) const;
  void RecallFormat(KVEntry *entry) const;
  // A record holds a size or position past 2147483647 as 2147483647, so an entry rebuilt
  // from such a record has 2147483647 there: it is the kept member past that limit of its
  // name and CRC whose values a record gives so, when exactly one is, and gets that member's
  // true position, compressed size and size. False when no member (or more than one) is.
  bool RecallPastTheRecord(KVEntry *entry) const;

  // Reports `event` about `entry` (or null) to the list's monitor, which is told the
  // entry's name and sizes.
  void Report(KVEntryList *list, int32_t event, KVEntry *entry);

  // Positions `target`, which is being read, at `position`: inside the block already loaded
  // it only moves the read index (members are read in order, so the next one usually starts
  // there); otherwise, or while bytes wait to be written, it seeks.
  static int32_t SeekToRead(KVStorage *target, int64_t position);

  // Cuts the archive's storage object at its current position (after a directory's end).
  // Returns 0 or the storage's negative status code.
  int32_t TruncateStorage();

  // The storage object in use: ownedStorage's when the archive owns it.
  KVStorage *storage;
  KVName comment;
  int64_t directoryOffset;
  int16_t version;
  int32_t count;
  uint32_t flags;

 private:
  // The shared steps of the operations (archive.cpp).
  // The duplicate pass of `list` against `other`, over the names the members will be stored
  // under (path-stripped when stripOnInsert is set).
  void UnmarkDuplicates(KVEntryList *list, KVEntryList *other, const char *message);
  void ExcludeSelf(KVEntryList *list);
  int32_t EntryErrorPass(KVEntryList *list);
  void SetUpJob(KVEntryList *list, int64_t jobSize);
  int32_t CompressLoop(KVEntryList *list);
  int32_t CopyLoop(KVArchive *source, KVEntryList *list);
  // The end of Create, CreateFromArchive and Update after their member loops: the directory
  // after the last member (the records of `copied`, if given, before those of `list`), its
  // events and the entry error pass of `list`. Returns the status code, or the count of
  // records written on success.
  int32_t FinishCreate(KVEntryList *list, KVEntryList *copied = nullptr);
  // The directory records of the marked entries of `list`, each name path-stripped first
  // when `stripNames` is set; each record written counts in count. Returns how many were
  // written.
  int32_t WriteRecords(KVEntryList *list, bool stripNames);
  // The member loop of Extract and Test; `discard` expands into an output that keeps nothing.
  // `root` is the open folder that names are taken from (-1: the current folder).
  int32_t ExpandMembers(KVEntryList *list, bool discard, int32_t root = -1);
  // Finds the local header of `entry`'s member and skips it, as Extract does before it
  // expands a member: false when the member lies outside the archive or its header is
  // refused (the reason is in the member's storage object).
  bool ReachMember(KVEntry *entry);
  // Extract's work on one marked entry whose local header was skipped: into the member's
  // own storage object when `into` is null, else into `into` (created and closed here),
  // with the member's status receiving the verdict either way.
  void ExtractMember(KVEntry *entry, const KVMemberExtents &extents, KVStorage *into);
  // The extents of `list` for ReadMember, built once for a list and kept while the same
  // directory is read from: a client reads member after member of one list.
  const KVMemberExtents &ExtentsFor(KVEntryList *list);
  // The end of Extract's work on a symbolic link member whose target, expanded and checked
  // against the CRC, is in `data`: the link is made in place of `file`'s file, or refused
  // with the reason in the member's status.
  void MakeLinkMember(KVFile *file, const KVMemory &data);
  // True when creating a file of `name` (below the run's root) would write over the
  // archive's own open file, as ExpandMembers found it (ownFile).
  bool WouldOverwriteArchive(const char *name) const;
  // Create's work between its guard's creation and closing.
  int32_t CreateMembers(KVEntryList *list);
  // Update's work while the new file is open: `source` reads the old file.
  int32_t UpdateMembers(KVArchive *source, KVEntryList *members, KVEntryList *files);
  // The directory at directoryOffset and (with `cut`) the cut after it, without journal or
  // lock (the steps that Create, CreateFromArchive, Update and WriteDirectory share): the
  // records of `copied`, names as they stand, then those of `list`.
  int32_t WriteDirectoryHere(KVEntryList *list, bool cut = true, KVEntryList *copied = nullptr);
  // Create and CreateFromArchive build a disk file beside the one they replace: the file
  // storage object (not yet open) that is set to do so, or null.
  KVFile *PrepareReplacement();
  // Closes a file built beside the old one and lets it take the name when `result` is a
  // success (else it is dropped). Returns `result`, or the failure of publishing.
  int32_t Publish(KVFile *file, int32_t result);
  // Before a change in place of a disk file: the writer lock, the undoing of what a stopped
  // writer left (its journal), the removal of stale temporary files. Returns the status code.
  int32_t BeginChange();
  // Puts the file back after a failed change: through `journal`, or (storage without a
  // journal) by cutting it to `oldLength`. The storage object's failure is kept.
  void UndoChange(KVArchiveJournal *journal, int64_t oldLength);
  // Remembers which file and length the directory just read or written describes, so that
  // WriteDirectory and Delete refuse a file that another process changed meanwhile
  // (ChangedSinceRead: KV_CANT_OPEN_FILE "%s was changed by another process after its
  // directory was read").
  void RememberFile();
  // `seen` is the file to compare, when it is not the archive's own storage object.
  int32_t ChangedSinceRead(KVFile *seen = nullptr);
  // Delete for storage objects other than disk files: the renames of the classic order.
  int32_t DeleteByRenames(KVEntryList *list, KVArchive *destination);
  // Delete, keeping the backup or not.
  int32_t DeleteKeeping(KVEntryList *list, KVArchive *destination, bool keepBackup);

  struct Identity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t length = 0;
  };
  // The archive's own file as one extraction run found it, looked at once for the run
  // (known false when the archive is not a disk file or could not be looked at).
  struct OwnFile {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
  } ownFile;
  Identity readIdentity;
  struct KeptFormats;
  std::unique_ptr<KeptFormats> keptFormats;
  // What ExtentsFor keeps: the extents of one list at one directory offset, forgotten
  // with the formats (ForgetFormats, as a directory is read or a file made anew).
  struct ReadExtents {
    const KVEntryList *list = nullptr;
    int64_t directoryOffset = -1;
    std::unique_ptr<KVMemberExtents> extents;
  } readExtents;
  // Set by Create and CreateFromArchive once every member and the directory are written.
  bool complete = false;
  bool storeIncompressible = false;

  std::unique_ptr<KVStorage> ownedStorage;  // null when the storage is the client's
};

// The compression job size of a list: the sum of the sizes of the storage objects of its
// marked entries; a size of -1 is looked up by opening and closing the storage object, and
// if it is still -1 the job size is -1.
int64_t KVCompressionJobSize(KVEntryList *list);
// The copy job size of a list: the sum of compressedSize over its marked entries (at most
// 2^62, which only a hostile directory's declared sizes reach); -1 if any of them is -1.
int64_t KVCopyJobSize(KVEntryList *list);

#endif  // KVZIP_ARCHIVE_ARCHIVE_H
