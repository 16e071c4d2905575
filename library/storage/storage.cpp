// storage.cpp - KVStorage: buffered transfer, CRC-32, Idle, counted strings and the guards.
#include "storage/storage.h"

#if KVZIP_WITH_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kvplatform.h"
#include "storage/allocation.h"
#include "storage/monitor.h"

// No buffer is allocated here; that waits for Open or Create. A size of -1 means not known yet. A
// failed copy of the name sets an error, which makes Open and Create return at once.
KVStorage::KVStorage(const char *text, int32_t bufferSizeIn, int32_t typeCodeIn, int32_t caseMode)
    : buffer(nullptr),
      readLimit(0),
      writeIndex(0),
      readIndex(0),
      filePosition(0),
      size(-1),
      crc(0xFFFFFFFFu),
      crcEnabled(0),
      created(0),
      typeCode(typeCodeIn),
      bufferSize(bufferSizeIn),
      monitor(nullptr),
      name(text, caseMode) {
  if (!name.IsValid())
    status.SetError(KV_CANT_ALLOCATE_BUFFER, "Allocation of buffer failed in KVStorage constructor");
}

KVStorage::~KVStorage() {
  // A lent buffer belongs to someone else and is just forgotten; an owned one is freed even when
  // the object is destroyed while open.
  if (!bufferLent) KVRelease(buffer);
  buffer = nullptr;
}

// An object without data of its own still writes a count of 0, which ReadObjectData reads and
// drops, so both sides stay in step in the stream.
int32_t KVStorage::WriteObjectData(KVStorage *target) { return target->WriteVxShort(0); }

int32_t KVStorage::ReadObjectData(KVStorage *source) {
  int16_t ignored;
  return source->ReadVxShort(&ignored);
}

int32_t KVStorage::WildCardMatch(const char *pattern) const {
  if (typeCode != KV_STORAGE_FILE || name.GetCaseMode() != KV_MIXED) return name.WildCardMatch(pattern);
  // A file name kept as KV_MIXED is matched without regard to case through a temporary name:
  // "Readme.TXT" matches "*.txt". The object's own name and rule stay as they are.
  KVName folded(name.GetName(), KV_MIXED_NOCASE);
  return folded.WildCardMatch(pattern);
}

int32_t KVStorage::Open() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  return StartTransfer();
}

int32_t KVStorage::Create(int32_t) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  size = 0;
  created = 1;
  return StartTransfer();
}

// The common start of Open and Create. A buffer already present is kept, and the positions and the
// CRC-32 register go back to their starting values, so nothing of an earlier use carries over.
int32_t KVStorage::StartTransfer() {
  if (bufferSize != 0 && buffer == nullptr)
    buffer = static_cast<uint8_t *>(KVAllocate(static_cast<size_t>(bufferSize)));
  crc = 0xFFFFFFFFu;
  crcEnabled = 0;
  crcLength = 0;
  readLimit = writeIndex = readIndex = filePosition = 0;
  if (buffer == nullptr)
    return status.SetError(KV_CANT_ALLOCATE_BUFFER, "Allocation of buffer failed in Open()");
  return 0;
}

int32_t KVStorage::Close() {
  // This body writes nothing out, so staged bytes must be flushed before it runs. Clearing
  // bufferLent makes the next buffer, allocated by StartTransfer, count as owned.
  if (!bufferLent) KVRelease(buffer);
  buffer = nullptr;
  bufferLent = false;
  return status.GetStatusCode();
}

int32_t KVStorage::Truncate() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  int64_t position = Tell();
  if (Seek(position) < 0) return status.GetStatusCode();
  size = position;
  return 0;
}

int32_t KVStorage::Commit() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (writeIndex > 0) return FlushStaged();
  return 0;
}

int32_t KVStorage::FlushStaged() { return FlushBuffer(); }

int32_t KVStorage::LoadStaged(int64_t position) { return LoadBuffer(position); }

int32_t KVStorage::SeekStaged(int64_t position) { return Seek(position); }

// The monitor hears the position before messages are pumped. A window handler run by the pump may
// close this object, so callers have to check the buffer again afterwards.
void KVStorage::Idle() {
  if (monitor != nullptr) monitor->ReportPosition(Tell(), this);
  PlatPumpMessages();
}

int32_t KVStorage::MakeWriteRoom() {
  if (buffer == nullptr) return NotOpenForWriting();
  if (FlushStaged() < 0) return status.GetStatusCode();
  return 0;
}

int32_t KVStorage::NotOpenForReading() {
  // An earlier error is kept, since it names the real cause. Otherwise EBADF is reported as a
  // fixed value, because no system call was made that could have set errno.
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  return status.SetError(KV_READ_ERROR, "Read failure on %s.  errno = %d", name.GetName(), EBADF);
}

int32_t KVStorage::NotOpenForWriting() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  return status.SetError(KV_WRITE_ERROR, "Write failure on %s.  result = %d, errno = %d",
                         name.GetName(), -1, EBADF);
}

// Returns the number of bytes delivered, which is below `count` when a load reports failure or the
// end of data. With 4 bytes waiting and 10 wanted, it copies 4, loads the next block and copies 6.
// A successful load must leave at least one byte, or the loop would not advance.
int32_t KVStorage::ReadBuffer(void *data, int32_t count) {
  uint8_t *out = static_cast<uint8_t *>(data);
  int32_t delivered = 0;
  while (delivered < count) {
    int32_t available = readLimit - readIndex;
    if (available <= 0) {
      if (LoadStaged(filePosition) < 0) return delivered;
      continue;
    }
    int32_t chunk = std::min(available, count - delivered);
    std::memcpy(out + delivered, buffer + readIndex, static_cast<size_t>(chunk));
    readIndex += chunk;
    delivered += chunk;
  }
  return delivered;
}

int32_t KVStorage::WriteBuffer(const void *data, int32_t count) {
  if (status.GetStatusCode() < 0) return 0;
  const uint8_t *in = static_cast<const uint8_t *>(data);
  int32_t accepted = 0;
  while (accepted < count) {
    // Tested in each round, not once before the loop, because the flush below may let a window
    // handler close the object.
    if (buffer == nullptr) {
      NotOpenForWriting();
      return accepted;
    }
    int32_t room = bufferSize - writeIndex;
    // A full buffer is flushed when more bytes are to come, so data that fills it exactly stays
    // staged. With a bufferSize of 4096 and writeIndex at 4000, 200 bytes go in as 96, a flush and
    // 104.
    if (room <= 0) {
      if (FlushStaged() < 0) return accepted;
      continue;
    }
    int32_t chunk = std::min(room, count - accepted);
    std::memcpy(buffer + writeIndex, in + accepted, static_cast<size_t>(chunk));
    writeIndex += chunk;
    accepted += chunk;
  }
  return accepted;
}

// Shows loaded bytes without moving past them; the caller does that with Consume. `min` is held to
// what the buffer can contain. Near the end of the data the block may be shorter than `min`, and
// it is empty when a load fails.
std::span<const uint8_t> KVStorage::PeekRead(int32_t min) {
  min = std::clamp(min, 1, std::max(bufferSize, 1));
  int32_t available = readLimit - readIndex;
  if (available >= min) return {buffer + readIndex, static_cast<size_t>(available)};
  if (available <= 0) {
    if (LoadStaged(filePosition) < 0) return {};
  } else {
    // The bytes still waiting are loaded again at the head of the next block. They were
    // counted for the CRC-32 when first loaded, so only the new ones are counted now.
    const int16_t accumulating = crcEnabled;
    crcEnabled = 0;
    int32_t loaded = LoadStaged(Tell());
    crcEnabled = accumulating;
    if (loaded < 0) return {};
    // With 10 bytes waiting and 4096 loaded, the CRC-32 takes the 4086 bytes after the first 10.
    if (loaded > available) AccumulateCrc(buffer + available, loaded - available);
  }
  return {buffer + readIndex, static_cast<size_t>(readLimit - readIndex)};
}

// Lends the free end of the buffer for writing in place. writeIndex is not moved here, so bytes
// put there do not count as written until the caller advances it. A flush or a close makes the
// span invalid.
std::span<uint8_t> KVStorage::ReserveWrite(int32_t min) {
  if (buffer == nullptr || status.GetStatusCode() < 0) return {};
  min = std::clamp(min, 1, std::max(bufferSize, 1));
  if (bufferSize - writeIndex < min && FlushStaged() < 0) return {};
  // A flush may run a window handler that closes the object.
  if (buffer == nullptr || status.GetStatusCode() < 0) return {};
  return {buffer + writeIndex, static_cast<size_t>(bufferSize - writeIndex)};
}

bool KVStorage::PatchWritten(int64_t position, const void *bytes, int32_t count) {
  if (buffer == nullptr || count < 0 || status.GetStatusCode() < 0) return false;
  if (position < 0 || position > filePosition + writeIndex) return false;
  // Relative to the buffer, and negative when the patch begins in flushed data. With filePosition
  // 4096, writeIndex 100, position 4090 and count 10, start is -6: 6 bytes go to PatchPending and
  // 4 to the head of the buffer.
  const int64_t start = position - filePosition;
  if (start + count > writeIndex) return false;
  if (count == 0) return true;
  const uint8_t *in = static_cast<const uint8_t *>(bytes);
  // The part before the buffer was flushed: the class must still hold all of it, and it
  // went into the CRC-32 when flushed, so a patch there would leave the register wrong.
  const int32_t flushedPart = static_cast<int32_t>(std::clamp<int64_t>(-start, 0, count));
  // The flushed part is settled first, so a refusal leaves the buffer unchanged.
  if (flushedPart > 0 && (crcEnabled || !PatchPending(position, in, flushedPart))) return false;
  if (flushedPart < count)
    std::memcpy(buffer + (start + flushedPart), in + flushedPart, static_cast<size_t>(count - flushedPart));
  return true;
}

// The base keeps no flushed data, so a patch that reaches before the buffer is refused as a whole.
bool KVStorage::PatchPending(int64_t, const uint8_t *, int32_t) { return false; }

// Copies block by block straight from the source's buffer, with no buffer in between. The result
// counts what the target accepted and is below `count` when the source runs out or either side
// fails.
int64_t KVStorage::CopyTo(KVStorage *target, int64_t count) {
  int64_t copied = 0;
  while (copied < count) {
    const std::span<const uint8_t> block = PeekRead();
    if (block.empty()) break;
    const int32_t chunk = static_cast<int32_t>(std::min<size_t>(block.size(), static_cast<size_t>(count - copied)));
    const int32_t accepted = target->WriteBuffer(block.data(), chunk);
    // The source moves past the whole chunk either way: what the target refused is lost
    // with the target's failure.
    Consume(chunk);
    copied += accepted;
    if (accepted < chunk) break;
  }
  return copied;
}

bool KVStorage::SeekInLoadedBlock(int64_t position) {
  if (buffer == nullptr || writeIndex != 0 || status.GetStatusCode() < 0) return false;
  // filePosition stands at the end of the loaded block. With filePosition 8192 and readLimit 4096,
  // position 5000 gives readIndex 904. The end itself is allowed: the next read then loads a new
  // block.
  const int64_t blockStart = filePosition - readLimit;
  if (position < blockStart || position > filePosition) return false;
  readIndex = static_cast<int32_t>(position - blockStart);
  return true;
}

uint32_t KVStorage::GetCrc32() {
  // Staged bytes enter the CRC-32 when they are flushed, so they have to go out before the
  // register is read. Accumulation stops with this call.
  if (buffer != nullptr && crcEnabled) FlushStaged();
  crcEnabled = 0;
  return crc;
}

uint32_t KVStorage::UpdateCrc32(uint32_t reg, const void *data, size_t count) {
  // zlib and ISA-L keep the complemented register; the two forms differ only by that
  // complement.
#if KVZIP_WITH_ISAL
  // ISA-L folds with carry-less multiplication, several times faster than zlib's tables.
  return ~crc32_gzip_refl(~reg, static_cast<const unsigned char *>(data), count);
#else
  const Bytef *bytes = static_cast<const Bytef *>(data);
  // uLong may have 64 bits, and the complement would set the upper ones; the mask removes them. A
  // register of 0xFFFFFFFF becomes 0, zlib's starting value.
  uLong value = ~static_cast<uLong>(reg) & 0xFFFFFFFFul;
  while (count > 0) {
    // zlib takes its length as a uInt, so a larger size_t count goes in pieces of at most 1 GiB.
    uInt chunk = count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
    value = crc32(value, bytes, chunk);
    bytes += chunk;
    count -= chunk;
  }
  return ~static_cast<uint32_t>(value);
#endif
}

int32_t KVStorage::WriteString(const char *text) {
  size_t length = text != nullptr ? std::strlen(text) : 0;
  // The count stored and the number of bytes sent are the same 16-bit value, so ReadString finds
  // the end of the text where this call left it.
  int32_t count = static_cast<int32_t>(static_cast<uint16_t>(length));
  WriteVxShort(count);
  if (count > 0) WriteBuffer(text, count);
  return status.GetStatusCode();
}

int32_t KVStorage::ReadString(KVName &target, int32_t length) {
  int32_t count;
  // A length with its low 16 bits set, such as -1, means that the count stands in the stream
  // before the text; any other value is the count itself.
  if ((length & 0xFFFF) == 0xFFFF) {
    int16_t stored;
    if (ReadVxShort(&stored) < 0)
      return status.SetError(KV_READ_ERROR, "Error reading string lengthin ReadString() for object %s",
                             name.GetName());
    // Through uint16_t, because counts above 32767 are negative as int16_t: -32768 is 32768 bytes.
    count = static_cast<uint16_t>(stored);
  } else {
    count = static_cast<uint16_t>(length);
  }
  char *text = static_cast<char *>(KVAllocate(static_cast<size_t>(count) + 1));
  if (text == nullptr)
    return status.SetError(KV_MEMORY_ALLOCATION_FAILURE,
                           "Error allocating buffer space in call to ReadString() for object %s",
                           name.GetName());
  int32_t delivered = count > 0 ? ReadBuffer(text, count) : 0;
  // The text ends where the data did. A short read still returns 0, so a caller that needs the
  // full length has to look at the status.
  text[delivered] = '\0';
  target = text;
  KVRelease(text);
  return 0;
}

KVOpenGuard::KVOpenGuard(KVStorage *storageIn) : storage(storageIn), opened(false) {
  if (storage != nullptr && !storage->IsOpen()) {
    // Set before Open and whatever Open returns, so the destructor closes the object after a
    // failed open too. An object that was already open is left open. The guard reports no error
    // itself: the caller reads the object's status, and the object must outlive the guard.
    opened = true;
    storage->Open();
  }
}

KVOpenGuard::~KVOpenGuard() {
  if (opened) storage->Close();
}

KVCreateGuard::KVCreateGuard(KVStorage *storageIn) : storage(storageIn), createdHere(false) {
  if (storage != nullptr && !storage->IsOpen()) {
    // As in KVOpenGuard, the destructor closes just what this guard created; an object open
    // beforehand is neither created anew nor closed.
    createdHere = true;
    storage->Create(-1);
  }
}

KVCreateGuard::~KVCreateGuard() {
  if (createdHere) storage->Close();
}
