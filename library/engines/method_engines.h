// method_engines.h - the engines of the compression methods beyond deflate: bzip2 (ZIP
// method 12, libbz2), LZMA (14, liblzma's raw LZMA1 with the ZIP header), Zstandard (93,
// libzstd) and XZ (95, liblzma's .xz streams). Engine type codes are 100 + method (112, 114,
// 193, 195); type strings "bzip2", "LZMA", "Zstandard" and "XZ" for both kinds.
//
// Each library is optional when the library is built (KVZIP_WITH_BZIP2, KVZIP_WITH_LZMA,
// KVZIP_WITH_ZSTD); the classes exist in every build, and Serves says which methods this one
// codes. An engine of a method the build lacks (or of any other number) spawns nothing and
// fails every run with KV_CANT_CREATE_ENGINE, "No engine for ZIP method %d in this build".
//
// Both run through the storage objects' buffers as the deflate engines do (the run contract
// of engine.h): the coders (stream_codec.h) read the input's loaded blocks in place and
// write into the room the output reserves, and every block they give is flushed whole.
#ifndef KV_ENGINES_METHOD_ENGINES_H
#define KV_ENGINES_METHOD_ENGINES_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>

#include "engines/engine.h"

// The ZIP methods of these engines.
namespace kvmethod {
inline constexpr int32_t kBzip2 = 12;
inline constexpr int32_t kLzma = 14;
inline constexpr int32_t kZstandard = 93;
inline constexpr int32_t kXz = 95;
}  // namespace kvmethod

class KVMethodCompressor : public KVCompressor {
 public:
  // Inputs this long or longer (when their size is known) are compressed by Zstandard on
  // KVWorkerPool::ThreadsFromEnvironment() worker threads; shorter ones, and those of an
  // unknown size, on the calling thread alone.
  static constexpr int64_t kZstdThreadedMinimum = int64_t{4} << 20;

  // method: 12, 14, 93 or 95; level as that library's own tool takes it (bzip2 1..9, xz and
  // lzma presets 0..9, zstd 1..19), KV_DEFAULT (-2) for the library's default (bzip2 9,
  // lzma 6, xz 6, zstd 3). A level outside the range is kept, and every run fails with
  // KV_CANT_CREATE_ENGINE, "Error creating %s engine: level %d is not in %d..%d" (the type
  // string, the level, the range), nothing written.
  explicit KVMethodCompressor(int32_t method, int32_t level = KV_DEFAULT);
  ~KVMethodCompressor() override;

  // -1 or 100 + method: a new KVMethodCompressor of the same method and level; any other
  // code, or a method this build does not serve: null.
  std::unique_ptr<KVCompressor> Spawn(int32_t typeCode) const override;

  // Compresses all of `input` into `output` as one stream of the method (for LZMA, the ZIP
  // header first, and the end marker written). An input whose size is known gives LZMA and
  // XZ no larger dictionary than it needs, and its size to the Zstandard frame (which peers
  // read); a Zstandard input of kZstdThreadedMinimum bytes or more is compressed by worker
  // threads, and gives the same bytes for every thread count. Failures (nothing written
  // unless said; %s is the input's name):
  //   KV_MEMORY_ALLOCATION_FAILURE, "Not enough memory to compress %s": the library could
  //     not get memory, at its start or in mid-stream;
  //   KV_INTERNAL_ERROR, "Compression failed for %s.  %s returned %d" (the library: libbz2,
  //     liblzma, libzstd, and its result): any other failure of the library in mid-stream,
  //     with the output sound (what was written is an unfinished stream);
  //   KV_COMPARISON_ERROR, "%s changed while it was compressed: its Zstandard frame records
  //     %lld bytes": a Zstandard input that held another count of bytes than its size said
  //     when the run began (the frame recorded that size);
  //   KV_CANT_CREATE_ENGINE: a level outside its range, or a method this build lacks (above).
  int32_t Compress(KVStorage *input, KVStorage *output) override;

  int32_t GetMethod() const { return method; }
  int32_t GetLevel() const { return level; }
  // The general purpose flag bits its members carry: LZMA 0x0002 (end marker written), 0
  // for the others.
  uint16_t GetFormatFlags() const;
  // Whether this build serves the method (each library is optional when it is built).
  static bool Serves(int32_t method);

 private:
  int32_t method;
  int32_t level;
};

class KVMethodDecompressor : public KVDecompressor {
 public:
  explicit KVMethodDecompressor(int32_t method);
  ~KVMethodDecompressor() override;

  // As KVMethodCompressor::Spawn: -1 or 100 + method, and a method this build serves.
  std::unique_ptr<KVDecompressor> Spawn(int32_t typeCode) const override;

  // Expands the method's streams from at most `length` bytes of `input` (-1: until the input
  // ends) into `output`: every stream (frame) of the bytes for bzip2, XZ and Zstandard, one
  // stream for LZMA (when GetMemberSize() is known the stream may end at that size without
  // an end marker). Stops at the end of the bytes, at invalid data, or as soon as the output
  // fails (its error is the result): an output that refuses bytes past a bound (a bomb)
  // stops the run at the bound. How the stream ended is LastStreamEnd's:
  //   kWhole   the bytes held whole streams and nothing after them;
  //   kInvalid not data of the method (bytes after the last stream that start no other
  //            included); the status stays clean, as a deflate engine's does;
  //   kCut     the bytes ended inside a stream (or held none);
  //   kFailed  the decoder could not run, and the status says why (%s the output's name):
  //            KV_MEMORY_ALLOCATION_FAILURE, "Not enough memory to expand %s" (the library
  //            could not get memory), or "Not enough memory to expand %s: its stream needs
  //            more than %d MiB" (a dictionary or window beyond the decoders' limit: 256 MiB,
  //            for Zstandard a window of 128 MiB); KV_CANT_CREATE_ENGINE, "Error creating
  //            %s engine for %s.  %s returned %d" (properties or a setting the library
  //            refuses: an LZMA stream with lc + lp above 4), or "No engine for ZIP method
  //            %d in this build"; KV_INTERNAL_ERROR, "Expansion failed for %s.  %s returned
  //            %d" (any other failure of the library).
  int32_t Decompress(KVStorage *input, KVStorage *output, int64_t length) override;
  StreamEnd LastStreamEnd() const override { return streamEnd; }
  // "Error in bzip2 stream of %s", "Error in LZMA stream of %s", "Error in XZ stream of %s",
  // "Error in Zstandard stream of %s" (%s: the member's name); the base's for any other.
  const char *StreamErrorMessage() const override;

  int32_t GetMethod() const { return method; }
  static bool Serves(int32_t method) { return KVMethodCompressor::Serves(method); }

 private:
  int32_t method;
  StreamEnd streamEnd = StreamEnd::kWhole;
};

#endif  // KV_ENGINES_METHOD_ENGINES_H
