// storage_test_util.h - fixtures and helpers shared by the storage tests: the storage-test
// folder fixture with immutable files, a byte pattern, a counting pump hook and a fixed time
// zone. Folders, files, status checks and the host-table guard come from tests/support.
#ifndef KV_TESTS_STORAGE_TEST_UTIL_H
#define KV_TESTS_STORAGE_TEST_UTIL_H

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvplatform.h"
#include "storage/host_files.h"
#include "storage/storage.h"
#include "files.h"
#include "host_table_guard.h"
#include "status_checks.h"
#include "temp_folder.h"

namespace kvtest {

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

// Each test runs in a fresh temporary folder, which is also the current folder; files made
// immutable during the test are made writable again before it goes.
class StorageFolderTest : public TempFolderTest {
 protected:
  StorageFolderTest() : TempFolderTest("kvstorage") {}
  void TearDown() override {
    for (const std::string &path : immutable) SetImmutable(path, false);
    TempFolderTest::TearDown();
  }
  // Makes `path` immutable until the end of the test; false when the file system cannot.
  bool MakeImmutable(const std::string &path) {
    if (!SetImmutable(path, true)) return false;
    immutable.push_back(path);
    return true;
  }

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
