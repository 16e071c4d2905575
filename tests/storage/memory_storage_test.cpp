// Tests of KVMemory: library-owned blocks that grow and are trimmed, user-owned blocks of
// fixed size, names, seeks and spawning.
#include "storage/memory_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "storage/allocation.h"
#include "storage_test_util.h"

namespace {

using kvtest::StatusText;
using kvtest::Pattern;

// Checks how a memory block behaves as a storage object: how it grows, when buffered bytes reach
// it, and what closing, seeking, truncating, deleting and spawning do to it. Written bytes first
// wait in an I/O buffer and reach the block on a flush or on closing, so the tests flush or close
// before they look at the block. A block owned by the library is resized as needed and trimmed on
// closing, while one supplied by the caller keeps its address and length. Later tests make chosen
// allocations fail to see what survives.
TEST(MemoryStorageTest, LibraryOwnedBlockGrowsAndIsTrimmed) {
  const std::string bytes = Pattern(20000);
  KVMemory memory("m");
  EXPECT_EQ(0, memory.IsUserOwned());
  ASSERT_EQ(0, memory.Create(-1)) << StatusText(memory);
  EXPECT_EQ(16384, memory.GetMemorySize());
  // Fill up to exactly 16384 bytes: no growth yet.
  ASSERT_EQ(16384, memory.WriteBuffer(bytes.data(), 16384));
  memory.FlushBuffer();
  EXPECT_EQ(16384, memory.GetMemorySize());
  ASSERT_EQ(3616, memory.WriteBuffer(bytes.data() + 16384, 3616));
  EXPECT_EQ(16384, memory.GetMemorySize());  // the last bytes still wait in the buffer
  EXPECT_EQ(16384, memory.GetSize());
  EXPECT_EQ(0, memory.Close());
  EXPECT_EQ(20000, memory.GetMemorySize());
  EXPECT_EQ(20000, memory.GetSize());

  ASSERT_EQ(0, memory.Open());
  EXPECT_EQ(20000, memory.GetSize());
  std::string back(20000, '\0');
  // The request exceeds what the block holds, so the read must stop at 20000, which is also all
  // that the receiving string has room for.
  EXPECT_EQ(20000, memory.ReadBuffer(back.data(), 25000));
  EXPECT_EQ(bytes, back);
  EXPECT_EQ(-1, memory.ReadChar());
}

TEST(MemoryStorageTest, GrowthSteps) {
  struct Case {
    int32_t written;
    int32_t blockBeforeClose;
  };
  // The block doubles, so a large object takes few resizes (and linear time).
  constexpr Case kCases[] = {{1, 16384}, {16384, 16384}, {16385, 32768}, {40000, 65536}, {1000000, 1048576}};
  for (const Case &c : kCases) {
    KVMemory memory("m");
    ASSERT_EQ(0, memory.Create(-1));
    const std::string bytes = Pattern(static_cast<size_t>(c.written));
    memory.WriteBuffer(bytes.data(), c.written);
    // The last bytes may still be in the I/O buffer. For 16385 bytes the final one is what forces
    // the growth, so the size is only meaningful after this flush.
    memory.FlushBuffer();
    EXPECT_EQ(c.blockBeforeClose, memory.GetMemorySize()) << c.written;
    memory.Close();
    EXPECT_EQ(c.written, memory.GetMemorySize()) << c.written;
    EXPECT_EQ(0, std::memcmp(bytes.data(), memory.GetMemory(), bytes.size()));
  }
}

TEST(MemoryStorageTest, CreateWithASizeHint) {
  KVMemory memory("m");
  ASSERT_EQ(0, memory.Create(100));
  EXPECT_EQ(100, memory.GetMemorySize());
  const std::string bytes = Pattern(5000);
  memory.WriteBuffer(bytes.data(), 5000);
  memory.FlushBuffer();
  // Doubling 100 would not hold the data, so a small block grows by a full 16384 instead: 100 +
  // 16384 = 16484.
  EXPECT_EQ(16484, memory.GetMemorySize());  // one step beyond the 100 bytes
  memory.Close();
  EXPECT_EQ(5000, memory.GetMemorySize());
}

TEST(MemoryStorageTest, UserOwnedBlocks) {
  char block[100];
  std::memset(block, '.', sizeof block);
  const std::string bytes = Pattern(101);
  {
    KVMemory memory("user", block, 100);
    EXPECT_EQ(1, memory.IsUserOwned());
    ASSERT_EQ(0, memory.Create(-1));
    EXPECT_EQ(block, reinterpret_cast<char *>(memory.GetMemory()));  // the block is reused
    EXPECT_EQ(100, memory.WriteBuffer(bytes.data(), 100));
    EXPECT_EQ(0, memory.Close());
    EXPECT_EQ(0, std::memcmp(bytes.data(), block, 100));
    EXPECT_EQ(100, memory.GetMemorySize());
  }
  std::memset(block, '.', sizeof block);
  {
    KVMemory memory("user", block, 100);
    ASSERT_EQ(0, memory.Create(-1));
    // All 101 bytes are accepted because they only enter the I/O buffer. The lack of room shows
    // when closing flushes them, so a full count from a write does not prove that the bytes were
    // stored.
    EXPECT_EQ(101, memory.WriteBuffer(bytes.data(), 101));
    EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, memory.Close());
    EXPECT_STREQ("Attempt to write past the end of a user owned buffer for KVMemory user",
                 memory.GetStatus().GetStatusDetail());
    EXPECT_EQ(std::string(100, '.'), std::string(block, 100));  // nothing reached the block
    EXPECT_EQ(100, memory.GetMemorySize());
  }
  // Reading a user block runs over the whole block.
  KVMemory reader("r", block, 100);
  ASSERT_EQ(0, reader.Open());
  EXPECT_EQ(100, reader.GetSize());
  std::string back(100, '\0');
  EXPECT_EQ(100, reader.ReadBuffer(back.data(), 200));
  EXPECT_EQ(std::string(100, '.'), back);
}

TEST(MemoryStorageTest, NamesAndRenames) {
  KVMemory unnamed("");
  ASSERT_EQ(0, unnamed.Create(-1));
  EXPECT_STREQ("KV.TMP", unnamed.GetName());
  KVMemory named("keep");
  ASSERT_EQ(0, named.Create(-1));
  EXPECT_STREQ("keep", named.GetName());
  EXPECT_EQ(KV_MIXED, named.Name().GetCaseMode());

  KVMemory data("data.zip");
  EXPECT_EQ(0, data.RenameToBackup(1));
  EXPECT_STREQ("data.bak", data.GetName());
  // Undoing the rename swaps the two names, so the backup name becomes the old name instead of
  // being lost.
  EXPECT_EQ(0, data.UnRename(1));
  EXPECT_STREQ("data.zip", data.GetName());
  EXPECT_STREQ("data.bak", data.GetOldName());
  EXPECT_EQ(0, data.Rename("other.zip", 0));
  EXPECT_STREQ("other.zip", data.GetName());
  // A null name is accepted as no change, not reported as an error.
  EXPECT_EQ(0, data.Rename(nullptr, 0));
  EXPECT_STREQ("other.zip", data.GetName());
}

TEST(MemoryStorageTest, OpenNeedsABlock) {
  KVMemory never("never");
  EXPECT_EQ(KV_CANT_OPEN_FILE, never.Open());
  EXPECT_STREQ("Attempt to open KVMemory never with no buffer allocated", never.GetStatus().GetStatusDetail());
  EXPECT_EQ(0, never.IsOpen());

  // Closing without writing frees the block; opening then fails.
  KVMemory empty("empty");
  ASSERT_EQ(0, empty.Create(-1));
  EXPECT_EQ(0, empty.Close());
  EXPECT_EQ(nullptr, empty.GetMemory());
  EXPECT_EQ(KV_CANT_OPEN_FILE, empty.Open());
}

TEST(MemoryStorageTest, SeeksInsideAndOutsideTheBlock) {
  char block[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  struct Case {
    int32_t position;
    int32_t result;
    int32_t next;
  };
  // Position 10, just behind the last byte, is a valid place to stand: the seek succeeds and the
  // read reports the end with -1 and no error. Only 11 and -1 are refused. The third value is
  // unused for refused seeks.
  constexpr Case kCases[] = {{0, 0, '0'}, {9, 0, '9'}, {10, 0, -1}, {11, KV_SEEK_ERROR, 0}, {-1, KV_SEEK_ERROR, 0}};
  for (const Case &c : kCases) {
    KVMemory memory("blk", block, 10);
    ASSERT_EQ(0, memory.Open());
    EXPECT_EQ(c.result, memory.Seek(c.position)) << c.position;
    if (c.result == 0) {
      EXPECT_EQ(c.next, memory.ReadChar()) << c.position;
      EXPECT_EQ(0, memory.GetStatusCode());
    } else {
      EXPECT_STREQ("Attempt to read past end of the buffer in KVMemoryBase blk", memory.GetStatus().GetStatusDetail());
    }
  }
  KVMemory memory("blk", block, 10);
  ASSERT_EQ(0, memory.Open());
  EXPECT_EQ(KV_SEEK_ERROR, memory.LoadBuffer(11));
  // A new object is used so that the error left by the load at 11 cannot hide the result here.
  // Loading at 10 returns -1 too, but as a plain end of data with status 0.
  KVMemory other("blk", block, 10);
  ASSERT_EQ(0, other.Open());
  EXPECT_EQ(-1, other.LoadBuffer(10));
  EXPECT_EQ(0, other.GetStatusCode());
}

TEST(MemoryStorageTest, BytesSkippedByASeekReadAsZero) {
  KVMemory memory("m");
  ASSERT_EQ(0, memory.Create(-1));
  // Stops two bytes short of the first 16384, so the three bytes written next end at 16385.
  // Nothing ever writes the skipped bytes, so their zeros must come from the block itself and
  // survive its growth.
  ASSERT_EQ(0, memory.Seek(16382));
  memory.WriteBuffer("end", 3);  // grows the block across the first step
  memory.Close();
  ASSERT_EQ(16385, memory.GetMemorySize());
  EXPECT_EQ(std::string(16382, '\0') + "end",
            std::string(reinterpret_cast<char *>(memory.GetMemory()), 16385));
}

TEST(MemoryStorageTest, WritingAfterASeekOverwrites) {
  KVMemory memory("m");
  ASSERT_EQ(0, memory.Create(-1));
  memory.WriteBuffer("hello world", 11);
  ASSERT_EQ(0, memory.Seek(6));
  memory.WriteBuffer("W", 1);
  memory.Close();
  // Closing trims to the furthest byte written, not to the current position, which is 7 after the
  // overwrite. Cutting at the position takes an explicit Truncate().
  EXPECT_EQ(11, memory.GetMemorySize());
  EXPECT_EQ("hello World", std::string(reinterpret_cast<char *>(memory.GetMemory()), 11));
}

TEST(MemoryStorageTest, DeleteFreesOnlyALibraryBlock) {
  KVMemory memory("m");
  ASSERT_EQ(0, memory.Create(-1));
  memory.WriteChar('x');
  memory.Close();
  EXPECT_EQ(0, memory.Delete());
  EXPECT_EQ(nullptr, memory.GetMemory());
  ASSERT_EQ(0, memory.Create(-1));  // usable again
  EXPECT_NE(nullptr, memory.GetMemory());

  char block[4] = {'a', 'b', 'c', 'd'};
  KVMemory user("u", block, 4);
  EXPECT_EQ(0, user.Delete());
  // The array belongs to the caller, so deleting must neither free it nor drop the pointer to it.
  EXPECT_EQ(block, reinterpret_cast<char *>(user.GetMemory()));
}

TEST(MemoryStorageTest, AllocationFailures) {
  KVMemory memory("m");
  // The first argument is the number of allocations let through before the failure. Create()
  // allocates the I/O buffer first, which is why 1 aims at the block.
  KVFailAllocations(1);  // the I/O buffer succeeds, the block fails
  EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, memory.Create(-1));
  EXPECT_STREQ("Allocation failure when attempting to create a buffer of 16384 bytes for KVMemory m in _Create()",
               memory.GetStatus().GetStatusDetail());

  KVMemory growing("g");
  ASSERT_EQ(0, growing.Create(-1));
  const std::string bytes = Pattern(20000);
  growing.WriteBuffer(bytes.data(), 16384);
  // Armed only after the first 16384 bytes are written, so that creation and the setup writes are
  // not hit.
  KVFailAllocations(0, 2);  // both the step and the exact size fail
  // The first 4096 bytes fill the I/O buffer; the last one needs it emptied, which requires 16384
  // + 4096 = 20480 bytes in the block. That growth fails, so the count stops at 4096.
  EXPECT_EQ(4096, growing.WriteBuffer(bytes.data(), 4097));
  EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, growing.GetStatusCode());
  EXPECT_STREQ("Allocation failure when attempting to allocate a buffer of 20480 bytes for KVMemory g",
               growing.GetStatus().GetStatusDetail());
  EXPECT_EQ(16384, growing.GetMemorySize());  // the old block stays
  EXPECT_EQ(0, std::memcmp(bytes.data(), growing.GetMemory(), 16384));

  KVMemory exact("e");
  ASSERT_EQ(0, exact.Create(-1));
  exact.WriteBuffer(bytes.data(), 16384);
  KVFailAllocations(0, 1);  // the step fails, the exact size succeeds
  exact.WriteBuffer(bytes.data(), 4097);
  EXPECT_EQ(0, exact.GetStatusCode()) << StatusText(exact);
  // Doubling would have given 32768. When that fails, growth falls back to just what the flush
  // needs, so a write can still succeed when memory is short.
  EXPECT_EQ(20480, exact.GetMemorySize());

  KVMemory negative("n");
  ASSERT_EQ(0, negative.Create(-1));
  EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, negative.GrowMemory(-1));
  EXPECT_STREQ("Attempt to allocate a buffer of -1 bytes for KVMemory n", negative.GetStatus().GetStatusDetail());
}

TEST(MemoryStorageTest, TruncateCutsAtThePosition) {
  KVMemory memory("m");
  ASSERT_EQ(0, memory.Create(-1));
  const std::string bytes = Pattern(10000);
  memory.WriteBuffer(bytes.data(), 10000);
  ASSERT_EQ(0, memory.Seek(100));
  memory.WriteChar('x');
  EXPECT_EQ(0, memory.Truncate());
  // The position is 101 after one byte is written at 100, and that byte counts even though no
  // explicit flush came before the cut.
  EXPECT_EQ(101, memory.GetSize());
  memory.Close();
  EXPECT_EQ(101, memory.GetMemorySize());
  EXPECT_EQ(bytes.substr(0, 100) + "x", std::string(reinterpret_cast<char *>(memory.GetMemory()), 101));

  char block[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  KVMemory user("u", block, 10);
  ASSERT_EQ(0, user.Open());
  ASSERT_EQ(0, user.Seek(4));
  EXPECT_EQ(0, user.Truncate());
  // The logical size and the block length part here: data ends at 4, while the caller's array
  // still has its 10 bytes.
  EXPECT_EQ(4, user.GetSize());
  EXPECT_EQ(10, user.GetMemorySize());  // a user block keeps its length
}

TEST(MemoryStorageTest, DestructionDoesNotFlush) {
  char block[8] = {};
  {
    KVMemory memory("u", block, 8);
    ASSERT_EQ(0, memory.Create(-1));
    // Three bytes fit easily into eight, so a block still zero afterwards shows that the bytes
    // were dropped with the I/O buffer. A writer must close the object to keep its data.
    memory.WriteBuffer("abc", 3);
  }
  EXPECT_EQ(0, block[0]);
}

TEST(MemoryStorageTest, Spawn) {
  KVMemory prototype("proto");
  struct Case {
    int32_t type;
    bool made;
  };
  // Types -1 and 0 yield a memory object; for 1 and 7 the result is null, so callers must test the
  // pointer before using it.
  constexpr Case kCases[] = {{-1, true}, {0, true}, {1, false}, {7, false}};
  for (const Case &c : kCases) {
    // The caller owns what Spawn() returns; the smart pointer deletes it through the base class.
    std::unique_ptr<KVStorage> spawned(prototype.Spawn("child", c.type));
    EXPECT_EQ(c.made, spawned != nullptr) << c.type;
    if (!spawned) continue;
    auto *memory = dynamic_cast<KVMemory *>(spawned.get());
    ASSERT_NE(nullptr, memory);
    EXPECT_STREQ("child", memory->GetName());
    EXPECT_EQ(nullptr, memory->GetMemory());
    EXPECT_EQ(0, memory->IsUserOwned());
    EXPECT_EQ(KV_MIXED, memory->Name().GetCaseMode());
    ASSERT_EQ(0, memory->Create(-1));
    memory->WriteString("grows");
    memory->Close();
    // WriteString stores two bytes besides the five characters, hence 7.
    EXPECT_EQ(7, memory->GetMemorySize());
  }
}

}  // namespace
