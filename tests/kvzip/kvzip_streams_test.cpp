// kvzip on standard streams: extract -p writes the members' bytes and nothing else to
// standard output; create - writes the archive there (never to a terminal); an archive of
// '-' for list, test and extract is read from standard input. The temporary files behind
// them go when kvzip ends, also when it fails or its reader goes away. Other tools judge:
// sha256sum, bsdtar, unzip.
#include <string>

#include "kvzip_runner.h"

namespace kvtest {
namespace {

class KvzipStreamsTest : public KvzipTest {
 protected:
  void SetUp() override {
    KvzipTest::SetUp();
    // kvzip's temporary folders are made here, so that what is left is seen.
    ASSERT_EQ(0, std::system(("mkdir '" + Path("tmp") + "'").c_str()));
  }
  RunResult RunWithTmp(const std::string &command) const {
    return Run("TMPDIR=\"$PWD/tmp\" && export TMPDIR && " + command);
  }
  std::string LeftInTmp() const { return Run("ls -A tmp").out; }
};

TEST_F(KvzipStreamsTest, ExtractToStandardOutputGivesTheBytesAlone) {
  MakeSample();
  ASSERT_EQ(0, Run("kvzip create a.zip -r sample").status);
  RunResult sums = RunWithTmp("kvzip extract -p a.zip sample/readme.txt | sha256sum && sha256sum < sample/readme.txt");
  ASSERT_EQ(0, sums.status) << sums.err;
  ASSERT_EQ(2u * 68, sums.out.size()) << sums.out;
  EXPECT_EQ(sums.out.substr(0, 68), sums.out.substr(68)) << sums.out;
  EXPECT_EQ("a.zip: 1 member extracted, 0 skipped, 0 failed\n", sums.err) << "the summary goes to stderr";

  // Every member, in archive order, is the concatenation that unzip -p gives.
  RunResult all = RunWithTmp("kvzip extract -p a.zip > mine && unzip -p a.zip > theirs && cmp mine theirs && "
                             "ls -A | sort | tr '\\n' ' '");
  EXPECT_EQ(0, all.status) << all.err;
  EXPECT_EQ("a.zip mine sample theirs tmp ", all.out) << "no member is written into the folder";
  EXPECT_EQ("", LeftInTmp());

  // A member that fails is reported, the others still come out, and the status is 1.
  RunResult missing = RunWithTmp("kvzip extract -p a.zip sample/sub/notes.txt 'absent*' | cmp - sample/sub/notes.txt");
  EXPECT_EQ(0, missing.status) << missing.err;
  EXPECT_NE(std::string::npos, missing.err.find("kvzip: absent*: no member matches")) << missing.err;
  RunResult status = RunWithTmp("kvzip extract -p a.zip 'absent*' > /dev/null");
  EXPECT_EQ(1, status.status);

  // A reader that stops early ends kvzip, and its temporary folder goes with it.
  WriteFile(Path("big.bin"), RandomBytes(4 << 20, 11));
  ASSERT_EQ(0, Run("kvzip create big.zip -0 big.bin").status);
  RunResult cut = RunWithTmp("kvzip extract -p big.zip | head -c 10 | wc -c");
  EXPECT_EQ("10\n", cut.out);
  EXPECT_EQ("", LeftInTmp());
}

TEST_F(KvzipStreamsTest, CreateWritesTheArchiveToStandardOutput) {
  MakeSample();
  RunResult listed = RunWithTmp("kvzip create - -r sample | bsdtar -tf - | sort");
  ASSERT_EQ(0, listed.status) << listed.err;
  EXPECT_EQ("sample/\nsample/data.bin\nsample/empty.txt\nsample/readme.txt\nsample/sub/\nsample/sub/deeper/\n"
            "sample/sub/deeper/table.csv\nsample/sub/notes.txt\nsample/with blank.txt\n",
            listed.out);
  RunResult tested = RunWithTmp("kvzip create - -r sample > out.zip && unzip -tq out.zip");
  EXPECT_EQ(0, tested.status) << tested.out << tested.err;
  EXPECT_EQ("", LeftInTmp());

  // Not onto a terminal (here the pseudo-terminal of script(1)).
  RunResult terminal = RunWithTmp("script -qec '\"$KVZIP\" create - sample' /dev/null");
  EXPECT_EQ(2, terminal.status) << terminal.out;
  EXPECT_NE(std::string::npos, terminal.out.find("kvzip: -: standard output is a terminal")) << terminal.out;
  // A create that fails writes nothing at all.
  RunResult failed = RunWithTmp("kvzip create - absent.txt | wc -c");
  EXPECT_EQ("0\n", failed.out) << failed.err;
  EXPECT_NE(std::string::npos, failed.err.find("absent.txt: no file matches")) << failed.err;
  EXPECT_EQ("", LeftInTmp());
}

struct InputCase {
  const char *command;  // after "cat a.zip |"
  const char *out;      // expected in standard output
};

TEST_F(KvzipStreamsTest, AnArchiveOnStandardInputIsRead) {
  const InputCase kCases[] = {
      {"kvzip list -", "sample/readme.txt\nsample/data.bin\n"},
      {"kvzip list -v -", "Archive: -\n"},
      {"kvzip test -", "-: 2 members tested, no errors\n"},
      {"kvzip extract - -d out && cmp out/sample/data.bin sample/data.bin", "-: 2 members extracted, 0 skipped, 0 failed\n"},
      {"kvzip extract -p - sample/data.bin | cmp - sample/data.bin && echo same", "same\n"},
  };
  MakeSample();
  ASSERT_EQ(0, Run("kvzip create a.zip sample/readme.txt sample/data.bin").status);
  for (const InputCase &c : kCases) {
    SCOPED_TRACE(c.command);
    RunResult run = RunWithTmp(std::string("cat a.zip | ") + c.command);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find(c.out)) << run.out;
    EXPECT_EQ("", LeftInTmp());
  }
  // What is not an archive is refused under the name '-', and its copy goes too.
  RunResult junk = RunWithTmp("head -c 5000 /dev/urandom | kvzip list -");
  EXPECT_EQ(2, junk.status);
  EXPECT_EQ(0u, junk.err.find("kvzip: -: Invalid archive")) << junk.err;
  EXPECT_EQ(std::string::npos, junk.err.find("standard-input")) << "the temporary copy is not named";
  EXPECT_EQ("", LeftInTmp());
  // Commands that change an archive do not take a stream.
  RunResult deleting = RunWithTmp("cat a.zip | kvzip delete - x");
  EXPECT_EQ(2, deleting.status);
  EXPECT_NE(std::string::npos, deleting.err.find("'delete' cannot work on a standard stream")) << deleting.err;
}

}  // namespace
}  // namespace kvtest
