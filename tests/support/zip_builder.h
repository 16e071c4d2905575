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
};

// A built archive and where its records start.
struct Built {
  Bytes bytes;
  std::vector<uint32_t> localOffsets;
  std::vector<uint32_t> recordOffsets;
  uint32_t directoryStart = 0;
  uint32_t endOffset = 0;
};

// Writes the archive of `members` with the choices and overrides of `layout`.
Built BuildZip(const std::vector<Member> &members, const Layout &layout = Layout());

// A stored member, and a deflated one (level 6), of `name` and `data`.
Member Stored(Bytes name, Bytes data);
Member Deflated(Bytes name, Bytes data);

// MS-DOS time and date fields, as ZIP records carry them (seconds in steps of two, years from
// 1980).
uint16_t DosTime(int hour, int minute, int second);
uint16_t DosDate(int year, int month, int day);

}  // namespace kvzipbuild

#endif  // KV_TESTS_SUPPORT_ZIP_BUILDER_H
