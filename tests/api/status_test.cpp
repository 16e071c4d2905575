// status_test.cpp - failures reach the client through the status functions of each family:
// engines and archives take over the status (code and detail) of the storage objects they
// worked on, and the detail texts name the objects.
#include <gtest/gtest.h>

#include <string>

#include "api_test_support.h"
#include "kvzip32.h"

namespace {

using kvtest::ScopedTempFolder;
using kvtest::TakeVB;
using kvtest::WriteFile;

// googletest builds a new fixture for each test, so each test has its own folder object, which
// outlives the test body. Handles are plain pointers that the body must delete itself.
class ApiStatus : public ::testing::Test {
 protected:
  ScopedTempFolder folder;
};

// missing.bin is never written, so both engines fail on opening their input. The test then checks
// that the code, its text and the detail can be read from the engine itself, without asking the
// storage object.
TEST_F(ApiStatus, EnginesTakeOverTheFailureOfTheirInput) {
  KVStorage *missing = newKVFile("missing.bin");
  KVStorage *out = newKVFile("out.bin");
  KVCompressor *deflate = newKVPkCompressor(KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  EXPECT_EQ(KV_CANT_OPEN_FILE, KVCompress(deflate, missing, out));
  EXPECT_EQ(KV_CANT_OPEN_FILE, KVCompressorGetStatusCode(deflate));
  EXPECT_EQ("Can't open file", TakeVB(KVCompressorGetStatusStringVB(deflate)));
  EXPECT_NE(std::string::npos, TakeVB(KVCompressorGetStatusDetailVB(deflate)).find("missing.bin"));
  EXPECT_EQ(TakeVB(KVStorageGetStatusDetailVB(missing)),
            TakeVB(KVCompressorGetStatusDetailVB(deflate)))
      << "the engine's detail is the storage object's";
  // Clearing returns 0 and puts the detail back to "No errors". Only the engine is cleared here;
  // the test makes no such call on the storage object.
  EXPECT_EQ(0, KVCompressorClearError(deflate));
  EXPECT_EQ("No errors", TakeVB(KVCompressorGetStatusDetailVB(deflate)));

  KVDecompressor *inflate = newKVPkDecompressor();
  // The same input goes to a second engine, and its failure must be handed on again.
  EXPECT_EQ(KV_CANT_OPEN_FILE, KVDecompress(inflate, missing, out, -1));
  EXPECT_EQ(KV_CANT_OPEN_FILE, KVDecompressorGetStatusCode(inflate));
  // The engine still holds KV_CANT_OPEN_FILE at this point. SetError replaces that code without a
  // clear in between and returns the code it was given.
  EXPECT_EQ(KV_USER_ABORT, KVDecompressorSetError(inflate, KV_USER_ABORT, "stop"));
  EXPECT_EQ("User abort", TakeVB(KVDecompressorGetStatusStringVB(inflate)));
  EXPECT_EQ("stop", TakeVB(KVDecompressorGetStatusDetailVB(inflate)));
  EXPECT_EQ(0, KVDecompressorClearError(inflate));

  // The engines only worked on the storage objects and do not own them, so all four handles are
  // deleted here.
  deleteKVCompressor(deflate);
  deleteKVDecompressor(inflate);
  deleteKVStorage(missing);
  deleteKVStorage(out);
}

TEST_F(ApiStatus, ADuplicateInTheListIsTheArchivesResultWithItsName) {
  WriteFile("a.frm", "first");
  WriteFile("b.frm", "second");
  KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  // The list does not filter repeats: a.frm counts twice and b.frm once, which makes 3. Finding
  // the duplicate is left to KVArchiveCreate.
  ASSERT_EQ(3, KVEntryListAddWildCardFiles(list, "a.frm b.frm a.frm", 0));
  KVArchive *archive = newKVPkArchive("dup.zip");
  // The duplicate code does not mean that no archive was made: unzip must accept dup.zip at the
  // end of this test.
  EXPECT_EQ(KV_DUPLICATE_ENTRY, KVArchiveCreate(archive, list));
  EXPECT_EQ(KV_DUPLICATE_ENTRY, KVArchiveGetStatusCode(archive));
  EXPECT_EQ("Duplicate entry", TakeVB(KVArchiveGetStatusStringVB(archive)));
  EXPECT_EQ("a.frm: Duplicate entry in list passed to Create()",
            TakeVB(KVArchiveGetStatusDetailVB(archive)));
  // Of the two a.frm entries the one at the head of the list loses its mark, and its storage
  // object carries the code too. A client can thus find the entry concerned by walking the list.
  KVEntry *first = KVEntryListGetFirstEntry(list);
  EXPECT_EQ(0, KVEntryGetMark(first)) << "the earlier namesake is unmarked";
  EXPECT_EQ(KV_DUPLICATE_ENTRY, KVStorageGetStatusCode(KVEntryGetStorage(first)));
  // The status is sticky until the client clears it.
  EXPECT_EQ(KV_DUPLICATE_ENTRY, KVArchiveSetComment(archive, "x"));
  // The same SetComment call that was refused goes through once the status is cleared.
  EXPECT_EQ(0, KVArchiveClearError(archive));
  EXPECT_EQ(0, KVArchiveSetComment(archive, "x"));
  deleteKVArchive(archive);
  deleteKVEntryList(list);

  // Both handles are gone by now, so unzip judges the file as the library left it on disk.
  kvtest::CommandResult t = kvtest::RunCommand("unzip -t dup.zip");
  EXPECT_EQ(0, t.status) << t.output;
}

// 200 times the letter x holds no ZIP signature anywhere, so there is no directory to find. The
// failure must name the file in its detail and leave the list empty.
TEST_F(ApiStatus, AnArchiveThatIsNotAZipFileIsInvalid) {
  WriteFile("fake.zip", std::string(200, 'x'));
  KVArchive *archive = newKVPkArchive("fake.zip");
  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  EXPECT_EQ(KV_INVALID_ARCHIVE, KVArchiveReadDirectory(archive, list));
  EXPECT_EQ("Invalid archive", TakeVB(KVArchiveGetStatusStringVB(archive)));
  EXPECT_NE(std::string::npos, TakeVB(KVArchiveGetStatusDetailVB(archive)).find("fake.zip"));
  EXPECT_EQ(nullptr, KVEntryListGetFirstEntry(list));
  deleteKVEntryList(list);
  deleteKVArchive(archive);
}

}  // namespace

namespace {

// Null texts count as empty wherever the interface takes a text.
TEST_F(ApiStatus, NullTextsCountAsEmpty) {
  // The name starts empty, becomes a.txt and is then emptied by the null. Each SetName moves the
  // current name to the old name, so a.txt is the old name at the end.
  KVStorage *file = newKVFile(nullptr);
  ASSERT_NE(nullptr, file);
  EXPECT_STREQ("", KVStorageGetName(file));
  KVStorageSetName(file, "a.txt");
  KVStorageSetName(file, nullptr);
  EXPECT_STREQ("", KVStorageGetName(file));
  EXPECT_STREQ("a.txt", KVStorageGetOldName(file));
  // Whether an empty pattern matches an empty name is left open; the call only has to return one
  // of its two answers.
  const int32_t match = KVStorageWildCardMatch(file, nullptr);  // an empty pattern
  EXPECT_TRUE(match == 0 || match == 1);
  deleteKVStorage(file);

  EXPECT_EQ("", TakeVB(StripPathVB(nullptr)));
  EXPECT_EQ("", TakeVB(StripFileNameVB(nullptr)));

  KVExpander *expander = newKVExpander(nullptr, 0, KV_MIXED);
  ASSERT_NE(nullptr, expander);
  // An empty string is also how the expander reports its end, so a null pattern list gives no
  // names at all.
  EXPECT_EQ("", TakeVB(KVExpanderGetNextFileVB(expander)));
  deleteKVExpander(expander);

  KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  // No pattern means no file added, and marking by a null pattern then runs on an empty list.
  EXPECT_EQ(0, KVEntryListAddWildCardFiles(list, nullptr, 0));
  EXPECT_EQ(0, KVEntryListSetMarks(list, nullptr));
  deleteKVEntryList(list);

  KVArchive *archive = newKVPkArchive(nullptr);
  ASSERT_NE(nullptr, archive);
  EXPECT_EQ(0, KVArchiveSetComment(archive, nullptr));
  EXPECT_STREQ("", KVArchiveGetComment(archive));
  deleteKVArchive(archive);
}

}  // namespace

namespace {

// The handle checks of the tests print what a client would see: the code, its text and the
// detail, beside the code expected.
TEST_F(ApiStatus, HandleChecksPrintCodeTextAndDetail) {
  KVStorage *file = newKVFile("checked.bin");
  KVCompressor *deflate = newKVPkCompressor(KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  KVDecompressor *inflate = newKVPkDecompressor();
  KVArchive *archive = newKVPkArchive("checked.zip");
  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  ASSERT_TRUE(file != nullptr && deflate != nullptr && inflate != nullptr && archive != nullptr && list != nullptr);
  // Each handle gets a detail of its own, so a check that read the wrong family's status would
  // show up in the text. The list gets no error and stands for the success case.
  KVStorageSetError(file, KV_CANT_OPEN_FILE, "storage detail");
  KVCompressorSetError(deflate, KV_USER_ABORT, "compressor detail");
  KVDecompressorSetError(inflate, KV_CRC_ERROR, "decompressor detail");
  KVArchiveSetError(archive, KV_INVALID_ARCHIVE, "archive detail");
  // The two results are computed while the table is being filled, so the SetError calls must stay
  // above it. One result checks the code that was set and must pass; the other expects a wrong
  // code and must fail.
  struct Case {
    const char *family;
    ::testing::AssertionResult matches, differs;
    // Only a part of the failure text is looked for, so a row may leave out the number of the
    // code.
    const char *message;
  } const kCases[] = {
      {"storage", kvtest::HandleHasCode(file, KV_CANT_OPEN_FILE), kvtest::HandleHasCode(file, 0),
       "status -1195 (Can't open file: storage detail), expected 0"},
      {"compressor", kvtest::HandleHasCode(deflate, KV_USER_ABORT), kvtest::HandleHasCode(deflate, 0),
       "(User abort: compressor detail), expected 0"},
      {"decompressor", kvtest::HandleHasCode(inflate, KV_CRC_ERROR), kvtest::HandleHasCode(inflate, 0),
       "(CRC Error: decompressor detail), expected 0"},
      {"archive", kvtest::HandleHasCode(archive, KV_INVALID_ARCHIVE), kvtest::HandleHasCode(archive, 0),
       "status -1180 (Invalid archive: archive detail), expected 0"},
      {"entry list", kvtest::HandleHasCode(list, 0), kvtest::HandleHasCode(list, KV_INVALID_ARCHIVE),
       "status 0 (Success: No errors), expected -1180"},
  };
  for (const Case &c : kCases) {
    EXPECT_TRUE(c.matches) << c.family;
    EXPECT_FALSE(c.differs) << c.family;
    EXPECT_NE(std::string::npos, std::string(c.differs.message()).find(c.message))
        << c.family << ": " << c.differs.message();
  }
  // A null handle fails the check even when 0 is expected, so a handle that was never made cannot
  // pass for one without errors. The cast gives the null a handle type.
  EXPECT_FALSE(kvtest::HandleHasCode(static_cast<KVArchive *>(nullptr), 0));
  deleteKVEntryList(list);
  deleteKVArchive(archive);
  deleteKVDecompressor(inflate);
  deleteKVCompressor(deflate);
  deleteKVStorage(file);
}

}  // namespace
