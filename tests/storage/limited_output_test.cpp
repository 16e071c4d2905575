// KVLimitedOutput (bytes pass into the target's own buffer up to a limit) and KVDiscardOutput,
// on real files and memory blocks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "storage/file_storage.h"
#include "storage/limited_output.h"
#include "storage/memory_storage.h"
#include "storage_test_util.h"

namespace {

using kvtest::StatusText;

// Exercises bounded writing into a file or a memory block, and a sink that stores nothing. A
// shared helper pushes patterned bytes through whichever output a test hands it, stopping early
// when the output refuses room or a flush fails, so each test learns the outcome from the output's
// status and counters afterwards. The target is created, and its checksum started where one is
// compared, before the output is put over it; the output is detached before the target is closed.
class LimitedOutputTest : public kvtest::StorageFolderTest {};

// Writes `data` through `output` as an engine does: reserve, fill in place, commit, flush.
void WriteInPlace(KVStorage &output, const std::string &data) {
  size_t placed = 0;
  while (placed < data.size()) {
    std::span<uint8_t> room = output.ReserveWrite();
    // An empty span is how an output refuses more bytes. Without this return the step would be 0
    // and the loop would never end.
    if (room.empty()) return;
    // The cap keeps blocks small enough to cross a limit partway: 9000 bytes are offered as 3000,
    // 3000 and 3000.
    const size_t step = std::min({room.size(), data.size() - placed, size_t{3000}});
    std::memcpy(room.data(), data.data() + placed, step);
    output.CommitWrite(static_cast<int32_t>(step));
    placed += step;
    if (output.FlushBuffer() < 0) return;
  }
}

TEST_F(LimitedOutputTest, BytesWithinTheLimitReachTheTargetWithItsCrc) {
  struct Case {
    const char *label;
    int32_t size;
    int32_t limit;  // negative: none
  };
  static const Case kCases[] = {
      {"exactly the limit", 10000, 10000},
      {"below the limit", 5000, 10000},
      {"no limit", 20000, -1},
      {"nothing", 0, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string data = kvtest::Pattern(static_cast<size_t>(c.size), 21);
    KVFile file("member.bin");
    ASSERT_EQ(0, file.Create(-1)) << StatusText(file);
    file.InitCrc32(0xFFFFFFFFu);
    KVLimitedOutput output(&file, c.limit);
    WriteInPlace(output, data);
    output.Detach();
    EXPECT_EQ(c.size, output.Written());
    EXPECT_FALSE(output.Overflowed());
    EXPECT_EQ(0, output.GetStatusCode()) << StatusText(output);
    // Both sides start from the same seed and both are complemented, so they agree exactly when
    // the running values agree.
    EXPECT_EQ(~KVStorage::UpdateCrc32(0xFFFFFFFFu, data.data(), data.size()), ~file.GetCrc32());
    ASSERT_EQ(0, file.Close()) << StatusText(file);
    EXPECT_EQ(data, kvtest::ReadFile("member.bin"));
  }
}

TEST_F(LimitedOutputTest, ABlockPassingTheLimitIsRefusedWithTheTargetsName) {
  const std::string data = kvtest::Pattern(9000, 22);
  KVMemory memory("member.txt");
  ASSERT_EQ(0, memory.Create(-1)) << StatusText(memory);
  KVLimitedOutput output(&memory, 5000);
  // The first 3000 bytes fit; the second block would make 6000, past 5000, and is refused whole
  // instead of being cut to the 2000 still allowed.
  WriteInPlace(output, data);
  EXPECT_TRUE(output.Overflowed());
  EXPECT_EQ(KV_WRITE_ERROR, output.GetStatusCode());
  EXPECT_STREQ("member.txt expands past the 5000 bytes that its directory record declares",
               output.GetStatus().GetStatusDetail());
  // What passed before the refused block reached the target; nothing after it.
  EXPECT_EQ(3000, output.Written());
  EXPECT_TRUE(output.ReserveWrite().empty());
  output.Detach();
  // The refusal is recorded in the output alone, so checking only the target would miss it.
  EXPECT_EQ(0, memory.GetStatusCode()) << StatusText(memory);
  EXPECT_EQ(3000, memory.Tell());
  memory.Close();
}

TEST_F(LimitedOutputTest, AFailingTargetFlushBecomesTheOutputsFailure) {
  // The block is smaller than the first 3000 byte step, so the very first flush fails. With no
  // limit set, the error can only come from the target.
  char block[2000];
  KVMemory memory("small", block, sizeof block);
  ASSERT_EQ(0, memory.Create(-1)) << StatusText(memory);
  KVLimitedOutput output(&memory, -1);
  WriteInPlace(output, kvtest::Pattern(6000, 23));
  EXPECT_FALSE(output.Overflowed());
  EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, output.GetStatusCode()) << StatusText(output);
  EXPECT_STREQ(memory.GetStatus().GetStatusDetail(), output.GetStatus().GetStatusDetail());
  EXPECT_TRUE(output.ReserveWrite().empty());
  output.Detach();
  memory.Close();
}

TEST_F(LimitedOutputTest, DiscardOutputCountsAndChecksWhatPasses) {
  const std::string data = kvtest::Pattern(12345, 24);
  KVDiscardOutput sink("member");
  ASSERT_EQ(0, sink.Create(0)) << StatusText(sink);
  sink.InitCrc32(0xFFFFFFFFu);
  WriteInPlace(sink, data);
  EXPECT_EQ(12345, sink.Tell());
  EXPECT_EQ(~KVStorage::UpdateCrc32(0xFFFFFFFFu, data.data(), data.size()), ~sink.GetCrc32());
  EXPECT_EQ(12345, sink.GetSize());
  EXPECT_TRUE(sink.PeekRead().empty());
  EXPECT_EQ(0, sink.GetStatusCode()) << StatusText(sink);
  EXPECT_EQ(0, sink.Close());
}

}  // namespace
