// storage_test_util.h - fixtures and helpers shared by the storage tests: a fresh temporary
// folder per test (also the current folder), a counting pump hook, immutable files, a fixed
// time zone and the host-call seam.
#ifndef KV_TESTS_STORAGE_TEST_UTIL_H
#define KV_TESTS_STORAGE_TEST_UTIL_H

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvplatform.h"
#include "storage/host_files.h"
#include "storage/storage.h"

namespace kvtest {

// Prints a storage object's status beside a failed code check.
inline std::string Describe(const KVStorage &storage) {
  return std::string("status ") + std::to_string(storage.GetStatusCode()) + " \"" +
         storage.GetStatus().GetStatusString() + "\": " + storage.GetStatus().GetStatusDetail();
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// A deterministic byte pattern of `count` bytes.
inline std::string Pattern(size_t count, unsigned seed = 1) {
  std::string bytes(count, '\0');
  unsigned value = seed;
  for (size_t i = 0; i < count; ++i) {
    value = value * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(value >> 16);
  }
  return bytes;
}

// Sets or clears the immutable flag (root cannot write such a file). False when the file
// system refuses.
inline bool SetImmutable(const std::string &path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// Each test runs in a fresh temporary folder, which is also the current folder.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvstorage-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder = pattern;
    char *cwd = getcwd(nullptr, 0);
    previousFolder = cwd != nullptr ? cwd : "/";
    std::free(cwd);
    ASSERT_EQ(0, chdir(folder.c_str()));
  }
  void TearDown() override {
    for (const std::string &path : immutable) SetImmutable(path, false);
    if (chdir(previousFolder.c_str()) != 0) std::perror("chdir");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // Makes `path` immutable until the end of the test; false when the file system cannot.
  bool MakeImmutable(const std::string &path) {
    if (!SetImmutable(path, true)) return false;
    immutable.push_back(path);
    return true;
  }

  std::string folder;
  std::string previousFolder;
  std::vector<std::string> immutable;
};

// Counts the platform pump's runs while alive.
class PumpCounter {
 public:
  PumpCounter() {
    previous = PlatGetPumpHook(&previousContext);
    PlatSetPumpHook(&PumpCounter::Count, this);
  }
  ~PumpCounter() { PlatSetPumpHook(previous, previousContext); }
  int calls = 0;

 private:
  static void Count(void *context) { ++static_cast<PumpCounter *>(context)->calls; }
  PlatPumpHook previous;
  void *previousContext = nullptr;
};

// Replaces the host-call table for a scope and restores it at the end.
class HostSeam {
 public:
  HostSeam() : saved(kvHostFiles) {}
  ~HostSeam() { kvHostFiles = saved; }

 private:
  KVHostFiles saved;
};

// Sets the TZ variable for a scope.
class ScopedZone {
 public:
  explicit ScopedZone(const char *zone) {
    const char *old = std::getenv("TZ");
    hadZone = old != nullptr;
    if (hadZone) previous = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (hadZone)
      setenv("TZ", previous.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadZone;
  std::string previous;
};

}  // namespace kvtest

#endif  // KV_TESTS_STORAGE_TEST_UTIL_H
