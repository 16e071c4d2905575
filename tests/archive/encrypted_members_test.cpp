// Encrypted members in archives: what the library writes for a member its compressor
// encrypts (method 99 and the AES field in both headers, or the inner method; flag bit 0;
// version needed 5.1 for AES; CRC 0 for AE-2), that 7-Zip and Info-ZIP read it, that a
// rewrite keeps it readable, and that extraction with a wrong password leaves nothing.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "kvzip32_ext.h"

namespace {

using namespace kvarchive_test;

constexpr char kPassword[] = "correct horse";

// Extracts (or tests) every member of `archive` with `password` into the current folder;
// each member's "name|code|detail", then the operation's result.
std::vector<std::string> Expand(const std::string &archive, const std::string &password, bool test = false) {
  KVEntryList list(nullptr, KVMakeDecryptToolKit(password.data(), static_cast<int32_t>(password.size())));
  return ExpandWith(list, archive, test);
}

unsigned Get16(const std::string &bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}
unsigned long Get32(const std::string &bytes, size_t at) {
  return static_cast<unsigned long>(Get16(bytes, at)) | static_cast<unsigned long>(Get16(bytes, at + 2)) << 16;
}

// "version flags method crc aes-field" of the first local header and the first directory
// record; the AES field as "AE-v s m" (vendor version, strength, inner method) or "-".
std::string Headers(const std::string &bytes) {
  auto aes = [&](size_t extra, size_t length) -> std::string {
    for (size_t at = extra; at + 4 <= extra + length;) {
      const unsigned id = Get16(bytes, at), size = Get16(bytes, at + 2);
      if (id == 0x9901 && size == 7)
        return "AE-" + std::to_string(Get16(bytes, at + 4)) + " " + std::to_string(static_cast<uint8_t>(bytes[at + 8])) +
               " " + std::to_string(Get16(bytes, at + 9));
      at += 4 + size;
    }
    return "-";
  };
  const size_t record = bytes.find(std::string("PK\1\2", 4));
  if (record == std::string::npos) return "no directory record";
  const std::string local = std::to_string(Get16(bytes, 4)) + " " + std::to_string(Get16(bytes, 6) & 1) + " " +
                            std::to_string(Get16(bytes, 8)) + " " + (Get32(bytes, 14) == 0 ? "crc0" : "crc") + " " +
                            aes(30 + Get16(bytes, 26), Get16(bytes, 28));
  const std::string central = std::to_string(Get16(bytes, record + 6)) + " " + std::to_string(Get16(bytes, record + 8) & 1) +
                              " " + std::to_string(Get16(bytes, record + 10)) + " " +
                              (Get32(bytes, record + 16) == 0 ? "crc0" : "crc") + " " +
                              aes(record + 46 + Get16(bytes, record + 28), Get16(bytes, record + 30));
  return local + " / " + central;
}

class EncryptedMembersTest : public ArchiveFolderTest {};

// Members the library encrypts: their headers, and 7-Zip (AES and ZipCrypto) and Info-ZIP's
// unzip (ZipCrypto) read them byte-exact with the password; a rewrite (another member
// deleted) keeps them as they were, and the library reads them back.
TEST_F(EncryptedMembersTest, EncryptedMembersWrittenHereAreReadByPeersAndSurviveARewrite) {
  const std::string text = SomeText(100000);
  WriteFile("big.txt", text);
  WriteFile("tiny.txt", "tiny");  // under 20 bytes: AE-2
  WriteFile("other.txt", "other");
  struct Case {
    const char *what;
    int32_t cipher;
    int32_t method;
    std::string bigHeaders;   // of big.txt, the first member
    const char *judge;        // reads the archive w.zip into folder j/ with the password
  } cases[] = {
      {"AES-256 over deflate", KV_CIPHER_AES256, 8, "51 1 99 crc AE-1 3 8 / 51 1 99 crc AE-1 3 8",
       "7z x -y -bd -bso0 -bsp0 -pPASSWORD -oj w.zip"},
      {"AES-128 over stored", KV_CIPHER_AES128, 0, "51 1 99 crc AE-1 1 0 / 51 1 99 crc AE-1 1 0",
       "7z x -y -bd -bso0 -bsp0 -pPASSWORD -oj w.zip"},
      {"AES-256 over bzip2", KV_CIPHER_AES256, 12, "51 1 99 crc0 AE-2 3 12 / 51 1 99 crc0 AE-2 3 12",
       "7z x -y -bd -bso0 -bsp0 -pPASSWORD -oj w.zip"},
      {"ZipCrypto over deflate", KV_CIPHER_ZIPCRYPTO, 8, "20 1 8 crc - / 20 1 8 crc -", "unzip -qq -P PASSWORD w.zip -d j"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("w.zip");
    {
      auto list = std::make_unique<KVEntryList>(
          nullptr, KVMakeEncryptCompressToolKit(c.method, KV_DEFAULT, kPassword, static_cast<int32_t>(sizeof kPassword - 1),
                                                c.cipher));
      AddFile(*list, "big.txt");
      AddFile(*list, "tiny.txt");
      AddFile(*list, "other.txt");
      KVPkArchive zip("w.zip");
      ASSERT_EQ(3, zip.Create(list.get())) << StatusText(zip.GetStatus());
    }
    EXPECT_EQ(c.bigHeaders, Headers(ReadFile("w.zip")));
    std::string command = c.judge, output;
    command.replace(command.find("PASSWORD"), 8, std::string("'") + kPassword + "'");
    const std::string tool = command.substr(0, command.find(' '));
    if (kvtest::HaveTool(tool)) {
      fs::remove_all("j");
      EXPECT_EQ(0, Shell(command, &output)) << output;
      EXPECT_TRUE(ReadFile("j/big.txt") == text);
      EXPECT_EQ("tiny", ReadFile("j/tiny.txt"));
    } else {
      std::cout << "[ SKIPPED  ] no " << tool << " here\n";
    }

    // other.txt goes; the encrypted members are copied as they are.
    {
      auto list = CompressList();
      KVPkArchive zip("w.zip");
      ASSERT_EQ(0, zip.ReadDirectory(list.get()));
      list->ClearMarks("big.txt");
      list->ClearMarks("tiny.txt");
      KVPkArchive destination("");
      ASSERT_GE(zip.Delete(list.get(), &destination), 0) << StatusText(zip.GetStatus());
    }
    EXPECT_EQ(c.bigHeaders, Headers(ReadFile("w.zip")));
    fs::create_directories("back");
    fs::current_path("back");
    EXPECT_EQ((std::vector<std::string>{"big.txt|0|No errors", "tiny.txt|0|No errors", "result 2"}),
              Expand("../w.zip", kPassword));
    EXPECT_TRUE(ReadFile("big.txt") == text);
    EXPECT_EQ("tiny", ReadFile("tiny.txt"));
    // A wrong password: each member refused with its own status, nothing left.
    fs::remove("big.txt");
    fs::remove("tiny.txt");
    const std::vector<std::string> wrong = Expand("../w.zip", "wrong password");
    ASSERT_EQ(3u, wrong.size());
    // ZipCrypto's check byte lets one wrong password in 256 through (its 11 bytes before
    // it are random), and the CRC-32 refuses the member then.
    if (c.cipher != KV_CIPHER_ZIPCRYPTO)
      EXPECT_EQ("big.txt|" + std::to_string(KV_WRONG_PASSWORD) + "|Wrong password for big.txt", wrong[0]);
    else
      EXPECT_EQ(std::string::npos, wrong[0].find("|0|")) << wrong[0];
    EXPECT_FALSE(fs::exists("big.txt"));
    EXPECT_FALSE(fs::exists("tiny.txt"));
    fs::current_path(folder);
    fs::remove_all("back");
  }
}

// Two archives of the same file with the same password differ: every AES member gets a
// fresh salt.
TEST_F(EncryptedMembersTest, EveryAesMemberGetsAFreshSalt) {
  WriteFile("a.txt", SomeText(5000));
  std::string made[2];
  for (std::string &bytes : made) {
    fs::remove("s.zip");
    auto list = std::make_unique<KVEntryList>(
        nullptr, KVMakeEncryptCompressToolKit(8, KV_DEFAULT, kPassword, static_cast<int32_t>(sizeof kPassword - 1),
                                              KV_CIPHER_AES256));
    AddFile(*list, "a.txt");
    KVPkArchive zip("s.zip");
    ASSERT_EQ(1, zip.Create(list.get()));
    bytes = ReadFile("s.zip");
  }
  ASSERT_EQ(made[0].size(), made[1].size());
  EXPECT_NE(made[0], made[1]);
}

}  // namespace
