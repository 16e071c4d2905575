// attributes.h - KVAttributes: a storage object's fifteen attribute flags, bits 0 to 14 of
// one word: read-only (0), system (1), hidden (2), archive (3), a flag that disk files use
// at close (4: write no attributes), bits 5 to 13 carried without meaning, directory (14).
// Bits 15 to 31 are never kept or reported.
#ifndef KV_STORAGE_ATTRIBUTES_H
#define KV_STORAGE_ATTRIBUTES_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>

class KVAttributes {
 public:
  enum Flag : int32_t {
    kReadOnly = 0,
    kSystem = 1,
    kHidden = 2,
    kArchive = 3,
    kNoAttributes = 4,
    kDirectory = 14,
  };
  static constexpr uint32_t kFlagMask = 0x7FFF;

  KVAttributes() = default;

  // The flags as a value 0 to 0x7FFF.
  int32_t PackedAttributes() const { return static_cast<int32_t>(flags & kFlagMask); }
  // Sets every flag from the same bit of `packed`; bits 15 and up are ignored.
  void SetFromPackedAtts(int32_t packed) { flags = static_cast<uint32_t>(packed) & kFlagMask; }
  // All flags clear.
  void Clear() { flags = 0; }

  bool Get(Flag flag) const { return (flags >> flag) & 1u; }
  void Set(Flag flag, bool on) {
    if (on)
      flags |= 1u << flag;
    else
      flags &= ~(1u << flag);
  }

  // The five tests answer -1 (Visual Basic's True) or 0.
  int32_t ReadOnly() const { return Get(kReadOnly) ? -1 : 0; }
  int32_t System() const { return Get(kSystem) ? -1 : 0; }
  int32_t Hidden() const { return Get(kHidden) ? -1 : 0; }
  int32_t Archive() const { return Get(kArchive) ? -1 : 0; }
  int32_t Directory() const { return Get(kDirectory) ? -1 : 0; }

  uint32_t flags = 0;  // bits 0 to 14 only
};

#endif  // KV_STORAGE_ATTRIBUTES_H
