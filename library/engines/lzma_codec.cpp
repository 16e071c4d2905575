// lzma_codec.cpp - the LZMA (raw LZMA1 with the ZIP header) and XZ coders over liblzma.
#include "engines/stream_codec.h"

#if KVZIP_WITH_LZMA

#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "storage/allocation.h"

namespace {

void *Allocate(void *, size_t items, size_t size) {
  if (size != 0 && items > SIZE_MAX / size) return nullptr;
  return KVAllocate(items * size);
}

void Release(void *, void *block) { KVRelease(block); }

const lzma_allocator kAllocator = {Allocate, Release, nullptr};

// The ZIP header of an LZMA member: the LZMA SDK version that wrote it (9.4, as Python's
// zipfile writes; readers do not look at it), the size of the properties (16 bits, always 5
// for LZMA1) and the properties: lc, lp and pb in one byte, the dictionary size in four.
constexpr uint8_t kSdkMajor = 9;
constexpr uint8_t kSdkMinor = 4;
constexpr size_t kPropertiesSize = 5;
constexpr size_t kHeaderSize = 4 + kPropertiesSize;
// The largest properties byte: (pb * 5 + lp) * 9 + lc with pb <= 4, lp <= 4, lc <= 8.
constexpr uint8_t kLargestLcLpPb = (4 * 5 + 4) * 9 + 8;

// The options of a preset, with no larger dictionary than the input needs when its size is
// known. False for a preset liblzma does not know.
bool PresetOptions(int32_t preset, int64_t inputSize, lzma_options_lzma *options) {
  if (preset < 0 || preset > 9 || lzma_lzma_preset(options, static_cast<uint32_t>(preset))) return false;
  if (inputSize >= 0 && static_cast<uint64_t>(inputSize) < options->dict_size)
    options->dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<uint32_t>(inputSize));
  return true;
}

KVStreamCoder::Result InitResult(lzma_ret result) {
  if (result == LZMA_OK) return KVStreamCoder::Result::kMore;
  if (result == LZMA_MEM_ERROR) return KVStreamCoder::Result::kNoMemory;
  if (result == LZMA_OPTIONS_ERROR) return KVStreamCoder::Result::kRefused;
  return KVStreamCoder::Result::kError;
}

// What lzma_code's result means for a decoder.
KVStreamCoder::Result DecodeResult(lzma_ret result) {
  switch (result) {
    case LZMA_OK:
    case LZMA_BUF_ERROR:  // no progress possible: the engine tells a cut from its calls
      return KVStreamCoder::Result::kMore;
    case LZMA_STREAM_END:
      return KVStreamCoder::Result::kEnd;
    case LZMA_MEM_ERROR:
      return KVStreamCoder::Result::kNoMemory;
    case LZMA_MEMLIMIT_ERROR:
      return KVStreamCoder::Result::kOverLimit;
    case LZMA_FORMAT_ERROR:
    case LZMA_OPTIONS_ERROR:
    case LZMA_DATA_ERROR:
      return KVStreamCoder::Result::kInvalid;
    default:
      return KVStreamCoder::Result::kError;
  }
}

// One liblzma stream, run over the spans of a call.
class LzmaStream {
 public:
  LzmaStream() { stream.allocator = &kAllocator; }
  ~LzmaStream() { lzma_end(&stream); }
  LzmaStream(const LzmaStream &) = delete;
  LzmaStream &operator=(const LzmaStream &) = delete;

  lzma_stream *get() { return &stream; }

  lzma_ret Run(std::span<const uint8_t> &in, std::span<uint8_t> &out, bool last) {
    stream.next_in = in.data();
    stream.avail_in = in.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    const lzma_ret result = lzma_code(&stream, last ? LZMA_FINISH : LZMA_RUN);
    in = in.subspan(in.size() - stream.avail_in);
    out = out.subspan(out.size() - stream.avail_out);
    return result;
  }

 private:
  lzma_stream stream = LZMA_STREAM_INIT;
};

// What the encoders share: the library's encoder made at the first call, then lzma_code
// until the stream ends; the LZMA encoder's header goes out first.
class LzmaEncoder : public KVStreamCoder {
 public:
  LzmaEncoder(int32_t preset, int64_t inputSize, bool xz) : preset(preset), inputSize(inputSize), xz(xz) {}

  Result Code(std::span<const uint8_t> &in, std::span<uint8_t> &out, bool last) override {
    if (!started) {
      if (Result made = Start(); made != Result::kMore) return made;
      started = true;
    }
    if (headerSent < headerSize) {
      const size_t count = std::min(headerSize - headerSent, out.size());
      std::memcpy(out.data(), header + headerSent, count);
      headerSent += count;
      out = out.subspan(count);
      if (out.empty()) return Result::kMore;
    }
    const lzma_ret result = stream.Run(in, out, last);
    if (result == LZMA_OK) return Result::kMore;
    if (result == LZMA_STREAM_END) return Result::kEnd;
    libraryResult = result;
    return result == LZMA_MEM_ERROR ? Result::kNoMemory : Result::kError;
  }

 private:
  Result Start() {
    lzma_options_lzma options{};
    if (!PresetOptions(preset, inputSize, &options)) {
      libraryResult = LZMA_OPTIONS_ERROR;
      return Result::kRefused;
    }
    lzma_filter filters[2] = {{xz ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret result;
    if (xz) {
      result = lzma_stream_encoder(stream.get(), filters, LZMA_CHECK_CRC64);
    } else {
      // LZMA1 (not LZMA1EXT) always ends its stream with the end marker.
      header[0] = kSdkMajor;
      header[1] = kSdkMinor;
      header[2] = static_cast<uint8_t>(kPropertiesSize);
      header[3] = 0;
      result = lzma_properties_encode(&filters[0], header + 4);
      if (result == LZMA_OK) result = lzma_raw_encoder(stream.get(), filters);
      headerSize = kHeaderSize;
    }
    libraryResult = result;
    return InitResult(result);
  }

  int32_t preset;
  int64_t inputSize;
  bool xz;
  bool started = false;
  uint8_t header[kHeaderSize] = {};
  size_t headerSize = 0;
  size_t headerSent = 0;
  LzmaStream stream;
};

// A raw LZMA1 stream after the ZIP header. With the member's size known, the stream may end
// with an end marker or at that size (LZMA1EXT); otherwise the end marker must end it. The
// dictionary is never larger than the member, and what it takes stays within the limit.
class LzmaDecoder : public KVStreamCoder {
 public:
  explicit LzmaDecoder(int64_t memberSize) : memberSize(memberSize) {}

  Result Code(std::span<const uint8_t> &in, std::span<uint8_t> &out, bool last) override {
    if (!started) {
      const size_t count = std::min(kHeaderSize - headerRead, in.size());
      std::memcpy(header + headerRead, in.data(), count);
      headerRead += count;
      in = in.subspan(count);
      if (headerRead >= 4 && (header[2] | header[3] << 8) != kPropertiesSize) return Result::kInvalid;
      if (headerRead < kHeaderSize) return Result::kMore;
      if (Result made = Start(); made != Result::kMore) return made;
      started = true;
    }
    // After the end of the stream, the member holds nothing more.
    if (ended) return !in.empty() ? Result::kInvalid : last ? Result::kEnd : Result::kMore;
    const lzma_ret result = stream.Run(in, out, last);
    const Result meant = DecodeResult(result);
    if (meant == Result::kEnd) {
      ended = true;
      return !in.empty() ? Result::kInvalid : Result::kMore;
    }
    if (meant != Result::kMore) libraryResult = result;
    return meant;
  }

 private:
  Result Start() {
    uint8_t lclppb = header[4];
    if (lclppb > kLargestLcLpPb) return Result::kInvalid;
    lzma_options_lzma options{};
    options.lc = lclppb % 9;
    lclppb /= 9;
    options.lp = lclppb % 5;
    options.pb = lclppb / 5;
    uint64_t dictionary = header[5] | uint32_t{header[6]} << 8 | uint32_t{header[7]} << 16 |
                          uint32_t{header[8]} << 24;
    // No match reaches further back than the bytes expanded, so a dictionary the size of the
    // member serves it whole.
    if (memberSize >= 0) dictionary = std::min<uint64_t>(dictionary, static_cast<uint64_t>(memberSize));
    options.dict_size = static_cast<uint32_t>(std::max<uint64_t>(dictionary, LZMA_DICT_SIZE_MIN));
    lzma_vli id = LZMA_FILTER_LZMA1;
    if (memberSize >= 0) {
      id = LZMA_FILTER_LZMA1EXT;
      options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      lzma_set_ext_size(options, static_cast<uint64_t>(memberSize));
    }
    const lzma_filter filters[2] = {{id, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // UINT64_MAX: options liblzma does not take (lc + lp above 4, which the LZMA SDK allows).
    const uint64_t needed = lzma_raw_decoder_memusage(filters);
    if (needed == UINT64_MAX) {
      libraryResult = LZMA_OPTIONS_ERROR;
      return Result::kRefused;
    }
    if (needed > kDecoderMemoryLimit) return Result::kOverLimit;
    const lzma_ret result = lzma_raw_decoder(stream.get(), filters);
    libraryResult = result;
    return InitResult(result);
  }

  int64_t memberSize;
  uint8_t header[kHeaderSize] = {};
  size_t headerRead = 0;
  bool started = false;
  bool ended = false;
  LzmaStream stream;
};

// .xz streams, concatenated ones and their padding too; the library's memory limit is
// kDecoderMemoryLimit.
class XzDecoder : public KVStreamCoder {
 public:
  Result Code(std::span<const uint8_t> &in, std::span<uint8_t> &out, bool last) override {
    if (!started) {
      const lzma_ret made = lzma_stream_decoder(stream.get(), kDecoderMemoryLimit, LZMA_CONCATENATED);
      if (made != LZMA_OK) {
        libraryResult = made;
        return InitResult(made);
      }
      started = true;
    }
    const lzma_ret result = stream.Run(in, out, last);
    const Result meant = DecodeResult(result);
    if (meant != Result::kMore && meant != Result::kEnd) libraryResult = result;
    return meant;
  }

 private:
  bool started = false;
  LzmaStream stream;
};

}  // namespace

std::unique_ptr<KVStreamCoder> KVMakeLzmaEncoder(int32_t preset, int64_t inputSize) {
  return KVMakeOwned<LzmaEncoder>(preset, inputSize, false);
}

std::unique_ptr<KVStreamCoder> KVMakeLzmaDecoder(int64_t memberSize) { return KVMakeOwned<LzmaDecoder>(memberSize); }

std::unique_ptr<KVStreamCoder> KVMakeXzEncoder(int32_t preset, int64_t inputSize) {
  return KVMakeOwned<LzmaEncoder>(preset, inputSize, true);
}

std::unique_ptr<KVStreamCoder> KVMakeXzDecoder() { return KVMakeOwned<XzDecoder>(); }

#endif  // KVZIP_WITH_LZMA
