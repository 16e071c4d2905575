// writer_output.h - KVWriterOutput: a storage object whose bytes leave it as they are
// written, through a function the owner gives it (a client's writer, a file descriptor, the
// client's buffer). Reading a member into it runs Extract's path with this object as the
// member's output: the member never has to fit in memory at once.
//
// Each flush hands the waiting bytes (at most the 4096 of its buffer) to the function, in
// order, each byte once, and adds them to the CRC-32 when InitCrc32 started it. A function
// that refuses them sets the reason in the status it is given and returns its negative
// code; the object then keeps that failure (it is sticky, as every storage object's is) and
// hands over nothing more. Bytes delivered before cannot be taken back. Create gives it its
// buffer; it never reads.
#ifndef KV_STORAGE_WRITER_OUTPUT_H
#define KV_STORAGE_WRITER_OUTPUT_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <functional>
#include <span>

#include "storage/storage.h"

class KVWriterOutput : public KVStorage {
 public:
  // Takes `bytes`; returns 0, or a negative status code after setting it with its reason
  // in `status`.
  using Deliver = std::function<int32_t(std::span<const uint8_t> bytes, KVStatus &status)>;

  // `name` is for messages (the member's name).
  KVWriterOutput(const char *name, Deliver deliver);
  ~KVWriterOutput() override = default;

  // Flushes and frees the buffer.
  int32_t Close() override;
  // End of data: the output has nothing to read.
  int32_t LoadBuffer(int64_t position) override;
  // Hands the waiting bytes to the function; a refusal becomes the status.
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

  // Bytes delivered so far.
  int64_t Delivered() const { return filePosition; }

 private:
  Deliver deliver;
};

// A Deliver that writes to the open file descriptor `descriptor` at its own position
// (write(2) through kvHostFiles, again after EINTR and after a short write). A failure is
// KV_WRITE_ERROR, "Write failure on %s.  result = %d, errno = %d" (the output's name `name`,
// the bytes the last call wrote or -1, the errno).
KVWriterOutput::Deliver KVDescriptorDelivery(int32_t descriptor, const char *name);

#endif  // KV_STORAGE_WRITER_OUTPUT_H
