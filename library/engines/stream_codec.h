// stream_codec.h - KVStreamCoder: one coder of bzip2 (libbz2), LZMA and XZ (liblzma) or
// Zstandard (libzstd), behind one interface, for the method engines (method_engines.h).
//
// A coder turns bytes handed to it into bytes it writes into the room it is given, one call
// at a time; it keeps its library's state between calls and frees it when destroyed. It
// reads and writes no storage object: the engines run the storage-transfer loops, once for
// every library. Each library's memory comes from storage/allocation.h (KVAllocate and
// KVRelease), so that the test seam counts and can refuse it.
//
// The adapters live beside this header, one file a library (bzip2_codec.cpp,
// lzma_codec.cpp, zstd_codec.cpp), each compiled to nothing in a build without its library;
// their factories are declared here for the engines alone.
#ifndef KV_ENGINES_STREAM_CODEC_H
#define KV_ENGINES_STREAM_CODEC_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>
#include <span>

class KVStreamCoder {
 public:
  enum class Result {
    kMore,       // call again: with more input, more room, or `last` once the input ends
    kEnd,        // done: an encoder's stream is finished, or a decoder's input held whole
                 // streams (frames) and nothing else up to its end
    kInvalid,    // a decoder's input is not valid data of its format (trailing bytes that
                 // start no further stream included)
    kNoMemory,   // the library could not get memory
    kOverLimit,  // a decoder's stream needs more memory than kDecoderMemoryLimit allows
    kRefused,    // the library refused a setting, or properties it cannot decode
    kSizeChanged,  // an encoder took another count of bytes than the input size its stream
                   // records (a Zstandard frame's content size)
    kError,      // any other failure of the library
  };

  // The most memory a decoder may take for its dictionary or window, whatever its stream
  // asks for: 256 MiB, and a Zstandard window of 2^27 bytes, the zstd tool's own limit
  // without --long or --memory.
  static constexpr uint64_t kDecoderMemoryLimit = uint64_t{256} << 20;
  static constexpr int kZstdWindowLogMax = 27;

  KVStreamCoder() = default;
  KVStreamCoder(const KVStreamCoder &) = delete;
  KVStreamCoder &operator=(const KVStreamCoder &) = delete;
  virtual ~KVStreamCoder() = default;

  // Codes from `in` into `out` and moves the front of each past what the call took and
  // gave. `last` says that nothing follows the bytes of `in` (the engines pass it only with
  // `in` empty): an encoder then finishes its stream, a decoder tells its end from a cut.
  // A call that takes and gives nothing while `last` is set will never do more: the stream
  // was cut short (for a decoder) or the library is stuck (for an encoder).
  virtual Result Code(std::span<const uint8_t> &in, std::span<uint8_t> &out, bool last) = 0;

  // The library's own result of the last call that failed, for messages.
  int LibraryResult() const { return libraryResult; }

 protected:
  int libraryResult = 0;
};

// The library each method's coders use, as messages name it.
constexpr char kKVLibbz2[] = "libbz2";
constexpr char kKVLiblzma[] = "liblzma";
constexpr char kKVLibzstd[] = "libzstd";

// ---- Factories (null when memory for the coder object cannot be had) ----
//
// Encoders take the level as the library's own tool does (checked by the engine) and the
// bytes the input holds when known (-1 otherwise): LZMA and XZ take no larger dictionary
// than that, and a Zstandard frame records it. A decoder's `memberSize` is the uncompressed
// size the member declares (-1 unknown).

// bzip2 (ZIP method 12): blocks of level * 100 000 bytes. Decoders expand every stream of
// their input, one after another.
std::unique_ptr<KVStreamCoder> KVMakeBzip2Encoder(int32_t level);
std::unique_ptr<KVStreamCoder> KVMakeBzip2Decoder();

// LZMA (ZIP method 14): the ZIP header (LZMA SDK version, properties size 5, the five
// properties), then a raw LZMA1 stream with its end marker. The decoder takes streams with
// or without the end marker when the member size is known, with it otherwise.
std::unique_ptr<KVStreamCoder> KVMakeLzmaEncoder(int32_t preset, int64_t inputSize);
std::unique_ptr<KVStreamCoder> KVMakeLzmaDecoder(int64_t memberSize);

// XZ (ZIP method 95): .xz streams (LZMA2, CRC-64 check); decoders take concatenated streams
// and their padding.
std::unique_ptr<KVStreamCoder> KVMakeXzEncoder(int32_t preset, int64_t inputSize);
std::unique_ptr<KVStreamCoder> KVMakeXzDecoder();

// Zstandard (ZIP method 93): one frame with its checksum and, when the input size is known,
// its content size. `threads` workers (0: none, the calling thread alone) compress it. The
// decoder expands every frame of its input, skippable frames skipped.
std::unique_ptr<KVStreamCoder> KVMakeZstdEncoder(int32_t level, int64_t inputSize, int32_t threads);
std::unique_ptr<KVStreamCoder> KVMakeZstdDecoder();

#endif  // KV_ENGINES_STREAM_CODEC_H
