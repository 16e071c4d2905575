// Tests of the pool that deflates small members side by side when memory is short: without
// the zlib stream for a worker the member is deflated on the calling thread, to the bytes of
// the serial engine, and one that cannot be deflated anywhere is a memory failure of the
// engine's writing part.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "engine_test_support.h"
#include "engines/member_deflate.h"
#include "engines/pk_engines.h"
#include "storage/allocation.h"
#include "storage/memory_storage.h"

namespace {

using kvtest::Bytes;

// What the serial engine writes for `data` at the default settings.
Bytes SerialStream(const Bytes &data) {
  Bytes block = data;
  KVMemory input("small.txt", block.data(), static_cast<int32_t>(block.size()));
  KVMemory output("stream");
  KVPkCompressor engine;
  EXPECT_EQ(KV_SUCCESS, engine.Compress(&input, &output));
  return Bytes(reinterpret_cast<const char *>(output.GetMemory()), static_cast<size_t>(output.GetSize()));
}

TEST(MemberDeflateMemory, AMemberNoWorkerCouldDeflateIsDeflatedOnTheCallingThread) {
  struct Case {
    const char *what;
    int32_t failures;  // allocations refused from the first on
    bool finished;
  };
  constexpr Case kCases[] = {
      {"the first worker's stream", 1, true},
      {"every stream", 1 << 30, false},
  };
  const Bytes data = kvtest::SampleData(20000, 51);
  const Bytes serial = SerialStream(data);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    KVMemberDeflate::Member member;
    member.input.assign(data.begin(), data.end());
    member.pieces = {static_cast<int32_t>(data.size())};
    int32_t refused = 0;
    {
      KVMemberDeflate pool(2);
      // The first allocation through the seam is the stream for the first worker.
      KVFailAllocations(0, c.failures);
      pool.Submit(&member);
      pool.Wait(&member);
      refused = KVAllocationsRefused();
      KVFailAllocations(-1);
    }
    EXPECT_GE(refused, 1);
    EXPECT_EQ(c.finished, member.finished);
    KVMemory input("small.txt");
    KVMemory output("stream");
    KVPkCompressor engine;
    const int32_t result = engine.WriteAhead(&input, &output, member);
    if (c.finished) {
      EXPECT_EQ(KV_SUCCESS, result) << engine.GetStatus().GetStatusDetail();
      EXPECT_TRUE(serial == Bytes(reinterpret_cast<const char *>(member.output.data()), member.output.size()));
    } else {
      EXPECT_EQ(Z_MEM_ERROR, member.initResult);
      EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, result);
      EXPECT_STREQ("Not enough memory to deflate small.txt", engine.GetStatus().GetStatusDetail());
    }
  }
}

}  // namespace
