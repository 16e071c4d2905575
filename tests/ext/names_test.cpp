// names_test.cpp - names through kvzip32_ext.h: a member's name as UTF-8 text
// (KVEntryGetNameUtf8) beside what extraction makes of it on disk, and plain lists of file
// names (KVEntryListAddFiles) with the archives made of them judged by Python's zipfile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "files.h"
#include "kvzip32_ext.h"
#include "temp_folder.h"
#include "zip_builder.h"
#include "zip_judges.h"

namespace {

namespace fs = std::filesystem;

// One of these stands for each byte that can't be decoded, so the cut sequence E2 82 below gives
// two and the surrogate ED A0 80 gives three. It is a std::string so that the case table can join
// it to literals with +.
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Walks the list from its first entry and keeps its order, so tests can compare against a plain
// vector. These are the storage names, not the text of KVEntryGetNameUtf8, and an empty list gives
// an empty vector.
std::vector<std::string> EntryNames(KVEntryList *list) {
  std::vector<std::string> names;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry))
    names.push_back(KVStorageGetName(KVEntryGetStorage(entry)));
  return names;
}

// The text is copied by its own length before it is freed; after PlatVBStringFree only the copy
// may be used. Tests stream this into a check, and gtest evaluates that part only when the check
// fails.
std::string ArchiveDetail(KVArchive *archive) {
  VBString text = KVArchiveGetStatusDetailVB(archive);
  std::string detail(text, PlatVBStringLength(text));
  PlatVBStringFree(text);
  return detail;
}

// Tests write through Path() but often hand the library bare names such as "one.txt", so they
// depend on the test folder being the current folder.
class NamesTest : public kvtest::TempFolderTest {
 protected:
  NamesTest() : kvtest::TempFolderTest("kvzip-names") {}
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // the file closed before the caller's next step reads it. A folder within the name must already
  // exist.
  void Write(const std::string &name, const std::string &text) const { std::ofstream(Path(name)) << text; }
};

// Each member's text name, and the file that extraction makes of it: the same name.
TEST_F(NamesTest, TextNamesAreTheNamesExtractionWrites) {
  // Some literals are split because a hex escape takes in all hex digits that follow: "\xe1e.txt"
  // would read the e as part of the escape. In the first case the CP437 bytes 81 and E1 are
  // u-umlaut and sharp s, which become C3 BC and C3 9F.
  const struct {
    const char *what;
    std::string stored;
    // The member's general purpose flags; 0x0800 is 1 << 11, the bit that declares the name to be
    // UTF-8.
    uint16_t flags;
    std::string text;
  } kCases[] = {
      {"CP437 without bit 11", "gr\x81\xe1" "e.txt", 0, "gr\xC3\xBC\xC3\x9F" "e.txt"},
      {"UTF-8 with bit 11", "Gr\xC3\xB6\xC3\x9F" "e.txt", 0x0800, "Gr\xC3\xB6\xC3\x9F" "e.txt"},
      {"UTF-8 without bit 11", "caf\xC3\xA9.txt", 0, "caf\xC3\xA9.txt"},
      {"backslashes", "Dokumente\\Briefe\\a.txt", 0, "Dokumente/Briefe/a.txt"},
      {"a stray byte with bit 11", "bad\xFF.txt", 0x0800, "bad" + kReplacement + ".txt"},
      {"a cut sequence with bit 11", "cut\xE2\x82", 0x0800, "cut" + kReplacement + kReplacement},
      {"an overlong slash with bit 11", "o\xC0\xAF" "x", 0x0800, "o" + kReplacement + kReplacement + "x"},
      {"a surrogate with bit 11", "s\xED\xA0\x80" "s", 0x0800, "s" + kReplacement + kReplacement + kReplacement + "s"},
      {"a control character", "tab\x09name", 0, "tabname"},
  };
  std::vector<kvzipbuild::Member> members;
  for (const auto &c : kCases) {
    // The case's label is also the member's data, so the content of an extracted file tells which
    // member it came from.
    kvzipbuild::Member member = kvzipbuild::Stored(c.stored, c.what);
    member.flags = c.flags;
    members.push_back(member);
  }
  ASSERT_TRUE(kvzipbuild::WriteZip(Path("n.zip"), kvzipbuild::BuildZip(members)));
  fs::create_directory(folder / "out");
  // Extraction writes relative to the current folder. Working in "out" keeps its files apart from
  // n.zip, which is therefore opened as "../n.zip".
  fs::current_path(folder / "out");
  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  KVArchive *archive = newKVPkArchive("../n.zip");
  ASSERT_EQ(0, KVArchiveReadDirectory(archive, list));
  EXPECT_GE(KVArchiveExtract(archive, list), 0) << ArchiveDetail(archive);
  // Entries are matched to cases by position, which relies on the directory being read in the
  // order the members were built. The null check in the loop stops the test if the list is too
  // short.
  KVEntry *entry = KVEntryListGetFirstEntry(list);
  for (const auto &c : kCases) {
    ASSERT_NE(nullptr, entry);
    const char *text = KVEntryGetNameUtf8(entry);
    ASSERT_NE(nullptr, text) << c.what;
    EXPECT_EQ(c.text, text) << c.what;
    // The storage name stays the stored bytes.
    EXPECT_EQ(c.stored, KVStorageGetName(KVEntryGetStorage(entry))) << c.what;
    // The path is relative, so the current folder must still be "out" here.
    EXPECT_EQ(c.what, kvtest::ReadFile(c.text)) << c.what << ": no file of the text name";
    entry = KVEntryGetNextEntry(entry);
  }
  // The current folder belongs to the whole process, so it is put back before the test ends.
  fs::current_path(folder);
  deleteKVEntryList(list);
  deleteKVArchive(archive);
}

TEST_F(NamesTest, TheTextStaysWithTheEntryUntilItsNameChanges) {
  kvzipbuild::Member windows = kvzipbuild::Stored("a\\b.txt", "x");
  ASSERT_TRUE(kvzipbuild::WriteZip(Path("n.zip"), kvzipbuild::BuildZip({windows, kvzipbuild::Stored("", "empty")})));
  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  KVArchive *archive = newKVPkArchive("n.zip");
  ASSERT_EQ(0, KVArchiveReadDirectory(archive, list));
  KVEntry *entry = KVEntryListGetFirstEntry(list);
  ASSERT_NE(nullptr, entry);
  const char *first = KVEntryGetNameUtf8(entry);
  ASSERT_NE(nullptr, first);
  EXPECT_STREQ("a/b.txt", first);
  // On two char pointers EXPECT_EQ compares addresses, while EXPECT_STREQ compares the text; both
  // are wanted here.
  EXPECT_EQ(first, KVEntryGetNameUtf8(entry)) << "the same pointer while the name stays";
  EXPECT_STREQ("a/b.txt", first);
  // From here on the test reads only the pointer fetched after the change and leaves the earlier
  // one alone.
  KVStorageSetName(KVEntryGetStorage(entry), "renamed\\c.txt");
  const char *renamed = KVEntryGetNameUtf8(entry);
  ASSERT_NE(nullptr, renamed);
  EXPECT_STREQ("renamed/c.txt", renamed);
  EXPECT_EQ(renamed, KVEntryGetNameUtf8(entry));
  // A member with an empty name has an empty text name.
  KVEntry *empty = KVEntryGetNextEntry(entry);
  ASSERT_NE(nullptr, empty);
  ASSERT_NE(nullptr, KVEntryGetNameUtf8(empty));
  EXPECT_STREQ("", KVEntryGetNameUtf8(empty));
  // An entry without a storage object has no name.
  KVEntry *alone = newKVEntry(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, alone);
  EXPECT_STREQ("", KVEntryGetNameUtf8(alone));
  // This entry was never put in the list, so it is deleted by itself.
  deleteKVEntry(alone);
  deleteKVEntryList(list);
  deleteKVArchive(archive);
}

// Three names of which one is missing: without the flag nothing is added, and the caller
// that stops writes no archive; with it the two files are added and archived. KVCreate,
// given the same names as a pattern list, keeps writing the two it finds.
TEST_F(NamesTest, AMissingNameAddsNothingUnlessItIsSkipped) {
  Write("one.txt", "1");
  Write("two.txt", "2");
  // The missing name stands in the middle, so a call that added names as it met them would already
  // have taken "one.txt" before failing.
  const char *const names[] = {"one.txt", "gone.txt", "two.txt"};

  KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  // With one entry already present, the check below tells an untouched list from one that was
  // emptied (no names) or partly filled ("one.txt" twice).
  ASSERT_NE(nullptr, KVEntryListAddFile(list, "one.txt"));
  EXPECT_EQ(KV_CANT_OPEN_FILE, KVEntryListAddFiles(list, names, 3, 0));
  EXPECT_EQ(KV_CANT_OPEN_FILE, KVEntryListGetStatusCode(list));
  EXPECT_STREQ("File open failure.  Open of gone.txt returned errno = 2", KVEntryListGetStatusDetail(list));
  EXPECT_EQ(std::vector<std::string>{"one.txt"}, EntryNames(list)) << "the list as it was";
  deleteKVEntryList(list);

  // A client that stops at the failure.
  list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  KVArchive *archive = newKVPkArchive("stopped.zip");
  // Failures are negative and successes are counts, so >= 0 is the test a caller needs before
  // going on to create the archive.
  if (KVEntryListAddFiles(list, names, 3, 0) >= 0) KVArchiveCreate(archive, list);
  EXPECT_FALSE(fs::exists("stopped.zip"));
  deleteKVArchive(archive);
  deleteKVEntryList(list);

  list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  EXPECT_EQ(2, KVEntryListAddFiles(list, names, 3, KV_NAMES_SKIP_MISSING));
  EXPECT_EQ((std::vector<std::string>{"one.txt", "two.txt"}), EntryNames(list));
  // The result and the status differ here: the call returns the count 2 while the list's status
  // still holds an error. A caller that skips missing names must judge success by the result.
  EXPECT_EQ(KV_CANT_OPEN_FILE, KVEntryListGetStatusCode(list)) << "the name left out is noted";
  EXPECT_STREQ("File open failure.  Open of gone.txt returned errno = 2", KVEntryListGetStatusDetail(list));
  archive = newKVPkArchive("skipped.zip");
  EXPECT_EQ(2, KVArchiveCreate(archive, list)) << ArchiveDetail(archive);
  deleteKVArchive(archive);
  deleteKVEntryList(list);
  EXPECT_EQ((std::vector<std::string>{"one.txt", "two.txt"}), kvtest::ZipfileNames("skipped.zip"));

  // KVCreate reports success as 0, unlike KVArchiveCreate above, which returns the number of
  // members.
  EXPECT_EQ(0, KVCreate("simple.zip", "one.txt gone.txt two.txt", 0, nullptr));
  EXPECT_EQ((std::vector<std::string>{"one.txt", "two.txt"}), kvtest::ZipfileNames("simple.zip"));
}

// Names are taken as they are: what a pattern list would split or match is part of the name.
TEST_F(NamesTest, NamesAreTakenAsTheyAre) {
  const std::vector<std::string> kNames = {"say \"hi\".txt", "a,b.txt", " blanks  around .txt", "-n", "star*.txt",
                                           "semi;colon"};
  for (const std::string &name : kNames) Write(name, "data of " + name);
  // A decoy: if "star*.txt" were expanded as a pattern, this file would be added too and the count
  // and names below would not match.
  Write("star-not-this.txt", "a pattern would match this");
  std::vector<const char *> names;
  // The pointers refer to the strings in kNames, which must stay alive and unchanged until the
  // list has taken the names.
  for (const std::string &name : kNames) names.push_back(name.c_str());
  KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  ASSERT_EQ(static_cast<int32_t>(kNames.size()),
            KVEntryListAddFiles(list, names.data(), static_cast<int32_t>(names.size()), 0))
      << KVEntryListGetStatusDetail(list);
  EXPECT_EQ(KV_SUCCESS, KVEntryListGetStatusCode(list));
  KVArchive *archive = newKVPkArchive("odd.zip");
  EXPECT_EQ(static_cast<int32_t>(kNames.size()), KVArchiveCreate(archive, list)) << ArchiveDetail(archive);
  deleteKVArchive(archive);
  deleteKVEntryList(list);
  EXPECT_EQ(kNames, kvtest::ZipfileNames("odd.zip"));
  EXPECT_EQ("", kvtest::OtherToolsComplaint("odd.zip"));
}

// What names no regular file is refused, and the first refusal is the one the status names;
// a link to a file is the file.
TEST_F(NamesTest, OnlyRegularFilesAreAdded) {
  Write("file.txt", "f");
  fs::create_directory("folder");
  fs::create_symlink("file.txt", "link-to-file");
  // The link itself exists but its target does not, so following it ends in errno 2, as for a name
  // that is missing altogether.
  fs::create_symlink("nowhere", "dangling");
  const struct {
    const char *name;
    const char *detail;  // "" when the name is added
  } kCases[] = {
      {"file.txt", ""},
      {"link-to-file", ""},
      {"folder", "File open failure.  folder is not a regular file"},
      {"/dev/null", "File open failure.  /dev/null is not a regular file"},
      {"dangling", "File open failure.  Open of dangling returned errno = 2"},
      {"", "File open failure.  Open of  returned errno = 2"},
      {"file.txt/below", "File open failure.  Open of file.txt/below returned errno = 2"},  // no such file
  };
  for (const auto &c : kCases) {
    // Each case gets a new list, so neither the status nor the entries of one case can show up in
    // the next.
    KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
    const char *const names[] = {c.name};
    const int32_t result = KVEntryListAddFiles(list, names, 1, 0);
    if (c.detail[0] == '\0') {
      EXPECT_EQ(1, result) << c.name << ": " << KVEntryListGetStatusDetail(list);
      EXPECT_EQ(std::vector<std::string>{c.name}, EntryNames(list));
    } else {
      EXPECT_EQ(KV_CANT_OPEN_FILE, result) << c.name;
      EXPECT_STREQ(c.detail, KVEntryListGetStatusDetail(list)) << c.name;
      EXPECT_TRUE(EntryNames(list).empty()) << c.name;
    }
    deleteKVEntryList(list);
  }
  // Skipping several: the status names the first.
  KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  const char *const names[] = {"folder", "file.txt", "dangling"};
  // Both "folder" and "dangling" are skipped, leaving a count of 1; the later refusal must not
  // overwrite the detail of the earlier one.
  EXPECT_EQ(1, KVEntryListAddFiles(list, names, 3, KV_NAMES_SKIP_MISSING));
  EXPECT_STREQ("File open failure.  folder is not a regular file", KVEntryListGetStatusDetail(list));
  EXPECT_EQ(std::vector<std::string>{"file.txt"}, EntryNames(list));
  deleteKVEntryList(list);
}

// A name in a folder that may not be searched cannot be looked at: its errno is named.
TEST_F(NamesTest, ANameThatCannotBeReachedIsRefusedWithItsErrno) {
  // Root passes the permission checks this test depends on, so the open would not fail for it.
  if (geteuid() == 0) GTEST_SKIP() << "root reaches every folder";
  fs::create_directory("locked");
  Write("locked/file.txt", "f");
  // The file has to be written first, since nothing can be created in the folder once its
  // permissions are gone.
  fs::permissions("locked", fs::perms::none);
  KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  const char *const names[] = {"locked/file.txt"};
  EXPECT_EQ(KV_CANT_OPEN_FILE, KVEntryListAddFiles(list, names, 1, 0));
  // Errno 13 is EACCES, which sets this apart from the errno 2 of a missing name.
  EXPECT_STREQ("File open failure.  Open of locked/file.txt returned errno = 13", KVEntryListGetStatusDetail(list));
  deleteKVEntryList(list);
  // Permissions are given back so that the folder's content can be removed during cleanup.
  fs::permissions("locked", fs::perms::owner_all);
}

TEST_F(NamesTest, ArgumentsThatNameNothingAreRefused) {
  Write("file.txt", "f");
  const char *const good[] = {"file.txt"};
  // The null follows a good name, so the empty list expected below shows that "file.txt" was not
  // added before the refusal. The skip flag covers missing files, not null pointers.
  const char *const withNull[] = {"file.txt", nullptr};
  const struct {
    const char *const *names;
    int32_t count;
    int32_t flags;
    int32_t result;
    const char *detail;
  } kCases[] = {
      {good, 1, 2, KV_ILLEGAL_PARAMETER, "Unknown flags 0x2 passed to AddFiles()"},
      {good, -1, 0, KV_ILLEGAL_PARAMETER, "Negative count -1 passed to AddFiles()"},
      {nullptr, 1, 0, KV_ILLEGAL_PARAMETER, "Null list of names passed to AddFiles()"},
      {withNull, 2, KV_NAMES_SKIP_MISSING, KV_ILLEGAL_PARAMETER, "Name 1 passed to AddFiles() is null"},
      {nullptr, 0, 0, 0, "No errors"},
      {good, 0, 0, 0, "No errors"},
  };
  // A count of 0 is no error, even with a null list of names: the result is 0 and the detail stays
  // "No errors". The same null list with a count of 1 is refused.
  for (const auto &c : kCases) {
    KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
    EXPECT_EQ(c.result, KVEntryListAddFiles(list, c.names, c.count, c.flags)) << c.detail;
    EXPECT_STREQ(c.detail, KVEntryListGetStatusDetail(list));
    EXPECT_TRUE(EntryNames(list).empty()) << c.detail;
    deleteKVEntryList(list);
  }
}

}  // namespace
