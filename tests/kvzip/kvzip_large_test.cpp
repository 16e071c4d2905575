// kvzip past 2 and 4 GiB, end to end: the real tool on sparse files of 3 GiB to 4 GiB + 1
// (holes with random stretches at the start, across 2 GiB and 4 GiB and at the end), each
// archive judged by unzip -t, 7z t, bsdtar and Python's zipfile and extracted back byte for
// byte; one archive of stored members past 4 GiB that takes an append and a delete (label
// large: about 4.3 GB are written, so it runs in the main tree only); what zip, 7z and zipfile
// make of a 3 GiB file, tested and extracted by kvzip; and a file-size limit (RLIMIT_FSIZE)
// below 4 GiB that stops a write past 2 GiB.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kvzip_runner.h"

namespace kvtest {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;

// Makes `path` a file of `size` bytes that takes a few MiB of disk: 1 MiB of random bytes at
// the start, across 2 GiB and across 4 GiB where the file reaches past them, and at the end;
// holes (zeros) between them. Returns false, with the test failed, when it cannot.
bool MakeSparseFile(const std::string &path, int64_t size, uint32_t seed) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(file, 0) << "cannot make " << path;
  if (file < 0) return false;
  bool made = ftruncate(file, static_cast<off_t>(size)) == 0;
  std::vector<int64_t> starts = {0, size - kMiB};
  for (const int64_t boundary : {2 * kGiB, 4 * kGiB})
    if (boundary + kMiB / 2 <= size) starts.push_back(boundary - kMiB / 2);
  for (const int64_t start : starts) {
    if (start < 0) continue;
    const std::string bytes = RandomBytes(static_cast<size_t>(kMiB), seed++);
    made = made && pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(start)) ==
                       static_cast<ssize_t>(bytes.size());
  }
  made = close(file) == 0 && made;
  EXPECT_TRUE(made) << "cannot write " << path;
  return made;
}

// The name of a size in the test's name: 3GiB, 4GiBLess1, 4GiB, 4GiBAnd1.
std::string SizeName(int64_t size) {
  const int64_t gib = size / kGiB;
  const int64_t rest = size - gib * kGiB;
  std::string name = std::to_string(gib) + "GiB";
  if (rest == kGiB - 1) return std::to_string(gib + 1) + "GiBLess1";
  if (rest != 0) name += "And" + std::to_string(rest);
  return name;
}

// What the judges find wrong with `archive`: unzip -t, zipfile and bsdtar (OtherToolsComplaint)
// and 7z t, one line each that refuses it; empty when every one accepts it.
std::string JudgesComplaint(const std::string &archive) {
  std::string complaints = OtherToolsComplaint(archive);
  const CommandResult sevenZip = RunCommand("7z t -bso0 -bsp0 " + ShellQuote(archive));
  if (sevenZip.status != 0) complaints += "7z t: " + sevenZip.output + "\n";
  return complaints;
}

// Python's zipfile's view of every member: size, compressed size and CRC-32, as a listing.
Listing ZipfileListing(const std::string &archive) {
  const CommandResult listed = RunCommand(
      "python3 -c 'import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    print(i.file_size, i.compress_size, \"%08x\" % i.CRC, i.filename)' " +
      ShellQuote(archive));
  Listing listing;
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> parts = SplitFields(line, 3);
    if (parts.size() != 4) continue;
    Member &member = listing[parts[3]];
    member.size = std::stoll(parts[0]);
    member.compressed = std::stoll(parts[1]);
    member.crc = parts[2];
  }
  return listing;
}

// The totals line of "kvzip list -v": size, saving, compressed size, ratio, members.
struct Totals {
  int64_t size = -1;
  std::string saving;
  int64_t compressed = -1;
  std::string ratio;
  int members = -1;
};

Totals ParseKvzipTotals(const std::string &text) {
  std::istringstream lines(text);
  std::string line;
  int dashed = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("----------", 0) == 0) {
      ++dashed;
      continue;
    }
    if (dashed != 2) continue;
    const std::vector<std::string> parts = SplitFields(line, 5);
    Totals totals;
    if (parts.size() != 6) return totals;
    totals.size = std::stoll(parts[0]);
    totals.saving = parts[1];
    totals.compressed = std::stoll(parts[2]);
    totals.ratio = parts[3];
    totals.members = std::stoi(parts[4]);
    return totals;
  }
  return Totals();
}

// The Ratio column kvzip shows: the compressed size in percent of the size, truncated.
std::string ExpectedRatio(int64_t size, int64_t compressed) {
  return std::to_string(compressed * 100 / size) + "%";
}

// One progress bar drawn: its percentage and the member it names.
struct Bar {
  int percent;
  std::string name;
};

// The progress bars drawn in `screen` (what a terminal received), in order.
std::vector<Bar> DrawnBars(const std::string &screen) {
  static const std::regex kBar("\\[[#.]{30}\\] +([0-9]+)%  ([^\x1b\r\n]*)");
  std::vector<Bar> bars;
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), kBar); it != std::sregex_iterator(); ++it)
    bars.push_back({std::stoi((*it)[1]), (*it)[2]});
  return bars;
}

// A progress bar that counts the job right: it starts near 0, never goes back (a count that
// wraps past 2 GiB goes negative, drawn as 0%), and ends near 100; a job size cut to 32 bits
// gives no percentage at all (drawn once, at 0%) or one that is past 100 at once.
void ExpectSteadyBar(const std::string &screen, const std::string &what) {
  const std::vector<Bar> bars = DrawnBars(screen);
  ASSERT_GE(bars.size(), 10u) << what << ": too few bars drawn:\n" << screen.substr(0, 2000);
  EXPECT_LE(bars.front().percent, 10) << what;
  EXPECT_GE(bars.back().percent, 90) << what;
  for (size_t k = 1; k < bars.size(); ++k)
    ASSERT_LE(bars[k - 1].percent, bars[k].percent)
        << what << ": the bar went back from " << bars[k - 1].percent << "% to " << bars[k].percent << "% (bar "
        << k << " of " << bars.size() << ")";
}

// The percentage of the first bar that names `member`: the share of the job done before it.
int PercentAtStartOf(const std::string &screen, const std::string &member) {
  for (const Bar &bar : DrawnBars(screen))
    if (bar.name == member) return bar.percent;
  return -1;
}

class KvzipLargeTest : public KvzipTest {
 protected:
  void SetUp() override {
    KvzipTest::SetUp();
    for (const char *tool : {"unzip", "7z", "bsdtar", "python3"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed: it is one of the judges of these archives";
  }

  // kvzip with `arguments`, run with standard input, output and error on a terminal
  // (script(1)); what the terminal received, in *screen.
  RunResult RunOnTerminal(const std::string &arguments, std::string *screen) const {
    const RunResult run = Run("script -qefc " + ShellQuote("\"$KVZIP\" " + arguments) + " screen.log");
    *screen = ReadFile(Path("screen.log"));
    std::remove(Path("screen.log").c_str());
    return run;
  }

  // The whole check of a ZIP archive that holds `files` of the test folder: every judge accepts
  // it, kvzip test passes, and kvzip extract gives every file back byte for byte (the copies
  // are removed again).
  void ExpectSoundArchive(const std::string &archive, const std::vector<std::string> &files) {
    EXPECT_EQ("", JudgesComplaint(Path(archive)));
    const RunResult tested = Run("kvzip test " + archive);
    EXPECT_EQ(0, tested.status) << tested.out << tested.err;
    EXPECT_EQ(archive + ": " + std::to_string(files.size()) + (files.size() == 1 ? " member" : " members") +
                  " tested, no errors\n",
              tested.out);
    ExpectExtractedBack(archive, files);
  }

  // kvzip extract of `archive` into "out" gives `files` back byte for byte; "out" goes again.
  void ExpectExtractedBack(const std::string &archive, const std::vector<std::string> &files) {
    const RunResult extracted = Run("rm -rf out && kvzip extract " + archive + " -d out");
    EXPECT_EQ(0, extracted.status) << extracted.out << extracted.err;
    for (const std::string &file : files)
      EXPECT_EQ(0, Run("cmp " + file + " out/" + file).status) << file << " did not come back byte for byte";
    Run("rm -rf out");
  }
};

// ---- Deflated members of 3 GiB to 4 GiB + 1 ----------------------------------------------

class KvzipDeflatedSizeTest : public KvzipLargeTest, public ::testing::WithParamInterface<int64_t> {};

// kvzip create deflates the file, with a progress bar that goes steadily from 0 to 100;
// kvzip list -v shows its true size, compressed size, saving and ratio, as unzip -v and zipfile
// see them, and totals of the same; the judges and kvzip test accept the archive; kvzip extract
// gives the file back, again with a steady bar.
TEST_P(KvzipDeflatedSizeTest, CreateListTestAndExtract) {
  if (!HaveTool("script")) GTEST_SKIP() << "script(1) is not installed: the progress bar needs a terminal";
  const int64_t size = GetParam();
  ASSERT_TRUE(MakeSparseFile(Path("big.bin"), size, 31));

  std::string screen;
  const RunResult created = RunOnTerminal("create a.zip big.bin", &screen);
  ASSERT_EQ(0, created.status) << created.out << created.err << screen.substr(0, 2000);
  ExpectSteadyBar(screen, "create");

  const RunResult listed = Run("kvzip list -v a.zip");
  ASSERT_EQ(0, listed.status) << listed.err;
  const Listing ours = ParseKvzipVerbose(listed.out);
  ASSERT_EQ(1u, ours.count("big.bin")) << listed.out;
  const Member &member = ours.at("big.bin");
  EXPECT_EQ(size, member.size) << listed.out;
  const Listing theirs = ParseUnzipVerbose(Run("unzip -v a.zip").out);
  EXPECT_EQ(theirs, ours) << "unzip:" << theirs << "\nkvzip:" << ours;
  const Listing zipfile = ZipfileListing(Path("a.zip"));
  ASSERT_EQ(1u, zipfile.count("big.bin"));
  EXPECT_EQ(zipfile.at("big.bin").size, member.size);
  EXPECT_EQ(zipfile.at("big.bin").compressed, member.compressed);
  EXPECT_EQ(zipfile.at("big.bin").crc, member.crc);
  EXPECT_EQ(ExpectedRatio(size, member.compressed), member.ratio) << listed.out;
  const Totals totals = ParseKvzipTotals(listed.out);
  EXPECT_EQ(size, totals.size) << listed.out;
  EXPECT_EQ(member.compressed, totals.compressed);
  EXPECT_EQ(member.saving, totals.saving);
  EXPECT_EQ(member.ratio, totals.ratio);
  EXPECT_EQ(1, totals.members);

  EXPECT_EQ("", JudgesComplaint(Path("a.zip")));
  const RunResult tested = Run("kvzip test a.zip");
  EXPECT_EQ(0, tested.status) << tested.out << tested.err;
  EXPECT_EQ("a.zip: 1 member tested, no errors\n", tested.out);

  const RunResult extracted = RunOnTerminal("extract a.zip -d out", &screen);
  EXPECT_EQ(0, extracted.status) << extracted.out << extracted.err << screen.substr(0, 2000);
  ExpectSteadyBar(screen, "extract");
  EXPECT_EQ(0, Run("cmp big.bin out/big.bin").status) << "big.bin did not come back byte for byte";
}

INSTANTIATE_TEST_SUITE_P(Sizes, KvzipDeflatedSizeTest,
                         ::testing::Values(3 * kGiB, 4 * kGiB - 1, 4 * kGiB, 4 * kGiB + 1),
                         [](const ::testing::TestParamInfo<int64_t> &info) { return SizeName(info.param); });

// ---- Stored members past 4 GiB: append and delete (label large) --------------------------

// Two stored members of 2.15 GB make an archive past 4 GiB, whose directory lies past 4 GiB;
// a small file appended starts past 4 GiB; a delete of the first member moves the others
// down. After each step every judge accepts the archive (zipfile reads the appended member),
// and kvzip extract gives every file back byte for byte.
TEST_F(KvzipLargeTest, StoredMembersPast4GiBTakeAnAppendAndADelete) {
  constexpr int64_t kMemberSize = 2150000000;
  ASSERT_TRUE(MakeSparseFile(Path("one.bin"), kMemberSize, 41));
  ASSERT_TRUE(MakeSparseFile(Path("two.bin"), kMemberSize, 51));
  ASSERT_TRUE(WriteFile(Path("small.txt"), SomeText(5000, 61)));

  // One member is half the job: the bar shows 50% as the second starts (a job size cut to
  // 2147483647 would show 100% there).
  std::string screen;
  const RunResult created = RunOnTerminal("create -0 a.zip one.bin two.bin", &screen);
  ASSERT_EQ(0, created.status) << created.out << created.err << screen.substr(0, 2000);
  ExpectSteadyBar(screen, "create");
  EXPECT_NEAR(50, PercentAtStartOf(screen, "two.bin"), 1) << "create";
  EXPECT_GT(static_cast<int64_t>(std::filesystem::file_size(Path("a.zip"))), 4 * kGiB);
  const Listing stored = ParseKvzipVerbose(Run("kvzip list -v a.zip").out);
  for (const char *name : {"one.bin", "two.bin"}) {
    ASSERT_EQ(1u, stored.count(name)) << name;
    EXPECT_EQ(kMemberSize, stored.at(name).size) << name;
    EXPECT_EQ(kMemberSize, stored.at(name).compressed) << name << " is stored";
  }
  {
    SCOPED_TRACE("created");
    EXPECT_EQ("", JudgesComplaint(Path("a.zip")));
    const RunResult tested = RunOnTerminal("test a.zip", &screen);
    EXPECT_EQ(0, tested.status) << tested.out << tested.err;
    EXPECT_NE(std::string::npos, screen.find("a.zip: 2 members tested, no errors")) << screen.substr(0, 2000);
    ExpectSteadyBar(screen, "test");
    EXPECT_NEAR(50, PercentAtStartOf(screen, "two.bin"), 1) << "test";
    ExpectExtractedBack("a.zip", {"one.bin", "two.bin"});
  }

  const RunResult appended = Run("kvzip append a.zip small.txt");
  ASSERT_EQ(0, appended.status) << appended.err;
  {
    SCOPED_TRACE("appended to");
    const CommandResult read = RunCommand(
        "python3 -c 'import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(\"small.txt\").decode())' " +
        ShellQuote(Path("a.zip")));
    EXPECT_EQ(0, read.status);
    EXPECT_TRUE(read.output == ReadFile(Path("small.txt"))) << "zipfile reads the appended member";
    EXPECT_EQ((std::vector<std::string>{"one.bin", "two.bin", "small.txt"}), ZipfileNames(Path("a.zip")));
    ExpectSoundArchive("a.zip", {"one.bin", "two.bin", "small.txt"});
  }

  const RunResult deleted = Run("kvzip delete a.zip one.bin");
  ASSERT_EQ(0, deleted.status) << deleted.err;
  {
    SCOPED_TRACE("deleted from");
    EXPECT_EQ((std::vector<std::string>{"two.bin", "small.txt"}), ZipfileNames(Path("a.zip")));
    ExpectSoundArchive("a.zip", {"two.bin", "small.txt"});
    EXPECT_EQ("a.zip\none.bin\nsmall.txt\ntwo.bin\n", Run("ls -A").out) << "no backup or temporary file is left";
  }
}

// ---- What other tools make of a 3 GiB file -----------------------------------------------

struct PeerCase {
  const char *name;
  const char *tool;  // the program the case needs
  const char *make;  // makes z.zip of big.bin in the test folder
};

// Named by its tool in the test's listing.
void PrintTo(const PeerCase &c, std::ostream *out) { *out << c.name; }

class KvzipPeerArchiveTest : public KvzipLargeTest, public ::testing::WithParamInterface<PeerCase> {};

// kvzip test passes on the archive and kvzip extract gives the file back exactly.
TEST_P(KvzipPeerArchiveTest, KvzipTestsAndExtractsIt) {
  const PeerCase &c = GetParam();
  if (!HaveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
  ASSERT_TRUE(MakeSparseFile(Path("big.bin"), 3 * kGiB, 71));
  const RunResult made = Run(c.make);
  ASSERT_EQ(0, made.status) << made.out << made.err;
  const RunResult listed = Run("kvzip list -v z.zip");
  ASSERT_EQ(0, listed.status) << listed.err;
  const Listing ours = ParseKvzipVerbose(listed.out);
  ASSERT_EQ(1u, ours.count("big.bin")) << listed.out;
  EXPECT_EQ(3 * kGiB, ours.at("big.bin").size) << listed.out;
  const RunResult tested = Run("kvzip test z.zip");
  EXPECT_EQ(0, tested.status) << tested.out << tested.err;
  ExpectExtractedBack("z.zip", {"big.bin"});
}

const PeerCase kPeerCases[] = {
    {"zip", "zip", "zip -q z.zip big.bin"},
    {"SevenZip", "7z", "7z a -tzip -bso0 -bsp0 z.zip big.bin"},
    {"zipfile", "python3",
     "python3 -c 'import zipfile; zipfile.ZipFile(\"z.zip\", \"w\", zipfile.ZIP_DEFLATED).write(\"big.bin\")'"},
};

INSTANTIATE_TEST_SUITE_P(Peers, KvzipPeerArchiveTest, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase> &info) { return std::string(info.param.name); });

// ---- A file-size limit below 4 GiB --------------------------------------------------------

struct LimitCase {
  const char *what;
  const char *prepare;   // run first: makes what the archive is appended to
  const char *arguments; // of the kvzip run under the limit
  int64_t limit;         // RLIMIT_FSIZE in bytes
  const char *leftOver;  // ls -A of the folder afterwards
};

// A write that the file-size limit stops (RLIMIT_FSIZE, set in the child with prlimit, in bytes
// whatever the shell's ulimit counts in) fails as every write failure does: exit status 2,
// the host's reason, and the archive as it was (none for create, the old one byte for byte for
// append), with nothing left beside it. Stored, the archive passes 2 GiB before the limit stops
// it; deflated, the limit stops it in the first MiB.
TEST_F(KvzipLargeTest, AFileSizeLimitStopsAWritePast2GiBAndLeavesTheArchive) {
  if (!HaveTool("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  const LimitCase kCases[] = {
      {"create, stored", "", "create -0 a.zip big.bin", 5 * kGiB / 2, "big.bin\n"},
      {"create, deflated", "", "create a.zip big.bin", kMiB, "big.bin\n"},
      {"append, stored", "kvzip create a.zip small.txt", "append -0 a.zip big.bin", 5 * kGiB / 2,
       "a.zip\nbig.bin\nsmall.txt\n"},
      {"append, deflated", "kvzip create a.zip small.txt", "append a.zip big.bin", kMiB,
       "a.zip\nbig.bin\nsmall.txt\n"},
  };
  ASSERT_TRUE(MakeSparseFile(Path("big.bin"), 4 * kGiB + 1, 81));
  for (const LimitCase &c : kCases) {
    SCOPED_TRACE(c.what);
    Run("rm -f a.zip small.txt");
    if (*c.prepare != '\0') {
      ASSERT_TRUE(WriteFile(Path("small.txt"), SomeText(3000, 82)));
      ASSERT_EQ(0, Run(c.prepare).status);
    }
    const std::string before = ReadFile(Path("a.zip"));
    const std::string limit = std::to_string(c.limit);
    const RunResult run = Run("prlimit --fsize=" + limit + ":" + limit + " \"$KVZIP\" " + c.arguments);
    EXPECT_EQ(2, run.status) << run.out << run.err;
    EXPECT_EQ(0u, run.err.rfind("kvzip: a.zip: ", 0)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("errno = 27 (File too large)")) << run.err;
    EXPECT_EQ(c.leftOver, Run("ls -A").out) << "nothing is left beside the archive";
    if (!before.empty()) {
      EXPECT_TRUE(before == ReadFile(Path("a.zip"))) << "the old archive byte for byte";
      EXPECT_EQ(0, Run("unzip -tqq a.zip").status);
    }
  }
}

}  // namespace
}  // namespace kvtest
