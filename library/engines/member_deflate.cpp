// member_deflate.cpp - whole members deflated in batches on the workers of a KVWorkerPool.
//
// A member belongs to the pool from the moment its batch is handed over until its batch is
// waited for, and to the caller otherwise, so the members need no lock of their own.
#include "engines/member_deflate.h"

#include <zlib.h>

#include <new>
#include <utility>

#include "engines/zlib_memory.h"
#include "storage/allocation.h"

// One zlib stream, reset for every member: a reset stream deflates exactly as a fresh one
// with the same settings. A member with other settings gets a fresh stream.
class KVMemberDeflate::Deflater {
 public:
  Deflater() = default;
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;

  // The same calls as the serial engine makes: every piece under Z_NO_FLUSH until zlib has
  // taken it, then Z_FINISH until the stream ends.
  void Deflate(Member &member) {
    // The output keeps the room Submit gave it (clear keeps the capacity); a worker then
    // allocates nothing unless the stream needs more.
    member.output.clear();
    member.finished = false;
    member.result = Z_OK;
    member.initResult = Prepare(member);
    if (member.initResult != Z_OK) return;
    try {
      member.output.resize(deflateBound(&stream, static_cast<uLong>(member.input.size())) + 64);
    } catch (const std::bad_alloc &) {
      member.result = Z_MEM_ERROR;
      return;
    }
    size_t produced = 0;
    // Points zlib at the free part of the output, grown when it is full; false when it
    // cannot grow.
    auto aim = [&]() {
      if (produced == member.output.size()) {
        try {
          member.output.resize(member.output.size() * 2);
        } catch (const std::bad_alloc &) {
          return false;
        }
      }
      stream.next_out = member.output.data() + produced;
      stream.avail_out = static_cast<uInt>(member.output.size() - produced);
      return true;
    };
    int result = Z_OK;
    size_t offset = 0;
    for (size_t i = 0; i < member.pieces.size() && result == Z_OK; ++i) {
      stream.next_in = member.input.data() + offset;
      stream.avail_in = static_cast<uInt>(member.pieces[i]);
      offset += static_cast<size_t>(member.pieces[i]);
      while (stream.avail_in > 0 && result == Z_OK) {
        if (!aim()) {
          result = Z_MEM_ERROR;
          break;
        }
        result = deflate(&stream, Z_NO_FLUSH);
        produced = member.output.size() - stream.avail_out;
      }
    }
    while (result == Z_OK) {
      if (!aim()) {
        result = Z_MEM_ERROR;
        break;
      }
      result = deflate(&stream, Z_FINISH);
      produced = member.output.size() - stream.avail_out;
    }
    member.output.resize(produced);
    member.finished = result == Z_STREAM_END;
    member.result = member.finished ? Z_OK : result;
  }

  // Makes the stream for the member's settings, or resets the one made for them;
  // deflateInit2's result.
  int Prepare(const Member &member) {
    if (ready && member.level == level && member.windowBits == windowBits &&
        member.memoryLevel == memoryLevel)
      return deflateReset(&stream);
    if (ready) deflateEnd(&stream);
    stream = z_stream{};
    KVUseLibraryMemory(stream);
    level = member.level;
    windowBits = member.windowBits;
    memoryLevel = member.memoryLevel;
    const int result = deflateInit2(&stream, level, Z_DEFLATED, -windowBits, memoryLevel,
                                    Z_DEFAULT_STRATEGY);
    ready = result == Z_OK;
    if (!ready) deflateEnd(&stream);
    return result;
  }

 private:
  z_stream stream{};
  bool ready = false;
  int32_t level = 0;
  int32_t windowBits = 0;
  int32_t memoryLevel = 0;
};

KVMemberDeflate::KVMemberDeflate(int32_t threads) : pool(threads) {}

KVMemberDeflate::~KVMemberDeflate() = default;

bool KVMemberDeflate::Submit(Member *member) {
  member->sent = false;
  member->batch = nullptr;
  // The output's room is made here, on the calling thread (see Flush): the bound without a
  // stream is above a raw stream's, so the worker only trims it. Without it the member is
  // not taken: a worker would have to find the room itself, and memory is short.
  try {
    member->output.resize(deflateBound(Z_NULL, static_cast<uLong>(member->input.size())) + 64);
  } catch (const std::bad_alloc &) {
    member->output = std::vector<uint8_t>();
    shortOfMemory = true;
    return false;
  }
  try {
    batch.push_back(member);
  } catch (const std::bad_alloc &) {
    // Without room in the batch the member goes alone, now.
    Flush();
    member->sent = true;
    DeflateHere(*member);
    return true;
  }
  batchBytes += member->input.size();
  if (batch.size() >= kBatchMembers || batchBytes >= kBatchBytes) Flush();
  return true;
}

void KVMemberDeflate::Flush() {
  if (batch.empty()) return;
  for (Member *member : batch) member->sent = true;
  std::vector<Member *> sending;
  sending.swap(batch);
  batchBytes = 0;
  Batch *handed = nullptr;
  if (!noThreads) {
    try {
      handed = &batches.emplace_back();
    } catch (const std::bad_alloc &) {
    }
  }
  // A worker more only when every one is busy: a run of a few members needs few.
  if (handed != nullptr && pool.Busy() && pool.Workers() < pool.Limit() && !shortOfMemory)
    StartWorker(*sending.front());
  if (handed != nullptr && pool.Workers() > 0) {
    handed->members = std::move(sending);
    for (Member *member : handed->members) member->batch = handed;
    // Without room in the pool's queue the batch is deflated here, within Submit.
    pool.Submit(handed->group, [this, handed](int32_t worker) { Run(*handed, worker); });
    return;
  }
  // No thread could be had (or no room for the batch): the members are deflated here, and
  // with no thread at all every later one too.
  if (handed != nullptr) batches.pop_back();
  if (pool.Workers() == 0) noThreads = true;
  for (Member *member : sending) DeflateHere(*member);
}

void KVMemberDeflate::StartWorker(const Member &first) {
  // The worker's stream is made here too: a worker that allocates nothing gets no malloc
  // arena of its own (64 MiB of address space each, under glibc), which a process under an
  // address space limit cannot spare. Without memory for it, no worker more.
  std::unique_ptr<Deflater> deflater = KVMakeOwned<Deflater>();
  if (deflater == nullptr || deflater->Prepare(first) != Z_OK) {
    shortOfMemory = true;
    return;
  }
  const size_t index = static_cast<size_t>(pool.Workers());
  deflaters[index] = std::move(deflater);
  if (!pool.AddWorker()) deflaters[index].reset();
}

void KVMemberDeflate::Run(Batch &handed, int32_t worker) {
  if (worker == KVWorkerPool::kCallingThread) {
    for (Member *member : handed.members) DeflateHere(*member);
    return;
  }
  Deflater &deflater = *deflaters[static_cast<size_t>(worker)];
  for (Member *member : handed.members) deflater.Deflate(*member);
}

void KVMemberDeflate::DeflateHere(Member &member) {
  if (!inlineDeflater) inlineDeflater.reset(new (std::nothrow) Deflater());
  if (inlineDeflater) {
    inlineDeflater->Deflate(member);
  } else {
    member.output.clear();
    member.finished = false;
    member.initResult = Z_MEM_ERROR;
    member.result = Z_OK;
  }
}

void KVMemberDeflate::DeflateAlone(Member *member) {
  Deflater deflater;
  deflater.Deflate(*member);
}

void KVMemberDeflate::Wait(Member *member) {
  if (!member->sent) Flush();
  if (Batch *handed = member->batch) {
    pool.Wait(handed->group);
    member->batch = nullptr;
    ++handed->waited;
    while (!batches.empty() && batches.front().waited == batches.front().members.size()) batches.pop_front();
  }
  // A worker short of memory (its zlib stream, or room for the output) leaves the member to
  // the calling thread, whose stream is already made or may still find room.
  if (member->initResult == Z_MEM_ERROR || member->result == Z_MEM_ERROR) {
    // Another thread's stack would take room that the streams need: no worker more.
    shortOfMemory = true;
    if (!inlineDeflater) inlineDeflater = KVMakeOwned<Deflater>();
    if (inlineDeflater) inlineDeflater->Deflate(*member);
  }
}
