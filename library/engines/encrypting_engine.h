// encrypting_engine.h - KVEncryptingCompressor: the compressor of password-protected
// members. It runs an inner compressor of the member's method (stored, deflate, bzip2, LZMA,
// Zstandard, XZ) and encrypts its stream as it is written, with WinZip AES (128, 192 or 256
// bits) or the traditional PKWARE cipher ("ZipCrypto"). Both ciphers come from
// engines/zip_crypto.h, over OpenSSL's libcrypto.
//
// What a run writes, all of it the member's data (its compressed size counts every byte):
//   AES:       a salt of 8, 12 or 16 bytes (fresh from RAND_bytes every run), the 2-byte
//              password verifier, the inner stream encrypted in WinZip's counter mode, and
//              the first 10 bytes of the HMAC-SHA1 of the encrypted stream. The member's
//              method is 99 with the 0x9901 extra field (AesExtraField) naming the inner one.
//   ZipCrypto: the 12-byte encryption header (11 random bytes, then the high byte of the
//              CRC-32 of the data, which the reader checks the password with), encrypted,
//              then the encrypted inner stream. The member keeps the inner method. Because the
//              header needs the CRC-32 before any byte of data is written, the input is read
//              twice: once for its CRC-32, once to compress it.
// The input's CRC-32 is kept as the inner compressor keeps it (engine.h's run contract), so
// the archive reads the member's CRC-32 from the input after the run as for any member.
//
// The password is copied when the engine is made (and into every spawn); the copy, the keys
// and the cipher states are wiped (OPENSSL_cleanse) when they are destroyed.
#ifndef KV_ENGINES_ENCRYPTING_ENGINE_H
#define KV_ENGINES_ENCRYPTING_ENGINE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>
#include <string>

#include "engines/engine.h"
#include "engines/member_engines.h"
#include "storage/allocation.h"

// The ciphers a member can be encrypted with.
enum class KVCipher { kAes128, kAes192, kAes256, kZipCrypto };

class KVEncryptingCompressor : public KVCompressor {
 public:
  // WinZip writes AE-2 (no CRC-32 in the records; the authentication code is the member's
  // only check) for inputs shorter than this, whose CRC-32 would tell too much of them, and
  // for bzip2 members, whose stream carries a CRC of its own; AE-1 for all others.
  static constexpr int64_t kAe1Minimum = 20;

  // `length` bytes of `password` are copied (null or a length of 0 or less: the empty
  // password); the inner compressor is KVMakeMemberCompressor(method, level)
  // (member_engines.h). When
  // the copy cannot be had, or there is no inner compressor, every run fails (below).
  KVEncryptingCompressor(const char *password, int32_t length, KVCipher cipher, int32_t method, int32_t level);
  ~KVEncryptingCompressor() override;

  // -1 or 99 (KV_ENGINE_ENCRYPTED): a new KVEncryptingCompressor with the same password,
  // cipher, method and level; any other code, or no memory for it: null.
  std::unique_ptr<KVCompressor> Spawn(int32_t typeCode) const override;

  // Compresses all of `input` with the inner compressor and writes the encrypted member
  // (above) to `output`. Failures, besides the inner compressor's own (its status taken
  // over), %s the input's name:
  //   KV_CANT_CREATE_ENGINE, "No engine for ZIP method %d in this build": no inner
  //     compressor (nothing written);
  //   KV_MEMORY_ALLOCATION_FAILURE, "Not enough memory to encrypt %s": no copy of the
  //     password, or libcrypto short of memory for its contexts (nothing written);
  //   KV_INTERNAL_ERROR, "No random bytes for the salt of %s" (AES) or "No random bytes for
  //     the encryption header of %s" (ZipCrypto): RAND_bytes failed (nothing written);
  //     "Encryption failed for %s": libcrypto failed in mid-stream;
  //   KV_COMPARISON_ERROR, "%s changed while it was encrypted": ZipCrypto's two reads of
  //     the input gave other bytes (the header's check byte would be wrong);
  //   the input's own seek error: ZipCrypto's input cannot be read a second time (a pipe);
  //     nothing written.
  int32_t Compress(KVStorage *input, KVStorage *output) override;

  KVCipher GetCipher() const { return cipher; }
  int32_t GetInnerMethod() const { return method; }
  int32_t GetInnerLevel() const { return level; }
  // The inner compressor (null when there is none): the archive describes the member's
  // method and flag bits by it.
  const KVCompressor *GetInnerCompressor() const { return inner.get(); }
  // 1, 2, 3 for AES-128, -192, -256; 0 for ZipCrypto.
  int32_t GetAesStrength() const;
  // Whether the member is AE-2 (WinZip's rule, kAe1Minimum): an AES member of bzip2, or one
  // whose input held fewer than kAe1Minimum bytes in the last run (before any run the
  // method alone decides). False for ZipCrypto.
  bool WritesAe2() const;
  // The 11 bytes of the AES extra field: id 0x9901, size 7, vendor version (1 AE-1, 2 AE-2,
  // as WritesAe2 says), "AE", the strength and the inner method. Empty for ZipCrypto.
  std::string AesExtraField() const;

 private:
  int32_t CompressAes(KVStorage *input, KVStorage *output);
  int32_t CompressZipCrypto(KVStorage *input, KVStorage *output);
  const uint8_t *Password() const { return reinterpret_cast<const uint8_t *>(password.get()); }

  KVBlock<char> password;  // the copy, wiped when destroyed; null when there is none
  int32_t passwordLength;
  KVCipher cipher;
  int32_t method;
  int32_t level;
  std::unique_ptr<KVCompressor> inner;
  int64_t lastInputLength = -1;  // the bytes the last run read, -1 before any
};

#endif  // KV_ENGINES_ENCRYPTING_ENGINE_H
