// zip_format.h - the records of the PKZIP format as KVPkArchive writes and reads them, and
// the conversions between their fields and the library's entries and storage objects.
//
// All integers in the records are little-endian (the Pk byte order) and unsigned. The
// records are parsed from and serialized into plain byte arrays, so that a whole fixed part
// moves through the storage buffer with one block transfer.
//
// Layout written: per member a local header (30 bytes), the name, the extra field and the
// compressed data; then one central directory record (46 bytes, name, extra field, comment)
// per member; then, for more than 65535 members or a directory that starts or ends past
// 4 GiB, the Zip64 end record and its locator; then the end record (22 bytes and the archive
// comment). A member whose sizes or offset do not fit 32 bits gets the Zip64 field (0x0001)
// first in its extra fields: the local header's holds both sizes, the directory record's
// the values that do not fit; see KVPkArchive::BeginMember for the room a local header
// keeps before the sizes are known. A member made here is made by Unix
// (version made by 3.20) with its st_mode in the high 16 bits of the external attributes and
// the extended-timestamp field (0x5455, modification time UTC) in both headers; a member read
// from an archive keeps the version made by, external attributes and extra fields it had.
// The reader accepts extra fields, data descriptors, Zip64 end records and locators and the
// Zip64 extra field of both headers, with values up to 2^63 - 1.
#ifndef KVZIP_ARCHIVE_ZIP_FORMAT_H
#define KVZIP_ARCHIVE_ZIP_FORMAT_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstddef>
#include <cstdint>
#include <string>

#include "kvzip32_ext.h"

class KVAttributes;
class KVEngine;
class KVEntry;

// ---- Signatures and sizes ----

constexpr uint32_t kZipLocalHeaderSignature = 0x04034B50;   // 50 4B 03 04
constexpr uint32_t kZipCentralRecordSignature = 0x02014B50;  // 50 4B 01 02
constexpr uint32_t kZipEndRecordSignature = 0x06054B50;      // 50 4B 05 06
constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;    // 50 4B 06 06
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;      // 50 4B 06 07

constexpr int32_t kZipLocalHeaderSize = 30;    // fixed part, signature included
constexpr int32_t kZipCentralRecordSize = 46;  // fixed part, signature included
constexpr int32_t kZipEndRecordSize = 22;      // without the comment
constexpr int32_t kZip64LocatorSize = 20;
constexpr int32_t kZip64EndRecordSize = 56;    // fixed part, signature included

// The end-record search looks at the last 66000 bytes (more than the largest end record, 22
// bytes and a 65535-byte comment).
constexpr int32_t kZipEndSearchWindow = 66000;

// Names, extra fields and comments of 32768 bytes or more are not supported.
constexpr int32_t kZipMaxFieldLength = 32767;

// "version needed to extract": 2.0; "version made by" of a member made here: 2.0 by Unix.
constexpr uint16_t kZipVersion = 20;
constexpr uint16_t kZipMadeByUnix = (3 << 8) | kZipVersion;
constexpr int32_t kZipHostUnix = 3;

// Extra field header ids read or written beside Zip64's.
constexpr uint16_t kZipExtendedTimeId = 0x5455;
constexpr uint16_t kZipUnicodePathId = 0x7075;
// A created member's extended-timestamp field: id, size 5, flags 1 (mtime), mtime.
constexpr int32_t kZipExtendedTimeLength = 9;

// The file-type bits of a Unix mode (as in the high 16 bits of the external attributes).
// kvzip32_ext.h names the same bits for the tool.
constexpr uint32_t kZipModeTypeMask = KV_MODE_TYPE_MASK;
constexpr uint32_t kZipModeRegular = KV_MODE_REGULAR;
constexpr uint32_t kZipModeFolder = KV_MODE_FOLDER;
constexpr uint32_t kZipModeLink = KV_MODE_LINK;
constexpr uint32_t kZipModeFifo = KV_MODE_FIFO;
constexpr uint32_t kZipModeCharDevice = KV_MODE_CHAR_DEVICE;
constexpr uint32_t kZipModeBlockDevice = KV_MODE_BLOCK_DEVICE;
constexpr uint32_t kZipModeSocket = KV_MODE_SOCKET;

// General purpose flag bits.
constexpr uint16_t kZipFlagEncrypted = 0x0001;
constexpr uint16_t kZipFlagOptionMask = 0x0006;  // deflate option in bits 1-2
constexpr uint16_t kZipFlagDataDescriptor = 0x0008;
constexpr uint16_t kZipFlagUtf8 = 0x0800;
// Bits a rewritten record keeps from the record it was read from, beside the engine's own:
// the data-descriptor bit (the member's local header still has one after it) and the UTF-8
// name bit (so other tools decode the name as before).
constexpr uint16_t kZipFlagsKept = kZipFlagDataDescriptor | kZipFlagUtf8;

// Methods.
constexpr uint16_t kZipMethodStored = 0;
constexpr uint16_t kZipMethodDeflated = 8;
constexpr uint16_t kZipMethodDeflate64 = 9;
constexpr uint16_t kZipMethodBzip2 = 12;
constexpr uint16_t kZipMethodLzma = 14;
constexpr uint16_t kZipMethodZstandard = 93;
constexpr uint16_t kZipMethodXz = 95;
constexpr uint16_t kZipMethodPpmd = 98;
constexpr uint16_t kZipMethodAes = 99;
constexpr uint16_t kZipMethodUnknown = 65535;
// The LZMA flag bit (bit 1): the stream ends with an end marker.
constexpr uint16_t kZipFlagLzmaEndMarker = 0x0002;

// Marker kept above the 16 flag bits of an entry's format flags (KVEntry::SetFormatInfo):
// the record's name held a NUL byte, so the storage name is only the part before it.
constexpr int32_t kZipFormatNameHadNul = 0x10000;

// Placeholders that send a reader to the Zip64 records.
constexpr uint16_t kZip64Placeholder16 = 0xFFFF;
constexpr uint32_t kZip64Placeholder32 = 0xFFFFFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
// "version needed to extract" of a record that uses Zip64: 4.5.
constexpr uint16_t kZipVersionZip64 = 45;
// The local header's Zip64 field: id, size 16, the uncompressed and the compressed size.
constexpr int32_t kZip64LocalFieldLength = 20;
// The room a local header keeps for a Zip64 field that the member turned out not to need:
// a field of this id and the same 20 bytes, which every reader skips as unknown (DotNetZip
// and rubyzip write the same).
constexpr uint16_t kZip64RoomId = 0x9999;

// True when a size or offset does not fit a 32-bit field: from 0xFFFFFFFF on, which is the
// placeholder itself.
constexpr bool KVZipNeedsZip64(int64_t value) { return value >= static_cast<int64_t>(kZip64Placeholder32); }
// The 32-bit field of a value: the value, or the placeholder when it needs Zip64 (negative,
// unknown values give 0).
constexpr uint32_t KVZipField32(int64_t value) {
  return KVZipNeedsZip64(value) ? kZip64Placeholder32 : static_cast<uint32_t>(value < 0 ? 0 : value);
}

// ---- Little-endian access to byte arrays ----

inline uint16_t KVZipGet16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t KVZipGet32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t KVZipGet64(const uint8_t *p) {
  return static_cast<uint64_t>(KVZipGet32(p)) | (static_cast<uint64_t>(KVZipGet32(p + 4)) << 32);
}
inline void KVZipPut16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void KVZipPut32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void KVZipPut64(uint8_t *p, uint64_t v) {
  KVZipPut32(p, static_cast<uint32_t>(v));
  KVZipPut32(p + 4, static_cast<uint32_t>(v >> 32));
}

// ---- Records ----

// Local file header (30 bytes, then name and extra field).
struct KVZipLocalHeader {
  uint16_t versionNeeded = kZipVersion;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc = 0;  // the standard CRC-32 (complement of the library's register)
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;

  // Reads a whole record of 30 bytes, signature included (not checked here).
  void Parse(const uint8_t *bytes);
  // Writes all 30 bytes, signature included.
  void Serialize(uint8_t *bytes) const;
};

// Central directory record (46 bytes, then name, extra field and comment).
struct KVZipCentralRecord {
  uint16_t versionMadeBy = kZipVersion;
  uint16_t versionNeeded = kZipVersion;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  uint16_t commentLength = 0;
  uint16_t diskStart = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;

  // Reads a whole record of 46 bytes, signature included (not checked here).
  void Parse(const uint8_t *bytes);
  // Writes all 46 bytes, signature included.
  void Serialize(uint8_t *bytes) const;
};

// End of central directory record (22 bytes, then the comment).
struct KVZipEndRecord {
  uint16_t thisDisk = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesThisDisk = 0;
  uint16_t entriesTotal = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  uint16_t commentLength = 0;

  // Reads a whole record of 22 bytes, signature included (not checked here).
  void Parse(const uint8_t *bytes);
  // Writes all 22 bytes, signature included.
  void Serialize(uint8_t *bytes) const;
};

// Zip64 end of central directory record (fixed part, 56 bytes) and what of it the reader
// uses.
struct KVZip64EndRecord {
  uint32_t thisDisk = 0;
  uint32_t directoryDisk = 0;
  uint64_t entriesThisDisk = 0;
  uint64_t entriesTotal = 0;
  uint64_t directorySize = 0;
  uint64_t directoryOffset = 0;

  // Reads a whole record of 56 bytes, signature included (not checked here).
  void Parse(const uint8_t *bytes);
  // Writes all 56 bytes, signature included: made by Unix 3.20, version needed 4.5.
  void Serialize(uint8_t *bytes) const;
};

// Zip64 end of central directory locator (20 bytes): where the Zip64 end record starts.
struct KVZip64Locator {
  uint32_t directoryDisk = 0;
  uint64_t endRecordOffset = 0;
  uint32_t disks = 1;

  // Writes all 20 bytes, signature included.
  void Serialize(uint8_t *bytes) const;
};

// The values of a Zip64 extended information extra field (header id 0x0001) that replace
// the record's placeholders: each 64-bit value is present in the field, in this order, only
// when the record's own field holds the placeholder.
struct KVZip64Values {
  uint64_t uncompressedSize = 0;
  uint64_t compressedSize = 0;
  uint64_t localHeaderOffset = 0;
  uint32_t diskStart = 0;
};

// Finds the Zip64 field in `extra` (`length` bytes of extra fields) and fills `values` with
// those of the four that `record` marks with placeholders. Returns true when the field is
// there and holds every value asked for (KVZipFindExtra tells a field too short from none).
bool KVZipReadZip64Extra(const uint8_t *extra, int32_t length, const KVZipCentralRecord &record,
                         KVZip64Values *values);
// The same for a local header: its field holds both sizes, uncompressed first, when either
// of its size fields holds the placeholder.
bool KVZipReadZip64Extra(const uint8_t *extra, int32_t length, const KVZipLocalHeader &header,
                         KVZip64Values *values);

// ---- Field conversions ----

// The engine type code of a record read (what the reader asks the tool kit for): 99 for an
// encrypted member (flags bit 0); 108 + the deflate option (flags bits 1-2) for method 8;
// 100 + the method for any other, except methods 9 to 11 (Deflate64, implode, reserved),
// whose 109 to 111 would ask for deflate with an option: they get kZipUnservedCode + the
// method, which no engine serves.
constexpr int32_t kZipUnservedCode = 0x20000;
int32_t KVZipEngineCode(uint16_t flags, uint16_t method);

// The "version needed to extract" of a member of `method`, as APPNOTE gives it: 2.0 for
// stored and deflate (and any method it gives no version), 2.1 Deflate64, 4.6 bzip2, 6.3
// LZMA, PPMd, XZ and Zstandard, 5.1 for WinZip AES (method 99). Zip64 raises it to 4.5
// where it is lower.
uint16_t KVZipVersionNeeded(uint16_t method);

// How an engine describes a member: the method (0 for KV_ENGINE_COPY, 8 for
// KV_ENGINE_DEFLATE, 100 + method for the other methods' engines, 65535 for anything else),
// the local header's flags (a deflate compressor's level: 4 for level 1, 2 for level 9,
// else 0; a deflate decompressor's option; the other methods' own bits, the LZMA end marker)
// and the directory record's flags (the deflate option shifted to bits 1-2, or those bits),
// and the version needed for the method. `engine` may be null (type code -1).
// An encrypting compressor describes its member: AES as method 99 (the inner method in its
// extra field), ZipCrypto as the inner method; flag bit 0 set either way, and for AE-2
// (noCrc) records whose CRC-32 field is 0.
struct KVZipMethodInfo {
  uint16_t method = kZipMethodUnknown;
  uint16_t localFlags = 0;
  uint16_t centralFlags = 0;
  uint16_t versionNeeded = kZipVersion;
  bool noCrc = false;
};
KVZipMethodInfo KVZipDescribeEngine(const KVEngine *engine);
// How an entry is described: as stored (method 0, flags 0) when the compress loop stored
// it instead of deflating it (KVEntry::IsStoredInstead); else by its compressor when it has
// one, else its decompressor; with neither, by the method and flags kept from the record
// it was read from (when it has them), else as method 65535 with flags 0. When the engine's
// method is the one kept from the record, the record's kept flag bits (kZipFlagsKept) are
// added to both flag words, and for a method other than deflate its bits 1-2 replace the
// engine's (an LZMA member copied keeps what its stream has, end marker or not).
KVZipMethodInfo KVZipDescribeEntry(const KVEntry *entry);

// The MS-DOS attribute byte of a storage object's flags (read-only 0x01, hidden 0x02,
// system 0x04, directory 0x10, archive 0x20), and the reverse: every flag set from the byte
// (0x08, the volume label, dropped), the others clear.
uint8_t KVZipAttributeByte(const KVAttributes &attributes);
void KVZipSetAttributes(KVAttributes *attributes, uint8_t byte);

// The name a record carries for a storage name: with a drive prefix ("C:" when the name is
// longer than 2 characters and starts with a letter and a colon) removed, then one leading
// '\' or '/' when what remains is longer than 1 character. Returns a pointer into `name`.
const char *KVZipRecordName(const char *name);

// ---- Names, modes and times between the records and the host ----

// True when the `length` bytes are valid UTF-8 (shortest forms only, no surrogates, nothing
// past U+10FFFF).
bool KVZipIsUtf8(const char *text, size_t length);
// The text with each byte that does not belong to a valid UTF-8 sequence (as KVZipIsUtf8
// judges them) replaced by U+FFFD; valid text comes back as it is.
std::string KVZipUtf8Mended(const char *text, size_t length);
// True when a byte of the text is 0x80 or above.
bool KVZipHasHighBytes(const char *text, size_t length);
// Whether a member made here gets the UTF-8 bit (11): its name or comment (either may be
// null) holds a byte of 0x80 or above, and both are valid UTF-8.
bool KVZipWantsUtf8Flag(const char *name, const char *comment);
// The UTF-8 form of CP437 text (bytes below 0x80 unchanged).
std::string KVZipCp437ToUtf8(const char *text, size_t length);

// The extra field `id` in `length` bytes of extra fields: its data and size, or null when
// it is not there or the fields are cut short before it.
const uint8_t *KVZipFindExtra(const uint8_t *extra, int32_t length, uint16_t id, int32_t *size);
// The modification time (seconds since 1970 UTC) of an extended-timestamp field in the
// extra fields; false without one that holds it.
bool KVZipExtendedTime(const uint8_t *extra, int32_t length, int64_t *seconds);
// The UTF-8 name of an Info-ZIP Unicode Path field (version 1) whose CRC-32 matches the
// header name `name` (`nameLength` bytes) and whose text is valid UTF-8; false otherwise.
bool KVZipUnicodePath(const uint8_t *extra, int32_t length, const char *name, size_t nameLength,
                      std::string *path);
// A created member's extended-timestamp field for `seconds` (kZipExtendedTimeLength bytes).
std::string KVZipExtendedTimeField(int64_t seconds);
// `extra` without its Zip64 field and without the room kept for one (kZip64RoomId): a
// rewritten record gets the Zip64 field its values need now, if any.
std::string KVZipWithoutZip64(const std::string &extra);

// ---- Zip64 fields written ----

// A local header's Zip64 field (kZip64LocalFieldLength bytes), which always holds both
// sizes; its header then carries the placeholders in both 32-bit size fields.
std::string KVZipLocalZip64Field(int64_t uncompressedSize, int64_t compressedSize);
// The room kept for a local Zip64 field that the member did not need (kZip64RoomId, 16
// zero bytes), so that the header keeps its length.
std::string KVZipZip64Room();
// A directory record's Zip64 field: the values among the three that do not fit 32 bits, in
// the order uncompressed size, compressed size, local header offset; empty when all fit.
// `record` gets the placeholders in those fields, the true values in the others, and
// version needed 4.5 when there is a field.
std::string KVZipCentralZip64Field(int64_t uncompressedSize, int64_t compressedSize, int64_t localHeaderOffset,
                                   KVZipCentralRecord *record);

// The name a member reaches the file system by: its storage name (as the entry now has it)
// when its record set the UTF-8 bit, each byte of it that is not valid UTF-8 becoming
// U+FFFD, or when the name is valid UTF-8; else the name's CP437 bytes in UTF-8; a Unicode
// Path field with a matching CRC gives the name instead (path-stripped when `stripPath`).
// Control characters (below 0x20, and 0x7f) are left out. The result is always valid
// UTF-8; the storage name itself is never changed.
std::string KVZipHostName(const KVEntry *entry, bool stripPath);
// The member's name as text: KVZipHostName (with its folders) with every backslash, the
// folder separator of names made on Windows, as a slash, as the file system gets it at
// extraction. What KVEntryGetNameUtf8 gives.
std::string KVZipNameUtf8(const KVEntry *entry);

// The member's Unix mode (the high 16 bits of its external attributes) when it was made by
// Unix and carries one; 0 otherwise.
uint32_t KVZipUnixMode(const KVEntry *entry);

#endif  // KVZIP_ARCHIVE_ZIP_FORMAT_H
