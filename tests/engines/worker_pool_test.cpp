// Tests of the worker pool on real threads: tasks submitted and waited for by group, the
// calling thread taking the work when no thread can be had, the shutdown with work still
// queued, and two clients at once (one pool shared, and the deflate engines' pools alive
// side by side as in an archive's compress loop).
#include <gtest/gtest.h>
#include <pthread.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "engines/member_deflate.h"
#include "engines/parallel_deflate.h"
#include "engines/worker_pool.h"
#include "engines/pk_engines.h"
#include "storage/memory_storage.h"

namespace {

using kvtest::Bytes;

// Makes every thread started in its scope ask for a stack larger than any address space, so
// that the system refuses it (pthread_create fails; std::jthread throws std::system_error).
class ThreadsRefused {
 public:
  ThreadsRefused() {
    pthread_getattr_default_np(&saved);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t{1} << 60);
    refusing = pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~ThreadsRefused() {
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
  }
  bool Refusing() const { return refusing; }

 private:
  pthread_attr_t saved;
  bool refusing = false;
};

// The bytes of a whole raw deflate stream, inflated by zlib; "" when it is not one.
Bytes RawInflate(const Bytes &stream) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return "";
  Bytes out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef *>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "";
}

// What each task saw: the worker index it got and the thread it ran on.
struct Runs {
  std::mutex mutex;
  std::vector<int32_t> workers;
  std::set<std::thread::id> threads;
  void Note(int32_t worker) {
    std::lock_guard<std::mutex> lock(mutex);
    workers.push_back(worker);
    threads.insert(std::this_thread::get_id());
  }
};

TEST(WorkerPool, LimitIsClampedToTheLibrarysThreadLimit) {
  struct Case {
    int32_t asked;
    int32_t limit;
  };
  constexpr Case kCases[] = {{-3, 1}, {0, 1}, {1, 1}, {7, 7}, {KVWorkerPool::kMaxThreads, KVWorkerPool::kMaxThreads},
                             {KVWorkerPool::kMaxThreads + 1, KVWorkerPool::kMaxThreads}, {1000, KVWorkerPool::kMaxThreads}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(c.limit, KVWorkerPool::Clamp(c.asked));
    KVWorkerPool pool(c.asked);
    EXPECT_EQ(c.limit, pool.Limit());
    while (pool.AddWorker()) {
    }
    EXPECT_EQ(c.limit, pool.Workers()) << "as many workers as the limit, no more";
  }
}

TEST(WorkerPool, TasksRunOnTheWorkersAndAreWaitedForByGroup) {
  constexpr int32_t kWorkers = 4;
  constexpr int kGroups = 8;
  constexpr int kTasks = 25;
  KVWorkerPool pool(kWorkers);
  for (int32_t i = 0; i < kWorkers; ++i) ASSERT_TRUE(pool.AddWorker());
  EXPECT_EQ(kWorkers, pool.Workers());
  Runs runs;
  std::vector<KVWorkerPool::Group> groups(kGroups);
  std::vector<std::atomic<int>> done(kGroups);
  for (int g = 0; g < kGroups; ++g) {
    for (int t = 0; t < kTasks; ++t) {
      EXPECT_TRUE(pool.Submit(groups[g], [&, g](int32_t worker) {
        runs.Note(worker);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        done[g].fetch_add(1);
      })) << "queued while workers run";
    }
  }
  // Waited for in reverse: a group is through when all of its own tasks are.
  for (int g = kGroups - 1; g >= 0; --g) {
    pool.Wait(groups[g]);
    EXPECT_EQ(kTasks, done[g].load()) << "group " << g;
  }
  ASSERT_EQ(static_cast<size_t>(kGroups * kTasks), runs.workers.size());
  for (int32_t worker : runs.workers) {
    EXPECT_GE(worker, 0);
    EXPECT_LT(worker, kWorkers);
  }
  EXPECT_EQ(0u, runs.threads.count(std::this_thread::get_id())) << "no task ran on the calling thread";
  EXPECT_LE(runs.threads.size(), static_cast<size_t>(kWorkers));
  // A group with nothing pending, or never used, is waited for at once.
  KVWorkerPool::Group empty;
  pool.Wait(empty);
  pool.Wait(groups[0]);
}

TEST(WorkerPool, WithoutAWorkerTheCallingThreadRunsEachTaskAsItIsSubmitted) {
  struct Case {
    const char *what;
    bool refuseThreads;
  };
  constexpr Case kCases[] = {{"no worker started", false}, {"the system refuses every thread", true}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    std::optional<ThreadsRefused> refused;
    if (c.refuseThreads) {
      refused.emplace();
      ASSERT_TRUE(refused->Refusing());
    }
    KVWorkerPool pool(4);
    if (c.refuseThreads) {
      EXPECT_FALSE(pool.AddWorker()) << "a thread the system refuses is not started";
    }
    EXPECT_EQ(0, pool.Workers());
    EXPECT_TRUE(pool.Busy()) << "without workers one task more would wait";
    Runs runs;
    KVWorkerPool::Group group;
    for (int t = 0; t < 5; ++t) {
      const size_t before = runs.workers.size();
      EXPECT_FALSE(pool.Submit(group, [&](int32_t worker) { runs.Note(worker); }));
      EXPECT_EQ(before + 1, runs.workers.size()) << "the task ran before Submit returned";
    }
    pool.Wait(group);
    EXPECT_EQ(std::vector<int32_t>(5, KVWorkerPool::kCallingThread), runs.workers);
    EXPECT_EQ(std::set<std::thread::id>{std::this_thread::get_id()}, runs.threads);
  }
}

TEST(WorkerPool, RefusedThreadsLeaveTheChunkedDeflateOnTheCallingThreadWithTheSameStream) {
  const Bytes data = kvtest::SampleData(6 * KVParallelDeflate::kChunkSize + 1234, 7);
  auto deflate = [&](int32_t threads) {
    KVParallelDeflate deflater(6, 15, 8, threads);
    size_t offset = 0;
    Bytes stream;
    const KVParallelDeflate::Result result = deflater.Run(
        [&](uint8_t *out, int32_t capacity) {
          const size_t given = std::min(data.size() - offset, static_cast<size_t>(capacity));
          std::copy_n(data.data() + offset, given, out);
          offset += given;
          return static_cast<int32_t>(given);
        },
        [&](const uint8_t *bytes, size_t count) {
          stream.append(reinterpret_cast<const char *>(bytes), count);
          return true;
        });
    EXPECT_EQ(KVParallelDeflate::Result::kDone, result);
    return stream;
  };
  const Bytes serial = deflate(1);
  ThreadsRefused refused;
  ASSERT_TRUE(refused.Refusing());
  EXPECT_TRUE(serial == deflate(8)) << "eight threads asked for, none had";
  EXPECT_EQ(RawInflate(serial), data);
}

TEST(WorkerPool, RetiredWorkersLeaveNoTaskUnrun) {
  KVWorkerPool pool(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.AddWorker());
  std::atomic<int> ran{0};
  KVWorkerPool::Group group;
  for (int t = 0; t < 60; ++t)
    pool.Submit(group, [&](int32_t) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      ran.fetch_add(1);
    });
  pool.Retire(1);
  EXPECT_EQ(1, pool.Workers());
  pool.Retire(0);
  EXPECT_EQ(0, pool.Workers());
  EXPECT_EQ(60, ran.load()) << "with no worker left, what waited ran on the calling thread";
  pool.Wait(group);
  // Workers can be had again after a retirement.
  EXPECT_TRUE(pool.AddWorker());
  KVWorkerPool::Group again;
  EXPECT_TRUE(pool.Submit(again, [&](int32_t worker) { ran.fetch_add(worker == 0 ? 1 : 1000); }));
  pool.Wait(again);
  EXPECT_EQ(61, ran.load());
}

TEST(WorkerPool, ShutdownFinishesTheRunningTaskAndDropsTheQueuedOnes) {
  std::atomic<bool> open{false};
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<int> ran{0};
  // Each queued task holds a share of this, which goes when its callable is destroyed.
  auto token = std::make_shared<int>(0);
  std::thread opener;
  {
    KVWorkerPool pool(1);
    ASSERT_TRUE(pool.AddWorker());
    KVWorkerPool::Group first;
    KVWorkerPool::Group rest;
    pool.Submit(first, [&](int32_t) {
      started = true;
      while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
    });
    for (int t = 0; t < 10; ++t) pool.Submit(rest, [&, token](int32_t) { ran.fetch_add(1); });
    EXPECT_EQ(11, token.use_count());
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The gate opens while the pool is being destroyed; the destructor waits for the task.
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      open = true;
    });
  }
  EXPECT_TRUE(finished) << "the running task finished before the pool was gone";
  EXPECT_EQ(1, token.use_count()) << "every queued callable was destroyed with the pool";
  const int after = ran.load();
  EXPECT_LE(after, 10);
  opener.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(after, ran.load()) << "nothing runs once the pool is gone";
}

TEST(WorkerPool, TwoClientsShareOnePool) {
  KVWorkerPool pool(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.AddWorker());
  // Client A sums squares, client B counts; their groups interleave in one queue.
  std::vector<int64_t> squares(200, 0);
  std::atomic<int> counted{0};
  KVWorkerPool::Group a;
  KVWorkerPool::Group b;
  for (int i = 0; i < 200; ++i) {
    pool.Submit(a, [&, i](int32_t) { squares[static_cast<size_t>(i)] = int64_t{i} * i; });
    pool.Submit(b, [&](int32_t) { counted.fetch_add(1); });
  }
  pool.Wait(b);
  EXPECT_EQ(200, counted.load());
  pool.Wait(a);
  int64_t sum = 0;
  for (int64_t square : squares) sum += square;
  EXPECT_EQ(int64_t{199} * 200 * 399 / 6, sum);
}

// What the serial engine writes for `data` at the default settings.
Bytes SerialStream(const Bytes &data) {
  Bytes block = data;
  KVMemory input("member", block.data(), static_cast<int32_t>(block.size()));
  KVMemory output("stream");
  KVPkCompressor engine;
  EXPECT_EQ(KV_SUCCESS, engine.Compress(&input, &output));
  return Bytes(reinterpret_cast<const char *>(output.GetMemory()), static_cast<size_t>(output.GetSize()));
}

TEST(WorkerPool, ChunkedDeflateRunsWhileSmallMembersAreInFlight) {
  // As in a compress loop: small members are submitted to their pool, and a long member is
  // deflated in chunks on its own workers before the small ones are waited for.
  std::vector<Bytes> smalls;
  for (uint32_t i = 0; i < 70; ++i) smalls.push_back(kvtest::SampleData(500 + 300 * i, 100 + i));
  std::vector<KVMemberDeflate::Member> members(smalls.size());
  KVMemberDeflate small(4);
  for (size_t i = 0; i < smalls.size(); ++i) {
    members[i].input.assign(smalls[i].begin(), smalls[i].end());
    members[i].pieces = {static_cast<int32_t>(smalls[i].size())};
    ASSERT_TRUE(small.Submit(&members[i]));
  }
  small.Flush();

  const Bytes large = kvtest::SampleData(3 * 1024 * 1024, 3);
  Bytes chunked;
  {
    Bytes block = large;
    KVMemory input("large", block.data(), static_cast<int32_t>(block.size()));
    KVMemory output("stream");
    KVPkCompressor engine;
    ASSERT_EQ(KV_SUCCESS, engine.Compress(&input, &output));
    chunked.assign(reinterpret_cast<const char *>(output.GetMemory()), static_cast<size_t>(output.GetSize()));
  }
  EXPECT_EQ(RawInflate(chunked), large);

  for (size_t i = 0; i < smalls.size(); ++i) {
    SCOPED_TRACE(i);
    small.Wait(&members[i]);
    ASSERT_TRUE(members[i].finished);
    EXPECT_TRUE(SerialStream(smalls[i]) ==
                Bytes(reinterpret_cast<const char *>(members[i].output.data()), members[i].output.size()));
  }
}

}  // namespace
