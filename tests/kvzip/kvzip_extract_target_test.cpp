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

// Writes damaged.zip by hand: cut.bin, whose deflate stream stops half way (its sizes and
// CRC-32 those of the whole), bad.bin, a final block of the reserved type 3, and ok.txt.
constexpr const char *kDamagedArchive = R"(import os, struct, zlib
def raw(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()
data = os.urandom(65536)
members = [('cut.bin', 8, raw(data)[:len(raw(data)) // 2], data),
           ('bad.bin', 8, b'\x07\x00\x00\x00', data),
           ('ok.txt', 0, b'fine', b'fine')]
out, records = b'', b''
for name, method, payload, whole in members:
    crc = zlib.crc32(whole)
    fields = struct.pack('<HHHHHIII', 20, 0, method, 0, 0x21, crc, len(payload), len(whole))
    records += b'PK\x01\x02' + struct.pack('<H', 20) + fields + struct.pack('<HHHHHII', len(name), 0, 0, 0, 0, 0, len(out)) + name.encode()
    out += b'PK\x03\x04' + fields + struct.pack('<HH', len(name), 0) + name.encode() + payload
end = b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, 3, 3, len(records), len(out), 0)
open('damaged.zip', 'wb').write(out + records + end)
)";

// A damaged member names its cause, fails the run and leaves no file behind.
TEST_F(KvzipExtractTargetTest, ADamagedMemberLeavesNoFile) {
  WriteFile(Path("make.py"), kDamagedArchive);
  ASSERT_EQ(0, Run("python3 make.py && mkdir t").status);
  RunResult run = Run("kvzip extract damaged.zip -d t");
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.err.find("kvzip: cut.bin: Invalid archive: Not extracted, the data end before the member's size ("))
      << run.err;
  EXPECT_NE(std::string::npos, run.err.find(" of 65536 bytes): cut.bin")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("kvzip: bad.bin: Invalid archive: Not extracted, invalid compressed data: bad.bin"))
      << run.err;
  EXPECT_EQ(std::string::npos, run.err.find("CRC")) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("damaged.zip: 1 member extracted, 0 skipped, 2 failed")) << run.out;
  EXPECT_EQ("ok.txt\n", Run("ls -A t").out);
  EXPECT_EQ("fine", ReadFile(Path("t/ok.txt")));
  // test gives the same verdicts.
  RunResult tested = Run("kvzip test damaged.zip");
  EXPECT_NE(0, tested.status);
  EXPECT_NE(std::string::npos, (tested.out + tested.err).find("invalid compressed data")) << tested.out << tested.err;
}

// Control characters are dropped from the names of the files made, as unzip drops them.
TEST_F(KvzipExtractTargetTest, ControlCharactersStayOutOfNamesOnDisk) {
  ASSERT_EQ(0, Run("python3 -c \"import zipfile\n"
                   "z=zipfile.ZipFile('c.zip','w')\n"
                   "for n in ['a\\x1bb.txt','bel\\x07.txt','cr\\r.txt','lf\\n.txt','del\\x7f.txt',"
                   "'all\\x1b\\x07\\r\\n\\x7f.txt']: z.writestr(n, 'x')\n"
                   "z.close()\" && mkdir t u")
                   .status);
  RunResult run = Run("kvzip extract c.zip -d t");
  EXPECT_EQ(0, run.status) << run.out << run.err;
  const std::string made = Run("ls -A t").out;
  EXPECT_EQ("ab.txt\nall.txt\nbel.txt\ncr.txt\ndel.txt\nlf.txt\n", made);
  // The very names unzip makes.
  ASSERT_EQ(0, Run("cd u && unzip -q ../c.zip").status);
  EXPECT_EQ(Run("ls -A u").out, made);
}

// Links stored by zip -y come back as links (to a file, to a folder, dangling) with their
// own times; an existing file or link of a link member's name (a dangling one too) is
// asked about as any existing file: refused without a terminal, skipped with -n, replaced
// with -o. -p writes a link member's target text, never what it leads to. A folder in the
// way of a link member is refused, and nothing outside changes.
TEST_F(KvzipExtractTargetTest, LinkMembersBecomeLinks) {
  ASSERT_EQ(0, Run("mkdir -p src/folder outside && echo content > src/file && echo secret > outside/secret"
                   " && ln -s file src/to-file && ln -s folder src/to-folder && ln -s nowhere src/dangling"
                   " && ln -s ../outside/secret src/to-secret"
                   " && touch -h -d '2011-04-05 06:07:08 UTC' src/to-file src/to-folder src/dangling src/to-secret"
                   " && cd src && zip -qry ../links.zip .")
                   .status);
  constexpr const char *kLooks = "cd t && for l in to-file to-folder dangling to-secret; do"
                                 " printf '%s ' $l; stat -c '%F %Y' $l; readlink $l; done";
  const std::string expected =
      "to-file symbolic link 1301983628\nfile\nto-folder symbolic link 1301983628\nfolder\n"
      "dangling symbolic link 1301983628\nnowhere\nto-secret symbolic link 1301983628\n../outside/secret\n";
  RunResult run = Run("kvzip extract links.zip -d t");
  EXPECT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ(expected, Run(kLooks).out);
  EXPECT_EQ("content\n", ReadFile(Path("t/file")));

  // Again: the links exist now.
  run = Run("kvzip extract links.zip -d t </dev/null");
  EXPECT_EQ(1, run.status) << run.out << run.err;
  for (const char *name : {"to-file", "to-folder", "dangling", "to-secret"})
    EXPECT_NE(std::string::npos,
              run.err.find(std::string(name) + ": not extracted: a file of that name exists (-o replaces it"))
        << run.err;
  run = Run("kvzip extract -n links.zip -d t");
  EXPECT_EQ(0, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.out.find("1 member extracted, 5 skipped, 0 failed")) << run.out;
  ASSERT_EQ(0, Run("rm t/dangling && echo old > t/dangling").status);
  run = Run("kvzip extract -o links.zip -d t");
  EXPECT_EQ(0, run.status) << run.out << run.err;
  EXPECT_EQ(expected, Run(kLooks).out);

  run = Run("kvzip extract -p links.zip to-secret dangling");
  EXPECT_EQ(0, run.status) << run.err;
  // unzip -p writes the same: the targets, in the archive's order.
  EXPECT_EQ(Run("unzip -p links.zip to-secret dangling").out, run.out);
  EXPECT_NE(std::string::npos, run.out.find("../outside/secret")) << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("secret\n")) << run.out;

  // A folder of a link member's name stays.
  ASSERT_EQ(0, Run("rm t/to-file && mkdir t/to-file").status);
  run = Run("kvzip extract -o links.zip to-file -d t");
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("Not extracted, its name is taken by something that is neither a file nor a symbolic "
                         "link: to-file"))
      << run.err;
  EXPECT_EQ("directory\n", Run("stat -c '%F' t/to-file").out);
  EXPECT_EQ("secret\n", ReadFile(Path("outside/secret")));
  // test checks them as any member.
  EXPECT_EQ(0, Run("kvzip test links.zip").status);
}

}  // namespace
}  // namespace kvtest
