// entry_access.cpp - what kvzip needs of the library that the exported functions do not
// offer: setting a member's comment and the method and flags kept for members without
// engines. These use the library's classes, so kvzip links the static library.
#include "archive/entry.h"
#include "archive/zip_format.h"
#include "storage/storage.h"
#include "commands.h"
#include "engines/engine.h"

namespace kvzip {

int32_t SetEntryComment(KVEntry *entry, const char *text) {
  return entry->SetComment(text != nullptr && *text != '\0' ? text : nullptr);
}

int32_t EntryMethod(KVEntry *entry) {
  KVDecompressor *decompressor = entry->GetDecompressor();
  if (decompressor != nullptr) {
    int32_t code = KVDecompressorGetTypeCode(decompressor);
    if (code == KV_ENGINE_COPY) return 0;
    if (code == KV_ENGINE_DEFLATE) return 8;
  }
  KVCompressor *compressor = entry->GetCompressor();
  if (compressor != nullptr) {
    int32_t code = KVCompressorGetTypeCode(compressor);
    if (code == KV_ENGINE_COPY) return 0;
    if (code == KV_ENGINE_DEFLATE) return 8;
  }
  return entry->GetFormatMethod();
}

int32_t EntryFlags(KVEntry *entry) { return entry->GetFormatFlags(); }

std::string DisplayName(KVEntry *entry) { return KVZipHostName(entry, false); }

std::string ModeText(KVEntry *entry) {
  uint32_t mode = KVZipUnixMode(entry);
  if (mode == 0) {
    // Made elsewhere: what the attribute byte says, in the same form.
    const KVStorage *member = entry->GetStorage();
    const bool folder = member != nullptr && member->attributes.Get(KVAttributes::kDirectory);
    const bool readOnly = member != nullptr && member->attributes.Get(KVAttributes::kReadOnly);
    mode = (folder ? kZipModeFolder | 0111 : kZipModeRegular) | (readOnly ? 0444 : 0666);
  }
  std::string text(10, '-');
  switch (mode & kZipModeTypeMask) {
    case kZipModeFolder: text[0] = 'd'; break;
    case kZipModeLink: text[0] = 'l'; break;
    case kZipModeFifo: text[0] = 'p'; break;
    case kZipModeCharDevice: text[0] = 'c'; break;
    case kZipModeBlockDevice: text[0] = 'b'; break;
    case kZipModeSocket: text[0] = 's'; break;
    case kZipModeRegular: break;
    default: text[0] = '?'; break;
  }
  static const char kLetters[] = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit)
    if (mode & (0400u >> bit)) text[1 + bit] = kLetters[bit];
  if (mode & 04000) text[3] = (mode & 0100) ? 's' : 'S';
  if (mode & 02000) text[6] = (mode & 0010) ? 's' : 'S';
  if (mode & 01000) text[9] = (mode & 0001) ? 't' : 'T';
  return text;
}

bool EntryUtcTime(KVEntry *entry, int64_t *seconds) {
  const std::string &extra = entry->GetFormatRecord().centralExtra;
  return KVZipExtendedTime(reinterpret_cast<const uint8_t *>(extra.data()), static_cast<int32_t>(extra.size()),
                           seconds);
}

}  // namespace kvzip
