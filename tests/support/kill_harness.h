// kill_harness.h - killing a writer in the middle of its work, as a crash or `kill -9` would:
// a forked child that runs a piece of the test program (which itself ends with SIGKILL, for
// example at the Nth host call through the archive tests' fault seam), or a real program
// started in a folder and killed with SIGKILL after a given pause. The pause only picks a
// moment to kill at; no test asserts how long anything took.
#ifndef KV_TESTS_SUPPORT_KILL_HARNESS_H
#define KV_TESTS_SUPPORT_KILL_HARNESS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

// How a child ended.
struct ChildEnd {
  bool killed = false;  // ended by SIGKILL
  int exitCode = -1;    // its exit status when it exited
};

inline ChildEnd EndOf(pid_t child) {
  ChildEnd end;
  int how = 0;
  while (waitpid(child, &how, 0) < 0) {
    if (errno != EINTR) return end;
  }
  end.killed = WIFSIGNALED(how) && WTERMSIG(how) == SIGKILL;
  if (WIFEXITED(how)) end.exitCode = WEXITSTATUS(how);
  return end;
}

// Runs `body` in a forked child, which exits with body's result (0 to 255) unless it is
// killed first; the parent waits for it.
inline ChildEnd RunInChild(const std::function<int()> &body) {
  const pid_t child = fork();
  if (child < 0) return ChildEnd{};
  if (child == 0) _exit(body() & 0xFF);
  return EndOf(child);
}

// Starts `argv` (argv[0] a path) in `folder` with its output thrown away; the child's pid,
// or -1.
inline pid_t StartQuietly(const std::vector<std::string> &argv, const std::string &folder) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  return child;
}

// Starts `argv` as StartQuietly does, sleeps `pauseMicroseconds` and kills it with SIGKILL
// unless it has ended by then.
inline ChildEnd RunAndKillAfter(const std::vector<std::string> &argv, const std::string &folder,
                                int64_t pauseMicroseconds) {
  const pid_t child = StartQuietly(argv, folder);
  if (child < 0) return ChildEnd{};
  if (pauseMicroseconds > 0) {
    timespec pause{static_cast<time_t>(pauseMicroseconds / 1000000), static_cast<long>(pauseMicroseconds % 1000000) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  kill(child, SIGKILL);
  return EndOf(child);
}

// Starts `argv` as StartQuietly does and kills it with SIGKILL as soon as `ready()` holds
// (asked every 100 microseconds), or lets it end when it ends first.
inline ChildEnd RunAndKillWhen(const std::vector<std::string> &argv, const std::string &folder,
                               const std::function<bool()> &ready) {
  const pid_t child = StartQuietly(argv, folder);
  if (child < 0) return ChildEnd{};
  for (;;) {
    int how = 0;
    if (waitpid(child, &how, WNOHANG) == child) {
      ChildEnd end;
      end.killed = WIFSIGNALED(how) && WTERMSIG(how) == SIGKILL;
      if (WIFEXITED(how)) end.exitCode = WEXITSTATUS(how);
      return end;
    }
    if (ready()) break;
    timespec pause{0, 100000};
    nanosleep(&pause, nullptr);
  }
  kill(child, SIGKILL);
  return EndOf(child);
}

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_KILL_HARNESS_H
