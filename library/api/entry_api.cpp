// entry_api.cpp - the exported functions of the entry family (KVEntry): construction, the
// owned objects, directory values, comment, marks, the duplicate test and the ratio.
#include "api/api_support.h"
#include "archive/entry.h"
#include "archive/entry_list.h"
#include "engines/engine.h"
#include "kvzip32.h"
#include "storage/storage.h"

using kvapi::Guarded;
using kvapi::GuardedVB;

extern "C" {

// On success the entry owns the three objects; when it cannot be allocated they stay the
// caller's.
KVAPI KVEntry *KVCALL newKVEntry(KVEntryList *list, KVStorage *storage, KVCompressor *compressor,
                                 KVDecompressor *decompressor) {
  return Guarded<KVEntry *>(nullptr, [&]() -> KVEntry * {
    std::unique_ptr<KVStorage> ownedStorage(storage);
    std::unique_ptr<KVCompressor> ownedCompressor(compressor);
    std::unique_ptr<KVDecompressor> ownedDecompressor(decompressor);
    // KVMakeOwned moves from the three only once the entry's memory is there.
    std::unique_ptr<KVEntry> entry = KVMakeOwned<KVEntry>(
        list, std::move(ownedStorage), std::move(ownedCompressor), std::move(ownedDecompressor));
    if (entry == nullptr) {
      ownedStorage.release();
      ownedCompressor.release();
      ownedDecompressor.release();
    }
    return entry.release();
  });
}

KVAPI void KVCALL deleteKVEntry(KVEntry *entry) { kvapi::Destroy(entry); }

KVAPI KVEntry *KVCALL KVEntryGetNextEntry(KVEntry *entry) { return entry->GetNextEntry(); }

KVAPI KVStorage *KVCALL KVEntryGetStorage(KVEntry *entry) { return entry->GetStorage(); }
KVAPI KVCompressor *KVCALL KVEntryGetCompressor(KVEntry *entry) {
  return entry->GetCompressor();
}
KVAPI KVDecompressor *KVCALL KVEntryGetDecompressor(KVEntry *entry) {
  return entry->GetDecompressor();
}
// The entry takes over the new object; the client takes back the one it replaces.
KVAPI KVEntry *KVCALL KVEntrySetStorage(KVEntry *entry, KVStorage *storage) {
  entry->SetStorage(std::unique_ptr<KVStorage>(storage)).release();
  return entry;
}
KVAPI KVEntry *KVCALL KVEntrySetCompressor(KVEntry *entry, KVCompressor *compressor) {
  entry->SetCompressor(std::unique_ptr<KVCompressor>(compressor)).release();
  return entry;
}
KVAPI KVEntry *KVCALL KVEntrySetDecompressor(KVEntry *entry, KVDecompressor *decompressor) {
  entry->SetDecompressor(std::unique_ptr<KVDecompressor>(decompressor)).release();
  return entry;
}

// 2147483647 for a size or position past it (kvzip32_ext.h has the true values).
KVAPI int32_t KVCALL KVEntryGetCompressedSize(KVEntry *entry) {
  return kvapi::Clamp32(entry->GetCompressedSize());
}
KVAPI int32_t KVCALL KVEntryGetCompressedPosition(KVEntry *entry) {
  return kvapi::Clamp32(entry->GetCompressedPosition());
}
KVAPI uint32_t KVCALL KVEntryGetCrc32(KVEntry *entry) { return entry->GetCrc32(); }

KVAPI const char *KVCALL KVEntryGetComment(KVEntry *entry) { return entry->GetComment(); }
KVAPI VBString KVCALL KVEntryGetCommentVB(KVEntry *entry) {
  return GuardedVB([&] { return entry->GetComment(); });
}

KVAPI KVEntry *KVCALL KVEntrySetMark(KVEntry *entry) { return entry->SetMark(); }
KVAPI KVEntry *KVCALL KVEntryClearMark(KVEntry *entry) { return entry->ClearMark(); }
KVAPI KVEntry *KVCALL KVEntrySetMarkState(KVEntry *entry, int32_t state) {
  return entry->SetMarkState(state);
}
KVAPI int32_t KVCALL KVEntryGetMark(KVEntry *entry) {
  return static_cast<int32_t>(entry->GetMark());
}

KVAPI int32_t KVCALL KVEntryDuplicate(KVEntry *entry, KVEntryList *list) {
  return Guarded<int32_t>(0, [&] { return entry->Duplicate(list); });
}
KVAPI int32_t KVCALL KVEntryCompressionRatio(KVEntry *entry) {
  return Guarded<int32_t>(-1, [&] { return entry->CompressionRatio(); });
}

}  // extern "C"
