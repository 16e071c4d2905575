// zlib_memory.h - zlib's memory through the library's allocation services.
//
// The deflate engines give every zlib stream these memory functions, so that what zlib
// allocates for its state is the library's like any other allocation: the test seam of
// storage/allocation.h counts it and can refuse it, and a refusal, like a real shortage,
// reaches the engine as Z_MEM_ERROR, which it reports as KV_MEMORY_ALLOCATION_FAILURE.
#ifndef KV_ENGINES_ZLIB_MEMORY_H
#define KV_ENGINES_ZLIB_MEMORY_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <zlib.h>

// Points the stream's zalloc and zfree at KVAllocate and KVRelease. Called on a zeroed stream
// before deflateInit2 (or inflateInit2).
void KVUseLibraryMemory(z_stream &stream);

#endif  // KV_ENGINES_ZLIB_MEMORY_H
