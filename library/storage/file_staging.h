// file_staging.h - KVFileStaging: the staging area between a KVFile's 4096-byte buffer and
// the host file, so that the host sees few large reads and writes instead of many small ones.
//
// Writes are gathered while they follow one another and fit; they go to the file when the
// area is full, when bytes for another position arrive, or when the owner calls Send (before
// a read, a seek elsewhere, a truncation, a close, a rename or a deletion). Reads fill the
// area with one large read at the asked position; later reads inside that range are served
// from it, and a read just where such a fill met the end of the file finds the end without
// asking the host again. Any write drops the read-ahead. Positions are given with every call, so the
// host file's own position never matters.
//
// One staging area serves one open handle. Without memory for the area every call goes to
// the host directly. Another object writing the same file meanwhile is not seen by this
// object's read-ahead.
#ifndef KV_STORAGE_FILE_STAGING_H
#define KV_STORAGE_FILE_STAGING_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstddef>
#include <cstdint>

class KVFileStaging {
 public:
  // Size of the area in bytes.
  static constexpr int32_t kCapacity = 128 * 1024;

  KVFileStaging() = default;
  ~KVFileStaging();
  KVFileStaging(const KVFileStaging &) = delete;
  KVFileStaging &operator=(const KVFileStaging &) = delete;

  // Serves `handle` from now on (nothing staged). A read-only handle refuses every write at
  // once with EBADF, as the host would. A handle that is not a regular file (a device, a
  // pipe) is served directly at its own position, without staging.
  void Attach(int32_t handle, bool readOnly);
  // The same for a handle already known to be a regular file or not (`regular`).
  void Attach(int32_t handle, bool readOnly, bool regular);
  // Forgets the handle, drops whatever is staged and frees the area.
  void Detach();

  // Up to `count` bytes at `offset`: the count delivered (fewer only at the end of the file,
  // 0 there), or -1 with errno set. Call Send first when HasPending().
  int32_t Read(int64_t offset, void *data, int32_t count);

  // The outcome of a failed Write or Send.
  struct Failure {
    int32_t result = 0;     // the host write's result (-1, or the short count)
    int error = 0;          // errno of that write
    bool lostStaged = false;  // bytes accepted earlier did not all reach the file
    int64_t end = 0;        // with lostStaged: the position just past the bytes that did
  };
  // Accepts `count` bytes for `offset`; bytes gathered before go to the file first when the
  // new ones do not follow them or do not fit. True when accepted; false with `failure`
  // filled when a host write failed or the handle refuses writing. Gathered bytes that
  // failed to go out are dropped.
  bool Write(int64_t offset, const void *data, int32_t count, Failure *failure);
  // Writes the gathered bytes. True when they all reached the file (or none were waiting).
  bool Send(Failure *failure);
  bool HasPending() const { return pendingLength > 0; }
  // Overwrites `count` bytes at `offset` when all of them are gathered and not yet sent,
  // and returns true; otherwise changes nothing and returns false.
  bool Patch(int64_t offset, const void *data, int32_t count);
  // Forgets the read-ahead (the file changed underneath it).
  void DropReadAhead() { readLength = -1; }
  // Drops the gathered bytes without writing them, and the read-ahead (a change being
  // undone: what could not be written must not be tried again).
  void DropPending() {
    pendingLength = 0;
    readLength = -1;
  }

 private:
  // The area, allocated at first use; false when there is no memory for it.
  bool Area();

  uint8_t *area = nullptr;
  bool noArea = false;  // an allocation failed: go direct
  bool direct = false;  // not a regular file: every call goes to the handle's position
  int32_t handle = -1;
  bool readOnly = false;
  // Gathered writes: pendingLength bytes for position pendingStart.
  int64_t pendingStart = 0;
  int32_t pendingLength = 0;
  // Read-ahead: readLength bytes of the file from readStart (-1: none); readAtEnd when
  // the file ended inside the area.
  int64_t readStart = 0;
  int32_t readLength = -1;
  bool readAtEnd = false;
};

#endif  // KV_STORAGE_FILE_STAGING_H
