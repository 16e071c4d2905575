// extension_api_test.cpp - the functions of kvzip32_ext.h and of the tool's
// library_internals.h, called through the C headers only, as kvzip calls them: linked from
// the static library, on real files in a fresh folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "files.h"
#include "kvzip32_ext.h"
#include "kvzip/library_internals.h"
#include "temp_folder.h"
#include "test_data.h"
#include "threads.h"
#include "zip_builder.h"
#include "zip_judges.h"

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

// Adds `name` of the test folder by one of the two calls, stored under `name` itself.
KVEntry *AddByName(KVEntry *(KVCALL *add)(KVEntryList *, const char *), KVEntryList *list, const std::string &path,
                   const std::string &name) {
  KVEntry *entry = add(list, path.c_str());
  if (entry == nullptr) return nullptr;
  KVStorage *storage = KVEntryGetStorage(entry);
  if (KVFileSetHostName(storage, path.c_str()) != 1) return nullptr;
  KVStorageSetName(storage, name.c_str());
  return entry;
}

// What Python's zipfile reads of every member: name, Unix mode in octal, method, data.
std::string ZipfileMembers(const std::string &archive) {
  return kvtest::RunCommand("python3 -c 'import sys, zipfile\n"
                            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                            "  print(repr(i.filename), oct(i.external_attr >> 16), i.compress_type,"
                            " repr(zipfile.ZipFile(sys.argv[1]).read(i)))' " +
                            kvtest::ShellQuote(archive))
      .output;
}

// A file is added by its name alone: quotes, commas, blanks and wildcard characters are
// bytes of the name, never a file pattern, and the entry has the kit's engines.
TEST_F(ExtensionApiTest, AddFileTakesTheNameAsItIs) {
  const char *const kNames[] = {"a \"quoted\" name", "one,two", "with  blanks ", "star*", "[set]?", "-lead"};
  for (const char *name : kNames) std::ofstream(Path(name)) << "bytes of " << name;
  Touch("starry");  // "star*" as a pattern would match it too
  Touch("s");       // and "[set]?" this one
  KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  ASSERT_NE(nullptr, list);
  for (const char *name : kNames) ASSERT_NE(nullptr, AddByName(KVEntryListAddFile, list, Path(name), name)) << name;
  int count = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry), ++count)
    EXPECT_EQ(1, KVEntryGetMark(entry));
  EXPECT_EQ(6, count);
  KVArchive *archive = newKVPkArchive(Path("a.zip").c_str());
  EXPECT_EQ(6, KVArchiveCreate(archive, list));
  deleteKVArchive(archive);
  deleteKVEntryList(list);
  std::string expected;
  for (const char *name : kNames)
    expected += "'" + std::string(name) + "' 0o100644 8 b'bytes of " + name + "'\n";
  // Python's repr writes a name holding a single quote in double quotes; none here does.
  EXPECT_EQ(expected, ZipfileMembers(Path("a.zip")));
}

// A missing file gives an entry all the same; its storage object fails when opened, as a
// file that went after an expansion does.
TEST_F(ExtensionApiTest, AddFileOfAMissingFileFailsAtOpen) {
  KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  KVEntry *entry = KVEntryListAddFile(list, Path("missing").c_str());
  ASSERT_NE(nullptr, entry);
  KVStorage *storage = KVEntryGetStorage(entry);
  EXPECT_EQ(KV_CANT_OPEN_FILE, KVStorageOpen(storage));
  EXPECT_EQ("File open failure.  Open of " + Path("missing") + " returned errno = 2",
            Take(KVStorageGetStatusDetailVB(storage)));
  deleteKVEntryList(list);
}

// Links are stored as links: the target as data, mode lrwxrwxrwx, the link's own time, the
// copy method; unzip and bsdtar make the links again, pointing where they pointed.
TEST_F(ExtensionApiTest, AddLinkStoresTheLinkItself) {
  fs::create_directory(folder / "sub");
  std::ofstream(Path("target.txt")) << "the file the link points to, long enough to be deflated if it were read";
  struct Case {
    const char *link;
    const char *target;
  } const kCases[] = {
      {"to-file", "target.txt"},
      {"to-folder", "sub"},
      {"dangling", "nowhere/at all"},
      {"with \"quote\", comma", "../outside/target.txt"},
  };
  const int64_t kLinkTime = 1577934245;  // 2020-01-02 03:04:05 UTC, odd: the DOS time rounds it
  KVEntryList *list = newKVListPkCompressFileTools(nullptr, 9, KV_DEFAULT, KV_DEFAULT);
  for (const Case &c : kCases) {
    fs::create_symlink(c.target, folder / c.link);
    const struct timespec times[2] = {{kLinkTime, 0}, {kLinkTime, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, Path(c.link).c_str(), times, AT_SYMLINK_NOFOLLOW));
    ASSERT_NE(nullptr, AddByName(KVEntryListAddLink, list, Path(c.link), c.link)) << c.link;
  }
  KVArchive *archive = newKVPkArchive(Path("l.zip").c_str());
  EXPECT_EQ(4, KVArchiveCreate(archive, list));
  deleteKVArchive(archive);
  deleteKVEntryList(list);

  std::string expected;
  for (const Case &c : kCases)
    expected += "'" + std::string(c.link) + "' 0o120777 0 b'" + c.target + "'\n";
  EXPECT_EQ(expected, ZipfileMembers(Path("l.zip")));
  const std::string listing = kvtest::RunCommand("unzip -Z " + kvtest::ShellQuote(Path("l.zip"))).output;
  for (const Case &c : kCases) {
    const std::string size = std::to_string(std::strlen(c.target));
    const std::string line = "lrwxrwxrwx  2.0 unx " + std::string(8 - size.size(), ' ') + size + " bx stor ";
    const std::string::size_type at = listing.find(std::string(" ") + c.link + "\n");
    ASSERT_NE(std::string::npos, at) << listing;
    EXPECT_EQ(line, listing.substr(listing.rfind('\n', at) + 1, line.size())) << listing;
  }

  // The library reads back the mode and the link's own time.
  KVEntryList *check = newKVListPkDecompressFileTools(nullptr);
  KVArchive *reader = newKVPkArchive(Path("l.zip").c_str());
  ASSERT_EQ(0, KVArchiveReadDirectory(reader, check));
  for (KVEntry *entry = KVEntryListGetFirstEntry(check); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    EXPECT_EQ(KV_MODE_LINK | 0777u, KVEntryGetUnixMode(entry));
    int64_t seconds = 0;
    EXPECT_EQ(1, KVEntryGetUtcTime(entry, &seconds));
    EXPECT_EQ(kLinkTime, seconds);
  }
  deleteKVArchive(reader);
  deleteKVEntryList(check);

  for (const char *tool : {"unzip -q", "bsdtar -xf"}) {
    SCOPED_TRACE(tool);
    if (!kvtest::HaveTool(std::string(tool).substr(0, std::string(tool).find(' ')))) continue;
    const fs::path out = folder / (std::string("out-") + std::string(tool).substr(0, 5));
    fs::create_directory(out);
    ASSERT_EQ(0, kvtest::Shell("cd " + kvtest::ShellQuote(out.string()) + " && " + tool + " ../l.zip"));
    for (const Case &c : kCases) {
      EXPECT_TRUE(fs::is_symlink(out / c.link)) << c.link;
      EXPECT_EQ(c.target, fs::read_symlink(out / c.link).string()) << c.link;
    }
  }
}

// A name that is no link, or none at all, gives an entry whose storage object fails at its
// open, so that an archive leaves the member out as it does an unreadable file.
TEST_F(ExtensionApiTest, AddLinkOfANameThatIsNoLinkFailsAtOpen) {
  Touch("plain");
  fs::create_directory(folder / "folder");
  struct Case {
    const char *name;
    std::string detail;
  } const kCases[] = {
      {"plain", "File open failure.  " + Path("plain") + " is not a symbolic link"},
      {"folder", "File open failure.  " + Path("folder") + " is not a symbolic link"},
      {"missing", "File open failure.  Open of " + Path("missing") + " returned errno = 2"},
      {"plain/below", "File open failure.  Open of " + Path("plain/below") + " returned errno = 2"},
  };
  KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
  for (const Case &c : kCases) {
    KVEntry *entry = KVEntryListAddLink(list, Path(c.name).c_str());
    ASSERT_NE(nullptr, entry);
    KVStorage *storage = KVEntryGetStorage(entry);
    EXPECT_EQ(KV_CANT_OPEN_FILE, KVStorageOpen(storage)) << c.name;
    EXPECT_EQ(c.detail, Take(KVStorageGetStatusDetailVB(storage)));
    EXPECT_EQ(0, KVStorageIsOpen(storage));
    EXPECT_EQ(0, KVFileSetOpenForReading(storage, 1)) << "no disk file";
  }
  deleteKVEntryList(list);
}

// Each member of `archive` by name: the method of its directory record and of its local
// header ("8/8"), and for a stored one whether its sizes agree ("0/0 same sizes").
std::map<std::string, std::string> MemberMethods(const std::string &archive) {
  const kvtest::CommandResult listed = kvtest::RunCommand(
      "python3 -c \"import zipfile,struct,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "f=open(sys.argv[1],'rb')\n"
      "for i in z.infolist():\n"
      "  f.seek(i.header_offset+8)\n"
      "  m='%d/%d' % (i.compress_type, struct.unpack('<H', f.read(2))[0])\n"
      "  print(i.filename + ' ' + m + (' same sizes' if i.compress_size == i.file_size else ''))\" " +
      kvtest::ShellQuote(archive));
  std::map<std::string, std::string> methods;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) methods[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return methods;
}

// KVArchiveSetStoreIncompressible: Create, Append and Update store a member under 1 MiB that
// deflate does not shrink (a tiny file, random bytes), both headers saying method 0, and
// deflate the others, a random file of 1 MiB or more too; the archive is the same for one
// thread and for many, and the other tools accept it. The calls of kvzip32.h (KVCreate)
// deflate every member, as before.
TEST_F(ExtensionApiTest, FilesThatDeflateDoesNotShrinkAreStoredWhenAsked) {
  // KVCreate works in the current folder; the test's folder is it until the end.
  struct Inside {
    explicit Inside(const fs::path &path) : before(fs::current_path()) { fs::current_path(path); }
    ~Inside() { fs::current_path(before); }
    fs::path before;
  } inside(folder);
  ASSERT_TRUE(kvtest::WriteFile("tiny.txt", "hello world\n"));
  ASSERT_TRUE(kvtest::WriteFile("random.bin", kvtest::RandomBytes(64 * 1024, 3)));
  ASSERT_TRUE(kvtest::WriteFile("text.txt", kvtest::SomeText(30000, 4)));
  ASSERT_TRUE(kvtest::WriteFile("large.bin", kvtest::RandomBytes(1024 * 1024 + 1, 5)));
  const char *kFiles = "tiny.txt,random.bin,text.txt,large.bin";
  const std::map<std::string, std::string> kDeflated = {
      {"tiny.txt", "8/8"}, {"random.bin", "8/8"}, {"text.txt", "8/8"}, {"large.bin", "8/8"}};
  const std::map<std::string, std::string> kStoring = {
      {"tiny.txt", "0/0 same sizes"}, {"random.bin", "0/0 same sizes"}, {"text.txt", "8/8"}, {"large.bin", "8/8"}};

  // Makes `archive` of `patterns` with the setting on, or appends them to it.
  auto write = [](const char *archive, const char *patterns, bool append) {
    KVEntryList *list = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
    KVArchive *zip = newKVPkArchive(archive);
    EXPECT_EQ(KV_SUCCESS, KVArchiveSetStoreIncompressible(zip, 1));
    const int32_t added = KVEntryListAddWildCardFiles(list, patterns, 0);
    EXPECT_EQ(added, append ? KVArchiveAppend(zip, list) : KVArchiveCreate(zip, list));
    deleteKVArchive(zip);
    deleteKVEntryList(list);
  };
  for (const char *threads : {"1", "8"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    kvtest::ThreadsScope scope(threads);
    write(threads[0] == '1' ? "one.zip" : "many.zip", kFiles, false);
  }
  EXPECT_EQ(kStoring, MemberMethods("one.zip"));
  EXPECT_TRUE(kvtest::ReadFile("one.zip") == kvtest::ReadFile("many.zip")) << "the archives differ";
  EXPECT_EQ("", kvtest::OtherToolsComplaint(Path("one.zip")));

  EXPECT_EQ(0, KVCreate("plain.zip", kFiles, 0, nullptr));
  EXPECT_EQ(kDeflated, MemberMethods("plain.zip")) << "without the setting";

  // Appended to the archive of KVCreate: the new members alone follow the setting.
  ASSERT_TRUE(kvtest::WriteFile("note.txt", "hi\n"));
  write("plain.zip", "note.txt", true);
  std::map<std::string, std::string> appended = kDeflated;
  appended["note.txt"] = "0/0 same sizes";
  EXPECT_EQ(appended, MemberMethods("plain.zip"));

  // Update replaces text.txt with random bytes, which are stored; the kept members are copied.
  ASSERT_TRUE(kvtest::WriteFile("text.txt", kvtest::RandomBytes(5000, 6)));
  {
    KVEntryList *members = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
    KVEntryList *files = newKVListPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT, KV_DEFAULT);
    KVArchive *zip = newKVPkArchive("plain.zip");
    ASSERT_EQ(0, KVArchiveReadDirectory(zip, members));
    ASSERT_EQ(1, KVEntryListClearMarks(members, "text.txt"));
    ASSERT_EQ(1, KVEntryListAddWildCardFiles(files, "text.txt", 0));
    EXPECT_EQ(KV_SUCCESS, KVArchiveSetStoreIncompressible(zip, 1));
    EXPECT_EQ(1, KVArchiveUpdate(zip, members, files));
    deleteKVArchive(zip);
    deleteKVEntryList(members);
    deleteKVEntryList(files);
  }
  appended["text.txt"] = "0/0 same sizes";
  EXPECT_EQ(appended, MemberMethods("plain.zip"));
  EXPECT_EQ("", kvtest::OtherToolsComplaint(Path("plain.zip")));
}

}  // namespace
