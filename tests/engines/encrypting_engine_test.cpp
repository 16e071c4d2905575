// Tests of KVEncryptingCompressor and KVMakeMemberCompressor: settings and spawns, the
// member's layout (salt, verifier, stream, code; ZipCrypto's header), WinZip's AE-1/AE-2
// rule, fresh salts, failures, and the other tools as judges: each encrypted stream is
// wrapped by hand in a one-member archive that 7z and bsdtar (AES), and unzip and Python's
// zipfile (ZipCrypto), must read back byte for byte with the password and refuse without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "engine_test_support.h"
#include "engines/decrypting_engine.h"
#include "engines/encrypting_engine.h"
#include "engines/member_engines.h"
#include "engines/method_engines.h"
#include "engines/pk_engines.h"
#include "kvzip32_ext.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"
#include "storage/monitor.h"
#include "zip_builder.h"

namespace {

using kvtest::Bytes;
using kvtest::CrcRegister;
using kvtest::HasCode;

constexpr char kPassword[] = "correct horse";
constexpr int32_t kPasswordLength = sizeof kPassword - 1;

struct Cipher {
  KVCipher cipher;
  int32_t strength;  // 0 for ZipCrypto
  const char *name;
};

constexpr Cipher kCiphers[] = {
    {KVCipher::kAes128, 1, "AES-128"},
    {KVCipher::kAes192, 2, "AES-192"},
    {KVCipher::kAes256, 3, "AES-256"},
    {KVCipher::kZipCrypto, 0, "ZipCrypto"},
};

// The bytes a run adds to the inner stream: salt, verifier and code, or ZipCrypto's header.
size_t Overhead(const Cipher &cipher) {
  return cipher.strength == 0 ? 12 : static_cast<size_t>(4 + 4 * cipher.strength) + 2 + 10;
}

std::unique_ptr<KVMemory> Holding(const Bytes &bytes, const char *name = "secret.txt") {
  auto memory = std::make_unique<KVMemory>(name);
  EXPECT_EQ(0, memory->HoldCopy(bytes.data(), static_cast<int32_t>(bytes.size())));
  return memory;
}

Bytes Contents(const KVMemory &memory) {
  if (memory.GetMemory() == nullptr || memory.GetSize() <= 0) return Bytes();
  return Bytes(reinterpret_cast<const char *>(memory.GetMemory()), static_cast<size_t>(memory.GetSize()));
}

// One run's results.
struct Encrypted {
  int32_t result = 0;
  std::string detail;
  Bytes bytes;            // what the run wrote
  uint32_t crc = 0;       // the input's CRC register after the run
  int64_t crcLength = 0;  // the bytes under it
  bool ae2 = false;
  Bytes extra;            // AesExtraField after the run
};

Encrypted Encrypt(KVEncryptingCompressor &engine, const Bytes &data) {
  auto input = Holding(data);
  KVMemory output("member");
  Encrypted got;
  got.result = engine.Compress(input.get(), &output);
  got.detail = engine.GetStatus().GetStatusDetail();
  got.bytes = Contents(output);
  got.crcLength = input->GetCrcLength();
  got.crc = input->GetCrc32();
  got.ae2 = engine.WritesAe2();
  got.extra = engine.AesExtraField();
  return got;
}

Encrypted Encrypt(const Bytes &data, KVCipher cipher, int32_t method, int32_t level = KV_DEFAULT,
                  const std::string &password = kPassword) {
  KVEncryptingCompressor engine(password.data(), static_cast<int32_t>(password.size()), cipher, method, level);
  return Encrypt(engine, data);
}

// What the inner compressor alone writes for `data`.
Bytes InnerStream(int32_t method, const Bytes &data) {
  std::unique_ptr<KVCompressor> inner = KVMakeMemberCompressor(method, KV_DEFAULT);
  EXPECT_NE(nullptr, inner);
  if (inner == nullptr) return Bytes();
  auto input = Holding(data);
  KVMemory output("stream");
  EXPECT_EQ(KV_SUCCESS, inner->Compress(input.get(), &output)) << kvtest::StatusText(*inner);
  return Contents(output);
}

// A one-member archive around an encrypted stream, its records as an archive is to write
// them: flag bit 0; AES: method 99 with the extra field in both records, and CRC 0 for AE-2;
// ZipCrypto: the inner method and the CRC.
kvzipbuild::Built WrapInZip(const Encrypted &member, const Bytes &data, const Cipher &cipher, int32_t method) {
  kvzipbuild::Member m;
  m.name = "secret.txt";
  m.data = data;
  m.flags = 1;
  m.payload = member.bytes;
  m.crc = ~member.crc;
  if (cipher.strength != 0) {
    m.method = 99;
    m.localExtra = m.centralExtra = member.extra;
    if (member.ae2) m.crc = 0;
  } else {
    m.method = static_cast<uint16_t>(method);
  }
  return kvzipbuild::BuildZip({m});
}

// The input data by size: empty, under WinZip's AE-1 minimum, and a few blocks of text.
struct Input {
  const char *name;
  Bytes data;
};

std::vector<Input> Inputs() {
  return {{"empty", Bytes()}, {"19 bytes", Bytes("nineteen bytes long")}, {"50 KB", kvtest::SampleData(50000, 3)}};
}

bool Serves(int32_t method) { return method == 0 || method == 8 || KVMethodCompressor::Serves(method); }

// ---- Settings, spawns and the member compressors ------------------------------------------

TEST(EncryptingEngineSettings, CodeNameAccessorsAndSpawns) {
  for (const Cipher &cipher : kCiphers) {
    SCOPED_TRACE(cipher.name);
    KVEncryptingCompressor engine(kPassword, kPasswordLength, cipher.cipher, 8, 9);
    EXPECT_EQ(KV_ENGINE_ENCRYPTED, engine.GetTypeCode());
    EXPECT_STREQ("Encrypt", engine.GetTypeString());
    EXPECT_EQ(cipher.cipher, engine.GetCipher());
    EXPECT_EQ(cipher.strength, engine.GetAesStrength());
    EXPECT_EQ(8, engine.GetInnerMethod());
    EXPECT_EQ(9, engine.GetInnerLevel());
    auto *inner = dynamic_cast<const KVPkCompressor *>(engine.GetInnerCompressor());
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(9, inner->GetLevel());
    for (int32_t code : {KV_ENGINE_ANY, KV_ENGINE_ENCRYPTED}) {
      std::unique_ptr<KVCompressor> spawned = engine.Spawn(code);
      auto *same = dynamic_cast<KVEncryptingCompressor *>(spawned.get());
      ASSERT_NE(nullptr, same) << code;
      EXPECT_EQ(cipher.cipher, same->GetCipher());
      EXPECT_EQ(8, same->GetInnerMethod());
      EXPECT_EQ(9, same->GetInnerLevel());
    }
    for (int32_t code : {KV_ENGINE_COPY, KV_ENGINE_DEFLATE, KV_ENGINE_ZIP_METHOD + 8, 112})
      EXPECT_EQ(nullptr, engine.Spawn(code)) << code;
  }
}

TEST(EncryptingEngineSettings, MemberCompressorOfEachMethod) {
  struct Case {
    int32_t method;
    int32_t level;
    bool made;
    int32_t typeCode;
    int32_t levelMade;
  };
  const Case cases[] = {
      {0, KV_DEFAULT, true, KV_ENGINE_COPY, 0},  {8, KV_DEFAULT, true, KV_ENGINE_DEFLATE, 6},
      {8, 1, true, KV_ENGINE_DEFLATE, 1},        {12, KV_DEFAULT, true, 112, 9},
      {14, 3, true, 114, 3},                     {93, KV_DEFAULT, true, 193, 3},
      {95, 9, true, 195, 9},                     {1, KV_DEFAULT, false, 0, 0},
      {9, KV_DEFAULT, false, 0, 0},              {98, KV_DEFAULT, false, 0, 0},
      {99, KV_DEFAULT, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    std::unique_ptr<KVCompressor> made = KVMakeMemberCompressor(c.method, c.level);
    if (!c.made || !Serves(c.method)) {
      EXPECT_EQ(nullptr, made);
      continue;
    }
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(c.typeCode, made->GetTypeCode());
    if (auto *deflate = dynamic_cast<KVPkCompressor *>(made.get())) {
      EXPECT_EQ(c.levelMade, deflate->GetLevel());
    }
    if (auto *other = dynamic_cast<KVMethodCompressor *>(made.get())) {
      EXPECT_EQ(c.method, other->GetMethod());
      EXPECT_EQ(c.levelMade, other->GetLevel());
    }
  }
}

TEST(EncryptingEngineSettings, SpawnWithoutMemoryIsNull) {
  // A spawn needs the engine, its inner compressor and the password's copy: each refused in
  // turn leaves no spawn.
  KVEncryptingCompressor engine(kPassword, kPasswordLength, KVCipher::kAes256, 8, KV_DEFAULT);
  for (int32_t successes : {0, 1, 2}) {
    SCOPED_TRACE(successes);
    KVFailAllocations(successes);
    std::unique_ptr<KVCompressor> spawned = engine.Spawn(KV_ENGINE_ANY);
    const int32_t refused = KVAllocationsRefused();
    KVFailAllocations(-1);
    EXPECT_EQ(1, refused);
    EXPECT_EQ(nullptr, spawned);
  }
  EXPECT_NE(nullptr, engine.Spawn(KV_ENGINE_ANY));
}

// ---- The member's layout and WinZip's AE-1/AE-2 rule ---------------------------------------

TEST(EncryptingEngineLayout, StreamOfTheInnerMethodBetweenTheCipherBytes) {
  for (const Cipher &cipher : kCiphers) {
    for (int32_t method : {0, 8, 12, 14, 93, 95}) {
      if (!Serves(method)) continue;
      for (const Input &input : Inputs()) {
        SCOPED_TRACE(std::string(cipher.name) + ", method " + std::to_string(method) + ", " + input.name);
        const Encrypted got = Encrypt(input.data, cipher.cipher, method);
        ASSERT_EQ(KV_SUCCESS, got.result) << got.detail;
        // The inner stream is as long as the inner compressor makes it (the ciphers keep its
        // length), and the CRC-32 is the input's.
        EXPECT_EQ(InnerStream(method, input.data).size() + Overhead(cipher), got.bytes.size());
        EXPECT_EQ(CrcRegister(input.data), got.crc);
        EXPECT_EQ(static_cast<int64_t>(input.data.size()), got.crcLength);
        if (method == 0 && input.data.size() > 64) {
          EXPECT_EQ(Bytes::npos, got.bytes.find(input.data.substr(0, 64))) << "stored bytes left in the clear";
        }
      }
    }
  }
}

TEST(EncryptingEngineLayout, AesExtraFieldFollowsWinZipsRule) {
  struct Case {
    KVCipher cipher;
    int32_t method;
    size_t inputLength;
    uint8_t version;  // 0: no field (ZipCrypto)
  };
  const Case cases[] = {
      {KVCipher::kAes256, 8, 0, 2},   {KVCipher::kAes256, 8, 19, 2},  {KVCipher::kAes256, 8, 20, 1},
      {KVCipher::kAes256, 8, 5000, 1}, {KVCipher::kAes128, 0, 20, 1},  {KVCipher::kAes192, 0, 19, 2},
      {KVCipher::kAes256, 12, 5000, 2}, {KVCipher::kAes128, 14, 5000, 1}, {KVCipher::kZipCrypto, 8, 5000, 0},
      {KVCipher::kZipCrypto, 8, 3, 0},
  };
  for (const Case &c : cases) {
    if (!Serves(c.method)) continue;
    SCOPED_TRACE("method " + std::to_string(c.method) + ", " + std::to_string(c.inputLength) + " bytes");
    const Encrypted got = Encrypt(kvtest::SomeText(c.inputLength), c.cipher, c.method);
    ASSERT_EQ(KV_SUCCESS, got.result) << got.detail;
    EXPECT_EQ(c.version == 2, got.ae2);
    if (c.version == 0) {
      EXPECT_EQ("", got.extra);
      continue;
    }
    const int strength = c.cipher == KVCipher::kAes128 ? 1 : c.cipher == KVCipher::kAes192 ? 2 : 3;
    const Bytes expected{'\x01', '\x99', 7, 0, static_cast<char>(c.version), 0, 'A', 'E', static_cast<char>(strength),
                         static_cast<char>(c.method), 0};
    EXPECT_EQ(expected, got.extra);
  }
}

TEST(EncryptingEngineLayout, TwoRunsOverTheSameInputDiffer) {
  const Bytes data = kvtest::SampleData(3000, 5);
  for (const Cipher &cipher : kCiphers) {
    SCOPED_TRACE(cipher.name);
    KVEncryptingCompressor engine(kPassword, kPasswordLength, cipher.cipher, 8, KV_DEFAULT);
    const Encrypted first = Encrypt(engine, data);
    const Encrypted second = Encrypt(engine, data);
    ASSERT_EQ(KV_SUCCESS, first.result) << first.detail;
    ASSERT_EQ(KV_SUCCESS, second.result) << second.detail;
    ASSERT_EQ(first.bytes.size(), second.bytes.size());
    // A fresh salt (AES) or fresh random header bytes (ZipCrypto) at the front, and so a
    // different keystream all through.
    const size_t front = cipher.strength == 0 ? 11 : static_cast<size_t>(4 + 4 * cipher.strength);
    EXPECT_NE(first.bytes.substr(0, front), second.bytes.substr(0, front));
    EXPECT_NE(first.bytes.substr(front + 2), second.bytes.substr(front + 2));
  }
}

// ---- Round trips through KVDecryptingDecompressor -------------------------------------------

struct Decrypted {
  int32_t result = 0;
  std::string detail;
  KVDecompressor::StreamEnd end = KVDecompressor::StreamEnd::kWhole;
  bool checksItsData = false;
  Bytes bytes;
  uint32_t crc = 0;
};

// Expands an encrypted member with the facts its records would give (as WrapInZip writes
// them).
Decrypted Decrypt(const Encrypted &member, size_t size, const Cipher &cipher, int32_t method,
                  const std::string &password = kPassword) {
  KVMemberFacts facts;
  facts.size = static_cast<int64_t>(size);
  facts.method = static_cast<uint16_t>(cipher.strength != 0 ? 99 : method);
  facts.flags = 1;
  facts.crc = cipher.strength != 0 && member.ae2 ? 0 : ~member.crc;
  facts.extra = member.extra;
  KVDecryptingDecompressor engine(password.data(), static_cast<int32_t>(password.size()));
  engine.SetMemberFacts(facts);
  auto input = Holding(member.bytes, "member");
  KVMemory output("secret.txt");
  Decrypted got;
  got.result = engine.Decompress(input.get(), &output, static_cast<int64_t>(member.bytes.size()));
  got.detail = engine.GetStatus().GetStatusDetail();
  got.end = engine.LastStreamEnd();
  got.checksItsData = engine.ChecksItsData();
  got.crc = output.GetCrc32();
  got.bytes = Contents(output);
  return got;
}

TEST(EncryptingEngineRoundTrips, DecryptingEngineReadsEveryCipherAndMethod) {
  std::vector<Input> inputs = Inputs();
  inputs.push_back({"1.2 MB", kvtest::SampleData(1200000, 4)});
  for (const Cipher &cipher : kCiphers) {
    for (int32_t method : {0, 8, 12, 14, 93, 95}) {
      if (!Serves(method)) continue;
      for (const Input &input : inputs) {
        // The large input takes deflate's chunks on worker threads through the encryption.
        if (input.data.size() > 100000 && method != 0 && method != 8) continue;
        SCOPED_TRACE(std::string(cipher.name) + ", method " + std::to_string(method) + ", " + input.name);
        const Encrypted member = Encrypt(input.data, cipher.cipher, method);
        ASSERT_EQ(KV_SUCCESS, member.result) << member.detail;
        const Decrypted got = Decrypt(member, input.data.size(), cipher, method);
        EXPECT_EQ(KV_SUCCESS, got.result) << got.detail;
        EXPECT_EQ(KVDecompressor::StreamEnd::kWhole, got.end);
        EXPECT_EQ(member.ae2, got.checksItsData);
        EXPECT_TRUE(got.bytes == input.data);
        EXPECT_EQ(CrcRegister(input.data), got.crc);
      }
    }
  }
}

TEST(EncryptingEngineRoundTrips, AnotherPasswordIsRefused) {
  const Bytes data = kvtest::SomeText(5000, 2);
  for (const Cipher &cipher : kCiphers) {
    SCOPED_TRACE(cipher.name);
    const Encrypted member = Encrypt(data, cipher.cipher, 8, KV_DEFAULT, "first");
    ASSERT_EQ(KV_SUCCESS, member.result) << member.detail;
    for (const std::string &password : {std::string("First"), std::string("first "), std::string()}) {
      SCOPED_TRACE("'" + password + "'");
      const Decrypted got = Decrypt(member, data.size(), cipher, 8, password);
      // ZipCrypto's check byte lets one wrong password in 256 through; the data then fail.
      if (got.result == KV_WRONG_PASSWORD) {
        EXPECT_EQ(KVDecompressor::StreamEnd::kFailed, got.end);
        EXPECT_EQ("Wrong password for secret.txt", got.detail);
        EXPECT_EQ("", got.bytes);
      } else {
        EXPECT_EQ(0, cipher.strength) << got.detail;
        EXPECT_NE(data, got.bytes);
      }
    }
    EXPECT_EQ(data, Decrypt(member, data.size(), cipher, 8, "first").bytes);
  }
}

// ---- Failures ------------------------------------------------------------------------------

TEST(EncryptingEngineFailures, NoInnerCompressorWritesNothing) {
  for (int32_t method : {1, 9, 97}) {
    SCOPED_TRACE(method);
    const Encrypted got = Encrypt(Bytes("some data"), KVCipher::kAes256, method);
    EXPECT_EQ(KV_CANT_CREATE_ENGINE, got.result);
    EXPECT_EQ("No engine for ZIP method " + std::to_string(method) + " in this build", got.detail);
    EXPECT_EQ("", got.bytes);
  }
}

TEST(EncryptingEngineFailures, InnerFailureIsTheRunsAndLaterRunsStartClean) {
  if (!KVMethodCompressor::Serves(12)) GTEST_SKIP() << "this build has no bzip2";
  for (const Cipher &cipher : kCiphers) {
    SCOPED_TRACE(cipher.name);
    // A level bzip2 refuses: the inner compressor's failure is the run's.
    const Encrypted refused = Encrypt(Bytes("some data"), cipher.cipher, 12, 42);
    EXPECT_EQ(KV_CANT_CREATE_ENGINE, refused.result);
    EXPECT_EQ("Error creating bzip2 engine: level 42 is not in 1..9", refused.detail);
  }
  // An output that fails (room for fewer bytes than the salt, than the data, than the whole
  // member): its failure, code and message, is the run's. Once the caller clears the engine's
  // status (a failure stays until then, as every engine's does), the next run into a sound
  // output succeeds: the inner compressor's failure went with it.
  const Bytes data = kvtest::RandomBytes(20000);
  for (const Cipher &cipher : {kCiphers[2], kCiphers[3]}) {
    const int32_t whole = static_cast<int32_t>(data.size() + Overhead(cipher));
    for (int32_t room : {5, 100, whole - 4}) {
      SCOPED_TRACE(std::string(cipher.name) + ", room for " + std::to_string(room) + " bytes");
      KVEncryptingCompressor engine(kPassword, kPasswordLength, cipher.cipher, 0, KV_DEFAULT);
      auto input = Holding(data);
      std::vector<char> block(static_cast<size_t>(room));
      KVMemory small("small", block.data(), room);
      EXPECT_GT(0, engine.Compress(input.get(), &small));
      EXPECT_TRUE(HasCode(engine, small.GetStatusCode()));
      EXPECT_STREQ(small.GetStatus().GetStatusDetail(), engine.GetStatus().GetStatusDetail());
      engine.ClearStatus();
      const Encrypted next = Encrypt(engine, data);
      EXPECT_EQ(KV_SUCCESS, next.result) << next.detail;
      EXPECT_EQ(data.size() + Overhead(cipher), next.bytes.size());
    }
  }
}

// A monitor that rewrites the file being read once a read reaches its end, as another
// program writing it meanwhile would.
class RewritingMonitor : public KVMonitor {
 public:
  RewritingMonitor(std::string pathIn, Bytes replacementIn)
      : path(std::move(pathIn)), replacement(std::move(replacementIn)) {}
  void ReportPosition(int64_t position, KVStorage *storage) override {
    KVMonitor::ReportPosition(position, storage);
    if (!rewritten && position >= static_cast<int64_t>(replacement.size())) {
      rewritten = true;
      kvtest::WriteFile(path, replacement);
    }
  }
  bool rewritten = false;

 private:
  std::string path;
  Bytes replacement;
};

TEST(EncryptingEngineFailures, ZipCryptoInputChangedBetweenItsTwoReads) {
  kvtest::TempFolder folder("kvenc");
  const std::string path = folder.File("growing.txt");
  const Bytes data = kvtest::SomeText(10000);
  Bytes changed = data;
  changed[5000] ^= 0x20;
  struct Case {
    KVCipher cipher;
    int32_t expected;
  };
  // AES reads its input once: a change after that read is not its to see.
  for (const Case &c : {Case{KVCipher::kZipCrypto, KV_COMPARISON_ERROR}, Case{KVCipher::kAes256, KV_SUCCESS}}) {
    ASSERT_TRUE(kvtest::WriteFile(path, data));
    KVFile input(path.c_str());
    RewritingMonitor monitor(path, changed);
    input.SetMonitor(&monitor);
    KVMemory output("member");
    KVEncryptingCompressor engine(kPassword, kPasswordLength, c.cipher, 8, KV_DEFAULT);
    EXPECT_EQ(c.expected, engine.Compress(&input, &output)) << kvtest::StatusText(engine);
    EXPECT_TRUE(monitor.rewritten);
    if (c.expected != KV_SUCCESS) {
      EXPECT_EQ(path + " changed while it was encrypted", engine.GetStatus().GetStatusDetail());
    }
  }
}

// ---- The other tools as judges ---------------------------------------------------------------

struct Judge {
  const char *tool;     // the program that must be installed
  bool aes;             // judges AES members (else ZipCrypto ones)
  bool bzip2;           // reads bzip2 under AES (libarchive 3.6 does not)
  size_t longestAesPassword;  // 7-Zip takes no more than 99 bytes of an AES password
  const char *command;  // %a the archive, %p the password, %o the output file
};

constexpr size_t kAnyLength = ~size_t{0};

const Judge kJudges[] = {
    {"7z", true, true, 99, "7z x -y -so -p%p %a > %o 2>/dev/null < /dev/null"},
    {"7z", false, true, kAnyLength, "7z x -y -so -p%p %a > %o 2>/dev/null < /dev/null"},
    {"bsdtar", true, false, kAnyLength, "bsdtar -x -O -f %a --passphrase %p > %o 2>/dev/null < /dev/null"},
    {"unzip", false, true, kAnyLength, "unzip -p -P %p %a > %o 2>/dev/null < /dev/null"},
    {"python3", false, true, kAnyLength,
     "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); z.setpassword(sys.argv[2].encode()); "
     "sys.stdout.buffer.write(z.read('secret.txt'))\" %a %p > %o 2>/dev/null < /dev/null"},
};

std::string Filled(std::string command, const std::string &archive, const std::string &password,
                   const std::string &output) {
  for (const auto &[mark, value] : {std::pair<std::string, std::string>{"%a", archive}, {"%p", password}, {"%o", output}}) {
    for (size_t at = command.find(mark); at != std::string::npos; at = command.find(mark, at + value.size()))
      command.replace(at, mark.size(), kvtest::ShellQuote(value));
  }
  return command;
}

// 7z checks the CRC-32 of AE-1 and ZipCrypto members as well as the authentication code,
// so that the CRC each run leaves in its input is judged too.
TEST(EncryptingEngineJudges, PeersReadEveryCipherMethodAndSize) {
  kvtest::TempFolder folder("kvenc");
  int judged = 0;
  for (const Cipher &cipher : kCiphers) {
    for (int32_t method : {0, 8, 12}) {
      if (!Serves(method)) continue;
      for (const Input &input : Inputs()) {
        const std::string label = std::string(cipher.name) + ", method " + std::to_string(method) + ", " + input.name;
        SCOPED_TRACE(label);
        const Encrypted got = Encrypt(input.data, cipher.cipher, method);
        ASSERT_EQ(KV_SUCCESS, got.result) << got.detail;
        const std::string archive = folder.File("judged.zip");
        ASSERT_TRUE(kvzipbuild::WriteZip(archive, WrapInZip(got, input.data, cipher, method)));
        for (const Judge &judge : kJudges) {
          if (judge.aes != (cipher.strength != 0) || (method == 12 && !judge.bzip2) || !kvtest::HaveTool(judge.tool))
            continue;
          SCOPED_TRACE(judge.command);
          const std::string out = folder.File("out");
          EXPECT_EQ(0, kvtest::Shell(Filled(judge.command, archive, kPassword, out)));
          EXPECT_EQ(input.data, kvtest::ReadFile(out));
          // Without the password the member is not read (a wrong one may pass ZipCrypto's
          // one-byte check, so the data must then differ or fail).
          if (input.data.size() > 1000) {
            const int wrong = kvtest::Shell(Filled(judge.command, archive, "wrong password", out));
            EXPECT_TRUE(wrong != 0 || kvtest::ReadFile(out) != input.data);
          }
          ++judged;
        }
      }
    }
  }
  if (judged == 0) GTEST_SKIP() << "none of 7z, bsdtar, unzip and python3 is installed";
}

TEST(EncryptingEngineJudges, PasswordsOfAnyBytes) {
  kvtest::TempFolder folder("kvenc");
  const Bytes data = kvtest::SomeText(3000, 9);
  // The tools take the password from their command line as its bytes (UTF-8 here).
  const std::vector<std::string> passwords = {"p", "pass word with 'quotes'", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
                                              std::string(99, 'x'), std::string(300, 'y')};
  int judged = 0;
  for (const std::string &password : passwords) {
    for (const Cipher &cipher : {kCiphers[2], kCiphers[3]}) {
      SCOPED_TRACE(std::string(cipher.name) + ", " + std::to_string(password.size()) + " bytes of password");
      const Encrypted got = Encrypt(data, cipher.cipher, 8, KV_DEFAULT, password);
      ASSERT_EQ(KV_SUCCESS, got.result) << got.detail;
      const std::string archive = folder.File("password.zip");
      ASSERT_TRUE(kvzipbuild::WriteZip(archive, WrapInZip(got, data, cipher, 8)));
      for (const Judge &judge : kJudges) {
        if (judge.aes != (cipher.strength != 0) || (judge.aes && password.size() > judge.longestAesPassword) ||
            !kvtest::HaveTool(judge.tool))
          continue;
        SCOPED_TRACE(judge.command);
        const std::string out = folder.File("out");
        EXPECT_EQ(0, kvtest::Shell(Filled(judge.command, archive, password, out)));
        EXPECT_EQ(data, kvtest::ReadFile(out));
        ++judged;
      }
    }
  }
  if (judged == 0) GTEST_SKIP() << "none of 7z, bsdtar, unzip and python3 is installed";
}

}  // namespace
