// kvzip extract into a folder that already holds links, pipes, devices or sockets under the
// members' names: nothing outside changes, the member is refused on stderr, the exit status
// is 1, and the ordinary member beside it is extracted.
#include <iostream>
#include <string>

#include "kvzip_runner.h"

namespace kvtest {
namespace {

using KvzipExtractTargetTest = KvzipTest;

struct Case {
  const char *what;
  const char *prepare;  // shell commands run in target/, beside outside/
  const char *member;
  const char *why;      // the end of the refusal's message
};

constexpr Case kCases[] = {
    {"a link to a file outside", "ln -s ../outside/file victim.txt", "victim.txt",
     "is reached through a symbolic link"},
    {"a link to a folder outside", "ln -s ../outside/dir linkdir", "linkdir/planted.txt",
     "is reached through a symbolic link"},
    {"a link as a middle folder", "mkdir a && ln -s ../../outside/dir a/link", "a/link/x",
     "is reached through a symbolic link"},
    {"a FIFO", "mkfifo fifo", "fifo", "exists and is not a regular file"},
    {"a character device", "mknod device c 1 3", "device", "exists and is not a regular file"},
    {"a socket",
     "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('socket')\"", "socket",
     "exists and is not a regular file"},
};

// The state of outside/: names, kinds, modes, sizes, times and bytes of everything in it.
constexpr const char *kLookOutside =
    "find outside -exec stat -c '%n %F %a %s %Y' {} + | sort && cat outside/file";

TEST_F(KvzipExtractTargetTest, NothingIsWrittenThroughWhatLiesInTheTarget) {
  ASSERT_EQ(0, Run("mkdir -p outside/dir && echo outside > outside/file && echo kept > outside/dir/kept"
                   " && chmod 640 outside/file && touch -d 2001-09-09 outside/file outside/dir")
                   .status);
  const std::string before = Run(kLookOutside).out;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, Run("rm -rf target a.zip && mkdir target").status);
    RunResult prepared = Run(std::string("cd target && ") + c.prepare);
    if (prepared.status != 0) {
      std::cout << "[ SKIPPED  ] " << c.what << ": " << prepared.err;
      continue;
    }
    ASSERT_EQ(0, Run(std::string("python3 -c \"import zipfile\n"
                                 "z=zipfile.ZipFile('a.zip','w',zipfile.ZIP_DEFLATED)\n"
                                 "z.writestr('") + c.member + "','planted')\n"
                                 "z.writestr('ordinary.txt','ordinary')\n"
                                 "z.close()\"")
                     .status);
    // timeout: a FIFO opened for writing would wait for a reader for ever.
    RunResult extracted = Run("cd target && timeout 20 \"$KVZIP\" extract ../a.zip");
    EXPECT_EQ(1, extracted.status) << extracted.out << extracted.err;
    EXPECT_NE(std::string::npos,
              extracted.err.find(std::string("File creation failure.  ") + c.member + " " + c.why))
        << extracted.err;
    EXPECT_EQ("ordinary", ReadFile(Path("target/ordinary.txt")));
    EXPECT_EQ(before, Run(kLookOutside).out);
  }
}

}  // namespace
}  // namespace kvtest
