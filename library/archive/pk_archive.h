// pk_archive.h - KVPkArchive: the ZIP archive format (single-disk PKZIP, version 2.0
// records, methods 0 and 8) behind the hooks of KVArchive.
//
// Writing: BeginMember leaves room for the local header (30 bytes, the name and the extra
// field, with room for a Zip64 field where the member may need one), EndMember writes it
// once the CRC-32 and sizes are known, WriteDirectoryRecord writes one central directory
// record and EndDirectory the end record with the archive comment (after the Zip64 end
// record and locator where the directory's place, size or count need them). Archives that
// need no Zip64 have none of it. What each record carries beyond the fixed fields (modes,
// UTF-8 flag, extended timestamp, Zip64 fields, the fields kept from a record read) is
// described in zip_format.h. The local header and the directory record carry the same
// name: the storage name (path-stripped when stripOnInsert is set) without a drive prefix
// and a leading separator.
//
// Reading: ReadDirectory finds the end record in the last 66000 bytes: of the signatures
// there (first those whose record, with its comment, fits inside the file, then the others,
// each group highest first; first with the directory exactly at its recorded offset, then
// allowing the prepended-bytes shift below) the first whose directory holds together, that is records that
// start at its offset, follow one another up to the end and are as many as it counts. It
// reads the comment and walks the central directory, making one marked entry per record
// from the list's tool kit. Zip64 end records and locators end the directory like the end
// record. A locator before the end record must lead to a Zip64 end record (of one disk),
// whose values are the directory's: each field of the end record holds the placeholder or
// the same value (its low 16 or 32 bits). A directory record's placeholders take their
// values from its Zip64 field (one that is absent leaves the value as it stands, as
// Info-ZIP and Python's zipfile read it); a field too short for them, and any value of
// 2^63 or more, refuse the directory. An archive with bytes
// prepended (a self-extractor stub) whose offsets were not adjusted is read where its
// directory really stands (just before the end record, or the Zip64 end record), with every
// member offset shifted by the difference. A comment cut short is read as far as it goes.
// Methods 9 to 11 get an engine code no kit serves (zip_format.h). Names, extra
// fields and comments of 32768 bytes or more, records cut short, and a directory that is
// not where its end record says or holds another number of records are refused with
// KV_INVALID_ARCHIVE and a detail that says which.
//
// BeginExtraction and BeginCopySource check the local header (signature, room for the data
// inside the file; the sizes of its Zip64 field, when it has one and no data descriptor,
// against the directory record's, which are the ones used) and skip it; a member read
// without engines keeps its method and flags (KVEntry::SetFormatInfo), so a rewritten
// directory writes them back unchanged. Data descriptors are not read: the directory
// record's CRC-32 and sizes decide.
#ifndef KVZIP_ARCHIVE_PK_ARCHIVE_H
#define KVZIP_ARCHIVE_PK_ARCHIVE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/archive.h"

struct KVZipCentralRecord;
struct KVZipEndRecord;

class KVPkArchive : public KVArchive {
 public:
  // An archive on a new KVFile of `fileName` (4096-byte buffer, KV_MIXED_NOCASE), which the
  // archive owns; an empty name makes the file choose a temporary name when it is created.
  // Null when memory for the archive or the file cannot be had.
  static std::unique_ptr<KVPkArchive> NewOnFile(const char *fileName);
  // An archive on the client's storage object, which the archive does not own. Null when
  // memory cannot be had.
  static std::unique_ptr<KVPkArchive> NewOnStorage(KVStorage *storage);

  // As the factories above (allocate with KVMakeOwned). The file constructor leaves
  // storage null when the KVFile cannot be allocated.
  explicit KVPkArchive(const char *fileName);
  explicit KVPkArchive(KVStorage *storage);
  ~KVPkArchive() override;

  // ---- Hooks ----

  // Forms the local name and writes zeros for the local header, name and extra field from
  // the current position. The extra field keeps room for the Zip64 field (20 bytes, first)
  // when the member may need it, as Info-ZIP's zip and libzip decide: a copy (its
  // compressedSize known beforehand) when its sizes do not fit 32 bits; a member still to
  // be compressed (compressedSize -1) when its source's size is unknown (-1, or 0 from a
  // pipe, device or socket, such as standard input) or so near 4 GiB that its data may
  // reach it (above 4 GiB less 1/1024 and 64 KiB, more than deflate ever adds).
  int32_t BeginMember(KVEntry *entry) override;
  // Sets compressedSize to the length of the data alone, writes the local header at
  // compressedPosition and seeks back to the member's end. A member whose sizes do not fit
  // 32 bits gets the Zip64 field in the room kept for it (both sizes, the placeholders in
  // the header, version needed 4.5); room that the member did not need becomes a field
  // that readers skip (kZip64RoomId), so the header keeps the length it was given. A member
  // that needs Zip64 without room for it (a file that grew past 4 GiB while it was read) is
  // not written: KV_WRITE_ERROR "No room for Zip64 sizes in the local header of a member
  // that grew past 4 GiB: <name>" in the archive's status, which ends the operation.
  int32_t EndMember(KVEntry *entry) override;
  // Reads and checks the local header at the current position (compressedPosition) and
  // skips it, name and extra field included. Refuses the member (KV_INVALID_ARCHIVE in the
  // entry's storage object, "Not extracted, <reason>: <name>") when its record's name held a
  // NUL byte, when no local header stands there or it is cut short, when its Zip64 field is
  // too short or gives other sizes than the directory record, or when its data would run
  // past the end of the archive.
  // A member that passes gets what reaches the file system in its storage object: the
  // host name (KVZipHostName), the permission bits of a member made by Unix and the UTC
  // time of its extended-timestamp field (KVStorage's modeToSet and utcToSet).
  int32_t BeginExtraction(KVEntry *entry) override;
  // A member whose Unix mode is a device, FIFO, socket or no known type was written as a
  // regular file holding its data: its storage object's status gets code 0 and the detail
  // "Extracted as a regular file, its mode is <what>: <name>". So was a symbolic link
  // member extracted to anything but a disk file (a memory object gets the link's target);
  // one extracted to a disk file becomes a link (KVArchive::Extract) and never gets here.
  int32_t EndExtraction(KVEntry *entry) override;
  // directoryStart := the current position.
  int32_t BeginDirectory() override;
  // Writes the entry's central directory record at the current position, with the Zip64
  // field (first) holding the sizes and the local header offset that do not fit 32 bits.
  int32_t WriteDirectoryRecord(KVEntry *entry) override;
  // Writes the end record at the current position, after the Zip64 end record and its
  // locator when the directory starts or ends at 4 GiB or more, or holds 65535 records or
  // more.
  int32_t EndDirectory() override;
  // Skips the source member's local header as BeginExtraction does; a bad header sets this
  // archive's status (KV_INVALID_ARCHIVE).
  int32_t BeginCopySource(KVEntry *entry) override;
  // Do nothing and return 0.
  int32_t WriteObjectData() override;
  int32_t ReadObjectData() override;
  // See the header comment. Entries are added after those the list already holds. Entries
  // read before a failure stay in the list. Failures: KV_INVALID_ARCHIVE "Can't locate end
  // of central directory in ZIP file %s", "Bad record in central directory of ZIP file %s",
  // "No central directory at offset %ld of ZIP file %s", "Central directory of ZIP file %s
  // holds %ld records where its end record counts %ld", "Central directory of ZIP file %s
  // runs past the end of the file", or a detail naming the field at fault (the first
  // candidate's failure when no candidate holds together); KV_CANT_CREATE_STORAGE_OBJECT "Failure creating
  // storage object in ZIP file %s"; the storage object's own read and seek errors.
  int32_t ReadDirectory(KVEntryList *list) override;
  // Local headers (with a data descriptor where the member keeps one), data, directory
  // records, the Zip64 fields and end records they need, and the end record with the
  // comment.
  int64_t CopiedArchiveSize(KVEntryList *list) const override;
  // A KVPkArchive on `storage`, for Update's copy of the members it keeps.
  std::unique_ptr<KVArchive> NewReader(KVStorage *storage) const override;
  // A member whose Unix mode's type is a symbolic link (kZipModeLink).
  bool IsSymbolicLink(const KVEntry *entry) const override;
  // The record's method and CRC-32, and the flags, time and extra field of the local header
  // BeginExtraction read; the size -1 for an LZMA member whose flag bit 1 says its stream
  // ends with an end marker, the declared size for every other (an LZMA stream without a
  // marker stops at it).
  KVMemberFacts DecoderMemberFacts(const KVEntry *entry, int64_t declared) const override;

  // ---- End-record search ----

  // Sets endRecordOffset to the offset of the end record (the highest offset in the last
  // 66000 bytes holding 50 4B 05 06 whose 22-byte record and comment fit inside the file)
  // and returns it. With none: endRecordOffset := -1, status KV_INVALID_ARCHIVE "Can't
  // locate end of central directory in ZIP file %s", and the code is returned. The storage
  // object must be open.
  int64_t FindEndRecord();
  // Every end-record candidate, in the order ReadDirectory tries them (see the header
  // comment). Returns their number, or a negative code as FindEndRecord does.
  int32_t EndRecordCandidates(std::vector<int64_t> *candidates);

  // ---- What the last directory read found, and the directory being written ----

  int64_t GetEndRecordOffset() const { return endRecordOffset; }
  uint16_t GetThisDisk() const { return thisDisk; }
  uint16_t GetDirectoryDisk() const { return directoryDisk; }
  uint16_t GetEntriesThisDisk() const { return entriesThisDisk; }
  uint16_t GetEntriesTotal() const { return entriesTotal; }
  int64_t GetDirectorySize() const { return directorySize; }
  int64_t GetDirectoryStart() const { return directoryStart; }
  // Bytes found before the archive's recorded offsets (a self-extractor stub); 0 normally.
  int64_t GetPrependedBytes() const { return prependedBytes; }

  // The name of `entry` in its local header and directory record: a pointer into its
  // storage name (path-stripped when stripOnInsert is set, then as KVZipRecordName).
  const char *LocalName(const KVEntry *entry) const;

 private:
  // Reads the end record at endRecordOffset (and the Zip64 records it points to), sets the
  // five values, directoryOffset, the comment and prependedBytes (0 unless `allowShift`
  // lets it look for a directory moved by prepended bytes). Returns the status code.
  int32_t ReadEndRecord(bool allowShift);
  // Where the end records put the directory: its offset and length as recorded, and the
  // offset at which it should end (the end record, or the Zip64 end record when there is
  // one).
  struct DirectoryPlace {
    int64_t offset;
    int64_t length;
    int64_t end;
  };
  // The Zip64 part of ReadEndRecord: when a locator stands just before the end record, it
  // must lead to a Zip64 end record (at its recorded offset, or else right before the
  // locator) that agrees with `end`; that record's values then stand in the five values
  // and in `place`, and place->end becomes its offset. Returns the status code: an error
  // (KV_INVALID_ARCHIVE) for a locator of several disks or that leads nowhere, a value of
  // 2^63 or more, and a field of `end` that disagrees.
  int32_t ReadZip64EndRecord(const KVZipEndRecord &end, DirectoryPlace *place);
  // Walks the directory at directoryOffset: records must start there and be as many as the
  // end record counts. With `keep` each record becomes an entry of `list` (and the walk's
  // end is reported); without, it only checks. Returns the status code.
  int32_t WalkDirectory(KVEntryList *list, bool keep);
  // The walk's end at an end record after `records` records: refuses a number other than
  // the one the end record counts; with `keep` reports the end of the directory read.
  // Returns the status code.
  int32_t EndWalk(KVEntryList *list, int64_t records, bool keep);
  // One directory record whose signature is already in `bytes` (kZipCentralRecordSize
  // long): reads the rest of its fixed part into `bytes` and `record`, then its name, extra
  // field and comment, one after the other, into `variable`. Refuses a record cut short and
  // a field of 32768 bytes or more. Returns 0 or the negative status code.
  int32_t ReadDirectoryRecord(uint8_t *bytes, KVZipCentralRecord *record, std::vector<uint8_t> *variable);
  // The entry of one directory record (`variable` as ReadDirectoryRecord left it), added at
  // the end of `list` with engines and a storage object from the list's tool kit and the
  // record's format kept (KeepFormat). Returns 0 or the negative status code.
  int32_t AddRecordEntry(KVEntryList *list, const KVZipCentralRecord &record, const uint8_t *variable);
  // Reads the local header at the current position and leaves the position at the data.
  // Returns 0, or sets `reason` to a static text and returns KV_INVALID_ARCHIVE.
  // With `keepExtra` (a copy) the header's extra field is kept in the entry.
  int32_t SkipLocalHeader(KVEntry *entry, const char **reason, bool keepExtra);
  // Sets the status from the storage object's status when that is an error; returns it.
  int32_t TakeOverStorageError();

  int64_t endRecordOffset = -1;
  uint16_t thisDisk = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesThisDisk = 0;
  uint16_t entriesTotal = 0;
  int64_t directorySize = 0;
  int64_t directoryStart = 0;
  int64_t prependedBytes = 0;
  // The number of records the Zip64 end record counts; -1 without one (the 16-bit count,
  // which an old writer lets wrap past 65535, is then compared modulo 65536).
  int64_t expectedRecords = -1;
  // The member being written, from BeginMember to EndMember: its local header keeps room
  // for the Zip64 field.
  bool memberZip64Room = false;
  // The local header of the member SkipLocalHeader last read: its flags and time, and its
  // extra field when it was read (a copy, Zip64 sizes, an encrypted member); what
  // DecoderMemberFacts tells the decoder of the member being extracted.
  uint16_t localFlags = 0;
  uint16_t localTime = 0;
  std::string localExtra;
};

#endif  // KVZIP_ARCHIVE_PK_ARCHIVE_H
