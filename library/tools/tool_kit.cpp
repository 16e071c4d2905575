// tool_kit.cpp - prototype arrays and the requests served from them.
#include "tools/tool_kit.h"

#include <new>
#include <utility>

#include "engines/copy_engines.h"
#include "engines/pk_engines.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"

namespace {

// How a prototype of each kind spawns its copy for a kit.
KVCompressor *SpawnPrototype(const KVCompressor &source) { return source.Spawn(KV_ENGINE_ANY); }
// The overloads share one name so that the array templates below can spawn any of the three kinds
// without knowing which they hold.
KVDecompressor *SpawnPrototype(const KVDecompressor &source) {
  return source.Spawn(KV_ENGINE_ANY);
}
// A storage spawn needs a name as well; a prototype carries an empty one, and MakeStorage supplies
// the real name later.
KVStorage *SpawnPrototype(const KVStorage &source) { return source.Spawn("", KV_STORAGE_ANY); }

// Arrays come from the storage layer's allocator, so that tests can make one fail.
template <typename T>
T **NewArray(size_t slots) {
  return static_cast<T **>(KVAllocate(slots * sizeof(T *)));
}

template <typename T>
size_t CountOf(T *const *array) {
  // A null array counts as 0, which lets AppendTo start a list that does not exist yet.
  size_t count = 0;
  if (array != nullptr) {
    while (array[count] != nullptr) ++count;
  }
  return count;
}

// A null-terminated array holding a fresh spawn of every prototype of `source`, or null
// when `source` is null or memory for the array is lacking. A failed spawn ends the array.
template <typename T>
T **CopyArray(T *const *source) {
  if (source == nullptr) return nullptr;
  size_t count = CountOf(source);
  T **copy = NewArray<T>(count + 1);
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    copy[i] = SpawnPrototype(*source[i]);
    // The null just stored is the end mark. If the second of three spawns fails, the copy holds
    // the first alone, and the slots after the null are never read.
    if (copy[i] == nullptr) break;
  }
  copy[count] = nullptr;
  return copy;
}

// Replaces `*array` by one slot longer ending in a spawn of `prototype`. Leaves the kit as
// it was when no memory can be had for the new array.
template <typename T>
void AppendTo(T **&array, const T &prototype) {
  size_t count = CountOf(array);
  // One slot is for the new spawn and one for the closing null: a list of 3 grows to 5 slots.
  T **grown = NewArray<T>(count + 2);
  if (grown == nullptr) return;
  // Only the pointers move. The prototypes themselves pass to the new array, so the old one is
  // released below without deleting them.
  for (size_t i = 0; i < count; ++i) grown[i] = array[i];
  // If this spawn fails, its null ends the list early and the kit holds the same prototypes as
  // before.
  grown[count] = SpawnPrototype(prototype);
  grown[count + 1] = nullptr;
  KVRelease(array);
  array = grown;
}

// A two-slot array holding a spawn of `prototype`, or null without memory.
template <typename T>
T **SingleArray(const T &prototype) {
  T **array = nullptr;
  AppendTo(array, prototype);
  return array;
}

template <typename T>
void DestroyArray(T **&array) {
  // The array owns its prototypes, so they are deleted before the slots that point to them.
  // Setting the pointer to null afterwards makes a repeated Release do nothing.
  if (array == nullptr) return;
  for (size_t i = 0; array[i] != nullptr; ++i) delete array[i];
  KVRelease(array);
  array = nullptr;
}

template <typename T>
T *FirstAccepting(T *const *array, int32_t code) {
  if (array == nullptr) return nullptr;
  // Order decides: when several prototypes accept a code, the one added first serves it. The kit
  // keeps no pointer to the object made, so it belongs to the caller.
  for (size_t i = 0; array[i] != nullptr; ++i) {
    if (T *made = array[i]->Spawn(code); made != nullptr) return made;
  }
  return nullptr;
}

}  // namespace

KVToolKit::KVToolKit() : compressors(nullptr), decompressors(nullptr), storages(nullptr) {}

// Delegating sets all three lists to null first; AppendTo and Release both rely on a list being
// either null or null-terminated.
KVToolKit::KVToolKit(const KVCompressor &compressor) : KVToolKit() {
  compressors = SingleArray(compressor);
}

KVToolKit::KVToolKit(const KVDecompressor &decompressor) : KVToolKit() {
  decompressors = SingleArray(decompressor);
}

KVToolKit::KVToolKit(const KVStorage &storage) : KVToolKit() { storages = SingleArray(storage); }

// Every prototype is spawned again rather than shared, because each kit deletes its own in
// Release.
KVToolKit::KVToolKit(const KVToolKit &other)
    : compressors(CopyArray(other.compressors)),
      decompressors(CopyArray(other.decompressors)),
      storages(CopyArray(other.storages)) {}

// The source is left with three null lists, an empty kit that can still be destroyed or added to.
KVToolKit::KVToolKit(KVToolKit &&other) noexcept
    : compressors(std::exchange(other.compressors, nullptr)),
      decompressors(std::exchange(other.decompressors, nullptr)),
      storages(std::exchange(other.storages, nullptr)) {}

KVToolKit &KVToolKit::operator=(const KVToolKit &other) {
  if (this != &other) {
    // The copy is complete before the move assignment releases this kit's old lists.
    KVToolKit copy(other);
    *this = std::move(copy);
  }
  return *this;
}

KVToolKit &KVToolKit::operator=(KVToolKit &&other) noexcept {
  // Without this test, moving a kit onto itself would destroy its lists in Release and leave it
  // empty.
  if (this != &other) {
    Release();
    compressors = std::exchange(other.compressors, nullptr);
    decompressors = std::exchange(other.decompressors, nullptr);
    storages = std::exchange(other.storages, nullptr);
  }
  return *this;
}

KVToolKit::~KVToolKit() { Release(); }

void KVToolKit::Release() {
  DestroyArray(compressors);
  DestroyArray(decompressors);
  DestroyArray(storages);
}

// The kit stores a spawn, not the argument, so a local object may be passed. Returning the kit
// lets calls be chained.
KVToolKit &KVToolKit::Add(const KVCompressor &compressor) {
  AppendTo(compressors, compressor);
  return *this;
}

KVToolKit &KVToolKit::Add(const KVDecompressor &decompressor) {
  AppendTo(decompressors, decompressor);
  return *this;
}

KVToolKit &KVToolKit::Add(const KVStorage &storage) {
  AppendTo(storages, storage);
  return *this;
}

KVCompressor *KVToolKit::MakeCompressor(int32_t typeCode) const {
  return FirstAccepting(compressors, typeCode);
}

KVDecompressor *KVToolKit::MakeDecompressor(int32_t typeCode) const {
  return FirstAccepting(decompressors, typeCode);
}

// The same first-match search as FirstAccepting, written out because a storage's Spawn takes the
// name as well as the code.
KVStorage *KVToolKit::MakeStorage(const char *name, int32_t typeCode) const {
  if (storages == nullptr) return nullptr;
  for (size_t i = 0; storages[i] != nullptr; ++i) {
    if (KVStorage *made = storages[i]->Spawn(name, typeCode); made != nullptr) return made;
  }
  return nullptr;
}

namespace {

template <typename A, typename B>
KVToolKit Sum(const A &first, const B &second) {
  // The type of the left operand picks the constructor: a prototype starts a one-entry kit, a kit
  // is copied. Either way the operand is unchanged, and its entries come before the second one's.
  KVToolKit kit(first);
  kit.Add(second);
  return kit;
}

}  // namespace

KVToolKit operator+(const KVCompressor &a, const KVCompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVCompressor &a, const KVDecompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVCompressor &a, const KVStorage &b) { return Sum(a, b); }
KVToolKit operator+(const KVDecompressor &a, const KVCompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVDecompressor &a, const KVDecompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVDecompressor &a, const KVStorage &b) { return Sum(a, b); }
KVToolKit operator+(const KVStorage &a, const KVCompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVStorage &a, const KVDecompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVStorage &a, const KVStorage &b) { return Sum(a, b); }
// With a kit on the left, each + copies the whole kit and spawns its prototypes anew, whereas Add
// extends a kit in place.
KVToolKit operator+(const KVToolKit &kit, const KVCompressor &b) { return Sum(kit, b); }
KVToolKit operator+(const KVToolKit &kit, const KVDecompressor &b) { return Sum(kit, b); }
KVToolKit operator+(const KVToolKit &kit, const KVStorage &b) { return Sum(kit, b); }

KVToolKit KVMakeCompressFileToolKit(int32_t level, int32_t windowBits, int32_t memoryLevel) {
  KVPkCompressor deflate(level, windowBits, memoryLevel);
  KVCopyCompressor copy;
  KVFile file("");
  // The deflate engine is placed first, so MakeCompressor asks it before the copy engine. The
  // three locals end with this function; the returned kit holds its own spawns of them.
  KVToolKit kit = deflate + copy;
  kit.Add(file);
  return kit;
}

KVToolKit KVMakeDecompressFileToolKit() {
  KVPkDecompressor inflate;
  KVCopyDecompressor copy;
  KVFile file("");
  // Same order as on the compressing side: the inflate engine is asked before the copy engine.
  KVToolKit kit = inflate + copy;
  kit.Add(file);
  return kit;
}
