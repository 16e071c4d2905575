// inflate_backend.cpp - raw deflate decoding through ISA-L or zlib, picked at build time.
#include "engines/inflate_backend.h"

#include <new>

#if KVZIP_WITH_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

#if KVZIP_WITH_ISAL

// The igzip state holds its window and its Huffman tables (about 90 KB), so it lives on the
// heap, made once per stream.
struct KVInflateBackend::State {
  inflate_state stream;
};

KVInflateBackend::KVInflateBackend() : state(new (std::nothrow) State) {
  if (state == nullptr) return;
  isal_inflate_init(&state->stream);
  // Raw deflate with a 32 KB window, no checksum: the output's storage object keeps the CRC.
  state->stream.crc_flag = ISAL_DEFLATE;
  state->stream.hist_bits = 0;
}

KVInflateBackend::~KVInflateBackend() = default;

KVInflateBackend::Result KVInflateBackend::Inflate(std::span<const uint8_t> &input,
                                                   std::span<uint8_t> &output) {
  if (state == nullptr) return Result::kError;
  inflate_state &s = state->stream;
  // igzip never writes through next_in; its field is not const only for C's sake.
  s.next_in = const_cast<uint8_t *>(input.data());
  s.avail_in = static_cast<uint32_t>(input.size());
  s.next_out = output.data();
  s.avail_out = static_cast<uint32_t>(output.size());
  const int result = isal_inflate(&s);
  input = input.subspan(input.size() - s.avail_in);
  output = output.subspan(output.size() - s.avail_out);
  // ISAL_NEED_DICT cannot come from raw deflate without a dictionary; like the invalid
  // block, symbol and distance codes (all negative) it ends the stream as an error.
  if (result != ISAL_DECOMP_OK) return Result::kError;
  return s.block_state == ISAL_BLOCK_FINISH ? Result::kEnd : Result::kMore;
}

const char *KVInflateBackend::Name() { return "ISA-L"; }

#else

struct KVInflateBackend::State {
  z_stream stream{};
  bool ready = false;
};

KVInflateBackend::KVInflateBackend() : state(new (std::nothrow) State) {
  if (state == nullptr) return;
  state->ready = inflateInit2(&state->stream, -15) == Z_OK;
}

KVInflateBackend::~KVInflateBackend() {
  if (state != nullptr && state->ready) inflateEnd(&state->stream);
}

KVInflateBackend::Result KVInflateBackend::Inflate(std::span<const uint8_t> &input,
                                                   std::span<uint8_t> &output) {
  if (!Ready()) return Result::kError;
  z_stream &s = state->stream;
  s.next_in = const_cast<Bytef *>(input.data());
  s.avail_in = static_cast<uInt>(input.size());
  s.next_out = output.data();
  s.avail_out = static_cast<uInt>(output.size());
  const int result = inflate(&s, Z_NO_FLUSH);
  input = input.subspan(input.size() - s.avail_in);
  output = output.subspan(output.size() - s.avail_out);
  if (result == Z_STREAM_END) return Result::kEnd;
  // Z_BUF_ERROR is a call that could not move anything: not an error of the stream.
  if (result == Z_OK || result == Z_BUF_ERROR) return Result::kMore;
  return Result::kError;
}

const char *KVInflateBackend::Name() { return "zlib"; }

#endif

bool KVInflateBackend::Ready() const {
#if KVZIP_WITH_ISAL
  return state != nullptr;
#else
  return state != nullptr && state->ready;
#endif
}
