// parallel_deflate.h - one raw deflate stream made of fixed-size chunks deflated side by side.
//
// The input is cut into chunks of kChunkSize bytes. Each chunk is deflated by zlib on its
// own, primed with the last kDictionarySize bytes before it as the dictionary, and ended
// with a sync flush (an empty stored block that leaves the stream on a byte edge); the last
// chunk ends the stream. The chunks' outputs, joined in order, are one raw deflate stream.
// A chunk's bytes depend only on its data, its dictionary and the settings, never on which
// thread made them or how many there are, so every thread count gives the same stream.
//
// The calling thread does all reading and writing, in order, through the source and sink
// it passes; worker threads touch only the chunk buffers handed to them. At most
// 2 x threads chunks are in flight, so memory stays bounded whatever the input's length.
// Every worker is joined before Run returns, on success and on every failure.
//
// When memory runs short before the first byte is read (a chunk buffer, a zlib stream or a
// thread's stack cannot be had), the run takes fewer workers, down to the calling thread
// alone, and gives the same stream; it fails only when not even one buffer and one stream
// can be had. The buffers and the zlib streams come from storage/allocation.h, whose test
// seam can refuse them.
#ifndef KV_ENGINES_PARALLEL_DEFLATE_H
#define KV_ENGINES_PARALLEL_DEFLATE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>

class KVParallelDeflate {
 public:
  static constexpr int32_t kChunkSize = 128 * 1024;
  static constexpr int32_t kDictionarySize = 32 * 1024;

  // Copies up to `capacity` bytes of input into `data` and returns the count; fewer than
  // `capacity` only at the end of the input. A negative result means the input failed: the
  // run stops.
  using Source = std::function<int32_t(uint8_t *data, int32_t capacity)>;
  // Takes `count` bytes of the stream; false means the output failed: the run stops.
  using Sink = std::function<bool(const uint8_t *data, size_t count)>;

  enum class Result {
    kDone,          // the whole stream went to the sink
    kSourceFailed,  // the source returned a negative count
    kSinkFailed,    // the sink refused bytes
    kZlibFailed,    // zlib failed on a chunk; ZlibResult() says how (Z_MEM_ERROR: a
                    // chunk's output could not grow)
    kNoMemory,      // not even one chunk buffer and one zlib stream could be had; nothing
                    // was read or written
  };

  // level, windowBits and memoryLevel as deflateInit2 takes them (the window bits positive;
  // the stream is raw). threads is clamped to 1..KVWorkerPool::kMaxThreads (worker_pool.h,
  // which also reads KVZIP_THREADS for the callers); 1 deflates every chunk on the
  // calling thread. It is the most a run takes: one short of memory takes fewer.
  KVParallelDeflate(int32_t level, int32_t windowBits, int32_t memoryLevel, int32_t threads);

  // Deflates everything `source` gives into `sink`. Not for an empty input: the first
  // source call must give at least one byte (an empty input still makes a valid stream, but
  // callers deflate short inputs serially).
  Result Run(const Source &source, const Sink &sink);

  // zlib's result for kZlibFailed.
  int ZlibResult() const { return zlibResult; }

 private:
  int32_t level;
  int32_t windowBits;
  int32_t memoryLevel;
  int32_t threads;
  int zlibResult = 0;
};

#endif  // KV_ENGINES_PARALLEL_DEFLATE_H
