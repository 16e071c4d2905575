// memory_storage.cpp - KVMemoryBase and KVMemory: storage over a block of memory.
#include "storage/memory_storage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "storage/allocation.h"

namespace {
// Moves data between the I/O buffer of a storage object and a block of memory. KVMemoryBase does
// the positioning and bookkeeping and leaves copying and growing to virtual methods, which
// KVMemory implements for a block it owns or one the user supplied. memorySize is the length of
// the block and size the length of the data; they may differ while writing, and Open makes them
// equal. Errors stay in status, which most steps consult before they touch the block.
constexpr int32_t kMemoryBufferSize = 4096;
constexpr int32_t kGrowthStep = 16384;
constexpr int32_t kDefaultBlockSize = 16384;
}  // namespace

// ---- KVMemoryBase ----

KVMemoryBase::KVMemoryBase(const char *text, int32_t caseMode)
    : KVStorage(text, kMemoryBufferSize, KV_STORAGE_MEMORY, caseMode), userOwned(0), memorySize(0) {}

int32_t KVMemoryBase::Open() {
  int32_t result = KVStorage::Open();
  return result < 0 ? result : 0;
}

int32_t KVMemoryBase::Create(int32_t sizeHint) {
  KVStorage::Create(sizeHint);
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (name.GetName()[0] == '\0') name = "KV.TMP";
  return 0;
}

int32_t KVMemoryBase::Close() {
  if (buffer != nullptr) {
    FlushBuffer();
    KVStorage::Close();
  }
  return status.GetStatusCode();
}

// A position equal to memorySize is valid and gives KV_END_OF_FILE. With a block of 10000 bytes
// and a buffer of 4096, a load at 8192 brings in the last 1808 and leaves filePosition at 10000,
// the end of the buffered bytes.
int32_t KVMemoryBase::LoadBuffer(int64_t position) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (buffer == nullptr) return NotOpenForReading();
  if (position < 0 || position > memorySize)
    return status.SetError(KV_SEEK_ERROR, "Attempt to read past end of the buffer in KVMemoryBase %s",
                           name.GetName());
  int32_t count = static_cast<int32_t>(memorySize - position);
  if (count > bufferSize) count = bufferSize;
  // Must be set before CopyFromMemory, which takes its byte count from readLimit.
  readLimit = count;
  if (count == 0) {
    readIndex = 0;
    return KV_END_OF_FILE;
  }
  CopyFromMemory(static_cast<int32_t>(position));
  AccumulateCrc(buffer, count);
  readIndex = 0;
  filePosition = position + count;
  Idle();
  return count;
}

// filePosition is where the waiting bytes belong in the block. With 16000 there, 4096 waiting and
// a block of 16384, 20096 bytes are needed and GrowMemory is called first. If it fails, the status
// it sets keeps later flushes from trying again.
int32_t KVMemoryBase::FlushBuffer() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (writeIndex > 0) {
    if (buffer == nullptr) return NotOpenForWriting();
    AccumulateCrc(buffer, writeIndex);
    const int64_t needed = filePosition + writeIndex;
    if (memorySize < needed && GrowMemory(needed) < 0) return status.GetStatusCode();
    CopyToMemory(static_cast<int32_t>(filePosition));
    filePosition += writeIndex;
    writeIndex = 0;
    // The size only rises here, so rewriting earlier bytes after a Seek does not cut off the data
    // behind them.
    if (size < filePosition) size = filePosition;
  }
  readIndex = 0;
  readLimit = 0;
  Idle();
  return 0;
}

int32_t KVMemoryBase::Seek(int64_t position) {
  // Waiting bytes belong at the old position, so they go out before filePosition changes; the
  // flush also empties the read buffer, which makes the next read load from the new place.
  FlushBuffer();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  // The bound is the length of the block, not of the data written, so a writer may skip ahead
  // within the block.
  if (position < 0 || position > memorySize)
    return status.SetError(KV_SEEK_ERROR, "Attempt to read past end of the buffer in KVMemoryBase %s",
                           name.GetName());
  filePosition = position;
  return 0;
}

int32_t KVMemoryBase::Rename(const char *newName, int32_t) {
  if (newName != nullptr) name = newName;
  return 0;
}

int32_t KVMemoryBase::UnRename(int32_t) {
  name.SwapWithOld();
  return 0;
}

int32_t KVMemoryBase::RenameToBackup(int32_t) {
  name.ChangeExtension(".bak");
  return 0;
}

int32_t KVMemoryBase::Truncate() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (KVStorage::Truncate() < 0) return status.GetStatusCode();
  // The size is a position inside the block, so it fits the block's 32-bit length.
  if (!userOwned) memorySize = static_cast<int32_t>(size);
  return 0;
}

// ---- KVMemory ----

KVMemory::KVMemory(const char *text, void *userBuffer, int32_t userSize, int32_t caseMode)
    : KVMemoryBase(text, caseMode), memory(nullptr) {
  if (userBuffer != nullptr) {
    userOwned = 1;
    memory = static_cast<uint8_t *>(userBuffer);
    // A negative size counts as an empty block.
    memorySize = userSize > 0 ? userSize : 0;
  }
}

KVMemory::~KVMemory() {
  if (!userOwned) KVRelease(memory);
  memory = nullptr;
}

int32_t KVMemory::Open() {
  KVMemoryBase::Open();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (memory == nullptr) {
    status.SetError(KV_CANT_OPEN_FILE, "Attempt to open KVMemory %s with no buffer allocated", name.GetName());
    KVStorage::Close();  // a failed Open leaves the object closed
    return status.GetStatusCode();
  }
  size = memorySize;
  return 0;
}

int32_t KVMemory::Create(int32_t sizeHint) {
  KVMemoryBase::Create(sizeHint);
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  // A block already present keeps its length and its old bytes until they are overwritten.
  if (memory != nullptr) return 0;
  int32_t length = sizeHint < 0 ? kDefaultBlockSize : sizeHint;
  // Zeroed, so that bytes skipped by a seek read as 0.
  memory = static_cast<uint8_t *>(KVAllocateZeroed(static_cast<size_t>(length)));
  if (memory == nullptr) {
    status.SetError(KV_MEMORY_ALLOCATION_FAILURE,
                    "Allocation failure when attempting to create a buffer of %ld bytes for KVMemory %s in _Create()",
                    static_cast<long>(length), name.GetName());
    KVStorage::Close();  // a failed Create leaves the object closed
    return status.GetStatusCode();
  }
  memorySize = length;
  return 0;
}

int32_t KVMemory::Close() {
  KVMemoryBase::Close();
  // After an error the block is left untrimmed, at its full length.
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (!userOwned && memory != nullptr) {
    if (size > 0) {
      void *trimmed = KVReallocate(memory, static_cast<size_t>(size));
      if (trimmed != nullptr) {
        memory = static_cast<uint8_t *>(trimmed);
        memorySize = static_cast<int32_t>(size);
      }
    } else if (size == 0) {
      // With no data the block goes altogether: a later Create allocates a new one, while Open
      // without a block reports KV_CANT_OPEN_FILE.
      KVRelease(memory);
      memory = nullptr;
      memorySize = 0;
    }
  }
  return 0;
}

int32_t KVMemory::Delete() {
  if (!userOwned) {
    KVRelease(memory);
    memory = nullptr;
    memorySize = 0;
  }
  return 0;
}

// Callers that need the length must read GetMemorySize first, because it is 0 afterwards.
uint8_t *KVMemory::TakeMemory() {
  if (userOwned) return nullptr;
  uint8_t *block = memory;
  memory = nullptr;
  memorySize = 0;
  return block;
}

int32_t KVMemory::HoldCopy(const void *bytes, int32_t count) {
  if (count < 0) count = 0;
  // KVAllocate gives a block of one byte for none, so an empty copy still has its block.
  auto *copy = static_cast<uint8_t *>(KVAllocate(static_cast<size_t>(count)));
  if (copy == nullptr)
    return status.SetError(KV_MEMORY_ALLOCATION_FAILURE,
                           "Allocation failure when attempting to allocate a buffer of %ld bytes for KVMemory %s",
                           static_cast<long>(count), name.GetName());
  if (count > 0) std::memcpy(copy, bytes, static_cast<size_t>(count));
  // The old block is freed only after the copy is made, so `bytes` may point into it and a failed
  // allocation leaves it in place. A user's block is merely let go, and the object owns its block
  // from here on.
  if (!userOwned) KVRelease(memory);
  userOwned = 0;
  memory = copy;
  memorySize = count;
  size = count;
  return 0;
}

std::unique_ptr<KVStorage> KVMemory::Spawn(const char *newName, int32_t storageType) const {
  if (storageType != KV_STORAGE_ANY && storageType != KV_STORAGE_MEMORY) return nullptr;
  // The new object starts without a block and with the default growth limit, not the one set on
  // this object.
  return KVMakeOwned<KVMemory>(newName, nullptr, 0, KV_MIXED);
}

// Does no range check of its own: LoadBuffer has already kept position plus readLimit within
// memorySize.
void KVMemory::CopyFromMemory(int32_t position) {
  std::memcpy(buffer, memory + position, static_cast<size_t>(readLimit));
}

// FlushBuffer has already grown the block to hold position plus writeIndex.
void KVMemory::CopyToMemory(int32_t position) {
  std::memcpy(memory + position, buffer, static_cast<size_t>(writeIndex));
}

int32_t KVMemory::GrowMemory(int64_t needed) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (userOwned)
    return status.SetError(KV_MEMORY_ALLOCATION_FAILURE,
                           "Attempt to write past the end of a user owned buffer for KVMemory %s", name.GetName());
  // A memory object's bytes are addressed in 32 bits: it holds at most 2147483647.
  if (needed < 0 || needed > longestBlock)
    return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, "Attempt to allocate a buffer of %ld bytes for KVMemory %s",
                           static_cast<long>(needed), name.GetName());
  // The block grows by at least its own length (and never by less than 16384 bytes), so a
  // long run of writes costs linear time even where every resize copies the block.
  const int64_t step = std::max<int64_t>(kGrowthStep, memorySize);
  // The sum is taken in 64 bits before it is capped: 1500000000 doubled would be 3000000000, which
  // does not fit in 32 bits and becomes 2147483647.
  const int64_t grownSize = std::min<int64_t>(static_cast<int64_t>(memorySize) + step, longestBlock);
  if (grownSize >= needed) {
    void *grown = KVReallocate(memory, static_cast<size_t>(grownSize));
    if (grown != nullptr) {
      memory = static_cast<uint8_t *>(grown);
      // The added bytes are cleared so that a gap left by a later seek reads as 0.
      std::memset(memory + memorySize, 0, static_cast<size_t>(grownSize - memorySize));
      memorySize = static_cast<int32_t>(grownSize);
      return 0;
    }
  }
  // Reached when the generous size could not be had or is still too small: a block of 1000 bytes
  // would grow to 17384, so a call for 50000 gets exactly that.
  void *exact = KVReallocate(memory, static_cast<size_t>(needed));
  if (exact != nullptr) {
    memory = static_cast<uint8_t *>(exact);
    // The test matters because a negative difference would turn into a huge unsigned count.
    if (needed > memorySize) std::memset(memory + memorySize, 0, static_cast<size_t>(needed - memorySize));
    memorySize = static_cast<int32_t>(needed);
    return 0;
  }
  return status.SetError(KV_MEMORY_ALLOCATION_FAILURE,
                         "Allocation failure when attempting to allocate a buffer of %ld bytes for KVMemory %s",
                         static_cast<long>(needed), name.GetName());
}
