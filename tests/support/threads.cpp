// threads.cpp - the thread setting and the kernel's thread count.
#include "threads.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace kvtest {

// Changes the process-wide environment for one scope and counts the kernel's tasks afresh at each
// call; nested scopes must end in reverse order, since each restores what it found.
ThreadsScope::ThreadsScope(const char *value) {
  if (const char *old = std::getenv("KVZIP_THREADS")) saved_ = old;
  if (value != nullptr) setenv("KVZIP_THREADS", value, 1);
  else unsetenv("KVZIP_THREADS");
}

ThreadsScope::~ThreadsScope() {
  // An empty optional means the variable was unset, which differs from set to an empty string.
  if (saved_) setenv("KVZIP_THREADS", saved_->c_str(), 1);
  else unsetenv("KVZIP_THREADS");
}

size_t ProcessThreads() {
  size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
       task.increment(error))
    ++count;
  return count;
}

size_t ProcessThreadsSettled(size_t expected) {
  size_t count = ProcessThreads();
  // On timeout the last count, still above expected, is returned.
  for (int i = 0; i < 10000 && count > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ProcessThreads();
  }
  return count;
}

}  // namespace kvtest
