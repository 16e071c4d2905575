// compressor_api.cpp - the exported functions of the compressor family (KVCopyCompressor,
// KVPkCompressor): construction, runs, type queries, the deflate level and status.
#include "api/api_support.h"
#include "engines/copy_engines.h"
#include "engines/engine.h"
#include "engines/pk_engines.h"
#include "kvzip32.h"
#include "storage/storage.h"

using kvapi::Guarded;
using kvapi::GuardedVB;

extern "C" {

// Hands compressor engines to clients as plain pointers and passes each later call on to the
// engine behind the pointer. A constructor releases its owned object to the client, or answers
// null when the object cannot be allocated. The client then runs it, queries it and ends it with
// deleteKVCompressor, unless an entry has taken it over in the meantime. Results and errors stay
// in the engine's own status, which the status functions read.
KVAPI KVCompressor *KVCALL newKVCopyCompressor(void) {
  return Guarded<KVCompressor *>(nullptr, []() -> KVCompressor * {
    return KVMakeOwned<KVCopyCompressor>().release();
  });
}

KVAPI KVCompressor *KVCALL newKVPkCompressor(int32_t level, int32_t windowBits,
                                             int32_t memoryLevel) {
  // Each KV_DEFAULT is replaced on its own, so a client can choose the level and leave the other
  // two to the engine. Other values reach the constructor as they are.
  if (level == KV_DEFAULT) level = KVPkCompressor::kDefaultLevel;
  if (windowBits == KV_DEFAULT) windowBits = KVPkCompressor::kDefaultWindowBits;
  if (memoryLevel == KV_DEFAULT) memoryLevel = KVPkCompressor::kDefaultMemoryLevel;
  return Guarded<KVCompressor *>(nullptr, [&]() -> KVCompressor * {
    return KVMakeOwned<KVPkCompressor>(level, windowBits, memoryLevel).release();
  });
}

KVAPI void KVCALL deleteKVCompressor(KVCompressor *compressor) { kvapi::Destroy(compressor); }

KVAPI int32_t KVCALL KVCompress(KVCompressor *compressor, KVStorage *input, KVStorage *output) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return compressor->Compress(input, output); });
}

KVAPI int32_t KVCALL KVCompressorGetTypeCode(KVCompressor *compressor) {
  return compressor->GetTypeCode();
}
KVAPI VBString KVCALL KVCompressorGetTypeStringVB(KVCompressor *compressor) {
  return GuardedVB([&] { return compressor->GetTypeString(); });
}

// The deflate option + 1. Clients ask only after checking the type code; an engine that is
// not a deflate engine has no option and answers 1 (option 0).
KVAPI int32_t KVCALL KVPkCompressorLevel(KVCompressor *compressor) {
  const auto *deflate = dynamic_cast<const KVPkCompressor *>(compressor);
  // Option 2 answers 3. A directory record's level byte uses the same offset but keeps 0 for copy
  // engines, which this function cannot do.
  return static_cast<int16_t>((deflate != nullptr ? deflate->GetOption() : 0) + 1);
}

// The status belongs to the engine, so it has to be read before deleteKVCompressor.
KVAPI int32_t KVCALL KVCompressorGetStatusCode(KVCompressor *compressor) {
  return kvapi::StatusCode(compressor->GetStatus());
}
KVAPI VBString KVCALL KVCompressorGetStatusStringVB(KVCompressor *compressor) {
  return kvapi::StatusStringVB(compressor->GetStatus());
}
KVAPI VBString KVCALL KVCompressorGetStatusDetailVB(KVCompressor *compressor) {
  return kvapi::StatusDetailVB(compressor->GetStatus());
}
KVAPI int32_t KVCALL KVCompressorSetError(KVCompressor *compressor, int32_t code,
                                          const char *text) {
  return kvapi::SetErrorText(*compressor, code, text);
}
KVAPI int32_t KVCALL KVCompressorClearError(KVCompressor *compressor) {
  return kvapi::ClearError(*compressor);
}

}  // extern "C"
