// allocation.h - the storage layer's memory services: plain C allocation that reports
// failure as a null result (nothing is thrown), and a seam that lets a test make a chosen
// allocation fail.
//
// Blocks from KVAllocate, KVReallocate and KVCopyText are freed with KVRelease.
#ifndef KV_STORAGE_ALLOCATION_H
#define KV_STORAGE_ALLOCATION_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstddef>
#include <cstdint>

// malloc; null on failure (or when the test seam says so).
void *KVAllocate(size_t size);
// calloc: `size` zero bytes; null on failure.
void *KVAllocateZeroed(size_t size);
// realloc (a null block is allocated); null on failure, and then `block` is still valid.
void *KVReallocate(void *block, size_t size);
// free; null is ignored.
void KVRelease(void *block);
// A new copy of `text` (null counts as ""); null when no memory could be had.
char *KVCopyText(const char *text);

// Test seam: after `successes` more successful allocations, the following `failures`
// allocations fail (KVAllocate, KVReallocate and KVCopyText all count). A negative
// `successes` turns the seam off, which is the initial state.
void KVFailAllocations(int32_t successes, int32_t failures = 1);

#endif  // KV_STORAGE_ALLOCATION_H
