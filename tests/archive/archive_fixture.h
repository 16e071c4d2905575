// Shared pieces of the archive tests: the archive-test folder fixture, a monitor that records
// events, lists and archives made in one call, a second process that holds an archive's
// writer lock, and the outside judges (unzip -t and Python's zipfile, also over kept copies
// in one batch). Folders, files, commands, sample data and the scoped KVZIP_THREADS come
// from tests/support.
#ifndef KV_TESTS_ARCHIVE_ARCHIVE_FIXTURE_H
#define KV_TESTS_ARCHIVE_ARCHIVE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/entry.h"
#include "archive/entry_list.h"
#include "archive/pk_archive.h"
#include "archive/zip_format.h"
#include "kvzip32.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"
#include "storage/monitor.h"
#include "engines/pk_engines.h"
#include "kits/tool_kit.h"
#include "files.h"
#include "hostile_archives.h"
#include "status_checks.h"
#include "temp_folder.h"
#include "test_data.h"
#include "threads.h"

namespace kvarchive_test {

namespace fs = std::filesystem;

using kvtest::ReadFile;
using kvtest::Shell;
using kvtest::WriteFile;

// Text that compresses a little, and bytes that do not compress at all (test_data.h).
using kvtest::RandomBytes;
using kvtest::SomeText;
// KVZIP_THREADS for one scope (threads.h).
using kvtest::ThreadsScope;

// The standard CRC-32 (as ZIP files carry it).
inline uint32_t Crc(const std::string &data) { return kvhostile::Crc32(data); }

// What Python's zipfile makes of an archive: one line per member,
// "name|size|compressed size|crc as 8 hex digits|comment|method", then "testzip:None" when
// every member expands with the right CRC, and "comment:<archive comment>".
inline std::string PythonListing(const std::string &archive) {
  std::string out;
  Shell("python3 -c \"import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist(): print('%s|%d|%d|%08x|%s|%d' % (i.filename, i.file_size, i.compress_size, "
      "i.CRC, i.comment.decode('latin-1'), i.compress_type))\n"
      "print('testzip:%s' % z.testzip())\n"
      "print('comment:%s' % z.comment.decode('latin-1'))\" '" + archive + "'",
      &out);
  return out;
}

// unzip -t accepts the archive.
inline bool UnzipAccepts(const std::string &archive, std::string *output = nullptr) {
  return Shell("unzip -t '" + archive + "'", output) == 0;
}

// A monitor derived as a client derives one: it records every event it is told of, as
// "name(entry)" texts, the sizes of the entry, as "size/compressed size" texts ("-" without
// an entry), and the archive that told it. It also checks that the values the lower layers'
// monitors are given (Subject) are the entry's.
class EventRecorder : public KVMonitor {
 public:
  explicit EventRecorder(int32_t mode = KV_TRACK_JOB) : KVMonitor(mode) {}
  void ReportEvent(int32_t event, KVArchive *archive, KVEntry *entry) override {
    static const char *names[] = {"JOB_BEGIN",       "JOB_END",         "EXTRACT_BEGIN",
                                  "EXTRACT_END",     "INSERT_BEGIN",    "INSERT_END",
                                  "COPY_BEGIN",      "COPY_END",        "DIR_WRITE_BEGIN",
                                  "DIR_WRITE_END",   "DIR_READ_BEGIN",  "DIR_READ_END"};
    std::string text = event >= 0 && event < 12 ? names[event] : "?";
    const KVStorage *member = entry != nullptr ? entry->GetStorage() : nullptr;
    if (member != nullptr) text += std::string("(") + member->GetName() + ")";
    events.push_back(text);
    const int64_t size = member != nullptr ? member->GetSize() : -1;
    sizes.push_back(entry == nullptr ? "-"
                                     : std::to_string(size) + "/" +
                                           std::to_string(entry->GetCompressedSize()));
    jobSizes.push_back(job_size);
    archives.push_back(archive);
    const KVMonitorSubject *subject = Subject();
    EXPECT_EQ(entry == nullptr, subject == nullptr) << text;
    if (entry != nullptr && subject != nullptr) {
      EXPECT_EQ(member != nullptr ? member->GetName() : nullptr, subject->name) << text;
      EXPECT_EQ(size, subject->size) << text;
      EXPECT_EQ(entry->GetCompressedSize(), subject->compressedSize) << text;
    }
  }
  std::string Joined() const {
    std::string all;
    for (const std::string &e : events) all += (all.empty() ? "" : " ") + e;
    return all;
  }
  std::vector<std::string> events;
  std::vector<std::string> sizes;
  std::vector<int64_t> jobSizes;
  std::vector<KVArchive *> archives;
};

// A list with the compress-file tool kit (KVPkCompressor at `level`, then KVCopyCompressor).
inline std::unique_ptr<KVEntryList> CompressList(KVMonitor *monitor = nullptr, int32_t level = 6) {
  return std::unique_ptr<KVEntryList>(KVEntryList::NewPkCompressFileTools(monitor, level, 15, 8));
}
// A list with the decompress-file tool kit.
inline std::unique_ptr<KVEntryList> DecompressList(KVMonitor *monitor = nullptr) {
  return std::unique_ptr<KVEntryList>(KVEntryList::NewPkDecompressFileTools(monitor));
}

// Adds a file entry to a compress list: a new KVFile and a compressor of the list's kit.
inline KVEntry *AddFile(KVEntryList &list, const std::string &name, int32_t code = -1) {
  return list.AddEntry(std::make_unique<KVFile>(name.c_str()), list.GetToolKit().MakeCompressor(code), nullptr);
}

inline std::vector<std::string> Names(const KVEntryList &list) {
  std::vector<std::string> names;
  for (KVEntry *e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    names.push_back(e->GetStorage()->GetName());
  return names;
}

// Makes `archive` from the given files (name and content) at `level`; returns the result.
inline int32_t MakeArchive(const std::string &archive,
                           const std::vector<std::pair<std::string, std::string>> &files,
                           int32_t level = 6, const char *comment = nullptr) {
  for (const auto &[name, data] : files) WriteFile(name, data);
  auto list = CompressList(nullptr, level);
  for (const auto &file : files) AddFile(*list, file.first);
  KVPkArchive zip(archive.c_str());
  if (comment != nullptr) zip.SetComment(comment);
  return zip.Create(list.get());
}

// Reads the directory of `archive` into a new decompress list.
inline std::unique_ptr<KVEntryList> ReadList(const std::string &archive, int32_t *result = nullptr,
                                             KVMonitor *monitor = nullptr) {
  auto list = DecompressList(monitor);
  KVPkArchive zip(archive.c_str());
  int32_t code = zip.ReadDirectory(list.get());
  if (result != nullptr) *result = code;
  return list;
}

// Reads the directory of `archive` into `list`, then extracts (or tests) every member into
// the current folder: each member's "name|code|detail", then "result N", the operation's
// result (the directory's when it could not be read).
inline std::vector<std::string> ExpandWith(KVEntryList &list, const std::string &archive, bool test = false) {
  KVPkArchive zip(archive.c_str());
  std::vector<std::string> seen;
  const int32_t read = zip.ReadDirectory(&list);
  const int32_t result = read < 0 ? read : test ? zip.Test(&list) : zip.Extract(&list);
  for (KVEntry *e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    seen.push_back(std::string(e->GetStorage()->GetName()) + "|" + std::to_string(e->GetStorage()->GetStatusCode()) +
                   "|" + e->GetStorage()->GetStatus().GetStatusDetail());
  seen.push_back("result " + std::to_string(result));
  return seen;
}

using kvtest::HasCode;
using kvtest::StatusText;
using kvtest::IsClear;

// A second process that holds the writer lock of `archive` from construction (which returns
// once the lock is taken) until Release() or destruction; Taken() says whether it got it.
class KVLockHolder {
 public:
  explicit KVLockHolder(const char *archive) {
    int locked[2], release[2];
    if (pipe(locked) != 0) return;
    if (pipe(release) != 0) {
      close(locked[0]);
      close(locked[1]);
      return;
    }
    child = fork();
    if (child == 0) {
      close(locked[0]);
      close(release[1]);
      KVFile file(archive);
      if (file.Open() < 0 || file.LockForWriting() < 0) _exit(2);
      if (write(locked[1], "L", 1) != 1) _exit(3);
      char go;
      if (read(release[0], &go, 1) < 0) _exit(4);
      file.Close();
      _exit(0);
    }
    close(locked[1]);
    close(release[0]);
    releaseEnd = release[1];
    char signal;
    taken = child > 0 && read(locked[0], &signal, 1) == 1;
    close(locked[0]);
  }
  ~KVLockHolder() { Release(); }
  KVLockHolder(const KVLockHolder &) = delete;
  KVLockHolder &operator=(const KVLockHolder &) = delete;

  bool Taken() const { return taken; }
  // Lets the holder go and waits for it; true when it took the lock and ended cleanly.
  bool Release() {
    if (releaseEnd >= 0) close(releaseEnd);
    releaseEnd = -1;
    if (child <= 0) return false;
    int how = 0;
    const bool waited = waitpid(child, &how, 0) == child;
    child = -1;
    return taken && waited && WIFEXITED(how) && WEXITSTATUS(how) == 0;
  }

 private:
  pid_t child = -1;
  int releaseEnd = -1;
  bool taken = false;
};

// Copies of archives kept during a test, judged in batched runs at its end: unzip -t of all
// of them, a Python check that each holds exactly the files of its expected folder (names
// and bytes) and passes testzip, and, when asked, bsdtar extracting the very same files.
// Works in the current folder (judged/, manifest.txt, checker.py).
class KVKeptArchives {
 public:
  // Keeps a copy of `archive`, to be judged against expect/<set>/.
  void Keep(const std::string &archive, const std::string &set) {
    fs::create_directories("judged");
    const std::string copy = "judged/" + std::to_string(kept.size()) + ".zip";
    fs::copy_file(archive, copy, fs::copy_options::overwrite_existing);
    kept.push_back({copy, "expect/" + set});
  }
  // Judges and forgets every kept archive.
  void Judge(bool withBsdtar) {
    if (kept.empty()) return;
    std::string manifest, bsdtar;
    for (const auto &[archive, expect] : kept) {
      manifest += archive + " " + expect + "\n";
      bsdtar += "rm -rf x && mkdir x && bsdtar -xf " + archive + " -C x && diff -r x " + expect + " || exit 1\n";
    }
    kvtest::WriteFile("manifest.txt", manifest);
    kvtest::WriteFile("checker.py", kChecker);
    std::string output;
    EXPECT_EQ(0, Shell("unzip -tqq 'judged/*.zip'", &output)) << output;
    Shell("python3 checker.py manifest.txt", &output);
    EXPECT_NE(std::string::npos, output.find("checked-bad:0")) << output;
    if (withBsdtar) {
      kvtest::WriteFile("bsdtar.sh", bsdtar);
      EXPECT_EQ(0, Shell("sh bsdtar.sh", &output)) << output;
      fs::remove_all("x");
    }
    kept.clear();
    fs::remove_all("judged");
  }

 private:
  static constexpr char kChecker[] =
      "import os,sys,zipfile\n"
      "bad=0\n"
      "for line in open(sys.argv[1]):\n"
      "  archive,expect=line.split()\n"
      "  want={}\n"
      "  for d,_,fs in os.walk(expect):\n"
      "    for f in fs:\n"
      "      p=os.path.join(d,f); want[os.path.relpath(p,expect)]=open(p,'rb').read()\n"
      "  try:\n"
      "    z=zipfile.ZipFile(archive)\n"
      "    got={n:z.read(n) for n in z.namelist()}\n"
      "    t=z.testzip()\n"
      "    if len(z.namelist())!=len(got) or got!=want or t is not None:\n"
      "      bad+=1; print('MISMATCH',archive,expect,sorted(set(got)^set(want)),t)\n"
      "  except Exception as e:\n"
      "    bad+=1; print('BROKEN',archive,expect,e)\n"
      "print('checked-bad:%d' % bad)\n";
  std::vector<std::pair<std::string, std::string>> kept;
};

// A fresh temporary folder that is the current folder during the test.
class ArchiveFolderTest : public kvtest::TempFolderTest {
 protected:
  ArchiveFolderTest() : TempFolderTest("kvarchive") {}
};

}  // namespace kvarchive_test

#endif  // KV_TESTS_ARCHIVE_ARCHIVE_FIXTURE_H
