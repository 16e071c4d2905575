// zip_crypto.cpp - ZipCrypto's keys, and the WinZip AES pieces over libcrypto.
#include "engines/zip_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

// ---- ZipCrypto ----

namespace {
// The CRC-32 register after one more byte (the reflected polynomial, zlib's table).
uint32_t Crc32Byte(uint32_t reg, uint8_t byte) {
  static const z_crc_t *const table = get_crc_table();
  // Neither the register nor the result is inverted, as zlib's crc32() would do, so that function
  // cannot simply stand in for this step.
  return static_cast<uint32_t>(table[(reg ^ byte) & 0xFFu]) ^ (reg >> 8);
}
}  // namespace

KVZipCryptoKeys::KVZipCryptoKeys(const uint8_t *password, size_t length)
    : keys{0x12345678u, 0x23456789u, 0x34567890u} {
  for (size_t i = 0; i < length; ++i) Update(password[i]);
}

KVZipCryptoKeys::~KVZipCryptoKeys() { OPENSSL_cleanse(keys, sizeof keys); }

// The order is fixed: the second key takes the low byte of the first key just computed, the third
// the top byte of the second just computed. The sums and the product wrap modulo 2^32, as unsigned
// arithmetic does.
void KVZipCryptoKeys::Update(uint8_t plain) {
  keys[0] = Crc32Byte(keys[0], plain);
  keys[1] = (keys[1] + (keys[0] & 0xFFu)) * 134775813u + 1u;
  keys[2] = Crc32Byte(keys[2], static_cast<uint8_t>(keys[1] >> 24));
}

void KVZipCryptoKeys::Decrypt(uint8_t *data, size_t count) {
  // Each byte's keystream depends on the plain bytes before it, so a member's data must pass
  // through in order; how it is split into calls makes no difference.
  for (size_t i = 0; i < count; ++i) data[i] = DecryptByte(data[i]);
}

void KVZipCryptoKeys::Encrypt(uint8_t *data, size_t count) {
  for (size_t i = 0; i < count; ++i) data[i] = EncryptByte(data[i]);
}

// ---- WinZip AES ----

bool kvaes::FindExtraField(std::string_view extra, ExtraField *field) {
  size_t at = 0;
  // `at` never passes extra.size(), since a block's length is checked before it is skipped, so the
  // subtraction cannot wrap. One to three bytes left at the end are ignored.
  while (extra.size() - at >= 4) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(extra[at + i]); };
    const uint16_t id = static_cast<uint16_t>(byte(0) | byte(1) << 8);
    const size_t length = static_cast<size_t>(byte(2) | byte(3) << 8);
    if (length > extra.size() - at - 4) return false;  // a block cut short ends the field
    if (id == kExtraId) {
      // The length is tested first, so the reads up to byte(10) stay inside the block: 4 header
      // bytes and 7 of data. A malformed block with this id ends the search, and `field` is left
      // as it was.
      if (length != kExtraLength || byte(6) != 'A' || byte(7) != 'E') return false;
      field->vendorVersion = static_cast<uint16_t>(byte(4) | byte(5) << 8);
      field->strength = byte(8);
      field->actualMethod = static_cast<uint16_t>(byte(9) | byte(10) << 8);
      return true;
    }
    at += 4 + length;
  }
  return false;
}

KVAesKeyMaterial::~KVAesKeyMaterial() { OPENSSL_cleanse(material, sizeof material); }

bool KVAesKeyMaterial::Derive(const uint8_t *password, size_t length, const uint8_t *salt, int strength) {
  keyLength = kvaes::KeyLength(strength);
  if (keyLength == 0 || length > static_cast<size_t>(INT_MAX)) return false;
  // PKCS5_PBKDF2_HMAC reads no byte of an empty password; it is given a valid pointer all
  // the same.
  static const char kEmpty[1] = {0};
  const char *text = length != 0 ? reinterpret_cast<const char *>(password) : kEmpty;
  // One derivation fills all three parts in a row. Strength 1 takes 8 bytes of salt and gives 34:
  // the AES key at 0, the HMAC key at 16, the verifier at 32. Strength 3 gives 66, the whole of
  // `material`.
  return PKCS5_PBKDF2_HMAC(text, static_cast<int>(length), salt, kvaes::SaltLength(strength), kvaes::kIterations,
                           EVP_sha1(), 2 * keyLength + kvaes::kVerifierLength, material) == 1;
}

KVAesCtr::KVAesCtr() = default;

KVAesCtr::~KVAesCtr() {
  // Freeing the context wipes its key schedule.
  EVP_CIPHER_CTX_free(context);
  OPENSSL_cleanse(counter, sizeof counter);
  OPENSSL_cleanse(counters, sizeof counters);
  OPENSSL_cleanse(keystream, sizeof keystream);
}

bool KVAesCtr::Start(const uint8_t *key, int keyLength) {
  const EVP_CIPHER *cipher = keyLength == 16   ? EVP_aes_128_ecb()
                             : keyLength == 24 ? EVP_aes_192_ecb()
                             : keyLength == 32 ? EVP_aes_256_ecb()
                                               : nullptr;
  if (cipher == nullptr) return false;
  if (context == nullptr) context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return false;
  if (EVP_EncryptInit_ex(context, cipher, nullptr, key, nullptr) != 1) return false;
  EVP_CIPHER_CTX_set_padding(context, 0);
  // The counter goes to zero here and is raised before each block is made, so the first block gets
  // 1.
  OPENSSL_cleanse(counter, sizeof counter);
  // Marks the buffer as spent, so the next Apply makes fresh keystream and none left from an
  // earlier key is used.
  used = sizeof keystream;
  return true;
}

bool KVAesCtr::NextKeystream() {
  // WinZip's counter: 128 bits, least significant byte first, 1 for the first block.
  for (size_t block = 0; block < kBlocks; ++block) {
    // The carry moves on only when a byte wraps to 0: after block 255 (FF 00 ...) comes 00 01 ...,
    // which is 256.
    for (uint8_t &byte : counter)
      if (++byte != 0) break;
    std::copy(counter, counter + sizeof counter, counters + 16 * block);
  }
  int written = 0;
  if (EVP_EncryptUpdate(context, keystream, &written, counters, sizeof counters) != 1 ||
      written != static_cast<int>(sizeof keystream))
    return false;
  used = 0;
  return true;
}

bool KVAesCtr::Apply(uint8_t *data, size_t count) {
  if (context == nullptr) return false;
  while (count > 0) {
    // Keystream left over carries into the next call: 5000 bytes take one buffer of 4096 and 904
    // of the second, and the next call goes on at 904.
    if (used == sizeof keystream && !NextKeystream()) return false;
    const size_t run = std::min(count, sizeof keystream - used);
    for (size_t i = 0; i < run; ++i) data[i] ^= keystream[used + i];
    data += run;
    count -= run;
    used += run;
  }
  return true;
}

KVAesAuthenticator::~KVAesAuthenticator() {
  // Freeing the context wipes the HMAC's keyed state.
  EVP_MAC_CTX_free(context);
}

bool KVAesAuthenticator::Start(const uint8_t *key, int keyLength) {
  EVP_MAC_CTX_free(context);
  // Cleared at once, so that a failure below leaves the object unstarted and the destructor frees
  // nothing twice.
  context = nullptr;
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (mac == nullptr) return false;
  context = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);  // the context keeps its own reference
  if (context == nullptr) return false;
  char digest[] = "SHA1";
  const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                   OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(context, key, static_cast<size_t>(keyLength), parameters) != 1) {
    EVP_MAC_CTX_free(context);
    context = nullptr;
    return false;
  }
  return true;
}

bool KVAesAuthenticator::Update(const uint8_t *data, size_t count) {
  // An empty update succeeds without reaching libcrypto, but still needs a started context.
  return context != nullptr && (count == 0 || EVP_MAC_update(context, data, count) == 1);
}

bool KVAesAuthenticator::Finish(uint8_t code[kvaes::kCodeLength]) {
  if (context == nullptr) return false;
  uint8_t whole[EVP_MAX_MD_SIZE];
  size_t length = 0;
  // HMAC-SHA1 gives 20 bytes, so they go to a local buffer first; `code` is written only on
  // success.
  const bool done = EVP_MAC_final(context, whole, &length, sizeof whole) == 1 && length >= kvaes::kCodeLength;
  if (done) std::copy(whole, whole + kvaes::kCodeLength, code);
  OPENSSL_cleanse(whole, sizeof whole);
  return done;
}

bool KVRandomBytes(uint8_t *data, size_t count) {
  // RAND_bytes takes an int, so a larger count is refused before the cast.
  return count <= static_cast<size_t>(INT_MAX) && RAND_bytes(data, static_cast<int>(count)) == 1;
}

bool KVSameBytes(const uint8_t *a, const uint8_t *b, size_t count) { return CRYPTO_memcmp(a, b, count) == 0; }
