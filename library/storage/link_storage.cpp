// link_storage.cpp - KVLink: a symbolic link read through the host file services.
#include "storage/link_storage.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "storage/allocation.h"
#include "storage/host_files.h"

namespace {
// Opens a symbolic link as a block of memory that holds its target text. Open examines the name,
// has ReadTarget fetch the text into the inherited block, and only then calls KVMemory::Open,
// which needs that block and takes the size from it. Failures travel as errno values until Open
// turns them into one of two messages.
constexpr uint32_t kLinkModeType = 0120000u;
// Room for a target longer than lstat said (it changed meanwhile) is doubled up to this.
constexpr int32_t kLongestTarget = 1 << 20;
}  // namespace

KVLink::KVLink(const char *linkName) : KVMemory(linkName) {}

int KVLink::ReadTarget(int64_t expectedLength) {
  // One byte more than expected, and at least 256: 254 gives 256, 300 gives 301. readlink cuts a
  // long target without an error, so only a length below the room proves that the text is whole.
  int32_t room = static_cast<int32_t>(expectedLength < 255 ? 256 : expectedLength + 1);
  for (;;) {
    auto *block = static_cast<uint8_t *>(KVAllocate(static_cast<size_t>(room)));
    if (block == nullptr) return ENOMEM;
    const int32_t length = kvHostFiles.readLink(FileSystemName(), reinterpret_cast<char *>(block), room);
    // Saved at once, since the KVRelease below may change errno.
    const int error = errno;
    if (length >= 0 && length < room) {
      // The old block is given up only after a complete read.
      KVRelease(memory);
      memory = block;
      memorySize = length;
      return 0;
    }
    KVRelease(block);
    if (length < 0) return error;
    if (room >= kLongestTarget) return ENAMETOOLONG;
    room *= 2;
  }
}

int32_t KVLink::Open() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (IsOpen()) Close();
  const char *fileName = FileSystemName();
  KVHostFileFacts facts;
  int error = 0;
  if (kvHostFiles.examine(fileName, -1, true, &facts) != 0) error = errno;
  else if (facts.kind == KVHostFileFacts::kMissing) error = ENOENT;
  if (error == 0 && facts.kind != KVHostFileFacts::kLink)
    return status.SetError(KV_CANT_OPEN_FILE, "File open failure.  %s is not a symbolic link", fileName);
  if (error == 0) error = ReadTarget(facts.size);
  // A link replaced by another kind of file between the two looks.
  if (error == EINVAL)
    return status.SetError(KV_CANT_OPEN_FILE, "File open failure.  %s is not a symbolic link", fileName);
  if (error != 0)
    return status.SetError(KV_CANT_OPEN_FILE, "File open failure.  Open of %s returned errno = %d", fileName, error);
  if (KVMemory::Open() < 0) return status.GetStatusCode();
  unixMode = kLinkModeType | facts.mode;
  utcModified = facts.modified;
  utcModifiedKnown = true;
  struct tm local;
  // If the conversion fails, timeDate is not set here, while utcModified still holds the time.
  if (kvHostFiles.localTime(facts.modified, &local)) timeDate.SetTimeDate(local);
  attributes.Set(KVAttributes::kNoAttributes, false);
  return 0;
}
