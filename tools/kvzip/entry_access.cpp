// entry_access.cpp - what kvzip needs of a member beyond the functions of kvzip32.h: setting
// its comment, the method and flags kept for members without engines, its host name, mode and
// UTC time, and a link's target read into memory. These come from kvzip32_ext.h.
#include <map>
#include <string>

#include "commands.h"
#include "kvzip32_ext.h"
#include "report.h"

namespace kvzip {

int32_t SetEntryComment(KVEntry *entry, const char *text) {
  return KVEntrySetComment(entry, text);
}

namespace {

// The ZIP method of an engine type code: 0 copy, 8 deflate (108..111), 100 + method for the
// others; -1 for no engine.
int32_t MethodOfEngine(int32_t code) {
  if (code == KV_ENGINE_COPY) return 0;
  if (code >= KV_ENGINE_DEFLATE && code <= KV_ENGINE_DEFLATE + 3) return 8;
  if (code > KV_ENGINE_ZIP_METHOD) return code - KV_ENGINE_ZIP_METHOD;
  return -1;
}

}  // namespace

int32_t EntryMethod(KVEntry *entry) {
  KVDecompressor *decompressor = KVEntryGetDecompressor(entry);
  const int32_t expanding = decompressor != nullptr ? MethodOfEngine(KVDecompressorGetTypeCode(decompressor)) : -1;
  if (expanding >= 0) return expanding;
  KVCompressor *compressor = KVEntryGetCompressor(entry);
  const int32_t compressing = compressor != nullptr ? MethodOfEngine(KVCompressorGetTypeCode(compressor)) : -1;
  if (compressing >= 0) return compressing;
  return KVEntryGetFormatMethod(entry);
}

std::string UnreadMemberText(KVEntry *entry) {
  if (EntryFlags(entry) > 0 && (EntryFlags(entry) & 1) != 0) return "the member is encrypted";
  const int32_t method = KVEntryGetFormatMethod(entry);
  const char *name = KVMethodName(method);
  return "compressed with " + (name != nullptr ? std::string(name) : "method " + std::to_string(method)) +
         ", which this library does not read";
}

int32_t EntryFlags(KVEntry *entry) { return KVEntryGetFormatFlags(entry); }

std::string DisplayName(KVEntry *entry, bool stripPath) {
  if (!stripPath) {
    const char *name = KVEntryGetNameUtf8(entry);
    return name != nullptr ? name : std::string();
  }
  // Without its folders, with the separators of Windows names as slashes as well.
  std::string name = TakeText(KVEntryGetHostNameVB(entry, 1));
  for (char &c : name)
    if (c == '\\') c = '/';
  return name;
}

std::string ModeText(KVEntry *entry) {
  uint32_t mode = KVEntryGetUnixMode(entry);
  if (mode == 0) {
    // Made elsewhere: what the attribute byte says, in the same form.
    KVStorage *member = KVEntryGetStorage(entry);
    const bool folder = member != nullptr && KVStorageDirectory(member) != 0;
    const bool readOnly = member != nullptr && KVStorageReadOnly(member) != 0;
    mode = (folder ? KV_MODE_FOLDER | 0111 : KV_MODE_REGULAR) | (readOnly ? 0444 : 0666);
  }
  std::string text(10, '-');
  switch (mode & KV_MODE_TYPE_MASK) {
    case KV_MODE_FOLDER: text[0] = 'd'; break;
    case KV_MODE_LINK: text[0] = 'l'; break;
    case KV_MODE_FIFO: text[0] = 'p'; break;
    case KV_MODE_CHAR_DEVICE: text[0] = 'c'; break;
    case KV_MODE_BLOCK_DEVICE: text[0] = 'b'; break;
    case KV_MODE_SOCKET: text[0] = 's'; break;
    case KV_MODE_REGULAR: break;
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

std::map<KVEntry *, std::string> LinkTargets(KVArchive *archive, KVEntryList *list) {
  // A target is read with every check of extraction, and a failing one is left out.
  std::map<KVEntry *, std::string> targets;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0 || (KVEntryGetUnixMode(entry) & KV_MODE_TYPE_MASK) != KV_MODE_LINK) continue;
    char target[4095];  // PATH_MAX less the NUL
    int64_t size = 0;
    if (KVArchiveReadMember(archive, entry, target, sizeof target, &size) == KV_SUCCESS && size > 0)
      targets[entry] = std::string(target, static_cast<size_t>(size));
  }
  return targets;
}

}  // namespace kvzip
