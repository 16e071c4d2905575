// Tests of the KVStorage base: buffered transfer, Tell, Idle, CRC-32, the sticky status,
// integer formats, counted strings and the guards, on real files and memory blocks.
#include "storage/storage.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"
#include "storage/monitor.h"
#include "storage_test_util.h"
#include "test_data.h"

namespace {

using kvtest::StatusText;
using kvtest::Pattern;
using kvtest::ReadFile;
using kvtest::WriteFile;

class StorageTest : public kvtest::StorageFolderTest {};

// A memory object opened over a copy of `bytes`.
struct MemoryOver {
  // The size given to the memory object leaves out the spare byte, so reads end where `bytes`
  // ends. The result of Open is dropped here; a failure stays in the object's status.
  explicit MemoryOver(const std::string &bytes)
      : data(Terminated(bytes)), memory("m", data.data(), static_cast<int32_t>(bytes.size())) {
    memory.Open();
  }
  // One spare byte, so that even an empty block has an address.
  static std::vector<char> Terminated(const std::string &bytes) {
    std::vector<char> copy(bytes.begin(), bytes.end());
    copy.push_back('\0');
    return copy;
  }
  // Must stay declared before `memory`: members are initialised in declaration order, and the
  // memory object's constructor is given this vector's address.
  std::vector<char> data;
  KVMemory memory;
};

// The bytes a memory object holds after Close.
std::string Contents(const KVMemory &memory) {
  // Built from pointer and size, since the contents may hold zero bytes that would end a plain C
  // string.
  return std::string(reinterpret_cast<const char *>(memory.GetMemory()), static_cast<size_t>(memory.GetMemorySize()));
}

TEST_F(StorageTest, NewObjectsAreClosedWithUnknownSize) {
  KVFile file("x.dat");
  KVMemory memory("m");
  // Going through base pointers checks that both kinds start from the same state, which the base
  // sets up before anything is opened. The CRC register starts with all bits set.
  for (KVStorage *s : std::vector<KVStorage *>{&file, &memory}) {
    EXPECT_EQ(-1, s->GetSize());
    EXPECT_EQ(0, s->IsOpen());
    EXPECT_EQ(0, s->Tell());
    EXPECT_EQ(0, s->GetStatusCode());
    EXPECT_EQ(0xFFFFFFFFu, s->GetCrcRegister());
    EXPECT_EQ(4096, s->GetBufferSize());
    EXPECT_EQ(0, s->TimeDate().year);
    EXPECT_EQ(0, s->Attributes().PackedAttributes());
  }
  EXPECT_EQ(KV_STORAGE_FILE, file.GetType());
  EXPECT_EQ(KV_STORAGE_MEMORY, memory.GetType());
}

TEST_F(StorageTest, ReadingByteByByteRunsIdleOncePerLoad) {
  const std::string bytes = Pattern(10000);
  WriteFile("in.dat", bytes);
  KVFile file("in.dat");
  ASSERT_EQ(0, file.Open()) << StatusText(file);
  kvtest::PumpCounter pump;
  std::string read;
  // Must be wider than a byte: the value 0xFF has to stay apart from the -1 that marks the end.
  int32_t c;
  while ((c = file.ReadChar()) >= 0) read.push_back(static_cast<char>(c));
  EXPECT_EQ(-1, c);
  EXPECT_EQ(bytes, read);
  // The attempt that finds the end of the data does not run Idle, otherwise the count would be 4.
  EXPECT_EQ(3, pump.calls);  // 4096, 4096 and 1808 bytes
  EXPECT_EQ(0, file.GetStatusCode());
  EXPECT_EQ(10000, file.Tell());
  EXPECT_EQ(-1, file.ReadChar());  // still the end, status untouched
  EXPECT_EQ(0, file.GetStatusCode());
}

// A short count is the only sign that the data ran out, as the status stays 0. The row asking for
// 4097 of 4096 bytes has the end fall exactly on a buffer boundary, so the missing byte is noticed
// only by a further load that brings nothing.
TEST_F(StorageTest, ReadBufferStopsAtTheEnd) {
  struct Case {
    size_t objectSize;
    int32_t asked;
    int32_t delivered;
  };
  constexpr Case kCases[] = {{3000, 5000, 3000}, {3000, 3000, 3000}, {10000, 9000, 9000},
                             {4096, 4097, 4096}, {0, 10, 0},         {8192, 8192, 8192}};
  for (const Case &c : kCases) {
    const std::string bytes = Pattern(c.objectSize, 7);
    WriteFile("r.dat", bytes);
    KVFile file("r.dat");
    ASSERT_EQ(0, file.Open());
    std::string out(static_cast<size_t>(c.asked), '\0');
    EXPECT_EQ(c.delivered, file.ReadBuffer(out.data(), c.asked)) << c.objectSize << "/" << c.asked;
    EXPECT_EQ(bytes.substr(0, static_cast<size_t>(c.delivered)), out.substr(0, static_cast<size_t>(c.delivered)));
    EXPECT_EQ(c.delivered, file.Tell());
    EXPECT_EQ(0, file.GetStatusCode());
  }
}

// The first ReadChar loads 4096 bytes and takes one. The block read must therefore use up the 4095
// still in the buffer before it fetches 905 more, and the final loop must go on at byte 5001.
TEST_F(StorageTest, MixedByteAndBlockReads) {
  const std::string bytes = Pattern(9000, 3);
  MemoryOver m(bytes);
  std::string out;
  out.push_back(static_cast<char>(m.memory.ReadChar()));
  std::string block(5000, '\0');
  ASSERT_EQ(5000, m.memory.ReadBuffer(block.data(), 5000));
  out += block;
  int32_t c;
  while ((c = m.memory.ReadChar()) >= 0) out.push_back(static_cast<char>(c));
  EXPECT_EQ(bytes, out);
}

TEST_F(StorageTest, WritingFlushesWhenTheBufferIsFull) {
  KVFile file("out.dat");
  ASSERT_EQ(0, file.Create(-1)) << StatusText(file);
  kvtest::PumpCounter pump;
  // WriteChar returns the byte as stored, 0 to 255, so a caller can tell success from a negative
  // status. The 4096th byte fills the buffer without flushing it, since the flush waits until room
  // is needed.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(i & 0xFF, file.WriteChar(i));
  EXPECT_EQ(0, pump.calls);
  EXPECT_EQ(4096, file.Tell());
  EXPECT_EQ(0x41, file.WriteChar(0x141));  // low 8 bits
  EXPECT_EQ(1, pump.calls);                // one flush, when the 4097th byte arrived
  // While writing, Tell is the medium position plus the waiting bytes: 4096 + 1.
  EXPECT_EQ(4097, file.Tell());
  EXPECT_EQ(4096, file.MediumPosition());
  EXPECT_EQ(1, file.WaitingToWrite());
  // Close has to write the last waiting byte, which the size and the file contents below confirm.
  EXPECT_EQ(0, file.Close());
  EXPECT_EQ(4097, file.GetSize());
  std::string expected;
  for (int i = 0; i < 4096; ++i) expected.push_back(static_cast<char>(i));
  expected.push_back('A');
  EXPECT_EQ(expected, ReadFile("out.dat"));
}

TEST_F(StorageTest, WriteBufferAcrossBuffers) {
  const std::string bytes = Pattern(20000, 5);
  KVMemory memory("m");
  ASSERT_EQ(0, memory.Create(-1));
  // One byte ahead of the block puts it out of step with the buffer: only 4095 of its bytes fit
  // before the first flush.
  EXPECT_EQ('x', memory.WriteChar('x'));
  EXPECT_EQ(20000, memory.WriteBuffer(bytes.data(), 20000));
  EXPECT_EQ(20001, memory.Tell());
  EXPECT_EQ(0, memory.Close());
  EXPECT_EQ("x" + bytes, Contents(memory));
}

TEST_F(StorageTest, TellFollowsSeeksAndReads) {
  MemoryOver m(Pattern(10000));
  EXPECT_EQ(0, m.memory.Seek(5000));
  EXPECT_EQ(5000, m.memory.Tell());
  m.memory.ReadChar();
  // While reading, Tell is the medium position less the bytes not yet taken: the load moved the
  // medium to 9096, and 4095 bytes are still in the buffer, which gives 5001.
  EXPECT_EQ(5001, m.memory.Tell());
  EXPECT_EQ(5000 + 4096, m.memory.MediumPosition());
}

// The register is kept without the final complement of the standard CRC-32, so callers have to
// invert it themselves. With no data it stays at all ones, whose complement is zlib's 0 for an
// empty input. The sizes lie on and around the buffer length.
TEST_F(StorageTest, CrcRegisterIsTheComplementOfZlibsCrc) {
  struct Case {
    size_t size;
  };
  constexpr Case kCases[] = {{0}, {1}, {4095}, {4096}, {10000}, {20000}};
  for (const Case &c : kCases) {
    const std::string bytes = Pattern(c.size, 11);
    const uint32_t standard = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
    WriteFile("c.dat", bytes);
    KVFile file("c.dat");
    ASSERT_EQ(0, file.Open());
    // Accumulation has to start before the first load, because bytes are counted when a block is
    // loaded.
    EXPECT_EQ(0xFFFFFFFFu, file.InitCrc32(0xFFFFFFFFu));
    while (file.ReadChar() >= 0) {
    }
    // Besides returning the register, GetCrc32 ends the accumulation; a new sum needs another
    // InitCrc32.
    const uint32_t reg = file.GetCrc32();
    EXPECT_EQ(standard, ~reg) << c.size;
    if (c.size > 0) {
      EXPECT_NE(standard, reg);
    }
    EXPECT_FALSE(file.IsCrcAccumulating());
  }
  // The check value of the standard CRC-32.
  EXPECT_EQ(~0xCBF43926u, KVStorage::UpdateCrc32(0xFFFFFFFFu, "123456789", 9));
}

// The routine behind every block's CRC (ISA-L's or zlib's, as built) keeps the register
// form: known check values, then zlib as the judge over lengths and alignments that reach
// every tail and folding path, seeds other than all ones, and updates split anywhere.
TEST_F(StorageTest, UpdateCrc32KeepsTheRegisterOfZlibsCrc) {
  struct Vector {
    const char *text;
    uint32_t crc;  // the standard CRC-32, complemented when finished
  };
  constexpr Vector kVectors[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"message digest", 0x20159D7Fu},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Vector &v : kVectors)
    EXPECT_EQ(~v.crc, KVStorage::UpdateCrc32(0xFFFFFFFFu, v.text, std::strlen(v.text))) << v.text;

  // The 64 extra bytes keep every read inside the block: the largest offset is 63 and the longest
  // length 300000.
  const std::string bytes = kvtest::RandomBytes(300000 + 64, 20);
  const std::vector<uint8_t> block(bytes.begin(), bytes.end());
  // zlib's crc32 takes and returns the finished, complemented value. Inverting on the way in and
  // out turns it into a function on the register, so a seed of all ones becomes zlib's starting
  // value 0.
  auto zlibRegister = [](uint32_t reg, const uint8_t *data, size_t count) {
    return ~static_cast<uint32_t>(crc32(~reg & 0xFFFFFFFFul, data, static_cast<uInt>(count)));
  };
  constexpr size_t kFixedLengths[] = {0, 1, 2, 3, 7, 8, 15, 16, 31, 32, 63, 64, 127, 128, 255, 256,
                                      257, 1023, 1024, 4095, 4096, 4097, 65536, 300000};
  std::vector<size_t> lengths(std::begin(kFixedLengths), std::end(kFixedLengths));
  for (int i = 0; i < 200; ++i) lengths.push_back(random() % 70000);
  for (size_t length : lengths) {
    const size_t offset = random() % 64;
    const uint8_t *data = block.data() + offset;
    // Other seeds stand for a sum carried over from earlier data, which a routine that assumes a
    // fresh start would get wrong.
    const uint32_t seed = length % 3 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(random());
    const uint32_t whole = KVStorage::UpdateCrc32(seed, data, length);
    EXPECT_EQ(zlibRegister(seed, data, length), whole) << length << " at " << offset;
    // The cut may be 0 or the full length, so an update with no bytes must hand back the register
    // unchanged.
    const size_t cut = length == 0 ? 0 : random() % (length + 1);
    EXPECT_EQ(whole, KVStorage::UpdateCrc32(KVStorage::UpdateCrc32(seed, data, cut), data + cut,
                                            length - cut))
        << length << " cut at " << cut;
  }
}

// The sum follows what was loaded, not what the caller has taken. Read in the middle of an object,
// the register already covers bytes that ReadChar has yet to deliver, so it matches the caller's
// data only at a block boundary or at the end.
TEST_F(StorageTest, CrcCountsWholeLoadedBlocks) {
  const std::string bytes = Pattern(6000, 2);
  MemoryOver m(bytes);
  m.memory.InitCrc32(0xFFFFFFFFu);
  m.memory.ReadChar();  // one byte taken, 4096 loaded
  const uint32_t expected = ~static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), 4096));
  EXPECT_EQ(expected, m.memory.GetCrc32());
}

TEST_F(StorageTest, GetCrc32AfterWritingCountsWaitingBytes) {
  const std::string bytes = Pattern(5000, 9);
  KVFile file("w.dat");
  ASSERT_EQ(0, file.Create(-1));
  file.InitCrc32(0xFFFFFFFFu);
  file.WriteBuffer(bytes.data(), 5000);
  // The first 4096 of the 5000 bytes have been flushed, which leaves 904.
  EXPECT_EQ(904, file.WaitingToWrite());
  const uint32_t expected = ~static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), 5000));
  // Written bytes enter the sum when they are flushed, so GetCrc32 flushes the waiting ones first.
  // Without that the register would cover only 4096 bytes.
  EXPECT_EQ(expected, file.GetCrc32());
  EXPECT_EQ(0, file.WaitingToWrite());
  // Accumulation is off now: later bytes do not change the register.
  file.WriteChar('z');
  file.FlushBuffer();
  EXPECT_EQ(expected, file.GetCrcRegister());
}

// Counts the host calls that reach the medium.
int mediumCalls = 0;

TEST_F(StorageTest, NegativeStatusStopsEveryMediumOperation) {
  WriteFile("s.dat", "abc");
  kvtest::HostTableGuard guard;
  // The counter lives at namespace scope and outlasts the test, so a repeated run would otherwise
  // start from the old total.
  mediumCalls = 0;
  // Each replacement counts the call and passes it on to the POSIX version, so the file still
  // works once the status is cleared. The lambdas capture nothing and therefore need a counter
  // outside the test.
  kvHostFiles.openExisting = [](const char *n, bool r) { ++mediumCalls; return kvPosixHostFiles.openExisting(n, r); };
  kvHostFiles.create = [](const char *n, bool e) { ++mediumCalls; return kvPosixHostFiles.create(n, e); };
  kvHostFiles.read = [](int32_t h, void *d, int32_t c, int64_t o) {
    ++mediumCalls;
    return kvPosixHostFiles.read(h, d, c, o);
  };
  kvHostFiles.write = [](int32_t h, const void *d, int32_t c, int64_t o) {
    ++mediumCalls;
    return kvPosixHostFiles.write(h, d, c, o);
  };
  kvHostFiles.seek = [](int32_t h, int64_t p) { ++mediumCalls; return kvPosixHostFiles.seek(h, p); };

  KVFile file("s.dat");
  // The object is still closed at this point. Each call below must give back this code without
  // trying its work, and no call may replace it with an error of its own.
  file.ReportError(KV_USER_ABORT, "stop");
  EXPECT_EQ(KV_USER_ABORT, file.Open());
  EXPECT_EQ(KV_USER_ABORT, file.Create(-1));
  EXPECT_EQ(KV_USER_ABORT, file.LoadBuffer(0));
  EXPECT_EQ(KV_USER_ABORT, file.FlushBuffer());
  EXPECT_EQ(KV_USER_ABORT, file.Seek(1));
  // WriteBuffer reports a count, so the refusal shows as 0 bytes and the reason has to be read
  // from the status.
  EXPECT_EQ(0, file.WriteBuffer("x", 1));
  EXPECT_EQ(0, mediumCalls);
  EXPECT_EQ(0, file.IsOpen());
  // Create would have emptied the file had it reached the medium.
  EXPECT_EQ("abc", ReadFile("s.dat"));

  // After ClearError the same object works again.
  EXPECT_EQ(0, file.ClearStatus());
  EXPECT_EQ(0, file.Open()) << StatusText(file);
  EXPECT_EQ('a', file.ReadChar());
  EXPECT_GT(mediumCalls, 0);
}

// An error blocks the medium but not the buffer. All six bytes were loaded by the first ReadChar,
// so 'b' can still be served, and 'q' is accepted because there is room. Success from a byte
// transfer is thus no proof of a good status; the refusal comes with the flush.
TEST_F(StorageTest, ByteTransfersServeTheBufferDespiteAnError) {
  MemoryOver m("abcdef");
  EXPECT_EQ('a', m.memory.ReadChar());
  m.memory.ReportError(KV_USER_ABORT, nullptr);
  EXPECT_EQ('b', m.memory.ReadChar());  // still in the buffer
  KVMemory out("o");
  ASSERT_EQ(0, out.Create(-1));
  out.ReportError(KV_USER_ABORT, nullptr);
  EXPECT_EQ('q', out.WriteChar('q'));
  EXPECT_EQ(KV_USER_ABORT, out.FlushBuffer());
}

// Byte calls return the negative status itself, while block calls return the count 0 and leave the
// reason in the status. A ReadChar loop that stops below zero therefore ends on an error as well
// as on the end of data, and only the status tells them apart.
TEST_F(StorageTest, TransfersOnAClosedObjectFailWithAStatus) {
  KVFile file("never.dat");
  EXPECT_EQ(KV_READ_ERROR, file.ReadChar());
  EXPECT_STREQ("Read failure on never.dat.  errno = 9", file.GetStatus().GetStatusDetail());
  KVMemory memory("m");
  EXPECT_EQ(KV_WRITE_ERROR, memory.WriteChar('a'));
  EXPECT_STREQ("Write failure on m.  result = -1, errno = 9", memory.GetStatus().GetStatusDetail());
  KVMemory other("o");
  EXPECT_EQ(0, other.WriteBuffer("abc", 3));
  EXPECT_EQ(KV_WRITE_ERROR, other.GetStatusCode());
  char sink[4];
  KVMemory reader("r");
  EXPECT_EQ(0, reader.ReadBuffer(sink, 4));
  EXPECT_EQ(KV_READ_ERROR, reader.GetStatusCode());
  EXPECT_FALSE(kvtest::Exists("never.dat"));
}

// The same shortage strikes at different places: the constructor needs memory for the name, while
// the transfer buffer is allocated in Open or Create. An allocation failure is armed just before
// the step that should meet it.
TEST_F(StorageTest, NoMemoryForTheBufferOrTheName) {
  KVFailAllocations(0);
  KVFile unnamed("n.dat");
  EXPECT_EQ(KV_CANT_ALLOCATE_BUFFER, unnamed.GetStatusCode());
  EXPECT_STREQ("Allocation of buffer failed in KVStorage constructor", unnamed.GetStatus().GetStatusDetail());
  EXPECT_STREQ("", unnamed.GetName());

  KVMemory memory("m");
  KVFailAllocations(0);
  EXPECT_EQ(KV_CANT_ALLOCATE_BUFFER, memory.Create(-1));
  EXPECT_STREQ("Allocation of buffer failed in Open()", memory.GetStatus().GetStatusDetail());
  // The memory object stays closed after the failure, in contrast to the file below.
  EXPECT_EQ(0, memory.IsOpen());

  WriteFile("b.dat", "xyz");
  KVFile file("b.dat");
  KVFailAllocations(0);
  EXPECT_EQ(KV_CANT_ALLOCATE_BUFFER, file.Open());
  EXPECT_STREQ("Allocation of buffer failed in Open()", file.GetStatus().GetStatusDetail());
  EXPECT_EQ(3, file.GetSize());  // the rest of Open still ran
  EXPECT_NE(-1, file.handle);
  // Close gives back the earlier error but still releases the handle, so it has to be called even
  // after a failed Open.
  EXPECT_EQ(KV_CANT_ALLOCATE_BUFFER, file.Close());
  EXPECT_EQ(-1, file.handle);
}

// Pk puts the low byte first and Vx the high byte first. The short writers take a 32-bit value and
// keep its low 16 bits: 0x7FFF0102 is written as 02 01.
TEST_F(StorageTest, IntegerWritersPutTheirByteOrder) {
  struct Case {
    const char *what;
    // A pointer to a member function lets one loop drive all the writers. They return a status, 0
    // here, and not the number of bytes written.
    int32_t (KVStorage::*write)(int32_t);
    int32_t value;
    std::string bytes;
  };
  const Case kCases[] = {
      {"PkLong", &KVStorage::WritePkLong, 0x12345678, std::string("\x78\x56\x34\x12", 4)},
      {"VxLong", &KVStorage::WriteVxLong, 0x12345678, std::string("\x12\x34\x56\x78", 4)},
      {"PkShort", &KVStorage::WritePkShort, 0xABCD, std::string("\xCD\xAB", 2)},
      {"VxShort", &KVStorage::WriteVxShort, 0xABCD, std::string("\xAB\xCD", 2)},
      {"PkShort high bits", &KVStorage::WritePkShort, 0x7FFF0102, std::string("\x02\x01", 2)},
      {"PkLong negative", &KVStorage::WritePkLong, -2, std::string("\xFE\xFF\xFF\xFF", 4)},
  };
  for (const Case &c : kCases) {
    KVMemory memory("m");
    ASSERT_EQ(0, memory.Create(-1));
    EXPECT_EQ(0, (memory.*c.write)(c.value)) << c.what;
    memory.Close();
    EXPECT_EQ(c.bytes, Contents(memory)) << c.what;
  }
}

TEST_F(StorageTest, IntegerReadersAssembleTheirByteOrder) {
  // Two 4-byte and two 2-byte values, read one after the other, so a reader that took too many or
  // too few bytes would spoil those behind it.
  MemoryOver m(std::string("\x78\x56\x34\x12\x12\x34\x56\x78\xCD\xAB\xAB\xCD", 12));
  int32_t longValue = 0;
  int16_t shortValue = 0;
  EXPECT_EQ(0, m.memory.ReadPkLong(&longValue));
  EXPECT_EQ(0x12345678, longValue);
  EXPECT_EQ(0, m.memory.ReadVxLong(&longValue));
  EXPECT_EQ(0x12345678, longValue);
  EXPECT_EQ(0, m.memory.ReadPkShort(&shortValue));
  // The short readers deliver a signed value: 0xABCD arrives as -21555, so the expected value
  // needs the same cast.
  EXPECT_EQ(static_cast<int16_t>(0xABCD), shortValue);
  EXPECT_EQ(0, m.memory.ReadVxShort(&shortValue));
  EXPECT_EQ(static_cast<int16_t>(0xABCD), shortValue);
  EXPECT_EQ(0, m.memory.GetStatusCode());
}

// A missing byte arrives as -1 and is combined without a mask, so it sets its own bits and all
// those above. In PkShort a lone 0x41 is the low byte and gives 0xFF41; in VxShort the missing
// byte is the low one and the whole value turns into -1. As the result stays 0, a cut-off number
// can look like a real one.
TEST_F(StorageTest, ReadersFillMissingBytesWithTheLoadResult) {
  struct Case {
    const char *what;
    std::string bytes;
    int kind;  // 0 PkShort, 1 VxShort, 2 PkLong, 3 VxLong
    int32_t value;
  };
  const Case kCases[] = {
      {"PkShort one byte", "\x41", 0, static_cast<int16_t>(0xFF41)},
      {"PkShort none", "", 0, -1},
      {"VxShort one byte", "\x41", 1, -1},  // the missing low byte sets every bit
      {"PkLong two bytes", "\x01\x02", 2, static_cast<int32_t>(0xFFFF0201)},
      {"VxLong three bytes", "\x01\x02\x03", 3, -1},
      {"VxLong none", "", 3, -1},
  };
  for (const Case &c : kCases) {
    MemoryOver m(c.bytes);
    // Neither 0 nor a value the readers should return, so a result that was not set would be
    // noticed.
    int32_t result = -5;
    if (c.kind == 0 || c.kind == 1) {
      int16_t v = 0;
      result = c.kind == 0 ? m.memory.ReadPkShort(&v) : m.memory.ReadVxShort(&v);
      EXPECT_EQ(c.value, v) << c.what;
    } else {
      int32_t v = 0;
      result = c.kind == 2 ? m.memory.ReadPkLong(&v) : m.memory.ReadVxLong(&v);
      EXPECT_EQ(c.value, v) << c.what;
    }
    EXPECT_EQ(0, result) << c.what;  // a plain end of data is no error
  }
}

// A counted string is a 2-byte length, high byte first, followed by the text without a terminator.
// Null is written like the empty text, so reading cannot tell the two apart.
TEST_F(StorageTest, CountedStrings) {
  struct Case {
    const char *text;
    std::string bytes;
  };
  const Case kCases[] = {
      {"", std::string("\0\0", 2)},
      {nullptr, std::string("\0\0", 2)},
      {"AB", std::string("\0\2AB", 4)},
  };
  for (const Case &c : kCases) {
    KVMemory memory("m");
    ASSERT_EQ(0, memory.Create(-1));
    EXPECT_EQ(0, memory.WriteString(c.text));
    memory.Close();
    EXPECT_EQ(c.bytes, Contents(memory));
    ASSERT_EQ(0, memory.Open());
    KVName target("before", KV_MIXED);
    // The argument 0xFFFF asks ReadString to take the length from the data. Any other value used
    // here is the length itself, with no count expected in front of the text.
    EXPECT_EQ(0, memory.ReadString(target, 0xFFFF));
    EXPECT_STREQ(c.text ? c.text : "", target.GetName());
    EXPECT_STREQ("before", target.GetOldName());
  }
  // A long text through the storage and back, with the count given by the caller.
  const std::string longText(5000, 'q');
  KVMemory memory("m");
  ASSERT_EQ(0, memory.Create(-1));
  memory.WriteString(longText.c_str());
  memory.Close();
  ASSERT_EQ(0, memory.Open());
  int16_t count = 0;
  // The count has to be consumed first; otherwise the explicit length below would take in the two
  // count bytes as text.
  memory.ReadVxShort(&count);
  EXPECT_EQ(5000, count);
  // The text is stored by the target's case rule, so the q's come back as Q's.
  KVName target("", KV_UPPER);
  EXPECT_EQ(0, memory.ReadString(target, 5000));
  EXPECT_EQ(std::string(5000, 'Q'), target.GetName());
  // A count beyond the data gives what there is.
  MemoryOver shortData("abc");
  KVName partial("", KV_MIXED);
  EXPECT_EQ(0, shortData.memory.ReadString(partial, 10));
  EXPECT_STREQ("abc", partial.GetName());
}

TEST_F(StorageTest, ReadStringFailures) {
  MemoryOver m(std::string("\0\3abc", 5));
  // The error is there before the length is read, so ReadString gives up, replaces the code with
  // its own and leaves the target unchanged.
  m.memory.ReportError(KV_SEEK_ERROR, "earlier");
  KVName target("t", KV_MIXED);
  EXPECT_EQ(KV_READ_ERROR, m.memory.ReadString(target, 0xFFFF));
  EXPECT_STREQ("Error reading string lengthin ReadString() for object m", m.memory.GetStatus().GetStatusDetail());
  EXPECT_STREQ("t", target.GetName());

  MemoryOver n("abc");
  KVFailAllocations(0);
  // The length is given, so no count is read and the armed failure hits the space for the text.
  EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, n.memory.ReadString(target, 3));
  EXPECT_STREQ("Error allocating buffer space in call to ReadString() for object m",
               n.memory.GetStatus().GetStatusDetail());
}

// The file "x" is never opened: both calls work on the target they are given. The base form of the
// object data is a 2-byte zero, and reading must consume exactly what writing put there, or
// whatever follows in the target would be read out of step.
TEST_F(StorageTest, ObjectDataIsOneVxZero) {
  KVMemory target("t");
  ASSERT_EQ(0, target.Create(-1));
  KVFile file("x");
  EXPECT_EQ(0, file.WriteObjectData(&target));
  target.Close();
  EXPECT_EQ(std::string("\0\0", 2), Contents(target));
  ASSERT_EQ(0, target.Open());
  EXPECT_EQ(0, file.ReadObjectData(&target));
  EXPECT_EQ(2, target.Tell());
}

// Records Idle reports.
class RecordingMonitor : public KVMonitor {
 public:
  // Replaces the base computation, so byte_count and ratio are not updated in this class.
  void ReportPosition(int64_t position, KVStorage *storage) override {
    positions.push_back(position);
    reporter = storage;
  }
  std::vector<int32_t> positions;
  KVStorage *reporter = nullptr;
};

TEST_F(StorageTest, IdleReportsTheTellPositionToTheMonitor) {
  MemoryOver m(Pattern(9000));
  RecordingMonitor monitor;
  // SetMonitor returns the object itself.
  EXPECT_EQ(&m.memory, m.memory.SetMonitor(&monitor));
  while (m.memory.ReadChar() >= 0) {
  }
  // Each load reports the position of the first byte it made available.
  EXPECT_EQ((std::vector<int32_t>{0, 4096, 8192}), monitor.positions);
  EXPECT_EQ(&m.memory, monitor.reporter);
  // Detached by a null pointer. The monitor is declared after `m` and so is destroyed before it.
  m.memory.SetMonitor(nullptr);
  m.memory.Seek(0);
  EXPECT_EQ(3u, monitor.positions.size());
}

// A memory object that records the order of opens and closes.
class TracedMemory : public KVMemory {
 public:
  // The log belongs to the test and is shared by several objects, which is what makes the order
  // between them visible. It has to outlive them.
  TracedMemory(const char *text, std::string *log) : KVMemory(text), log(log) {}
  // The entry is made before the base call, so an open that fails is recorded too.
  int32_t Open() override {
    *log += std::string("open ") + GetName() + ";";
    return KVMemory::Open();
  }
  int32_t Create(int32_t hint) override {
    *log += std::string("create ") + GetName() + ";";
    return KVMemory::Create(hint);
  }
  int32_t Close() override {
    *log += std::string("close ") + GetName() + ";";
    return KVMemory::Close();
  }
  std::string *log;
};

TEST_F(StorageTest, GuardsCloseOnlyWhatTheyOpened) {
  std::string log;
  TracedMemory source("src", &log), destination("dst", &log);
  ASSERT_EQ(0, source.Create(-1));
  source.WriteString("data");
  source.Close();
  // Preparing the source has already logged a create and a close.
  log.clear();
  {
    // The guard opens the source, then creates the destination, and its destructor closes them in
    // the reverse order at the end of the block.
    KVTransferGuard guard(&source, &destination);
    EXPECT_EQ(1, source.IsOpen());
    EXPECT_EQ(1, destination.IsOpen());
  }
  EXPECT_EQ("open src;create dst;close dst;close src;", log);

  log.clear();
  ASSERT_EQ(0, source.Open());
  {
    // The source was opened by the test, so the guard takes no charge of it and the block ends
    // without a close.
    KVOpenGuard guard(&source);
    EXPECT_FALSE(guard.Opened());
  }
  EXPECT_EQ(1, source.IsOpen());
  EXPECT_EQ("open src;", log);

  // A guard whose Open fails still closes what it tried to open.
  log.clear();
  TracedMemory empty("none", &log);
  {
    KVOpenGuard guard(&empty);
    // Opened() tells whether the guard tried to open the object and so has to close it, not
    // whether the open succeeded. Success has to be read from the object's status.
    EXPECT_TRUE(guard.Opened());
    EXPECT_EQ(KV_CANT_OPEN_FILE, empty.GetStatusCode());
  }
  EXPECT_EQ("open none;close none;", log);
  // Null is accepted by both guards, in the constructor as well as in the destructor that runs at
  // the end of the test.
  KVOpenGuard nothing(nullptr);
  KVCreateGuard nothingEither(nullptr);
}

}  // namespace
