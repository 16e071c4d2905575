// bzip2_codec.cpp - the bzip2 coders over libbz2 (BZ2_bzCompress, BZ2_bzDecompress).
#include "engines/stream_codec.h"

#if KVZIP_WITH_BZIP2

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "storage/allocation.h"

namespace {

void *Allocate(void *, int items, int size) {
  if (items < 0 || size < 0) return nullptr;
  const size_t count = static_cast<size_t>(items);
  if (size != 0 && count > SIZE_MAX / static_cast<size_t>(size)) return nullptr;
  return KVAllocate(count * static_cast<size_t>(size));
}

void Release(void *, void *block) { KVRelease(block); }

// A zeroed stream with the library's memory functions.
bz_stream NewStream() {
  bz_stream stream{};
  stream.bzalloc = Allocate;
  stream.bzfree = Release;
  return stream;
}

// Points the stream at the spans, and afterwards moves the spans past what it took and gave.
// libbz2 counts in unsigned int; the engines hand it a storage buffer at a time.
void Aim(bz_stream &stream, std::span<const uint8_t> in, std::span<uint8_t> out) {
  stream.next_in = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
  stream.avail_in = static_cast<unsigned int>(std::min<size_t>(in.size(), UINT_MAX));
  stream.next_out = reinterpret_cast<char *>(out.data());
  stream.avail_out = static_cast<unsigned int>(std::min<size_t>(out.size(), UINT_MAX));
}

void Advance(const bz_stream &stream, std::span<const uint8_t> &in, std::span<uint8_t> &out) {
  in = in.subspan(static_cast<size_t>(reinterpret_cast<const uint8_t *>(stream.next_in) - in.data()));
  out = out.subspan(static_cast<size_t>(reinterpret_cast<uint8_t *>(stream.next_out) - out.data()));
}

class Bzip2Encoder : public KVStreamCoder {
 public:
  explicit Bzip2Encoder(int32_t level) : level(level) {}
  ~Bzip2Encoder() override {
    if (started) BZ2_bzCompressEnd(&stream);
  }

  Result Code(std::span<const uint8_t> &in, std::span<uint8_t> &out, bool last) override {
    if (!started) {
      // Work factor 0: the library's default (30), as the bzip2 tool takes it.
      libraryResult = BZ2_bzCompressInit(&stream, level, 0, 0);
      if (libraryResult != BZ_OK) return libraryResult == BZ_MEM_ERROR ? Result::kNoMemory : Result::kRefused;
      started = true;
    }
    Aim(stream, in, out);
    const int result = BZ2_bzCompress(&stream, last ? BZ_FINISH : BZ_RUN);
    Advance(stream, in, out);
    if (result == BZ_STREAM_END) return Result::kEnd;
    if (result == BZ_RUN_OK || result == BZ_FINISH_OK) return Result::kMore;
    libraryResult = result;
    return result == BZ_MEM_ERROR ? Result::kNoMemory : Result::kError;
  }

 private:
  int32_t level;
  bz_stream stream = NewStream();
  bool started = false;
};

// Expands the streams of its input one after another, as the bzip2 tool does: a new one
// begins where one ended, until the input ends there.
class Bzip2Decoder : public KVStreamCoder {
 public:
  ~Bzip2Decoder() override {
    if (started) BZ2_bzDecompressEnd(&stream);
  }

  Result Code(std::span<const uint8_t> &in, std::span<uint8_t> &out, bool last) override {
    if (!started) {
      // Between streams (or before the first): the input's end is the end, after one at
      // least; more bytes begin the next stream.
      if (in.empty()) return last && streams > 0 ? Result::kEnd : Result::kMore;
      stream = NewStream();
      libraryResult = BZ2_bzDecompressInit(&stream, 0, 0);
      if (libraryResult != BZ_OK) return libraryResult == BZ_MEM_ERROR ? Result::kNoMemory : Result::kRefused;
      started = true;
    }
    Aim(stream, in, out);
    const int result = BZ2_bzDecompress(&stream);
    Advance(stream, in, out);
    if (result == BZ_OK) return Result::kMore;
    if (result == BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&stream);
      started = false;
      ++streams;
      return Result::kMore;
    }
    libraryResult = result;
    if (result == BZ_DATA_ERROR || result == BZ_DATA_ERROR_MAGIC) return Result::kInvalid;
    return result == BZ_MEM_ERROR ? Result::kNoMemory : Result::kError;
  }

 private:
  bz_stream stream = NewStream();
  bool started = false;
  int streams = 0;
};

}  // namespace

std::unique_ptr<KVStreamCoder> KVMakeBzip2Encoder(int32_t level) { return KVMakeOwned<Bzip2Encoder>(level); }

std::unique_ptr<KVStreamCoder> KVMakeBzip2Decoder() { return KVMakeOwned<Bzip2Decoder>(); }

#endif  // KVZIP_WITH_BZIP2
