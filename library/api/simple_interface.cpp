// simple_interface.cpp - a whole ZIP archive created or extended in one call. Each call
// builds a simple monitor, a ZIP archive on the named file, the compress-file tool kit
// (level 6, window bits 15, memory level 8) and an entry list of every file of the current
// folder that matches the pattern list, runs the operation, and destroys everything
// again (list, archive, monitor, in that order). Only the archive file survives.
#include <memory>

#include "api/api_support.h"
#include "archive/archive.h"
#include "archive/entry_list.h"
#include "archive/pk_archive.h"
#include "engines/pk_engines.h"
#include "kvzip32.h"
#include "kits/simple_monitor.h"

using kvapi::Guarded;

namespace {

enum class Operation { kCreate, kAppend };

constexpr int32_t kStripPaths = 0x1;

// Runs the operation with `monitor` (which it destroys last). Returns 0 on success, never the
// count of members, or the operation's negative status code.
int32_t RunSimple(Operation operation, const char *archiveName, const char *patterns,
                  int32_t flags, std::unique_ptr<KVSimpleMonitor> ownedMonitor) {
  if (!ownedMonitor) return KV_MEMORY_ALLOCATION_FAILURE;
  std::unique_ptr<KVArchive> archive =
      KVPkArchive::NewOnFile(archiveName != nullptr ? archiveName : "");
  if (!archive) return KV_MEMORY_ALLOCATION_FAILURE;
  archive->SetStripOnInsert(flags & kStripPaths);

  std::unique_ptr<KVEntryList> list = KVEntryList::NewPkCompressFileTools(
      ownedMonitor.get(), KVPkCompressor::kDefaultLevel, KVPkCompressor::kDefaultWindowBits,
      KVPkCompressor::kDefaultMemoryLevel);
  if (!list) return KV_MEMORY_ALLOCATION_FAILURE;

  list->AddWildCardFiles(patterns, 0);
  // A file matched by two patterns is compressed once; the pass is silent, so such a
  // repeat is not reported as a duplicate.
  list->UnmarkDuplicates(list.get(), nullptr);

  int32_t result = operation == Operation::kCreate ? archive->Create(list.get())
                                                    : archive->Append(list.get());
  list.reset();
  archive.reset();
  ownedMonitor.reset();
  return result < 0 ? result : KV_SUCCESS;
}

}  // namespace

extern "C" {

KVAPI int32_t KVCALL KVCreate(const char *archiveName, const char *patterns, int32_t flags,
                              KVSimpleMonitorCallback callback) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] {
    return RunSimple(Operation::kCreate, archiveName, patterns, flags,
                     KVMakeOwned<KVSimpleMonitor>(callback));
  });
}

KVAPI int32_t KVCALL KVAppend(const char *archiveName, const char *patterns, int32_t flags,
                              KVSimpleMonitorCallback callback) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] {
    return RunSimple(Operation::kAppend, archiveName, patterns, flags,
                     KVMakeOwned<KVSimpleMonitor>(callback));
  });
}

KVAPI int32_t KVCALL KVCreateVB(const char *archiveName, const char *patterns,
                                int32_t flags, PlatWindow *nameWindow, PlatWindow *objectWindow,
                                PlatWindow *jobWindow) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] {
    return RunSimple(Operation::kCreate, archiveName, patterns, flags,
                     KVMakeOwned<KVSimpleMonitor>(nameWindow, objectWindow, jobWindow));
  });
}

KVAPI int32_t KVCALL KVAppendVB(const char *archiveName, const char *patterns,
                                int32_t flags, PlatWindow *nameWindow, PlatWindow *objectWindow,
                                PlatWindow *jobWindow) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] {
    return RunSimple(Operation::kAppend, archiveName, patterns, flags,
                     KVMakeOwned<KVSimpleMonitor>(nameWindow, objectWindow, jobWindow));
  });
}

}  // extern "C"
