// entry_access.cpp - what kvzip needs of a member beyond the functions of kvzip32.h: setting
// its comment, the method and flags kept for members without engines, its host name, mode and
// UTC time, and a link's target read into memory. These come from kvzip32_ext.h.
#include <vector>

#include "commands.h"
#include "kvzip32_ext.h"
#include "report.h"

namespace kvzip {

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
  constexpr int64_t kLongestTarget = 4095;  // PATH_MAX less the NUL
  // Each link to read gets a memory object in place of its own storage object while the
  // archive expands it; the entry has its own back afterwards.
  struct Reading {
    KVEntry *entry;
    KVStorage *own;
    KVStorage *memory;
  };
  std::vector<KVEntry *> marked;
  std::vector<Reading> readings;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    marked.push_back(entry);
    if ((KVEntryGetUnixMode(entry) & KV_MODE_TYPE_MASK) != KV_MODE_LINK) continue;
    KVStorage *own = KVEntryGetStorage(entry);
    const int64_t size = KVEntryGetSize64(entry);
    // A member without an engine would stop Extract for every member after it.
    if (own == nullptr || KVEntryGetDecompressor(entry) == nullptr || size <= 0 || size > kLongestTarget) continue;
    KVStorage *memory = newKVMemoryFor(own);
    if (memory == nullptr) continue;
    KVEntrySetStorage(entry, memory);
    readings.push_back({entry, own, memory});
  }
  std::map<KVEntry *, std::string> targets;
  if (readings.empty()) return targets;
  KVEntryListClearMarks(list, nullptr);
  for (const Reading &reading : readings) KVEntrySetMark(reading.entry);
  // A member that fails leaves its failure in its memory object; the others are read.
  KVArchiveExtract(archive, list);
  KVArchiveClearError(archive);
  for (const Reading &reading : readings) {
    if (KVStorageGetStatusCode(reading.memory) >= 0 && KVStorageOpen(reading.memory) >= 0) {
      std::string target;
      int32_t c;
      while ((c = KVStorageReadChar(reading.memory)) >= 0) target.push_back(static_cast<char>(c));
      if (c == KV_END_OF_FILE && !target.empty()) targets[reading.entry] = target;
      KVStorageClose(reading.memory);
    }
    KVEntrySetStorage(reading.entry, reading.own);
    deleteKVStorage(reading.memory);
  }
  KVEntryListClearMarks(list, nullptr);
  for (KVEntry *entry : marked) KVEntrySetMark(entry);
  return targets;
}

}  // namespace kvzip
