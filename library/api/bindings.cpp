// bindings.cpp - the conveniences for Visual Basic and Delphi clients: directory-entry
// records read from and written to entries, path helpers, the notice text and the
// expander's next name, each returning text as a new VBString.
#include "api/api_support.h"
#include "archive/entry.h"
#include "archive/entry_list.h"
#include "engines/copy_engines.h"
#include "engines/pk_engines.h"
#include "kvzip32.h"
#include "storage/file_storage.h"
#include "storage/name.h"
#include "storage/storage.h"
#include "kits/expander.h"

using kvapi::Guarded;
using kvapi::GuardedVB;

namespace {

constexpr uint8_t kFlagSet = 0xFF;

uint8_t FlagByte(const KVAttributes &attributes, KVAttributes::Flag flag) {
  return attributes.Get(flag) ? kFlagSet : 0;
}

// The level byte of a record: the deflate option + 1 of an entry whose decompressor is not a
// copy engine, else 0 (also for an entry without a decompressor).
uint8_t RecordLevel(const KVEntry &entry) {
  const KVDecompressor *decompressor = entry.GetDecompressor();
  if (decompressor == nullptr || decompressor->GetTypeCode() == KV_ENGINE_COPY) return 0;
  const auto *inflate = dynamic_cast<const KVPkDecompressor *>(decompressor);
  return static_cast<uint8_t>((inflate != nullptr ? inflate->GetOption() : 0) + 1);
}

// The three sizes and the position are 32-bit fields: one past 2147483647 reads as 2147483647.
void ReadRecord(KVZipDirEntry *record, const KVEntry &entry) {
  record->CompressedSize = kvapi::Clamp32(entry.GetCompressedSize());
  record->CompressedPosition = kvapi::Clamp32(entry.GetCompressedPosition());
  record->Crc = entry.GetCrc32();
  record->Mark = 1;
  const KVStorage *storage = entry.GetStorage();
  if (storage == nullptr) {
    // Not an entry a directory read makes; describe it as empty and undated.
    record->Size = -1;
    record->Month = record->Day = record->Year = 0;
    record->Hour = record->Minute = record->Second = 0;
    record->ReadOnly = record->Archive = record->System = 0;
    record->Hidden = record->Directory = 0;
  } else {
    record->Size = kvapi::Clamp32(storage->GetSize());
    const KVTimeDate &stamp = storage->TimeDate();
    record->Month = stamp.month;
    record->Day = stamp.day;
    record->Year = stamp.year;
    record->Hour = stamp.hour;
    record->Minute = stamp.minute;
    record->Second = stamp.second;
    const KVAttributes &attributes = storage->Attributes();
    record->ReadOnly = FlagByte(attributes, KVAttributes::kReadOnly);
    record->Archive = FlagByte(attributes, KVAttributes::kArchive);
    record->System = FlagByte(attributes, KVAttributes::kSystem);
    record->Hidden = FlagByte(attributes, KVAttributes::kHidden);
    record->Directory = FlagByte(attributes, KVAttributes::kDirectory);
  }
  record->Level = RecordLevel(entry);
}

// Adds one entry built from `record` to `list`. What cannot be allocated is left out: without
// a storage object nothing is added (the engines made for it are destroyed again).
void WriteRecord(const KVZipDirEntry &record, const char *name, const char *comment,
                 KVEntryList *list) {
  std::unique_ptr<KVCompressor> compressor;
  std::unique_ptr<KVDecompressor> decompressor;
  if (record.Level != 0) {
    auto deflate = KVMakeOwned<KVPkCompressor>(KVPkCompressor::kDefaultLevel,
                                               KVPkCompressor::kDefaultWindowBits,
                                               KVPkCompressor::kDefaultMemoryLevel);
    // Only options 0 to 3 exist (two bits of the ZIP flags); a level byte above 4 keeps the
    // option's two bits rather than writing a malformed flag word.
    if (deflate != nullptr) deflate->SetOption((record.Level - 1) & 3);
    compressor = std::move(deflate);
    decompressor = KVMakeOwned<KVPkDecompressor>(0);
  } else {
    compressor = KVMakeOwned<KVCopyCompressor>();
    decompressor = KVMakeOwned<KVCopyDecompressor>();
  }
  std::unique_ptr<KVStorage> made = KVMakeOwned<KVFile>(name != nullptr ? name : "");
  if (made == nullptr) return;
  KVStorage *storage = made.get();
  KVEntry *entry = list->AddEntry(std::move(made), std::move(compressor), std::move(decompressor));
  if (entry == nullptr) return;
  entry->SetComment(comment != nullptr ? comment : "");
  entry->SetCompressedSize(record.CompressedSize);
  entry->SetCompressedPosition(record.CompressedPosition);
  entry->SetCrc32(record.Crc);
  entry->SetMarkState(record.Mark);
  storage->SetSize(record.Size);
  KVTimeDate &stamp = storage->TimeDate();
  stamp.month = record.Month;
  stamp.day = record.Day;
  stamp.year = record.Year;
  stamp.hour = record.Hour;
  stamp.minute = record.Minute;
  stamp.second = record.Second;
  KVAttributes &attributes = storage->Attributes();
  attributes.Set(KVAttributes::kReadOnly, record.ReadOnly != 0);
  attributes.Set(KVAttributes::kArchive, record.Archive != 0);
  attributes.Set(KVAttributes::kSystem, record.System != 0);
  attributes.Set(KVAttributes::kHidden, record.Hidden != 0);
  attributes.Set(KVAttributes::kDirectory, record.Directory != 0);
}

}  // namespace

extern "C" {

KVAPI int32_t KVCALL KVReadDirEntryVB(KVZipDirEntry *record, KVEntry *entry) {
  return Guarded<int32_t>(0, [&] {
    ReadRecord(record, *entry);
    return 0;
  });
}

KVAPI int32_t KVCALL KVWriteDirEntryVB(const KVZipDirEntry *record, const char *name,
                                       const char *comment, KVEntryList *list) {
  return Guarded<int32_t>(0, [&] {
    WriteRecord(*record, name, comment, list);
    return 0;
  });
}

KVAPI int32_t KVCALL KVWriteDirEntryDelphi(const KVZipDirEntryDelphi *object,
                                           KVEntryList *list) {
  return Guarded<int32_t>(0, [&] {
    const KVZipDirEntry &record = object->Entry;
    WriteRecord(record, record.Name, record.Comment, list);
    return 0;
  });
}

KVAPI VBString KVCALL StripPathVB(const char *name) {
  return kvapi::GuardedVBString([&] {
    KVName part(name, KV_MIXED);
    part.StripPath();
    return kvapi::MakeVBString(part.GetName());
  });
}

KVAPI VBString KVCALL StripFileNameVB(const char *name) {
  return kvapi::GuardedVBString([&] {
    KVName part(name, KV_MIXED);
    part.StripFileName();
    return kvapi::MakeVBString(part.GetName());
  });
}

KVAPI VBString KVCALL KVReadCopyrightVB(void) {
  return kvapi::MakeVBString("kvzip32 1.0, a ZIP and compression library for Linux");
}

KVAPI VBString KVCALL KVExpanderGetNextFileVB(KVExpander *expander) {
  return GuardedVB([&] { return expander->GetNextFile(); });
}

}  // extern "C"
