// entry.h - KVEntry: one archive member, or one file that is to become a member.
//
// An entry describes a member by its storage object (whose name is the member's name and
// whose size, time stamp and attributes are the member's), the two engines that put it into
// an archive and take it out again, its comment, and what the archive directory says about
// it: compressed size, position and CRC-32. Its mark selects it for archive operations.
//
// Entries live in the ring of a KVEntryList (entry_list.h). An entry made with a storage
// object joins the end of its list's ring; one made without a storage object stays alone
// (its next and previous are itself) and only its destructor frees it.
//
// Ownership: an entry owns its comment, storage object, compressor and decompressor (held
// in std::unique_ptr) and destroys all four (through their virtual destructors) when it is
// destroyed. The Set... operations below take over a new object and hand the one they
// replace back to the caller.
#ifndef KVZIP_ARCHIVE_ENTRY_H
#define KVZIP_ARCHIVE_ENTRY_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>
#include <string>

#include "storage/allocation.h"

class KVStorage;
class KVCompressor;
class KVDecompressor;
class KVEntryList;

class KVEntry {
 public:
  // Makes an entry for `list` and takes over the three objects (each may be null): no
  // comment, compressedSize and compressedPosition -1, crc32 0xFFFFFFFF, mark 1. When
  // `storage` is not null and `list` is not null, the entry joins the end of the list's
  // ring. Allocate with KVMakeOwned where a failure must give null.
  KVEntry(KVEntryList *list, std::unique_ptr<KVStorage> storage,
          std::unique_ptr<KVCompressor> compressor, std::unique_ptr<KVDecompressor> decompressor);

  // Destroys the comment, storage object, compressor and decompressor, and unlinks the
  // entry from its ring.
  ~KVEntry();

  KVEntry(const KVEntry &) = delete;
  KVEntry &operator=(const KVEntry &) = delete;

  // The next entry of the ring, or null when the next one is the list's head (or the entry
  // is in no ring).
  KVEntry *GetNextEntry() const;
  // The previous entry of the ring, or null when the previous one is the list's head (or
  // the entry is in no ring).
  KVEntry *GetPreviousEntry() const;

  // The list the entry was made for (may be null). The list must outlive the entry.
  KVEntryList *GetList() const { return list; }
  // True when the entry is linked into a ring.
  bool IsLinked() const { return next != this; }

  // The owned objects (may be null); the caller must not destroy them.
  KVStorage *GetStorage() const { return storage.get(); }
  KVCompressor *GetCompressor() const { return compressor.get(); }
  KVDecompressor *GetDecompressor() const { return decompressor.get(); }

  // Take over a new object (may be null) without linking or unlinking the entry, and give
  // back the old one.
  std::unique_ptr<KVStorage> SetStorage(std::unique_ptr<KVStorage> newStorage);
  std::unique_ptr<KVCompressor> SetCompressor(std::unique_ptr<KVCompressor> newCompressor);
  std::unique_ptr<KVDecompressor> SetDecompressor(std::unique_ptr<KVDecompressor> newDecompressor);

  // Bytes of the member's compressed data, -1 while unknown.
  int64_t GetCompressedSize() const { return compressedSize; }
  void SetCompressedSize(int64_t size) { compressedSize = size; }
  // Offset in the archive of the member's first byte (a ZIP local header), -1 while unknown.
  int64_t GetCompressedPosition() const { return compressedPosition; }
  void SetCompressedPosition(int64_t position) { compressedPosition = position; }
  // CRC-32 of the uncompressed data as the storage layer keeps it: the register started at
  // all ones and not inverted at the end (the complement of the CRC a ZIP file carries).
  uint32_t GetCrc32() const { return crc32; }
  void SetCrc32(uint32_t crc) { crc32 = crc; }
  // Set by the compress loop when the member holds its data unchanged (as the copy engine
  // writes them) although its compressor deflates: the deflated form would not have been
  // smaller (KVArchive::SetStoreIncompressible). The member is then described as stored.
  // Cleared when the member is compressed again.
  bool IsStoredInstead() const { return storedInstead; }
  void SetStoredInstead(bool stored) { storedInstead = stored; }

  // The comment, or null when the entry has none. Valid until the comment changes or the
  // entry is destroyed.
  const char *GetComment() const { return comment.get(); }
  // Replaces the comment with a copy of `text`; null leaves no comment. Returns KV_SUCCESS,
  // or KV_MEMORY_ALLOCATION_FAILURE when the copy cannot be had: the entry is then left
  // without a comment and the status of the entry's list receives the code and the detail
  // "Failed to allocate memory when adding comment to storage object <name>".
  int32_t SetComment(const char *text);

  // Keeps a copy of `text`, the member's name as UTF-8 (KVZipNameUtf8), for callers that
  // hold a pointer to it (KVEntryGetNameUtf8), and returns that copy. The copy is replaced
  // only when `text` differs from it, so the pointer stays valid while the name stays the
  // same, and until the entry is destroyed. Null when memory for a new copy cannot be had
  // (the old copy is then kept).
  const char *KeepNameUtf8(const std::string &text);

  // Marks: nonzero means selected. SetMarkState keeps the low 16 bits of `state`.
  int16_t GetMark() const { return mark; }
  bool IsMarked() const { return mark != 0; }
  KVEntry *SetMark() {
    mark = 1;
    return this;
  }
  KVEntry *ClearMark() {
    mark = 0;
    return this;
  }
  KVEntry *SetMarkState(int32_t state) {
    mark = static_cast<int16_t>(static_cast<uint16_t>(state & 0xFFFF));
    return this;
  }

  // 1 when another marked entry of `otherList` has the same storage name as this entry,
  // else 0. Names compare byte for byte when this entry's name has the case rule KV_MIXED,
  // otherwise without regard to ASCII case; only this entry's rule decides. This entry
  // itself is skipped, so `otherList` may be the entry's own list. An entry without a
  // storage object has no name and is never a duplicate, nor a namesake of another entry.
  int32_t Duplicate(const KVEntryList *otherList) const;

  // compressedSize * 100 / uncompressed size (truncated; 2147483647 when the quotient is
  // larger), or -1 when either size is 0 or less (or the entry has no storage object).
  int32_t CompressionRatio() const;

  // Values of its own that an archive format keeps from a directory it read, so that
  // a rewritten directory can describe a member that has no engine (a ZIP member that is
  // encrypted or uses an unknown method keeps its method and flags). -1 while unknown.
  int32_t GetFormatMethod() const { return formatMethod; }
  int32_t GetFormatFlags() const { return formatFlags; }
  void SetFormatInfo(int32_t method, int32_t flags) {
    formatMethod = method;
    formatFlags = flags;
  }

  // What a ZIP directory record says of a member beyond its method and flags, kept from the
  // directory it was read from so that a rewritten record says it again: the version made
  // by (-1 for a member that was not read from an archive), the external and internal
  // attributes, the
  // directory record's extra field, and the local header's extra field (known once a copy
  // has read the local header; until then localExtraKnown is false). A Unicode Path field
  // whose CRC matched gives `unicode`: the name, and the header name it was read with (null
  // otherwise).
  struct UnicodePath {
    std::string name;
    std::string readWith;
  };
  struct FormatRecord {
    int32_t madeBy = -1;
    uint32_t externalAttributes = 0;
    uint16_t internalAttributes = 0;
    bool localExtraKnown = false;
    std::string centralExtra;
    std::string localExtra;
    // Rare, so kept apart: an entry list may hold a great many entries.
    std::unique_ptr<UnicodePath> unicode;
    // Of a member made here (madeBy -1): 1 or 0 once its local header is written with the
    // UTF-8 flag or without, so that a directory record written later says the same; -1
    // before.
    int8_t createdUtf8 = -1;
  };
  FormatRecord &GetFormatRecord() { return formatRecord; }
  const FormatRecord &GetFormatRecord() const { return formatRecord; }

 private:
  friend class KVEntryList;

  // Ring links, used by KVEntryList only. LinkBefore puts this (unlinked) entry just
  // before `position`; Unlink makes it stand alone again.
  void LinkBefore(KVEntry *position);
  void Unlink();
  bool IsHeadOfList() const;

  KVBlock<char> comment;
  KVBlock<char> nameUtf8;  // null until KeepNameUtf8 is first called
  KVEntry *next;
  KVEntry *previous;
  KVEntryList *list;
  int64_t compressedSize = -1;
  int64_t compressedPosition = -1;
  uint32_t crc32 = 0xFFFFFFFFu;
  int16_t mark = 1;
  bool storedInstead = false;
  std::unique_ptr<KVStorage> storage;
  std::unique_ptr<KVCompressor> compressor;
  std::unique_ptr<KVDecompressor> decompressor;
  int32_t formatMethod = -1;
  int32_t formatFlags = -1;
  FormatRecord formatRecord;
};

#endif  // KVZIP_ARCHIVE_ENTRY_H
