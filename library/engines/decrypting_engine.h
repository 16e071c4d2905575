// decrypting_engine.h - stand-in for the decrypting decompressor (to be replaced).
#ifndef KV_ENGINES_DECRYPTING_ENGINE_H
#define KV_ENGINES_DECRYPTING_ENGINE_H

#include "engines/engine.h"

class KVDecryptingDecompressor : public KVDecompressor {
 public:
  KVDecryptingDecompressor(const char *, int32_t) : KVDecompressor(99, "Decrypt") {}
  std::unique_ptr<KVDecompressor> Spawn(int32_t) const override { return nullptr; }
  int32_t Decompress(KVStorage *, KVStorage *, int64_t) override { return KV_INTERNAL_ERROR; }
};

#endif  // KV_ENGINES_DECRYPTING_ENGINE_H
