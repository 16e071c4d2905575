// archive_verdict_test.cpp - what reading, extracting and testing an archive say about it:
// a broken directory is an error and not an empty archive, Extract and Test refuse alike,
// a member's first failure is its result, and the archive being read is never written.
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "archive/archive.h"
#include "archive/pk_archive.h"
#include "archive_fixture.h"
#include "hostile_archives.h"
#include "zip_judges.h"
#include "storage/storage.h"

namespace {

using namespace kvarchive_test;
using kvhostile::Built;
using kvhostile::BuildZip;
using kvhostile::Bytes;
using kvhostile::Layout;
using kvhostile::Member;
using kvhostile::Stored;

// Adds nothing to the fixture; it gives these tests a suite name of their own. They work with
// relative paths in the current folder, so a test that loops over cases in a subfolder must step
// back out before its next round.
class ArchiveVerdictTest : public ArchiveFolderTest {};

// The member of `list` named `name`, or null.
KVStorage *MemberNamed(KVEntryList &list, const std::string &name) {
  // Walks in list order, so of two members with the same name the first is returned. Entries
  // without a storage are passed over. The pointer belongs to the list and must not be used after
  // it.
  for (KVEntry *e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    if (e->GetStorage() != nullptr && name == e->GetStorage()->GetName()) return e->GetStorage();
  return nullptr;
}

// ---- Broken directories ----

TEST_F(ArchiveVerdictTest, BrokenDirectoryIsAnErrorAndNothingIsWrittenOverIt) {
  // `make` builds the damaged archive when its case runs; `detail` is a piece of the expected
  // status text, since an offset or other words may stand around it.
  struct Case {
    const char *what;
    std::function<Bytes()> make;
    const char *detail;
  };
  const Case cases[] = {
      {"directory offset with one bit flipped past the end",
       [] {
         Built b = BuildZip({Stored("a.txt", "aa"), Stored("b.txt", "bb")});
         // Byte 16 of a ZIP end record starts the 32-bit directory offset. The OR sets bit 20,
         // which adds 1 MiB to an offset of well under a hundred or so bytes, so it points far
         // past the end of the file.
         kvhostile::Poke32(b.bytes, b.endOffset + 16, b.directoryStart | 0x100000);
         return b.bytes;
       },
       "No central directory at offset"},
      {"end record counting more records than the directory holds",
       [] {
         Layout l;
         // Overrides the count in the end record alone; the directory still holds its two records.
         l.entries = 3;
         return BuildZip({Stored("a.txt", "aa"), Stored("b.txt", "bb")}, l).bytes;
       },
       "holds 2 records where its end record counts 3"},
      {"end record counting fewer records than the directory holds",
       [] {
         Layout l;
         // The opposite mismatch: a reader that trusted the count would stop after a.txt and
         // silently lose b.txt.
         l.entries = 1;
         return BuildZip({Stored("a.txt", "aa"), Stored("b.txt", "bb")}, l).bytes;
       },
       "holds 2 records where its end record counts 1"},
      {"directory offset pointing into the first record",
       [] {
         Built b = BuildZip({Stored("a.txt", "aa"), Stored("b.txt", "bb")});
         // Ten bytes into the first record there is no record signature, although the offset
         // itself lies inside the file.
         kvhostile::Poke32(b.bytes, b.endOffset + 16, b.directoryStart + 10);
         return b.bytes;
       },
       "No central directory at offset"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Kept to the end of the round, where the file on disk must still equal it byte for byte.
    const Bytes bytes = c.make();
    WriteFile("r.zip", bytes);
    auto list = DecompressList();
    KVPkArchive zip("r.zip");
    EXPECT_EQ(KV_INVALID_ARCHIVE, zip.ReadDirectory(list.get()));
    EXPECT_NE(nullptr, std::strstr(zip.GetStatus().GetStatusDetail(), c.detail)) << StatusText(zip);

    // Nothing changes the file afterwards.
    EXPECT_EQ(KV_INVALID_ARCHIVE, zip.WriteDirectory(list.get()));
    WriteFile("new.txt", "new");
    auto added = CompressList();
    AddFile(*added, "new.txt");
    // WriteDirectory and Delete go through the object whose read failed. Append uses a new object
    // that has read nothing yet, so its refusal has to come from looking at the file and not from
    // a remembered error.
    KVPkArchive appender("r.zip");
    EXPECT_EQ(KV_INVALID_ARCHIVE, appender.Append(added.get()));
    KVPkArchive copy("");
    EXPECT_EQ(KV_INVALID_ARCHIVE, zip.Delete(list.get(), &copy));
    EXPECT_EQ(bytes, ReadFile("r.zip"));
    EXPECT_FALSE(fs::exists("r.bak"));
  }
}

TEST_F(ArchiveVerdictTest, FakeEndRecordInTheCommentDoesNotHideTheDirectory) {
  // A whole end record (no members, directory at 0) as the archive comment: it is the
  // highest signature and fits, but nothing at its offset is a directory.
  Bytes fake = "PK\x05\x06";
  // Four signature bytes and 18 zeros make the 22 bytes of a smallest end record. Its own comment
  // length is zero, so it ends exactly where the file ends. The zeros are added as a counted
  // string because a literal would stop at the first of them.
  fake += Bytes(18, '\0');
  Layout l;
  l.comment = "note " + fake;
  WriteFile("c.zip", BuildZip({Stored("a.txt", "aa"), Stored("b.txt", "bb")}, l).bytes);
  auto list = DecompressList();
  KVPkArchive zip("c.zip");
  // A search from the end of the file meets the fake first, so this succeeds only if the reader
  // goes on to the real end record when the first candidate leads to no directory.
  ASSERT_EQ(0, zip.ReadDirectory(list.get())) << StatusText(zip);
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), Names(*list));
  EXPECT_STREQ("note PK\x05\x06", zip.GetComment());  // the comment is a C string
  ASSERT_EQ(2, zip.Extract(list.get())) << StatusText(zip);
  EXPECT_EQ("bb", ReadFile("b.txt"));
}

// ---- Members past 2 GiB ----

TEST_F(ArchiveVerdictTest, MemberPastTwoGibIsListedWithItsSizesAndRefusedAloneWithoutItsData) {
  // A Zip64 directory whose last record carries 2.5 GB sizes in its Zip64 field; its data
  // is not there, which the check of its local header finds before a byte is read.
  Member big = Stored("big.bin", "xx");
  // In ZIP, 0xFFFFFFFF in a 32-bit size field is the placeholder that sends the reader to the
  // Zip64 extra field for the real value.
  big.compressedSize = 0xFFFFFFFFu;
  big.uncompressedSize = 0xFFFFFFFFu;
  Bytes extra;
  // Field id 1 is Zip64, followed by its length: 16 bytes for two 8-byte sizes. Both sizes are the
  // same, so their order does not matter here.
  kvhostile::Put16(extra, 1);
  kvhostile::Put16(extra, 16);
  kvhostile::Put64(extra, 2500000000ull);
  kvhostile::Put64(extra, 2500000000ull);
  big.centralExtra = extra;
  Layout l;
  l.zip64 = true;
  WriteFile("z.zip", BuildZip({Stored("a.txt", "aa"), Stored("b.txt", "bb"), big}, l).bytes);

  // Test goes first on purpose: both passes share one folder, and a.txt can be expected absent
  // after Test only while Extract has not yet run.
  for (bool testing : {true, false}) {
    SCOPED_TRACE(testing ? "Test" : "Extract");
    // A fresh list for each pass, because member results are kept in the list and those of the
    // first pass would otherwise still be there in the second.
    auto list = DecompressList();
    KVPkArchive zip("z.zip");
    ASSERT_EQ(0, zip.ReadDirectory(list.get())) << StatusText(zip);
    ASSERT_EQ(3, list->GetCount());
    KVStorage *member = MemberNamed(*list, "big.bin");
    ASSERT_NE(nullptr, member);
    // 2500000000 is above 2147483647, so a size cut to a signed 32-bit integer would show here as
    // -1794967296.
    EXPECT_EQ(2500000000, member->GetSize());
    EXPECT_EQ(2500000000, list->GetLastEntry()->GetCompressedSize());
    // The call as a whole reports the failure even though the two members before the bad one
    // succeed; their own results are checked below.
    EXPECT_EQ(KV_INVALID_ARCHIVE, testing ? zip.Test(list.get()) : zip.Extract(list.get()));
    EXPECT_EQ(KV_INVALID_ARCHIVE, member->GetStatusCode());
    EXPECT_STREQ("Not extracted, its data runs past the end of the archive: big.bin",
                 member->GetStatus().GetStatusDetail());
    EXPECT_EQ(0, MemberNamed(*list, "a.txt")->GetStatusCode());
    EXPECT_EQ(0, MemberNamed(*list, "b.txt")->GetStatusCode());
    EXPECT_FALSE(fs::exists("big.bin"));
    EXPECT_EQ(!testing, fs::exists("a.txt"));
  }
  EXPECT_EQ("aa", ReadFile("a.txt"));
  EXPECT_EQ("bb", ReadFile("b.txt"));
}

// A Zip64 member is extracted by the sizes of its directory record; its local header is
// checked against them, and what the checks refuse is refused alone, by Test and Extract
// alike. An empty verdict: the member comes out whole.
TEST_F(ArchiveVerdictTest, Zip64MembersAreCheckedAgainstTheirLocalHeaders) {
  constexpr uint64_t kGiB = 1ull << 30;
  const Bytes data = SomeText(5000);
  // `change` alters a plain stored b.bin before the archive is built. `verdict` is the complete
  // expected detail, compared for equality and not as a part.
  struct Case {
    const char *what;
    std::function<void(Member &)> change;
    std::string verdict;
    bool peersAccept = false;  // unzip -t, zipfile and bsdtar judge the archive too
  };
  // Placeholders in both sizes of both headers; the directory record's Zip64 field holds
  // the true sizes, the local header's extra field is `local`.
  auto byHand = [](Member &m, const Bytes &local) {
    const uint64_t size = m.data.size();
    m.compressedSize = 0xFFFFFFFFu;
    m.uncompressedSize = 0xFFFFFFFFu;
    m.centralExtra = kvzipbuild::Zip64Field({size, size});
    m.localExtra = local;
  };
  const Case cases[] = {
      {"Zip64 in both headers", [](Member &m) { m.zip64 = true; }, "", true},
      {"Zip64 and a data descriptor of 24 bytes",
       [](Member &m) {
         m.zip64 = true;
         m.descriptor = true;
       },
       "", true},
      {"local placeholders without a Zip64 field", [byHand](Member &m) { byHand(m, ""); }, ""},
      {"local Zip64 field of 8 bytes for its two placeholders",
       [byHand](Member &m) { byHand(m, kvzipbuild::Zip64Field({m.data.size()})); },
       "Not extracted, its local header's Zip64 field is too short: b.bin"},
      {"local Zip64 compressed size other than the directory record's",
       [](Member &m) {
         m.zip64 = true;
         m.localZip64CompressedSize = m.data.size() + 1;
       },
       "Not extracted, its local header's Zip64 sizes differ from its directory record's: b.bin"},
      {"local Zip64 uncompressed size other than the directory record's",
       [](Member &m) {
         m.zip64 = true;
         // Adding 4 GiB leaves the low 32 bits alone: 5000 becomes 4294972296, which cut to 32
         // bits is 5000 again. The comparison has to use all 64 bits to see the difference.
         m.localZip64UncompressedSize = m.data.size() + 4 * kGiB;
       },
       "Not extracted, its local header's Zip64 sizes differ from its directory record's: b.bin"},
      {"local Zip64 sizes of zeros before a data descriptor",
       [](Member &m) {
         m.zip64 = true;
         m.descriptor = true;
         // With a data descriptor the sizes follow the data, so zeros in the local header are
         // accepted and not compared with the directory record's 5000.
         m.localZip64CompressedSize = 0;
         m.localZip64UncompressedSize = 0;
       },
       ""},
      {"offset of 5 GiB", [](Member &m) {
         m.zip64 = true;
         m.zip64Offset = 5 * kGiB;
       },
       "Not extracted, it lies outside the archive: b.bin"},
      {"offset of 2^63 - 1", [](Member &m) {
         m.zip64 = true;
         // The largest signed 64-bit value: adding even a header's length to it overflows, so a
         // bounds check written as a sum could wrap round and pass.
         m.zip64Offset = INT64_MAX;
       },
       "Not extracted, it lies outside the archive: b.bin"},
      {"compressed size of 2^62 in both headers",
       [](Member &m) {
         m.zip64 = true;
         // Set alike in both headers so that their comparison agrees and the check against the end
         // of the archive is what refuses the member.
         m.zip64CompressedSize = 1ull << 62;
         m.localZip64CompressedSize = 1ull << 62;
       },
       "Not extracted, its data runs past the end of the archive: b.bin"},
      {"uncompressed size of 5 GiB in both headers for 5000 bytes",
       [](Member &m) {
         m.zip64 = true;
         // Both headers agree and the data is all there, so the lie shows only when the expanded
         // bytes are counted: 5000 against 5 * 1073741824 = 5368709120.
         m.zip64UncompressedSize = 5 * kGiB;
         m.localZip64UncompressedSize = 5 * kGiB;
       },
       "Not extracted, it expands to 5000 bytes where its directory record declares 5368709120: b.bin"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Member b = Stored("b.bin", data);
    c.change(b);
    Layout l;
    l.zip64 = true;
    WriteFile("z.zip", BuildZip({Stored("a.txt", "aa"), b}, l).bytes);
    if (c.peersAccept) {
      EXPECT_EQ("", kvtest::OtherToolsComplaint("z.zip"));
    }
    for (bool testing : {true, false}) {
      SCOPED_TRACE(testing ? "Test" : "Extract");
      // Each pass gets an empty folder of its own, so a file left by an earlier pass or case
      // cannot satisfy or spoil the checks on what exists.
      fs::create_directory("out");
      fs::current_path("out");
      auto list = ReadList("../z.zip");
      KVPkArchive zip("../z.zip");
      const int32_t result = testing ? zip.Test(list.get()) : zip.Extract(list.get());
      KVStorage *member = MemberNamed(*list, "b.bin");
      ASSERT_NE(nullptr, member);
      if (c.verdict.empty()) {
        // Success is the number of members handled, here a.txt and b.bin; a refusal gives the
        // error code instead.
        EXPECT_EQ(2, result) << StatusText(zip);
        if (!testing) {
          EXPECT_EQ(data, ReadFile("b.bin"));
        }
      } else {
        EXPECT_EQ(KV_INVALID_ARCHIVE, result);
        EXPECT_EQ(c.verdict, member->GetStatus().GetStatusDetail());
        EXPECT_FALSE(fs::exists("b.bin"));
      }
      EXPECT_EQ(0, MemberNamed(*list, "a.txt")->GetStatusCode());
      EXPECT_EQ(!testing, fs::exists("a.txt"));
      // Leave the folder before deleting it, or the relative paths of the next round would start
      // from a folder that is gone.
      fs::current_path("..");
      fs::remove_all("out");
    }
  }
}

// ---- Extract and Test alike ----

TEST_F(ArchiveVerdictTest, MemberShorterThanDeclaredIsRefusedByExtractAndTest) {
  // Five bytes with the right CRC where the record declares nearly 2 GB.
  Member m = Stored("short.bin", "hello");
  // 0x7FFFFFF0 is 2147483632, just under 2^31, so it fits an ordinary size field without Zip64. As
  // the CRC of the five bytes is right, the length alone gives the member away.
  m.uncompressedSize = 0x7FFFFFF0u;
  WriteFile("s.zip", BuildZip({Stored("ok.txt", "ok"), m}).bytes);
  for (bool testing : {true, false}) {
    SCOPED_TRACE(testing ? "Test" : "Extract");
    auto list = DecompressList();
    KVPkArchive zip("s.zip");
    ASSERT_EQ(0, zip.ReadDirectory(list.get()));
    EXPECT_EQ(KV_INVALID_ARCHIVE, testing ? zip.Test(list.get()) : zip.Extract(list.get()));
    KVStorage *member = MemberNamed(*list, "short.bin");
    EXPECT_STREQ("Not extracted, it expands to 5 bytes where its directory record declares 2147483632: short.bin",
                 member->GetStatus().GetStatusDetail());
    EXPECT_FALSE(fs::exists("short.bin"));
  }
  // Left by the Extract pass, which runs last: the good member comes out although its neighbour is
  // refused.
  EXPECT_EQ("ok", ReadFile("ok.txt"));
}

TEST_F(ArchiveVerdictTest, TestWritesNothingAndFindsWhatExtractFinds) {
  ASSERT_EQ(2, MakeArchive("t.zip", {{"a.txt", SomeText(3000)}, {"sub/b.txt", "bb"}}));
  fs::create_directory("empty");
  fs::current_path("empty");
  // The archive lies in the parent folder, so anything found in the current one, including a `sub`
  // folder, must have come from Test.
  auto list = ReadList("../t.zip");
  KVPkArchive zip("../t.zip");
  EXPECT_EQ(2, zip.Test(list.get())) << StatusText(zip);
  EXPECT_TRUE(fs::is_empty("."));
}

// ---- A member's first failure is its result ----

TEST_F(ArchiveVerdictTest, MemberThatCannotBeCreatedKeepsItsOwnFailure) {
  // Linux file systems commonly limit a name to 255 bytes, so 300 makes the open itself fail.
  const std::string longName(300, 'n');
  struct Case {
    const char *what;
    std::string name;
    std::function<void()> prepare;
    std::string detail;  // the member's own detail (its start, for the long name)
  };
  const Case cases[] = {
      // An existing folder is never opened: extraction refuses what is not a regular file.
      {"a folder of that name", "dir", [] { fs::create_directory("dir"); },
       "File creation failure.  dir exists and is not a regular file"},
      {"a file where a folder should be", "file/x", [] { WriteFile("file", "plain"); },
       "File creation failure.  Open of file/x returned errno = " + std::to_string(ENOTDIR)},
      {"a name too long for the file system", longName, [] {}, "File creation failure.  Open of "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directory("w");
    fs::current_path("w");
    // Runs inside `w`, before extraction, to put the obstacle where the member would go.
    c.prepare();
    WriteFile("../m.zip", BuildZip({Stored(c.name, "data"), Stored("y.txt", "y")}).bytes);
    auto list = ReadList("../m.zip");
    KVPkArchive zip("../m.zip");
    EXPECT_EQ(KV_CANT_OPEN_FILE, zip.Extract(list.get()));
    ASSERT_EQ(KV_CANT_OPEN_FILE, MemberNamed(*list, c.name)->GetStatusCode());
    const std::string own = MemberNamed(*list, c.name)->GetStatus().GetStatusDetail();
    // Position 0 means the detail starts with the expected text; for the long name that start is
    // all that is compared.
    EXPECT_EQ(0u, own.find(c.detail)) << own;
    // A detail keeps about 255 bytes, which a name too long for the file system fills.
    if (c.name.size() < 100) {
      // The archive's detail is the member's own with its name in front, such as "dir: File
      // creation failure.  dir exists and is not a regular file".
      EXPECT_EQ(c.name + ": " + own, zip.GetStatus().GetStatusDetail());
      EXPECT_EQ(c.detail, own);
    }
    // y.txt comes after the failing member, so its presence shows that extraction went on past the
    // failure.
    EXPECT_EQ("y", ReadFile("y.txt"));
    fs::current_path("..");
    fs::remove_all("w");
  }
}

TEST_F(ArchiveVerdictTest, FullDiskIsReportedAndThePartialFileRemoved) {
  fs::create_directory("small");
  // Mounting needs root, and the user is checked first so that mount is not tried without it. Even
  // root may be refused, in a container for instance, and then the test is skipped.
  if (getuid() != 0 || mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  const std::string big = RandomBytes(200000);
  // The archive is written outside the small file system: its 200000 stored bytes would not fit in
  // 64k any more than the extracted file does.
  WriteFile("f.zip", BuildZip({Stored("big.bin", big), Stored("y.txt", "y")}).bytes);
  fs::current_path("small");
  auto list = ReadList("../f.zip");
  KVPkArchive zip("../f.zip");
  // Everything is gathered into locals before any check, since the files disappear with the
  // unmount.
  const int32_t result = zip.Extract(list.get());
  const std::string detail = zip.GetStatus().GetStatusDetail();
  const bool leftover = fs::exists("big.bin");
  const std::string y = ReadFile("y.txt");
  // A file system that is some process's current folder is busy and cannot be unmounted, so step
  // out first.
  fs::current_path("..");
  umount("small");
  EXPECT_EQ(KV_WRITE_ERROR, result);
  // errno 28 is ENOSPC on Linux. A cut-off file would also fail its CRC, and the next check makes
  // sure that later failure does not replace the first one.
  EXPECT_NE(std::string::npos, detail.find("errno = 28")) << detail;
  EXPECT_EQ(std::string::npos, detail.find("CRC")) << detail;
  EXPECT_FALSE(leftover);
  EXPECT_EQ("y", y);
}

// ---- The archive being read ----

TEST_F(ArchiveVerdictTest, ExtractNeverWritesOverTheArchiveBeingRead) {
  struct Case {
    const char *what;
    std::string member;
    bool strip;
    const char *link;  // a hard link to the archive made first, or null
  };
  const Case cases[] = {
      {"member of the archive's own name", "self.zip", false, nullptr},
      {"member whose stripped name is the archive's", "sub/self.zip", true, nullptr},
      {"member named as a hard link to the archive", "twin.zip", false, "twin.zip"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directory("w");
    fs::current_path("w");
    // Here the archive lies in the folder being extracted into, so that a member can land on it.
    WriteFile("self.zip", BuildZip({Stored(c.member, "not an archive"), Stored("other.txt", "fine")}).bytes);
    const std::string before = ReadFile("self.zip");
    // A hard link is the same file under another name, so comparing names would not find it; the
    // target has to be recognised as the same file.
    if (c.link != nullptr) fs::create_hard_link("self.zip", c.link);
    auto list = ReadList("self.zip");
    KVPkArchive zip("self.zip");
    zip.SetStripOnExtract(c.strip ? 1 : 0);
    EXPECT_EQ(KV_CANT_OPEN_FILE, zip.Extract(list.get()));
    // The message gives the name the member would be written under: for sub/self.zip with
    // stripping on, that is self.zip.
    const char *name = c.strip ? "self.zip" : c.member.c_str();
    EXPECT_EQ(std::string(name) + ": Not extracted, it would overwrite the archive being read: " + name,
              zip.GetStatus().GetStatusDetail());
    // This covers the link case too, because writing through twin.zip would change the contents
    // seen as self.zip.
    EXPECT_EQ(before, ReadFile("self.zip"));
    EXPECT_EQ("fine", ReadFile("other.txt"));
    fs::current_path("..");
    fs::remove_all("w");
  }
}

}  // namespace
