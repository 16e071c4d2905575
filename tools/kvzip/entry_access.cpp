// entry_access.cpp - what kvzip needs of a member beyond the exported functions: setting its
// comment, the method and flags kept for members without engines, its host name, mode and
// UTC time. These come from kvzip32_ext.h, which only the static library offers.
#include "commands.h"
#include "kvzip32_ext.h"
#include "report.h"

namespace kvzip {
namespace {

// The type bits of a Unix mode, as ZIP's external attributes carry them.
constexpr uint32_t kZipModeTypeMask = 0170000;
constexpr uint32_t kZipModeRegular = 0100000;
constexpr uint32_t kZipModeFolder = 0040000;
constexpr uint32_t kZipModeLink = 0120000;
constexpr uint32_t kZipModeFifo = 0010000;
constexpr uint32_t kZipModeCharDevice = 0020000;
constexpr uint32_t kZipModeBlockDevice = 0060000;
constexpr uint32_t kZipModeSocket = 0140000;

}  // namespace

int32_t SetEntryComment(KVEntry *entry, const char *text) {
  return KVEntrySetComment(entry, text);
}

int32_t EntryMethod(KVEntry *entry) {
  KVDecompressor *decompressor = KVEntryGetDecompressor(entry);
  if (decompressor != nullptr) {
    int32_t code = KVDecompressorGetTypeCode(decompressor);
    if (code == KV_ENGINE_COPY) return 0;
    if (code == KV_ENGINE_DEFLATE) return 8;
  }
  KVCompressor *compressor = KVEntryGetCompressor(entry);
  if (compressor != nullptr) {
    int32_t code = KVCompressorGetTypeCode(compressor);
    if (code == KV_ENGINE_COPY) return 0;
    if (code == KV_ENGINE_DEFLATE) return 8;
  }
  return KVEntryGetFormatMethod(entry);
}

int32_t EntryFlags(KVEntry *entry) { return KVEntryGetFormatFlags(entry); }

std::string DisplayName(KVEntry *entry) { return TakeText(KVEntryGetHostNameVB(entry, 0)); }

std::string ModeText(KVEntry *entry) {
  uint32_t mode = KVEntryGetUnixMode(entry);
  if (mode == 0) {
    // Made elsewhere: what the attribute byte says, in the same form.
    KVStorage *member = KVEntryGetStorage(entry);
    const bool folder = member != nullptr && KVStorageDirectory(member) != 0;
    const bool readOnly = member != nullptr && KVStorageReadOnly(member) != 0;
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
  return KVEntryGetUtcTime(entry, seconds) != 0;
}

}  // namespace kvzip
