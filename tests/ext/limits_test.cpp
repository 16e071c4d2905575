// limits_test.cpp - the 32-bit calls of kvzip32.h at and past 2147483647 beside their 64-bit
// companions of kvzip32_ext.h, on real objects: sparse files of every size around the limit
// opened as KVFile, and archives that Info-ZIP's zip made of sparse files, read back with the
// library and judged by Python's zipfile. A 32-bit call gives the true value up to
// 2147483647 and 2147483647 past it; a companion gives the true value.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "kvzip32_ext.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kLimit = INT32_MAX;  // 2147483647
constexpr int64_t kGiB = int64_t{1} << 30;

// What a 32-bit call gives for `value`.
int32_t Clamped(int64_t value) { return value > kLimit ? INT32_MAX : static_cast<int32_t>(value); }

// A sparse file of `size` bytes, zero but for `marks` (position, byte) written into it.
bool MakeSparse(const std::string &path, int64_t size,
                const std::vector<std::pair<int64_t, char>> &marks = {}) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  std::error_code error;
  fs::resize_file(path, static_cast<uintmax_t>(size), error);
  if (error) return false;
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto &[position, byte] : marks) {
    file.seekp(position);
    file.put(byte);
  }
  return static_cast<bool>(file);
}

// ---- Storage objects ------------------------------------------------------------------------

// Each size around the two limits: a file of that size opened as KVFile gives its size
// through both calls, is reached at its last byte through Seek64 (past 4 GiB for the
// largest, where a position cut to 32 bits would be 0) and at byte 2147483647 through the
// 32-bit Seek, and Tell gives the position as far as 32 bits hold it.
class LimitsStorageTest : public ::testing::TestWithParam<int64_t> {};

TEST_P(LimitsStorageTest, FileSizeAndPositionsThroughBothCalls) {
  kvtest::TempFolder folder("kvzip-limits");
  ASSERT_TRUE(folder.Made());
  const int64_t size = GetParam();
  const std::string path = folder.File("sparse.bin");
  const int64_t last = size - 1;
  std::vector<std::pair<int64_t, char>> marks = {{last, 'L'}};
  if (last > kLimit) marks.push_back({kLimit, 'M'});
  ASSERT_TRUE(MakeSparse(path, size, marks));

  KVStorage *file = newKVFile(path.c_str());
  ASSERT_NE(nullptr, file);
  ASSERT_EQ(KV_SUCCESS, KVStorageOpen(file));
  EXPECT_EQ(Clamped(size), KVStorageGetSize(file));
  EXPECT_EQ(size, KVStorageGetSize64(file));

  ASSERT_EQ(KV_SUCCESS, KVStorageSeek64(file, last));
  EXPECT_EQ(last, KVStorageTell64(file));
  EXPECT_EQ(Clamped(last), KVStorageTell(file));
  EXPECT_EQ('L', KVStorageReadChar(file));
  EXPECT_EQ(size, KVStorageTell64(file));
  EXPECT_EQ(Clamped(size), KVStorageTell(file));
  EXPECT_EQ(KV_END_OF_FILE, KVStorageReadChar(file));

  // The 32-bit Seek reaches 2147483647 itself; the byte after it is past what Tell holds.
  if (last > kLimit) {
    ASSERT_EQ(KV_SUCCESS, KVStorageSeek(file, INT32_MAX));
    EXPECT_EQ(kLimit, KVStorageTell64(file));
    EXPECT_EQ('M', KVStorageReadChar(file));
    EXPECT_EQ(kLimit + 1, KVStorageTell64(file));
    EXPECT_EQ(INT32_MAX, KVStorageTell(file));
    // LoadBuffer's count is that of one buffer, wherever the buffer starts.
    const int32_t loaded = KVStorageLoadBuffer(file, INT32_MAX - 10);
    EXPECT_GT(loaded, 10);
    EXPECT_LE(loaded, 4096);
  }
  EXPECT_EQ(KV_SUCCESS, KVStorageGetStatusCode(file));
  EXPECT_EQ(KV_SUCCESS, KVStorageClose(file));
  deleteKVStorage(file);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LimitsStorageTest,
                         ::testing::Values(kLimit - 1, kLimit, kLimit + 1, 3 * kGiB, 4 * kGiB + 1),
                         [](const ::testing::TestParamInfo<int64_t> &info) {
                           return "Bytes" + std::to_string(info.param);
                         });

// ---- Archive entries ------------------------------------------------------------------------

// A member as Python's zipfile reads the directory.
struct Judged {
  std::string name;
  int64_t position = -1;
  int64_t compressedSize = -1;
  int64_t size = -1;
  uint32_t crc = 0;
};

// The members of `archive` by Python's zipfile, in directory order; none when it cannot
// read the directory (`complaint` says why).
std::vector<Judged> JudgedMembers(const std::string &archive, std::string *complaint) {
  const kvtest::CommandResult result = kvtest::RunCommand(
      "python3 -c 'import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    print(i.filename, i.header_offset, i.compress_size, i.file_size, i.CRC)' " +
      kvtest::ShellQuote(archive));
  std::vector<Judged> members;
  if (result.status != 0) {
    *complaint = result.output;
    return members;
  }
  std::istringstream lines(result.output);
  for (Judged m; lines >> m.name >> m.position >> m.compressedSize >> m.size >> m.crc;)
    members.push_back(m);
  return members;
}

// Every entry the library reads from `archive` against the judge: the 32-bit calls and the
// record of KVReadDirEntryVB give each value as far as 32 bits hold it, the companions give
// it in full, and the ratio is formed from the full sizes. Then `extract` alone is
// extracted into the current folder and must hold `content`.
void CheckEntries(const std::string &archive, const std::string &extract,
                  const std::string &content) {
  std::string complaint;
  const std::vector<Judged> judged = JudgedMembers(archive, &complaint);
  ASSERT_FALSE(judged.empty()) << "zipfile could not read " << archive << ": " << complaint;

  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  KVArchive *zip = newKVPkArchive(archive.c_str());
  ASSERT_NE(nullptr, list);
  ASSERT_NE(nullptr, zip);
  ASSERT_EQ(KV_SUCCESS, KVArchiveReadDirectory(zip, list));

  const int64_t archiveSize = static_cast<int64_t>(fs::file_size(archive));
  EXPECT_EQ(archiveSize, KVArchiveGetSize64(zip));
  EXPECT_EQ(Clamped(archiveSize), KVStorageGetSize(KVArchiveGetStorage(zip)));

  size_t index = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry), ++index) {
    ASSERT_LT(index, judged.size()) << "more entries than zipfile finds members";
    const Judged &m = judged[index];
    SCOPED_TRACE(m.name);
    KVStorage *storage = KVEntryGetStorage(entry);
    ASSERT_NE(nullptr, storage);
    EXPECT_EQ(m.name, KVStorageGetName(storage));

    EXPECT_EQ(m.compressedSize, KVEntryGetCompressedSize64(entry));
    EXPECT_EQ(m.position, KVEntryGetCompressedPosition64(entry));
    EXPECT_EQ(m.size, KVEntryGetSize64(entry));
    EXPECT_EQ(Clamped(m.compressedSize), KVEntryGetCompressedSize(entry));
    EXPECT_EQ(Clamped(m.position), KVEntryGetCompressedPosition(entry));
    EXPECT_EQ(Clamped(m.size), KVStorageGetSize(storage));
    EXPECT_EQ(~m.crc, KVEntryGetCrc32(entry));
    const int64_t ratio = m.size > 0 && m.compressedSize > 0 ? m.compressedSize * 100 / m.size : -1;
    EXPECT_EQ(ratio, KVEntryCompressionRatio(entry));

    KVZipDirEntry record{};
    EXPECT_EQ(0, KVReadDirEntryVB(&record, entry));
    EXPECT_EQ(Clamped(m.compressedSize), record.CompressedSize);
    EXPECT_EQ(Clamped(m.position), record.CompressedPosition);
    EXPECT_EQ(Clamped(m.size), record.Size);
    EXPECT_EQ(~m.crc, record.Crc);
  }
  EXPECT_EQ(judged.size(), index);

  KVEntryListClearMarks(list, nullptr);
  ASSERT_EQ(1, KVEntryListSetMarks(list, extract.c_str()));
  EXPECT_EQ(1, KVArchiveExtract(zip, list));
  EXPECT_EQ(content, kvtest::ReadFile(extract));
  deleteKVEntryList(list);
  deleteKVArchive(zip);
}

// Members made by Info-ZIP's zip in a fresh folder, which is the current folder: each name
// of `stored` is stored (zip -n .raw), the others deflated. The sources go once the archive
// is made, so that the member extracted is the library's.
class LimitsArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP's zip is not installed: no archive to read";
    if (!kvtest::HaveTool("python3")) GTEST_SKIP() << "python3 is not installed: no judge of the archive";
    folder = std::make_unique<kvtest::TempFolder>("kvzip-limits", true);
    ASSERT_TRUE(folder->Made());
  }

  struct Source {
    const char *name;
    int64_t size;  // zeros; -1: the text "hello\n"
  };

  void MakeArchive(const std::vector<Source> &sources) {
    std::string names;
    for (const Source &source : sources) {
      if (source.size < 0)
        ASSERT_TRUE(kvtest::WriteFile(source.name, "hello\n"));
      else
        ASSERT_TRUE(MakeSparse(source.name, source.size));
      names += " " + kvtest::ShellQuote(source.name);
    }
    const kvtest::CommandResult made = kvtest::RunCommand("zip -q -n .raw a.zip" + names);
    ASSERT_EQ(0, made.status) << made.output;
    for (const Source &source : sources) fs::remove(source.name);
  }

  std::unique_ptr<kvtest::TempFolder> folder;
};

// Below the limit every call gives what it always gave.
TEST_F(LimitsArchiveTest, SmallMembersGiveTheirValuesThroughEveryCall) {
  MakeArchive({{"zeros.raw", 70000}, {"zeros.bin", 100000}, {"small.txt", -1}});
  CheckEntries("a.zip", "small.txt", "hello\n");
}

// A stored member past 2 GiB (its compressed size and size past the limit), then a deflated
// member past 4 GiB (its size past the limit and its 32-bit cut, 1; its position past 2 GiB)
// and a small member after both, which the library extracts from past 2 GiB.
TEST_F(LimitsArchiveTest, MembersPastTwoAndFourGiBGiveTheLimitThroughThe32BitCalls) {
  MakeArchive({{"lead.raw", 2 * kGiB + (1 << 20)}, {"huge.bin", 4 * kGiB + 1}, {"small.txt", -1}});
  CheckEntries("a.zip", "small.txt", "hello\n");
}

// What a simple monitor's callback was told: the lowest and highest percentage of each kind.
struct Told {
  int32_t lowestObject = INT32_MAX, highestObject = INT32_MIN;
  int32_t lowestJob = INT32_MAX, highestJob = INT32_MIN;
};
Told told;

int32_t KVCALL NotePercentages(const char *name, int32_t objectPercent, int32_t jobPercent) {
  if (name != nullptr) return 0;  // an entry begins: -1, -1
  told.lowestObject = std::min(told.lowestObject, objectPercent);
  told.highestObject = std::max(told.highestObject, objectPercent);
  told.lowestJob = std::min(told.lowestJob, jobPercent);
  told.highestJob = std::max(told.highestJob, jobPercent);
  return 0;
}

// A file of 3 GiB through KVCreate: the percentages the callback gets stay percentages past
// 2 GiB (a position cut to 32 bits would make them negative), the file's reaches 100 and the
// job's its end; unzip judges the archive.
TEST_F(LimitsArchiveTest, PercentagesOfAJobPastTheLimitStayPercentages) {
  ASSERT_TRUE(MakeSparse("big.bin", 3 * kGiB, {{3 * kGiB - 1, 'L'}}));
  ASSERT_TRUE(kvtest::WriteFile("small.txt", "hello\n"));
  told = Told();
  ASSERT_EQ(KV_SUCCESS, KVCreate("a.zip", "big.bin small.txt", 0, NotePercentages));
  EXPECT_GE(told.lowestObject, -1);
  EXPECT_GE(told.lowestJob, -1);
  EXPECT_EQ(100, told.highestObject);
  EXPECT_GE(told.highestJob, 99);
  fs::remove("big.bin");

  std::string complaint;
  const std::vector<Judged> judged = JudgedMembers("a.zip", &complaint);
  ASSERT_EQ(2u, judged.size()) << complaint;
  EXPECT_EQ("big.bin", judged[0].name);
  EXPECT_EQ(3 * kGiB, judged[0].size);
  const kvtest::CommandResult tested = kvtest::RunCommand("unzip -tq a.zip");
  EXPECT_EQ(0, tested.status) << tested.output;
}

}  // namespace
