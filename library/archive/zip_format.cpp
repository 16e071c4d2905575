// zip_format.cpp - parsing and serializing ZIP records, and the field conversions.
#include "archive/zip_format.h"

#include "archive/entry.h"
#include "engines/pk_engines.h"
#include "kvzip32.h"
#include "storage/attributes.h"

void KVZipLocalHeader::Parse(const uint8_t *p) {
  versionNeeded = KVZipGet16(p + 0);
  flags = KVZipGet16(p + 2);
  method = KVZipGet16(p + 4);
  time = KVZipGet16(p + 6);
  date = KVZipGet16(p + 8);
  crc = KVZipGet32(p + 10);
  compressedSize = KVZipGet32(p + 14);
  uncompressedSize = KVZipGet32(p + 18);
  nameLength = KVZipGet16(p + 22);
  extraLength = KVZipGet16(p + 24);
}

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

void KVZipCentralRecord::Parse(const uint8_t *p) {
  versionMadeBy = KVZipGet16(p + 0);
  versionNeeded = KVZipGet16(p + 2);
  flags = KVZipGet16(p + 4);
  method = KVZipGet16(p + 6);
  time = KVZipGet16(p + 8);
  date = KVZipGet16(p + 10);
  crc = KVZipGet32(p + 12);
  compressedSize = KVZipGet32(p + 16);
  uncompressedSize = KVZipGet32(p + 20);
  nameLength = KVZipGet16(p + 24);
  extraLength = KVZipGet16(p + 26);
  commentLength = KVZipGet16(p + 28);
  diskStart = KVZipGet16(p + 30);
  internalAttributes = KVZipGet16(p + 32);
  externalAttributes = KVZipGet32(p + 34);
  localHeaderOffset = KVZipGet32(p + 38);
}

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

void KVZipEndRecord::Parse(const uint8_t *p) {
  thisDisk = KVZipGet16(p + 0);
  directoryDisk = KVZipGet16(p + 2);
  entriesThisDisk = KVZipGet16(p + 4);
  entriesTotal = KVZipGet16(p + 6);
  directorySize = KVZipGet32(p + 8);
  directoryOffset = KVZipGet32(p + 12);
  commentLength = KVZipGet16(p + 16);
}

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

void KVZip64EndRecord::Parse(const uint8_t *p) {
  // p + 0: size of the record (8), p + 8: versions (2 + 2).
  thisDisk = KVZipGet32(p + 12);
  directoryDisk = KVZipGet32(p + 16);
  entriesThisDisk = KVZipGet64(p + 20);
  entriesTotal = KVZipGet64(p + 28);
  directorySize = KVZipGet64(p + 36);
  directoryOffset = KVZipGet64(p + 44);
}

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
      auto take64 = [&](uint64_t *target) {
        if (used + 8 > size) return false;
        *target = KVZipGet64(data + used);
        used += 8;
        return true;
      };
      if (record.uncompressedSize == kZip64Placeholder32 && !take64(&values->uncompressedSize))
        return false;
      if (record.compressedSize == kZip64Placeholder32 && !take64(&values->compressedSize))
        return false;
      if (record.localHeaderOffset == kZip64Placeholder32 &&
          !take64(&values->localHeaderOffset))
        return false;
      if (record.diskStart == kZip64Placeholder16) {
        if (used + 4 > size) return false;
        values->diskStart = KVZipGet32(data + used);
      }
      return true;
    }
    at += 4 + size;
  }
  return false;
}

int32_t KVZipEngineCode(uint16_t flags, uint16_t method) {
  if (flags & kZipFlagEncrypted) return KV_ENGINE_ENCRYPTED;
  if (method == kZipMethodDeflated) return KV_ENGINE_DEFLATE + ((flags & kZipFlagOptionMask) >> 1);
  // Deflate64 (9) is not deflate: it must not reach an inflater as code 109.
  if (method >= 9 && method <= 11) return kZipUnservedCode + method;
  return KV_ENGINE_ZIP_METHOD + method;
}

KVZipMethodInfo KVZipDescribeEngine(const KVEngine *engine) {
  KVZipMethodInfo info;
  if (engine == nullptr) return info;
  switch (engine->GetTypeCode()) {
    case KV_ENGINE_COPY:
      info.method = kZipMethodStored;
      break;
    case KV_ENGINE_DEFLATE: {
      info.method = kZipMethodDeflated;
      int32_t option = 0;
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

KVZipMethodInfo KVZipDescribeEntry(const KVEntry *entry) {
  const KVEngine *engine = entry->GetCompressor();
  if (engine == nullptr) engine = entry->GetDecompressor();
  const int32_t keptMethod = entry->GetFormatMethod();
  const int32_t keptFlags = entry->GetFormatFlags();
  KVZipMethodInfo info;
  if (engine == nullptr) {
    // A member that no engine serves (encrypted, or an unknown method) is written back
    // exactly as it was read.
    if (keptMethod >= 0) {
      info.method = static_cast<uint16_t>(keptMethod);
      info.localFlags = static_cast<uint16_t>(keptFlags);
      info.centralFlags = static_cast<uint16_t>(keptFlags);
    }
    return info;
  }
  info = KVZipDescribeEngine(engine);
  if (keptMethod >= 0 && keptFlags >= 0 && static_cast<uint16_t>(keptMethod) == info.method) {
    const uint16_t kept = static_cast<uint16_t>(keptFlags) & kZipFlagsKept;
    info.localFlags |= kept;
    info.centralFlags |= kept;
  }
  return info;
}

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
  size_t length = 0;
  while (p[length] != '\0' && length < 3) ++length;
  if (length > 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':')
    p += 2;
  if ((p[0] == '\\' || p[0] == '/') && p[1] != '\0') ++p;
  return p;
}
