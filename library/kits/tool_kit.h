// tool_kit.h - sets of prototype objects from which new entries get their engines and
// storage objects.
//
// A KVToolKit holds three lists of prototypes: compressors, decompressors and storage
// objects (a list is empty when the kit has none of that kind). A request is
// handed to the prototypes of its kind in the order they were added, and the first one whose
// Spawn accepts the code makes the new object. Prototypes are never opened or run.
//
// Ownership: the kit owns its prototypes (std::unique_ptr in each list). Prototypes enter a
// kit only as fresh Spawn(-1) copies (storage: Spawn("", -1)) of the objects the caller
// passes; the caller keeps what it passed. What the Make... operations return belongs to the
// caller.
//
// Memory failures: the lists take their memory through the allocation seam. An addition
// that cannot get a longer list leaves the kit as it was; a copy or a construction that
// cannot leaves that list empty. A prototype whose Spawn fails ends its list there (and
// adds nothing). The kit reports nothing itself; callers see the null a Make... returns.
#ifndef KV_KITS_TOOL_KIT_H
#define KV_KITS_TOOL_KIT_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>
#include <vector>

#include "engines/engine.h"
#include "storage/allocation.h"
#include "storage/storage.h"

// One kind's prototypes, in the order they were added.
template <typename T>
using KVPrototypes = std::vector<std::unique_ptr<T>, KVSeamAllocator<std::unique_ptr<T>>>;

class KVToolKit {
 public:
  // An empty kit: all three lists empty.
  KVToolKit() = default;
  // A kit with one prototype spawned from the argument (code -1; storage: name "" and type
  // -1); the other two lists are empty.
  explicit KVToolKit(const KVCompressor &compressor);
  explicit KVToolKit(const KVDecompressor &decompressor);
  explicit KVToolKit(const KVStorage &storage);
  // A copy: every prototype of `other` is spawned afresh with -1 (storage: "" and -1), so a
  // deflate prototype carrying an option comes out with option 0. Empty lists stay empty.
  KVToolKit(const KVToolKit &other);
  KVToolKit(KVToolKit &&other) noexcept = default;
  KVToolKit &operator=(const KVToolKit &other);
  KVToolKit &operator=(KVToolKit &&other) noexcept = default;
  // Destroys every prototype through its virtual destructor.
  ~KVToolKit() = default;

  // Appends a prototype spawned from the argument (as in the constructors) after those
  // already there. Returns the kit itself, so that additions can be chained.
  KVToolKit &Add(const KVCompressor &compressor);
  KVToolKit &Add(const KVDecompressor &decompressor);
  KVToolKit &Add(const KVStorage &storage);
  KVToolKit &operator+=(const KVCompressor &compressor) { return Add(compressor); }
  KVToolKit &operator+=(const KVDecompressor &decompressor) { return Add(decompressor); }
  KVToolKit &operator+=(const KVStorage &storage) { return Add(storage); }

  // The first non-null result of the prototypes' Spawn(typeCode), in order; null when the
  // kit has no prototype of that kind or none accepts.
  std::unique_ptr<KVCompressor> MakeCompressor(int32_t typeCode) const;
  std::unique_ptr<KVDecompressor> MakeDecompressor(int32_t typeCode) const;
  // The same over the storage prototypes with Spawn(name, typeCode) (1 disk file, 0 memory,
  // -1 any).
  std::unique_ptr<KVStorage> MakeStorage(const char *name, int32_t typeCode) const;

  // The prototypes of each kind; they stay owned by the kit.
  const KVPrototypes<KVCompressor> &GetCompressors() const { return compressors; }
  const KVPrototypes<KVDecompressor> &GetDecompressors() const { return decompressors; }
  const KVPrototypes<KVStorage> &GetStorages() const { return storages; }

 private:
  KVPrototypes<KVCompressor> compressors;
  KVPrototypes<KVDecompressor> decompressors;
  KVPrototypes<KVStorage> storages;
};

// Sums of two prototypes, for each of the nine pairs of kinds: a new kit built from the
// first argument with the second added to it. Two of the same kind land in one array, in
// argument order.
KVToolKit operator+(const KVCompressor &first, const KVCompressor &second);
KVToolKit operator+(const KVCompressor &first, const KVDecompressor &second);
KVToolKit operator+(const KVCompressor &first, const KVStorage &second);
KVToolKit operator+(const KVDecompressor &first, const KVCompressor &second);
KVToolKit operator+(const KVDecompressor &first, const KVDecompressor &second);
KVToolKit operator+(const KVDecompressor &first, const KVStorage &second);
KVToolKit operator+(const KVStorage &first, const KVCompressor &second);
KVToolKit operator+(const KVStorage &first, const KVDecompressor &second);
KVToolKit operator+(const KVStorage &first, const KVStorage &second);
// A kit with a prototype added, leaving `kit` unchanged.
KVToolKit operator+(const KVToolKit &kit, const KVCompressor &prototype);
KVToolKit operator+(const KVToolKit &kit, const KVDecompressor &prototype);
KVToolKit operator+(const KVToolKit &kit, const KVStorage &prototype);

// The compress-file tool kit: compressors KVPkCompressor(level, windowBits, memoryLevel)
// then KVCopyCompressor; no decompressors; one storage prototype, a KVFile named "".
// The settings are passed on unchanged (map -2 to the defaults before calling).
KVToolKit KVMakeCompressFileToolKit(int32_t level, int32_t windowBits, int32_t memoryLevel);
// The decompress-file tool kit: decompressors KVPkDecompressor (option 0) then
// KVCopyDecompressor; no compressors; one storage prototype, a KVFile named "".
KVToolKit KVMakeDecompressFileToolKit();

// The ZIP methods beyond stored and deflate that a build may serve (each library is
// optional at build time), in the order the method kits hold their engines: bzip2, LZMA,
// Zstandard, XZ.
inline constexpr int32_t kKVExtraMethods[] = {12, 14, 93, 95};

// The method compress kit: for a `method` other than 0 and 8, the method's compressor at
// `level` first (KVMethodCompressor; left out when the build does not serve the method);
// then KVPkCompressor (at `level` for method 8, else at its default level 6) and
// KVCopyCompressor, KVCopyCompressor first for method 0; then a KVMethodCompressor at its
// library's default level for every other method the build serves; no decompressors; one
// storage prototype, a KVFile named "". `level` is KV_DEFAULT (-2) or the method's own
// level, passed on unchanged; the kit's first compressor answers KV_ENGINE_ANY.
KVToolKit KVMakeMethodCompressToolKit(int32_t method, int32_t level);
// The method decompress kit: decompressors KVPkDecompressor (option 0), KVCopyDecompressor,
// then a KVMethodDecompressor for each method of kKVExtraMethods the build serves; no
// compressors; one storage prototype, a KVFile named "".
KVToolKit KVMakeMethodDecompressToolKit();

// The decrypt kit: the method decompress kit with a KVDecryptingDecompressor made with
// `length` bytes of `password` added after its decompressors; encrypted members (type code
// 99) get it, every other member what the method decompress kit gives. The prototype keeps
// its own copy of the password (wiped when it goes); the caller's bytes are not kept.
// `length` is 0 or more.
KVToolKit KVMakeDecryptToolKit(const char *password, int32_t length);
// The encrypt compress kit: a KVEncryptingCompressor first (made with the password, the
// cipher and `method` and `level` as for KVMakeMethodCompressToolKit), which answers
// KV_ENGINE_ANY, so files added to a list with the kit are encrypted; then the compressors
// and the storage prototype of KVMakeMethodCompressToolKit(method, level), which members
// read into such a list get by their method. `cipher` is one of KV_CIPHER_AES128 (1),
// KV_CIPHER_AES192 (2), KV_CIPHER_AES256 (3) and KV_CIPHER_ZIPCRYPTO (4); the caller checks it.
KVToolKit KVMakeEncryptCompressToolKit(int32_t method, int32_t level, const char *password, int32_t length,
                                       int32_t cipher);

#endif  // KV_KITS_TOOL_KIT_H
