// inflate_backend.h - KVInflateBackend: the raw deflate decoder behind KVPkDecompressor.
//
// The decoder is chosen when the library is built: ISA-L's igzip (KVZIP_WITH_ISAL), which
// inflates about twice as fast as zlib on this kind of machine, or zlib. Both decode the
// same streams (raw deflate, no header or trailer, a 32 KB window) and neither checks a
// CRC; the storage objects keep the CRC of what is written.
//
// The decoder keeps its own window, so the caller may hand it the same output room again
// after each call (the decompressor passes the output storage object's buffer every time).
#ifndef KV_ENGINES_INFLATE_BACKEND_H
#define KV_ENGINES_INFLATE_BACKEND_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>
#include <span>

class KVInflateBackend {
 public:
  enum class Result {
    kMore,   // the stream goes on: give more input or more room
    kEnd,    // the final block is decoded and all its bytes are out
    kError,  // the stream is not deflate data (or the decoder could not be made)
  };

  // Makes the decoder for one stream. When memory is lacking the object still exists,
  // Ready() is false and every Inflate is an error that moves nothing.
  KVInflateBackend();
  ~KVInflateBackend();
  KVInflateBackend(const KVInflateBackend &) = delete;
  KVInflateBackend &operator=(const KVInflateBackend &) = delete;

  bool Ready() const;

  // Decodes from the front of `input` into the front of `output`, then drops from each span
  // what it used: `input` keeps the bytes not yet taken, `output` the room not yet filled.
  // A call may take input without filling any room (a block header split across inputs);
  // a call that moves nothing at all means the decoder needs what it was not given.
  Result Inflate(std::span<const uint8_t> &input, std::span<uint8_t> &output);

  // "ISA-L" or "zlib": the decoder this build uses.
  static const char *Name();

 private:
  struct State;
  std::unique_ptr<State> state;
};

#endif  // KV_ENGINES_INFLATE_BACKEND_H
