// extension_api.cpp - the functions of kvzip32_ext.h. They are built into the static library
// only in effect: without the export macro they keep the hidden visibility of every other
// internal symbol, so libkvzip32.so does not offer them.
#include <memory>
#include <string>

#include "api/api_support.h"
#include "archive/archive.h"
#include "archive/archive_journal.h"
#include "archive/entry.h"
#include "archive/entry_list.h"
#include "archive/zip_format.h"
#include "engines/worker_pool.h"
#include "kvzip32_ext.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"
#include "storage/link_storage.h"
#include "storage/name.h"
#include "kits/expander.h"

static_assert(KV_MAX_PATTERN_LENGTH == KVExpander::kMaxPatternLength, "the extension header names the expander's limit");

using kvapi::Guarded;
using kvapi::GuardedVBString;

namespace {

VBString MakeVBString(const std::string &text) {
  return PlatVBStringAlloc(text.data(), static_cast<uint32_t>(text.size()));
}

// The rule of KVFile::RenameToBackup as Delete reaches it: the backup goes beside the file a
// link leads to, so that the link itself keeps naming the archive.
std::string BackupNameOf(const char *name) {
  KVFile probe(name);
  KVName backup(probe.IsLink() ? probe.ResolvedName().c_str() : name, KV_MIXED);
  backup.ChangeExtension(".bak");
  return backup.GetName();
}

}  // namespace

extern "C" {

int32_t KVCALL KVEntrySetComment(KVEntry *entry, const char *text) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] {
    return entry->SetComment(text != nullptr && *text != '\0' ? text : nullptr);
  });
}

int32_t KVCALL KVEntryGetFormatMethod(KVEntry *entry) { return entry->GetFormatMethod(); }
int32_t KVCALL KVEntryGetFormatFlags(KVEntry *entry) { return entry->GetFormatFlags(); }

VBString KVCALL KVEntryGetHostNameVB(KVEntry *entry, int32_t stripPath) {
  return GuardedVBString([&] { return MakeVBString(KVZipHostName(entry, stripPath != 0)); });
}

uint32_t KVCALL KVEntryGetUnixMode(KVEntry *entry) { return KVZipUnixMode(entry); }

int32_t KVCALL KVEntryGetUtcTime(KVEntry *entry, int64_t *seconds) {
  const std::string &extra = entry->GetFormatRecord().centralExtra;
  return KVZipExtendedTime(reinterpret_cast<const uint8_t *>(extra.data()), static_cast<int32_t>(extra.size()),
                           seconds)
             ? 1
             : 0;
}

KVEntry *KVCALL KVEntryListAddFile(KVEntryList *list, const char *name) {
  return Guarded<KVEntry *>(nullptr, [&] { return list->AddFile(name); });
}

KVEntry *KVCALL KVEntryListAddLink(KVEntryList *list, const char *name) {
  return Guarded<KVEntry *>(nullptr, [&] { return list->AddLink(name); });
}

int32_t KVCALL KVArchiveTest(KVArchive *archive, KVEntryList *list) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] { return archive->Test(list); });
}

int32_t KVCALL KVArchiveUpdate(KVArchive *archive, KVEntryList *members, KVEntryList *files) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] { return archive->Update(members, files); });
}

KVAPI int32_t KVCALL KVArchiveExtractTo(KVArchive *archive, KVEntryList *list, const char *folder) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->ExtractTo(list, folder); });
}

int32_t KVCALL KVArchiveSetStoreIncompressible(KVArchive *archive, int32_t on) {
  archive->SetStoreIncompressible(on != 0);
  return KV_SUCCESS;
}

int32_t KVCALL KVArchiveDeleteWithoutBackup(KVArchive *archive, KVEntryList *list, KVArchive *destination) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->DeleteWithoutBackup(list, destination); });
}

KVStorage *KVCALL newKVMemoryFor(KVStorage *storage) {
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

int32_t KVCALL KVDeflateThreadLimit(void) { return KVWorkerPool::kMaxThreads; }

int64_t KVCALL KVStorageGetSize64(KVStorage *storage) { return storage->GetSize(); }
int64_t KVCALL KVStorageTell64(KVStorage *storage) { return storage->Tell(); }
int32_t KVCALL KVStorageSeek64(KVStorage *storage, int64_t position) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->Seek(position); });
}

int64_t KVCALL KVEntryGetSize64(KVEntry *entry) {
  const KVStorage *storage = entry->GetStorage();
  return storage != nullptr ? storage->GetSize() : -1;
}
int64_t KVCALL KVEntryGetCompressedSize64(KVEntry *entry) { return entry->GetCompressedSize(); }
int64_t KVCALL KVEntryGetCompressedPosition64(KVEntry *entry) { return entry->GetCompressedPosition(); }

int64_t KVCALL KVArchiveGetSize64(KVArchive *archive) {
  const KVStorage *storage = archive->GetStorage();
  return storage != nullptr ? storage->GetSize() : -1;
}

int32_t KVCALL KVFileSetOpenForReading(KVStorage *storage, int32_t on) {
  auto *file = dynamic_cast<KVFile *>(storage);
  if (file == nullptr) return 0;
  file->SetOpenForReading(on != 0);
  return 1;
}

int32_t KVCALL KVFileSetHostName(KVStorage *storage, const char *hostName) {
  if (dynamic_cast<KVFile *>(storage) == nullptr && dynamic_cast<KVLink *>(storage) == nullptr) return 0;
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] {
    storage->SetHostName(hostName != nullptr ? hostName : "");
    return 1;
  });
}

VBString KVCALL KVFileBackupNameVB(const char *name) {
  return GuardedVBString([&] { return MakeVBString(BackupNameOf(name)); });
}

int32_t KVCALL KVFileBackupInTheWay(const char *name) {
  if (name == nullptr) return 0;
  return Guarded<int32_t>(0, [&] { return KVBackupNote::InTheWay(name, BackupNameOf(name)) ? 1 : 0; });
}

int32_t KVCALL KVFileChangeUnfinished(const char *name) {
  if (name == nullptr) return 0;
  return Guarded<int32_t>(0, [&] {
    KVFile probe(name);
    return KVArchiveJournal::Unfinished(&probe) ? 1 : 0;
  });
}

VBString KVCALL KVFileTemporaryNameVB(const char *name) {
  return GuardedVBString([&] {
    KVFile probe(name);
    return MakeVBString(KVFile::FreeReplacementName(probe.ResolvedName()));
  });
}

}  // extern "C"
