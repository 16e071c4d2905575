// limited_output.h - KVLimitedOutput: a stand-in storage object through which a decompressor
// writes into another storage object (the target), refusing every byte beyond a limit (for
// Extract, the size that a member's directory record declares).
//
// Its write buffer is the room the target reserves for it (the target's ReserveWrite), lent
// and never owned: a writer fills it in place and each flush commits those bytes to the
// target (CommitWrite) and runs the target's own FlushStaged, then takes the room the target
// reserves afresh. No byte is copied on the way. The target must be open for writing when
// the stand-in is made and must stay open, and receive no other calls, until Detach. The
// target keeps the CRC-32 (the caller starts it); the stand-in computes none.
//
// A flush that would take the data past the limit writes nothing, sets KV_WRITE_ERROR with
// "%s expands past the %ld bytes that its directory record declares" (the target's name)
// and marks the output as overflowed; every later flush returns that code.
#ifndef KV_STORAGE_LIMITED_OUTPUT_H
#define KV_STORAGE_LIMITED_OUTPUT_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>

#include "storage/storage.h"

class KVLimitedOutput : public KVStorage {
 public:
  // `limit` is the most bytes that may reach `target`; a negative limit means no limit.
  KVLimitedOutput(KVStorage *target, int64_t limit);
  // Detaches first when still attached.
  ~KVLimitedOutput() override;

  // The target is already open: both return the status code without doing anything.
  int32_t Open() override;
  int32_t Create(int32_t sizeHint) override;
  // Flushes and detaches. Returns the status code.
  int32_t Close() override;
  // The stand-in only writes: end of data.
  int32_t LoadBuffer(int64_t position) override;
  // Commits the waiting bytes to the target and runs its FlushStaged, unless they pass the
  // limit. A failure of the target's flush becomes this object's status.
  int32_t FlushBuffer() override;
  // Flushes; only the current end is a valid position (KV_SEEK_ERROR otherwise).
  int32_t Seek(int64_t position) override;
  // Renames and deletion belong to the target; the stand-in refuses them (KV_LOGIC_ERROR).
  int32_t Rename(const char *newName, int32_t deleteExisting) override;
  int32_t UnRename(int32_t deleteExisting) override;
  int32_t RenameToBackup(int32_t deleteExisting) override;
  int32_t Delete() override;
  // Null: a stand-in is never a prototype.
  std::unique_ptr<KVStorage> Spawn(const char *newName, int32_t storageType) const override;

  // Flushes what waits and gives the lent room back. Safe to call twice.
  void Detach();
  // True when a flush was refused because of the limit.
  bool Overflowed() const { return overflowed; }
  // Bytes handed to the target so far.
  int64_t Written() const { return filePosition; }

 private:
  KVStorage *target;
  int64_t limit;
  bool overflowed;
};

// KVDiscardOutput: a storage object that takes every byte and keeps none, for Test, which
// expands members exactly as Extract does without creating their files. It counts the bytes
// (Tell, GetSize) and keeps the CRC-32 of what passes through when InitCrc32 started it.
// Create gives it its buffer (4096 bytes); it never reads.
class KVDiscardOutput : public KVStorage {
 public:
  // `name` is only for messages (the member's name).
  explicit KVDiscardOutput(const char *name);
  ~KVDiscardOutput() override = default;

  // Flushes and frees the buffer.
  int32_t Close() override;
  // End of data: the output has nothing to read.
  int32_t LoadBuffer(int64_t position) override;
  // Adds the waiting bytes to the CRC and the count, then drops them.
  int32_t FlushBuffer() override;
  // Flushes; only the current end is a valid position (KV_SEEK_ERROR otherwise).
  int32_t Seek(int64_t position) override;
  // There is no medium: renames and deletion succeed without doing anything.
  int32_t Rename(const char *newName, int32_t deleteExisting) override;
  int32_t UnRename(int32_t deleteExisting) override;
  int32_t RenameToBackup(int32_t deleteExisting) override;
  int32_t Delete() override;
  // Null: the output is never a prototype.
  std::unique_ptr<KVStorage> Spawn(const char *newName, int32_t storageType) const override;
};

#endif  // KV_STORAGE_LIMITED_OUTPUT_H
