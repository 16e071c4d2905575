// member_deflate.cpp - a small pool of worker threads deflating whole members.
//
// A member belongs to a worker from the moment it leaves the queue until the worker marks
// it done, and to the caller otherwise, so the members need no lock of their own.
#include "engines/member_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "engines/zlib_memory.h"
#include "storage/allocation.h"

namespace {

constexpr int32_t kMaxThreads = 16;

}  // namespace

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

KVMemberDeflate::KVMemberDeflate(int32_t threadsIn)
    : threads(std::clamp(threadsIn, int32_t{1}, kMaxThreads)) {}

KVMemberDeflate::~KVMemberDeflate() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  work.notify_all();
  workers.clear();
}

void KVMemberDeflate::Submit(Member *member) {
  member->sent = false;
  member->done = false;
  try {
    batch.push_back(member);
  } catch (const std::bad_alloc &) {
    // Without room in the batch the member goes alone, now.
    Flush();
    member->sent = true;
    if (!inlineDeflater) inlineDeflater = std::make_unique<Deflater>();
    inlineDeflater->Deflate(*member);
    member->done = true;
    return;
  }
  batchBytes += member->input.size();
  // The output's room is made here, on the calling thread (see Flush): the bound without a
  // stream is above a raw stream's, so the worker only trims it.
  try {
    member->output.resize(deflateBound(Z_NULL, static_cast<uLong>(member->input.size())) + 64);
  } catch (const std::bad_alloc &) {
    member->output = std::vector<uint8_t>();  // the worker tries again
  }
  if (batch.size() >= kBatchMembers || batchBytes >= kBatchBytes) Flush();
}

void KVMemberDeflate::Flush() {
  if (batch.empty()) return;
  for (Member *member : batch) member->sent = true;
  std::vector<Member *> sending;
  sending.swap(batch);
  batchBytes = 0;
  const Member &first = *sending.front();
  bool queued = false;
  bool start = false;
  if (!noThreads) {
    try {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(sending));
      queued = true;
      // A worker more only when every one is busy: a run of a few members needs few.
      start = idle < static_cast<int32_t>(queue.size()) &&
              static_cast<int32_t>(workers.size()) < threads && !shortOfMemory;
    } catch (const std::bad_alloc &) {
    }
  }
  if (start) {
    // The worker's stream is made here too: a worker that allocates nothing gets no malloc
    // arena of its own (64 MiB of address space each, under glibc), which a process under an
    // address space limit cannot spare. Without memory for it, no worker more.
    std::unique_ptr<Deflater> deflater = KVMakeOwned<Deflater>();
    if (deflater != nullptr && deflater->Prepare(first) == Z_OK) {
      try {
        deflaters.push_back(std::move(deflater));
        Deflater *own = deflaters.back().get();
        workers.emplace_back([this, own] { Work(*own); });
      } catch (const std::system_error &) {
      } catch (const std::bad_alloc &) {
      }
    } else {
      shortOfMemory = true;
    }
  }
  if (queued && !workers.empty()) {
    work.notify_one();
    return;
  }
  // No thread could be had (or no room in the queue): the members are deflated here, and
  // with no thread at all every later one too.
  if (queued) {
    std::lock_guard<std::mutex> lock(mutex);
    sending = std::move(queue.back());
    queue.pop_back();
  }
  if (workers.empty()) noThreads = true;
  if (!inlineDeflater) inlineDeflater = std::make_unique<Deflater>();
  for (Member *member : sending) {
    inlineDeflater->Deflate(*member);
    member->done = true;
  }
}

void KVMemberDeflate::Wait(Member *member) {
  if (!member->sent) Flush();
  {
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return member->done; });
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

void KVMemberDeflate::Work(Deflater &deflater) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    ++idle;
    work.wait(lock, [this] { return stopping || !queue.empty(); });
    --idle;
    if (stopping) return;
    std::vector<Member *> members = std::move(queue.front());
    queue.pop_front();
    for (Member *member : members) {
      lock.unlock();
      deflater.Deflate(*member);
      lock.lock();
      member->done = true;
      finished.notify_all();
      if (stopping) return;
    }
  }
}
