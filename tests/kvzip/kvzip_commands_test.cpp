// kvzip's commands one by one: extract with patterns and -j, delete, append, comment, and
// archives that try to write outside the target folder. Info-ZIP and Python's zipfile judge
// the archives kvzip leaves.
#include <set>
#include <string>

#include "kvzip_runner.h"

namespace kvtest {
namespace {

using KvzipCommandsTest = KvzipTest;

std::set<std::string> Names(const RunResult &listing) {
  std::set<std::string> names;
  std::istringstream in(listing.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) names.insert(line);
  return names;
}

struct ExtractCase {
  const char *arguments;             // after "kvzip extract a.zip"
  int status;
  std::set<std::string> files;       // files under out/ afterwards
};

TEST_F(KvzipCommandsTest, ExtractSelectsByPatternAndJunksPaths) {
  const ExtractCase kCases[] = {
      {"-d out", 0, {"sample/readme.txt", "sample/data.bin", "sample/empty.txt", "sample/with blank.txt",
                     "sample/sub/notes.txt", "sample/sub/deeper/table.csv"}},
      {"'*.TXT' -d out", 0, {"sample/readme.txt", "sample/empty.txt", "sample/with blank.txt", "sample/sub/notes.txt"}},
      {"-d out 'sample/sub/*'", 0, {"sample/sub/notes.txt", "sample/sub/deeper/table.csv"}},
      {"-d out -j 'sample/sub/*'", 0, {"notes.txt", "table.csv"}},
      {"-d out 'sample/s?b/n*' '*.bin'", 0, {"sample/sub/notes.txt", "sample/data.bin"}},
      {"-d out '*.bin' 'nothing*'", 1, {"sample/data.bin"}},
      {"-d out 'nothing*'", 1, {}},
  };
  MakeSample();
  ASSERT_EQ(0, Run("kvzip create a.zip -r sample").status);
  for (const ExtractCase &c : kCases) {
    SCOPED_TRACE(c.arguments);
    Run("rm -rf out");
    RunResult extracted = Run(std::string("kvzip extract a.zip ") + c.arguments);
    EXPECT_EQ(c.status, extracted.status) << extracted.err;
    RunResult found = Run("mkdir -p out && cd out && find . -type f | sed 's|^./||'");
    EXPECT_EQ(c.files, Names(found));
    for (const std::string &name : c.files) {
      std::string source = name.find('/') == std::string::npos ? "sample/sub/" + name : name;
      if (name == "table.csv") source = "sample/sub/deeper/table.csv";
      EXPECT_EQ(ReadFile(Path(source)), ReadFile(Path("out/" + name))) << name;
    }
  }
}

TEST_F(KvzipCommandsTest, DeleteLeavesAValidArchiveOfTheOthers) {
  MakeSample();
  ASSERT_EQ(0, Run("kvzip create a.zip -r -z 'kept comment' sample").status);
  RunResult deleted = Run("kvzip delete a.zip 'sample/sub/*' '*.bin'");
  ASSERT_EQ(0, deleted.status) << deleted.err;
  EXPECT_EQ((std::set<std::string>{"sample/", "sample/readme.txt", "sample/empty.txt", "sample/with blank.txt"}),
            Names(Run("unzip -Z1 a.zip")));
  EXPECT_EQ(0, Run("unzip -t a.zip").status);
  EXPECT_NE(std::string::npos, Run("unzip -z a.zip").out.find("kept comment"));
  EXPECT_FALSE(FileExists(Path("a.bak"))) << "the backup goes once the new archive is in place";
  EXPECT_EQ("a.zip\n", Run("ls -A | grep -v sample").out) << "no temporary file is left";

  // Nothing matched: the archive stays as it was.
  std::string before = ReadFile(Path("a.zip"));
  RunResult none = Run("kvzip delete a.zip 'nothing*'");
  EXPECT_EQ(1, none.status);
  EXPECT_EQ(before, ReadFile(Path("a.zip")));

  // A file of the backup name is never replaced.
  WriteFile(Path("a.bak"), "precious");
  RunResult blocked = Run("kvzip delete a.zip sample/readme.txt");
  EXPECT_EQ(2, blocked.status);
  EXPECT_NE(std::string::npos, blocked.err.find("a.bak")) << blocked.err;
  EXPECT_EQ("precious", ReadFile(Path("a.bak")));
  EXPECT_EQ(before, ReadFile(Path("a.zip")));

  // Deleting every member leaves an empty archive with the comment.
  std::remove(Path("a.bak").c_str());
  ASSERT_EQ(0, Run("kvzip delete a.zip '*'").status);
  EXPECT_EQ("", Run("kvzip list a.zip").out);
  EXPECT_NE(std::string::npos, Run("kvzip comment a.zip").out.find("kept comment"));
}

TEST_F(KvzipCommandsTest, DeleteWorksOnAnArchiveInAnotherFolder) {
  MakeSample();
  ASSERT_EQ(0, Run("mkdir -p far/my.dir && kvzip create far/my.dir/a.zip -r sample").status);
  RunResult deleted = Run("kvzip delete far/my.dir/a.zip sample/data.bin");
  ASSERT_EQ(0, deleted.status) << deleted.err;
  EXPECT_EQ(8u, Names(Run("unzip -Z1 far/my.dir/a.zip")).size()) << "6 files and 3 folders, less one";
  EXPECT_EQ(0, Run("unzip -t far/my.dir/a.zip").status);
  EXPECT_EQ("a.zip\n", Run("ls -A far/my.dir").out);
}

TEST_F(KvzipCommandsTest, AppendAddsNewNamesAndKeepsOldMembers) {
  MakeSample();
  ASSERT_EQ(0, Run("kvzip create a.zip sample/readme.txt").status);
  RunResult appended = Run("kvzip append a.zip -r sample/sub");
  ASSERT_EQ(0, appended.status) << appended.err;
  EXPECT_EQ((std::set<std::string>{"sample/readme.txt", "sample/sub/", "sample/sub/notes.txt", "sample/sub/deeper/",
                                   "sample/sub/deeper/table.csv"}),
            Names(Run("unzip -Z1 a.zip")));
  EXPECT_EQ(0, Run("unzip -t a.zip").status);

  // An existing name is left out and reported; the other new file goes in.
  WriteFile(Path("sample/readme.txt"), "changed");
  RunResult duplicate = Run("kvzip append a.zip sample/readme.txt sample/data.bin");
  EXPECT_EQ(1, duplicate.status);
  EXPECT_NE(std::string::npos, duplicate.err.find("Duplicate entry")) << duplicate.err;
  EXPECT_EQ(6u, Names(Run("unzip -Z1 a.zip")).size());
  EXPECT_EQ(0, Run("unzip -t a.zip").status);
  EXPECT_EQ(SomeText(20000, 94), Run("unzip -p a.zip sample/readme.txt").out);

  // Without paths, a new file whose name (without its folders) is a member's is left out too.
  ASSERT_EQ(0, Run("kvzip create j.zip -j sample/sub/notes.txt").status);
  RunResult junked = Run("kvzip append j.zip -j sample/readme.txt sample/sub/notes.txt");
  EXPECT_EQ(1, junked.status);
  EXPECT_NE(std::string::npos, junked.err.find("sample/sub/notes.txt: Duplicate entry")) << junked.err;
  EXPECT_EQ("notes.txt\nreadme.txt\n", Run("unzip -Z1 j.zip").out);
  EXPECT_EQ(0, Run("unzip -t j.zip").status);

  // Append makes the archive when it is missing, and -z sets the comment.
  RunResult fresh = Run("kvzip append b.zip -z 'new one' sample/data.bin");
  ASSERT_EQ(0, fresh.status) << fresh.err;
  EXPECT_NE(std::string::npos, Run("unzip -z b.zip").out.find("new one"));
  RunResult commented = Run("kvzip append b.zip -z 'second' sample/empty.txt");
  ASSERT_EQ(0, commented.status) << commented.err;
  EXPECT_NE(std::string::npos, Run("unzip -z b.zip").out.find("second"));
  EXPECT_EQ(0, Run("unzip -t b.zip").status);
}

TEST_F(KvzipCommandsTest, CommentsReachOtherTools) {
  MakeSample();
  ASSERT_EQ(0, Run("kvzip create a.zip -r sample").status);
  ASSERT_EQ(0, Run("kvzip comment a.zip -z 'archive words' sample/data.bin 'member words'").status);
  const char *kPython =
      "python3 -c 'import zipfile; z = zipfile.ZipFile(\"a.zip\"); "
      "print(z.comment.decode()); print(z.getinfo(\"sample/data.bin\").comment.decode()); "
      "print(z.testzip())'";
  EXPECT_EQ("archive words\nmember words\nNone\n", Run(kPython).out);
  std::map<std::string, std::string> comments;
  RunResult listed = Run("kvzip list -v a.zip");
  ParseKvzipVerbose(listed.out, &comments);
  EXPECT_EQ("member words", comments["sample/data.bin"]) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find("Comment: archive words"));

  // A shorter comment is the one found afterwards; removing it leaves none.
  ASSERT_EQ(0, Run("kvzip comment a.zip -z 'short'").status);
  EXPECT_EQ("short\n", Run("kvzip comment a.zip").out);
  ASSERT_EQ(0, Run("kvzip comment a.zip -z '' 'sample/*.bin' ''").status);
  EXPECT_EQ("", Run("kvzip comment a.zip").out);
  EXPECT_EQ(0, Run("unzip -t a.zip").status);
  EXPECT_EQ(1, Run("kvzip comment a.zip nothing 'x'").status);

  // A member is found by its exact name first, also when the name reads as a pattern.
  WriteFile(Path("br[1].txt"), "brackets");
  WriteFile(Path("br1.txt"), "plain");
  ASSERT_EQ(0, Run("kvzip create b.zip 'br[1].txt' br1.txt").status);
  ASSERT_EQ(0, Run("kvzip comment b.zip 'br[1].txt' 'exact'").status);
  EXPECT_EQ("exact\n\n",
            Run("python3 -c 'import zipfile; z = zipfile.ZipFile(\"b.zip\"); "
                "print(z.getinfo(\"br[1].txt\").comment.decode()); print(z.getinfo(\"br1.txt\").comment.decode())'")
                .out);
}

// Archives that name paths outside the target folder (written with Python's zipfile, which
// stores names as given).
TEST_F(KvzipCommandsTest, ExtractNeverWritesOutsideTheTargetFolder) {
  const char *kMake =
      "python3 -c 'import zipfile\n"
      "z = zipfile.ZipFile(\"evil.zip\", \"w\")\n"
      "for n in (\"../escaped.txt\", \"sub/../../escaped2.txt\", \"/tmp/kvzip-absolute.txt\", \"good.txt\"):\n"
      "    i = zipfile.ZipInfo(\"x\"); i.filename = n; z.writestr(i, \"payload\")\n"
      "z.close()'";
  ASSERT_EQ(0, Run(kMake).status);
  std::remove("/tmp/kvzip-absolute.txt");
  RunResult extracted = Run("mkdir -p box/inner && kvzip extract evil.zip -d box/inner");
  EXPECT_EQ(1, extracted.status) << extracted.err;
  EXPECT_EQ("payload", ReadFile(Path("box/inner/good.txt")));
  EXPECT_FALSE(FileExists(Path("box/escaped.txt")));
  EXPECT_FALSE(FileExists(Path("escaped2.txt")));
  EXPECT_FALSE(FileExists(Path("box/escaped2.txt")));
  EXPECT_FALSE(FileExists("/tmp/kvzip-absolute.txt"));
  EXPECT_EQ("good.txt\n", Run("cd box/inner && find . -type f | sed 's|^./||'").out);
}

TEST_F(KvzipCommandsTest, CreateReplacesAnArchiveOnlyWhenComplete) {
  MakeSample();
  ASSERT_EQ(0, Run("kvzip create a.zip sample/readme.txt").status);
  std::string before = ReadFile(Path("a.zip"));
  // Nothing to add: the old archive stays.
  RunResult empty = Run("kvzip create a.zip 'nothing*'");
  EXPECT_EQ(1, empty.status);
  EXPECT_EQ(before, ReadFile(Path("a.zip")));
  // A name that matches nothing is reported; the rest is archived.
  RunResult partly = Run("kvzip create a.zip sample/data.bin missing.txt");
  EXPECT_EQ(1, partly.status);
  EXPECT_NE(std::string::npos, partly.err.find("missing.txt")) << partly.err;
  EXPECT_EQ((std::set<std::string>{"sample/data.bin"}), Names(Run("unzip -Z1 a.zip")));
  // The archive never takes itself in, also when reached by another name.
  RunResult self = Run("kvzip create a.zip '*' ../$(basename $PWD)/a.zip sample/empty.txt");
  EXPECT_EQ(0, self.status) << self.err;
  EXPECT_EQ((std::set<std::string>{"sample/empty.txt"}), Names(Run("unzip -Z1 a.zip")));
  EXPECT_EQ("a.zip\n", Run("ls -A | grep -v sample").out);
}

TEST_F(KvzipCommandsTest, CreateStoresCleanNamesForDotDotPaths) {
  MakeSample();
  RunResult created = Run("mkdir w && cd w && kvzip create ../a.zip -r ../sample/sub");
  ASSERT_EQ(0, created.status) << created.err;
  EXPECT_EQ((std::set<std::string>{"sample/sub/", "sample/sub/notes.txt", "sample/sub/deeper/",
                                   "sample/sub/deeper/table.csv"}),
            Names(Run("unzip -Z1 a.zip")));
  EXPECT_EQ(0, Run("unzip -t a.zip").status);
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// A FIFO would block the archive forever; it is skipped and reported, the rest is archived.
TEST_F(KvzipCommandsTest, CreateSkipsSpecialFiles) {
  MakeSample();
  ASSERT_EQ(0, Run("mkfifo sample/pipe").status);
  RunResult created = Run("timeout 20 '" KV_KVZIP_EXE "' create a.zip -r sample");
  EXPECT_EQ(1, created.status) << created.err;
  EXPECT_NE(std::string::npos, created.err.find("sample/pipe: skipped: not a regular file")) << created.err;
  EXPECT_EQ(9u, Names(Run("unzip -Z1 a.zip")).size()) << "6 files and 3 folders";
  EXPECT_EQ(0, Run("unzip -t a.zip").status);
}

// A file pattern of 257 characters is taken, one of 258 is refused on its own: the
// operands after it are still archived.
TEST_F(KvzipCommandsTest, CreateRefusesOnlyTheOverLongFilePattern) {
  const std::string leaf(255, 'x');
  WriteFile(Path("d/" + leaf), "fits\n");
  WriteFile(Path("dd/" + leaf), "too long\n");
  WriteFile(Path("b.txt"), "short\n");
  // A name goes to the library as a name, however long; a wildcard past the expander's
  // limit is refused on its own.
  RunResult created = Run("kvzip create a.zip dd/" + leaf + " 'dd/" + leaf + "*' d/" + leaf + " b.txt");
  EXPECT_EQ(1, created.status) << created.err;
  EXPECT_EQ("kvzip: dd/" + leaf + "*: the file pattern is longer than 257 characters\n", created.err);
  EXPECT_EQ((std::set<std::string>{"dd/" + leaf, "d/" + leaf, "b.txt"}), Names(Run("unzip -Z1 a.zip")));
  EXPECT_EQ(0, Run("unzip -t a.zip").status);
}

// A member named like the archive, extracted where the archive lies, is refused.
TEST_F(KvzipCommandsTest, ExtractNeverOverwritesTheArchiveItself) {
  const char *kMake =
      "python3 -c 'import zipfile\n"
      "z = zipfile.ZipFile(\"self.zip\", \"w\")\n"
      "z.writestr(\"self.zip\", \"not an archive\")\n"
      "z.writestr(\"dir/self.zip\", \"also not\")\n"
      "z.writestr(\"other.txt\", \"fine\")\n"
      "z.close()'";
  ASSERT_EQ(0, Run(kMake).status);
  std::string before = ReadFile(Path("self.zip"));
  RunResult extracted = Run("kvzip extract self.zip");
  EXPECT_EQ(1, extracted.status) << extracted.err;
  EXPECT_NE(std::string::npos, extracted.err.find("self.zip: not extracted: it would overwrite the archive"))
      << extracted.err;
  EXPECT_EQ(before, ReadFile(Path("self.zip")));
  EXPECT_EQ("fine", ReadFile(Path("other.txt")));
  EXPECT_EQ("also not", ReadFile(Path("dir/self.zip")));

  RunResult junked = Run("kvzip extract self.zip -j 'dir/*'");
  EXPECT_EQ(1, junked.status) << junked.err;
  EXPECT_EQ(before, ReadFile(Path("self.zip")));
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// A member that inflates far past the size its records declare is refused by test and by
// extract, and no byte past the declared size is written.
TEST_F(KvzipCommandsTest, MembersExpandingPastTheirDeclaredSizeAreRefused) {
  const char *kMake =
      "python3 -c 'import zipfile, struct\n"
      "z = zipfile.ZipFile(\"bomb.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
      "z.writestr(\"zeros.bin\", bytes(4 << 20))\n"
      "z.writestr(\"ok.txt\", \"fine\")\n"
      "z.close()\n"
      "d = bytearray(open(\"bomb.zip\", \"rb\").read())\n"
      "struct.pack_into(\"<I\", d, d.find(b\"PK\\x01\\x02\") + 24, 1000)\n"
      "struct.pack_into(\"<I\", d, 22, 1000)\n"
      "open(\"bomb.zip\", \"wb\").write(d)'";
  ASSERT_EQ(0, Run(kMake).status);  // (unzip -t checks only the CRC, which is right here)

  RunResult tested = Run("kvzip test bomb.zip");
  EXPECT_EQ(1, tested.status);
  EXPECT_NE(std::string::npos, tested.err.find("zeros.bin: Invalid archive: expands past the 1000 bytes"))
      << tested.err;
  EXPECT_NE(std::string::npos, tested.out.find("2 members tested, 1 failed")) << tested.out;

  RunResult extracted = Run("kvzip extract bomb.zip -d out");
  EXPECT_EQ(1, extracted.status);
  EXPECT_NE(std::string::npos, extracted.err.find("zeros.bin")) << extracted.err;
  EXPECT_FALSE(FileExists(Path("out/zeros.bin")));
  EXPECT_EQ("fine", ReadFile(Path("out/ok.txt")));
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

using KvzipVerdictTest = KvzipTest;

TEST_F(KvzipVerdictTest, TestRefusesOverlappingMembersAsExtractDoes) {
  // 250 directory records that all point at one deflated member of 4 MB of zeros: a small
  // overlap bomb that would expand to 1 GB if every member were taken on trust.
  const char *kMake =
      "python3 -c 'import zipfile, struct\n"
      "z = zipfile.ZipFile(\"bomb.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
      "z.writestr(\"m000\", bytes(4 << 20))\n"
      "z.close()\n"
      "d = open(\"bomb.zip\", \"rb\").read()\n"
      "c = d.find(b\"PK\\x01\\x02\"); e = d.rfind(b\"PK\\x05\\x06\")\n"
      "rec = d[c:e]\n"
      "recs = b\"\".join(rec.replace(b\"m000\", (\"m%03d\" % i).encode()) for i in range(250))\n"
      "end = bytearray(d[e:e + 22])\n"
      "struct.pack_into(\"<HHII\", end, 8, 250, 250, len(recs), c)\n"
      "open(\"bomb.zip\", \"wb\").write(d[:c] + recs + bytes(end))'";
  ASSERT_EQ(0, Run(kMake).status);
  RunResult tested = Run("kvzip test bomb.zip");
  EXPECT_EQ(1, tested.status);
  EXPECT_NE(std::string::npos, tested.err.find("m001: Invalid archive: shares its position")) << tested.err;
  EXPECT_NE(std::string::npos, tested.out.find("250 members tested, 250 failed")) << tested.out;
  RunResult extracted = Run("kvzip extract bomb.zip -d out");
  EXPECT_EQ(1, extracted.status);
  EXPECT_FALSE(FileExists(Path("out/m001")));
}

TEST_F(KvzipVerdictTest, BrokenDirectoryStopsListTestAndExtract) {
  // One flipped bit in the directory offset puts it past the end of the file.
  const char *kMake =
      "python3 -c 'import zipfile, struct\n"
      "z = zipfile.ZipFile(\"b.zip\", \"w\")\n"
      "z.writestr(\"a.txt\", \"aa\"); z.writestr(\"b.txt\", \"bb\")\n"
      "z.close()\n"
      "d = bytearray(open(\"b.zip\", \"rb\").read()); e = d.rfind(b\"PK\\x05\\x06\")\n"
      "d[e + 18] ^= 0x10\n"
      "open(\"b.zip\", \"wb\").write(d)'";
  ASSERT_EQ(0, Run(kMake).status);
  const std::string before = ReadFile(Path("b.zip"));
  for (const char *command : {"kvzip list b.zip", "kvzip test b.zip", "kvzip extract b.zip -d out",
                              "kvzip delete b.zip a.txt", "kvzip comment b.zip -z note"}) {
    SCOPED_TRACE(command);
    RunResult r = Run(command);
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("Invalid archive: No central directory at offset")) << r.err;
    EXPECT_EQ(before, ReadFile(Path("b.zip")));
  }
  WriteFile(Path("c.txt"), "cc");
  EXPECT_EQ(2, Run("kvzip append b.zip c.txt").status);
  EXPECT_EQ(before, ReadFile(Path("b.zip")));
}

TEST_F(KvzipVerdictTest, ErrnoComesWithItsReason) {
  RunResult r = Run("kvzip list missing.zip");
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("errno = 2 (No such file or directory)")) << r.err;
}

TEST_F(KvzipCommandsTest, ModesAndUtf8NamesThroughCreateListAndExtract) {
  WriteFile(Path("in/run.sh"), "#!/bin/sh\n");
  WriteFile(Path("in/grüße.txt"), "utf-8");
  ASSERT_EQ(0, Run("chmod 755 in/run.sh && chmod 600 'in/grüße.txt'").status);
  ASSERT_EQ(0, Run("kvzip create a.zip -r in").status);
  const RunResult listing = Run("LC_ALL=C.UTF-8 kvzip list -v a.zip");
  EXPECT_NE(std::string::npos, listing.out.find("-rwxr-xr-x  in/run.sh")) << listing.out;
  EXPECT_NE(std::string::npos, listing.out.find("-rw-------  in/grüße.txt")) << listing.out;
  EXPECT_EQ((std::set<std::string>{"in/", "in/run.sh", "in/grüße.txt"}),
            Names(Run("LC_ALL=C.UTF-8 unzip -Z1 a.zip")));
  ASSERT_EQ(0, Run("kvzip extract a.zip -d out").status);
  EXPECT_EQ("755\n600\n", Run("stat -c %a out/in/run.sh 'out/in/grüße.txt'").out);
}

}  // namespace
}  // namespace kvtest
