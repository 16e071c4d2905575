// extension_api_test.cpp - the functions of kvzip32_ext.h, called through the C header only,
// as kvzip calls them: linked from the static library, on real files in a fresh folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kvzip32_ext.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Take(VBString text) {
  std::string result(text, PlatVBStringLength(text));
  PlatVBStringFree(text);
  return result;
}

class ExtensionApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    made = std::make_unique<kvtest::TempFolder>("kvzip-ext");
    ASSERT_TRUE(made->Made());
    folder = made->path();
  }
  void TearDown() override { made.reset(); }
  std::string Path(const std::string &name) const { return (folder / name).string(); }
  void Touch(const std::string &name) const { std::ofstream(Path(name)) << "x"; }

  std::unique_ptr<kvtest::TempFolder> made;
  fs::path folder;
};

TEST_F(ExtensionApiTest, BackupNameFollowsALinkToItsFile) {
  fs::create_directory(folder / "real");
  Touch("real/data.zip");
  fs::create_symlink(folder / "real" / "data.zip", folder / "link.zip");
  struct Case {
    const char *name;
    const char *backup;
  } const kCases[] = {
      {"real/data.zip", "real/data.bak"},  // a plain file: beside it
      {"link.zip", "real/data.bak"},       // a link: beside the file it leads to
      {"missing.zip", "missing.bak"},      // no file yet: beside the name
  };
  for (const Case &c : kCases)
    EXPECT_EQ(Path(c.backup), Take(KVFileBackupNameVB(Path(c.name).c_str()))) << c.name;
}

TEST_F(ExtensionApiTest, TemporaryNameIsFreeAndBesideTheLinkedFile) {
  fs::create_directory(folder / "real");
  Touch("real/data.zip");
  fs::create_symlink(folder / "real" / "data.zip", folder / "link.zip");
  std::string temporary = Take(KVFileTemporaryNameVB(Path("link.zip").c_str()));
  EXPECT_EQ(folder / "real", fs::path(temporary).parent_path()) << temporary;
  EXPECT_EQ(0u, fs::path(temporary).filename().string().rfind(".data.zip.kvtmp-", 0)) << temporary;
  EXPECT_FALSE(fs::exists(temporary));
  // Once that name is taken, the next call gives another.
  std::ofstream(temporary) << "x";
  std::string next = Take(KVFileTemporaryNameVB(Path("link.zip").c_str()));
  EXPECT_NE(temporary, next);
  EXPECT_FALSE(fs::exists(next));
}

// Through a link: the backup and its note are beside the file the link leads to.
TEST_F(ExtensionApiTest, BackupInTheWayFollowsALink) {
  fs::create_directory(folder / "real");
  Touch("real/data.zip");
  fs::create_symlink(folder / "real" / "data.zip", folder / "link.zip");
  const std::string link = Path("link.zip");
  EXPECT_EQ(0, KVFileBackupInTheWay(link.c_str()));  // none
  Touch("real/data.bak");
  EXPECT_EQ(1, KVFileBackupInTheWay(link.c_str()));  // someone else's
  fs::remove(folder / "real" / "data.bak");
  fs::create_hard_link(folder / "real" / "data.zip", folder / "real" / "data.bak");
  EXPECT_EQ(0, KVFileBackupInTheWay(link.c_str()));  // a second name of the archive
  fs::remove(folder / "real" / "data.bak");
  Touch("data.bak");  // beside the link, not beside the file: not the backup's name
  EXPECT_EQ(0, KVFileBackupInTheWay(link.c_str()));
  EXPECT_EQ(0, KVFileBackupInTheWay(nullptr));
}

TEST_F(ExtensionApiTest, AChangeIsUnfinishedOnlyWhileAJournalDescribesTheFile) {
  Touch("data.zip");
  EXPECT_EQ(0, KVFileChangeUnfinished(Path("data.zip").c_str()));
  std::ofstream(Path(".data.zip.kvjournal")) << "not a journal";
  EXPECT_EQ(0, KVFileChangeUnfinished(Path("data.zip").c_str()));
  EXPECT_EQ(0, KVFileChangeUnfinished(Path("missing.zip").c_str()));
  EXPECT_EQ(0, KVFileChangeUnfinished(nullptr));
}

TEST_F(ExtensionApiTest, EntryOfAFileHasNoRecordValues) {
  Touch("plain.txt");
  KVEntry *entry = newKVEntry(nullptr, newKVFile(Path("plain.txt").c_str()), nullptr, nullptr);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(-1, KVEntryGetFormatMethod(entry));
  EXPECT_EQ(-1, KVEntryGetFormatFlags(entry));
  EXPECT_EQ(0u, KVEntryGetUnixMode(entry));
  int64_t seconds = 42;
  EXPECT_EQ(0, KVEntryGetUtcTime(entry, &seconds));
  EXPECT_EQ(42, seconds) << "left alone without an extended-time field";
  EXPECT_EQ(KV_SUCCESS, KVEntrySetComment(entry, "a note"));
  EXPECT_STREQ("a note", KVEntryGetComment(entry));
  EXPECT_EQ(KV_SUCCESS, KVEntrySetComment(entry, ""));
  const char *removed = KVEntryGetComment(entry);
  EXPECT_TRUE(removed == nullptr || *removed == '\0');
  deleteKVEntry(entry);
}

}  // namespace
