// method_engines.cpp - STAND-IN: no method is served (see method_engines.h).
#include "engines/method_engines.h"

KVMethodCompressor::KVMethodCompressor(int32_t method, int32_t level)
    : KVCompressor(KV_ENGINE_ZIP_METHOD + method, "stand-in"), method(method), level(level) {}

std::unique_ptr<KVCompressor> KVMethodCompressor::Spawn(int32_t) const { return nullptr; }

int32_t KVMethodCompressor::Compress(KVStorage *, KVStorage *) {
  return ReportError(KV_CANT_CREATE_ENGINE, "Method %d is not served", static_cast<int>(method));
}

bool KVMethodCompressor::Serves(int32_t) { return false; }

KVMethodDecompressor::KVMethodDecompressor(int32_t method)
    : KVDecompressor(KV_ENGINE_ZIP_METHOD + method, "stand-in"), method(method) {}

std::unique_ptr<KVDecompressor> KVMethodDecompressor::Spawn(int32_t) const { return nullptr; }

int32_t KVMethodDecompressor::Decompress(KVStorage *, KVStorage *, int64_t) {
  return ReportError(KV_CANT_CREATE_ENGINE, "Method %d is not served", static_cast<int>(method));
}

bool KVMethodDecompressor::Serves(int32_t) { return false; }
