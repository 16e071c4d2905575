// The host-call seam of the durability tests: while a KVFaultSeam lives, the kvHostFiles calls
// that change files (write, truncate, rename, replace, link, close, sync and the folder sync)
// are counted, and the Nth of them fails with a chosen errno (kFail), or it and every later
// one do (kFailFromThenOn, as a disk that is gone), or the Nth kills the process with SIGKILL,
// as a crash would at that moment. The seam is a kvtest::HostTableGuard: the whole table is
// restored when it goes.
#ifndef KV_TESTS_ARCHIVE_FAULT_SEAM_H
#define KV_TESTS_ARCHIVE_FAULT_SEAM_H

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>

#include "host_table_guard.h"
#include "kill_harness.h"
#include "storage/host_files.h"

namespace kvarchive_test {

class KVFaultSeam : public kvtest::HostTableGuard {
 public:
  enum Action { kCount, kFail, kFailFromThenOn, kKill };

  // With kCount (or trigger 0) every call goes through and is only counted.
  KVFaultSeam(Action action, int64_t trigger = 0, int error = EIO) {
    original = &Saved();
    calls = 0;
    fired = false;
    act = action;
    at = action == kCount ? 0 : trigger;
    errorCode = error;
    kvHostFiles.write = Write;
    kvHostFiles.truncate = Truncate;
    kvHostFiles.rename = Rename;
    kvHostFiles.replace = Replace;
    kvHostFiles.link = Link;
    kvHostFiles.close = Close;
    kvHostFiles.sync = Sync;
    kvHostFiles.syncFolder = SyncFolder;
  }
  KVFaultSeam(const KVFaultSeam &) = delete;
  KVFaultSeam &operator=(const KVFaultSeam &) = delete;

  // Counted calls so far, and whether the chosen one has failed.
  static int64_t Calls() { return calls; }
  static bool Fired() { return fired; }

 private:
  // Counts one call; true when this one is to fail (errno is then set).
  static bool Hit() {
    ++calls;
    if (at == 0 || (calls != at && !(act == kFailFromThenOn && calls > at))) return false;
    if (act == kKill) raise(SIGKILL);
    fired = true;
    errno = errorCode;
    return true;
  }
  static int32_t Write(int32_t handle, const void *data, int32_t count, int64_t offset) {
    return Hit() ? -1 : original->write(handle, data, count, offset);
  }
  static int32_t Truncate(int32_t handle, int64_t length) { return Hit() ? -1 : original->truncate(handle, length); }
  static int32_t Rename(const char *from, const char *to) { return Hit() ? -1 : original->rename(from, to); }
  static int32_t Replace(const char *from, const char *to) { return Hit() ? -1 : original->replace(from, to); }
  static int32_t Link(const char *from, const char *to) { return Hit() ? -1 : original->link(from, to); }
  static int32_t Close(int32_t handle) {
    if (!Hit()) return original->close(handle);
    // As the host does when close reports an error: the descriptor is gone all the same.
    const int error = errno;
    original->close(handle);
    errno = error;
    return -1;
  }
  static int32_t Sync(int32_t handle) { return Hit() ? -1 : original->sync(handle); }
  static int32_t SyncFolder(const char *name) { return Hit() ? -1 : original->syncFolder(name); }

  static inline const KVHostFiles *original = nullptr;
  static inline int64_t calls = 0;
  static inline int64_t at = 0;
  static inline bool fired = false;
  static inline Action act = kCount;
  static inline int errorCode = EIO;
};

// Runs `run` in a forked child that is killed at its `n`th counted host call, as a crash
// would kill it there; the child exits with 0 if `run` ends first. A harness for the kill
// tests of any operation: count the calls of an unkilled run (KVFaultSeam::kCount), then kill
// at each of them and look at what is left.
inline kvtest::ChildEnd KillAtHostCall(int64_t n, const std::function<void()> &run) {
  return kvtest::RunInChild([&] {
    KVFaultSeam seam(KVFaultSeam::kKill, n);
    run();
    return 0;
  });
}

}  // namespace kvarchive_test

#endif  // KV_TESTS_ARCHIVE_FAULT_SEAM_H
