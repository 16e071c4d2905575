// records_test.cpp - directory-entry records: entries built from records and records read
// from entries carry every field, directly and through a ZIP directory written from them and
// read back; the Delphi form skips exactly one pointer-sized word.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "api_test_support.h"
#include "kvplatform.h"
#include "kvzip32.h"

namespace {

using kvtest::RunCommand;
using kvtest::SomeText;
using kvtest::ScopedTempFolder;
using kvtest::TakeVB;
using kvtest::WriteFile;

static_assert(offsetof(KVZipDirEntryDelphi, Entry) == sizeof(void *),
              "the Delphi record follows exactly one pointer-sized word");
static_assert(sizeof(KVZipDirEntry) == (sizeof(void *) == 8 ? 52 : 44), "record size");

KVZipDirEntry MakeRecord(int32_t size, uint32_t crc, int16_t year, uint8_t flags, uint8_t level) {
  KVZipDirEntry record;
  std::memset(&record, 0, sizeof record);
  record.CompressedSize = size / 2 + 7;
  record.CompressedPosition = 1234;
  record.Size = size;
  record.Crc = crc;
  record.Mark = 1;
  record.Month = 6;
  record.Day = 15;
  record.Year = year;
  record.Hour = 10;
  record.Minute = 30;
  record.Second = 44;
  record.ReadOnly = record.Archive = record.System = record.Hidden = record.Directory = flags;
  record.Level = level;
  return record;
}

// The entry that KVWriteDirEntryVB just added: the last one of the list.
KVEntry *LastEntry(KVEntryList *list) {
  KVEntry *last = nullptr;
  for (KVEntry *e = KVEntryListGetFirstEntry(list); e != nullptr; e = KVEntryGetNextEntry(e))
    last = e;
  return last;
}

void ExpectSameFields(const KVZipDirEntry &expected, const KVZipDirEntry &actual,
                      const std::string &context) {
  EXPECT_EQ(expected.CompressedSize, actual.CompressedSize) << context;
  EXPECT_EQ(expected.CompressedPosition, actual.CompressedPosition) << context;
  EXPECT_EQ(expected.Size, actual.Size) << context;
  EXPECT_EQ(expected.Crc, actual.Crc) << context;
  EXPECT_EQ(expected.Mark, actual.Mark) << context;
  EXPECT_EQ(expected.Month, actual.Month) << context;
  EXPECT_EQ(expected.Day, actual.Day) << context;
  EXPECT_EQ(expected.Year, actual.Year) << context;
  EXPECT_EQ(expected.Hour, actual.Hour) << context;
  EXPECT_EQ(expected.Minute, actual.Minute) << context;
  EXPECT_EQ(expected.Second, actual.Second) << context;
  EXPECT_EQ(expected.ReadOnly, actual.ReadOnly) << context;
  EXPECT_EQ(expected.Archive, actual.Archive) << context;
  EXPECT_EQ(expected.System, actual.System) << context;
  EXPECT_EQ(expected.Hidden, actual.Hidden) << context;
  EXPECT_EQ(expected.Directory, actual.Directory) << context;
  EXPECT_EQ(expected.Level, actual.Level) << context;
}

TEST(ApiRecords, AnEntryBuiltFromARecordHoldsEveryField) {
  struct Case {
    uint8_t level;
    uint8_t flags;
    int16_t mark;
    int32_t engineType;       // of both engines
    int32_t compressorLevel;  // KVPkCompressorLevel (option + 1) for deflate entries
  };
  static const Case kCases[] = {
      {0, 0, 1, KV_ENGINE_COPY, 0},    {1, 0xFF, 0, KV_ENGINE_DEFLATE, 1},
      {2, 1, 1, KV_ENGINE_DEFLATE, 2}, {3, 0x80, -1, KV_ENGINE_DEFLATE, 3},
      {4, 0, 7, KV_ENGINE_DEFLATE, 4},
      // Only options 0 to 3 exist: a level byte above 4 keeps the option's two bits.
      {6, 0, 1, KV_ENGINE_DEFLATE, 2},
  };
  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  for (const Case &c : kCases) {
    std::string context = "level " + std::to_string(c.level);
    KVZipDirEntry record = MakeRecord(1000 + c.level, 0x89ABCDEFu - c.level, 1995, c.flags,
                                      c.level);
    record.Mark = c.mark;
    const KVZipDirEntry before = record;
    KVWriteDirEntryVB(&record, "docs\\member.txt", "a comment", list);
    EXPECT_EQ(0, std::memcmp(&before, &record, sizeof record)) << "the record was changed";

    KVEntry *entry = LastEntry(list);
    ASSERT_NE(nullptr, entry) << context;
    KVStorage *storage = KVEntryGetStorage(entry);
    ASSERT_NE(nullptr, storage);
    EXPECT_STREQ("docs\\member.txt", KVStorageGetName(storage));
    EXPECT_EQ(KV_STORAGE_FILE, KVStorageGetType(storage));
    EXPECT_STREQ("a comment", KVEntryGetComment(entry));
    EXPECT_EQ(record.CompressedSize, KVEntryGetCompressedSize(entry)) << context;
    EXPECT_EQ(record.CompressedPosition, KVEntryGetCompressedPosition(entry));
    EXPECT_EQ(record.Crc, KVEntryGetCrc32(entry));
    EXPECT_EQ(c.mark, KVEntryGetMark(entry));
    EXPECT_EQ(record.Size, KVStorageGetSize(storage));
    int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    KVStorageGetDate(storage, &month, &day, &year);
    KVStorageGetTime(storage, &hour, &minute, &second);
    EXPECT_EQ(6, month);
    EXPECT_EQ(15, day);
    EXPECT_EQ(1995, year);
    EXPECT_EQ(10, hour);
    EXPECT_EQ(30, minute);
    EXPECT_EQ(44, second);
    const int32_t set = c.flags != 0 ? -1 : 0;  // any nonzero byte sets the flag
    EXPECT_EQ(set, KVStorageReadOnly(storage)) << context;
    EXPECT_EQ(set, KVStorageArchive(storage));
    EXPECT_EQ(set, KVStorageSystem(storage));
    EXPECT_EQ(set, KVStorageHidden(storage));
    EXPECT_EQ(set, KVStorageDirectory(storage));
    EXPECT_EQ(c.flags != 0 ? 0x400F : 0, KVStoragePackedAttributes(storage));

    KVCompressor *compressor = KVEntryGetCompressor(entry);
    KVDecompressor *decompressor = KVEntryGetDecompressor(entry);
    ASSERT_NE(nullptr, compressor);
    ASSERT_NE(nullptr, decompressor);
    EXPECT_EQ(c.engineType, KVCompressorGetTypeCode(compressor)) << context;
    EXPECT_EQ(c.engineType, KVDecompressorGetTypeCode(decompressor)) << context;
    if (c.engineType == KV_ENGINE_DEFLATE) {
      EXPECT_EQ(c.compressorLevel, KVPkCompressorLevel(compressor)) << context;
      EXPECT_EQ("Deflate Normal", TakeVB(KVCompressorGetTypeStringVB(compressor)));
      EXPECT_EQ(1, KVPkDecompressorLevel(decompressor)) << "the decompressor has option 0";
    }

    // Reading the entry back: every field as written, except that a read always gives
    // mark 1 and the level comes from the decompressor (option 0 for a built entry).
    KVZipDirEntry read;
    std::memset(&read, 0x5A, sizeof read);
    read.Name = "untouched";
    read.Comment = nullptr;
    KVReadDirEntryVB(&read, entry);
    KVZipDirEntry expected = record;
    expected.Mark = 1;
    expected.Level = c.level != 0 ? 1 : 0;
    if (c.flags != 0)
      expected.ReadOnly = expected.Archive = expected.System = expected.Hidden =
          expected.Directory = 0xFF;
    ExpectSameFields(expected, read, context);
    EXPECT_STREQ("untouched", read.Name) << "the name field is left alone";
    EXPECT_EQ(nullptr, read.Comment);
  }
  deleteKVEntryList(list);
}

TEST(ApiRecords, NullNameAndCommentBecomeEmptyTexts) {
  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  KVZipDirEntry record = MakeRecord(10, 1, 2000, 0, 0);
  KVWriteDirEntryVB(&record, nullptr, nullptr, list);
  KVEntry *entry = KVEntryListGetFirstEntry(list);
  ASSERT_NE(nullptr, entry);
  EXPECT_STREQ("", KVStorageGetName(KVEntryGetStorage(entry)));
  ASSERT_NE(nullptr, KVEntryGetComment(entry));
  EXPECT_STREQ("", KVEntryGetComment(entry));
  deleteKVEntryList(list);
}

TEST(ApiRecords, TheDelphiFormSkipsOnePointerSizedWord) {
  // The object's first word is the client's own (its class pointer). Point it at a text
  // that would turn up as the name if the library read the record one word too early.
  static const char kDecoy[] = "decoy-class-pointer";
  KVZipDirEntryDelphi object;
  std::memset(&object, 0, sizeof object);
  object.ClassPointer = const_cast<char *>(kDecoy);
  object.Entry = MakeRecord(777, 0xCAFEF00Du, 1999, 0xFF, 3);
  object.Entry.Name = "delphi.txt";
  object.Entry.Comment = "from Delphi";
  unsigned char raw[sizeof object];
  std::memcpy(raw, &object, sizeof object);

  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  KVWriteDirEntryDelphi(&object, list);
  EXPECT_EQ(0, std::memcmp(raw, &object, sizeof object)) << "the object was changed";
  KVEntry *entry = KVEntryListGetFirstEntry(list);
  ASSERT_NE(nullptr, entry);
  EXPECT_STREQ("delphi.txt", KVStorageGetName(KVEntryGetStorage(entry)));
  EXPECT_STREQ("from Delphi", KVEntryGetComment(entry));
  EXPECT_EQ(777, KVStorageGetSize(KVEntryGetStorage(entry)));
  EXPECT_EQ(0xCAFEF00Du, KVEntryGetCrc32(entry));
  EXPECT_EQ(3, KVPkCompressorLevel(KVEntryGetCompressor(entry)));

  // The same record through the VB form gives the same entry.
  KVWriteDirEntryVB(&object.Entry, "delphi.txt", "from Delphi", list);
  KVEntry *second = KVEntryGetNextEntry(entry);
  ASSERT_NE(nullptr, second);
  KVZipDirEntry a, b;
  KVReadDirEntryVB(&a, entry);
  KVReadDirEntryVB(&b, second);
  ExpectSameFields(a, b, "Delphi and VB forms");

  // Null name and comment fields become empty texts.
  object.Entry.Name = nullptr;
  object.Entry.Comment = nullptr;
  KVWriteDirEntryDelphi(&object, list);
  KVEntry *third = KVEntryGetNextEntry(second);
  ASSERT_NE(nullptr, third);
  EXPECT_STREQ("", KVStorageGetName(KVEntryGetStorage(third)));
  EXPECT_STREQ("", KVEntryGetComment(third));
  deleteKVEntryList(list);
}

TEST(ApiRecords, ReadingGivesLevelZeroWithoutADeflateDecompressor) {
  KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  KVEntry *noDecompressor = newKVEntry(list, newKVFile("a"), newKVPkCompressor(9, 15, 8), nullptr);
  KVEntry *copy = newKVEntry(list, newKVFile("b"), nullptr, newKVCopyDecompressor());
  KVEntrySetMarkState(noDecompressor, 0);
  KVZipDirEntry record;
  KVReadDirEntryVB(&record, noDecompressor);
  EXPECT_EQ(0, record.Level);
  EXPECT_EQ(1, record.Mark) << "a read always gives mark 1";
  KVReadDirEntryVB(&record, copy);
  EXPECT_EQ(0, record.Level);
  deleteKVEntryList(list);
}

// The round trip of the directory editors: read a ZIP directory into records, change the
// records, build a new list from them, write the directory, read it again.
class ApiRecordDirectory : public ::testing::Test {
 protected:
  ScopedTempFolder folder;
};

TEST_F(ApiRecordDirectory, RecordsSurviveAWrittenAndReReadDirectory) {
  WriteFile("one.txt", SomeText(5000, 1));
  WriteFile("two.txt", SomeText(300, 2));
  WriteFile("three.txt", SomeText(70000, 3));
  ASSERT_EQ(0, KVCreate("records.zip", "one.txt two.txt three.txt", 0, nullptr));

  auto readRecords = [](std::vector<KVZipDirEntry> *records, std::vector<std::string> *names,
                        std::vector<std::string> *comments) {
    KVArchive *archive = newKVPkArchive("records.zip");
    KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
    ASSERT_EQ(0, KVArchiveReadDirectory(archive, list))
        << TakeVB(KVArchiveGetStatusDetailVB(archive));
    for (KVEntry *e = KVEntryListGetFirstEntry(list); e != nullptr; e = KVEntryGetNextEntry(e)) {
      KVZipDirEntry record;
      KVReadDirEntryVB(&record, e);
      records->push_back(record);
      names->push_back(TakeVB(KVStorageGetNameVB(KVEntryGetStorage(e))));
      comments->push_back(TakeVB(KVEntryGetCommentVB(e)));
    }
    deleteKVEntryList(list);
    deleteKVArchive(archive);
  };

  std::vector<KVZipDirEntry> records;
  std::vector<std::string> names, comments;
  readRecords(&records, &names, &comments);
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ((std::vector<std::string>{"one.txt", "two.txt", "three.txt"}), names);
  for (const KVZipDirEntry &r : records) EXPECT_EQ(1, r.Level) << "level 6 is option 0";

  // Edit: levels 1 to 4 (options 0 to 3), attributes, time stamps, comments.
  struct Edit {
    uint8_t level;
    uint8_t flags;
    int16_t year;
    const char *comment;
  };
  static const Edit kEdits[] = {
      {2, 0xFF, 1996, "maximum"}, {3, 0, 2001, ""}, {4, 0xFF, 2030, "super fast, read-only"}};
  KVEntryList *rebuilt = newKVListPkDecompressFileTools(nullptr);
  for (size_t i = 0; i < records.size(); ++i) {
    KVZipDirEntry &r = records[i];
    r.Level = kEdits[i].level;
    r.ReadOnly = r.System = r.Hidden = r.Archive = kEdits[i].flags;
    r.Directory = 0;
    r.Year = kEdits[i].year;
    r.Month = 12;
    r.Day = 31;
    r.Hour = 23;
    r.Minute = 59;
    r.Second = 58;  // two-second resolution in a ZIP directory
    KVWriteDirEntryVB(&r, names[i].c_str(), kEdits[i].comment, rebuilt);
  }
  KVArchive *archive = newKVPkArchive("records.zip");
  // WriteDirectory writes at the directory offset that a read found.
  KVEntryList *scratch = newKVListPkDecompressFileTools(nullptr);
  ASSERT_EQ(0, KVArchiveReadDirectory(archive, scratch));
  ASSERT_EQ(0, KVArchiveWriteDirectory(archive, rebuilt))
      << TakeVB(KVArchiveGetStatusDetailVB(archive));
  deleteKVEntryList(scratch);
  deleteKVEntryList(rebuilt);
  deleteKVArchive(archive);

  std::vector<KVZipDirEntry> again;
  std::vector<std::string> namesAgain, commentsAgain;
  readRecords(&again, &namesAgain, &commentsAgain);
  ASSERT_EQ(records.size(), again.size());
  EXPECT_EQ(names, namesAgain);
  for (size_t i = 0; i < again.size(); ++i) {
    ExpectSameFields(records[i], again[i], names[i]);
    EXPECT_EQ(kEdits[i].comment, commentsAgain[i]);
  }

  // The members still expand: positions, sizes and CRCs were kept.
  kvtest::CommandResult test = RunCommand("unzip -t records.zip");
  EXPECT_EQ(0, test.status) << test.output;
}

// The members of `zip` as Python's zipfile sees them, one "name system mode flags" line
// each (mode in octal, the flags' bit 11 as u8 or -).
std::string MemberFormats(const std::string &zip) {
  kvtest::CommandResult listed = RunCommand(
      "python3 -c \"import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "  print(i.filename, i.create_system, oct(i.external_attr >> 16), 'u8' if i.flag_bits & 0x800 else '-')\" " +
      zip);
  return listed.output;
}

// An archive's directory read into records and back again, as the record programs do it: the
// archive stays open between the read and the operation, the list made for the read is gone,
// and the operation gets a new list built from the records alone.
struct RecordRun {
  explicit RecordRun(const char *zip) : archive(newKVPkArchive(zip)) {
    KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
    EXPECT_EQ(0, KVArchiveReadDirectory(archive, list)) << TakeVB(KVArchiveGetStatusDetailVB(archive));
    for (KVEntry *e = KVEntryListGetFirstEntry(list); e != nullptr; e = KVEntryGetNextEntry(e)) {
      KVZipDirEntry record;
      KVReadDirEntryVB(&record, e);
      records.push_back(record);
      names.push_back(TakeVB(KVStorageGetNameVB(KVEntryGetStorage(e))));
      comments.push_back(TakeVB(KVEntryGetCommentVB(e)));
    }
    deleteKVEntryList(list);
  }
  ~RecordRun() { deleteKVArchive(archive); }
  // A new list from the records (the Delphi form for every second one).
  KVEntryList *Rebuilt() const {
    KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
    for (size_t i = 0; i < records.size(); ++i) {
      if (i % 2 == 0) {
        KVWriteDirEntryVB(&records[i], names[i].c_str(), comments[i].c_str(), list);
      } else {
        KVZipDirEntryDelphi object{};
        object.Entry = records[i];
        object.Entry.Name = names[i].c_str();
        object.Entry.Comment = comments[i].c_str();
        KVWriteDirEntryDelphi(&object, list);
      }
    }
    return list;
  }
  KVArchive *archive;
  std::vector<KVZipDirEntry> records;
  std::vector<std::string> names;
  std::vector<std::string> comments;
};

// Members with their own modes: a script, a private file and a plain one, archived with
// their st_mode.
class ApiRecordModes : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile("run.sh", "#!/bin/sh\necho run\n");
    WriteFile("secret.txt", SomeText(4000, 4));
    WriteFile("plain.txt", SomeText(900, 5));
    ASSERT_EQ(0, chmod("run.sh", 0755));
    ASSERT_EQ(0, chmod("secret.txt", 0600));
    ASSERT_EQ(0, chmod("plain.txt", 0644));
    ASSERT_EQ(0, KVCreate("modes.zip", "run.sh secret.txt plain.txt", 0, nullptr));
    ASSERT_EQ(kModes, MemberFormats("modes.zip"));
  }
  static constexpr const char *kModes = "run.sh 3 0o100755 -\nsecret.txt 3 0o100600 -\nplain.txt 3 0o100644 -\n";
  ScopedTempFolder folder;
};

// The names a monitor shows reach a C client's callback (KVCreate) and a record client's
// name window (Extract through records) alike: the members' names, in order.
std::vector<std::string> calledNames;

TEST_F(ApiRecordModes, CallbacksAndWindowsAreToldTheSameNames) {
  calledNames.clear();
  ASSERT_EQ(0, KVCreate("named.zip", "run.sh secret.txt plain.txt", 0,
                        [](const char *name, int32_t, int32_t) -> int32_t {
                          if (name != nullptr) calledNames.push_back(name);
                          return 0;
                        }));
  const std::vector<std::string> expected{"run.sh", "secret.txt", "plain.txt"};
  EXPECT_EQ(expected, calledNames);

  static std::vector<std::string> shown;
  shown.clear();
  PlatWindow *nameWindow = PlatWindowCreate("");
  PlatWindowSetChangeHandler(
      nameWindow, [](PlatWindow *window, void *) { shown.push_back(PlatWindowGetText(window)); }, nullptr);
  std::filesystem::create_directory("x");
  {
    RecordRun run("named.zip");
    KVMonitor *monitor = newKVSimpleMonitor(nameWindow, nullptr, nullptr);
    KVEntryList *list = newKVListPkDecompressFileTools(monitor);
    for (size_t i = 0; i < run.records.size(); ++i)
      KVWriteDirEntryVB(&run.records[i], run.names[i].c_str(), "", list);
    KVArchiveSetStripOnExtract(run.archive, 0);
    for (KVEntry *e = KVEntryListGetFirstEntry(list); e != nullptr; e = KVEntryGetNextEntry(e))
      KVStorageSetName(KVEntryGetStorage(e), ("x/" + TakeVB(KVStorageGetNameVB(KVEntryGetStorage(e)))).c_str());
    EXPECT_EQ(3, KVArchiveExtract(run.archive, list)) << TakeVB(KVArchiveGetStatusDetailVB(run.archive));
    deleteKVEntryList(list);
    deleteKVMonitor(monitor);
  }
  PlatWindowDestroy(nameWindow);
  EXPECT_EQ((std::vector<std::string>{"x/run.sh", "x/secret.txt", "x/plain.txt"}), shown);
}

TEST_F(ApiRecordModes, WriteDirectoryThroughRecordsKeepsTheModes) {
  {
    RecordRun run("modes.zip");
    ASSERT_EQ(3u, run.records.size());
    run.comments[0] = "a comment edit";
    KVEntryList *list = run.Rebuilt();
    EXPECT_EQ(0, KVArchiveWriteDirectory(run.archive, list)) << TakeVB(KVArchiveGetStatusDetailVB(run.archive));
    deleteKVEntryList(list);
  }
  EXPECT_EQ(kModes, MemberFormats("modes.zip"));
  kvtest::CommandResult listed = RunCommand("unzip -Z modes.zip");
  EXPECT_NE(std::string::npos, listed.output.find("-rwxr-xr-x")) << listed.output;
  EXPECT_NE(std::string::npos, listed.output.find("-rw-------")) << listed.output;
  kvtest::CommandResult test = RunCommand("unzip -t modes.zip");
  EXPECT_EQ(0, test.status) << test.output;
}

TEST_F(ApiRecordModes, ExtractThroughRecordsGivesTheFilesTheirModes) {
  for (const char *name : {"run.sh", "secret.txt", "plain.txt"}) std::filesystem::remove(name);
  const mode_t oldMask = umask(022);
  {
    RecordRun run("modes.zip");
    KVEntryList *list = run.Rebuilt();
    EXPECT_EQ(3, KVArchiveExtract(run.archive, list)) << TakeVB(KVArchiveGetStatusDetailVB(run.archive));
    deleteKVEntryList(list);
  }
  umask(oldMask);
  struct Case {
    const char *name;
    mode_t mode;
  };
  for (const Case &c : {Case{"run.sh", 0755}, Case{"secret.txt", 0600}, Case{"plain.txt", 0644}}) {
    struct stat facts {};
    ASSERT_EQ(0, stat(c.name, &facts)) << c.name;
    EXPECT_EQ(c.mode, facts.st_mode & 07777) << c.name;
  }
}

TEST_F(ApiRecordModes, DeleteThroughRecordsKeepsTheOthersModes) {
  {
    RecordRun run("modes.zip");
    for (KVZipDirEntry &r : run.records) r.Mark = 0;
    run.records[2].Mark = 1;  // plain.txt goes
    KVEntryList *list = run.Rebuilt();
    KVArchive *destination = newKVPkArchive("");
    EXPECT_EQ(1, KVArchiveDelete(run.archive, list, destination)) << TakeVB(KVArchiveGetStatusDetailVB(run.archive));
    deleteKVArchive(destination);
    deleteKVEntryList(list);
  }
  EXPECT_EQ("run.sh 3 0o100755 -\nsecret.txt 3 0o100600 -\n", MemberFormats("modes.zip"));
  kvtest::CommandResult test = RunCommand("unzip -t modes.zip");
  EXPECT_EQ(0, test.status) << test.output;
}

// A comment typed into a record leaves the two headers of a member agreeing on bit 11 (the
// local header, which holds no comment, is not rewritten): unzip -t passes whatever the
// comment's bytes. A member whose name needs the bit keeps it in both.
TEST_F(ApiRecordDirectory, ACommentLeavesBothHeadersAgreeingOnBit11) {
  WriteFile("plain.txt", "plain");
  WriteFile("gr\xC3\xBCn.txt", "green");
  ASSERT_EQ(0, KVCreate("bit11.zip", "plain.txt gr*.txt", 0, nullptr));
  struct Case {
    const char *what;
    const char *comment;
  };
  const Case kCases[] = {
      {"UTF-8", "gr\xC3\xBCn"},
      {"CP437", "gr\x81n"},
      {"Latin-1", "gr\xFCn"},
      {"ASCII", "green"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    {
      RecordRun run("bit11.zip");
      ASSERT_EQ(2u, run.records.size());
      for (std::string &comment : run.comments) comment = c.comment;
      KVEntryList *list = run.Rebuilt();
      EXPECT_EQ(0, KVArchiveWriteDirectory(run.archive, list)) << TakeVB(KVArchiveGetStatusDetailVB(run.archive));
      deleteKVEntryList(list);
    }
    kvtest::CommandResult test = RunCommand("unzip -t bit11.zip");
    EXPECT_EQ(0, test.status) << test.output;
    EXPECT_EQ(std::string::npos, test.output.find("mismatch")) << test.output;
    EXPECT_EQ("plain.txt 3 0o100644 -\ngr\xC3\xBCn.txt 3 0o100644 u8\n", MemberFormats("bit11.zip"));
    RecordRun again("bit11.zip");
    EXPECT_EQ((std::vector<std::string>{c.comment, c.comment}), again.comments);
  }
}

}  // namespace
