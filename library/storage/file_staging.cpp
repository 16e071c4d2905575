// file_staging.cpp - KVFileStaging: gathered writes and read-ahead over the host file calls.
#include "storage/file_staging.h"

#include <cerrno>
#include <cstring>

#include "storage/allocation.h"
#include "storage/host_files.h"

// Gathers consecutive writes in one buffer and serves reads from large fills of that same buffer.
// Because both uses share the memory, an accepted Write first invalidates the read-ahead, while
// Read relies on the owner having called Send: a fill overwrites gathered bytes without checking
// for them. Write calls Send itself when new bytes do not continue the gathered ones or do not
// fit. Attach resets the state without sending, so pending bytes must go out before it.
KVFileStaging::~KVFileStaging() { KVRelease(area); }

void KVFileStaging::Attach(int32_t newHandle, bool newReadOnly) {
  Attach(newHandle, newReadOnly, newHandle < 0 || kvHostFiles.regularFile(newHandle));
}

void KVFileStaging::Attach(int32_t newHandle, bool newReadOnly, bool regular) {
  handle = newHandle;
  readOnly = newReadOnly;
  direct = newHandle >= 0 && !regular;
  pendingLength = 0;
  readLength = -1;
  readAtEnd = false;
}

void KVFileStaging::Detach() {
  Attach(-1, false);
  KVRelease(area);
  area = nullptr;
  noArea = false;
}

// A failed allocation is remembered in noArea, so it is not retried on each call; Detach clears
// it.
bool KVFileStaging::Area() {
  if (area == nullptr && !noArea) {
    area = static_cast<uint8_t *>(KVAllocate(static_cast<size_t>(kCapacity)));
    noArea = area == nullptr;
  }
  return area != nullptr;
}

int32_t KVFileStaging::Read(int64_t offset, void *data, int32_t count) {
  if (count <= 0) return 0;
  if (direct) return kvHostFiles.read(handle, data, count, -1);
  // The area's last fill met the end of the file right here: nothing more to read.
  if (readLength >= 0 && readAtEnd && offset == readStart + readLength) return 0;
  if (readLength >= 0 && offset >= readStart && offset - readStart < readLength) {
    // After a fill of 10000 bytes from 0, a read of 4096 at 8192 finds 1808 available and returns
    // them, as the file ended there. After a full fill, a request running past the area refills
    // from its own offset instead.
    const int32_t available = readLength - static_cast<int32_t>(offset - readStart);
    // Serve from the area when it holds the whole request, or the file ends inside it.
    if (available >= count || readAtEnd) {
      int32_t n = available < count ? available : count;
      std::memcpy(data, area + (offset - readStart), static_cast<size_t>(n));
      return n;
    }
  }
  if (count > kCapacity || !Area()) return kvHostFiles.read(handle, data, count, offset);
  // Cleared before the host call: if the read fails, the area may no longer match the old range.
  readLength = -1;
  const int32_t fill = kCapacity;
  int32_t got = kvHostFiles.read(handle, area, fill, offset);
  if (got < 0) return -1;
  readStart = offset;
  readLength = got;
  readAtEnd = got < fill;
  int32_t n = got < count ? got : count;
  std::memcpy(data, area, static_cast<size_t>(n));
  return n;
}

bool KVFileStaging::Send(Failure *failure) {
  if (pendingLength == 0) return true;
  // A short write need not set errno, so a stale value must not be reported.
  errno = 0;
  int32_t written = kvHostFiles.write(handle, area, pendingLength, pendingStart);
  int error = errno;
  bool complete = written == pendingLength;
  if (!complete) {
    failure->result = written;
    failure->error = error;
    failure->lostStaged = true;
    // With 500 bytes pending at 1000, a result of 200 gives 1200, and -1 gives 1000.
    failure->end = pendingStart + (written > 0 ? written : 0);
  }
  pendingLength = 0;
  return complete;
}

bool KVFileStaging::Write(int64_t offset, const void *data, int32_t count, Failure *failure) {
  if (count <= 0) return true;
  if (readOnly || handle < 0) {
    // Nothing is gathered for a handle that cannot be written: it refuses now.
    failure->result = -1;
    failure->error = EBADF;
    failure->lostStaged = false;
    return false;
  }
  if (direct) offset = -1;  // the handle's own position, which the owner keeps in step
  readLength = -1;
  // Subtracting from kCapacity keeps the test from overflowing for a huge count.
  if (pendingLength > 0 && (offset != pendingStart + pendingLength || count > kCapacity - pendingLength)) {
    if (!Send(failure)) return false;
  }
  if (direct || count > kCapacity || !Area()) {
    errno = 0;
    int32_t written = kvHostFiles.write(handle, data, count, offset);
    if (written == count) return true;
    failure->result = written;
    failure->error = errno;
    failure->lostStaged = false;
    return false;
  }
  if (pendingLength == 0) pendingStart = offset;
  std::memcpy(area + pendingLength, data, static_cast<size_t>(count));
  pendingLength += count;
  return true;
}

bool KVFileStaging::Patch(int64_t offset, const void *data, int32_t count) {
  if (count < 0 || pendingLength == 0) return false;
  const int64_t start = offset - pendingStart;
  // A range only partly inside the gathered bytes is refused whole.
  if (start < 0 || start + count > pendingLength) return false;
  if (count > 0) std::memcpy(area + start, data, static_cast<size_t>(count));
  return true;
}
