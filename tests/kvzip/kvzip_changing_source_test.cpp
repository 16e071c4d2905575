// kvzip create on files that change while it reads them, changed by a second process as
// would happen on a busy system, and on a file that says it is empty but is not (/proc):
// every member is sound for kvzip test, Python's zipfile and unzip -t alike, and a change is
// reported ("kvzip: NAME changed while it was read") with exit status 1.
#include <sys/stat.h>

#include <string>

#include "kvzip_runner.h"

namespace kvtest {
namespace {

class KvzipChangingSourceTest : public KvzipTest {
 protected:
  // The three judges agree that every member of `archive` is sound. Returns their
  // complaints.
  std::string JudgesComplain(const std::string &archive) const {
    std::string complaints;
    const RunResult tested = Run("kvzip test " + archive);
    if (tested.status != 0) complaints += "kvzip test: " + tested.out + tested.err;
    const std::string zipfile = ZipfileComplaint(Path(archive));
    if (!zipfile.empty()) complaints += "zipfile: " + zipfile;
    const RunResult unzip = Run("unzip -tq " + archive);
    if (unzip.status != 0) complaints += "unzip -t: " + unzip.out + unzip.err;
    return complaints;
  }
};

TEST_F(KvzipChangingSourceTest, FileChangedByAnotherProcessIsReportedAndItsMemberIsSound) {
  // A child changes big.txt once kvzip has it open. Whether kvzip is still reading it then
  // is up to the scheduler, so each case runs until the change fell inside the read (within
  // a bound); every run's archive must be sound, and its exit status must match its report.
  struct Case {
    const char *what;
    const char *change;  // shell commands run in the test folder
  };
  const Case kChanges[] = {
      {"cut short", "truncate -s 100000 big.txt"},
      {"grown", "cat more.txt >> big.txt"},
      {"replaced", "cp more.txt big.new && mv big.new big.txt"},
  };
  const char *kThreads[] = {"-T 1", "-T 15", ""};
  const std::string content = SomeText(8 * 1024 * 1024, 100);
  WriteFile(Path("more.txt"), SomeText(3 * 1024 * 1024, 101));
  WriteFile(Path("small.txt"), SomeText(5000, 102));
  for (const Case &change : kChanges)
    for (const char *threads : kThreads) {
      SCOPED_TRACE(std::string(change.what) + ", threads '" + threads + "'");
      bool reported = false;
      for (int attempt = 0; attempt < 20 && !reported; ++attempt) {
        WriteFile(Path("big.txt"), content);
        std::remove(Path("c.zip").c_str());
        // The tool itself in the background (not the shell function), so that $! is its
        // process.
        const RunResult run = Run(std::string("\"$KVZIP\" create c.zip big.txt small.txt ") + threads +
                                  " & pid=$!; "
                                  "while kill -0 $pid 2>/dev/null && ! ls -l /proc/$pid/fd 2>/dev/null | "
                                  "grep -q big.txt; do :; done; " +
                                  change.change + "; wait $pid");
        reported = run.err.find("kvzip: big.txt changed while it was read\n") != std::string::npos;
        EXPECT_EQ(reported ? 1 : 0, run.status) << run.err;
        if (reported) {
          EXPECT_EQ("kvzip: big.txt changed while it was read\n", run.err);
        } else {
          EXPECT_EQ("", run.err);
        }
        EXPECT_EQ("", JudgesComplain("c.zip"));
        const RunResult listed = Run("unzip -l c.zip");
        EXPECT_NE(std::string::npos, listed.out.find("small.txt")) << "the job goes on after the change";
      }
      EXPECT_TRUE(reported) << "the change never fell inside the read";
    }
}

TEST_F(KvzipChangingSourceTest, FileThatSaysItIsEmptyIsStoredWhole) {
  struct stat facts {};
  ASSERT_EQ(0, ::stat("/proc/version", &facts));
  ASSERT_EQ(0, facts.st_size);
  const std::string content = ReadFile("/proc/version");
  ASSERT_FALSE(content.empty());
  const RunResult created = Run("kvzip create p.zip -j /proc/version");
  EXPECT_EQ(0, created.status) << created.err;
  EXPECT_EQ("", created.err);
  EXPECT_EQ("", JudgesComplain("p.zip"));
  const RunResult expanded = Run("unzip -p p.zip version");
  EXPECT_EQ(content, expanded.out);
  const RunResult python = Run("python3 -c 'import zipfile; print(zipfile.ZipFile(\"p.zip\").getinfo(\"version\").file_size)'");
  EXPECT_EQ(std::to_string(content.size()) + "\n", python.out);
}

}  // namespace
}  // namespace kvtest
