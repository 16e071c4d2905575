// entry_access.cpp - what kvzip needs of the library that the exported functions do not
// offer: setting a member's comment and the method and flags kept for members without
// engines. These use the library's classes, so kvzip links the static library.
#include "archive/entry.h"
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

}  // namespace kvzip
