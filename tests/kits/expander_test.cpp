// Tests of the wildcard expander and the directory search beneath it, on real folders.
#include "kits/expander.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvzip32.h"
#include "storage/allocation.h"
#include "storage/directory_search.h"
#include "storage/host_files.h"
#include "host_table_guard.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Expand(KVExpander &expander) {
  std::vector<std::string> names;
  while (const char *name = expander.GetNextFile()) {
    names.push_back(name);
    if (names.size() > 1000) break;  // a runaway expansion fails the test instead of hanging
  }
  return names;
}

std::vector<std::string> Expand(const std::string &pattern, int32_t traverse = 0,
                                int32_t caseMode = KV_MIXED_NOCASE) {
  KVExpander expander(pattern.c_str(), traverse, caseMode);
  return Expand(expander);
}

// A fresh folder holding:
//   a.frm  b.FRM  c.txt  input1.dat  input2.dat  inputx.txt  "has blank.txt"  .hidden.frm
//   frm.frm/ (a folder that fits *.frm) holding q.frm
//   sub/x.frm  sub/deeper/y.frm  sub/deeper/w.zzz  sub2/z.frm
//   link -> sub (a link to a folder; never followed)   loop -> . (a link back up)
//   file.lnk -> a.frm (a link to a file; a file)
class ExpanderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    made = std::make_unique<kvtest::TempFolder>("kv_expander");
    ASSERT_TRUE(made->Made());
    root = made->Text();
    for (const char *file : {"a.frm", "b.FRM", "c.txt", "input1.dat", "input2.dat",
                             "inputx.txt", "has blank.txt", ".hidden.frm", "frm.frm/q.frm",
                             "sub/x.frm", "sub/deeper/y.frm", "sub/deeper/w.zzz", "sub2/z.frm"}) {
      fs::path path = fs::path(root) / file;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << file;
    }
    fs::create_directory_symlink("sub", fs::path(root) / "link");
    fs::create_directory_symlink(".", fs::path(root) / "loop");
    fs::create_symlink("a.frm", fs::path(root) / "file.lnk");
  }
  std::string In(const std::string &name) const { return root + "/" + name; }
  std::unique_ptr<kvtest::TempFolder> made;
  std::string root;
};

TEST_F(ExpanderTest, PatternsInTurnWithoutPathPart) {
  char previous[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
  ASSERT_EQ(0, chdir(root.c_str()));
  std::vector<std::string> names = Expand("*.frm, input*.dat");
  ASSERT_EQ(0, chdir(previous));
  // Byte order within each pattern; the folder frm.frm is never returned, and b.FRM
  // does not fit *.frm, as Linux names are case-sensitive.
  EXPECT_EQ((std::vector<std::string>{".hidden.frm", "a.frm", "input1.dat", "input2.dat"}),
            names);
}

TEST_F(ExpanderTest, CuttingTheList) {
  struct Case {
    const char *what;
    std::string pattern;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {"path part kept", In("*.txt"), {In("c.txt"), In("has blank.txt"), In("inputx.txt")}},
      {"a quoted pattern keeps its blank and loses its quotes",
       "\"" + In("has blank.txt") + "\" " + In("c.txt"), {In("has blank.txt"), In("c.txt")}},
      {"an unquoted blank cuts", In("has blank.txt"), {}},
      {"tabs and commas between", In("c.txt") + "\t,," + In("a.frm"), {In("c.txt"), In("a.frm")}},
      {"an unclosed quote runs to the end", "\"" + In("has blank.txt"), {In("has blank.txt")}},
      {"blanks and commas only", " , ,\t ", {}},
      {"empty list", "", {}},
      {"an empty pair of quotes ends the expansion", "\"\" " + In("c.txt"), {}},
      {"a missing file yields nothing, the next goes on",
       In("nope.txt") + " " + In("missing/*.txt") + " " + In("c.txt"), {In("c.txt")}},
      {"names are matched with their case", In("A.FRM") + "," + In("b.FRM") + "," + In("C.TXT"),
       {In("b.FRM")}},
      {"so are patterns", In("*.FRM") + " " + In("?.frm"), {In("b.FRM"), In("a.frm")}},
      {"a link to a file is a file", In("*.lnk"), {In("file.lnk")}},
      {"folders never come out", In("frm.frm"), {}},
      {"*.* finds every file", In("input*.*"), {In("input1.dat"), In("input2.dat"),
                                                In("inputx.txt")}},
      {"a backslash path part is kept as written", root + "\\c.txt", {root + "\\c.txt"}},
  };
  for (const Case &c : kCases) EXPECT_EQ(c.names, Expand(c.pattern)) << c.what;
}

TEST_F(ExpanderTest, Traversal) {
  struct Case {
    const char *what;
    std::string pattern;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {"own folder first, then each subfolder depth first in byte order",
       In("*.frm"),
       {In(".hidden.frm"), In("a.frm"), In("frm.frm/q.frm"), In("sub/x.frm"),
        In("sub/deeper/y.frm"), In("sub2/z.frm")}},
      {"no match in its own folder still expands below", In("*.zzz"), {In("sub/deeper/w.zzz")}},
      {"a subfolder's pattern is joined with a slash", root + "\\*.zzz",
       {root + "\\sub/deeper/w.zzz"}},
      {"then the next pattern", In("*.zzz") + " " + In("c.txt"),
       {In("sub/deeper/w.zzz"), In("c.txt")}},
  };
  for (const Case &c : kCases) EXPECT_EQ(c.names, Expand(c.pattern, 1)) << c.what;
}

TEST_F(ExpanderTest, NameCaseModes) {
  struct Case {
    int32_t mode;
    std::string pattern;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {KV_UPPER, "sub/*.frm", {"SUB/X.FRM", "SUB/DEEPER/Y.FRM"}},
      {KV_LOWER, "SUB/*.frm", {"sub/x.frm", "sub/deeper/y.frm"}},
      {KV_MIXED, "SUB/*.frm", {"SUB/x.frm", "SUB/deeper/y.frm"}},
      {KV_MIXED_NOCASE, "Sub/*.frm", {"Sub/x.frm", "Sub/deeper/y.frm"}},
  };
  char previous[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
  ASSERT_EQ(0, chdir(root.c_str()));
  // The folder is "sub"; on Linux "SUB/" reaches no folder, so those patterns need the real one.
  for (const Case &c : kCases) {
    std::string pattern = c.pattern;
    if (c.mode == KV_LOWER || c.mode == KV_MIXED) {
      fs::create_directory_symlink("sub", "SUB");
    }
    if (c.mode == KV_MIXED_NOCASE) fs::create_directory_symlink("sub", "Sub");
    std::vector<std::string> names = Expand(pattern, 1, c.mode);
    std::error_code ignored;
    fs::remove("SUB", ignored);
    fs::remove("Sub", ignored);
    EXPECT_EQ(c.names, names) << "mode " << c.mode;
  }
  ASSERT_EQ(0, chdir(previous));
}

// Linux names are case-sensitive: of Zfile and zfile, each name finds its own file only,
// and a pattern finds both only where its letters allow either.
TEST_F(ExpanderTest, NamesDifferingOnlyInCaseAreTwoFiles) {
  std::ofstream(In("Zfile")) << "Z\n";
  std::ofstream(In("zfile")) << "z\n";
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {In("Zfile"), {In("Zfile")}},
      {In("zfile"), {In("zfile")}},
      {In("Z*"), {In("Zfile")}},
      {In("?file"), {In("Zfile"), In("zfile")}},
      {In("*file"), {In("Zfile"), In("zfile")}},
      {In("ZFILE"), {}},
  };
  for (const Case &c : kCases) EXPECT_EQ(c.names, Expand(c.pattern)) << c.pattern;
}

TEST_F(ExpanderTest, PatternLengthLimit) {
  // Stars match empty runs, so padding with them keeps the match.
  std::string prefix = root + "/";
  std::string longest =
      prefix + std::string(KVExpander::kMaxPatternLength - prefix.size() - 5, '*') + "a.frm";
  ASSERT_EQ(257u, longest.size());
  EXPECT_EQ((std::vector<std::string>{In("a.frm")}), Expand(longest));
  std::string tooLong = prefix + "*" + longest.substr(prefix.size());
  ASSERT_EQ(258u, tooLong.size());
  KVExpander expander((tooLong + " " + In("c.txt")).c_str(), 0, KV_MIXED_NOCASE);
  EXPECT_EQ(nullptr, expander.GetNextFile());
  EXPECT_EQ(nullptr, expander.GetNextFile());  // the list stays as it was: still the end
  // A long pattern after a good one ends the expansion there.
  EXPECT_EQ((std::vector<std::string>{In("c.txt")}), Expand(In("c.txt") + " " + tooLong + " " +
                                                            In("a.frm")));
}

TEST_F(ExpanderTest, EndIsReportedAgainAndAgain) {
  KVExpander expander(In("c.txt").c_str(), 1, KV_MIXED_NOCASE);
  EXPECT_EQ(In("c.txt"), std::string(expander.GetNextFile()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nullptr, expander.GetNextFile());
}

TEST_F(ExpanderTest, CustomDelimiters) {
  std::string pattern = In("has blank.txt") + ";" + In("c.txt");
  KVExpander expander(pattern.c_str(), ";", 0, KV_MIXED_NOCASE);
  EXPECT_EQ((std::vector<std::string>{In("has blank.txt"), In("c.txt")}), Expand(expander));
  // With the default set the blank cuts and the semicolon does not: "<root>/has" and
  // "blank.txt;<root>/c.txt" name no file.
  KVExpander defaults(pattern.c_str(), nullptr, 0, KV_MIXED_NOCASE);
  EXPECT_EQ(std::vector<std::string>{}, Expand(defaults));
}

TEST_F(ExpanderTest, DeletingInTheMiddleClosesEverything) {
  // Stop inside a child expander's folder; the destructor must release the whole chain.
  auto *expander = new KVExpander(In("*.frm").c_str(), 1, KV_MIXED_NOCASE);
  for (int i = 0; i < 5; ++i) ASSERT_NE(nullptr, expander->GetNextFile());
  delete expander;
}

// ---- The directory search ----

TEST(DirectorySearchTest, NamePatterns) {
  struct Case {
    const char *pattern;
    const char *name;
    bool match;
  };
  constexpr Case kCases[] = {
      {"*", "anything", true},        {"*", ".hidden", true},        {"*.*", "noext", true},
      {"*.*", "a.b.c", true},         {"*.*", "Zfile", true},        {"a?c", "abc", true},
      {"a?c", "ac", false},           {"?", "", false},              {"readme.*", "readme", true},
      {"readme.*", "readme.txt", true}, {"readme.*", "readme2", false},
      {"*.txt", "a.txt.bak", false},  {"a*b*c", "aXbYc", true},      {"a*b", "ab", true},
      {"a*b", "abba", false},         {"*a", "bab", false},          {".*", ".x", true},
      {".*", "x", false},             {"", "x", false},              {"[a]", "a", false},
      {"[a]", "[a]", true},           {"**x", "x", true},            {"*\xC4*", "\xE4", false},
      {"*", ".", true},               {"*.*", "..", true},
      // Linux names are case-sensitive: literal characters match with their case.
      {"*.TXT", "a.txt", false},      {"*.txt", "A.TXT", false},     {"*.TXT", "A.TXT", true},
      {"a?c", "ABC", false},          {"A?C", "AbC", true},          {"Zfile", "zfile", false},
      {"Zfile", "Zfile", true},       {"Readme.*", "Readme", true},  {"readme.*", "README", false},
      {"[a]", "[A]", false},
  };
  for (const Case &c : kCases)
    EXPECT_EQ(c.match, KVDirectorySearch::MatchName(c.pattern, c.name))
        << c.pattern << " vs " << c.name;
}

TEST_F(ExpanderTest, SearchDeliversByteOrderAndKinds) {
  KVDirectorySearch search;
  EXPECT_FALSE(search.IsOpen());
  EXPECT_STREQ("", search.GetFileName());
  ASSERT_TRUE(search.FindFirst(In("*.*").c_str()));
  struct Seen {
    std::string name;
    bool directory, link;
    bool operator==(const Seen &) const = default;
  };
  std::vector<Seen> seen;
  do {
    seen.push_back({search.GetFileName(), search.IsDirectory(), search.IsSymbolicLink()});
  } while (search.FindNext());
  EXPECT_FALSE(search.IsOpen());
  const std::vector<Seen> expected = {
      {".", true, false},          {"..", true, false},         {".hidden.frm", false, false},
      {"a.frm", false, false},     {"b.FRM", false, false},     {"c.txt", false, false},
      {"file.lnk", false, true},   {"frm.frm", true, false},    {"has blank.txt", false, false},
      {"input1.dat", false, false}, {"input2.dat", false, false}, {"inputx.txt", false, false},
      {"link", true, true},        {"loop", true, true},        {"sub", true, false},
      {"sub2", true, false},
  };
  EXPECT_EQ(expected.size(), seen.size());
  for (size_t i = 0; i < expected.size() && i < seen.size(); ++i) {
    EXPECT_EQ(expected[i].name, seen[i].name);
    EXPECT_EQ(expected[i].directory, seen[i].directory) << seen[i].name;
    EXPECT_EQ(expected[i].link, seen[i].link) << seen[i].name;
  }

  EXPECT_FALSE(search.FindFirst(In("missing/*").c_str()));
  EXPECT_FALSE(search.FindFirst(In("*.none").c_str()));
  EXPECT_FALSE(search.FindFirst((root + "/").c_str()));  // no name pattern
  EXPECT_FALSE(search.FindFirst(nullptr));
  EXPECT_FALSE(search.IsOpen());
  // A backslash separates like a slash; a pattern matches names with their case.
  EXPECT_FALSE(search.FindFirst((root + "\\sub\\*.FRM").c_str()));
  ASSERT_TRUE(search.FindFirst((root + "\\sub\\*.frm").c_str()));
  EXPECT_STREQ("x.frm", search.GetFileName());
  search.Close();
  EXPECT_FALSE(search.IsOpen());
}

// A folder read that fails: the real folder is read, and the failure comes after
// `namesBeforeFailure` names with the errno `reason` (-1 names: the folder is read in full).
struct FailingRead {
  static inline int namesBeforeFailure = 0;
  static inline int reason = 0;
  static inline std::string onlyFolder;  // when set, other folders are read as usual
  static int32_t SearchFolder(const char *folder,
                              void (*visit)(const char *name, bool isFolder, bool isLink,
                                            void *context),
                              void *context) {
    struct Relay {
      void (*visit)(const char *, bool, bool, void *);
      void *context;
      int left;
    } relay{visit, context, namesBeforeFailure};
    if (!onlyFolder.empty() && onlyFolder != folder) relay.left = -1;
    auto limited = [](const char *name, bool isFolder, bool isLink, void *data) {
      auto *r = static_cast<Relay *>(data);
      if (r->left == 0) return;
      if (r->left > 0) --r->left;
      r->visit(name, isFolder, isLink, r->context);
    };
    int32_t result = kvPosixHostFiles.searchFolder(folder, limited, &relay);
    if (result != 0 || relay.left < 0) return result;
    errno = reason;
    return -1;
  }
};

TEST_F(ExpanderTest, AFailingFolderReadLeavesAStatusAndNoMatches) {
  struct Case {
    const char *what;
    int namesBeforeFailure;
    int reason;
    int32_t code;
    bool found;
  };
  const Case kCases[] = {
      {"the folder cannot be opened", 0, EACCES, KV_READ_ERROR, false},
      {"a read fails part way", 3, EIO, KV_READ_ERROR, false},
      {"a folder that is gone matches nothing and is no failure", 0, ENOENT, 0, false},
      {"a full read succeeds", -1, 0, 0, true},
  };
  const std::string folder = root + "/";
  for (const Case &c : kCases) {
    KVDirectorySearch search;
    kvtest::HostTableGuard guard;
    FailingRead::namesBeforeFailure = c.namesBeforeFailure;
    FailingRead::reason = c.reason;
    kvHostFiles.searchFolder = FailingRead::SearchFolder;
    const bool found = search.FindFirst((folder + "*.frm").c_str());
    guard.Restore();
    EXPECT_EQ(c.found, found) << c.what;
    EXPECT_EQ(c.found, search.IsOpen()) << c.what;
    EXPECT_EQ(c.code, search.GetStatus().GetStatusCode()) << c.what;
    if (c.code != 0) {
      EXPECT_EQ("Couldn't read folder " + folder + ".  errno = " + std::to_string(c.reason) + ".",
                std::string(search.GetStatus().GetStatusDetail()))
          << c.what;
      // Nothing of the part that was read is kept.
      EXPECT_STREQ("", search.GetFileName()) << c.what;
      EXPECT_FALSE(search.FindNext()) << c.what;
    } else if (c.found) {
      EXPECT_STREQ(".hidden.frm", search.GetFileName()) << c.what;
    }
  }
  // The next search starts with a clear status.
  KVDirectorySearch search;
  kvtest::HostTableGuard guard;
  FailingRead::namesBeforeFailure = 0;
  FailingRead::reason = EIO;
  kvHostFiles.searchFolder = FailingRead::SearchFolder;
  EXPECT_FALSE(search.FindFirst((folder + "*").c_str()));
  guard.Restore();
  EXPECT_EQ(KV_READ_ERROR, search.GetStatus().GetStatusCode());
  ASSERT_TRUE(search.FindFirst((folder + "a.frm").c_str()));
  EXPECT_EQ(0, search.GetStatus().GetStatusCode());

  // The expander finds nothing in a folder it cannot read and goes on with the next
  // pattern.
  FailingRead::namesBeforeFailure = 1;
  FailingRead::onlyFolder = In("sub/");
  kvHostFiles.searchFolder = FailingRead::SearchFolder;
  KVExpander expander((In("sub/*.frm") + " " + In("c.txt")).c_str(), 0, KV_MIXED_NOCASE);
  std::vector<std::string> names = Expand(expander);
  guard.Restore();
  FailingRead::onlyFolder.clear();
  EXPECT_EQ(std::vector<std::string>{In("c.txt")}, names);
}

// Every entry a search delivers, with its kinds, from the current match to the end.
std::vector<std::string> Drain(KVDirectorySearch &search, bool found) {
  std::vector<std::string> names;
  for (bool more = found; more; more = search.FindNext())
    names.push_back(std::string(search.GetFileName()) + (search.IsDirectory() ? "/" : "") +
                    (search.IsSymbolicLink() ? "@" : ""));
  return names;
}

// A kept listing answers both searches as two readings of the folder would.
TEST_F(ExpanderTest, AKeptListingAnswersAsAFreshReadingWould) {
  const std::string folder = root + "/";
  for (const char *namePattern : {"*.frm", "*", "*.*", "a.frm", "input?.dat", "none", ""}) {
    SCOPED_TRACE(namePattern);
    KVDirectorySearch fresh, keeping;
    const std::vector<std::string> first = Drain(fresh, fresh.FindFirst((folder + namePattern).c_str()));
    const std::vector<std::string> all = Drain(fresh, fresh.FindFirst((folder + "*.*").c_str()));
    EXPECT_EQ(first, Drain(keeping, keeping.FindFirstKeeping((folder + namePattern).c_str())));
    keeping.Close();  // as the expander closes its file pass
    EXPECT_EQ(all, Drain(keeping, keeping.FindFirstInKept("*.*")));
    // The listing is used up.
    EXPECT_FALSE(keeping.FindFirstInKept("*.*"));
  }
  // Without a listing kept nothing matches.
  KVDirectorySearch unkept;
  ASSERT_TRUE(unkept.FindFirst((folder + "*").c_str()));
  EXPECT_FALSE(unkept.FindFirstInKept("*"));
  EXPECT_FALSE(unkept.IsOpen());

  // A failed reading is kept too: the second search fails with the same status.
  kvtest::HostTableGuard guard;
  FailingRead::namesBeforeFailure = 3;
  FailingRead::reason = EIO;
  kvHostFiles.searchFolder = FailingRead::SearchFolder;
  KVDirectorySearch failing;
  const bool found = failing.FindFirstKeeping((folder + "*").c_str());
  guard.Restore();
  EXPECT_FALSE(found);
  EXPECT_EQ(KV_READ_ERROR, failing.GetStatus().GetStatusCode());
  EXPECT_FALSE(failing.FindFirstInKept("*.*"));
  EXPECT_EQ(KV_READ_ERROR, failing.GetStatus().GetStatusCode());
  EXPECT_EQ("Couldn't read folder " + folder + ".  errno = 5.", std::string(failing.GetStatus().GetStatusDetail()));
  EXPECT_FALSE(failing.IsOpen());
}

// The folders a traversing expansion reads, in order.
struct RecordedReads {
  static inline std::vector<std::string> folders;
  static int32_t SearchFolder(const char *folder,
                              void (*visit)(const char *name, bool isFolder, bool isLink, void *context),
                              void *context) {
    folders.push_back(folder);
    return kvPosixHostFiles.searchFolder(folder, visit, context);
  }
};

// One reading of each folder serves both the files of the pattern and the subfolders.
TEST_F(ExpanderTest, TraversalReadsEachFolderOnce) {
  kvtest::HostTableGuard guard;
  RecordedReads::folders.clear();
  kvHostFiles.searchFolder = RecordedReads::SearchFolder;
  const std::vector<std::string> names = Expand(In("*.frm"), 1);
  guard.Restore();
  EXPECT_EQ((std::vector<std::string>{In(".hidden.frm"), In("a.frm"), In("frm.frm/q.frm"), In("sub/x.frm"),
                                      In("sub/deeper/y.frm"), In("sub2/z.frm")}),
            names);
  EXPECT_EQ((std::vector<std::string>{In(""), In("frm.frm/"), In("sub/"), In("sub/deeper/"), In("sub2/")}),
            RecordedReads::folders);
}

// Every name of an expansion, however many.
std::vector<std::string> ExpandAll(const std::string &list, int32_t traverse = 0) {
  KVExpander expander(list.c_str(), traverse, KV_MIXED_NOCASE);
  std::vector<std::string> names;
  while (const char *name = expander.GetNextFile()) names.push_back(name);
  return names;
}

// A run of plain names of one folder is answered from one reading of it. What comes out is
// what expanding each pattern alone gives (a reading each), one pattern after the other in
// the order of the list: missing names, folders, duplicates and names in quotes included.
TEST_F(ExpanderTest, PlainNamesOfOneFolderReadItOnce) {
  struct Case {
    const char *name;
    std::vector<std::string> patterns;
    std::vector<std::string> reads;  // folders read, in order, by the whole list
  };
  const std::string r = root + "/";
  const Case cases[] = {
      {"plain names", {r + "input2.dat", r + "c.txt", r + "a.frm", r + "none", r + "frm.frm",
                       r + ".hidden.frm", r + "file.lnk", r + "a.frm", r + "A.FRM", "\"" + r + "has blank.txt\"",
                       r + "sub", r + ".", r + "b.FRM"},
       {r}},
      {"two folders in turn", {r + "a.frm", r + "c.txt", r + "sub/x.frm", r + "sub/none",
                               r + "input1.dat"},
       {r, r + "sub/", r}},
      {"a wildcard between", {r + "a.frm", r + "input*.dat", r + "c.txt", r + "b.FRM"},
       {r, r, r}},
      {"path parts that differ as text", {r + "a.frm", r + "./c.txt", r + "c.txt"},
       {r, r + "./", r}},
      {"a folder that is not there", {r + "gone/a", r + "gone/b", r + "a.frm"},
       {r + "gone/", r}},
  };
  kvtest::HostTableGuard guard;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> oneByOne;
    std::string list;
    for (const std::string &pattern : c.patterns) {
      for (const std::string &name : ExpandAll(pattern)) oneByOne.push_back(name);
      list += (list.empty() ? "" : ",") + pattern;
    }
    RecordedReads::folders.clear();
    kvHostFiles.searchFolder = RecordedReads::SearchFolder;
    const std::vector<std::string> names = ExpandAll(list);
    guard.Restore();
    EXPECT_EQ(oneByOne, names);
    EXPECT_EQ(c.reads, RecordedReads::folders);
  }
  // The first case as the names come out.
  EXPECT_EQ((std::vector<std::string>{r + "input2.dat", r + "c.txt", r + "a.frm", r + ".hidden.frm",
                                      r + "file.lnk", r + "a.frm", r + "has blank.txt", r + "b.FRM"}),
            ExpandAll(r + "input2.dat," + r + "c.txt," + r + "a.frm," + r + "none," + r + "frm.frm," +
                      r + ".hidden.frm," + r + "file.lnk," + r + "a.frm," + r + "A.FRM," +
                      "\"" + r + "has blank.txt\"," + r + "sub," + r + ".," + r + "b.FRM"));
}

// Thousands of names of one folder, listed out of byte order, with no path part: one reading,
// every name once, in the order of the list.
TEST_F(ExpanderTest, ThousandsOfPlainNamesReadTheFolderOnce) {
  const std::string many = root + "/many";
  fs::create_directory(many);
  std::vector<std::string> expected;
  std::string list;
  for (int i = 2999; i >= 0; --i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    std::ofstream(many + "/" + name) << i;
    expected.push_back(name);
    list += name + " ";
  }
  char previous[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
  ASSERT_EQ(0, chdir(many.c_str()));
  kvtest::HostTableGuard guard;
  RecordedReads::folders.clear();
  kvHostFiles.searchFolder = RecordedReads::SearchFolder;
  const std::vector<std::string> names = ExpandAll(list);
  guard.Restore();
  ASSERT_EQ(0, chdir(previous));
  EXPECT_EQ(expected, names);
  EXPECT_EQ(std::vector<std::string>{"."}, RecordedReads::folders);
}

// The kept listing answers a plain name as a fresh search for it would, and stays kept.
TEST_F(ExpanderTest, ANameLookedUpInTheKeptListing) {
  const std::string folder = root + "/";
  KVDirectorySearch keeping;
  ASSERT_TRUE(keeping.FindFirstKeeping((folder + "a.frm").c_str()));
  for (const char *name : {"c.txt", "a.frm", "none", "frm.frm", ".", "..", "has blank.txt", "A.FRM", "",
                           "b.FRM", "zzz"}) {
    SCOPED_TRACE(name);
    KVDirectorySearch fresh;
    const std::vector<std::string> wanted = Drain(fresh, fresh.FindFirst((folder + name).c_str()));
    EXPECT_EQ(wanted, Drain(keeping, keeping.FindNameInKept(name)));
  }
  KVDirectorySearch unkept;
  EXPECT_FALSE(unkept.FindNameInKept("a.frm"));
}

// Without memory for its folder search an expander finds nothing, from the first call on.
TEST_F(ExpanderTest, WithoutMemoryForItsSearchAnExpanderFindsNothing) {
  KVFailAllocations(0);
  KVExpander starved(In("*.frm").c_str(), 1, KV_MIXED_NOCASE);
  KVFailAllocations(-1);
  EXPECT_EQ(std::vector<std::string>{}, Expand(starved));
  KVExpander fed(In("*.frm").c_str(), 0, KV_MIXED_NOCASE);
  EXPECT_EQ((std::vector<std::string>{In(".hidden.frm"), In("a.frm")}), Expand(fed));
}

}  // namespace
