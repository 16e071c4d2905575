// Tests that archives survive what can happen to a writer: a host call that fails half way
// (EIO, ENOSPC, EFBIG at every counted call of Create, Append, Delete, WriteDirectory and
// CreateFromArchive), a writer killed at any moment, a second writer at the same time, an
// archive name that is not a plain file, and readers while a writer holds the lock. After
// each, the archive holds either the old or the new set of members, byte for byte, as
// unzip -t and Python's zipfile judge it, and no temporary file is left.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <fstream>
#include <functional>
#include <map>

#include "archive/archive_journal.h"
#include "archive_fixture.h"
#include "fault_seam.h"
#include "unprivileged.h"
#include "zip_judges.h"

namespace {

using namespace kvarchive_test;

using Files = std::map<std::string, std::string>;
using kvtest::OtherToolsComplaint;
using kvzipbuild::Built;
using kvzipbuild::BuildZip;
using kvzipbuild::Stored;

class DurabilityTest : public ArchiveFolderTest {
 protected:
  // The folder expect/<set>/ holds the files of `files`, for the Python check.
  void Expect(const std::string &set, const Files &files) {
    for (const auto &[name, data] : files) WriteFile("expect/" + set + "/" + name, data);
  }
  static void WriteSources(const Files &files) {
    for (const auto &[name, data] : files) WriteFile(name, data);
  }

  void Keep(const std::string &archive, const std::string &set) { kept.Keep(archive, set); }
  void JudgeKept() { kept.Judge(false); }

  // The names the library reads from `archive` (sorted), with its comment; false when the
  // directory cannot be read.
  static bool Members(const std::string &archive, std::vector<std::string> *names, std::string *comment = nullptr,
                      std::string *why = nullptr) {
    auto list = DecompressList();
    KVPkArchive zip(archive.c_str());
    if (zip.ReadDirectory(list.get()) < 0) {
      if (why != nullptr) *why = StatusText(zip);
      return false;
    }
    *names = Names(*list);
    std::sort(names->begin(), names->end());
    if (comment != nullptr) *comment = zip.GetComment();
    return true;
  }
  static std::vector<std::string> NamesOf(const Files &files) {
    std::vector<std::string> names;
    for (const auto &file : files) names.push_back(file.first);
    return names;
  }

  // The temporary files that a writer may leave in the current folder.
  static std::vector<std::string> Leftovers(bool clientTemporaries = true) {
    std::vector<std::string> found;
    for (const fs::directory_entry &f : fs::directory_iterator(".")) {
      const std::string name = f.path().filename().string();
      if (name.find(".kvtmp-") != std::string::npos || name.find(".kvjournal") != std::string::npos ||
          (clientTemporaries && name.find("~kv~") != std::string::npos))
        found.push_back(name);
    }
    return found;
  }
  static bool JournalLeft() {
    for (const std::string &name : Leftovers(false))
      if (name.find(".kvjournal") != std::string::npos) return true;
    return false;
  }
  // What the next writer does first: the lock and the undoing of an unfinished change.
  // The operations under test, each on its own objects as a client would run it.
  static int32_t CreateOf(const std::string &archive, const Files &files, const char *comment) {
    auto list = CompressList();
    for (const auto &file : files) AddFile(*list, file.first);
    KVPkArchive zip(archive.c_str());
    zip.SetComment(comment);
    return zip.Create(list.get());
  }
  // Level 0 stores the files (the copy engine), as kvzip -0 does.
  static int32_t AppendOf(const std::string &archive, const Files &files, int32_t level = 6) {
    auto list = CompressList(nullptr, level);
    for (const auto &file : files) AddFile(*list, file.first, level == 0 ? KV_ENGINE_COPY : -1);
    KVPkArchive zip(archive.c_str());
    return zip.Append(list.get());
  }
  // Deletes the members for which `doomed(index, name)` holds; the copy is an unnamed file.
  // Without `keepBackup`, as DeleteWithoutBackup.
  static int32_t DeleteWhere(const std::string &archive, const std::function<bool(int, const std::string &)> &doomed,
                             bool keepBackup = true) {
    auto list = CompressList();
    KVPkArchive zip(archive.c_str());
    if (zip.ReadDirectory(list.get()) < 0) return zip.GetStatusCode();
    int index = 0;
    for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry(), ++index)
      e->SetMarkState(doomed(index, e->GetStorage()->GetName()) ? 1 : 0);
    KVPkArchive copy("");
    return keepBackup ? zip.Delete(list.get(), &copy) : zip.DeleteWithoutBackup(list.get(), &copy);
  }
  static int32_t RewriteComment(const std::string &archive, const char *comment) {
    auto list = CompressList();
    KVPkArchive zip(archive.c_str());
    if (zip.ReadDirectory(list.get()) < 0) return zip.GetStatusCode();
    zip.SetComment(comment);
    return zip.WriteDirectory(list.get());
  }

  // Puts `bytes` back as a.zip, with no backup beside it.
  static void ResetArchive(const std::string &bytes) {
    fs::remove("a.zip");
    fs::remove("a.bak");
    WriteFile("a.zip", bytes);
  }
  // How many counted host calls `run` makes when nothing fails (it must succeed).
  static int64_t CountCalls(const std::function<int32_t()> &run) {
    KVFaultSeam seam(KVFaultSeam::kCount);
    EXPECT_GE(run(), 0);
    return KVFaultSeam::Calls();
  }

  static int32_t RecoverUnderLock(const std::string &archive) {
    KVFile file(archive.c_str());
    if (file.Open() < 0 || file.LockForWriting() < 0) return file.GetStatusCode();
    const int32_t result = KVArchiveJournal::Recover(&file);
    file.Close();
    return result;
  }

  KVKeptArchives kept;
};

// Twenty members, text and incompressible bytes, under src/ with the given prefix.
Files Members20(const char *prefix, unsigned seed) {
  Files files;
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "src/%s%02d.%s", prefix, i, i % 3 == 0 ? "bin" : "txt");
    files[name] = i % 3 == 0 ? RandomBytes(1500 + 300 * i, seed + i) : SomeText(2000 + 500 * i, seed + i);
  }
  return files;
}

// ---- Failed host calls ----

// One operation on the archive "a.zip" made from `old` (comment "old comment"): what it
// runs, and the members and comment it leaves when it succeeds.
struct Operation {
  const char *name;
  std::function<int32_t()> run;
  Files after;
  const char *commentAfter;
};

TEST_F(DurabilityTest, EveryFailedHostCallLeavesTheOldOrTheNewArchiveWhole) {
  const Files old = Members20("m", 10);
  const Files other = Members20("n", 50);
  Files added = {{"src/p0.txt", SomeText(7000, 90)}, {"src/p1.bin", RandomBytes(5000, 91)}, {"src/p2.txt", "p2"}};
  WriteSources(old);
  WriteSources(other);
  WriteSources(added);
  Files appended = old;
  appended.insert(added.begin(), added.end());
  Files deleted = old;
  const std::vector<std::string> doomed = {"src/m03.bin", "src/m07.txt", "src/m11.txt", "src/m19.txt"};
  for (const std::string &name : doomed) deleted.erase(name);
  Expect("old", old);
  Expect("other", other);
  Expect("appended", appended);
  Expect("deleted", deleted);

  ASSERT_EQ(20, CreateOf("a.zip", old, "old comment"));
  const std::string original = ReadFile("a.zip");
  fs::create_directory("source");
  ASSERT_EQ(20, CreateOf("source/s.zip", other, "source comment"));

  const std::vector<Operation> operations = {
      {"Create over an existing archive", [&] { return CreateOf("a.zip", other, "new comment"); }, other,
       "new comment"},
      {"Append", [&] { return AppendOf("a.zip", added); }, appended, "old comment"},
      {"Delete",
       [&] {
         return DeleteWhere("a.zip", [&](int, const std::string &name) {
           return std::find(doomed.begin(), doomed.end(), name) != doomed.end();
         });
       },
       deleted, "old comment"},
      {"WriteDirectory with a new comment",
       [&] { return RewriteComment("a.zip", "a longer comment, written with the directory in place of the old one"); },
       old, "a longer comment, written with the directory in place of the old one"},
      {"CreateFromArchive over an existing archive",
       [&] {
         auto list = DecompressList();
         KVPkArchive source("source/s.zip");
         if (source.ReadDirectory(list.get()) < 0) return source.GetStatusCode();
         KVPkArchive zip("a.zip");
         zip.SetComment("copied");
         return zip.CreateFromArchive(&source, list.get());
       },
       other, "copied"},
  };
  const std::map<const Files *, std::string> sets = {
      {&old, "old"}, {&other, "other"}, {&appended, "appended"}, {&deleted, "deleted"}};
  auto setOf = [&](const Files &files) {
    for (const auto &[pointer, set] : sets)
      if (*pointer == files) return set;
    return std::string("?");
  };

  // One call fails with each errno; and, with EIO, every call from the Nth on, so that the
  // undoing of the change fails too.
  struct Fault {
    KVFaultSeam::Action action;
    int error;
  };
  const Fault faults[] = {{KVFaultSeam::kFail, EIO},
                          {KVFaultSeam::kFail, ENOSPC},
                          {KVFaultSeam::kFail, EFBIG},
                          {KVFaultSeam::kFailFromThenOn, EIO}};
  for (const Operation &op : operations) {
    SCOPED_TRACE(op.name);
    auto reset = [&] { ResetArchive(original); };
    reset();
    const int64_t total = CountCalls(op.run);
    ASSERT_GT(total, 0);
    for (int64_t n = 1; n <= total; ++n) {
      for (const Fault &fault : faults) {
        const bool lasting = fault.action == KVFaultSeam::kFailFromThenOn;
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total) + ", errno " +
                     std::to_string(fault.error) + (lasting ? " from then on" : ""));
        reset();
        int32_t result;
        {
          KVFaultSeam seam(fault.action, n, fault.error);
          result = op.run();
        }
        // Only a failed undo may leave a journal (one failed call leaves the undo free to
        // work): the next writer then undoes the change.
        if (lasting && result < 0 && JournalLeft()) {
          EXPECT_EQ(0, RecoverUnderLock("a.zip"));
        }
        std::string archive = "a.zip";
        if (!fs::exists(archive) && result < 0 && std::string(op.name) == "Delete") archive = "a.bak";
        const Files &want = result >= 0 ? op.after : old;
        std::vector<std::string> names;
        std::string comment, why;
        ASSERT_TRUE(Members(archive, &names, &comment, &why)) << why << " (result " << result << ")";
        EXPECT_EQ(NamesOf(want), names) << "result " << result;
        EXPECT_EQ(result >= 0 ? op.commentAfter : "old comment", comment) << "result " << result;
        EXPECT_EQ(std::vector<std::string>(), Leftovers()) << "result " << result;
        // A failed change leaves the file as it was, byte for byte.
        if (result < 0) {
          EXPECT_TRUE(ReadFile(archive) == original) << "result " << result;
        }
        // Every byte of the failed runs is judged, and a sample of the successful ones.
        if ((result < 0 && !lasting) || n % 5 == 0) Keep(archive, setOf(want));
      }
    }
    JudgeKept();
  }
}

// ---- Killed writers ----

// A big archive (200 members, ten of them 200 KB of incompressible bytes) and what four
// operations make of it.
struct KillCase {
  const char *name;
  std::function<int32_t()> run;
  const char *after;  // the expected set when the operation completed
};

TEST_F(DurabilityTest, AWriterKilledAtAnyCallLeavesAnArchiveThatTheNextWriterRepairs) {
  Files old;
  for (int i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "src/k%03d.%s", i, i % 20 == 0 ? "bin" : "txt");
    old[name] = i % 20 == 0 ? RandomBytes(200000, 300 + i) : SomeText(1000 + 37 * i, 300 + i);
  }
  const Files added = {{"src/q0.bin", RandomBytes(200000, 77)}, {"src/q1.txt", SomeText(30000, 78)}};
  WriteSources(old);
  WriteSources(added);
  Files appended = old, deleted, created;
  appended.insert(added.begin(), added.end());
  int i = 0;
  for (const auto &file : old) {
    if (i % 10 != 3) deleted.insert(file);
    if (i < 100) created.insert(file);
    ++i;
  }
  Expect("old", old);
  Expect("appended", appended);
  Expect("deleted", deleted);
  Expect("created", created);
  const std::map<std::string, const Files *> sets = {
      {"old", &old}, {"appended", &appended}, {"deleted", &deleted}, {"created", &created}};
  ASSERT_EQ(200, CreateOf("a.zip", old, "a comment that the rewritten directory makes shorter"));
  const std::string original = ReadFile("a.zip");

  const std::vector<KillCase> cases = {
      {"Append", [&] { return AppendOf("a.zip", added); }, "appended"},
      {"Delete", [&] { return DeleteWhere("a.zip", [](int index, const std::string &) { return index % 10 == 3; }); },
       "deleted"},
      {"Create", [&] { return CreateOf("a.zip", created, ""); }, "created"},
      {"WriteDirectory", [&] { return RewriteComment("a.zip", "short"); }, "old"},
  };
  auto stateOf = [&](const std::vector<std::string> &names) {
    for (const auto &[set, files] : sets)
      if (NamesOf(*files) == names) return set;
    return std::string("none");
  };

  for (const KillCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto reset = [&] { ResetArchive(original); };
    reset();
    const int64_t total = CountCalls(c.run);
    ASSERT_GT(total, 1);
    // Twenty points from the first call to the last (every call when there are fewer).
    std::vector<int64_t> points;
    for (int point = 0; point < 20; ++point) {
      const int64_t n = 1 + point * (total - 1) / 19;
      if (points.empty() || points.back() != n) points.push_back(n);
    }
    for (int64_t n : points) {
      SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + std::to_string(total));
      reset();
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        KVFaultSeam seam(KVFaultSeam::kKill, n);
        c.run();
        _exit(0);
      }
      int how = 0;
      ASSERT_EQ(child, waitpid(child, &how, 0));
      EXPECT_TRUE(WIFSIGNALED(how) && WTERMSIG(how) == SIGKILL) << how;

      // A reader needs no repair: it finds the old archive or the new one.
      std::vector<std::string> before, after;
      std::string comment, why;
      ASSERT_TRUE(Members("a.zip", &before, &comment, &why)) << why;
      const std::string found = stateOf(before);
      EXPECT_TRUE(found == "old" || found == c.after) << found;

      // The next writer undoes what the dead one left and removes its temporary file.
      {
        auto nothing = CompressList();
        KVPkArchive zip("a.zip");
        EXPECT_EQ(0, zip.Append(nothing.get())) << StatusText(zip);
      }
      // Delete's unnamed copy is made beside the archive under the temporary name of its
      // process, so the next write removes it too.
      for (const std::string &name : Leftovers()) ADD_FAILURE() << "left behind: " << name;
      ASSERT_TRUE(Members("a.zip", &after, &comment, &why)) << why;
      const std::string repaired = stateOf(after);
      EXPECT_TRUE(repaired == "old" || repaired == c.after) << repaired;
      // What a reader found of an Append stays: the old archive until the new one is whole.
      if (std::string(c.name) == "Append") {
        EXPECT_EQ(found, repaired);
      }
      if (std::string(c.name) == "WriteDirectory") {
        EXPECT_TRUE(comment == "short" || comment == "a comment that the rewritten directory makes shorter")
            << comment;
      }
      Keep("a.zip", repaired);
    }
    JudgeKept();
  }
}

// ---- A large directory: a kill at every host call of a comment and of a delete ----

// What a plain read of the library finds in an archive: each member's name, CRC-32, size and
// comment, the archive's comment, and whether every member expands to its CRC-32 (Test).
struct Found {
  bool read = false;
  std::string why;
  std::vector<std::string> members;
  std::string comment;
  bool tested = false;
};

Found Look(const std::string &archive) {
  Found found;
  auto list = DecompressList();
  KVPkArchive zip(archive.c_str());
  if (zip.ReadDirectory(list.get()) < 0) {
    found.why = StatusText(zip);
    return found;
  }
  found.read = true;
  found.comment = zip.GetComment();
  for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    found.members.push_back(std::string(e->GetStorage()->GetName()) + " " + std::to_string(e->GetCrc32()) + " " +
                            std::to_string(e->GetStorage()->GetSize()) + " " +
                            (e->GetComment() != nullptr ? e->GetComment() : ""));
  std::sort(found.members.begin(), found.members.end());
  found.tested = zip.Test(list.get()) >= 0;
  for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    if (e->GetStorage()->GetStatusCode() < 0) found.tested = false;
  if (!found.tested) found.why = StatusText(zip);
  return found;
}

TEST_F(DurabilityTest, AKillAtAnyHostCallOfACommentOrADeleteOfManyMembersLeavesOneWholeArchive) {
  // A directory of about 200 KB: more than the 64 KiB in which readers look for the end
  // record, and a few writes of the staging area. (kvzip's kill test takes 20,000 members.)
  constexpr int kMembers = 3000;
  fs::create_directories("m");
  auto list = CompressList(nullptr, 0);
  for (int i = 0; i < kMembers; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m/f%05d.txt", i);
    WriteFile(name, std::string(static_cast<size_t>(i % 40), static_cast<char>('a' + i % 26)));
    KVEntry *entry = AddFile(*list, name);
    // The first member's comment: changing it moves every record after it.
    if (i == 0) entry->SetComment("the first member's comment, before");
  }
  const std::string oldComment = "the comment before, of middling length";
  {
    KVPkArchive zip("a.zip");
    zip.SetComment(oldComment.c_str());
    ASSERT_EQ(kMembers, zip.Create(list.get())) << StatusText(zip);
  }
  list.reset();
  const std::string original = ReadFile("a.zip");
  const Found before = Look("a.zip");
  ASSERT_TRUE(before.read && before.tested) << before.why;

  auto reset = [&] {
    for (const std::string &name : Leftovers()) fs::remove(name);
    fs::remove("a.bak");
    KVBackupNote::Forget("a.bak");
    WriteFile("a.zip", original);
  };
  struct Case {
    const char *name;
    std::function<int32_t()> run;
  };
  const std::string longer(300, 'L');
  auto CommentFirst = [](const char *text) {
    auto members = CompressList();
    KVPkArchive zip("a.zip");
    if (zip.ReadDirectory(members.get()) < 0) return zip.GetStatusCode();
    members->GetFirstEntry()->SetComment(text);
    return zip.WriteDirectory(members.get());
  };
  const std::vector<Case> cases = {
      // The new directory does not fit in the old one's place: it stays past the old end.
      {"WriteDirectory with a longer comment", [&] { return RewriteComment("a.zip", longer.c_str()); }},
      // It fits: it is written at the old place too, and the file is cut after it.
      {"WriteDirectory with a shorter comment", [&] { return RewriteComment("a.zip", "short"); }},
      {"WriteDirectory with a longer comment on the first member", [&] { return CommentFirst(longer.c_str()); }},
      {"WriteDirectory without the first member's comment", [&] { return CommentFirst(""); }},
      {"Delete of every seventh member",
       [&] { return DeleteWhere("a.zip", [](int index, const std::string &) { return index % 7 == 3; }); }},
      // As kvzip deletes: the backup goes as soon as the copy has the name.
      {"Delete without backup of every seventh member",
       [&] {
         return DeleteWhere("a.zip", [](int index, const std::string &) { return index % 7 == 3; }, false);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const int64_t total = CountCalls(c.run);
    ASSERT_GT(total, 1);
    const std::string done = ReadFile("a.zip");
    const Found after = Look("a.zip");
    ASSERT_TRUE(after.read && after.tested) << after.why;
    ASSERT_NE(before.members == after.members && before.comment == after.comment, true);
    EXPECT_EQ("", OtherToolsComplaint("a.zip"));
    for (int64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + std::to_string(total));
      reset();
      const kvtest::ChildEnd end = KillAtHostCall(n, [&] { c.run(); });
      EXPECT_TRUE(end.killed);

      // Before any repair, a plain read finds the old archive or the new one, every member whole.
      const Found found = Look("a.zip");
      ASSERT_TRUE(found.read) << found.why;
      EXPECT_TRUE(found.tested) << found.why;
      const bool isOld = found.members == before.members && found.comment == before.comment;
      const bool isNew = found.members == after.members && found.comment == after.comment;
      EXPECT_TRUE(isOld || isNew) << found.members.size() << " members, comment \"" << found.comment << "\"";

      // The next write cleans up: the file is then the old archive or the new one byte for
      // byte, and nothing of the dead writer is left that stands in anyone's way.
      {
        auto nothing = CompressList();
        KVPkArchive zip("a.zip");
        EXPECT_EQ(0, zip.Append(nothing.get())) << StatusText(zip);
      }
      const std::string now = ReadFile("a.zip");
      EXPECT_TRUE(now == original || now == done) << "length " << now.size();
      for (const std::string &name : Leftovers()) ADD_FAILURE() << "left behind: " << name;
      EXPECT_FALSE(KVBackupNote::InTheWay("a.zip", "a.bak"));
    }
  }
  reset();
  EXPECT_EQ("", OtherToolsComplaint("a.zip"));
}

// A backup that a killed Delete left, or a second name of the archive, is not in the way of
// the next Delete; a file of someone else's is, and so is the backup that a finished Delete
// left to its client.
TEST_F(DurabilityTest, OnlyABackupThatAKilledDeleteLeftOrTheArchiveItselfIsNotInTheWay) {
  const Files base = {{"src/a.txt", SomeText(4000, 1)}, {"src/b.txt", "bee"}, {"src/c.txt", SomeText(900, 2)}};
  WriteSources(base);
  auto deleteOne = [] {
    return DeleteWhere("a.zip", [](int, const std::string &name) { return name == "src/a.txt"; });
  };
  ASSERT_EQ(3, MakeArchive("a.zip", {base.begin(), base.end()}));
  const std::string original = ReadFile("a.zip");
  const int64_t total = CountCalls(deleteOne);
  auto reset = [&] {
    fs::remove_all("a.bak");
    KVBackupNote::Forget("a.bak");
    for (const std::string &name : Leftovers()) fs::remove(name);
    WriteFile("a.zip", original);
  };
  struct Case {
    const char *name;
    std::function<void()> make;  // makes a.bak beside a.zip
    bool inTheWay;
  };
  const std::vector<Case> cases = {
      {"no backup", [] {}, false},
      {"a file of the user's", [] { WriteFile("a.bak", "mine"); }, true},
      {"a folder", [] { fs::create_directory("a.bak"); }, true},
      {"a second name of the archive", [] { fs::create_hard_link("a.zip", "a.bak"); }, false},
      // Its last counted call is the sync of the folder after the rename.
      {"the backup of a Delete killed after the rename",
       [&] { EXPECT_TRUE(KillAtHostCall(total, [&] { deleteOne(); }).killed); }, false},
      {"the backup of a Delete killed after the rename, then replaced by the user",
       [&] {
         EXPECT_TRUE(KillAtHostCall(total, [&] { deleteOne(); }).killed);
         fs::remove("a.bak");
         WriteFile("a.bak", "mine");
       },
       true},
      {"the backup of a finished Delete, its client's", [&] { EXPECT_EQ(1, deleteOne()); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.make();
    EXPECT_EQ(c.inTheWay, KVBackupNote::InTheWay("a.zip", "a.bak"));
  }
  // A Delete without backup leaves none, and no note.
  reset();
  {
    auto list = CompressList();
    KVPkArchive zip("a.zip");
    ASSERT_EQ(0, zip.ReadDirectory(list.get()));
    list->ClearMarks(nullptr);
    list->SetMarks("src/a.txt");
    KVPkArchive copy("");
    EXPECT_EQ(1, zip.DeleteWithoutBackup(list.get(), &copy)) << StatusText(zip);
  }
  EXPECT_FALSE(fs::exists("a.bak"));
  EXPECT_FALSE(fs::exists(".a.bak.kvbackup"));
  EXPECT_EQ(std::vector<std::string>(), Leftovers());
  std::vector<std::string> names;
  ASSERT_TRUE(Members("a.zip", &names));
  EXPECT_EQ((std::vector<std::string>{"src/b.txt", "src/c.txt"}), names);
}

// ---- Real limits: the file-size limit and a full file system ----

TEST_F(DurabilityTest, AnAppendPastTheFileSizeLimitLeavesTheArchiveAsItWas) {
  const Files old = Members20("m", 10);
  const Files added = {{"src/big.bin", RandomBytes(1500000, 5)}, {"src/p.txt", SomeText(70000, 6)}};
  WriteSources(old);
  WriteSources(added);
  ASSERT_EQ(20, CreateOf("a.zip", old, "old comment"));
  const std::string original = ReadFile("a.zip");
  const rlim_t size = original.size();
  // The limit falls just past the old end, inside the first new member (in the staging
  // area's first and later writes), and inside the new directory; the members are stored
  // (written in large blocks) or deflated.
  const rlim_t limits[] = {size + 1, size + 4096, size + 200000, size + 1000000, size + 1500000};
  // The Append runs in a child under the limit, with SIGXFSZ ignored (so a write past it
  // fails with EFBIG, as for a program that ignores the signal); the child exits 0 when
  // Append failed with a write error, 1 when it succeeded, 2 otherwise.
  auto appendUnderLimit = [&](rlim_t limit, int32_t level) {
    return kvtest::RunInChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit cap{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &cap) != 0) return 3;
      const int32_t result = AppendOf("a.zip", added, level);
      if (result == KV_WRITE_ERROR) return 0;
      return result >= 0 ? 1 : 2;
    });
  };
  for (const int32_t level : {0, 6}) {
    for (const rlim_t limit : limits) {
      SCOPED_TRACE("level " + std::to_string(level) + ", limit " + std::to_string(limit) + " for a file of " +
                   std::to_string(size));
      WriteFile("a.zip", original);
      const kvtest::ChildEnd end = appendUnderLimit(limit, level);
      EXPECT_EQ(0, end.exitCode);
      EXPECT_TRUE(ReadFile("a.zip") == original) << "length " << fs::file_size("a.zip");
      EXPECT_EQ(std::vector<std::string>(), Leftovers());
    }
  }
  EXPECT_EQ("", OtherToolsComplaint("a.zip"));
}

TEST_F(DurabilityTest, AnAppendOnAFullFileSystemLeavesTheArchiveAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root: the full-disk case did not run";
  fs::create_directory("small");
  if (mount("kvsmall", "small", "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "tmpfs could not be mounted (errno " << errno << "): the full-disk case did not run";
  struct Unmount {
    ~Unmount() { umount2("small", MNT_DETACH); }
  } unmount;
  const Files old = Members20("m", 10);
  const Files added = {{"src/big.bin", RandomBytes(1500000, 5)}};
  WriteSources(old);
  WriteSources(added);
  ASSERT_EQ(20, CreateOf("small/a.zip", old, "old comment"));
  const std::string original = ReadFile("small/a.zip");
  // Fillers leave a little room, then none: the new member meets the full disk.
  for (const size_t room : {size_t{300000}, size_t{20000}, size_t{0}}) {
   for (const int32_t level : {0, 6}) {
    SCOPED_TRACE("room left " + std::to_string(room) + ", level " + std::to_string(level));
    fs::remove("small/filler");
    WriteFile("small/a.zip", original);
    const fs::space_info space = fs::space("small");
    if (space.available > room) {
      std::string filler(space.available - room, 'f');
      std::ofstream("small/filler", std::ios::binary).write(filler.data(), static_cast<std::streamsize>(filler.size()));
    }
    EXPECT_EQ(KV_WRITE_ERROR, AppendOf("small/a.zip", added, level));
    EXPECT_TRUE(ReadFile("small/a.zip") == original) << "length " << fs::file_size("small/a.zip");
    for (const fs::directory_entry &f : fs::directory_iterator("small")) {
      const std::string name = f.path().filename().string();
      EXPECT_TRUE(name == "a.zip" || name == "filler") << "left behind: " << name;
    }
   }
  }
  fs::remove("small/filler");
  EXPECT_EQ("", OtherToolsComplaint("small/a.zip"));
}

// ---- Two writers ----

// Appends `files` to "a.zip" once `start` can be read: exit status 0 when it appended, 1 when
// it was refused because the other writer had the archive, 2 for any other result.
[[noreturn]] void AppendInChild(int start, const Files &files) {
  char go;
  if (read(start, &go, 1) < 0) _exit(3);
  auto list = CompressList();
  for (const auto &file : files) AddFile(*list, file.first);
  KVPkArchive zip("a.zip");
  const int32_t result = zip.Append(list.get());
  if (result == static_cast<int32_t>(files.size())) _exit(0);
  const std::string detail = zip.GetStatus().GetStatusDetail();
  if (result == KV_CANT_OPEN_FILE && (detail == "a.zip is in use by another process" ||
                                      detail == "a.zip was changed by another process after its directory was read"))
    _exit(1);
  std::fprintf(stderr, "Append gave %d: %s\n", static_cast<int>(result), StatusText(zip).c_str());
  _exit(2);
}

TEST_F(DurabilityTest, TwoWritersAtOnceNeverDamageTheArchive) {
  Files base;
  for (int i = 0; i < 5; ++i) base["src/base" + std::to_string(i) + ".txt"] = SomeText(3000 + i, 400 + i);
  const Files first = {{"src/one.txt", SomeText(40000, 410)}};
  const Files second = {{"src/two.bin", RandomBytes(150000, 411)}, {"src/three.txt", "three"}};
  WriteSources(base);
  WriteSources(first);
  WriteSources(second);
  Files both = base, onlyFirst = base, onlySecond = base;
  onlyFirst.insert(first.begin(), first.end());
  onlySecond.insert(second.begin(), second.end());
  both.insert(first.begin(), first.end());
  both.insert(second.begin(), second.end());
  Expect("base", base);
  Expect("first", onlyFirst);
  Expect("second", onlySecond);
  Expect("both", both);
  {
    auto list = CompressList();
    for (const auto &file : base) AddFile(*list, file.first);
    KVPkArchive zip("a.zip");
    ASSERT_EQ(5, zip.Create(list.get())) << StatusText(zip);
  }
  const std::string original = ReadFile("a.zip");

  int outcomes[2][2] = {};
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    WriteFile("a.zip", original);
    int start[2];
    ASSERT_EQ(0, pipe(start));
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
      children[c] = fork();
      ASSERT_GE(children[c], 0);
      if (children[c] == 0) {
        close(start[1]);
        AppendInChild(start[0], c == 0 ? first : second);
      }
    }
    close(start[0]);
    // Both children wait on the pipe; closing it lets them go at the same moment.
    close(start[1]);
    int codes[2];
    for (int c = 0; c < 2; ++c) {
      int how = 0;
      ASSERT_EQ(children[c], waitpid(children[c], &how, 0));
      ASSERT_TRUE(WIFEXITED(how)) << how;
      codes[c] = WEXITSTATUS(how);
      EXPECT_TRUE(codes[c] == 0 || codes[c] == 1) << "child " << c << " exited " << codes[c];
    }
    const bool firstIn = codes[0] == 0, secondIn = codes[1] == 0;
    ++outcomes[firstIn][secondIn];
    const Files &want = firstIn ? (secondIn ? both : onlyFirst) : (secondIn ? onlySecond : base);
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(Members("a.zip", &names, nullptr, &why)) << why;
    EXPECT_EQ(NamesOf(want), names);
    EXPECT_EQ(std::vector<std::string>(), Leftovers());
    Keep("a.zip", firstIn ? (secondIn ? "both" : "first") : (secondIn ? "second" : "base"));
  }
  // At least one of two writers always gets through.
  EXPECT_EQ(0, outcomes[0][0]);
  JudgeKept();
}

// ---- The archive's name ----

TEST_F(DurabilityTest, CreateRefusesANameThatIsNotAPlainFileAndLeavesItAlone) {
  WriteFile("src/x.txt", "x");
  fs::create_directory("folder.zip");
  ASSERT_EQ(0, mkfifo("fifo.zip", 0600));
  const bool device = mknod("device.zip", S_IFCHR | 0600, makedev(1, 3)) == 0;
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "socket.zip").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address));
    close(fd);
  }
  struct Case {
    const char *name;
    fs::file_type type;
  };
  std::vector<Case> cases = {{"folder.zip", fs::file_type::directory},
                             {"fifo.zip", fs::file_type::fifo},
                             {"socket.zip", fs::file_type::socket}};
  if (device) cases.push_back({"device.zip", fs::file_type::character});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto list = CompressList();
    AddFile(*list, "src/x.txt");
    KVPkArchive zip(c.name);
    EXPECT_EQ(KV_CANT_OPEN_FILE, zip.Create(list.get()));
    EXPECT_EQ("File creation failure.  " + std::string(c.name) + " is not a regular file; it is left as it is",
              std::string(zip.GetStatus().GetStatusDetail()));
    EXPECT_EQ(c.type, fs::symlink_status(c.name).type());
    EXPECT_EQ(std::vector<std::string>(), Leftovers());
  }
  EXPECT_TRUE(fs::is_empty("folder.zip"));
  if (!device) GTEST_SKIP() << "mknod refused: the device case did not run";
}

// The operations on a name that already holds the archive of base.
struct NamedOperation {
  const char *name;
  std::function<int32_t(const std::string &)> run;
  std::vector<std::string> after;
};

std::vector<NamedOperation> OperationsOnANamedArchive() {
  return {
      {"Create",
       [](const std::string &archive) {
         auto list = CompressList();
         AddFile(*list, "src/c.txt");
         KVPkArchive zip(archive.c_str());
         return zip.Create(list.get());
       },
       {"src/c.txt"}},
      {"Append",
       [](const std::string &archive) {
         auto list = CompressList();
         AddFile(*list, "src/d.txt");
         KVPkArchive zip(archive.c_str());
         return zip.Append(list.get());
       },
       {"src/a.txt", "src/b.txt", "src/c.txt", "src/d.txt"}},
      {"Delete",
       [](const std::string &archive) {
         auto list = CompressList();
         KVPkArchive zip(archive.c_str());
         if (zip.ReadDirectory(list.get()) < 0) return zip.GetStatusCode();
         list->ClearMarks(nullptr);
         list->SetMarks("src/a.txt");
         KVPkArchive copy("");
         return zip.Delete(list.get(), &copy);
       },
       {"src/b.txt", "src/c.txt"}},
      {"WriteDirectory",
       [](const std::string &archive) {
         auto list = CompressList();
         KVPkArchive zip(archive.c_str());
         if (zip.ReadDirectory(list.get()) < 0) return zip.GetStatusCode();
         zip.SetComment("rewritten");
         return zip.WriteDirectory(list.get());
       },
       {"src/a.txt", "src/b.txt", "src/c.txt"}},
  };
}

TEST_F(DurabilityTest, ALinkToAnArchiveIsWrittenThroughAndStaysALink) {
  const Files base = {{"src/a.txt", SomeText(4000, 1)}, {"src/b.txt", "bee"}, {"src/c.txt", SomeText(900, 2)}};
  WriteSources(base);
  WriteFile("src/d.txt", "dee");
  fs::create_directory("real");
  for (const NamedOperation &op : OperationsOnANamedArchive()) {
    SCOPED_TRACE(op.name);
    fs::remove("link.zip");
    fs::remove_all("real");
    fs::create_directory("real");
    ASSERT_EQ(3, MakeArchive("real/a.zip", {base.begin(), base.end()}));
    fs::create_symlink("real/a.zip", "link.zip");
    EXPECT_GE(op.run("link.zip"), 0);
    EXPECT_TRUE(fs::is_symlink("link.zip"));
    EXPECT_EQ(fs::path("real/a.zip"), fs::read_symlink("link.zip"));
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(Members("real/a.zip", &names, nullptr, &why)) << why;
    EXPECT_EQ(op.after, names);
    std::string unzip;
    EXPECT_TRUE(UnzipAccepts("real/a.zip", &unzip)) << unzip;
    for (const fs::directory_entry &f : fs::directory_iterator("real")) {
      const std::string name = f.path().filename().string();
      EXPECT_TRUE(name == "a.zip" || name == "a.bak") << name;
    }
    EXPECT_EQ(std::vector<std::string>(), Leftovers());
  }
}

TEST_F(DurabilityTest, PermissionsOwnerAndGroupOfTheArchiveAreKept) {
  const Files base = {{"src/a.txt", SomeText(4000, 1)}, {"src/b.txt", "bee"}, {"src/c.txt", SomeText(900, 2)}};
  WriteSources(base);
  WriteFile("src/d.txt", "dee");
  const bool root = geteuid() == 0;
  for (const NamedOperation &op : OperationsOnANamedArchive()) {
    SCOPED_TRACE(op.name);
    fs::remove("a.bak");
    ASSERT_EQ(3, MakeArchive("a.zip", {base.begin(), base.end()}));
    ASSERT_EQ(0, chmod("a.zip", 0600));
    if (root) {
      ASSERT_EQ(0, chown("a.zip", 4321, 8765));
    }
    EXPECT_GE(op.run("a.zip"), 0);
    struct stat facts;
    ASSERT_EQ(0, stat("a.zip", &facts));
    EXPECT_EQ(0600u, facts.st_mode & 07777);
    if (root) {
      EXPECT_EQ(4321u, facts.st_uid);
      EXPECT_EQ(8765u, facts.st_gid);
    }
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(Members("a.zip", &names, nullptr, &why)) << why;
    EXPECT_EQ(op.after, names);
  }
}

// ---- A folder the user may not write ----

// The user owns locked/a.zip in a folder of another owner (or, run as an ordinary user, in
// a folder without write permission). Append and WriteDirectory change the file in place and
// work without their journal; Create and Delete, which build a new file beside the archive,
// refuse with a message that names the archive and its folder. Either way the folder is left
// as it was, and the archive is the old one byte for byte or the new one, whole.
TEST_F(DurabilityTest, AnArchiveInAFolderTheUserMayNotWriteIsAppendedToAndRefusesCopies) {
  const Files base = {{"src/a.txt", SomeText(4000, 1)}, {"src/b.txt", "bee"}, {"src/c.txt", SomeText(900, 2)}};
  WriteSources(base);
  WriteFile("src/d.txt", SomeText(70000, 3));
  WriteFile("src/e.bin", RandomBytes(20000, 4));
  kvtest::FolderOfAnotherOwner locked(folder.string(), "locked");
  const std::string oldComment = "the comment of the archive before";
  ASSERT_EQ(3, MakeArchive("locked/a.zip", {base.begin(), base.end()}, 6, oldComment.c_str()));
  const std::string original = ReadFile("locked/a.zip");
  ASSERT_TRUE(locked.GiveToUser("locked/a.zip"));
  const std::string problem = locked.Lock();
  if (!problem.empty()) GTEST_SKIP() << "no folder without write permission could be made: " << problem;
  const std::string lockedFolder = fs::canonical("locked").string();

  struct Case {
    const char *name;
    std::function<int32_t(std::string *detail)> run;
    int32_t result;
    std::string detail;  // the exact message of a refusal
    std::vector<std::string> after;  // members; empty: the archive is left byte for byte
    std::string comment;
  };
  auto appendOf = [](std::vector<std::string> names, std::string *detail) {
    auto list = CompressList();
    for (const std::string &name : names) AddFile(*list, name);
    KVPkArchive zip("locked/a.zip");
    const int32_t result = zip.Append(list.get());
    *detail = zip.GetStatus().GetStatusDetail();
    return result;
  };
  auto rewrite = [](const char *comment, std::string *detail) {
    auto list = CompressList();
    KVPkArchive zip("locked/a.zip");
    if (zip.ReadDirectory(list.get()) >= 0) {
      zip.SetComment(comment);
      zip.WriteDirectory(list.get());
    }
    *detail = zip.GetStatus().GetStatusDetail();
    return zip.GetStatusCode();
  };
  const std::vector<std::string> all = {"src/a.txt", "src/b.txt", "src/c.txt"};
  const std::vector<Case> cases = {
      {"Append", [&](std::string *detail) { return appendOf({"src/d.txt", "src/e.bin"}, detail); }, 2, "",
       {"src/a.txt", "src/b.txt", "src/c.txt", "src/d.txt", "src/e.bin"}, oldComment},
      // The first new member is written, the second cannot be read: the file is cut back.
      {"Append that fails at its second member",
       [&](std::string *detail) { return appendOf({"src/d.txt", "src/missing.txt"}, detail); }, KV_CANT_OPEN_FILE,
       "", {}, oldComment},
      {"WriteDirectory with a longer comment",
       [&](std::string *detail) { return rewrite("a longer comment than the archive had before, much longer", detail); },
       0, "", all, "a longer comment than the archive had before, much longer"},
      {"WriteDirectory with a shorter comment", [&](std::string *detail) { return rewrite("short", detail); }, 0, "",
       all, "short"},
      {"Create over the archive",
       [](std::string *detail) {
         auto list = CompressList();
         AddFile(*list, "src/d.txt");
         KVPkArchive zip("locked/a.zip");
         const int32_t result = zip.Create(list.get());
         *detail = zip.GetStatus().GetStatusDetail();
         return result;
       },
       KV_CANT_OPEN_FILE,
       "File creation failure.  locked/a.zip not replaced, errno = 13: its folder may not be written: " + lockedFolder,
       {}, oldComment},
      {"Create of a new archive beside it",
       [](std::string *detail) {
         auto list = CompressList();
         AddFile(*list, "src/d.txt");
         KVPkArchive zip("locked/new.zip");
         const int32_t result = zip.Create(list.get());
         *detail = zip.GetStatus().GetStatusDetail();
         return result;
       },
       KV_CANT_OPEN_FILE, "File creation failure.  Open of locked/new.zip returned errno = 13", {}, oldComment},
      {"Update replacing a member",
       [](std::string *detail) {
         auto members = CompressList();
         KVPkArchive zip("locked/a.zip");
         if (zip.ReadDirectory(members.get()) >= 0) {
           members->GetFirstEntry()->ClearMark();
           auto files = CompressList();
           AddFile(*files, "src/a.txt");
           zip.Update(members.get(), files.get());
         }
         *detail = zip.GetStatus().GetStatusDetail();
         return zip.GetStatusCode();
       },
       KV_CANT_OPEN_FILE,
       "File creation failure.  locked/a.zip not replaced, errno = 13: its folder may not be written: " + lockedFolder,
       {}, oldComment},
      {"Delete",
       [](std::string *detail) {
         auto list = CompressList();
         KVPkArchive zip("locked/a.zip");
         if (zip.ReadDirectory(list.get()) >= 0) {
           list->ClearMarks(nullptr);
           list->SetMarks("src/a.txt");
           KVPkArchive copy("");
           zip.Delete(list.get(), &copy);
           if (copy.GetStorage()->GetName()[0] != '\0') *detail = "the copy kept a name";
         }
         if (detail->empty()) *detail = zip.GetStatus().GetStatusDetail();
         return zip.GetStatusCode();
       },
       KV_CANT_OPEN_FILE,
       "File creation failure.  locked/a.zip left as it is, errno = 13: its folder may not be written: " + lockedFolder,
       {}, oldComment},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Root writes through the missing permission; an ordinary user writes the file it owns.
    WriteFile("locked/a.zip", original);
    ASSERT_TRUE(locked.GiveToUser("locked/a.zip"));
    std::string said;
    const kvtest::ChildEnd end = locked.Run(
        [&] {
          std::string detail;
          const int32_t result = c.run(&detail);
          return std::to_string(result) + "\n" + detail;
        },
        &said);
    ASSERT_EQ(0, end.exitCode) << (locked.AsNobody() ? "as nobody" : "as this user");
    const std::string::size_type newline = said.find('\n');
    ASSERT_NE(std::string::npos, newline) << said;
    const int32_t result = std::stoi(said.substr(0, newline));
    const std::string detail = said.substr(newline + 1);
    EXPECT_EQ(c.result, result) << detail;
    // A detail is cut after KV_STATUS_DETAIL_SIZE - 1 bytes (a long folder name).
    if (!c.detail.empty()) {
      EXPECT_EQ(c.detail.substr(0, KV_STATUS_DETAIL_SIZE - 1), detail);
    }
    if (c.after.empty()) {
      EXPECT_TRUE(ReadFile("locked/a.zip") == original);
    } else {
      std::vector<std::string> names;
      std::string comment, why;
      ASSERT_TRUE(Members("locked/a.zip", &names, &comment, &why)) << why;
      EXPECT_EQ(c.after, names);
      EXPECT_EQ(c.comment, comment);
      EXPECT_EQ("", OtherToolsComplaint("locked/a.zip"));
    }
    for (const fs::directory_entry &f : fs::directory_iterator("locked"))
      EXPECT_EQ("a.zip", f.path().filename().string()) << "left in the folder";
  }
}

// Without a journal a kill cannot be undone by the next writer, but at every host call of
// an Append or a rewritten directory (small enough for the readers' 64 KiB search) a reader
// finds the old archive or the new one, whole, and the next write goes on from there.
TEST_F(DurabilityTest, AKillInAFolderThatTakesNoJournalLeavesTheOldOrTheNewArchive) {
  const Files base = {{"src/a.txt", SomeText(4000, 1)}, {"src/b.txt", "bee"}, {"src/c.txt", SomeText(900, 2)}};
  WriteSources(base);
  WriteFile("src/d.txt", SomeText(9000, 3));
  kvtest::FolderOfAnotherOwner locked(folder.string(), "locked");
  ASSERT_EQ(3, MakeArchive("locked/a.zip", {base.begin(), base.end()}, 6, "a comment of middling length"));
  const std::string original = ReadFile("locked/a.zip");
  ASSERT_TRUE(locked.GiveToUser("locked/a.zip"));
  const std::string problem = locked.Lock();
  if (!problem.empty()) GTEST_SKIP() << "no folder without write permission could be made: " << problem;
  const Found before = Look("locked/a.zip");
  ASSERT_TRUE(before.read && before.tested) << before.why;

  struct Case {
    const char *name;
    std::function<int32_t()> run;
  };
  auto rewrite = [](const char *comment) {
    auto list = CompressList();
    KVPkArchive zip("locked/a.zip");
    if (zip.ReadDirectory(list.get()) < 0) return zip.GetStatusCode();
    zip.SetComment(comment);
    return zip.WriteDirectory(list.get());
  };
  const std::vector<Case> cases = {
      {"Append", [] { return AppendOf("locked/a.zip", {{"src/d.txt", ""}}); }},
      {"WriteDirectory with a longer comment", [&] { return rewrite("a longer comment than the one it had before"); }},
      {"WriteDirectory with a shorter comment", [&] { return rewrite("short"); }},
  };
  auto reset = [&] {
    WriteFile("locked/a.zip", original);
    ASSERT_TRUE(locked.GiveToUser("locked/a.zip"));
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    std::string said;
    ASSERT_EQ(0, locked.Run([&] {
                         KVFaultSeam seam(KVFaultSeam::kCount);
                         const int32_t result = c.run();
                         return result < 0 ? std::string("failed") : std::to_string(KVFaultSeam::Calls());
                       }, &said).exitCode);
    const int64_t total = std::atoll(said.c_str());
    ASSERT_GT(total, 1) << said;
    const Found after = Look("locked/a.zip");
    ASSERT_TRUE(after.read && after.tested) << after.why;
    for (int64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + std::to_string(total));
      reset();
      const kvtest::ChildEnd end = locked.Run([&] {
        KVFaultSeam seam(KVFaultSeam::kKill, n);
        c.run();
        return std::string();
      }, &said);
      EXPECT_TRUE(end.killed);
      const Found found = Look("locked/a.zip");
      ASSERT_TRUE(found.read) << found.why;
      EXPECT_TRUE(found.tested) << found.why;
      const bool isOld = found.members == before.members && found.comment == before.comment;
      const bool isNew = found.members == after.members && found.comment == after.comment;
      EXPECT_TRUE(isOld || isNew) << found.members.size() << " members, comment \"" << found.comment << "\"";
      // The next writer finds the same archive and writes on from it.
      ASSERT_EQ(0, locked.Run([] { return std::to_string(AppendOf("locked/a.zip", {{"src/d.txt", ""}})); }, &said)
                       .exitCode);
      EXPECT_EQ(isNew && std::string(c.name) == "Append" ? std::to_string(KV_DUPLICATE_ENTRY) : "1", said);
      const Found next = Look("locked/a.zip");
      EXPECT_TRUE(next.read && next.tested) << next.why;
      EXPECT_EQ(found.comment, next.comment);
      for (const fs::directory_entry &f : fs::directory_iterator("locked"))
        EXPECT_EQ("a.zip", f.path().filename().string()) << "left in the folder";
    }
  }
  EXPECT_EQ("", OtherToolsComplaint("locked/a.zip"));
}

// A journal that the folder keeps (left before the folder lost its write permission): one
// the user may write is written over and emptied at the end, so that it never undoes the
// change later; one the user may not write stops the change before it starts.
TEST_F(DurabilityTest, AJournalThatAFolderWithoutWritePermissionKeepsNeverUndoesALaterChange) {
  const Files base = {{"src/a.txt", SomeText(4000, 1)}, {"src/b.txt", "bee"}};
  WriteSources(base);
  WriteFile("src/d.txt", SomeText(9000, 3));
  kvtest::FolderOfAnotherOwner locked(folder.string(), "locked");
  ASSERT_EQ(2, MakeArchive("locked/a.zip", {base.begin(), base.end()}));
  const std::string original = ReadFile("locked/a.zip");
  ASSERT_TRUE(locked.GiveToUser("locked/a.zip"));
  const std::string problem = locked.Lock();
  if (!problem.empty()) GTEST_SKIP() << "no folder without write permission could be made: " << problem;
  // Another journal of an Append of this very file, cut back to its length: as a killed
  // writer leaves it, and as the next writer undoes it.
  std::string stale;
  {
    locked.Unlock();
    KVFile file("locked/a.zip");
    ASSERT_EQ(0, file.Open());
    KVArchiveJournal journal(&file);
    ASSERT_EQ(0, journal.Begin(static_cast<int32_t>(original.size())));
    file.Close();
    stale = ReadFile("locked/.a.zip.kvjournal");
    ASSERT_FALSE(stale.empty());
    ASSERT_TRUE(locked.Lock().empty());
  }
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "a journal the user may write" : "a journal the user may not write");
    locked.Unlock();
    WriteFile("locked/a.zip", original + "unfinished");
    ASSERT_TRUE(locked.GiveToUser("locked/a.zip"));
    WriteFile("locked/.a.zip.kvjournal", stale);
    ASSERT_EQ(0, chmod("locked/.a.zip.kvjournal", writable ? 0644 : 0444));
    if (writable) {
      ASSERT_TRUE(locked.GiveToUser("locked/.a.zip.kvjournal"));
    }
    ASSERT_TRUE(locked.Lock().empty());
    std::string said;
    auto append = [] {
      auto list = CompressList();
      AddFile(*list, "src/d.txt");
      KVPkArchive zip("locked/a.zip");
      const int32_t result = zip.Append(list.get());
      return std::to_string(result) + (result < 0 ? std::string(" ") + zip.GetStatus().GetStatusDetail() : "");
    };
    ASSERT_EQ(0, locked.Run(append, &said).exitCode);
    std::vector<std::string> names, want = {"src/a.txt", "src/b.txt"};
    if (writable) {
      EXPECT_EQ("1", said);
      want.push_back("src/d.txt");
      EXPECT_EQ("", ReadFile("locked/.a.zip.kvjournal"));
    } else {
      EXPECT_EQ(std::to_string(KV_CANT_OPEN_FILE), said.substr(0, said.find(' '))) << said;
      EXPECT_TRUE(ReadFile("locked/a.zip") == original);
    }
    ASSERT_TRUE(Members("locked/a.zip", &names));
    EXPECT_EQ(want, names);
    // The next writer leaves the archive as it is.
    ASSERT_EQ(0, locked.Run([] { return std::to_string(AppendOf("locked/a.zip", {})); }, &said).exitCode);
    EXPECT_EQ("0", said);
    ASSERT_TRUE(Members("locked/a.zip", &names));
    EXPECT_EQ(want, names);
    EXPECT_EQ("", OtherToolsComplaint("locked/a.zip"));
    locked.Unlock();
    fs::remove("locked/.a.zip.kvjournal");
  }
}

// After a Delete the copy carries the archive's name as the client gave it (the file is at
// the archive's place); the archive's own storage object carries the backup name.
TEST_F(DurabilityTest, DeleteGivesTheCopyTheArchivesNameAsGiven) {
  const Files base = {{"src/a.txt", SomeText(4000, 1)}, {"src/b.txt", "bee"}};
  WriteSources(base);
  fs::create_directory("sub");
  fs::create_directory("real");
  ASSERT_EQ(2, MakeArchive("real/l.zip", {base.begin(), base.end()}));
  fs::create_symlink("../real/l.zip", "sub/link.zip");
  struct Case {
    const char *archive;
    const char *backup;
  };
  const std::string linkBackup = fs::canonical("real").string() + "/l.bak";
  const Case cases[] = {{"del.zip", "del.bak"}, {"sub/del.zip", "sub/del.bak"}, {"sub/link.zip", linkBackup.c_str()}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.archive);
    if (!fs::is_symlink(c.archive)) {
      ASSERT_EQ(2, MakeArchive(c.archive, {base.begin(), base.end()}));
    }
    for (const bool keepBackup : {true, false}) {
      SCOPED_TRACE(keepBackup ? "Delete" : "DeleteWithoutBackup");
      auto list = CompressList();
      KVPkArchive zip(c.archive);
      ASSERT_EQ(0, zip.ReadDirectory(list.get())) << StatusText(zip);
      list->ClearMarks(nullptr);
      list->SetMarks(keepBackup ? "src/a.txt" : "src/none.txt");
      KVPkArchive copy("");
      const int32_t result = keepBackup ? zip.Delete(list.get(), &copy) : zip.DeleteWithoutBackup(list.get(), &copy);
      EXPECT_EQ(keepBackup ? 1 : 0, result) << StatusText(zip);
      EXPECT_STREQ(c.archive, copy.GetStorage()->GetName());
      EXPECT_STREQ(c.backup, zip.GetStorage()->GetName());
      std::vector<std::string> names;
      ASSERT_TRUE(Members(c.archive, &names));
      EXPECT_EQ(std::vector<std::string>{"src/b.txt"}, names);
    }
  }
  EXPECT_TRUE(fs::is_symlink("sub/link.zip"));
}

// ---- Readers beside a writer ----

TEST_F(DurabilityTest, ReadersAreNotHeldUpByAWriterThatHoldsTheLock) {
  const Files base = {{"src/a.txt", SomeText(40000, 1)}, {"src/b.bin", RandomBytes(30000, 2)}};
  WriteSources(base);
  ASSERT_EQ(2, MakeArchive("a.zip", {base.begin(), base.end()}));
  KVLockHolder holder("a.zip");
  ASSERT_TRUE(holder.Taken());

  fs::create_directory("out");
  fs::current_path("out");
  {
    auto list = DecompressList();
    KVPkArchive zip("../a.zip");
    EXPECT_EQ(0, zip.ReadDirectory(list.get())) << StatusText(zip);
    EXPECT_EQ(2, zip.Extract(list.get())) << StatusText(zip);
  }
  for (const auto &[name, data] : base) EXPECT_EQ(data, ReadFile(name)) << name;
  fs::current_path("..");
  {
    // A second writer is refused at once rather than made to wait.
    WriteFile("src/c.txt", "c");
    auto list = CompressList();
    AddFile(*list, "src/c.txt");
    KVPkArchive zip("a.zip");
    EXPECT_EQ(KV_CANT_OPEN_FILE, zip.Append(list.get()));
    EXPECT_STREQ("a.zip is in use by another process", zip.GetStatus().GetStatusDetail());
  }
  EXPECT_TRUE(holder.Release());
  std::vector<std::string> names;
  ASSERT_TRUE(Members("a.zip", &names));
  EXPECT_EQ(NamesOf(base), names);
}

// A journal holds 64-bit lengths (version 2); one that a writer of the library before
// archives passed 2 GiB left (version 1, 32-bit lengths) is still undone: readers read the
// old archive, and the next writer puts it back.
TEST_F(DurabilityTest, JournalsOfBothVersionsUndoAnUnfinishedChange) {
  const std::string old = BuildZip({Stored("a.txt", "old a"), Stored("b.txt", "old b")}).bytes;
  // A journal file: magic, version, device, inode, length, start of the recorded bytes,
  // their count (32 or 64 bits by version), the bytes, and the check value.
  auto journal = [](uint32_t version, const std::string &bytesFrom, uint64_t length, uint64_t changeFrom) {
    struct stat st {};
    EXPECT_EQ(0, stat("a.zip", &st));
    std::string text = "KVZIPJNL";
    kvzipbuild::Put32(text, version);
    kvzipbuild::Put64(text, static_cast<uint64_t>(st.st_dev));
    kvzipbuild::Put64(text, static_cast<uint64_t>(st.st_ino));
    const std::string recorded = bytesFrom.substr(changeFrom);
    for (uint64_t value : {length, changeFrom, static_cast<uint64_t>(recorded.size())}) {
      if (version == 1)
        kvzipbuild::Put32(text, static_cast<uint32_t>(value));
      else
        kvzipbuild::Put64(text, value);
    }
    text += recorded;
    kvzipbuild::Put32(text, KVStorage::UpdateCrc32(0xFFFFFFFFu, text.data(), text.size()));
    return text;
  };
  for (uint32_t version : {1u, 2u}) {
    for (bool rewrite : {false, true}) {
      SCOPED_TRACE("version " + std::to_string(version) + (rewrite ? ", a rewritten directory" : ", an Append"));
      // An Append stopped after writing past the old end (nothing recorded), or a directory
      // rewrite stopped after it wrote over the old directory's place (its bytes recorded).
      ResetArchive(old);
      const Built built = BuildZip({Stored("a.txt", "old a"), Stored("b.txt", "old b")});
      const std::string journalText = journal(version, old, old.size(), rewrite ? built.directoryStart : old.size());
      std::string changed = old;
      if (rewrite) changed.replace(built.directoryStart, 10, "0123456789");
      WriteFile("a.zip", changed + "half of a new member");
      WriteFile(".a.zip.kvjournal", journalText);
      if (!rewrite) {
        auto list = DecompressList();
        KVPkArchive zip("a.zip");
        EXPECT_EQ(0, zip.ReadDirectory(list.get())) << StatusText(zip);
        EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), Names(*list));
      }
      EXPECT_EQ(0, RecoverUnderLock("a.zip"));
      EXPECT_EQ(old, ReadFile("a.zip"));
      EXPECT_FALSE(fs::exists(".a.zip.kvjournal"));
    }
  }
  // What Begin writes is version 2.
  ResetArchive(old);
  KVFile file("a.zip");
  ASSERT_EQ(0, file.Open());
  ASSERT_EQ(0, file.LockForWriting());
  KVArchiveJournal begun(&file);
  ASSERT_EQ(0, begun.Begin(static_cast<int64_t>(old.size()) - 22));
  EXPECT_EQ(static_cast<int64_t>(old.size()), begun.OldLength());
  EXPECT_EQ(journal(2, old, old.size(), old.size() - 22), ReadFile(".a.zip.kvjournal"));
  EXPECT_EQ(0, begun.End());
  file.Close();
}

}  // namespace
