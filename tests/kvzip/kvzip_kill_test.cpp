// kvzip_kill_test.cpp - kvzip killed with SIGKILL at moments spread over a comment and a
// delete of an archive of 20,000 members (a directory far larger than the 64 KiB in which
// readers look for its end): before any repair, kvzip list and test find the old archive or
// the new one whole; the next kvzip write leaves the new archive byte for byte, with no
// journal, temporary file or backup in the way beside it; and unzip, Python's zipfile and
// bsdtar accept the archives.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

#include "kill_harness.h"
#include "kvzip_runner.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;

class KvzipKillTest : public KvzipTest {
 protected:
  // The files beside the archive that a writer may leave: hidden ones and the backup.
  std::vector<std::string> Beside() const {
    std::vector<std::string> found;
    for (const fs::directory_entry &f : fs::directory_iterator(folder)) {
      const std::string name = f.path().filename().string();
      if (name != "a.zip" && name != "m") found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  void Reset(const std::string &bytes) {
    for (const std::string &name : Beside()) fs::remove_all(Path(name));
    WriteFile(Path("a.zip"), bytes);
  }
  void ExpectOtherToolsAccept(const std::string &bytes, const std::string &what) {
    SCOPED_TRACE(what);
    WriteFile(Path("judged.zip"), bytes);
    EXPECT_EQ("", OtherToolsComplaint(Path("judged.zip")));
    fs::remove(Path("judged.zip"));
  }
};

TEST_F(KvzipKillTest, AKilledCommentOrDeleteLeavesAWholeArchiveAndTheNextWriteCleansUp) {
  fs::create_directories(Path("m"));
  for (int i = 0; i < 20000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m/f%05d.txt", i);
    WriteFile(Path(name), std::string(static_cast<size_t>(i % 40), static_cast<char>('a' + i % 26)));
  }
  ASSERT_EQ(0, Run("kvzip create a.zip -r m -z 'old comment'").status);
  const std::string original = ReadFile(Path("a.zip"));
  const std::string oldList = Run("kvzip list a.zip").out;

  struct Case {
    const char *name;
    std::vector<std::string> arguments;  // after the program's name
    bool changesMembers;
  };
  const std::string longer(200, 'C');
  const std::vector<Case> cases = {
      // The first member's comment moves every directory record after it.
      {"comment", {"comment", "a.zip", "-z", longer, "m/f00000.txt", "the first member's comment"}, false},
      {"delete", {"delete", "a.zip", "m/f*3.txt"}, true},
  };
  auto shell = [](const Case &c) {
    std::string command = "kvzip";
    for (const std::string &argument : c.arguments) command += " " + ShellQuote(argument);
    return command;
  };
  std::mt19937 random(20000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset(original);
    // An unkilled run gives the new archive, and the span of time over which to kill.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, Run(shell(c)).status);
    const int64_t span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    const std::string done = ReadFile(Path("a.zip"));
    const std::string newList = Run("kvzip list a.zip").out;
    const std::string newComment = Run("kvzip comment a.zip").out;
    ASSERT_EQ(std::vector<std::string>(), Beside());
    ExpectOtherToolsAccept(done, std::string(c.name) + " done");

    std::vector<std::string> argv = {KV_KVZIP_EXE};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::uniform_int_distribution<int64_t> moment(0, span + span / 5);
    for (int sample = 0; sample < 16; ++sample) {
      const int64_t pause = moment(random);
      SCOPED_TRACE("killed after " + std::to_string(pause) + " microseconds");
      Reset(original);
      RunAndKillAfter(argv, folder, pause);

      // Before any repair: kvzip reads the old archive or the new one, every member whole.
      const RunResult list = Run("kvzip list a.zip");
      EXPECT_EQ(0, list.status) << list.err;
      const RunResult comment = Run("kvzip comment a.zip");
      const RunResult test = Run("kvzip test a.zip");
      EXPECT_EQ(0, test.status) << test.err;
      const bool isNew = c.changesMembers ? list.out == newList : comment.out == newComment;
      EXPECT_TRUE(list.out == (isNew ? newList : oldList)) << list.out.size() << " bytes of listing";
      EXPECT_TRUE(comment.out == (isNew ? newComment : "old comment\n")) << comment.out;

      // The next write: the same command again, unless its change is already in (a delete
      // then has nothing to delete; the comment is written again instead).
      const RunResult again = Run(isNew && c.changesMembers ? "kvzip comment a.zip -z 'old comment'" : shell(c));
      EXPECT_EQ(0, again.status) << again.err;
      EXPECT_TRUE(ReadFile(Path("a.zip")) == done);
      for (const std::string &name : Beside()) {
        // Only the backup of a delete that was killed after the new archive took the name.
        EXPECT_TRUE(isNew && c.changesMembers && (name == "a.bak" || name == ".a.bak.kvbackup")) << "left: " << name;
      }
      // Such a backup is not in the way of the next delete, which removes it.
      if (Exists(Path("a.bak"))) {
        const RunResult next = Run("kvzip delete a.zip m/f00000.txt");
        EXPECT_EQ(0, next.status) << next.err;
        EXPECT_EQ(std::vector<std::string>(), Beside());
      }
    }
  }
  Reset(original);
  ExpectOtherToolsAccept(original, "the old archive");
}

// An append killed after its journal was made: kvzip lists the archive as it was and says
// what other tools see; the next write cuts off what the dead append left.
TEST_F(KvzipKillTest, AKilledAppendIsListedAsItWasWithANoteOnOtherTools) {
  WriteFile(Path("small.txt"), "small");
  WriteFile(Path("later.txt"), "later");
  WriteFile(Path("big.bin"), RandomBytes(30000000, 5));
  ASSERT_EQ(0, Run("kvzip create a.zip small.txt").status);
  const std::string original = ReadFile(Path("a.zip"));
  // Killed once the archive has grown: its journal is then whole and synced.
  const ChildEnd end = RunAndKillWhen({KV_KVZIP_EXE, "append", "a.zip", "big.bin", "-0"}, folder, [&] {
    std::error_code error;
    return fs::file_size(Path("a.zip"), error) > original.size() + 100000;
  });
  if (!end.killed) GTEST_SKIP() << "the append ended before it was seen at work: nothing to look at";
  ASSERT_TRUE(Exists(Path(".a.zip.kvjournal")));
  const RunResult list = Run("kvzip list a.zip");
  EXPECT_EQ(0, list.status);
  EXPECT_EQ("small.txt\n", list.out);
  EXPECT_EQ("kvzip: a.zip: a change to this archive did not finish; kvzip reads the whole archive as it was before "
            "the change or after it, but other tools (unzip, bsdtar, 7z) may not find its directory until the next "
            "kvzip write to it cleans up\n",
            list.err);
  EXPECT_EQ(0, Run("kvzip test a.zip").status);
  // The next write undoes the dead append first.
  ASSERT_EQ(0, Run("kvzip append a.zip later.txt").status);
  EXPECT_FALSE(Exists(Path(".a.zip.kvjournal")));
  const RunResult after = Run("kvzip list a.zip");
  EXPECT_EQ("small.txt\nlater.txt\n", after.out);
  EXPECT_EQ("", after.err);
  EXPECT_LT(ReadFile(Path("a.zip")).size(), original.size() + 1000);
  ExpectOtherToolsAccept(ReadFile(Path("a.zip")), "after the next write");
}

}  // namespace
}  // namespace kvtest
