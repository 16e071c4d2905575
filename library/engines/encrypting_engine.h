// encrypting_engine.h - stand-in for the encrypting compressor (to be replaced).
#ifndef KV_ENGINES_ENCRYPTING_ENGINE_H
#define KV_ENGINES_ENCRYPTING_ENGINE_H

#include <string>

#include "engines/engine.h"

enum class KVCipher { kAes128, kAes192, kAes256, kZipCrypto };

class KVEncryptingCompressor : public KVCompressor {
 public:
  KVEncryptingCompressor(const char *, int32_t, KVCipher cipher, int32_t method, int32_t)
      : KVCompressor(99, "Encrypt"), cipher(cipher), method(method) {}
  std::unique_ptr<KVCompressor> Spawn(int32_t) const override { return nullptr; }
  int32_t Compress(KVStorage *, KVStorage *) override { return KV_INTERNAL_ERROR; }
  KVCipher GetCipher() const { return cipher; }
  int32_t GetInnerMethod() const { return method; }
  bool WritesAe2() const { return false; }
  std::string AesExtraField() const { return {}; }

 private:
  KVCipher cipher;
  int32_t method;
};

#endif  // KV_ENGINES_ENCRYPTING_ENGINE_H
