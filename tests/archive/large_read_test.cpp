// large_read_test.cpp - archives past the 32-bit limits, read, tested and extracted: what
// zip, 7-Zip and Python's zipfile make of a sparse 3 GiB file (deflated zeros, so the
// archives stay small), and an archive made here past 4 GiB, whose run of stored zeros is a
// hole of a sparse file, with a member and the directory beyond 4 GiB.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "archive_fixture.h"
#include "zip_judges.h"

namespace {

using namespace kvarchive_test;
using kvhostile::BuildZip;
using kvhostile::Bytes;
using kvhostile::Layout;
using kvhostile::Member;
using kvhostile::Stored;

constexpr int64_t kGiB = int64_t{1} << 30;

// A sparse file of `size` bytes: zeros, with a stretch of random bytes at 1 MiB and "tail"
// as its last four bytes, so that a member cut short or shifted shows.
bool MakeSparseFile(const std::string &name, int64_t size) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const Bytes marks = RandomBytes(1000, 7);
  bool ok = ftruncate(fd, size) == 0 &&
            pwrite(fd, marks.data(), marks.size(), 1 << 20) == static_cast<ssize_t>(marks.size()) &&
            pwrite(fd, "tail", 4, size - 4) == 4;
  return close(fd) == 0 && ok;
}

// The member of `list` named `name`, or null.
KVEntry *EntryNamed(KVEntryList &list, const std::string &name) {
  for (KVEntry *e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    if (e->GetStorage() != nullptr && name == e->GetStorage()->GetName()) return e;
  return nullptr;
}

// ---- What other tools make of a 3 GiB file ----

struct PeerCase {
  const char *name;
  const char *tool;     // skipped, saying so, when it is not installed
  const char *command;  // run in the test's folder; $A is the archive, the input big.bin
  const char *member;   // the member's name
};

const PeerCase kPeerCases[] = {
    // Sizes past 2^31 in the 32-bit fields, no Zip64.
    {"zip", "zip", "zip -q -1 $A big.bin", "big.bin"},
    {"zip_forced_zip64", "zip", "zip -q -1 -fz $A big.bin", "big.bin"},
    // Streamed: Zip64 in the local header, a data descriptor of 24 bytes after the data.
    {"zip_from_stdin", "zip", "zip -q -1 $A - < big.bin", "-"},
    {"7z", "7z", "7z a -tzip -mx=1 -bd -y $A big.bin > /dev/null", "big.bin"},
    // zipfile gives a file past 2 GiB Zip64 records.
    {"python_zipfile", "python3",
     "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED, "
     "compresslevel=1); z.write(\"big.bin\"); z.close()' $A",
     "big.bin"},
};

// The case by its name in the test's listing.
void PrintTo(const PeerCase &c, std::ostream *out) { *out << c.name; }

class LargePeerArchiveTest : public ArchiveFolderTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(LargePeerArchiveTest, ReadsTestsAndExtractsA3GiBMember) {
  const PeerCase &c = GetParam();
  if (!kvtest::HaveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
  const int64_t size = 3 * kGiB;
  ASSERT_TRUE(MakeSparseFile("big.bin", size));
  std::string command = c.command;
  command.replace(command.find("$A"), 2, "big.zip");
  std::string output;
  ASSERT_EQ(0, Shell(command, &output)) << command << "\n" << output;

  auto list = DecompressList();
  KVPkArchive zip("big.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get())) << StatusText(zip);
  ASSERT_EQ(1, list->GetCount());
  KVEntry *entry = EntryNamed(*list, c.member);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(size, entry->GetStorage()->GetSize());
  EXPECT_LT(entry->GetCompressedSize(), 64 << 20);
  EXPECT_EQ(1, zip.Test(list.get())) << StatusText(zip);

  fs::create_directory("out");
  fs::current_path("out");
  auto extracted = ReadList("../big.zip");
  KVPkArchive reading("../big.zip");
  EXPECT_EQ(1, reading.Extract(extracted.get())) << StatusText(reading);
  fs::current_path("..");
  EXPECT_EQ(0, Shell("cmp big.bin out/" + kvtest::ShellQuote(c.member), &output)) << output;
  fs::remove_all("out");
  fs::remove("big.bin");
}

INSTANTIATE_TEST_SUITE_P(Peers, LargePeerArchiveTest, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase> &info) { return std::string(info.param.name); });

// ---- An archive past 4 GiB ----

class LargeArchiveTest : public ArchiveFolderTest {};

// A stored member of 4 GiB + 104 bytes (a hole but its first four), then a deflated one
// whose local header lies past 4 GiB, then the directory: its offsets and the first
// member's sizes reach the reader only through the Zip64 records. Test reads both, Extract
// and Delete's copy take the second from past 4 GiB.
TEST_F(LargeArchiveTest, MembersAndDirectoryPastFourGiBReadTestExtractAndCopy) {
  const Bytes text = SomeText(100000);
  Member first = Stored("first.bin", "head");
  first.zeroTail = 4 * kGiB + 100;
  first.zip64 = true;
  Member after = kvhostile::Deflated("after.txt", text);
  after.zip64 = true;
  Layout l;
  l.zip64 = true;
  const kvzipbuild::Built built = BuildZip({first, after}, l);
  ASSERT_TRUE(kvzipbuild::WriteZip("large.zip", built));
  // The other tools read the archive as this test means it (the member past 4 GiB, and the
  // sizes: a test of the 4 GiB member would take them long).
  std::string output;
  EXPECT_EQ(0, Shell("unzip -tqq large.zip after.txt", &output)) << output;
  EXPECT_EQ(0, Shell("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(\"large.zip\"); "
                     "sys.exit(z.getinfo(\"first.bin\").file_size != 4 * 2**30 + 104 or "
                     "len(z.read(\"after.txt\")) != 100000)'",
                     &output))
      << output;

  auto list = DecompressList();
  KVPkArchive zip("large.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get())) << StatusText(zip);
  ASSERT_EQ(2, list->GetCount());
  KVEntry *big = EntryNamed(*list, "first.bin");
  KVEntry *small = EntryNamed(*list, "after.txt");
  ASSERT_NE(nullptr, big);
  ASSERT_NE(nullptr, small);
  EXPECT_EQ(4 * kGiB + 104, big->GetStorage()->GetSize());
  EXPECT_EQ(4 * kGiB + 104, big->GetCompressedSize());
  EXPECT_EQ(0, big->GetCompressedPosition());
  EXPECT_GT(small->GetCompressedPosition(), 4 * kGiB);
  EXPECT_EQ(static_cast<int64_t>(text.size()), small->GetStorage()->GetSize());
  EXPECT_GT(zip.GetDirectoryOffset(), 4 * kGiB);
  EXPECT_EQ(2, zip.Test(list.get())) << StatusText(zip);

  // Test has read the 4 GiB member; the one past 4 GiB is extracted.
  fs::create_directory("out");
  fs::current_path("out");
  auto extracted = ReadList("../large.zip");
  extracted->ClearMarks("first.bin");
  KVPkArchive reading("../large.zip");
  EXPECT_EQ(1, reading.Extract(extracted.get())) << StatusText(reading);
  EXPECT_EQ(text, ReadFile("after.txt"));
  EXPECT_FALSE(fs::exists("first.bin"));
  fs::current_path("..");

  // Deleting the big member copies the other from past 4 GiB to the start of a new archive.
  auto members = CompressList();
  KVPkArchive deleting("large.zip");
  ASSERT_EQ(0, deleting.ReadDirectory(members.get())) << StatusText(deleting);
  members->ClearMarks(nullptr);
  members->SetMarks("first.bin");
  KVPkArchive copy("");
  ASSERT_EQ(1, deleting.Delete(members.get(), &copy)) << StatusText(deleting) << " / " << StatusText(copy);
  EXPECT_EQ("", kvtest::OtherToolsComplaint("large.zip"));
  EXPECT_LT(fs::file_size("large.zip"), 1u << 20);
  auto left = ReadList("large.zip");
  ASSERT_EQ((std::vector<std::string>{"after.txt"}), Names(*left));
  EXPECT_EQ(0, left->GetFirstEntry()->GetCompressedPosition());
  fs::remove("large.bak");
}

}  // namespace
