// zip_format.cpp - parsing and serializing ZIP records, and the field conversions.
#include "archive/zip_format.h"

#include <algorithm>
#include <cstring>

#include "archive/entry.h"
#include "engines/decrypting_engine.h"
#include "engines/encrypting_engine.h"
#include "engines/method_engines.h"
#include "engines/pk_engines.h"
#include "kvzip32.h"
#include "storage/attributes.h"
#include "storage/name.h"
#include "storage/storage.h"

// Moves the fixed parts of ZIP records between byte arrays and structs, and turns their raw fields
// into engine codes, attributes, names, times and modes. Parsing checks no signature and reads no
// variable part; the variable-length extra data goes separately to the walkers, which bound each
// field by the given length. On the way out, an entry is described through its engine and the
// method and flags kept from its record, and the Zip64 helpers build the extra fields and
// placeholders. Host names come from a Unicode Path name, the stored UTF-8 bytes or a CP437
// conversion, in that order. The functions share no mutable state.
void KVZipLocalHeader::Parse(const uint8_t *p) {
  versionNeeded = KVZipGet16(p + 4);
  flags = KVZipGet16(p + 6);
  method = KVZipGet16(p + 8);
  time = KVZipGet16(p + 10);
  date = KVZipGet16(p + 12);
  crc = KVZipGet32(p + 14);
  compressedSize = KVZipGet32(p + 18);
  uncompressedSize = KVZipGet32(p + 22);
  nameLength = KVZipGet16(p + 26);
  extraLength = KVZipGet16(p + 28);
}

// The offsets mirror Parse, so a change to one must be made in the other. The two length fields go
// out as they stand: they must already match the name and extra bytes the caller writes behind the
// header.
void KVZipLocalHeader::Serialize(uint8_t *p) const {
  KVZipPut32(p + 0, kZipLocalHeaderSignature);
  KVZipPut16(p + 4, versionNeeded);
  KVZipPut16(p + 6, flags);
  KVZipPut16(p + 8, method);
  KVZipPut16(p + 10, time);
  KVZipPut16(p + 12, date);
  KVZipPut32(p + 14, crc);
  KVZipPut32(p + 18, compressedSize);
  KVZipPut32(p + 22, uncompressedSize);
  KVZipPut16(p + 26, nameLength);
  KVZipPut16(p + 28, extraLength);
}

// The extra "made by" word at offset 4 moves the fields shared with the local header up by two
// bytes: the CRC sits at 16 here and at 14 there, the extra length at 30 and at 28. The offsets of
// the two records are therefore not interchangeable.
void KVZipCentralRecord::Parse(const uint8_t *p) {
  versionMadeBy = KVZipGet16(p + 4);
  versionNeeded = KVZipGet16(p + 6);
  flags = KVZipGet16(p + 8);
  method = KVZipGet16(p + 10);
  time = KVZipGet16(p + 12);
  date = KVZipGet16(p + 14);
  crc = KVZipGet32(p + 16);
  compressedSize = KVZipGet32(p + 20);
  uncompressedSize = KVZipGet32(p + 24);
  nameLength = KVZipGet16(p + 28);
  extraLength = KVZipGet16(p + 30);
  commentLength = KVZipGet16(p + 32);
  diskStart = KVZipGet16(p + 34);
  internalAttributes = KVZipGet16(p + 36);
  externalAttributes = KVZipGet32(p + 38);
  localHeaderOffset = KVZipGet32(p + 42);
}

// Name, extra field and comment follow these bytes in that order, so all three lengths have to be
// final before this runs; KVZipCentralZip64Field does not set extraLength.
void KVZipCentralRecord::Serialize(uint8_t *p) const {
  KVZipPut32(p + 0, kZipCentralRecordSignature);
  KVZipPut16(p + 4, versionMadeBy);
  KVZipPut16(p + 6, versionNeeded);
  KVZipPut16(p + 8, flags);
  KVZipPut16(p + 10, method);
  KVZipPut16(p + 12, time);
  KVZipPut16(p + 14, date);
  KVZipPut32(p + 16, crc);
  KVZipPut32(p + 20, compressedSize);
  KVZipPut32(p + 24, uncompressedSize);
  KVZipPut16(p + 28, nameLength);
  KVZipPut16(p + 30, extraLength);
  KVZipPut16(p + 32, commentLength);
  KVZipPut16(p + 34, diskStart);
  KVZipPut16(p + 36, internalAttributes);
  KVZipPut32(p + 38, externalAttributes);
  KVZipPut32(p + 42, localHeaderOffset);
}

// Placeholders come through unchanged: an entriesTotal of 0xFFFF or a directoryOffset of
// 0xFFFFFFFF is stored as read, and it is up to the caller to turn to the Zip64 record.
void KVZipEndRecord::Parse(const uint8_t *p) {
  thisDisk = KVZipGet16(p + 4);
  directoryDisk = KVZipGet16(p + 6);
  entriesThisDisk = KVZipGet16(p + 8);
  entriesTotal = KVZipGet16(p + 10);
  directorySize = KVZipGet32(p + 12);
  directoryOffset = KVZipGet32(p + 16);
  commentLength = KVZipGet16(p + 20);
}

// The fields are already 16 and 32 bits wide, so a count or offset too large for them must have
// been replaced by its placeholder before it was assigned here.
void KVZipEndRecord::Serialize(uint8_t *p) const {
  KVZipPut32(p + 0, kZipEndRecordSignature);
  KVZipPut16(p + 4, thisDisk);
  KVZipPut16(p + 6, directoryDisk);
  KVZipPut16(p + 8, entriesThisDisk);
  KVZipPut16(p + 10, entriesTotal);
  KVZipPut32(p + 12, directorySize);
  KVZipPut32(p + 16, directoryOffset);
  KVZipPut16(p + 20, commentLength);
}

// The record's own size and its two version words are skipped, and nothing past the 56 fixed bytes
// is read. The disk numbers are 32 bits wide here and the entry counts 64, against 16 bits each in
// the plain end record.
void KVZip64EndRecord::Parse(const uint8_t *p) {
  // p + 4: size of the record (8), p + 12: versions (2 + 2).
  thisDisk = KVZipGet32(p + 16);
  directoryDisk = KVZipGet32(p + 20);
  entriesThisDisk = KVZipGet64(p + 24);
  entriesTotal = KVZipGet64(p + 32);
  directorySize = KVZipGet64(p + 40);
  directoryOffset = KVZipGet64(p + 48);
}

void KVZip64EndRecord::Serialize(uint8_t *p) const {
  std::memset(p, 0, kZip64EndRecordSize);
  KVZipPut32(p, kZip64EndRecordSignature);
  // The size leaves out the 4-byte signature and the 8 bytes of the size field itself: 56 - 12 =
  // 44.
  KVZipPut64(p + 4, kZip64EndRecordSize - 12);  // what follows the size field
  KVZipPut16(p + 12, kZipMadeByUnix);
  KVZipPut16(p + 14, kZipVersionZip64);
  KVZipPut32(p + 16, thisDisk);
  KVZipPut32(p + 20, directoryDisk);
  KVZipPut64(p + 24, entriesThisDisk);
  KVZipPut64(p + 32, entriesTotal);
  KVZipPut64(p + 40, directorySize);
  KVZipPut64(p + 48, directoryOffset);
}

// The 64-bit offset stands between the two 32-bit disk fields, at byte 8, which makes 4 + 4 + 8 +
// 4 = 20 bytes.
void KVZip64Locator::Serialize(uint8_t *p) const {
  KVZipPut32(p, kZip64LocatorSignature);
  KVZipPut32(p + 4, directoryDisk);
  KVZipPut64(p + 8, endRecordOffset);
  KVZipPut32(p + 16, disks);
}

// Walks the fields by their 4-byte heads (id, size) and stops at the first Zip64 one. A false
// result covers a missing field, a field that overruns `length` and one too short for the values
// asked for; in the last case `values` may already be partly filled.
bool KVZipReadZip64Extra(const uint8_t *extra, int32_t length, const KVZipCentralRecord &record,
                         KVZip64Values *values) {
  int32_t at = 0;
  while (at + 4 <= length) {
    uint16_t id = KVZipGet16(extra + at);
    int32_t size = KVZipGet16(extra + at + 2);
    const uint8_t *data = extra + at + 4;
    if (at + 4 + size > length) return false;
    if (id == kZip64ExtraId) {
      int32_t used = 0;
      // Consumes the next eight bytes of the field. `used` moves only when a value is really
      // taken, because a value the record did not mark has no slot in the field.
      auto take64 = [&](uint64_t *target) {
        if (used + 8 > size) return false;
        *target = KVZipGet64(data + used);
        used += 8;
        return true;
      };
      // The order of these tests is the order of the values in the data. With a normal
      // uncompressed size and placeholders in the compressed size and the offset, the compressed
      // size is read at data + 0 and the offset at data + 8; testing them in another order would
      // swap them.
      if (record.uncompressedSize == kZip64Placeholder32 && !take64(&values->uncompressedSize))
        return false;
      if (record.compressedSize == kZip64Placeholder32 && !take64(&values->compressedSize))
        return false;
      if (record.localHeaderOffset == kZip64Placeholder32 &&
          !take64(&values->localHeaderOffset))
        return false;
      // The disk number comes last and is 4 bytes wide, so it cannot go through take64.
      if (record.diskStart == kZip64Placeholder16) {
        if (used + 4 > size) return false;
        values->diskStart = KVZipGet32(data + used);
      }
      // A record without placeholders also ends here, with true and `values` untouched, whatever
      // the size of the field.
      return true;
    }
    at += 4 + size;
  }
  return false;
}

bool KVZipReadZip64Extra(const uint8_t *extra, int32_t length, const KVZipLocalHeader &header,
                         KVZip64Values *values) {
  // The sizes a local header's field holds, asked for as a directory record would.
  KVZipCentralRecord asked;
  // One placeholder is enough to ask for both sizes, since a local field holds the pair. If only
  // the compressed size were marked and asked for alone, the first eight bytes, the uncompressed
  // size, would be taken for it.
  if (header.uncompressedSize == kZip64Placeholder32 || header.compressedSize == kZip64Placeholder32) {
    asked.uncompressedSize = kZip64Placeholder32;
    asked.compressedSize = kZip64Placeholder32;
  }
  return KVZipReadZip64Extra(extra, length, asked, values);
}

// Encryption is tested first, so an encrypted member gets the same code whatever its method. For
// method 8, flags of 0x0004 give option 2, that is KV_ENGINE_DEFLATE + 2; the UTF-8 and descriptor
// bits are masked out and do not disturb the code.
int32_t KVZipEngineCode(uint16_t flags, uint16_t method) {
  if (flags & kZipFlagEncrypted) return KV_ENGINE_ENCRYPTED;
  if (method == kZipMethodDeflated) return KV_ENGINE_DEFLATE + ((flags & kZipFlagOptionMask) >> 1);
  // Deflate64 (9) is not deflate: it must not reach an inflater as code 109.
  if (method >= 9 && method <= 11) return kZipUnservedCode + method;
  return KV_ENGINE_ZIP_METHOD + method;
}

// The result is the version times ten, 63 standing for 6.3, so versions can be compared and raised
// with std::max as plain integers.
uint16_t KVZipVersionNeeded(uint16_t method) {
  switch (method) {
    case kZipMethodDeflate64:
      return 21;
    case kZipMethodBzip2:
      return 46;
    case kZipMethodLzma:
    case kZipMethodZstandard:
    case kZipMethodXz:
    case kZipMethodPpmd:
      return 63;
    case kZipMethodAes:
      return 51;
    default:
      return kZipVersion;
  }
}

// Tries the engine classes from the encrypting wrapper inwards and falls back on the type code for
// copy and deflate. A null or unrecognized engine leaves the defaults, with method
// kZipMethodUnknown, which callers have to check for.
KVZipMethodInfo KVZipDescribeEngine(const KVEngine *engine) {
  KVZipMethodInfo info;
  if (engine == nullptr) return info;
  if (auto *encrypting = dynamic_cast<const KVEncryptingCompressor *>(engine)) {
    // The inner compressor's method and flag bits; AES puts method 99 in front of them.
    info = KVZipDescribeEngine(encrypting->GetInnerCompressor());
    // With an inner compressor that cannot be described there is no member to mark as encrypted,
    // so the unknown result goes back without flag bit 0.
    if (info.method == kZipMethodUnknown) return info;
    info.localFlags |= kZipFlagEncrypted;
    info.centralFlags |= kZipFlagEncrypted;
    if (encrypting->GetCipher() != KVCipher::kZipCrypto) {
      info.method = kZipMethodAes;
      // The higher requirement wins: deflate inside AES rises from 20 to 51, while LZMA inside AES
      // stays at 63.
      info.versionNeeded = std::max(info.versionNeeded, KVZipVersionNeeded(kZipMethodAes));
      info.noCrc = encrypting->WritesAe2();
    }
    return info;
  }
  if (auto *compressor = dynamic_cast<const KVMethodCompressor *>(engine)) {
    // The end-marker and similar bits describe the stream itself, so both headers get the same
    // flags here, unlike deflate below.
    info.method = static_cast<uint16_t>(compressor->GetMethod());
    info.localFlags = compressor->GetFormatFlags();
    info.centralFlags = info.localFlags;
    info.versionNeeded = KVZipVersionNeeded(info.method);
    return info;
  }
  if (auto *decompressor = dynamic_cast<const KVMethodDecompressor *>(engine)) {
    // Its flag bits are those of the record it was read from (KVZipDescribeEntry).
    info.method = static_cast<uint16_t>(decompressor->GetMethod());
    info.versionNeeded = KVZipVersionNeeded(info.method);
    return info;
  }
  switch (engine->GetTypeCode()) {
    case KV_ENGINE_COPY:
      info.method = kZipMethodStored;
      break;
    case KV_ENGINE_DEFLATE: {
      info.method = kZipMethodDeflated;
      int32_t option = 0;
      // For a compressor the two flag words have different sources: the local one follows the
      // level, the directory one the option. Level 1 with option 0 gives local flags 4 and
      // directory flags 0, so one must not be copied over the other.
      if (auto *compressor = dynamic_cast<const KVPkCompressor *>(engine)) {
        option = compressor->GetOption();
        int32_t level = compressor->GetLevel();
        info.localFlags = level == 1 ? 4 : level == 9 ? 2 : 0;
      } else if (auto *decompressor = dynamic_cast<const KVPkDecompressor *>(engine)) {
        option = decompressor->GetOption();
        info.localFlags = static_cast<uint16_t>((option & 3) << 1);
      }
      info.centralFlags = static_cast<uint16_t>((option & 3) << 1);
      break;
    }
    default:
      break;
  }
  return info;
}

// Settles which source describes the member: the stored fallback first, then the kept record for
// encrypted or unserved members, then the engine, with some kept flag bits merged in.
KVZipMethodInfo KVZipDescribeEntry(const KVEntry *entry) {
  KVZipMethodInfo info;
  // This has to come before the engine is looked at, as the entry's compressor would still
  // describe the method that was not used.
  if (entry->IsStoredInstead()) {
    info.method = kZipMethodStored;
    return info;
  }
  const KVEngine *engine = entry->GetCompressor();
  if (engine == nullptr) engine = entry->GetDecompressor();
  // An encrypted member read from an archive is written back as it was read, as one without
  // an engine: the engines a kit gives it for code 99 (a decrypting decompressor, or an
  // encrypting compressor in a list that encrypts new members) do not describe its record.
  const int32_t keptMethod = entry->GetFormatMethod();
  const int32_t keptFlags = entry->GetFormatFlags();
  const bool keptEncrypted = keptMethod >= 0 && keptFlags >= 0 && (keptFlags & kZipFlagEncrypted) != 0;
  // A dynamic_cast of a null pointer gives null, so an entry with no engine at all passes through
  // this test and reaches the branch below.
  if (keptEncrypted || dynamic_cast<const KVDecryptingDecompressor *>(engine) != nullptr) engine = nullptr;
  if (engine == nullptr) {
    // A member that no engine serves (encrypted, or an unknown method) is written back
    // exactly as it was read.
    if (keptMethod >= 0) {
      // The cast to 16 bits also drops kZipFormatNameHadNul, which is kept above the flag bits and
      // must not reach a record.
      info.method = static_cast<uint16_t>(keptMethod);
      info.localFlags = static_cast<uint16_t>(keptFlags);
      info.centralFlags = static_cast<uint16_t>(keptFlags);
      info.versionNeeded = KVZipVersionNeeded(info.method);
    }
    return info;
  }
  info = KVZipDescribeEngine(engine);
  // Kept bits are merged only while the method is unchanged. A member recompressed with another
  // method has a new stream, which the old bits would not describe.
  if (keptMethod >= 0 && keptFlags >= 0 && static_cast<uint16_t>(keptMethod) == info.method) {
    uint16_t kept = static_cast<uint16_t>(keptFlags) & kZipFlagsKept;
    // Stored and deflate keep the option bits the engine gave. For other methods the record
    // decides: an LZMA member kept with flags 0x0802 ends with 0x0802, and one kept with 0x0800
    // loses an end-marker bit that its engine reported.
    if (info.method != kZipMethodStored && info.method != kZipMethodDeflated) {
      info.localFlags &= static_cast<uint16_t>(~kZipFlagOptionMask);
      info.centralFlags &= static_cast<uint16_t>(~kZipFlagOptionMask);
      kept |= static_cast<uint16_t>(keptFlags) & kZipFlagOptionMask;
    }
    info.localFlags |= kept;
    info.centralFlags |= kept;
  }
  return info;
}

// The flags add up bit by bit: a hidden directory gives 0x02 | 0x10 = 0x12. KVZipSetAttributes
// uses the same masks, and the two must stay in step.
uint8_t KVZipAttributeByte(const KVAttributes &attributes) {
  uint8_t byte = 0;
  if (attributes.Get(KVAttributes::kReadOnly)) byte |= 0x01;
  if (attributes.Get(KVAttributes::kHidden)) byte |= 0x02;
  if (attributes.Get(KVAttributes::kSystem)) byte |= 0x04;
  if (attributes.Get(KVAttributes::kDirectory)) byte |= 0x10;
  if (attributes.Get(KVAttributes::kArchive)) byte |= 0x20;
  return byte;
}

void KVZipSetAttributes(KVAttributes *attributes, uint8_t byte) {
  attributes->Clear();
  attributes->Set(KVAttributes::kReadOnly, (byte & 0x01) != 0);
  attributes->Set(KVAttributes::kHidden, (byte & 0x02) != 0);
  attributes->Set(KVAttributes::kSystem, (byte & 0x04) != 0);
  attributes->Set(KVAttributes::kDirectory, (byte & 0x10) != 0);
  attributes->Set(KVAttributes::kArchive, (byte & 0x20) != 0);
}

const char *KVZipRecordName(const char *name) {
  const char *p = name;
  // Counting stops at 3 because only "longer than 2" matters; the scan ends at the terminator, so
  // p[1] below is read only when it exists.
  size_t length = 0;
  while (p[length] != '\0' && length < 3) ++length;
  // "C:\dir\a" becomes "\dir\a" here and "dir\a" after the next step, while a bare "C:" is too
  // short to match and stays whole.
  if (length > 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':')
    p += 2;
  // Only one separator goes, so "\\host\a" becomes "\host\a". A lone separator stays, which means
  // a non-empty name never turns into an empty one.
  if ((p[0] == '\\' || p[0] == '/') && p[1] != '\0') ++p;
  return p;
}

// ---- Names, modes and times ----

namespace {

// Code points of the CP437 bytes 0x80 to 0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Writes one to three bytes, enough for code points up to U+FFFF. The callers pass CP437
// characters and U+FFFD, all within that range; U+2591 becomes E2 96 91. A larger code point would
// need a four-byte branch.
void AppendUtf8(std::string *out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The standard CRC-32 of `length` bytes (the storage layer's register, completed).
uint32_t StandardCrc(const void *data, size_t length) {
  return ~KVStorage::UpdateCrc32(0xFFFFFFFFu, data, length);
}

// The length of the UTF-8 sequence that starts at byte `i` of the `length` bytes at `p`:
// 1 to 4, or 0 when no valid one starts there (a stray continuation byte, a sequence cut
// short, a longer form than needed, a surrogate, a code point past U+10FFFF).
size_t Utf8SequenceAt(const uint8_t *p, size_t i, size_t length) {
  const uint8_t c = p[i];
  if (c < 0x80) return 1;
  size_t more;
  uint32_t code;
  uint32_t least;
  // Lead bytes C0 and C1 are left out because they could only spell characters below 0x80 in a
  // longer form; F5 and above would pass U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1, code = c & 0x1F, least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    more = 2, code = c & 0x0F, least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    more = 3, code = c & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // The sequence needs more + 1 bytes. With i = 8, length = 10 and a three-byte lead, 10 - 8 = 2
  // is not above 2, so it is cut short. Callers keep i below length, or this unsigned subtraction
  // would wrap.
  if (length - i <= more) return 0;
  for (size_t k = 1; k <= more; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (p[i + k] & 0x3F);
  }
  // These limits catch what the lead byte alone cannot: E0 80 80 decodes to 0, below its least
  // value 0x800, and F4 90 80 80 decodes to 0x110000.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return more + 1;
}

}  // namespace

// Empty text counts as valid, and a null pointer with length 0 is never read; KVZipWantsUtf8Flag
// relies on both.
bool KVZipIsUtf8(const char *text, size_t length) {
  const auto *p = reinterpret_cast<const uint8_t *>(text);
  for (size_t i = 0; i < length;) {
    const size_t sequence = Utf8SequenceAt(p, i, length);
    if (sequence == 0) return false;
    i += sequence;
  }
  return true;
}

std::string KVZipUtf8Mended(const char *text, size_t length) {
  const auto *p = reinterpret_cast<const uint8_t *>(text);
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    const size_t sequence = Utf8SequenceAt(p, i, length);
    if (sequence == 0) {
      AppendUtf8(&out, 0xFFFD);
      // Moving on by a single byte lets the next character be found again: E2 82 41 gives two
      // U+FFFD and then "A". The output can grow to three times the input, so the reserved size is
      // only a start.
      ++i;
    } else {
      out.append(text + i, sequence);
      i += sequence;
    }
  }
  return out;
}

bool KVZipHasHighBytes(const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (static_cast<uint8_t>(text[i]) >= 0x80) return true;
  return false;
}

bool KVZipWantsUtf8Flag(const char *name, const char *comment) {
  const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
  const size_t commentLength = comment != nullptr ? std::strlen(comment) : 0;
  // Plain ASCII reads the same with or without the bit, so it stays clear. Since one bit speaks
  // for both texts, a comment that is not UTF-8 also withholds it from a valid name.
  if (!KVZipHasHighBytes(name, nameLength) && !KVZipHasHighBytes(comment, commentLength)) return false;
  return KVZipIsUtf8(name, nameLength) && KVZipIsUtf8(comment, commentLength);
}

std::string KVZipCp437ToUtf8(const char *text, size_t length) {
  std::string out;
  out.reserve(length + length / 2);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    // Every byte value has a character, so this conversion cannot fail: 0xB0 takes table entry
    // 0x30, U+2591. High bytes grow to two or three bytes each.
    AppendUtf8(&out, c < 0x80 ? c : kCp437High[c - 0x80]);
  }
  return out;
}

// The result points into `extra` and lives no longer than it does. The first field with the id
// wins over later duplicates, a field of size 0 still gives a non-null pointer, and `size` is
// written only on success.
const uint8_t *KVZipFindExtra(const uint8_t *extra, int32_t length, uint16_t id, int32_t *size) {
  int32_t at = 0;
  while (extra != nullptr && at + 4 <= length) {
    const uint16_t fieldId = KVZipGet16(extra + at);
    const int32_t fieldSize = KVZipGet16(extra + at + 2);
    // A field that claims more than the extra data holds ends the walk: nothing of it is read.
    if (at + 4 + fieldSize > length) return nullptr;
    if (fieldId == id) {
      *size = fieldSize;
      return extra + at + 4;
    }
    at += 4 + fieldSize;
  }
  return nullptr;
}

bool KVZipExtendedTime(const uint8_t *extra, int32_t length, int64_t *seconds) {
  int32_t size = 0;
  const uint8_t *field = KVZipFindExtra(extra, length, kZipExtendedTimeId, &size);
  // Five bytes are needed, one of flags and four of time, and flag bit 0 says that the
  // modification time is present. The value is widened through int32_t, so FF FF FF FF reads as
  // -1, one second before 1970.
  if (field == nullptr || size < 5 || (field[0] & 1) == 0) return false;
  // The field holds a signed 32-bit count; Info-ZIP reads it the same way.
  *seconds = static_cast<int32_t>(KVZipGet32(field + 1));
  return true;
}

bool KVZipUnicodePath(const uint8_t *extra, int32_t length, const char *name, size_t nameLength,
                      std::string *path) {
  int32_t size = 0;
  const uint8_t *field = KVZipFindExtra(extra, length, kZipUnicodePathId, &size);
  if (field == nullptr || size < 5 || field[0] != 1) return false;
  // The stored CRC ties the field to the header name it was written for. When a tool has renamed
  // the member without updating the field, the two differ and the stale Unicode name is ignored.
  if (KVZipGet32(field + 1) != StandardCrc(name, nameLength)) return false;
  const char *text = reinterpret_cast<const char *>(field + 5);
  const size_t textLength = static_cast<size_t>(size - 5);
  // The text is sized, not terminated. A NUL inside it would cut the name short wherever it is
  // later used through c_str(), as in HostNameAsStored. `path` is left alone on each failure.
  if (textLength == 0 || std::memchr(text, 0, textLength) != nullptr || !KVZipIsUtf8(text, textLength)) return false;
  path->assign(text, textLength);
  return true;
}

std::string KVZipExtendedTimeField(int64_t seconds) {
  uint8_t field[kZipExtendedTimeLength];
  KVZipPut16(field, kZipExtendedTimeId);
  KVZipPut16(field + 2, 5);
  field[4] = 1;
  // Outside the signed 32-bit range the nearest end is kept.
  if (seconds > INT32_MAX) seconds = INT32_MAX;
  if (seconds < INT32_MIN) seconds = INT32_MIN;
  // The cast through int32_t keeps the sign in two's complement, which KVZipExtendedTime undoes on
  // reading.
  KVZipPut32(field + 5, static_cast<uint32_t>(static_cast<int32_t>(seconds)));
  // The length is passed explicitly because the field can contain zero bytes, at which a plain C
  // string would end.
  return std::string(reinterpret_cast<const char *>(field), sizeof field);
}

std::string KVZipWithoutZip64(const std::string &extra) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(extra.data());
  const int32_t length = static_cast<int32_t>(extra.size());
  std::string out;
  int32_t at = 0;
  while (at + 4 <= length) {
    const int32_t fieldSize = KVZipGet16(bytes + at + 2);
    // A malformed tail is kept as it was: it is not this writer's to mend.
    if (at + 4 + fieldSize > length) break;
    const uint16_t id = KVZipGet16(bytes + at);
    // Fields that stay are copied whole, head included, and in their order. A 20-byte Zip64 field
    // followed by a 9-byte timestamp moves `at` to 20 and then 29, and leaves just the 9 bytes.
    if (id != kZip64ExtraId && id != kZip64RoomId)
      out.append(extra, static_cast<size_t>(at), static_cast<size_t>(4 + fieldSize));
    at += 4 + fieldSize;
  }
  // Covers both ways out of the loop with bytes left over: a field that claims too much, and a
  // rest of one to three bytes that cannot hold a head.
  if (at < length) out.append(extra, static_cast<size_t>(at), std::string::npos);
  return out;
}

std::string KVZipLocalZip64Field(int64_t uncompressedSize, int64_t compressedSize) {
  uint8_t field[kZip64LocalFieldLength];
  KVZipPut16(field, kZip64ExtraId);
  KVZipPut16(field + 2, kZip64LocalFieldLength - 4);
  // A negative, unknown size is written as 0; cast directly, it would become a huge unsigned
  // number.
  KVZipPut64(field + 4, static_cast<uint64_t>(std::max<int64_t>(uncompressedSize, 0)));
  KVZipPut64(field + 12, static_cast<uint64_t>(std::max<int64_t>(compressedSize, 0)));
  return std::string(reinterpret_cast<const char *>(field), sizeof field);
}

// Has the same length as KVZipLocalZip64Field, so either can be put in the other's place in a
// header without moving the compressed data behind it.
std::string KVZipZip64Room() {
  std::string field(kZip64LocalFieldLength, '\0');
  KVZipPut16(reinterpret_cast<uint8_t *>(field.data()), kZip64RoomId);
  KVZipPut16(reinterpret_cast<uint8_t *>(field.data()) + 2, kZip64LocalFieldLength - 4);
  return field;
}

std::string KVZipCentralZip64Field(int64_t uncompressedSize, int64_t compressedSize, int64_t localHeaderOffset,
                                   KVZipCentralRecord *record) {
  // KVZipField32 and the loop below both rest on KVZipNeedsZip64, so a placeholder in the record
  // always has its value in the field, and the reader's count of slots comes out right.
  record->uncompressedSize = KVZipField32(uncompressedSize);
  record->compressedSize = KVZipField32(compressedSize);
  record->localHeaderOffset = KVZipField32(localHeaderOffset);
  uint8_t field[4 + 3 * 8];
  int32_t length = 4;
  // Sizes of 5,000,000,000 and 1,000 with an offset of 0xFFFFFFFF store the first and the third
  // value: length becomes 4 + 16 = 20 and the field's size word 16.
  for (const int64_t value : {uncompressedSize, compressedSize, localHeaderOffset}) {
    if (!KVZipNeedsZip64(value)) continue;
    KVZipPut64(field + length, static_cast<uint64_t>(value));
    length += 8;
  }
  if (length == 4) return std::string();
  KVZipPut16(field, kZip64ExtraId);
  KVZipPut16(field + 2, static_cast<uint32_t>(length - 4));
  // Raises deflate's 20 to 45 but leaves bzip2's 46 as it is. The record's version must be set
  // before this call, since a later assignment would undo it.
  record->versionNeeded = std::max(record->versionNeeded, kZipVersionZip64);
  return std::string(reinterpret_cast<const char *>(field), static_cast<size_t>(length));
}

namespace {

// The name without its control characters (below 0x20, and 0x7f), as Info-ZIP's unzip makes
// names on disk: no file gets a name that would move a terminal's cursor or end a line.
std::string WithoutControls(std::string name) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative, count as below
  // 0x20 and be erased, taking the non-ASCII characters with them.
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  return name;
}

std::string HostNameAsStored(const KVEntry *entry, bool stripPath);

}  // namespace

// Filtering comes last, so it covers names from every source. Bytes of multi-byte sequences are
// all 0x80 or above, so removing ASCII controls leaves valid UTF-8 valid.
std::string KVZipHostName(const KVEntry *entry, bool stripPath) { return WithoutControls(HostNameAsStored(entry, stripPath)); }

std::string KVZipNameUtf8(const KVEntry *entry) {
  std::string name = KVZipHostName(entry, false);
  // Replacing single bytes is correct only because the name is already UTF-8, where 0x5C never
  // occurs inside a longer sequence.
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

namespace {

std::string HostNameAsStored(const KVEntry *entry, bool stripPath) {
  const KVStorage *member = entry->GetStorage();
  if (member == nullptr) return std::string();
  const char *name = member->GetName();
  const size_t length = std::strlen(name);
  // A Unicode Path field belongs to the header name it was read with: it names the member
  // while the storage name is still that name (or, under the path strip, that name's file
  // part), and not after a client renamed it.
  const KVEntry::FormatRecord &record = entry->GetFormatRecord();
  if (record.unicode != nullptr) {
    if (record.unicode->readWith == name) return record.unicode->name;
    if (stripPath && std::strcmp(KVName::PathStripped(record.unicode->readWith.c_str()), name) == 0)
      return KVName::PathStripped(record.unicode->name.c_str());
  }
  const int32_t flags = entry->GetFormatFlags();
  // The test for a negative value must stay: -1 has every bit set and would pass for a record with
  // the UTF-8 bit.
  if (flags >= 0 && (flags & kZipFlagUtf8) != 0) return KVZipUtf8Mended(name, length);
  // Without the flag, valid UTF-8 is taken at its word, ASCII included. Only the rest is read as
  // CP437: a lone byte 0x82 becomes U+00E9.
  if (KVZipIsUtf8(name, length)) return std::string(name, length);
  return KVZipCp437ToUtf8(name, length);
}

}  // namespace

uint32_t KVZipUnixMode(const KVEntry *entry) {
  const KVEntry::FormatRecord &record = entry->GetFormatRecord();
  // The high byte of madeBy names the host system: 0x0314 >> 8 is 3, Unix. For other hosts the
  // upper attribute half is not read as a mode.
  if (record.madeBy < 0 || (record.madeBy >> 8) != kZipHostUnix) return 0;
  // Attributes of 0x81A40000 give 0x81A4, octal 100644: a regular file with permissions 644.
  return record.externalAttributes >> 16;
}
