// method_engines.h - STAND-IN for the engines of ZIP methods 12, 14, 93 and 95 (bzip2, LZMA,
// Zstandard, XZ), so that the tool kits and the tool build before the real engines land. No
// method is served: Serves is false and Spawn gives null. To be replaced by the real file.
#ifndef KV_ENGINES_METHOD_ENGINES_H
#define KV_ENGINES_METHOD_ENGINES_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include "engines/engine.h"

class KVMethodCompressor : public KVCompressor {
 public:
  KVMethodCompressor(int32_t method, int32_t level = KV_DEFAULT);
  std::unique_ptr<KVCompressor> Spawn(int32_t typeCode) const override;
  int32_t Compress(KVStorage *input, KVStorage *output) override;
  int32_t GetMethod() const { return method; }
  int32_t GetLevel() const { return level; }
  uint16_t GetFormatFlags() const { return 0; }
  static bool Serves(int32_t method);

 private:
  int32_t method;
  int32_t level;
};

class KVMethodDecompressor : public KVDecompressor {
 public:
  explicit KVMethodDecompressor(int32_t method);
  std::unique_ptr<KVDecompressor> Spawn(int32_t typeCode) const override;
  int32_t Decompress(KVStorage *input, KVStorage *output, int64_t length) override;
  int32_t GetMethod() const { return method; }
  static bool Serves(int32_t method);

 private:
  int32_t method;
};

#endif  // KV_ENGINES_METHOD_ENGINES_H
