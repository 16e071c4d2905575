// member_deflate.h - whole small members deflated side by side, one zlib stream each.
//
// An archive's compress loop may read a run of small members before their turn
// (KVPkCompressor::ReadAhead), hand each to a KVMemberDeflate, and write each member's bytes
// at its turn (KVPkCompressor::WriteAhead). A worker deflates a member exactly as
// KVPkCompressor::Compress deflates an input shorter than 1 MiB: one raw zlib stream with the
// compressor's settings, fed in the pieces the input's loads gave, so the bytes are the same
// whichever thread made them and however many there are.
//
// The calling thread fills a member, submits it and waits for it; between the two the member
// belongs to the pool and the caller must not touch it. Members are handed to the workers of
// a KVWorkerPool in batches (kBatchMembers members or kBatchBytes bytes of input, or fewer
// when the caller waits for one not yet handed over), one task each, so that a run of tiny
// members does not cost a wake-up of a thread each; waiting for a member waits for its
// batch. Workers start as batches are handed over, up to the number of threads given; when
// the system gives none, members are deflated on the calling thread as they are handed
// over. A worker's zlib stream (through storage/allocation.h) and each member's output room
// are made on the calling thread, so that a worker allocates nothing of its own; a member
// without room for its output is not submitted at all (Submit says so), and the pool starts
// no worker more. The destructor joins every worker (one busy with a batch finishes it
// first; batches still queued are left undone), so the pool must go before the members it
// was given.
#ifndef KV_ENGINES_MEMBER_DEFLATE_H
#define KV_ENGINES_MEMBER_DEFLATE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "engines/worker_pool.h"

class KVMemberDeflate {
  // Members handed to the workers together, as one task of the pool.
  struct Batch;

 public:
  struct Member {
    // Set by the calling thread before Submit: the input's bytes, the sizes of the pieces
    // they came in (summing to input.size()), and the settings as deflateInit2 takes them
    // (the window bits positive; the stream is raw).
    std::vector<uint8_t> input;
    std::vector<int32_t> pieces;
    int32_t level = 6;
    int32_t windowBits = 15;
    int32_t memoryLevel = 8;

    // Set by the worker, read after Wait: the raw deflate stream (whole when `finished`),
    // deflateInit2's result (0 is Z_OK; otherwise nothing was deflated) and, when the
    // stream did not finish, the failing deflate call's result.
    std::vector<uint8_t> output;
    int initResult = 0;
    int result = 0;
    bool finished = false;

    // The pool's (the calling thread's only): whether the member was handed over, and the
    // batch it went to the workers in until it is waited for (null: deflated here).
    bool sent = false;
    Batch *batch = nullptr;
  };

  static constexpr size_t kBatchMembers = 32;
  static constexpr size_t kBatchBytes = 128 * 1024;

  // threads is clamped to 1..KVWorkerPool::kMaxThreads.
  explicit KVMemberDeflate(int32_t threads);
  ~KVMemberDeflate();
  KVMemberDeflate(const KVMemberDeflate &) = delete;
  KVMemberDeflate &operator=(const KVMemberDeflate &) = delete;

  // Takes the member for deflating. False when not even the room for its output can be had:
  // then the member is not the pool's (nothing to wait for; it keeps its input), and no
  // worker more is started.
  bool Submit(Member *member);
  // Returns once the member is deflated; it is the caller's again. A member that its worker
  // could not deflate for want of memory (Z_MEM_ERROR: no zlib stream, or no room for the
  // output) is deflated once more here, on the calling thread; when that fails too, the
  // member keeps Z_MEM_ERROR, which the engine reports as KV_MEMORY_ALLOCATION_FAILURE.
  void Wait(Member *member);
  // Hands the members submitted since the last batch to the workers.
  void Flush();
  // Memory is short elsewhere: no worker more is started (each takes a thread's stack).
  void StartNoWorkerMore() { shortOfMemory = true; }

  // Deflates one member on the calling thread, with a stream of its own, as a worker would
  // (the serial compress loop's form of a member read whole). Without memory for the stream
  // or the output the member keeps Z_MEM_ERROR, as after Wait.
  static void DeflateAlone(Member *member);
  // Whether the member's finished stream is no shorter than its input: stored, it would take
  // no more room.
  static bool DidNotShrink(const Member &member) {
    return member.finished && member.output.size() >= member.input.size();
  }

 private:
  // A zlib stream kept from member to member (one per worker, one for the calling thread).
  class Deflater;
  struct Batch {
    KVWorkerPool::Group group;
    std::vector<Member *> members;
    size_t waited = 0;  // members waited for
  };
  // Starts one worker more, with a stream made for members like `first`.
  void StartWorker(const Member &first);
  // The batch's task, on worker `worker` or the calling thread.
  void Run(Batch &batch, int32_t worker);
  // Deflates the member with the calling thread's stream.
  void DeflateHere(Member &member);

  std::vector<Member *> batch;  // submitted, not yet handed over
  size_t batchBytes = 0;
  bool noThreads = false;
  bool shortOfMemory = false;  // memory ran short: no worker more
  std::unique_ptr<Deflater> inlineDeflater;
  // Worker i's stream is the i-th, made before the worker starts.
  std::array<std::unique_ptr<Deflater>, KVWorkerPool::kMaxThreads> deflaters;
  // Batches handed over whose members are not all waited for; in the order handed over.
  std::list<Batch> batches;
  // Last, so that the threads are gone before anything they use.
  KVWorkerPool pool;
};

#endif  // KV_ENGINES_MEMBER_DEFLATE_H
