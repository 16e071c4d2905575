// threads.h - the thread setting (KVZIP_THREADS) for one scope, and the threads of this
// process as the kernel counts them.
#ifndef KV_TESTS_SUPPORT_THREADS_H
#define KV_TESTS_SUPPORT_THREADS_H

#include <cstddef>
#include <optional>
#include <string>

namespace kvtest {

// Sets KVZIP_THREADS to `value` (unsets it for nullptr) for one scope and puts back what was
// there.
class ThreadsScope {
 public:
  explicit ThreadsScope(const char *value);
  ~ThreadsScope();
  ThreadsScope(const ThreadsScope &) = delete;
  ThreadsScope &operator=(const ThreadsScope &) = delete;

 private:
  std::optional<std::string> saved_;
};

// Threads of this process now (/proc/self/task).
size_t ProcessThreads();

// Threads of this process once no more than `expected` are left, or after ten seconds. A
// joined thread leaves the kernel's list a moment after its join returns.
size_t ProcessThreadsSettled(size_t expected);

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_THREADS_H
