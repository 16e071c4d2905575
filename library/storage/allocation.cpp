// allocation.cpp - plain allocation with a test seam that can make chosen calls fail.
#include "storage/allocation.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
// zlib allocates through here on the deflate engines' worker threads too, so the seam's
// counts are shared under a lock; while the seam is off an allocation only reads the flag.
std::atomic<bool> seamOn{false};
std::mutex seamMutex;
int32_t successesLeft = -1;  // negative: the seam is off
int32_t failuresLeft = 0;
int32_t refused = 0;  // since the last KVFailAllocations

// True when this allocation must fail because a test asked for it.
bool FailThisOne() {
  if (!seamOn.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(seamMutex);
  if (successesLeft < 0) return false;
  if (successesLeft > 0) {
    --successesLeft;
    return false;
  }
  if (failuresLeft > 0 && --failuresLeft == 0) {
    successesLeft = -1;
    seamOn.store(false, std::memory_order_release);
  }
  ++refused;
  return true;
}
}  // namespace

void *KVAllocate(size_t size) {
  if (FailThisOne()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void *KVAllocateZeroed(size_t size) {
  if (FailThisOne()) return nullptr;
  return std::calloc(size == 0 ? 1 : size, 1);
}

void *KVReallocate(void *block, size_t size) {
  if (FailThisOne()) return nullptr;
  return std::realloc(block, size == 0 ? 1 : size);
}

void KVRelease(void *block) { std::free(block); }

char *KVCopyText(const char *text) {
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  char *copy = static_cast<char *>(KVAllocate(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

bool KVAllocationRefused() { return FailThisOne(); }

int32_t KVAllocationsRefused() {
  std::lock_guard<std::mutex> lock(seamMutex);
  return refused;
}

void KVFailAllocations(int32_t successes, int32_t failures) {
  std::lock_guard<std::mutex> lock(seamMutex);
  successesLeft = successes;
  failuresLeft = failures > 0 ? failures : 1;
  refused = 0;
  seamOn.store(successes >= 0, std::memory_order_release);
}
