// parallel_deflate.cpp - chunked deflate with a small pool of worker threads.
//
// The calling thread fills chunk buffers from the source, hands them to the pool and writes
// finished chunks to the sink strictly in order. A ring of chunk buffers bounds what is in
// flight: a buffer is filled again only after its previous chunk has been written. The pool
// owns nothing but its threads and a queue of chunk pointers; a chunk belongs to a worker
// from the moment it leaves the queue until the worker marks it done, and to the caller
// otherwise, so the buffers need no lock of their own.
#include "engines/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Room for a chunk's deflated bytes: above deflateBound for kChunkSize (which adds about
// 0.03 %) and the 5 bytes of the sync flush; a chunk that needs more grows its buffer.
constexpr size_t kOutputRoom =
    KVParallelDeflate::kChunkSize + KVParallelDeflate::kChunkSize / 256 + 64;

struct Chunk {
  enum class State { kQueued, kBusy, kDone };
  std::vector<uint8_t> input;  // the dictionary, then the chunk's data
  size_t dictionary = 0;
  size_t length = 0;
  bool last = false;
  std::vector<uint8_t> output;
  size_t produced = 0;
  int result = Z_OK;
  State state = State::kDone;  // guarded by the pool's mutex while workers run
};

// One zlib stream per thread, reset for every chunk: a reset stream with the same
// dictionary deflates exactly as a fresh one.
class ChunkDeflater {
 public:
  ChunkDeflater(int32_t level, int32_t windowBits, int32_t memoryLevel) {
    initResult = deflateInit2(&stream, level, Z_DEFLATED, -windowBits, memoryLevel,
                              Z_DEFAULT_STRATEGY);
  }
  ~ChunkDeflater() {
    if (initResult == Z_OK) deflateEnd(&stream);
  }
  ChunkDeflater(const ChunkDeflater &) = delete;
  ChunkDeflater &operator=(const ChunkDeflater &) = delete;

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

class DeflatePool {
 public:
  DeflatePool(int32_t level, int32_t windowBits, int32_t memoryLevel)
      : level(level), windowBits(windowBits), memoryLevel(memoryLevel) {}

  // Stops the workers and joins them; a worker busy with a chunk finishes that chunk first.
  ~DeflatePool() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    work.notify_all();
    workers.clear();
  }

  // Starts up to `count` workers; when the system gives none, chunks are deflated on the
  // calling thread as they are submitted.
  void Start(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      try {
        workers.emplace_back([this] { Work(); });
      } catch (const std::system_error &) {
        break;
      } catch (const std::bad_alloc &) {
        break;
      }
    }
    if (workers.empty()) inlineDeflater.emplace(level, windowBits, memoryLevel);
  }

  void Submit(Chunk &chunk) {
    if (workers.empty()) {
      inlineDeflater->Deflate(chunk);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      chunk.state = Chunk::State::kQueued;
      queue.push_back(&chunk);
    }
    work.notify_one();
  }

  // Returns once a submitted chunk is done; the chunk is the caller's again.
  void WaitDone(Chunk &chunk) {
    if (workers.empty()) return;
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return chunk.state == Chunk::State::kDone; });
  }

 private:
  void Work() {
    ChunkDeflater deflater(level, windowBits, memoryLevel);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [this] { return stopping || !queue.empty(); });
      if (stopping) return;
      Chunk *chunk = queue.front();
      queue.pop_front();
      chunk->state = Chunk::State::kBusy;
      lock.unlock();
      deflater.Deflate(*chunk);
      lock.lock();
      chunk->state = Chunk::State::kDone;
      done.notify_one();
    }
  }

  const int32_t level;
  const int32_t windowBits;
  const int32_t memoryLevel;
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable done;
  std::deque<Chunk *> queue;
  bool stopping = false;
  std::optional<ChunkDeflater> inlineDeflater;
  // Last, so that the threads are gone before anything they use.
  std::vector<std::jthread> workers;
};

}  // namespace

KVParallelDeflate::KVParallelDeflate(int32_t level, int32_t windowBits, int32_t memoryLevel,
                                     int32_t threads)
    : level(level),
      windowBits(windowBits),
      memoryLevel(memoryLevel),
      threads(std::clamp(threads, int32_t{1}, kMaxThreads)) {}

int32_t KVParallelDeflate::ThreadsFromEnvironment() {
  if (const char *text = std::getenv("KVZIP_THREADS"); text != nullptr && *text != '\0') {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end == '\0' && value >= 1) return static_cast<int32_t>(std::min<long>(value, kMaxThreads));
  }
  unsigned online = std::thread::hardware_concurrency();
  if (online == 0) return 1;
  return static_cast<int32_t>(std::min<unsigned>(online, kMaxThreads));
}

KVParallelDeflate::Result KVParallelDeflate::Run(const Source &source, const Sink &sink) {
  zlibResult = Z_OK;
  // Two chunks per worker: one being deflated while the next waits, so no worker idles
  // while the calling thread writes.
  const size_t slots = threads > 1 ? 2 * static_cast<size_t>(threads) : 1;
  std::vector<Chunk> chunks;
  std::vector<uint8_t> tail;
  try {
    chunks.resize(slots);
    for (Chunk &chunk : chunks) {
      chunk.input.resize(kDictionarySize + kChunkSize);
      chunk.output.resize(kOutputRoom);
    }
    tail.resize(kDictionarySize);
  } catch (const std::bad_alloc &) {
    return Result::kNoMemory;
  }

  // Declared after the chunks: on every return the workers are joined before the buffers
  // they may still be deflating go away.
  DeflatePool pool(level, windowBits, memoryLevel);
  pool.Start(threads > 1 ? threads : 0);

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
      pool.Submit(chunk);
      ++filled;
    }
    if (written == filled) break;
    Chunk &chunk = chunks[written % slots];
    pool.WaitDone(chunk);
    if (chunk.result != Z_OK) {
      zlibResult = chunk.result;
      return Result::kZlibFailed;
    }
    if (!sink(chunk.output.data(), chunk.produced)) return Result::kSinkFailed;
    ++written;
  }
  return Result::kDone;
}
