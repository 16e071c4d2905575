// Tests of KVFile on a real file system, each in a fresh temporary folder.
#include "storage/file_storage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/host_files.h"
#include "storage/limited_output.h"
#include "storage_test_util.h"

namespace {

using kvtest::StatusText;
using kvtest::Exists;
using kvtest::Pattern;
using kvtest::ReadFile;
using kvtest::WriteFile;

class FileStorageTest : public kvtest::StorageFolderTest {};

mode_t ModeOf(const std::string &path) {
  struct stat info;
  EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
  return info.st_mode;
}

bool IsDirectory(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST_F(FileStorageTest, ConstructionAndSpawn) {
  KVFile file("Some\\Name.DAT");
  EXPECT_STREQ("Some\\Name.DAT", file.GetName());
  EXPECT_EQ(KV_MIXED, file.Name().GetCaseMode());  // Linux names are case-sensitive
  EXPECT_EQ(-1, file.handle);
  EXPECT_EQ(KV_STORAGE_FILE, file.GetType());
  struct Case {
    int32_t type;
    bool made;
  };
  constexpr Case kCases[] = {{-1, true}, {1, true}, {0, false}, {2, false}, {-2, false}};
  for (const Case &c : kCases) {
    std::unique_ptr<KVStorage> spawned(file.Spawn("new.dat", c.type));
    EXPECT_EQ(c.made, spawned != nullptr) << c.type;
    if (spawned) {
      EXPECT_NE(nullptr, dynamic_cast<KVFile *>(spawned.get()));
      EXPECT_STREQ("new.dat", spawned->GetName());
      EXPECT_EQ(4096, spawned->GetBufferSize());
      EXPECT_EQ(0, spawned->IsOpen());
    }
  }
}

TEST_F(FileStorageTest, CreateWriteCloseOpenReadBack) {
  const std::string bytes = Pattern(12345);
  {
    KVFile file("data.bin");
    ASSERT_EQ(0, file.Create(-1)) << StatusText(file);
    EXPECT_EQ(0, file.GetSize());
    EXPECT_EQ(1, file.IsCreated());
    EXPECT_EQ(12345, file.WriteBuffer(bytes.data(), 12345));
    EXPECT_EQ(0, file.Close());
    EXPECT_EQ(12345, file.GetSize());
    EXPECT_EQ(0, file.IsOpen());
    EXPECT_EQ(0, file.Close());  // closing twice is harmless
  }
  EXPECT_EQ(bytes, ReadFile("data.bin"));
  KVFile file("data.bin");
  ASSERT_EQ(0, file.Open()) << StatusText(file);
  EXPECT_EQ(12345, file.GetSize());
  std::string back(12345, '\0');
  EXPECT_EQ(12345, file.ReadBuffer(back.data(), 12345));
  EXPECT_EQ(bytes, back);
  EXPECT_EQ(-1, file.ReadChar());
}

TEST_F(FileStorageTest, CreateEmptiesAnExistingFile) {
  WriteFile("old.dat", "previous contents");
  KVFile file("old.dat");
  ASSERT_EQ(0, file.Create(-1));
  file.WriteBuffer("new", 3);
  file.Close();
  EXPECT_EQ("new", ReadFile("old.dat"));
}

TEST_F(FileStorageTest, DestructorFlushesAnOpenFile) {
  {
    KVFile file("d.dat");
    ASSERT_EQ(0, file.Create(-1));
    file.WriteBuffer("pending", 7);
  }
  EXPECT_EQ("pending", ReadFile("d.dat"));
}

TEST_F(FileStorageTest, SeekThenReadAndOverwrite) {
  WriteFile("s.dat", "0123456789");
  KVFile file("s.dat");
  ASSERT_EQ(0, file.Open());
  EXPECT_EQ(0, file.Seek(7));
  EXPECT_EQ('7', file.ReadChar());
  EXPECT_EQ(0, file.Seek(2));
  file.WriteBuffer("ab", 2);
  EXPECT_EQ(4, file.Tell());
  EXPECT_EQ(0, file.Seek(0));  // flushes the two bytes
  EXPECT_EQ('0', file.ReadChar());
  EXPECT_EQ(-1, file.LoadBuffer(20));  // past the end: end of data
  file.Close();
  EXPECT_EQ("01ab456789", ReadFile("s.dat"));
}

TEST_F(FileStorageTest, TemporaryNames) {
  KVFile first("");
  ASSERT_EQ(0, first.Create(-1)) << StatusText(first);
  EXPECT_STREQ("~kv~000.tmp", first.GetName());
  first.Close();
  EXPECT_TRUE(Exists("~kv~000.tmp"));
  KVFile second(nullptr);
  ASSERT_EQ(0, second.Create(-1));
  EXPECT_STREQ("~kv~001.tmp", second.GetName());
  EXPECT_STREQ("~kv~000.tmp", second.GetOldName());
  second.Close();
  EXPECT_EQ("", ReadFile("~kv~000.tmp"));  // the first was not touched again
}

TEST_F(FileStorageTest, TemporaryNameFailures) {
  kvtest::HostTableGuard guard;
  kvHostFiles.create = [](const char *, bool) -> int32_t {
    errno = ENOSPC;
    return -1;
  };
  KVFile file("");
  EXPECT_EQ(KV_CANT_OPEN_FILE, file.Create(-1));
  EXPECT_STREQ("Temporary file creation failure.  Open of ~kv~000.tmp returned errno = 28",
               file.GetStatus().GetStatusDetail());
  EXPECT_STREQ("", file.GetName());

  kvHostFiles.create = [](const char *, bool) -> int32_t {
    errno = EEXIST;
    return -1;
  };
  KVFile full("");
  EXPECT_EQ(KV_CANT_OPEN_FILE, full.Create(-1));
  EXPECT_STREQ(
      "Temporary file creation failure.  Tried 1000 times to open ~kv~999.tmp (or a name something like that).",
      full.GetStatus().GetStatusDetail());
  EXPECT_STREQ("", full.GetName());
}

TEST_F(FileStorageTest, CreateMakesMissingFolders) {
  {
    KVFile file("out\\sub\\x.dat");
    ASSERT_EQ(0, file.Create(-1)) << StatusText(file);
    file.WriteBuffer("x", 1);
  }
  EXPECT_TRUE(IsDirectory("out"));
  EXPECT_TRUE(IsDirectory("out/sub"));
  EXPECT_EQ("x", ReadFile("out/sub/x.dat"));
  EXPECT_FALSE(Exists("out\\sub\\x.dat"));  // no name with backslashes was made
  {
    KVFile file("out/other/y.dat");  // out exists now
    ASSERT_EQ(0, file.Create(-1)) << StatusText(file);
  }
  EXPECT_TRUE(Exists("out/other/y.dat"));
}

TEST_F(FileStorageTest, MakeDirectories) {
  struct Case {
    const char *name;
    int32_t result;
    const char *made;
  };
  constexpr Case kCases[] = {
      {"a\\b\\c.txt", 1, "a/b"},
      {"p/q/", 0, "p/q"},
      {"\\rooted\\x", 0, nullptr},
      {"plain.txt", 1, nullptr},
      {"a\\b\\d\\e.txt", 1, "a/b/d"},  // existing folders are passed over
  };
  for (const Case &c : kCases) {
    KVFile file(c.name);
    EXPECT_EQ(c.result, file.MakeDirectories()) << c.name;
    if (c.made) {
      EXPECT_TRUE(IsDirectory(c.made)) << c.name;
    }
  }
  EXPECT_FALSE(Exists("rooted"));
}

TEST_F(FileStorageTest, DirectoryEntriesNeedNoFile) {
  KVFile directory("tree\\leaf\\");
  directory.Attributes().Set(KVAttributes::kDirectory, true);
  EXPECT_EQ(0, directory.Create(-1)) << StatusText(directory);
  EXPECT_EQ(-1, directory.handle);
  EXPECT_TRUE(IsDirectory("tree/leaf"));
  EXPECT_EQ(0, directory.Close());
  KVFile again("tree\\leaf\\");  // an existing folder
  again.Attributes().Set(KVAttributes::kDirectory, true);
  EXPECT_EQ(0, again.Create(-1));

  KVFile notMarked("other\\");
  EXPECT_EQ(KV_CANT_OPEN_FILE, notMarked.Create(-1));
  EXPECT_STREQ("File creation failure.  Open of other\\ returned errno = 2", notMarked.GetStatus().GetStatusDetail());
}

TEST_F(FileStorageTest, OpenFailures) {
  struct Case {
    std::string name;
    int error;
  };
  const Case kCases[] = {
      {"missing.dat", ENOENT},
      {"nofolder\\missing.dat", ENOENT},
      {std::string(300, 'n'), ENAMETOOLONG},
      {"", ENOENT},
  };
  for (const Case &c : kCases) {
    KVFile file(c.name.c_str());
    EXPECT_EQ(KV_CANT_OPEN_FILE, file.Open()) << c.name;
    std::string expected = "File open failure.  Open of " + c.name + " returned errno = " + std::to_string(c.error);
    EXPECT_EQ(expected.substr(0, 128), file.GetStatus().GetStatusDetail());
    EXPECT_EQ(0, file.IsOpen());
    EXPECT_EQ(-1, file.handle);
    // The failure is sticky.
    EXPECT_EQ(KV_CANT_OPEN_FILE, file.Create(-1));
    EXPECT_FALSE(Exists(c.name)) << c.name;
  }
  // A folder cannot be opened as a file.
  ASSERT_EQ(0, mkdir("folder", 0777));
  KVFile folderFile("folder");
  EXPECT_EQ(KV_CANT_OPEN_FILE, folderFile.Open());
  EXPECT_STREQ("File open failure.  Open of folder returned errno = 21", folderFile.GetStatus().GetStatusDetail());
}

TEST_F(FileStorageTest, StatusQueryFailureKeepsTheFileOpen) {
  WriteFile("q.dat", "abc");
  kvtest::HostTableGuard guard;
  // The facts come from one look at the open file: here neither the open's nor examine's.
  kvHostFiles.openExamined = [](const char *n, bool r, KVHostFileFacts *, bool *examined) -> int32_t {
    *examined = false;
    return kvPosixHostFiles.openExisting(n, r);
  };
  kvHostFiles.examine = [](const char *n, int32_t h, bool f, KVHostFileFacts *facts) -> int32_t {
    if (h < 0) return kvPosixHostFiles.examine(n, h, f, facts);
    errno = EIO;
    return -1;
  };
  KVFile file("q.dat");
  EXPECT_EQ(KV_CANT_OPEN_FILE, file.Open());
  EXPECT_STREQ("Couldn't get time, date, and size information for q.dat.  errno = 5.",
               file.GetStatus().GetStatusDetail());
  EXPECT_NE(-1, file.handle);
  EXPECT_EQ(KV_CANT_OPEN_FILE, file.Close());
  EXPECT_EQ(-1, file.handle);
}

TEST_F(FileStorageTest, ReadOnlyFallbackAndTheWriteErrorThatFollows) {
  WriteFile("locked.dat", "locked");
  if (!MakeImmutable("locked.dat")) GTEST_SKIP() << "the file system has no immutable flag";
  KVFile file("locked.dat");
  ASSERT_EQ(0, file.Open()) << StatusText(file);
  EXPECT_EQ('l', file.ReadChar());
  ASSERT_EQ(0, file.Seek(0));
  file.WriteBuffer("XY", 2);
  EXPECT_EQ(KV_WRITE_ERROR, file.FlushBuffer());
  EXPECT_STREQ("Write failure on locked.dat.  result = -1, errno = 9", file.GetStatus().GetStatusDetail());
  file.Close();
  EXPECT_EQ("locked", ReadFile("locked.dat"));
}

TEST_F(FileStorageTest, CreateInAFolderThatRefuses) {
  ASSERT_EQ(0, mkdir("shut", 0777));
  if (!MakeImmutable("shut")) GTEST_SKIP() << "the file system has no immutable flag";
  KVFile file("shut/new.dat");
  EXPECT_EQ(KV_CANT_OPEN_FILE, file.Create(-1));
  EXPECT_STREQ("File creation failure.  Open of shut/new.dat returned errno = 1", file.GetStatus().GetStatusDetail());
  KVFile temporary("shut/x/y.dat");
  EXPECT_EQ(KV_CANT_OPEN_FILE, temporary.Create(-1));
  EXPECT_FALSE(Exists("shut/x"));
}

// Bytes at and around the 2 GiB and 4 GiB marks of a sparse file: positions and sizes are
// 64-bit, so nothing wraps where the 32-bit ranges end.
constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kMarks[] = {2 * kGiB - 3, 4 * kGiB - 2, 4 * kGiB + 100, 5 * kGiB - 3};

TEST_F(FileStorageTest, PositionsAndSizesPastTheThirtyTwoBitRanges) {
  const std::string path = "big.dat";
  {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    ASSERT_EQ(0, truncate(path.c_str(), 5 * kGiB));
  }
  KVFile file(path.c_str());
  ASSERT_EQ(0, file.Open());
  EXPECT_EQ(5 * kGiB, file.GetSize());
  // Written through the buffer at each mark: six bytes that straddle it.
  for (int64_t mark : kMarks) {
    ASSERT_EQ(0, file.Seek(mark - 3)) << mark;
    EXPECT_EQ(mark - 3, file.Tell());
    const std::string text = "ab" + std::to_string(mark % 97).substr(0, 1) + "xyz";
    ASSERT_EQ(6, file.WriteBuffer(text.data(), 6)) << mark;
    EXPECT_EQ(mark + 3, file.Tell()) << mark;
  }
  ASSERT_EQ(0, file.FlushBuffer());
  // Each reads back through the library and straight from the file.
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (int64_t mark : kMarks) {
    const std::string text = "ab" + std::to_string(mark % 97).substr(0, 1) + "xyz";
    ASSERT_EQ(0, file.Seek(mark - 3));
    char got[6] = {};
    ASSERT_EQ(6, file.ReadBuffer(got, 6)) << mark;
    EXPECT_EQ(text, std::string(got, 6)) << mark;
    char direct[6] = {};
    ASSERT_EQ(6, pread(fd, direct, 6, mark - 3)) << mark;
    EXPECT_EQ(text, std::string(direct, 6)) << mark;
  }
  close(fd);
  // A copy of more than 2 GiB, across the 4 GiB mark, counts every byte.
  ASSERT_EQ(0, file.Seek(3 * kGiB - 11));
  KVDiscardOutput copy("copy");
  ASSERT_EQ(0, copy.Create(-1));
  EXPECT_EQ(2 * kGiB + 5, file.CopyTo(&copy, 2 * kGiB + 5));
  EXPECT_EQ(2 * kGiB + 5, copy.Tell());
  EXPECT_EQ(5 * kGiB - 6, file.Tell());
  EXPECT_EQ(0, copy.Close());
  EXPECT_EQ(0, file.Close());
  // Past the end of a file beyond 4 GiB: end of data, no error.
  ASSERT_EQ(0, file.Open());
  ASSERT_EQ(0, file.Seek(5 * kGiB));
  EXPECT_EQ(KV_END_OF_FILE, file.ReadChar());
  EXPECT_EQ(0, file.GetStatusCode());
  file.Close();
}

TEST_F(FileStorageTest, HostFailuresInTheMiddleOfTransfers) {
  WriteFile("t.dat", Pattern(10000));
  kvtest::HostTableGuard guard;
  {
    kvHostFiles.read = [](int32_t, void *, int32_t, int64_t) -> int32_t {
      errno = EIO;
      return -1;
    };
    KVFile file("t.dat");
    ASSERT_EQ(0, file.Open());
    EXPECT_EQ(KV_READ_ERROR, file.ReadChar());
    EXPECT_STREQ("Read failure on t.dat.  errno = 5", file.GetStatus().GetStatusDetail());
    EXPECT_EQ(KV_READ_ERROR, file.ReadChar());
  }
  guard.Restore();
  {
    // The file system takes half of every write, then reports it full.
    kvHostFiles.write = [](int32_t h, const void *d, int32_t count, int64_t o) -> int32_t {
      int32_t half = kvPosixHostFiles.write(h, d, count / 2, o);
      errno = ENOSPC;
      return half;
    };
    KVFile file("w.dat");
    ASSERT_EQ(0, file.Create(-1));
    const std::string bytes = Pattern(5000);
    EXPECT_EQ(5000, file.WriteBuffer(bytes.data(), 5000));  // gathered, not yet written
    EXPECT_EQ(0, file.GetStatusCode());
    EXPECT_EQ(KV_WRITE_ERROR, file.Close());  // the close sends them
    EXPECT_STREQ("Write failure on w.dat.  result = 2500, errno = 28", file.GetStatus().GetStatusDetail());
    EXPECT_EQ(2500, file.GetSize());
    EXPECT_EQ(bytes.substr(0, 2500), ReadFile("w.dat"));
  }
  {
    // More than the staging area holds: the flush that sends reports, and the position is
    // the end of what reached the file.
    KVFile file("big.dat");
    ASSERT_EQ(0, file.Create(-1));
    const std::string bytes = Pattern(400000);
    const int32_t accepted = file.WriteBuffer(bytes.data(), 400000);
    EXPECT_EQ(KVFileStaging::kCapacity + 4096, accepted);
    EXPECT_EQ(KV_WRITE_ERROR, file.GetStatusCode());
    const std::string expected = "Write failure on big.dat.  result = " +
                                 std::to_string(KVFileStaging::kCapacity / 2) + ", errno = 28";
    EXPECT_EQ(expected, file.GetStatus().GetStatusDetail());
    EXPECT_EQ(KVFileStaging::kCapacity / 2, file.Tell());
    EXPECT_EQ(0, file.WaitingToWrite());
    file.ClearStatus();
    kvHostFiles.write = kvPosixHostFiles.write;
    file.WriteBuffer("tail", 4);  // carries on at the end of the data, leaving no gap
    EXPECT_EQ(0, file.Close());
    EXPECT_EQ(bytes.substr(0, KVFileStaging::kCapacity / 2) + "tail", ReadFile("big.dat"));
  }
  guard.Restore();
  {
    KVFile file("t.dat");
    ASSERT_EQ(0, file.Open());
    EXPECT_EQ(KV_SEEK_ERROR, file.Seek(-5));
    EXPECT_STREQ("Seek failure on t.dat.  errno = 22", file.GetStatus().GetStatusDetail());
    KVFile other("t.dat");
    ASSERT_EQ(0, other.Open());
    EXPECT_EQ(KV_SEEK_ERROR, other.LoadBuffer(-1));
    EXPECT_STREQ("Seek failure on t.dat.  errno = 22", other.GetStatus().GetStatusDetail());
  }
}

TEST_F(FileStorageTest, GatheredWritesReachTheFileWhenSent) {
  kvtest::HostTableGuard guard;
  static int writes;
  writes = 0;
  kvHostFiles.write = [](int32_t h, const void *d, int32_t c, int64_t o) {
    ++writes;
    return kvPosixHostFiles.write(h, d, c, o);
  };
  const std::string bytes = Pattern(100000);
  KVFile file("gathered.dat");
  ASSERT_EQ(0, file.Create(-1));
  kvtest::PumpCounter pump;
  EXPECT_EQ(100000, file.WriteBuffer(bytes.data(), 100000));
  EXPECT_EQ(24, pump.calls);  // one Idle per 4096-byte flush, as ever
  EXPECT_EQ(0, writes);       // but nothing written yet
  EXPECT_EQ(0, file.Commit());
  EXPECT_EQ(1, writes);
  EXPECT_EQ(bytes, ReadFile("gathered.dat"));  // another reader sees every byte
  EXPECT_EQ(100000, file.Tell());
  // Reading back through the same object sends first and reads its own bytes.
  file.WriteBuffer("more", 4);
  ASSERT_EQ(0, file.Seek(99998));
  std::string tail(6, '\0');
  EXPECT_EQ(6, file.ReadBuffer(tail.data(), 6));
  EXPECT_EQ(bytes.substr(99998) + "more", tail);
  file.Close();
  EXPECT_EQ(bytes + "more", ReadFile("gathered.dat"));
}

TEST_F(FileStorageTest, CommitReportsAWriteFailureNow) {
  kvtest::HostTableGuard guard;
  kvHostFiles.write = [](int32_t, const void *, int32_t, int64_t) -> int32_t {
    errno = EIO;
    return -1;
  };
  KVFile file("commit.dat");
  ASSERT_EQ(0, file.Create(-1));
  file.WriteBuffer("abc", 3);
  EXPECT_EQ(KV_WRITE_ERROR, file.Commit());
  EXPECT_STREQ("Write failure on commit.dat.  result = -1, errno = 5", file.GetStatus().GetStatusDetail());
  EXPECT_EQ(0, file.Tell());  // nothing reached the file
}

int hostReads = 0;

// The calls a caller makes for itself, each after bytes were written and are waiting.
struct ExplicitCall {
  const char *label;
  int32_t (*call)(KVFile &file, int32_t end);
};
constexpr ExplicitCall kExplicitCalls[] = {
    {"FlushBuffer", [](KVFile &file, int32_t) { return file.FlushBuffer(); }},
    {"Commit", [](KVFile &file, int32_t) { return file.Commit(); }},
    {"Seek to the end", [](KVFile &file, int32_t end) { return file.Seek(end); }},
    {"Seek to the start", [](KVFile &file, int32_t) { return file.Seek(0); }},
};

TEST_F(FileStorageTest, AnExplicitFlushPutsEveryByteInTheFile) {
  for (const ExplicitCall &c : kExplicitCalls) {
    SCOPED_TRACE(c.label);
    KVFile file("flushed.dat");
    ASSERT_EQ(0, file.Create(-1));
    ASSERT_EQ(10, file.WriteBuffer("0123456789", 10));
    EXPECT_EQ(0, c.call(file, 10)) << StatusText(file);
    EXPECT_EQ("0123456789", ReadFile("flushed.dat"));
    KVFile other("flushed.dat");
    ASSERT_EQ(0, other.Open());
    EXPECT_EQ(10, other.GetSize());
    EXPECT_EQ(0, other.Close());
    EXPECT_EQ(0, file.Close());
  }
  // Bytes that fill the buffer more than once are gathered on the way, and a flush sends them
  // all.
  const std::string bytes = Pattern(50000);
  KVFile file("gathered.dat");
  ASSERT_EQ(0, file.Create(-1));
  ASSERT_EQ(50000, file.WriteBuffer(bytes.data(), 50000));
  EXPECT_EQ(0, file.FlushBuffer());
  EXPECT_TRUE(bytes == ReadFile("gathered.dat")) << "cmp: the flushed bytes are not in the file";
  // An archive writing its members holds them at Commit; its own Sync or Close sends them.
  file.HoldStagedAtCommit(true);
  file.WriteBuffer("held", 4);
  EXPECT_EQ(0, file.Commit());
  EXPECT_TRUE(bytes == ReadFile("gathered.dat")) << "cmp: the held bytes reached the file";
  EXPECT_EQ(0, file.FlushBuffer());
  EXPECT_TRUE(bytes + "held" == ReadFile("gathered.dat")) << "cmp: the held bytes are not in the file";
  EXPECT_EQ(0, file.Close());
}

// Under a real file-size limit of 6000 bytes, 8192 bytes written: the explicit call reports
// the failure, not only the Close after it.
TEST_F(FileStorageTest, AnExplicitFlushReportsTheFileSizeLimit) {
  for (const ExplicitCall &c : kExplicitCalls) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove("limited.dat");
    std::filesystem::remove("outcome.txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {6000, 6000};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      const std::string bytes = Pattern(8192);
      KVFile file("limited.dat");
      if (file.Create(-1) != 0 || file.WriteBuffer(bytes.data(), 8192) != 8192) _exit(4);
      const int32_t result = c.call(file, 8192);
      const std::string outcome = std::to_string(result) + " " + std::to_string(file.Tell()) + " " +
                                  file.GetStatus().GetStatusDetail();
      file.ClearStatus();
      file.Close();
      FILE *out = std::fopen("outcome.txt", "w");
      if (out == nullptr) _exit(5);
      std::fputs(outcome.c_str(), out);
      std::fclose(out);
      _exit(0);
    }
    int how = 0;
    ASSERT_EQ(child, waitpid(child, &how, 0));
    ASSERT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 0) << how;
    EXPECT_EQ(std::to_string(KV_WRITE_ERROR) + " 6000 Write failure on limited.dat.  result = 6000, errno = 27",
              ReadFile("outcome.txt"));
    EXPECT_TRUE(Pattern(8192).substr(0, 6000) == ReadFile("limited.dat")) << "cmp: the first 6000 bytes";
  }
}

// Another writer changes the file after this object read it ahead (the file is small, so the
// first read took all of it): a seek or a load the caller asks for reads the file again.
TEST_F(FileStorageTest, ASeekOrALoadReadsWhatAnotherWriterPutInTheFile) {
  struct Case {
    const char *label;
    bool load;         // LoadBuffer, else Seek
    int32_t position;  // where the other writer wrote "XYZ" and this object reads
    int32_t loaded;    // what LoadBuffer returns
  };
  constexpr Case kCases[] = {
      {"Seek into the bytes read ahead", false, 5000, 0},
      {"LoadBuffer inside the bytes read ahead", true, 5000, 4096},
      {"Seek to where the file ended", false, 10000, 0},
      {"LoadBuffer where the file ended", true, 10000, 3},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string bytes = Pattern(10000);
    WriteFile("shared.dat", bytes);
    KVFile reader("shared.dat");
    ASSERT_EQ(0, reader.Open());
    ASSERT_EQ(static_cast<uint8_t>(bytes[0]), reader.ReadChar());
    ASSERT_EQ(0, reader.Seek(c.position));
    std::string before(1, '\0');
    if (c.position < 10000) {
      ASSERT_EQ(1, reader.ReadBuffer(before.data(), 1));
    } else {
      EXPECT_EQ(KV_END_OF_FILE, reader.ReadChar());
    }
    KVFile writer("shared.dat");
    ASSERT_EQ(0, writer.Open());
    ASSERT_EQ(0, writer.Seek(c.position));
    ASSERT_EQ(3, writer.WriteBuffer("XYZ", 3));
    ASSERT_EQ(0, writer.Close()) << StatusText(writer);
    if (c.load) {
      EXPECT_EQ(c.loaded, reader.LoadBuffer(c.position)) << StatusText(reader);
    } else {
      EXPECT_EQ(0, reader.Seek(c.position));
    }
    std::string after(3, '\0');
    EXPECT_EQ(3, reader.ReadBuffer(after.data(), 3));
    EXPECT_EQ("XYZ", after);
    EXPECT_EQ(0, reader.Close());
  }
}

// Each explicit call runs Idle once, as a flush does, whatever it sends or reads again.
TEST_F(FileStorageTest, AnExplicitCallRunsIdleOnce) {
  struct Case {
    const char *label;
    bool flushedBefore;  // nothing waits to be written (a load needs that)
    int32_t (*call)(KVFile &file);
  };
  constexpr Case kCases[] = {
      {"FlushBuffer", false, [](KVFile &file) { return file.FlushBuffer(); }},
      {"Seek to the end", false, [](KVFile &file) { return file.Seek(5000); }},
      {"Seek to the start", false, [](KVFile &file) { return file.Seek(0); }},
      {"LoadBuffer", true, [](KVFile &file) { return file.LoadBuffer(0) == 4096 ? 0 : file.GetStatusCode(); }},
  };
  const std::string bytes = Pattern(5000);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    KVFile file("idle.dat");
    ASSERT_EQ(0, file.Create(-1));
    ASSERT_EQ(5000, file.WriteBuffer(bytes.data(), 5000));  // a block gathered, 904 bytes waiting
    if (c.flushedBefore) {
      ASSERT_EQ(0, file.FlushBuffer());
    }
    kvtest::PumpCounter pump;
    EXPECT_EQ(0, c.call(file)) << StatusText(file);
    EXPECT_EQ(1, pump.calls);
    EXPECT_EQ(0, file.Close());
  }
}

// The library's own seeks and loads keep what was read ahead; those a caller asks for read
// the file.
TEST_F(FileStorageTest, OnlyTheCallersSeeksAndLoadsReadTheFileAgain) {
  WriteFile("ahead.dat", Pattern(10000));
  kvtest::HostTableGuard guard;
  hostReads = 0;
  kvHostFiles.read = [](int32_t h, void *d, int32_t c, int64_t o) {
    ++hostReads;
    return kvPosixHostFiles.read(h, d, c, o);
  };
  KVFile file("ahead.dat");
  ASSERT_EQ(0, file.Open());
  ASSERT_GE(file.ReadChar(), 0);
  EXPECT_EQ(1, hostReads);
  ASSERT_EQ(0, file.SeekStaged(5000));
  ASSERT_GE(file.ReadChar(), 0);
  EXPECT_EQ(4096, file.LoadStaged(100));
  EXPECT_EQ(1, hostReads);
  ASSERT_EQ(0, file.Seek(5000));
  ASSERT_GE(file.ReadChar(), 0);
  EXPECT_EQ(2, hostReads);
  EXPECT_EQ(4096, file.LoadBuffer(100));
  EXPECT_EQ(3, hostReads);
  EXPECT_EQ(0, file.Close());
}

TEST_F(FileStorageTest, DevicesAreServedDirectly) {
  KVFile full("/dev/full");
  ASSERT_EQ(0, full.Open()) << StatusText(full);
  full.WriteBuffer("x", 1);
  EXPECT_EQ(KV_WRITE_ERROR, full.FlushBuffer());  // no gathering in front of a device
  EXPECT_STREQ("Write failure on /dev/full.  result = -1, errno = 28", full.GetStatus().GetStatusDetail());
  KVFile zero("/dev/zero");
  ASSERT_EQ(0, zero.Open());
  std::string bytes(10000, 'x');
  EXPECT_EQ(10000, zero.ReadBuffer(bytes.data(), 10000));
  EXPECT_EQ(std::string(10000, '\0'), bytes);
}

TEST_F(FileStorageTest, StampAtCloseIsTheLocalTime) {
  struct Case {
    const char *zone;
  };
  constexpr Case kCases[] = {{"UTC0"}, {"KVT-3"}, {"KVW+5"}};
  for (const Case &c : kCases) {
    kvtest::ScopedZone zone(c.zone);
    KVFile file("stamped.dat");
    ASSERT_EQ(0, file.Create(-1));
    file.WriteBuffer("x", 1);
    file.TimeDate().year = 1995;
    file.TimeDate().month = 6;
    file.TimeDate().day = 15;
    file.TimeDate().hour = 10;
    file.TimeDate().minute = 30;
    file.TimeDate().second = 45;  // odd: the file gets 44
    EXPECT_EQ(0, file.Close());
    struct stat info;
    ASSERT_EQ(0, stat("stamped.dat", &info));
    struct tm local;
    ASSERT_NE(nullptr, localtime_r(&info.st_mtime, &local));
    EXPECT_EQ(95, local.tm_year) << c.zone;
    EXPECT_EQ(5, local.tm_mon) << c.zone;
    EXPECT_EQ(15, local.tm_mday) << c.zone;
    EXPECT_EQ(10, local.tm_hour) << c.zone;
    EXPECT_EQ(30, local.tm_min) << c.zone;
    EXPECT_EQ(44, local.tm_sec) << c.zone;

    // Opening reads the same local time back.
    KVFile reader("stamped.dat");
    ASSERT_EQ(0, reader.Open());
    EXPECT_EQ(1995, reader.TimeDate().year);
    EXPECT_EQ(10, reader.TimeDate().hour);
    EXPECT_EQ(44, reader.TimeDate().second);
  }
}

// The zone bias is that of the stamp's own date, not of today: in a zone with summer time a
// June stamp and a December stamp both keep their hour, whatever the season now.
TEST_F(FileStorageTest, StampTakesTheBiasOfItsOwnDate) {
  struct Case {
    const char *zone;
    int month;
    int utcOffsetHours;  // local time minus UTC on that date
  };
  constexpr Case kCases[] = {
      {"America/New_York", 6, -4}, {"America/New_York", 12, -5},
      {"Europe/Berlin", 6, 2},     {"Europe/Berlin", 12, 1},
      {"Australia/Sydney", 6, 10}, {"Australia/Sydney", 12, 11},
  };
  for (const Case &c : kCases) {
    kvtest::ScopedZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " month " + std::to_string(c.month));
    KVFile file("season.dat");
    ASSERT_EQ(0, file.Create(-1));
    file.WriteBuffer("x", 1);
    file.TimeDate().year = 1995;
    file.TimeDate().month = static_cast<int16_t>(c.month);
    file.TimeDate().day = 15;
    file.TimeDate().hour = 10;
    file.TimeDate().minute = 30;
    file.TimeDate().second = 44;
    EXPECT_EQ(0, file.Close());
    struct stat info;
    ASSERT_EQ(0, stat("season.dat", &info));
    struct tm fields = {};
    fields.tm_year = 95;
    fields.tm_mon = c.month - 1;
    fields.tm_mday = 15;
    fields.tm_hour = 10;
    fields.tm_min = 30;
    fields.tm_sec = 44;
    int64_t expected = static_cast<int64_t>(timegm(&fields)) - c.utcOffsetHours * 3600;
    EXPECT_EQ(expected, static_cast<int64_t>(info.st_mtime));
    struct tm local;
    ASSERT_NE(nullptr, localtime_r(&info.st_mtime, &local));
    EXPECT_EQ(10, local.tm_hour);
    EXPECT_EQ(30, local.tm_min);

    KVFile reader("season.dat");
    ASSERT_EQ(0, reader.Open());
    EXPECT_EQ(1995, reader.TimeDate().year);
    EXPECT_EQ(c.month, reader.TimeDate().month);
    EXPECT_EQ(15, reader.TimeDate().day);
    EXPECT_EQ(10, reader.TimeDate().hour);
    EXPECT_EQ(30, reader.TimeDate().minute);
    EXPECT_EQ(44, reader.TimeDate().second);
  }
}

TEST_F(FileStorageTest, StampsBeyondThe32BitRange) {
  struct Case {
    const char *zone;
    int year, month, day, hour;
    int64_t expected;  // seconds since 1970 the file gets
  };
  constexpr Case kCases[] = {
      {"UTC0", 2040, 2, 3, 4, 2211840000 + 4 * 3600},  // past the 2038 wrap
      {"KVT-3", 1965, 5, 1, 0, 0},                      // before 1970: stops at 1970-01-01
  };
  for (const Case &c : kCases) {
    kvtest::ScopedZone zone(c.zone);
    KVFile file("far.dat");
    ASSERT_EQ(0, file.Create(-1));
    file.TimeDate().year = static_cast<int16_t>(c.year);
    file.TimeDate().month = static_cast<int16_t>(c.month);
    file.TimeDate().day = static_cast<int16_t>(c.day);
    file.TimeDate().hour = static_cast<int16_t>(c.hour);
    file.Close();
    struct stat info;
    ASSERT_EQ(0, stat("far.dat", &info));
    EXPECT_EQ(c.expected, static_cast<int64_t>(info.st_mtime)) << c.zone << " " << c.year;
  }
}

TEST_F(FileStorageTest, EmptyStampKeepsTheWritingTime) {
  time_t before = time(nullptr);
  KVFile file("fresh.dat");
  ASSERT_EQ(0, file.Create(-1));
  file.Attributes().Set(KVAttributes::kReadOnly, true);  // not applied without a stamp
  file.Close();
  struct stat info;
  ASSERT_EQ(0, stat("fresh.dat", &info));
  EXPECT_GE(info.st_mtime, before - 2);
  EXPECT_NE(0, info.st_mode & S_IWUSR);
}

TEST_F(FileStorageTest, OpenedFilesAreNeverStamped) {
  WriteFile("kept.dat", "abc");
  struct stat before;
  ASSERT_EQ(0, stat("kept.dat", &before));
  KVFile file("kept.dat");
  ASSERT_EQ(0, file.Open());
  file.TimeDate().SetTimeDateFromUnix(803212245);
  file.Attributes().Set(KVAttributes::kReadOnly, true);
  file.Close();
  struct stat after;
  ASSERT_EQ(0, stat("kept.dat", &after));
  EXPECT_EQ(before.st_mtime, after.st_mtime);
  EXPECT_EQ(before.st_mode, after.st_mode);
}

TEST_F(FileStorageTest, AttributesAtCloseAndAtOpen) {
  {
    KVFile file("ro.dat");
    ASSERT_EQ(0, file.Create(-1));
    file.TimeDate().SetTimeDateFromUnix(803212245);
    file.Attributes().SetFromPackedAtts(0x0F);  // read-only, system, hidden, archive
    file.Close();
  }
  EXPECT_EQ(0u, ModeOf("ro.dat") & 0222);
  char value[32] = {};
  ssize_t got = getxattr("ro.dat", "user.DOSATTRIB", value, sizeof value - 1);
  if (got < 0) GTEST_SKIP() << "the file system keeps no extended attributes";
  EXPECT_STREQ("0x26", value);  // read-only lives in the permission bits

  KVFile reader("ro.dat");
  ASSERT_EQ(0, reader.Open());  // read-only: opened for reading
  EXPECT_EQ(-1, reader.Attributes().ReadOnly());
  EXPECT_EQ(-1, reader.Attributes().System());
  EXPECT_EQ(-1, reader.Attributes().Hidden());
  EXPECT_EQ(-1, reader.Attributes().Archive());
  EXPECT_EQ(0, reader.Attributes().Directory());

  // Flag 4 asks for no attributes at all.
  KVFile plain("plain.dat");
  ASSERT_EQ(0, plain.Create(-1));
  plain.TimeDate().SetTimeDateFromUnix(803212245);
  plain.Attributes().SetFromPackedAtts(0x1F);
  plain.Close();
  EXPECT_NE(0u, ModeOf("plain.dat") & S_IWUSR);
  EXPECT_GT(0, getxattr("plain.dat", "user.DOSATTRIB", value, sizeof value));
}

TEST_F(FileStorageTest, OpenReadsHiddenFromTheNameAndClearsFlagFour) {
  WriteFile(".hidden", "h");
  WriteFile("shown", "s");
  KVFile hidden(".hidden");
  hidden.Attributes().SetFromPackedAtts(0x0010 | 0x0100);
  ASSERT_EQ(0, hidden.Open());
  EXPECT_EQ(-1, hidden.Attributes().Hidden());
  EXPECT_EQ(0x0100 | 0x0004, hidden.Attributes().PackedAttributes());  // flag 4 cleared, bit 8 kept
  KVFile shown("shown");
  ASSERT_EQ(0, shown.Open());
  EXPECT_EQ(0, shown.Attributes().PackedAttributes());
}

// A confined creation knows when it made the file new; an old file emptied for it keeps
// its permission bits and extended attributes until Close sets them, so each is still set.
TEST_F(FileStorageTest, ConfinedCreationStampsNewAndOldFilesAlike) {
  const mode_t mask = umask(022);
  umask(mask);
  WriteFile("probe", "p");
  const bool xattrs = setxattr("probe", "user.DOSATTRIB", "0x2", 3, 0) == 0;
  struct Case {
    const char *name;
    bool old;           // an existing file (mode 0600, DOS attribute "0x22") is emptied
    int32_t packed;     // packed attributes given to the object (1 read-only, 4 hidden, 8 archive)
    int32_t unixMode;   // permission bits to set (-1: none)
    mode_t expectMode;  // before the umask where unixMode is set
    const char *dos;    // the DOS attribute left, or null for none
  };
  const Case kCases[] = {
      {"new-plain", false, 0x00, -1, 0666 & ~mask, nullptr},
      {"new-same-mode", false, 0x00, 0644, 0644, nullptr},
      {"new-other-mode", false, 0x00, 0600, 0600, nullptr},
      {"new-read-only", false, 0x01, -1, (0666 & ~mask) & ~0222, nullptr},
      {"new-read-only-then-mode", false, 0x01, static_cast<int32_t>(0666 & ~mask), 0666, nullptr},
      {"new-hidden", false, 0x04, -1, 0666 & ~mask, "0x2"},
      {"old-plain", true, 0x00, -1, 0600, nullptr},
      {"old-mode", true, 0x00, 0644, 0644, nullptr},
      {"old-archive", true, 0x08, -1, 0600, "0x20"},
  };
  for (const Case &c : kCases) {
    if (c.old) {
      WriteFile(c.name, "old contents");
      ASSERT_EQ(0, chmod(c.name, 0600));
      if (xattrs) {
        ASSERT_EQ(0, setxattr(c.name, "user.DOSATTRIB", "0x22", 4, 0));
      }
    }
    KVFile file(c.name);
    file.SetConfined(true);
    ASSERT_EQ(0, file.Create(-1)) << c.name << ": " << StatusText(file);
    file.WriteBuffer("new", 3);
    file.TimeDate().SetTimeDateFromUnix(803212245);
    if (c.packed >= 0) file.Attributes().SetFromPackedAtts(c.packed);
    if (c.unixMode >= 0) file.SetModeToSet(true, static_cast<uint32_t>(c.unixMode));
    EXPECT_EQ(0, file.Close()) << c.name;
    EXPECT_EQ("new", ReadFile(c.name)) << c.name;
    const mode_t expected = c.unixMode >= 0 ? (c.expectMode & ~mask) : c.expectMode;
    EXPECT_EQ(expected, ModeOf(c.name) & 07777) << c.name;
    if (!xattrs) continue;
    char value[32] = {};
    const ssize_t got = getxattr(c.name, "user.DOSATTRIB", value, sizeof value - 1);
    if (c.dos == nullptr)
      EXPECT_GT(0, got) << c.name << " keeps " << value;
    else
      EXPECT_STREQ(c.dos, value) << c.name;
  }
}

// Sources that are only read: opened for reading alone, whatever their permission bits.
TEST_F(FileStorageTest, OpenForReadingReadsOnly) {
  WriteFile("src.dat", "source");
  KVFile file("src.dat");
  EXPECT_FALSE(file.OpenForReading());
  file.SetOpenForReading(true);
  ASSERT_EQ(0, file.Open()) << StatusText(file);
  EXPECT_EQ(6, file.GetSize());
  EXPECT_EQ('s', file.ReadChar());
  ASSERT_EQ(0, file.Seek(0));
  file.WriteBuffer("XY", 2);
  EXPECT_EQ(KV_WRITE_ERROR, file.FlushBuffer());
  EXPECT_STREQ("Write failure on src.dat.  result = -1, errno = 9", file.GetStatus().GetStatusDetail());
  file.Close();
  EXPECT_EQ("source", ReadFile("src.dat"));
  // Create is not affected.
  file.ClearStatus();
  ASSERT_EQ(0, file.Create(-1)) << StatusText(file);
  file.WriteBuffer("new", 3);
  EXPECT_EQ(0, file.Close());
  EXPECT_EQ("new", ReadFile("src.dat"));
}

// A small file read to its end: one host read fetches it, and its end is known from that read.
TEST_F(FileStorageTest, ReadingASmallFileToItsEndTakesOneHostRead) {
  const std::string bytes = Pattern(1896);
  WriteFile("small.dat", bytes);
  kvtest::HostTableGuard guard;
  hostReads = 0;
  kvHostFiles.read = [](int32_t h, void *d, int32_t c, int64_t o) {
    ++hostReads;
    return kvPosixHostFiles.read(h, d, c, o);
  };
  KVFile file("small.dat");
  ASSERT_EQ(0, file.Open());
  std::string read;
  for (int32_t c; (c = file.ReadChar()) >= 0;) read.push_back(static_cast<char>(c));
  EXPECT_EQ(KV_END_OF_FILE, file.ReadChar());
  EXPECT_EQ(bytes, read);
  EXPECT_EQ(1, hostReads);
  EXPECT_EQ(0, file.Close());
}

TEST_F(FileStorageTest, Renames) {
  WriteFile("a.zip", "A");
  KVFile file("a.zip");
  EXPECT_EQ(0, file.Rename("b.zip", 0)) << StatusText(file);
  EXPECT_STREQ("b.zip", file.GetName());
  EXPECT_STREQ("a.zip", file.GetOldName());
  EXPECT_EQ("A", ReadFile("b.zip"));
  EXPECT_FALSE(Exists("a.zip"));

  // Undo.
  EXPECT_EQ(0, file.UnRename(0));
  EXPECT_STREQ("a.zip", file.GetName());
  EXPECT_STREQ("b.zip", file.GetOldName());
  EXPECT_TRUE(Exists("a.zip"));

  // Complete a rename whose new name was set first.
  file.SetName("c.zip");
  EXPECT_EQ(0, file.Rename(nullptr, 0));
  EXPECT_EQ("A", ReadFile("c.zip"));
  EXPECT_STREQ("c.zip", file.GetName());
}

TEST_F(FileStorageTest, RenameNeverReplacesWithoutTheFlag) {
  WriteFile("src.dat", "new");
  WriteFile("dst.dat", "old");
  KVFile file("src.dat");
  EXPECT_EQ(KV_RENAME_ERROR, file.Rename("dst.dat", 0));
  EXPECT_STREQ("Error renaming src.dat to dst.dat.  errno = 17", file.GetStatus().GetStatusDetail());
  EXPECT_EQ("old", ReadFile("dst.dat"));
  EXPECT_STREQ("src.dat", file.GetName());
  file.ClearStatus();
  EXPECT_EQ(0, file.Rename("dst.dat", 1));
  EXPECT_EQ("new", ReadFile("dst.dat"));
}

// A confined object never writes through a link or onto anything but a regular file; an
// ordinary one follows its name as before.
TEST_F(FileStorageTest, ConfinedCreationFollowsNoLink) {
  ASSERT_EQ(0, mkdir("outside", 0777));
  WriteFile("outside/file", "outside");
  ASSERT_EQ(0, symlink("outside/file", "victim"));
  ASSERT_EQ(0, symlink("outside", "linked"));
  ASSERT_EQ(0, symlink("outside/none", "dangling"));
  ASSERT_EQ(0, mkfifo("fifo", 0666));
  struct Case {
    const char *name;
    const char *detail;  // null: created
  };
  constexpr Case kCases[] = {
      {"victim", "File creation failure.  victim is reached through a symbolic link"},
      {"linked/new.txt", "File creation failure.  linked/new.txt is reached through a symbolic link"},
      {"linked\\new.txt", "File creation failure.  linked\\new.txt is reached through a symbolic link"},
      {"outside", "File creation failure.  outside exists and is not a regular file"},
      {"dangling", "File creation failure.  dangling is reached through a symbolic link"},
      {"fifo", "File creation failure.  fifo exists and is not a regular file"},
      {"made/deeper/x.txt", nullptr},
      {"outside/file", nullptr},  // a regular file is emptied and written
  };
  for (const Case &c : kCases) {
    KVFile file(c.name);
    file.SetConfined(true);
    int32_t result = file.Create(-1);
    if (c.detail == nullptr) {
      EXPECT_EQ(0, result) << c.name;
      file.WriteBuffer("new", 3);
      EXPECT_EQ(0, file.Close());
      EXPECT_EQ("new", ReadFile(c.name)) << c.name;
    } else {
      EXPECT_EQ(KV_CANT_OPEN_FILE, result) << c.name;
      EXPECT_STREQ(c.detail, file.GetStatus().GetStatusDetail());
      EXPECT_EQ(0, file.IsOpen());
    }
  }
  EXPECT_FALSE(Exists("outside/new.txt"));
  EXPECT_FALSE(Exists("outside/none"));
  KVFile folders("linked/sub/x");
  folders.SetConfined(true);
  EXPECT_EQ(0, folders.MakeDirectories());
  EXPECT_FALSE(Exists("outside/sub"));
  KVFile plain("linked/sub/x");  // not confined: the link is followed
  EXPECT_EQ(1, plain.MakeDirectories());
  EXPECT_TRUE(IsDirectory("outside/sub"));
}

// One run of confined creations keeps the folder reached last for the next member; a
// member must still land where its name leads when the current folder changes in between,
// whether its name is relative, absolute or a bare file name.
TEST_F(FileStorageTest, ConfinedRunFollowsTheCurrentFolder) {
  ASSERT_EQ(0, mkdir("one", 0777));
  ASSERT_EQ(0, mkdir("two", 0777));
  const std::string absolute = folder.string() + "/abs/d/";
  struct Step {
    const char *into;      // the current folder for this member (relative to the test's)
    std::string name;      // the member's name
    std::string landsAt;   // where the file must be (relative to the test's folder)
  };
  const Step kSteps[] = {
      {"one", "d/a.txt", "one/d/a.txt"},
      {"one", "d/b.txt", "one/d/b.txt"},
      {"two", "d/c.txt", "two/d/c.txt"},  // same folder text, another current folder
      {"one", "d/e.txt", "one/d/e.txt"},
      {"one", absolute + "f.txt", "abs/d/f.txt"},
      {"two", absolute + "g.txt", "abs/d/g.txt"},
      {"two", "h.txt", "two/h.txt"},
      {"one", "i.txt", "one/i.txt"},
      {"one", "d/j.txt", "one/d/j.txt"},
  };
  {
    KVConfinedRun run;
    for (const Step &step : kSteps) {
      SCOPED_TRACE(step.name);
      ASSERT_EQ(0, chdir((folder / step.into).c_str()));
      KVFile file(step.name.c_str());
      file.SetConfined(true);
      ASSERT_EQ(0, file.Create(-1)) << StatusText(file);
      file.WriteBuffer(step.landsAt.data(), static_cast<int32_t>(step.landsAt.size()));
      EXPECT_EQ(0, file.Close()) << StatusText(file);
      ASSERT_EQ(0, chdir(folder.c_str()));
      EXPECT_EQ(step.landsAt, ReadFile(step.landsAt));
    }
  }
  EXPECT_FALSE(Exists("one/d/c.txt"));
  EXPECT_FALSE(Exists("two/d/e.txt"));
}

// A directory entry's folder gets its time and mode only when the confined run in progress
// made it (also as the folder of a file, and under an absolute name), never through a link,
// and nothing once the run is over. A run inside the run shares its record.
TEST_F(FileStorageTest, StampMadeFolderChangesOnlyTheFoldersOfItsRun) {
  constexpr time_t kTime = 946684800;  // 2000-01-01 00:00:00 UTC
  const mode_t mask = umask(022);
  umask(mask);
  const mode_t stamped = 0750 & ~mask;
  ASSERT_EQ(0, mkdir("old", 0711));
  ASSERT_EQ(0, symlink("old", "linked"));
  const std::string absolute = folder.string() + "/abs/d/";
  auto make = [](const std::string &name, bool directory) {
    KVFile file(name.c_str());
    file.SetConfined(true);
    if (directory) file.Attributes().Set(KVAttributes::kDirectory, true);
    file.Create(-1);
    file.Close();
  };
  auto stamp = [](const std::string &name) {
    KVFile entry(name.c_str());
    entry.Attributes().Set(KVAttributes::kDirectory, true);
    entry.SetModeToSet(true, 040750);
    entry.SetUtcToSet(true, kTime);
    return entry.StampMadeFolder();
  };
  // Whether `name` (not followed) has the stamped time and mode.
  auto isStamped = [stamped](const std::string &name) {
    struct stat info;
    return lstat(name.c_str(), &info) == 0 && info.st_mtime == kTime && (info.st_mode & 0777) == stamped;
  };
  struct Case {
    std::string name;  // the directory entry stamped
    bool changed;
  };
  const Case kCases[] = {
      {"made/", true},
      {"made/inner", true},  // made for made/inner/x.txt
      {"old/", false},
      {"old/new/", true},
      {"linked/", false},
      {"moved/", false},  // made, then moved and replaced by a link to it
      {absolute, true},
      {"missing/", false},
      {"made/inner/x.txt", false},  // a file
  };
  {
    KVConfinedRun run;
    make("made/", true);
    make("made/inner/x.txt", false);
    make("old/new/", true);
    make(absolute, true);
    make("moved/", true);
    ASSERT_EQ(0, rename("moved", "made/moved-away"));
    ASSERT_EQ(0, symlink("made/moved-away", "moved"));
    {
      KVConfinedRun inner;
      make("inner/", true);
    }
    for (const Case &c : kCases) {
      SCOPED_TRACE(c.name);
      EXPECT_TRUE(stamp(c.name));
      EXPECT_EQ(c.changed, isStamped(c.name));
    }
    EXPECT_FALSE(isStamped("made/moved-away"));
    EXPECT_FALSE(isStamped("old"));
    EXPECT_TRUE(stamp("inner/"));
    EXPECT_TRUE(isStamped("inner"));
  }
  // The run is over, and its record with it.
  ASSERT_EQ(0, chmod("made", 0700));
  EXPECT_TRUE(stamp("made/"));
  EXPECT_FALSE(isStamped("made"));
}

TEST_F(FileStorageTest, RenameFailures) {
  KVFile same("A.ZIP");
  EXPECT_EQ(KV_RENAME_ERROR, same.Rename("A.ZIP", 1));
  EXPECT_STREQ("Error attempting to rename A.ZIP to A.ZIP.  Can't rename to the same name!",
               same.GetStatus().GetStatusDetail());
  // Linux names are case-sensitive: a.zip is another file, so the rename is tried (and finds
  // no A.ZIP).
  KVFile other("A.ZIP");
  EXPECT_EQ(KV_RENAME_ERROR, other.Rename("a.zip", 1));
  EXPECT_STREQ("Error renaming A.ZIP to a.zip.  errno = 2", other.GetStatus().GetStatusDetail());

  KVFile missing("nothing.dat");
  EXPECT_EQ(KV_RENAME_ERROR, missing.Rename("other.dat", 1));
  EXPECT_STREQ("Error renaming nothing.dat to other.dat.  errno = 2", missing.GetStatus().GetStatusDetail());
  EXPECT_STREQ("nothing.dat", missing.GetName());

  WriteFile("x.dat", "x");
  ASSERT_EQ(0, mkdir("blocker", 0777));
  WriteFile("blocker/inside", "i");
  KVFile blocked("x.dat");
  EXPECT_EQ(KV_RENAME_ERROR, blocked.Rename("blocker", 1));
  EXPECT_STREQ("Error deleting blocker before renaming x.dat.  errno = 21", blocked.GetStatus().GetStatusDetail());
  EXPECT_TRUE(Exists("blocker/inside"));
}

TEST_F(FileStorageTest, UnRenameFailuresAndNotFound) {
  KVFile file("n1.dat");
  file.SetName("n2.dat");  // neither exists: not found counts as success
  EXPECT_EQ(0, file.UnRename(0));
  EXPECT_STREQ("n1.dat", file.GetName());

  ASSERT_EQ(0, mkdir("dir", 0777));
  WriteFile("dir/f", "f");
  WriteFile("cur.dat", "c");
  KVFile blocked("dir");
  blocked.SetName("cur.dat");
  EXPECT_EQ(KV_RENAME_ERROR, blocked.UnRename(1));
  EXPECT_STREQ("Error deleting dir before renaming cur.dat.  errno = 21", blocked.GetStatus().GetStatusDetail());
}

TEST_F(FileStorageTest, RenameToBackup) {
  WriteFile("a.zip", "archive");
  WriteFile("a.bak", "old backup");
  KVFile file("a.zip");
  EXPECT_EQ(0, file.RenameToBackup(1)) << StatusText(file);
  EXPECT_STREQ("a.bak", file.GetName());
  EXPECT_STREQ("a.zip", file.GetOldName());
  EXPECT_EQ("archive", ReadFile("a.bak"));
  EXPECT_FALSE(Exists("a.zip"));

  WriteFile("b.zip", "b");
  WriteFile("b.bak", "kept");
  KVFile refused("b.zip");
  EXPECT_EQ(KV_RENAME_ERROR, refused.RenameToBackup(0));
  EXPECT_STREQ("b.bak", refused.GetName());  // the names changed all the same
  EXPECT_EQ("kept", ReadFile("b.bak"));
  EXPECT_EQ("b", ReadFile("b.zip"));
}

TEST_F(FileStorageTest, Delete) {
  WriteFile("gone.dat", "g");
  KVFile file("gone.dat");
  EXPECT_EQ(0, file.Delete());
  EXPECT_FALSE(Exists("gone.dat"));
  EXPECT_EQ(KV_DELETE_ERROR, file.Delete());
  EXPECT_STREQ("Error deleting file gone.dat, errno = 2 ", file.GetStatus().GetStatusDetail());
  // Rename, delete and close still run after an error.
  WriteFile("later.dat", "l");
  KVFile later("later.dat");
  later.ReportError(KV_USER_ABORT, nullptr);
  EXPECT_EQ(0, later.Delete());
  EXPECT_FALSE(Exists("later.dat"));
}

TEST_F(FileStorageTest, TruncateCutsAtThePosition) {
  WriteFile("cut.dat", Pattern(10000));
  KVFile file("cut.dat");
  ASSERT_EQ(0, file.Open());
  ASSERT_EQ(0, file.Seek(100));
  file.WriteChar('x');
  EXPECT_EQ(0, file.Truncate()) << StatusText(file);
  EXPECT_EQ(101, file.GetSize());
  EXPECT_EQ(101, file.Tell());
  file.WriteChar('y');  // writing goes on at the new end
  file.Close();
  EXPECT_EQ(Pattern(10000).substr(0, 100) + "xy", ReadFile("cut.dat"));

  // While reading, the position of the next byte is where the file ends.
  WriteFile("read.dat", "abcdef");
  KVFile reader("read.dat");
  ASSERT_EQ(0, reader.Open());
  reader.ReadChar();
  reader.ReadChar();
  EXPECT_EQ(0, reader.Truncate());
  reader.Close();
  EXPECT_EQ("ab", ReadFile("read.dat"));

  KVFile closed("read.dat");
  EXPECT_EQ(KV_WRITE_ERROR, closed.Truncate());
  EXPECT_STREQ("Truncate failure on read.dat.  errno = 9", closed.GetStatus().GetStatusDetail());
  EXPECT_EQ(KV_WRITE_ERROR, closed.Truncate());  // sticky
}

// Open descriptors of this process.
int OpenDescriptors() {
  int count = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST_F(FileStorageTest, OpeningOrCreatingAgainClosesTheFileInHand) {
  WriteFile("again.dat", "abc");
  const int before = OpenDescriptors();
  {
    KVFile file("again.dat");
    ASSERT_EQ(0, file.Open());
    ASSERT_EQ(0, file.Open());
    ASSERT_EQ(0, file.Open());
    EXPECT_EQ(before + 1, OpenDescriptors());
  }
  EXPECT_EQ(before, OpenDescriptors());

  KVFile writer("first.dat");
  ASSERT_EQ(0, writer.Create(-1));
  writer.WriteBuffer("first", 5);
  writer.SetName("second.dat");
  ASSERT_EQ(0, writer.Create(-1));  // the first file is flushed and closed
  writer.WriteBuffer("second", 6);
  writer.Close();
  EXPECT_EQ("first", ReadFile("first.dat"));
  EXPECT_EQ("second", ReadFile("second.dat"));
  EXPECT_EQ(before, OpenDescriptors());
}

TEST_F(FileStorageTest, AFailedCreateLeavesTheObjectClosed) {
  KVFile file("missing\\");  // names a folder: never a file
  EXPECT_EQ(KV_CANT_OPEN_FILE, file.Create(-1));
  EXPECT_EQ(0, file.IsOpen());
  EXPECT_EQ(-1, file.handle);

  KVFile directory("made\\");
  directory.Attributes().Set(KVAttributes::kDirectory, true);
  ASSERT_EQ(0, directory.Create(-1));
  EXPECT_EQ(0, directory.Close());
  EXPECT_EQ(0, directory.IsOpen());  // Close without a file still frees the buffer
}

}  // namespace
