// zlib_memory.cpp - zlib's zalloc and zfree over KVAllocate and KVRelease.
#include "engines/zlib_memory.h"

#include <cstddef>
#include <cstdint>

#include "storage/allocation.h"

namespace {

voidpf Allocate(voidpf, uInt items, uInt size) {
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return KVAllocate(static_cast<size_t>(items) * size);
}

void Release(voidpf, voidpf block) { KVRelease(block); }

}  // namespace

void KVUseLibraryMemory(z_stream &stream) {
  stream.zalloc = Allocate;
  stream.zfree = Release;
  stream.opaque = Z_NULL;
}
