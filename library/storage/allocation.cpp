// allocation.cpp - plain allocation with a test seam that can make chosen calls fail.
#include "storage/allocation.h"

#include <cstdlib>
#include <cstring>

namespace {
int32_t successesLeft = -1;  // negative: the seam is off
int32_t failuresLeft = 0;

// True when this allocation must fail because a test asked for it.
bool FailThisOne() {
  if (successesLeft < 0) return false;
  if (successesLeft > 0) {
    --successesLeft;
    return false;
  }
  if (failuresLeft > 0 && --failuresLeft == 0) successesLeft = -1;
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

void KVFailAllocations(int32_t successes, int32_t failures) {
  successesLeft = successes;
  failuresLeft = failures > 0 ? failures : 1;
}
