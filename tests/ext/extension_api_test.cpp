// extension_api_test.cpp - the functions of kvzip32_ext.h, called through the C header only,
// as kvzip calls them: linked from the static library, on real files in a fresh folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "files.h"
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

// A file given a host name is stored under its own name and read from the host name, and it
// stays closed until the archive reads it: an archive of files named so holds no descriptor
// for any of them before or after.
TEST_F(ExtensionApiTest, AFileWithAHostNameIsReadFromItAndStoredUnderItsOwnName) {
  ASSERT_TRUE(kvtest::WriteFile(Path("deep/down/source.txt"), "the bytes of the file found\n"));
  KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  ASSERT_NE(nullptr, list);
  KVStorage *file = newKVFile(Path("deep/down/source.txt").c_str());
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(1, KVFileSetHostName(file, Path("deep/down/source.txt").c_str()));
  KVStorageSetName(file, "clean/source.txt");
  // Opened and closed by the host name; its own name is what messages and the archive use.
  ASSERT_EQ(KV_SUCCESS, KVStorageOpen(file));
  EXPECT_EQ(28, KVStorageGetSize(file));
  KVStorageClose(file);
  ASSERT_NE(nullptr, newKVEntry(list, file, newKVPkCompressor(KV_DEFAULT, KV_DEFAULT, KV_DEFAULT), nullptr));

  // A failed open names the name that was tried; null goes back to the object's own name.
  KVStorage *missing = newKVFile("clean/missing.txt");
  EXPECT_EQ(1, KVFileSetHostName(missing, Path("deep/down/missing.txt").c_str()));
  EXPECT_EQ(KV_CANT_OPEN_FILE, KVStorageOpen(missing));
  EXPECT_EQ("File open failure.  Open of " + Path("deep/down/missing.txt") + " returned errno = 2",
            Take(KVStorageGetStatusDetailVB(missing)));
  KVStorageClearError(missing);
  EXPECT_EQ(1, KVFileSetHostName(missing, nullptr));
  EXPECT_EQ(KV_CANT_OPEN_FILE, KVStorageOpen(missing));
  EXPECT_EQ(std::string("File open failure.  Open of clean/missing.txt returned errno = 2"),
            Take(KVStorageGetStatusDetailVB(missing)));
  deleteKVStorage(missing);

  KVArchive *archive = newKVPkArchive(Path("a.zip").c_str());
  ASSERT_NE(nullptr, archive);
  EXPECT_EQ(1, KVArchiveCreate(archive, list));
  EXPECT_EQ(0, KVStorageIsOpen(file)) << "the archive closed it again";
  deleteKVArchive(archive);
  deleteKVEntryList(list);

  const kvtest::CommandResult names = kvtest::RunCommand("unzip -Z1 " + kvtest::ShellQuote(Path("a.zip")));
  EXPECT_EQ("clean/source.txt\n", names.output);
  const kvtest::CommandResult bytes =
      kvtest::RunCommand("unzip -p " + kvtest::ShellQuote(Path("a.zip")) + " clean/source.txt");
  EXPECT_EQ("the bytes of the file found\n", bytes.output);
}

}  // namespace
