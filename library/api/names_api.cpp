// names_api.cpp - the functions of kvzip32_ext.h for names: a member's name as UTF-8 text,
// and a plain list of file names added in one call.
#include "api/api_support.h"
#include "archive/entry.h"
#include "archive/entry_list.h"
#include "archive/zip_format.h"
#include "kvzip32_ext.h"

using kvapi::Guarded;

extern "C" {

KVAPI const char *KVCALL KVEntryGetNameUtf8(KVEntry *entry) {
  return Guarded<const char *>(nullptr, [&] { return entry->KeepNameUtf8(KVZipNameUtf8(entry)); });
}

KVAPI int32_t KVCALL KVEntryListAddFiles(KVEntryList *list, const char *const *names, int32_t count, int32_t flags) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&]() -> int32_t {
    if ((flags & ~KV_NAMES_SKIP_MISSING) != 0)
      return list->ReportError(KV_ILLEGAL_PARAMETER, "Unknown flags 0x%x passed to AddFiles()",
                               static_cast<unsigned>(flags & ~KV_NAMES_SKIP_MISSING));
    if (count < 0) return list->ReportError(KV_ILLEGAL_PARAMETER, "Negative count %d passed to AddFiles()", count);
    if (names == nullptr && count > 0)
      return list->ReportErrorText(KV_ILLEGAL_PARAMETER, "Null list of names passed to AddFiles()");
    for (int32_t i = 0; i < count; ++i)
      if (names[i] == nullptr)
        return list->ReportError(KV_ILLEGAL_PARAMETER, "Name %d passed to AddFiles() is null", i);
    return list->AddFiles(names, count, (flags & KV_NAMES_SKIP_MISSING) != 0);
  });
}

}  // extern "C"
