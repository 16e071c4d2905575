// passwords_api_test.cpp - the "Passwords" functions of kvzip32_ext.h through the C headers
// only: the lists that decrypt and encrypt (their refusals, the engines their kits give),
// the cipher and inner method of members read from a directory, and round trips through
// real archives with each cipher, judged by Python's zipfile (ZipCrypto) and 7z (AES).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "kvzip32_ext.h"
#include "temp_folder.h"
#include "test_data.h"

namespace {

std::string Take(VBString text) {
  std::string result(text, PlatVBStringLength(text));
  PlatVBStringFree(text);
  return result;
}

constexpr char kPassword[] = "correct horse";

class PasswordsApiTest : public kvtest::TempFolderTest {
 protected:
  PasswordsApiTest() : kvtest::TempFolderTest("kvzip-passwords") {}

  // Writes `archive` of the files `names` (in the current folder) with `cipher` over
  // `method`, the password given as `length` bytes of `password`; the caller's copy is
  // overwritten as soon as the list is made, as a careful client does.
  void MakeArchive(const std::string &archive, const std::vector<std::string> &names, int32_t method,
                   int32_t cipher, const std::string &password) {
    std::string mine = password;
    KVEntryList *files =
        newKVListEncryptCompressTools(nullptr, method, KV_DEFAULT, mine.data(), static_cast<int32_t>(mine.size()), cipher);
    std::fill(mine.begin(), mine.end(), 'x');
    ASSERT_NE(nullptr, files);
    for (const std::string &name : names) {
      KVEntry *entry = KVEntryListAddFile(files, name.c_str());
      ASSERT_NE(nullptr, entry);
      ASSERT_NE(nullptr, KVEntryGetCompressor(entry));
      EXPECT_EQ(KV_ENGINE_ENCRYPTED, KVCompressorGetTypeCode(KVEntryGetCompressor(entry)));
    }
    KVArchive *made = newKVPkArchive(archive.c_str());
    EXPECT_LT(0, KVArchiveCreate(made, files)) << Take(KVArchiveGetStatusDetailVB(made));
    deleteKVArchive(made);
    deleteKVEntryList(files);
  }

  // Reads every member of `archive` with `password`: the member's bytes by name, or the
  // member's status code (as text) when it could not be read.
  std::vector<std::string> ReadAll(const std::string &archive, const std::string &password,
                                   std::vector<int32_t> *ciphers = nullptr) {
    std::vector<std::string> read;
    KVEntryList *members = newKVListDecryptTools(nullptr, password.data(), static_cast<int32_t>(password.size()));
    EXPECT_NE(nullptr, members);
    if (members == nullptr) return read;
    KVArchive *opened = newKVPkArchive(archive.c_str());
    EXPECT_EQ(KV_SUCCESS, KVArchiveReadDirectory(opened, members));
    for (KVEntry *entry = KVEntryListGetFirstEntry(members); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
      if (ciphers != nullptr) ciphers->push_back(KVEntryGetCipher(entry));
      void *data = nullptr;
      int64_t size = 0;
      const int32_t status = KVArchiveReadMemberAllocated(opened, entry, &data, &size);
      if (status == KV_SUCCESS) read.emplace_back(static_cast<const char *>(data), static_cast<size_t>(size));
      else read.push_back("status " + std::to_string(status));
      KVFree(data);
    }
    deleteKVArchive(opened);
    deleteKVEntryList(members);
    return read;
  }
};

// Null passwords, negative lengths, ciphers that are none of KV_CIPHER_... and the methods
// and levels that newKVMethodCompressor refuses give no list; the empty password (length 0)
// and a long one with NUL bytes in it are passwords like any other.
TEST(PasswordsListsTest, ListsAreRefusedOnlyForWhatIsNoPasswordCipherOrMethod) {
  const std::string longPassword = std::string(5000, 'p') + std::string(1, '\0') + "tail";
  struct Case {
    const char *what;
    const char *password;
    int32_t length;
    int32_t method, level, cipher;
    bool made;
  };
  const Case kCases[] = {
      {"null password", nullptr, 0, 8, KV_DEFAULT, KV_CIPHER_AES256, false},
      {"negative length", kPassword, -1, 8, KV_DEFAULT, KV_CIPHER_AES256, false},
      {"cipher 0", kPassword, 5, 8, KV_DEFAULT, 0, false},
      {"cipher 5", kPassword, 5, 8, KV_DEFAULT, 5, false},
      {"deflate level 10", kPassword, 5, 8, 10, KV_CIPHER_AES256, false},
      {"method 9", kPassword, 5, 9, KV_DEFAULT, KV_CIPHER_AES256, false},
      {"empty password", "", 0, 8, KV_DEFAULT, KV_CIPHER_AES256, true},
      {"length short of the text", kPassword, 3, 0, KV_DEFAULT, KV_CIPHER_ZIPCRYPTO, true},
      {"long, with a NUL", longPassword.data(), static_cast<int32_t>(longPassword.size()), 8, 9, KV_CIPHER_AES128,
       true},
      {"AES-192 stored", kPassword, 5, 0, KV_DEFAULT, KV_CIPHER_AES192, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    KVEntryList *encrypt = newKVListEncryptCompressTools(nullptr, c.method, c.level, c.password, c.length, c.cipher);
    EXPECT_EQ(c.made, encrypt != nullptr);
    deleteKVEntryList(encrypt);
    // The decrypt list takes no method or cipher: only the password decides.
    const bool passwordGiven = c.password != nullptr && c.length >= 0;
    KVEntryList *decrypt = newKVListDecryptTools(nullptr, c.password, c.length);
    EXPECT_EQ(passwordGiven, decrypt != nullptr);
    deleteKVEntryList(decrypt);
  }
}

// Members made here before any directory is read have no cipher or method to tell (-1).
TEST_F(PasswordsApiTest, EntriesNotReadFromADirectoryTellNoCipher) {
  ASSERT_TRUE(kvtest::WriteFile(Path("a.txt"), "abc"));
  KVEntryList *files = newKVListEncryptCompressTools(nullptr, 8, KV_DEFAULT, kPassword, 5, KV_CIPHER_AES256);
  ASSERT_NE(nullptr, files);
  KVEntry *entry = KVEntryListAddFile(files, "a.txt");
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(-1, KVEntryGetCipher(entry));
  EXPECT_EQ(-1, KVEntryGetInnerMethod(entry));
  deleteKVEntryList(files);
}

// The cipher and inner method of members that other tools encrypted, read from their
// directories (no password needed): 7z's AES members of each strength over deflate, Info-ZIP's
// ZipCrypto, a plain member, and two records edited by hand: an AES field of strength 4 and
// flag bit 6 (PKWARE's strong encryption), which give -1.
TEST_F(PasswordsApiTest, MembersTellTheirCipherAndInnerMethodFromTheirRecords) {
  if (!kvtest::HaveTool("7z") || !kvtest::HaveTool("zip")) GTEST_SKIP() << "7z or zip is not installed";
  ASSERT_TRUE(kvtest::WriteFile(Path("a.txt"), kvtest::SomeText(2000, 21)));
  // Patches the last directory record of `archive`: `python` works on the bytes `d`, the
  // record at `c` (its AES field, if any, at `a`).
  const auto patch = [&](const std::string &from, const std::string &to, const std::string &python) {
    return kvtest::Shell("python3 -c 'import sys\n"
                         "d = bytearray(open(sys.argv[1], \"rb\").read())\n"
                         "c = d.rfind(b\"PK\\x01\\x02\"); a = d.rfind(b\"\\x01\\x99\\x07\\x00\")\n" +
                         python + "\nopen(sys.argv[2], \"wb\").write(d)' " + kvtest::ShellQuote(Path(from)) + " " +
                         kvtest::ShellQuote(Path(to)));
  };
  struct Case {
    const char *what;
    const char *make;  // run in the test folder, writes the archive `name`
    const char *name;
    int32_t cipher, innerMethod;
  };
  const Case kCases[] = {
      {"7z AES-128", "7z a -tzip -mem=AES128 -pxyz aes128.zip a.txt", "aes128.zip", KV_CIPHER_AES128, 8},
      {"7z AES-192", "7z a -tzip -mem=AES192 -pxyz aes192.zip a.txt", "aes192.zip", KV_CIPHER_AES192, 8},
      {"7z AES-256 stored", "7z a -tzip -mx0 -mem=AES256 -pxyz aes256.zip a.txt", "aes256.zip", KV_CIPHER_AES256, 0},
      {"zip -e", "zip -q -P xyz zc.zip a.txt", "zc.zip", KV_CIPHER_ZIPCRYPTO, 8},
      {"plain", "zip -q plain.zip a.txt", "plain.zip", 0, 8},
      {"strength 4", "", "strength4.zip", -1, 8},
      {"flag bit 6", "", "strong.zip", -1, 8},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    std::string output;
    if (*c.make != '\0') {
      ASSERT_EQ(0, kvtest::Shell("cd " + kvtest::ShellQuote(folder.string()) + " && " + c.make + " >/dev/null", &output))
          << output;
    }
    if (std::strcmp(c.name, "strength4.zip") == 0) {
      ASSERT_EQ(0, patch("aes128.zip", c.name, "d[a + 8] = 4"));
    }
    if (std::strcmp(c.name, "strong.zip") == 0) {
      ASSERT_EQ(0, patch("zc.zip", c.name, "d[c + 8] |= 0x40"));
    }
    KVEntryList *members = newKVListMethodDecompressTools(nullptr);
    KVArchive *archive = newKVPkArchive(Path(c.name).c_str());
    ASSERT_EQ(KV_SUCCESS, KVArchiveReadDirectory(archive, members)) << Take(KVArchiveGetStatusDetailVB(archive));
    KVEntry *entry = KVEntryListGetFirstEntry(members);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(c.cipher, KVEntryGetCipher(entry));
    EXPECT_EQ(c.innerMethod, KVEntryGetInnerMethod(entry));
    deleteKVArchive(archive);
    deleteKVEntryList(members);
  }
}

// Each cipher over stored, deflate and (when served) bzip2: the members carry their cipher
// and inner method, read back byte for byte with the password (whose caller copy was wiped
// when the list was made), and give KV_WRONG_PASSWORD with another; the decrypting engine
// is what the decrypt list gives them, and the plain decompress list gives them none.
TEST_F(PasswordsApiTest, EachCipherRoundTripsAndRefusesAWrongPassword) {
  const std::vector<std::string> names = {"text.txt", "noise.bin", "empty.txt"};
  ASSERT_TRUE(kvtest::WriteFile(Path("text.txt"), kvtest::SomeText(30000, 5)));
  ASSERT_TRUE(kvtest::WriteFile(Path("noise.bin"), kvtest::RandomBytes(20000, 6)));
  ASSERT_TRUE(kvtest::WriteFile(Path("empty.txt"), ""));
  std::vector<std::string> contents;
  for (const std::string &name : names) contents.push_back(kvtest::ReadFile(Path(name)));

  const int32_t kCiphers[] = {KV_CIPHER_AES128, KV_CIPHER_AES192, KV_CIPHER_AES256, KV_CIPHER_ZIPCRYPTO};
  for (int32_t method : {0, 8, 12}) {
    if (KVMethodIsServed(method) == 0) continue;
    for (int32_t cipher : kCiphers) {
      SCOPED_TRACE("method " + std::to_string(method) + ", cipher " + std::to_string(cipher));
      const std::string archive = Path("m" + std::to_string(method) + "c" + std::to_string(cipher) + ".zip");
      MakeArchive(archive, names, method, cipher, kPassword);
      std::vector<int32_t> ciphers;
      EXPECT_EQ(contents, ReadAll(archive, kPassword, &ciphers));
      EXPECT_EQ(std::vector<int32_t>(names.size(), cipher), ciphers);

      // A ZipCrypto check byte lets one wrong password in 256 through (the header's other
      // bytes are random): the member is refused later, by its CRC-32 or its stream.
      const std::vector<std::string> wrong = ReadAll(archive, "wrong horse");
      ASSERT_EQ(names.size(), wrong.size());
      for (const std::string &verdict : wrong) {
        if (cipher != KV_CIPHER_ZIPCRYPTO)
          EXPECT_EQ("status " + std::to_string(KV_WRONG_PASSWORD), verdict);
        else
          EXPECT_EQ(0u, verdict.find("status -")) << verdict;
      }

      KVEntryList *members = newKVListDecryptTools(nullptr, kPassword, 5);
      KVEntryList *plain = newKVListMethodDecompressTools(nullptr);
      KVArchive *opened = newKVPkArchive(archive.c_str());
      ASSERT_EQ(KV_SUCCESS, KVArchiveReadDirectory(opened, members));
      ASSERT_EQ(KV_SUCCESS, KVArchiveReadDirectory(opened, plain));
      for (KVEntry *entry = KVEntryListGetFirstEntry(members); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
        EXPECT_EQ(method, KVEntryGetInnerMethod(entry));
        EXPECT_EQ(cipher == KV_CIPHER_ZIPCRYPTO ? method : 99, KVEntryGetFormatMethod(entry));
        ASSERT_NE(nullptr, KVEntryGetDecompressor(entry));
        EXPECT_EQ(KV_ENGINE_ENCRYPTED, KVDecompressorGetTypeCode(KVEntryGetDecompressor(entry)));
        EXPECT_EQ("Decrypt", Take(KVDecompressorGetTypeStringVB(KVEntryGetDecompressor(entry))));
      }
      for (KVEntry *entry = KVEntryListGetFirstEntry(plain); entry != nullptr; entry = KVEntryGetNextEntry(entry))
        EXPECT_EQ(nullptr, KVEntryGetDecompressor(entry));
      deleteKVArchive(opened);
      deleteKVEntryList(plain);
      deleteKVEntryList(members);
    }
  }
}

// The empty password and a long one with a NUL byte in it work as passwords; a prefix of
// the long one (what a reader that stops at the NUL would use) is a wrong password.
TEST_F(PasswordsApiTest, EmptyAndLongPasswordsAreTakenByteForByte) {
  ASSERT_TRUE(kvtest::WriteFile(Path("a.txt"), kvtest::SomeText(3000, 9)));
  const std::string content = kvtest::ReadFile(Path("a.txt"));
  const std::string longPassword = std::string(3000, 'q') + std::string(1, '\0') + "rest";
  for (const std::string &password : {std::string(), longPassword}) {
    SCOPED_TRACE(password.size());
    MakeArchive(Path("a.zip"), {"a.txt"}, 8, KV_CIPHER_AES256, password);
    EXPECT_EQ(std::vector<std::string>{content}, ReadAll(Path("a.zip"), password));
  }
  EXPECT_EQ(std::vector<std::string>{"status " + std::to_string(KV_WRONG_PASSWORD)},
            ReadAll(Path("a.zip"), std::string(3000, 'q')));
}

// Other tools read what the lists write: Python's zipfile the ZipCrypto members, 7z the AES
// ones (AES-128 and AES-256), each byte for byte.
TEST_F(PasswordsApiTest, PeersReadTheMembersWithThePassword) {
  ASSERT_TRUE(kvtest::WriteFile(Path("text.txt"), kvtest::SomeText(30000, 15)));
  ASSERT_TRUE(kvtest::WriteFile(Path("noise.bin"), kvtest::RandomBytes(9000, 16)));
  const std::string text = kvtest::ReadFile(Path("text.txt"));
  const std::string noise = kvtest::ReadFile(Path("noise.bin"));
  MakeArchive(Path("zc.zip"), {"text.txt", "noise.bin"}, 8, KV_CIPHER_ZIPCRYPTO, kPassword);
  std::string output;
  EXPECT_EQ(0, kvtest::Shell("python3 -c 'import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1]); z.setpassword(b\"correct horse\")\n"
                             "open(sys.argv[2], \"wb\").write(z.read(\"text.txt\"))\n"
                             "open(sys.argv[3], \"wb\").write(z.read(\"noise.bin\"))' " +
                                 kvtest::ShellQuote(Path("zc.zip")) + " " + kvtest::ShellQuote(Path("zt.out")) + " " +
                                 kvtest::ShellQuote(Path("zn.out")),
                             &output))
      << output;
  EXPECT_TRUE(text == kvtest::ReadFile(Path("zt.out")));
  EXPECT_TRUE(noise == kvtest::ReadFile(Path("zn.out")));

  if (!kvtest::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  for (int32_t cipher : {KV_CIPHER_AES128, KV_CIPHER_AES256}) {
    SCOPED_TRACE(cipher);
    const std::string out = Path("out" + std::to_string(cipher));
    MakeArchive(Path("aes.zip"), {"text.txt", "noise.bin"}, 8, cipher, kPassword);
    EXPECT_EQ(0, kvtest::Shell("7z x -y '-pcorrect horse' -o" + kvtest::ShellQuote(out) + " " +
                                   kvtest::ShellQuote(Path("aes.zip")),
                               &output))
        << output;
    EXPECT_TRUE(text == kvtest::ReadFile(out + "/text.txt"));
    EXPECT_TRUE(noise == kvtest::ReadFile(out + "/noise.bin"));
  }
}

}  // namespace
