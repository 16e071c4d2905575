// Generator of broken and malicious ZIP archives.
//
// Everything here is plain C++ and zlib: no library header is included, so the same cases
// feed the hostile tests (tests/archive/hostile_test.cpp and others) and the seed corpus of the fuzz
// target (fuzz/). A case is a byte string plus what a careful reader must do with it:
// whether the directory reads, whether extraction must fail, which members must come out
// byte for byte and which names must never reach the disk.
//
// ZipBuilder writes a well-formed archive from a list of members; every field of every
// record can be overridden afterwards, which is how the hostile cases are made.
#ifndef KV_TESTS_SUPPORT_HOSTILE_ARCHIVES_H
#define KV_TESTS_SUPPORT_HOSTILE_ARCHIVES_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvhostile {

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

// What a reader must do with a case.
enum class ReadExpect {
  kOk,       // ReadDirectory succeeds
  kInvalid,  // ReadDirectory fails with KV_INVALID_ARCHIVE
  kFails,    // ReadDirectory fails with some error code
  kAny,      // either way, so long as it returns a status and stays within bounds
};
enum class ExtractExpect {
  kOk,      // Extract succeeds and returns the number of members
  kFails,   // Extract returns an error code
  kCrc,     // Extract returns KV_CRC_ERROR
  kEngine,  // Extract returns KV_CANT_CREATE_ENGINE (a member with no decompressor)
  kAny,     // either way
};

struct HostileCase {
  std::string id;  // short name; also usable as a file name
  Bytes bytes;     // the archive, or empty with `make` set for the costly ones
  ReadExpect read = ReadExpect::kAny;
  ExtractExpect extract = ExtractExpect::kAny;
  int entries = -1;  // entries ReadDirectory must list when it succeeds; -1: any
  // Members that must be extracted byte for byte (path relative to the target folder).
  std::vector<std::pair<std::string, Bytes>> mustExtract;
  // Paths relative to the target folder that must not exist afterwards (refused members).
  std::vector<std::string> mustNotExist;
  // Largest size any extracted file may have (declared sizes bound what is written).
  long long maxFileSize = 1 << 20;
  // Of these paths (relative to the target folder) at most one may exist afterwards.
  std::vector<std::string> atMostOneOf = {};
  // Read the directory only (extracting would only make many empty files).
  bool readOnly = false;
  // Makes the bytes on demand (big cases), when set.
  std::function<Bytes()> make = nullptr;
  // Every member not in mustExtract must be refused: its storage object gets an error
  // status with a detail, and no file is written for it.
  bool refuseOthers = false;

  Bytes Archive() const { return make ? make() : bytes; }
};

// A stored member, and a deflated one (level 6), of `name` and `data`.
Member Stored(Bytes name, Bytes data);
Member Deflated(Bytes name, Bytes data);

// The member content that must come out right beside every hostile one.
extern const Bytes kGoodData;

// The well-formed archive whose truncations make up the truncation cases: two members, a
// member comment and an archive comment, so that every record kind has bytes to cut.
Built TruncationBase();

// The named cases. `outsideAbs` is an absolute folder outside the extraction target
// (without a trailing slash); absolute member names point into it, so a test can look there.
// `deepName` is an absolute file name that a deep ../ chain aims at.
std::vector<HostileCase> MakeHostileCases(const std::string &outsideAbs, const std::string &deepName);

// Every prefix of the truncation base: each record kind is cut at every byte.
std::vector<Bytes> MakeTruncations();

// The directory of the truncation base cut at every byte and followed by the end record
// (offsets left alone): directory records that run into the end record.
std::vector<Bytes> MakeDirectoryCuts();

}  // namespace kvhostile

#endif  // KV_TESTS_SUPPORT_HOSTILE_ARCHIVES_H
