// zstd_codec.cpp - the Zstandard coders over libzstd (ZSTD_compressStream2,
// ZSTD_decompressStream).
#include "engines/stream_codec.h"

#if KVZIP_WITH_ZSTD

// For ZSTD_customMem and the contexts made with it (part of libzstd's ABI since 1.0).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "storage/allocation.h"

namespace {

void *Allocate(void *, size_t size) { return KVAllocate(size); }

void Release(void *, void *block) { KVRelease(block); }

const ZSTD_customMem kMemory = {Allocate, Release, nullptr};

constexpr int kWindowLogMax = KVStreamCoder::kZstdWindowLogMax;
static_assert((uint64_t{1} << kWindowLogMax) <= KVStreamCoder::kDecoderMemoryLimit);

// Runs `step` over the spans and moves them past what it took and gave; its result.
template <typename Step>
size_t Run(std::span<const uint8_t> &in, std::span<uint8_t> &out, Step step) {
  ZSTD_inBuffer source{in.data(), in.size(), 0};
  ZSTD_outBuffer target{out.data(), out.size(), 0};
  const size_t result = step(&target, &source);
  in = in.subspan(source.pos);
  out = out.subspan(target.pos);
  return result;
}

class ZstdEncoder : public KVStreamCoder {
 public:
  ZstdEncoder(int32_t level, int64_t inputSize, int32_t threads)
      : level(level), inputSize(inputSize), threads(threads) {}
  ~ZstdEncoder() override { ZSTD_freeCCtx(context); }

  Result Code(std::span<const uint8_t> &in, std::span<uint8_t> &out, bool last) override {
    if (context == nullptr) {
      if (Result made = Start(); made != Result::kMore) return made;
    }
    const size_t result = Run(in, out, [&](ZSTD_outBuffer *target, ZSTD_inBuffer *source) {
      return ZSTD_compressStream2(context, target, source, last ? ZSTD_e_end : ZSTD_e_continue);
    });
    if (ZSTD_isError(result)) {
      libraryResult = ZSTD_getErrorCode(result);
      if (libraryResult == ZSTD_error_memory_allocation) return Result::kNoMemory;
      if (libraryResult == ZSTD_error_srcSize_wrong) return Result::kSizeChanged;
      return Result::kError;
    }
    return last && result == 0 ? Result::kEnd : Result::kMore;
  }

 private:
  Result Start() {
    context = ZSTD_createCCtx_advanced(kMemory);
    if (context == nullptr) return Result::kNoMemory;
    size_t result = ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    // A checksum of the content ends the frame, as the zstd tool writes it.
    if (!ZSTD_isError(result)) result = ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    if (!ZSTD_isError(result) && inputSize >= 0)
      result = ZSTD_CCtx_setPledgedSrcSize(context, static_cast<unsigned long long>(inputSize));
    if (ZSTD_isError(result)) {
      libraryResult = ZSTD_getErrorCode(result);
      return libraryResult == ZSTD_error_memory_allocation ? Result::kNoMemory : Result::kRefused;
    }
    // A library built without threads refuses workers and compresses on the calling thread.
    if (threads > 0) ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, threads);
    return Result::kMore;
  }

  int32_t level;
  int64_t inputSize;
  int32_t threads;
  ZSTD_CCtx *context = nullptr;
};

// Every frame of the input, one after another; skippable frames give nothing.
class ZstdDecoder : public KVStreamCoder {
 public:
  ~ZstdDecoder() override { ZSTD_freeDCtx(context); }

  Result Code(std::span<const uint8_t> &in, std::span<uint8_t> &out, bool last) override {
    if (context == nullptr) {
      context = ZSTD_createDCtx_advanced(kMemory);
      if (context == nullptr) return Result::kNoMemory;
      const size_t result = ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, kWindowLogMax);
      if (ZSTD_isError(result)) {
        libraryResult = ZSTD_getErrorCode(result);
        return Result::kRefused;
      }
    }
    // Between frames (or before the first): the input's end is the end, after one frame at
    // least; more bytes begin the next frame.
    if (in.empty() && !inFrame) return last && frames > 0 ? Result::kEnd : Result::kMore;
    const size_t result = Run(in, out, [&](ZSTD_outBuffer *target, ZSTD_inBuffer *source) {
      return ZSTD_decompressStream(context, target, source);
    });
    if (ZSTD_isError(result)) {
      libraryResult = ZSTD_getErrorCode(result);
      if (libraryResult == ZSTD_error_memory_allocation) return Result::kNoMemory;
      if (libraryResult == ZSTD_error_frameParameter_windowTooLarge) return Result::kOverLimit;
      return Result::kInvalid;
    }
    // 0: a frame ended and all of it was given out.
    inFrame = result != 0;
    if (!inFrame) ++frames;
    return Result::kMore;
  }

 private:
  ZSTD_DCtx *context = nullptr;
  bool inFrame = false;
  int frames = 0;
};

}  // namespace

std::unique_ptr<KVStreamCoder> KVMakeZstdEncoder(int32_t level, int64_t inputSize, int32_t threads) {
  return KVMakeOwned<ZstdEncoder>(level, inputSize, threads);
}

std::unique_ptr<KVStreamCoder> KVMakeZstdDecoder() { return KVMakeOwned<ZstdDecoder>(); }

#endif  // KVZIP_WITH_ZSTD
