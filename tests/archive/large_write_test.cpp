// Zip64 as the writer makes it: the records and fields themselves, archives that need none
// of it (which stay as they always were), members around 4 GiB from sparse files (deflated,
// so the archives stay small), a stored member that puts the members after it and the
// directory past 4 GiB, copies whose members move across 4 GiB, a file that grows past
// 4 GiB after its header was written without room for Zip64, and a file-size limit of 4 GiB
// met half way. Other tools judge every archive (unzip -t, 7z t, bsdtar, Python's zipfile),
// and the records are read here byte by byte, without the library.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <thread>

#include "archive_fixture.h"
#include "kvplatform.h"
#include "zip_judges.h"

using namespace kvarchive_test;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;
constexpr int64_t k4GiB = 4 * kGiB;

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t *p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }
uint64_t Get64(const uint8_t *p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

// `count` bytes of a file at `offset` (fewer at its end).
std::string ReadAt(const std::string &path, int64_t offset, size_t count) {
  std::string bytes(count, '\0');
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return std::string();
  const ssize_t got = ::pread(handle, bytes.data(), count, offset);
  ::close(handle);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// A file of `size` bytes that is mostly a hole: `head` at its start, `tail` at its end,
// zeros between that take no room on disk.
void WriteSparse(const std::string &path, int64_t size, const std::string &head, const std::string &tail) {
  ASSERT_TRUE(WriteFile(path, head));
  ASSERT_EQ(0, ::truncate(path.c_str(), size - static_cast<int64_t>(tail.size())));
  const int handle = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_LE(0, handle);
  ASSERT_EQ(static_cast<ssize_t>(tail.size()), ::write(handle, tail.data(), tail.size()));
  ::close(handle);
}

// One header as it stands in the file: its fixed fields of interest, name and extra field.
struct Header {
  uint16_t versionNeeded = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t offset = 0;  // a directory record's local header offset field
  std::string name;
  std::string extra;
};

// Every directory record of an archive, the local header each points at, and the end of the
// directory, read from the file without the library.
struct Records {
  bool zip64End = false;          // a Zip64 end record and locator before the end record
  uint16_t endCount = 0;          // the end record's count of this disk's records
  uint32_t endDirectorySize = 0;  // and its directory size and offset fields
  uint32_t endDirectoryOffset = 0;
  uint64_t zip64Count = 0;  // the Zip64 end record's, when there is one
  uint64_t zip64DirectorySize = 0;
  uint64_t zip64DirectoryOffset = 0;
  std::vector<Header> central;
  std::vector<Header> local;
  std::vector<uint64_t> offsets;  // the true local header offsets
};

// The extra field ids of `extra`, in order.
std::vector<uint16_t> Ids(const std::string &extra) {
  std::vector<uint16_t> ids;
  const auto *p = reinterpret_cast<const uint8_t *>(extra.data());
  for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Get16(p + at + 2)) ids.push_back(Get16(p + at));
  return ids;
}

// The data of the extra field `id` in `extra`; empty when there is none.
std::string Field(const std::string &extra, uint16_t id) {
  const auto *p = reinterpret_cast<const uint8_t *>(extra.data());
  for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Get16(p + at + 2))
    if (Get16(p + at) == id) return extra.substr(at + 4, Get16(p + at + 2));
  return std::string();
}

// The 8-byte values of a Zip64 field's data.
std::vector<uint64_t> Values64(const std::string &data) {
  std::vector<uint64_t> values;
  for (size_t at = 0; at + 8 <= data.size(); at += 8)
    values.push_back(Get64(reinterpret_cast<const uint8_t *>(data.data()) + at));
  return values;
}

Records ReadRecords(const std::string &archive) {
  Records r;
  const int64_t size = static_cast<int64_t>(fs::file_size(archive));
  const int64_t tailStart = std::max<int64_t>(0, size - 70000);
  const std::string tail = ReadAt(archive, tailStart, static_cast<size_t>(size - tailStart));
  const size_t end = tail.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) {
    ADD_FAILURE() << "no end record in " << archive;
    return r;
  }
  const auto *e = reinterpret_cast<const uint8_t *>(tail.data()) + end;
  r.endCount = Get16(e + 8);
  r.endDirectorySize = Get32(e + 12);
  r.endDirectoryOffset = Get32(e + 16);
  uint64_t directoryOffset = r.endDirectoryOffset;
  uint64_t directorySize = r.endDirectorySize;
  if (end >= 20 && tail.compare(end - 20, 4, std::string("PK\x06\x07", 4)) == 0) {
    r.zip64End = true;
    const uint64_t zip64At = Get64(e - 20 + 8);
    const std::string zip64 = ReadAt(archive, static_cast<int64_t>(zip64At), 56);
    EXPECT_EQ(std::string("PK\x06\x06", 4), zip64.substr(0, 4)) << archive;
    if (zip64.size() == 56) {
      const auto *z = reinterpret_cast<const uint8_t *>(zip64.data());
      EXPECT_EQ(45, Get16(z + 14)) << "version needed of the Zip64 end record";
      r.zip64Count = Get64(z + 32);
      r.zip64DirectorySize = Get64(z + 40);
      r.zip64DirectoryOffset = Get64(z + 48);
      directoryOffset = r.zip64DirectoryOffset;
      directorySize = r.zip64DirectorySize;
    }
  }
  const std::string directory = ReadAt(archive, static_cast<int64_t>(directoryOffset), directorySize);
  const auto *d = reinterpret_cast<const uint8_t *>(directory.data());
  for (size_t at = 0; at + 46 <= directory.size() && Get32(d + at) == 0x02014B50;) {
    Header c;
    c.versionNeeded = Get16(d + at + 6);
    c.compressedSize = Get32(d + at + 20);
    c.uncompressedSize = Get32(d + at + 24);
    c.offset = Get32(d + at + 42);
    const size_t nameLength = Get16(d + at + 28), extraLength = Get16(d + at + 30), remark = Get16(d + at + 32);
    c.name = directory.substr(at + 46, nameLength);
    c.extra = directory.substr(at + 46 + nameLength, extraLength);
    // The offset, from the Zip64 field after the sizes it holds, when the field is the
    // placeholder.
    uint64_t offset = c.offset;
    if (c.offset == 0xFFFFFFFF) {
      const std::vector<uint64_t> values = Values64(Field(c.extra, 0x0001));
      const size_t index = (c.uncompressedSize == 0xFFFFFFFF ? 1 : 0) + (c.compressedSize == 0xFFFFFFFF ? 1 : 0);
      offset = index < values.size() ? values[index] : 0;
    }
    r.offsets.push_back(offset);
    const std::string fixed = ReadAt(archive, static_cast<int64_t>(offset), 30);
    Header l;
    if (fixed.size() == 30 && fixed.compare(0, 4, std::string("PK\x03\x04", 4)) == 0) {
      const auto *h = reinterpret_cast<const uint8_t *>(fixed.data());
      l.versionNeeded = Get16(h + 4);
      l.compressedSize = Get32(h + 18);
      l.uncompressedSize = Get32(h + 22);
      const std::string variable = ReadAt(archive, static_cast<int64_t>(offset) + 30, Get16(h + 26) + Get16(h + 28));
      l.name = variable.substr(0, Get16(h + 26));
      l.extra = variable.substr(std::min<size_t>(variable.size(), Get16(h + 26)));
    } else {
      ADD_FAILURE() << "no local header at " << offset << " for " << c.name;
    }
    r.central.push_back(c);
    r.local.push_back(l);
    at += 46 + nameLength + extraLength + remark;
  }
  return r;
}

// Every other tool's verdict on `archive`: unzip -t, 7z t, bsdtar -tf and Python's zipfile
// (its testzip), run side by side (unzip alone takes as long as the others for a member of
// 4 GiB). With `members`, unzip, 7z and zipfile test only those (the archive's records all
// the same), which spares a stored member of 4 GiB being read three more times. One line
// "tool: refused" for each that refuses it; empty when all accept it.
std::string JudgesComplaint(const std::string &archive, const std::vector<std::string> &members = {}) {
  const std::string a = kvtest::ShellQuote(fs::absolute(archive).string());
  std::string names;
  std::string pythonNames;
  for (const std::string &name : members) {
    names += " " + kvtest::ShellQuote(name);
    pythonNames += "'" + name + "', ";
  }
  const std::string python =
      members.empty() ? "import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)"
                      : "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); [z.read(n) for n in (" + pythonNames +
                            ")]";
  std::string out;
  Shell("(unzip -tqq " + a + names + " >/dev/null 2>&1 || echo 'unzip -t: refused') & "
        "(7z t " + a + names + " >/dev/null 2>&1 || echo '7z t: refused') & "
        "(bsdtar -tf " + a + " >/dev/null 2>&1 || echo 'bsdtar -tf: refused') & "
        "(python3 -c " + kvtest::ShellQuote(python) + " " + a + " >/dev/null 2>&1 || echo 'zipfile: refused') & wait",
        &out);
  return out;
}

// The judges' verdict on `archive` (JudgesComplaint), given while `work` runs.
std::string JudgesComplaintWhile(const std::string &archive, const std::vector<std::string> &members,
                                 const std::function<void()> &work) {
  // The path is made absolute before `work` may change the current folder.
  const std::string path = fs::absolute(archive).string();
  std::string complaint;
  std::thread judges([&] { complaint = JudgesComplaint(path, members); });
  work();
  judges.join();
  return complaint;
}

// Whether the files at two paths hold the same bytes.
bool SameBytes(const std::string &a, const std::string &b) { return Shell("cmp -s '" + a + "' '" + b + "'") == 0; }

// Extracts every member of `archive` with the library below the folder `into` (with
// `members`, only those); returns the result.
int32_t ExtractInto(const std::string &archive, const std::string &into, const std::vector<std::string> &members = {}) {
  fs::create_directories(into);
  const fs::path back = fs::current_path();
  const std::string path = fs::absolute(archive).string();
  fs::current_path(into);
  int32_t result = 0;
  {
    auto list = DecompressList();
    KVPkArchive zip(path.c_str());
    result = zip.ReadDirectory(list.get());
    if (!members.empty()) {
      list->ClearMarks(nullptr);
      for (const std::string &name : members) list->SetMarks(name.c_str());
    }
    if (result >= 0) result = zip.Extract(list.get());
  }
  fs::current_path(back);
  return result;
}

class LargeWriteTest : public ArchiveFolderTest {};

// ---- The records themselves ----

TEST_F(LargeWriteTest, Zip64FieldsHoldWhatDoesNotFitInTheFormatsOrder) {
  // 0xFFFFFFFF itself is the placeholder: it needs Zip64 as any larger value does.
  EXPECT_FALSE(KVZipNeedsZip64(0xFFFFFFFELL));
  EXPECT_TRUE(KVZipNeedsZip64(0xFFFFFFFFLL));
  EXPECT_EQ(0xFFFFFFFEu, KVZipField32(0xFFFFFFFELL));
  EXPECT_EQ(0xFFFFFFFFu, KVZipField32(k4GiB + 1));

  struct Case {
    const char *what;
    int64_t uncompressed, compressed, offset;
    std::vector<uint64_t> field;  // the values of the directory record's Zip64 field
  };
  const int64_t big = 5 * kGiB + 7;
  const Case kCases[] = {
      {"everything fits", 0xFFFFFFFE, 1000, 0xFFFFFFFE, {}},
      {"uncompressed", big, 1000, 30, {static_cast<uint64_t>(big)}},
      {"compressed", 1000, big, 30, {static_cast<uint64_t>(big)}},
      {"offset", 1000, 1000, big, {static_cast<uint64_t>(big)}},
      {"exactly the placeholder", 0xFFFFFFFF, 1000, 0, {0xFFFFFFFFu}},
      {"sizes, not the offset", big, big + 1, 7, {static_cast<uint64_t>(big), static_cast<uint64_t>(big + 1)}},
      {"uncompressed and offset", big, 99, big + 2, {static_cast<uint64_t>(big), static_cast<uint64_t>(big + 2)}},
      {"all three",
       big,
       big + 1,
       big + 2,
       {static_cast<uint64_t>(big), static_cast<uint64_t>(big + 1), static_cast<uint64_t>(big + 2)}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    KVZipCentralRecord record;
    const std::string field = KVZipCentralZip64Field(c.uncompressed, c.compressed, c.offset, &record);
    EXPECT_EQ(KVZipNeedsZip64(c.uncompressed) ? 0xFFFFFFFFu : static_cast<uint32_t>(c.uncompressed),
              record.uncompressedSize);
    EXPECT_EQ(KVZipNeedsZip64(c.compressed) ? 0xFFFFFFFFu : static_cast<uint32_t>(c.compressed), record.compressedSize);
    EXPECT_EQ(KVZipNeedsZip64(c.offset) ? 0xFFFFFFFFu : static_cast<uint32_t>(c.offset), record.localHeaderOffset);
    if (c.field.empty()) {
      EXPECT_EQ("", field);
      EXPECT_EQ(20, record.versionNeeded);
      continue;
    }
    EXPECT_EQ(45, record.versionNeeded);
    ASSERT_EQ(std::vector<uint16_t>{0x0001}, Ids(field));
    EXPECT_EQ(c.field, Values64(Field(field, 0x0001)));
    // The library's own reader takes the same values back from the record.
    KVZip64Values values;
    ASSERT_TRUE(KVZipReadZip64Extra(reinterpret_cast<const uint8_t *>(field.data()), static_cast<int32_t>(field.size()),
                                    record, &values));
    const auto expected = [](int64_t value, uint64_t read) { return KVZipNeedsZip64(value) ? read : static_cast<uint64_t>(value); };
    EXPECT_EQ(static_cast<uint64_t>(c.uncompressed), expected(c.uncompressed, values.uncompressedSize));
    EXPECT_EQ(static_cast<uint64_t>(c.compressed), expected(c.compressed, values.compressedSize));
    EXPECT_EQ(static_cast<uint64_t>(c.offset), expected(c.offset, values.localHeaderOffset));
  }

  // The local header's field holds both sizes, uncompressed first; the room kept for it is
  // as long and holds nothing.
  const std::string local = KVZipLocalZip64Field(big, 1234);
  EXPECT_EQ(std::vector<uint16_t>{0x0001}, Ids(local));
  EXPECT_EQ((std::vector<uint64_t>{static_cast<uint64_t>(big), 1234}), Values64(Field(local, 0x0001)));
  const std::string room = KVZipZip64Room();
  EXPECT_EQ(static_cast<size_t>(kZip64LocalFieldLength), room.size());
  EXPECT_EQ(std::vector<uint16_t>{0x9999}, Ids(room));
  EXPECT_EQ(std::string(16, '\0'), Field(room, 0x9999));
  // A rewritten record drops both, and keeps every other field in its order.
  const std::string time = KVZipExtendedTimeField(1781524800);
  EXPECT_EQ(time + time, KVZipWithoutZip64(local + time + room + time));

  // The Zip64 end record and locator, as the library's reader and Python read them.
  KVZip64EndRecord end;
  end.entriesThisDisk = end.entriesTotal = 70000;
  end.directorySize = big;
  end.directoryOffset = big + 1;
  uint8_t bytes[kZip64EndRecordSize];
  end.Serialize(bytes);
  KVZip64EndRecord back;
  back.Parse(bytes);
  EXPECT_EQ(70000u, back.entriesTotal);
  EXPECT_EQ(70000u, back.entriesThisDisk);
  EXPECT_EQ(static_cast<uint64_t>(big), back.directorySize);
  EXPECT_EQ(static_cast<uint64_t>(big + 1), back.directoryOffset);
  EXPECT_EQ(44u, Get64(bytes + 4));  // the size of what follows the size field
  EXPECT_EQ(45, Get16(bytes + 14));
  KVZip64Locator locator;
  locator.endRecordOffset = big + 3;
  uint8_t located[kZip64LocatorSize];
  locator.Serialize(located);
  EXPECT_EQ(0x07064B50u, Get32(located));
  EXPECT_EQ(0u, Get32(located + 4));
  EXPECT_EQ(static_cast<uint64_t>(big + 3), Get64(located + 8));
  EXPECT_EQ(1u, Get32(located + 16));
}

// ---- Archives that need no Zip64 ----

TEST_F(LargeWriteTest, SmallMembersAndAFewBytesFromAPipeGetNoZip64) {
  // Files of many sizes, and a member read from a pipe (standard input, as a program gets
  // it), whose size is unknown until it is read: its header keeps room for the Zip64 field,
  // which it turns out not to need.
  const std::string piped = "a few bytes from standard input\n";
  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  ASSERT_EQ(static_cast<ssize_t>(piped.size()), ::write(ends[1], piped.data(), piped.size()));
  ::close(ends[1]);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.txt", ""}, {"small.txt", "small"}, {"text.txt", SomeText(300000, 4)}, {"random.bin", RandomBytes(70000, 5)}};
  for (const auto &[name, data] : files) WriteFile(name, data);
  auto list = CompressList();
  for (const auto &file : files) AddFile(*list, file.first);
  KVEntry *fromPipe = AddFile(*list, "stdin.txt");
  fromPipe->GetStorage()->SetHostName("/dev/fd/" + std::to_string(ends[0]));
  int32_t result;
  {
    KVPkArchive zip("small.zip");
    result = zip.Create(list.get());
    EXPECT_EQ(5, result) << StatusText(zip.GetStatus());
  }
  ::close(ends[0]);
  ASSERT_EQ(5, result);

  const Records r = ReadRecords("small.zip");
  EXPECT_FALSE(r.zip64End);
  EXPECT_EQ(std::string::npos, ReadFile("small.zip").find(std::string("PK\x06\x06", 4)));
  ASSERT_EQ(5u, r.central.size());
  for (size_t i = 0; i < r.central.size(); ++i) {
    SCOPED_TRACE(r.central[i].name);
    EXPECT_EQ(20, r.central[i].versionNeeded);
    EXPECT_EQ(20, r.local[i].versionNeeded);
    EXPECT_EQ(std::vector<uint16_t>{0x5455}, Ids(r.central[i].extra));
    const std::vector<uint16_t> room = {0x9999, 0x5455};
    const std::vector<uint16_t> timeOnly = {0x5455};
    EXPECT_EQ(r.central[i].name == "stdin.txt" ? room : timeOnly, Ids(r.local[i].extra));
    EXPECT_EQ(r.central[i].compressedSize, r.local[i].compressedSize);
    EXPECT_EQ(r.central[i].uncompressedSize, r.local[i].uncompressedSize);
  }
  EXPECT_EQ(piped.size(), r.local[4].uncompressedSize);
  EXPECT_EQ("", JudgesComplaint("small.zip"));

  ASSERT_EQ(5, ExtractInto("small.zip", "out"));
  EXPECT_EQ(piped, ReadFile("out/stdin.txt"));
  for (const auto &[name, data] : files) EXPECT_EQ(data, ReadFile("out/" + name)) << name;
}

// ---- Members around 4 GiB ----

struct AroundFourGib {
  const char *what;
  int64_t size;
  // What the member's headers get: nothing of Zip64, the room for the local field only, or
  // the Zip64 fields.
  enum Zip64 { kNone, kRoom, kFields } zip64;
};

void PrintTo(const AroundFourGib &c, std::ostream *out) { *out << c.what; }

class AroundFourGibTest : public LargeWriteTest, public ::testing::WithParamInterface<AroundFourGib> {};

TEST_P(AroundFourGibTest, DeflatedMemberIsWrittenWithTheFieldsItsSizeNeeds) {
  const AroundFourGib &c = GetParam();
  const std::string head = RandomBytes(1 * kMiB, 11);
  const std::string tail = "the end of a large file\n";
  WriteSparse("large.bin", c.size, head, tail);
  WriteFile("after.txt", "a small member after the large one");
  {
    auto list = CompressList(nullptr, 1);
    AddFile(*list, "large.bin");
    AddFile(*list, "after.txt");
    KVPkArchive zip("large.zip");
    ASSERT_EQ(2, zip.Create(list.get())) << StatusText(zip.GetStatus());
    EXPECT_EQ(c.size, list->GetFirstEntry()->GetStorage()->GetSize());
  }
  const Records r = ReadRecords("large.zip");
  ASSERT_EQ(2u, r.central.size());
  const Header &central = r.central[0];
  const Header &local = r.local[0];
  // The archive stays small: nothing else needs Zip64.
  EXPECT_FALSE(r.zip64End);
  EXPECT_EQ(std::vector<uint16_t>{0x5455}, Ids(r.central[1].extra));
  EXPECT_EQ(std::vector<uint16_t>{0x5455}, Ids(r.local[1].extra));
  switch (c.zip64) {
    case AroundFourGib::kNone:
    case AroundFourGib::kRoom:
      EXPECT_EQ(20, central.versionNeeded);
      EXPECT_EQ(20, local.versionNeeded);
      EXPECT_EQ(static_cast<uint32_t>(c.size), central.uncompressedSize);
      EXPECT_EQ(static_cast<uint32_t>(c.size), local.uncompressedSize);
      EXPECT_EQ(central.compressedSize, local.compressedSize);
      EXPECT_EQ(std::vector<uint16_t>{0x5455}, Ids(central.extra));
      EXPECT_EQ(c.zip64 == AroundFourGib::kRoom ? (std::vector<uint16_t>{0x9999, 0x5455}) : std::vector<uint16_t>{0x5455},
                Ids(local.extra));
      break;
    case AroundFourGib::kFields: {
      // The directory record holds the uncompressed size alone (the deflated data fit 32
      // bits), the local header both.
      EXPECT_EQ(45, central.versionNeeded);
      EXPECT_EQ(45, local.versionNeeded);
      EXPECT_EQ(0xFFFFFFFFu, central.uncompressedSize);
      EXPECT_NE(0xFFFFFFFFu, central.compressedSize);
      EXPECT_EQ((std::vector<uint16_t>{0x0001, 0x5455}), Ids(central.extra));
      EXPECT_EQ(std::vector<uint64_t>{static_cast<uint64_t>(c.size)}, Values64(Field(central.extra, 0x0001)));
      EXPECT_EQ(0xFFFFFFFFu, local.uncompressedSize);
      EXPECT_EQ(0xFFFFFFFFu, local.compressedSize);
      EXPECT_EQ((std::vector<uint16_t>{0x0001, 0x5455}), Ids(local.extra));
      EXPECT_EQ((std::vector<uint64_t>{static_cast<uint64_t>(c.size), central.compressedSize}),
                Values64(Field(local.extra, 0x0001)));
      break;
    }
  }
  int32_t extracted = 0;
  EXPECT_EQ("", JudgesComplaintWhile("large.zip", {}, [&] { extracted = ExtractInto("large.zip", "out"); }));
  ASSERT_EQ(2, extracted);
  EXPECT_EQ(static_cast<uintmax_t>(c.size), fs::file_size("out/large.bin"));
  EXPECT_TRUE(SameBytes("large.bin", "out/large.bin"));
  EXPECT_EQ("a small member after the large one", ReadFile("out/after.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AroundFourGibTest,
    ::testing::Values(AroundFourGib{"ThreeGib", 3 * kGiB, AroundFourGib::kNone},
                      AroundFourGib{"FourGibLessTwo", k4GiB - 2, AroundFourGib::kRoom},
                      AroundFourGib{"FourGibLessOne", k4GiB - 1, AroundFourGib::kFields},
                      AroundFourGib{"FourGib", k4GiB, AroundFourGib::kFields},
                      AroundFourGib{"FourGibAndOne", k4GiB + 1, AroundFourGib::kFields}),
    [](const ::testing::TestParamInfo<AroundFourGib> &info) { return std::string(info.param.what); });


// ---- A member that outgrows its header ----

// Grows `path` to `size` (a hole at its end) at the first run of the message pump, which
// runs after every buffer transfer of the file being read.
class GrowWhileRead {
 public:
  GrowWhileRead(const std::string &path, int64_t size) {
    target = path;
    grownSize = size;
    grown = false;
    PlatSetPumpHook(Pump, nullptr);
  }
  ~GrowWhileRead() { PlatSetPumpHook(nullptr, nullptr); }
  GrowWhileRead(const GrowWhileRead &) = delete;
  GrowWhileRead &operator=(const GrowWhileRead &) = delete;
  static bool Grown() { return grown; }

 private:
  static void Pump(void *) {
    if (grown) return;
    grown = true;
    EXPECT_EQ(0, ::truncate(target.c_str(), grownSize));
  }
  static inline std::string target;
  static inline int64_t grownSize = 0;
  static inline bool grown = false;
};

// The operations that compress files into an archive, each a case of its own.
enum class Writing { kCreate, kCreateOver, kAppend, kUpdate };

class GrowingFileTest : public LargeWriteTest, public ::testing::WithParamInterface<Writing> {};

TEST_P(GrowingFileTest, AFileThatGrowsPastFourGibAfterItsHeaderLeavesTheArchiveAsItWas) {
  // The file is listed at 2 MiB, so its local header keeps no room for Zip64 sizes; while
  // it is read it grows past 4 GiB. No archive may then say less than the truth: the
  // operation stops with a status naming the member, and the archive stays as it was (no
  // archive where there was none).
  const Writing operation = GetParam();
  WriteFile("old.txt", "an old member");
  if (operation != Writing::kCreate) {
    ASSERT_EQ(1, MakeArchive("grows.zip", {{"old.txt", "an old member"}}));
  }
  const std::string before = operation != Writing::kCreate ? ReadFile("grows.zip") : std::string();
  WriteSparse("growing.bin", 2 * kMiB, RandomBytes(64 * 1024, 12), "end");

  auto files = CompressList(nullptr, 1);
  AddFile(*files, "growing.bin");
  // Listed before the job, as a file pattern lists it.
  files->GetFirstEntry()->GetStorage()->Open();
  files->GetFirstEntry()->GetStorage()->Close();
  KVPkArchive zip("grows.zip");
  int32_t result = 0;
  {
    GrowWhileRead grow("growing.bin", k4GiB + kMiB);
    switch (operation) {
      case Writing::kCreate:
      case Writing::kCreateOver:
        result = zip.Create(files.get());
        break;
      case Writing::kAppend:
        result = zip.Append(files.get());
        break;
      case Writing::kUpdate: {
        auto members = CompressList();
        ASSERT_EQ(0, zip.ReadDirectory(members.get()));
        result = zip.Update(members.get(), files.get());
        break;
      }
    }
    EXPECT_TRUE(GrowWhileRead::Grown());
  }
  EXPECT_EQ(KV_WRITE_ERROR, result);
  EXPECT_STREQ("No room for Zip64 sizes in the local header of a member that grew past 4 GiB: growing.bin",
               zip.GetStatus().GetStatusDetail());
  if (operation == Writing::kCreate) {
    EXPECT_FALSE(fs::exists("grows.zip"));
  } else {
    EXPECT_TRUE(ReadFile("grows.zip") == before) << "the archive changed";
    EXPECT_EQ("", JudgesComplaint("grows.zip"));
  }
  // Nothing of the failed operation is left beside it (a copy, a journal).
  for (const fs::directory_entry &f : fs::directory_iterator("."))
    EXPECT_TRUE(f.path().filename() == "grows.zip" || f.path().filename() == "old.txt" ||
                f.path().filename() == "growing.bin")
        << f.path();
}

std::string WritingName(const ::testing::TestParamInfo<Writing> &info) {
  static const char *const kNames[] = {"Create", "CreateOverAnArchive", "Append", "Update"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Operations, GrowingFileTest,
                         ::testing::Values(Writing::kCreate, Writing::kCreateOver, Writing::kAppend, Writing::kUpdate),
                         WritingName);

// ---- Members and the directory past 4 GiB ----

// An archive of three members: small.txt, big.bin (a sparse file of 4 GiB and 1 MiB,
// stored, so that the archive really grows past 4 GiB) and after.txt, whose local header
// then lies past 4 GiB, as does the directory.
void MakeStoredArchive(const std::string &archive) {
  WriteFile("small.txt", "a small member before the large one");
  WriteSparse("big.bin", k4GiB + kMiB, RandomBytes(64 * 1024, 13), "the end of big.bin");
  WriteFile("after.txt", "a small member after the large one");
  auto list = CompressList();
  AddFile(*list, "small.txt");
  AddFile(*list, "big.bin", KV_ENGINE_COPY);
  AddFile(*list, "after.txt");
  KVPkArchive zip(archive.c_str());
  ASSERT_EQ(3, zip.Create(list.get())) << StatusText(zip.GetStatus());
}

// The record of `name` among `r`'s directory records; null when there is none.
const Header *RecordOf(const Records &r, const std::string &name, size_t *index = nullptr) {
  for (size_t i = 0; i < r.central.size(); ++i)
    if (r.central[i].name == name) {
      if (index != nullptr) *index = i;
      return &r.central[i];
    }
  return nullptr;
}

TEST_F(LargeWriteTest, MembersAndTheDirectoryPastFourGibGetTheirOffsetsInZip64Fields) {
  MakeStoredArchive("stored.zip");
  const Records r = ReadRecords("stored.zip");
  ASSERT_EQ(3u, r.central.size());
  // small.txt at 0 and big.bin just after it need no offset; big.bin's sizes need Zip64.
  EXPECT_EQ((std::vector<uint16_t>{0x5455}), Ids(r.central[0].extra));
  EXPECT_EQ((std::vector<uint16_t>{0x0001, 0x5455}), Ids(r.central[1].extra));
  EXPECT_EQ((std::vector<uint64_t>{static_cast<uint64_t>(k4GiB + kMiB), static_cast<uint64_t>(k4GiB + kMiB)}),
            Values64(Field(r.central[1].extra, 0x0001)));
  EXPECT_EQ((std::vector<uint16_t>{0x0001, 0x5455}), Ids(r.local[1].extra));
  // after.txt: its offset alone, and version 4.5 for it; its local header needs nothing.
  EXPECT_LT(static_cast<uint64_t>(k4GiB), r.offsets[2]);
  EXPECT_EQ(0xFFFFFFFFu, r.central[2].offset);
  EXPECT_NE(0xFFFFFFFFu, r.central[2].compressedSize);
  EXPECT_EQ(45, r.central[2].versionNeeded);
  EXPECT_EQ((std::vector<uint64_t>{r.offsets[2]}), Values64(Field(r.central[2].extra, 0x0001)));
  EXPECT_EQ((std::vector<uint16_t>{0x5455}), Ids(r.local[2].extra));
  EXPECT_EQ(20, r.local[2].versionNeeded);
  // The directory starts past 4 GiB: the Zip64 end record holds its offset, and the end
  // record the placeholder there (its size and count fit).
  EXPECT_TRUE(r.zip64End);
  EXPECT_EQ(0xFFFFFFFFu, r.endDirectoryOffset);
  EXPECT_EQ(3, r.endCount);
  EXPECT_EQ(r.zip64DirectorySize, r.endDirectorySize);
  EXPECT_LT(static_cast<uint64_t>(k4GiB), r.zip64DirectoryOffset);
  EXPECT_EQ(3u, r.zip64Count);

  // The library reads it back and extracts what lies past 4 GiB; the other tools agree
  // (Python's zipfile reads big.bin whole).
  const std::string python = "import sys, zipfile; z = zipfile.ZipFile('stored.zip'); "
                             "sys.exit(z.testzip() is not None or z.getinfo('big.bin').file_size != " +
                             std::to_string(k4GiB + kMiB) + ")";
  int32_t extracted = 0;
  std::string zipfileSays;
  EXPECT_EQ("", JudgesComplaintWhile("stored.zip", {"small.txt", "after.txt"}, [&] {
              extracted = ExtractInto("stored.zip", "out", {"small.txt", "after.txt"});
              EXPECT_EQ(0, Shell("python3 -c " + kvtest::ShellQuote(python), &zipfileSays)) << zipfileSays;
            }));
  ASSERT_EQ(2, extracted);
  EXPECT_EQ("a small member before the large one", ReadFile("out/small.txt"));
  EXPECT_EQ("a small member after the large one", ReadFile("out/after.txt"));
}

TEST_F(LargeWriteTest, CopiedMembersGetTheZip64FieldsOfTheirNewOffsets) {
  MakeStoredArchive("stored.zip");
  // A copy with big.bin first: small.txt moves past 4 GiB and needs its offset in a Zip64
  // field, after.txt stays past it.
  {
    KVPkArchive source("stored.zip");
    auto list = CompressList();
    ASSERT_EQ(0, source.ReadDirectory(list.get()));
    // The directory again, after the first read: small.txt of the second read goes last.
    ASSERT_EQ(0, source.ReadDirectory(list.get()));
    std::vector<KVEntry *> drop;
    int index = 0;
    for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry(), ++index)
      if (index != 1 && index != 2 && index != 3) drop.push_back(e);  // keeps big, after, small
    for (KVEntry *e : drop) delete e;
    ASSERT_EQ((std::vector<std::string>{"big.bin", "after.txt", "small.txt"}), Names(*list));
    KVPkArchive moved("moved.zip");
    ASSERT_EQ(3, moved.CreateFromArchive(&source, list.get())) << StatusText(moved.GetStatus());
    // CopiedArchiveSize tells the size a copy makes, Zip64 fields and end record included.
    auto again = CompressList();
    KVPkArchive read("moved.zip");
    ASSERT_EQ(0, read.ReadDirectory(again.get()));
    EXPECT_EQ(static_cast<int64_t>(fs::file_size("moved.zip")), read.CopiedArchiveSize(again.get()));
  }
  Records r = ReadRecords("moved.zip");
  ASSERT_EQ(3u, r.central.size());
  size_t at = 0;
  ASSERT_NE(nullptr, RecordOf(r, "small.txt", &at));
  EXPECT_LT(static_cast<uint64_t>(k4GiB), r.offsets[at]);
  EXPECT_EQ((std::vector<uint16_t>{0x0001, 0x5455}), Ids(r.central[at].extra));
  EXPECT_EQ((std::vector<uint64_t>{r.offsets[at]}), Values64(Field(r.central[at].extra, 0x0001)));
  EXPECT_EQ((std::vector<uint16_t>{0x5455}), Ids(r.local[at].extra));
  ASSERT_NE(nullptr, RecordOf(r, "big.bin", &at));
  EXPECT_EQ(0u, r.offsets[at]);
  EXPECT_EQ((std::vector<uint16_t>{0x0001, 0x5455}), Ids(r.local[at].extra));
  EXPECT_TRUE(r.zip64End);
  EXPECT_EQ("", JudgesComplaint("moved.zip", {"small.txt", "after.txt"}));
  fs::remove("moved.zip");

  // Deleting big.bin moves after.txt back below 4 GiB: its record needs no Zip64 field any
  // more, and the archive no Zip64 end record; it is as a copy of two small members is.
  {
    auto list = CompressList();
    KVPkArchive zip("stored.zip");
    ASSERT_EQ(0, zip.ReadDirectory(list.get()));
    list->ClearMarks("*");
    list->SetMarks("big.bin");
    KVPkArchive copy("");
    ASSERT_EQ(1, zip.DeleteWithoutBackup(list.get(), &copy)) << StatusText(zip.GetStatus());
  }
  r = ReadRecords("stored.zip");
  ASSERT_EQ(2u, r.central.size());
  EXPECT_FALSE(r.zip64End);
  for (size_t i = 0; i < r.central.size(); ++i) {
    SCOPED_TRACE(r.central[i].name);
    EXPECT_EQ(20, r.central[i].versionNeeded);
    EXPECT_EQ((std::vector<uint16_t>{0x5455}), Ids(r.central[i].extra));
    EXPECT_EQ((std::vector<uint16_t>{0x5455}), Ids(r.local[i].extra));
  }
  EXPECT_LT(fs::file_size("stored.zip"), 1000u);
  EXPECT_EQ("", JudgesComplaint("stored.zip"));
  ASSERT_EQ(2, ExtractInto("stored.zip", "out"));
  EXPECT_EQ("a small member after the large one", ReadFile("out/after.txt"));
}

// ---- The file-size limit ----

TEST_F(LargeWriteTest, AnAppendStoppedByAFileSizeLimitOfFourGibLeavesTheArchiveAsItWas) {
  // A child process whose files may not pass 4 GiB (RLIMIT_FSIZE, SIGXFSZ ignored, so the
  // write fails with EFBIG) appends 8 MiB to an archive 4 MiB short of the limit.
  WriteSparse("base.bin", k4GiB - 4 * kMiB, RandomBytes(4096, 14), "end");
  {
    auto list = CompressList();
    AddFile(*list, "base.bin", KV_ENGINE_COPY);
    KVPkArchive zip("limit.zip");
    ASSERT_EQ(1, zip.Create(list.get())) << StatusText(zip.GetStatus());
  }
  fs::remove("base.bin");
  const uintmax_t size = fs::file_size("limit.zip");
  ASSERT_LT(size, static_cast<uintmax_t>(k4GiB));
  const std::string end = ReadAt("limit.zip", static_cast<int64_t>(size) - 4096, 4096);
  std::string sum;
  ASSERT_EQ(0, Shell("cksum < limit.zip", &sum));
  WriteFile("more.bin", RandomBytes(8 * kMiB, 15));

  const pid_t child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {static_cast<rlim_t>(k4GiB), static_cast<rlim_t>(k4GiB)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    auto list = CompressList();
    AddFile(*list, "more.bin", KV_ENGINE_COPY);
    KVPkArchive zip("limit.zip");
    const int32_t result = zip.Append(list.get());
    const bool said = std::strstr(zip.GetStatus().GetStatusDetail(), "limit.zip") != nullptr;
    _exit(result == KV_WRITE_ERROR && said ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the Append did not fail with KV_WRITE_ERROR naming the archive";
  EXPECT_EQ(size, fs::file_size("limit.zip"));
  EXPECT_TRUE(ReadAt("limit.zip", static_cast<int64_t>(size) - 4096, 4096) == end);
  std::string sumAfter;
  ASSERT_EQ(0, Shell("cksum < limit.zip", &sumAfter));
  EXPECT_EQ(sum, sumAfter);
  for (const fs::directory_entry &f : fs::directory_iterator("."))
    EXPECT_TRUE(f.path().filename() == "limit.zip" || f.path().filename() == "more.bin") << f.path();
}

}  // namespace
