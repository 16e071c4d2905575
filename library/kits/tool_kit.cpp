// tool_kit.cpp - prototype lists and the requests served from them.
#include "kits/tool_kit.h"

#include <new>
#include <utility>

#include "engines/copy_engines.h"
#include "engines/decrypting_engine.h"
#include "engines/encrypting_engine.h"
#include "engines/method_engines.h"
#include "engines/pk_engines.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"

namespace {

// How a prototype of each kind spawns its copy for a kit.
std::unique_ptr<KVCompressor> SpawnPrototype(const KVCompressor &source) {
  // These overloads give the list templates below one call for every kind. Spawn runs on the
  // object behind the base reference, so each prototype chooses the concrete type of its copy.
  return source.Spawn(KV_ENGINE_ANY);
}
std::unique_ptr<KVDecompressor> SpawnPrototype(const KVDecompressor &source) {
  return source.Spawn(KV_ENGINE_ANY);
}
std::unique_ptr<KVStorage> SpawnPrototype(const KVStorage &source) {
  return source.Spawn("", KV_STORAGE_ANY);
}

// A list holding a fresh spawn of every prototype of `source`; empty when memory for the
// list is lacking. A failed spawn ends the list.
template <typename T>
KVPrototypes<T> CopyList(const KVPrototypes<T> &source) {
  KVPrototypes<T> copy;
  if (source.empty()) return copy;
  try {
    // With all slots reserved up front, running out of memory can only happen here, before
    // anything has been spawned.
    copy.reserve(source.size());
  } catch (const std::bad_alloc &) {
    return copy;
  }
  for (const std::unique_ptr<T> &prototype : source) {
    std::unique_ptr<T> spawned = SpawnPrototype(*prototype);
    // Stopping here rather than skipping the prototype makes the copy an unbroken leading part of
    // the source: if the third of four fails, the copy holds the first two.
    if (spawned == nullptr) break;
    copy.push_back(std::move(spawned));  // reserved: does not allocate
  }
  return copy;
}

// Appends a spawn of `prototype` to `list`. The list is grown to exactly one more slot
// first; without memory for that the kit is left as it was.
template <typename T>
void AppendTo(KVPrototypes<T> &list, const T &prototype) {
  KVPrototypes<T> grown;
  try {
    // Growing happens in a separate vector, so a failure up to and including the spawn leaves the
    // kit's own list untouched.
    grown.reserve(list.size() + 1);
  } catch (const std::bad_alloc &) {
    return;
  }
  std::unique_ptr<T> spawned = SpawnPrototype(prototype);
  if (spawned == nullptr) return;
  // The kept prototypes move only after the spawn has succeeded. Moving them earlier would lose
  // them at the early return, since grown would be destroyed with them inside. The reserved size
  // covers them and the new one, so no push_back allocates.
  for (std::unique_ptr<T> &kept : list) grown.push_back(std::move(kept));
  grown.push_back(std::move(spawned));
  list = std::move(grown);
}

// Asks the prototypes in list order, which makes the order of additions the priority between
// engines that accept the same code. Null from Spawn, whatever its cause, passes the request to
// the next prototype.
template <typename T>
std::unique_ptr<T> FirstAccepting(const KVPrototypes<T> &list, int32_t code) {
  for (const std::unique_ptr<T> &prototype : list) {
    if (std::unique_ptr<T> made = prototype->Spawn(code); made != nullptr) return made;
  }
  return nullptr;
}

}  // namespace

KVToolKit::KVToolKit(const KVCompressor &compressor) { AppendTo(compressors, compressor); }

KVToolKit::KVToolKit(const KVDecompressor &decompressor) {
  AppendTo(decompressors, decompressor);
}

KVToolKit::KVToolKit(const KVStorage &storage) { AppendTo(storages, storage); }

KVToolKit::KVToolKit(const KVToolKit &other)
    : compressors(CopyList(other.compressors)),
      decompressors(CopyList(other.decompressors)),
      storages(CopyList(other.storages)) {}

KVToolKit &KVToolKit::operator=(const KVToolKit &other) {
  if (this != &other) {
    // The full copy is made before the old lists are given up, then moved in. Assigning the copy
    // directly as an lvalue would call this operator again without end.
    KVToolKit copy(other);
    *this = std::move(copy);
  }
  return *this;
}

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

std::unique_ptr<KVCompressor> KVToolKit::MakeCompressor(int32_t typeCode) const {
  return FirstAccepting(compressors, typeCode);
}

std::unique_ptr<KVDecompressor> KVToolKit::MakeDecompressor(int32_t typeCode) const {
  return FirstAccepting(decompressors, typeCode);
}

std::unique_ptr<KVStorage> KVToolKit::MakeStorage(const char *name, int32_t typeCode) const {
  // Storage needs its own loop because its Spawn also takes the name, which FirstAccepting has no
  // place for.
  for (const std::unique_ptr<KVStorage> &prototype : storages) {
    if (std::unique_ptr<KVStorage> made = prototype->Spawn(name, typeCode); made != nullptr) return made;
  }
  return nullptr;
}

namespace {

// When the first operand is a prototype, this picks the one-prototype constructor; when it is a
// kit, the copy constructor, so the operand itself stays unchanged.
template <typename A, typename B>
KVToolKit Sum(const A &first, const B &second) {
  KVToolKit kit(first);
  kit.Add(second);
  return kit;
}

}  // namespace

// Chained sums copy the kit at each further step: in a + b + c the spawns of a and b are spawned
// again before c is added. Add on an existing kit avoids those extra copies.
KVToolKit operator+(const KVCompressor &a, const KVCompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVCompressor &a, const KVDecompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVCompressor &a, const KVStorage &b) { return Sum(a, b); }
KVToolKit operator+(const KVDecompressor &a, const KVCompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVDecompressor &a, const KVDecompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVDecompressor &a, const KVStorage &b) { return Sum(a, b); }
KVToolKit operator+(const KVStorage &a, const KVCompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVStorage &a, const KVDecompressor &b) { return Sum(a, b); }
KVToolKit operator+(const KVStorage &a, const KVStorage &b) { return Sum(a, b); }
KVToolKit operator+(const KVToolKit &kit, const KVCompressor &b) { return Sum(kit, b); }
KVToolKit operator+(const KVToolKit &kit, const KVDecompressor &b) { return Sum(kit, b); }
KVToolKit operator+(const KVToolKit &kit, const KVStorage &b) { return Sum(kit, b); }

KVToolKit KVMakeCompressFileToolKit(int32_t level, int32_t windowBits, int32_t memoryLevel) {
  KVPkCompressor deflate(level, windowBits, memoryLevel);
  KVCopyCompressor copy;
  KVFile file("");
  // The kit holds spawns of these locals, so they may go out of scope on return. Deflate is added
  // first and is therefore asked first.
  KVToolKit kit = deflate + copy;
  kit.Add(file);
  return kit;
}

KVToolKit KVMakeDecompressFileToolKit() {
  KVPkDecompressor inflate;
  KVCopyDecompressor copy;
  KVFile file("");
  KVToolKit kit = inflate + copy;
  kit.Add(file);
  return kit;
}

KVToolKit KVMakeMethodCompressToolKit(int32_t method, int32_t level) {
  KVToolKit kit;
  // The requested method leads the list so that it is the first to be asked for KV_ENGINE_ANY.
  // Methods 0 and 8 are left to the copy and deflate engines below.
  if (method != 0 && method != 8 && KVMethodCompressor::Serves(method)) kit.Add(KVMethodCompressor(method, level));
  // The level belongs to the requested method, so deflate takes it only when it is that method:
  // method 8 at level 9 gives 9, while method 12 at level 9 leaves deflate at its default.
  const int32_t deflateLevel = method == 8 && level != KV_DEFAULT ? level : KVPkCompressor::kDefaultLevel;
  KVPkCompressor deflate(deflateLevel);
  KVCopyCompressor copy;
  // Method 0 puts the copy engine ahead of deflate for the same reason of priority.
  if (method == 0) kit.Add(copy).Add(deflate);
  else kit.Add(deflate).Add(copy);
  // The requested method is passed over because it already leads the list. For method 93, with all
  // methods served, the compressors end up as 93, deflate, copy, 12, 14, 95.
  for (int32_t other : kKVExtraMethods)
    if (other != method && KVMethodCompressor::Serves(other)) kit.Add(KVMethodCompressor(other));
  kit.Add(KVFile(""));
  return kit;
}

KVToolKit KVMakeMethodDecompressToolKit() {
  KVToolKit kit = KVMakeDecompressFileToolKit();
  for (int32_t method : kKVExtraMethods)
    if (KVMethodDecompressor::Serves(method)) kit.Add(KVMethodDecompressor(method));
  return kit;
}

KVToolKit KVMakeDecryptToolKit(const char *password, int32_t length) {
  KVToolKit kit = KVMakeMethodDecompressToolKit();
  // Added last, the decrypting engine is asked only when each engine before it has returned null.
  kit.Add(KVDecryptingDecompressor(password, length));
  return kit;
}

namespace {

// The cipher of a KV_CIPHER_... number (1 to 4).
KVCipher CipherOf(int32_t cipher) {
  // Number 3 has no case of its own and takes the default branch, as does a number outside 1 to 4.
  switch (cipher) {
    case 1: return KVCipher::kAes128;
    case 2: return KVCipher::kAes192;
    case 4: return KVCipher::kZipCrypto;
    default: return KVCipher::kAes256;
  }
}

}  // namespace

KVToolKit KVMakeEncryptCompressToolKit(int32_t method, int32_t level, const char *password, int32_t length,
                                       int32_t cipher) {
  // The encrypting engine must be added before the plain ones, since the first engine to accept a
  // code serves it.
  KVToolKit kit(KVEncryptingCompressor(password, length, CipherOf(cipher), method, level));
  const KVToolKit plain = KVMakeMethodCompressToolKit(method, level);
  // The plain kit keeps its prototypes; Add spawns each one again, in the same order. Its
  // decompressor list is empty, so only compressors and storages are carried over.
  for (const std::unique_ptr<KVCompressor> &compressor : plain.GetCompressors()) kit.Add(*compressor);
  for (const std::unique_ptr<KVStorage> &storage : plain.GetStorages()) kit.Add(*storage);
  return kit;
}
