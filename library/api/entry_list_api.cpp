// entry_list_api.cpp - the exported functions of the entry list family (KVEntryList):
// construction with a tool kit, marks, duplicates, wildcard files and status.
#include "api/api_support.h"
#include "archive/entry_list.h"
#include "kvzip32.h"
#include "kits/tool_kit.h"

using kvapi::Guarded;

extern "C" {

// A null kit counts as an empty one: the list then makes no objects of its own.
KVAPI KVEntryList *KVCALL newKVEntryList(KVMonitor *monitor, KVToolKit *kit) {
  return Guarded<KVEntryList *>(nullptr, [&]() -> KVEntryList * {
    // The null case must branch off before *kit is formed, because a null pointer cannot be
    // dereferenced to pass a kit on.
    if (kit == nullptr) return KVMakeOwned<KVEntryList>(monitor, KVToolKit()).release();
    return KVMakeOwned<KVEntryList>(monitor, *kit).release();
  });
}

// The three settings go on as given: KV_DEFAULT is not replaced here, as newKVPkCompressor does
// for a single engine.
KVAPI KVEntryList *KVCALL newKVListPkCompressFileTools(KVMonitor *monitor, int32_t level,
                                                      int32_t windowBits, int32_t memoryLevel) {
  return Guarded<KVEntryList *>(nullptr, [&] {
    return KVEntryList::NewPkCompressFileTools(monitor, level, windowBits, memoryLevel).release();
  });
}

KVAPI KVEntryList *KVCALL newKVListPkDecompressFileTools(KVMonitor *monitor) {
  return Guarded<KVEntryList *>(nullptr,
                                [&] { return KVEntryList::NewPkDecompressFileTools(monitor).release(); });
}

KVAPI void KVCALL deleteKVEntryList(KVEntryList *list) { kvapi::Destroy(list); }

// Starts a walk over the list, which goes on with KVEntryGetNextEntry.
KVAPI KVEntry *KVCALL KVEntryListGetFirstEntry(KVEntryList *list) {
  return list->GetFirstEntry();
}

// The 0 given to Guarded is its fallback, so when a call answers 0 the return value alone does not
// tell a failure from a genuine result of 0. The same holds for the other mark functions and for
// KVEntryListAddWildCardFiles.
KVAPI int32_t KVCALL KVEntryListSetMarks(KVEntryList *list, const char *pattern) {
  return Guarded<int32_t>(0, [&] { return list->SetMarks(pattern); });
}
KVAPI int32_t KVCALL KVEntryListClearMarks(KVEntryList *list, const char *pattern) {
  return Guarded<int32_t>(0, [&] { return list->ClearMarks(pattern); });
}
KVAPI int32_t KVCALL KVEntryListToggleMarks(KVEntryList *list) {
  return Guarded<int32_t>(0, [&] { return list->ToggleMarks(); });
}
// Entry pointers fetched earlier may belong to entries that this call removes, so start again from
// KVEntryListGetFirstEntry afterwards.
KVAPI int32_t KVCALL KVEntryListDeleteUnmarked(KVEntryList *list) {
  return Guarded<int32_t>(0, [&] { return list->DeleteUnmarked(); });
}
KVAPI int32_t KVCALL KVEntryListUnmarkDuplicates(KVEntryList *list, KVEntryList *other,
                                                 const char *message) {
  return Guarded<int32_t>(0, [&] { return list->UnmarkDuplicates(other, message); });
}
KVAPI int32_t KVCALL KVEntryListAddWildCardFiles(KVEntryList *list, const char *patterns,
                                                 int32_t traverseSubdirectories) {
  return Guarded<int32_t>(0, [&] {
    return list->AddWildCardFiles(patterns, traverseSubdirectories);
  });
}

KVAPI int32_t KVCALL KVEntryListGetStatusCode(KVEntryList *list) {
  return kvapi::StatusCode(list->GetStatus());
}
// The pointer is handed out without making a copy for the client. A client that needs the text
// after KVEntryListClearError or deleteKVEntryList should copy it first, or use the VB form, which
// returns a new string.
KVAPI const char *KVCALL KVEntryListGetStatusString(KVEntryList *list) {
  return list->GetStatus().GetStatusString();
}
KVAPI VBString KVCALL KVEntryListGetStatusStringVB(KVEntryList *list) {
  return kvapi::StatusStringVB(list->GetStatus());
}
KVAPI const char *KVCALL KVEntryListGetStatusDetail(KVEntryList *list) {
  return list->GetStatus().GetStatusDetail();
}
KVAPI VBString KVCALL KVEntryListGetStatusDetailVB(KVEntryList *list) {
  return kvapi::StatusDetailVB(list->GetStatus());
}
KVAPI int32_t KVCALL KVEntryListClearError(KVEntryList *list) {
  return kvapi::ClearError(*list);
}

}  // extern "C"
