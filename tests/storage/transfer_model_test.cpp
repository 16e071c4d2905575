// A model check of the buffered transfer: long random runs of byte and block reads and
// writes, seeks and flushes on real files and memory blocks, compared at every step with a
// plain byte array.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/file_storage.h"
#include "storage/memory_storage.h"
#include "storage_test_util.h"

namespace {

using kvtest::StatusText;

// Drives a storage object and a byte vector through the same random operations, so that any
// difference in content, position or status shows at the step where it arises. Each test creates
// the object and hands it to RunModel, which needs it empty and ready for writing. RunModel tracks
// the expected position and whether the object is writing or reading, and makes the required seek
// or flush when the direction changes. At the end it closes and reopens the object to compare the
// whole content and its CRC-32.
class TransferModelTest : public kvtest::StorageFolderTest {};

// The sequence depends on the seed alone, so a failure can be repeated from the seed in the trace.
// Adding or removing a draw changes every later operation of a run.
struct Random {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat quickly (the lowest one just alternates), so eight
    // are dropped.
    return state >> 8;
  }
  // Gives 0 to n - 1; n must be above zero, as it is the divisor.
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }
};

// Runs `steps` random operations on `storage` (just created) and checks each against the
// model. Writing and reading follow the object's rule: a flush or seek between them.
void RunModel(KVStorage &storage, uint32_t seed, int steps) {
  // A failed ASSERT below leaves only this function; the calling test still goes on to its next
  // seed.
  Random random{seed};
  std::vector<uint8_t> model;
  int32_t position = 0;
  bool writing = true;  // after Create
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step) + " seed " + std::to_string(seed));
    const int32_t size = static_cast<int32_t>(model.size());
    switch (random.Below(6)) {
      case 0: {  // write a block
        if (!writing) {
          ASSERT_EQ(0, storage.Seek(position)) << StatusText(storage);
          writing = true;
        }
        // About one block in four may reach 12000 bytes and so span several 4096-byte buffers; the
        // others stay within 300.
        int32_t n = random.Below(random.Below(4) == 0 ? 12000 : 300) + 1;
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        for (uint8_t &b : bytes) b = static_cast<uint8_t>(random.Next());
        ASSERT_EQ(n, storage.WriteBuffer(bytes.data(), n)) << StatusText(storage);
        // Grows the model only when the write passes its end: 50 bytes at position 100 of 120 make
        // it 150. The position never exceeds the size, so no gap can arise.
        if (model.size() < static_cast<size_t>(position + n)) model.resize(static_cast<size_t>(position + n));
        std::copy(bytes.begin(), bytes.end(), model.begin() + position);
        position += n;
        break;
      }
      case 1: {  // write bytes one by one
        if (!writing) {
          ASSERT_EQ(0, storage.Seek(position));
          writing = true;
        }
        int32_t n = random.Below(5000) + 1;
        for (int32_t i = 0; i < n; ++i) {
          uint8_t b = static_cast<uint8_t>(random.Next());
          ASSERT_EQ(b, storage.WriteChar(b));
          if (static_cast<size_t>(position) == model.size())
            model.push_back(b);
          else
            model[static_cast<size_t>(position)] = b;
          ++position;
        }
        break;
      }
      case 2: {  // seek anywhere within the data
        position = size == 0 ? 0 : random.Below(size + 1);
        ASSERT_EQ(0, storage.Seek(position)) << StatusText(storage);
        // Either direction is allowed after a seek. Choosing at random also covers a flush with
        // nothing waiting and a second seek to the same place.
        writing = random.Below(2) == 0;
        break;
      }
      case 3: {  // read a block
        if (writing) {
          ASSERT_EQ(0, storage.FlushBuffer());
          writing = false;
        }
        int32_t left = size - position;
        // Leaves the switch only, so the position and status are still checked after the flush.
        if (left == 0) break;
        int32_t n = random.Below(left) + 1;
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        ASSERT_EQ(n, storage.ReadBuffer(bytes.data(), n)) << StatusText(storage);
        ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), model.begin() + position));
        position += n;
        break;
      }
      case 4: {  // read bytes one by one
        if (writing) {
          ASSERT_EQ(0, storage.FlushBuffer());
          writing = false;
        }
        // At the end of the data n is 0 and nothing is read, which keeps the status at 0.
        int32_t n = std::min(size - position, random.Below(6000) + 1);
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(model[static_cast<size_t>(position + i)], storage.ReadChar());
        position += n;
        break;
      }
      case 5:  // integers in both orders
        if (!writing) {
          ASSERT_EQ(0, storage.Seek(position));
          writing = true;
        }
        // The long goes out low byte first (4, 3, 2, 1), the short high byte first (5, 6).
        ASSERT_EQ(0, storage.WritePkLong(static_cast<int32_t>(0x01020304)));
        ASSERT_EQ(0, storage.WriteVxShort(0x0506));
        for (uint8_t b : {4, 3, 2, 1, 5, 6}) {
          if (static_cast<size_t>(position) == model.size())
            model.push_back(b);
          else
            model[static_cast<size_t>(position)] = b;
          ++position;
        }
        break;
    }
    ASSERT_EQ(position, storage.Tell());
    ASSERT_EQ(0, storage.GetStatusCode()) << StatusText(storage);
  }
  ASSERT_EQ(0, storage.Close()) << StatusText(storage);
  EXPECT_EQ(static_cast<int32_t>(model.size()), storage.GetSize());
  ASSERT_EQ(0, storage.Open()) << StatusText(storage);
  // Must come before the read, since the checksum counts bytes as they are delivered.
  storage.InitCrc32(0xFFFFFFFFu);
  // Asks for one byte more than exists, so surplus data would show in the count returned.
  std::vector<uint8_t> back(model.size() + 1);
  EXPECT_EQ(static_cast<int32_t>(model.size()), storage.ReadBuffer(back.data(), static_cast<int32_t>(back.size())));
  back.pop_back();
  EXPECT_EQ(model, back);
  EXPECT_EQ(KVStorage::UpdateCrc32(0xFFFFFFFFu, model.data(), model.size()), storage.GetCrc32());
  storage.Close();
}

TEST_F(TransferModelTest, FilesFollowTheModel) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    KVFile file(("model" + std::to_string(seed) + ".dat").c_str());
    ASSERT_EQ(0, file.Create(-1)) << StatusText(file);
    RunModel(file, seed, 400);
  }
}

TEST_F(TransferModelTest, MemoryFollowsTheModel) {
  for (uint32_t seed : {11u, 12u, 13u, 14u}) {
    // Given no block, the object can grow; a caller's fixed block would fail once full.
    KVMemory memory("model");
    ASSERT_EQ(0, memory.Create(-1)) << StatusText(memory);
    RunModel(memory, seed, 400);
  }
}

}  // namespace
