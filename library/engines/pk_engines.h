// pk_engines.h - the deflate engines (ZIP method 8): deflate over zlib, inflate over
// KVInflateBackend (ISA-L where the build has it, zlib otherwise).
//
// KVPkCompressor writes a raw deflate stream (no zlib header or trailer) and KVPkDecompressor
// expands one. For a member shorter than 1 MiB neither has a data buffer of its own: the
// coder reads straight from the input storage object's buffer and writes straight into the
// output storage object's buffer, so the storage buffer size (4096 bytes for files) sets the
// size of the blocks moved per call. A member of 1 MiB or more is deflated in chunks on
// worker threads (KVParallelDeflate), whose buffers, like the coders' state, live only inside
// one run.
#ifndef KV_ENGINES_PK_ENGINES_H
#define KV_ENGINES_PK_ENGINES_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include "engines/engine.h"
#include "engines/member_deflate.h"

class KVPkCompressor : public KVCompressor {
 public:
  static constexpr int32_t kDefaultLevel = 6;
  static constexpr int32_t kDefaultWindowBits = 15;
  static constexpr int32_t kDefaultMemoryLevel = 8;

  // The level decides the type string, the ZIP option and the stored level:
  //   0 "Stored" (option 0; stored deflate blocks, still method 8),
  //   1 "Deflate Fast" (option 2), 2..8 "Deflate Normal" (option 0),
  //   9 "Deflate Maximum" (option 1),
  //   anything else "???" (option 0, stored level -1 = zlib's default, which is 6).
  // windowBits and memoryLevel are stored unchanged; values zlib refuses make every run fail
  // with KV_CANT_CREATE_ENGINE. The exported constructor maps -2 to the defaults above
  // before calling this one.
  explicit KVPkCompressor(int32_t level = kDefaultLevel, int32_t windowBits = kDefaultWindowBits,
                          int32_t memoryLevel = kDefaultMemoryLevel);
  ~KVPkCompressor() override;

  // -1 or 108: a new KVPkCompressor with this one's level, window bits and memory level,
  // option 0; 109, 110, 111: the same with option 1, 2, 3; 0 or 100: a new KVCopyCompressor;
  // any other code: null. The spawned type string is that of the level, whatever the option.
  std::unique_ptr<KVCompressor> Spawn(int32_t typeCode) const override;

  // Deflates all of `input` into `output`. An input known to hold less than 1 MiB is
  // deflated as one zlib stream; any other is read up to 1 MiB first, and when it holds
  // that much it is deflated in 128 KiB chunks on KVWorkerPool::ThreadsFromEnvironment()
  // threads (level 0 excepted: stored blocks are always one stream). The chunked stream is
  // the same for every thread count, and a short input read that way gives the same bytes
  // as one whose size was known. Reading, the monitor's reports and writing stay on the
  // calling thread; no thread outlives the run. When zlib refuses the settings: status
  // KV_CANT_CREATE_ENGINE, "Error creating deflate engine. ZLIB returned %d\n", nothing
  // written. When deflate itself fails in mid-stream while the output is sound, the run
  // leaves KV_INTERNAL_ERROR with "Deflate failed compressing %s.  ZLIB returned %d" (the
  // input's name) instead of reporting an unfinished stream as a success. zlib short of
  // memory (Z_MEM_ERROR, its memory coming from storage/allocation.h) is
  // KV_MEMORY_ALLOCATION_FAILURE, "Not enough memory to deflate %s"; the chunked deflate,
  // short of memory, takes fewer threads down to the calling thread, and without even one
  // chunk buffer and one stream leaves KV_MEMORY_ALLOCATION_FAILURE, "Not enough memory to
  // deflate %s in parallel" (the input's name each time; nothing written).
  int32_t Compress(KVStorage *input, KVStorage *output) override;

  // ---- One run in three parts (small members deflated side by side) ----
  //
  // ReadAhead, the member's deflate by KVMemberDeflate and WriteAhead together do what
  // Compress does for an input shorter than 1 MiB: the same calls on the input (open, its
  // CRC-32, every load, close) and the same bytes, status and messages on the output. Only
  // the time differs: the input is read before the run's turn, on the calling thread, and
  // its monitor reports are the caller's to replay at the turn.

  // Whether a run on `input` can be split so: a level other than 0, settings zlib accepts,
  // and an input that is closed, sound and known to hold fewer than 1 MiB.
  bool CanReadAhead(const KVStorage *input) const;

  enum class Ahead {
    kReady,   // the input was read whole into the member, which is ready to be deflated
    kFailed,  // the input failed (its status says how): Compress at the turn reports it
    kSerial,  // the input held 1 MiB or more after all, or memory was short: it is closed
              // again and Compress at the turn reads it anew
  };
  // The reading part, on the calling thread: opens `input` (it must be closed), starts its
  // CRC-32, takes every loaded block into `member` with this compressor's settings and
  // closes it again. The compressor's status is not touched.
  Ahead ReadAhead(KVStorage *input, KVMemberDeflate::Member *member) const;
  // The writing part, at the run's turn, for a member ReadAhead made ready and
  // KVMemberDeflate deflated: writes its stream to `output` as Compress would, and returns
  // what Compress would (statuses and messages as there, Z_MEM_ERROR too; `input` is the
  // closed input, whose CRC-32 register holds the run's).
  int32_t WriteAhead(KVStorage *input, KVStorage *output, const KVMemberDeflate::Member &member);
  // WriteAhead for a member kept stored: writes its input unchanged, as KVCopyCompressor
  // would have written it, with what WriteAhead returns for a sound member (the storage
  // objects' statuses; deflate's result plays no part).
  int32_t WriteStored(KVStorage *input, KVStorage *output, const KVMemberDeflate::Member &member);

  // ZIP deflate option for the general purpose flags bits 1-2: 0 normal, 1 maximum, 2 fast,
  // 3 super fast.
  int32_t GetOption() const { return option; }
  void SetOption(int32_t newOption) { option = newOption; }
  // zlib level 0..9, or -1 for zlib's default.
  int32_t GetLevel() const { return level; }
  int32_t GetWindowBits() const { return windowBits; }
  int32_t GetMemoryLevel() const { return memoryLevel; }

 private:
  int32_t option;
  int32_t level;
  int32_t windowBits;
  int32_t memoryLevel;
};

class KVPkDecompressor : public KVDecompressor {
 public:
  // The option describes the member being expanded; it does not change the decoding.
  explicit KVPkDecompressor(int32_t option = 0);
  ~KVPkDecompressor() override;

  // -1 or 108: a new KVPkDecompressor with option 0; 109, 110, 111: option 1, 2, 3;
  // 0 or 100: a new KVCopyDecompressor; any other code: null.
  std::unique_ptr<KVDecompressor> Spawn(int32_t typeCode) const override;

  // Inflates a raw deflate stream (32 KB window) from at most `length` bytes of `input`
  // (-1: until the input ends) into `output`. Stops at the end of the stream, when the input
  // runs out, at an inflate error, or as soon as the output fails (its error is the result). Inflate errors are not in the result: a corrupt or truncated
  // stream gives short or wrong output with a clean status, and LastStreamEnd tells which.
  int32_t Decompress(KVStorage *input, KVStorage *output, int64_t length) override;
  // Whole, invalid or cut short: how the last run's deflate stream ended.
  StreamEnd LastStreamEnd() const override { return streamEnd; }

  int32_t GetOption() const { return option; }
  void SetOption(int32_t newOption) { option = newOption; }

 private:
  int32_t option;
  StreamEnd streamEnd = StreamEnd::kWhole;
};

#endif  // KV_ENGINES_PK_ENGINES_H
