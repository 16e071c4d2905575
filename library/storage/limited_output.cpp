// limited_output.cpp - KVLimitedOutput (the limit on what one extracted member may write)
// and KVDiscardOutput.
#include "storage/limited_output.h"

// Lets a writer fill a target storage object's own buffer under a byte limit, and provides a
// second output that only counts and checksums what it is given. In the first, bytes land in room
// lent by the target's ReserveWrite; FlushBuffer checks them against the limit, commits them, has
// the target flush them and borrows room again. filePosition is the running total in both classes,
// and a negative status stays set, so later flushes return it at once. Detach ends the loan and
// must run before the target is used directly or destroyed.
KVLimitedOutput::KVLimitedOutput(KVStorage *targetIn, int64_t limitIn)
    : KVStorage(targetIn->GetName(), 0, targetIn->GetType(), KV_MIXED),
      target(targetIn),
      limit(limitIn),
      overflowed(false) {
  if (target->IsOpen()) UseLentBuffer(target->ReserveWrite());
  size = 0;
}

KVLimitedOutput::~KVLimitedOutput() { Detach(); }

void KVLimitedOutput::Detach() {
  if (target == nullptr) return;
  // The flush has to come before the loan ends, because the waiting bytes exist only in the
  // target's buffer. After an earlier error FlushBuffer returns at once and they are dropped.
  if (buffer != nullptr && writeIndex > 0) FlushBuffer();
  // An empty loan leaves no pointer into the target's buffer behind. The null target then makes a
  // second Detach return at once and a late FlushBuffer end in NotOpenForWriting.
  UseLentBuffer({});
  target = nullptr;
}

int32_t KVLimitedOutput::Open() { return status.GetStatusCode(); }

int32_t KVLimitedOutput::Create(int32_t) { return status.GetStatusCode(); }

int32_t KVLimitedOutput::Close() {
  Detach();
  return status.GetStatusCode();
}

int32_t KVLimitedOutput::LoadBuffer(int64_t) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  readIndex = 0;
  return KV_END_OF_FILE;
}

int32_t KVLimitedOutput::FlushBuffer() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (target == nullptr) return NotOpenForWriting();
  // With a limit of 100 and filePosition at 90, 10 waiting bytes pass and 11 are refused. A
  // refused batch is dropped whole, so the target stays at 90.
  if (writeIndex > 0 && limit >= 0 && writeIndex > limit - filePosition) {
    overflowed = true;
    writeIndex = 0;
    readIndex = readLimit = 0;
    return status.SetError(KV_WRITE_ERROR, "%s expands past the %ld bytes that its directory record declares",
                           name.GetName(), static_cast<long>(limit));
  }
  // The target flushes the bytes from the very room the decompressor filled, and runs its
  // own Idle (monitor report and message pump) as every flush does.
  target->CommitWrite(writeIndex);
  int32_t result = target->FlushStaged();
  // Counted even when the target's flush failed: Written() tells what was handed over, not what
  // was stored.
  filePosition += writeIndex;
  size = filePosition;
  writeIndex = 0;
  readIndex = readLimit = 0;
  if (result < 0) {
    TakeOver(target->GetStatus());
    UseLentBuffer({});
  } else {
    // The target's buffer is empty again: all of it is this object's room once more.
    UseLentBuffer(target->ReserveWrite());
  }
  return status.GetStatusCode();
}

int32_t KVLimitedOutput::Seek(int64_t position) {
  FlushBuffer();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (position != filePosition)
    return status.SetError(KV_SEEK_ERROR, "Seek failure on %s.  errno = %d", name.GetName(), 29);
  return 0;
}

int32_t KVLimitedOutput::Rename(const char *, int32_t) { return status.SetError(KV_LOGIC_ERROR, nullptr); }

int32_t KVLimitedOutput::UnRename(int32_t) { return status.SetError(KV_LOGIC_ERROR, nullptr); }

int32_t KVLimitedOutput::RenameToBackup(int32_t) { return status.SetError(KV_LOGIC_ERROR, nullptr); }

int32_t KVLimitedOutput::Delete() { return status.SetError(KV_LOGIC_ERROR, nullptr); }

std::unique_ptr<KVStorage> KVLimitedOutput::Spawn(const char *, int32_t) const { return nullptr; }

KVDiscardOutput::KVDiscardOutput(const char *nameIn) : KVStorage(nameIn, 4096, KV_STORAGE_MEMORY, KV_MIXED) {}

int32_t KVDiscardOutput::Close() {
  // A closed object has no buffer, so closing it again skips the flush.
  if (buffer != nullptr) FlushBuffer();
  return KVStorage::Close();
}

int32_t KVDiscardOutput::LoadBuffer(int64_t) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  readIndex = readLimit = 0;
  return KV_END_OF_FILE;
}

int32_t KVDiscardOutput::FlushBuffer() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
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

int32_t KVDiscardOutput::Seek(int64_t position) {
  // Flushing first brings filePosition up to the current end: with 4096 bytes flushed and 10
  // waiting, only position 4106 is accepted.
  FlushBuffer();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (position != filePosition)
    return status.SetError(KV_SEEK_ERROR, "Seek failure on %s.  errno = %d", name.GetName(), 29);
  return 0;
}

int32_t KVDiscardOutput::Rename(const char *, int32_t) { return status.GetStatusCode(); }

int32_t KVDiscardOutput::UnRename(int32_t) { return status.GetStatusCode(); }

int32_t KVDiscardOutput::RenameToBackup(int32_t) { return status.GetStatusCode(); }

int32_t KVDiscardOutput::Delete() { return status.GetStatusCode(); }

std::unique_ptr<KVStorage> KVDiscardOutput::Spawn(const char *, int32_t) const { return nullptr; }
