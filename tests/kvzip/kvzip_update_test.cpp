// kvzip append -u replaces members in one operation: a kvzip killed at any moment of an
// update leaves the old archive or the new one under the archive's name, and the next write
// leaves nothing beside it; a failed update leaves the archive byte for byte as it was; the
// members come out in the order and with the bytes of a delete followed by an append, the
// members kept copied as they were. kvzip itself, Info-ZIP, Python's zipfile and bsdtar
// judge the archives.

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kill_harness.h"
#include "kvzip_runner.h"

namespace kvtest {
namespace {

// Prints, for each archive named on the command line, one line per member in the directory's
// order: "name crc compressed-size sha256-of-the-raw-compressed-data", then "ok" when
// testzip finds every member sound.
constexpr char kRawMembers[] =
    "import hashlib,struct,sys,zipfile\n"
    "for path in sys.argv[1:]:\n"
    "  z=zipfile.ZipFile(path); f=open(path,'rb')\n"
    "  for i in z.infolist():\n"
    "    f.seek(i.header_offset); h=f.read(30)\n"
    "    n,m=struct.unpack('<HH',h[26:30]); f.seek(i.header_offset+30+n+m)\n"
    "    print(i.filename,'%08x'%i.CRC,i.compress_size,hashlib.sha256(f.read(i.compress_size)).hexdigest())\n"
    "  print('ok' if z.testzip() is None else 'bad')\n";

class KvzipUpdateTest : public KvzipTest {
 protected:
  // What Python's zipfile finds in `archive`, member by member (see kRawMembers).
  std::vector<std::string> RawMembers(const std::string &archive) const {
    WriteFile(folder + ".raw.py", kRawMembers);
    RunResult listed = Run("python3 '" + folder + ".raw.py' '" + archive + "'");
    std::remove((folder + ".raw.py").c_str());
    EXPECT_EQ(0, listed.status) << listed.err;
    std::vector<std::string> lines;
    std::string line;
    for (char c : listed.out) {
      if (c != '\n') {
        line += c;
        continue;
      }
      lines.push_back(line);
      line.clear();
    }
    return lines;
  }
  // unzip -t, Python's zipfile and bsdtar all read `archive` whole, and bsdtar expands the
  // same bytes, member after member, as unzip.
  void ExpectToolsAgree(const std::string &archive) const {
    RunResult unzip = Run("unzip -tqq '" + archive + "'");
    EXPECT_EQ(0, unzip.status) << unzip.out << unzip.err;
    EXPECT_EQ("ok", RawMembers(archive).back());
    RunResult fromUnzip = Run("unzip -p '" + archive + "' | sha256sum");
    RunResult fromBsdtar = Run("bsdtar -xOf '" + archive + "' | sha256sum");
    EXPECT_EQ(0, fromBsdtar.status) << fromBsdtar.err;
    EXPECT_EQ(fromUnzip.out, fromBsdtar.out);
  }
  // What "kvzip list -v" prints (names, sizes, times, CRCs), and whether "kvzip test" finds
  // every member's data with its CRC: a plain read, no repair first.
  std::string KvzipReads(const std::string &archive, bool *tested) const {
    RunResult tests = Run("kvzip test '" + archive + "'");
    *tested = tests.status == 0;
    return Run("kvzip list -v '" + archive + "'").out;
  }
};

// Twenty thousand members; three of their files change, one file is new.
TEST_F(KvzipUpdateTest, AKvzipKilledAtAnyMomentLeavesTheOldOrTheNewArchive) {
  for (int i = 0; i < 20000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d/f%05d.txt", i);
    WriteFile(Path(name), SomeText(40 + i % 200, static_cast<uint32_t>(i)));
  }
  ASSERT_EQ(0, Run("find d -type f -exec touch -d '2024-01-01 10:00' {} +").status);
  ASSERT_EQ(0, Run("kvzip create a.zip d").status);
  const std::string original = ReadFile(Path("a.zip"));
  for (const char *name : {"d/f00003.txt", "d/f10000.txt", "d/f19999.txt"}) WriteFile(Path(name), SomeText(5000, 115));
  WriteFile(Path("d/added.txt"), SomeText(3000, 116));
  bool tested = false;
  const std::string oldListing = KvzipReads("a.zip", &tested);
  ASSERT_TRUE(tested);
  ASSERT_EQ(20000u, ParseKvzipVerbose(oldListing).size());

  // A clean update: the new archive that every interrupted one must end as, and how long an
  // update runs, to spread the kills over it.
  const auto started = std::chrono::steady_clock::now();
  RunResult clean = Run("kvzip append -u a.zip d");
  const auto lasted = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(0, clean.status) << clean.err;
  const std::string updated = ReadFile(Path("a.zip"));
  const std::string newListing = KvzipReads("a.zip", &tested);
  ASSERT_TRUE(tested);
  ASSERT_EQ(20001u, ParseKvzipVerbose(newListing).size());
  ASSERT_NE(ParseKvzipVerbose(oldListing).at("d/f10000.txt"), ParseKvzipVerbose(newListing).at("d/f10000.txt"));
  ExpectToolsAgree("a.zip");

  std::mt19937 random(20000);
  const int64_t span = std::chrono::duration_cast<std::chrono::microseconds>(lasted).count() * 6 / 5 + 1;
  int oldFound = 0, newFound = 0;
  for (int round = 0; round < 20; ++round) {
    const int64_t delay = static_cast<int64_t>(random() % static_cast<uint64_t>(span));
    SCOPED_TRACE("kill " + std::to_string(round) + " after " + std::to_string(delay) + " us");
    WriteFile(Path("a.zip"), original);
    const kvtest::ChildEnd end =
        kvtest::RunAndKillAfter({KV_KVZIP_EXE, "append", "-u", "a.zip", "d"}, folder, delay);
    ASSERT_FALSE(!end.killed && end.exitCode != 0) << "kvzip exited " << end.exitCode;

    // A plain read finds the old archive or the new one, every member with its own CRC.
    const std::string found = KvzipReads("a.zip", &tested);
    EXPECT_TRUE(tested);
    const bool isOld = found == oldListing, isNew = found == newListing;
    EXPECT_TRUE(isOld || isNew) << ParseKvzipVerbose(found).size() << " members";
    oldFound += isOld;
    newFound += isNew;

    // The next write finishes the update (or finds nothing newer) and leaves nothing beside
    // the archive: no backup, no temporary file, no journal.
    RunResult next = Run("kvzip append -u a.zip d");
    EXPECT_EQ(0, next.status) << next.err;
    EXPECT_EQ("a.zip\nd\n", Run("ls -A").out);
    // Byte for byte the clean update's archive, which the other tools judged above.
    EXPECT_TRUE(ReadFile(Path("a.zip")) == updated) << "the next write makes the new archive";
  }
  // Which outcomes the kills met (not asserted: it depends on the machine's speed).
  std::printf("kills that left the old archive: %d, the new one: %d\n", oldFound, newFound);
}

// A failed update, here a real file-size limit, leaves the archive exactly as it was.
struct FailedUpdateCase {
  const char *name;
  const char *update;  // the kvzip run, in the test folder
  bool needsNonRoot;   // permissions do not stop root
};

TEST_F(KvzipUpdateTest, AFailedUpdateLeavesTheArchiveByteForByte) {
  const FailedUpdateCase kCases[] = {
      {"the file-size limit of the process (RLIMIT_FSIZE)", "ulimit -f 200 && kvzip append -u a.zip d", false},
      {"a folder where no file can be made", "chmod 555 . && kvzip append -u a.zip d; s=$?; chmod 755 .; exit $s",
       true},
  };
  for (const FailedUpdateCase &c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && geteuid() == 0) continue;
    Run("rm -rf a.zip d");
    for (int i = 0; i < 20; ++i) WriteFile(Path("d/m" + std::to_string(i) + ".bin"), RandomBytes(20000, i));
    ASSERT_EQ(0, Run("touch -d '2024-01-01 10:00' d/* && kvzip create a.zip d").status);
    const std::string before = ReadFile(Path("a.zip"));
    for (int i : {2, 9, 17}) WriteFile(Path("d/m" + std::to_string(i) + ".bin"), RandomBytes(30000, 100 + i));
    RunResult failed = Run(c.update);
    EXPECT_EQ(2, failed.status) << failed.err;
    EXPECT_NE(std::string::npos, failed.err.find("kvzip: a.zip: the update failed; the archive is as it was"))
        << failed.err;
    EXPECT_TRUE(ReadFile(Path("a.zip")) == before) << "cmp: the archive changed";
    EXPECT_EQ("a.zip\nd\n", Run("ls -A").out) << "nothing is left beside the archive";
  }
}

// What an update makes is what a delete of the replaced members followed by an append of the
// files made: the members kept in their order with their compressed bytes as they were (not
// compressed again, though the level differs), then the files in the order they are found,
// the replaced ones with their new data.
TEST_F(KvzipUpdateTest, MembersComeInTheOrderAndWithTheBytesOfADeleteAndAnAppend) {
  for (int i = 0; i < 12; ++i) WriteFile(Path("d/k" + std::to_string(i) + ".txt"), SomeText(3000 + 500 * i, 117));
  ASSERT_EQ(0, Run("touch -d '2024-01-01 10:00' d/* && kvzip create -1 a.zip d").status);
  const std::string before = ReadFile(Path("a.zip"));
  for (int i : {1, 5, 6}) WriteFile(Path("d/k" + std::to_string(i) + ".txt"), SomeText(4000, 118));
  WriteFile(Path("d/a-new.txt"), "a new file");
  WriteFile(Path("d/z-new.txt"), "another new file");

  RunResult updated = Run("kvzip append -u -9 a.zip d");
  ASSERT_EQ(0, updated.status) << updated.err;
  EXPECT_EQ("kvzip: a.zip: 9 members kept: the files are not newer\n", updated.err);
  WriteFile(Path("b.zip"), before);
  ASSERT_EQ(0, Run("kvzip delete b.zip d/k1.txt d/k5.txt d/k6.txt").status);
  ASSERT_EQ(1, Run("kvzip append -9 b.zip d").status) << "the kept files meet their members";

  const std::vector<std::string> got = RawMembers("a.zip");
  EXPECT_EQ(RawMembers("b.zip"), got);
  ASSERT_EQ(15u, got.size());
  EXPECT_EQ("ok", got.back());
  // The members kept are the old archive's, byte for byte, in its order.
  WriteFile(Path("c.zip"), before);
  const std::vector<std::string> old = RawMembers("c.zip");
  std::vector<std::string> kept;
  for (const std::string &line : old)
    if (line.rfind("d/k1.txt ", 0) != 0 && line.rfind("d/k5.txt ", 0) != 0 && line.rfind("d/k6.txt ", 0) != 0 &&
        line != "ok")
      kept.push_back(line);
  EXPECT_EQ(kept, std::vector<std::string>(got.begin(), got.begin() + 9));
  EXPECT_EQ("a new file", Run("unzip -p a.zip d/a-new.txt").out);
  EXPECT_EQ(SomeText(4000, 118), Run("unzip -p a.zip d/k5.txt").out);
  ExpectToolsAgree("a.zip");
  EXPECT_EQ("a.zip\nb.zip\nc.zip\nd\n", Run("ls -A").out);
}

// The update keeps no backup, so a file of the backup name is neither in its way nor touched;
// -z sets the comment in the same operation.
TEST_F(KvzipUpdateTest, AFileOfTheBackupNameIsLeftAlone) {
  WriteFile(Path("d/one.txt"), "one");
  WriteFile(Path("d/two.txt"), "two");
  ASSERT_EQ(0, Run("touch -d '2024-01-01 10:00' d/* && kvzip create a.zip d && chmod 640 a.zip").status);
  WriteFile(Path("a.bak"), "precious");
  WriteFile(Path("d/two.txt"), "two, newer");
  RunResult updated = Run("kvzip append -u -z 'after the update' a.zip d");
  EXPECT_EQ(0, updated.status) << updated.err;
  EXPECT_EQ("precious", ReadFile(Path("a.bak")));
  EXPECT_EQ("two, newer", Run("unzip -p a.zip d/two.txt").out);
  EXPECT_EQ("one", Run("unzip -p a.zip d/one.txt").out);
  EXPECT_NE(std::string::npos, Run("unzip -z a.zip").out.find("after the update"));
  EXPECT_EQ("-rw-r-----\n", Run("stat -c %A a.zip").out) << "the archive keeps its permissions";
  EXPECT_EQ("a.bak\na.zip\nd\n", Run("ls -A").out);
}

}  // namespace
}  // namespace kvtest
