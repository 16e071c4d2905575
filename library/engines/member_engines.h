// member_engines.h - the engine of a member's own method, made from the ZIP method number
// alone (a decrypting engine runs one over the data under its encryption), and the methods'
// names.
#ifndef KV_ENGINES_MEMBER_ENGINES_H
#define KV_ENGINES_MEMBER_ENGINES_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>

#include "engines/engine.h"

// A decompressor of the ZIP method `method`: 0 a KVCopyDecompressor, 8 a KVPkDecompressor,
// 12, 14, 93 and 95 a KVMethodDecompressor where this build serves the method. Null for any
// other method (99, AES, among them) or when memory cannot be had.
std::unique_ptr<KVDecompressor> KVMakeMemberDecompressor(int32_t method);

// The compressor that writes a member of ZIP method `method` at `level`, as a method kit
// would: 0 a KVCopyCompressor; 8 a KVPkCompressor (KV_DEFAULT: its default level 6); 12, 14,
// 93 and 95 a KVMethodCompressor (KV_DEFAULT: its library's default) where this build serves
// the method. Null for any other method or when memory cannot be had.
std::unique_ptr<KVCompressor> KVMakeMemberCompressor(int32_t method, int32_t level);

// The name of the ZIP method `method` as static text ("Stored", "Deflate", "bzip2", "AES
// encrypted"...), or null for a number that names no method; KVMethodName of kvzip32_ext.h
// gives it to clients.
const char *KVZipMethodName(int32_t method);

#endif  // KV_ENGINES_MEMBER_ENGINES_H
