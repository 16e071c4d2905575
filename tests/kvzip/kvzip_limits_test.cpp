// kvzip within the limits a host sets on a process: a run holds a file's descriptor only while
// it reads the file, whatever path the files are given by (RLIMIT_NOFILE), and a run short of
// address space deflates on fewer threads instead of failing (RLIMIT_AS).
#include <set>
#include <string>

#include "kvzip_runner.h"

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
};

// Under the usual limit of 1,024 descriptors, and under one of 16 that leaves room for a
// handful only, create and append take 1,100 files given by an absolute folder or through
// "..", as a folder, with -r and as a file pattern; so do the folder members of -r.
TEST_F(KvzipLimitsTest, ManyFilesByAnAbsoluteOrParentPathNeedAFewDescriptorsOnly) {
  const DescriptorCase kCases[] = {
      {"absolute folder", "kvzip create out.zip {abs}/data", "{abs}/data/f", ".txt"},
      {"absolute folder, -r", "kvzip create -r out.zip {abs}/data", "{abs}/data/f", ".txt"},
      {"absolute pattern", "kvzip create out.zip '{abs}/data/*.txt'", "{abs}/data/f", ".txt"},
      {"absolute pattern, -r", "kvzip create -r out.zip '{abs}/data/f*'", "{abs}/data/f", ".txt"},
      {"../ folder", "cd work && kvzip create ../out.zip ../data", "data/f", ".txt"},
      {"../ folder, -r", "cd work && kvzip create -r ../out.zip ../data", "data/f", ".txt"},
      {"../ pattern", "cd work && kvzip create ../out.zip '../data/*.txt'", "data/f", ".txt"},
      {"../ pattern, -r", "cd work && kvzip create -r ../out.zip '../data/*.txt'", "data/f", ".txt"},
      {"append, absolute folder", "kvzip create out.zip seed.txt && kvzip append out.zip {abs}/data",
       "{abs}/data/f", ".txt"},
      {"append, ../ folder, -r", "kvzip create out.zip seed.txt && cd work && kvzip append -r ../out.zip ../data",
       "data/f", ".txt"},
      {"empty folders, -r", "kvzip create -r out.zip hollow", "hollow/d", "/"},
      {"empty folders, absolute, -r", "kvzip create -r out.zip {abs}/hollow", "{abs}/hollow/d", "/"},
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
      EXPECT_EQ(expected.size(), names.size());
      EXPECT_TRUE(expected == names) << "first member: " << (names.empty() ? "none" : *names.begin());
    }
  }
}

}  // namespace
}  // namespace kvtest
