// kvzip's selection and folder habits: -x in every command that takes it, append -u (a newer
// file replaces its member, an older one keeps it, a failing update keeps the old member),
// every folder stored by -r as zip -r stores them and made again by unzip and by kvzip with
// its mode and time, folder links named, and empty files stored. Info-ZIP, Python's zipfile
// and bsdtar judge the archives.
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "kvzip_runner.h"

namespace kvtest {
namespace {


class KvzipSelectionTest : public KvzipTest {
 protected:
  // Sets the modification time of `name` (a touch -d date).
  void Stamp(const std::string &name, const std::string &date) const {
    ASSERT_EQ(0, Run("touch -d '" + date + "' '" + name + "'").status);
  }
  // The folders of the tree, each with a trailing '/', as find sees them under `root`.
  std::set<std::string> Folders(const std::string &root) const;
};

const std::set<std::string> kSampleMembers = {"sample/readme.txt",     "sample/data.bin",
                                              "sample/empty.txt",      "sample/with blank.txt",
                                              "sample/sub/notes.txt",  "sample/sub/deeper/table.csv"};

// The folders that create -r stores of the sample, as zip -r does.
const std::set<std::string> kSampleFolders = {"sample/", "sample/sub/", "sample/sub/deeper/"};

std::set<std::string> With(std::set<std::string> names, const std::set<std::string> &more) {
  names.insert(more.begin(), more.end());
  return names;
}

std::set<std::string> Without(std::set<std::string> names, const std::set<std::string> &gone) {
  for (const std::string &name : gone) names.erase(name);
  return names;
}

// Each command with -x: the names it then touches (members listed, tested, extracted, or
// stored by create and append).
struct ExcludeCase {
  const char *command;   // run after a.zip of the sample was made
  const char *names;     // command whose output lines are the names touched
  std::set<std::string> expected;
};

TEST_F(KvzipSelectionTest, ExcludeLeavesOutMatchingNamesInEveryCommand) {
  const std::set<std::string> noText = Without(kSampleMembers, {"sample/readme.txt", "sample/empty.txt",
                                                                "sample/with blank.txt", "sample/sub/notes.txt"});
  const ExcludeCase kCases[] = {
      {"kvzip create b.zip -r sample -x '*.TXT'", "unzip -Z1 b.zip", With(noText, kSampleFolders)},
      // 'sample/sub/*' names the folders below sample/sub too, and "sample/sub/" itself.
      {"kvzip create b.zip -r sample -x 'sample/sub/*' -x '*.bin'", "unzip -Z1 b.zip",
       Without(With(kSampleMembers, {"sample/"}),
               {"sample/sub/notes.txt", "sample/sub/deeper/table.csv", "sample/data.bin"})},
      {"kvzip create b.zip -rj sample -xnotes.txt", "unzip -Z1 b.zip",
       {"readme.txt", "data.bin", "empty.txt", "with blank.txt", "table.csv"}},
      {"kvzip create b.zip sample/readme.txt && kvzip append b.zip -r sample -x '*.csv' -x 'sample/readme.txt'",
       // The folder whose one file is left out is stored all the same, as zip -r -x does.
       "unzip -Z1 b.zip", Without(With(kSampleMembers, kSampleFolders), {"sample/sub/deeper/table.csv"})},
      {"true", "kvzip list a.zip -x '*/sub/*'",
       Without(With(kSampleMembers, {"sample/"}), {"sample/sub/notes.txt", "sample/sub/deeper/table.csv"})},
      {"true", "kvzip list -v a.zip -x '*.txt' | grep sample/ | sed 's/.*  //'", With(noText, kSampleFolders)},
      {"kvzip extract a.zip -d out -x '*.bin' -x '*blank*'", "cd out && find . -type f | sed 's|^./||'",
       Without(kSampleMembers, {"sample/data.bin", "sample/with blank.txt"})},
      {"kvzip extract a.zip '*.txt' -d out -x '*/sub/*'", "cd out && find . -type f | sed 's|^./||'",
       {"sample/readme.txt", "sample/empty.txt", "sample/with blank.txt"}},
  };
  MakeSample();
  ASSERT_EQ(0, Run("kvzip create a.zip -r sample").status);
  for (const ExcludeCase &c : kCases) {
    SCOPED_TRACE(c.command);
    Run("rm -rf b.zip out");
    RunResult done = Run(c.command);
    EXPECT_EQ(0, done.status) << done.err;
    EXPECT_EQ(c.expected, Lines(Run(c.names).out));
  }
  // test counts and checks only the members left in.
  RunResult tested = Run("kvzip test a.zip -x '*.txt'");
  EXPECT_EQ(0, tested.status) << tested.err;
  EXPECT_EQ("a.zip: 5 members tested, no errors\n", tested.out) << "2 files and 3 folders";
  EXPECT_EQ(2, Run("kvzip delete a.zip -x x").status) << "delete takes no -x";
  EXPECT_EQ(2, Run("kvzip list a.zip -x ''").status);
}

TEST_F(KvzipSelectionTest, UpdateReplacesNewerFilesAndKeepsTheOthers) {
  WriteFile(Path("d/newer.txt"), "old newer");
  WriteFile(Path("d/older.txt"), "old older");
  WriteFile(Path("d/same.txt"), "same");
  Stamp("d/newer.txt", "2024-01-01 10:00");
  Stamp("d/older.txt", "2024-01-01 10:00");
  Stamp("d/same.txt", "2024-01-01 10:00");
  ASSERT_EQ(0, Run("kvzip create a.zip d").status);

  WriteFile(Path("d/newer.txt"), "new newer");
  Stamp("d/newer.txt", "2024-01-02 10:00");
  WriteFile(Path("d/older.txt"), "new older");
  Stamp("d/older.txt", "2023-01-01 10:00");
  WriteFile(Path("d/added.txt"), "added");
  RunResult updated = Run("kvzip append -u a.zip d");
  EXPECT_EQ(0, updated.status) << updated.err;
  EXPECT_EQ("kvzip: a.zip: 2 members kept: the files are not newer\n", updated.err);
  EXPECT_EQ("new newer", Run("unzip -p a.zip d/newer.txt").out);
  EXPECT_EQ("old older", Run("unzip -p a.zip d/older.txt").out);
  EXPECT_EQ("same", Run("unzip -p a.zip d/same.txt").out);
  EXPECT_EQ("added", Run("unzip -p a.zip d/added.txt").out);
  EXPECT_EQ((std::set<std::string>{"d/newer.txt", "d/older.txt", "d/same.txt", "d/added.txt"}),
            Lines(Run("unzip -Z1 a.zip").out));
  EXPECT_EQ(0, Run("unzip -t a.zip").status);
  EXPECT_EQ("a.zip\nd\n", Run("ls -A").out) << "no backup or temporary file is left";

  // Without -u a member of the same name stays and is reported as before.
  RunResult plain = Run("kvzip append a.zip d/newer.txt");
  EXPECT_EQ(1, plain.status);
  EXPECT_NE(std::string::npos, plain.err.find("Duplicate entry")) << plain.err;
}

// An update whose new file cannot go in keeps the old member; unzip -t judges the archive.
struct FailedUpdateCase {
  const char *name;
  const char *prepare;  // makes d/f.txt newer and impossible to add
  const char *update;   // the kvzip run
  int status;
  const char *message;
  bool needsNonRoot;  // permissions do not stop root
};

TEST_F(KvzipSelectionTest, FailingUpdateKeepsTheOldMember) {
  const FailedUpdateCase kCases[] = {
      {"new file of 3 GiB past the file-size limit", "truncate -s 3G d/f.txt",
       "ulimit -f 100 && kvzip append -u a.zip d/f.txt", 2, "a.zip: the update failed; the archive is as it was",
       false},
      {"archive grows past the file-size limit",
       "head -c 600000 /dev/urandom > d/f.txt && touch -d '+1 hour' d/f.txt",
       "ulimit -f 100 && kvzip append -u a.zip d/f.txt", 2, "a.zip: the update failed; the archive is as it was",
       false},
      {"unreadable new file", "echo new > d/f.txt && touch -d '+1 hour' d/f.txt && chmod 000 d/f.txt",
       "kvzip append -u a.zip d/f.txt", 1, "d/f.txt: Can't open file", true},
      {"read-only folder of the archive", "echo new > d/f.txt && touch -d '+1 hour' d/f.txt && chmod 555 .",
       "kvzip append -u a.zip d/f.txt", 2, "a.zip: ", true},
  };
  for (const FailedUpdateCase &c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && geteuid() == 0) continue;
    Run("chmod 755 . ; chmod -R u+rw d ; rm -rf a.zip d");
    WriteFile(Path("d/f.txt"), "old member");
    Stamp("d/f.txt", "2024-01-01 10:00");
    ASSERT_EQ(0, Run("kvzip create a.zip d/f.txt").status);
    ASSERT_EQ(0, Run(c.prepare).status);
    RunResult updated = Run(c.update);
    Run("chmod 755 .");
    EXPECT_EQ(c.status, updated.status) << updated.err;
    EXPECT_NE(std::string::npos, updated.err.find(c.message)) << updated.err;
    EXPECT_EQ("old member", Run("unzip -p a.zip d/f.txt").out);
    EXPECT_EQ(0, Run("unzip -t a.zip").status);
    EXPECT_EQ("a.zip\nd\n", Run("ls -A").out) << "no backup or temporary file is left";
  }
  Run("chmod -R u+rw d");
}

std::set<std::string> KvzipSelectionTest::Folders(const std::string &root) const {
  return Lines(Run("cd '" + root + "' && find . -mindepth 1 -type d | sed 's|^./||; s|$|/|'").out);
}

// The lines of `text` in their order.
std::vector<std::string> InOrder(const std::string &text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST_F(KvzipSelectionTest, FolderTreesRoundTripThroughZipAndUnzip) {
  ASSERT_EQ(0, Run("mkdir -p t/a/empty t/b/c/d t/full t/'with blank' && chmod 700 t/a/empty").status);
  WriteFile(Path("t/full/f.txt"), "f");
  WriteFile(Path("t/a/g.txt"), "g");
  // Non-empty folders with their own modes and times, set after their files were written.
  ASSERT_EQ(0, Run("chmod 750 t/a && chmod 711 t/full && touch -d '2020-02-03 04:05:06' t/a t/full t").status);
  const std::set<std::string> folders = Folders("t");

  // kvzip create -r stores every folder, the FILE folder too, as "name/" members: the names
  // zip -r stores.
  RunResult created = Run("kvzip create a.zip -r t");
  ASSERT_EQ(0, created.status) << created.err;
  ASSERT_EQ(0, Run("zip -qr z.zip t").status);
  const std::set<std::string> names = Lines(Run("unzip -Z1 a.zip").out);
  EXPECT_EQ(Lines(Run("unzip -Z1 z.zip").out), names);
  EXPECT_EQ((std::set<std::string>{"t/", "t/a/", "t/a/empty/", "t/b/", "t/b/c/", "t/b/c/d/", "t/full/",
                                   "t/with blank/", "t/a/g.txt", "t/full/f.txt"}),
            names);
  // A folder's member comes before the members inside it.
  std::set<std::string> seen;
  for (const std::string &name : InOrder(Run("unzip -Z1 a.zip").out)) {
    const std::string parent = name.substr(0, name.find_last_of('/', name.size() - 2) + 1);
    EXPECT_TRUE(parent.empty() || seen.count(parent) != 0) << name << " before " << parent;
    seen.insert(name);
  }
  EXPECT_EQ(0, Run("unzip -t a.zip").status);
  EXPECT_NE(std::string::npos, Run("zipinfo a.zip").out.find("drwx------  2.0 unx        0 bx stor")) << Run("zipinfo a.zip").out;
  EXPECT_EQ("True True\n", Run("python3 -c 'import zipfile; z = zipfile.ZipFile(\"a.zip\"); "
                               "print(z.getinfo(\"t/b/c/d/\").is_dir(), z.testzip() is None)'")
                               .out);
  EXPECT_EQ(0, Run("bsdtar -tf a.zip >/dev/null").status);
  // unzip makes every folder again with its mode and time, the non-empty ones too.
  ASSERT_EQ(0, Run("mkdir u && cd u && unzip -q ../a.zip").status);
  EXPECT_EQ(folders, Folders("u/t"));
  const std::string stamps = "stat -c '%n %a %Y' t t/a t/a/empty t/full t/b/c";
  EXPECT_EQ(Run(stamps).out, Run("cd u && " + stamps).out);
  // and kvzip makes them again from its own archive.
  ASSERT_EQ(0, Run("kvzip extract a.zip -d k").status);
  EXPECT_EQ(folders, Folders("k/t"));
  EXPECT_EQ(Run(stamps).out, Run("cd k && " + stamps).out);

  // The reverse: kvzip extract makes all the folders of zip -r.
  RunResult extracted = Run("kvzip extract z.zip -d z");
  ASSERT_EQ(0, extracted.status) << extracted.err;
  EXPECT_EQ(folders, Folders("z/t"));

  // -x leaves folders out; appending the tree again adds no folder twice.
  ASSERT_EQ(0, Run("kvzip create x.zip -r t -x 't/b/*'").status);
  EXPECT_EQ((std::set<std::string>{"t/", "t/a/", "t/a/empty/", "t/full/", "t/with blank/", "t/a/g.txt",
                                   "t/full/f.txt"}),
            Lines(Run("unzip -Z1 x.zip").out));
  ASSERT_EQ(0, Run("kvzip append -u x.zip -r t").status);
  EXPECT_EQ(names, Lines(Run("unzip -Z1 x.zip").out));
  EXPECT_EQ(names.size(), InOrder(Run("unzip -Z1 x.zip").out).size()) << "no name twice";
  ASSERT_EQ(0, Run("kvzip append x.zip -r t/b").status);
  EXPECT_EQ(names.size(), InOrder(Run("unzip -Z1 x.zip").out).size()) << "no name twice";
  // A tree of empty folders alone is an archive of folders; -j stores no folder.
  ASSERT_EQ(0, Run("kvzip create e.zip -r t/b").status);
  EXPECT_EQ("t/b/\nt/b/c/\nt/b/c/d/\n", Run("unzip -Z1 e.zip").out);
  EXPECT_EQ(1, Run("kvzip create j.zip -rj t/b").status);
  ASSERT_EQ(0, Run("kvzip create j.zip -rj t/full").status);
  EXPECT_EQ("f.txt\n", Run("unzip -Z1 j.zip").out);
}

TEST_F(KvzipSelectionTest, FolderLinksAreNamedAndNotFollowed) {
  WriteFile(Path("t/real/f.txt"), "f");
  ASSERT_EQ(0, Run("ln -s real t/link && ln -s .. t/real/loop && ln -s f.txt t/real/file-link").status);
  RunResult created = Run("timeout 20 \"$KVZIP\" create a.zip -r t");
  EXPECT_EQ(0, created.status) << created.err;
  EXPECT_EQ("kvzip: t/link: skipped: a link to a folder is not followed\n"
            "kvzip: t/real/loop: skipped: a link to a folder is not followed\n",
            created.err);
  // A link to a file is stored as the file.
  EXPECT_EQ((std::set<std::string>{"t/", "t/real/", "t/real/f.txt", "t/real/file-link"}),
            Lines(Run("unzip -Z1 a.zip").out));
  // A wildcard with -r names the links below its folder too.
  RunResult wild = Run("cd t && timeout 20 \"$KVZIP\" create ../w.zip -r '*.txt'");
  EXPECT_EQ(0, wild.status) << wild.err;
  EXPECT_NE(std::string::npos, wild.err.find("kvzip: link: skipped: a link to a folder is not followed")) << wild.err;
}

TEST_F(KvzipSelectionTest, EmptyFilesAreStoredAndListShowsTheSaving) {
  WriteFile(Path("d/empty"), "");
  WriteFile(Path("d/text.txt"), SomeText(21092, 114));
  for (const char *level : {"", "-9"}) {
    SCOPED_TRACE(level);
    Run("rm -f a.zip");
    ASSERT_EQ(0, Run(std::string("kvzip create a.zip d ") + level).status);
    Listing theirs = ParseUnzipVerbose(Run("unzip -v a.zip").out);
    ASSERT_EQ(1u, theirs.count("d/empty"));
    EXPECT_EQ(0, theirs["d/empty"].compressed);
    EXPECT_NE(std::string::npos, Run("zipinfo a.zip d/empty").out.find(" stor ")) << "method 0";
    RunResult listed = Run("kvzip list -v a.zip");
    Listing ours = ParseKvzipVerbose(listed.out);
    EXPECT_EQ(theirs, ours) << listed.out;
    EXPECT_EQ("0%", ours["d/empty"].saving);
    EXPECT_NE(std::string::npos, listed.out.find("Stored      0%")) << listed.out;
    EXPECT_EQ(0, Run("unzip -t a.zip").status);
  }
}

// Files that deflate does not shrink (a tiny one, random bytes) are stored, as zip stores
// them; the others are deflated; -0 stores all. Create and append alike, and the archive is
// the same for one thread and many. (zip decides so only on what it reads in one go: a
// random file of 64 KiB it deflates to a few bytes more, which kvzip stores.)
TEST_F(KvzipSelectionTest, FilesThatDeflateDoesNotShrinkAreStoredAsZipStoresThem) {
  WriteFile(Path("d/tiny.txt"), "hello world\n");
  WriteFile(Path("d/random.bin"), RandomBytes(64 * 1024, 21));
  WriteFile(Path("d/small.bin"), RandomBytes(5000, 24));
  WriteFile(Path("d/text.txt"), SomeText(30000, 22));
  // "name method" of every member, as Python's zipfile reads the directory, in name order.
  const std::string methods =
      "python3 -c \"import zipfile,sys\n"
      "for i in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.filename): "
      "print(i.filename, i.compress_type)\" ";
  ASSERT_EQ(0, Run("zip -q z.zip d/tiny.txt d/small.bin d/text.txt").status);
  ASSERT_EQ("d/small.bin 0\nd/text.txt 8\nd/tiny.txt 0\n", Run(methods + "z.zip").out) << "zip's choice";
  const std::string kExpected = "d/random.bin 0\nd/small.bin 0\nd/text.txt 8\nd/tiny.txt 0\n";
  struct Case {
    const char *options;
    const char *expected;
  } const kCases[] = {
      {"", kExpected.c_str()},
      {"-9", kExpected.c_str()},
      {"-1", kExpected.c_str()},
      {"-0", "d/random.bin 0\nd/small.bin 0\nd/text.txt 0\nd/tiny.txt 0\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.options);
    Run("rm -f one.zip many.zip");
    ASSERT_EQ(0, Run(std::string("kvzip create one.zip d -T 1 ") + c.options).status);
    ASSERT_EQ(0, Run(std::string("kvzip create many.zip d -T 8 ") + c.options).status);
    EXPECT_EQ(c.expected, Run(methods + "one.zip").out);
    EXPECT_EQ(0, Run("cmp one.zip many.zip").status) << "the archive depends on the threads";
    EXPECT_EQ("", OtherToolsComplaint(Path("one.zip")));
  }

  // append adds by the same rule, and append -u replaces a member so.
  ASSERT_EQ(0, Run("rm one.zip && kvzip create one.zip d").status);
  WriteFile(Path("e/note.txt"), "hi\n");
  WriteFile(Path("e/more.txt"), SomeText(3000, 25));
  ASSERT_EQ(0, Run("kvzip append one.zip e").status);
  WriteFile(Path("d/text.txt"), RandomBytes(5000, 23));
  Stamp(Path("d/text.txt"), "tomorrow");
  ASSERT_EQ(0, Run("kvzip append -u one.zip d/text.txt").status);
  EXPECT_EQ("d/random.bin 0\nd/small.bin 0\nd/text.txt 0\nd/tiny.txt 0\ne/more.txt 8\ne/note.txt 0\n",
            Run(methods + "one.zip").out);
  EXPECT_EQ(0, Run("unzip -t one.zip").status);
}

}  // namespace
}  // namespace kvtest
