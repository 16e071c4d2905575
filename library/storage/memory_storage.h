// memory_storage.h - storage objects over a block of memory.
//
// KVMemoryBase holds what does not depend on who owns the block: the transfer between the
// I/O buffer and the block, seeking within it and renaming (which only changes the name).
// KVMemory owns a growable block (library-owned: it doubles as it fills, by 16384 bytes at
// least, and is trimmed to the data at Close) or works on a block that the user supplied (user-owned: its
// size is fixed; it is never grown, trimmed or freed by the library).
//
// After Create, writing and Close the block holds exactly the data written, so Open reads
// back exactly that. A memory object is not flushed when destroyed.
#ifndef KV_STORAGE_MEMORY_STORAGE_H
#define KV_STORAGE_MEMORY_STORAGE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <algorithm>
#include <cstdint>

#include "storage/storage.h"

class KVMemoryBase : public KVStorage {
 public:
  // Base Open; returns its negative code or 0.
  int32_t Open() override;
  // Base Create; an empty name becomes "KV.TMP". Returns 0 or the status code.
  int32_t Create(int32_t sizeHint) override;
  // If open: flush, then base Close. Returns the status code.
  int32_t Close() override;
  // KV_SEEK_ERROR, "Attempt to read past end of the buffer in KVMemoryBase %s", for a
  // position outside 0..memorySize.
  int32_t LoadBuffer(int64_t position) override;
  int32_t FlushBuffer() override;
  int32_t Seek(int64_t position) override;
  // Renames change only the name; the delete-existing flag has no effect. They return 0.
  int32_t Rename(const char *newName, int32_t deleteExisting) override;
  int32_t UnRename(int32_t deleteExisting) override;
  int32_t RenameToBackup(int32_t deleteExisting) override;
  // size := Tell() (and memorySize too for a library-owned block).
  int32_t Truncate() override;

  // Copies readLimit bytes of the block at `position` into the I/O buffer.
  virtual void CopyFromMemory(int32_t position) = 0;
  // Copies writeIndex bytes of the I/O buffer into the block at `position`.
  virtual void CopyToMemory(int32_t position) = 0;
  // Makes the block at least `needed` bytes long. Returns 0 or a negative status code.
  virtual int32_t GrowMemory(int64_t needed) = 0;

  int32_t IsUserOwned() const { return userOwned; }
  int32_t GetMemorySize() const { return memorySize; }

  int32_t userOwned;   // nonzero when the user supplied the block
  int32_t memorySize;  // length of the block in bytes

 protected:
  KVMemoryBase(const char *text, int32_t caseMode);
};

class KVMemory : public KVMemoryBase {
 public:
  // With `userBuffer` not null the object works on that user-owned block of `userSize`
  // bytes (the caller keeps ownership and must keep it alive); otherwise it has no block
  // until Create makes one. The library's own objects use KV_MIXED.
  explicit KVMemory(const char *text, void *userBuffer = nullptr, int32_t userSize = 0,
                    int32_t caseMode = KV_MIXED);
  // Frees a library-owned block; nothing is flushed.
  ~KVMemory() override;

  // KV_CANT_OPEN_FILE, "Attempt to open KVMemory %s with no buffer allocated", without a
  // block; otherwise size := memorySize and reading runs over the whole block.
  int32_t Open() override;
  // Reuses an existing block (writing starts at 0) or allocates `sizeHint` bytes (16384
  // for -1). Returns 0 or the status code.
  int32_t Create(int32_t sizeHint) override;
  // Flushes and trims a library-owned block to `size` (frees it when nothing was written).
  int32_t Close() override;
  // Frees a library-owned block; returns 0.
  int32_t Delete() override;
  // A new library-owned KVMemory (KV_MIXED) for type -1 or 0, else null.
  std::unique_ptr<KVStorage> Spawn(const char *newName, int32_t storageType) const override;
  void CopyFromMemory(int32_t position) override;
  void CopyToMemory(int32_t position) override;
  int32_t GrowMemory(int64_t needed) override;

  // The block (null when there is none); owned by the object unless user-owned.
  uint8_t *GetMemory() const { return memory; }
  // Hands a library-owned block to the caller, who frees it with KVRelease; the object has
  // no block afterwards. Null for a user-owned block or none.
  uint8_t *TakeMemory();
  // The most bytes a library-owned block grows to as it fills (2147483647 unless set): a
  // reader that knows how long the data may be at most keeps the block from doubling past
  // it. Writing past it fails as writing past 2147483647 does.
  void SetLongestBlock(int32_t bytes) { longestBlock = std::max(bytes, 0); }
  // Makes a copy of `count` bytes (0 to 2147483647) its library-owned block, in place of
  // the one it had, and its size; an empty copy is a block of no bytes that Open reads as
  // empty. The object must be closed. Returns 0 or KV_MEMORY_ALLOCATION_FAILURE.
  int32_t HoldCopy(const void *bytes, int32_t count);

  uint8_t *memory;

 private:
  int32_t longestBlock = INT32_MAX;
};

#endif  // KV_STORAGE_MEMORY_STORAGE_H
