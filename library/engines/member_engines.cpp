// member_engines.cpp - engines made from a ZIP method number, and the methods' names.
#include "engines/member_engines.h"

#include "engines/copy_engines.h"
#include "engines/method_engines.h"
#include "engines/pk_engines.h"
#include "storage/allocation.h"

// Maps a ZIP method number to a new engine that the caller owns, or to a printable name. Stored
// (0) and deflate (8) have engines of their own, and any other number goes to the shared method
// engine if its Serves accepts it. A null engine means either an unserved method or no memory for
// the object, so callers that must tell these apart need a check of their own.
std::unique_ptr<KVDecompressor> KVMakeMemberDecompressor(int32_t method) {
  switch (method) {
    case 0: return KVMakeOwned<KVCopyDecompressor>();
    case 8: return KVMakeOwned<KVPkDecompressor>();
    default:
      if (!KVMethodDecompressor::Serves(method)) return nullptr;
      return KVMakeOwned<KVMethodDecompressor>(method);
  }
}

std::unique_ptr<KVCompressor> KVMakeMemberCompressor(int32_t method, int32_t level) {
  switch (method) {
    case 0: return KVMakeOwned<KVCopyCompressor>();
    // Only deflate has KV_DEFAULT replaced here; the method engine below receives it unchanged,
    // and stored drops the level.
    case 8: return KVMakeOwned<KVPkCompressor>(level == KV_DEFAULT ? KVPkCompressor::kDefaultLevel : level);
    default:
      if (!KVMethodCompressor::Serves(method)) return nullptr;
      return KVMakeOwned<KVMethodCompressor>(method, level);
  }
}

// A name doesn't imply an engine: the makers decide that separately. The strings are literals, so
// nobody frees them.
const char *KVZipMethodName(int32_t method) {
  switch (method) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 2: return "Reduced (factor 1)";
    case 3: return "Reduced (factor 2)";
    case 4: return "Reduced (factor 3)";
    case 5: return "Reduced (factor 4)";
    case 6: return "Imploded";
    case 7: return "Tokenized";
    case 8: return "Deflate";
    case 9: return "Deflate64";
    case 10: return "DCL Imploded";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77 z";
    case 20: return "Zstandard (method 20)";
    case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES encrypted";
    // Numbers without a name, such as 11 or 13, give null, which callers must check before
    // printing.
    default: return nullptr;
  }
}
