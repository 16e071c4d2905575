// pk_engines.cpp - raw deflate and inflate over zlib, through the storage objects' buffers.
//
// zlib is fed straight from the input's buffer (a whole loaded block at a time, counted as
// read at once) and writes straight into the output's buffer; every block it produces is
// flushed whole. The engines own no data buffer, only the zlib stream of the current run.
#include "engines/pk_engines.h"

#include <zlib.h>

#include <new>
#include <span>

#include "engines/copy_engines.h"
#include "storage/storage.h"

namespace {

constexpr char kStoredTypeString[] = "Stored";
constexpr char kFastTypeString[] = "Deflate Fast";
constexpr char kNormalTypeString[] = "Deflate Normal";
constexpr char kMaximumTypeString[] = "Deflate Maximum";
constexpr char kUnknownTypeString[] = "???";
constexpr char kInflateTypeString[] = "Inflate";

// The ZIP deflate options (general purpose flags bits 1-2).
constexpr int32_t kOptionNormal = 0;
constexpr int32_t kOptionMaximum = 1;
constexpr int32_t kOptionFast = 2;

const char *LevelTypeString(int32_t level) {
  if (level == 0) return kStoredTypeString;
  if (level == 1) return kFastTypeString;
  if (level >= 2 && level <= 8) return kNormalTypeString;
  if (level == 9) return kMaximumTypeString;
  return kUnknownTypeString;
}

int32_t LevelOption(int32_t level) {
  if (level == 1) return kOptionFast;
  if (level == 9) return kOptionMaximum;
  return kOptionNormal;
}

// Levels zlib knows are kept; anything else becomes zlib's default marker.
int32_t StoredLevel(int32_t level) { return level >= 0 && level <= 9 ? level : -1; }

// The deflate option a type code asks for: 108 (and -1) option 0, 109..111 options 1..3;
// -1 for codes that do not ask for deflate.
int32_t RequestedOption(int32_t code) {
  if (code == KV_ENGINE_ANY) return 0;
  if (code >= KV_ENGINE_DEFLATE && code <= KV_ENGINE_DEFLATE + 3) return code - KV_ENGINE_DEFLATE;
  return -1;
}

bool RequestsCopy(int32_t code) {
  return code == KV_ENGINE_COPY || code == KV_ENGINE_ZIP_METHOD;
}

// Points zlib's output at the room `output` reserves: its whole buffer, which the engines
// keep empty between calls. Returns the room's size.
//
// Window handlers run during every flush and load; zlib is pointed at the output's buffer
// afresh before each call, so one that closed the output leaves zlib no room (a null
// buffer, which it refuses) rather than freed memory to write into.
uInt AimAtBuffer(z_stream &stream, KVStorage *output) {
  const std::span<uint8_t> room = output->ReserveWrite();
  stream.next_out = room.data();
  stream.avail_out = static_cast<uInt>(room.size());
  return stream.avail_out;
}

// Commits and flushes what zlib put into the room of `room` bytes, if anything. Returns
// the number of bytes zlib had produced.
int32_t DrainOutput(z_stream &stream, KVStorage *output, uInt room) {
  int32_t produced = static_cast<int32_t>(room - stream.avail_out);
  if (produced > 0) {
    output->CommitWrite(produced);
    // A failed flush leaves the output's error, which ends the run; the bytes are lost
    // with it.
    output->FlushBuffer();
  }
  return produced;
}

}  // namespace

// ---- KVPkCompressor ---------------------------------------------------------------------

KVPkCompressor::KVPkCompressor(int32_t level, int32_t windowBits, int32_t memoryLevel)
    : KVCompressor(KV_ENGINE_DEFLATE, LevelTypeString(level)),
      option(LevelOption(level)),
      level(StoredLevel(level)),
      windowBits(windowBits),
      memoryLevel(memoryLevel) {}

KVPkCompressor::~KVPkCompressor() = default;

KVCompressor *KVPkCompressor::Spawn(int32_t code) const {
  if (RequestsCopy(code)) return new (std::nothrow) KVCopyCompressor();
  int32_t requested = RequestedOption(code);
  if (requested < 0) return nullptr;
  KVPkCompressor *spawned = new (std::nothrow) KVPkCompressor(level, windowBits, memoryLevel);
  if (spawned != nullptr) spawned->option = requested;
  return spawned;
}

int32_t KVPkCompressor::Compress(KVStorage *input, KVStorage *output) {
  KVTransferGuard guard(input, output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  input->InitCrc32(0xFFFFFFFFu);

  z_stream stream{};
  int result = deflateInit2(&stream, level, Z_DEFLATED, -windowBits, memoryLevel,
                            Z_DEFAULT_STRATEGY);
  if (result != Z_OK) {
    deflateEnd(&stream);
    return status.SetError(KV_CANT_CREATE_ENGINE,
                           "Error creating deflate engine. ZLIB returned %d\n", result);
  }

  // Bytes the client left waiting in the output go out before zlib takes the buffer.
  output->FlushBuffer();
  stream.avail_in = 0;

  bool failed = false;
  while (!failed) {
    if (stream.avail_in == 0) {
      const std::span<const uint8_t> block = input->PeekRead();
      if (block.empty()) break;
      // zlib keeps pointing into the block until it has taken all of it, and the next load
      // happens only then.
      stream.next_in = const_cast<Bytef *>(block.data());
      stream.avail_in = static_cast<uInt>(block.size());
      input->Consume(static_cast<int32_t>(block.size()));
    }
    const uInt room = AimAtBuffer(stream, output);
    result = deflate(&stream, Z_NO_FLUSH);
    DrainOutput(stream, output, room);
    failed = output->GetStatus().IsError() || result != Z_OK;
  }

  while (!failed) {
    const uInt room = AimAtBuffer(stream, output);
    result = deflate(&stream, Z_FINISH);
    DrainOutput(stream, output, room);
    if (result == Z_STREAM_END) break;
    failed = output->GetStatus().IsError() || result != Z_OK;
  }
  deflateEnd(&stream);

  if (failed && !output->GetStatus().IsError()) {
    // zlib gave up with the output sound: the stream is unfinished, so the run must not
    // report success.
    return status.SetError(KV_INTERNAL_ERROR, "Deflate failed compressing %s.  ZLIB returned %d",
                           input->GetName(), result);
  }
  return FinishRun(input, output);
}

// ---- KVPkDecompressor -------------------------------------------------------------------

KVPkDecompressor::KVPkDecompressor(int32_t option)
    : KVDecompressor(KV_ENGINE_DEFLATE, kInflateTypeString), option(option) {}

KVPkDecompressor::~KVPkDecompressor() = default;

KVDecompressor *KVPkDecompressor::Spawn(int32_t code) const {
  if (RequestsCopy(code)) return new (std::nothrow) KVCopyDecompressor();
  int32_t requested = RequestedOption(code);
  if (requested < 0) return nullptr;
  return new (std::nothrow) KVPkDecompressor(requested);
}

int32_t KVPkDecompressor::Decompress(KVStorage *input, KVStorage *output, int32_t length) {
  KVTransferGuard guard(input, output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  output->InitCrc32(0xFFFFFFFFu);

  z_stream stream{};
  stream.avail_in = 0;
  output->FlushBuffer();
  // A failed initialisation makes every inflate call a stream error without progress,
  // which ends the loop at once.
  inflateInit2(&stream, -15);

  const bool limited = length >= 0;
  int32_t left = length;
  for (;;) {
    if (stream.avail_in == 0) {
      std::span<const uint8_t> block;
      if (!limited || left > 0) block = input->PeekRead();
      int32_t available = static_cast<int32_t>(block.size());
      if (limited && available > left) available = left;
      stream.next_in = const_cast<Bytef *>(block.data());
      input->Consume(available);
      if (limited) left -= available;
      stream.avail_in = static_cast<uInt>(available);
    }
    const uInt inputBefore = stream.avail_in;
    const uInt room = AimAtBuffer(stream, output);
    int result = inflate(&stream, Z_NO_FLUSH);
    int32_t produced = DrainOutput(stream, output, room);
    // A call may use up input without producing anything (a block header or code split
    // at the end of a block of input), so the loop ends only when a call made no progress
    // at all: the stream or the input is exhausted.
    if (produced == 0 && stream.avail_in == inputBefore) break;
    // Once the output refuses bytes, the rest of the stream would only be inflated to be
    // dropped (a small bomb can hold gigabytes); the run returns the output's error.
    if (result != Z_OK || output->GetStatus().IsError()) break;
  }
  inflateEnd(&stream);
  return FinishRun(input, output);
}
