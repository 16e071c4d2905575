// Tests of the engine contract and the binary copy engines on real files and memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine_test_support.h"
#include "engines/copy_engines.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"

namespace {

using kvtest::Bytes;
using kvtest::CrcRegister;
using kvtest::HasCode;

// GoogleTest builds a new fixture object for each TEST_F, so each test has its own folder and
// fixed names such as source.bin and out.bin can be used again without tests meeting each other's
// files.
class CopyEngineTest : public ::testing::Test {
 protected:
  kvtest::TempFolder folder;
};

// Spawn answers with a new engine of the same class for the codes it accepts and with null for
// others; compressor and decompressor must agree on each code.
TEST(CopyEngineSpawn, AcceptsAnyAndCopyOnly) {
  struct Case {
    int32_t code;
    bool made;
  };
  // 1 and -2 lie directly beside the accepted pair 0 and -1, so a range check that is off by one
  // in either direction shows up here.
  constexpr Case kCases[] = {{-1, true},  {0, true},    {100, false}, {108, false},
                             {109, false}, {99, false}, {1, false},   {-2, false}};
  KVCopyCompressor compressor;
  KVCopyDecompressor decompressor;
  for (const Case &c : kCases) {
    std::unique_ptr<KVCompressor> spawned(compressor.Spawn(c.code));
    std::unique_ptr<KVDecompressor> spawnedBack(decompressor.Spawn(c.code));
    EXPECT_EQ(c.made, spawned != nullptr) << c.code;
    EXPECT_EQ(c.made, spawnedBack != nullptr) << c.code;
    if (spawned) {
      EXPECT_NE(nullptr, dynamic_cast<KVCopyCompressor *>(spawned.get()));
      EXPECT_EQ(KV_ENGINE_COPY, spawned->GetTypeCode());
      EXPECT_STREQ("Binary copy", spawned->GetTypeString());
    }
    if (spawnedBack) {
      EXPECT_NE(nullptr, dynamic_cast<KVCopyDecompressor *>(spawnedBack.get()));
    }
  }
}

// The object data is two zero bytes, and reading it back must consume exactly those two. Anything
// else would shift whatever follows it in the same storage.
TEST(CopyEngineData, ObjectDataIsOneVxZero) {
  KVCopyCompressor engine;
  KVMemory memory("data");
  ASSERT_EQ(0, memory.Create(-1));
  EXPECT_EQ(0, engine.WriteObjectData(&memory));
  ASSERT_EQ(0, memory.Close());
  ASSERT_EQ(2, memory.GetSize());
  EXPECT_EQ(0, memory.GetMemory()[0]);
  EXPECT_EQ(0, memory.GetMemory()[1]);
  // Opening again puts the position back at the start, so a Tell of 2 afterwards counts only what
  // ReadObjectData took.
  ASSERT_EQ(0, memory.Open());
  EXPECT_EQ(0, engine.ReadObjectData(&memory));
  EXPECT_EQ(2, memory.Tell());
}

// Copies of several sizes around the 4096-byte buffer, file to file, file to memory and
// memory to file, in both directions.
TEST_F(CopyEngineTest, CopiesExactlyAndLeavesTheCrcOnTheUncompressedSide) {
  // 4095, 4096 and 4097 sit just below, at and just above one buffer. 10000 is two full buffers
  // and 1808 bytes, 70000 is seventeen and 368, and 0 checks that a run without data still
  // succeeds.
  constexpr size_t kSizes[] = {0, 1, 4095, 4096, 4097, 10000, 70000};
  for (size_t size : kSizes) {
    const Bytes data = kvtest::SampleData(size, static_cast<uint32_t>(size) + 7);
    const std::string source = folder.File("source.bin");
    kvtest::WriteFile(source, data);
    for (bool fromMemory : {false, true}) {
      for (bool toMemory : {false, true}) {
        // Three of the four pairings remain, so the seven sizes give 21 round trips.
        if (fromMemory && toMemory) continue;
        SCOPED_TRACE(testing::Message() << size << " bytes, from " << (fromMemory ? "memory" : "file")
                                        << " to " << (toMemory ? "memory" : "file"));
        // Declared before input, so it is destroyed after it and the pointer given to KVMemory
        // stays valid as long as that object lives.
        Bytes block = data;
        std::unique_ptr<KVStorage> input;
        if (fromMemory)
          input = std::make_unique<KVMemory>("in", block.data(), static_cast<int32_t>(block.size()));
        else
          input = std::make_unique<KVFile>(source.c_str());
        const std::string target = folder.File("copy.bin");
        std::unique_ptr<KVStorage> output;
        if (toMemory) output = std::make_unique<KVMemory>("out");
        else output = std::make_unique<KVFile>(target.c_str());

        KVCopyCompressor compressor;
        ASSERT_EQ(KV_SUCCESS, compressor.Compress(input.get(), output.get()));
        // Both objects were handed over closed, so the engine opened them itself and has to close
        // them again. Objects that arrive open are left open, as OpenObjectsStayOpenAndPositioned
        // checks.
        EXPECT_EQ(0, input->IsOpen());
        EXPECT_EQ(0, output->IsOpen());
        EXPECT_EQ(CrcRegister(data), input->GetCrc32());
        Bytes copied;
        if (toMemory) {
          auto *memory = static_cast<KVMemory *>(output.get());
          // With size 0 there is nothing to take, and copied stays empty without GetMemory being
          // looked at.
          if (memory->GetSize() > 0)
            copied.assign(reinterpret_cast<const char *>(memory->GetMemory()),
                          static_cast<size_t>(memory->GetSize()));
        } else {
          copied = kvtest::ReadFile(target);
        }
        EXPECT_TRUE(copied == data);

        // And back through the decompressor, with the CRC now on the output.
        kvtest::WriteFile(target, copied);
        KVFile packed(target.c_str());
        const std::string back = folder.File("back.bin");
        KVFile restored(back.c_str());
        KVCopyDecompressor decompressor;
        ASSERT_EQ(KV_SUCCESS, decompressor.Decompress(&packed, &restored, -1));
        EXPECT_EQ(CrcRegister(data), restored.GetCrc32());
        EXPECT_TRUE(kvtest::ReadFile(back) == data);
      }
    }
  }
}

TEST_F(CopyEngineTest, DecompressLengths) {
  const Bytes data = kvtest::SampleData(9000);
  const std::string source = folder.File("source.bin");
  kvtest::WriteFile(source, data);
  struct Case {
    int32_t length;
    size_t expected;
  };
  // The expected count is the smaller of the length and the 9000 bytes there are, and -1 takes
  // everything. 5000 ends inside the second buffer, 904 bytes in. 9001 and 1 << 30 ask for more
  // than exists and still succeed with 9000.
  constexpr Case kCases[] = {{0, 0}, {1, 1}, {4096, 4096}, {5000, 5000}, {9000, 9000},
                             {9001, 9000}, {1 << 30, 9000}, {-1, 9000}};
  for (const Case &c : kCases) {
    KVFile input(source.c_str());
    const std::string target = folder.File("out.bin");
    KVFile output(target.c_str());
    KVCopyDecompressor engine;
    ASSERT_EQ(KV_SUCCESS, engine.Decompress(&input, &output, c.length)) << c.length;
    const Bytes got = kvtest::ReadFile(target);
    EXPECT_TRUE(got == data.substr(0, c.expected)) << c.length;
    EXPECT_EQ(CrcRegister(got), output.GetCrc32()) << c.length;
  }
}

TEST_F(CopyEngineTest, LengthZeroCreatesAnEmptyOutputWithAnUntouchedCrc) {
  const std::string source = folder.File("source.bin");
  kvtest::WriteFile(source, "some bytes");
  const std::string target = folder.File("out.bin");
  KVFile input(source.c_str());
  KVFile output(target.c_str());
  KVCopyDecompressor engine;
  ASSERT_EQ(KV_SUCCESS, engine.Decompress(&input, &output, 0));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(0u, std::filesystem::file_size(target));
  // This is the starting value of the CRC-32 register, before the final inversion; the finished
  // CRC of no bytes would be 0.
  EXPECT_EQ(0xFFFFFFFFu, output.GetCrc32());
}

TEST_F(CopyEngineTest, OpenObjectsStayOpenAndPositioned) {
  const Bytes data = kvtest::SampleData(6000);
  const std::string source = folder.File("source.bin");
  kvtest::WriteFile(source, data);
  KVFile input(source.c_str());
  KVMemory output("out");
  ASSERT_EQ(0, input.Open());
  ASSERT_EQ(0, output.Create(-1));
  // One byte ahead of the run moves the output to position 1, so the engine must write from where
  // the output stands and end at 5001, not 5000.
  ASSERT_EQ('x', output.WriteChar('x'));
  KVCopyDecompressor engine;
  ASSERT_EQ(KV_SUCCESS, engine.Decompress(&input, &output, 5000));
  EXPECT_EQ(1, input.IsOpen());
  EXPECT_EQ(1, output.IsOpen());
  // 5000 is not a multiple of the buffer size, so the second read has to be limited to 904 bytes.
  // Reading a full buffer would leave the input at 6000 and lose the bytes that follow.
  EXPECT_EQ(5000, input.Tell());
  EXPECT_EQ(5001, output.Tell());
  // The rest of the input follows on.
  EXPECT_EQ(static_cast<uint8_t>(data[5000]), input.ReadChar());
  ASSERT_EQ(0, output.Close());
  ASSERT_EQ(5001, output.GetSize());
  EXPECT_EQ('x', output.GetMemory()[0]);
  EXPECT_EQ(0, memcmp(data.data(), output.GetMemory() + 1, 5000));
}

TEST_F(CopyEngineTest, StorageErrorsBeforeTheRunAreTakenOverInputFirst) {
  const std::string source = folder.File("source.bin");
  kvtest::WriteFile(source, "abc");
  KVFile input(source.c_str());
  KVMemory output("out");
  input.ReportErrorText(KV_READ_ERROR, "input broke");
  output.ReportErrorText(KV_WRITE_ERROR, "output broke");
  KVCopyCompressor engine;
  EXPECT_EQ(KV_READ_ERROR, engine.Compress(&input, &output));
  EXPECT_STREQ("input broke", engine.GetStatus().GetStatusDetail());
  // Only the input is cleared. The engine still holds KV_READ_ERROR, and the next run must replace
  // it with the output's error.
  input.ClearStatus();
  EXPECT_EQ(KV_WRITE_ERROR, engine.Compress(&input, &output));
  EXPECT_STREQ("output broke", engine.GetStatus().GetStatusDetail());
  EXPECT_EQ(0, input.IsOpen());

  // A missing input cannot be opened: its open failure is the run's result.
  KVFile missing(folder.File("missing.bin").c_str());
  KVMemory sink("sink");
  // A fresh engine, so that the code below can come only from the failed open and not from the
  // errors above.
  KVCopyDecompressor back;
  EXPECT_TRUE(HasCode(back.GetStatus(), KV_SUCCESS));
  EXPECT_EQ(KV_CANT_OPEN_FILE, back.Decompress(&missing, &sink, -1));
  EXPECT_STREQ(missing.GetStatus().GetStatusDetail(), back.GetStatus().GetStatusDetail());
}

// An engine's error outlives the run that caused it: a later run still does its work but returns
// the old code until ClearStatus is called. Callers that use one engine for several runs must
// clear it between them.
TEST_F(CopyEngineTest, AFailedRunStaysInTheStatusUntilCleared) {
  const std::string source = folder.File("source.bin");
  kvtest::WriteFile(source, "abc");
  KVCopyCompressor engine;
  {
    // These storages are gone when the block ends, so the code returned by the next run can come
    // only from the engine.
    KVFile missing(folder.File("missing.bin").c_str());
    KVMemory sink("sink");
    EXPECT_EQ(KV_CANT_OPEN_FILE, engine.Compress(&missing, &sink));
  }
  KVFile input(source.c_str());
  KVMemory output("out");
  EXPECT_EQ(KV_CANT_OPEN_FILE, engine.Compress(&input, &output));
  // All three bytes of "abc" arrived although the run returned an error.
  EXPECT_EQ(3, output.GetSize());
  engine.ClearStatus();
  KVMemory again("again");
  EXPECT_EQ(KV_SUCCESS, engine.Compress(&input, &again));
}

TEST_F(CopyEngineTest, AFullDeviceGivesTheOutputsErrorAfterReadingEverything) {
  const Bytes data = kvtest::SampleData(20000);
  const std::string source = folder.File("source.bin");
  kvtest::WriteFile(source, data);
  KVFile input(source.c_str());
  // On Linux this device opens normally and fails writes with "no space left", so the error arises
  // during the run and not at the open.
  KVFile full("/dev/full");
  KVCopyCompressor engine;
  EXPECT_EQ(KV_WRITE_ERROR, engine.Compress(&input, &full));
  EXPECT_TRUE(HasCode(full.GetStatus(), KV_WRITE_ERROR));
  EXPECT_STREQ(full.GetStatus().GetStatusDetail(), engine.GetStatus().GetStatusDetail());
  EXPECT_NE(nullptr, strstr(engine.GetStatus().GetStatusDetail(), "/dev/full"));
  // The input was read to its end all the same.
  EXPECT_EQ(CrcRegister(data), input.GetCrc32());
}

}  // namespace
