// decrypting_engine.h - KVDecryptingDecompressor: the engine of encrypted members (engine
// type code 99, KV_ENGINE_ENCRYPTED; type string "Decrypt"). It is made with a password and
// reads both kinds of encryption:
//   WinZip AES (AE-1 and AE-2, 128, 192 or 256 bits): a member of method 99 whose local
//     extra field holds the 0x9901 field; its data is the salt, the 2-byte password
//     verifier, the encrypted stream of the field's actual method and a 10-byte
//     authentication code (HMAC-SHA1 of the encrypted stream);
//   ZipCrypto (traditional PKWARE encryption): any other member with flag bit 0; its data is
//     the 12-byte encryption header, then the encrypted stream of the record's method.
// Decompress takes the member's facts (KVDecompressor::SetMemberFacts, set by the archive
// before each run) to tell them apart, and expands the stream with the engine of its method
// (KVMakeMemberDecompressor) through a read-only storage view that decrypts the bytes as that
// engine loads them: fixed buffers, never the whole member.
#ifndef KV_ENGINES_DECRYPTING_ENGINE_H
#define KV_ENGINES_DECRYPTING_ENGINE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>

#include "engines/engine.h"

class KVDecryptingDecompressor : public KVDecompressor {
 public:
  // Keeps a copy of the `length` bytes of `password` (null or a length of 0: the empty
  // password), wiped when the engine is destroyed. Without memory for the copy every run
  // fails with KV_MEMORY_ALLOCATION_FAILURE.
  KVDecryptingDecompressor(const char *password, int32_t length);
  ~KVDecryptingDecompressor() override;

  // -1 or 99: a new KVDecryptingDecompressor with the same password; any other code, or an
  // engine that could not keep its password: null.
  std::unique_ptr<KVDecompressor> Spawn(int32_t typeCode) const override;

  // Expands the member whose facts were set from `length` bytes of `input` (-1: to the end
  // of the input, whose size must then be known for AES) into `output`. The inner engine
  // gets the member's size; its stream end and message are this engine's
  // (LastStreamEnd, StreamErrorMessage), except as said here (%s is the output's name):
  //   KV_WRONG_PASSWORD, "Wrong password for %s", kFailed: the AES verifier or the ZipCrypto
  //     check byte does not match the password; nothing is written;
  //   kInvalid, "Not extracted, its authentication code does not match: %s": the AES code
  //     after the stream is not the HMAC of its bytes (whatever the inner engine said);
  //   kCut: the data is shorter than the encryption's own bytes (salt, verifier and code, or
  //     the 12-byte header), or ends before the AES code;
  //   KV_UNKNOWN_COMPRESSION_TYPE, "Not extracted, %s is compressed with %s, which this
  //     library does not read" (the method's name, or "method N"), kFailed: the method
  //     under the encryption has no engine in this build; or "Not extracted, %s is
  //     encrypted in a way this library does not read", kFailed: an AES field of another
  //     strength than 1..3, or the size of an AES member's data unknown;
  //   KV_MEMORY_ALLOCATION_FAILURE, "Not enough memory to expand %s", kFailed; and
  //   KV_INTERNAL_ERROR, "Expansion failed for %s.  libcrypto failed", kFailed.
  // A member without flag bit 0 and without the AES field is expanded by the engine of its
  // method as it stands.
  int32_t Decompress(KVStorage *input, KVStorage *output, int64_t length) override;
  StreamEnd LastStreamEnd() const override { return streamEnd; }
  const char *StreamErrorMessage() const override;

  // True for an AE-2 member (vendor version 2 in its AES field): its CRC is 0 and the
  // authentication code is its only check.
  bool ChecksItsData() const override;

 private:
  // The run's parts once the cipher is known; each returns the status code.
  int32_t RunAes(KVStorage *input, KVStorage *output, int64_t length, int strength, int32_t method);
  int32_t RunZipCrypto(KVStorage *input, KVStorage *output, int64_t length, int32_t method);
  // Runs `inner` over the decrypting view (or the input itself), then TakeOverInner.
  int32_t RunInner(KVDecompressor &inner, KVStorage *view, KVStorage *output, int64_t length);
  // Makes the inner engine's stream end, message and error (if any) this engine's.
  int32_t TakeOverInner(const KVDecompressor &inner);
  // The inner engine of `method`, or null after setting the status (unknown method, memory).
  std::unique_ptr<KVDecompressor> MakeInner(int32_t method, const char *name);

  uint8_t *password = nullptr;  // KVAllocate'd; null when the copy could not be had
  int32_t passwordLength = 0;
  StreamEnd streamEnd = StreamEnd::kWhole;
  const char *streamMessage = nullptr;  // the inner engine's, or the AES code's
};

#endif  // KV_ENGINES_DECRYPTING_ENGINE_H
