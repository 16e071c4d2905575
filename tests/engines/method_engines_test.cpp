// Tests of the bzip2, LZMA, XZ and Zstandard engines: round trips, each library's own tool
// (and Python's zipfile and 7z for LZMA) as judges both ways, damaged and hostile streams,
// and memory refused through the allocation seam.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "engine_test_support.h"
#include "engines/method_engines.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/limited_output.h"
#include "storage/memory_storage.h"
#include "threads.h"
#include "zip_builder.h"
#include "zip_judges.h"

namespace {

using kvtest::Bytes;
using kvtest::CrcRegister;
using kvtest::HasCode;
using StreamEnd = KVDecompressor::StreamEnd;

struct Method {
  int32_t number;
  const char *typeString;
  int32_t lowest;
  int32_t defaultLevel;
  int32_t highest;
  const char *streamError;
};

constexpr Method kMethods[] = {
    {12, "bzip2", 1, 9, 9, "Error in bzip2 stream of %s"},
    {14, "LZMA", 0, 6, 9, "Error in LZMA stream of %s"},
    {93, "Zstandard", 1, 3, 19, "Error in Zstandard stream of %s"},
    {95, "XZ", 0, 6, 9, "Error in XZ stream of %s"},
};

// One of the four methods, which a build may lack.
bool OneOfTheFour(int32_t number) {
  for (const Method &method : kMethods)
    if (method.number == number) return true;
  return false;
}

// A memory object holding a copy of `bytes` (an empty copy reads as empty).
std::unique_ptr<KVMemory> Holding(const Bytes &bytes, const char *name = "in") {
  auto memory = std::make_unique<KVMemory>(name);
  EXPECT_EQ(0, memory->HoldCopy(bytes.data(), static_cast<int32_t>(bytes.size())));
  return memory;
}

Bytes Contents(const KVMemory &memory) {
  if (memory.GetMemory() == nullptr || memory.GetSize() <= 0) return Bytes();
  return Bytes(reinterpret_cast<const char *>(memory.GetMemory()), static_cast<size_t>(memory.GetSize()));
}

// The stream of `data` at `level`; the run must succeed and count the input in its CRC.
Bytes Compressed(int32_t method, int32_t level, const Bytes &data) {
  auto input = Holding(data, "source.txt");
  KVMemory output("stream");
  KVMethodCompressor engine(method, level);
  EXPECT_EQ(KV_SUCCESS, engine.Compress(input.get(), &output)) << kvtest::StatusText(engine);
  EXPECT_EQ(CrcRegister(data), input->GetCrc32());
  return Contents(output);
}

struct Expansion {
  int32_t result = 0;
  StreamEnd end = StreamEnd::kWhole;
  Bytes bytes;
  uint32_t crc = 0;
  int64_t consumed = 0;  // bytes of the input the run took
  std::string detail;
};

// Expands `stream` (with the member size given, or -1) into memory, through a bound when
// `bound` is not negative.
Expansion Expanded(int32_t method, const Bytes &stream, int64_t memberSize = -1, int64_t length = -1,
                   int64_t bound = -1) {
  auto input = Holding(stream);
  EXPECT_EQ(0, input->Open());
  KVMemory target("member.txt");
  KVMethodDecompressor engine(method);
  engine.SetMemberSize(memberSize);
  Expansion got;
  if (bound >= 0) {
    EXPECT_EQ(0, target.Create(-1));
    target.InitCrc32(0xFFFFFFFFu);
    KVLimitedOutput limited(&target, bound);
    got.result = engine.Decompress(input.get(), &limited, length);
    limited.Detach();
    got.crc = target.GetCrc32();
    target.Close();
  } else {
    got.result = engine.Decompress(input.get(), &target, length);
    got.crc = target.GetCrc32();
  }
  got.end = engine.LastStreamEnd();
  got.bytes = Contents(target);
  got.consumed = input->Tell();
  got.detail = engine.GetStatus().GetStatusDetail();
  return got;
}

const char *EndName(StreamEnd end) {
  switch (end) {
    case StreamEnd::kWhole: return "whole";
    case StreamEnd::kInvalid: return "invalid";
    case StreamEnd::kCut: return "cut";
    case StreamEnd::kFailed: return "failed";
  }
  return "?";
}

// ---- Names, codes, levels and spawns ---------------------------------------------------

TEST(MethodEngineSettings, EachMethodHasItsCodeNameDefaultLevelFlagsAndMessage) {
  for (const Method &method : kMethods) {
    SCOPED_TRACE(method.typeString);
    KVMethodCompressor compressor(method.number);
    KVMethodDecompressor decompressor(method.number);
    EXPECT_EQ(100 + method.number, compressor.GetTypeCode());
    EXPECT_EQ(100 + method.number, decompressor.GetTypeCode());
    EXPECT_STREQ(method.typeString, compressor.GetTypeString());
    EXPECT_STREQ(method.typeString, decompressor.GetTypeString());
    EXPECT_EQ(method.number, compressor.GetMethod());
    EXPECT_EQ(method.number, decompressor.GetMethod());
    EXPECT_EQ(method.defaultLevel, compressor.GetLevel());
    EXPECT_EQ(method.defaultLevel, KVMethodCompressor(method.number, KV_DEFAULT).GetLevel());
    EXPECT_EQ(method.highest, KVMethodCompressor(method.number, method.highest).GetLevel());
    EXPECT_EQ(method.number == 14 ? 0x0002 : 0, compressor.GetFormatFlags());
    EXPECT_STREQ(method.streamError, decompressor.StreamErrorMessage());
    EXPECT_EQ(-1, decompressor.GetMemberSize());
    EXPECT_EQ(KVMethodCompressor::Serves(method.number), KVMethodDecompressor::Serves(method.number));
  }
  // Other numbers: never served, and named as unknown.
  for (int32_t other : {0, 8, 9, 13, 98, 99, -1}) {
    EXPECT_FALSE(KVMethodCompressor::Serves(other)) << other;
    EXPECT_STREQ("???", KVMethodCompressor(other).GetTypeString()) << other;
  }
  // The base keeps the general message for engines of other formats.
  KVMethodDecompressor unknown(98);
  EXPECT_STREQ("Not extracted, invalid compressed data: %s", unknown.StreamErrorMessage());
}

TEST(MethodEngineSettings, SpawnsGiveTheSameMethodAndLevelForItsCodeOnly) {
  for (const Method &method : kMethods) {
    SCOPED_TRACE(method.typeString);
    const bool served = KVMethodCompressor::Serves(method.number);
    KVMethodCompressor prototype(method.number, method.lowest);
    KVMethodDecompressor expander(method.number);
    expander.SetMemberSize(1234);
    const int32_t own = 100 + method.number;
    for (int32_t code : {-1, own}) {
      std::unique_ptr<KVCompressor> compressor = prototype.Spawn(code);
      std::unique_ptr<KVDecompressor> decompressor = expander.Spawn(code);
      if (!served) {
        EXPECT_EQ(nullptr, compressor);
        EXPECT_EQ(nullptr, decompressor);
        continue;
      }
      auto *spawned = dynamic_cast<KVMethodCompressor *>(compressor.get());
      auto *spawnedExpander = dynamic_cast<KVMethodDecompressor *>(decompressor.get());
      ASSERT_NE(nullptr, spawned) << code;
      ASSERT_NE(nullptr, spawnedExpander) << code;
      EXPECT_EQ(method.number, spawned->GetMethod());
      EXPECT_EQ(method.lowest, spawned->GetLevel());
      EXPECT_EQ(method.number, spawnedExpander->GetMethod());
      // The member size belongs to one run of one engine.
      EXPECT_EQ(-1, spawnedExpander->GetMemberSize());
    }
    for (int32_t code : {0, 100, 108, 109, own - 1, own + 1, method.number, -2}) {
      EXPECT_EQ(nullptr, prototype.Spawn(code)) << code;
      EXPECT_EQ(nullptr, expander.Spawn(code)) << code;
    }
  }
}

TEST(MethodEngineSettings, LevelsOutsideTheRangeAndMethodsNotBuiltFailEveryRun) {
  struct Case {
    int32_t method;
    int32_t level;
    const char *detail;
  };
  const Case kCases[] = {
      {12, 0, "Error creating bzip2 engine: level 0 is not in 1..9"},
      {12, 10, "Error creating bzip2 engine: level 10 is not in 1..9"},
      {14, -1, "Error creating LZMA engine: level -1 is not in 0..9"},
      {95, 10, "Error creating XZ engine: level 10 is not in 0..9"},
      {93, 0, "Error creating Zstandard engine: level 0 is not in 1..19"},
      {93, 20, "Error creating Zstandard engine: level 20 is not in 1..19"},
      {98, 6, "No engine for ZIP method 98 in this build"},
      {8, KV_DEFAULT, "No engine for ZIP method 8 in this build"},
  };
  const Bytes data = kvtest::SomeText(5000);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.detail);
    if (OneOfTheFour(c.method) && !KVMethodCompressor::Serves(c.method)) continue;
    KVMethodCompressor engine(c.method, c.level);
    for (int run = 0; run < 2; ++run) {
      auto input = Holding(data);
      KVMemory output("out");
      EXPECT_EQ(KV_CANT_CREATE_ENGINE, engine.Compress(input.get(), &output));
      EXPECT_STREQ(c.detail, engine.GetStatus().GetStatusDetail());
      EXPECT_EQ(0, output.GetSize());
    }
  }
  KVMethodDecompressor unknown(98);
  auto input = Holding(data);
  KVMemory output("out");
  EXPECT_EQ(KV_CANT_CREATE_ENGINE, unknown.Decompress(input.get(), &output, -1));
  EXPECT_STREQ("No engine for ZIP method 98 in this build", unknown.GetStatus().GetStatusDetail());
  EXPECT_EQ(StreamEnd::kFailed, unknown.LastStreamEnd());
}

// ---- Round trips -----------------------------------------------------------------------

TEST(MethodEngineRoundTrip, EveryMethodGivesBackWhatItCompressedWithItsCrc) {
  // The large text at the lowest level only: LZMA's and XZ's default (6) takes seconds on it.
  struct Input {
    const char *what;
    Bytes bytes;
    bool everyLevel;
  };
  const Input kInputs[] = {
      {"empty", Bytes(), true},
      {"one byte", Bytes("x"), true},
      {"random 300 KB", kvtest::RandomBytes(300 * 1000), true},
      {"text 200 KB", kvtest::SomeText(200 * 1000, 6), true},
      {"text 2 MB", kvtest::SomeText(2 * 1000 * 1000), false},
  };
  for (const Method &method : kMethods) {
    if (!KVMethodCompressor::Serves(method.number)) continue;
    for (int32_t level : {method.lowest, method.defaultLevel}) {
      for (const Input &input : kInputs) {
        if (!input.everyLevel && level != method.lowest) continue;
        SCOPED_TRACE(testing::Message() << method.typeString << " level " << level << ", " << input.what);
        const Bytes stream = Compressed(method.number, level, input.bytes);
        ASSERT_FALSE(stream.empty());
        if (input.bytes.size() > 100000 && input.what[0] == 't') {
          EXPECT_LT(stream.size(), input.bytes.size() / 2);
        }
        // With the member's size known, as an archive gives it, and without.
        for (int64_t memberSize : {static_cast<int64_t>(input.bytes.size()), int64_t{-1}}) {
          const Expansion got = Expanded(method.number, stream, memberSize);
          EXPECT_EQ(KV_SUCCESS, got.result) << got.detail;
          EXPECT_EQ(StreamEnd::kWhole, got.end) << EndName(got.end);
          EXPECT_TRUE(got.bytes == input.bytes) << got.bytes.size();
          EXPECT_EQ(CrcRegister(input.bytes), got.crc);
          EXPECT_EQ(static_cast<int64_t>(stream.size()), got.consumed);
        }
      }
    }
  }
}

TEST(MethodEngineRoundTrip, TheHighestLevelsAndALengthWithinALargerInput) {
  const Bytes data = kvtest::SampleData(100000, 4);
  for (const Method &method : kMethods) {
    if (!KVMethodCompressor::Serves(method.number)) continue;
    SCOPED_TRACE(method.typeString);
    const Bytes stream = Compressed(method.number, method.highest, data);
    // The stream inside more bytes, as a member lies in its archive: the length bounds it.
    const Bytes around = stream + kvtest::RandomBytes(5000, 3);
    const Expansion got = Expanded(method.number, around, static_cast<int64_t>(data.size()),
                                   static_cast<int64_t>(stream.size()));
    EXPECT_EQ(KV_SUCCESS, got.result) << got.detail;
    EXPECT_EQ(StreamEnd::kWhole, got.end) << EndName(got.end);
    EXPECT_TRUE(got.bytes == data);
    EXPECT_EQ(static_cast<int64_t>(stream.size()), got.consumed);
    // A length of 0 moves nothing: no stream at all is a cut one.
    const Expansion none = Expanded(method.number, around, -1, 0);
    EXPECT_EQ(KV_SUCCESS, none.result);
    EXPECT_EQ(StreamEnd::kCut, none.end) << EndName(none.end);
    EXPECT_TRUE(none.bytes.empty());
    EXPECT_EQ(0, none.consumed);
  }
}

// Open objects stay open, the bytes a client left waiting go first, and the output holds
// the stream between them.
TEST(MethodEngineRoundTrip, OpenObjectsStayOpenAroundTheStream) {
  const Bytes data = kvtest::SomeText(30000, 2);
  for (const Method &method : kMethods) {
    if (!KVMethodCompressor::Serves(method.number)) continue;
    SCOPED_TRACE(method.typeString);
    auto input = Holding(data);
    KVMemory output("out");
    ASSERT_EQ(0, input->Open());
    ASSERT_EQ(0, output.Create(-1));
    ASSERT_EQ(3, output.WriteBuffer("HDR", 3));
    KVMethodCompressor engine(method.number, method.lowest);
    ASSERT_EQ(KV_SUCCESS, engine.Compress(input.get(), &output));
    EXPECT_EQ(1, input->IsOpen());
    EXPECT_EQ(1, output.IsOpen());
    ASSERT_EQ(3, output.WriteBuffer("END", 3));
    ASSERT_EQ(0, output.Close());
    const Bytes all = Contents(output);
    ASSERT_EQ("HDR", all.substr(0, 3));
    ASSERT_EQ("END", all.substr(all.size() - 3));
    const Expansion got = Expanded(method.number, all.substr(3, all.size() - 6));
    EXPECT_EQ(StreamEnd::kWhole, got.end) << EndName(got.end);
    EXPECT_TRUE(got.bytes == data);
  }
}

// Zstandard on worker threads: one frame, the same for every thread count.
TEST(MethodEngineRoundTrip, LargeZstandardInputsGiveOneStreamWhateverTheThreads) {
  if (!KVMethodCompressor::Serves(93)) GTEST_SKIP() << "this build has no Zstandard";
  const Bytes data = kvtest::SampleData(static_cast<size_t>(KVMethodCompressor::kZstdThreadedMinimum) + 300000, 9);
  Bytes first;
  for (const char *threads : {"1", "2", "4"}) {
    SCOPED_TRACE(threads);
    kvtest::ThreadsScope setting(threads);
    const Bytes stream = Compressed(93, 1, data);
    if (first.empty()) first = stream;
    EXPECT_TRUE(stream == first) << stream.size() << " and " << first.size();
  }
  const Expansion got = Expanded(93, first);
  EXPECT_EQ(StreamEnd::kWhole, got.end);
  EXPECT_TRUE(got.bytes == data);
}

// ---- Other tools as judges -------------------------------------------------------------

// The tool of each library that reads its raw stream, with its options both ways.
struct Tool {
  int32_t method;
  const char *program;
  const char *compress;  // ... -c < in > out
};
constexpr Tool kTools[] = {
    {12, "bzip2", "bzip2 -c -9"},
    {93, "zstd", "zstd -q -c -19"},
    {95, "xz", "xz -c -6"},
};

TEST(MethodEngineJudges, EachToolExpandsTheEnginesStreamsAndTheEngineExpandsTheTools) {
  kvtest::TempFolder folder;
  const Bytes data = kvtest::SampleData(200000, 5);
  const std::string source = folder.File("source");
  ASSERT_TRUE(kvtest::WriteFile(source, data));
  int judged = 0;
  for (const Tool &tool : kTools) {
    if (!KVMethodCompressor::Serves(tool.method) || !kvtest::HaveTool(tool.program)) continue;
    ++judged;
    SCOPED_TRACE(tool.program);
    const std::string ours = folder.File(std::string("ours.") + tool.program);
    ASSERT_TRUE(kvtest::WriteFile(ours, Compressed(tool.method, KV_DEFAULT, data)));
    const std::string back = folder.File("back");
    ASSERT_EQ(0, kvtest::Shell(std::string(tool.program) + " -d -c < " + kvtest::ShellQuote(ours) + " > " +
                               kvtest::ShellQuote(back)));
    EXPECT_TRUE(kvtest::ReadFile(back) == data);

    const std::string theirs = folder.File(std::string("theirs.") + tool.program);
    ASSERT_EQ(0, kvtest::Shell(std::string(tool.compress) + " < " + kvtest::ShellQuote(source) + " > " +
                               kvtest::ShellQuote(theirs)));
    const Bytes stream = kvtest::ReadFile(theirs);
    const Expansion got = Expanded(tool.method, stream, static_cast<int64_t>(data.size()));
    EXPECT_EQ(StreamEnd::kWhole, got.end) << EndName(got.end);
    EXPECT_TRUE(got.bytes == data);
    // Two of the tool's streams one after the other are one member's data too.
    const Expansion twice = Expanded(tool.method, stream + stream);
    EXPECT_EQ(StreamEnd::kWhole, twice.end) << EndName(twice.end);
    EXPECT_TRUE(twice.bytes == data + data);
  }
  if (judged == 0) GTEST_SKIP() << "none of bzip2, zstd and xz is installed, or the build has none of their methods";
}

// An archive of one member whose data is `stream`, as a peer's reader gets it.
void WriteMember(const std::string &path, uint16_t method, uint16_t flags, const Bytes &data, const Bytes &stream) {
  kvzipbuild::Member member;
  member.name = "member.bin";
  member.data = data;
  member.method = method;
  member.flags = flags;
  member.payload = stream;
  member.crc = kvzipbuild::Crc32(data);
  member.uncompressedSize = static_cast<uint32_t>(data.size());
  ASSERT_TRUE(kvzipbuild::WriteZip(path, kvzipbuild::BuildZip({member})));
}

// The data and sizes of the first member of a peer's archive, from its local header.
struct PeerMember {
  uint16_t flags = 0;
  uint16_t method = 0;
  Bytes stream;
  int64_t size = 0;
};

PeerMember FirstMember(const Bytes &archive) {
  PeerMember member;
  auto at16 = [&](size_t at) { return static_cast<uint16_t>(static_cast<uint8_t>(archive[at]) | static_cast<uint8_t>(archive[at + 1]) << 8); };
  auto at32 = [&](size_t at) { return static_cast<uint32_t>(at16(at)) | static_cast<uint32_t>(at16(at + 2)) << 16; };
  if (archive.size() < 30 || archive.compare(0, 4, "PK\3\4") != 0) return member;
  member.flags = at16(6);
  member.method = at16(8);
  member.size = at32(22);
  const size_t start = 30 + at16(26) + at16(28);
  member.stream = archive.substr(start, at32(18));
  return member;
}

TEST(MethodEngineJudges, PythonsZipfileAnd7zReadTheEnginesMembersAndTheEngineReadsTheirs) {
  kvtest::TempFolder folder;
  const Bytes data = kvtest::SampleData(150000, 6);
  const std::string source = folder.File("a.txt");
  ASSERT_TRUE(kvtest::WriteFile(source, data));
  const bool have7z = kvtest::HaveTool("7z");
  for (const Method &method : kMethods) {
    if (!KVMethodCompressor::Serves(method.number)) continue;
    SCOPED_TRACE(method.typeString);
    KVMethodCompressor compressor(method.number);
    const std::string ours = folder.File(std::string("ours-") + method.typeString + ".zip");
    WriteMember(ours, static_cast<uint16_t>(method.number), compressor.GetFormatFlags(), data,
                Compressed(method.number, KV_DEFAULT, data));
    // zipfile reads bzip2 and LZMA; 7z reads all four.
    if (method.number == 12 || method.number == 14) {
      EXPECT_EQ("", kvtest::ZipfileComplaint(ours));
    }
    if (have7z) {
      std::string said;
      EXPECT_EQ(0, kvtest::Shell("7z t " + kvtest::ShellQuote(ours), &said)) << said;
    }
  }

  // Their members: zipfile's bzip2 and LZMA, and 7z's with and without the end marker.
  struct Peer {
    int32_t method;
    const char *command;  // makes theirs.zip of a.txt in the folder
    uint16_t flags;
  };
  const Peer kPeers[] = {
      {12, "python3 -c \"import zipfile; zipfile.ZipFile('theirs.zip', 'w', zipfile.ZIP_BZIP2).write('a.txt')\"", 0},
      {14, "python3 -c \"import zipfile; zipfile.ZipFile('theirs.zip', 'w', zipfile.ZIP_LZMA).write('a.txt')\"", 2},
      {14, "7z a -tzip -mm=LZMA:eos=off theirs.zip a.txt", 0},
      {14, "7z a -tzip -mm=LZMA theirs.zip a.txt", 2},
      {12, "7z a -tzip -mm=BZip2 theirs.zip a.txt", 0},
      {95, "7z a -tzip -mm=XZ theirs.zip a.txt", 0},
  };
  for (const Peer &peer : kPeers) {
    if (!KVMethodCompressor::Serves(peer.method)) continue;
    if (std::strncmp(peer.command, "7z", 2) == 0 && !have7z) continue;
    SCOPED_TRACE(peer.command);
    std::filesystem::remove(folder.File("theirs.zip"));
    ASSERT_EQ(0, kvtest::Shell("cd " + kvtest::ShellQuote(folder.Text()) + " && " + peer.command + " > /dev/null"));
    const PeerMember member = FirstMember(kvtest::ReadFile(folder.File("theirs.zip")));
    ASSERT_EQ(peer.method, member.method);
    EXPECT_EQ(peer.flags, member.flags & 2);
    ASSERT_EQ(static_cast<int64_t>(data.size()), member.size);
    const Expansion got = Expanded(peer.method, member.stream, member.size);
    EXPECT_EQ(StreamEnd::kWhole, got.end) << EndName(got.end);
    EXPECT_TRUE(got.bytes == data);
    // Without the size, a stream without its end marker is cut short at the end of its bytes.
    if (peer.method == 14) {
      const Expansion unsized = Expanded(peer.method, member.stream);
      EXPECT_EQ(member.flags & 2 ? StreamEnd::kWhole : StreamEnd::kCut, unsized.end) << EndName(unsized.end);
      EXPECT_TRUE(unsized.bytes == data);
    }
  }
}

// ---- Damaged and hostile streams -------------------------------------------------------

TEST(MethodEngineDamage, FlippedCutAndTrailingBytesAreInvalidOrCut) {
  const Bytes data = kvtest::SomeText(200000, 8);
  for (const Method &method : kMethods) {
    if (!KVMethodCompressor::Serves(method.number)) continue;
    const Bytes stream = Compressed(method.number, method.lowest, data);
    Bytes flipped = stream;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    struct Case {
      const char *what;
      Bytes bytes;
      StreamEnd end;
    };
    const Case kCases[] = {
        {"a flipped byte", flipped, StreamEnd::kInvalid},
        {"half the stream", stream.substr(0, stream.size() / 2), StreamEnd::kCut},
        {"all but its last byte", stream.substr(0, stream.size() - 1), StreamEnd::kCut},
        {"its first 3 bytes", stream.substr(0, 3), StreamEnd::kCut},
        {"no byte", Bytes(), StreamEnd::kCut},
        {"garbage after it", stream + kvtest::SomeText(100, 5), StreamEnd::kInvalid},
        {"garbage alone", kvtest::RandomBytes(3000, 11), StreamEnd::kInvalid},
    };
    for (const Case &c : kCases) {
      for (int64_t memberSize : {static_cast<int64_t>(data.size()), int64_t{-1}}) {
        SCOPED_TRACE(testing::Message() << method.typeString << ", " << c.what << ", member size " << memberSize);
        const Expansion got = Expanded(method.number, c.bytes, memberSize);
        // Damage is the stream's end, not a failure of the run (as for deflate).
        EXPECT_EQ(KV_SUCCESS, got.result) << got.detail;
        EXPECT_EQ(c.end, got.end) << EndName(got.end);
        EXPECT_EQ(CrcRegister(got.bytes), got.crc);
        // What came out is the start of the data (a flipped byte may spoil what follows it).
        if (c.end == StreamEnd::kCut || c.bytes.size() > stream.size()) {
          EXPECT_TRUE(got.bytes == data.substr(0, got.bytes.size()));
        }
        if (c.bytes.size() < stream.size() / 2 + 1) {
          EXPECT_LT(got.bytes.size(), data.size());
        }
      }
    }
  }
}

// A bomb: 10 MB of zeros (with random bytes after them, so that the stream is long) into an
// output bounded at 10 KB. The run ends at the bound with the output's error, having taken
// only the first blocks of its input: the rest is not expanded.
TEST(MethodEngineDamage, ABombStopsAtTheOutputsBound) {
  const Bytes data = Bytes(10 * 1000 * 1000, '\0') + kvtest::RandomBytes(40000, 12);
  for (const Method &method : kMethods) {
    if (!KVMethodCompressor::Serves(method.number)) continue;
    SCOPED_TRACE(method.typeString);
    // bzip2's smallest blocks (100 000 bytes after its first run-length coding) end in the
    // zeros, so the first block expands to megabytes by itself.
    const Bytes stream = Compressed(method.number, method.lowest, data);
    ASSERT_GT(stream.size(), 40000u);
    const Expansion got = Expanded(method.number, stream, static_cast<int64_t>(data.size()), -1, 10000);
    EXPECT_EQ(KV_WRITE_ERROR, got.result) << got.detail;
    EXPECT_NE(std::string::npos, got.detail.find("expands past the 10000 bytes")) << got.detail;
    EXPECT_LE(got.bytes.size(), 10000u);
    EXPECT_TRUE(got.bytes == data.substr(0, got.bytes.size()));
    EXPECT_LT(got.consumed, static_cast<int64_t>(stream.size()) / 4) << got.consumed << " of " << stream.size();
  }
}

// The LZMA header: a properties size other than 5 is invalid data, properties no LZMA coder
// has are invalid too, and ones liblzma does not take (lc + lp above 4) leave the decoder
// unable to run. A dictionary over the limit is refused before it is allocated, unless the
// member's size is smaller: no dictionary larger than the member is needed.
TEST(MethodEngineDamage, LzmaHeadersAndDictionariesOverTheLimit) {
  if (!KVMethodCompressor::Serves(14)) GTEST_SKIP() << "this build has no LZMA";
  const Bytes data = kvtest::SomeText(20000, 3);
  const Bytes stream = Compressed(14, 6, data);
  ASSERT_EQ(5, stream[2]);
  ASSERT_EQ(0, stream[3]);
  auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes copy = stream;
    for (uint8_t b : bytes) copy[at++] = static_cast<char>(b);
    return copy;
  };
  const int64_t size = static_cast<int64_t>(data.size());
  struct Case {
    const char *what;
    Bytes bytes;
    int64_t memberSize;
    StreamEnd end;
    int32_t code;
    const char *detail;
  };
  const Case kCases[] = {
      {"properties size 4", patched(2, {4, 0}), size, StreamEnd::kInvalid, KV_SUCCESS, nullptr},
      {"properties size 261", patched(2, {5, 1}), size, StreamEnd::kInvalid, KV_SUCCESS, nullptr},
      {"properties byte 225", patched(4, {225}), size, StreamEnd::kInvalid, KV_SUCCESS, nullptr},
      {"lc 8 (lc + lp above 4)", patched(4, {8}), -1, StreamEnd::kFailed, KV_CANT_CREATE_ENGINE,
       "Error creating LZMA engine for member.txt.  liblzma returned 8"},
      {"a dictionary of 1 GiB", patched(5, {0, 0, 0, 0x40}), -1, StreamEnd::kFailed, KV_MEMORY_ALLOCATION_FAILURE,
       "Not enough memory to expand member.txt: its stream needs more than 256 MiB"},
      {"a dictionary of 4 GiB - 1", patched(5, {0xFF, 0xFF, 0xFF, 0xFF}), -1, StreamEnd::kFailed,
       KV_MEMORY_ALLOCATION_FAILURE, "Not enough memory to expand member.txt: its stream needs more than 256 MiB"},
      {"a dictionary of 1 GiB in a small member", patched(5, {0, 0, 0, 0x40}), size, StreamEnd::kWhole, KV_SUCCESS,
       nullptr},
      {"the header alone", stream.substr(0, 9), -1, StreamEnd::kCut, KV_SUCCESS, nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const Expansion got = Expanded(14, c.bytes, c.memberSize);
    EXPECT_EQ(c.code, got.result) << got.detail;
    EXPECT_EQ(c.end, got.end) << EndName(got.end);
    if (c.detail != nullptr) {
      EXPECT_EQ(c.detail, got.detail);
      EXPECT_TRUE(got.bytes.empty());
    }
    if (c.end == StreamEnd::kWhole) {
      EXPECT_TRUE(got.bytes == data);
    }
  }
}

// Windows and dictionaries over the limit in the other formats. The Zstandard frames are
// written here byte by byte: magic, a descriptor without content size, the window byte, and
// one raw block of "a".
TEST(MethodEngineDamage, ZstandardWindowsAndXzDictionariesOverTheLimit) {
  auto frame = [](uint8_t window) {
    return Bytes("\x28\xB5\x2F\xFD\x00", 5) + static_cast<char>(window) + Bytes("\x09\x00\x00" "a", 4);
  };
  if (KVMethodCompressor::Serves(93)) {
    // Window log 10 + exponent: 0x50 is 2^20, 0x90 is 2^28.
    const Expansion small = Expanded(93, frame(0x50));
    EXPECT_EQ(StreamEnd::kWhole, small.end) << EndName(small.end) << small.detail;
    EXPECT_EQ("a", small.bytes);
    const Expansion large = Expanded(93, frame(0x90));
    EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, large.result);
    EXPECT_EQ(StreamEnd::kFailed, large.end) << EndName(large.end);
    EXPECT_EQ("Not enough memory to expand member.txt: its stream needs more than 128 MiB", large.detail);
    // A skippable frame before it is passed over.
    const Bytes skippable = Bytes("\x50\x2A\x4D\x18\x03\x00\x00\x00xyz", 11);
    const Expansion skipped = Expanded(93, skippable + frame(0x50) + skippable);
    EXPECT_EQ(StreamEnd::kWhole, skipped.end) << EndName(skipped.end);
    EXPECT_EQ("a", skipped.bytes);
  }
  if (KVMethodCompressor::Serves(95)) {
    // The LZMA2 dictionary byte of the first block header (after the 12-byte stream header:
    // size, flags, filter 0x21, properties size 1, properties), with the header's CRC-32.
    Bytes stream = Compressed(95, 0, kvtest::SomeText(5000, 4));
    ASSERT_EQ(0x21, stream[14]);
    ASSERT_EQ(1, stream[15]);
    stream[16] = 40;  // 4 GiB - 1
    const size_t headerSize = (static_cast<uint8_t>(stream[12]) + 1) * 4;
    kvzipbuild::Poke32(stream, 12 + headerSize - 4, kvzipbuild::Crc32(stream.substr(12, headerSize - 4)));
    const Expansion got = Expanded(95, stream, 5000);
    EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, got.result);
    EXPECT_EQ(StreamEnd::kFailed, got.end) << EndName(got.end);
    EXPECT_EQ("Not enough memory to expand member.txt: its stream needs more than 256 MiB", got.detail);
    EXPECT_TRUE(got.bytes.empty());
  }
}

// ---- Storage failures and memory refused -----------------------------------------------

TEST(MethodEngineFailures, AFullDeviceGivesTheOutputsErrorAndInputErrorsMoveNothing) {
  const Bytes data = kvtest::RandomBytes(100000, 13);
  for (const Method &method : kMethods) {
    if (!KVMethodCompressor::Serves(method.number)) continue;
    SCOPED_TRACE(method.typeString);
    {
      auto input = Holding(data);
      KVFile full("/dev/full");
      KVMethodCompressor engine(method.number, method.lowest);
      EXPECT_EQ(KV_WRITE_ERROR, engine.Compress(input.get(), &full));
      EXPECT_NE(nullptr, strstr(engine.GetStatus().GetStatusDetail(), "/dev/full"));
    }
    {
      auto input = Holding(Compressed(method.number, method.lowest, data));
      KVFile full("/dev/full");
      KVMethodDecompressor engine(method.number);
      EXPECT_EQ(KV_WRITE_ERROR, engine.Decompress(input.get(), &full, -1));
      EXPECT_STREQ(full.GetStatus().GetStatusDetail(), engine.GetStatus().GetStatusDetail());
    }
    {
      auto input = Holding(data);
      KVMemory output("out");
      input->ReportErrorText(KV_SEEK_ERROR, "seek went wrong");
      KVMethodCompressor engine(method.number);
      EXPECT_EQ(KV_SEEK_ERROR, engine.Compress(input.get(), &output));
      EXPECT_STREQ("seek went wrong", engine.GetStatus().GetStatusDetail());
      EXPECT_EQ(0, output.GetSize());
      KVMethodDecompressor expander(method.number);
      EXPECT_EQ(KV_SEEK_ERROR, expander.Decompress(input.get(), &output, -1));
      EXPECT_EQ(0, output.GetSize());
    }
  }
}

// Each allocation of a run refused in turn (the libraries' memory comes through the seam):
// the run either succeeds with the whole data or fails with a lack of memory, and never
// leaves a finished-looking stream behind a failure.
TEST(MethodEngineFailures, MemoryRefusedAtEachAllocationFailsCleanly) {
  const Bytes data = kvtest::SomeText(50000, 14);
  for (const Method &method : kMethods) {
    if (!KVMethodCompressor::Serves(method.number)) continue;
    SCOPED_TRACE(method.typeString);
    const Bytes stream = Compressed(method.number, method.lowest, data);
    bool compressorFailed = false;
    bool decompressorFailed = false;
    for (int32_t successes = 0;; ++successes) {
      SCOPED_TRACE(successes);
      auto input = Holding(data);
      KVMemory output("out");
      ASSERT_EQ(0, input->Open());
      ASSERT_EQ(0, output.Create(-1));
      KVMethodCompressor compressor(method.number, method.lowest);
      KVFailAllocations(successes, 1);
      const int32_t compressed = compressor.Compress(input.get(), &output);
      const int32_t refusedCompressing = KVAllocationsRefused();
      KVFailAllocations(-1);
      output.Close();

      auto packed = Holding(stream);
      KVMemory target("member.txt");
      ASSERT_EQ(0, packed->Open());
      ASSERT_EQ(0, target.Create(-1));
      KVMethodDecompressor decompressor(method.number);
      KVFailAllocations(successes, 1);
      const int32_t expanded = decompressor.Decompress(packed.get(), &target, -1);
      const int32_t refusedExpanding = KVAllocationsRefused();
      KVFailAllocations(-1);
      target.Close();

      // A refusal falls on the library's memory (the engine's message) or on the output's
      // block growing (the output's message; a block that cannot double may still grow as
      // much as needed, and the run goes on).
      if (compressed == KV_SUCCESS) {
        EXPECT_TRUE(Expanded(method.number, Contents(output)).bytes == data);
      } else {
        EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, compressed) << kvtest::StatusText(compressor);
        EXPECT_GT(refusedCompressing, 0);
        if (!output.GetStatus().IsError()) {
          compressorFailed = true;
          EXPECT_STREQ("Not enough memory to compress in", compressor.GetStatus().GetStatusDetail());
        }
      }
      if (expanded == KV_SUCCESS) {
        EXPECT_EQ(StreamEnd::kWhole, decompressor.LastStreamEnd());
        EXPECT_TRUE(Contents(target) == data);
      } else {
        EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, expanded) << kvtest::StatusText(decompressor);
        EXPECT_GT(refusedExpanding, 0);
        if (!target.GetStatus().IsError()) {
          decompressorFailed = true;
          EXPECT_EQ(StreamEnd::kFailed, decompressor.LastStreamEnd());
          EXPECT_STREQ("Not enough memory to expand member.txt", decompressor.GetStatus().GetStatusDetail());
        }
      }
      if (refusedCompressing == 0 && refusedExpanding == 0) break;
    }
    // Some refusals fell on the library's own memory, in both directions.
    EXPECT_TRUE(compressorFailed);
    EXPECT_TRUE(decompressorFailed);
  }
}

}  // namespace
