// The bash completion of kvzip (tools/kvzip/kvzip.bash-completion), sourced into a real bash
// with the tool under test first on PATH: commands, options per command, archives for the
// archive operand, folders after -d, and the member names of the archive for extract and
// delete.
#include <string>
#include <vector>

#include "kvzip_runner.h"

namespace kvtest {
namespace {

using KvzipCompletionTest = KvzipTest;

struct CompletionCase {
  const char *words;     // the command line so far, as the body of a bash array (no single quotes)
  const char *expected;  // the completions, one a line, sorted
};

TEST_F(KvzipCompletionTest, CompletesCommandsOptionsArchivesAndMembers) {
  const CompletionCase kCases[] = {
      {"kvzip \"\"", "--help\n--version\nappend\ncomment\ncreate\ndelete\nextract\nlist\ntest\n"},
      {"kvzip ex", "extract\n"},
      {"kvzip list -", "--help\n-v\n-x\n"},
      {"kvzip append -", "--encrypt=\n--help\n--password-fd\n--password-file\n-0\n-1\n-2\n-3\n-4\n-5\n-6\n-7\n-8\n-9\n-T\n"
                         "-Z\n-e\n-j\n-r\n-u\n-x\n-y\n-z\n"},
      {"kvzip create b.zip --enc", "--encrypt=\n"},
      {"kvzip create b.zip --encrypt = a", "aes128\naes256\n"},
      {"kvzip create b.zip --encrypt = \"\"", "aes128\naes256\nzipcrypto\n"},
      {"kvzip create b.zip -e --password-file t", "top.txt\n"},
      {"kvzip test -", "--help\n--password-fd\n--password-file\n-x\n"},
      {"kvzip extract --password-fd 3 a.zip t", "top.txt\n"},
      {"kvzip create b.zip -Z st", "store\n"},
      {"kvzip create b.zip -Z de", "deflate\n"},
      {"kvzip create b.zip -Z ppm", ""},
      {"kvzip create -Z xz b.zip t", "top.txt\n"},
      {"kvzip create -T 4 b.zip t", "top.txt\n"},
      {"kvzip extract -", "--help\n--password-fd\n--password-file\n-d\n-j\n-x\n"},
      {"kvzip test \"\"", "a.zip\nfolder\nsub dir\n"},
      {"kvzip extract a.zip -d \"\"", "folder\nsub dir\n"},
      {"kvzip extract a.zip \"\"", "folder/inner.txt\nsub dir/with blank.txt\ntop.txt\n"},
      {"kvzip extract -x \"x*\" a.zip -d out f", "folder/inner.txt\n"},
      {"kvzip delete a.zip \"sub dir/\"", "sub dir/with blank.txt\n"},
      {"kvzip delete missing.zip \"\"", ""},
      {"kvzip create b.zip t", "top.txt\n"},
  };
  WriteFile(Path("top.txt"), "top");
  WriteFile(Path("folder/inner.txt"), "inner");
  WriteFile(Path("sub dir/with blank.txt"), "blank");
  ASSERT_EQ(0, Run("kvzip create a.zip top.txt folder 'sub dir'").status);
  for (const CompletionCase &c : kCases) {
    SCOPED_TRACE(c.words);
    const std::string script =
        "mkdir -p bin && ln -sf \"$KVZIP\" bin/kvzip && PATH=\"$PWD/bin:$PATH\" bash --norc --noprofile -c '"
        ". \"$0\"; COMP_WORDS=(" + std::string(c.words) + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
        "_kvzip; for w in \"${COMPREPLY[@]}\"; do printf \"%s\\n\" \"$w\"; done | grep -v \"^bin$\" | LC_ALL=C sort' "
        "'" KV_TEST_SOURCE_DIR "/../../tools/kvzip/kvzip.bash-completion'";
    RunResult result = Run(script);
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(c.expected, result.out) << result.err;
  }
  // The completion is registered for the command's name.
  EXPECT_EQ("complete -o filenames -F _kvzip kvzip\n",
            Run("bash --norc --noprofile -c '. \"" KV_TEST_SOURCE_DIR "/../../tools/kvzip/kvzip.bash-completion\"; complete -p kvzip'").out);
}

}  // namespace
}  // namespace kvtest
