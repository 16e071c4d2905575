// kvzip's command line: usage errors, help, and the exit status of each kind of outcome.
#include <string>

#include "kvzip_runner.h"

namespace kvtest {
namespace {

using KvzipUsageTest = KvzipTest;

struct StatusCase {
  const char *command;   // run in a folder holding the sample, good.zip and junk.zip
  int status;
  const char *err;       // text standard error must hold ("" for none at all)
  // Empty text makes no demand here: find gives 0 for it, not npos, so such a row accepts whatever
  // is printed.
  const char *out;       // text standard output must hold (may be "")
};

// Runs each row through the shell, in table order and in one folder, and compares the exit status
// and both output streams. Status 2 is expected for bad usage or an archive or folder that cannot
// be used, 1 when a pattern or file matches nothing, 0 for success and help.
TEST_F(KvzipUsageTest, ExitStatusAndMessages) {
  // Rows depend on earlier ones: the delete row must match nothing, or good.zip would lose the
  // member that the list, test and extract rows after it need. In the last row sample/readme.txt
  // is both named and matched by the quoted pattern, which the shell leaves for kvzip to expand,
  // yet the expected listing has it once.
  const StatusCase kCases[] = {
      // usage errors
      {"kvzip", 2, "no command given", ""},
      {"kvzip frobnicate a.zip", 2, "unknown command 'frobnicate'", ""},
      {"kvzip list", 2, "needs an archive name", ""},
      {"kvzip list good.zip other.zip", 2, "takes only the archive name", ""},
      {"kvzip create new.zip", 2, "needs at least one FILE", ""},
      {"kvzip delete good.zip", 2, "needs at least one PATTERN", ""},
      {"kvzip list -u good.zip", 2, "option -u is not known to 'list'", ""},
      {"kvzip delete good.zip -x x", 2, "option -x is not known to 'delete'", ""},
      {"kvzip create new.zip good.txt -u", 2, "option -u is not known to 'create'", ""},
      {"kvzip test good.zip -x", 2, "option -x needs a value", ""},
      {"kvzip list good.zip -x ''", 2, "option -x needs a pattern", ""},
      {"kvzip extract good.zip -v", 2, "option -v is not known to 'extract'", ""},
      {"kvzip extract good.zip -d", 2, "option -d needs a value", ""},
      {"kvzip create new.zip -z", 2, "option -z needs a value", ""},
      {"kvzip create new.zip sample -T", 2, "option -T needs a value", ""},
      {"kvzip create new.zip sample -T 0", 2, "option -T needs a number of threads from 1 to 16", ""},
      {"kvzip append new.zip sample -T17", 2, "option -T needs a number of threads from 1 to 16", ""},
      {"kvzip create new.zip sample -T two", 2, "option -T needs a number of threads from 1 to 16", ""},
      {"kvzip list good.zip -T 2", 2, "option -T is not known to 'list'", ""},
      {"kvzip comment good.zip member", 2, "needs both MEMBER and TEXT", ""},
      {"kvzip list --frob good.zip", 2, "unknown option '--frob'", ""},
      // help
      {"kvzip --help", 0, "", "Usage: kvzip COMMAND"},
      {"kvzip -h", 0, "", "Usage: kvzip COMMAND"},
      {"kvzip extract --help", 0, "", "Usage: kvzip COMMAND"},
      // archive errors
      {"kvzip list missing.zip", 2, "missing.zip: Can't open file: ", ""},
      {"kvzip test missing.zip", 2, "Can't open file", ""},
      {"kvzip list junk.zip", 2, "junk.zip: Invalid archive: Can't locate end of central directory", ""},
      {"kvzip extract junk.zip", 2, "Invalid archive", ""},
      {"kvzip delete junk.zip x", 2, "Invalid archive", ""},
      {"kvzip comment junk.zip -z x", 2, "Invalid archive", ""},
      {"kvzip create sample good.txt", 2, "sample: is a folder", ""},
      {"kvzip append junk.zip sample/readme.txt", 2, "junk.zip: Invalid archive", ""},
      {"kvzip create /proc/new.zip sample/readme.txt", 2, "/proc/new.zip: Can't open file", ""},
      {"kvzip extract good.zip -d /proc/none", 2, "cannot make the folder /proc/none", ""},
      // failures of some members
      {"kvzip extract good.zip 'nothing*' -d out", 1, "nothing*: no member matches", ""},
      {"kvzip delete good.zip 'nothing*'", 1, "nothing to delete", ""},
      {"kvzip create new.zip sample/readme.txt absent.txt", 1, "absent.txt: no file matches", ""},
      // success, quietly
      {"kvzip list good.zip", 0, "", "sample/readme.txt"},
      {"kvzip test good.zip", 0, "", "good.zip: 1 member tested, no errors"},
      {"kvzip extract good.zip -d out", 0, "", ""},
      {"kvzip create twice.zip sample/readme.txt 'sample/*.txt' && unzip -Z1 twice.zip", 0, "",
       "sample/empty.txt\nsample/readme.txt\nsample/with blank.txt\n"},
  };
  MakeSample();
  // Just one member goes in, which is why the test row expects "1 member tested". Without this
  // archive many rows would fail for the wrong reason, so a failure stops here.
  ASSERT_EQ(0, Run("kvzip create good.zip sample/readme.txt").status);
  WriteFile(Path("junk.zip"), RandomBytes(1000, 3));
  for (const StatusCase &c : kCases) {
    SCOPED_TRACE(c.command);
    RunResult result = Run(c.command);
    EXPECT_EQ(c.status, result.status) << result.err;
    // Silence needs its own comparison, since a search for empty text would succeed on any
    // message.
    if (*c.err == '\0') {
      EXPECT_EQ("", result.err);
    } else {
      EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
    }
    EXPECT_NE(std::string::npos, result.out.find(c.out)) << result.out;
    // Usage and archive errors share status 2, so the expected text tells them apart. "needs an
    // archive name" holds none of the three words and must come with the hint; "cannot make the
    // folder /proc/none" holds "folder" and is exempt. A new row with status 2 is classed by its
    // wording too.
    bool usageError = c.status == 2 && std::string(c.err).find("Can't") == std::string::npos &&
                      std::string(c.err).find("Invalid") == std::string::npos &&
                      std::string(c.err).find("folder") == std::string::npos;
    if (usageError) {
      EXPECT_NE(std::string::npos, result.err.find("Try 'kvzip --help'")) << result.err;
    }
  }
}

// The help fits a terminal of 100 columns: no line is longer, whichever way it is asked for.
TEST_F(KvzipUsageTest, HelpLinesFitOneHundredColumns) {
  for (const char *command : {"kvzip --help", "kvzip -h", "kvzip extract --help"}) {
    SCOPED_TRACE(command);
    RunResult result = Run(command);
    ASSERT_EQ(0, result.status) << result.err;
    // Output cut short or empty would pass the loop below with few or no lines measured.
    ASSERT_NE(std::string::npos, result.out.find("Exit status:")) << "the whole help is printed";
    size_t start = 0;
    while (start < result.out.size()) {
      size_t end = result.out.find('\n', start);
      // A last line without a newline ends at the end of the text. For "ab\ncd" the lines start at
      // 0 and 3, then start becomes 6, past the size of 5, and the loop stops.
      if (end == std::string::npos) end = result.out.size();
      std::string line = result.out.substr(start, end - start);
      EXPECT_LE(line.size(), 100u) << line;
      EXPECT_EQ(std::string::npos, line.find('\t')) << "a tab has no fixed width: " << line;
      start = end + 1;
    }
  }
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// On a terminal (here the pseudo-terminal of script(1)) kvzip draws a progress bar on
// standard error and clears its line when done.
TEST_F(KvzipUsageTest, ProgressBarOnATerminalOnly) {
  MakeSample();
  // The pseudo-terminal carries both standard output and standard error, so the bar arrives in
  // out. Option -e passes on kvzip's exit status, and the single quotes leave $KVZIP to the shell
  // that script starts.
  RunResult onTerminal = Run("script -qec '\"$KVZIP\" create a.zip -r sample' /dev/null");
  ASSERT_EQ(0, onTerminal.status) << onTerminal.out << onTerminal.err;
  EXPECT_NE(std::string::npos, onTerminal.out.find("100%")) << onTerminal.out;
  EXPECT_NE(std::string::npos, onTerminal.out.find("[###")) << onTerminal.out;
  EXPECT_NE(std::string::npos, onTerminal.out.find("sample/")) << "the member at hand is named";
  // Carriage return, then the terminal sequence that erases from the cursor to the end of the
  // line.
  EXPECT_NE(std::string::npos, onTerminal.out.find("\r\033[K")) << "the line is cleared";

  // Reads the a.zip made by the first run, so the order of the two matters.
  RunResult extracting = Run("script -qec '\"$KVZIP\" extract a.zip -d out' /dev/null");
  ASSERT_EQ(0, extracting.status) << extracting.out;
  EXPECT_NE(std::string::npos, extracting.out.find("%")) << extracting.out;

  // The log is printed after kvzip ends, so out holds whatever kvzip wrote to either stream.
  RunResult redirected = Run("kvzip create b.zip -r sample 2>log; cat log");
  EXPECT_EQ(0, redirected.status);
  EXPECT_EQ("", redirected.out) << "nothing is drawn into a file";
}

}  // namespace
}  // namespace kvtest
