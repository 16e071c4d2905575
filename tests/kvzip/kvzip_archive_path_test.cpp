// What kvzip does with the path of the archive it writes: special files are refused and left
// alone, a symbolic link is written through (it stays a link), the archive's permission bits
// survive every rewrite, a file-size limit fails a write without damage, and a program that
// is running can still be archived.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "kvzip_runner.h"
#include "unprivileged.h"

namespace kvtest {
namespace {

using KvzipArchivePathTest = KvzipTest;

struct SpecialPath {
  const char *make;     // shell command that makes "target"
  const char *command;  // kvzip command run on it
  const char *message;  // expected on standard error
};

TEST_F(KvzipArchivePathTest, SpecialPathsAreRefusedAndLeftAlone) {
  const SpecialPath kCases[] = {
      {"mkfifo target", "kvzip create target sample", "kvzip: target: Can't open file: File creation failure.  target is not a regular file; it is left as it is\n"},
      {"mkfifo target", "kvzip append target sample", "kvzip: target: Can't open file: File open failure.  target is not a regular file; it is left as it is\n"},
      {"mkdir target", "kvzip create target sample", "kvzip: target: is a folder\n"},
      {"mknod target c 1 3", "kvzip create target sample", "kvzip: target: Can't open file: File creation failure.  target is not a regular file; it is left as it is\n"},
      {"python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"target\")'", "kvzip create target sample",
       "kvzip: target: Can't open file: File creation failure.  target is not a regular file; it is left as it is\n"},
      {"ln -s /nowhere/at/all target", "kvzip create target sample",
       "kvzip: target: Can't open file: File creation failure.  target is a symbolic link to a missing file\n"},
  };
  MakeSample();
  for (const SpecialPath &c : kCases) {
    SCOPED_TRACE(c.make);
    ASSERT_EQ(0, Run("rm -rf target").status);
    RunResult made = Run(c.make);
    if (made.status != 0) {
      std::printf("note: cannot make this kind of file here (%s)\n", c.make);
      continue;
    }
    const std::string kindBefore = Run("stat -c %F target").out;
    // "timeout" runs programs, not shell functions: the tool is called by its path.
    RunResult run = Run(std::string("timeout 20 \"$KVZIP\"") + (c.command + 5));
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_EQ(c.message, run.err);
    EXPECT_EQ(kindBefore, Run("stat -c %F target").out);
  }
  Run("rm -rf target");
  EXPECT_EQ("sample\n", Run("ls -A").out) << "no temporary file is left";
}

TEST_F(KvzipArchivePathTest, ALinkIsWrittenThroughAndStaysALink) {
  MakeSample();
  ASSERT_EQ(0, Run("mkdir real && kvzip create real/a.zip sample/readme.txt && ln -s real/a.zip link.zip").status);
  const char *kSteps[] = {
      "kvzip create link.zip sample/readme.txt sample/data.bin",
      "kvzip append link.zip sample/empty.txt",
      "kvzip comment link.zip -z 'through the link'",
      "kvzip delete link.zip sample/data.bin",
  };
  for (const char *step : kSteps) {
    SCOPED_TRACE(step);
    RunResult run = Run(step);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("symbolic link\n", Run("stat -c %F link.zip").out);
    EXPECT_EQ(0, Run("unzip -tq real/a.zip").status);
  }
  EXPECT_EQ("sample/empty.txt\nsample/readme.txt\n", Run("unzip -Z1 real/a.zip | sort").out);
  EXPECT_EQ("a.zip\n", Run("ls -A real").out);
  EXPECT_EQ("link.zip\nreal\nsample\n", Run("ls -A").out);
}

TEST_F(KvzipArchivePathTest, EveryRewriteKeepsTheArchivesPermissionsAndOwner) {
  MakeSample();
  ASSERT_EQ(0, Run("kvzip create a.zip sample/readme.txt && chmod 600 a.zip").status);
  // As root the archive is also given away, to see that owner and group are kept.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(0, Run("chown 4242:4343 a.zip").status);
  }
  const char *kSteps[] = {
      "kvzip create a.zip sample/readme.txt sample/data.bin",
      "kvzip append a.zip sample/empty.txt",
      "kvzip comment a.zip -z 'kept'",
      "kvzip delete a.zip sample/data.bin",
  };
  for (const char *step : kSteps) {
    SCOPED_TRACE(step);
    RunResult run = Run(step);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("600\n", Run("stat -c %a a.zip").out);
    if (root) {
      EXPECT_EQ("4242:4343\n", Run("stat -c %u:%g a.zip").out);
    }
  }
  EXPECT_EQ(0, Run("unzip -tq a.zip").status);
}

TEST_F(KvzipArchivePathTest, AFileSizeLimitFailsTheWriteAndLeavesTheArchive) {
  MakeSample();
  ASSERT_EQ(0, Run("kvzip create a.zip sample/readme.txt").status);
  ASSERT_EQ(0, Run("head -c 300000 /dev/urandom > big.bin").status);
  const std::string before = ReadFile(Path("a.zip"));
  // 100 blocks of 1 KiB: the new member cannot fit.
  RunResult append = Run("ulimit -f 100 && kvzip append a.zip big.bin");
  EXPECT_EQ(2, append.status) << append.err;
  EXPECT_NE(std::string::npos, append.err.find("errno = 27")) << append.err;
  EXPECT_EQ(before, ReadFile(Path("a.zip")));
  RunResult create = Run("ulimit -f 100 && kvzip create a.zip big.bin sample");
  EXPECT_EQ(2, create.status) << create.err;
  EXPECT_EQ(before, ReadFile(Path("a.zip")));
  EXPECT_EQ("a.zip\nbig.bin\nsample\n", Run("ls -A").out);
}

// The user's archive in a folder of another owner (as root: root's folder, kvzip run as
// nobody; as another user: a folder of mode 0555). append and comment change the file in
// place; create and delete, which build the new archive beside the old one, refuse and name
// the archive and its folder. No step leaves anything in the folder.
TEST_F(KvzipArchivePathTest, AnArchiveInAFolderTheUserMayNotWrite) {
  MakeSample();
  FolderOfAnotherOwner locked(folder, Path("locked"));
  ASSERT_EQ(0, Run("kvzip create locked/a.zip sample/readme.txt sample/data.bin").status);
  ASSERT_TRUE(locked.GiveToUser(Path("locked/a.zip")));
  const std::string problem = locked.Lock(KV_KVZIP_EXE);
  if (!problem.empty()) GTEST_SKIP() << "no folder without write permission could be made: " << problem;
  struct Step {
    const char *command;
    int status;
    const char *error;  // a part of standard error; empty: none at all
    const char *members;  // unzip -Z1 | sort afterwards
  };
  const Step kSteps[] = {
      {"kvzip append locked/a.zip sample/empty.txt sample/sub/deeper/table.csv", 0, "",
       "sample/data.bin\nsample/empty.txt\nsample/readme.txt\nsample/sub/deeper/table.csv\n"},
      {"kvzip comment locked/a.zip -z 'written in place'", 0, "",
       "sample/data.bin\nsample/empty.txt\nsample/readme.txt\nsample/sub/deeper/table.csv\n"},
      {"kvzip create locked/a.zip sample/readme.txt", 2,
       "File creation failure.  locked/a.zip not replaced, errno = 13",
       "sample/data.bin\nsample/empty.txt\nsample/readme.txt\nsample/sub/deeper/table.csv\n"},
      {"kvzip delete locked/a.zip sample/data.bin", 2,
       "File creation failure.  locked/a.zip left as it is, errno = 13",
       "sample/data.bin\nsample/empty.txt\nsample/readme.txt\nsample/sub/deeper/table.csv\n"},
  };
  for (const Step &step : kSteps) {
    SCOPED_TRACE(step.command);
    const std::string before = ReadFile(Path("locked/a.zip"));
    std::string said;
    const ChildEnd end = locked.Run(
        [&] {
          const RunResult run = Run(step.command);
          return std::to_string(run.status) + "\n" + run.err;
        },
        &said);
    ASSERT_EQ(0, end.exitCode);
    const std::string::size_type newline = said.find('\n');
    ASSERT_NE(std::string::npos, newline) << said;
    EXPECT_EQ(step.status, std::stoi(said.substr(0, newline))) << said;
    const std::string error = said.substr(newline + 1);
    if (step.error[0] == '\0') {
      EXPECT_EQ("", error);
    } else {
      EXPECT_NE(std::string::npos, error.find(step.error)) << error;
      // The folder comes last (a long one is cut with the library's message).
      const std::string::size_type at = error.find(": its folder may not be written: ");
      ASSERT_NE(std::string::npos, at) << error;
      const std::string shown = error.substr(at + 33, error.find('\n', at) - at - 33);
      EXPECT_FALSE(shown.empty());
      EXPECT_EQ(0u, std::filesystem::canonical(Path("locked")).string().find(shown)) << error;
      EXPECT_EQ(before, ReadFile(Path("locked/a.zip")));
    }
    EXPECT_EQ(0, Run("unzip -tq locked/a.zip").status);
    EXPECT_EQ(step.members, Run("unzip -Z1 locked/a.zip | sort").out);
    EXPECT_EQ("a.zip\n", Run("ls -A locked").out);
  }
  EXPECT_EQ("written in place", Run("unzip -z locked/a.zip | tail -n 1").out.substr(0, 16));
}

TEST_F(KvzipArchivePathTest, ARunningProgramCanBeArchived) {
  // The tool's own program is busy while it runs; it is read as any read-only file is.
  RunResult run = Run("cp \"$KVZIP\" prog && (./prog --help >/dev/null; true) && kvzip create a.zip \"$KVZIP\"");
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(0, Run("unzip -tq a.zip").status);
}

}  // namespace
}  // namespace kvtest
