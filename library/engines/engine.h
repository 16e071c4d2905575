// engine.h - the bases of every compression engine.
//
// A compression engine turns the bytes of one storage object into the bytes written to
// another. Compressors run from an uncompressed source to a compressed destination
// (Compress), decompressors from a compressed source to an uncompressed destination
// (Decompress). Engines never keep data between runs and hold no pointer to a storage object
// outside a run; they read and write only through the storage objects handed to them.
//
// Every run follows one contract:
//   1. an input that is not open is opened and an output that is not open is created, for
//      the length of the run only (KVTransferGuard); objects already open stay open;
//   2. an input already in error (then an output in error) is taken over into the engine's
//      status and its code returned; no data moves;
//   3. the CRC-32 of the uncompressed side is started with InitCrc32(0xFFFFFFFF): on the
//      input for compressors, on the output for decompressors; the caller reads it with
//      GetCrc32 after the run (register form, not inverted);
//   4. the engine's own algorithm moves the data;
//   5. an input in error (then an output in error) is taken over and its code returned;
//      otherwise the engine's own status code (which a successful run does not clear).
#ifndef KV_ENGINES_ENGINE_H
#define KV_ENGINES_ENGINE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>
#include <string>

#include "kvzip32.h"
#include "storage/status.h"

class KVStorage;

// What the archive knows of the member a decompressor is about to expand, beyond its bytes:
// the uncompressed size its record declares (-1 unknown), the record's method, the local
// header's general purpose flags, the record's CRC-32 (standard form, as stored), the local
// header's DOS time and the local header's extra field. A decrypting engine needs them all
// (the cipher, the check byte, the AES extra field); others need the size at most.
struct KVMemberFacts {
  int64_t size = -1;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint16_t dosTime = 0;
  std::string extra;
};

class KVEngine : public KVStatusHolder {
 public:
  // typeString points to static text; the engine does not own it.
  KVEngine(int32_t typeCode, const char *typeString);
  KVEngine(const KVEngine &) = delete;
  KVEngine &operator=(const KVEngine &) = delete;
  virtual ~KVEngine();

  // Writes the engine class's own settings to `storage`: one 16-bit Vx zero. Returns
  // the storage object's status code. No library code calls it.
  virtual int32_t WriteObjectData(KVStorage *storage);
  // Reads back what WriteObjectData wrote (one 16-bit Vx value, dropped). Returns the
  // storage object's status code.
  virtual int32_t ReadObjectData(KVStorage *storage);

  // KV_ENGINE_COPY (0) or KV_ENGINE_DEFLATE (108).
  int32_t GetTypeCode() const { return typeCode; }
  // A short human-readable name ("Binary copy", "Deflate Normal", "Inflate"...); never null
  // for the library's engines.
  const char *GetTypeString() const { return typeString; }

  // The engine's last error (KVStatusHolder: GetStatus, GetStatusCode); KV_SUCCESS after
  // construction.

 protected:
  // Step 2 of the run contract: takes over the input's status when it is an error, else the
  // output's. Returns the code taken over, or 0 when both are sound.
  int32_t TakeOverStorageError(KVStorage *input, KVStorage *output);
  // Step 5 of the run contract: the code taken over from the input or the output, or the
  // engine's own status code.
  int32_t FinishRun(KVStorage *input, KVStorage *output);

  int32_t typeCode;
  const char *typeString;
};

class KVCompressor : public KVEngine {
 public:
  using KVEngine::KVEngine;

  // Returns a new compressor of the receiver's class set up for the engine type code
  // (-1 any, 0 copy, 108 deflate, 100 + ZIP method, 109..111 deflate with an option), or
  // null when the class does not serve the code or memory cannot be had.
  virtual std::unique_ptr<KVCompressor> Spawn(int32_t typeCode) const = 0;

  // Compresses all of `input` into `output` under the run contract above. Returns the
  // engine's status code after the run.
  virtual int32_t Compress(KVStorage *input, KVStorage *output) = 0;
};

class KVDecompressor : public KVEngine {
 public:
  using KVEngine::KVEngine;

  // As KVCompressor::Spawn, for decompressors.
  virtual std::unique_ptr<KVDecompressor> Spawn(int32_t typeCode) const = 0;

  // Expands `length` bytes of `input` (-1: until the input ends) into `output` under the
  // run contract above. Returns the engine's status code after the run.
  virtual int32_t Decompress(KVStorage *input, KVStorage *output, int64_t length) = 0;

  // How the compressed stream of the last run ended: whole (or the engine's format has no
  // end of its own, as a copy), not valid data of its format, cut off (the input ran out
  // before the stream's end), or not decoded at all: the decoder could not run (no memory,
  // more memory than its limit, or a setting or properties its library refuses; the
  // engine's status, set in that run, says how). The run's result does not say the first
  // three; an extraction asks.
  enum class StreamEnd { kWhole, kInvalid, kCut, kFailed };
  virtual StreamEnd LastStreamEnd() const { return StreamEnd::kWhole; }

  // The message an extraction gives a member whose stream was kInvalid: a printf format
  // with one %s, the member's name (static text). The base has the general one; an engine
  // of a named format names it.
  virtual const char *StreamErrorMessage() const;

  // The uncompressed size the member being expanded declares (-1: unknown, the initial
  // value). The archive sets it before each run; an engine whose stream may lack an end of
  // its own (LZMA without an end marker) needs it, others may bound their memory by it.
  // SetMemberFacts sets the size as well; both leave the facts' size equal to it.
  void SetMemberSize(int64_t size) { facts.size = size; }
  int64_t GetMemberSize() const { return facts.size; }

  // The facts of the member being expanded (KVMemberFacts; all unknown or zero initially).
  // The archive sets them before each run; the base keeps them.
  virtual void SetMemberFacts(const KVMemberFacts &memberFacts) { facts = memberFacts; }
  const KVMemberFacts &GetMemberFacts() const { return facts; }

  // True when the member's CRC-32 is not its check after a run but the engine's own check
  // is (a WinZip AE-2 member, whose record holds CRC 0 and whose authentication code the
  // engine compares): the archive then compares no CRC. Decided by the facts set.
  virtual bool ChecksItsData() const { return false; }

 private:
  KVMemberFacts facts;
};

#endif  // KV_ENGINES_ENGINE_H
