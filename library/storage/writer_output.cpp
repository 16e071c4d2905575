// writer_output.cpp - KVWriterOutput and the delivery to a file descriptor.
#include "storage/writer_output.h"

#include <cerrno>
#include <string>
#include <utility>

#include "storage/host_files.h"

// Passes written bytes on to a delivery function instead of keeping them. Bytes wait in the
// 4096-byte buffer until FlushBuffer delivers them, adds them to the CRC and advances
// filePosition, which therefore counts delivered bytes only. Close and Seek flush first. The
// status is shared with the delivery function, and once it is negative FlushBuffer returns at
// once. KVDescriptorDelivery builds such a function for a file descriptor.
KVWriterOutput::KVWriterOutput(const char *nameIn, Deliver deliverIn)
    : KVStorage(nameIn, 4096, KV_STORAGE_MEMORY, KV_MIXED), deliver(std::move(deliverIn)) {}

int32_t KVWriterOutput::Close() {
  // The flush result can be dropped here because a refusal stays in status.
  if (buffer != nullptr) FlushBuffer();
  return KVStorage::Close();
}

int32_t KVWriterOutput::LoadBuffer(int64_t) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  readIndex = readLimit = 0;
  return KV_END_OF_FILE;
}

int32_t KVWriterOutput::FlushBuffer() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (writeIndex > 0) {
    if (buffer == nullptr) return NotOpenForWriting();
    const int32_t count = writeIndex;
    // Cleared before the call, so that refused bytes are not offered a second time by a later
    // flush.
    writeIndex = 0;
    if (deliver(std::span<const uint8_t>(buffer, static_cast<size_t>(count)), status) < 0) {
      // A function that says no without a reason still stops the output.
      if (status.GetStatusCode() >= 0) status.SetError(KV_WRITE_ERROR, "Write failure on %s", name.GetName());
      return status.GetStatusCode();
    }
    AccumulateCrc(buffer, count);
    filePosition += count;
    size = filePosition;
  }
  readIndex = readLimit = 0;
  Idle();
  return 0;
}

int32_t KVWriterOutput::Seek(int64_t position) {
  // Waiting bytes must be counted before the comparison: with 100 bytes written but none
  // delivered, Seek(100) succeeds only because this flush moves filePosition to 100.
  FlushBuffer();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (position != filePosition)
    return status.SetError(KV_SEEK_ERROR, "Seek failure on %s.  errno = %d", name.GetName(), ESPIPE);
  return 0;
}

int32_t KVWriterOutput::Rename(const char *, int32_t) { return status.GetStatusCode(); }

int32_t KVWriterOutput::UnRename(int32_t) { return status.GetStatusCode(); }

int32_t KVWriterOutput::RenameToBackup(int32_t) { return status.GetStatusCode(); }

int32_t KVWriterOutput::Delete() { return status.GetStatusCode(); }

std::unique_ptr<KVStorage> KVWriterOutput::Spawn(const char *, int32_t) const { return nullptr; }

KVWriterOutput::Deliver KVDescriptorDelivery(int32_t descriptor, const char *nameIn) {
  // The name is copied into the function, which may outlive the caller's string.
  return [descriptor, name = std::string(nameIn != nullptr ? nameIn : "")](std::span<const uint8_t> bytes,
                                                                         KVStatus &status) -> int32_t {
    const auto count = static_cast<int32_t>(bytes.size());
    // The host's write goes on after EINTR and after a short count; a short count back
    // means the descriptor stopped taking bytes.
    errno = 0;
    const int32_t written = kvHostFiles.write(descriptor, bytes.data(), count, -1);
    if (written == count) return 0;
    // A short count can come back with errno still 0; it is then reported as a full device.
    const int error = errno != 0 ? errno : ENOSPC;
    return status.SetError(KV_WRITE_ERROR, "Write failure on %s.  result = %d, errno = %d", name.c_str(), written,
                           error);
  };
}
