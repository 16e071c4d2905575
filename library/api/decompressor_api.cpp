// decompressor_api.cpp - the exported functions of the decompressor family
// (KVCopyDecompressor, KVPkDecompressor): construction, runs, type queries, the deflate
// option and status.
#include "api/api_support.h"
#include "engines/copy_engines.h"
#include "engines/engine.h"
#include "engines/pk_engines.h"
#include "kvzip32.h"
#include "storage/storage.h"

using kvapi::Guarded;
using kvapi::GuardedVB;

extern "C" {

// Gives clients decompressor engines as plain pointers, mirroring the compressor functions. The
// constructors release a new engine to the client, or answer null when there is no memory for it.
// KVDecompress runs it between two storages, and the outcome can then be read from the status the
// engine carries.
KVAPI KVDecompressor *KVCALL newKVCopyDecompressor(void) {
  return Guarded<KVDecompressor *>(nullptr, []() -> KVDecompressor * {
    return KVMakeOwned<KVCopyDecompressor>().release();
  });
}

KVAPI KVDecompressor *KVCALL newKVPkDecompressor(void) {
  return Guarded<KVDecompressor *>(nullptr, []() -> KVDecompressor * {
    return KVMakeOwned<KVPkDecompressor>(0).release();
  });
}

// Only for an engine the client still holds: newKVEntry and KVEntrySetDecompressor pass ownership
// to the entry. The setter returns the entry and not the engine it replaced, so fetch that one
// with KVEntryGetDecompressor beforehand or it can no longer be deleted.
KVAPI void KVCALL deleteKVDecompressor(KVDecompressor *decompressor) {
  kvapi::Destroy(decompressor);
}

KVAPI int32_t KVCALL KVDecompress(KVDecompressor *decompressor, KVStorage *input,
                                  KVStorage *output, int32_t length) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR,
                          [&] { return decompressor->Decompress(input, output, length); });
}

KVAPI int32_t KVCALL KVDecompressorGetTypeCode(KVDecompressor *decompressor) {
  return decompressor->GetTypeCode();
}
KVAPI VBString KVCALL KVDecompressorGetTypeStringVB(KVDecompressor *decompressor) {
  return GuardedVB([&] { return decompressor->GetTypeString(); });
}

// The deflate option + 1; an engine that is not a deflate engine answers 1 (option 0).
KVAPI int32_t KVCALL KVPkDecompressorLevel(KVDecompressor *decompressor) {
  const auto *inflate = dynamic_cast<const KVPkDecompressor *>(decompressor);
  // Option 3 answers 4. Since a copy engine and option 0 both answer 1, the type code has to tell
  // them apart.
  return static_cast<int16_t>((inflate != nullptr ? inflate->GetOption() : 0) + 1);
}

KVAPI int32_t KVCALL KVDecompressorGetStatusCode(KVDecompressor *decompressor) {
  return kvapi::StatusCode(decompressor->GetStatus());
}
KVAPI VBString KVCALL KVDecompressorGetStatusStringVB(KVDecompressor *decompressor) {
  return kvapi::StatusStringVB(decompressor->GetStatus());
}
KVAPI VBString KVCALL KVDecompressorGetStatusDetailVB(KVDecompressor *decompressor) {
  return kvapi::StatusDetailVB(decompressor->GetStatus());
}
KVAPI int32_t KVCALL KVDecompressorSetError(KVDecompressor *decompressor, int32_t code,
                                            const char *text) {
  return kvapi::SetErrorText(*decompressor, code, text);
}
KVAPI int32_t KVCALL KVDecompressorClearError(KVDecompressor *decompressor) {
  return kvapi::ClearError(*decompressor);
}

}  // extern "C"
