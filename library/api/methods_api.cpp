// methods_api.cpp - the "Compression methods" functions of kvzip32_ext.h: which ZIP methods
// the build serves, their names, their engines, and the tool kits and entry lists that hold
// an engine of every served method.
#include <memory>

#include "api/api_support.h"
#include "archive/entry_list.h"
#include "engines/copy_engines.h"
#include "engines/member_engines.h"
#include "engines/method_engines.h"
#include "engines/pk_engines.h"
#include "kits/tool_kit.h"
#include "kvzip32_ext.h"
#include "storage/allocation.h"

static_assert(KV_ENGINE_BZIP2 == KV_ENGINE_ZIP_METHOD + 12 && KV_ENGINE_LZMA == KV_ENGINE_ZIP_METHOD + 14 &&
                  KV_ENGINE_ZSTD == KV_ENGINE_ZIP_METHOD + 93 && KV_ENGINE_XZ == KV_ENGINE_ZIP_METHOD + 95,
              "the engine codes of the methods are 100 + the ZIP method");

using kvapi::Guarded;

namespace {

// Whether `level` is KV_DEFAULT or a level that the method's own tool takes.
bool LevelFits(int32_t method, int32_t level) {
  if (level == KV_DEFAULT) return true;
  switch (method) {
    case 0: return true;  // stored: there is no level to get wrong
    case 8: return level >= 0 && level <= 9;
    case 12: return level >= 1 && level <= 9;
    case 14:
    case 95: return level >= 0 && level <= 9;
    case 93: return level >= 1 && level <= 19;
    default: return false;
  }
}

bool IsServed(int32_t method) {
  return method == 0 || method == 8 || KVMethodCompressor::Serves(method);
}

// The methods newKVMethodCompressor and the compress kits take: served, at a level that fits.
bool CanCompress(int32_t method, int32_t level) { return IsServed(method) && LevelFits(method, level); }

}  // namespace

extern "C" {

KVAPI int32_t KVCALL KVMethodIsServed(int32_t method) { return IsServed(method) ? 1 : 0; }

KVAPI const char *KVCALL KVMethodName(int32_t method) { return KVZipMethodName(method); }

KVAPI KVCompressor *KVCALL newKVMethodCompressor(int32_t method, int32_t level) {
  if (!CanCompress(method, level)) return nullptr;
  return Guarded<KVCompressor *>(nullptr, [&]() -> KVCompressor * {
    if (method == 0) return KVMakeOwned<KVCopyCompressor>().release();
    if (method == 8)
      return KVMakeOwned<KVPkCompressor>(level == KV_DEFAULT ? KVPkCompressor::kDefaultLevel : level).release();
    return KVMakeOwned<KVMethodCompressor>(method, level).release();
  });
}

KVAPI KVDecompressor *KVCALL newKVMethodDecompressor(int32_t method) {
  if (!IsServed(method)) return nullptr;
  return Guarded<KVDecompressor *>(nullptr, [&]() -> KVDecompressor * {
    if (method == 0) return KVMakeOwned<KVCopyDecompressor>().release();
    if (method == 8) return KVMakeOwned<KVPkDecompressor>().release();
    return KVMakeOwned<KVMethodDecompressor>(method).release();
  });
}

KVAPI KVToolKit *KVCALL newKVMethodCompressToolKit(int32_t method, int32_t level) {
  if (!CanCompress(method, level)) return nullptr;
  return Guarded<KVToolKit *>(nullptr, [&] {
    return KVMakeOwned<KVToolKit>(KVMakeMethodCompressToolKit(method, level)).release();
  });
}

KVAPI KVToolKit *KVCALL newKVMethodDecompressToolKit(void) {
  return Guarded<KVToolKit *>(nullptr,
                              [] { return KVMakeOwned<KVToolKit>(KVMakeMethodDecompressToolKit()).release(); });
}

KVAPI KVEntryList *KVCALL newKVListMethodCompressTools(KVMonitor *monitor, int32_t method, int32_t level) {
  if (!CanCompress(method, level)) return nullptr;
  return Guarded<KVEntryList *>(nullptr, [&] {
    return KVMakeOwned<KVEntryList>(monitor, KVMakeMethodCompressToolKit(method, level)).release();
  });
}

KVAPI KVEntryList *KVCALL newKVListMethodDecompressTools(KVMonitor *monitor) {
  return Guarded<KVEntryList *>(nullptr, [&] {
    return KVMakeOwned<KVEntryList>(monitor, KVMakeMethodDecompressToolKit()).release();
  });
}

}  // extern "C"
