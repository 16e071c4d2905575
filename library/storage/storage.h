// storage.h - KVStorage: the abstract buffered storage object through which every byte of
// the library passes, and the scoped guards that open or create one for an operation.
//
// A storage object owns one I/O buffer of `bufferSize` bytes (4096 for files and memory)
// while it is open; it counts as open exactly while `buffer` is not null. The derived
// classes (KVFile in file_storage.h, KVMemory in memory_storage.h) supply the operations
// that reach the medium: open, create, close, load, flush, seek, rename, delete, spawn.
//
// The buffer serves one direction at a time. A caller that has written must call
// FlushBuffer or Seek before reading; one that has read must call Seek before writing.
// After every successful load and every flush, Idle() reports Tell() to the attached
// monitor and runs the platform's message pump.
//
// A negative status is sticky: Open, Create, LoadBuffer, FlushBuffer, Seek and WriteBuffer
// return it at once without touching the medium. ReadChar and WriteChar serve the buffer
// without looking and meet the code when they need a load or a flush. End of data is -1
// (KV_END_OF_FILE) and never changes the status.
//
// CRC-32: `crc` is the register of the reflected CRC-32 (polynomial 0xEDB88320) without the
// final complement; seeded with InitCrc32(0xFFFFFFFF), its complement is the CRC-32 of ZIP
// and zlib. It accumulates over whole blocks as they are loaded or flushed.
#ifndef KV_STORAGE_STORAGE_H
#define KV_STORAGE_STORAGE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "kvzip32.h"
#include "storage/attributes.h"
#include "storage/name.h"
#include "storage/status.h"
#include "storage/time_date.h"

class KVMonitor;

class KVStorage : public KVStatusHolder {
 public:
  KVStorage(const KVStorage &) = delete;
  KVStorage &operator=(const KVStorage &) = delete;

  // ---- Virtual operations, in slot order ----

  // Frees the buffer (without flushing), the detail text and the name texts. Derived
  // destructors close first as their class says.
  virtual ~KVStorage();
  // Writes the class's own record to `target`: a 16-bit Vx zero. Returns target's status.
  virtual int32_t WriteObjectData(KVStorage *target);
  // Reads one 16-bit Vx value from `source` and drops it. Returns source's status code.
  virtual int32_t ReadObjectData(KVStorage *source);
  // Base part of opening (run by derived Open after reaching the medium): allocates the
  // buffer, resets the counters and the CRC. Returns 0 or a negative status code
  // (KV_CANT_ALLOCATE_BUFFER, "Allocation of buffer failed in Open()"). Leaves `size` alone.
  virtual int32_t Open();
  // Base part of creating (run first by derived Create; the size hint is ignored here):
  // allocates the buffer, size := 0, created := 1. Returns 0 or a negative status code.
  virtual int32_t Create(int32_t sizeHint);
  // Frees the buffer; returns the status code.
  virtual int32_t Close();
  // Makes `position` the medium's position and loads up to bufferSize bytes from there.
  // Returns the count loaded, -1 at end of data, or a negative status code.
  virtual int32_t LoadBuffer(int64_t position) = 0;
  // Writes the waiting bytes at filePosition, empties the buffer in both directions, runs
  // Idle(). Returns 0 or a negative status code.
  virtual int32_t FlushBuffer() = 0;
  // Flushes, then makes `position` the medium's position. Returns 0 or a negative code.
  virtual int32_t Seek(int64_t position) = 0;
  // Reports Tell() to the monitor (if any), then runs the platform's message pump.
  virtual void Idle();
  // Renames the object to `newName` (null: completes a rename from the old name to the
  // current one). Returns 0 or a negative status code.
  virtual int32_t Rename(const char *newName, int32_t deleteExisting) = 0;
  // Undoes a rename: back to the old name. Returns 0 or a negative status code.
  virtual int32_t UnRename(int32_t deleteExisting) = 0;
  // Changes the extension to ".bak" and renames. Returns 0 or a negative status code.
  virtual int32_t RenameToBackup(int32_t deleteExisting) = 0;
  // Deletes the underlying data. Returns 0 or a negative status code.
  virtual int32_t Delete() = 0;
  // A new object of the same class named `newName`, or null when `storageType` is neither
  // KV_STORAGE_ANY (-1) nor the class's own code (or memory is lacking).
  virtual std::unique_ptr<KVStorage> Spawn(const char *newName, int32_t storageType) const = 0;
  // Flushes, then makes the current position (Tell() before the flush) the end of the data;
  // the position stays there. Returns 0 or a negative status code. The base records the new
  // size only; classes with a medium cut the medium too.
  virtual int32_t Truncate();
  // Flushes waiting bytes and makes every byte accepted so far reach the medium (a disk
  // file gathers flushed blocks before it writes them), so that a write failure shows in the
  // status now. A buffer being read is left as it is. Returns 0 or a negative status code.
  virtual int32_t Commit();

  // ---- The library's own transfers ----
  //
  // FlushBuffer, Seek and LoadBuffer are what a caller asks for, and they reach the medium:
  // a flush or a seek writes every byte accepted so far, a load or a seek reads the medium
  // as it is now. The library's own code (WriteChar, WriteBuffer, ReserveWrite, ReadChar,
  // ReadBuffer, PeekRead, the engines, an archive moving among its records and members)
  // uses the three calls below instead, which a class that gathers flushed blocks and reads
  // ahead (a disk file, file_staging.h) may serve from its holding area: gathered bytes go
  // out when the area fills, at Commit (unless the owner holds them), at FlushBuffer, at a
  // seek elsewhere and at Close. The base runs FlushBuffer, LoadBuffer and Seek.

  // FlushBuffer, except that the flushed bytes may stay gathered. Returns 0 or a negative
  // status code.
  virtual int32_t FlushStaged();
  // LoadBuffer, except that the bytes may come from what was read ahead. Returns the count
  // loaded, -1 at end of data, or a negative status code.
  virtual int32_t LoadStaged(int64_t position);
  // Seek over FlushStaged: gathered bytes stay gathered when `position` is where they end,
  // and the read-ahead is kept. Returns 0 or a negative status code.
  virtual int32_t SeekStaged(int64_t position);

  // ---- State ----

  int32_t IsOpen() const { return buffer != nullptr ? 1 : 0; }
  int32_t GetType() const { return typeCode; }
  // Size in bytes; -1 while unknown.
  int64_t GetSize() const { return size; }
  // Records `value` as the size without reaching the medium (a size declared elsewhere,
  // such as an archive member's in its directory record).
  void SetSize(int64_t value) { size = value; }
  // 1 once Create has run (a file's Close then stamps it), else 0.
  int32_t IsCreated() const { return created; }
  // The buffer's size in bytes (4096 for the library's kinds).
  int32_t GetBufferSize() const { return bufferSize; }
  // The medium offset just past the last block loaded or flushed, and the count of bytes
  // waiting in the buffer to be written: the two parts of Tell() while writing.
  int64_t MediumPosition() const { return filePosition; }
  int32_t WaitingToWrite() const { return writeIndex; }
  // Attaches `newMonitor` (null detaches; not owned). Returns this object.
  KVStorage *SetMonitor(KVMonitor *newMonitor) {
    monitor = newMonitor;
    return this;
  }
  KVMonitor *GetMonitor() const { return monitor; }
  // The current logical position.
  int64_t Tell() const {
    return writeIndex != 0 ? filePosition + writeIndex : filePosition - readLimit + readIndex;
  }

  // ---- Byte and block transfer (the object must be open) ----

  // The next byte (0 to 255), -1 at end of data, or a negative status code.
  int32_t ReadChar() {
    if (readLimit - readIndex <= 0) [[unlikely]] {
      int32_t loaded = LoadStaged(filePosition);
      if (loaded < 0) return loaded;
    }
    return buffer[readIndex++];
  }
  // Places the low 8 bits of `c`; returns the byte (0 to 255) or a negative status code.
  int32_t WriteChar(int32_t c) {
    if (bufferSize - writeIndex <= 0 || buffer == nullptr) [[unlikely]] {
      int32_t room = MakeWriteRoom();
      if (room < 0) return room;
    }
    buffer[writeIndex++] = static_cast<uint8_t>(c);
    return c & 0xFF;
  }
  // Copies up to `count` bytes into `data`; returns the count delivered, which is `count`
  // unless the end of data or an error came first.
  int32_t ReadBuffer(void *data, int32_t count);
  // Copies `count` bytes from `data`; returns the count accepted (0 when the status is
  // already an error).
  int32_t WriteBuffer(const void *data, int32_t count);

  // ---- Transfer in place: the buffer lent to an engine or a copy loop ----
  //
  // A reader peeks at the loaded bytes and consumes what it took; a writer reserves room,
  // fills it and commits what it wrote. A span stays valid until the next call on this
  // object other than Consume or CommitWrite (a load or a flush reuses the buffer). The
  // rules of direction above apply: reading and writing do not mix without a flush or seek.

  // The loaded bytes not yet delivered. When fewer than `min` wait (`min` is taken as at
  // least 1 and at most the buffer's size), the next block is loaded first; bytes left over
  // from the block before are loaded again with it, so the span may cross a block edge.
  // Fewer than `min` bytes come back only at the end of data. Empty at end of data or on an
  // error (the status tells them apart: end of data leaves it alone). The bytes count for
  // the CRC-32 once, as they were loaded.
  std::span<const uint8_t> PeekRead(int32_t min = 1);
  // Marks `count` of the peeked bytes delivered (at most as many as wait).
  void Consume(int32_t count) {
    readIndex += std::clamp(count, 0, readLimit - readIndex);
  }
  // Room for writing at the current position: the free part of the buffer, flushed first
  // when fewer than `min` bytes are free (`min` taken as at least 1 and at most the
  // buffer's size). Empty when the status is an error, the flush fails or the object is
  // closed (a closed object's status is left alone: a writer that gets no room stops, and
  // says why in its own terms).
  std::span<uint8_t> ReserveWrite(int32_t min = 1);
  // Marks `count` of the reserved bytes written (at most as many as are free).
  void CommitWrite(int32_t count) {
    writeIndex += std::clamp(count, 0, bufferSize - writeIndex);
  }
  // Overwrites `count` bytes at the absolute position `position` when all of them are
  // still on their way to the medium, and returns true: waiting in the write buffer, or
  // flushed into a class's own holding area that has not yet written them (PatchPending; a
  // disk file's staging area). Returns false (changing nothing) when any of them has reached
  // the medium or lies beyond what was written, and, while the CRC-32 accumulates, when any
  // of them has been flushed (flushed bytes were counted; waiting ones were not, so the
  // register is never touched).
  bool PatchWritten(int64_t position, const void *bytes, int32_t count);
  // Copies up to `count` bytes from this object's read position into `target` (WriteBuffer),
  // block by block, without decoding them. Stops at the end of data, on a failed load or
  // when `target` accepts less than it was given. Returns the count `target` accepted;
  // the statuses of the two objects tell why a copy stopped early.
  int64_t CopyTo(KVStorage *target, int64_t count);
  // Moves the read position to `position` without reaching the medium when the object is
  // open, reading (nothing waits to be written), without error, and `position` lies within
  // the block loaded last (its end included). Returns true when it moved; otherwise
  // changes nothing and returns false, and the caller seeks.
  bool SeekInLoadedBlock(int64_t position);

  // ---- CRC-32 ----

  // crc := seed, accumulation on. Returns seed. Call it when the buffer is empty (right
  // after Open, Create or Seek).
  uint32_t InitCrc32(uint32_t seed) {
    crc = seed;
    crcEnabled = 1;
    crcLength = 0;
    return seed;
  }
  // Flushes first when open with accumulation on (so waiting bytes count), then stops
  // accumulating and returns the register.
  uint32_t GetCrc32();
  // The register as it stands and whether loads and flushes still update it; neither
  // flushes.
  uint32_t GetCrcRegister() const { return crc; }
  // The bytes the register covers since InitCrc32: for an input read to its end, the count
  // of bytes read, whatever its size said.
  int64_t GetCrcLength() const { return crcLength; }
  bool IsCrcAccumulating() const { return crcEnabled != 0; }
  // The register after `count` more bytes, no complement (ISA-L's routine where the build
  // has it, zlib's otherwise; the same register either way).
  static uint32_t UpdateCrc32(uint32_t reg, const void *data, size_t count);

  // ---- Integer formats: Pk is least significant byte first, Vx most significant first ----
  // Readers take each byte as ReadChar does; a byte that cannot be had contributes the
  // load's negative result shifted to its place, so the bits from there up are set. They
  // return the status code afterwards (0 at a plain end of data). Writers place each byte as
  // WriteChar does (a byte whose flush fails is dropped) and return the status code.

  int32_t ReadPkShort(int16_t *value) {
    int32_t v = ReadChar();
    v |= static_cast<int32_t>(static_cast<uint32_t>(ReadChar()) << 8);
    *value = static_cast<int16_t>(v);
    return status.GetStatusCode();
  }
  int32_t ReadPkLong(int32_t *value) {
    uint32_t v = static_cast<uint32_t>(ReadChar());
    v |= static_cast<uint32_t>(ReadChar()) << 8;
    v |= static_cast<uint32_t>(ReadChar()) << 16;
    v |= static_cast<uint32_t>(ReadChar()) << 24;
    *value = static_cast<int32_t>(v);
    return status.GetStatusCode();
  }
  int32_t ReadVxShort(int16_t *value) {
    uint32_t v = static_cast<uint32_t>(ReadChar()) << 8;
    v |= static_cast<uint32_t>(ReadChar());
    *value = static_cast<int16_t>(v);
    return status.GetStatusCode();
  }
  int32_t ReadVxLong(int32_t *value) {
    uint32_t v = static_cast<uint32_t>(ReadChar()) << 24;
    v |= static_cast<uint32_t>(ReadChar()) << 16;
    v |= static_cast<uint32_t>(ReadChar()) << 8;
    v |= static_cast<uint32_t>(ReadChar());
    *value = static_cast<int32_t>(v);
    return status.GetStatusCode();
  }
  int32_t WritePkShort(int32_t value) {
    WriteChar(value);
    WriteChar(value >> 8);
    return status.GetStatusCode();
  }
  int32_t WritePkLong(int32_t value) {
    WriteChar(value);
    WriteChar(value >> 8);
    WriteChar(value >> 16);
    WriteChar(value >> 24);
    return status.GetStatusCode();
  }
  int32_t WriteVxShort(int32_t value) {
    WriteChar(value >> 8);
    WriteChar(value);
    return status.GetStatusCode();
  }
  int32_t WriteVxLong(int32_t value) {
    WriteChar(value >> 24);
    WriteChar(value >> 16);
    WriteChar(value >> 8);
    WriteChar(value);
    return status.GetStatusCode();
  }

  // ---- Counted strings: a 16-bit Vx length, then the bytes, no terminator ----

  // Writes `text` (null counts as "") as a counted string. Returns the status code.
  int32_t WriteString(const char *text);
  // Reads a counted string into `target` (assignment: the previous text becomes the old
  // name, target's case rule applies). `length` 0xFFFF means the count is read from this
  // object first; any other value is the count itself (read as an unsigned 16-bit count).
  // Returns 0 or a negative status code (KV_READ_ERROR when the count cannot be read,
  // KV_MEMORY_ALLOCATION_FAILURE when the text cannot be allocated).
  int32_t ReadString(KVName &target, int32_t length);

  // ---- Name ----

  // Assigns the text (the previous name becomes the old name).
  void SetName(const char *text) { name = text; }
  const char *GetName() const { return name.GetName(); }
  const char *GetOldName() const { return name.GetOldName(); }
  // 1 when the name fits the wildcard `pattern` (KVName::WildCardMatch), 0 otherwise.
  // Patterns choose storage objects without regard to ASCII case, as they always have for
  // archive members: a disk file's exact rule (KV_MIXED, so that "Zfile" and "zfile" stay
  // two files) does not narrow a pattern such as "*.TXT".
  int32_t WildCardMatch(const char *pattern) const;

  // ---- Confinement ----

  // A confined object's Create never writes through a symbolic link on its path, nor onto
  // an existing entry that is not a regular file, nor into an existing regular file (a new
  // file replaces it), and the folders it makes follow no link (extraction sets this on
  // each member before creating it). Off by default; objects
  // without a file system behind them ignore it.
  void SetConfined(bool on) { confined = on; }
  bool IsConfined() const { return confined; }

  // ---- Status ----
  //
  // GetStatus, GetStatusCode and the named operations that change it: KVStatusHolder.

  // ---- Time stamp, attributes and name ----

  KVTimeDate &TimeDate() { return timeDate; }
  const KVTimeDate &TimeDate() const { return timeDate; }
  KVAttributes &Attributes() { return attributes; }
  const KVAttributes &Attributes() const { return attributes; }
  // The name with its old name and case rule (SetName and GetName above suffice for most).
  KVName &Name() { return name; }
  const KVName &Name() const { return name; }
  // The name by which a disk file's Open, Create, Close and Delete reach the file system:
  // the host name when one is set (SetHostName), otherwise the name.
  const char *FileSystemName() const { return hostName.empty() ? name.GetName() : hostName.c_str(); }

  // ---- Unix facts of a disk file ----

  // What Open found: the st_mode (type and permission bits; 0 when unknown), and the last
  // write in seconds since 1970 UTC (false when unknown, `seconds` then untouched).
  uint32_t GetUnixMode() const { return unixMode; }
  bool GetUtcModified(int64_t *seconds) const {
    if (utcModifiedKnown) *seconds = utcModified;
    return utcModifiedKnown;
  }
  // Records `seconds` (since 1970 UTC) as the last write, as Open of a disk file does (a
  // member made from the object carries it in its extended timestamp).
  void SetUtcModified(int64_t seconds) {
    utcModified = seconds;
    utcModifiedKnown = true;
  }
  // What Close gives a created disk file beyond the time stamp and attributes (extraction
  // sets them from the member's record); see the fields below.
  void SetModeToSet(bool known, uint32_t mode) {
    modeToSetKnown = known;
    modeToSet = mode;
  }
  void SetUtcToSet(bool known, int64_t seconds) {
    utcToSetKnown = known;
    utcToSet = seconds;
  }
  // The name for the file system (see FileSystemName); empty: the name itself.
  void SetHostName(std::string text) { hostName = std::move(text); }
 protected:
  // ---- Fields, in the system's order ----

  uint8_t *buffer;       // bufferSize bytes while open; null while closed
  int32_t readLimit;     // valid bytes in buffer after the last load
  int32_t writeIndex;    // bytes placed in buffer and not yet flushed
  int32_t readIndex;     // index of the next byte to deliver
  int64_t filePosition;  // medium offset just past the last block moved
  int64_t size;          // bytes in the object; -1 while unknown
  uint32_t crc;          // running CRC-32 register
  int16_t crcEnabled;    // nonzero while loads and flushes update crc
  int16_t created;       // set by Create; a file's Close then stamps it
  int32_t typeCode;      // KV_STORAGE_FILE (1) or KV_STORAGE_MEMORY (0)
  int32_t bufferSize;    // 4096 for the library's kinds
  KVMonitor *monitor;    // not owned; may be null
  KVTimeDate timeDate;
  KVAttributes attributes;
  KVName name;

  // ---- Unix facts beside the fields above ----
  //
  // What Open found of a disk file: its st_mode (type and permission bits; 0 when unknown)
  // and its last write in seconds since 1970 UTC (valid when utcModifiedKnown).
  uint32_t unixMode = 0;
  bool utcModifiedKnown = false;
  int64_t utcModified = 0;
  // What Close gives a created disk file beyond the time stamp and attributes (extraction
  // sets them from the member's record): the permission bits of modeToSet when
  // modeToSetKnown (set-user-ID, set-group-ID and sticky bits dropped, the umask applied),
  // and the last-write time utcToSet (seconds since 1970 UTC) instead of the time stamp's
  // when utcToSetKnown.
  uint32_t modeToSet = 0;
  bool modeToSetKnown = false;
  bool utcToSetKnown = false;
  int64_t utcToSet = 0;
  // The name by which a disk file's Open, Create, Close and Delete reach the file system
  // when it differs from the name (an archive member's name decoded for the host, or the
  // path of a file added under a cleaner member name); empty: the name.
  std::string hostName;

  // Bytes accumulated into crc since InitCrc32 (GetCrcLength).
  int64_t crcLength = 0;

  bool confined = false;
  bool bufferLent = false;  // buffer belongs to another object (UseLentBuffer)

  // `text` null counts as "". A failed copy of the name sets KV_CANT_ALLOCATE_BUFFER,
  // "Allocation of buffer failed in KVStorage constructor"; the object exists all the same.
  KVStorage(const char *text, int32_t bufferSize, int32_t typeCode, int32_t caseMode);

  // For a stand-in that writes into room another object lent it (KVLimitedOutput): `room`
  // becomes this object's buffer, with nothing loaded or waiting, and is never freed by
  // this object (Close and the destructor leave a lent buffer alone). An empty room leaves
  // the object without a buffer. A buffer of its own must not be replaced this way.
  void UseLentBuffer(std::span<uint8_t> room) {
    buffer = room.data();
    bufferSize = static_cast<int32_t>(room.size());
    bufferLent = buffer != nullptr;
    readLimit = writeIndex = readIndex = 0;
  }

  // PatchWritten's part for bytes already flushed out of the buffer: overwrites the
  // `count` bytes at `position` (all before MediumPosition()) when every one of them still
  // waits in this class's own holding area, and returns true; otherwise changes nothing and
  // returns false. The base holds nothing back and always returns false. (A virtual slot
  // after SeekStaged.)
  virtual bool PatchPending(int64_t position, const uint8_t *bytes, int32_t count);

  // Adds `count` buffer bytes to crc when accumulation is on.
  void AccumulateCrc(const uint8_t *data, int32_t count) {
    if (!crcEnabled) return;
    crc = UpdateCrc32(crc, data, static_cast<size_t>(count));
    crcLength += count;
  }
  // Load or flush on an object without a buffer: KV_READ_ERROR / KV_WRITE_ERROR with the
  // messages of a closed handle (errno EBADF), unless the status is already an error.
  int32_t NotOpenForReading();
  int32_t NotOpenForWriting();

 private:
  // The slow path of WriteChar: flushes a full buffer. Returns 0 or a negative code.
  int32_t MakeWriteRoom();
  // What Open and Create share: the buffer (allocated when missing), the CRC register reset
  // with accumulation off, position 0 with nothing loaded or waiting. Returns 0, or
  // KV_CANT_ALLOCATE_BUFFER without a buffer.
  int32_t StartTransfer();
};

// Opens `storage` for the length of a scope unless it is already open; closes it at the
// end only if this guard opened it. Results of Open are not looked at: the code that uses
// the guard tests the status. A null storage pointer is allowed and ignored.
class KVOpenGuard {
 public:
  explicit KVOpenGuard(KVStorage *storage);
  ~KVOpenGuard();
  KVOpenGuard(const KVOpenGuard &) = delete;
  KVOpenGuard &operator=(const KVOpenGuard &) = delete;
  bool Opened() const { return opened; }

 private:
  KVStorage *storage;
  bool opened;
};

// The same with Create(-1) instead of Open().
class KVCreateGuard {
 public:
  explicit KVCreateGuard(KVStorage *storage);
  ~KVCreateGuard();
  KVCreateGuard(const KVCreateGuard &) = delete;
  KVCreateGuard &operator=(const KVCreateGuard &) = delete;
  bool Created() const { return createdHere; }

 private:
  KVStorage *storage;
  bool createdHere;
};

// An open guard on `source`, then a create guard on `destination`; at the end the
// destination's guard ends first, then the source's.
class KVTransferGuard {
 public:
  KVTransferGuard(KVStorage *source, KVStorage *destination)
      : sourceGuard(source), destinationGuard(destination) {}
  KVTransferGuard(const KVTransferGuard &) = delete;
  KVTransferGuard &operator=(const KVTransferGuard &) = delete;

 private:
  KVOpenGuard sourceGuard;         // constructed first, destroyed last
  KVCreateGuard destinationGuard;  // constructed second, destroyed first
};

#endif  // KV_STORAGE_STORAGE_H
