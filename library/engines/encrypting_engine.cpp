// encrypting_engine.cpp - encrypted members: the inner compressor's stream encrypted on its
// way to the output.
#include "engines/encrypting_engine.h"

#include <openssl/crypto.h>

#include <cstring>
#include <span>

#include "engines/method_engines.h"
#include "engines/zip_crypto.h"
#include "storage/storage.h"

namespace {

constexpr char kEncryptTypeString[] = "Encrypt";

int32_t AesStrength(KVCipher cipher) {
  switch (cipher) {
    case KVCipher::kAes128:
      return 1;
    case KVCipher::kAes192:
      return 2;
    case KVCipher::kAes256:
      return 3;
    case KVCipher::kZipCrypto:
      break;
  }
  return 0;
}

// A stand-in storage object through which the inner compressor writes into the output (the
// target): its write buffer is the room the target reserves, lent as KVLimitedOutput lends
// it, and each flush encrypts the waiting bytes in place (ZipCrypto's keys, or AES's
// keystream and then the authentication code over the result) before it commits them to
// the target and runs the target's FlushStaged. The target must be open for writing and take
// no other calls until Detach.
class KVEncryptingOutput : public KVStorage {
 public:
  // `memberName` is for the message of a failed encryption (the input's name); the object
  // has the target's name, as the messages of its writes do. Exactly one cipher: `keys`, or
  // `ctr` with `authenticator`, both started. A target already in error passes its status on.
  KVEncryptingOutput(KVStorage *targetIn, const char *memberNameIn, KVZipCryptoKeys *keysIn, KVAesCtr *ctrIn,
                     KVAesAuthenticator *authenticatorIn)
      : KVStorage(targetIn->GetName(), 0, targetIn->GetType(), KV_MIXED),
        target(targetIn),
        memberName(memberNameIn),
        keys(keysIn),
        ctr(ctrIn),
        authenticator(authenticatorIn) {
    if (target->GetStatus().IsError())
      TakeOver(target->GetStatus());
    else if (target->IsOpen())
      UseLentBuffer(target->ReserveWrite());
    size = 0;
  }
  ~KVEncryptingOutput() override { Detach(); }

  // Flushes what waits and gives the lent room back. Safe to call twice.
  void Detach() {
    if (target == nullptr) return;
    if (buffer != nullptr && writeIndex > 0) FlushBuffer();
    UseLentBuffer({});
    target = nullptr;
  }

  // The target is already open.
  int32_t Open() override { return status.GetStatusCode(); }
  int32_t Create(int32_t) override { return status.GetStatusCode(); }
  int32_t Close() override {
    Detach();
    return status.GetStatusCode();
  }
  int32_t LoadBuffer(int64_t) override {
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    readIndex = 0;
    return KV_END_OF_FILE;
  }
  int32_t FlushBuffer() override {
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    if (target == nullptr) return NotOpenForWriting();
    if (!Encrypt(buffer, static_cast<size_t>(writeIndex))) {
      writeIndex = 0;
      UseLentBuffer({});
      return status.SetError(KV_INTERNAL_ERROR, "Encryption failed for %s", memberName);
    }
    target->CommitWrite(writeIndex);
    const int32_t result = target->FlushStaged();
    filePosition += writeIndex;
    size = filePosition;
    writeIndex = 0;
    readIndex = readLimit = 0;
    if (result < 0) {
      TakeOver(target->GetStatus());
      UseLentBuffer({});
    } else {
      UseLentBuffer(target->ReserveWrite());
    }
    return status.GetStatusCode();
  }
  int32_t Seek(int64_t position) override {
    FlushBuffer();
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    if (position != filePosition)
      return status.SetError(KV_SEEK_ERROR, "Seek failure on %s.  errno = %d", name.GetName(), 29);
    return 0;
  }
  int32_t Rename(const char *, int32_t) override { return status.SetError(KV_LOGIC_ERROR, nullptr); }
  int32_t UnRename(int32_t) override { return status.SetError(KV_LOGIC_ERROR, nullptr); }
  int32_t RenameToBackup(int32_t) override { return status.SetError(KV_LOGIC_ERROR, nullptr); }
  int32_t Delete() override { return status.SetError(KV_LOGIC_ERROR, nullptr); }
  std::unique_ptr<KVStorage> Spawn(const char *, int32_t) const override { return nullptr; }

 private:
  bool Encrypt(uint8_t *bytes, size_t count) {
    if (count == 0) return true;
    if (keys != nullptr) {
      keys->Encrypt(bytes, count);
      return true;
    }
    return ctr->Apply(bytes, count) && authenticator->Update(bytes, count);
  }

  KVStorage *target;
  const char *memberName;
  KVZipCryptoKeys *keys;
  KVAesCtr *ctr;
  KVAesAuthenticator *authenticator;
};

}  // namespace

KVEncryptingCompressor::KVEncryptingCompressor(const char *passwordIn, int32_t length, KVCipher cipherIn,
                                               int32_t methodIn, int32_t levelIn)
    : KVCompressor(KV_ENGINE_ENCRYPTED, kEncryptTypeString),
      passwordLength(0),
      cipher(cipherIn),
      method(methodIn),
      level(levelIn),
      inner(KVMakeMemberCompressor(methodIn, levelIn)) {
  if (passwordIn == nullptr || length < 0) length = 0;
  // One byte at least, so that an empty password is a copy too.
  password.reset(static_cast<char *>(KVAllocate(static_cast<size_t>(length) + 1)));
  if (password == nullptr) return;
  if (length > 0) std::memcpy(password.get(), passwordIn, static_cast<size_t>(length));
  passwordLength = length;
}

KVEncryptingCompressor::~KVEncryptingCompressor() {
  if (password != nullptr) OPENSSL_cleanse(password.get(), static_cast<size_t>(passwordLength));
}

std::unique_ptr<KVCompressor> KVEncryptingCompressor::Spawn(int32_t code) const {
  if (code != KV_ENGINE_ANY && code != KV_ENGINE_ENCRYPTED) return nullptr;
  if (password == nullptr) return nullptr;
  std::unique_ptr<KVEncryptingCompressor> made =
      KVMakeOwned<KVEncryptingCompressor>(password.get(), passwordLength, cipher, method, level);
  if (made == nullptr || made->password == nullptr || (inner != nullptr && made->inner == nullptr)) return nullptr;
  return made;
}

int32_t KVEncryptingCompressor::GetAesStrength() const { return AesStrength(cipher); }

bool KVEncryptingCompressor::WritesAe2() const {
  if (cipher == KVCipher::kZipCrypto) return false;
  return method == kvmethod::kBzip2 || (lastInputLength >= 0 && lastInputLength < kAe1Minimum);
}

std::string KVEncryptingCompressor::AesExtraField() const {
  if (cipher == KVCipher::kZipCrypto) return {};
  const uint16_t version = WritesAe2() ? 2 : 1;
  const char field[11] = {static_cast<char>(kvaes::kExtraId & 0xFF), static_cast<char>(kvaes::kExtraId >> 8),
                          static_cast<char>(kvaes::kExtraLength), 0,
                          static_cast<char>(version), 0, 'A', 'E', static_cast<char>(AesStrength(cipher)),
                          static_cast<char>(method & 0xFF), static_cast<char>((method >> 8) & 0xFF)};
  return std::string(field, sizeof field);
}

int32_t KVEncryptingCompressor::Compress(KVStorage *input, KVStorage *output) {
  KVTransferGuard guard(input, output);
  if (int32_t taken = TakeOverStorageError(input, output); taken != 0) return taken;
  lastInputLength = -1;
  if (inner == nullptr) return status.SetError(KV_CANT_CREATE_ENGINE, "No engine for ZIP method %d in this build", method);
  if (password == nullptr)
    return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, "Not enough memory to encrypt %s", input->GetName());
  // The inner compressor is this engine's own: its status is this run's alone.
  inner->ClearStatus();
  const int32_t result = cipher == KVCipher::kZipCrypto ? CompressZipCrypto(input, output) : CompressAes(input, output);
  if (result < 0) return result;
  return FinishRun(input, output);
}

int32_t KVEncryptingCompressor::CompressAes(KVStorage *input, KVStorage *output) {
  const int32_t strength = AesStrength(cipher);
  uint8_t salt[kvaes::kLongestSalt];
  const int32_t saltLength = kvaes::SaltLength(strength);
  if (!KVRandomBytes(salt, static_cast<size_t>(saltLength)))
    return status.SetError(KV_INTERNAL_ERROR, "No random bytes for the salt of %s", input->GetName());
  KVAesKeyMaterial keys;
  KVAesCtr ctr;
  KVAesAuthenticator authenticator;
  if (!keys.Derive(Password(), static_cast<size_t>(passwordLength), salt, strength) ||
      !ctr.Start(keys.AesKey(), keys.KeyLength()) || !authenticator.Start(keys.HmacKey(), keys.KeyLength()))
    return status.SetError(KV_MEMORY_ALLOCATION_FAILURE, "Not enough memory to encrypt %s", input->GetName());

  output->WriteBuffer(salt, saltLength);
  output->WriteBuffer(keys.Verifier(), kvaes::kVerifierLength);
  {
    KVEncryptingOutput encrypted(output, input->GetName(), nullptr, &ctr, &authenticator);
    inner->Compress(input, &encrypted);
  }
  if (inner->GetStatus().IsError()) return TakeOver(inner->GetStatus());
  lastInputLength = input->GetCrcLength();
  uint8_t code[kvaes::kCodeLength];
  if (!authenticator.Finish(code)) return status.SetError(KV_INTERNAL_ERROR, "Encryption failed for %s", input->GetName());
  output->WriteBuffer(code, kvaes::kCodeLength);
  return 0;
}

int32_t KVEncryptingCompressor::CompressZipCrypto(KVStorage *input, KVStorage *output) {
  // The first read: the CRC-32 and the length of what the second will compress.
  const int64_t start = input->Tell();
  input->InitCrc32(0xFFFFFFFFu);
  for (std::span<const uint8_t> bytes = input->PeekRead(); !bytes.empty(); bytes = input->PeekRead())
    input->Consume(static_cast<int32_t>(bytes.size()));
  if (input->GetStatus().IsError()) return TakeOver(input->GetStatus());
  const uint32_t crc = input->GetCrcRegister();
  const int64_t length = input->GetCrcLength();
  if (input->Seek(start) < 0) return TakeOver(input->GetStatus());

  uint8_t header[KVZipCryptoKeys::kHeaderLength];
  if (!KVRandomBytes(header, KVZipCryptoKeys::kHeaderLength - 1))
    return status.SetError(KV_INTERNAL_ERROR, "No random bytes for the encryption header of %s", input->GetName());
  // The reader's password check: the high byte of the CRC-32 (standard form).
  header[KVZipCryptoKeys::kHeaderLength - 1] = static_cast<uint8_t>(~crc >> 24);
  KVZipCryptoKeys keys(Password(), static_cast<size_t>(passwordLength));
  keys.Encrypt(header, sizeof header);
  output->WriteBuffer(header, sizeof header);
  {
    KVEncryptingOutput encrypted(output, input->GetName(), &keys, nullptr, nullptr);
    inner->Compress(input, &encrypted);
  }
  if (inner->GetStatus().IsError()) return TakeOver(inner->GetStatus());
  lastInputLength = input->GetCrcLength();
  if (input->GetCrcRegister() != crc || lastInputLength != length)
    return status.SetError(KV_COMPARISON_ERROR, "%s changed while it was encrypted", input->GetName());
  return 0;
}
