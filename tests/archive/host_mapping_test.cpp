// Tests of what ZIP members carry between Linux and other tools: UTF-8 names (bit 11) and
// CP437 names decoded at extraction, Unix modes, extended timestamps (UTC), the Zip64 end
// of more than 65535 members, records kept through rewrites, and hostile modes and fields.
// The judges are unzip, zip -T, 7z, bsdtar and Python's zipfile, run in a UTF-8 locale.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "archive_fixture.h"
#include "zip_judges.h"

namespace kvarchive_test {
namespace {

// No bounds check is made, and the pointer is good only while the string lives unchanged, so
// callers pass a named string rather than a temporary.
const uint8_t *U8(const std::string &bytes, size_t at) { return reinterpret_cast<const uint8_t *>(bytes.data() + at); }

const char *const kUtf8Names[] = {
    "grüße.txt",         // German
    "αρχείο.txt",        // Greek
    "日本語ファイル.txt",  // Japanese
    "emoji-😀.txt",
};

// The command's exit status is dropped, so callers judge by the text, which is returned and also
// copied to output when one is given. The export holds for the whole command line, pipes included.
std::string Utf8Run(const std::string &command, std::string *output = nullptr) {
  std::string text;
  Shell("export LC_ALL=C.UTF-8; " + command, &text);
  if (output != nullptr) *output = text;
  return text;
}

// The mask 07777 keeps the setuid, setgid and sticky bits, so 04755 would not pass for 0755. A
// failed stat gives a value that no masked mode can equal. Symbolic links are followed.
uint32_t ModeOf(const std::string &name) {
  struct stat facts {};
  if (::stat(name.c_str(), &facts) != 0) return 0xFFFFFFFFu;
  return facts.st_mode & 07777;
}

int64_t MtimeOf(const std::string &name) {
  struct stat facts {};
  if (::stat(name.c_str(), &facts) != 0) return -1;
  return facts.st_mtime;
}

// The result is the archive's status code if the directory cannot be read, otherwise what Extract
// returns, which the tests compare with the number of members. Members land in the current folder,
// so callers change folder first and pass a path relative to it.
int32_t ExtractAll(const std::string &archive) {
  KVPkArchive zip(archive.c_str());
  auto read = DecompressList();
  if (zip.ReadDirectory(read.get()) < 0) return zip.GetStatusCode();
  return zip.Extract(read.get());
}

// One stored member built byte by byte, for records that no tool writes on request.
struct RawMember {
  // The tests fill this struct by position, as in {stored, 0, 0, 0x20, "", "cp437"}, so the order
  // of the fields must not change.
  std::string name;
  uint16_t flags = 0;
  // The high byte names the host system and the low byte the version: 20 is host 0 (FAT), while
  // 0x031E is host 3 (Unix), version 3.0.
  uint16_t madeBy = 20;
  // For a Unix host the mode sits in the upper 16 bits, so 0100644 is passed as 0100644u << 16.
  // The low byte holds DOS attributes.
  uint32_t external = 0;
  std::string extra;
  std::string data = "data";
};

// Local headers with their data go to out while the matching directory records gather in
// directory, which is appended after the last member. Nothing is checked, so flags, modes and
// extra fields can contradict each other as a test needs.
std::string RawArchive(const std::vector<RawMember> &members) {
  std::string out, directory;
  // ZIP numbers are little-endian: 0x0800 is stored as the bytes 00 08. Bits above the low 16 are
  // dropped.
  auto put16 = [](std::string *s, uint32_t v) { s->push_back(char(v)), s->push_back(char(v >> 8)); };
  auto put32 = [&](std::string *s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
  for (const RawMember &m : members) {
    // Taken before the local signature is written, because the directory record must point at the
    // start of this header.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = Crc(m.data);
    out += "PK\x03\x04";
    // Version needed, flags, method 0 (stored), time and date. The date 0x21 is 1 << 5 | 1, month
    // 1 and day 1 of 1980, as a zero date would have no valid month or day.
    put16(&out, 20), put16(&out, m.flags), put16(&out, 0), put16(&out, 0), put16(&out, 0x21);
    put32(&out, crc), put32(&out, uint32_t(m.data.size())), put32(&out, uint32_t(m.data.size()));
    // The local extra length is 0: m.extra is written to the directory record only, so a reader
    // meets the field there and nowhere else.
    put16(&out, uint16_t(m.name.size())), put16(&out, 0);
    out += m.name + m.data;
    directory += "PK\x01\x02";
    put16(&directory, m.madeBy), put16(&directory, 20), put16(&directory, m.flags), put16(&directory, 0);
    put16(&directory, 0), put16(&directory, 0x21), put32(&directory, crc);
    put32(&directory, uint32_t(m.data.size())), put32(&directory, uint32_t(m.data.size()));
    put16(&directory, uint16_t(m.name.size())), put16(&directory, uint16_t(m.extra.size())), put16(&directory, 0);
    // Disk number and internal attributes are zero, then come the external attributes and the
    // offset of the local header.
    put16(&directory, 0), put16(&directory, 0), put32(&directory, m.external), put32(&directory, offset);
    directory += m.name + m.extra;
  }
  const uint32_t start = static_cast<uint32_t>(out.size());
  out += directory + "PK\x05\x06";
  // Both disk numbers are 0 and the count is written twice, for this disk and in total. The fields
  // have 16 bits, so this builder serves fewer than 65536 members.
  put16(&out, 0), put16(&out, 0), put16(&out, uint16_t(members.size())), put16(&out, uint16_t(members.size()));
  put32(&out, uint32_t(directory.size())), put32(&out, start), put16(&out, 0);
  return out;
}

// Builds an Info-ZIP Unicode Path field (0x7075), which offers a UTF-8 name in place of the
// header's. It carries a CRC of the header name, so that a reader can tell whether it still
// belongs to that name; a nonzero crcDelta breaks this match on purpose.
std::string UnicodePathField(const std::string &headerName, const std::string &path, uint32_t crcDelta = 0) {
  std::string field = "up";
  field[0] = 0x75, field[1] = 0x70;
  // The size covers a version byte, four CRC bytes and the path, but not the four bytes of id and
  // size: "../escape.txt" has 13 bytes, which gives 18.
  const uint16_t size = uint16_t(5 + path.size());
  field.push_back(char(size)), field.push_back(char(size >> 8)), field.push_back(1);
  const uint32_t crc = Crc(headerName) + crcDelta;
  for (int i = 0; i < 4; ++i) field.push_back(char(crc >> (8 * i)));
  return field + path;
}

class HostMappingTest : public ArchiveFolderTest {
 protected:
  void SetUp() override {
    ArchiveFolderTest::SetUp();
    // The mask belongs to the whole process and decides the modes of new files, so it is fixed
    // here for the expected values to hold: 0666 becomes 0644 and 0777 becomes 0755. TearDown puts
    // the old one back.
    savedMask = umask(022);
  }
  void TearDown() override {
    umask(savedMask);
    ArchiveFolderTest::TearDown();
  }
  mode_t savedMask = 022;
};

TEST_F(HostMappingTest, Utf8NamesMadeHereAreReadAlikeByEveryPeer) {
  auto list = CompressList();
  for (const char *name : kUtf8Names) {
    WriteFile(std::string("src/") + name, name);
    AddFile(*list, std::string("src/") + name);
  }
  WriteFile("src/plain.txt", "ascii");
  // The entry is kept because its position in the archive is needed below to find its local
  // header.
  KVEntry *plain = AddFile(*list, "src/plain.txt");
  KVPkArchive zip("u.zip");
  ASSERT_EQ(5, zip.Create(list.get())) << StatusText(zip);
  // Bit 11 on the UTF-8 names in both headers; the ASCII name keeps flags 0.
  const std::string bytes = ReadFile("u.zip");
  // The flags lie 6 bytes into a local header, after the 4-byte signature and the 2-byte version.
  // The first header, at offset 0, belongs to a UTF-8 name since those were added first.
  EXPECT_EQ(0x0800, KVZipGet16(U8(bytes, 6)) & 0x0800);
  EXPECT_EQ(0, KVZipGet16(U8(bytes, plain->GetCompressedPosition() + 6)) & 0x0800);

  std::set<std::string> expected;
  for (const char *name : kUtf8Names) expected.insert(std::string("src/") + name);
  expected.insert("src/plain.txt");
  std::string out;
  for (const char *judge : {"unzip -Z1 u.zip", "bsdtar -tf u.zip",
                            "python3 -c \"import zipfile;print('\\n'.join(zipfile.ZipFile('u.zip').namelist()))\""}) {
    Utf8Run(judge, &out);
    // The line end is part of the search, so a name with something extra after it does not count
    // as found.
    for (const std::string &name : expected) EXPECT_NE(std::string::npos, out.find(name + "\n")) << judge << "\n" << out;
  }
  Utf8Run("7z l -slt u.zip", &out);
  for (const std::string &name : expected) EXPECT_NE(std::string::npos, out.find("Path = " + name + "\n")) << out;

  // Each peer extracts them to the same names.
  for (const std::string &command :
       {std::string("unzip -q u.zip -d by-unzip"), std::string("mkdir by-bsdtar && bsdtar -xf u.zip -C by-bsdtar"),
        std::string("7z x -y -oby-7z u.zip >/dev/null"),
        std::string("python3 -c \"import zipfile;zipfile.ZipFile('u.zip').extractall('by-python')\"")}) {
    ASSERT_EQ(0, Shell("export LC_ALL=C.UTF-8; " + command, &out)) << command << out;
  }
  for (const char *folder : {"by-unzip", "by-bsdtar", "by-7z", "by-python"})
    for (const std::string &name : expected) EXPECT_TRUE(fs::exists(fs::path(folder) / name)) << folder << " " << name;
}

// The peers that make an archive of the folder in/ under the name given.
struct PeerMaker {
  // Path of the archive relative to the test folder. It lies beside in/ and not inside it, so the
  // archive cannot pack itself.
  const char *archive;
  const char *command;
};
constexpr PeerMaker kPeerMakers[] = {
    {"zip.zip", "cd in && zip -qr ../zip.zip ."},
    {"bsdtar.zip", "cd in && bsdtar --format zip -cf ../bsdtar.zip *"},
    {"7z.zip", "cd in && 7z a -tzip ../7z.zip . >/dev/null"},
    {"py.zip", "cd in && python3 -c \"import zipfile,os\nwith zipfile.ZipFile('../py.zip','w') as z:\n"
               " [z.write(n) for n in sorted(os.listdir('.'))]\""},
};

TEST_F(HostMappingTest, Utf8NamesMadeByPeersExtractToTheSameNames) {
  for (const char *name : kUtf8Names) WriteFile(std::string("in/") + name, name);
  for (const PeerMaker &maker : kPeerMakers) {
    std::string out;
    ASSERT_EQ(0, Shell(std::string("export LC_ALL=C.UTF-8; ") + maker.command, &out)) << maker.command << out;
    const std::string folder = std::string("out-") + maker.archive;
    fs::create_directory(folder);
    fs::current_path(folder);
    EXPECT_EQ(4, ExtractAll("../" + std::string(maker.archive))) << maker.archive;
    // Each file holds its own name as data, so two members with swapped names would fail here as
    // well as a missing one.
    for (const char *name : kUtf8Names) EXPECT_EQ(name, ReadFile(name)) << maker.archive << " " << name;
    fs::current_path(folder.empty() ? "." : "..");
  }
}

// The stored literal is split after \xe1 because the following "e" is a hex digit and would be
// read as part of the escape.
TEST_F(HostMappingTest, Cp437NamesExtractToTheirUtf8Forms) {
  // Bytes 0x81 0xE1 are "üß" in CP437 and not valid UTF-8: stored without bit 11.
  const std::string stored = "gr\x81\xe1" "e.txt";
  WriteFile("cp.zip", RawArchive({{stored, 0, 0, 0x20, "", "cp437"}}));
  auto list = DecompressList();
  KVPkArchive zip("cp.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get()));
  // The functions keep the stored bytes.
  EXPECT_EQ(stored, list->GetFirstEntry()->GetStorage()->GetName());
  // The decoded name is worked out on demand; the storage still gives the bytes as stored, which
  // the line above checks.
  EXPECT_EQ("grüße.txt", KVZipHostName(list->GetFirstEntry(), false));
  EXPECT_EQ(1, zip.Extract(list.get())) << StatusText(zip);
  EXPECT_EQ("cp437", ReadFile("grüße.txt"));
  EXPECT_FALSE(fs::exists(stored));
}

TEST_F(HostMappingTest, ModesComeBackFromTheLibraryUnzipAndBsdtar) {
  WriteFile("src/run.sh", "#!/bin/sh\necho hi\n");
  WriteFile("src/secret", "secret");
  fs::permissions("src/run.sh", static_cast<fs::perms>(0755));
  fs::permissions("src/secret", static_cast<fs::perms>(0600));
  auto list = CompressList();
  AddFile(*list, "src/run.sh");
  AddFile(*list, "src/secret");
  KVPkArchive zip("m.zip");
  ASSERT_EQ(2, zip.Create(list.get())) << StatusText(zip);
  // Moves the sources away, so that src/ can only come from the extraction and its modes cannot be
  // those of the original files.
  fs::rename("src", "orig");
  std::string out;
  ASSERT_EQ(2, ExtractAll("m.zip"));
  EXPECT_EQ(0755u, ModeOf("src/run.sh"));
  EXPECT_EQ(0600u, ModeOf("src/secret"));
  ASSERT_EQ(0, Shell("unzip -q m.zip -d u && mkdir b && bsdtar -xf m.zip -C b", &out)) << out;
  for (const char *folder : {"u", "b"}) {
    EXPECT_EQ(0755u, ModeOf(std::string(folder) + "/src/run.sh")) << folder;
    EXPECT_EQ(0600u, ModeOf(std::string(folder) + "/src/secret")) << folder;
  }
  // And a zip-made archive's modes reach the library's extraction.
  ASSERT_EQ(0, Shell("cd orig && zip -q ../z.zip run.sh secret", &out)) << out;
  fs::create_directory("z");
  fs::current_path("z");
  EXPECT_EQ(2, ExtractAll("../z.zip"));
  EXPECT_EQ(0755u, ModeOf("run.sh"));
  EXPECT_EQ(0600u, ModeOf("secret"));
  fs::current_path("..");
}

// A member with the directory attribute is a folder in its Unix mode too, whatever file its
// (empty) data came from: the type bits never say "regular file" beside the folder bit.
TEST_F(HostMappingTest, DirectoryMembersCarryTheFolderType) {
  WriteFile("empty", "");
  fs::permissions("empty", static_cast<fs::perms>(0750));
  auto list = CompressList();
  KVEntry *entry = AddFile(*list, "empty", KV_ENGINE_COPY);
  KVStorage *storage = entry->GetStorage();
  // Opened while the name still refers to the real file, whose mode 0750 is the one expected
  // below. Only then do the name and the directory attribute change.
  ASSERT_GE(storage->Open(), 0);
  storage->SetName("made/here/");
  storage->Attributes().Set(KVAttributes::kDirectory, true);
  KVPkArchive zip("d.zip");
  ASSERT_EQ(1, zip.Create(list.get())) << StatusText(zip);
  std::string out;
  ASSERT_EQ(0, Shell("zipinfo d.zip", &out)) << out;
  // The leading d is the folder type, and rwxr-x--- is 0750.
  EXPECT_NE(std::string::npos, out.find("drwxr-x---")) << out;
  ASSERT_EQ(0, Shell("mkdir b && bsdtar -xf d.zip -C b && unzip -q d.zip -d u", &out)) << out;
  EXPECT_TRUE(fs::is_directory("b/made/here"));
  EXPECT_TRUE(fs::is_directory("u/made/here"));
  EXPECT_EQ(0750u, ModeOf("u/made/here"));
}

// The plain end record counts members in 16 bits. Cut to that width, 70000 would read as 70000 -
// 65536 = 4464, so the full count at the end shows that the Zip64 record was written and used.
TEST_F(HostMappingTest, SeventyThousandMembersGetTheZip64End) {
  constexpr int kMembers = 70000;
  auto list = CompressList();
  fs::create_directory("f");
  for (int i = 0; i < kMembers; ++i) {
    const std::string name = "f/" + std::to_string(i);
    // Only an empty file is needed. Its handle is closed at once, since 70000 open ones would
    // exceed the usual limit for a process.
    const int handle = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_LE(0, handle);
    ::close(handle);
    AddFile(*list, name, 0);
  }
  KVPkArchive zip("big.zip");
  ASSERT_EQ(kMembers, zip.Create(list.get())) << StatusText(zip);
  std::string out;
  EXPECT_EQ(0, Shell("zip -T big.zip", &out)) << out;
  EXPECT_EQ(0, Shell("unzip -tqq big.zip", &out)) << out;
  EXPECT_EQ(0, Shell("7z t big.zip >/dev/null", &out)) << out;
  std::string complaint;
  EXPECT_EQ(70000u, kvtest::ZipfileNames("big.zip", &complaint).size());
  EXPECT_EQ("", complaint);
  auto read = DecompressList();
  KVPkArchive again("big.zip");
  ASSERT_EQ(0, again.ReadDirectory(read.get())) << StatusText(again);
  EXPECT_EQ(kMembers, read->GetCount());
}

// DOS times in ZIP headers are local times without a zone. The stamp is 21:00 in Tokyo, where the
// archive is made; read as New York time, that would be 13 hours off. Only the UTC time in the
// extra field gives the right second.
TEST_F(HostMappingTest, UtcTimesSurviveTimeZones) {
  const int64_t stamp = 1781524800;  // 2026-06-15 12:00:00 UTC
  WriteFile("t.txt", "time");
  struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, "t.txt", times, 0));
  const char *savedZone = std::getenv("TZ");
  // Copied because the pointer from getenv may not survive the setenv calls below; afterwards
  // savedZone serves only to tell set from unset.
  const std::string saved = savedZone != nullptr ? savedZone : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  {
    auto list = CompressList();
    AddFile(*list, "t.txt");
    KVPkArchive zip("t.zip");
    ASSERT_EQ(1, zip.Create(list.get()));
  }
  // Without this the time checked below could be that of the original file.
  fs::remove("t.txt");
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(1, ExtractAll("t.zip"));
  EXPECT_EQ(stamp, MtimeOf("t.txt"));
  std::string out;
  ASSERT_EQ(0, Shell("TZ=America/New_York unzip -q t.zip -d u && mkdir b && "
                          "TZ=America/New_York bsdtar -xf t.zip -C b", &out)) << out;
  EXPECT_EQ(stamp, MtimeOf("u/t.txt"));
  EXPECT_EQ(stamp, MtimeOf("b/t.txt"));
  if (savedZone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(HostMappingTest, HostileModesAndFieldsStayInside) {
  // Each member's mode or field and what extraction makes of it.
  const std::string wrongCrc = UnicodePathField("w.txt", "../escape.txt", 1);
  // Here the CRC matches, so the path in the field counts and its ".." gets the member refused.
  // With wrongCrc the field is ignored and the member keeps its header name w.txt.
  const std::string escaping = UnicodePathField("e.txt", "../escape.txt");
  // The length is given because the bytes contain a zero, which would end a plain C string after
  // three bytes.
  const std::string truncated = std::string("\x55\x54\x20\x00\x01", 5);  // claims 32 bytes
  // The order of the cases matters: "a" becomes a symbolic link first, so that "a/b" then tries to
  // write through it. Special files come out as regular ones, and the setuid bit is lost.
  const struct {
    RawMember member;
    const char *created;    // the file made (a link for a link member), or "" for none
    uint32_t mode;          // its permission bits
    int32_t code;           // the member's status code
    const char *detail;     // part of its detail ("" for none)
  } cases[] = {
      {{"a", 0, 0x031E, 0120777u << 16, "", "/etc/passwd"}, "a", 0, 0, "No errors"},
      {{"a/b", 0, 0x031E, 0100644u << 16, "", "below"}, "", 0, KV_CANT_OPEN_FILE, "through a symbolic link"},
      {{"suid", 0, 0x031E, 0104755u << 16, "", "x"}, "suid", 0755, 0, ""},
      {{"fifo", 0, 0x031E, 0010644u << 16, "", "x"}, "fifo", 0644, 0, "its mode is a FIFO"},
      {{"dev", 0, 0x031E, 0020666u << 16, "", "x"}, "dev", 0644, 0, "its mode is a device"},
      {{"all", 0, 0x031E, 0xFFFFu << 16, "", "x"}, "all", 0755, 0, "no known file type"},
      // Bit 11 on bytes that are not UTF-8: each stray byte becomes U+FFFD.
      {{"bad\xff.txt", 0x0800, 0x031E, 0100644u << 16, "", "x"}, "bad\xEF\xBF\xBD.txt", 0644, 0, ""},
      {{"w.txt", 0, 0x031E, 0100644u << 16, wrongCrc, "x"}, "w.txt", 0644, 0, ""},
      {{"e.txt", 0, 0x031E, 0100644u << 16, escaping, "x"}, "", 0, KV_INVALID_ARCHIVE, "'..' component"},
      {{"t.txt", 0, 0x031E, 0100600u << 16, truncated, "x"}, "t.txt", 0600, 0, ""},
  };
  std::vector<RawMember> members;
  for (const auto &c : cases) members.push_back(c.member);
  // Extraction runs one level down, so that "../escape.txt" would land in the test's own folder,
  // where it is looked for at the end.
  fs::create_directory("target");
  WriteFile("target/h.zip", RawArchive(members));
  fs::current_path("target");
  auto list = DecompressList();
  KVPkArchive zip("h.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get()));
  // The result is not checked because some members must fail; each member's own status is compared
  // below. Entries and cases are paired by position, so the list must keep the directory's order.
  zip.Extract(list.get());
  KVEntry *entry = list->GetFirstEntry();
  for (const auto &c : cases) {
    ASSERT_NE(nullptr, entry);
    const KVStorage *member = entry->GetStorage();
    EXPECT_EQ(c.code, member->GetStatusCode()) << c.member.name << ": " << member->GetStatus().GetStatusDetail();
    if (c.detail[0] != '\0') {
      EXPECT_NE(nullptr, std::strstr(member->GetStatus().GetStatusDetail(), c.detail)) << c.member.name;
    }
    if (c.created[0] != '\0') {
      struct stat facts {};
      // lstat looks at the link itself; stat would follow "a" to its target.
      ASSERT_EQ(0, ::lstat(c.created, &facts)) << c.created;
      if ((c.member.external >> 16 & 0170000u) == 0120000u) {
        EXPECT_TRUE(S_ISLNK(facts.st_mode)) << c.created;
        EXPECT_EQ(c.member.data, fs::read_symlink(c.created).string());
        // The continue skips the step at the end of the loop, so the entry must move on here or
        // later cases would be compared with the wrong member.
        entry = entry->GetNextEntry();
        continue;
      }
      EXPECT_TRUE(S_ISREG(facts.st_mode)) << c.created;
      EXPECT_EQ(c.mode, facts.st_mode & 07777) << c.created;
      EXPECT_EQ(c.member.data, ReadFile(c.created));
    }
    entry = entry->GetNextEntry();
  }
  fs::current_path("..");
  EXPECT_FALSE(fs::exists("escape.txt"));
  EXPECT_FALSE(fs::exists("target/b"));
}

TEST_F(HostMappingTest, RewritesOfPeerArchivesKeepNamesAndModes) {
  for (const char *name : kUtf8Names) WriteFile(std::string("in/") + name, name);
  WriteFile("in/run.sh", "#!/bin/sh\n");
  fs::permissions("in/run.sh", static_cast<fs::perms>(0755));
  WriteFile("new.txt", "appended");
  for (const PeerMaker &maker : kPeerMakers) {
    std::string out;
    ASSERT_EQ(0, Shell(std::string("export LC_ALL=C.UTF-8; ") + maker.command, &out)) << maker.command << out;
    // The filtered lines hold the archive's name, size and totals. The size changes with the
    // comment, so only the member lines are kept for the comparison at the end.
    const std::string before = Utf8Run(std::string("zipinfo ") + maker.archive + " | grep -v '^Archive\\|^Zip file\\|files,'");
    {  // comment
      auto list = DecompressList();
      KVPkArchive zip(maker.archive);
      ASSERT_EQ(0, zip.ReadDirectory(list.get()));
      zip.SetComment("a comment");
      ASSERT_EQ(0, zip.WriteDirectory(list.get())) << StatusText(zip);
    }
    {  // append
      auto list = CompressList();
      AddFile(*list, "new.txt");
      KVPkArchive zip(maker.archive);
      ASSERT_EQ(1, zip.Append(list.get())) << StatusText(zip);
    }
    {  // delete what was appended
      auto list = DecompressList();
      KVPkArchive zip(maker.archive);
      ASSERT_EQ(0, zip.ReadDirectory(list.get()));
      // Marks choose what Delete removes: all are cleared first, so that only new.txt goes.
      list->ClearMarks("*");
      list->SetMarks("new.txt");
      KVPkArchive copy("");
      EXPECT_LE(0, zip.Delete(list.get(), &copy)) << StatusText(zip);
    }
    Utf8Run(std::string("unzip -t ") + maker.archive, &out);
    EXPECT_EQ(std::string::npos, out.find("warning")) << maker.archive << out;
    // unzip prints this word when a member's local name differs from its directory name, which a
    // rewrite of only one of the two would cause.
    EXPECT_EQ(std::string::npos, out.find("mismatching")) << maker.archive << out;
    EXPECT_NE(std::string::npos, out.find("No errors detected")) << maker.archive << out;
    EXPECT_EQ(before, Utf8Run(std::string("zipinfo ") + maker.archive + " | grep -v '^Archive\\|^Zip file\\|files,'"))
        << maker.archive;
  }
}

}  // namespace
}  // namespace kvarchive_test
