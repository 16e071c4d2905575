// kvzip within the limits a host sets on a process: a run holds a file's descriptor only while
// it reads the file, whatever path the files are given by (RLIMIT_NOFILE), and a run short of
// address space deflates on fewer threads instead of failing (RLIMIT_AS).
#include <set>
#include <string>

#include "kvzip_runner.h"

// The sanitizers reserve terabytes of address space up front: a limit on it cannot be tried
// with them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KV_SANITIZED_BUILD 1
#endif
#endif

namespace kvtest {
namespace {

constexpr int kFiles = 1100;

// `text` with every "{abs}" replaced by `folder`.
std::string WithFolder(std::string text, const std::string &folder) {
  for (std::string::size_type at = text.find("{abs}"); at != std::string::npos; at = text.find("{abs}", at))
    text.replace(at, 5, folder);
  return text;
}

class KvzipLimitsTest : public KvzipTest {
 protected:
  // kFiles small files in "data", kFiles empty folders in "hollow", a file "seed.txt" for
  // the archives appended to, and a folder "work" to run from when the files are "../data".
  void MakeFiles() {
    std::string script = "mkdir -p work data hollow && echo seed >seed.txt && i=1 && while [ $i -le " +
                         std::to_string(kFiles) +
                         " ]; do echo \"file $i\" >data/f$i.txt && mkdir hollow/d$i && i=$((i+1)); done";
    ASSERT_EQ(0, Run(script).status);
  }
};

struct DescriptorCase {
  const char *what;
  const char *command;  // "{abs}" stands for the test folder's absolute path
  const char *prefix;   // what every new member's name starts with ("{abs}" without its "/")
  const char *suffix;   // and ends with: "" for the files, "/" for the folders
  const char *root = "";  // the member of the folder FILE that -r stores too, if any
};

// Under the usual limit of 1,024 descriptors, and under one of 16 that leaves room for a
// handful only, create and append take 1,100 files given by an absolute folder or through
// "..", as a folder, with -r and as a file pattern; so do the folder members of -r.
TEST_F(KvzipLimitsTest, ManyFilesByAnAbsoluteOrParentPathNeedAFewDescriptorsOnly) {
  const DescriptorCase kCases[] = {
      {"absolute folder", "kvzip create out.zip {abs}/data", "{abs}/data/f", ".txt"},
      {"absolute folder, -r", "kvzip create -r out.zip {abs}/data", "{abs}/data/f", ".txt", "{abs}/data/"},
      {"absolute pattern", "kvzip create out.zip '{abs}/data/*.txt'", "{abs}/data/f", ".txt"},
      {"absolute pattern, -r", "kvzip create -r out.zip '{abs}/data/f*'", "{abs}/data/f", ".txt"},
      {"../ folder", "cd work && kvzip create ../out.zip ../data", "data/f", ".txt"},
      {"../ folder, -r", "cd work && kvzip create -r ../out.zip ../data", "data/f", ".txt", "data/"},
      {"../ pattern", "cd work && kvzip create ../out.zip '../data/*.txt'", "data/f", ".txt"},
      {"../ pattern, -r", "cd work && kvzip create -r ../out.zip '../data/*.txt'", "data/f", ".txt"},
      {"append, absolute folder", "kvzip create out.zip seed.txt && kvzip append out.zip {abs}/data",
       "{abs}/data/f", ".txt"},
      {"append, ../ folder, -r", "kvzip create out.zip seed.txt && cd work && kvzip append -r ../out.zip ../data",
       "data/f", ".txt", "data/"},
      {"empty folders, -r", "kvzip create -r out.zip hollow", "hollow/d", "/", "hollow/"},
      {"empty folders, absolute, -r", "kvzip create -r out.zip {abs}/hollow", "{abs}/hollow/d", "/", "{abs}/hollow/"},
  };
  MakeFiles();
  const std::string stored = folder.substr(folder.find_first_not_of('/'));
  for (const int limit : {1024, 16}) {
    for (const DescriptorCase &c : kCases) {
      SCOPED_TRACE(std::string(c.what) + ", at most " + std::to_string(limit) + " descriptors");
      ASSERT_EQ(0, Run("rm -f out.zip").status);
      RunResult run = Run("ulimit -n " + std::to_string(limit) + " && " + WithFolder(c.command, folder));
      EXPECT_EQ(0, run.status);
      EXPECT_EQ("", run.err.substr(0, 300));
      EXPECT_EQ(0, Run("unzip -tq out.zip").status);
      const std::set<std::string> names = Lines(Run("unzip -Z1 out.zip").out);
      std::set<std::string> expected;
      const std::string prefix = WithFolder(c.prefix, stored);
      for (int i = 1; i <= kFiles; ++i) expected.insert(prefix + std::to_string(i) + c.suffix);
      if (std::string(c.command).find("seed.txt") != std::string::npos) expected.insert("seed.txt");
      if (*c.root != '\0') expected.insert(WithFolder(c.root, stored));
      EXPECT_EQ(expected.size(), names.size());
      EXPECT_TRUE(expected == names) << "first member: " << (names.empty() ? "none" : *names.begin());
    }
  }
}

// With the address space cut down (ulimit -v) to what a run on one thread needs, and a little
// more, a run asked for 15 threads does not fail: the chunked deflate takes the threads (with
// their stacks), zlib streams and buffers that fit, down to the calling thread, and the
// archive is the one thread's, byte for byte. Below what one thread needs, the run fails with the
// documented memory failure, never an internal error.
TEST_F(KvzipLimitsTest, ShortOfAddressSpaceManyThreadsFallBackToFewer) {
#ifdef KV_SANITIZED_BUILD
  GTEST_SKIP() << "a sanitized build cannot run under an address space limit";
#endif
  // A file deflated in chunks, and small files deflated side by side with one such file.
  ASSERT_TRUE(WriteFile(Path("large/data.txt"), SomeText(4 * 1024 * 1024, 110)));
  ASSERT_TRUE(WriteFile(Path("mixed/data.txt"), SomeText(4 * 1024 * 1024, 108)));
  for (int i = 1; i <= 300; ++i)
    ASSERT_TRUE(WriteFile(Path("mixed/small" + std::to_string(i) + ".txt"), SomeText(300 * i, 102)));
  for (const char *files : {"large", "mixed"}) {
    SCOPED_TRACE(files);
    auto createUnder = [&](int kib, int threads, const std::string &archive) {
      Run("rm -f " + archive);
      return Run("ulimit -v " + std::to_string(kib) + " && kvzip create -T " + std::to_string(threads) + " " +
                 archive + " " + files);
    };
    // The least space (to 256 KiB) in which one thread makes the archive.
    int fails = 2 * 1024;
    int works = 512 * 1024;
    ASSERT_EQ(0, createUnder(works, 1, "one.zip").status) << "not even with 512 MiB";
    while (works - fails > 256) {
      const int middle = (fails + works) / 2;
      (createUnder(middle, 1, "one.zip").status == 0 ? works : fails) = middle;
    }
    ASSERT_EQ(0, createUnder(works, 1, "one.zip").status);
    ASSERT_EQ(0, Run("unzip -tq one.zip").status);
    // A little more than one thread needs leaves no room for a second set of buffers and
    // streams; some 16 to 48 MiB more fits them, but not the 8 MiB stack of every thread.
    for (const int more : {1024, 2048, 4096, 8192, 16384, 32768, 49152}) {
      SCOPED_TRACE(std::to_string(works + more) + " KiB, one thread needs " + std::to_string(works));
      const RunResult run = createUnder(works + more, 15, "many.zip");
      EXPECT_EQ(0, run.status);
      EXPECT_EQ("", run.err);
      EXPECT_EQ(0, Run("unzip -tq many.zip").status);
      EXPECT_EQ(0, Run("cmp one.zip many.zip").status) << "the same archive as on one thread";
    }
    for (const int threads : {1, 15}) {
      const RunResult run = createUnder(works - 512, threads, "short.zip");
      if (run.status == 0) continue;  // what a run needs varies a little from run to run
      EXPECT_EQ(2, run.status);
      // The serial stream of the first MiB, or the chunked run, or a small file's stream.
      EXPECT_EQ(0u, run.err.rfind("kvzip: short.zip: Memory allocation failure: Not enough memory to deflate ", 0))
          << run.err;
      EXPECT_FALSE(Exists(Path("short.zip")));
    }
  }
}

}  // namespace
}  // namespace kvtest
