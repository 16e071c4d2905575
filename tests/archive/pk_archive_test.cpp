// Tests of the ZIP format (KVPkArchive): the end-record search, the records field by field,
// what a directory read keeps and what a rewritten directory writes back, Zip64 and
// prepended bytes, CRC mismatches, and the refusals of safe extraction.
#include <sys/stat.h>

#include "archive/pk_archive.h"
#include "storage/allocation.h"
#include "storage/memory_storage.h"

#include "archive_fixture.h"
#include "host_table_guard.h"
#include "hostile_archives.h"

namespace {

using namespace kvarchive_test;
using kvhostile::Built;
using kvhostile::BuildZip;
using kvhostile::Bytes;
using kvhostile::Deflated;
using kvhostile::Layout;
using kvhostile::Member;
using kvhostile::Stored;

// File names in these tests are relative to the current folder, so a test that steps into a
// subfolder to extract there reaches the archive it left behind through "..", as in "../sfx.zip".
class PkArchiveTest : public ArchiveFolderTest {};

// Gives a pointer into the string's own buffer, so it holds as long as the string lives and is not
// changed. There is no range check: the caller must leave room after `at` for the field it reads,
// two bytes for KVZipGet16 and four for KVZipGet32.
const uint8_t *U8(const std::string &bytes, size_t at = 0) {
  return reinterpret_cast<const uint8_t *>(bytes.data()) + at;
}

// Offsets of the records of an archive this library wrote (no extra fields).
struct Records {
  // Both stay npos when the signature is not found.
  size_t central = std::string::npos;
  size_t end = std::string::npos;
};
// The directory is searched from the front and the end record from the back. The first "PK\1\2" is
// the directory in use just as long as no member data holds those bytes and no older directory
// stands before it; a test that rewrites a longer directory has to search with rfind instead.
Records Find(const std::string &bytes) {
  Records r;
  r.central = bytes.find("PK\x01\x02");
  r.end = bytes.rfind("PK\x05\x06");
  return r;
}

// ---- The end record ----

// An archive on a file of its own is made whole or not at all: without memory for the
// archive, or for its file, the factory gives null (and leaks nothing).
TEST_F(PkArchiveTest, AnArchiveWithoutMemoryForItselfOrItsFileIsNotMade) {
  struct Case {
    const char *what;
    // How many allocations still succeed before one fails: 0 fails the first, the archive object
    // itself; 1 lets that one through and fails the next, its file. KVFailAllocations(-1) ends the
    // failing.
    int32_t allocationsBeforeFailure;
  };
  const Case kCases[] = {{"no memory for the archive", 0}, {"no memory for its file", 1}};
  for (const Case &c : kCases) {
    KVFailAllocations(c.allocationsBeforeFailure);
    std::unique_ptr<KVPkArchive> archive = KVPkArchive::NewOnFile("a.zip");
    // Switched off before the expectation, so that the factory call alone runs with failing
    // allocations.
    KVFailAllocations(-1);
    EXPECT_EQ(nullptr, archive) << c.what;
  }
  // The same call without the failure, to show that the null results above came from the
  // allocations and not from the name or the folder.
  std::unique_ptr<KVPkArchive> archive = KVPkArchive::NewOnFile("a.zip");
  ASSERT_NE(nullptr, archive);
  EXPECT_TRUE(archive->OwnsStorage());
  EXPECT_STREQ("a.zip", archive->GetStorage()->GetName());
  // Declared before the archive that uses it, so it is destroyed after it. It lives on the stack,
  // which is why the archive must report that it does not own its storage.
  KVMemory client("m");
  KVFailAllocations(0);
  EXPECT_EQ(nullptr, KVPkArchive::NewOnStorage(&client));
  KVFailAllocations(-1);
  std::unique_ptr<KVPkArchive> onClient = KVPkArchive::NewOnStorage(&client);
  ASSERT_NE(nullptr, onClient);
  EXPECT_FALSE(onClient->OwnsStorage());
  EXPECT_EQ(&client, onClient->GetStorage());
}

TEST_F(PkArchiveTest, EndRecordSearch) {
  // `make` builds the bytes when the case runs. `commentLength` is compared with strlen of the
  // comment read, and is looked at just for the cases that are read successfully.
  struct Case {
    const char *what;
    std::function<Bytes()> make;
    int32_t result;
    int32_t entries;
    size_t commentLength;
  };
  // The smallest archive is an end record alone, 22 bytes, so 21 bytes cannot hold one. An end
  // record with the longest comment its 16-bit length allows takes 22 + 65535 = 65557 bytes, which
  // a search of the last 66000 covers: 300 bytes of garbage leave the record within reach, 70000
  // put it out of reach.
  const Case cases[] = {
      {"22-byte archive", [] { return BuildZip({}).bytes; }, 0, 0, 0},
      {"32767-byte comment",
       [] {
         Layout l;
         // 32767 is the largest length that fits a signed 16-bit integer.
         l.comment = Bytes(32767, 'c');
         return BuildZip({Stored("a.txt", "a")}, l).bytes;
       },
       0, 1, 32767},
      {"stray signature inside the comment",
       [] {
         Layout l;
         // From the stray signature to the end of the file there are 30 bytes, more than the 22 of
         // an end record, so lack of room cannot rule it out. The expected length of 37 shows that
         // the whole comment came from the real record before it.
         l.comment = "before PK\x05\x06 after, and some more text";
         return BuildZip({Stored("a.txt", "a")}, l).bytes;
       },
       0, 1, 37},
      {"no end record", [] { return BuildZip({Stored("a.txt", "a")}).bytes.substr(0, 40) + Bytes(100, 'z'); },
       KV_INVALID_ARCHIVE, 0, 0},
      {"end record before the last 66000 bytes",
       [] { return BuildZip({Stored("a.txt", "a")}).bytes + Bytes(70000, 'z'); }, KV_INVALID_ARCHIVE, 0, 0},
      {"garbage after the end record", [] { return BuildZip({Stored("a.txt", "a")}).bytes + Bytes(300, 'z'); },
       0, 1, 0},
      {"comment cut short (a truncated copy)",
       [] {
         Layout l;
         l.comment = "src comment";
         Bytes bytes = BuildZip({Stored("a.txt", "a"), Stored("b.txt", "b")}, l).bytes;
         // The end record still declares 11 comment bytes while the file holds 11 - 4 = 7. The
         // read accepts this and keeps the 7 that are there.
         return bytes.substr(0, bytes.size() - 4);
       },
       0, 2, 7},
      {"0-byte file", [] { return Bytes(); }, KV_INVALID_ARCHIVE, 0, 0},
      {"21-byte file", [] { return BuildZip({}).bytes.substr(0, 21); }, KV_INVALID_ARCHIVE, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("e.zip", c.make());
    auto list = DecompressList();
    KVPkArchive zip("e.zip");
    EXPECT_EQ(c.result, zip.ReadDirectory(list.get())) << StatusText(zip);
    // Checked for refused files as well: without an end record no entry may have been added to the
    // list.
    EXPECT_EQ(c.entries, list->GetCount());
    if (c.result == KV_INVALID_ARCHIVE) {
      EXPECT_STREQ("Can't locate end of central directory in ZIP file e.zip", zip.GetStatus().GetStatusDetail());
      // -1 stands for an end record that was not found; offset 0 could not, because it is the true
      // place of the record in the 22-byte archive.
      EXPECT_EQ(-1, zip.GetEndRecordOffset());
    } else {
      EXPECT_EQ(c.commentLength, std::strlen(zip.GetComment()));
    }
  }
}

TEST_F(PkArchiveTest, DirectoryRecords) {
  // `entries` is what the list holds after the read, also after a failed one: records read before
  // the bad one stay in the list. `detail` is the whole status text, "No errors" on success.
  struct Case {
    const char *what;
    std::function<Bytes()> make;
    int32_t result;
    int32_t entries;
    const char *detail;
  };
  const Case cases[] = {
      {"directory that runs into the end of the file",
       [] {
         // Members, then the end record, then the directory it points to: the walk meets the
         // end of the file after the last record.
         Built b = BuildZip({Stored("a.txt", "aa"), Stored("b.txt", "bb")});
         Bytes members = b.bytes.substr(0, b.directoryStart);
         Bytes directory = b.bytes.substr(b.directoryStart, b.endOffset - b.directoryStart);
         Bytes end = b.bytes.substr(b.endOffset);
         // Byte 16 of the end record is the directory offset. Each member takes 30 + 5 + 2 = 37
         // bytes, so the members end at 74 and the directory, moved behind the 22-byte end record,
         // starts at 96.
         kvhostile::Poke32(end, 16, static_cast<uint32_t>(members.size() + end.size()));
         return members + end + directory;
       },
       0, 2, "No errors"},
      {"directory offset pointing at the end record",
       [] {
         Layout l;
         // Built once to learn where the end record falls, then again with that offset put in the
         // record. The changed fields have fixed widths, so the end record stands at the same
         // place in both builds.
         Built b = BuildZip({Stored("a.txt", "aa")});
         l.directoryOffset = b.endOffset;
         // With size 0, offset plus size is exactly the end record's position, so the numbers give
         // no hint of prepended bytes. The walk then finds no record where the end record counts
         // 1.
         l.directorySize = 0;
         return BuildZip({Stored("a.txt", "aa")}, l).bytes;
       },
       KV_INVALID_ARCHIVE, 0, "Central directory of ZIP file r.zip holds 0 records where its end record counts 1"},
      {"bad record",
       [] {
         Built b = BuildZip({Stored("a.txt", "aa"), Stored("b.txt", "bb")});
         // Spoils the third byte of the second record's signature. The first record has been read
         // by then, hence one entry.
         b.bytes[b.recordOffsets[1] + 2] = 'X';
         return b.bytes;
       },
       KV_INVALID_ARCHIVE, 1, "Bad record in central directory of ZIP file r.zip"},
      {"comment of 32768 bytes",
       [] {
         Member m = Stored("a.txt", "aa");
         // One byte past the 32767 limit. The member placed before it shows that the records
         // already read are kept.
         m.comment = Bytes(32768, 'c');
         return BuildZip({Stored("first", "1"), m}).bytes;
       },
       KV_INVALID_ARCHIVE, 1,
       "Directory record with a name, extra field or comment of 32768 bytes or more in ZIP file r.zip"},
      {"name length 65535",
       [] {
         Member m = Stored("a.txt", "aa");
         // Changes the length field alone; the name written is still the five bytes of "a.txt".
         m.nameLength = 65535;
         return BuildZip({m}).bytes;
       },
       KV_INVALID_ARCHIVE, 0,
       "Directory record with a name, extra field or comment of 32768 bytes or more in ZIP file r.zip"},
      {"record cut short by the end record",
       [] {
         Member m = Stored("a.txt", "aa");
         // The field claims 200 bytes of extra data that are not written. The record would take 46
         // + 5 + 200 = 251 bytes, but just its own 51 stand before the end record.
         m.extraLength = 200;
         return BuildZip({m}).bytes;
       },
       KV_INVALID_ARCHIVE, 0, "Directory record cut short in ZIP file r.zip"},
      {"size beyond 2 GB",
       [] {
         Member m = Stored("big", "aa");
         // 2147483648, one more than a signed 32-bit integer holds. Reading the directory must not
         // fail on it, although the member really has 2 bytes.
         m.uncompressedSize = 0x80000000u;
         return BuildZip({m}).bytes;
       },
       0, 1, "No errors"},
      {"Zip64 placeholder without a Zip64 field",
       [] {
         Member m = Stored("big", "aa");
         // Without a Zip64 field there is nothing to replace the placeholder with. The directory
         // still reads, and the record still makes an entry.
         m.compressedSize = 0xFFFFFFFFu;
         return BuildZip({m}).bytes;
       },
       0, 1, "No errors"},
      {"Zip64 placeholders with a Zip64 field that fits",
       [] {
         Member m = Stored("small", "aa");
         m.compressedSize = 0xFFFFFFFFu;
         m.uncompressedSize = 0xFFFFFFFFu;
         Bytes extra;
         // A Zip64 field by hand: id 1, 16 bytes of data, then the uncompressed and the compressed
         // size of 8 bytes each. The offset is not a placeholder in this record, so the field has
         // no third value.
         kvhostile::Put16(extra, 1);
         kvhostile::Put16(extra, 16);
         kvhostile::Put64(extra, 2);
         kvhostile::Put64(extra, 2);
         m.centralExtra = extra;
         Layout l;
         l.zip64 = true;
         return BuildZip({m}, l).bytes;
       },
       0, 1, "No errors"},
      {"Zip64 directory offset of 4 GiB, past the end of the file",
       [] {
         // The layout lambda is called on the spot, which lets the options be set inside the call
         // to BuildZip.
         Built b = BuildZip({Stored("a", "aa")}, [] {
           Layout l;
           l.zip64 = true;
           return l;
         }());
         // The Zip64 end record's directory offset (at 48 into it).
         kvhostile::Poke32(b.bytes, b.endOffset - 20 - 56 + 48, 0);
         // The high half of the 8-byte offset. With the low half 0 the value is 1 * 2^32 =
         // 4294967296, the number the message must print; a reader that kept 32 bits would see
         // offset 0 and find a local header there.
         kvhostile::Poke32(b.bytes, b.endOffset - 20 - 56 + 52, 1);
         return b.bytes;
       },
       KV_INVALID_ARCHIVE, 0, "No central directory at offset 4294967296 of ZIP file r.zip"},
      {"stub prepended, offsets not adjusted",
       [] {
         Layout l;
         // The stored offsets are 777 too small for where the records now stand, so the reader has
         // to work out the shift itself.
         l.prefix = Bytes(777, 'S');
         l.adjustForPrefix = false;
         return BuildZip({Stored("a.txt", "aa"), Deflated("b.txt", SomeText(5000))}, l).bytes;
       },
       0, 2, "No errors"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("r.zip", c.make());
    auto list = DecompressList();
    KVPkArchive zip("r.zip");
    // Message and entry count are checked after the read whatever its result, so a failed read
    // must leave both in a defined state.
    EXPECT_EQ(c.result, zip.ReadDirectory(list.get()));
    EXPECT_STREQ(c.detail, zip.GetStatus().GetStatusDetail());
    EXPECT_EQ(c.entries, list->GetCount());
  }
}

// The Zip64 records read in full: a directory record's Zip64 field gives each value whose
// 32-bit field holds the placeholder, in the order uncompressed size, compressed size,
// offset; the Zip64 end record gives the directory's place and count, and must agree with
// the end record. What the entries hold after a read that succeeds is checked on the last
// member (its sizes and position), -1 where the case does not say.
TEST_F(PkArchiveTest, Zip64Records) {
  constexpr uint64_t kGiB = 1ull << 30;
  auto zip64Layout = [] {
    Layout l;
    l.zip64 = true;
    return l;
  };
  // A stored member "b.bin" after "a.txt", with the Zip64 field as `change` leaves it.
  auto withZip64Member = [zip64Layout](const std::function<void(Member &)> &change) {
    Member b = Stored("b.bin", "bb");
    b.zip64 = true;
    change(b);
    return BuildZip({Stored("a.txt", "aa"), b}, zip64Layout());
  };
  struct Case {
    const char *what;
    std::function<Bytes()> make;
    int32_t result;
    int32_t entries;
    const char *detail;
    // -1 means not checked. Cases that expect a failure leave all three at -1, and the last entry
    // is then not touched, which matters when the list is empty.
    int64_t size = -1;
    int64_t compressedSize = -1;
    int64_t position = -1;
  };
  // Supplies the expected position of b.bin. Its local header follows a.txt, so a case that alters
  // b.bin's own values does not move it.
  const Built plain = withZip64Member([](Member &) {});
  const Case cases[] = {
      {"Zip64 member: both sizes and the offset from its field", [plain] { return plain.bytes; }, 0, 2, "No errors", 2, 2,
       plain.localOffsets[1]},
      {"sizes past 4 GiB",
       [withZip64Member] {
         return withZip64Member([](Member &m) {
                  // 5 GiB needs 33 bits. 3 GiB + 1 = 3221225473 still fits an unsigned 32-bit
                  // integer but not a signed one, so the pair catches both kinds of narrowing.
                  m.zip64UncompressedSize = 5 * kGiB;
                  m.zip64CompressedSize = 3 * kGiB + 1;
                }).bytes;
       },
       0, 2, "No errors", static_cast<int64_t>(5 * kGiB), static_cast<int64_t>(3 * kGiB + 1), plain.localOffsets[1]},
      {"offset past 4 GiB",
       [withZip64Member] { return withZip64Member([](Member &m) { m.zip64Offset = 6 * kGiB; }).bytes; }, 0, 2,
       "No errors", 2, 2, static_cast<int64_t>(6 * kGiB)},
      {"only the offset is a placeholder",
       [] {
         Member b = Stored("b.bin", "bb");
         b.offset = 0xFFFFFFFFu;
         // The field holds a single value, the offset 5. A reader that took the first value for
         // the uncompressed size whatever the placeholders are would report a size of 5 instead of
         // 2.
         b.centralExtra = kvzipbuild::Zip64Field({5});
         return BuildZip({Stored("a.txt", "aa"), b}).bytes;
       },
       0, 2, "No errors", 2, 2, 5},
      {"the uncompressed size and the offset are placeholders, the compressed size is not",
       [] {
         Member b = Stored("b.bin", "bb");
         b.uncompressedSize = 0xFFFFFFFFu;
         b.offset = 0xFFFFFFFFu;
         // Two values for the first and third of the possible fields. The 9 must go to the offset;
         // read strictly by place it would become the compressed size, which has to stay 2.
         b.centralExtra = kvzipbuild::Zip64Field({7 * kGiB, 9});
         return BuildZip({Stored("a.txt", "aa"), b}).bytes;
       },
       0, 2, "No errors", static_cast<int64_t>(7 * kGiB), 2, 9},
      {"Zip64 field of 16 bytes for three placeholders",
       [withZip64Member] { return withZip64Member([](Member &m) { m.zip64FieldSize = 16; }).bytes; }, KV_INVALID_ARCHIVE,
       1, "Directory record of b.bin has a Zip64 field too short for its placeholders in ZIP file r.zip"},
      {"Zip64 field of 20 bytes for three placeholders",
       [withZip64Member] { return withZip64Member([](Member &m) { m.zip64FieldSize = 20; }).bytes; }, KV_INVALID_ARCHIVE,
       1, "Directory record of b.bin has a Zip64 field too short for its placeholders in ZIP file r.zip"},
      {"Zip64 field that is empty",
       [withZip64Member] { return withZip64Member([](Member &m) { m.zip64FieldSize = 0; }).bytes; }, KV_INVALID_ARCHIVE, 1,
       "Directory record of b.bin has a Zip64 field too short for its placeholders in ZIP file r.zip"},
      {"uncompressed size of 2^63",
       [withZip64Member] { return withZip64Member([](Member &m) { m.zip64UncompressedSize = 1ull << 63; }).bytes; },
       KV_INVALID_ARCHIVE, 1, "Directory record of b.bin has a Zip64 value of 2^63 or more in ZIP file r.zip"},
      {"compressed size of 2^64 - 1",
       [withZip64Member] { return withZip64Member([](Member &m) { m.zip64CompressedSize = ~0ull; }).bytes; },
       KV_INVALID_ARCHIVE, 1, "Directory record of b.bin has a Zip64 value of 2^63 or more in ZIP file r.zip"},
      {"offset of 2^63",
       [withZip64Member] { return withZip64Member([](Member &m) { m.zip64Offset = 1ull << 63; }).bytes; },
       KV_INVALID_ARCHIVE, 1, "Directory record of b.bin has a Zip64 value of 2^63 or more in ZIP file r.zip"},
      {"largest offset, 2^63 - 1 (past the end: refused on extraction)",
       [withZip64Member] { return withZip64Member([](Member &m) { m.zip64Offset = (1ull << 63) - 1; }).bytes; }, 0, 2,
       "No errors", 2, 2, INT64_MAX},
      // The end records.
      {"end record with its true values beside the Zip64 records",
       [] {
         Layout l;
         l.zip64 = true;
         // The end record carries real values instead of placeholders. The reader may then meet
         // each number twice, and accepts the archive because the two records agree.
         l.zip64Placeholders = false;
         return BuildZip({Stored("a.txt", "aa"), Stored("b.bin", "bb")}, l).bytes;
       },
       0, 2, "No errors"},
      {"locator whose offset is past the end, Zip64 end record right before it",
       [zip64Layout] {
         Layout l = zip64Layout();
         // 2^40 is far past the end of this small file. The read still succeeds, because a Zip64
         // end record stands directly before the locator.
         l.locatorOffset = 1ull << 40;
         return BuildZip({Stored("a.txt", "aa")}, l).bytes;
       },
       0, 1, "No errors"},
      {"Zip64 end record without its signature",
       [zip64Layout] {
         Built b = BuildZip({Stored("a.txt", "aa")}, zip64Layout());
         // Changes the last byte of the signature "PK\6\6". The locator's own offset is right
         // here, so the signature must be checked even where the locator points.
         b.bytes[b.zip64End + 3] = 0x07;
         return b.bytes;
       },
       KV_INVALID_ARCHIVE, 0, "Zip64 locator of ZIP file r.zip leads to no Zip64 end record"},
      {"locator pointing at the local header, no Zip64 end record before it",
       [zip64Layout] {
         Layout l = zip64Layout();
         l.locatorOffset = 0;
         Built b = BuildZip({Stored("a.txt", "aa")}, l);
         // Both ways to the record are closed: the locator's offset 0 leads to a local header, and
         // the record right before the locator has lost the first byte of its signature.
         b.bytes[b.zip64End] = 'X';
         return b.bytes;
       },
       KV_INVALID_ARCHIVE, 0, "Zip64 locator of ZIP file r.zip leads to no Zip64 end record"},
      {"locator of two disks",
       [zip64Layout] {
         Layout l = zip64Layout();
         l.locatorDisks = 2;
         return BuildZip({Stored("a.txt", "aa")}, l).bytes;
       },
       KV_INVALID_ARCHIVE, 0, "Zip64 locator of ZIP file r.zip counts more than one disk"},
      {"locator of no disk (as some writers leave it)",
       [zip64Layout] {
         Layout l = zip64Layout();
         l.locatorDisks = 0;
         return BuildZip({Stored("a.txt", "aa")}, l).bytes;
       },
       0, 1, "No errors"},
      {"end record counting other records than the Zip64 end record",
       [] {
         Layout l;
         l.zip64 = true;
         l.zip64Placeholders = false;
         // The end record says 2 and the Zip64 end record 1. The disagreement is found before the
         // walk through the directory, hence no entries.
         l.entries = 2;
         return BuildZip({Stored("a.txt", "aa")}, l).bytes;
       },
       KV_INVALID_ARCHIVE, 0, "End record and Zip64 end record of ZIP file r.zip disagree on the number of records"},
      {"end record with another directory size",
       [] {
         Layout l;
         l.zip64 = true;
         l.zip64Placeholders = false;
         Built b = BuildZip({Stored("a.txt", "aa")}, l);
         // Byte 12 is the directory size. Measured up to the end record it also takes in the
         // 56-byte Zip64 end record and the 20-byte locator, 76 bytes more than the Zip64 end
         // record gives.
         kvhostile::Poke32(b.bytes, b.endOffset + 12, b.endOffset - b.directoryStart);
         return b.bytes;
       },
       KV_INVALID_ARCHIVE, 0, "End record and Zip64 end record of ZIP file r.zip disagree on the directory size"},
      {"end record with another directory offset",
       [] {
         Layout l;
         l.zip64 = true;
         l.zip64Placeholders = false;
         Built b = BuildZip({Stored("a.txt", "aa")}, l);
         // Byte 16 is the directory offset; a difference of a single byte is enough for the
         // refusal.
         kvhostile::Poke32(b.bytes, b.endOffset + 16, b.directoryStart + 1);
         return b.bytes;
       },
       KV_INVALID_ARCHIVE, 0, "End record and Zip64 end record of ZIP file r.zip disagree on the directory offset"},
      {"Zip64 end record counting 2 records where the directory holds 1",
       [zip64Layout] {
         Layout l = zip64Layout();
         // The end record has a placeholder for the count here, so there is nothing to disagree
         // with. The wrong count shows after the walk, when the one real record is already in the
         // list.
         l.zip64Entries = 2;
         return BuildZip({Stored("a.txt", "aa")}, l).bytes;
       },
       KV_INVALID_ARCHIVE, 1, "Central directory of ZIP file r.zip holds 1 records where its end record counts 2"},
      {"Zip64 end record counting 2^63 records",
       [zip64Layout] {
         Built b = BuildZip({Stored("a.txt", "aa")}, zip64Layout());
         // Byte 32 starts the 8-byte total of records, so + 4 is its high half. 0x80000000 there
         // sets bit 63, which a signed 64-bit count cannot hold.
         kvhostile::Poke32(b.bytes, b.zip64End + 32 + 4, 0x80000000u);
         return b.bytes;
       },
       KV_INVALID_ARCHIVE, 0, "Zip64 end record of ZIP file r.zip holds a value of 2^63 or more"},
      {"Zip64 end record with a directory size of 2^64 - 1",
       [zip64Layout] {
         Built b = BuildZip({Stored("a.txt", "aa")}, zip64Layout());
         // The directory size fills bytes 40 to 47; both halves are set to all ones.
         kvhostile::Poke32(b.bytes, b.zip64End + 40, 0xFFFFFFFFu);
         kvhostile::Poke32(b.bytes, b.zip64End + 44, 0xFFFFFFFFu);
         return b.bytes;
       },
       KV_INVALID_ARCHIVE, 0, "Zip64 end record of ZIP file r.zip holds a value of 2^63 or more"},
      {"Zip64 archive with a stub prepended, offsets not adjusted",
       [plain] {
         Layout l;
         l.zip64 = true;
         l.prefix = Bytes(999, 'S');
         // The shift has to reach offsets taken from a Zip64 field too: b.bin is expected 999
         // bytes after its place in the archive without a stub.
         l.adjustForPrefix = false;
         Member b = Stored("b.bin", "bb");
         b.zip64 = true;
         return BuildZip({Stored("a.txt", "aa"), b}, l).bytes;
       },
       0, 2, "No errors", 2, 2, plain.localOffsets[1] + 999},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("r.zip", c.make());
    auto list = DecompressList();
    KVPkArchive zip("r.zip");
    EXPECT_EQ(c.result, zip.ReadDirectory(list.get()));
    EXPECT_STREQ(c.detail, zip.GetStatus().GetStatusDetail());
    // The count has to be right before the last entry is used, since the checks below dereference
    // it.
    ASSERT_EQ(c.entries, list->GetCount());
    const KVEntry *last = list->GetLastEntry();
    if (c.size >= 0) {
      // The entry's storage carries the uncompressed size; the compressed size and the position
      // belong to the entry itself.
      EXPECT_EQ(c.size, last->GetStorage()->GetSize());
    }
    if (c.compressedSize >= 0) {
      EXPECT_EQ(c.compressedSize, last->GetCompressedSize());
    }
    if (c.position >= 0) {
      EXPECT_EQ(c.position, last->GetCompressedPosition());
    }
  }
}

TEST_F(PkArchiveTest, PrependedBytesShiftEveryMember) {
  Layout l;
  l.prefix = Bytes(4321, '#');
  l.adjustForPrefix = false;
  const std::string text = SomeText(20000);
  WriteFile("sfx.zip", BuildZip({Stored("a.txt", "stored data"), Deflated("b.txt", text)}, l).bytes);
  fs::create_directory("o");
  // Extraction writes to the names in the list, relative to the current folder. From inside "o"
  // the members land apart from the archive.
  fs::current_path("o");
  auto list = DecompressList();
  KVPkArchive zip("../sfx.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get()));
  EXPECT_EQ(4321, zip.GetPrependedBytes());
  // The first member's recorded offset is 0, so its position in the file is the 4321 prepended
  // bytes. Positions in the list are already shifted, and Extract has to find the local headers
  // with them.
  EXPECT_EQ(4321, list->GetFirstEntry()->GetCompressedPosition());
  EXPECT_EQ(2, zip.Extract(list.get())) << StatusText(zip);
  EXPECT_EQ("stored data", ReadFile("a.txt"));
  EXPECT_EQ(text, ReadFile("b.txt"));
}

// ---- Records as written ----

TEST_F(PkArchiveTest, TimeStampsAsWrittenAndRead) {
  // 13:45:31 packs as 13 << 11 | 45 << 5 | 31 / 2 = 0x6DAF: seconds are kept in steps of two, so
  // 31 reads back as 30. 1997-03-15 packs as 17 << 9 | 3 << 5 | 15 = 0x226F. The year has 7 bits
  // counted from 1980, so 1979 is -1, stored as 127 and read back as 1980 + 127 = 2107.
  struct Case {
    int16_t year, month, day, hour, minute, second;
    uint16_t time, date;
    int16_t readYear, readSecond;
  };
  const Case cases[] = {
      {1997, 3, 15, 13, 45, 31, 0x6DAF, 0x226F, 1997, 30},
      {1979, 6, 1, 0, 0, 0, 0, static_cast<uint16_t>((127 << 9) | (6 << 5) | 1), 2107, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.year);
    KVMemory *source = new KVMemory("t.txt", nullptr, 0, KV_MIXED);
    source->Create(-1);
    source->WriteBuffer("abc", 3);
    source->Close();
    source->TimeDate().year = c.year;
    source->TimeDate().month = c.month;
    source->TimeDate().day = c.day;
    source->TimeDate().hour = c.hour;
    source->TimeDate().minute = c.minute;
    source->TimeDate().second = c.second;
    auto list = CompressList();
    // The list takes over `source` here; the raw pointer must not be deleted afterwards.
    list->AddEntry(std::unique_ptr<KVStorage>(source), list->GetToolKit().MakeCompressor(-1), nullptr);
    KVPkArchive zip("t.zip");
    ASSERT_EQ(1, zip.Create(list.get())) << StatusText(zip);
    const std::string bytes = ReadFile("t.zip");
    // The time stands before the date in both headers: at bytes 10 and 12 of the local header, and
    // at 12 and 14 of the directory record.
    EXPECT_EQ(c.time, KVZipGet16(U8(bytes, 10)));
    EXPECT_EQ(c.date, KVZipGet16(U8(bytes, 12)));
    const Records r = Find(bytes);
    EXPECT_EQ(c.time, KVZipGet16(U8(bytes, r.central + 12)));
    EXPECT_EQ(c.date, KVZipGet16(U8(bytes, r.central + 14)));
    auto read = ReadList("t.zip");
    const KVTimeDate &stamp = read->GetFirstEntry()->GetStorage()->TimeDate();
    EXPECT_EQ(c.readYear, stamp.year);
    EXPECT_EQ(c.readSecond, stamp.second);
    EXPECT_EQ(c.month, stamp.month);
  }
}

TEST_F(PkArchiveTest, RecordsAsWritten) {
  WriteFile("data.txt", SomeText(10000));
  WriteFile("RO.TXT", "read only");
  auto list = CompressList();
  // A compressor made at level 9 carries the maximum option (a kit's copy would carry 0).
  KVEntry *entry = list->AddEntry(std::make_unique<KVFile>("data.txt"), std::make_unique<KVPkCompressor>(9, 15, 8), nullptr);
  entry->SetComment("member comment");
  KVEntry *stored = AddFile(*list, "RO.TXT", 0);
  // The file is made read-only after it joined the list but before Create, and the directory
  // record checked below must show the new mode.
  fs::permissions("RO.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  KVPkArchive zip("w.zip");
  zip.SetComment("zip comment");
  ASSERT_EQ(2, zip.Create(list.get()));
  const std::string bytes = ReadFile("w.zip");
  const std::string data = ReadFile("data.txt");

  // Local header of the deflated member, level 9.
  EXPECT_EQ(0, bytes.compare(0, 4, "PK\x03\x04"));
  EXPECT_EQ(20, KVZipGet16(U8(bytes, 4)));
  // Flag value 2 marks deflate's maximum option, which comes from level 9.
  EXPECT_EQ(2, KVZipGet16(U8(bytes, 6)));
  EXPECT_EQ(8, KVZipGet16(U8(bytes, 8)));
  EXPECT_EQ(Crc(data), KVZipGet32(U8(bytes, 14)));
  EXPECT_EQ(static_cast<uint32_t>(entry->GetCompressedSize()), KVZipGet32(U8(bytes, 18)));
  EXPECT_EQ(data.size(), KVZipGet32(U8(bytes, 22)));
  EXPECT_EQ(8, KVZipGet16(U8(bytes, 26)));
  // The extended timestamp: id 0x5455, 5 bytes, flags 1, the modification time in UTC.
  EXPECT_EQ(9, KVZipGet16(U8(bytes, 28)));
  EXPECT_EQ("data.txt", bytes.substr(30, 8));
  struct stat facts {};
  ASSERT_EQ(0, ::stat("data.txt", &facts));
  // The zip field holds 32 bits of seconds, so the file's time is narrowed in the same way before
  // the comparison.
  const uint32_t modified = static_cast<uint32_t>(facts.st_mtime);
  // The field begins after the 30-byte header and the 8-byte name; id, length and flags take 2 + 2
  // + 1 = 5 bytes, which puts the time at byte 43. All of it is 5 + 4 = 9 bytes, the extra length
  // checked above.
  EXPECT_EQ(modified, KVZipGet32(U8(bytes, 30 + 8 + 5)));
  EXPECT_EQ(0x5455, KVZipGet16(U8(bytes, 38)));
  EXPECT_EQ(5, KVZipGet16(U8(bytes, 40)));
  EXPECT_EQ(1, static_cast<uint8_t>(bytes[42]));

  // Directory records: made by Unix 2.0, st_mode beside the attribute byte, the same
  // extended timestamp.
  const Records r = Find(bytes);
  size_t at = r.central;
  // The high byte 3 names Unix as the system, the low byte 20 is version 2.0. The system matters
  // to readers: it tells them to take the upper half of the external attributes as st_mode.
  EXPECT_EQ(0x0314, KVZipGet16(U8(bytes, at + 4)));
  EXPECT_EQ(20, KVZipGet16(U8(bytes, at + 6)));
  EXPECT_EQ(2, KVZipGet16(U8(bytes, at + 8)));
  EXPECT_EQ(8, KVZipGet16(U8(bytes, at + 10)));
  EXPECT_EQ(9, KVZipGet16(U8(bytes, at + 30)));
  EXPECT_EQ(14, KVZipGet16(U8(bytes, at + 32)));
  EXPECT_EQ(0u, KVZipGet32(U8(bytes, at + 42)));
  // The name ends at byte 38 of the local header and at 46 + 8 of the directory record; the nine
  // bytes after it must be the same in both.
  EXPECT_EQ(bytes.substr(38, 9), bytes.substr(at + 46 + 8, 9));
  EXPECT_EQ(modified, KVZipGet32(U8(bytes, at + 46 + 8 + 5)));
  EXPECT_EQ("member comment", bytes.substr(at + 46 + 8 + 9, 14));
  // The shift binds tighter than the mask, so this takes st_mode from the upper 16 bits and keeps
  // its file type, 0100000 for a regular file. The permission bits depend on the umask and are
  // left out.
  EXPECT_EQ(0100000u, KVZipGet32(U8(bytes, at + 38)) >> 16 & 0170000);
  // Steps over the fixed part, name, extra field and comment, 46 + 8 + 9 + 14 = 77 bytes, to the
  // record of RO.TXT.
  at += 46 + 8 + 9 + 14;
  EXPECT_EQ(0, KVZipGet16(U8(bytes, at + 8)));   // stored: flags 0
  EXPECT_EQ(0, KVZipGet16(U8(bytes, at + 10)));  // method 0
  // The upper half is a regular file with mode 0444, the lower half the DOS read-only bit. Both
  // must say that the file is read-only.
  EXPECT_EQ((0100444u << 16) | 0x01u, KVZipGet32(U8(bytes, at + 38)));
  EXPECT_EQ(static_cast<uint32_t>(stored->GetCompressedPosition()), KVZipGet32(U8(bytes, at + 42)));

  // End record.
  EXPECT_EQ(2, KVZipGet16(U8(bytes, r.end + 8)));
  EXPECT_EQ(2, KVZipGet16(U8(bytes, r.end + 10)));
  EXPECT_EQ(r.end - r.central, KVZipGet32(U8(bytes, r.end + 12)));
  EXPECT_EQ(r.central, KVZipGet32(U8(bytes, r.end + 16)));
  EXPECT_EQ(11, KVZipGet16(U8(bytes, r.end + 20)));
  // 22 fixed bytes and the 11 of "zip comment", then nothing more in the file.
  EXPECT_EQ(r.end + 22 + 11, bytes.size());

  // Read back: engine codes 109 and 100, attributes, comment.
  auto read = CompressList();
  KVPkArchive again("w.zip");
  ASSERT_EQ(0, again.ReadDirectory(read.get()));
  KVEntry *first = read->GetFirstEntry();
  auto *deflate = dynamic_cast<KVPkCompressor *>(first->GetCompressor());
  ASSERT_NE(nullptr, deflate);
  // The option comes back out of the flag bits: flags 2 read as option 1. Writing the directory
  // again relies on it to give the same flags.
  EXPECT_EQ(1, deflate->GetOption());
  EXPECT_STREQ("member comment", first->GetComment());
  EXPECT_EQ(KV_ENGINE_COPY, first->GetNextEntry()->GetCompressor()->GetTypeCode());
  EXPECT_TRUE(first->GetNextEntry()->GetStorage()->Attributes().Get(KVAttributes::kReadOnly));
  EXPECT_STREQ("zip comment", again.GetComment());

  // A rewritten directory keeps flags 2.
  ASSERT_EQ(0, again.WriteDirectory(read.get()));
  const std::string rewritten = ReadFile("w.zip");
  EXPECT_EQ(2, KVZipGet16(U8(rewritten, Find(rewritten).central + 8)));
  EXPECT_TRUE(UnzipAccepts("w.zip"));
}

// A comment changed on the list that made the archive, then written with WriteDirectory,
// leaves bit 11 as the member's local header has it: the two headers agree (unzip -t), for
// a comment that gains UTF-8 and for one that loses it. The comment's bytes are stored as
// given.
TEST_F(PkArchiveTest, ACommentWrittenLaterLeavesBit11AsTheLocalHeaderHasIt) {
  struct Case {
    const char *what;
    const char *before;
    const char *after;
    // Whether Create sets bit 11 in the local header, which follows from `before`. The later
    // comment must not change the bit, whatever bytes it holds.
    bool utf8;
  };
  const Case kCases[] = {
      {"gains UTF-8", "", "gr\xC3\xBCn", false},
      {"gains CP437 bytes", "", "gr\x81n", false},
      {"loses UTF-8", "gr\xC3\xBCn", "green", true},
      {"stays UTF-8", "gr\xC3\xBCn", "bl\xC3\xA4u", true},
  };
  WriteFile("a.txt", "aaaa");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    auto list = CompressList();
    KVEntry *entry = AddFile(*list, "a.txt");
    entry->SetComment(c.before);
    KVPkArchive zip("bit.zip");
    ASSERT_EQ(1, zip.Create(list.get())) << StatusText(zip);
    // The local header is already in the file at this point, and WriteDirectory writes the
    // directory. A bit chosen anew from this comment would differ from the local header's.
    entry->SetComment(c.after);
    ASSERT_EQ(0, zip.WriteDirectory(list.get())) << StatusText(zip);
    std::string output;
    EXPECT_TRUE(UnzipAccepts("bit.zip", &output)) << output;
    EXPECT_EQ(std::string::npos, output.find("mismatch")) << output;
    const std::string bytes = ReadFile("bit.zip");
    // The record in use is the last one (a longer directory stays after the old one).
    const size_t record = bytes.rfind("PK\x01\x02");
    ASSERT_NE(std::string::npos, record);
    // The flags stand at byte 6 of a local header and at byte 8 of a directory record.
    const uint16_t local = KVZipGet16(reinterpret_cast<const uint8_t *>(bytes.data()) + 6);
    const uint16_t central = KVZipGet16(reinterpret_cast<const uint8_t *>(bytes.data()) + record + 8);
    EXPECT_EQ(c.utf8, (local & kZipFlagUtf8) != 0);
    EXPECT_EQ(local & kZipFlagUtf8, central & kZipFlagUtf8);
    auto read = ReadList("bit.zip");
    EXPECT_STREQ(c.after, read->GetFirstEntry()->GetComment());
  }
}

TEST_F(PkArchiveTest, WriteDirectoryCutsTheFileAfterAShorterDirectory) {
  ASSERT_EQ(3, MakeArchive("cut.zip", {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}, 6,
                           "a long archive comment that will be shortened"));
  auto list = DecompressList();
  KVPkArchive zip("cut.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get()));
  // WriteDirectory lists the marked entries, so clearing b.txt's mark drops it. Delete uses marks
  // the other way round: there the marked members go and the unmarked ones stay.
  list->ClearMarks("b.txt");
  zip.SetComment("short");
  ASSERT_EQ(0, zip.WriteDirectory(list.get()));
  const std::string bytes = ReadFile("cut.zip");
  const Records r = Find(bytes);
  // Bytes left over from the longer old directory and comment would make the file larger than the
  // end record's 22 bytes plus the 5 of "short".
  EXPECT_EQ(r.end + 22 + 5, bytes.size());
  auto read = ReadList("cut.zip");
  EXPECT_EQ((std::vector<std::string>{"a.txt", "c.txt"}), Names(*read));
  std::string listing = PythonListing("cut.zip");
  EXPECT_NE(std::string::npos, listing.find("comment:short\n")) << listing;
  EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
}

// ---- What a directory read keeps ----

TEST_F(PkArchiveTest, MembersWithoutEnginesKeepMethodAndFlags) {
  struct Case {
    const char *what;
    uint16_t method;
    uint16_t flags;
    // Codes are mostly 100 plus the method: 6 gives 106 and 12 gives 112. Method 9 would give 109,
    // which is the code of deflate with the maximum option, so it gets a number counted from
    // kZipUnservedCode instead. Encryption decides before the method does.
    int32_t code;
  };
  const Case cases[] = {
      {"encrypted", 8, 0x0001 | 0x0008, KV_ENGINE_ENCRYPTED},
      {"method 6", 6, 0, 106},
      {"bzip2 with UTF-8 name", 12, 0x0800, 112},
      {"Deflate64, which is not deflate with an option", 9, 0, kZipUnservedCode + 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Member odd = Stored("odd.bin", "opaque bytes");
    odd.method = c.method;
    odd.flags = c.flags;
    const Built original = BuildZip({odd, Stored("plain.txt", "plain")});
    WriteFile("k.zip", original.bytes);
    auto list = DecompressList();
    KVPkArchive zip("k.zip");
    ASSERT_EQ(0, zip.ReadDirectory(list.get()));
    KVEntry *first = list->GetFirstEntry();
    // A missing engine is not an error of the read: the entry is listed with null engines, and
    // extraction is where it fails.
    EXPECT_EQ(nullptr, first->GetDecompressor());
    EXPECT_EQ(nullptr, first->GetCompressor());
    EXPECT_EQ(c.code, KVZipEngineCode(c.flags, c.method));

    // Extracting it fails; the plain member still comes out.
    fs::create_directory("x");
    // Renames the targets in this list, so that extraction writes below "x". The later steps read
    // the directory into new lists, which have the archive's own names again.
    for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
      e->GetStorage()->SetName((std::string("x/") + e->GetStorage()->GetName()).c_str());
    // Without its mark the odd member is passed over, and the result counts the plain one alone.
    first->ClearMark();
    EXPECT_EQ(1, zip.Extract(list.get()));
    EXPECT_EQ("plain", ReadFile("x/plain.txt"));
    first->SetMark();
    EXPECT_EQ(KV_CANT_CREATE_ENGINE, zip.Extract(list.get()));
    EXPECT_STREQ("Attempt to decompress without a decompressor", zip.GetStatus().GetStatusDetail());

    // Rewritten, the record keeps its method and flags.
    auto again = CompressList();
    KVPkArchive rewrite("k.zip");
    ASSERT_EQ(0, rewrite.ReadDirectory(again.get()));
    ASSERT_EQ(0, rewrite.WriteDirectory(again.get()));
    const std::string bytes = ReadFile("k.zip");
    const size_t central = Find(bytes).central;
    EXPECT_EQ(c.flags, KVZipGet16(U8(bytes, central + 8)));
    EXPECT_EQ(c.method, KVZipGet16(U8(bytes, central + 10)));

    // Copied by Delete (of the plain member), it keeps them in both headers too.
    auto del = CompressList();
    KVPkArchive source("k.zip");
    ASSERT_EQ(0, source.ReadDirectory(del.get()));
    // The unmarked member is the one Delete keeps, so odd.bin is copied and plain.txt goes. The
    // result 1 is the number of members deleted.
    del->ClearMarks("odd.bin");
    KVPkArchive copy("");
    EXPECT_EQ(1, source.Delete(del.get(), &copy)) << StatusText(source);
    const std::string after = ReadFile("k.zip");
    EXPECT_EQ(c.method, KVZipGet16(U8(after, 8)));
    EXPECT_EQ(c.flags, KVZipGet16(U8(after, 6)));
    EXPECT_EQ(c.flags, KVZipGet16(U8(after, Find(after).central + 8)));
    // The data start after the 30-byte header and the 7-byte name, at 37, and run to where the
    // next member began. Comparing the raw bytes shows that the copy did not try to unpack or
    // repack a method it has no engine for.
    const size_t dataLength = original.localOffsets[1] - 37;
    EXPECT_EQ(original.bytes.substr(37, dataLength), after.substr(37, dataLength));
    EXPECT_EQ(c.flags, KVZipGet16(U8(after, 6)));
    // A plain.txt left from this case could otherwise satisfy the check of the next one.
    fs::remove_all("x");
  }
}

TEST_F(PkArchiveTest, ExtraFieldsAndVersionsAreKept) {
  WriteFile("src/a.txt", SomeText(4000));
  WriteFile("src/b.txt", SomeText(8000, 9));
  std::string output;
  // The archive comes from the zip program, so its version numbers, attributes and extra fields
  // are not ones this library chose.
  ASSERT_EQ(0, Shell("cd src && zip -q ../x.zip a.txt b.txt", &output)) << output;
  auto list = CompressList();
  KVPkArchive zip("x.zip");
  const std::string before = ReadFile("x.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get()));
  ASSERT_EQ(0, zip.WriteDirectory(list.get()));
  const std::string bytes = ReadFile("x.zip");
  // A rewritten directory says again what zip wrote: versions, attributes, extra fields.
  EXPECT_EQ(before, bytes);
  EXPECT_TRUE(UnzipAccepts("x.zip", &output)) << output;

  // Copying members whose local headers have extra fields keeps those too.
  auto del = CompressList();
  KVPkArchive source("x.zip");
  ASSERT_EQ(0, source.ReadDirectory(del.get()));
  // a.txt stands first and is deleted, so b.txt moves to the front: its recorded offset must
  // change while its extra fields stay.
  del->ClearMarks("b.txt");
  KVPkArchive copy("");
  EXPECT_EQ(1, source.Delete(del.get(), &copy)) << StatusText(source);
  std::string listing = PythonListing("x.zip");
  EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
  EXPECT_NE(std::string::npos, listing.find("b.txt|8000|")) << listing;
}

TEST_F(PkArchiveTest, DataDescriptorsSurviveACopy) {
  WriteFile("piped.txt", SomeText(12000));
  WriteFile("other.txt", "other");
  std::string output;
  // Written to a pipe, zip cannot seek back: data descriptors follow the members.
  ASSERT_EQ(0, Shell("cat piped.txt | zip -q - - other.txt | cat > s.zip", &output)) << output;
  auto del = CompressList();
  KVPkArchive source("s.zip");
  ASSERT_EQ(0, source.ReadDirectory(del.get()));
  // Makes sure that the archive really has a descriptor; without one the copy below would prove
  // nothing.
  ASSERT_TRUE(del->GetFirstEntry()->GetFormatFlags() & kZipFlagDataDescriptor);
  // zip names the member it reads from standard input "-". With its mark cleared it stays and
  // other.txt is deleted, so the copy has to bring along the descriptor behind the data.
  del->ClearMarks("-");
  KVPkArchive copy("");
  EXPECT_EQ(1, source.Delete(del.get(), &copy)) << StatusText(source);
  EXPECT_TRUE(UnzipAccepts("s.zip", &output)) << output;
  std::string listing = PythonListing("s.zip");
  EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
  fs::create_directory("o");
  fs::current_path("o");
  auto list = ReadList("../s.zip");
  // The member is extracted under the name its storage has in the list, not the one in the
  // archive.
  list->GetFirstEntry()->GetStorage()->SetName("piped.txt");
  // A second archive object on the same file can use this list, since the entries carry the
  // positions it needs.
  KVPkArchive again("../s.zip");
  EXPECT_EQ(1, again.Extract(list.get())) << StatusText(again);
  EXPECT_EQ(ReadFile("../piped.txt"), ReadFile("piped.txt"));
}

// ---- CRC ----

TEST_F(PkArchiveTest, CrcMismatchHasTheExactMessage) {
  Member bad = Stored("bad.txt", "the data");
  // Wrong in the archive's records; the data are intact, so the mismatch shows after the whole
  // member has been written.
  bad.crc = 0x12345678;
  WriteFile("c.zip", BuildZip({Stored("good.txt", "fine"), bad}).bytes);
  auto list = DecompressList();
  KVPkArchive zip("c.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get()));
  EXPECT_EQ(KV_CRC_ERROR, zip.Extract(list.get()));
  char expected[128];
  // The message prints the complements of the two values: the declared 0x12345678 appears as
  // edcba987. The complement is taken in 32 bits before the cast, so a wider long does not add
  // leading digits.
  std::snprintf(expected, sizeof expected, "bad.txt: CRC32 was supposed to be %08lx, was %08lx",
                static_cast<unsigned long>(~0x12345678u), static_cast<unsigned long>(~Crc("the data")));
  EXPECT_STREQ(expected, zip.GetStatus().GetStatusDetail());
  EXPECT_EQ("fine", ReadFile("good.txt"));
  EXPECT_EQ("the data", ReadFile("bad.txt"));  // left as written
}

// ---- Safe extraction ----

TEST_F(PkArchiveTest, SafeExtractionRefusals) {
  // The folder above "target", where extraction runs. The names with ".." and the absolute path
  // all aim at this file.
  const std::string outside = (folder / "outside.txt").string();
  struct Case {
    const char *what;
    std::function<Bytes()> make;
    // Null for the absolute path, whose text depends on the folder of the run; there the reason
    // alone is searched for.
    const char *detail;  // the refused member's status detail
    int refused = 0;     // which entry is refused
  };
  const Case cases[] = {
      {"parent component", [] { return BuildZip({Stored("../outside.txt", "evil"), Stored("good.txt", "good")}).bytes; },
       "Not extracted, its name has a '..' component: ../outside.txt"},
      {"parent inside the path",
       [] { return BuildZip({Stored("a/../../outside.txt", "evil"), Stored("good.txt", "good")}).bytes; },
       "Not extracted, its name has a '..' component: a/../../outside.txt"},
      {"parent with backslashes",
       [] { return BuildZip({Stored("..\\outside.txt", "evil"), Stored("good.txt", "good")}).bytes; },
       "Not extracted, its name has a '..' component: ..\\outside.txt"},
      {"absolute", [outside] { return BuildZip({Stored(outside, "evil"), Stored("good.txt", "good")}).bytes; },
       nullptr},
      {"absolute with a backslash", [] { return BuildZip({Stored("\\outside.txt", "evil"), Stored("good.txt", "good")}).bytes; },
       "Not extracted, its name is an absolute path: \\outside.txt"},
      {"drive prefix", [] { return BuildZip({Stored("C:outside.txt", "evil"), Stored("good.txt", "good")}).bytes; },
       "Not extracted, its name has a drive prefix: C:outside.txt"},
      {"NUL in the name",
       [] { return BuildZip({Stored(Bytes("w\0../../outside.txt", 19), "evil"), Stored("good.txt", "good")}).bytes; },
       "Not extracted, its name held a NUL byte: w"},
      {"inflates past its declared size",
       [] {
         Member bomb = Deflated("w", Bytes(200000, 'z'));
         // The data inflate to 200000 bytes. Extraction has to stop at the declared 1000, and no
         // part of the file may remain.
         bomb.uncompressedSize = 1000;
         return BuildZip({bomb, Stored("good.txt", "good")}).bytes;
       },
       "Not extracted, it expands past the 1000 bytes its directory record declares: w"},
      {"two records, one local header",
       [] {
         Member twin = Stored("w2", "shared data");
         // The second record points at the first member's local header and has none of its own.
         // Both members are refused, since neither has a better claim to the data.
         twin.offset = 0;
         twin.writeLocal = false;
         return BuildZip({Stored("w", "shared data"), twin, Stored("good.txt", "good")}).bytes;
       },
       "Not extracted, it shares its position in the archive with another member: w"},
      {"data running into the directory",
       [] {
         Member big = Stored("w", "abc");
         // good.txt takes 30 + 8 + 4 = 42 bytes, so the data of w start at 42 + 31 = 73 and the
         // directory at 76. With 80 declared bytes w would end at 153, still inside the file but
         // within the directory; a check against the file size alone would miss it.
         big.compressedSize = 80;
         big.uncompressedSize = 80;
         return BuildZip({Stored("good.txt", "good"), big}).bytes;
       },
       "Not extracted, it has data that overlaps another member or the directory: w", 1},
      {"data covering the next member (both refused)",
       [] {
         Member big = Stored("w", "abc");
         // w would cover bytes 73 to 133, while w2 stands at 76 to 109. The overlap touches w2 as
         // well, so it is refused with w.
         big.compressedSize = 60;
         big.uncompressedSize = 60;
         return BuildZip({Stored("good.txt", "good"), big, Stored("w2", "x")}).bytes;
       },
       "Not extracted, it has data that overlaps another member or the directory: w", 1},
      {"offset past the end of the archive",
       [] {
         Member ghost = Stored("w", "abc");
         // Changes the record's offset; the local header is still written at the start of the
         // file.
         ghost.offset = 100000;
         return BuildZip({ghost, Stored("good.txt", "good")}).bytes;
       },
       "Not extracted, it lies outside the archive: w"},
      {"local header missing",
       [] {
         Member ghost = Stored("w", "abc");
         // Byte 5 lies in the middle of the first local header, inside the archive but without a
         // signature.
         ghost.offset = 5;
         return BuildZip({ghost, Stored("good.txt", "good")}).bytes;
       },
       "Not extracted, no local header stands at its offset: w"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty folder and no outside file, so that what is found afterwards
    // comes from this extraction.
    fs::remove_all("target");
    fs::create_directory("target");
    fs::remove(outside);
    WriteFile("target/h.zip", c.make());
    fs::current_path("target");
    auto list = DecompressList();
    KVPkArchive zip("h.zip");
    // The directory of each of these archives reads without an error; refusing a member is the
    // work of Extract.
    ASSERT_EQ(0, zip.ReadDirectory(list.get())) << StatusText(zip);
    const int32_t result = zip.Extract(list.get());
    // The refusal is the result of the run although the members after or before it are still
    // extracted.
    EXPECT_EQ(KV_INVALID_ARCHIVE, result) << StatusText(zip);
    KVEntry *entry = list->GetFirstEntry();
    for (int i = 0; i < c.refused; ++i) entry = entry->GetNextEntry();
    KVStorage *refused = entry->GetStorage();
    EXPECT_EQ(KV_INVALID_ARCHIVE, refused->GetStatusCode());
    if (c.detail != nullptr) {
      EXPECT_STREQ(c.detail, refused->GetStatus().GetStatusDetail());
      // The archive's status is the member's detail with its name in front. Where two members are
      // refused, it names the first of them.
      EXPECT_EQ(std::string(refused->GetName()) + ": " + c.detail, zip.GetStatus().GetStatusDetail());
    } else {
      EXPECT_NE(nullptr, std::strstr(refused->GetStatus().GetStatusDetail(), "absolute path"));
    }
    EXPECT_EQ("good", ReadFile("good.txt"));
    fs::current_path("..");
    EXPECT_FALSE(fs::exists(outside));
    // Only the archive and the good member are in the target folder.
    int files = 0;
    // Counts in subfolders too, so a file left under a folder made for a refused path is noticed.
    for (const fs::directory_entry &f : fs::recursive_directory_iterator("target")) files += f.is_regular_file();
    EXPECT_EQ(2, files) << "only the archive and good.txt";
  }
}

}  // namespace

namespace {

// The byte ranges of every positioned host write and every seek, in order.
struct WriteRecorder {
  struct Write {
    int64_t offset;
    int32_t count;
  };
  // Static, because the host table holds plain function pointers: the replacements cannot carry an
  // object and have to find their state here.
  static inline std::vector<Write> writes;
  static inline int seeks = 0;
  // The table the calls are passed on to. It must be set before the replacements are installed,
  // because they use it without a check.
  static inline const KVHostFiles *original = nullptr;
  static int32_t RecordWrite(int32_t handle, const void *data, int32_t count, int64_t offset) {
    // Notes the range that was asked for, not the number of bytes the host reports as written.
    writes.push_back({offset, count});
    return original->write(handle, data, count, offset);
  }
  static int32_t RecordSeek(int32_t handle, int64_t position) {
    ++seeks;
    return original->seek(handle, position);
  }
};

// Small members gather in the file's staging area with their headers patched there: every
// byte of the archive is written once, in a few large writes, without seeking back. Only a
// member too large for the area has its header written again (after the area went out).
TEST_F(PkArchiveTest, SmallMembersGatherIntoLargeWritesWithTheirHeadersPatchedInPlace) {
  std::vector<std::pair<std::string, std::string>> files;
  // Every third file is random and hardly shrinks, the others are text that does, so both kinds of
  // packed size pass through the area. With the two files added below there are 62, and the limit
  // of a quarter, 15 in whole numbers, allows at most 14 writes.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "small/f" + std::to_string(i) + ".txt";
    files.emplace_back(name, i % 3 == 0 ? RandomBytes(1500 + 97 * i, i) : SomeText(3000 + 131 * i, i));
  }
  // Random data do not get smaller, so 5000 bytes over the area's capacity keep this member from
  // fitting even when packed. The small file after it shows that gathering goes on afterwards.
  files.emplace_back("large.bin", RandomBytes(KVFileStaging::kCapacity + 5000, 99));
  files.emplace_back("after.txt", SomeText(700, 3));
  for (const auto &[name, data] : files) WriteFile(name, data);

  // The recorder's state is static and would carry over into a repeated run of the test.
  WriteRecorder::writes.clear();
  WriteRecorder::seeks = 0;
  kvtest::HostTableGuard guard;
  // The saved table, not kvHostFiles itself: once the replacements are installed, a call through
  // kvHostFiles would come back to the recorder.
  WriteRecorder::original = &guard.Saved();
  kvHostFiles.write = WriteRecorder::RecordWrite;
  kvHostFiles.seek = WriteRecorder::RecordSeek;
  auto list = CompressList();
  for (const auto &file : files) AddFile(*list, file.first);
  KVPkArchive zip("gathered.zip");
  const int32_t result = zip.Create(list.get());
  // Put back before the first assertion, so that neither a failed one nor the reads below run on
  // the recorder.
  guard.Restore();
  ASSERT_EQ(static_cast<int32_t>(files.size()), result) << StatusText(zip);

  // Bytes written more than once: exactly the large member's local header.
  const std::string bytes = ReadFile("gathered.zip");
  std::vector<int> times(bytes.size(), 0);
  for (const WriteRecorder::Write &write : WriteRecorder::writes) {
    ASSERT_GE(write.offset, 0);
    // Keeps the count below within `times`, and shows that nothing was written past the final end
    // of the file.
    ASSERT_LE(static_cast<size_t>(write.offset) + static_cast<size_t>(write.count), bytes.size());
    for (int32_t i = 0; i < write.count; ++i) ++times[static_cast<size_t>(write.offset + i)];
  }
  size_t largeHeader = std::string::npos;
  // The signature can turn up by chance in random data, so the name behind the 30 fixed bytes
  // decides which hit is the large member's header.
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 1))
    if (bytes.compare(at + 30, 9, "large.bin") == 0) largeHeader = at;
  ASSERT_NE(std::string::npos, largeHeader);
  // Fixed part, name and extra field, whose length is a little-endian pair at bytes 28 and 29.
  // With a 9-byte timestamp field this makes 30 + 9 + 9 = 48 bytes.
  const size_t largeHeaderLength = 30 + 9 + (U8(bytes, largeHeader + 28)[0] | (U8(bytes, largeHeader + 29)[0] << 8));
  for (size_t i = 0; i < bytes.size(); ++i) {
    const bool inLargeHeader = i >= largeHeader && i < largeHeader + largeHeaderLength;
    // Exact counts, so a byte that was never written fails as well as one written too often.
    ASSERT_EQ(inLargeHeader ? 2 : 1, times[i]) << "byte " << i;
  }
  // The area goes out when full: far fewer writes than members.
  EXPECT_LT(WriteRecorder::writes.size(), files.size() / 4);
  // Seeks only for the large member's header: there and back.
  EXPECT_EQ(2, WriteRecorder::seeks);

  EXPECT_TRUE(UnzipAccepts("gathered.zip"));
  EXPECT_NE(std::string::npos, PythonListing("gathered.zip").find("testzip:None"));
  auto read = ReadList("gathered.zip");
  EXPECT_EQ(files.size(), static_cast<size_t>(read->GetCount()));

  // Held members that cannot be written are still the run's failure, and nothing is made.
  kvHostFiles.write = [](int32_t, const void *, int32_t, int64_t) -> int32_t {
    // No space left, error 28 on Linux, which the message must carry through to the archive's
    // status.
    errno = ENOSPC;
    return -1;
  };
  // The same files with a new list. The small members are packed into the area without trouble, so
  // the failure appears when the area is written out and not at the member that caused it.
  auto failing = CompressList();
  for (const auto &file : files) AddFile(*failing, file.first);
  KVPkArchive full("full.zip");
  const int32_t failed = full.Create(failing.get());
  // The guard restores a second time: it still holds the saved table after the first Restore.
  guard.Restore();
  EXPECT_EQ(KV_WRITE_ERROR, failed) << StatusText(full);
  EXPECT_NE(nullptr, std::strstr(full.GetStatus().GetStatusDetail(), "errno = 28")) << StatusText(full);
  EXPECT_FALSE(fs::exists("full.zip"));
}

}  // namespace
