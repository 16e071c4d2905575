// The in-place transfer of KVStorage (PeekRead/Consume, ReserveWrite/CommitWrite,
// PatchWritten, CopyTo, SeekInLoadedBlock) on real files and memory blocks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "storage/file_staging.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"
#include "storage_test_util.h"

namespace {

using kvtest::StatusText;

constexpr int32_t kBlock = 4096;

class TransferInterfaceTest : public kvtest::StorageFolderTest {};

// One kind of storage object over given bytes: a disk file or a memory block.
struct Kind {
  const char *label;
  // Makes an object whose data are `bytes` (written to disk first for a file).
  std::function<std::unique_ptr<KVStorage>(const std::string &bytes)> make;
};

std::string memoryCopy;  // the library-owned block of a KVMemory is filled by writing

const Kind kKinds[] = {
    {"file",
     [](const std::string &bytes) -> std::unique_ptr<KVStorage> {
       kvtest::WriteFile("data.bin", bytes);
       return std::make_unique<KVFile>("data.bin");
     }},
    {"memory",
     [](const std::string &bytes) -> std::unique_ptr<KVStorage> {
       memoryCopy = bytes;
       return std::make_unique<KVMemory>("data.bin", memoryCopy.data(), static_cast<int32_t>(memoryCopy.size()));
     }},
};

std::string AsString(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

TEST_F(TransferInterfaceTest, PeekingAcrossABlockEdgeDeliversEveryByteOnceAndCountsItOnceForTheCrc) {
  const std::string data = kvtest::Pattern(3 * kBlock + 100, 7);
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.label);
    std::unique_ptr<KVStorage> storage = kind.make(data);
    ASSERT_EQ(0, storage->Open()) << StatusText(*storage);
    storage->InitCrc32(0xFFFFFFFFu);

    // Take all but 10 bytes of the first block, then ask for 40: the span starts at the
    // ten left over and runs on into the second block.
    std::span<const uint8_t> first = storage->PeekRead();
    ASSERT_EQ(static_cast<size_t>(kBlock), first.size());
    EXPECT_EQ(data.substr(0, kBlock), AsString(first));
    storage->Consume(kBlock - 10);
    EXPECT_EQ(kBlock - 10, storage->Tell());

    std::span<const uint8_t> across = storage->PeekRead(40);
    ASSERT_GE(across.size(), 40u) << StatusText(*storage);
    EXPECT_EQ(data.substr(kBlock - 10, across.size()), AsString(across));
    EXPECT_EQ(kBlock - 10, storage->Tell());

    // The rest, in odd steps, reaches the end of data with the status untouched.
    std::string delivered = data.substr(0, kBlock - 10);
    for (;;) {
      std::span<const uint8_t> block = storage->PeekRead(3);
      if (block.empty()) break;
      const size_t step = std::min<size_t>(block.size(), 777);
      delivered += AsString(block.first(step));
      storage->Consume(static_cast<int32_t>(step));
    }
    EXPECT_EQ(0, storage->GetStatusCode()) << StatusText(*storage);
    EXPECT_EQ(data, delivered);
    EXPECT_EQ(~KVStorage::UpdateCrc32(0xFFFFFFFFu, data.data(), data.size()), ~storage->GetCrc32());
    storage->Close();
  }
}

TEST_F(TransferInterfaceTest, PeekNearTheEndGivesFewerBytesThanAskedThenNothing) {
  const std::string data = kvtest::Pattern(kBlock + 5, 3);
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.label);
    std::unique_ptr<KVStorage> storage = kind.make(data);
    ASSERT_EQ(0, storage->Open()) << StatusText(*storage);
    storage->Consume(static_cast<int32_t>(storage->PeekRead().size()));
    std::span<const uint8_t> tail = storage->PeekRead(64);
    EXPECT_EQ(data.substr(kBlock), AsString(tail));
    // Consume never passes what waits.
    storage->Consume(1000);
    EXPECT_EQ(kBlock + 5, storage->Tell());
    EXPECT_TRUE(storage->PeekRead().empty());
    EXPECT_EQ(0, storage->GetStatusCode()) << StatusText(*storage);
    storage->Close();
  }
}

TEST_F(TransferInterfaceTest, PeekOnAFailingReadIsEmptyWithTheReadError) {
  kvtest::WriteFile("data.bin", kvtest::Pattern(100));
  KVFile file("data.bin");
  ASSERT_EQ(0, file.Open()) << StatusText(file);
  {
    kvtest::HostTableGuard guard;
    kvHostFiles.read = [](int32_t, void *, int32_t, int64_t) -> int32_t {
      errno = EIO;
      return -1;
    };
    EXPECT_TRUE(file.PeekRead().empty());
  }
  EXPECT_EQ(KV_READ_ERROR, file.GetStatusCode()) << StatusText(file);
  file.Close();
}

TEST_F(TransferInterfaceTest, ReservedRoomFilledInPlaceReachesTheMedium) {
  const std::string data = kvtest::Pattern(2 * kBlock + 333, 5);
  KVFile file("out.bin");
  KVMemory memory("out");
  KVStorage *targets[] = {&file, &memory};
  for (KVStorage *storage : targets) {
    SCOPED_TRACE(storage->GetName());
    ASSERT_EQ(0, storage->Create(-1)) << StatusText(*storage);
    size_t placed = 0;
    while (placed < data.size()) {
      // Ask for more than the rest of a part-filled buffer now and then: it is flushed first.
      std::span<uint8_t> room = storage->ReserveWrite(placed % 3 == 0 ? 1000 : 1);
      ASSERT_FALSE(room.empty()) << StatusText(*storage);
      const size_t step = std::min({room.size(), data.size() - placed, size_t{1500}});
      std::memcpy(room.data(), data.data() + placed, step);
      storage->CommitWrite(static_cast<int32_t>(step));
      placed += step;
      EXPECT_EQ(static_cast<int32_t>(placed), storage->Tell());
    }
    ASSERT_EQ(0, storage->Seek(0)) << StatusText(*storage);
    std::string back(data.size(), '\0');
    EXPECT_EQ(static_cast<int32_t>(data.size()), storage->ReadBuffer(back.data(), static_cast<int32_t>(back.size())));
    EXPECT_EQ(data, back);
    storage->Close();
  }
  EXPECT_EQ(data, kvtest::ReadFile("out.bin"));
}

TEST_F(TransferInterfaceTest, ReserveAfterAFailedFlushIsEmptyAndKeepsTheError) {
  // A user-owned block of 100 bytes cannot take a flush of 200.
  char block[100];
  KVMemory memory("fixed", block, sizeof block);
  ASSERT_EQ(0, memory.Create(-1)) << StatusText(memory);
  std::span<uint8_t> room = memory.ReserveWrite();
  ASSERT_GE(room.size(), 200u);
  std::memset(room.data(), 'x', 200);
  memory.CommitWrite(200);
  EXPECT_TRUE(memory.ReserveWrite(kBlock).empty());
  EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, memory.GetStatusCode()) << StatusText(memory);
  EXPECT_TRUE(memory.ReserveWrite().empty());

  // A disk file whose writes fail: the failure shows as an empty room once the gathered
  // blocks go to the host.
  KVFile file("full.bin");
  ASSERT_EQ(0, file.Create(-1)) << StatusText(file);
  {
    kvtest::HostTableGuard guard;
    kvHostFiles.write = [](int32_t, const void *, int32_t, int64_t) -> int32_t {
      errno = ENOSPC;
      return -1;
    };
    bool refused = false;
    for (int i = 0; i < 2 * KVFileStaging::kCapacity / kBlock && !refused; ++i) {
      std::span<uint8_t> part = file.ReserveWrite(kBlock);
      if (part.empty()) {
        refused = true;
        break;
      }
      std::memset(part.data(), 'y', part.size());
      file.CommitWrite(static_cast<int32_t>(part.size()));
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(KV_WRITE_ERROR, file.GetStatusCode()) << StatusText(file);
  }
  file.Close();

  // A closed object has no room and its status is left alone.
  KVMemory closed("closed");
  EXPECT_TRUE(closed.ReserveWrite().empty());
  EXPECT_EQ(0, closed.GetStatusCode()) << StatusText(closed);
}

TEST_F(TransferInterfaceTest, PatchWrittenChangesOnlyBytesThatHaveNotReachedTheMedium) {
  // A disk file gathers flushed blocks in its staging area: bytes there can still be
  // patched, bytes sent to the file cannot. A memory block holds nothing back.
  constexpr int32_t kStaged = KVFileStaging::kCapacity;
  struct Case {
    const char *label;
    bool file;         // a disk file, else a memory block
    int32_t written;   // bytes written before the patch (from position 0)
    bool commit;       // Commit() before the patch
    bool crc;          // the CRC-32 accumulates from the start
    int32_t position;  // where the patch goes
    int32_t count;
    bool patched;
  };
  static const Case kCases[] = {
      {"inside the buffer", true, 500, false, false, 100, 30, true},
      {"ending at the last byte written", true, 500, false, false, 470, 30, true},
      {"running past the bytes written", true, 500, false, false, 480, 30, false},
      {"before the start", true, 500, false, false, -5, 30, false},
      {"inside the second block", true, kBlock + 500, false, false, kBlock + 10, 30, true},
      // Flushed, not yet sent: the staging area takes the patch.
      {"in a block waiting in the staging area", true, kBlock + 500, false, false, 100, 30, true},
      {"across the edge of staging area and buffer", true, kBlock + 500, false, false, kBlock - 10, 30, true},
      {"the whole of staging area and buffer", true, kBlock + 500, false, false, 0, kBlock + 500, true},
      // Sent: the caller seeks and writes instead.
      {"in bytes sent when the area filled", true, kStaged + kBlock + 500, false, false, 100, 30, false},
      {"across the edge of sent and staged bytes", true, kStaged + kBlock + 500, false, false, kStaged - 10, 30, false},
      {"in staged bytes after the area filled once", true, kStaged + kBlock + 500, false, false, kStaged + 10, 30, true},
      {"in bytes sent by Commit", true, 500, true, false, 100, 30, false},
      {"in bytes sent by Commit, block flushed before", true, kBlock + 500, true, false, kBlock + 10, 30, false},
      // Flushed bytes are counted for the CRC-32 already; waiting ones are not.
      {"in a staged block while the CRC accumulates", true, kBlock + 500, false, true, 100, 30, false},
      {"across the edge while the CRC accumulates", true, kBlock + 500, false, true, kBlock - 10, 30, false},
      {"in the buffer while the CRC accumulates", true, kBlock + 500, false, true, kBlock + 10, 30, true},
      {"memory: inside the buffer", false, kBlock + 500, false, false, kBlock + 10, 30, true},
      {"memory: in a flushed block", false, kBlock + 500, false, false, 100, 30, false},
      {"memory: across the flushed edge", false, kBlock + 500, false, false, kBlock - 10, 30, false},
  };
  for (const Case &test : kCases) {
    SCOPED_TRACE(test.label);
    const std::string data = kvtest::Pattern(static_cast<size_t>(test.written), 9);
    const std::string patch = kvtest::Pattern(static_cast<size_t>(test.count), 4);
    std::filesystem::remove("patch.bin");
    std::unique_ptr<KVStorage> storage;
    if (test.file)
      storage = std::make_unique<KVFile>("patch.bin");
    else
      storage = std::make_unique<KVMemory>("patch.bin");
    ASSERT_EQ(0, storage->Create(-1)) << StatusText(*storage);
    if (test.crc) storage->InitCrc32(0xFFFFFFFFu);
    storage->WriteBuffer(data.data(), test.written);
    if (test.commit) {
      ASSERT_EQ(0, storage->Commit()) << StatusText(*storage);
    }
    EXPECT_EQ(test.patched, storage->PatchWritten(test.position, patch.data(), test.count));
    EXPECT_EQ(test.written, storage->Tell());
    std::string expected = data;
    if (test.patched) expected.replace(static_cast<size_t>(test.position), patch.size(), patch);
    if (test.crc) {
      EXPECT_EQ(~KVStorage::UpdateCrc32(0xFFFFFFFFu, expected.data(), expected.size()), ~storage->GetCrc32());
    }
    // What the object reads back and, for a file, what reached the disk.
    ASSERT_EQ(0, storage->Seek(0)) << StatusText(*storage);
    std::string back(expected.size(), '\0');
    EXPECT_EQ(test.written, storage->ReadBuffer(back.data(), test.written));
    EXPECT_EQ(expected, back);
    ASSERT_EQ(0, storage->Close()) << StatusText(*storage);
    if (test.file) {
      EXPECT_EQ(expected, kvtest::ReadFile("patch.bin"));
    }
  }
}

TEST_F(TransferInterfaceTest, CopyToMovesRawBytesFromTheReadPosition) {
  const std::string data = kvtest::Pattern(3 * kBlock + 17, 11);
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.label);
    std::unique_ptr<KVStorage> source = kind.make(data);
    ASSERT_EQ(0, source->Open()) << StatusText(*source);
    ASSERT_EQ(0, source->Seek(100)) << StatusText(*source);
    KVMemory target("copy");
    ASSERT_EQ(0, target.Create(-1)) << StatusText(target);
    EXPECT_EQ(2 * kBlock, source->CopyTo(&target, 2 * kBlock));
    EXPECT_EQ(100 + 2 * kBlock, source->Tell());
    // Asking for more than is left copies what is left.
    EXPECT_EQ(static_cast<int32_t>(data.size()) - 100 - 2 * kBlock, source->CopyTo(&target, 10 * kBlock));
    EXPECT_EQ(0, source->GetStatusCode()) << StatusText(*source);
    ASSERT_EQ(0, target.Seek(0)) << StatusText(target);
    std::string back(data.size() - 100, '\0');
    EXPECT_EQ(static_cast<int32_t>(back.size()), target.ReadBuffer(back.data(), static_cast<int32_t>(back.size())));
    EXPECT_EQ(data.substr(100), back);
    source->Close();
    target.Close();
  }
}

TEST_F(TransferInterfaceTest, CopyToAFailingTargetStopsWithWhatItTook) {
  const std::string data = kvtest::Pattern(2 * kBlock, 13);
  KVMemory source("source", const_cast<char *>(data.data()), static_cast<int32_t>(data.size()));
  ASSERT_EQ(0, source.Open()) << StatusText(source);
  char block[1000];
  KVMemory target("small", block, sizeof block);
  ASSERT_EQ(0, target.Create(-1)) << StatusText(target);
  const int32_t copied = source.CopyTo(&target, static_cast<int32_t>(data.size()));
  EXPECT_LT(copied, static_cast<int32_t>(data.size()));
  EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, target.GetStatusCode()) << StatusText(target);
  EXPECT_EQ(0, source.GetStatusCode()) << StatusText(source);
  source.Close();
}

TEST_F(TransferInterfaceTest, SeekInLoadedBlockMovesOnlyWithinTheBlockJustRead) {
  const std::string data = kvtest::Pattern(3 * kBlock, 17);
  for (const Kind &kind : kKinds) {
    SCOPED_TRACE(kind.label);
    std::unique_ptr<KVStorage> storage = kind.make(data);
    ASSERT_EQ(0, storage->Open()) << StatusText(*storage);
    ASSERT_EQ(0, storage->Seek(kBlock)) << StatusText(*storage);
    // Nothing loaded yet: the current position is the only one at hand.
    EXPECT_TRUE(storage->SeekInLoadedBlock(kBlock));
    EXPECT_FALSE(storage->SeekInLoadedBlock(kBlock + 1));
    EXPECT_FALSE(storage->SeekInLoadedBlock(kBlock - 1));
    ASSERT_EQ(static_cast<int32_t>(data[kBlock] & 0xFF), storage->ReadChar());
    EXPECT_TRUE(storage->SeekInLoadedBlock(kBlock + 200));
    EXPECT_EQ(kBlock + 200, storage->Tell());
    EXPECT_EQ(static_cast<int32_t>(data[kBlock + 200] & 0xFF), storage->ReadChar());
    // The end of the block is a valid position; the next byte comes from the next block.
    EXPECT_TRUE(storage->SeekInLoadedBlock(2 * kBlock));
    EXPECT_EQ(static_cast<int32_t>(data[2 * kBlock] & 0xFF), storage->ReadChar());
    EXPECT_FALSE(storage->SeekInLoadedBlock(kBlock + 5));
    EXPECT_FALSE(storage->SeekInLoadedBlock(3 * kBlock + 1));
    EXPECT_EQ(2 * kBlock + 1, storage->Tell());
    storage->Close();
  }
  // While bytes wait to be written the read block means nothing.
  KVMemory memory("writing");
  ASSERT_EQ(0, memory.Create(-1)) << StatusText(memory);
  memory.WriteChar('a');
  EXPECT_FALSE(memory.SeekInLoadedBlock(0));
  memory.Close();
}

}  // namespace
