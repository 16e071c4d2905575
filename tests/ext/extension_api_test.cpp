// extension_api_test.cpp - the functions of kvzip32_ext.h, called through the C header only,
// as kvzip calls them: linked from the static library, on real files in a fresh folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "kvzip32_ext.h"
#include "temp_folder.h"
#include "zip_builder.h"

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

// KVArchiveUpdate through the C header: the kept members, then the files; the replaced
// member has its new data, and no backup or temporary file is left.
TEST_F(ExtensionApiTest, UpdateReplacesAMemberAndKeepsTheOthers) {
  fs::create_directory(folder / "d");
  for (const char *name : {"d/a.txt", "d/b.txt", "d/c.txt"}) std::ofstream(Path(name)) << "old " << name;
  const std::string archive = Path("u.zip");
  {
    KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
    KVArchive *zip = newKVPkArchive(archive.c_str());
    ASSERT_EQ(3, KVEntryListAddWildCardFiles(list, ("\"" + Path("d/*") + "\"").c_str(), 0));
    EXPECT_EQ(3, KVArchiveCreate(zip, list));
    deleteKVEntryList(list);
    deleteKVArchive(zip);
  }
  std::ofstream(Path("d/b.txt")) << "new b";
  std::ofstream(Path("d/n.txt")) << "new n";
  KVEntryList *members = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  KVEntryList *files = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  KVArchive *zip = newKVPkArchive(archive.c_str());
  ASSERT_EQ(0, KVArchiveReadDirectory(zip, members));
  ASSERT_EQ(1, KVEntryListClearMarks(members, "*b.txt"));
  ASSERT_EQ(2, KVEntryListAddWildCardFiles(files, ("\"" + Path("d/b.txt") + "\",\"" + Path("d/n.txt") + "\"").c_str(), 0));
  EXPECT_EQ(2, KVArchiveUpdate(zip, members, files));
  // Names as stored: the writer drops the leading slash of an absolute name.
  auto storedName = [](KVEntry *entry) {
    std::string name = KVStorageGetName(KVEntryGetStorage(entry));
    return name.substr(name.rfind('/', 0) == 0 ? 1 : 0);
  };
  std::vector<std::string> names;
  for (KVEntry *entry = KVEntryListGetFirstEntry(members); entry != nullptr; entry = KVEntryGetNextEntry(entry))
    if (KVEntryGetMark(entry) != 0) names.push_back(storedName(entry));
  for (KVEntry *entry = KVEntryListGetFirstEntry(files); entry != nullptr; entry = KVEntryGetNextEntry(entry))
    names.push_back(storedName(entry));
  deleteKVEntryList(members);
  deleteKVEntryList(files);
  deleteKVArchive(zip);
  const std::string d = Path("d/").substr(1);
  EXPECT_EQ((std::vector<std::string>{d + "a.txt", d + "c.txt", d + "b.txt", d + "n.txt"}), names);

  // Read back in the order of the directory.
  KVEntryList *check = newKVListPkDecompressFileTools(nullptr);
  KVArchive *reader = newKVPkArchive(archive.c_str());
  ASSERT_EQ(0, KVArchiveReadDirectory(reader, check));
  std::vector<std::string> stored;
  for (KVEntry *entry = KVEntryListGetFirstEntry(check); entry != nullptr; entry = KVEntryGetNextEntry(entry))
    stored.push_back(storedName(entry));
  deleteKVEntryList(check);
  deleteKVArchive(reader);
  EXPECT_EQ(names, stored);
  std::string content;
  std::FILE *pipe = popen(("unzip -p '" + archive + "' '" + d + "b.txt'").c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  for (int c; (c = std::fgetc(pipe)) != EOF;) content += static_cast<char>(c);
  pclose(pipe);
  EXPECT_EQ("new b", content);
  std::vector<std::string> beside;
  for (const fs::directory_entry &f : fs::directory_iterator(folder)) beside.push_back(f.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ((std::vector<std::string>{"d", "u.zip"}), beside);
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

// newKVMemoryFor: members expanded by KVArchiveExtract into stand-ins of their storage objects,
// with extraction's checks (the declared size bounds what is kept, the CRC is checked), and no
// file made in the current folder.
TEST_F(ExtensionApiTest, AMemoryStandInTakesAMemberWithoutAFile) {
  const std::string text = "text of the member, deflated\n";
  kvzipbuild::Member bomb = kvzipbuild::Deflated("d/bomb", std::string(100000, 'b'));
  bomb.uncompressedSize = 5;
  kvzipbuild::Member badCrc = kvzipbuild::Stored("d/crc", "stored");
  badCrc.crc = kvzipbuild::Crc32("stored") ^ 1;
  ASSERT_TRUE(kvzipbuild::WriteZip(Path("m.zip"), kvzipbuild::BuildZip({kvzipbuild::Deflated("d/a.txt", text), bomb,
                                                                        badCrc, kvzipbuild::Stored("d/empty", "")})));
  // Extraction works in the current folder: the test's own, for the test's time.
  struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path &folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before); }
  } inFolder(folder);
  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  KVArchive *archive = newKVPkArchive("m.zip");
  ASSERT_GE(KVArchiveReadDirectory(archive, list), 0);
  std::vector<KVStorage *> own, memory;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    own.push_back(KVEntryGetStorage(entry));
    memory.push_back(newKVMemoryFor(own.back()));
    ASSERT_NE(nullptr, memory.back());
    EXPECT_EQ(KV_STORAGE_MEMORY, KVStorageGetType(memory.back()));
    EXPECT_STREQ(KVStorageGetName(own.back()), KVStorageGetName(memory.back()));
    EXPECT_EQ(KVStorageGetSize(own.back()), KVStorageGetSize(memory.back()));
    KVEntrySetStorage(entry, memory.back());
  }
  ASSERT_EQ(4u, memory.size());
  EXPECT_LT(KVArchiveExtract(archive, list), 0) << "two members fail";
  ASSERT_EQ(KV_SUCCESS, KVStorageOpen(memory[0]));
  std::string read;
  for (int32_t c; (c = KVStorageReadChar(memory[0])) >= 0;) read.push_back(static_cast<char>(c));
  EXPECT_EQ(text, read);
  KVStorageClose(memory[0]);
  EXPECT_EQ(KV_INVALID_ARCHIVE, KVStorageGetStatusCode(memory[1]));
  EXPECT_EQ(KV_CRC_ERROR, KVStorageGetStatusCode(memory[2]));
  EXPECT_EQ(KV_SUCCESS, KVStorageGetStatusCode(memory[3]));
  EXPECT_EQ(0, KVStorageGetSize(memory[3]));
  EXPECT_FALSE(fs::exists(folder / "d")) << "nothing is written to the folder";
  KVEntry *entry = KVEntryListGetFirstEntry(list);
  for (size_t k = 0; k < own.size(); ++k, entry = KVEntryGetNextEntry(entry)) {
    KVEntrySetStorage(entry, own[k]);
    deleteKVStorage(memory[k]);
  }
  deleteKVEntryList(list);
  deleteKVArchive(archive);
}

}  // namespace
