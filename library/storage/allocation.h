// allocation.h - the library's memory services, and the one place where running out of
// memory is decided.
//
// Every allocation whose failure the library reports goes through this header: blocks
// (KVAllocate and its kin, null on failure, freed with KVRelease or owned by a KVBlock),
// objects (KVMakeOwned, a std::unique_ptr that is null on failure) and the tables of the
// passes that fall back to a slower way when memory is short (KVSeamAllocator, which throws
// std::bad_alloc for its container to undo). A null result becomes the documented status of
// the operation that needed the memory; nothing is thrown for it. A std::bad_alloc from
// elsewhere (a std::string, say) is caught at the C boundary (api/api_support.h), where it
// becomes the function's failure value.
//
// A test seam, KVFailAllocations, counts all of them alike and can make a chosen one fail.
#ifndef KV_STORAGE_ALLOCATION_H
#define KV_STORAGE_ALLOCATION_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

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
// allocations fail (KVAllocate, KVAllocateZeroed, KVReallocate, KVCopyText, KVMakeOwned and
// KVSeamAllocator all count). A negative `successes` turns the seam off, which is the
// initial state.
void KVFailAllocations(int32_t successes, int32_t failures = 1);
// The seam's verdict on one allocation about to be made (and counted): true when it must fail.
bool KVAllocationRefused();
// The allocations the seam refused since the last KVFailAllocations: 0 tells a test that the
// code under test made no more than `successes` allocations.
int32_t KVAllocationsRefused();

// Frees a block of KVAllocate and its kin; the deleter of KVBlock.
struct KVBlockRelease {
  void operator()(void *block) const { KVRelease(block); }
};
// An owned block of KVAllocate, KVReallocate or KVCopyText.
template <typename T>
using KVBlock = std::unique_ptr<T, KVBlockRelease>;

// A new T made from `arguments`, owned by the result; null when memory cannot be had (or
// the seam refuses it). A constructor that throws still throws.
template <typename T, typename... Arguments>
std::unique_ptr<T> KVMakeOwned(Arguments &&...arguments) {
  if (KVAllocationRefused()) return nullptr;
  // An aggregate is made with braces: not every compiler the fuzz target is built with takes
  // parentheses for one yet.
  if constexpr (std::is_aggregate_v<T>)
    return std::unique_ptr<T>(new (std::nothrow) T{std::forward<Arguments>(arguments)...});
  else
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Arguments>(arguments)...));
}

// A standard allocator over KVAllocate: a failure (or the seam's refusal) throws
// std::bad_alloc, so that a container leaves itself as it was. For tables whose user catches
// that and goes on another way.
template <typename T>
struct KVSeamAllocator {
  using value_type = T;
  KVSeamAllocator() = default;
  template <typename U>
  KVSeamAllocator(const KVSeamAllocator<U> &) noexcept {}
  T *allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void *block = KVAllocate(count * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T *>(block);
  }
  void deallocate(T *block, size_t) noexcept { KVRelease(block); }
  template <typename U>
  bool operator==(const KVSeamAllocator<U> &) const noexcept {
    return true;
  }
};

#endif  // KV_STORAGE_ALLOCATION_H
