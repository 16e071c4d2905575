// Broken and malicious archives (hostile_archives.h) against ReadDirectory and Extract.
//
// Each named case runs in a child process with a watchdog, so that a crash or a hang is
// reported as that case's failure instead of ending the test program, and the child's peak
// memory is measured. The parent then checks the status codes, the members that must come
// out byte for byte, and that no file appeared anywhere outside the extraction folder.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/entry_list.h"
#include "archive/pk_archive.h"
#include "files.h"
#include "hostile_archives.h"
#include "kvzip32.h"
#include "storage/storage.h"

namespace {

using kvhostile::Bytes;
using kvhostile::ExtractExpect;
using kvhostile::HostileCase;
using kvhostile::ReadExpect;

// ---- Files and folders ----

using kvtest::Exists;
using kvtest::WriteFile;

void MakeDirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void RemoveTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0755);
    if (DIR *d = opendir(path.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") RemoveTree(path + "/" + n);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Every non-directory below `root`, with its size.
void ListFiles(const std::string &root, std::vector<std::pair<std::string, long long>> *out) {
  DIR *d = opendir(root.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = root + "/" + n;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ListFiles(p, out);
    else
      out->push_back({p, static_cast<long long>(st.st_size)});
  }
  closedir(d);
}

// Current resident set of this process in KiB.
long CurrentRssKiB() {
  long pages = 0, resident = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The folder all cases work in. Absolute member names aim at <base>/outside and a deep
// ../ chain at <base>/deep_evil.txt, so everything a faulty reader could write lands where
// the checks look (or at a name that is checked by its absolute path).
const std::string &SuiteBase() {
  // Held in a string that is never destroyed: the exit handler that removes the folder runs
  // after the static objects are gone.
  static const std::string *base = [] {
    char tmpl[] = "/tmp/kvhostile-XXXXXX";
    const char *made = mkdtemp(tmpl);
    auto *b = new std::string(made ? made : "/tmp/kvhostile-fallback");
    MakeDirs(*b + "/outside");
    // Only the process that made the folder removes it (not a child that calls exit).
    static const pid_t owner = getpid();
    atexit([] {
      if (getpid() == owner) RemoveTree(SuiteBase());
    });
    return b;
  }();
  return *base;
}

const std::vector<HostileCase> &Cases() {
  static const std::vector<HostileCase> cases =
      kvhostile::MakeHostileCases(SuiteBase() + "/outside", SuiteBase() + "/deep_evil.txt");
  return cases;
}

// ---- Running the library on one archive ----

struct MemberReport {
  std::string name;
  int32_t code = 0;
  std::string detail;
  // The verdict of KVArchive::Test on the same member (run before Extract).
  int32_t testCode = 0;
  std::string testDetail;
};

struct RunReport {
  int32_t readCode = 0;
  int32_t entries = 0;
  bool extracted = false;
  int32_t extractCode = 0;
  int32_t marked = 0;
  std::string archiveDetail;
  std::vector<MemberReport> members;
  std::vector<std::pair<int32_t, std::string>> tested;  // Test's verdicts, in list order
};

// Reads the directory of `archivePath` into a decompress-file list and, unless `readOnly`,
// extracts every member into the current folder.
RunReport RunLibrary(const std::string &archivePath, bool readOnly) {
  RunReport r;
  std::unique_ptr<KVEntryList> list(KVEntryList::NewPkDecompressFileTools(nullptr));
  KVPkArchive archive(archivePath.c_str());
  r.readCode = archive.ReadDirectory(list.get());
  r.entries = list->GetCount();
  if (r.readCode >= 0 && !readOnly) {
    for (KVEntry *e = list->GetFirstEntry(); e; e = e->GetNextEntry()) r.marked += e->IsMarked() ? 1 : 0;
    r.extracted = true;
    // Test first, on a list of its own: it must reach Extract's verdict on every member
    // without writing anything.
    std::unique_ptr<KVEntryList> tested(KVEntryList::NewPkDecompressFileTools(nullptr));
    KVPkArchive testArchive(archivePath.c_str());
    if (testArchive.ReadDirectory(tested.get()) >= 0) testArchive.Test(tested.get());
    for (KVEntry *e = tested->GetFirstEntry(); e; e = e->GetNextEntry())
      if (KVStorage *s = e->GetStorage()) r.tested.emplace_back(s->GetStatusCode(), s->GetStatus().GetStatusDetail());
    r.extractCode = archive.Extract(list.get());
  }
  r.archiveDetail = archive.GetStatus().GetStatusDetail();
  int n = 0;
  for (KVEntry *e = list->GetFirstEntry(); e && n < 200; e = e->GetNextEntry(), ++n) {
    MemberReport m;
    if (static_cast<size_t>(n) < r.tested.size()) {
      m.testCode = r.tested[static_cast<size_t>(n)].first;
      m.testDetail = r.tested[static_cast<size_t>(n)].second;
    }
    if (KVStorage *s = e->GetStorage()) {
      m.name = s->GetName();
      m.code = s->GetStatusCode();
      m.detail = s->GetStatus().GetStatusDetail();
    }
    r.members.push_back(m);
  }
  return r;
}

// Reports cross the process boundary as text: one field a line, strings with their length.
void PutString(std::string &out, const std::string &s) { out += std::to_string(s.size()) + ":" + s + "\n"; }
bool GetString(std::istream &in, std::string *s) {
  size_t n;
  char colon;
  if (!(in >> n >> colon) || colon != ':') return false;
  s->assign(n, '\0');
  in.read(s->data(), static_cast<std::streamsize>(n));
  in.get();
  return static_cast<bool>(in);
}
std::string Serialize(const RunReport &r) {
  std::string out = std::to_string(r.readCode) + " " + std::to_string(r.entries) + " " +
                    std::to_string(r.extracted) + " " + std::to_string(r.extractCode) + " " +
                    std::to_string(r.marked) + " " + std::to_string(r.members.size()) + "\n";
  PutString(out, r.archiveDetail);
  for (const MemberReport &m : r.members) {
    out += std::to_string(m.code) + " " + std::to_string(m.testCode) + "\n";
    PutString(out, m.name);
    PutString(out, m.detail);
    PutString(out, m.testDetail);
  }
  return out;
}
bool Deserialize(const std::string &text, RunReport *r) {
  std::istringstream in(text);
  size_t members = 0;
  int extracted = 0;
  if (!(in >> r->readCode >> r->entries >> extracted >> r->extractCode >> r->marked >> members)) return false;
  r->extracted = extracted != 0;
  in.get();
  if (!GetString(in, &r->archiveDetail)) return false;
  for (size_t i = 0; i < members; ++i) {
    MemberReport m;
    if (!(in >> m.code >> m.testCode)) return false;
    in.get();
    if (!GetString(in, &m.name) || !GetString(in, &m.detail) || !GetString(in, &m.testDetail)) return false;
    r->members.push_back(m);
  }
  return true;
}

std::string Describe(const RunReport &r) {
  std::ostringstream s;
  s << "read " << r.readCode << ", entries " << r.entries;
  if (r.extracted) s << ", extract " << r.extractCode << " (" << r.marked << " marked)";
  s << ", archive detail \"" << r.archiveDetail << "\"";
  for (const MemberReport &m : r.members)
    if (m.code != 0) s << "\n  member \"" << m.name << "\": " << m.code << " \"" << m.detail << "\"";
  return s.str();
}

struct ChildOutcome {
  bool ok = false;         // exited normally with a report
  std::string failure;     // why not
  long peakRssKiB = 0;     // the child's peak resident set
  RunReport report;
};

// Runs RunLibrary in a child process inside `workDir`, with a watchdog of `seconds`.
ChildOutcome RunInChild(const std::string &workDir, const std::string &archivePath, bool readOnly,
                        unsigned seconds) {
  ChildOutcome out;
  int fds[2];
  if (pipe(fds) != 0) {
    out.failure = "pipe failed";
    return out;
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(seconds);
    if (chdir(workDir.c_str()) != 0) _exit(3);
    std::string text = Serialize(RunLibrary(archivePath, readOnly));
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t w = write(fds[1], p, left);
      if (w <= 0) _exit(4);
      p += w;
      left -= static_cast<size_t>(w);
    }
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  out.peakRssKiB = ru.ru_maxrss;
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    out.failure = sig == SIGALRM ? "hung: no result within " + std::to_string(seconds) + " s"
                                 : "crashed with signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    return out;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    out.failure = "child exited with " + std::to_string(WEXITSTATUS(status));
    return out;
  }
  if (!Deserialize(text, &out.report)) {
    out.failure = "unreadable report";
    return out;
  }
  out.ok = true;
  return out;
}

// ---- The named cases ----

class HostileArchiveTest : public ::testing::TestWithParam<size_t> {};

TEST_P(HostileArchiveTest, HandledWithinBounds) {
  const HostileCase &c = Cases()[GetParam()];
  const std::string caseDir = SuiteBase() + "/" + c.id;
  const std::string target = caseDir + "/l1/l2/target";
  const std::string archivePath = caseDir + "/archive.zip";
  // The folder goes on every way out, so that a failed case leaves nothing for the next.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { RemoveTree(dir); }
  } cleanup{caseDir};
  MakeDirs(target);
  ASSERT_TRUE(WriteFile(archivePath, c.Archive()));

  const long before = CurrentRssKiB();
  ChildOutcome run = RunInChild(target, archivePath, c.readOnly, 60);
  ASSERT_TRUE(run.ok) << c.id << ": " << run.failure;
  const RunReport &r = run.report;
  SCOPED_TRACE(c.id + ": " + Describe(r));

  // Memory: a few MB of working space whatever the archive says, plus the entry list.
  const long allowedKiB = 64 * 1024 + (c.entries > 0 ? c.entries : 0) * 2L;
  EXPECT_LE(run.peakRssKiB - before, allowedKiB) << "peak " << run.peakRssKiB << " KiB";

  switch (c.read) {
    case ReadExpect::kOk: EXPECT_EQ(KV_SUCCESS, r.readCode); break;
    case ReadExpect::kInvalid: EXPECT_EQ(KV_INVALID_ARCHIVE, r.readCode); break;
    case ReadExpect::kFails: EXPECT_LT(r.readCode, 0); break;
    case ReadExpect::kAny: EXPECT_LE(r.readCode, 0); break;
  }
  if (r.readCode < 0) {
    EXPECT_STRNE("No errors", r.archiveDetail.c_str());
  }
  if (r.readCode == KV_SUCCESS && c.entries >= 0) {
    EXPECT_EQ(c.entries, r.entries);
  }

  if (r.extracted) {
    switch (c.extract) {
      case ExtractExpect::kOk: EXPECT_EQ(r.marked, r.extractCode); break;
      case ExtractExpect::kFails: EXPECT_LT(r.extractCode, 0); break;
      case ExtractExpect::kCrc: EXPECT_EQ(KV_CRC_ERROR, r.extractCode); break;
      case ExtractExpect::kEngine: EXPECT_EQ(KV_CANT_CREATE_ENGINE, r.extractCode); break;
      case ExtractExpect::kAny: break;
    }
    if (r.extractCode < 0) {
      EXPECT_STRNE("No errors", r.archiveDetail.c_str());
    }
    // Test and Extract are one path: the same verdict on every member, except where only
    // the disk refused (a file that cannot be created where a folder stands), which Test
    // never touches.
    for (const MemberReport &m : r.members) {
      if (m.code == KV_CANT_OPEN_FILE && m.testCode == 0) continue;
      EXPECT_EQ(m.code, m.testCode) << "member \"" << m.name << "\": test said \"" << m.testDetail << "\"";
      EXPECT_EQ(m.detail, m.testDetail) << m.name;
    }
    if (c.refuseOthers) {
      for (const MemberReport &m : r.members) {
        bool wanted = false;
        for (const auto &[name, data] : c.mustExtract) wanted = wanted || name == m.name;
        if (wanted) continue;
        EXPECT_LT(m.code, 0) << "member \"" << m.name << "\" was not refused";
        EXPECT_STRNE("No errors", m.detail.c_str()) << m.name;
        // Names that climb out are covered by the walk of the whole folder below.
        if (!m.name.empty() && m.name[0] != '/' && m.name[0] != '\\' && m.name.find("..") == std::string::npos) {
          EXPECT_FALSE(Exists(target + "/" + m.name)) << m.name;
        }
      }
    }
    for (const auto &[name, data] : c.mustExtract) {
      EXPECT_TRUE(Exists(target + "/" + name)) << name << " was not extracted";
      EXPECT_EQ(data, kvtest::ReadFile(target + "/" + name)) << name;
    }
  }

  // Nothing outside the target folder, nothing larger than the case allows.
  std::vector<std::pair<std::string, long long>> files;
  ListFiles(SuiteBase(), &files);
  for (const auto &[path, size] : files) {
    if (path == archivePath) continue;
    EXPECT_EQ(0u, path.rfind(target + "/", 0)) << "written outside the target folder: " << path;
    EXPECT_LE(size, c.maxFileSize) << path << " is larger than any member may make it";
  }
  for (const std::string &name : c.mustNotExist) EXPECT_FALSE(Exists(target + "/" + name)) << name;
  int present = 0;
  for (const std::string &name : c.atMostOneOf) present += Exists(target + "/" + name) ? 1 : 0;
  EXPECT_LE(present, 1) << "overlapping members were written more than once";
  EXPECT_FALSE(Exists(SuiteBase() + "/deep_evil.txt"));
}

std::vector<size_t> CaseIndices() {
  std::vector<size_t> v;
  for (size_t i = 0; i < Cases().size(); ++i) v.push_back(i);
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileArchiveTest, ::testing::ValuesIn(CaseIndices()),
                         [](const ::testing::TestParamInfo<size_t> &info) { return Cases()[info.param].id; });

// ---- Truncations: every prefix of an archive, every cut of its directory ----

// Each cut either reads (then extraction gives a status and stays inside the folder) or
// fails with a status. Run in-process: these are small and many.
void CheckCuts(const char *what, const std::vector<Bytes> &cuts) {
  const std::string dir = SuiteBase() + "/" + what;
  const std::string target = dir + "/target";
  const std::string archivePath = dir + "/archive.zip";
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  for (size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE(std::string(what) + " " + std::to_string(i) + " (" + std::to_string(cuts[i].size()) +
                 " bytes)");
    MakeDirs(target);
    ASSERT_TRUE(WriteFile(archivePath, cuts[i]));
    ASSERT_EQ(0, chdir(target.c_str()));
    RunReport r = RunLibrary(archivePath, false);
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_LE(r.readCode, 0) << Describe(r);
    if (r.readCode < 0) {
      EXPECT_STRNE("No errors", r.archiveDetail.c_str());
    }
    if (r.extracted) {
      EXPECT_LE(r.extractCode, r.marked);
    }
    std::vector<std::pair<std::string, long long>> files;
    ListFiles(SuiteBase(), &files);
    for (const auto &[path, size] : files) {
      if (path == archivePath) continue;
      EXPECT_EQ(0u, path.rfind(target + "/", 0)) << path;
      EXPECT_LE(size, 3004) << path;
    }
    RemoveTree(target);
  }
  RemoveTree(dir);
}

TEST(HostileTruncationTest, EveryPrefixGivesAStatus) { CheckCuts("prefix", kvhostile::MakeTruncations()); }

TEST(HostileTruncationTest, DirectoryRunningIntoTheEndRecord) {
  CheckCuts("dircut", kvhostile::MakeDirectoryCuts());
}

// Without a cut the base archive extracts whole: the cuts above start from a sound archive.
TEST(HostileTruncationTest, UncutBaseExtracts) {
  const std::string dir = SuiteBase() + "/uncut";
  MakeDirs(dir + "/target");
  ASSERT_TRUE(WriteFile(dir + "/archive.zip", kvhostile::TruncationBase().bytes));
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir((dir + "/target").c_str()));
  RunReport r = RunLibrary(dir + "/archive.zip", false);
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_EQ(KV_SUCCESS, r.readCode) << Describe(r);
  EXPECT_EQ(2, r.extractCode) << Describe(r);
  EXPECT_TRUE(Exists(dir + "/target/dir/first.txt"));
  EXPECT_EQ(Bytes(3000, 'x') + "tail", kvtest::ReadFile(dir + "/target/dir/first.txt"));
  EXPECT_TRUE(Exists(dir + "/target/second.txt"));
  EXPECT_EQ(kvhostile::kGoodData, kvtest::ReadFile(dir + "/target/second.txt"));
  RemoveTree(dir);
}

}  // namespace
