// Tests of KVDecryptingDecompressor: encrypted members that 7z, Info-ZIP's zip and bsdtar
// write (WinZip AES of each strength and ZipCrypto, over stored, deflate, bzip2 and LZMA
// data), read from their archives and fed to the engine with the facts of their records;
// wrong, empty, long and UTF-8 passwords; damaged data, codes and fields; and members that
// the cipher pieces of zip_crypto.h encrypt, as a writer uses them, read back by 7z.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "engine_test_support.h"
#include "engines/decrypting_engine.h"
#include "engines/method_engines.h"
#include "engines/zip_crypto.h"
#include "kvzip32_ext.h"
#include "storage/limited_output.h"
#include "storage/memory_storage.h"
#include "zip_builder.h"

namespace {

using kvtest::Bytes;
using kvtest::CrcRegister;
using StreamEnd = KVDecompressor::StreamEnd;

const char kPassword[] = "s3cret pass";

uint32_t Get16(const Bytes &b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}
uint32_t Get32(const Bytes &b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

// The first member of a ZIP archive as the archive hands it to a decompressor: the facts of
// its records and the bytes of its data.
struct Member {
  KVMemberFacts facts;
  Bytes data;
  bool found = false;
};

// Reads the first member of `archive` through its directory record and local header.
Member FirstMember(const Bytes &archive) {
  Member member;
  const size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  if (end == Bytes::npos || end + 22 > archive.size()) return member;
  const size_t central = Get32(archive, end + 16);
  if (central + 46 > archive.size() || Get32(archive, central) != 0x02014b50) return member;
  const uint32_t compressed = Get32(archive, central + 20);
  const size_t local = Get32(archive, central + 42);
  if (local + 30 > archive.size() || Get32(archive, local) != 0x04034b50) return member;
  member.facts.method = static_cast<uint16_t>(Get16(archive, central + 10));
  member.facts.crc = Get32(archive, central + 16);
  member.facts.size = Get32(archive, central + 24);
  member.facts.flags = static_cast<uint16_t>(Get16(archive, local + 6));
  member.facts.dosTime = static_cast<uint16_t>(Get16(archive, local + 10));
  const size_t nameLength = Get16(archive, local + 26);
  const size_t extraLength = Get16(archive, local + 28);
  const size_t dataStart = local + 30 + nameLength + extraLength;
  if (dataStart + compressed > archive.size()) return member;
  member.facts.extra = archive.substr(local + 30 + nameLength, extraLength);
  member.data = archive.substr(dataStart, compressed);
  member.found = true;
  return member;
}

struct Expansion {
  int32_t result = 0;
  StreamEnd end = StreamEnd::kWhole;
  Bytes bytes;
  uint32_t crc = 0;
  std::string detail;
  std::string streamMessage;
  bool checksItsData = false;
};

Bytes Contents(const KVMemory &memory) {
  if (memory.GetMemory() == nullptr || memory.GetSize() <= 0) return Bytes();
  return Bytes(reinterpret_cast<const char *>(memory.GetMemory()), static_cast<size_t>(memory.GetSize()));
}

// Runs the engine with `password` over `data` with `facts`, `length` bytes of it (the
// data's length unless given; -1 as it stands), into memory named "member.txt", through a
// bound when `bound` is not negative.
Expansion Expand(const KVMemberFacts &facts, const Bytes &data, const std::string &password, int64_t length = -2,
                 int64_t bound = -1) {
  KVMemory input("archive.zip");
  EXPECT_EQ(0, input.HoldCopy(data.data(), static_cast<int32_t>(data.size())));
  EXPECT_EQ(0, input.Open());
  KVMemory target("member.txt");
  KVDecryptingDecompressor engine(password.data(), static_cast<int32_t>(password.size()));
  engine.SetMemberFacts(facts);
  Expansion got;
  got.checksItsData = engine.ChecksItsData();
  if (length == -2) length = static_cast<int64_t>(data.size());
  if (bound >= 0) {
    EXPECT_EQ(0, target.Create(-1));
    target.InitCrc32(0xFFFFFFFFu);
    KVLimitedOutput limited(&target, bound);
    got.result = engine.Decompress(&input, &limited, length);
    limited.Detach();
    got.crc = target.GetCrc32();
    target.Close();
  } else {
    got.result = engine.Decompress(&input, &target, length);
    got.crc = target.GetCrc32();
  }
  got.end = engine.LastStreamEnd();
  got.bytes = Contents(target);
  got.detail = engine.GetStatus().GetStatusDetail();
  got.streamMessage = engine.StreamErrorMessage();
  return got;
}

// Makes an archive in a fresh folder with a peer tool and hands out its first member.
class PeerArchive {
 public:
  // `command` runs in the folder, where `file` holds `contents`; it writes out.zip.
  PeerArchive(const std::string &command, const std::string &file, const Bytes &contents) {
    kvtest::WriteFile(folder.File(file), contents);
    std::string output;
    status = kvtest::Shell("cd " + kvtest::ShellQuote(folder.Text()) + " && " + command, &output);
    EXPECT_EQ(0, status) << command << "\n" << output;
    member = FirstMember(kvtest::ReadFile(folder.File("out.zip")));
    EXPECT_TRUE(status != 0 || member.found) << command;
  }
  kvtest::TempFolder folder{"kvdecrypt"};
  int status = -1;
  Member member;
};

std::string Quoted(const std::string &text) { return kvtest::ShellQuote(text); }

// The commands of the peers, each writing out.zip from FILE with PASSWORD.
struct Peer {
  const char *tool;
  std::string command;  // FILE and PASSWORD are replaced
  // What its first record says.
  uint16_t method;
  int aesVersion;  // 0: ZipCrypto
  int strength;
};

std::string Filled(std::string command, const std::string &file, const std::string &password) {
  for (size_t at; (at = command.find("FILE")) != std::string::npos;) command.replace(at, 4, Quoted(file));
  for (size_t at; (at = command.find("PASSWORD")) != std::string::npos;) command.replace(at, 8, Quoted(password));
  return command;
}

const std::vector<Peer> &Peers() {
  static const std::vector<Peer> peers = {
      {"7z", "7z a -tzip -pPASSWORD -mem=AES256 out.zip FILE", 99, 2, 3},
      {"7z", "7z a -tzip -pPASSWORD -mem=AES192 out.zip FILE", 99, 2, 2},
      {"7z", "7z a -tzip -pPASSWORD -mem=AES128 out.zip FILE", 99, 2, 1},
      {"7z", "7z a -tzip -pPASSWORD -mem=AES256 -mx=0 out.zip FILE", 99, 2, 3},
      {"7z", "7z a -tzip -pPASSWORD -mem=AES256 -mm=BZip2 out.zip FILE", 99, 2, 3},
      {"7z", "7z a -tzip -pPASSWORD -mem=AES256 -mm=LZMA out.zip FILE", 99, 2, 3},
      {"7z", "7z a -tzip -pPASSWORD -mem=ZipCrypto out.zip FILE", 8, 0, 0},
      {"7z", "7z a -tzip -pPASSWORD -mem=ZipCrypto -mx=0 out.zip FILE", 0, 0, 0},
      {"zip", "zip -q -e -P PASSWORD out.zip FILE", 8, 0, 0},
      {"zip", "zip -q -0 -e -P PASSWORD out.zip FILE", 0, 0, 0},
      // Streamed: the CRC follows the data, and the check byte is the time's.
      {"zip", "zip -q -e -P PASSWORD - FILE > out.zip", 8, 0, 0},
      {"bsdtar", "bsdtar --format zip --options zip:encryption=aes256 --passphrase PASSWORD -cf out.zip FILE", 99, 1,
       3},
      {"bsdtar", "bsdtar --format zip --options zip:encryption=traditional --passphrase PASSWORD -cf out.zip FILE", 8,
       0, 0},
  };
  return peers;
}

// ---- The engine and its spawns --------------------------------------------------------

TEST(DecryptingEngine, HasTheEncryptedCodeAndSpawnsItsOwnKindWithThePassword) {
  KVDecryptingDecompressor engine(kPassword, static_cast<int32_t>(sizeof kPassword - 1));
  EXPECT_EQ(KV_ENGINE_ENCRYPTED, engine.GetTypeCode());
  EXPECT_STREQ("Decrypt", engine.GetTypeString());
  EXPECT_FALSE(engine.ChecksItsData());
  EXPECT_EQ(nullptr, engine.Spawn(KV_ENGINE_DEFLATE));
  EXPECT_EQ(nullptr, engine.Spawn(KV_ENGINE_COPY));
  if (!kvtest::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  const Bytes text = kvtest::SomeText(3000);
  PeerArchive made(Filled(Peers()[0].command, "a.txt", kPassword), "a.txt", text);
  ASSERT_TRUE(made.member.found);
  for (int32_t code : {KV_ENGINE_ANY, KV_ENGINE_ENCRYPTED}) {
    SCOPED_TRACE(code);
    std::unique_ptr<KVDecompressor> spawned = engine.Spawn(code);
    ASSERT_NE(nullptr, spawned);
    EXPECT_EQ(KV_ENGINE_ENCRYPTED, spawned->GetTypeCode());
    KVMemory input("archive.zip");
    ASSERT_EQ(0, input.HoldCopy(made.member.data.data(), static_cast<int32_t>(made.member.data.size())));
    KVMemory target("member.txt");
    spawned->SetMemberFacts(made.member.facts);
    EXPECT_EQ(KV_SUCCESS, spawned->Decompress(&input, &target, static_cast<int64_t>(made.member.data.size())))
        << kvtest::StatusText(*spawned);
    EXPECT_EQ(text, Contents(target));
  }
}

TEST(DecryptingEngine, TheFactsKeepTheMemberSize) {
  KVDecryptingDecompressor engine("", 0);
  KVMemberFacts facts;
  facts.size = 1234;
  facts.method = 8;
  engine.SetMemberFacts(facts);
  EXPECT_EQ(1234, engine.GetMemberSize());
  engine.SetMemberSize(99);
  EXPECT_EQ(99, engine.GetMemberFacts().size);
  EXPECT_EQ(8, engine.GetMemberFacts().method);
}

// ---- Members of the peers --------------------------------------------------------------

TEST(DecryptingEngine, MembersOfEachPeerExpandByteExact) {
  // Text that deflates to more than one buffer of the view, then bytes that do not compress.
  const Bytes contents = kvtest::SomeText(40000) + kvtest::RandomBytes(9000);
  for (const Peer &peer : Peers()) {
    SCOPED_TRACE(peer.command);
    if (!kvtest::HaveTool(peer.tool)) {
      std::printf("skipped: %s is not installed\n", peer.tool);
      continue;
    }
    for (const Bytes &data : {contents, Bytes("x"), Bytes()}) {
      SCOPED_TRACE(data.size());
      PeerArchive made(Filled(peer.command, "a.txt", kPassword), "a.txt", data);
      ASSERT_TRUE(made.member.found);
      const KVMemberFacts &facts = made.member.facts;
      kvaes::ExtraField field;
      const bool aes = kvaes::FindExtraField(facts.extra, &field);
      // Writers store a member of a byte or none as they see fit (and bsdtar leaves an empty
      // one unencrypted, and gives a short one AE-2).
      if (data.size() > 1) {
        EXPECT_EQ(1, facts.flags & 1);
        EXPECT_EQ(peer.method, facts.method);
        EXPECT_EQ(peer.aesVersion != 0, aes);
        if (aes) {
          EXPECT_EQ(peer.aesVersion, field.vendorVersion);
          EXPECT_EQ(peer.strength, field.strength);
        }
      }
      for (int64_t length : {static_cast<int64_t>(made.member.data.size()), int64_t{-1}}) {
        SCOPED_TRACE(length);
        Expansion got = Expand(facts, made.member.data, kPassword, length);
        EXPECT_EQ(KV_SUCCESS, got.result) << got.detail;
        EXPECT_EQ(StreamEnd::kWhole, got.end);
        EXPECT_TRUE(got.bytes == data);
        EXPECT_EQ(CrcRegister(data), got.crc);
        EXPECT_EQ(aes && field.vendorVersion == 2, got.checksItsData);
      }
    }
  }
}

bool SevenZipTakes(const std::string &password) {
  if (password.size() > 99) return false;
  for (char c : password)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The password's bytes as the peers take them: long ones, UTF-8 ones, one that is a prefix
// of the right one.
TEST(DecryptingEngine, PasswordsOpenTheirMembersAndOthersAreRefusedBeforeAnyByteIsWritten) {
  struct Case {
    const char *what;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"plain", kPassword},
      {"1000 bytes", std::string(1000, 'q') + "!"},
      {"UTF-8", "p\xC3\xA4sswort \xE2\x9C\x93 \xE5\xAF\x86\xE7\xA0\x81"},
      {"one byte", "z"},
  };
  const Bytes data = kvtest::SomeText(5000);
  // zip and bsdtar take the password's bytes as they are; 7z takes ASCII ones of 99 bytes at
  // most for ZIP archives.
  const std::vector<std::string> commands = {Peers()[0].command, Peers()[2].command, Peers()[6].command,
                                             Peers()[8].command, Peers()[11].command, Peers()[12].command};
  for (const std::string &command : commands) {
    const std::string tool = command.substr(0, command.find(' '));
    if (!kvtest::HaveTool(tool)) {
      std::printf("skipped: %s is not installed\n", tool.c_str());
      continue;
    }
    for (const Case &c : cases) {
      SCOPED_TRACE(command + " / " + c.what);
      if (tool == "7z" && !SevenZipTakes(c.password)) continue;
      PeerArchive made("LC_ALL=C.UTF-8 " + Filled(command, "a.txt", c.password), "a.txt", data);
      ASSERT_TRUE(made.member.found);
      Expansion right = Expand(made.member.facts, made.member.data, c.password);
      EXPECT_EQ(KV_SUCCESS, right.result) << right.detail;
      EXPECT_TRUE(right.bytes == data);

      // A check byte (1 in 256) or a verifier (1 in 65536) may pass a wrong password by
      // chance; then the run fails later, or its bytes are not the member's. Of several wrong
      // ones, the check refuses one at least.
      const std::vector<std::string> wrong = {"", c.password + "x", c.password.substr(0, c.password.size() - 1),
                                              "wrong", "Wrong", "s3cret pasS"};
      bool refused = false;
      for (const std::string &password : wrong) {
        SCOPED_TRACE("wrong: " + password);
        Expansion got = Expand(made.member.facts, made.member.data, password);
        EXPECT_FALSE(got.result == KV_SUCCESS && got.end == StreamEnd::kWhole && got.bytes == data);
        if (got.result == KV_WRONG_PASSWORD) {
          refused = true;
          EXPECT_EQ(StreamEnd::kFailed, got.end);
          EXPECT_EQ("Wrong password for member.txt", got.detail);
          EXPECT_TRUE(got.bytes.empty());
        }
      }
      EXPECT_TRUE(refused);
    }
  }
}

TEST(DecryptingEngine, TheWrongPasswordHasItsStatusText) {
  EXPECT_STREQ("Wrong password", KVStatus::StatusString(KV_WRONG_PASSWORD));
  EXPECT_EQ(KV_LAST_ERROR + 1, KV_WRONG_PASSWORD);
}

// ---- The cipher pieces as a writer uses them, judged by the peers -----------------------

// The member's data encrypted by the pieces of zip_crypto.h: ZipCrypto's header and data
// (strength 0), or WinZip AES's salt, verifier, data and code.
Bytes Encrypted(const Bytes &stream, const std::string &password, int strength, uint8_t checkByte) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(password.data());
  Bytes out;
  if (strength == 0) {
    uint8_t header[KVZipCryptoKeys::kHeaderLength];
    EXPECT_TRUE(KVRandomBytes(header, sizeof header));
    header[sizeof header - 1] = checkByte;
    KVZipCryptoKeys keys(bytes, password.size());
    keys.Encrypt(header, sizeof header);
    Bytes data = stream;
    keys.Encrypt(reinterpret_cast<uint8_t *>(data.data()), data.size());
    return Bytes(reinterpret_cast<const char *>(header), sizeof header) + data;
  }
  uint8_t salt[kvaes::kLongestSalt];
  EXPECT_TRUE(KVRandomBytes(salt, static_cast<size_t>(kvaes::SaltLength(strength))));
  KVAesKeyMaterial keys;
  EXPECT_TRUE(keys.Derive(bytes, password.size(), salt, strength));
  KVAesCtr ctr;
  KVAesAuthenticator authenticator;
  EXPECT_TRUE(ctr.Start(keys.AesKey(), keys.KeyLength()));
  EXPECT_TRUE(authenticator.Start(keys.HmacKey(), keys.KeyLength()));
  Bytes data = stream;
  auto *raw = reinterpret_cast<uint8_t *>(data.data());
  // In pieces of uneven sizes, as a writer's buffers give them.
  for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 + 1) {
    const size_t count = std::min(piece, data.size() - at);
    EXPECT_TRUE(ctr.Apply(raw + at, count));
    EXPECT_TRUE(authenticator.Update(raw + at, count));
  }
  uint8_t code[kvaes::kCodeLength];
  EXPECT_TRUE(authenticator.Finish(code));
  out.append(reinterpret_cast<const char *>(salt), static_cast<size_t>(kvaes::SaltLength(strength)));
  out.append(reinterpret_cast<const char *>(keys.Verifier()), kvaes::kVerifierLength);
  out += data;
  out.append(reinterpret_cast<const char *>(code), sizeof code);
  return out;
}

TEST(DecryptingEngine, MembersThePiecesEncryptAreReadByThePeersAndTheEngine) {
  if (!kvtest::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  kvtest::TempFolder folder("kvdecrypt");
  const Bytes data = kvtest::SomeText(30000) + kvtest::RandomBytes(5000);
  const Bytes stream = kvzipbuild::RawDeflate(data);
  for (int strength : {0, 1, 2, 3}) {
    SCOPED_TRACE(strength);
    kvzipbuild::Member member = kvzipbuild::Deflated("a.txt", data);
    member.flags = 1;
    if (strength == 0) {
      member.payload = Encrypted(stream, kPassword, 0, static_cast<uint8_t>(kvzipbuild::Crc32(data) >> 24));
    } else {
      // AE-2: CRC 0, the code is the check.
      member.method = kvaes::kMethod;
      member.crc = 0;
      Bytes field;
      kvzipbuild::Put16(field, kvaes::kExtraId);
      kvzipbuild::Put16(field, kvaes::kExtraLength);
      kvzipbuild::Put16(field, 2);
      field += "AE";
      field += static_cast<char>(strength);
      kvzipbuild::Put16(field, 8);
      member.localExtra = member.centralExtra = field;
      member.payload = Encrypted(stream, kPassword, strength, 0);
    }
    const std::string archive = folder.File("pieces" + std::to_string(strength) + ".zip");
    ASSERT_TRUE(kvzipbuild::WriteZip(archive, kvzipbuild::BuildZip({member})));
    std::string output;
    EXPECT_EQ(0, kvtest::Shell("7z x -so -p" + Quoted(kPassword) + " " + Quoted(archive) + " > " +
                                   Quoted(folder.File("a.out")) + " 2>/dev/null",
                               &output))
        << output;
    EXPECT_TRUE(kvtest::ReadFile(folder.File("a.out")) == data);
    Member read = FirstMember(kvtest::ReadFile(archive));
    ASSERT_TRUE(read.found);
    Expansion got = Expand(read.facts, read.data, kPassword);
    EXPECT_EQ(KV_SUCCESS, got.result) << got.detail;
    EXPECT_TRUE(got.bytes == data);
    EXPECT_EQ(strength != 0, got.checksItsData);
  }
}

// ---- Damaged members -------------------------------------------------------------------

// What a damage does to the first member of a peer's archive.
struct Damage {
  const char *what;
  void (*apply)(Member &member, int64_t *length);
  int aes;  // 1: AES members, 0: ZipCrypto members
  int32_t result;
  StreamEnd end;
  const char *message;  // the stream message or the detail; null: not looked at
};

void FlipInData(Member &m, int64_t *) { m.data[m.data.size() / 2] ^= 0x20; }
void FlipInCode(Member &m, int64_t *) { m.data[m.data.size() - 3] ^= 0x01; }
void CutInCode(Member &m, int64_t *) { m.data.resize(m.data.size() - 4); }
void CutInData(Member &m, int64_t *) { m.data.resize(m.data.size() / 2); }
void ShorterThanSaltAndCode(Member &m, int64_t *length) { *length = 16 + 2 + 9; m.data.resize(27); }
void ShorterThanHeader(Member &m, int64_t *length) { *length = 11; m.data.resize(11); }
void SetActualMethod(Member &m, uint16_t method) {
  const size_t at = m.facts.extra.find(std::string("\x01\x99\x07\x00", 4));
  kvzipbuild::Poke16(m.facts.extra, at + 9, method);
}
void ActualMethodPpmd(Member &m, int64_t *) { SetActualMethod(m, 98); }
void ActualMethod42(Member &m, int64_t *) { SetActualMethod(m, 42); }
void StrengthFour(Member &m, int64_t *) {
  const size_t at = m.facts.extra.find(std::string("\x01\x99\x07\x00", 4));
  m.facts.extra[at + 8] = 4;
}
void RecordMethodPpmd(Member &m, int64_t *) { m.facts.method = 98; }

TEST(DecryptingEngine, DamagedMembersEndAsTheirDamageSays) {
  const std::vector<Damage> damages = {
      {"a flipped byte in the data", FlipInData, 1, KV_SUCCESS, StreamEnd::kInvalid,
       "Not extracted, its authentication code does not match: %s"},
      {"a flipped byte in the code", FlipInCode, 1, KV_SUCCESS, StreamEnd::kInvalid,
       "Not extracted, its authentication code does not match: %s"},
      {"the code cut short", CutInCode, 1, KV_SUCCESS, StreamEnd::kCut, nullptr},
      {"the data cut short", CutInData, 1, KV_SUCCESS, StreamEnd::kCut, nullptr},
      {"shorter than salt, verifier and code", ShorterThanSaltAndCode, 1, KV_SUCCESS, StreamEnd::kCut, nullptr},
      {"an actual method of PPMd", ActualMethodPpmd, 1, KV_UNKNOWN_COMPRESSION_TYPE, StreamEnd::kFailed,
       "Not extracted, member.txt is compressed with PPMd, which this library does not read"},
      {"an actual method of no name", ActualMethod42, 1, KV_UNKNOWN_COMPRESSION_TYPE, StreamEnd::kFailed,
       "Not extracted, member.txt is compressed with method 42, which this library does not read"},
      {"a strength of 4", StrengthFour, 1, KV_UNKNOWN_COMPRESSION_TYPE, StreamEnd::kFailed,
       "Not extracted, member.txt is encrypted in a way this library does not read"},
      {"the data cut short", CutInData, 0, KV_SUCCESS, StreamEnd::kCut, nullptr},
      {"shorter than the header", ShorterThanHeader, 0, KV_SUCCESS, StreamEnd::kCut, nullptr},
      {"a record method of PPMd", RecordMethodPpmd, 0, KV_UNKNOWN_COMPRESSION_TYPE, StreamEnd::kFailed,
       "Not extracted, member.txt is compressed with PPMd, which this library does not read"},
  };
  if (!kvtest::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  const Bytes data = kvtest::SomeText(20000);
  PeerArchive aes(Filled(Peers()[0].command, "a.txt", kPassword), "a.txt", data);
  PeerArchive zipCrypto(Filled(Peers()[6].command, "a.txt", kPassword), "a.txt", data);
  ASSERT_TRUE(aes.member.found && zipCrypto.member.found);
  for (const Damage &damage : damages) {
    SCOPED_TRACE(std::string(damage.aes ? "AES: " : "ZipCrypto: ") + damage.what);
    Member member = damage.aes ? aes.member : zipCrypto.member;
    int64_t length = -2;
    damage.apply(member, &length);
    if (length == -2) length = static_cast<int64_t>(damage.aes ? aes.member.data.size() : zipCrypto.member.data.size());
    Expansion got = Expand(member.facts, member.data, kPassword, length);
    EXPECT_EQ(damage.result, got.result) << got.detail;
    EXPECT_EQ(damage.end, got.end);
    if (damage.message != nullptr) {
      EXPECT_EQ(damage.message, damage.result == KV_SUCCESS ? got.streamMessage : got.detail);
    }
    if (damage.end == StreamEnd::kFailed) {
      EXPECT_TRUE(got.bytes.empty());
    }
  }
}

// Bytes that no writer made: every length around the encryption's own bytes, under each
// cipher and each inner method. A run ends with a verdict, and writes no more than the bound.
TEST(DecryptingEngine, ArbitraryBytesUnderEachCipherEndWithAVerdict) {
  struct Cipher {
    const char *what;
    uint16_t method;
    uint16_t flags;
    int strength;  // 0: ZipCrypto
  };
  const Cipher ciphers[] = {{"ZipCrypto", 8, 1, 0}, {"ZipCrypto, bit 3", 0, 9, 0}, {"AES-128", 8, 1, 1},
                            {"AES-256", 12, 1, 3}, {"AES-256", 14, 3, 3}, {"AES-192", 95, 1, 2}};
  for (const Cipher &cipher : ciphers) {
    KVMemberFacts facts;
    facts.flags = cipher.flags;
    facts.size = 1000;
    facts.method = cipher.method;
    if (cipher.strength != 0) {
      facts.method = kvaes::kMethod;
      kvzipbuild::Put16(facts.extra, kvaes::kExtraId);
      kvzipbuild::Put16(facts.extra, kvaes::kExtraLength);
      kvzipbuild::Put16(facts.extra, 1);
      facts.extra += "AE";
      facts.extra += static_cast<char>(cipher.strength);
      kvzipbuild::Put16(facts.extra, cipher.method);
    }
    for (size_t length : {0u, 1u, 11u, 12u, 13u, 19u, 20u, 21u, 27u, 28u, 29u, 200u, 9000u}) {
      SCOPED_TRACE(std::string(cipher.what) + ", " + std::to_string(cipher.method) + ", " + std::to_string(length));
      for (uint32_t seed : {1u, 2u, 3u}) {
        const Bytes bytes = kvtest::RandomBytes(length, seed);
        Expansion got = Expand(facts, bytes, kPassword, -2, 1000);
        EXPECT_LE(got.bytes.size(), 1000u);
        if (got.result == KV_WRONG_PASSWORD) {
          EXPECT_TRUE(got.bytes.empty());
        }
        if (cipher.strength != 0 && got.result == KV_SUCCESS) {
          // A verifier that passes by chance still meets the code.
          EXPECT_NE(StreamEnd::kWhole, got.end);
        }
      }
    }
  }
}

// ZipCrypto has no code of its own: a flipped byte shows in the inner stream or its CRC.
TEST(DecryptingEngine, AFlippedByteInAZipCryptoMemberShowsInItsStreamOrItsCrc) {
  if (!kvtest::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  const Bytes data = kvtest::SomeText(20000);
  for (size_t index : {6u, 7u}) {
    SCOPED_TRACE(Peers()[index].command);
    PeerArchive made(Filled(Peers()[index].command, "a.txt", kPassword), "a.txt", data);
    ASSERT_TRUE(made.member.found);
    Member member = made.member;
    FlipInData(member, nullptr);
    Expansion got = Expand(member.facts, member.data, kPassword);
    EXPECT_TRUE(got.end != StreamEnd::kWhole || got.crc != CrcRegister(data)) << got.detail;
    EXPECT_FALSE(got.bytes == data);
  }
}

TEST(DecryptingEngine, AnOutputBoundStopsTheRunAtTheBound) {
  if (!kvtest::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  const Bytes data = kvtest::SomeText(60000);
  for (size_t index : {0u, 6u}) {
    SCOPED_TRACE(Peers()[index].command);
    PeerArchive made(Filled(Peers()[index].command, "a.txt", kPassword), "a.txt", data);
    ASSERT_TRUE(made.member.found);
    Expansion got = Expand(made.member.facts, made.member.data, kPassword, -2, 10000);
    EXPECT_EQ(KV_WRITE_ERROR, got.result) << got.detail;
    EXPECT_LE(got.bytes.size(), 10000u);
  }
}

TEST(DecryptingEngine, AMemberThatIsNotEncryptedIsExpandedAsItStands) {
  const Bytes data = kvtest::SomeText(7000);
  KVMemberFacts facts;
  facts.method = 8;
  facts.size = static_cast<int64_t>(data.size());
  Expansion got = Expand(facts, kvzipbuild::RawDeflate(data), kPassword);
  EXPECT_EQ(KV_SUCCESS, got.result) << got.detail;
  EXPECT_TRUE(got.bytes == data);
  EXPECT_FALSE(got.checksItsData);
}

}  // namespace
