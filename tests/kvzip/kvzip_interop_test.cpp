// kvzip against Info-ZIP on the same folders and archives: what kvzip writes, unzip accepts
// and lists alike; what zip writes, kvzip lists, tests and extracts alike.
#include <set>
#include <string>

#include "kvzip_runner.h"

namespace kvtest {
namespace {

using KvzipInteropTest = KvzipTest;

const std::set<std::string> kSampleTree = {
    "sample/readme.txt",       "sample/data.bin",      "sample/empty.txt",
    "sample/with blank.txt",   "sample/sub/notes.txt", "sample/sub/deeper/table.csv"};
// What create -r stores of the sample folder: its files and, as zip -r does, every folder.
const std::set<std::string> kSampleRecursive = [] {
  std::set<std::string> names = kSampleTree;
  names.insert({"sample/", "sample/sub/", "sample/sub/deeper/"});
  return names;
}();

struct CreateCase {
  const char *arguments;             // after "kvzip create a.zip"
  std::set<std::string> names;       // what the archive must hold
};

TEST_F(KvzipInteropTest, WhatKvzipCreatesUnzipAccepts) {
  const CreateCase kCases[] = {
      {"sample -r", kSampleRecursive},
      {"-0 -r sample", kSampleRecursive},
      {"-1 -r sample", kSampleRecursive},
      {"-9 -r sample", kSampleRecursive},
      {"sample", {"sample/readme.txt", "sample/data.bin", "sample/empty.txt", "sample/with blank.txt"}},
      {"-j sample/sub -r", {"notes.txt", "table.csv"}},
      {"'sample/*.txt'", {"sample/readme.txt", "sample/empty.txt", "sample/with blank.txt"}},
      {"./sample/sub/notes.txt sample/data.bin", {"sample/sub/notes.txt", "sample/data.bin"}},
      {"-r -z 'an archive comment' sample", kSampleRecursive},
  };
  MakeSample();
  for (const CreateCase &c : kCases) {
    SCOPED_TRACE(c.arguments);
    std::remove(Path("a.zip").c_str());
    RunResult created = Run(std::string("kvzip create a.zip ") + c.arguments);
    ASSERT_EQ(0, created.status) << created.err;
    EXPECT_EQ("", created.err) << "quiet when standard error is not a terminal";

    RunResult tested = Run("unzip -t a.zip");
    EXPECT_EQ(0, tested.status) << tested.out << tested.err;
    RunResult names = Run("unzip -Z1 a.zip");
    EXPECT_EQ(c.names, Lines(names.out));

    // Both tools see the same sizes and CRCs.
    Listing theirs = ParseUnzipVerbose(Run("unzip -v a.zip").out);
    Listing ours = ParseKvzipVerbose(Run("kvzip list -v a.zip").out);
    EXPECT_EQ(theirs, ours) << "unzip:" << theirs << "\nkvzip:" << ours;
    EXPECT_EQ(c.names.size(), ours.size());

    EXPECT_EQ("", ZipfileComplaint(Path("a.zip")));
  }
  RunResult comment = Run("unzip -z a.zip");
  EXPECT_NE(std::string::npos, comment.out.find("an archive comment")) << comment.out;

  // -0 stores (method 0), every other level deflates; -9 and -1 say so in the flags.
  struct LevelCase {
    const char *level;
    const char *method;  // as unzip -v shows it
  };
  const LevelCase kLevels[] = {{"-0", "Stored"}, {"-1", "Defl:F"}, {"-6", "Defl:N"}, {"-9", "Defl:X"}};
  for (const LevelCase &c : kLevels) {
    SCOPED_TRACE(c.level);
    std::remove(Path("l.zip").c_str());
    ASSERT_EQ(0, Run(std::string("kvzip create l.zip ") + c.level + " sample/readme.txt").status);
    EXPECT_NE(std::string::npos, Run("unzip -v l.zip").out.find(c.method));
    EXPECT_NE(std::string::npos, Run("kvzip list -v l.zip").out.find(c.method));
  }
}

struct ZipCase {
  const char *make;  // how another tool makes z.zip from the sample folder
};

// Members of 1 MiB and more are deflated in chunks on several threads. The archive must be
// the same bytes whatever the number of threads, and every other tool must accept it and
// expand every member to its file.
TEST_F(KvzipInteropTest, LongMembersGiveOneArchiveForEveryThreadCountThatPeersAccept) {
  constexpr size_t kMiB = 1024 * 1024;
  constexpr size_t kChunk = 128 * 1024;
  const struct {
    const char *name;
    std::string bytes;
  } kMembers[] = {
      {"big/empty.txt", ""},
      {"big/short.txt", SomeText(kMiB - 1, 104)},
      {"big/exact.txt", SomeText(kMiB, 105)},
      {"big/over.txt", SomeText(kMiB + 1, 106)},
      {"big/edge.txt", SomeText(kMiB + 4 * kChunk, 107)},
      {"big/mixed.bin", SomeText(2 * kMiB, 108) + RandomBytes(kMiB + 7, 5) +
                            SomeText(kMiB / 2, 109)},
  };
  for (const auto &member : kMembers) WriteFile(Path(member.name), member.bytes);

  const char *const kRuns[] = {"kvzip create t1.zip -T 1 big", "kvzip create t2.zip -T 2 big",
                               "kvzip create t15.zip -T15 big",
                               "KVZIP_THREADS=15 kvzip create env.zip big"};
  for (const char *run : kRuns) {
    RunResult created = Run(run);
    ASSERT_EQ(0, created.status) << run << ": " << created.err;
  }
  const std::string archive = ReadFile(Path("t1.zip"));
  ASSERT_FALSE(archive.empty());
  for (const char *other : {"t2.zip", "t15.zip", "env.zip"})
    EXPECT_TRUE(archive == ReadFile(Path(other))) << other << " differs from t1.zip";

  const char *const kJudges[] = {
      "unzip -tq t15.zip",
      "7z t -bso0 t15.zip",
      "bsdtar -tf t15.zip >/dev/null",
  };
  for (const char *judge : kJudges) {
    RunResult verdict = Run(judge);
    EXPECT_EQ(0, verdict.status) << judge << ": " << verdict.out << verdict.err;
  }
  EXPECT_EQ("", ZipfileComplaint(Path("t15.zip")));
  ASSERT_EQ(0, Run("mkdir out && cd out && bsdtar -xf ../t15.zip").status);
  for (const auto &member : kMembers)
    EXPECT_TRUE(ReadFile(Path(std::string("out/") + member.name)) == member.bytes) << member.name;
}

TEST_F(KvzipInteropTest, WhatOtherToolsWriteKvzipListsTestsAndExtracts) {
  const ZipCase kCases[] = {
      {"zip -q -r z.zip sample"},           // with folder entries
      {"zip -q -r -D z.zip sample"},        // without folder entries
      {"zip -q -r -0 z.zip sample"},        // stored
      {"zip -q -r -9 z.zip sample"},
      {"zip -q -r -1 z.zip sample"},
      {"zip -q -r -fz z.zip sample"},       // Zip64 records
      {"echo 'from zip' | zip -q -r -z z.zip sample"},
      {"find sample -type f | zip -q z.zip -@"},
      {"7z a -tzip -bso0 z.zip sample"},
      {"bsdtar -a -cf z.zip sample"},
      {"python3 -c 'import shutil; shutil.make_archive(\"z\", \"zip\", \".\", \"sample\")'"},
      {"python3 -c 'import zipfile, os\n"
       "z = zipfile.ZipFile(\"z.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
       "for d, _, fs in os.walk(\"sample\"):\n"
       "    for f in fs:\n"
       "        p = os.path.join(d, f)\n"
       "        with open(p, \"rb\") as i, z.open(p, \"w\", force_zip64=True) as o: o.write(i.read())\n"
       "z.close()'"},
      // a self-extractor stub in front, offsets not adjusted
      {"zip -q -r y.zip sample && head -c 3000 /dev/zero > z.zip && cat y.zip >> z.zip"},
  };
  MakeSample();
  for (const ZipCase &c : kCases) {
    SCOPED_TRACE(c.make);
    Run("rm -rf y.zip z.zip out");
    RunResult made = Run(c.make);
    ASSERT_EQ(0, made.status) << made.err;

    Listing theirs = ParseUnzipVerbose(Run("unzip -v z.zip").out);
    RunResult listed = Run("kvzip list -v z.zip");
    ASSERT_EQ(0, listed.status) << listed.err;
    Listing ours = ParseKvzipVerbose(listed.out);
    EXPECT_EQ(theirs, ours) << "unzip:" << theirs << "\nkvzip:" << ours;
    EXPECT_LE(kSampleTree.size(), ours.size()) << listed.out;
    EXPECT_EQ(Lines(Run("unzip -Z1 z.zip").out), Lines(Run("kvzip list z.zip").out));

    RunResult tested = Run("kvzip test z.zip");
    EXPECT_EQ(0, tested.status) << tested.out << tested.err;

    RunResult extracted = Run("kvzip extract z.zip -d out");
    EXPECT_EQ(0, extracted.status) << extracted.err;
    for (const std::string &name : kSampleTree)
      EXPECT_EQ(ReadFile(Path(name)), ReadFile(Path("out/" + name))) << name;
  }
}

// Finds the compressed data of member `name` in the archive bytes by its local header.
size_t DataOffset(const std::string &archive, const std::string &name) {
  std::string signature("PK\3\4", 4);
  for (size_t at = archive.find(signature); at != std::string::npos; at = archive.find(signature, at + 1)) {
    if (at + 30 > archive.size()) break;
    auto u16 = [&](size_t k) {
      return static_cast<size_t>(static_cast<unsigned char>(archive[k])) |
             static_cast<size_t>(static_cast<unsigned char>(archive[k + 1])) << 8;
    };
    size_t nameLength = u16(at + 26), extraLength = u16(at + 28);
    if (archive.compare(at + 30, nameLength, name) == 0) return at + 30 + nameLength + extraLength;
  }
  return std::string::npos;
}

struct FlipCase {
  const char *make;    // command that makes f.zip
  const char *member;  // member whose data gets one byte flipped
};

TEST_F(KvzipInteropTest, TestFindsAFlippedByteThatUnzipFinds) {
  const FlipCase kCases[] = {
      {"kvzip create f.zip -r sample", "sample/readme.txt"},
      {"kvzip create f.zip -0 -r sample", "sample/readme.txt"},
      {"kvzip create f.zip -r sample", "sample/data.bin"},
      {"zip -q -r f.zip sample", "sample/sub/notes.txt"},
      {"zip -q -0 -r f.zip sample", "sample/sub/deeper/table.csv"},
  };
  MakeSample();
  for (const FlipCase &c : kCases) {
    SCOPED_TRACE(std::string(c.make) + " / " + c.member);
    Run("rm -f f.zip");
    ASSERT_EQ(0, Run(c.make).status);
    ASSERT_EQ(0, Run("kvzip test f.zip").status);
    std::string bytes = ReadFile(Path("f.zip"));
    size_t offset = DataOffset(bytes, c.member);
    ASSERT_NE(std::string::npos, offset);
    bytes[offset + 40] = static_cast<char>(bytes[offset + 40] ^ 0x10);
    WriteFile(Path("f.zip"), bytes);

    RunResult theirs = Run("unzip -t f.zip");
    EXPECT_NE(0, theirs.status) << "unzip -t should find the damage";
    // Run from an empty folder, which must stay empty: test writes no files.
    Run("rm -rf t && mkdir t");
    RunResult ours = Run("cd t && kvzip test ../f.zip");
    EXPECT_EQ(1, ours.status) << ours.out << ours.err;
    EXPECT_NE(std::string::npos, ours.err.find(c.member)) << ours.err;
    EXPECT_NE(std::string::npos, ours.err.find("CRC Error")) << ours.err;
    EXPECT_EQ(1u, Lines(ours.err).size()) << "only the damaged member fails:\n" << ours.err;
    EXPECT_EQ("", Run("ls -A t").out);

    // extract finds it too, and writes the other members.
    RunResult extracted = Run("rm -rf x && kvzip extract f.zip -d x");
    EXPECT_EQ(1, extracted.status) << extracted.err;
    EXPECT_NE(std::string::npos, extracted.err.find(std::string(c.member) + ": CRC Error: CRC32 was supposed to be"))
        << extracted.err;
    EXPECT_EQ(ReadFile(Path("sample/empty.txt")), ReadFile(Path("x/sample/empty.txt")));
    EXPECT_EQ(ReadFile(Path("sample/with blank.txt")), ReadFile(Path("x/sample/with blank.txt")));
  }
}

TEST_F(KvzipInteropTest, ExtractWritesEveryByteOfEveryMember) {
  MakeSample();
  ASSERT_EQ(0, Run("kvzip create a.zip -r sample").status);
  RunResult extracted = Run("kvzip extract a.zip -d 'out/new folder'");
  ASSERT_EQ(0, extracted.status) << extracted.err;
  for (const std::string &name : kSampleTree)
    EXPECT_EQ(ReadFile(Path(name)), ReadFile(Path("out/new folder/" + name))) << name;
  // unzip writes the same files.
  ASSERT_EQ(0, Run("unzip -q a.zip -d theirs").status);
  for (const std::string &name : kSampleTree)
    EXPECT_EQ(ReadFile(Path("theirs/" + name)), ReadFile(Path("out/new folder/" + name))) << name;
  // ... with the same modification times.
  RunResult times = Run("cd theirs && find . -type f -exec stat -c '%Y %n' {} + | sort");
  RunResult ours = Run("cd 'out/new folder' && find . -type f -exec stat -c '%Y %n' {} + | sort");
  EXPECT_EQ(times.out, ours.out);
  EXPECT_FALSE(times.out.empty());
}

// Folders of a home-like tree with set times and modes, archived by each tool: kvzip
// extract gives every folder member's folder the time and mode that unzip gives it. (The
// tree keeps to modes without group or other write permission: unzip ignores the umask.)
TEST_F(KvzipInteropTest, ExtractGivesFoldersTheTimesAndModesUnzipGives) {
  struct FolderCase {
    const char *make;                // how a.zip is made of home/
    std::set<std::string> compared;  // the folders that are members
  };
  const std::set<std::string> every = {"home",          "home/Docs",          "home/Docs/old",
                                       "home/Empty",    "home/Empty/nested",  "home/Empty/nested/deeper",
                                       "home/.private", "home/with blank dir"};
  const FolderCase kCases[] = {
      {"zip -qry a.zip home", every},
      {"bsdtar -a -cf a.zip home", every},
      {"kvzip create a.zip -r home", every},
  };
  ASSERT_EQ(0, Run("mkdir -p home/Docs/old home/Empty/nested/deeper home/.private 'home/with blank dir' && "
                   "echo note > home/Docs/old/note.txt && echo key > home/.private/key && "
                   "echo b > 'home/with blank dir/b.txt' && "
                   "chmod 700 home/.private && chmod 750 home/Docs/old && chmod 555 home/Empty/nested/deeper && "
                   "touch -d '1999-12-31 23:59:58' home/Empty/nested/deeper && "
                   "touch -d '2005-05-05 12:00:00' home/Empty/nested home/Docs/old && "
                   "touch -d '2011-11-11 11:11:10' home/Empty home/.private home/Docs 'home/with blank dir' home")
                   .status);
  for (const FolderCase &c : kCases) {
    SCOPED_TRACE(c.make);
    Run("chmod -R u+rwx ours theirs 2>/dev/null; rm -rf a.zip ours theirs");
    ASSERT_EQ(0, Run(c.make).status);
    RunResult extracted = Run("kvzip extract a.zip -d ours");
    ASSERT_EQ(0, extracted.status) << extracted.err;
    ASSERT_EQ(0, Run("unzip -q a.zip -d theirs").status);
    for (const std::string &name : c.compared) {
      SCOPED_TRACE(name);
      const std::string look = "stat -c '%a %Y' '";
      const RunResult theirs = Run(look + "theirs/" + name + "'");
      EXPECT_EQ(0, theirs.status);
      EXPECT_EQ(theirs.out, Run(look + "ours/" + name + "'").out);
      EXPECT_EQ(Run("stat -c '%Y' '" + name + "'").out, Run("stat -c '%Y' 'ours/" + name + "'").out);
    }
  }
  Run("chmod -R u+rwx ours theirs home");
}

}  // namespace
}  // namespace kvtest
