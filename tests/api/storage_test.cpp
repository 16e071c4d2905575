// storage_test.cpp - the storage functions reach the file when the client asks: a flush or a
// seek puts every byte written in the file and reports a write failure there, and a seek or
// a load reads what is in the file now, even when another process changed it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "api_test_support.h"
#include "kvzip32.h"

namespace {

using kvtest::ReadFile;
using kvtest::SomeText;
using kvtest::ScopedTempFolder;
using kvtest::Shell;
using kvtest::TakeVB;
using kvtest::WriteFile;

class ApiStorage : public ::testing::Test {
 protected:
  ScopedTempFolder folder;
};

// Writes `bytes` one by one, as a client without byte arrays does.
void WriteChars(KVStorage *storage, const std::string &bytes) {
  for (char c : bytes) KVStorageWriteChar(storage, static_cast<unsigned char>(c));
}

// The client's calls that must put the waiting bytes in the file.
struct FlushCall {
  const char *label;
  int32_t (*call)(KVStorage *storage, int32_t end);
};
constexpr FlushCall kFlushCalls[] = {
    {"KVStorageFlushBuffer", [](KVStorage *storage, int32_t) { return KVStorageFlushBuffer(storage); }},
    {"KVStorageSeek to the end", [](KVStorage *storage, int32_t end) { return KVStorageSeek(storage, end); }},
};

TEST_F(ApiStorage, AFlushPutsTheBytesInTheFile) {
  for (const FlushCall &c : kFlushCalls) {
    SCOPED_TRACE(c.label);
    KVStorage *file = newKVFile("flushed.dat");
    ASSERT_EQ(0, KVStorageCreate(file, KV_DEFAULT));
    WriteChars(file, "0123456789");
    EXPECT_EQ(0, c.call(file, 10));
    EXPECT_EQ("0123456789", ReadFile("flushed.dat"));
    KVStorage *other = newKVFile("flushed.dat");
    ASSERT_EQ(0, KVStorageOpen(other));
    EXPECT_EQ(10, KVStorageGetSize(other));
    deleteKVStorage(other);
    EXPECT_EQ(0, KVStorageClose(file));
    deleteKVStorage(file);
  }
}

// A real file-size limit of 6000 bytes in a child process, 8192 bytes written.
TEST_F(ApiStorage, AFlushReportsTheFileSizeLimit) {
  for (const FlushCall &c : kFlushCalls) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove("limited.dat");
    std::filesystem::remove("outcome.txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {6000, 6000};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      KVStorage *file = newKVFile("limited.dat");
      if (KVStorageCreate(file, KV_DEFAULT) != 0) _exit(4);
      WriteChars(file, SomeText(8192));
      const int32_t result = c.call(file, 8192);
      VBString detail = KVStorageGetStatusDetailVB(file);
      const std::string outcome = std::to_string(result) + " " + (detail != nullptr ? detail : "<null>");
      PlatVBStringFree(detail);
      KVStorageClearError(file);
      deleteKVStorage(file);
      FILE *out = std::fopen("outcome.txt", "w");
      if (out == nullptr) _exit(5);
      std::fputs(outcome.c_str(), out);
      std::fclose(out);
      _exit(0);
    }
    int how = 0;
    ASSERT_EQ(child, waitpid(child, &how, 0));
    ASSERT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 0) << how;
    EXPECT_EQ(std::to_string(KV_WRITE_ERROR) + " Write failure on limited.dat.  result = 6000, errno = 27",
              ReadFile("outcome.txt"));
    EXPECT_TRUE(SomeText(8192).substr(0, 6000) == ReadFile("limited.dat")) << "cmp: the first 6000 bytes";
  }
}

// Another process writes "XYZ" at a position after the client read the (small) file from its
// start: a seek or a load there gives the new bytes.
TEST_F(ApiStorage, ASeekOrALoadReadsWhatAnotherProcessWrote) {
  struct Case {
    const char *label;
    bool load;         // KVStorageLoadBuffer, else KVStorageSeek
    int32_t position;  // where the other process writes and the client reads
    int32_t loaded;    // what KVStorageLoadBuffer returns
  };
  constexpr Case kCases[] = {
      {"KVStorageSeek inside the file", false, 5000, 0},
      {"KVStorageLoadBuffer inside the file", true, 5000, 4096},
      {"KVStorageSeek to where the file ended", false, 10000, 0},
      {"KVStorageLoadBuffer where the file ended", true, 10000, 3},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string bytes = SomeText(10000);
    WriteFile("shared.dat", bytes);
    KVStorage *file = newKVFile("shared.dat");
    ASSERT_EQ(0, KVStorageOpen(file));
    ASSERT_EQ(static_cast<unsigned char>(bytes[0]), KVStorageReadChar(file));
    ASSERT_EQ(0, Shell("printf XYZ | dd of=shared.dat bs=1 seek=" + std::to_string(c.position) +
                       " conv=notrunc status=none"));
    if (c.load) {
      EXPECT_EQ(c.loaded, KVStorageLoadBuffer(file, c.position));
    } else {
      EXPECT_EQ(0, KVStorageSeek(file, c.position));
    }
    EXPECT_EQ('X', KVStorageReadChar(file));
    EXPECT_EQ('Y', KVStorageReadChar(file));
    EXPECT_EQ('Z', KVStorageReadChar(file));
    EXPECT_EQ(0, KVStorageGetStatusCode(file)) << TakeVB(KVStorageGetStatusDetailVB(file));
    deleteKVStorage(file);
  }
}

}  // namespace
