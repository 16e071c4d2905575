// zip_crypto.h - the ciphers of password-protected ZIP members, as small classes that the
// decrypting and the encrypting engines share.
//
// KVZipCryptoKeys is the traditional PKWARE cipher ("ZipCrypto", part of the ZIP format
// itself): three 32-bit keys set from the password and stirred by every plain byte through
// the CRC-32 table. It is weak, and read for old archives; members are written with it only
// when asked for by name.
//
// The WinZip AES pieces take their cryptography from OpenSSL's libcrypto:
//   KVAesKeyMaterial  PBKDF2-HMAC-SHA1 (1000 iterations) of the password and the salt: the
//                     AES key, the HMAC key and the 2-byte password verifier;
//   KVAesCtr          AES in WinZip's counter mode: the keystream is AES-ECB of a 128-bit
//                     little-endian counter that starts at 1, XORed onto the data (the same
//                     call encrypts and decrypts);
//   KVAesAuthenticator HMAC-SHA1 over the encrypted data, of which the first 10 bytes are
//                     the member's authentication code.
// Each wipes its keys and state (OPENSSL_cleanse) when destroyed. A member's AES strength is
// 1, 2 or 3 (128, 192 or 256 bits); the salt is 8, 12 or 16 bytes long.
#ifndef KV_ENGINES_ZIP_CRYPTO_H
#define KV_ENGINES_ZIP_CRYPTO_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstddef>
#include <cstdint>
#include <string_view>

// libcrypto's contexts (EVP_CIPHER_CTX, EVP_MAC_CTX), kept by pointer.
struct evp_cipher_ctx_st;
struct evp_mac_ctx_st;

// ---- ZipCrypto ----

class KVZipCryptoKeys {
 public:
  // The length of the encryption header that starts every ZipCrypto member's data: 11 random
  // bytes, then the check byte (the high byte of the CRC-32, or with flag bit 3 of the DOS
  // time), all encrypted.
  static constexpr int kHeaderLength = 12;

  // The keys set from the password's bytes (`length` of them; an empty password is allowed).
  KVZipCryptoKeys(const uint8_t *password, size_t length);
  ~KVZipCryptoKeys();
  KVZipCryptoKeys(const KVZipCryptoKeys &) = delete;
  KVZipCryptoKeys &operator=(const KVZipCryptoKeys &) = delete;

  // One byte through the cipher; both stir the keys with the plain byte.
  uint8_t DecryptByte(uint8_t cipher) {
    const uint8_t plain = static_cast<uint8_t>(cipher ^ StreamByte());
    Update(plain);
    return plain;
  }
  uint8_t EncryptByte(uint8_t plain) {
    const uint8_t cipher = static_cast<uint8_t>(plain ^ StreamByte());
    Update(plain);
    return cipher;
  }
  // `count` bytes in place.
  void Decrypt(uint8_t *data, size_t count);
  void Encrypt(uint8_t *data, size_t count);

 private:
  uint8_t StreamByte() const {
    const uint32_t temp = (keys[2] | 2u) & 0xFFFFu;
    return static_cast<uint8_t>((temp * (temp ^ 1u)) >> 8);
  }
  void Update(uint8_t plain);

  uint32_t keys[3];
};

// ---- WinZip AES ----

namespace kvaes {
// The extra field that marks a WinZip AES member, and its data's length (vendor version 2
// bytes, vendor "AE", strength 1 byte, actual method 2 bytes).
inline constexpr uint16_t kExtraId = 0x9901;
inline constexpr uint16_t kExtraLength = 7;
// The method of every AES member's records; the actual method is in the extra field.
inline constexpr uint16_t kMethod = 99;
inline constexpr int kVerifierLength = 2;
inline constexpr int kCodeLength = 10;
inline constexpr int kIterations = 1000;
inline constexpr int kLongestKey = 32;
inline constexpr int kLongestSalt = 16;

// Strength 1, 2 or 3; 0 for any other.
constexpr int KeyLength(int strength) { return strength >= 1 && strength <= 3 ? 8 + 8 * strength : 0; }
constexpr int SaltLength(int strength) { return strength >= 1 && strength <= 3 ? 4 + 4 * strength : 0; }

// What a 0x9901 extra field says.
struct ExtraField {
  uint16_t vendorVersion = 0;  // 1 (AE-1) or 2 (AE-2)
  int strength = 0;            // 1, 2 or 3
  uint16_t actualMethod = 0;   // the method of the data under the encryption
};
// Finds the 0x9901 field among the blocks of `extra` (a record's extra field) and reads it
// into `field`. False when there is none, it is not 7 bytes long or its vendor is not "AE"
// (the version and strength are given as found: the caller judges them).
bool FindExtraField(std::string_view extra, ExtraField *field);
}  // namespace kvaes

class KVAesKeyMaterial {
 public:
  KVAesKeyMaterial() = default;
  ~KVAesKeyMaterial();
  KVAesKeyMaterial(const KVAesKeyMaterial &) = delete;
  KVAesKeyMaterial &operator=(const KVAesKeyMaterial &) = delete;

  // Derives the keys of `strength` (1..3) from the password and the salt (SaltLength bytes).
  // False when the strength is not 1..3 or libcrypto fails.
  bool Derive(const uint8_t *password, size_t length, const uint8_t *salt, int strength);

  int KeyLength() const { return keyLength; }
  const uint8_t *AesKey() const { return material; }
  const uint8_t *HmacKey() const { return material + keyLength; }
  const uint8_t *Verifier() const { return material + 2 * keyLength; }

 private:
  int keyLength = 0;
  uint8_t material[2 * kvaes::kLongestKey + kvaes::kVerifierLength] = {};
};

class KVAesCtr {
 public:
  KVAesCtr();
  ~KVAesCtr();
  KVAesCtr(const KVAesCtr &) = delete;
  KVAesCtr &operator=(const KVAesCtr &) = delete;

  // Sets the key (16, 24 or 32 bytes) and the counter back to its start. False when libcrypto
  // cannot (no memory, or a key of another length).
  bool Start(const uint8_t *key, int keyLength);
  // XORs the next `count` bytes of keystream onto `data`. False when libcrypto fails (the
  // data is then left partly done).
  bool Apply(uint8_t *data, size_t count);

 private:
  // The keystream is made kBlocks blocks at a time: one call of libcrypto for each.
  static constexpr size_t kBlocks = 256;
  bool NextKeystream();

  evp_cipher_ctx_st *context = nullptr;
  uint8_t counter[16] = {};              // the counter of the last block made
  uint8_t counters[16 * kBlocks] = {};   // the counter blocks being encrypted
  uint8_t keystream[16 * kBlocks] = {};
  size_t used = sizeof keystream;  // keystream bytes already applied
};

class KVAesAuthenticator {
 public:
  KVAesAuthenticator() = default;
  ~KVAesAuthenticator();
  KVAesAuthenticator(const KVAesAuthenticator &) = delete;
  KVAesAuthenticator &operator=(const KVAesAuthenticator &) = delete;

  // Starts an HMAC-SHA1 with `key` (the key length). False when libcrypto cannot.
  bool Start(const uint8_t *key, int keyLength);
  // Adds `count` bytes of encrypted data. False when libcrypto fails.
  bool Update(const uint8_t *data, size_t count);
  // The first kCodeLength bytes of the HMAC into `code`. False when libcrypto fails or the
  // authenticator was not started.
  bool Finish(uint8_t code[kvaes::kCodeLength]);

 private:
  evp_mac_ctx_st *context = nullptr;
};

// Fills `data` with `count` random bytes from libcrypto's generator (RAND_bytes). False
// when the generator fails.
bool KVRandomBytes(uint8_t *data, size_t count);

// Compares two blocks of `count` bytes in time that does not depend on where they differ
// (CRYPTO_memcmp). True when they are equal.
bool KVSameBytes(const uint8_t *a, const uint8_t *b, size_t count);

#endif  // KV_ENGINES_ZIP_CRYPTO_H
