// tool_kit_api.cpp - the exported function of the tool kit family. Kits themselves are made
// through the class (or inside the entry-list constructors); the handle interface can only
// destroy one.
#include "api/api_support.h"
#include "kvzip32.h"
#include "kits/tool_kit.h"

extern "C" {

KVAPI void KVCALL deleteKVToolKit(KVToolKit *kit) { kvapi::Destroy(kit); }

}  // extern "C"
