// copy_engines.h - the binary copy engines (ZIP method 0): data stored unchanged.
//
// Both copy byte by byte through the storage objects' own buffers and add nothing to the
// data (no header, length or checksum). A failed write does not end a run early: the input
// is still read to its end (or to the length) and the output's error is what the run returns.
#ifndef KV_ENGINES_COPY_ENGINES_H
#define KV_ENGINES_COPY_ENGINES_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include "engines/engine.h"

class KVCopyCompressor : public KVCompressor {
 public:
  KVCopyCompressor();
  ~KVCopyCompressor() override;

  // Codes -1 and 0 give a new KVCopyCompressor; every other code gives null.
  std::unique_ptr<KVCompressor> Spawn(int32_t typeCode) const override;
  int32_t Compress(KVStorage *input, KVStorage *output) override;
};

class KVCopyDecompressor : public KVDecompressor {
 public:
  KVCopyDecompressor();
  ~KVCopyDecompressor() override;

  // Codes -1 and 0 give a new KVCopyDecompressor; every other code gives null.
  std::unique_ptr<KVDecompressor> Spawn(int32_t typeCode) const override;
  // A length of 0 moves nothing (the output is still created when it was closed).
  int32_t Decompress(KVStorage *input, KVStorage *output, int64_t length) override;
};

#endif  // KV_ENGINES_COPY_ENGINES_H
