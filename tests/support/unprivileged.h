// unprivileged.h - running a piece of a test as a user without write permission on a
// folder that holds a file of the user's. As root (as CI runs), the folder stays root's with
// mode 0755, the user's files are handed to nobody, and the piece runs in a forked child that
// has become nobody (group nogroup, no supplementary groups, so no capability is left), as
// `setpriv --reuid=nobody --regid=nogroup --clear-groups` would run it. As any other user
// the folder loses its write permission (mode 0555) and the piece runs as that user.
#ifndef KV_TESTS_SUPPORT_UNPRIVILEGED_H
#define KV_TESTS_SUPPORT_UNPRIVILEGED_H

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "kill_harness.h"

namespace kvtest {

class FolderOfAnotherOwner {
 public:
  static constexpr uid_t kNobody = 65534;
  static constexpr gid_t kNoGroup = 65534;

  // `folder` (made here) inside `outer`, the test's own folder, which becomes passable to
  // every user (mode 0755).
  FolderOfAnotherOwner(const std::string &outer, const std::string &folder) : folder_(folder) {
    root_ = geteuid() == 0;
    if (chmod(outer.c_str(), 0755) != 0 || (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)) {
      problem_ = "the folder " + folder + " could not be made: " + std::strerror(errno);
      return;
    }
  }
  ~FolderOfAnotherOwner() { Unlock(); }
  FolderOfAnotherOwner(const FolderOfAnotherOwner &) = delete;
  FolderOfAnotherOwner &operator=(const FolderOfAnotherOwner &) = delete;

  // Hands `path` to the user who runs the pieces (chown to nobody as root; as another user
  // it is the user's already).
  bool GiveToUser(const std::string &path) const { return !root_ || chown(path.c_str(), kNobody, kNoGroup) == 0; }

  // Takes the write permission on the folder away from the user who runs the pieces; empty
  // when done, else why it cannot be (the test then skips). A piece that runs a program
  // names it as `program`: as root, nobody must be able to run it where the build put it
  // (a build under root's home is closed to other users).
  std::string Lock(const std::string &program = {}) {
    if (!problem_.empty()) return problem_;
    if (root_) {
      // The folder is root's, mode 0755: nobody may enter it but not write it. The piece runs
      // as nobody, which a probe confirms.
      std::string why;
      const ChildEnd end = RunInChild([&] {
        if (!BecomeUser()) return 2;
        if (access(folder_.c_str(), X_OK) != 0) return 3;
        if (!program.empty() && access(program.c_str(), X_OK) != 0) return 5;
        return access(folder_.c_str(), W_OK) == 0 ? 4 : 0;
      });
      if (end.exitCode == 2) return "the child could not become the user nobody";
      if (end.exitCode == 3) return "the user nobody cannot reach " + folder_;
      if (end.exitCode == 5) return "the user nobody cannot run " + program;
      if (end.exitCode != 0) return "the user nobody may write " + folder_;
      return "";
    }
    if (chmod(folder_.c_str(), 0555) != 0) return "chmod of " + folder_ + " failed: " + std::strerror(errno);
    locked_ = true;
    if (access(folder_.c_str(), W_OK) == 0) return "this user may write a folder of mode 0555 (a capability)";
    return "";
  }
  void Unlock() {
    if (locked_) chmod(folder_.c_str(), 0755);
    locked_ = false;
  }

  // Runs `body` in a forked child as the user without write permission; what it returns is
  // passed back (the child's standard error and output stay the test's). The child exits
  // with 0 when it ran `body`.
  ChildEnd Run(const std::function<std::string()> &body, std::string *said) const {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return ChildEnd{};
    const pid_t child = fork();
    if (child < 0) return ChildEnd{};
    if (child == 0) {
      close(pipeEnds[0]);
      if (root_ && !BecomeUser()) _exit(2);
      const std::string text = body();
      size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = write(pipeEnds[1], text.data() + done, text.size() - done);
        if (n <= 0) _exit(3);
        done += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(pipeEnds[1]);
    said->clear();
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
      if (n > 0) {
        said->append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    close(pipeEnds[0]);
    return EndOf(child);
  }

  bool AsNobody() const { return root_; }

 private:
  // The calling process (a child) becomes nobody for good.
  static bool BecomeUser() {
    return setgroups(0, nullptr) == 0 && setresgid(kNoGroup, kNoGroup, kNoGroup) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0 && geteuid() == kNobody;
  }

  std::string folder_;
  std::string problem_;
  bool root_ = false;
  bool locked_ = false;
};

}  // namespace kvtest

#endif  // KV_TESTS_SUPPORT_UNPRIVILEGED_H
