// kvzip and the names of members made elsewhere: the backslashes and CP437 bytes of a Windows
// tool's names are shown, matched and reported by the name extraction writes (the stored
// form still matches too), and list -v shows where a link member points, as ls -l does.
// Python's zipfile, which keeps the stored form, judges what delete and comment changed.
#include <set>
#include <string>
#include <vector>

#include "kvzip_runner.h"
#include "zip_builder.h"

namespace kvtest {
namespace {

using kvzipbuild::Bytes;

// "Größe übersicht.txt" in CP437, as a Windows tool stores it without the UTF-8 flag.
const Bytes kCp437Name = "Gr\x94\xe1" "e \x81" "bersicht.txt";
const std::string kWindowsText = SomeText(3000, 41);

// w.zip's members by the names extraction writes.
const std::string kSize = "Dokumente/Größe übersicht.txt";
const std::string kNote = "Dokumente/Unterordner/notiz.txt";
const std::string kReadme = "liesmich.txt";

// Each member's stored name and comment, as Python's zipfile reads them (CP437 decoded, the
// backslashes kept): "NAME|COMMENT" a line.
constexpr char kZipfileNames[] =
    "python3 -c 'import sys, zipfile\n"
    "for i in zipfile.ZipFile(\"w.zip\").infolist():\n"
    "    sys.stdout.buffer.write((i.filename + \"|\" + i.comment.decode()).encode() + b\"\\n\")'";
// The files extract made under out/.
constexpr char kFilesMade[] = "cd out && find . -type f | sed 's|^./||'";

class KvzipNamesTest : public KvzipTest {
 protected:
  // w.zip as a Windows tool makes it: made by MS-DOS, backslashes between folders, a CP437
  // name, a folder member by its attribute byte. With `badCrc` the CP437 member's CRC is wrong.
  void MakeWindowsArchive(bool badCrc = false) const {
    kvzipbuild::Member folder = kvzipbuild::Stored("Dokumente\\", "");
    folder.externalAttributes = 0x10;
    kvzipbuild::Member size = kvzipbuild::Deflated("Dokumente\\" + kCp437Name, kWindowsText);
    if (badCrc) size.crc = kvzipbuild::Crc32(kWindowsText) ^ 1;
    const std::vector<kvzipbuild::Member> members = {
        folder, size, kvzipbuild::Stored("Dokumente\\Unterordner\\notiz.txt", "Notiz"),
        kvzipbuild::Stored("liesmich.txt", "Lies mich")};
    ASSERT_TRUE(kvzipbuild::WriteZip(Path("w.zip"), kvzipbuild::BuildZip(members)));
  }
};

TEST_F(KvzipNamesTest, ListShowsWindowsNamesAsExtractionWritesThem) {
  MakeWindowsArchive();
  const std::set<std::string> shown = {"Dokumente/", kSize, kNote, kReadme};
  RunResult listed = Run("kvzip list w.zip");
  EXPECT_EQ(0, listed.status) << listed.err;
  EXPECT_EQ(shown, Lines(listed.out));
  std::set<std::string> verbose;
  for (const auto &[name, member] : ParseKvzipVerbose(Run("kvzip list -v w.zip").out)) verbose.insert(name);
  EXPECT_EQ(shown, verbose);

  RunResult extracted = Run("kvzip extract w.zip -d out");
  EXPECT_EQ(0, extracted.status) << extracted.err;
  EXPECT_EQ(std::set<std::string>({kSize, kNote, kReadme}), Lines(Run(kFilesMade).out));
  EXPECT_EQ(kWindowsText, ReadFile(Path("out/" + kSize)));
}

// A name that claims UTF-8 (bit 11) and is not: list and extract show and write U+FFFD for
// each stray byte, and the stored bytes still select the member.
TEST_F(KvzipNamesTest, ABrokenUtf8NameIsShownAndWrittenWithReplacements) {
  kvzipbuild::Member broken = kvzipbuild::Stored("bad\xff\xfe.txt", "broken");
  broken.flags = 0x0800;
  ASSERT_TRUE(kvzipbuild::WriteZip(Path("b.zip"), kvzipbuild::BuildZip({broken})));
  const std::string mended = "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt";
  RunResult listed = Run("kvzip list b.zip");
  EXPECT_EQ(0, listed.status) << listed.err;
  EXPECT_EQ(std::set<std::string>{mended}, Lines(listed.out));
  RunResult extracted = Run("kvzip extract b.zip -d out");
  EXPECT_EQ(0, extracted.status) << extracted.err;
  EXPECT_EQ(std::set<std::string>{mended}, Lines(Run(kFilesMade).out));
  EXPECT_EQ(0, Run("kvzip extract b.zip 'bad\xff\xfe.txt' -d stored").status);
  EXPECT_EQ("broken", ReadFile(Path("stored/" + mended)));
}

// A command on a fresh w.zip, and what the judge then prints.
struct SelectionCase {
  std::string command;
  const char *judge;
  std::set<std::string> expected;
};

TEST_F(KvzipNamesTest, PatternsMatchTheShownNameAndTheStoredOne) {
  const std::string storedSize = "Dokumente\\Größe übersicht.txt";
  const std::string storedNote = "Dokumente\\Unterordner\\notiz.txt";
  const std::set<std::string> inDokumente = {kSize, kNote};
  const std::set<std::string> withoutNote = {"Dokumente\\|", storedSize + "|", kReadme + "|"};
  const std::set<std::string> sizeCommented = {"Dokumente\\|", storedSize + "|neu", storedNote + "|",
                                               kReadme + "|"};
  const std::set<std::string> noteCommented = {"Dokumente\\|", storedSize + "|", storedNote + "|neu",
                                               kReadme + "|"};
  const SelectionCase kCases[] = {
      {"kvzip extract w.zip 'Dokumente/*' -d out", kFilesMade, inDokumente},
      {"kvzip extract w.zip 'Dokumente\\*' -d out", kFilesMade, inDokumente},
      {"kvzip extract w.zip 'dokumente/gr*' -d out", kFilesMade, {kSize}},
      {"kvzip extract w.zip '" + kSize + "' -d out", kFilesMade, {kSize}},
      {"kvzip extract w.zip -d out -x 'Dokumente/Unterordner/*'", kFilesMade, {kSize, kReadme}},
      {"kvzip extract w.zip -d out -x 'Dokumente\\Unterordner\\*'", kFilesMade, {kSize, kReadme}},
      {"kvzip extract w.zip -d out -x '*/Größe*'", kFilesMade, {kNote, kReadme}},
      {"true", "kvzip list w.zip -x 'Dokumente/*'", {kReadme}},
      {"true", "kvzip list -v w.zip -x '*\\*' | grep txt | sed 's/.*  //'", {kReadme}},
      {"true", "kvzip test w.zip -x 'Dokumente/*'", {"w.zip: 1 member tested, no errors"}},
      {"kvzip delete w.zip 'Dokumente/Unterordner/*'", kZipfileNames, withoutNote},
      {"kvzip delete w.zip 'dokumente\\unterordner\\*'", kZipfileNames, withoutNote},
      {"kvzip comment w.zip '" + kSize + "' neu", kZipfileNames, sizeCommented},
      {"kvzip comment w.zip '*\\gr??e *' neu", kZipfileNames, sizeCommented},
      {"kvzip comment w.zip 'Dokumente\\Unterordner\\notiz.txt' neu", kZipfileNames, noteCommented},
      {"kvzip comment w.zip 'Dokumente/Unterordner/*' neu", kZipfileNames, noteCommented},
  };
  for (const SelectionCase &c : kCases) {
    SCOPED_TRACE(c.command);
    Run("rm -rf w.zip out");
    MakeWindowsArchive();
    RunResult done = Run(c.command);
    EXPECT_EQ(0, done.status) << done.err;
    EXPECT_EQ("", done.err);
    EXPECT_EQ(c.expected, Lines(Run(c.judge).out));
  }
  // A pattern that matches neither form is still reported.
  RunResult unmatched = Run("kvzip extract w.zip 'Dokumente/nichts*' -d out");
  EXPECT_EQ(1, unmatched.status);
  EXPECT_EQ("kvzip: Dokumente/nichts*: no member matches\n", unmatched.err);
}

TEST_F(KvzipNamesTest, MessagesNameAMemberByItsShownName) {
  MakeWindowsArchive(true);
  for (const char *command : {"kvzip test w.zip", "kvzip extract w.zip -d out"}) {
    SCOPED_TRACE(command);
    RunResult done = Run(command);
    EXPECT_EQ(1, done.status);
    EXPECT_EQ(0u, done.err.find("kvzip: " + kSize + ": CRC Error: ")) << done.err;
  }
}

// The name column of list -v: the name, and " -> TARGET" after a link's.
std::set<std::string> VerboseNames(const std::string &listing) {
  std::set<std::string> names;
  for (const auto &[name, member] : ParseKvzipVerbose(listing)) names.insert(name);
  return names;
}

TEST_F(KvzipNamesTest, ListVerboseShowsWhereEachLinkOfZipPoints) {
  ASSERT_EQ(0, Run("mkdir -p home/Ordner && echo text > 'home/Größe datei.txt' && "
                   "ln -s 'Größe datei.txt' 'home/mein link' && ln -s Ordner home/ordnerlink && "
                   "ln -s nirgendwo home/verwaist && zip -qry h.zip home")
                   .status);
  const std::string before = Run("ls -A").out;
  RunResult listed = Run("kvzip list -v h.zip");
  EXPECT_EQ(0, listed.status) << listed.err;
  EXPECT_EQ("", listed.err);
  EXPECT_EQ(std::set<std::string>({"home/", "home/Ordner/", "home/Größe datei.txt",
                                   "home/mein link -> Größe datei.txt", "home/ordnerlink -> Ordner",
                                   "home/verwaist -> nirgendwo"}),
            VerboseNames(listed.out));
  const Listing listing = ParseKvzipVerbose(listed.out);
  EXPECT_EQ("lrwxrwxrwx", listing.at("home/ordnerlink -> Ordner").mode);
  EXPECT_EQ(before, Run("ls -A").out) << "list -v made no file";
  // The plain list names the links alone; -x leaves a link out of the table.
  EXPECT_EQ(1u, Lines(Run("kvzip list h.zip").out).count("home/mein link"));
  EXPECT_EQ(0u, VerboseNames(Run("kvzip list -v h.zip -x '*link'").out).count("home/mein link -> Größe datei.txt"));
}

// A link member as Info-ZIP's zip -y writes it: made by Unix, mode 0120777, its target as data.
kvzipbuild::Member UnixLink(kvzipbuild::Member member) {
  member.externalAttributes = 0120777u << 16;
  return member;
}

TEST_F(KvzipNamesTest, LinkTargetsThatCannotBeShownLeaveTheListingWhole) {
  const std::string longest(4095, 'l');
  kvzipbuild::Member badCrc = UnixLink(kvzipbuild::Stored("badcrc", "target"));
  badCrc.crc = kvzipbuild::Crc32("target") ^ 1;
  kvzipbuild::Member broken = UnixLink(kvzipbuild::Deflated("broken", "target"));
  broken.payload = Bytes("\xff\xff\xff\xff", 4);
  kvzipbuild::Member bomb = UnixLink(kvzipbuild::Deflated("bomb", std::string(100000, 'b')));
  bomb.uncompressedSize = 5;
  kvzipbuild::Member unknown = UnixLink(kvzipbuild::Stored("unknown", "target"));
  unknown.method = 99;
  kvzipbuild::Member outside = UnixLink(kvzipbuild::Stored("outside", "target"));
  outside.offset = 1u << 30;
  outside.writeLocal = false;
  const std::vector<kvzipbuild::Member> members = {
      UnixLink(kvzipbuild::Stored("long", std::string(4096, 'l'))),
      UnixLink(kvzipbuild::Stored("longest", longest)),
      UnixLink(kvzipbuild::Stored("empty", "")),
      badCrc,
      broken,
      bomb,
      unknown,
      outside,
      UnixLink(kvzipbuild::Stored("../up", "target")),
      UnixLink(kvzipbuild::Deflated("good", "sub/target file")),
  };
  kvzipbuild::Built built = kvzipbuild::BuildZip(members);
  for (uint32_t record : built.recordOffsets) kvzipbuild::Poke16(built.bytes, record + 4, 3 << 8 | 20);
  ASSERT_TRUE(kvzipbuild::WriteZip(Path("l.zip"), built));

  RunResult listed = Run("kvzip list -v l.zip");
  EXPECT_EQ(0, listed.status) << listed.err;
  EXPECT_EQ("", listed.err);
  EXPECT_EQ(std::set<std::string>({"long", "longest -> " + longest, "empty", "badcrc", "broken", "bomb",
                                   "unknown", "outside", "../up", "good -> sub/target file"}),
            VerboseNames(listed.out));
  EXPECT_EQ("l.zip\n", Run("ls -A").out) << "list -v made no file";
}

}  // namespace
}  // namespace kvtest
