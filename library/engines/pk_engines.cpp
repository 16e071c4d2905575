// pk_engines.cpp - raw deflate over zlib and inflate over KVInflateBackend (ISA-L or zlib),
// through the storage objects' buffers.
//
// The coders are fed straight from the input's buffer (a whole loaded block at a time,
// counted as read at once) and write straight into the output's buffer; every block they
// produce is flushed whole. The engines own no data buffer, only the coder state of the
// current run.
#include "engines/pk_engines.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "engines/copy_engines.h"
#include "engines/inflate_backend.h"
#include "engines/parallel_deflate.h"
#include "engines/worker_pool.h"
#include "engines/zlib_memory.h"
#include "storage/allocation.h"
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
    output->FlushStaged();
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

std::unique_ptr<KVCompressor> KVPkCompressor::Spawn(int32_t code) const {
  if (RequestsCopy(code)) return KVMakeOwned<KVCopyCompressor>();
  int32_t requested = RequestedOption(code);
  if (requested < 0) return nullptr;
  std::unique_ptr<KVPkCompressor> spawned = KVMakeOwned<KVPkCompressor>(level, windowBits, memoryLevel);
  if (spawned != nullptr) spawned->option = requested;
  return spawned;
}

namespace {

// Members this long or longer are deflated in chunks side by side.
constexpr int32_t kParallelMinimum = 1024 * 1024;

constexpr char kNoMemoryMessage[] = "Not enough memory to deflate %s in parallel";
// zlib's Z_MEM_ERROR on one stream: its state could not be had.
constexpr char kNoStreamMemoryMessage[] = "Not enough memory to deflate %s";

// The first bytes of an input whose length was not known when the run began, as the loads
// gave them; `ended` when the input ended before kParallelMinimum bytes.
struct HeldInput {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> pieces;
  bool ended = false;
};

// Where the bytes of a serial run come from: first the pieces a run gathered before it knew
// the input's length (in the sizes the loads gave them, so that zlib sees the same calls as
// when it reads the input directly), then the input's buffer, one loaded block at a time.
struct SerialInput {
  KVStorage *input;
  const HeldInput *held;
  size_t piece = 0;
  size_t offset = 0;

  // Points zlib at the next piece; false at the end of the input.
  bool Next(z_stream &stream) {
    if (held != nullptr && piece < held->pieces.size()) {
      stream.next_in = const_cast<Bytef *>(held->bytes.data() + offset);
      stream.avail_in = static_cast<uInt>(held->pieces[piece]);
      offset += static_cast<size_t>(held->pieces[piece]);
      ++piece;
      return true;
    }
    if (held != nullptr && held->ended) return false;
    // zlib keeps pointing into the block until it has taken all of it, and the next load
    // happens only then.
    const std::span<const uint8_t> block = input->PeekRead();
    if (block.empty()) return false;
    stream.next_in = const_cast<Bytef *>(block.data());
    stream.avail_in = static_cast<uInt>(block.size());
    input->Consume(static_cast<int32_t>(block.size()));
    return true;
  }
};

// Deflates the held bytes and the rest of the input in chunks, writing through the output's
// buffer on the calling thread.
KVParallelDeflate::Result DeflateInParallel(KVStorage *input, KVStorage *output,
                                            const HeldInput &held, KVParallelDeflate &deflater) {
  size_t heldOffset = 0;
  auto source = [&](uint8_t *data, int32_t capacity) -> int32_t {
    int32_t given = 0;
    if (heldOffset < held.bytes.size()) {
      given = static_cast<int32_t>(
          std::min(held.bytes.size() - heldOffset, static_cast<size_t>(capacity)));
      std::memcpy(data, held.bytes.data() + heldOffset, static_cast<size_t>(given));
      heldOffset += static_cast<size_t>(given);
    }
    if (given < capacity) given += input->ReadBuffer(data + given, capacity - given);
    return input->GetStatus().IsError() ? -1 : given;
  };
  auto sink = [&](const uint8_t *data, size_t count) {
    output->WriteBuffer(data, static_cast<int32_t>(count));
    return !output->GetStatus().IsError();
  };

  KVParallelDeflate::Result result = deflater.Run(source, sink);
  // The last bytes leave the output's buffer within the run, as the serial path's do.
  if (result == KVParallelDeflate::Result::kDone) output->FlushStaged();
  return result;
}

}  // namespace

int32_t KVPkCompressor::Compress(KVStorage *input, KVStorage *output) {
  KVTransferGuard guard(input, output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  input->InitCrc32(0xFFFFFFFFu);

  z_stream stream{};
  KVUseLibraryMemory(stream);
  int result = deflateInit2(&stream, level, Z_DEFLATED, -windowBits, memoryLevel,
                            Z_DEFAULT_STRATEGY);
  if (result != Z_OK) {
    deflateEnd(&stream);
    if (result == Z_MEM_ERROR)
      return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoStreamMemoryMessage, input->GetName());
    return status.SetError(KV_CANT_CREATE_ENGINE,
                           "Error creating deflate engine. ZLIB returned %d\n", result);
  }

  // Bytes the client left waiting in the output go out before zlib takes the buffer.
  output->FlushStaged();
  stream.avail_in = 0;

  // A member of kParallelMinimum bytes or more is deflated in chunks side by side. Whether
  // it is that long is known only once that much has been read, unless the input knows its
  // size: an input known to be shorter goes straight to zlib as it always has. Stored
  // deflate (level 0) has no work worth sharing.
  HeldInput held;
  const bool heldBack = level != 0 && !(input->GetSize() >= 0 &&
                                        input->GetSize() - input->Tell() < kParallelMinimum);
  if (heldBack) {
    try {
      held.bytes.reserve(static_cast<size_t>(kParallelMinimum) + input->GetBufferSize());
      while (held.bytes.size() < static_cast<size_t>(kParallelMinimum)) {
        const std::span<const uint8_t> block = input->PeekRead();
        if (block.empty()) {
          held.ended = true;
          break;
        }
        held.pieces.push_back(static_cast<int32_t>(block.size()));
        held.bytes.insert(held.bytes.end(), block.begin(), block.end());
        input->Consume(static_cast<int32_t>(block.size()));
      }
    } catch (const std::bad_alloc &) {
      deflateEnd(&stream);
      return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoMemoryMessage, input->GetName());
    }
    if (!held.ended) {
      deflateEnd(&stream);
      KVParallelDeflate deflater(level, windowBits, memoryLevel,
                                 KVWorkerPool::ThreadsFromEnvironment());
      switch (DeflateInParallel(input, output, held, deflater)) {
        case KVParallelDeflate::Result::kDone:
        case KVParallelDeflate::Result::kSourceFailed:
        case KVParallelDeflate::Result::kSinkFailed:
          break;  // a failing storage object's status is the run's result
        case KVParallelDeflate::Result::kZlibFailed:
          if (!output->GetStatus().IsError() && deflater.ZlibResult() == Z_MEM_ERROR)
            return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoMemoryMessage, input->GetName());
          if (!output->GetStatus().IsError())
            return status.SetError(KV_INTERNAL_ERROR,
                                   "Deflate failed compressing %s.  ZLIB returned %d",
                                   input->GetName(), deflater.ZlibResult());
          break;
        case KVParallelDeflate::Result::kNoMemory:
          return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoMemoryMessage,
                                 input->GetName());
      }
      return FinishRun(input, output);
    }
  }

  SerialInput source{input, heldBack ? &held : nullptr};
  bool failed = false;
  while (!failed) {
    if (stream.avail_in == 0 && !source.Next(stream)) break;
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
    if (result == Z_MEM_ERROR)
      return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoStreamMemoryMessage, input->GetName());
    return status.SetError(KV_INTERNAL_ERROR, "Deflate failed compressing %s.  ZLIB returned %d",
                           input->GetName(), result);
  }
  return FinishRun(input, output);
}

bool KVPkCompressor::CanReadAhead(const KVStorage *input) const {
  // Outside these settings deflateInit2 refuses the run, which Compress reports.
  if (level == 0 || windowBits < 9 || windowBits > 15 || memoryLevel < 1 || memoryLevel > 9)
    return false;
  return !input->IsOpen() && input->GetStatusCode() >= 0 && input->GetSize() >= 0 &&
         input->GetSize() < kParallelMinimum;
}

KVPkCompressor::Ahead KVPkCompressor::ReadAhead(KVStorage *input,
                                                KVMemberDeflate::Member *member) const {
  member->level = level;
  member->windowBits = windowBits;
  member->memoryLevel = memoryLevel;
  member->input.clear();
  member->pieces.clear();
  bool tooLong = false;
  {
    KVOpenGuard guard(input);
    if (input->GetStatus().IsError()) return Ahead::kFailed;
    input->InitCrc32(0xFFFFFFFFu);
    // Compress takes the loaded blocks one by one as zlib's input; an input that reaches
    // kParallelMinimum bytes (it grew since its size was taken) is deflated in chunks there.
    try {
      member->input.reserve(static_cast<size_t>(std::max<int64_t>(input->GetSize(), 0)));
      for (;;) {
        const std::span<const uint8_t> block = input->PeekRead();
        if (block.empty()) break;
        member->pieces.push_back(static_cast<int32_t>(block.size()));
        member->input.insert(member->input.end(), block.begin(), block.end());
        input->Consume(static_cast<int32_t>(block.size()));
        if (member->input.size() >= static_cast<size_t>(kParallelMinimum)) {
          tooLong = true;
          break;
        }
      }
    } catch (const std::bad_alloc &) {
      tooLong = true;
    }
  }
  if (input->GetStatus().IsError()) return Ahead::kFailed;
  if (tooLong) {
    member->input = std::vector<uint8_t>();
    member->pieces = std::vector<int32_t>();
    return Ahead::kSerial;
  }
  return Ahead::kReady;
}

int32_t KVPkCompressor::WriteAhead(KVStorage *input, KVStorage *output,
                                   const KVMemberDeflate::Member &member) {
  KVCreateGuard guard(output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  if (member.initResult == Z_MEM_ERROR)
    return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoStreamMemoryMessage, input->GetName());
  if (member.initResult != Z_OK)
    return status.SetError(KV_CANT_CREATE_ENGINE,
                           "Error creating deflate engine. ZLIB returned %d\n", member.initResult);
  // As Compress: the bytes waiting go out first, and every byte of the stream leaves the
  // buffer within the run.
  output->FlushStaged();
  if (!member.output.empty())
    output->WriteBuffer(member.output.data(), static_cast<int32_t>(member.output.size()));
  output->FlushStaged();
  if (!member.finished && !output->GetStatus().IsError() && member.result == Z_MEM_ERROR)
    return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoStreamMemoryMessage, input->GetName());
  if (!member.finished && !output->GetStatus().IsError())
    return status.SetError(KV_INTERNAL_ERROR, "Deflate failed compressing %s.  ZLIB returned %d",
                           input->GetName(), member.result);
  return FinishRun(input, output);
}

int32_t KVPkCompressor::WriteStored(KVStorage *input, KVStorage *output,
                                    const KVMemberDeflate::Member &member) {
  KVCreateGuard guard(output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  output->FlushStaged();
  if (!member.input.empty())
    output->WriteBuffer(member.input.data(), static_cast<int32_t>(member.input.size()));
  output->FlushStaged();
  return FinishRun(input, output);
}

// ---- KVPkDecompressor -------------------------------------------------------------------

KVPkDecompressor::KVPkDecompressor(int32_t option)
    : KVDecompressor(KV_ENGINE_DEFLATE, kInflateTypeString), option(option) {}

KVPkDecompressor::~KVPkDecompressor() = default;

std::unique_ptr<KVDecompressor> KVPkDecompressor::Spawn(int32_t code) const {
  if (RequestsCopy(code)) return KVMakeOwned<KVCopyDecompressor>();
  int32_t requested = RequestedOption(code);
  if (requested < 0) return nullptr;
  return KVMakeOwned<KVPkDecompressor>(requested);
}

int32_t KVPkDecompressor::Decompress(KVStorage *input, KVStorage *output, int64_t length) {
  KVTransferGuard guard(input, output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  output->InitCrc32(0xFFFFFFFFu);
  output->FlushStaged();
  // A decoder that could not be made fails its first call without progress, which ends the
  // loop at once.
  KVInflateBackend inflater;
  // Until the final block is decoded, the stream is cut short; a decoder that could not be
  // made says nothing of the data.
  streamEnd = inflater.Ready() ? StreamEnd::kCut : StreamEnd::kWhole;

  const bool limited = length >= 0;
  int64_t left = length;
  std::span<const uint8_t> pending;
  for (;;) {
    if (pending.empty()) {
      std::span<const uint8_t> block;
      if (!limited || left > 0) block = input->PeekRead();
      int32_t available = static_cast<int32_t>(block.size());
      if (limited && available > left) available = static_cast<int32_t>(left);
      pending = block.first(static_cast<size_t>(available));
      input->Consume(available);
      if (limited) left -= available;
    }
    // Window handlers run during every flush and load; the decoder is given the output's
    // room afresh before each call, and one that closed either object ends the run (the
    // pending input lies in the input's buffer).
    if (!output->IsOpen() || !input->IsOpen()) break;
    const size_t inputBefore = pending.size();
    std::span<uint8_t> room = output->ReserveWrite();
    const size_t roomBefore = room.size();
    const KVInflateBackend::Result result = inflater.Inflate(pending, room);
    const int32_t produced = static_cast<int32_t>(roomBefore - room.size());
    if (result == KVInflateBackend::Result::kEnd) streamEnd = StreamEnd::kWhole;
    if (result == KVInflateBackend::Result::kError && inflater.Ready()) streamEnd = StreamEnd::kInvalid;
    if (produced > 0) {
      output->CommitWrite(produced);
      // A failed flush leaves the output's error, which ends the run; the bytes are lost
      // with it.
      output->FlushStaged();
    }
    // A call may use up input without producing anything (a block header or code split
    // at the end of a block of input), so the loop ends only when a call made no progress
    // at all: the stream or the input is exhausted.
    if (produced == 0 && pending.size() == inputBefore) break;
    // Once the output refuses bytes, the rest of the stream would only be inflated to be
    // dropped (a small bomb can hold gigabytes); the run returns the output's error.
    if (result != KVInflateBackend::Result::kMore || output->GetStatus().IsError()) break;
  }
  return FinishRun(input, output);
}
