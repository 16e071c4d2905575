// zip_builder.h - writes ZIP archives byte by byte, with every field of every record chosen
// by the test: well-formed from a list of members, and with any field overridden afterwards,
// which is how the hostile cases (hostile_archives.h) are made.
//
// Plain C++ and zlib, no GoogleTest and no library header: it is part of the static library
// kvtest_plain, which links zlib only, so the test programs of examples/ link it too; the
// hostile cases and the fuzz target's seed corpus are made with it.
#ifndef KV_TESTS_SUPPORT_ZIP_BUILDER_H
#define KV_TESTS_SUPPORT_ZIP_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvzipbuild {

// Binary-safe byte string.
using Bytes = std::string;

// Little-endian fields: appended to `b`, or written over the bytes at `at`.
void Put16(Bytes &b, uint32_t v);
void Put32(Bytes &b, uint32_t v);
void Put64(Bytes &b, uint64_t v);
void Poke16(Bytes &b, size_t at, uint32_t v);
void Poke32(Bytes &b, size_t at, uint32_t v);

// Standard (inverted) CRC-32, as ZIP files carry it.
uint32_t Crc32(const Bytes &data);

// Raw deflate stream (no zlib header) of data at the given level.
Bytes RawDeflate(const Bytes &data, int level = 6);

// Raw deflate stream of `count` zero bytes, made without holding them all in memory.
Bytes RawDeflateZeros(size_t count);

// One member as ZipBuilder writes it. The true values (CRC, sizes, lengths, offset) are
// computed from name and data; each optional field replaces the value written.
struct Member {
  Bytes name;                // directory name, byte for byte (may hold NUL or backslashes)
  Bytes data;                // uncompressed content
  uint16_t method = 0;       // 0 stored, 8 deflated here; any other value stores `data` as is
  uint16_t flags = 0;        // general purpose flags of both headers
  int level = 6;             // deflate level for method 8
  Bytes comment;             // member comment (directory record)
  Bytes localExtra;          // extra field of the local header
  Bytes centralExtra;        // extra field of the directory record
  uint16_t time = 0x6DAF;    // 13:45:30
  uint16_t date = 0x226F;    // 15 March 1997
  uint32_t externalAttributes = 0x20;
  std::optional<Bytes> localName;      // name in the local header (default: name)
  std::optional<Bytes> payload;        // compressed bytes written instead of compressing data
  std::optional<uint32_t> crc;         // both headers
  std::optional<uint32_t> compressedSize;
  std::optional<uint32_t> uncompressedSize;
  std::optional<uint32_t> offset;      // relative offset of the local header in the record
  std::optional<uint16_t> nameLength;  // directory record field only
  std::optional<uint16_t> extraLength;
  std::optional<uint16_t> commentLength;
  std::optional<uint16_t> localNameLength;
  std::optional<uint16_t> localExtraLength;
  bool writeLocal = true;              // false: the record points at whatever `offset` says
  // Stored zero bytes that follow `data` (method 0) without being held: the archive counts
  // them in the sizes and the CRC-32, and WriteZip writes them as a hole (Built::holes), so a
  // test makes archives past 4 GiB that take no room.
  uint64_t zeroTail = 0;
  // Zip64: the directory record gets the placeholder in both sizes and the offset, the local
  // header in both sizes, and each a Zip64 field (0x0001) with the true values before its
  // other extra fields. Each value written can be replaced, and the directory record's field
  // can be given another size (fewer bytes than its values cut them).
  bool zip64 = false;
  std::optional<uint64_t> zip64UncompressedSize;  // the directory record's Zip64 field
  std::optional<uint64_t> zip64CompressedSize;
  std::optional<uint64_t> zip64Offset;
  std::optional<uint16_t> zip64FieldSize;
  std::optional<uint64_t> localZip64UncompressedSize;  // the local header's
  std::optional<uint64_t> localZip64CompressedSize;
  // A data descriptor after the data (signature, CRC-32 and both sizes, 64-bit ones with
  // zip64) and flag bit 3; the local header then carries zeros for them (placeholders and a
  // Zip64 field of zeros with zip64), as a writer that streams does.
  bool descriptor = false;
};

// Archive-level choices and overrides.
struct Layout {
  Bytes prefix;                         // bytes before the first member (a stub), offsets not adjusted
  Bytes comment;                        // archive comment
  std::optional<uint16_t> commentLength;
  std::optional<uint16_t> entries;      // both entry counts of the end record
  std::optional<uint32_t> directorySize;
  std::optional<uint32_t> directoryOffset;
  bool adjustForPrefix = true;          // false: offsets as if the prefix were not there
  bool zip64 = false;                   // write a Zip64 end record and locator, placeholders in the end record
  bool writeEnd = true;
  // With zip64: false writes the end record's true (32-bit) values beside the Zip64 records,
  // as some writers do; `entries` then replaces its counts as without zip64.
  bool zip64Placeholders = true;
  std::optional<uint64_t> zip64Entries;      // both counts of the Zip64 end record
  std::optional<uint64_t> locatorOffset;     // where the locator says the Zip64 end record is
  std::optional<uint32_t> locatorDisks;      // the locator's number of disks (1)
};

// A run of zero bytes that a built archive counts but does not hold: it goes in the file
// before the byte at index `at` of Built::bytes.
struct Hole {
  size_t at;
  uint64_t length;
};

// A built archive and where its records start: the low 32 bits of the offsets the records
// carry (localOffsets), and indexes into `bytes` (the others; file offsets as well unless a
// member has a zeroTail). zip64End is the Zip64 end record's index (0 without one).
struct Built {
  Bytes bytes;
  std::vector<uint32_t> localOffsets;
  std::vector<uint32_t> recordOffsets;
  uint32_t directoryStart = 0;
  uint32_t endOffset = 0;
  uint32_t zip64End = 0;
  std::vector<Hole> holes;
};

// Writes the archive of `members` with the choices and overrides of `layout`.
Built BuildZip(const std::vector<Member> &members, const Layout &layout = Layout());

// Writes `built` to the file `path`, its holes as holes of a sparse file. False when the
// file cannot be written.
bool WriteZip(const std::string &path, const Built &built);

// A Zip64 extra field (id 0x0001) holding `values`, 8 bytes each.
Bytes Zip64Field(const std::vector<uint64_t> &values);

// A stored member, and a deflated one (level 6), of `name` and `data`.
Member Stored(Bytes name, Bytes data);
Member Deflated(Bytes name, Bytes data);

// MS-DOS time and date fields, as ZIP records carry them (seconds in steps of two, years from
// 1980).
uint16_t DosTime(int hour, int minute, int second);
uint16_t DosDate(int year, int month, int day);

}  // namespace kvzipbuild

#endif  // KV_TESTS_SUPPORT_ZIP_BUILDER_H
