// parallel_deflate.cpp - chunked deflate with a small pool of worker threads.
//
// The calling thread fills chunk buffers from the source, hands them to a KVWorkerPool (one task
// each) and writes finished chunks to the sink strictly in order. A ring of chunk buffers
// bounds what is in flight: a buffer is filled again only after its previous chunk has been
// written. Each worker deflates with a zlib stream of its own; a chunk belongs to the pool
// from Submit until its task is waited for, and to the caller otherwise, so the buffers
// need no lock of their own.
//
// Memory short: the buffers, the zlib streams (made on the calling thread, through the
// library's allocation services) and the threads (whose stacks count against an address
// space limit) are all had before anything is read. When a buffer or a stream cannot be
// had, the run lets go of everything and tries again with half the threads; when a thread
// cannot be had, it keeps half of those it started. Halving leaves the rest of the run (and
// of the archive) some room, and it ends at one buffer and one stream on the calling
// thread; only without those does the run fail. Since a chunk's bytes never depend on the
// thread count, the stream is the same whatever the run could get.
#include "engines/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "engines/worker_pool.h"
#include "engines/zlib_memory.h"
#include "storage/allocation.h"

namespace {

// Room for a chunk's deflated bytes: above deflateBound for kChunkSize (which adds about
// 0.03 %) and the 5 bytes of the sync flush; a chunk that needs more grows its buffer.
constexpr size_t kOutputRoom =
    KVParallelDeflate::kChunkSize + KVParallelDeflate::kChunkSize / 256 + 64;

// Chunk buffers for a run on `threads` threads: two per worker (one being deflated while
// the next waits, so no worker idles while the calling thread writes), one on the calling
// thread alone.
size_t SlotsFor(int32_t threads) { return threads > 1 ? 2 * static_cast<size_t>(threads) : 1; }

using ChunkBuffer = std::vector<uint8_t, KVSeamAllocator<uint8_t>>;

struct Chunk {
  ChunkBuffer input;  // the dictionary, then the chunk's data
  size_t dictionary = 0;
  size_t length = 0;
  bool last = false;
  ChunkBuffer output;
  size_t produced = 0;
  int result = Z_OK;
  KVWorkerPool::Group group;  // the chunk's deflate while it is submitted
};

// One zlib stream, reset for every chunk: a reset stream with the same dictionary deflates
// exactly as a fresh one. Made on the calling thread, used by one thread at a time.
class ChunkDeflater {
 public:
  ChunkDeflater(int32_t level, int32_t windowBits, int32_t memoryLevel) {
    KVUseLibraryMemory(stream);
    initResult = deflateInit2(&stream, level, Z_DEFLATED, -windowBits, memoryLevel,
                              Z_DEFAULT_STRATEGY);
  }
  ~ChunkDeflater() {
    if (initResult == Z_OK) deflateEnd(&stream);
  }
  ChunkDeflater(const ChunkDeflater &) = delete;
  ChunkDeflater &operator=(const ChunkDeflater &) = delete;

  // deflateInit2's result: Z_OK, Z_MEM_ERROR, or Z_STREAM_ERROR for settings zlib refuses.
  int InitResult() const { return initResult; }

  // Deflates the chunk's data into its output; chunk.result is Z_OK when the output holds
  // the whole chunk, ended by a sync flush or, for the last chunk, by the end of the stream.
  void Deflate(Chunk &chunk) {
    chunk.produced = 0;
    chunk.result = initResult;
    if (initResult != Z_OK) return;
    int result = deflateReset(&stream);
    if (result == Z_OK && chunk.dictionary > 0)
      result = deflateSetDictionary(&stream, chunk.input.data(),
                                    static_cast<uInt>(chunk.dictionary));
    stream.next_in = chunk.input.data() + chunk.dictionary;
    stream.avail_in = static_cast<uInt>(chunk.length);
    const int flush = chunk.last ? Z_FINISH : Z_SYNC_FLUSH;
    while (result == Z_OK) {
      if (chunk.produced == chunk.output.size()) {
        try {
          chunk.output.resize(chunk.output.size() * 2);
        } catch (const std::bad_alloc &) {
          result = Z_MEM_ERROR;
          break;
        }
      }
      stream.next_out = chunk.output.data() + chunk.produced;
      stream.avail_out = static_cast<uInt>(chunk.output.size() - chunk.produced);
      result = deflate(&stream, flush);
      chunk.produced = chunk.output.size() - stream.avail_out;
      if (result == Z_STREAM_END) {
        result = Z_OK;
        break;
      }
      // A sync flush is complete once deflate leaves room in the output.
      if (result == Z_OK && !chunk.last && stream.avail_out > 0) break;
    }
    chunk.result = result;
  }

 private:
  z_stream stream{};
  int initResult = Z_STREAM_ERROR;
};

// The chunks' side of a KVWorkerPool: worker i deflates with stream i, made on the calling
// thread before the worker starts; without workers the calling thread uses the first.
class DeflatePool {
 public:
  DeflatePool(int32_t level, int32_t windowBits, int32_t memoryLevel, int32_t threads)
      : level(level), windowBits(windowBits), memoryLevel(memoryLevel), pool(threads) {}

  // Makes `count` zlib streams on the calling thread (at least one), then starts a worker
  // for each (count 0 or 1: the calling thread deflates every chunk as it is submitted).
  // Returns deflateInit2's failure (Z_MEM_ERROR when memory is short) as soon as a stream
  // cannot be made. When a thread cannot be had, half of those started are kept (the others
  // are stopped and joined, and their streams ended); with none left the first stream
  // serves the calling thread.
  int Start(int32_t count) {
    const size_t wanted = static_cast<size_t>(std::max(count, int32_t{1}));
    try {
      deflaters.reserve(wanted);
    } catch (const std::bad_alloc &) {
      return Z_MEM_ERROR;
    }
    while (deflaters.size() < wanted) {
      std::unique_ptr<ChunkDeflater> deflater = KVMakeOwned<ChunkDeflater>(level, windowBits, memoryLevel);
      if (deflater == nullptr) return Z_MEM_ERROR;
      if (deflater->InitResult() != Z_OK) return deflater->InitResult();
      deflaters.push_back(std::move(deflater));  // room was reserved
    }
    if (count <= 1) return Z_OK;
    while (static_cast<size_t>(pool.Workers()) < wanted && pool.AddWorker()) {
    }
    const int32_t keep = static_cast<size_t>(pool.Workers()) < wanted ? pool.Workers() / 2 : pool.Workers();
    pool.Retire(keep);
    deflaters.resize(std::max(static_cast<size_t>(keep), size_t{1}));
    return Z_OK;
  }

  // Workers that run; 0 when the calling thread deflates.
  int32_t Workers() const { return pool.Workers(); }

  void Submit(Chunk &chunk) {
    pool.Submit(chunk.group, [this, &chunk](int32_t worker) {
      if (ChunkDeflater *deflater = DeflaterFor(worker)) {
        deflater->Deflate(chunk);
      } else {
        chunk.produced = 0;
        chunk.result = Z_MEM_ERROR;
      }
    });
  }

  // Returns once a submitted chunk is done; the chunk is the caller's again.
  void WaitDone(Chunk &chunk) { pool.Wait(chunk.group); }

 private:
  ChunkDeflater *DeflaterFor(int32_t worker) {
    if (worker != KVWorkerPool::kCallingThread) return deflaters[static_cast<size_t>(worker)].get();
    if (pool.Workers() == 0) return deflaters.front().get();
    // A chunk the queue had no room for, while the workers hold every stream: the calling
    // thread makes one of its own; without memory for it the chunk fails as zlib would.
    if (spare == nullptr) spare = KVMakeOwned<ChunkDeflater>(level, windowBits, memoryLevel);
    return spare.get();
  }

  const int32_t level;
  const int32_t windowBits;
  const int32_t memoryLevel;
  std::vector<std::unique_ptr<ChunkDeflater>> deflaters;
  std::unique_ptr<ChunkDeflater> spare;  // the calling thread's while workers run
  // Last, so that the workers are joined before the streams go.
  KVWorkerPool pool;
};

}  // namespace

KVParallelDeflate::KVParallelDeflate(int32_t level, int32_t windowBits, int32_t memoryLevel,
                                     int32_t threads)
    : level(level),
      windowBits(windowBits),
      memoryLevel(memoryLevel),
      threads(KVWorkerPool::Clamp(threads)) {}

KVParallelDeflate::Result KVParallelDeflate::Run(const Source &source, const Sink &sink) {
  zlibResult = Z_OK;
  std::vector<Chunk> chunks;
  ChunkBuffer tail;
  // Declared after the chunks: on every return the workers are joined before the buffers
  // they may still be deflating go away.
  std::optional<DeflatePool> pool;
  // Everything for `count` threads, or nothing: a run that cannot have it all lets go of
  // what it got and tries again with half the threads, down to the calling thread alone.
  auto prepare = [&](int32_t count) {
    pool.reset();
    chunks = std::vector<Chunk>();
    try {
      chunks.resize(SlotsFor(count));
      for (Chunk &chunk : chunks) {
        chunk.input.resize(kDictionarySize + kChunkSize);
        chunk.output.resize(kOutputRoom);
      }
      tail.resize(kDictionarySize);
    } catch (const std::bad_alloc &) {
      zlibResult = Z_MEM_ERROR;
      return false;
    }
    pool.emplace(level, windowBits, memoryLevel, count);
    zlibResult = pool->Start(count);
    return zlibResult == Z_OK;
  };
  for (int32_t count = threads; !prepare(count); count /= 2) {
    if (zlibResult != Z_MEM_ERROR) return Result::kZlibFailed;
    if (count == 1) {
      zlibResult = Z_OK;
      return Result::kNoMemory;
    }
  }
  // Fewer workers than chunk pairs (threads that could not be had): the ring shrinks to fit.
  const size_t slots = pool->Workers() > 0 ? 2 * static_cast<size_t>(pool->Workers()) : 1;
  chunks.resize(std::min(slots, chunks.size()));

  uint64_t filled = 0;
  uint64_t written = 0;
  size_t tailLength = 0;
  bool ended = false;
  // Whether a full chunk is the last one is known only by trying to read past it; the byte
  // read to find out opens the next chunk.
  int carried = -1;
  for (;;) {
    while (!ended && filled - written < slots) {
      Chunk &chunk = chunks[filled % slots];
      std::memcpy(chunk.input.data(), tail.data(), tailLength);
      chunk.dictionary = tailLength;
      uint8_t *data = chunk.input.data() + tailLength;
      int32_t have = 0;
      if (carried >= 0) {
        data[have++] = static_cast<uint8_t>(carried);
        carried = -1;
      }
      int32_t got = source(data + have, kChunkSize - have);
      if (got < 0) return Result::kSourceFailed;
      have += got;
      if (have < kChunkSize) {
        ended = true;
      } else {
        uint8_t next = 0;
        int32_t more = source(&next, 1);
        if (more < 0) return Result::kSourceFailed;
        if (more == 0) ended = true;
        else carried = next;
      }
      chunk.length = static_cast<size_t>(have);
      chunk.last = ended;
      tailLength = std::min(static_cast<size_t>(have), static_cast<size_t>(kDictionarySize));
      std::memcpy(tail.data(), data + have - tailLength, tailLength);
      pool->Submit(chunk);
      ++filled;
    }
    if (written == filled) break;
    Chunk &chunk = chunks[written % slots];
    pool->WaitDone(chunk);
    if (chunk.result != Z_OK) {
      zlibResult = chunk.result;
      return Result::kZlibFailed;
    }
    if (!sink(chunk.output.data(), chunk.produced)) return Result::kSinkFailed;
    ++written;
  }
  return Result::kDone;
}
