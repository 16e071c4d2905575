// expander_api.cpp - the exported constructors and destructor of the wildcard expander
// family (KVExpander). KVExpanderGetNextFileVB is one of the bindings (bindings.cpp).
#include "api/api_support.h"
#include "kvzip32.h"
#include "kits/expander.h"

using kvapi::Guarded;

extern "C" {

KVAPI KVExpander *KVCALL newKVExpander(const char *patterns, int32_t traverseSubdirectories,
                                       int32_t caseMode) {
  return Guarded<KVExpander *>(nullptr, [&]() -> KVExpander * {
    return KVMakeOwned<KVExpander>(patterns, traverseSubdirectories, caseMode).release();
  });
}

KVAPI KVExpander *KVCALL newKVExpanderWithDelimiters(const char *patterns,
                                                     const char *delimiters,
                                                     int32_t traverseSubdirectories,
                                                     int32_t caseMode) {
  return Guarded<KVExpander *>(nullptr, [&]() -> KVExpander * {
    return KVMakeOwned<KVExpander>(patterns, delimiters, traverseSubdirectories, caseMode).release();
  });
}

KVAPI void KVCALL deleteKVExpander(KVExpander *expander) { kvapi::Destroy(expander); }

}  // extern "C"
