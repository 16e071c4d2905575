// bounded_output.cpp - KVBoundedOutput: the limit on what one extracted member may write.
#include "archive/bounded_output.h"

// Bytes are written straight into the target's buffer, so nothing is copied on the way through.
// The target must not be null, because the initializers already read from it, and it must outlive
// this object or the call to Detach.
KVBoundedOutput::KVBoundedOutput(KVStorage *targetIn, int32_t limitIn)
    : KVStorage(targetIn->GetName(), targetIn->bufferSize, targetIn->typeCode, KV_MIXED),
      target(targetIn),
      limit(limitIn),
      overflowed(false) {
  buffer = target->buffer;
  size = 0;
}

KVBoundedOutput::~KVBoundedOutput() { Detach(); }

void KVBoundedOutput::Detach() {
  // A cleared target marks the work as done, so the destructor running after Close flushes nothing
  // a second time.
  if (target == nullptr) return;
  if (buffer != nullptr && writeIndex > 0) FlushBuffer();
  // The buffer is the target's: the base destructor must not free it.
  buffer = nullptr;
  target = nullptr;
}

int32_t KVBoundedOutput::Open() { return status.code; }

int32_t KVBoundedOutput::Create(int32_t) { return status.code; }

int32_t KVBoundedOutput::Close() {
  Detach();
  return status.code;
}

int32_t KVBoundedOutput::LoadBuffer(int32_t) {
  if (status.code < 0) return status.code;
  readIndex = 0;
  return KV_END_OF_FILE;
}

int32_t KVBoundedOutput::FlushBuffer() {
  if (status.code < 0) return status.code;
  if (target == nullptr) return NotOpenForWriting();
  // The test runs before the target sees the bytes, and a buffer that would cross the limit is
  // refused whole. With limit 1000 and filePosition 900, 100 pending bytes pass but 101 are
  // refused; what earlier flushes passed on stays in the target. A negative limit turns the test
  // off.
  if (writeIndex > 0 && limit >= 0 && writeIndex > limit - filePosition) {
    overflowed = true;
    writeIndex = 0;
    readIndex = readLimit = 0;
    return status.SetError(KV_WRITE_ERROR, "%s expands past the %ld bytes that its directory record declares",
                           name.GetName(), static_cast<long>(limit));
  }
  // The target flushes the bytes from the very buffer the decompressor filled, and runs its
  // own Idle (monitor report and message pump) as every flush does.
  target->writeIndex = writeIndex;
  int32_t result = target->FlushBuffer();
  filePosition += writeIndex;
  size = filePosition;
  writeIndex = 0;
  readIndex = readLimit = 0;
  // Taking over the target's error makes every later flush return at the first test, so no more
  // bytes are handed to a target that has failed.
  if (result < 0) status = target->status;
  return status.code;
}

// Flushing first makes filePosition count the buffered bytes as well. With 300 bytes flushed and
// 50 pending, only Seek(350) succeeds; the output cannot move backward or skip ahead.
int32_t KVBoundedOutput::Seek(int32_t position) {
  FlushBuffer();
  if (status.code < 0) return status.code;
  if (position != filePosition)
    return status.SetError(KV_SEEK_ERROR, "Seek failure on %s.  errno = %d", name.GetName(), 29);
  return 0;
}

int32_t KVBoundedOutput::Rename(const char *, int32_t) { return status.SetError(KV_LOGIC_ERROR, nullptr); }

int32_t KVBoundedOutput::UnRename(int32_t) { return status.SetError(KV_LOGIC_ERROR, nullptr); }

int32_t KVBoundedOutput::RenameToBackup(int32_t) { return status.SetError(KV_LOGIC_ERROR, nullptr); }

int32_t KVBoundedOutput::Delete() { return status.SetError(KV_LOGIC_ERROR, nullptr); }

KVStorage *KVBoundedOutput::Spawn(const char *, int32_t) const { return nullptr; }

KVDiscardOutput::KVDiscardOutput(const char *nameIn) : KVStorage(nameIn, 4096, KV_STORAGE_MEMORY, KV_MIXED) {}

int32_t KVDiscardOutput::Close() {
  // The last, partly filled buffer must go through FlushBuffer before the base class closes, or
  // its bytes would be absent from the CRC and the size.
  if (buffer != nullptr) FlushBuffer();
  return KVStorage::Close();
}

int32_t KVDiscardOutput::LoadBuffer(int32_t) {
  if (status.code < 0) return status.code;
  readIndex = readLimit = 0;
  return KV_END_OF_FILE;
}

// Bytes are counted and added to the CRC, then dropped by resetting writeIndex. A 10000-byte
// member that fills the 4096-byte buffer each time arrives as 4096, 4096 and 1808 bytes and leaves
// size at 10000.
int32_t KVDiscardOutput::FlushBuffer() {
  if (status.code < 0) return status.code;
  if (writeIndex > 0) {
    if (buffer == nullptr) return NotOpenForWriting();
    AccumulateCrc(buffer, writeIndex);
    filePosition += writeIndex;
    size = filePosition;
    writeIndex = 0;
  }
  readIndex = readLimit = 0;
  return 0;
}

int32_t KVDiscardOutput::Seek(int32_t position) {
  FlushBuffer();
  if (status.code < 0) return status.code;
  if (position != filePosition)
    return status.SetError(KV_SEEK_ERROR, "Seek failure on %s.  errno = %d", name.GetName(), 29);
  return 0;
}

// There is no stored file to rename or delete, so these operations change nothing and return the
// current status, which still shows an earlier error.
int32_t KVDiscardOutput::Rename(const char *, int32_t) { return status.code; }

int32_t KVDiscardOutput::UnRename(int32_t) { return status.code; }

int32_t KVDiscardOutput::RenameToBackup(int32_t) { return status.code; }

int32_t KVDiscardOutput::Delete() { return status.code; }

KVStorage *KVDiscardOutput::Spawn(const char *, int32_t) const { return nullptr; }
