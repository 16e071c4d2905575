// kvzip and encrypted members: archives that 7z, zip and bsdtar encrypt (WinZip AES and
// ZipCrypto) and that kvzip encrypts (-e, --encrypt), each read by every tool that reads its
// cipher, byte for byte; wrong and missing passwords; the usage of the password options;
// the password kept out of the process's command line and out of every message; a fresh
// salt per archive; and the prompts on a real (pseudo-)terminal with echo off.
//
// What the peers here read, found by trying: 7z and bsdtar read and write both ciphers;
// unzip (Info-ZIP 6.0) and Python's zipfile read ZipCrypto only.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands.h"
#include "kvzip_runner.h"

namespace kvtest {
namespace {

// The password of the archives, with a blank so that quoting matters; it lives in the file
// "pw" of the test folder.
constexpr char kPassword[] = "kv pass 1";

// The files of every archive, below the folder "src".
const std::vector<std::string> kFiles = {"text.txt", "noise.bin", "sub/small.txt", "empty.txt"};
constexpr char kFileList[] = "text.txt noise.bin sub/small.txt empty.txt";

class KvzipPasswordsTest : public KvzipTest {
 protected:
  void SetUp() override {
    KvzipTest::SetUp();
    WriteFile(Path("src/text.txt"), SomeText(40000, 31));
    WriteFile(Path("src/noise.bin"), RandomBytes(30000, 32));
    WriteFile(Path("src/sub/small.txt"), SomeText(200, 33));
    WriteFile(Path("src/empty.txt"), "");
    WriteFile(Path("pw"), std::string(kPassword) + "\n");
    WriteFile(Path("wrong"), "kv pass 2\n");
  }

  // True when every file of kFiles is in `out` as it is in src.
  void ExpectSameFiles(const std::string &out) const {
    for (const std::string &name : kFiles) {
      SCOPED_TRACE(out + "/" + name);
      ASSERT_TRUE(FileExists(Path(out + "/" + name)));
      EXPECT_TRUE(ReadFile(Path("src/" + name)) == ReadFile(Path(out + "/" + name)));
    }
  }

  // Runs `command` and checks that the password is in neither of its streams.
  RunResult RunQuiet(const std::string &command) const {
    RunResult result = Run(command);
    EXPECT_EQ(std::string::npos, result.out.find(kPassword)) << command;
    EXPECT_EQ(std::string::npos, result.err.find(kPassword)) << command;
    return result;
  }
};

struct MakerCase {
  const char *maker;
  const char *make;    // run in "src", writes ../m.zip of kFileList
  const char *cipher;  // what list -v says of text.txt
};

const MakerCase kMakers[] = {
    {"7z AES-256", "7z a -tzip -mem=AES256 \"-p$(cat ../pw)\" ../m.zip FILES >/dev/null", "AES-256"},
    {"7z ZipCrypto", "7z a -tzip -mem=ZipCrypto \"-p$(cat ../pw)\" ../m.zip FILES >/dev/null", "ZipCrypto"},
    {"zip -e -P", "zip -q -e -P \"$(cat ../pw)\" ../m.zip FILES", "ZipCrypto"},
    {"bsdtar aes256",
     "bsdtar --format zip --options zip:encryption=aes256 --passphrase \"$(cat ../pw)\" -cf ../m.zip FILES",
     "AES-256"},
    {"bsdtar traditional",
     "bsdtar --format zip --options zip:encryption=traditional --passphrase \"$(cat ../pw)\" -cf ../m.zip FILES",
     "ZipCrypto"},
    {"kvzip -e", "kvzip create ../m.zip FILES -e --password-file ../pw", "AES-256"},
    {"kvzip aes128", "kvzip create ../m.zip FILES --encrypt=aes128 --password-file=../pw", "AES-128"},
    {"kvzip zipcrypto", "kvzip create ../m.zip FILES --encrypt=zipcrypto --password-file ../pw", "ZipCrypto"},
};

struct ReaderCase {
  const char *reader;
  const char *read;  // run in the test folder: writes the members of m.zip into OUT
  bool aes;          // reads WinZip AES members too
};

const ReaderCase kReaders[] = {
    {"kvzip", "kvzip extract m.zip -d OUT --password-file pw", true},
    {"kvzip -p", "mkdir -p OUT/sub && for n in FILES; do kvzip extract -p m.zip \"$n\" --password-fd 3 3<pw >OUT/$n "
                 "|| exit 1; done",
     true},
    {"7z", "7z x -y \"-p$(cat pw)\" -oOUT m.zip >/dev/null", true},
    {"bsdtar", "mkdir OUT && bsdtar -x -C OUT --passphrase \"$(cat pw)\" -f m.zip", true},
    {"unzip", "unzip -q -P \"$(cat pw)\" -d OUT m.zip", false},
    {"zipfile", "python3 -c 'import sys, zipfile\n"
                "z = zipfile.ZipFile(\"m.zip\"); z.setpassword(open(\"pw\", \"rb\").read().rstrip(b\"\\n\"))\n"
                "z.extractall(\"OUT\")'",
     false},
};

std::string Fill(std::string text, const std::string &out) {
  for (std::string::size_type at; (at = text.find("FILES")) != std::string::npos;) text.replace(at, 5, kFileList);
  for (std::string::size_type at; (at = text.find("OUT")) != std::string::npos;) text.replace(at, 3, out);
  return text;
}

// Every maker's archive: listed with its cipher, tested, and read by every tool that reads
// its cipher, byte for byte.
TEST_F(KvzipPasswordsTest, EveryMakersArchiveIsReadByEveryReaderOfItsCipher) {
  for (const MakerCase &maker : kMakers) {
    SCOPED_TRACE(maker.maker);
    const std::string tool = std::string(maker.make).substr(0, std::string(maker.make).find(' '));
    if (tool != "kvzip" && !HaveTool(tool)) continue;
    std::remove(Path("m.zip").c_str());
    RunResult made = RunQuiet("cd src && " + Fill(maker.make, ""));
    ASSERT_EQ(0, made.status) << made.err;

    RunResult listed = RunQuiet("kvzip list -v m.zip");
    EXPECT_EQ(0, listed.status) << listed.err;
    const Listing listing = ParseKvzipVerbose(listed.out);
    ASSERT_EQ(1u, listing.count("text.txt")) << listed.out;
    EXPECT_EQ(maker.cipher, listing.at("text.txt").cipher) << listed.out;
    EXPECT_EQ(ReadFile(Path("src/text.txt")).size(), static_cast<size_t>(listing.at("text.txt").size));

    RunResult tested = RunQuiet("kvzip test m.zip --password-file pw");
    EXPECT_EQ(0, tested.status) << tested.err;
    EXPECT_NE(std::string::npos, tested.out.find("no errors")) << tested.out;

    const bool aes = std::string(maker.cipher).rfind("AES", 0) == 0;
    int k = 0;
    for (const ReaderCase &reader : kReaders) {
      SCOPED_TRACE(reader.reader);
      const std::string readerTool = std::string(reader.read).substr(0, std::string(reader.read).find(' '));
      if (aes && !reader.aes) continue;
      if (readerTool != "kvzip" && readerTool != "mkdir" && readerTool != "python3" && !HaveTool(readerTool))
        continue;
      const std::string out = "out" + std::to_string(k++) + "-" + std::to_string(&maker - kMakers);
      RunResult read = RunQuiet(Fill(reader.read, out));
      EXPECT_EQ(0, read.status) << read.err << read.out;
      ExpectSameFiles(out);
    }
  }
}

// A wrong password fails each encrypted member with the library's message (exit status 1)
// and leaves no file of it; test says the same. Without a password and without a terminal
// to ask on, the encrypted members are skipped with the reason.
TEST_F(KvzipPasswordsTest, AWrongOrMissingPasswordFailsTheMembersAndWritesNothing) {
  ASSERT_EQ(0, RunQuiet("cd src && kvzip create ../m.zip text.txt sub/small.txt -e --password-file ../pw").status);
  struct Case {
    const char *what;
    const char *command;
    const char *message;
  };
  const Case kCases[] = {
      {"extract, wrong", "kvzip extract m.zip -d out --password-file wrong", "Wrong password for text.txt"},
      {"extract -p, wrong", "kvzip extract -p m.zip --password-fd 0 <wrong >out.bin", "Wrong password for text.txt"},
      {"test, wrong", "kvzip test m.zip --password-fd 4 4<wrong", "Wrong password"},
      {"extract, no terminal", "setsid -w \"$KVZIP\" extract m.zip -d out", "no terminal to ask for the password"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    RunResult result = RunQuiet(c.command);
    EXPECT_EQ(1, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(c.message)) << result.err;
    EXPECT_FALSE(FileExists(Path("out/text.txt")));
    EXPECT_FALSE(FileExists(Path("out/sub/small.txt")));
    EXPECT_EQ(std::string::npos, result.err.find("kv pass 2")) << result.err;
  }
  EXPECT_EQ("", ReadFile(Path("out.bin")));
}

// The password options: where each is taken, what excludes what, and the checks of the
// password itself; every refusal is a usage error (2) or a refusal to write (2), and
// no archive is made.
TEST_F(KvzipPasswordsTest, ThePasswordOptionsAreCheckedBeforeAnythingIsWritten) {
  WriteFile(Path("empty-pw"), "\n");
  WriteFile(Path("long-pw"), std::string(5000, 'x') + "\n");
  struct Case {
    const char *command;
    const char *message;
  };
  const Case kCases[] = {
      {"kvzip create a.zip src --password-file pw", "a password is for encrypted members"},
      {"kvzip create a.zip src -e --password-file pw --password-fd 0", "exclude each other"},
      {"kvzip create a.zip src --encrypt=des --password-file pw", "needs one of aes256, aes128, zipcrypto"},
      {"kvzip create a.zip src --encrypt --password-file pw", "needs one of aes256, aes128, zipcrypto"},
      {"kvzip extract m.zip --encrypt=aes256", "not known to 'extract'"},
      {"kvzip list m.zip --password-file pw", "not known to 'list'"},
      {"kvzip extract m.zip --password-fd x", "--password-fd needs the number"},
      {"kvzip extract m.zip --password-file", "needs a value"},
      {"kvzip extract m.zip --password kvsecret", "unknown option '--password'"},
      {"kvzip create a.zip src -e --password-file empty-pw", "the password is empty"},
      {"kvzip create a.zip src -e --password-file long-pw", "longer than 4096 bytes"},
      {"kvzip create a.zip src -e --password-file missing", "cannot open the password file"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.command);
    RunResult result = RunQuiet(c.command);
    EXPECT_EQ(2, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(c.message)) << result.err;
    EXPECT_EQ(std::string::npos, result.err.find("kvsecret")) << result.err;
    EXPECT_FALSE(FileExists(Path("a.zip")));
  }
  // ZipCrypto is written with a notice of its weakness.
  RunResult weak = RunQuiet("kvzip create a.zip src --encrypt=zipcrypto --password-file pw");
  EXPECT_EQ(0, weak.status) << weak.err;
  EXPECT_NE(std::string::npos, weak.err.find("zipcrypto is weak encryption")) << weak.err;
}

// list -v needs no password: an archive of plain and encrypted members (added by 7z with
// each cipher) has the Cipher column, "-" for the plain member, and the Method column
// tells the method under the encryption (an AES member's actual method); an archive without
// an encrypted member keeps unzip -v's columns.
TEST_F(KvzipPasswordsTest, ListNamesEachMembersCipherAndTheMethodUnderIt) {
  if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  ASSERT_EQ(0, RunQuiet("cd src && kvzip create ../m.zip empty.txt && kvzip create ../plain.zip text.txt").status);
  ASSERT_EQ(0, RunQuiet("cd src && 7z a -tzip -mx0 -mem=ZipCrypto \"-p$(cat ../pw)\" ../m.zip noise.bin >/dev/null && "
                        "7z a -tzip -mem=AES256 \"-p$(cat ../pw)\" ../m.zip text.txt >/dev/null")
                   .status);
  RunResult listed = RunQuiet("kvzip list -v m.zip");
  ASSERT_EQ(0, listed.status) << listed.err;
  const Listing listing = ParseKvzipVerbose(listed.out);
  ASSERT_EQ(3u, listing.size()) << listed.out;
  EXPECT_EQ("-", listing.at("empty.txt").cipher);
  EXPECT_EQ("AES-256", listing.at("text.txt").cipher);
  EXPECT_EQ("ZipCrypto", listing.at("noise.bin").cipher);
  EXPECT_NE(std::string::npos, listed.out.find("Defl:N   AES-256")) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find("Stored   ZipCrypto")) << listed.out;
  RunResult plain = RunQuiet("kvzip list -v plain.zip");
  EXPECT_EQ(std::string::npos, plain.out.find("Cipher")) << plain.out;
  EXPECT_EQ(1u, ParseKvzipVerbose(plain.out).count("text.txt")) << plain.out;
}

// Appending with another cipher and method leaves the members already there as they are:
// their directory records keep their method, flags and AES field, so that 7z and kvzip
// still read them.
TEST_F(KvzipPasswordsTest, AppendingWithAnotherCipherKeepsTheRecordsOfTheMembersThere) {
  ASSERT_EQ(0, RunQuiet("cd src && kvzip create ../m.zip text.txt -e --password-file ../pw").status);
  ASSERT_EQ(0, RunQuiet("cd src && kvzip append ../m.zip noise.bin -0 --encrypt=zipcrypto --password-file ../pw").status);
  RunResult records = Run("python3 -c 'import zipfile\n"
                          "for i in zipfile.ZipFile(\"m.zip\").infolist(): print(i.filename, i.compress_type, "
                          "i.flag_bits & 1)'");
  EXPECT_EQ("text.txt 99 1\nnoise.bin 0 1\n", records.out) << records.err;
  RunResult read = RunQuiet("7z x -y \"-p$(cat pw)\" -oout m.zip >/dev/null");
  EXPECT_EQ(0, read.status) << read.err;
  EXPECT_TRUE(ReadFile(Path("src/text.txt")) == ReadFile(Path("out/text.txt")));
  EXPECT_TRUE(ReadFile(Path("src/noise.bin")) == ReadFile(Path("out/noise.bin")));
}

// Two archives of the same files with the same password differ: each gets fresh salts.
TEST_F(KvzipPasswordsTest, TheSameFilesAndPasswordMakeDifferentArchives) {
  ASSERT_EQ(0, RunQuiet("cd src && kvzip create ../a.zip text.txt -e --password-file ../pw").status);
  ASSERT_EQ(0, RunQuiet("cd src && kvzip create ../b.zip text.txt -e --password-file ../pw").status);
  const std::string a = ReadFile(Path("a.zip")), b = ReadFile(Path("b.zip"));
  EXPECT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
  EXPECT_EQ(std::string::npos, a.find(kPassword));
}

// A running kvzip that reads its password from a descriptor has no trace of it in its
// command line: /proc/PID/cmdline is read while kvzip waits for the password on a pipe
// held open here, then the password is fed and the extraction completes.
TEST_F(KvzipPasswordsTest, ThePasswordIsNeverInTheCommandLineOfARunningKvzip) {
  ASSERT_EQ(0, RunQuiet("cd src && kvzip create ../m.zip text.txt -e --password-file ../pw").status);
  int password[2], exec[2];
  ASSERT_EQ(0, pipe(password));
  ASSERT_EQ(0, pipe2(exec, O_CLOEXEC));
  const std::string err = Path("kvzip.err");
  const pid_t child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (chdir(folder.c_str()) != 0 || errFile < 0) _exit(127);
    dup2(password[0], 3);
    dup2(errFile, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(exec[0]);
    execl(KV_KVZIP_EXE, "kvzip", "extract", "m.zip", "-d", "out", "--password-fd", "3", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(password[0]);
  close(exec[1]);
  // The descriptor closes on exec: once it reads as ended, the child is kvzip.
  char ignored;
  while (read(exec[0], &ignored, 1) > 0) {
  }
  close(exec[0]);
  const std::string cmdline = ReadFile("/proc/" + std::to_string(child) + "/cmdline");
  EXPECT_NE(std::string::npos, cmdline.find("--password-fd")) << cmdline;
  EXPECT_EQ(std::string::npos, cmdline.find("kv pass")) << cmdline;
  const std::string fed = std::string(kPassword) + "\n";
  EXPECT_EQ(static_cast<ssize_t>(fed.size()), write(password[1], fed.data(), fed.size()));
  close(password[1]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(err);
  EXPECT_TRUE(ReadFile(Path("src/text.txt")) == ReadFile(Path("out/text.txt")));
  EXPECT_EQ(std::string::npos, ReadFile(err).find(kPassword));
}

// The prompts on a pseudo-terminal (Python's pty): create -e asks twice with echo off and
// refuses two passwords that differ; extract asks once for all its encrypted members; the
// echo is back after every run, one ended by Ctrl-C at the prompt too.
TEST_F(KvzipPasswordsTest, ThePromptsAskOnTheTerminalWithoutEcho) {
  // drive.py ANSWERS TOOL ARGUMENTS...: runs the tool on a new pseudo-terminal, types each
  // answer (comma-separated; "^C" is Ctrl-C) after each prompt, and prints what the terminal
  // showed ("|" where an answer went), then whether echo is on once the tool has ended; it
  // exits as the tool did (128 + the signal that ended it).
  WriteFile(Path("drive.py"),
            "import os, pty, sys, termios\n"
            "answers = sys.argv[1].split(',')\n"
            "pid, fd = pty.fork()\n"
            "if pid == 0:\n"
            "    os.execv(sys.argv[2], sys.argv[2:])\n"
            "seen = b''\n"
            "def more():\n"
            "    global seen\n"
            "    try:\n"
            "        chunk = os.read(fd, 1024)\n"
            "    except OSError:\n"
            "        chunk = b''\n"
            "    seen += chunk\n"
            "    return chunk\n"
            "for answer in answers:\n"
            "    while not seen.endswith(b'password: ') and not seen.endswith(b'Password: '):\n"
            "        if not more(): break\n"
            "    os.write(fd, b'\\x03' if answer == '^C' else answer.encode() + b'\\n')\n"
            "    seen += b'|'\n"
            "while more(): pass\n"
            "_, status = os.waitpid(pid, 0)\n"
            "echo = termios.tcgetattr(fd)[3] & termios.ECHO\n"
            "sys.stdout.buffer.write(seen.replace(b'\\r', b'') + (b'[echo on]' if echo else b'[echo off]'))\n"
            "sys.exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))\n");
  struct Case {
    const char *what;
    const char *answers;
    const char *arguments;  // after the tool
    int status;
    const char *shown;      // what the terminal shows, in order, "|" where an answer went
  };
  const Case kCases[] = {
      {"create, Ctrl-C", "^C", "create c.zip src -e", 128 + SIGINT, "Enter password: |"},
      {"create, two that differ", "tty pass,tty pasz", "create t.zip src -e", 2,
       "Enter password: |\nVerify password: |\nkvzip: t.zip: the passwords differ; nothing was written\n"},
      {"create", "tty pass,tty pass", "create t.zip src -e -r", 0, "Enter password: |\nVerify password: |\n"},
      {"extract", "tty pass", "extract t.zip -d out", 0, "Password: |\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    RunResult result = Run(std::string("python3 drive.py '") + c.answers + "' \"$KVZIP\" " + c.arguments);
    EXPECT_EQ(c.status, result.status) << result.out << result.err;
    EXPECT_NE(std::string::npos, result.out.find(c.shown)) << result.out;
    EXPECT_EQ(std::string::npos, result.out.find("tty pas")) << "echoed: " << result.out;
    EXPECT_NE(std::string::npos, result.out.find("[echo on]")) << result.out;
  }
  EXPECT_FALSE(FileExists(Path("c.zip")));
  EXPECT_TRUE(ReadFile(Path("src/text.txt")) == ReadFile(Path("out/src/text.txt")));
  EXPECT_TRUE(ReadFile(Path("src/sub/small.txt")) == ReadFile(Path("out/src/sub/small.txt")));
}

}  // namespace
}  // namespace kvtest
