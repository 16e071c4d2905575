// storage_api.cpp - the exported functions of the storage family (KVStorage, KVFile,
// KVMemory): status, lifetime, transfer, CRC, renames, names, integer formats, time stamps
// and attributes. Each is a thin wrapper over the class operation of the same name; calls
// dispatch on the object's class, so a file and a memory object take the same functions.
// Sizes and positions are 64-bit inside; where one does not fit a 32-bit result (the size,
// Tell) the call gives 2147483647 (kvapi::Clamp32), and kvzip32_ext.h has the true values.
// Position arguments stay 32-bit.
#include "api/api_support.h"
#include "kvzip32.h"
#include "storage/file_storage.h"
#include "storage/storage.h"

using kvapi::Guarded;
using kvapi::GuardedVB;
using kvapi::GuardedVoid;

namespace {

// Moves up to `count` bytes between a locked byte array and the storage object through
// `transfer` (ReadBuffer or WriteBuffer bound to it). The count is cut to the array's own
// size, so a count larger than the array can neither read nor write past its end; a negative
// count moves nothing. Returns the number of bytes moved.
template <typename Transfer>
int32_t WithArrayData(VBByteArray **array, int32_t count, Transfer transfer) {
  // The outer pointer is tested before it is dereferenced. Zero and negative counts leave here,
  // before the lock, so the cast to unsigned below sees only positive values.
  if (array == nullptr || *array == nullptr || count <= 0) return 0;
  uint32_t available = PlatVBByteArrayCount(*array);
  // A count of 100 on an array of 40 becomes 40. Casting back to signed cannot overflow, because
  // available is smaller than a positive int32_t here.
  if (static_cast<uint32_t>(count) > available) count = static_cast<int32_t>(available);
  void *data = nullptr;
  // A refused lock returns at once without the unlock call, since there is nothing to release.
  if (PlatVBByteArrayAccessData(*array, &data) != 0) return 0;
  // An empty array brings the count down to 0 after the check above; the transfer is then skipped,
  // but the lock is still released.
  int32_t moved = count > 0 ? transfer(data, count) : 0;
  PlatVBByteArrayUnaccessData(*array);
  return moved;
}

}  // namespace

extern "C" {

// ---- Lifetime ----

KVAPI KVStorage *KVCALL newKVFile(const char *name) {
  // release() hands ownership to the caller, who ends it with deleteKVStorage. The lambda names
  // its return type because release() gives a KVFile pointer, while Guarded is asked for a
  // KVStorage pointer.
  return Guarded<KVStorage *>(nullptr, [&]() -> KVStorage * {
    return KVMakeOwned<KVFile>(name).release();
  });
}

KVAPI void KVCALL deleteKVStorage(KVStorage *storage) { kvapi::Destroy(storage); }

// ---- Status ----

KVAPI int32_t KVCALL KVStorageGetStatusCode(KVStorage *storage) {
  // The handle is dereferenced without a null test, here and in the calls below, so a caller must
  // first check that newKVFile did not return null.
  return kvapi::StatusCode(storage->GetStatus());
}
KVAPI VBString KVCALL KVStorageGetStatusStringVB(KVStorage *storage) {
  return kvapi::StatusStringVB(storage->GetStatus());
}
KVAPI VBString KVCALL KVStorageGetStatusDetailVB(KVStorage *storage) {
  return kvapi::StatusDetailVB(storage->GetStatus());
}
KVAPI int32_t KVCALL KVStorageSetError(KVStorage *storage, int32_t code, const char *text) {
  return kvapi::SetErrorText(*storage, code, text);
}
// An error stays in the object until it is cleared: CompressLoop relies on a failed source failing
// again at once. Clear it before using the object again.
KVAPI int32_t KVCALL KVStorageClearError(KVStorage *storage) {
  return kvapi::ClearError(*storage);
}

// ---- Open, create, close ----

KVAPI int32_t KVCALL KVStorageOpen(KVStorage *storage) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->Open(); });
}
KVAPI int32_t KVCALL KVStorageCreate(KVStorage *storage, int32_t size) {
  // The interface's default marker is turned into -1 before the lambda, which captures size by
  // reference, reads it. Other sizes pass through unchanged.
  if (size == KV_DEFAULT) size = -1;
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->Create(size); });
}
// The result is worth checking: a file that replaces another takes the old name at Close, which is
// why KVArchive::Publish looks at the status afterwards.
KVAPI int32_t KVCALL KVStorageClose(KVStorage *storage) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->Close(); });
}
KVAPI int32_t KVCALL KVStorageIsOpen(KVStorage *storage) { return storage->IsOpen(); }
KVAPI int32_t KVCALL KVStorageGetType(KVStorage *storage) { return storage->GetType(); }
// The size can be -1 for an object that has not been opened yet; KVCompressionJobSize opens and
// closes such a source to learn it.
KVAPI int32_t KVCALL KVStorageGetSize(KVStorage *storage) {
  return kvapi::Clamp32(storage->GetSize());
}
// CompressLoop and CopyLoop set the monitor of the object they read from and put it back to null
// afterwards, so one set here must be set again after such an operation.
KVAPI KVStorage *KVCALL KVStorageSetMonitor(KVStorage *storage, KVMonitor *monitor) {
  return storage->SetMonitor(monitor);
}

// ---- Transfer ----

KVAPI int32_t KVCALL KVStorageLoadBuffer(KVStorage *storage, int32_t position) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->LoadBuffer(position); });
}
KVAPI int32_t KVCALL KVStorageFlushBuffer(KVStorage *storage) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->FlushBuffer(); });
}
KVAPI int32_t KVCALL KVStorageSeek(KVStorage *storage, int32_t position) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->Seek(position); });
}
// A clamped result cannot be given back to KVStorageSeek: at position 3000000000 this returns
// 2147483647, which is a different place.
KVAPI int32_t KVCALL KVStorageTell(KVStorage *storage) { return kvapi::Clamp32(storage->Tell()); }
KVAPI int32_t KVCALL KVStorageReadChar(KVStorage *storage) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->ReadChar(); });
}
KVAPI int32_t KVCALL KVStorageWriteChar(KVStorage *storage, int32_t c) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->WriteChar(c); });
}
KVAPI int32_t KVCALL KVStorageReadBufferVB32(KVStorage *storage, VBByteArray **array,
                                             int32_t count) {
  // The fallback is 0 and not a status code because the result is a byte count. A null, empty or
  // unlockable array gives 0 too, so 0 alone does not tell a failure from nothing to do.
  return Guarded<int32_t>(0, [&] {
    return WithArrayData(array, count, [&](void *data, int32_t n) {
      return storage->ReadBuffer(data, n);
    });
  });
}
KVAPI int32_t KVCALL KVStorageWriteBufferVB32(KVStorage *storage, VBByteArray **array,
                                              int32_t count) {
  return Guarded<int32_t>(0, [&] {
    return WithArrayData(array, count, [&](void *data, int32_t n) {
      // The n passed in is the count already cut to the array, so it, and not the outer count,
      // must go to WriteBuffer.
      return storage->WriteBuffer(data, n);
    });
  });
}

// ---- CRC-32 ----

KVAPI uint32_t KVCALL KVStorageInitCrc32(KVStorage *storage, uint32_t seed) {
  // Seed before the transfer and read the sum after it, as ExtractMember does: it starts with
  // 0xFFFFFFFF, the usual CRC-32 start value, and compares GetCrc32 once the member is expanded.
  return storage->InitCrc32(seed);
}
KVAPI uint32_t KVCALL KVStorageGetCrc32(KVStorage *storage) {
  // Any 32-bit value can be a real CRC, so no error code would stand out. The fallback is the
  // register instead, read as an argument before the guarded call starts and outside its
  // protection.
  return Guarded<uint32_t>(storage->GetCrcRegister(), [&] { return storage->GetCrc32(); });
}

// ---- Renames and deletion ----

KVAPI int32_t KVCALL KVStorageRename(KVStorage *storage, const char *newName,
                                     int32_t deleteExisting) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR,
                          [&] { return storage->Rename(newName, deleteExisting); });
}
// This is the way back from a rename: DeleteByRenames uses it to return the archive to its name
// when the new copy could not take that name.
KVAPI int32_t KVCALL KVStorageUnRename(KVStorage *storage, int32_t deleteExisting) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->UnRename(deleteExisting); });
}
// After a failure the name held by the object may no longer be that of the file on disk;
// DeleteByRenames calls SwapWithOld in that case.
KVAPI int32_t KVCALL KVStorageRenameToBackup(KVStorage *storage, int32_t deleteExisting) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR,
                          [&] { return storage->RenameToBackup(deleteExisting); });
}
KVAPI int32_t KVCALL KVStorageDelete(KVStorage *storage) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->Delete(); });
}

// ---- Names ----

KVAPI void KVCALL KVStorageSetName(KVStorage *storage, const char *name) {
  GuardedVoid([&] { storage->SetName(name); });
}
// The text belongs to the object and is not the caller's to free. Copy it before changing the
// name, as KVArchive::UnmarkDuplicates does before it strips paths.
KVAPI const char *KVCALL KVStorageGetName(KVStorage *storage) { return storage->GetName(); }
KVAPI VBString KVCALL KVStorageGetNameVB(KVStorage *storage) {
  return GuardedVB([&] { return storage->GetName(); });
}
KVAPI const char *KVCALL KVStorageGetOldName(KVStorage *storage) {
  return storage->GetOldName();
}
KVAPI VBString KVCALL KVStorageGetOldNameVB(KVStorage *storage) {
  return GuardedVB([&] { return storage->GetOldName(); });
}
KVAPI VBString KVCALL KVStorageChangeExtensionVB(KVStorage *storage, const char *extension) {
  return GuardedVB([&] {
    // Only the name held by the object changes; no Rename is called, so a file on disk keeps its
    // name. The extension is given with its dot, as ".bak" is in DeleteKeeping. Null is replaced
    // so that ChangeExtension does not receive a null pointer.
    storage->Name().ChangeExtension(extension != nullptr ? extension : "");
    return storage->GetName();
  });
}
KVAPI VBString KVCALL KVStorageChangeTrailingCharVB(KVStorage *storage, int32_t c) {
  return GuardedVB([&] {
    // Only the low byte is kept: 0x141 becomes 0x41, and -1 becomes 255.
    storage->Name().ChangeTrailingChar(c & 0xFF);
    return storage->GetName();
  });
}
KVAPI int32_t KVCALL KVStorageWildCardMatch(KVStorage *storage, const char *pattern) {
  // With 0 as the fallback, a failure during matching reads as "no match".
  return Guarded<int32_t>(0, [&] { return storage->WildCardMatch(pattern); });
}

// ---- Integer formats and counted strings ----

KVAPI int32_t KVCALL KVStorageReadPkShort(KVStorage *storage, int16_t *value) {
  // The return value is the status; the number itself arrives through the pointer and is signed. A
  // stored 40000 comes out as -25536, so mask it with 0xFFFF to use it as an unsigned field.
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->ReadPkShort(value); });
}
KVAPI int32_t KVCALL KVStorageReadPkLong(KVStorage *storage, int32_t *value) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->ReadPkLong(value); });
}
KVAPI int32_t KVCALL KVStorageWritePkShort(KVStorage *storage, int32_t value) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->WritePkShort(value); });
}
KVAPI int32_t KVCALL KVStorageWritePkLong(KVStorage *storage, int32_t value) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->WritePkLong(value); });
}
// The Vx calls are a format apart from the Pk ones, so read a value with the family that wrote it.
// KVArchive::WriteObjectData and ReadObjectData use the Vx short for this reason on both sides.
KVAPI int32_t KVCALL KVStorageReadVxShort(KVStorage *storage, int16_t *value) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->ReadVxShort(value); });
}
KVAPI int32_t KVCALL KVStorageReadVxLong(KVStorage *storage, int32_t *value) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->ReadVxLong(value); });
}
KVAPI int32_t KVCALL KVStorageWriteVxShort(KVStorage *storage, int32_t value) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->WriteVxShort(value); });
}
KVAPI int32_t KVCALL KVStorageWriteVxLong(KVStorage *storage, int32_t value) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->WriteVxLong(value); });
}
KVAPI int32_t KVCALL KVStorageWriteString(KVStorage *storage, const char *text) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->WriteString(text); });
}

// ---- Time stamp ----

KVAPI void KVCALL KVStorageGetTime(KVStorage *storage, int16_t *hour, int16_t *minute,
                                   int16_t *second) {
  // From here to the end the calls run without Guarded, so an operation added to them must not let
  // an exception out.
  storage->TimeDate().GetTime(hour, minute, second);
}
KVAPI void KVCALL KVStorageSetTime(KVStorage *storage, int32_t hour, int32_t minute,
                                   int32_t second) {
  storage->TimeDate().SetTime(hour, minute, second);
}
KVAPI void KVCALL KVStorageGetDate(KVStorage *storage, int16_t *month, int16_t *day,
                                   int16_t *year) {
  // The order is month, day, year. All three have the same type, so the compiler will not notice
  // swapped arguments.
  storage->TimeDate().GetDate(month, day, year);
}
KVAPI void KVCALL KVStorageSetDate(KVStorage *storage, int32_t month, int32_t day,
                                   int32_t year) {
  storage->TimeDate().SetDate(month, day, year);
}
KVAPI int32_t KVCALL KVStorageToJulian(KVStorage *storage) {
  return storage->TimeDate().ToJulian();
}
KVAPI void KVCALL KVStorageFromJulian(KVStorage *storage, int32_t julian) {
  storage->TimeDate().FromJulian(julian);
}
// A signed 32-bit count of seconds ends at 2147483647; later times cannot be expressed through
// this call or KVStorageSetTimeDateFromUnix.
KVAPI int32_t KVCALL KVStorageGetUnixTime(KVStorage *storage) {
  return storage->TimeDate().GetUnixTime();
}
KVAPI void KVCALL KVStorageSetTimeDateFromUnix(KVStorage *storage, int32_t seconds) {
  storage->TimeDate().SetTimeDateFromUnix(seconds);
}
KVAPI int32_t KVCALL KVStorageValidTimeDate(KVStorage *storage) {
  return storage->TimeDate().ValidTimeDate();
}

// ---- Attributes ----

KVAPI int32_t KVCALL KVStoragePackedAttributes(KVStorage *storage) {
  // The packed value is the form that KVStorageSetFromPackedAtts takes, so the two together carry
  // the attributes from one object to another.
  return storage->Attributes().PackedAttributes();
}
KVAPI void KVCALL KVStorageSetFromPackedAtts(KVStorage *storage, int32_t packed) {
  storage->Attributes().SetFromPackedAtts(packed);
}
KVAPI int32_t KVCALL KVStorageReadOnly(KVStorage *storage) {
  return storage->Attributes().ReadOnly();
}
KVAPI int32_t KVCALL KVStorageSystem(KVStorage *storage) { return storage->Attributes().System(); }
KVAPI int32_t KVCALL KVStorageHidden(KVStorage *storage) { return storage->Attributes().Hidden(); }
KVAPI int32_t KVCALL KVStorageArchive(KVStorage *storage) {
  return storage->Attributes().Archive();
}
// The answer can change during an extraction: ExtractMember sets this attribute itself on a member
// whose name ends with a slash or a backslash.
KVAPI int32_t KVCALL KVStorageDirectory(KVStorage *storage) {
  return storage->Attributes().Directory();
}

}  // extern "C"
