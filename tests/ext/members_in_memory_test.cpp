// members_in_memory_test.cpp - members read into memory (a buffer, a block of the library's,
// a writer, a file descriptor) and members made from memory, through kvzip32_ext.h only,
// on real archives in a fresh folder; unzip and Python's zipfile judge what is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "commands.h"
#include "kvzip32_ext.h"
#include "temp_folder.h"
#include "test_data.h"
#include "zip_builder.h"
#include "zip_judges.h"

namespace {

using kvzipbuild::Member;

// A writer that appends every piece to a std::string; with `stopAfter` >= 0 it says stop on
// that call (0: the first).
struct Collector {
  std::string bytes;
  int calls = 0;
  int stopAfter = -1;
  int callsAfterStop = 0;
};

int32_t KVCALL Collect(void *context, const void *data, int32_t length) {
  auto *collector = static_cast<Collector *>(context);
  if (collector->stopAfter >= 0 && collector->calls > collector->stopAfter) ++collector->callsAfterStop;
  if (collector->calls++ == collector->stopAfter) return 1;
  collector->bytes.append(static_cast<const char *>(data), static_cast<size_t>(length));
  return 0;
}

std::string Detail(KVEntry *entry) {
  VBString text = KVStorageGetStatusDetailVB(KVEntryGetStorage(entry));
  std::string result(text, PlatVBStringLength(text));
  PlatVBStringFree(text);
  return result;
}

// Reads everything from `descriptor` until end of file, on a thread of its own.
struct PipeReader {
  std::string bytes;
  std::thread thread;
  explicit PipeReader(int descriptor)
      : thread([this, descriptor] {
          char piece[65536];
          for (ssize_t got; (got = read(descriptor, piece, sizeof piece)) > 0;)
            bytes.append(piece, static_cast<size_t>(got));
        }) {}
};

// The four ways of reading one member; each gives the status and, on success, the bytes.
enum class Way { kBuffer, kAllocated, kWriter, kDescriptor };
const Way kWays[] = {Way::kBuffer, Way::kAllocated, Way::kWriter, Way::kDescriptor};
const char *WayName(Way way) {
  switch (way) {
    case Way::kBuffer: return "buffer";
    case Way::kAllocated: return "allocated";
    case Way::kWriter: return "writer";
    case Way::kDescriptor: return "descriptor";
  }
  return "";
}

class MembersInMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    made = std::make_unique<kvtest::TempFolder>("kvzip-memory");
    ASSERT_TRUE(made->Made());
  }
  void TearDown() override {
    if (list != nullptr) deleteKVEntryList(list);
    if (archive != nullptr) deleteKVArchive(archive);
    made.reset();
  }
  std::string Path(const std::string &name) const { return made->File(name); }

  // Writes the members as m.zip and reads its directory into `list`.
  void Open(const std::vector<Member> &members) {
    ASSERT_TRUE(kvzipbuild::WriteZip(Path("m.zip"), kvzipbuild::BuildZip(members)));
    list = newKVListPkDecompressFileTools(nullptr);
    archive = newKVPkArchive(Path("m.zip").c_str());
    ASSERT_GE(KVArchiveReadDirectory(archive, list), 0);
  }
  KVEntry *Find(const std::string &name) const {
    for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry))
      if (name == KVStorageGetName(KVEntryGetStorage(entry))) return entry;
    ADD_FAILURE() << "no member " << name;
    return nullptr;
  }

  // Reads `entry` one way; `bytes` gets what it delivered (all of the buffer's room up to
  // the size on success, what the writer or descriptor took in any case).
  int32_t Read(Way way, KVEntry *entry, std::string *bytes) {
    bytes->clear();
    switch (way) {
      case Way::kBuffer: {
        std::vector<char> buffer(static_cast<size_t>(std::max<int64_t>(KVEntryGetSize64(entry), 0)) + 1);
        int64_t size = -7;
        const int32_t result =
            KVArchiveReadMember(archive, entry, buffer.data(), static_cast<int64_t>(buffer.size()), &size);
        if (result == KV_SUCCESS) bytes->assign(buffer.data(), static_cast<size_t>(size));
        return result;
      }
      case Way::kAllocated: {
        void *data = reinterpret_cast<void *>(1);
        int64_t size = -7;
        const int32_t result = KVArchiveReadMemberAllocated(archive, entry, &data, &size);
        if (result == KV_SUCCESS) {
          EXPECT_NE(nullptr, data) << "a block, even for no bytes";
          bytes->assign(static_cast<const char *>(data), static_cast<size_t>(size));
        } else {
          EXPECT_EQ(nullptr, data);
          EXPECT_EQ(0, size);
        }
        KVFree(data);
        return result;
      }
      case Way::kWriter: {
        Collector collector;
        const int32_t result = KVArchiveReadMemberTo(archive, entry, Collect, &collector);
        *bytes = collector.bytes;
        return result;
      }
      case Way::kDescriptor: {
        int ends[2];
        EXPECT_EQ(0, pipe(ends));
        PipeReader reader(ends[0]);
        const int32_t result = KVArchiveReadMemberToDescriptor(archive, entry, ends[1]);
        close(ends[1]);
        reader.thread.join();
        close(ends[0]);
        *bytes = reader.bytes;
        return result;
      }
    }
    return KV_INTERNAL_ERROR;
  }

  std::unique_ptr<kvtest::TempFolder> made;
  KVEntryList *list = nullptr;
  KVArchive *archive = nullptr;
};

TEST_F(MembersInMemoryTest, EveryWayGivesTheMembersBytes) {
  const std::string text = kvtest::SomeText(5000);
  const std::string big = kvtest::SampleData(5 << 20);
  const std::string noise = kvtest::RandomBytes(3 << 20);
  Open({kvzipbuild::Stored("empty-stored", ""), kvzipbuild::Deflated("empty-deflated", ""),
        kvzipbuild::Deflated("d/text.txt", text), kvzipbuild::Deflated("d/big.bin", big),
        kvzipbuild::Stored("d/noise.bin", noise), kvzipbuild::Stored("d/", "")});
  const struct {
    const char *name;
    const std::string &data;
  } kMembers[] = {{"empty-stored", ""}, {"empty-deflated", ""}, {"d/text.txt", text},
                  {"d/big.bin", big},   {"d/noise.bin", noise}, {"d/", ""}};
  for (Way way : kWays) {
    for (const auto &member : kMembers) {
      KVEntry *entry = Find(member.name);
      std::string bytes;
      EXPECT_EQ(KV_SUCCESS, Read(way, entry, &bytes)) << WayName(way) << " " << member.name << ": " << Detail(entry);
      EXPECT_EQ(KV_SUCCESS, KVStorageGetStatusCode(KVEntryGetStorage(entry))) << WayName(way) << " " << member.name;
      EXPECT_TRUE(bytes == member.data) << WayName(way) << " " << member.name << ": " << bytes.size() << " bytes";
    }
  }
  // Nothing reached the disk beside the archive.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(made->path()), {}));
}

TEST_F(MembersInMemoryTest, HostileMembersAreRefusedEveryWayAsExtractRefusesThem) {
  const std::string data = kvtest::SomeText(20000);
  Member badCrc = kvzipbuild::Deflated("crc", data);
  badCrc.crc = kvzipbuild::Crc32(data) ^ 1;
  Member claimsMore = kvzipbuild::Deflated("claims-more", data);
  claimsMore.uncompressedSize = 2000000000u;  // far more than the data, and than deflate could give
  Member claimsLess = kvzipbuild::Deflated("claims-less", std::string(1 << 20, 'b'));
  claimsLess.uncompressedSize = 100;
  Member storedLess = kvzipbuild::Stored("stored-less", data);
  storedLess.uncompressedSize = 10;
  Member cut = kvzipbuild::Deflated("cut", data);
  cut.payload = kvzipbuild::RawDeflate(data).substr(0, 200);
  Member invalid = kvzipbuild::Deflated("invalid", data);
  invalid.payload = std::string(64, '\xff');
  Member absolute = kvzipbuild::Stored("/etc/absolute", "x");
  // "overlap" shares the local header of "shared": its data would be read twice.
  Member overlap = kvzipbuild::Stored("overlap", "text of shared");
  overlap.offset = 0;
  overlap.writeLocal = false;
  Open({kvzipbuild::Stored("shared", "text of shared"), overlap, kvzipbuild::Stored("good", "text of good"), badCrc, claimsMore, claimsLess, storedLess, cut,
        invalid, absolute});
  const struct {
    const char *name;
    int32_t status;
    int64_t mostDelivered;  // by the writer and the descriptor
  } kCases[] = {
      {"crc", KV_CRC_ERROR, 20000},  // delivered whole; only the end tells
      {"claims-more", KV_INVALID_ARCHIVE, 20000},
      {"claims-less", KV_INVALID_ARCHIVE, 100},
      {"stored-less", KV_INVALID_ARCHIVE, 10},
      {"cut", KV_INVALID_ARCHIVE, 20000},
      {"invalid", KV_INVALID_ARCHIVE, 0},
      {"/etc/absolute", KV_INVALID_ARCHIVE, 0},
      {"overlap", KV_INVALID_ARCHIVE, 0},
      {"shared", KV_INVALID_ARCHIVE, 0},
  };
  for (Way way : kWays) {
    for (const auto &c : kCases) {
      KVEntry *entry = Find(c.name);
      std::string bytes;
      EXPECT_EQ(c.status, Read(way, entry, &bytes)) << WayName(way) << " " << c.name;
      EXPECT_EQ(c.status, KVStorageGetStatusCode(KVEntryGetStorage(entry))) << WayName(way) << " " << c.name;
      EXPECT_NE("No errors", Detail(entry)) << WayName(way) << " " << c.name;
      EXPECT_LE(static_cast<int64_t>(bytes.size()), c.mostDelivered) << WayName(way) << " " << c.name;
    }
    // The good member reads after every refusal, its status its own.
    std::string bytes;
    EXPECT_EQ(KV_SUCCESS, Read(way, Find("good"), &bytes)) << WayName(way);
    EXPECT_EQ("text of good", bytes) << WayName(way);
  }
  // Extract's verdicts are the same.
  KVEntryListClearMarks(list, nullptr);
  KVEntrySetMark(Find("crc"));
  KVEntrySetMark(Find("claims-less"));
  const kvtest::TempFolder target("kvzip-memory-extract", true);
  EXPECT_LT(KVArchiveExtract(archive, list), 0);
  EXPECT_EQ(KV_CRC_ERROR, KVStorageGetStatusCode(KVEntryGetStorage(Find("crc"))));
  EXPECT_EQ(KV_INVALID_ARCHIVE, KVStorageGetStatusCode(KVEntryGetStorage(Find("claims-less"))));
}

// Reads after the archive changed under the same archive object: the member appended where
// the old directory stood reads from the directory read afterwards, as do the old ones.
TEST_F(MembersInMemoryTest, ReadsFollowTheDirectoryReadLast) {
  Open({kvzipbuild::Deflated("first.txt", kvtest::SomeText(3000))});
  std::string bytes;
  ASSERT_EQ(KV_SUCCESS, Read(Way::kWriter, Find("first.txt"), &bytes));
  KVEntryList *more = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  ASSERT_NE(nullptr, KVEntryListAddMemory(more, "second.txt", "appended later", 14, -1));
  EXPECT_EQ(1, KVArchiveAppend(archive, more));
  deleteKVEntryList(more);
  deleteKVEntryList(list);
  list = newKVListPkDecompressFileTools(nullptr);
  ASSERT_GE(KVArchiveReadDirectory(archive, list), 0);
  for (Way way : kWays) {
    EXPECT_EQ(KV_SUCCESS, Read(way, Find("second.txt"), &bytes)) << WayName(way) << ": " << Detail(Find("second.txt"));
    EXPECT_EQ("appended later", bytes) << WayName(way);
    EXPECT_EQ(KV_SUCCESS, Read(way, Find("first.txt"), &bytes)) << WayName(way);
    EXPECT_EQ(kvtest::SomeText(3000), bytes) << WayName(way);
  }
}

TEST_F(MembersInMemoryTest, ABufferTooSmallIsLeftAloneAndTheSizeSaysWhatIsNeeded) {
  const std::string data = kvtest::SomeText(10000);
  Member liar = kvzipbuild::Deflated("liar", std::string(1 << 20, 'z'));
  liar.uncompressedSize = 64;  // fits the buffer, but the data go on
  Open({kvzipbuild::Deflated("d/data.txt", data), liar});
  KVEntry *entry = Find("d/data.txt");
  const int64_t capacities[] = {0, 1, 9999};
  for (int64_t capacity : capacities) {
    std::vector<char> buffer(10016, '\xaa');
    int64_t size = -1;
    EXPECT_EQ(KV_ILLEGAL_PARAMETER, KVArchiveReadMember(archive, entry, buffer.data(), capacity, &size)) << capacity;
    EXPECT_EQ(10000, size);
    EXPECT_EQ(KV_ILLEGAL_PARAMETER, KVStorageGetStatusCode(KVEntryGetStorage(entry)));
    EXPECT_EQ("The buffer holds " + std::to_string(capacity) + " bytes; the member needs 10000: d/data.txt",
              Detail(entry));
    EXPECT_EQ(std::vector<char>(10016, '\xaa'), buffer) << "not a byte written, " << capacity;
  }
  // The size it said is enough; the buffer's end past it stays as it was.
  std::vector<char> buffer(10016, '\xaa');
  int64_t size = -1;
  ASSERT_EQ(KV_SUCCESS, KVArchiveReadMember(archive, entry, buffer.data(), 10000, &size));
  EXPECT_EQ(10000, size);
  EXPECT_EQ(data, std::string(buffer.data(), 10000));
  EXPECT_EQ(std::string(16, '\xaa'), std::string(buffer.data() + 10000, 16));
  // A record that claims less than the data never has more written than it claims.
  std::vector<char> room(4096, '\xaa');
  EXPECT_EQ(KV_INVALID_ARCHIVE, KVArchiveReadMember(archive, Find("liar"), room.data(), 64, &size));
  EXPECT_EQ(std::string(4096 - 64, '\xaa'), std::string(room.data() + 64, 4096 - 64));
}

TEST_F(MembersInMemoryTest, AWriterThatStopsEndsTheReadThere) {
  const std::string big = kvtest::SampleData(3 << 20);
  Open({kvzipbuild::Deflated("big", big)});
  Collector collector;
  collector.stopAfter = 2;
  EXPECT_EQ(KV_USER_ABORT, KVArchiveReadMemberTo(archive, Find("big"), Collect, &collector));
  EXPECT_EQ(0, collector.callsAfterStop) << "no piece after the writer said stop";
  EXPECT_EQ(big.substr(0, collector.bytes.size()), collector.bytes);
  EXPECT_EQ("The writer stopped after " + std::to_string(collector.bytes.size()) + " bytes of big",
            Detail(Find("big")));
  // The pieces come in the buffer's size, so a 3 MiB member never needs 3 MiB at once.
  Collector whole;
  ASSERT_EQ(KV_SUCCESS, KVArchiveReadMemberTo(archive, Find("big"), Collect, &whole));
  EXPECT_TRUE(whole.bytes == big);
  EXPECT_GE(whole.calls, (3 << 20) / 4096);
}

// A stored member of 2 GiB and 4 bytes, zeros but its first four (a hole in the archive's file):
// the writer takes it piece by piece; a block cannot hold it and a buffer is not tried.
TEST_F(MembersInMemoryTest, AMemberPastTwoGiBStreamsToAWriterAndIsRefusedABlock) {
  constexpr int64_t kSize = (int64_t{1} << 31) + 4;
  Member big = kvzipbuild::Stored("big.bin", "head");
  big.zeroTail = static_cast<uint64_t>(kSize - 4);
  Open({big});
  KVEntry *entry = Find("big.bin");
  ASSERT_EQ(kSize, KVEntryGetSize64(entry));
  struct Counter {
    int64_t bytes = 0;
    int32_t longest = 0;
    bool zerosAfterHead = true;  // and "head" first
  } counter;
  const KVMemberWriter count = [](void *context, const void *data, int32_t length) -> int32_t {
    static const char kZeros[65536] = {};
    auto *c = static_cast<Counter *>(context);
    const auto *bytes = static_cast<const char *>(data);
    const int32_t head = c->bytes == 0 ? std::min(length, 4) : 0;
    if (c->bytes == 0 && std::string(bytes, static_cast<size_t>(head)) != "head") c->zerosAfterHead = false;
    if (length > 65536 || std::memcmp(bytes + head, kZeros, static_cast<size_t>(length - head)) != 0)
      c->zerosAfterHead = false;
    c->bytes += length;
    c->longest = std::max(c->longest, length);
    return 0;
  };
  ASSERT_EQ(KV_SUCCESS, KVArchiveReadMemberTo(archive, entry, count, &counter)) << Detail(entry);
  EXPECT_EQ(kSize, counter.bytes);
  EXPECT_LE(counter.longest, 4096);
  EXPECT_TRUE(counter.zerosAfterHead);
  void *data = nullptr;
  int64_t size = -1;
  EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, KVArchiveReadMemberAllocated(archive, entry, &data, &size));
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ("The member needs " + std::to_string(kSize) + " bytes; a block in memory holds at most 2147483647: big.bin",
            Detail(entry));
  char small[16];
  EXPECT_EQ(KV_ILLEGAL_PARAMETER, KVArchiveReadMember(archive, entry, small, sizeof small, &size));
  EXPECT_EQ(kSize, size);
}

TEST_F(MembersInMemoryTest, ADescriptorThatFailsGivesItsErrno) {
  Open({kvzipbuild::Deflated("text", kvtest::SomeText(100000))});
  // A descriptor that is closed (numbered high, so that no open in between takes its
  // number), and one open only for reading.
  const int closed = fcntl(STDERR_FILENO, F_DUPFD, 900);
  ASSERT_GE(closed, 900);
  close(closed);
  const int readOnly = open("/dev/null", O_RDONLY);
  ASSERT_GE(readOnly, 0);
  for (int descriptor : {closed, readOnly}) {
    EXPECT_EQ(KV_WRITE_ERROR, KVArchiveReadMemberToDescriptor(archive, Find("text"), descriptor));
    EXPECT_EQ("Write failure on text.  result = -1, errno = " + std::to_string(EBADF), Detail(Find("text")));
  }
  close(readOnly);
  int ends[2];
  // A pipe whose reader is gone, with SIGPIPE ignored.
  ASSERT_EQ(0, pipe(ends));
  close(ends[0]);
  void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(KV_WRITE_ERROR, KVArchiveReadMemberToDescriptor(archive, Find("text"), ends[1]));
  std::signal(SIGPIPE, before);
  close(ends[1]);
  EXPECT_NE(std::string::npos, Detail(Find("text")).find("errno = " + std::to_string(EPIPE))) << Detail(Find("text"));
  // A file takes the member at its own position, after what it held.
  const int file = open(Path("out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(3, write(file, "abc", 3));
  EXPECT_EQ(KV_SUCCESS, KVArchiveReadMemberToDescriptor(archive, Find("text"), file));
  close(file);
  EXPECT_EQ("abc" + kvtest::SomeText(100000), kvtest::RunCommand("cat " + kvtest::ShellQuote(Path("out"))).output);
}

TEST_F(MembersInMemoryTest, MembersMadeFromMemoryAreWhatOtherToolsRead) {
  const std::string big = kvtest::SampleData(2 << 20);
  const std::string noise = kvtest::RandomBytes(70000);
  const int64_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
  KVEntryList *files = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  std::string bytes = "the bytes of a note\n";
  const struct {
    const char *name;
    const std::string &data;
  } kMembers[] = {{"empty", ""}, {"notes/note.txt", bytes}, {"data/big.bin", big}, {"data/noise.bin", noise}};
  for (const auto &member : kMembers) {
    KVEntry *entry = KVEntryListAddMemory(files, member.name, member.data.data(),
                                          static_cast<int64_t>(member.data.size()), when);
    ASSERT_NE(nullptr, entry) << member.name;
    EXPECT_EQ(1, KVEntryGetMark(entry));
  }
  bytes.assign(bytes.size(), '-');  // the entry holds its own copy
  // Past what a memory object holds, or negative: no entry (the bytes are not looked at).
  EXPECT_EQ(nullptr, KVEntryListAddMemory(files, "huge", "x", int64_t{INT32_MAX} + 1, when));
  EXPECT_EQ(nullptr, KVEntryListAddMemory(files, "negative", "x", -1, when));
  KVArchive *made = newKVPkArchive(Path("made.zip").c_str());
  ASSERT_EQ(4, KVArchiveCreate(made, files));
  deleteKVArchive(made);
  deleteKVEntryList(files);
  // Appended the same way.
  KVEntryList *more = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  ASSERT_NE(nullptr, KVEntryListAddMemory(more, "later.txt", "appended", 8, -1));
  KVArchive *appending = newKVPkArchive(Path("made.zip").c_str());
  KVEntryList *old = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  ASSERT_GE(KVArchiveReadDirectory(appending, old), 0);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(1, KVArchiveAppend(appending, more));
  deleteKVArchive(appending);
  deleteKVEntryList(old);
  deleteKVEntryList(more);
  EXPECT_EQ("", kvtest::OtherToolsComplaint(Path("made.zip")));
  // Python's zipfile writes what it reads of each member to py/<name with / as _>.
  std::filesystem::create_directory(Path("py"));
  const kvtest::CommandResult zipfile = kvtest::RunCommand(
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist(): open(sys.argv[2] + \"/\" + i.filename.replace(\"/\", \"_\"), \"wb\").write(z.read(i))' " +
      kvtest::ShellQuote(Path("made.zip")) + " " + kvtest::ShellQuote(Path("py")));
  ASSERT_EQ(0, zipfile.status) << zipfile.output;
  const auto pythonRead = [&](std::string name) {
    std::replace(name.begin(), name.end(), '/', '_');
    std::ifstream in(Path("py/" + name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ("appended", pythonRead("later.txt"));
  // The judge's own reading of the bytes, compared with the library's reading of them.
  list = newKVListPkDecompressFileTools(nullptr);
  archive = newKVPkArchive(Path("made.zip").c_str());
  ASSERT_GE(KVArchiveReadDirectory(archive, list), 0);
  EXPECT_NE(nullptr, Find("later.txt"));
  int64_t seconds = 0;
  EXPECT_EQ(1, KVEntryGetUtcTime(Find("later.txt"), &seconds));
  EXPECT_LE(std::abs(seconds - now), 5) << "a negative time is now";
  for (const auto &member : kMembers) {
    KVEntry *entry = Find(member.name);
    void *data = nullptr;
    int64_t size = 0;
    ASSERT_EQ(KV_SUCCESS, KVArchiveReadMemberAllocated(archive, entry, &data, &size)) << member.name;
    const std::string original =
        std::string(member.name) == "notes/note.txt" ? std::string("the bytes of a note\n") : member.data;
    EXPECT_TRUE(std::string(static_cast<const char *>(data), static_cast<size_t>(size)) == original) << member.name;
    EXPECT_TRUE(pythonRead(member.name) == original) << member.name;
    KVFree(data);
    EXPECT_EQ(1, KVEntryGetUtcTime(entry, &seconds)) << member.name;
    EXPECT_EQ(when, seconds) << member.name;
    EXPECT_EQ(0100644u, KVEntryGetUnixMode(entry)) << member.name;
  }
}

}  // namespace
