// kvzip and names and links: a FILE is a name of any bytes (quotes, commas, blanks, a leading
// '-', wildcard characters of a name that exists) through create, append, extract and
// delete; create -y and append -y store symbolic links as links, as zip -y does, and unzip
// and bsdtar make them again; without -y a dangling link is skipped with a notice.
#include <string>
#include <vector>

#include "commands.h"
#include "kvzip_runner.h"

namespace kvtest {
namespace {

class KvzipLinksTest : public KvzipTest {
 protected:
  // A home-like folder: a file, a link to it, a link to a folder, a dangling link.
  void MakeHome() {
    WriteFile(Path("home/notes.txt"), SomeText(3000, 5));
    WriteFile(Path("home/sub/inner.txt"), "inner\n");
    ASSERT_EQ(0, Run("cd home && ln -s notes.txt file-link && ln -s sub folder-link && ln -s ../nowhere dangling").status);
  }
  // Every member of `archive` as Python's zipfile reads it: name, Unix mode, method, data.
  std::string Members(const std::string &archive) const {
    return Run("python3 -c 'import sys, zipfile\n"
               "z = zipfile.ZipFile(sys.argv[1])\n"
               "for i in z.infolist():\n"
               "  print(i.filename, oct(i.external_attr >> 16), i.compress_type, z.read(i)[:12])' " +
               ShellQuote(archive))
        .out;
  }
};

// The names that only a name, never a pattern list, can carry.
const std::vector<std::string> kOddNames = {"a \"quoted\" name.txt", "one,two.txt", " blanks  around ",
                                            "-leading dash", "star*", "[set]?"};

std::string Quoted(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += " " + ShellQuote(name);
  return text;
}

TEST_F(KvzipLinksTest, AnyNameGoesThroughCreateAppendExtractAndDelete) {
  for (const std::string &name : kOddNames) WriteFile(Path(name), "data of " + name + "\n");
  WriteFile(Path("starry"), "a wildcard would take me\n");
  WriteFile(Path("s"), "and me\n");
  RunResult created = Run("kvzip create a.zip --" + Quoted({kOddNames.begin(), kOddNames.begin() + 3}));
  ASSERT_EQ(0, created.status) << created.err;
  RunResult appended = Run("kvzip append a.zip --" + Quoted({kOddNames.begin() + 3, kOddNames.end()}));
  ASSERT_EQ(0, appended.status) << appended.err;
  std::string names;
  for (const std::string &name : kOddNames) names += name + "\n";
  EXPECT_EQ(names, Run("unzip -Z1 a.zip").out);
  EXPECT_EQ("", OtherToolsComplaint(Path("a.zip")));

  RunResult extracted = Run("kvzip extract a.zip -d out");
  ASSERT_EQ(0, extracted.status) << extracted.err;
  for (const std::string &name : kOddNames) EXPECT_EQ("data of " + name + "\n", ReadFile(Path("out/" + name))) << name;

  // A folder of such a name is walked with -r; its files keep their names.
  WriteFile(Path("we\"ird, dir/-x"), "x\n");
  WriteFile(Path("we\"ird, dir/b c/d,e"), "d\n");
  RunResult tree = Run("kvzip create t.zip -r 'we\"ird, dir'");
  ASSERT_EQ(0, tree.status) << tree.err;
  EXPECT_EQ("we\"ird, dir/\nwe\"ird, dir/-x\nwe\"ird, dir/b c/\nwe\"ird, dir/b c/d,e\n", Run("unzip -Z1 t.zip").out);

  RunResult deleted = Run("kvzip delete a.zip 'a \"quoted\" name.txt' 'one,two.txt'");
  ASSERT_EQ(0, deleted.status) << deleted.err;
  EXPECT_EQ(std::string(" blanks  around \n-leading dash\nstar*\n[set]?\n"), Run("unzip -Z1 a.zip").out);
}

TEST_F(KvzipLinksTest, AWildcardThatNamesNoFileIsStillAPattern) {
  WriteFile(Path("d/one.txt"), "1");
  WriteFile(Path("d/two.txt"), "2");
  WriteFile(Path("d/other.dat"), "3");
  ASSERT_EQ(0, Run("kvzip create a.zip 'd/*.txt'").status);
  EXPECT_EQ("d/one.txt\nd/two.txt\n", Run("unzip -Z1 a.zip").out);
  RunResult none = Run("kvzip create b.zip 'd/*.none' d/other.dat");
  EXPECT_EQ(1, none.status);
  EXPECT_EQ("kvzip: d/*.none: no file matches\n", none.err);
}

TEST_F(KvzipLinksTest, CreateAndAppendWithYStoreLinksAsZipDoes) {
  MakeHome();
  RunResult created = Run("kvzip create -ry y.zip home");
  ASSERT_EQ(0, created.status) << created.err;
  EXPECT_EQ("home/ 0o40755 0 b''\n"
            "home/dangling 0o120777 0 b'../nowhere'\n"
            "home/file-link 0o120777 0 b'notes.txt'\n"
            "home/folder-link 0o120777 0 b'sub'\n"
            "home/notes.txt 0o100644 8 b'" + SomeText(3000, 5).substr(0, 12) + "'\n"
            "home/sub/ 0o40755 0 b''\n"
            "home/sub/inner.txt 0o100644 0 b'inner\\n'\n",
            Members(Path("y.zip")));
  EXPECT_EQ("", OtherToolsComplaint(Path("y.zip")));
  // zip -ry stores the same links.
  ASSERT_EQ(0, Run("zip -qry z.zip home").status);
  std::string ours, theirs;
  for (const std::string &line : Lines(Members(Path("y.zip"))))
    if (line.find("0o120777") != std::string::npos) ours += line + "\n";
  for (const std::string &line : Lines(Members(Path("z.zip"))))
    if (line.find("0o120777") != std::string::npos) theirs += line + "\n";
  EXPECT_EQ(theirs, ours);

  // Links named on the command line, one appended to an archive.
  ASSERT_EQ(0, Run("kvzip create -y l.zip home/folder-link home/dangling").status);
  RunResult appended = Run("kvzip append -y l.zip ./home/file-link");
  ASSERT_EQ(0, appended.status) << appended.err;
  EXPECT_EQ("home/folder-link 0o120777 0 b'sub'\n"
            "home/dangling 0o120777 0 b'../nowhere'\n"
            "home/file-link 0o120777 0 b'notes.txt'\n",
            Members(Path("l.zip")));

  // append -uy goes by the link's own time, not by its target's.
  ASSERT_EQ(0, Run("touch -h -d '2020-01-01 10:00' home/file-link && kvzip create -y u.zip home/file-link").status);
  ASSERT_EQ(0, Run("touch -d '+1 hour' home/notes.txt").status);
  RunResult kept = Run("kvzip append -uy u.zip home/file-link");
  EXPECT_EQ(0, kept.status) << kept.err;
  EXPECT_EQ("kvzip: u.zip: 1 member kept: the files are not newer\n", kept.err);
  ASSERT_EQ(0, Run("rm home/file-link && ln -s sub/inner.txt home/file-link").status);
  RunResult replaced = Run("kvzip append -uy u.zip home/file-link");
  EXPECT_EQ(0, replaced.status) << replaced.err;
  EXPECT_EQ("home/file-link 0o120777 0 b'sub/inner.tx'\n", Members(Path("u.zip")));

  // unzip and bsdtar make the links again.
  for (const std::string tool : {"unzip -q", "bsdtar -xf"}) {
    SCOPED_TRACE(tool);
    const std::string out = "out-" + tool.substr(0, 5);
    ASSERT_EQ(0, Run("mkdir " + out + " && cd " + out + " && " + tool + " ../y.zip").status);
    EXPECT_EQ("../nowhere\nnotes.txt\nsub\n",
              Run("cd " + out + "/home && readlink dangling file-link folder-link").out);
    EXPECT_EQ("inner\n", ReadFile(Path(out + "/home/folder-link/inner.txt")));
  }
}

TEST_F(KvzipLinksTest, WithoutYADanglingLinkIsSkippedWithANotice) {
  MakeHome();
  RunResult tree = Run("kvzip create -r n.zip home");
  EXPECT_EQ(1, tree.status);
  EXPECT_EQ("kvzip: home/dangling: skipped: the link points to nothing (-y stores links as links)\n"
            "kvzip: home/folder-link: skipped: a link to a folder is not followed\n",
            tree.err);
  // A link to a file is stored as the file.
  EXPECT_EQ("home/ 0o40755 0 b''\n"
            "home/file-link 0o100644 8 b'" + SomeText(3000, 5).substr(0, 12) + "'\n"
            "home/notes.txt 0o100644 8 b'" + SomeText(3000, 5).substr(0, 12) + "'\n"
            "home/sub/ 0o40755 0 b''\n"
            "home/sub/inner.txt 0o100644 0 b'inner\\n'\n",
            Members(Path("n.zip")));

  RunResult named = Run("kvzip create d.zip home/dangling home/notes.txt");
  EXPECT_EQ(1, named.status);
  EXPECT_EQ("kvzip: home/dangling: skipped: the link points to nothing (-y stores links as links)\n", named.err);
  EXPECT_EQ("home/notes.txt\n", Run("unzip -Z1 d.zip").out);
  // Left out by -x, it is not named.
  RunResult excluded = Run("kvzip create x.zip -r home -x home/dangling");
  EXPECT_EQ(0, excluded.status) << excluded.err;
  EXPECT_EQ("kvzip: home/folder-link: skipped: a link to a folder is not followed\n", excluded.err);
}

}  // namespace
}  // namespace kvtest
