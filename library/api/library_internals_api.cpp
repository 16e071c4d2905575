// library_internals_api.cpp - the functions of tools/kvzip/library_internals.h: names of the
// files that the library's own writes leave beside an archive, for the kvzip tool. Without
// KVAPI they keep the hidden visibility of every internal symbol, so only the static library
// offers them.
#include <string>

#include "../../tools/kvzip/library_internals.h"
#include "api/api_support.h"
#include "archive/archive_journal.h"
#include "storage/file_storage.h"
#include "storage/name.h"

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
