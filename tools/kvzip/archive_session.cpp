// archive_session.cpp - steps that several commands share: reading a directory, marking by
// patterns and excluding by -x patterns, counting marks.
#include <string>

#include "commands.h"
#include "report.h"

namespace kvzip {

bool ReadArchiveDirectory(ArchiveSession &session, const std::string &archiveName) {
  if (session.list == nullptr || session.archive == nullptr) {
    ReportError(archiveName, "Memory allocation failure: no memory for the archive objects");
    return false;
  }
  int32_t result = KVArchiveReadDirectory(session.archive, session.list);
  if (result < 0) {
    ReportError(archiveName, ArchiveStatus(session.archive));
    return false;
  }
  return true;
}

int MarkByPatterns(KVEntryList *list, const CommandLine &line, size_t first, int *unmatched) {
  if (line.operands.size() <= first) {
    KVEntryListSetMarks(list, nullptr);
    return CountMarked(list);
  }
  KVEntryListClearMarks(list, nullptr);
  for (size_t k = first; k < line.operands.size(); ++k) {
    const std::string &pattern = line.operands[k];
    if (KVEntryListSetMarks(list, pattern.c_str()) == 0) {
      ReportError(pattern, "no member matches");
      ++*unmatched;
    }
  }
  return CountMarked(list);
}

void ExcludeByPatterns(KVEntryList *list, const CommandLine &line) {
  for (const std::string &pattern : line.excluded) KVEntryListClearMarks(list, pattern.c_str());
}

bool IsExcluded(const std::string &name, const CommandLine &line) {
  if (line.excluded.empty()) return false;
  // A storage object that is never opened carries the name, so that names of files and of
  // members are matched by one rule.
  KVStorage *probe = newKVFile(name.c_str());
  if (probe == nullptr) return false;
  bool excluded = false;
  for (const std::string &pattern : line.excluded)
    if (KVStorageWildCardMatch(probe, pattern.c_str()) != 0) excluded = true;
  deleteKVStorage(probe);
  return excluded;
}

int CountMarked(KVEntryList *list) {
  int count = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry))
    if (KVEntryGetMark(entry) != 0) ++count;
  return count;
}

}  // namespace kvzip
