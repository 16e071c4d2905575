// kvzip extract over files that exist: on a terminal (a pseudo-terminal that Python's pty
// module drives, answering each prompt as it appears) the unzip-style question and its five
// answers; without one the member is refused with exit status 1; -o and -n decide without
// asking.
#include <string>

#include "kvzip_runner.h"

namespace kvtest {
namespace {


// Runs argv[1] with sh on a new pseudo-terminal and answers the prompts with argv[2...], one
// answer per prompt as each appears; a prompt past the last answer gets the end of input.
// Prints what the terminal showed; exits with the command's status.
constexpr const char *kDriver = R"(import os, pty, sys
answers = sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp('sh', ['sh', '-c', sys.argv[1]])
shown = b''
sent = 0
ended = False
while True:
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    shown += data
    prompts = shown.count(b'[r]ename: ') + shown.count(b'new name: ')
    while sent < prompts and sent < len(answers):
        os.write(fd, answers[sent].encode() + b'\n')
        sent += 1
    if prompts > len(answers) and not ended:
        os.write(fd, b'\x04')
        ended = True
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(shown)
sys.exit(os.waitstatus_to_exitcode(status))
)";

constexpr const char *kPrompt = "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";

class KvzipOverwriteTest : public KvzipTest {
 protected:
  // a.zip holds d/one.txt, d/two.txt and d/fresh.txt; the folder then holds older
  // d/one.txt and d/two.txt, and no d/fresh.txt.
  void MakeArchiveAndOldFiles() {
    WriteFile(Path("d/one.txt"), "new one");
    WriteFile(Path("d/two.txt"), "new two");
    WriteFile(Path("d/fresh.txt"), "fresh");
    ASSERT_EQ(0, Run("kvzip create a.zip d/one.txt d/two.txt d/fresh.txt").status);
    WriteFile(Path("drive.py"), kDriver);
  }
  void PutOldFiles() {
    ASSERT_EQ(0, Run("rm -rf d").status);
    WriteFile(Path("d/one.txt"), "old one");
    WriteFile(Path("d/two.txt"), "old two");
  }
  static size_t Count(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
};

struct AnswerCase {
  const char *answers;  // blank-separated, one per prompt
  int prompts;          // questions asked
  const char *one;      // d/one.txt afterwards
  const char *two;      // d/two.txt afterwards
  const char *renamed;  // d/three.txt afterwards ("" when it must not exist)
  const char *summary;
};

TEST_F(KvzipOverwriteTest, OnATerminalEachExistingFileIsAskedAbout) {
  const AnswerCase kCases[] = {
      {"y n", 2, "new one", "old two", "", "a.zip: 2 members extracted, 1 skipped, 0 failed"},
      {"n y", 2, "old one", "new two", "", "a.zip: 2 members extracted, 1 skipped, 0 failed"},
      {"A", 1, "new one", "new two", "", "a.zip: 3 members extracted, 0 skipped, 0 failed"},
      {"N", 1, "old one", "old two", "", "a.zip: 1 member extracted, 2 skipped, 0 failed"},
      {"r d/three.txt n", 2, "old one", "old two", "new one", "a.zip: 2 members extracted, 1 skipped, 0 failed"},
      // A new name that is taken is asked about in its turn.
      {"r d/two.txt y y", 3, "old one", "new two", "", "a.zip: 3 members extracted, 0 skipped, 0 failed"},
      {"x Y n", 3, "new one", "old two", "", "a.zip: 2 members extracted, 1 skipped, 0 failed"},
      // The end of input replaces nothing more.
      {"", 1, "old one", "old two", "", "a.zip: 1 member extracted, 2 skipped, 0 failed"},
  };
  MakeArchiveAndOldFiles();
  for (const AnswerCase &c : kCases) {
    SCOPED_TRACE(c.answers);
    PutOldFiles();
    RunResult run = Run(std::string("python3 drive.py 'kvzip() { \"$KVZIP\" \"$@\"; }; kvzip extract a.zip' ") +
                        c.answers);
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ(static_cast<size_t>(c.prompts), Count(run.out, kPrompt)) << run.out;
    EXPECT_NE(std::string::npos, run.out.find(std::string("replace d/one.txt") + kPrompt)) << run.out;
    EXPECT_EQ(0u, Count(run.out, "replace d/fresh.txt")) << "a new file is not asked about";
    EXPECT_NE(std::string::npos, run.out.find(c.summary)) << run.out;
    EXPECT_EQ(c.one, ReadFile(Path("d/one.txt")));
    EXPECT_EQ(c.two, ReadFile(Path("d/two.txt")));
    EXPECT_EQ("fresh", ReadFile(Path("d/fresh.txt")));
    if (*c.renamed == '\0') {
      EXPECT_FALSE(FileExists(Path("d/three.txt")));
    } else {
      EXPECT_NE(std::string::npos, run.out.find("new name: ")) << run.out;
      EXPECT_EQ(c.renamed, ReadFile(Path("d/three.txt")));
    }
  }
  // An answer that is not one of the five is said to be so.
  PutOldFiles();
  RunResult invalid = Run("python3 drive.py 'kvzip() { \"$KVZIP\" \"$@\"; }; kvzip extract a.zip' x N");
  EXPECT_NE(std::string::npos, invalid.out.find("error: invalid response [x]")) << invalid.out;
}

struct DecisionCase {
  const char *options;
  int status;
  const char *one;  // d/one.txt afterwards
  const char *err;  // expected in standard error ("" for none at all)
  const char *summary;
};

TEST_F(KvzipOverwriteTest, WithoutATerminalOptionsDecide) {
  const DecisionCase kCases[] = {
      {"", 1, "old one", "kvzip: d/one.txt: not extracted: a file of that name exists (-o replaces it, -n skips it)",
       "a.zip: 1 member extracted, 0 skipped, 2 failed"},
      {"-o", 0, "new one", "", "a.zip: 3 members extracted, 0 skipped, 0 failed"},
      {"-n", 0, "old one", "", "a.zip: 1 member extracted, 2 skipped, 0 failed"},
  };
  MakeArchiveAndOldFiles();
  for (const DecisionCase &c : kCases) {
    SCOPED_TRACE(c.options);
    PutOldFiles();
    RunResult run = Run(std::string("kvzip extract a.zip ") + c.options);
    EXPECT_EQ(c.status, run.status) << run.err;
    if (*c.err == '\0') {
      EXPECT_EQ("", run.err);
    } else {
      EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
      EXPECT_EQ(2u, Count(run.err, "\n")) << "one line per refused member: " << run.err;
    }
    EXPECT_EQ(std::string(c.summary) + "\n", run.out);
    EXPECT_EQ(c.one, ReadFile(Path("d/one.txt")));
    EXPECT_EQ("fresh", ReadFile(Path("d/fresh.txt")));
  }
  RunResult both = Run("kvzip extract a.zip -o -n");
  EXPECT_EQ(2, both.status);
  EXPECT_NE(std::string::npos, both.err.find("options -o and -n exclude each other")) << both.err;
}

// Two members of one name: the second meets the file the first makes, as unzip has it.
TEST_F(KvzipOverwriteTest, ALaterMemberOfTheSameNameMeetsTheFileOfTheFirst) {
  ASSERT_EQ(0, Run("python3 -W ignore -c \"import zipfile\n"
                   "z=zipfile.ZipFile('twice.zip','w')\n"
                   "z.writestr('same.txt','first')\n"
                   "z.writestr('same.txt','second')\n"
                   "z.close()\"")
                   .status);
  RunResult kept = Run("kvzip extract twice.zip -n");
  EXPECT_EQ(0, kept.status) << kept.err;
  EXPECT_EQ("first", ReadFile(Path("same.txt")));
  EXPECT_EQ("twice.zip: 1 member extracted, 1 skipped, 0 failed\n", kept.out);
  RunResult refused = Run("rm same.txt && kvzip extract twice.zip");
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("first", ReadFile(Path("same.txt")));
}

struct LinkCase {
  const char *how;
  const char *command;  // run in the test folder
};

// A file of the target that is a hard link of a file elsewhere is replaced, whichever way
// the replacement is chosen: the file elsewhere keeps its bytes, mode and time, and loses
// only the link that was in the target.
TEST_F(KvzipOverwriteTest, AHardLinkInTheTargetIsReplacedNotWrittenThrough) {
  const LinkCase kCases[] = {
      {"-o", "kvzip extract e.zip -d t -o"},
      {"the answer y", "python3 drive.py 'kvzip() { \"$KVZIP\" \"$@\"; }; kvzip extract e.zip -d t' y"},
      {"the answer A", "python3 drive.py 'kvzip() { \"$KVZIP\" \"$@\"; }; kvzip extract e.zip -d t' A"},
  };
  WriteFile(Path("drive.py"), kDriver);
  WriteFile(Path("hl.txt"), "the member's bytes");
  ASSERT_EQ(0, Run("chmod 644 hl.txt && kvzip create e.zip hl.txt && rm hl.txt").status);
  for (const LinkCase &c : kCases) {
    SCOPED_TRACE(c.how);
    ASSERT_EQ(0, Run("rm -rf outside t && mkdir -p outside t && echo original > outside/secret.txt"
                     " && chmod 640 outside/secret.txt && touch -d 2001-09-09 outside/secret.txt"
                     " && ln outside/secret.txt t/hl.txt")
                     .status);
    const std::string before = Run("stat -c '%a %s %Y %h' outside/secret.txt").out;
    ASSERT_EQ(0u, before.find("640 9 ")) << before;
    ASSERT_EQ(" 2\n", before.substr(before.size() - 3)) << before;
    RunResult run = Run(c.command);
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ("original\n", ReadFile(Path("outside/secret.txt")));
    EXPECT_EQ(before.substr(0, before.size() - 3) + " 1\n", Run("stat -c '%a %s %Y %h' outside/secret.txt").out);
    EXPECT_EQ("the member's bytes", ReadFile(Path("t/hl.txt")));
    EXPECT_EQ("644 1\n", Run("stat -c '%a %h' t/hl.txt").out);
    EXPECT_EQ("", Run("ls -A t | grep kvtmp").out);
  }
}

}  // namespace
}  // namespace kvtest
