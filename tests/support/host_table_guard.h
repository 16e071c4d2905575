// host_table_guard.h - the one scoped guard over the host-file table `kvHostFiles`, the seam
// through which tests reach the library's calls of the file system:
//   kvtest::HostTableGuard guard;            // the whole table saved
//   kvHostFiles.write = FailingWrite;        // entries replaced for the scope
//   ... guard.Saved().write(...)             // a replacement calls the table as it was
// When the guard goes, however its scope ends (at its close, by a return, by a failed ASSERT,
// which returns from the test body, or by an exception), the whole table is put back as it
// was when the guard was made, so that no test's replacements reach the next one. Guards
// nest: each puts back the table it found. Every save and restore of the table in the tests
// is done here.
//
// A header rather than part of kvtest_support: it needs storage/host_files.h, which only the
// test programs that link the library's layers may include, and it has no code to compile
// on its own (status_checks.h is a header for the same reason).
#ifndef KV_TESTS_SUPPORT_HOST_TABLE_GUARD_H
#define KV_TESTS_SUPPORT_HOST_TABLE_GUARD_H

#include "storage/host_files.h"

namespace kvtest {

class HostTableGuard {
 public:
  HostTableGuard() : saved(kvHostFiles) {}
  ~HostTableGuard() { Restore(); }
  HostTableGuard(const HostTableGuard &) = delete;
  HostTableGuard &operator=(const HostTableGuard &) = delete;

  // The table as it was when the guard was made: what replacements call through to. It
  // stays where it is while the guard lives, so a replacement may keep its address.
  const KVHostFiles &Saved() const { return saved; }
  // Puts the saved table back before the scope ends; the guard puts it back again at the end.
  void Restore() { kvHostFiles = saved; }

 private:
  const KVHostFiles saved;
};

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_HOST_TABLE_GUARD_H
