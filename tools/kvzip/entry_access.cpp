// entry_access.cpp - what kvzip needs of the library that the exported functions do not
// offer: setting a member's comment, the method and flags kept for members without engines,
// and an output that refuses bytes past a member's declared size. These use the library's
// classes, so kvzip links the static library.
#include "archive/bounded_output.h"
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

int32_t ExpandBounded(KVDecompressor *decompressor, KVStorage *input, KVStorage *output,
                      int32_t length, int32_t limit, bool *overflowed) {
  KVBoundedOutput bounded(output, limit);
  int32_t result = KVDecompress(decompressor, input, &bounded, length);
  bounded.Detach();
  *overflowed = bounded.Overflowed();
  return result;
}

}  // namespace kvzip
