// decrypting_engine.cpp - KVDecryptingDecompressor and the storage view through which its
// inner engine reads the decrypted stream.
#include "engines/decrypting_engine.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engines/member_engines.h"
#include "engines/method_engines.h"
#include "engines/zip_crypto.h"
#include "kvzip32_ext.h"
#include "storage/allocation.h"
#include "storage/storage.h"

namespace {

constexpr char kTypeString[] = "Decrypt";
constexpr char kWrongPasswordMessage[] = "Wrong password for %s";
constexpr char kAuthenticationMessage[] = "Not extracted, its authentication code does not match: %s";
constexpr char kUnknownMethodMessage[] = "Not extracted, %s is compressed with %s, which this library does not read";
constexpr char kUnknownCipherMessage[] = "Not extracted, %s is encrypted in a way this library does not read";
constexpr char kNoMemoryMessage[] = "Not enough memory to expand %s";
constexpr char kCryptoFailedMessage[] = "Expansion failed for %s.  libcrypto failed";
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;

// What the view does to each block it loads: decrypts it in place (and, for AES, first adds
// the encrypted bytes to the authentication code). False when libcrypto fails.
class Decipher {
 public:
  virtual ~Decipher() = default;
  virtual bool Decrypt(uint8_t *data, size_t count) = 0;
};

class ZipCryptoDecipher final : public Decipher {
 public:
  explicit ZipCryptoDecipher(KVZipCryptoKeys &keys) : keys(keys) {}
  bool Decrypt(uint8_t *data, size_t count) override {
    keys.Decrypt(data, count);
    return true;
  }

 private:
  KVZipCryptoKeys &keys;
};

class AesDecipher final : public Decipher {
 public:
  AesDecipher(KVAesCtr &ctr, KVAesAuthenticator &authenticator) : ctr(ctr), authenticator(authenticator) {}
  bool Decrypt(uint8_t *data, size_t count) override {
    return authenticator.Update(data, count) && ctr.Apply(data, count);
  }

 private:
  KVAesCtr &ctr;
  KVAesAuthenticator &authenticator;
};

// A read-only storage object over the next `length` bytes of `source` (-1: to its end),
// which hands out those bytes decrypted. Its own buffer (4096 bytes, wiped when closed) is
// filled from the blocks the source lends (PeekRead), so no byte is read twice and none is
// held beyond one block. The source must be open for reading at the data and receive no
// other calls while the view is in use. A failure of the source becomes the view's status.
class DecryptingView final : public KVStorage {
 public:
  DecryptingView(KVStorage *source, int64_t length, Decipher &decipher)
      : KVStorage(source->GetName(), 4096, source->GetType(), KV_MIXED),
        source(source),
        left(length),
        decipher(decipher) {
    size = length;
  }
  ~DecryptingView() override { Close(); }

  int32_t Open() override {
    const int32_t result = KVStorage::Open();
    size = left;
    return result;
  }
  int32_t Create(int32_t) override { return NotOpenForWriting(); }
  int32_t Close() override {
    if (buffer != nullptr) OPENSSL_cleanse(buffer, static_cast<size_t>(bufferSize));
    return KVStorage::Close();
  }

  // Loads the next decrypted bytes. `position` is the view's end so far, or a position in the
  // block loaded last: PeekRead asks for the bytes it still holds again at the head of the
  // next block, and they are moved there (already decrypted) rather than read anew.
  int32_t LoadBuffer(int64_t position) override {
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    if (buffer == nullptr) return NotOpenForReading();
    const int64_t blockStart = filePosition - readLimit;
    if (position < blockStart || position > filePosition)
      return status.SetError(KV_SEEK_ERROR, "Seek failure on %s.  errno = %d", name.GetName(), ESPIPE);
    const int32_t kept = static_cast<int32_t>(filePosition - position);
    if (kept > 0) std::memmove(buffer, buffer + (position - blockStart), static_cast<size_t>(kept));
    int32_t filled = kept;
    while (filled < bufferSize && left != 0) {
      std::span<const uint8_t> block = source->PeekRead();
      if (block.empty()) break;
      size_t count = std::min(block.size(), static_cast<size_t>(bufferSize - filled));
      if (left > 0) count = std::min(count, static_cast<size_t>(left));
      std::memcpy(buffer + filled, block.data(), count);
      source->Consume(static_cast<int32_t>(count));
      if (!decipher.Decrypt(buffer + filled, count))
        return status.SetError(KV_INTERNAL_ERROR, kCryptoFailedMessage, name.GetName());
      filled += static_cast<int32_t>(count);
      if (left > 0) left -= static_cast<int64_t>(count);
    }
    if (source->GetStatus().IsError()) return TakeOver(source->GetStatus());
    readIndex = 0;
    readLimit = filled;
    filePosition = position + filled;
    if (filled == 0) return KV_END_OF_FILE;
    AccumulateCrc(buffer, filled);
    return filled;
  }
  int32_t FlushBuffer() override { return writeIndex > 0 ? NotOpenForWriting() : status.GetStatusCode(); }
  // Only within the block loaded last.
  int32_t Seek(int64_t position) override {
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    if (SeekInLoadedBlock(position)) return 0;
    return status.SetError(KV_SEEK_ERROR, "Seek failure on %s.  errno = %d", name.GetName(), ESPIPE);
  }
  int32_t Rename(const char *, int32_t) override { return status.SetError(KV_LOGIC_ERROR, nullptr); }
  int32_t UnRename(int32_t) override { return status.SetError(KV_LOGIC_ERROR, nullptr); }
  int32_t RenameToBackup(int32_t) override { return status.SetError(KV_LOGIC_ERROR, nullptr); }
  int32_t Delete() override { return status.SetError(KV_LOGIC_ERROR, nullptr); }
  std::unique_ptr<KVStorage> Spawn(const char *, int32_t) const override { return nullptr; }

  // Reads (and so decrypts and authenticates) what the inner engine left of the data.
  void Drain() {
    while (!PeekRead().empty()) Consume(readLimit - readIndex);
  }
  // The count of the data's bytes not yet taken from the source (-1: to its end).
  int64_t Left() const { return left; }

 private:
  KVStorage *source;
  int64_t left;
  Decipher &decipher;
};

}  // namespace

KVDecryptingDecompressor::KVDecryptingDecompressor(const char *passwordIn, int32_t length)
    : KVDecompressor(KV_ENGINE_ENCRYPTED, kTypeString) {
  passwordLength = passwordIn != nullptr ? std::max(length, 0) : 0;
  // One byte at least, so that the empty password has a copy too.
  password = static_cast<uint8_t *>(KVAllocate(static_cast<size_t>(passwordLength) + 1));
  if (password != nullptr && passwordLength > 0) std::memcpy(password, passwordIn, static_cast<size_t>(passwordLength));
}

KVDecryptingDecompressor::~KVDecryptingDecompressor() {
  if (password != nullptr) OPENSSL_cleanse(password, static_cast<size_t>(passwordLength) + 1);
  KVRelease(password);
}

std::unique_ptr<KVDecompressor> KVDecryptingDecompressor::Spawn(int32_t code) const {
  if (code != KV_ENGINE_ANY && code != KV_ENGINE_ENCRYPTED) return nullptr;
  if (password == nullptr) return nullptr;  // the password was lost; a spawn would have none
  return KVMakeOwned<KVDecryptingDecompressor>(reinterpret_cast<const char *>(password), passwordLength);
}

const char *KVDecryptingDecompressor::StreamErrorMessage() const {
  return streamMessage != nullptr ? streamMessage : KVDecompressor::StreamErrorMessage();
}

bool KVDecryptingDecompressor::ChecksItsData() const {
  kvaes::ExtraField field;
  const KVMemberFacts &facts = GetMemberFacts();
  return facts.method == kvaes::kMethod && kvaes::FindExtraField(facts.extra, &field) && field.vendorVersion == 2;
}

int32_t KVDecryptingDecompressor::Decompress(KVStorage *input, KVStorage *output, int64_t length) {
  KVTransferGuard guard(input, output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  output->InitCrc32(0xFFFFFFFFu);
  streamEnd = StreamEnd::kFailed;
  streamMessage = nullptr;
  const char *name = output->GetName();
  if (password == nullptr) {
    status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoMemoryMessage, name);
    return FinishRun(input, output);
  }
  if (length < 0 && input->GetSize() >= 0) length = std::max<int64_t>(input->GetSize() - input->Tell(), 0);

  const KVMemberFacts &facts = GetMemberFacts();
  kvaes::ExtraField field;
  if (facts.method == kvaes::kMethod && kvaes::FindExtraField(facts.extra, &field)) {
    if (kvaes::SaltLength(field.strength) == 0 || length < 0)
      status.SetError(KV_UNKNOWN_COMPRESSION_TYPE, kUnknownCipherMessage, name);
    else
      RunAes(input, output, length, field.strength, field.actualMethod);
  } else if ((facts.flags & kFlagEncrypted) != 0) {
    RunZipCrypto(input, output, length, facts.method);
  } else if (std::unique_ptr<KVDecompressor> inner = MakeInner(facts.method, name); inner != nullptr) {
    RunInner(*inner, input, output, length);
  }
  return FinishRun(input, output);
}

std::unique_ptr<KVDecompressor> KVDecryptingDecompressor::MakeInner(int32_t method, const char *name) {
  std::unique_ptr<KVDecompressor> inner = KVMakeMemberDecompressor(method);
  if (inner == nullptr) {
    if (method == 0 || method == 8 || KVMethodDecompressor::Serves(method)) {
      status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoMemoryMessage, name);
    } else {
      const char *methodName = KVZipMethodName(method);
      char number[24];
      if (methodName == nullptr) {
        std::snprintf(number, sizeof number, "method %d", static_cast<int>(method));
        methodName = number;
      }
      status.SetError(KV_UNKNOWN_COMPRESSION_TYPE, kUnknownMethodMessage, name, methodName);
    }
    return nullptr;
  }
  inner->SetMemberSize(GetMemberSize());
  return inner;
}

int32_t KVDecryptingDecompressor::RunInner(KVDecompressor &inner, KVStorage *view, KVStorage *output,
                                           int64_t length) {
  inner.Decompress(view, output, length);
  return TakeOverInner(inner);
}

int32_t KVDecryptingDecompressor::TakeOverInner(const KVDecompressor &inner) {
  streamEnd = inner.LastStreamEnd();
  streamMessage = inner.StreamErrorMessage();
  // As every engine's, the status keeps an earlier run's error through a run that succeeds.
  if (inner.GetStatus().IsError()) TakeOver(inner.GetStatus());
  return status.GetStatusCode();
}

int32_t KVDecryptingDecompressor::RunZipCrypto(KVStorage *input, KVStorage *output, int64_t length,
                                               int32_t method) {
  const char *name = output->GetName();
  const KVMemberFacts &facts = GetMemberFacts();
  if (length >= 0 && length < KVZipCryptoKeys::kHeaderLength) {
    streamEnd = StreamEnd::kCut;
    return status.GetStatusCode();
  }
  std::unique_ptr<KVDecompressor> inner = MakeInner(method, name);
  if (inner == nullptr) return status.GetStatusCode();

  KVZipCryptoKeys keys(password, static_cast<size_t>(passwordLength));
  uint8_t header[KVZipCryptoKeys::kHeaderLength];
  const int32_t got = input->ReadBuffer(header, sizeof header);
  if (input->GetStatus().IsError()) return status.GetStatusCode();
  if (got < static_cast<int32_t>(sizeof header)) {
    streamEnd = StreamEnd::kCut;
    return status.GetStatusCode();
  }
  keys.Decrypt(header, sizeof header);
  // The check byte: the high byte of the CRC-32, or of the DOS time when the CRC follows the
  // data (flag bit 3), as the writer could not know it before.
  const uint8_t check = (facts.flags & kFlagDataDescriptor) != 0 ? static_cast<uint8_t>(facts.dosTime >> 8)
                                                                  : static_cast<uint8_t>(facts.crc >> 24);
  const bool matches = header[sizeof header - 1] == check;
  OPENSSL_cleanse(header, sizeof header);
  if (!matches) return status.SetError(KV_WRONG_PASSWORD, kWrongPasswordMessage, name);

  const int64_t dataLength = length >= 0 ? length - KVZipCryptoKeys::kHeaderLength : -1;
  ZipCryptoDecipher decipher(keys);
  DecryptingView view(input, dataLength, decipher);
  if (view.Open() < 0) return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoMemoryMessage, name);
  return RunInner(*inner, &view, output, dataLength);
}

int32_t KVDecryptingDecompressor::RunAes(KVStorage *input, KVStorage *output, int64_t length, int strength,
                                         int32_t method) {
  const char *name = output->GetName();
  const int saltLength = kvaes::SaltLength(strength);
  const int64_t overhead = saltLength + kvaes::kVerifierLength + kvaes::kCodeLength;
  if (length < overhead) {
    streamEnd = StreamEnd::kCut;
    return status.GetStatusCode();
  }
  std::unique_ptr<KVDecompressor> inner = MakeInner(method, name);
  if (inner == nullptr) return status.GetStatusCode();

  uint8_t head[kvaes::kLongestSalt + kvaes::kVerifierLength];
  const int32_t headLength = saltLength + kvaes::kVerifierLength;
  const int32_t got = input->ReadBuffer(head, headLength);
  if (input->GetStatus().IsError()) return status.GetStatusCode();
  if (got < headLength) {
    streamEnd = StreamEnd::kCut;
    return status.GetStatusCode();
  }
  KVAesKeyMaterial keys;
  if (!keys.Derive(password, static_cast<size_t>(passwordLength), head, strength))
    return status.SetError(KV_INTERNAL_ERROR, kCryptoFailedMessage, name);
  if (!KVSameBytes(keys.Verifier(), head + saltLength, kvaes::kVerifierLength))
    return status.SetError(KV_WRONG_PASSWORD, kWrongPasswordMessage, name);

  KVAesCtr ctr;
  KVAesAuthenticator authenticator;
  if (!ctr.Start(keys.AesKey(), keys.KeyLength()) || !authenticator.Start(keys.HmacKey(), keys.KeyLength()))
    return status.SetError(KV_INTERNAL_ERROR, kCryptoFailedMessage, name);
  const int64_t dataLength = length - overhead;
  AesDecipher decipher(ctr, authenticator);
  DecryptingView view(input, dataLength, decipher);
  if (view.Open() < 0) return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, kNoMemoryMessage, name);
  inner->Decompress(&view, output, dataLength);
  // An output that failed ends the run with its error (FinishRun); nothing more is read.
  if (output->GetStatus().IsError()) return TakeOverInner(*inner);

  // The code covers all the data, also what the inner engine did not need.
  view.Drain();
  if (view.GetStatus().IsError()) return TakeOverInner(*inner);
  if (view.Left() > 0) {
    streamEnd = StreamEnd::kCut;
    return status.GetStatusCode();
  }
  uint8_t stored[kvaes::kCodeLength];
  uint8_t computed[kvaes::kCodeLength];
  if (input->ReadBuffer(stored, sizeof stored) < static_cast<int32_t>(sizeof stored)) {
    if (input->GetStatus().IsError()) return status.GetStatusCode();
    streamEnd = StreamEnd::kCut;
    return status.GetStatusCode();
  }
  if (!authenticator.Finish(computed)) return status.SetError(KV_INTERNAL_ERROR, kCryptoFailedMessage, name);
  if (!KVSameBytes(stored, computed, sizeof stored)) {
    // Whatever the inner engine made of the data, it is not the data that was written.
    streamEnd = StreamEnd::kInvalid;
    streamMessage = kAuthenticationMessage;
    return status.GetStatusCode();
  }
  return TakeOverInner(*inner);
}
