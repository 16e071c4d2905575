// method_engines.cpp - the bzip2, LZMA, XZ and Zstandard engines: one storage-transfer loop
// each way, over the coder of the method (stream_codec.h).
//
// As the deflate engines do, the loops hand the coder the input's loaded block in place (a
// whole block at a time, counted as read at once) and the room the output reserves, and
// flush every block it gives. They own no data buffer, only the coder of the current run.
#include "engines/method_engines.h"

#include <algorithm>
#include <span>

#include "engines/stream_codec.h"
#include "engines/worker_pool.h"
#include "storage/allocation.h"
#include "storage/storage.h"

namespace {

using Result = KVStreamCoder::Result;

// What the engines know of each method.
struct Method {
  int32_t number;
  const char *typeString;
  const char *library;
  int32_t lowestLevel;
  int32_t highestLevel;
  int32_t defaultLevel;
  const char *streamError;
  int32_t memoryLimitMiB;  // the most a decoder's dictionary or window may take
  bool served;
};

constexpr int32_t kLimitMiB = static_cast<int32_t>(KVStreamCoder::kDecoderMemoryLimit >> 20);
constexpr int32_t kZstdWindowMiB = (1 << KVStreamCoder::kZstdWindowLogMax) >> 20;

constexpr Method kMethods[] = {
    {kvmethod::kBzip2, "bzip2", kKVLibbz2, 1, 9, 9, "Error in bzip2 stream of %s", kLimitMiB, KVZIP_WITH_BZIP2},
    {kvmethod::kLzma, "LZMA", kKVLiblzma, 0, 9, 6, "Error in LZMA stream of %s", kLimitMiB, KVZIP_WITH_LZMA},
    {kvmethod::kZstandard, "Zstandard", kKVLibzstd, 1, 19, 3, "Error in Zstandard stream of %s",
     kZstdWindowMiB, KVZIP_WITH_ZSTD},
    {kvmethod::kXz, "XZ", kKVLiblzma, 0, 9, 6, "Error in XZ stream of %s", kLimitMiB, KVZIP_WITH_LZMA},
};

// The method's entry; null for a number none of these engines codes.
const Method *FindMethod(int32_t number) {
  for (const Method &method : kMethods)
    if (method.number == number) return &method;
  return nullptr;
}

const char *TypeString(int32_t number) {
  const Method *method = FindMethod(number);
  return method != nullptr ? method->typeString : "???";
}

bool SpawnsFor(int32_t method, int32_t code) {
  return (code == KV_ENGINE_ANY || code == KV_ENGINE_ZIP_METHOD + method) && KVMethodCompressor::Serves(method);
}

constexpr char kNoEngineMessage[] = "No engine for ZIP method %d in this build";
constexpr char kRefusedMessage[] = "Error creating %s engine for %s.  %s returned %d";
constexpr char kNoCompressMemoryMessage[] = "Not enough memory to compress %s";
constexpr char kNoExpandMemoryMessage[] = "Not enough memory to expand %s";
constexpr char kOverLimitMessage[] = "Not enough memory to expand %s: its stream needs more than %d MiB";

// The coders of the served methods; null for another method, or when memory is short.
std::unique_ptr<KVStreamCoder> MakeEncoder(int32_t method, int32_t level, int64_t inputSize, int32_t threads) {
  switch (method) {
#if KVZIP_WITH_BZIP2
    case kvmethod::kBzip2:
      return KVMakeBzip2Encoder(level);
#endif
#if KVZIP_WITH_LZMA
    case kvmethod::kLzma:
      return KVMakeLzmaEncoder(level, inputSize);
    case kvmethod::kXz:
      return KVMakeXzEncoder(level, inputSize);
#endif
#if KVZIP_WITH_ZSTD
    case kvmethod::kZstandard:
      return KVMakeZstdEncoder(level, inputSize, threads);
#endif
    default:
      static_cast<void>(level);
      static_cast<void>(inputSize);
      static_cast<void>(threads);
      return nullptr;
  }
}

std::unique_ptr<KVStreamCoder> MakeDecoder(int32_t method, int64_t memberSize) {
  switch (method) {
#if KVZIP_WITH_BZIP2
    case kvmethod::kBzip2:
      return KVMakeBzip2Decoder();
#endif
#if KVZIP_WITH_LZMA
    case kvmethod::kLzma:
      return KVMakeLzmaDecoder(memberSize);
    case kvmethod::kXz:
      return KVMakeXzDecoder();
#endif
#if KVZIP_WITH_ZSTD
    case kvmethod::kZstandard:
      return KVMakeZstdDecoder();
#endif
    default:
      static_cast<void>(memberSize);
      return nullptr;
  }
}

// One call of the coder over the room `output` reserves, whose bytes it then commits and
// flushes (a failed flush leaves the output's error, which ends the run; the bytes are
// lost with it). `progress` tells whether the call took or gave anything.
//
// Window handlers run during every flush and load; a handler that closed either object ends
// the run before the coder sees its buffer again (the pending input lies in the input's).
struct Step {
  bool ran = false;
  bool progress = false;
  Result result = Result::kMore;
};

Step CodeInto(KVStreamCoder &coder, KVStorage *input, KVStorage *output,
              std::span<const uint8_t> &pending, bool last) {
  Step step;
  std::span<uint8_t> room = output->ReserveWrite();
  if (room.empty() || !output->IsOpen() || !input->IsOpen()) return step;
  step.ran = true;
  const size_t inputBefore = pending.size();
  const size_t roomBefore = room.size();
  step.result = coder.Code(pending, room, last);
  const int32_t produced = static_cast<int32_t>(roomBefore - room.size());
  if (produced > 0) {
    output->CommitWrite(produced);
    output->FlushStaged();
  }
  step.progress = produced > 0 || pending.size() != inputBefore;
  return step;
}

}  // namespace

// ---- KVMethodCompressor ----------------------------------------------------------------

KVMethodCompressor::KVMethodCompressor(int32_t method, int32_t level)
    : KVCompressor(KV_ENGINE_ZIP_METHOD + method, TypeString(method)), method(method), level(level) {
  const Method *known = FindMethod(method);
  if (level == KV_DEFAULT && known != nullptr) this->level = known->defaultLevel;
}

KVMethodCompressor::~KVMethodCompressor() = default;

bool KVMethodCompressor::Serves(int32_t method) {
  const Method *known = FindMethod(method);
  return known != nullptr && known->served;
}

uint16_t KVMethodCompressor::GetFormatFlags() const { return method == kvmethod::kLzma ? 0x0002 : 0; }

std::unique_ptr<KVCompressor> KVMethodCompressor::Spawn(int32_t code) const {
  if (!SpawnsFor(method, code)) return nullptr;
  return KVMakeOwned<KVMethodCompressor>(method, level);
}

int32_t KVMethodCompressor::Compress(KVStorage *input, KVStorage *output) {
  KVTransferGuard guard(input, output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  input->InitCrc32(0xFFFFFFFFu);

  const Method *known = FindMethod(method);
  if (!Serves(method)) return status.SetError(KV_CANT_CREATE_ENGINE, kNoEngineMessage, method);
  if (level < known->lowestLevel || level > known->highestLevel)
    return status.SetError(KV_CANT_CREATE_ENGINE, "Error creating %s engine: level %d is not in %d..%d",
                           known->typeString, level, known->lowestLevel, known->highestLevel);
  // The bytes still to be read, when the input knows them. A size of 0 is not taken on
  // trust: the files of /proc say 0 and hold more.
  const int64_t inputSize = input->GetSize() > 0 ? std::max<int64_t>(input->GetSize() - input->Tell(), 0) : -1;
  const int32_t threads = method == kvmethod::kZstandard && inputSize >= kZstdThreadedMinimum
                              ? KVWorkerPool::ThreadsFromEnvironment()
                              : 0;
  std::unique_ptr<KVStreamCoder> coder = MakeEncoder(method, level, inputSize, threads);
  if (coder == nullptr) return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoCompressMemoryMessage, input->GetName());

  // Bytes the client left waiting in the output go out before the coder takes the buffer.
  output->FlushStaged();
  std::span<const uint8_t> pending;
  bool last = false;
  Step step;
  for (;;) {
    if (pending.empty() && !last) {
      // The coder takes the block in place; the next load happens only once it took all.
      pending = input->PeekRead();
      input->Consume(static_cast<int32_t>(pending.size()));
      if (pending.empty()) {
        if (input->GetStatus().IsError()) break;
        last = true;
      }
    }
    step = CodeInto(*coder, input, output, pending, last);
    if (!step.ran || step.result != Result::kMore || output->GetStatus().IsError()) break;
    // With all its input and room to write, a coder that does nothing is stuck.
    if (!step.progress && last) {
      step.result = Result::kError;
      break;
    }
  }
  if (step.result == Result::kEnd || input->GetStatus().IsError() || output->GetStatus().IsError())
    return FinishRun(input, output);

  // The library gave up with the output sound: the stream is unfinished, so the run must
  // not report success.
  const char *name = input->GetName();
  switch (step.result) {
    case Result::kNoMemory:
      return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoCompressMemoryMessage, name);
    case Result::kSizeChanged:
      return status.SetError(KV_COMPARISON_ERROR,
                             "%s changed while it was compressed: its Zstandard frame records %lld bytes",
                             name, static_cast<long long>(inputSize));
    case Result::kRefused:
      return status.SetError(KV_CANT_CREATE_ENGINE, kRefusedMessage, known->typeString, name, known->library,
                             coder->LibraryResult());
    default:
      return status.SetError(KV_INTERNAL_ERROR, "Compression failed for %s.  %s returned %d", name,
                             known->library, coder->LibraryResult());
  }
}

// ---- KVMethodDecompressor --------------------------------------------------------------

KVMethodDecompressor::KVMethodDecompressor(int32_t method)
    : KVDecompressor(KV_ENGINE_ZIP_METHOD + method, TypeString(method)), method(method) {}

KVMethodDecompressor::~KVMethodDecompressor() = default;

std::unique_ptr<KVDecompressor> KVMethodDecompressor::Spawn(int32_t code) const {
  if (!SpawnsFor(method, code)) return nullptr;
  return KVMakeOwned<KVMethodDecompressor>(method);
}

const char *KVMethodDecompressor::StreamErrorMessage() const {
  const Method *known = FindMethod(method);
  return known != nullptr ? known->streamError : KVDecompressor::StreamErrorMessage();
}

int32_t KVMethodDecompressor::Decompress(KVStorage *input, KVStorage *output, int64_t length) {
  KVTransferGuard guard(input, output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  output->InitCrc32(0xFFFFFFFFu);
  output->FlushStaged();

  streamEnd = StreamEnd::kFailed;
  const Method *known = FindMethod(method);
  if (!Serves(method)) return status.SetError(KV_CANT_CREATE_ENGINE, kNoEngineMessage, method);
  std::unique_ptr<KVStreamCoder> coder = MakeDecoder(method, GetMemberSize());
  if (coder == nullptr) return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoExpandMemoryMessage, output->GetName());
  // Until the coder says the streams ended, they are cut short.
  streamEnd = StreamEnd::kCut;

  const bool limited = length >= 0;
  int64_t left = length;
  std::span<const uint8_t> pending;
  bool last = false;
  Step step;
  for (;;) {
    if (pending.empty() && !last) {
      std::span<const uint8_t> block;
      if (!limited || left > 0) block = input->PeekRead();
      if (limited && static_cast<int64_t>(block.size()) > left) block = block.first(static_cast<size_t>(left));
      input->Consume(static_cast<int32_t>(block.size()));
      if (limited) left -= static_cast<int64_t>(block.size());
      pending = block;
      if (pending.empty()) {
        if (input->GetStatus().IsError()) break;
        last = true;
      }
    }
    step = CodeInto(*coder, input, output, pending, last);
    // Once the output refuses bytes, the rest of the stream would only be expanded to be
    // dropped (a small bomb can hold gigabytes); the run returns the output's error.
    if (!step.ran || step.result != Result::kMore || output->GetStatus().IsError()) break;
    // A call that does nothing with all the input given: the stream is cut short. (One that
    // does nothing before the input ends waits for the next block.)
    if (!step.progress && last) break;
  }

  const char *name = output->GetName();
  switch (step.result) {
    case Result::kMore:
      break;  // cut short, or stopped by a failing storage object
    case Result::kEnd:
      streamEnd = StreamEnd::kWhole;
      break;
    case Result::kInvalid:
      streamEnd = StreamEnd::kInvalid;
      break;
    case Result::kNoMemory:
      streamEnd = StreamEnd::kFailed;
      status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoExpandMemoryMessage, name);
      break;
    case Result::kOverLimit:
      streamEnd = StreamEnd::kFailed;
      status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kOverLimitMessage, name, known->memoryLimitMiB);
      break;
    case Result::kRefused:
      streamEnd = StreamEnd::kFailed;
      status.SetError(KV_CANT_CREATE_ENGINE, kRefusedMessage, known->typeString, name, known->library,
                      coder->LibraryResult());
      break;
    default:
      streamEnd = StreamEnd::kFailed;
      status.SetError(KV_INTERNAL_ERROR, "Expansion failed for %s.  %s returned %d", name, known->library,
                      coder->LibraryResult());
      break;
  }
  return FinishRun(input, output);
}
