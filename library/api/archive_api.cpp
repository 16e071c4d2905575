// archive_api.cpp - the exported functions of the archive family (KVArchive, KVPkArchive):
// construction, the archive operations, comment, settings and status.
#include "api/api_support.h"
#include "archive/archive.h"
#include "archive/entry_list.h"
#include "archive/pk_archive.h"
#include "kvzip32.h"

using kvapi::Guarded;
using kvapi::GuardedVB;

extern "C" {

// A null name is passed on as an empty string. release() hands the new object to the caller, who
// ends it with deleteKVArchive; an exception during construction gives null instead.
KVAPI KVArchive *KVCALL newKVPkArchive(const char *name) {
  return Guarded<KVArchive *>(nullptr, [&]() -> KVArchive * {
    return KVPkArchive::NewOnFile(name != nullptr ? name : "").release();
  });
}

// Unlike the name above, `storage` goes on unchanged, null included.
KVAPI KVArchive *KVCALL newKVPkArchiveFromStorage(KVStorage *storage) {
  return Guarded<KVArchive *>(nullptr,
                              [&]() -> KVArchive * { return KVPkArchive::NewOnStorage(storage).release(); });
}

// Deletes through the base pointer, which works for a KVPkArchive because the destructor is
// virtual.
KVAPI void KVCALL deleteKVArchive(KVArchive *archive) { kvapi::Destroy(archive); }

KVAPI int32_t KVCALL KVArchiveCreate(KVArchive *archive, KVEntryList *list) {
  // KV_INTERNAL_ERROR here means an exception was caught. The wrapper doesn't record it in the
  // archive's status, so the return value has to be checked too. Guarded catches C++ exceptions
  // only, so `archive` must point to a live object.
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->Create(list); });
}
KVAPI int32_t KVCALL KVArchiveCreateFromArchive(KVArchive *destination, KVArchive *source,
                                                KVEntryList *list) {
  // The operation runs on the destination, which comes first; in KVArchiveDelete the destination
  // is the last argument and the operation runs on `archive`.
  return Guarded<int32_t>(KV_INTERNAL_ERROR,
                          [&] { return destination->CreateFromArchive(source, list); });
}
KVAPI int32_t KVCALL KVArchiveAppend(KVArchive *archive, KVEntryList *list) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->Append(list); });
}
KVAPI int32_t KVCALL KVArchiveExtract(KVArchive *archive, KVEntryList *list) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->Extract(list); });
}
KVAPI int32_t KVCALL KVArchiveDelete(KVArchive *archive, KVEntryList *list,
                                     KVArchive *destination) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->Delete(list, destination); });
}
KVAPI int32_t KVCALL KVArchiveReadDirectory(KVArchive *archive, KVEntryList *list) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->ReadDirectory(list); });
}
KVAPI int32_t KVCALL KVArchiveWriteDirectory(KVArchive *archive, KVEntryList *list) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->WriteDirectory(list); });
}

KVAPI int32_t KVCALL KVArchiveSetComment(KVArchive *archive, const char *comment) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->SetComment(comment); });
}
KVAPI const char *KVCALL KVArchiveGetComment(KVArchive *archive) {
  // Returns the pointer as GetComment gives it, without a copy, and outside Guarded, so GetComment
  // must not throw.
  return archive->GetComment();
}
KVAPI VBString KVCALL KVArchiveGetCommentVB(KVArchive *archive) {
  // The result is a fresh string. A null comment, an empty one and a caught exception all give an
  // empty string.
  return GuardedVB([&] { return archive->GetComment(); });
}
KVAPI KVStorage *KVCALL KVArchiveGetStorage(KVArchive *archive) {
  // No release() here: the wrapper passes on the pointer without transferring ownership.
  return archive->GetStorage();
}
KVAPI int32_t KVCALL KVArchiveGetVersion(KVArchive *archive) {
  return static_cast<int32_t>(archive->GetVersion());
}
KVAPI int32_t KVCALL KVArchiveSetStripOnInsert(KVArchive *archive, int32_t flag) {
  return archive->SetStripOnInsert(flag);
}
KVAPI int32_t KVCALL KVArchiveSetStripOnExtract(KVArchive *archive, int32_t flag) {
  return archive->SetStripOnExtract(flag);
}

KVAPI int32_t KVCALL KVArchiveGetStatusCode(KVArchive *archive) {
  return kvapi::StatusCode(archive->GetStatus());
}
KVAPI VBString KVCALL KVArchiveGetStatusStringVB(KVArchive *archive) {
  return kvapi::StatusStringVB(archive->GetStatus());
}
KVAPI VBString KVCALL KVArchiveGetStatusDetailVB(KVArchive *archive) {
  return kvapi::StatusDetailVB(archive->GetStatus());
}
KVAPI int32_t KVCALL KVArchiveSetError(KVArchive *archive, int32_t code, const char *text) {
  // If storing the text throws, the result is still `code`: a call with 5 then returns 5, so that
  // value alone doesn't prove the text was stored.
  return kvapi::SetErrorText(*archive, code, text);
}
KVAPI int32_t KVCALL KVArchiveClearError(KVArchive *archive) {
  // Likewise, 0 is also the result when ClearStatus throws.
  return kvapi::ClearError(*archive);
}

}  // extern "C"
