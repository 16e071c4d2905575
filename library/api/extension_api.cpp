// extension_api.cpp - the functions of kvzip32_ext.h, the companion interface: exported by
// libkvzip32.so (KVAPI) beside those of kvzip32.h, and held by the static library.
#include <memory>
#include <string>

#include "api/api_support.h"
#include "archive/archive.h"
#include "archive/entry.h"
#include "archive/entry_list.h"
#include "archive/zip_format.h"
#include "engines/worker_pool.h"
#include "kvzip32_ext.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"
#include "storage/link_storage.h"
#include "kits/expander.h"

static_assert(KV_MAX_PATTERN_LENGTH == KVExpander::kMaxPatternLength, "the extension header names the expander's limit");

using kvapi::Guarded;
using kvapi::GuardedVBString;

namespace {

VBString MakeVBString(const std::string &text) {
  return PlatVBStringAlloc(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

extern "C" {

KVAPI int32_t KVCALL KVEntrySetComment(KVEntry *entry, const char *text) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] {
    return entry->SetComment(text != nullptr && *text != '\0' ? text : nullptr);
  });
}

KVAPI int32_t KVCALL KVEntryGetFormatMethod(KVEntry *entry) { return entry->GetFormatMethod(); }
KVAPI int32_t KVCALL KVEntryGetFormatFlags(KVEntry *entry) { return entry->GetFormatFlags(); }

KVAPI VBString KVCALL KVEntryGetHostNameVB(KVEntry *entry, int32_t stripPath) {
  return GuardedVBString([&] { return MakeVBString(KVZipHostName(entry, stripPath != 0)); });
}

KVAPI uint32_t KVCALL KVEntryGetUnixMode(KVEntry *entry) { return KVZipUnixMode(entry); }

KVAPI int32_t KVCALL KVEntryGetUtcTime(KVEntry *entry, int64_t *seconds) {
  const std::string &extra = entry->GetFormatRecord().centralExtra;
  return KVZipExtendedTime(reinterpret_cast<const uint8_t *>(extra.data()), static_cast<int32_t>(extra.size()),
                           seconds)
             ? 1
             : 0;
}

KVAPI KVEntry *KVCALL KVEntryListAddFile(KVEntryList *list, const char *name) {
  return Guarded<KVEntry *>(nullptr, [&] { return list->AddFile(name); });
}

KVAPI KVEntry *KVCALL KVEntryListAddLink(KVEntryList *list, const char *name) {
  return Guarded<KVEntry *>(nullptr, [&] { return list->AddLink(name); });
}

KVAPI int32_t KVCALL KVArchiveTest(KVArchive *archive, KVEntryList *list) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] { return archive->Test(list); });
}

KVAPI int32_t KVCALL KVArchiveUpdate(KVArchive *archive, KVEntryList *members, KVEntryList *files) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] { return archive->Update(members, files); });
}

KVAPI int32_t KVCALL KVArchiveSetStoreIncompressible(KVArchive *archive, int32_t on) {
  archive->SetStoreIncompressible(on != 0);
  return KV_SUCCESS;
}

KVAPI int32_t KVCALL KVArchiveDeleteWithoutBackup(KVArchive *archive, KVEntryList *list, KVArchive *destination) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->DeleteWithoutBackup(list, destination); });
}

KVAPI KVStorage *KVCALL newKVMemoryFor(KVStorage *storage) {
  return Guarded<KVStorage *>(nullptr, [&]() -> KVStorage * {
    std::unique_ptr<KVMemory> memory =
        KVMakeOwned<KVMemory>(storage->GetName(), nullptr, 0, storage->Name().GetCaseMode());
    if (memory == nullptr) return nullptr;
    memory->SetSize(storage->GetSize());
    memory->TimeDate() = storage->TimeDate();
    memory->Attributes() = storage->Attributes();
    return memory.release();
  });
}

KVAPI int32_t KVCALL KVDeflateThreadLimit(void) { return KVWorkerPool::kMaxThreads; }

KVAPI int64_t KVCALL KVStorageGetSize64(KVStorage *storage) { return storage->GetSize(); }
KVAPI int64_t KVCALL KVStorageTell64(KVStorage *storage) { return storage->Tell(); }
KVAPI int32_t KVCALL KVStorageSeek64(KVStorage *storage, int64_t position) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->Seek(position); });
}

KVAPI int64_t KVCALL KVEntryGetSize64(KVEntry *entry) {
  const KVStorage *storage = entry->GetStorage();
  return storage != nullptr ? storage->GetSize() : -1;
}
KVAPI int64_t KVCALL KVEntryGetCompressedSize64(KVEntry *entry) { return entry->GetCompressedSize(); }
KVAPI int64_t KVCALL KVEntryGetCompressedPosition64(KVEntry *entry) { return entry->GetCompressedPosition(); }

KVAPI int64_t KVCALL KVArchiveGetSize64(KVArchive *archive) {
  const KVStorage *storage = archive->GetStorage();
  return storage != nullptr ? storage->GetSize() : -1;
}

KVAPI int32_t KVCALL KVFileSetOpenForReading(KVStorage *storage, int32_t on) {
  auto *file = dynamic_cast<KVFile *>(storage);
  if (file == nullptr) return 0;
  file->SetOpenForReading(on != 0);
  return 1;
}

KVAPI int32_t KVCALL KVFileSetHostName(KVStorage *storage, const char *hostName) {
  if (dynamic_cast<KVFile *>(storage) == nullptr && dynamic_cast<KVLink *>(storage) == nullptr) return 0;
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] {
    storage->SetHostName(hostName != nullptr ? hostName : "");
    return 1;
  });
}

}  // extern "C"
