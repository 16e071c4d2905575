// Tests of the deflate engines against Python's zlib as an independent judge.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "engines/copy_engines.h"
#include "engines/pk_engines.h"
#include "kvplatform.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"

namespace {

using kvtest::Bytes;
using kvtest::CrcRegister;
using kvtest::HasCode;

TEST(PkCompressorSettings, LevelGivesNameOptionAndStoredLevel) {
  struct Case {
    int32_t level;
    const char *typeString;
    int32_t option;
    int32_t stored;
  };
  // The option follows from the level: 1 gives option 2, 9 gives option 1, and the other levels in
  // the table give 0.
  constexpr Case kCases[] = {
      {0, "Stored", 0, 0},          {1, "Deflate Fast", 2, 1},    {2, "Deflate Normal", 0, 2},
      {6, "Deflate Normal", 0, 6},  {8, "Deflate Normal", 0, 8},  {9, "Deflate Maximum", 1, 9},
      {10, "???", 0, -1},           {12, "???", 0, -1},           {-1, "???", 0, -1},
      {-2, "???", 0, -1},           {-100, "???", 0, -1},
  };
  for (const Case &c : kCases) {
    KVPkCompressor engine(c.level, 15, 8);
    EXPECT_EQ(KV_ENGINE_DEFLATE, engine.GetTypeCode()) << c.level;
    EXPECT_STREQ(c.typeString, engine.GetTypeString()) << c.level;
    EXPECT_EQ(c.option, engine.GetOption()) << c.level;
    EXPECT_EQ(c.stored, engine.GetLevel()) << c.level;
    EXPECT_EQ(15, engine.GetWindowBits());
    EXPECT_EQ(8, engine.GetMemoryLevel());
    EXPECT_TRUE(HasCode(engine.GetStatus(), KV_SUCCESS));
  }
  // The default constructor must match an explicit (6, 15, 8).
  KVPkCompressor defaults;
  EXPECT_STREQ("Deflate Normal", defaults.GetTypeString());
  EXPECT_EQ(6, defaults.GetLevel());
  EXPECT_EQ(15, defaults.GetWindowBits());
  EXPECT_EQ(8, defaults.GetMemoryLevel());
  KVPkDecompressor inflater;
  EXPECT_EQ(KV_ENGINE_DEFLATE, inflater.GetTypeCode());
  EXPECT_STREQ("Inflate", inflater.GetTypeString());
  EXPECT_EQ(0, inflater.GetOption());
}

// The kind of engine a code is expected to give; kNone stands for a null result from Spawn.
enum class Made { kNone, kCopy, kDeflate };

// Compressor and decompressor get the same codes and must agree on each. From 108 to 111 the
// option is the code less 108, so 110 gives option 2; -1 gives deflate with option 0, while 0 and
// 100 give a copy engine.
TEST(PkEngineSpawn, CodesGiveDeflateWithOptionCopyOrNothing) {
  struct Case {
    int32_t code;
    Made made;
    int32_t option;
  };
  constexpr Case kCases[] = {
      {-1, Made::kDeflate, 0},  {108, Made::kDeflate, 0}, {109, Made::kDeflate, 1},
      {110, Made::kDeflate, 2}, {111, Made::kDeflate, 3}, {0, Made::kCopy, 0},
      {100, Made::kCopy, 0},    {112, Made::kNone, 0},    {107, Made::kNone, 0},
      {101, Made::kNone, 0},    {99, Made::kNone, 0},     {8, Made::kNone, 0},
      {1, Made::kNone, 0},      {-2, Made::kNone, 0},
  };
  // A maximum-level prototype with odd settings: spawns keep level, window bits and memory
  // level, and take their name from the level whatever the option.
  KVPkCompressor prototype(9, 12, 5);
  // The prototype's own option must not leak into its spawns: codes -1 and 108 still expect option
  // 0 although the prototype holds 3.
  prototype.SetOption(3);
  KVPkDecompressor inflater(2);
  for (const Case &c : kCases) {
    // Spawn hands over a raw pointer that the caller owns, so it goes straight into a unique_ptr.
    std::unique_ptr<KVCompressor> compressor(prototype.Spawn(c.code));
    std::unique_ptr<KVDecompressor> decompressor(inflater.Spawn(c.code));
    switch (c.made) {
      case Made::kNone:
        EXPECT_EQ(nullptr, compressor) << c.code;
        EXPECT_EQ(nullptr, decompressor) << c.code;
        break;
      case Made::kCopy:
        // dynamic_cast of a null pointer gives null, so this one check covers both a missing
        // engine and one of the wrong type.
        EXPECT_NE(nullptr, dynamic_cast<KVCopyCompressor *>(compressor.get())) << c.code;
        EXPECT_NE(nullptr, dynamic_cast<KVCopyDecompressor *>(decompressor.get())) << c.code;
        break;
      case Made::kDeflate: {
        auto *deflater = dynamic_cast<KVPkCompressor *>(compressor.get());
        auto *expander = dynamic_cast<KVPkDecompressor *>(decompressor.get());
        // These must be ASSERTs, because the lines below dereference both pointers.
        ASSERT_NE(nullptr, deflater) << c.code;
        ASSERT_NE(nullptr, expander) << c.code;
        EXPECT_EQ(c.option, deflater->GetOption()) << c.code;
        EXPECT_EQ(9, deflater->GetLevel());
        EXPECT_EQ(12, deflater->GetWindowBits());
        EXPECT_EQ(5, deflater->GetMemoryLevel());
        EXPECT_STREQ("Deflate Maximum", deflater->GetTypeString());
        EXPECT_EQ(c.option, expander->GetOption()) << c.code;
        EXPECT_STREQ("Inflate", expander->GetTypeString());
        break;
      }
    }
  }
  // "Deflate Normal" with the maximum option, as a member read through a level-6 kit.
  KVPkCompressor normal(6, 15, 8);
  // Code 109 sets option 1 while the level stays 6, so the name and the option disagree, and both
  // values are expected.
  std::unique_ptr<KVCompressor> maximum(normal.Spawn(109));
  EXPECT_STREQ("Deflate Normal", maximum->GetTypeString());
  EXPECT_EQ(1, static_cast<KVPkCompressor *>(maximum.get())->GetOption());
}

// How the engines meet storage objects in one run.
enum class Side { kFile, kMemory };

// Which storage class stands at each end of a run; `name` serves only the failure messages.
struct Route {
  Side from;
  Side to;
  const char *name;
};
constexpr Route kRoutes[] = {{Side::kFile, Side::kFile, "file to file"},
                             {Side::kFile, Side::kMemory, "file to memory"},
                             {Side::kMemory, Side::kFile, "memory to file"}};

// Lets one test body run over files and memory alike. MakeInput and MakeOutput build the storage
// object for a side, and Contents fetches the result from wherever that side keeps it, so the same
// side and name must be passed to MakeOutput and Contents.
class PkEngineTest : public ::testing::Test {
 protected:
  // An input holding `bytes`: a file written in the folder, or a user-owned memory block.
  std::unique_ptr<KVStorage> MakeInput(Side side, Bytes &bytes, const std::string &name) {
    // The memory object works on the caller's buffer, so `bytes` must stay alive and keep its size
    // for as long as the returned storage is in use.
    if (side == Side::kMemory)
      return std::make_unique<KVMemory>(name.c_str(), bytes.data(),
                                        static_cast<int32_t>(bytes.size()));
    const std::string path = folder.File(name);
    kvtest::WriteFile(path, bytes);
    return std::make_unique<KVFile>(path.c_str());
  }
  // The object is returned unopened; the engine creates it during the run and closes it
  // afterwards.
  std::unique_ptr<KVStorage> MakeOutput(Side side, const std::string &name) {
    if (side == Side::kMemory) return std::make_unique<KVMemory>(name.c_str());
    return std::make_unique<KVFile>(folder.File(name).c_str());
  }
  // The bytes an output received, after the run closed it.
  Bytes Contents(Side side, KVStorage *output, const std::string &name) {
    if (side == Side::kFile) return kvtest::ReadFile(folder.File(name));
    // The unchecked cast holds only if `side` is the one MakeOutput was given for this object.
    auto *memory = static_cast<KVMemory *>(output);
    // An output that received nothing may have no buffer, and a string must not be built from a
    // null pointer.
    if (memory->GetMemory() == nullptr || memory->GetSize() <= 0) return Bytes();
    return Bytes(reinterpret_cast<const char *>(memory->GetMemory()),
                 static_cast<size_t>(memory->GetSize()));
  }

  // GoogleTest builds a new fixture for each test, so file names need to be unique only within one
  // test.
  kvtest::TempFolder folder;
};

// Level -1 is zlib's own default; the rest is its full range from stored to maximum.
constexpr int32_t kLevels[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Three routes with eleven levels each give 33 streams. They are collected as jobs and checked by
// a single Python call after the loops, so their files must all exist side by side until then.
TEST_F(PkEngineTest, StreamsOfEveryLevelInflateInPythonToTheInput) {
  Bytes data = kvtest::SampleData(150000);
  std::vector<kvtest::PythonJob> jobs;
  for (const Route &route : kRoutes) {
    for (int32_t level : kLevels) {
      SCOPED_TRACE(testing::Message() << route.name << ", level " << level);
      // The tag keeps the files of different runs apart: file to memory at level 6 gives "01-6",
      // since kFile is 0 and kMemory is 1.
      const std::string tag = std::to_string(static_cast<int>(route.from)) +
                              std::to_string(static_cast<int>(route.to)) + "-" +
                              std::to_string(level);
      // The engine gets its own copy, so `data` remains an independent reference for the CRC and
      // the final comparison.
      Bytes block = data;
      auto input = MakeInput(route.from, block, "in" + tag);
      auto output = MakeOutput(route.to, "deflated" + tag);
      KVPkCompressor engine(level, 15, 8);
      ASSERT_EQ(KV_SUCCESS, engine.Compress(input.get(), output.get()))
          << engine.GetStatus().GetStatusDetail();
      // The CRC belongs to the uncompressed side: compression keeps it on the input, expansion on
      // the output.
      EXPECT_EQ(CrcRegister(data), input->GetCrc32());
      const Bytes stream = Contents(route.to, output.get(), "deflated" + tag);
      ASSERT_FALSE(stream.empty());
      if (level == 0) {
        // Stored blocks: BTYPE 00 in bits 1-2 of the first byte, and a little larger.
        EXPECT_EQ(0, (static_cast<uint8_t>(stream[0]) >> 1) & 3);
        EXPECT_GT(stream.size(), data.size());
      } else {
        EXPECT_LT(stream.size(), data.size());
      }
      // Memory outputs have no file of their own, so each stream is written out for Python under a
      // separate name, whatever the route.
      const std::string streamFile = folder.File("stream" + tag);
      kvtest::WriteFile(streamFile, stream);
      jobs.push_back({"inflate", streamFile, folder.File("python" + tag)});
    }
  }
  ASSERT_EQ(0, kvtest::RunPythonZlib(jobs));
  for (const kvtest::PythonJob &job : jobs)
    EXPECT_TRUE(kvtest::ReadFile(job.output) == data) << job.output;
}

// The reverse direction: Python makes one stream per level, and each is expanded over every route.
// Together with the previous test this keeps a matching error in both engines from going
// unnoticed, as a plain round trip would.
TEST_F(PkEngineTest, PythonStreamsOfEveryLevelExpandToTheirSource) {
  Bytes data = kvtest::SampleData(150000, 3);
  const std::string source = folder.File("source");
  kvtest::WriteFile(source, data);
  std::vector<kvtest::PythonJob> jobs;
  for (int32_t level : kLevels)
    jobs.push_back({"deflate:" + std::to_string(level), source,
                    folder.File("python" + std::to_string(level))});
  ASSERT_EQ(0, kvtest::RunPythonZlib(jobs));
  for (const Route &route : kRoutes) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      SCOPED_TRACE(testing::Message() << route.name << ", " << jobs[i].operation);
      Bytes stream = kvtest::ReadFile(jobs[i].output);
      auto input = MakeInput(route.from, stream, "in" + std::to_string(i));
      auto output = MakeOutput(route.to, "out" + std::to_string(i));
      KVPkDecompressor engine;
      // A length of -1 sets no limit on the input, so the engine finds the end from the stream
      // itself.
      ASSERT_EQ(KV_SUCCESS, engine.Decompress(input.get(), output.get(), -1));
      EXPECT_EQ(CrcRegister(data), output->GetCrc32());
      EXPECT_TRUE(Contents(route.to, output.get(), "out" + std::to_string(i)) == data);
    }
  }
}

// Inflate may use up the bytes it is given without producing one: the first bytes of a
// block are header and code tables. An input that was read up to a few bytes before the end
// of its buffer (as an archive reads a member's local header before expanding its data)
// hands zlib only those few bytes first; the run must go on, not stop with nothing.
TEST_F(PkEngineTest, AStreamStartingNearTheEndOfTheInputBufferExpandsWhole) {
  std::vector<kvtest::PythonJob> jobs;
  const Bytes data = kvtest::SampleData(30000, 10);
  const std::string source = folder.File("source");
  kvtest::WriteFile(source, data);
  for (int level : {0, 1, 6, 9})
    jobs.push_back({"deflate:" + std::to_string(level), source, source + std::to_string(level)});
  ASSERT_EQ(0, kvtest::RunPythonZlib(jobs));
  // The leads cluster around 4096. With a buffer of that size a lead of 4093 leaves three bytes of
  // the stream in the first buffer, 4095 leaves one, and 4096 puts the start of the stream in the
  // next buffer.
  constexpr size_t kLeads[] = {0, 1, 1000, 4090, 4091, 4092, 4093, 4094, 4095, 4096, 4097};
  for (const kvtest::PythonJob &job : jobs) {
    const Bytes stream = kvtest::ReadFile(job.output);
    for (size_t lead : kLeads) {
      SCOPED_TRACE(testing::Message() << job.operation << ", stream after " << lead << " bytes");
      const std::string path = folder.File("member");
      kvtest::WriteFile(path, Bytes(lead, 'h') + stream);
      KVFile input(path.c_str());
      ASSERT_EQ(0, input.Open());
      // Reading byte by byte fills the input's buffer and moves its position to the start of the
      // stream. As the input is already open, the engine must carry on from there rather than from
      // the beginning.
      for (size_t i = 0; i < lead; ++i) ASSERT_EQ('h', input.ReadChar());
      KVMemory output("out");
      KVPkDecompressor engine;
      ASSERT_EQ(KV_SUCCESS, engine.Decompress(&input, &output, static_cast<int32_t>(stream.size())));
      // The size has to be settled first, or memcmp could read past the end of a short output.
      ASSERT_EQ(static_cast<int32_t>(data.size()), output.GetSize());
      EXPECT_EQ(0, memcmp(data.data(), output.GetMemory(), data.size()));
      EXPECT_EQ(CrcRegister(data), output.GetCrc32());
      // The position must end right after the stream, so the caller can go on reading from there.
      EXPECT_EQ(static_cast<int32_t>(lead + stream.size()), input.Tell());
    }
  }
}

// The length limits how much input is read, not how much output is written. Too large a limit does
// no harm, because the deflate data marks its own end; too small a limit gives a short output but
// still returns success.
TEST_F(PkEngineTest, DecompressLengths) {
  const Bytes data = kvtest::SampleData(60000, 5);
  const std::string source = folder.File("source");
  kvtest::WriteFile(source, data);
  ASSERT_EQ(0, kvtest::RunPythonZlib({{"deflate:6", source, folder.File("stream")}}));
  const Bytes stream = kvtest::ReadFile(folder.File("stream"));
  const int32_t exact = static_cast<int32_t>(stream.size());
  // What follows the stream in the input must not matter.
  const Bytes input = stream + kvtest::SampleData(5000, 99);
  struct Case {
    const char *what;
    int32_t length;
    bool whole;
  };
  // The input holds the stream plus 5000 more bytes, so a length of exact + 100000 runs past the
  // real end of the input, while -1 leaves those extra bytes within reach.
  const Case kCases[] = {
      {"exact length", exact, true},
      {"to the end of the input", -1, true},
      {"beyond the input", exact + 100000, true},
      {"half the stream", exact / 2, false},
  };
  for (const Case &c : kCases) {
    Bytes block = input;
    KVMemory in("in", block.data(), static_cast<int32_t>(block.size()));
    const std::string target = folder.File("out");
    KVFile out(target.c_str());
    KVPkDecompressor engine;
    ASSERT_EQ(KV_SUCCESS, engine.Decompress(&in, &out, c.length)) << c.what;
    const Bytes got = kvtest::ReadFile(target);
    // The CRC covers the bytes really written, so it matches the output even when that is only
    // part of the data.
    EXPECT_EQ(CrcRegister(got), out.GetCrc32()) << c.what;
    if (c.whole) {
      EXPECT_TRUE(got == data) << c.what << ": " << got.size();
    } else {
      EXPECT_LT(got.size(), data.size()) << c.what;
      // Output from a cut stream must be a correct beginning of the data, with no wrong bytes at
      // its end.
      EXPECT_TRUE(got == data.substr(0, got.size())) << c.what;
    }
  }

  // Length 0 creates the output, writes nothing and leaves the CRC at its start value.
  Bytes block = input;
  KVMemory in("in", block.data(), static_cast<int32_t>(block.size()));
  const std::string target = folder.File("empty");
  KVFile out(target.c_str());
  KVPkDecompressor engine;
  // Zero is a real length and must not be treated like -1.
  ASSERT_EQ(KV_SUCCESS, engine.Decompress(&in, &out, 0));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(0u, std::filesystem::file_size(target));
  EXPECT_EQ(0xFFFFFFFFu, out.GetCrc32());
}

// Damaged data is not reported through the status. A caller can tell it only by the size or the
// CRC of the output, which is why both are checked here.
TEST_F(PkEngineTest, GarbageGivesSuccessWithShortOutputAndAnotherCrc) {
  const Bytes data = kvtest::SampleData(30000, 8);
  // Random bytes, and a real stream cut in the middle.
  Bytes random = kvtest::SampleData(8000, 77);
  // The cast keeps only the low byte of the product: at i = 2 the mask is 262, of which 6 takes
  // effect.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(random[i] ^ (i * 131));
  const std::string source = folder.File("source");
  kvtest::WriteFile(source, data);
  ASSERT_EQ(0, kvtest::RunPythonZlib({{"deflate:9", source, folder.File("stream")}}));
  Bytes truncated = kvtest::ReadFile(folder.File("stream"));
  truncated.resize(truncated.size() / 3);
  for (Bytes *garbage : {&random, &truncated}) {
    KVMemory in("in", garbage->data(), static_cast<int32_t>(garbage->size()));
    KVMemory out("out");
    KVPkDecompressor engine;
    EXPECT_EQ(KV_SUCCESS, engine.Decompress(&in, &out, -1));
    EXPECT_TRUE(HasCode(engine.GetStatus(), KV_SUCCESS));
    EXPECT_LT(out.GetSize(), static_cast<int32_t>(data.size()));
    EXPECT_NE(CrcRegister(data), out.GetCrc32());
  }
}

TEST_F(PkEngineTest, EmptyInputGivesAnEmptyStreamThatPythonAccepts) {
  Bytes nothing;
  auto input = MakeInput(Side::kFile, nothing, "empty");
  auto output = MakeOutput(Side::kFile, "stream");
  KVPkCompressor engine;
  ASSERT_EQ(KV_SUCCESS, engine.Compress(input.get(), output.get()));
  // No byte passes through, so the CRC keeps its start value.
  EXPECT_EQ(0xFFFFFFFFu, input->GetCrc32());
  ASSERT_EQ(0, kvtest::RunPythonZlib({{"inflate", folder.File("stream"), folder.File("back")}}));
  EXPECT_EQ(0u, std::filesystem::file_size(folder.File("back")));
}

TEST_F(PkEngineTest, SettingsZlibRefusesFailEveryRun) {
  struct Case {
    int32_t level;
    int32_t windowBits;
    int32_t memoryLevel;
  };
  // Each case breaks a limit of zlib, which takes window bits from 8 to 15 and memory levels from
  // 1 to 9: 16, 7 and 0 are bad window sizes, 0 and 10 bad memory levels.
  constexpr Case kCases[] = {{6, 16, 8}, {6, 15, 0}, {6, 7, 8}, {6, 15, 10}, {1, 0, 8}};
  Bytes data = kvtest::SampleData(10000);
  for (const Case &c : kCases) {
    KVPkCompressor engine(c.level, c.windowBits, c.memoryLevel);
    // The second run uses the same engine, to show that a failed setup is tried and reported
    // again.
    for (int run = 0; run < 2; ++run) {
      Bytes block = data;
      KVMemory input("in", block.data(), static_cast<int32_t>(block.size()));
      const std::string target = folder.File("out");
      KVFile output(target.c_str());
      EXPECT_EQ(KV_CANT_CREATE_ENGINE, engine.Compress(&input, &output)) << c.windowBits;
      EXPECT_STREQ("Error creating deflate engine. ZLIB returned -2\n",
                   engine.GetStatus().GetStatusDetail());
      EXPECT_STREQ("Can't create compression engine", engine.GetStatus().GetStatusString());
      // The output file exists by the time zlib refuses the settings, and it stays empty. The
      // error is the engine's alone, so the output's own status remains a success.
      EXPECT_EQ(0u, std::filesystem::file_size(target));
      EXPECT_TRUE(HasCode(output.GetStatus(), KV_SUCCESS));
    }
  }
}

TEST_F(PkEngineTest, AFullDeviceGivesTheOutputsError) {
  Bytes data = kvtest::SampleData(100000);
  {
    Bytes block = data;
    KVMemory input("in", block.data(), static_cast<int32_t>(block.size()));
    // On Linux /dev/full opens normally but fails each write for lack of space, so the error can
    // come only from writing.
    KVFile full("/dev/full");
    KVPkCompressor engine(1, 15, 8);
    EXPECT_EQ(KV_WRITE_ERROR, engine.Compress(&input, &full));
    // The engine passes on the output's own message, which names the file, instead of wording one
    // itself.
    EXPECT_STREQ(full.GetStatus().GetStatusDetail(), engine.GetStatus().GetStatusDetail());
    EXPECT_NE(nullptr, strstr(engine.GetStatus().GetStatusDetail(), "/dev/full"));
  }
  {
    const std::string source = folder.File("source");
    kvtest::WriteFile(source, data);
    ASSERT_EQ(0, kvtest::RunPythonZlib({{"deflate:6", source, folder.File("stream")}}));
    KVFile input(folder.File("stream").c_str());
    KVFile full("/dev/full");
    KVPkDecompressor engine;
    EXPECT_EQ(KV_WRITE_ERROR, engine.Decompress(&input, &full, -1));
    EXPECT_STREQ(full.GetStatus().GetStatusDetail(), engine.GetStatus().GetStatusDetail());
  }
}

TEST_F(PkEngineTest, InputAndOutputErrorsBeforeTheRunMoveNothing) {
  Bytes data = kvtest::SampleData(1000);
  KVMemory input("in", data.data(), static_cast<int32_t>(data.size()));
  KVMemory output("out");
  // The error is set on the input before the run; the engine must return that code and text and
  // leave the output without a byte.
  input.ReportErrorText(KV_SEEK_ERROR, "seek went wrong");
  KVPkCompressor engine;
  EXPECT_EQ(KV_SEEK_ERROR, engine.Compress(&input, &output));
  EXPECT_STREQ("seek went wrong", engine.GetStatus().GetStatusDetail());
  EXPECT_EQ(0, output.GetSize());
  // With the input's error cleared, the next run can meet only the output's.
  input.ClearStatus();
  // A null text makes the storage object use its fallback message, and the engine must carry that
  // over too.
  output.ReportErrorText(KV_WRITE_ERROR, nullptr);
  KVPkDecompressor inflater;
  EXPECT_EQ(KV_WRITE_ERROR, inflater.Decompress(&input, &output, -1));
  EXPECT_STREQ("Unable to allocate memory for error detail message",
               inflater.GetStatus().GetStatusDetail());
}

TEST_F(PkEngineTest, OpenObjectsStayOpenAndWaitingBytesGoFirst) {
  Bytes data = kvtest::SampleData(20000, 4);
  KVMemory input("in", data.data(), static_cast<int32_t>(data.size()));
  KVMemory output("out");
  ASSERT_EQ(0, input.Open());
  ASSERT_EQ(0, output.Create(-1));
  // WriteBuffer returns the count of bytes written, so 3 - 3 is the expected 0.
  ASSERT_EQ(0, output.WriteBuffer("HDR", 3) - 3);
  KVPkCompressor engine;
  ASSERT_EQ(KV_SUCCESS, engine.Compress(&input, &output));
  // Objects that were open before the run are left open, so a caller can write around the stream,
  // as the two markers do here.
  EXPECT_EQ(1, input.IsOpen());
  EXPECT_EQ(1, output.IsOpen());
  EXPECT_EQ(20000, input.Tell());
  ASSERT_EQ(0, output.WriteBuffer("END", 3) - 3);
  // Closing comes before GetMemory so that the bytes still waiting in the object are part of the
  // block.
  ASSERT_EQ(0, output.Close());
  const Bytes all(reinterpret_cast<const char *>(output.GetMemory()),
                  static_cast<size_t>(output.GetSize()));
  ASSERT_EQ("HDR", all.substr(0, 3));
  ASSERT_EQ("END", all.substr(all.size() - 3));
  const std::string stream = folder.File("stream");
  // Three bytes of marker at each end are cut off: the stream starts at offset 3 and is six bytes
  // shorter than the whole.
  kvtest::WriteFile(stream, all.substr(3, all.size() - 6));
  ASSERT_EQ(0, kvtest::RunPythonZlib({{"inflate", stream, folder.File("back")}}));
  EXPECT_TRUE(kvtest::ReadFile(folder.File("back")) == data);
}

// A small stream of zeros that expands a thousandfold into an output that refuses bytes
// after its first block: the run ends with the output's error without inflating the rest.
TEST_F(PkEngineTest, InflateStopsWhenTheOutputFails) {
  const std::string source = folder.File("zeros");
  kvtest::WriteFile(source, Bytes(20 * 1000 * 1000, '\0'));
  ASSERT_EQ(0, kvtest::RunPythonZlib({{"deflate:9", source, folder.File("bomb")}}));
  Bytes stream = kvtest::ReadFile(folder.File("bomb"));
  // The 20 million zero bytes are no longer needed once Python has compressed them.
  std::filesystem::remove(source);
  KVMemory input("bomb", stream.data(), static_cast<int32_t>(stream.size()));
  // Opened here so that it stays open after the run and Tell can show how far the engine read.
  ASSERT_EQ(0, input.Open());
  Bytes room(1000, 'r');
  // A block supplied by the caller has a fixed size of 1000 bytes, so the output cannot grow to
  // take the rest.
  KVMemory output("small", room.data(), static_cast<int32_t>(room.size()));
  KVPkDecompressor engine;
  const int32_t result = engine.Decompress(&input, &output, -1);
  EXPECT_LT(result, 0);
  EXPECT_EQ(output.GetStatusCode(), result);
  EXPECT_STREQ(output.GetStatus().GetStatusDetail(), engine.GetStatus().GetStatusDetail());
  // Input left unread shows that the run stopped early instead of inflating everything and
  // dropping it.
  EXPECT_LT(input.Tell(), static_cast<int32_t>(stream.size()));
}

// A window handler that runs during a run (storage objects pump messages after every
// flush) and closes the output makes zlib refuse to go on with the output sound. The run
// must then fail and name zlib's result rather than report an unfinished stream.
struct ClosingHook {
  // Not owned; the storage object must outlive the time the hook is installed.
  KVStorage *victim;
  int flushes;
};

void CloseOnSecondPump(void *context) {
  auto *hook = static_cast<ClosingHook *>(context);
  // The first flush goes through, so the run is well under way when the object closes. Testing for
  // exactly 2 closes it once; later calls only count.
  if (++hook->flushes == 2) hook->victim->Close();
}

TEST_F(PkEngineTest, DeflateFailingInMidStreamIsAFailureNamingZlibsResult) {
  Bytes data = kvtest::SampleData(200000, 6);
  KVMemory input("source.dat", data.data(), static_cast<int32_t>(data.size()));
  KVMemory output("out");
  ClosingHook hook{&output, 0};
  void *oldContext = nullptr;
  // The hook is global to the process, so the old one is saved and put back before the checks
  // below. Otherwise later tests would call a hook whose context was a local of this test.
  PlatPumpHook oldHook = PlatGetPumpHook(&oldContext);
  PlatSetPumpHook(CloseOnSecondPump, &hook);
  // Level 0 stores the data unshrunk, so 200000 bytes of input lead to enough output for a second
  // flush.
  KVPkCompressor engine(0, 15, 8);
  const int32_t result = engine.Compress(&input, &output);
  PlatSetPumpHook(oldHook, oldContext);
  EXPECT_EQ(KV_INTERNAL_ERROR, result);
  // The message takes its name from the input object, and -2 is zlib's Z_STREAM_ERROR.
  EXPECT_STREQ("Deflate failed compressing source.dat.  ZLIB returned -2",
               engine.GetStatus().GetStatusDetail());
}

// A handler that closes the output, or the input, during an inflation ends the run there:
// the decoder neither writes into the freed output buffer nor reads the freed input buffer
// (ASan builds watch both), and the output holds less than the whole.
TEST_F(PkEngineTest, InflateEndsWhenAHandlerClosesEitherObject) {
  const std::string source = folder.File("source");
  const Bytes data = kvtest::SampleData(200000, 6);
  kvtest::WriteFile(source, data);
  ASSERT_EQ(0, kvtest::RunPythonZlib({{"deflate:1", source, folder.File("stream")}}));
  for (bool closeInput : {false, true}) {
    KVFile input(folder.File("stream").c_str());
    KVMemory output("out");
    // Both objects are opened before the hook is installed, so the count starts with the run
    // itself.
    ASSERT_EQ(0, input.Open());
    ASSERT_EQ(0, output.Create(-1));
    // Casting one arm is enough to give both the common type KVStorage pointer.
    ClosingHook hook{closeInput ? static_cast<KVStorage *>(&input) : &output, 0};
    void *oldContext = nullptr;
    PlatPumpHook oldHook = PlatGetPumpHook(&oldContext);
    PlatSetPumpHook(CloseOnSecondPump, &hook);
    KVPkDecompressor engine;
    const int32_t result = engine.Decompress(&input, &output, -1);
    PlatSetPumpHook(oldHook, oldContext);
    // Either success or a negative error code is accepted; what matters is that the run ended and
    // the output is short.
    EXPECT_LE(result, 0) << closeInput;
    // Proves that the handler really closed the object; without this the test could pass with
    // nothing having happened.
    EXPECT_GE(hook.flushes, 2) << closeInput;
    EXPECT_EQ(0, hook.victim->IsOpen()) << closeInput;
    EXPECT_LT(output.GetSize(), static_cast<int32_t>(data.size())) << closeInput;
  }
}

}  // namespace

namespace {

// A 64 KiB tmpfs mounted in a fresh folder: writes succeed until it is full, then fail with
// ENOSPC. Tests that need it skip when the mount is refused (no privilege).
class SmallFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mountPoint = folder.File("small");
    std::filesystem::create_directory(mountPoint);
    const std::string command =
        "mount -t tmpfs -o size=64k kvsmall '" + mountPoint + "' 2>/dev/null";
    mounted = std::system(command.c_str()) == 0;
    // A skip in SetUp leaves out the test body, but TearDown still runs, so it has to look at
    // `mounted`.
    if (!mounted) GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  void TearDown() override {
    if (mounted) {
      // The lazy unmount detaches the file system even if something still uses it. It runs before
      // the fixture's members are destroyed, so the folder is no longer a mount point when it is
      // cleaned up.
      const std::string command = "umount -l '" + mountPoint + "'";
      EXPECT_EQ(0, std::system(command.c_str()));
    }
  }

  // A failed ASSERT inside this helper returns from the helper only, so the test goes on with the
  // next size.
  void FillTheDisk(size_t bytes);

  kvtest::TempFolder folder;
  std::string mountPoint;
  bool mounted = false;
};

// Random bytes do not compress, so every engine writes more than the file system holds.
// Files gather written blocks before they send them; an output smaller than what they gather
// fails only when the run sends the rest, and the run must still report it.
TEST_F(SmallFileSystemTest, EveryEngineReturnsTheOutputsErrorWhenTheDiskFills) {
  // Both sizes are above the 65536 bytes the file system can hold, so no run can fit its output.
  for (size_t bytes : {size_t{300000}, size_t{100000}}) {
    SCOPED_TRACE(bytes);
    FillTheDisk(bytes);
  }
}

void SmallFileSystemTest::FillTheDisk(size_t bytes) {
  Bytes data(bytes, '\0');
  // A fixed seed gives the same bytes in each run.
  uint32_t state = 12345;
  for (char &c : data) {
    state = state * 1103515245u + 12345u;
    // The unsigned product wraps at 32 bits, and the shift and cast pick bits 23 to 30. The low
    // bits of such a generator repeat after short periods and would let the data compress.
    c = static_cast<char>(state >> 23);
  }
  const std::string source = folder.File("source");
  kvtest::WriteFile(source, data);
  ASSERT_EQ(0, kvtest::RunPythonZlib({{"deflate:1", source, folder.File("stream")}}));

  // Exactly one of the two pointers is set in each case, and the code below chooses the direction
  // by it.
  struct Case {
    const char *engine;
    std::unique_ptr<KVCompressor> compressor;
    std::unique_ptr<KVDecompressor> decompressor;
  };
  Case cases[4];
  cases[0] = {"KVPkCompressor", std::make_unique<KVPkCompressor>(1, 15, 8), nullptr};
  cases[1] = {"KVCopyCompressor", std::make_unique<KVCopyCompressor>(), nullptr};
  cases[2] = {"KVPkDecompressor", nullptr, std::make_unique<KVPkDecompressor>()};
  cases[3] = {"KVCopyDecompressor", nullptr, std::make_unique<KVCopyDecompressor>()};
  for (Case &c : cases) {
    SCOPED_TRACE(c.engine);
    const std::string target = mountPoint + "/out";
    // The previous engine's file has to go first, or it would still fill the disk and this engine
    // could write nothing.
    std::filesystem::remove(target);
    KVFile output(target.c_str());
    int32_t result;
    const KVStatus *engineStatus;
    uint32_t crc;
    // Only the inflater needs deflate data as its input; the other three read the plain source.
    const bool inflating = c.decompressor && c.decompressor->GetTypeCode() == KV_ENGINE_DEFLATE;
    KVFile input(c.compressor || !inflating ? source.c_str() : folder.File("stream").c_str());
    // Opened beforehand so that the run leaves it open and the position can be checked below.
    ASSERT_EQ(0, input.Open());
    if (c.compressor) {
      result = c.compressor->Compress(&input, &output);
      engineStatus = &c.compressor->GetStatus();
      crc = input.GetCrc32();
    } else {
      result = c.decompressor->Decompress(&input, &output, -1);
      engineStatus = &c.decompressor->GetStatus();
      crc = output.GetCrc32();
    }
    EXPECT_EQ(KV_WRITE_ERROR, result);
    EXPECT_TRUE(HasCode(output.GetStatus(), KV_WRITE_ERROR));
    EXPECT_STREQ(output.GetStatus().GetStatusDetail(), engineStatus->GetStatusDetail());
    EXPECT_NE(nullptr, strstr(engineStatus->GetStatusDetail(), target.c_str()));
    // Part of the data reached the disk before it filled.
    EXPECT_GT(std::filesystem::file_size(target), 0u);
    EXPECT_LT(std::filesystem::file_size(target), data.size());
    // The copy engines go on reading to the end of the input after a failed write; the
    // deflate engines stop soon after the output fails rather than code the rest only to
    // drop it.
    const bool copying = (c.compressor ? c.compressor->GetTypeCode()
                                       : c.decompressor->GetTypeCode()) == KV_ENGINE_COPY;
    if (copying) {
      // Having read everything, the copy compressor must also have a CRC over the whole input,
      // although most of the output was lost.
      EXPECT_EQ(input.GetSize(), input.Tell());
      if (c.compressor) {
        EXPECT_EQ(CrcRegister(data), crc);
      }
    } else {
      // This is half of the 300000-byte input, so in that run an engine that read on to the end
      // would be caught.
      EXPECT_LT(input.Tell(), 150000);
    }
  }
}

}  // namespace
