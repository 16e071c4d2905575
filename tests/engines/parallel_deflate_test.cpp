// Tests of the chunked deflate of long members: the same bytes for every thread count, a
// stream that Python's zlib inflates whole, a size close to serial zlib's, short members
// left to zlib as before, and failures in the middle that stop the run without leaving a
// thread behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "host_table_guard.h"
#include "threads.h"
#include "engines/parallel_deflate.h"
#include "engines/worker_pool.h"
#include "engines/pk_engines.h"
#include "storage/file_storage.h"
#include "storage/allocation.h"
#include "storage/host_files.h"
#include "storage/memory_storage.h"

namespace {

using kvtest::Bytes;
using kvtest::CrcRegister;
using kvtest::HasCode;

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kChunk = KVParallelDeflate::kChunkSize;

// KVZIP_THREADS for one scope, and the threads of this process as the kernel counts them,
// now and once joined ones have left (threads.h).
using kvtest::ProcessThreads;
using kvtest::ProcessThreadsSettled;
using kvtest::ThreadsScope;

// zlib's own raw stream of `data` in one call: what serial deflate makes.
Bytes ZlibStream(const Bytes &data, int level) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  Bytes out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Deflates `data` from a memory block into memory with `threads` as KVZIP_THREADS. An input
// of unknown size is read without the engine knowing how long it is.
Bytes Deflate(const Bytes &data, int level, const char *threads, bool sizeKnown = true) {
  ThreadsScope setting(threads);
  Bytes block = data;
  KVMemory input("member", block.data(), static_cast<int32_t>(block.size()));
  KVMemory output("stream");
  EXPECT_EQ(0, input.Open());
  if (!sizeKnown) input.SetSize(-1);
  KVPkCompressor engine(level, 15, 8);
  EXPECT_TRUE(HasCode(engine.GetStatus(), KV_SUCCESS));
  EXPECT_EQ(KV_SUCCESS, engine.Compress(&input, &output)) << engine.GetStatus().GetStatusDetail();
  EXPECT_EQ(CrcRegister(data), input.GetCrc32());
  EXPECT_EQ(static_cast<int32_t>(data.size()), input.Tell());
  input.Close();
  if (output.GetMemory() == nullptr || output.GetSize() <= 0) return Bytes();
  return Bytes(reinterpret_cast<const char *>(output.GetMemory()),
               static_cast<size_t>(output.GetSize()));
}

struct SizeCase {
  const char *what;
  size_t size;
  int level;
};
constexpr SizeCase kSizeCases[] = {
    {"1 MiB - 1 (serial)", kMiB - 1, 6},
    {"1 MiB", kMiB, 6},
    {"1 MiB + 1", kMiB + 1, 6},
    {"1 MiB + 1, level 1", kMiB + 1, 1},
    {"1 MiB + 1, level 9", kMiB + 1, 9},
    {"ends on a chunk edge", kMiB + 3 * kChunk, 6},
    {"one byte past a chunk edge", kMiB + 3 * kChunk + 1, 6},
    {"one byte short of a chunk edge", kMiB + 3 * kChunk - 1, 1},
    {"many chunks", 5 * kMiB + 17, 6},
};

class ParallelDeflateTest : public ::testing::Test {
 protected:
  kvtest::TempFolder folder;
};

TEST_F(ParallelDeflateTest, EveryThreadCountGivesOneStreamThatInflatesToTheMember) {
  std::vector<kvtest::PythonJob> jobs;
  std::vector<Bytes> inputs;
  for (const SizeCase &c : kSizeCases) {
    SCOPED_TRACE(c.what);
    const Bytes data = kvtest::SampleData(c.size, static_cast<uint32_t>(c.size));
    const Bytes one = Deflate(data, c.level, "1");
    EXPECT_TRUE(one == Deflate(data, c.level, "2")) << "2 threads";
    EXPECT_TRUE(one == Deflate(data, c.level, "15")) << "15 threads";
    const Bytes serial = ZlibStream(data, c.level);
    if (c.size < kMiB) {
      EXPECT_TRUE(one == serial) << "a short member is zlib's own stream";
    } else {
      EXPECT_FALSE(one == serial) << "a long member is deflated in chunks";
      EXPECT_LE(static_cast<double>(one.size()), static_cast<double>(serial.size()) * 1.005)
          << one.size() << " bytes against zlib's " << serial.size();
    }
    const std::string stream = folder.File("stream" + std::to_string(jobs.size()));
    kvtest::WriteFile(stream, one);
    jobs.push_back({"inflate", stream, stream + ".out"});
    inputs.push_back(data);
  }
  ASSERT_EQ(0, kvtest::RunPythonZlib(jobs));
  for (size_t i = 0; i < jobs.size(); ++i)
    EXPECT_TRUE(kvtest::ReadFile(jobs[i].output) == inputs[i]) << kSizeCases[i].what;
}

// An input that does not know its size is read before the engine decides: a short one must
// still get zlib's serial stream, a long one the chunked stream, exactly as when the size
// is known.
TEST_F(ParallelDeflateTest, AnInputOfUnknownSizeGetsTheBytesOfOneOfKnownSize) {
  for (size_t size : {size_t{0}, size_t{5000}, kMiB - 1, kMiB, kMiB + 1}) {
    SCOPED_TRACE(size);
    const Bytes data = kvtest::SampleData(size, 21);
    const Bytes known = Deflate(data, 6, "4");
    EXPECT_TRUE(known == Deflate(data, 6, "4", false));
    EXPECT_TRUE(known == Deflate(data, 6, "1", false));
    if (size < kMiB) {
      EXPECT_TRUE(known == ZlibStream(data, 6));
    }
  }
}

// Stored deflate has nothing to share out: a long member at level 0 stays one serial stream.
TEST_F(ParallelDeflateTest, LevelZeroStaysSerial) {
  const Bytes data = kvtest::SampleData(2 * kMiB + 3, 8);
  const Bytes one = Deflate(data, 0, "1");
  EXPECT_TRUE(one == Deflate(data, 0, "8"));
  const std::string stream = folder.File("stored");
  kvtest::WriteFile(stream, one);
  ASSERT_EQ(0, kvtest::RunPythonZlib({{"inflate", stream, stream + ".out"}}));
  EXPECT_TRUE(kvtest::ReadFile(stream + ".out") == data);
}

TEST(ParallelDeflateThreads, TheEnvironmentSetsTheCountWithinBounds) {
  const int32_t online = static_cast<int32_t>(std::thread::hardware_concurrency());
  const int32_t byDefault = online < 1 ? 1 : (online > 16 ? 16 : online);
  struct Case {
    const char *value;
    int32_t threads;
  };
  const Case kCases[] = {{"1", 1},        {"2", 2},          {"15", 15},       {"16", 16},
                         {"64", 16},      {nullptr, byDefault}, {"", byDefault}, {"0", byDefault},
                         {"-3", byDefault}, {"4x", byDefault}, {"many", byDefault}};
  for (const Case &c : kCases) {
    ThreadsScope setting(c.value);
    EXPECT_EQ(c.threads, KVWorkerPool::ThreadsFromEnvironment())
        << (c.value != nullptr ? c.value : "(unset)");
  }
}

// The host's write fails once the output file holds `writeLimit` bytes, or its read once the
// input has given `readLimit`; the rest of the table is the real one.
int64_t writeLimit = 0;
int64_t readLimit = 0;

int32_t WriteUpToLimit(int32_t handle, const void *data, int32_t count, int64_t offset) {
  if (offset >= 0 && offset + static_cast<int64_t>(count) > writeLimit) {
    errno = ENOSPC;
    return -1;
  }
  return kvPosixHostFiles.write(handle, data, count, offset);
}

int32_t ReadUpToLimit(int32_t handle, void *data, int32_t count, int64_t offset) {
  if (offset >= 0 && offset + static_cast<int64_t>(count) > readLimit) {
    errno = EIO;
    return -1;
  }
  return kvPosixHostFiles.read(handle, data, count, offset);
}

class HostFailureTest : public ParallelDeflateTest {
 protected:
  kvtest::HostTableGuard hostTable;
};

// A failing write in the middle of a long member ends the run with the output's error while
// workers may still be deflating chunks; every worker is gone when the run returns.
TEST_F(HostFailureTest, AWriteFailingInTheMiddleIsTheRunsResultAndLeavesNoThread) {
  const Bytes data = kvtest::SampleData(6 * kMiB, 31);
  for (const char *threads : {"1", "2", "15"}) {
    SCOPED_TRACE(threads);
    ThreadsScope setting(threads);
    const size_t before = ProcessThreads();
    Bytes block = data;
    KVMemory input("member", block.data(), static_cast<int32_t>(block.size()));
    const std::string target = folder.File(std::string("out") + threads);
    KVFile output(target.c_str());
    writeLimit = 700 * 1024;
    kvHostFiles.write = WriteUpToLimit;
    KVPkCompressor engine(6, 15, 8);
    const int32_t result = engine.Compress(&input, &output);
    hostTable.Restore();
    EXPECT_EQ(KV_WRITE_ERROR, result);
    EXPECT_STREQ(output.GetStatus().GetStatusDetail(), engine.GetStatus().GetStatusDetail());
    EXPECT_LT(input.Tell(), static_cast<int32_t>(data.size())) << "the run stopped early";
    EXPECT_LE(ProcessThreadsSettled(before), before) << "a worker outlived the run";
  }
}

TEST_F(HostFailureTest, AReadFailingInTheMiddleIsTheRunsResultAndLeavesNoThread) {
  const Bytes data = kvtest::SampleData(4 * kMiB, 32);
  const std::string source = folder.File("member");
  kvtest::WriteFile(source, data);
  for (const char *threads : {"1", "15"}) {
    SCOPED_TRACE(threads);
    ThreadsScope setting(threads);
    const size_t before = ProcessThreads();
    KVFile input(source.c_str());
    KVMemory output("stream");
    readLimit = 2 * kMiB + 5000;
    kvHostFiles.read = ReadUpToLimit;
    KVPkCompressor engine(6, 15, 8);
    const int32_t result = engine.Compress(&input, &output);
    hostTable.Restore();
    EXPECT_EQ(KV_READ_ERROR, result);
    EXPECT_STREQ(input.GetStatus().GetStatusDetail(), engine.GetStatus().GetStatusDetail());
    EXPECT_LE(ProcessThreadsSettled(before), before) << "a worker outlived the run";
  }
}

// ---- Short of memory ----

// One run of KVParallelDeflate on `data` from memory into `stream`, with the allocation
// seam armed just before it (after `successes` allocations the next `failures` fail).
struct StarvedRun {
  KVParallelDeflate::Result result;
  Bytes stream;
  int32_t refused;  // allocations the seam refused during the run
};
StarvedRun RunStarved(const Bytes &data, int32_t threads, int32_t successes, int32_t failures) {
  KVParallelDeflate deflater(6, 15, 8, threads);
  StarvedRun run{KVParallelDeflate::Result::kDone, Bytes(), 0};
  size_t offset = 0;
  auto source = [&](uint8_t *into, int32_t capacity) {
    const size_t count = std::min(data.size() - offset, static_cast<size_t>(capacity));
    std::memcpy(into, data.data() + offset, count);
    offset += count;
    return static_cast<int32_t>(count);
  };
  auto sink = [&](const uint8_t *bytes, size_t count) {
    run.stream.append(reinterpret_cast<const char *>(bytes), count);
    return true;
  };
  KVFailAllocations(successes, failures);
  run.result = deflater.Run(source, sink);
  run.refused = KVAllocationsRefused();
  KVFailAllocations(-1);
  return run;
}

// Every allocation of a run is refused in turn, one at a time: a run that may use threads
// takes fewer (down to the calling thread) and writes the very stream of a run that had all
// it asked for; a run on the calling thread alone has nothing to give up, and then fails
// before writing anything. With nothing to be had at all, every run fails so.
TEST(ParallelDeflateMemory, ARefusedAllocationCostsThreadsNotTheStream) {
  const Bytes data = kvtest::SampleData(3 * kChunk + 1000, 41);
  const StarvedRun whole = RunStarved(data, 1, -1, 1);
  ASSERT_EQ(KVParallelDeflate::Result::kDone, whole.result);
  for (const int32_t threads : {1, 2, 5}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    int32_t failedRuns = 0;
    int32_t n = 0;
    for (;; ++n) {
      const StarvedRun run = RunStarved(data, threads, n, 1);
      if (run.refused == 0) break;  // the run made fewer than n + 1 allocations
      if (run.result == KVParallelDeflate::Result::kNoMemory) {
        ++failedRuns;
        EXPECT_EQ(1, threads) << "allocation " << n << " refused";
        EXPECT_TRUE(run.stream.empty()) << "allocation " << n << " refused";
        continue;
      }
      EXPECT_EQ(KVParallelDeflate::Result::kDone, run.result) << "allocation " << n << " refused";
      EXPECT_TRUE(run.stream == whole.stream) << "allocation " << n << " refused";
    }
    EXPECT_GT(n, threads) << "every buffer and stream comes through the seam";
    if (threads == 1) {
      EXPECT_EQ(n, failedRuns) << "the calling thread alone needs all it asks for";
    }
    const StarvedRun none = RunStarved(data, threads, 0, 1 << 30);
    EXPECT_EQ(KVParallelDeflate::Result::kNoMemory, none.result);
    EXPECT_TRUE(none.stream.empty());
  }
}

// Through the engine: a zlib stream that cannot be had (the serial one, or the chunked run's
// last resort on one thread) is KV_MEMORY_ALLOCATION_FAILURE with the engine's message,
// never an internal error; with threads to give up, the chunked run does not fail at all.
// Each allocation of a run is refused in turn; any other failure seen comes from the
// storage objects' own buffers.
TEST(ParallelDeflateMemory, CompressReportsAShortageAsAMemoryFailure) {
  struct Case {
    const char *what;
    size_t size;
    const char *threads;
    std::set<std::string> messages;  // the engine's own, of all runs
  };
  const Case kCases[] = {
      {"short member", 5000, "4", {"Not enough memory to deflate member"}},
      {"long member, one thread", kMiB + 3 * kChunk, "1",
       {"Not enough memory to deflate member", "Not enough memory to deflate member in parallel"}},
      {"long member, four threads", kMiB + 3 * kChunk, "4", {"Not enough memory to deflate member"}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    ThreadsScope setting(c.threads);
    const Bytes data = kvtest::SampleData(c.size, 43);
    const Bytes whole = Deflate(data, 1, c.threads);
    std::set<std::string> messages;
    for (int32_t n = 0;; ++n) {
      Bytes block = data;
      KVMemory input("member", block.data(), static_cast<int32_t>(block.size()));
      KVMemory output("stream");
      KVPkCompressor engine(1, 15, 8);
      KVFailAllocations(n, 1);
      const int32_t result = engine.Compress(&input, &output);
      const int32_t refused = KVAllocationsRefused();
      KVFailAllocations(-1);
      if (refused == 0) break;
      if (result == KV_SUCCESS) {
        EXPECT_TRUE(whole == Bytes(reinterpret_cast<const char *>(output.GetMemory()),
                                   static_cast<size_t>(output.GetSize())))
            << "allocation " << n << " refused";
        continue;
      }
      EXPECT_TRUE(result == KV_MEMORY_ALLOCATION_FAILURE || result == KV_CANT_ALLOCATE_BUFFER)
          << "allocation " << n << " refused: " << engine.GetStatus().GetStatusDetail();
      const std::string detail = engine.GetStatus().GetStatusDetail();
      if (detail.rfind("Not enough memory to deflate", 0) == 0) messages.insert(detail);
    }
    EXPECT_EQ(c.messages, messages);
  }
}

}  // namespace
