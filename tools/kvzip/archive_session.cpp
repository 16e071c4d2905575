// archive_session.cpp - steps that several commands share: reading a directory, matching
// members to patterns (the one place that decides which member a pattern names), marking by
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

namespace {

// True when `name` matches `pattern` by the rule of member names. A storage object that is
// never opened carries the name, so that names of files and of members are matched by the
// one rule of the library.
bool NameMatches(const std::string &name, const std::string &pattern) {
  KVStorage *probe = newKVFile(name.c_str());
  if (probe == nullptr) return false;
  const bool matches = KVStorageWildCardMatch(probe, pattern.c_str()) != 0;
  deleteKVStorage(probe);
  return matches;
}

}  // namespace

bool MemberMatches(KVEntry *entry, const std::string &pattern) {
  KVStorage *member = KVEntryGetStorage(entry);
  if (member == nullptr) return false;
  if (KVStorageWildCardMatch(member, pattern.c_str()) != 0) return true;
  const std::string shown = DisplayName(entry);
  return shown != KVStorageGetName(member) && NameMatches(shown, pattern);
}

int MarkByPatterns(KVEntryList *list, const CommandLine &line, size_t first, int *unmatched) {
  if (line.operands.size() <= first) {
    KVEntryListSetMarks(list, nullptr);
    return CountMarked(list);
  }
  KVEntryListClearMarks(list, nullptr);
  for (size_t k = first; k < line.operands.size(); ++k) {
    const std::string &pattern = line.operands[k];
    bool matched = false;
    for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry))
      if (MemberMatches(entry, pattern)) {
        KVEntrySetMark(entry);
        matched = true;
      }
    if (!matched) {
      ReportError(pattern, "no member matches");
      ++*unmatched;
    }
  }
  return CountMarked(list);
}

void ExcludeByPatterns(KVEntryList *list, const CommandLine &line) {
  if (line.excluded.empty()) return;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry))
    for (const std::string &pattern : line.excluded)
      if (KVEntryGetMark(entry) != 0 && MemberMatches(entry, pattern)) KVEntryClearMark(entry);
}

bool IsExcluded(const std::string &name, const CommandLine &line) {
  for (const std::string &pattern : line.excluded)
    if (NameMatches(name, pattern)) return true;
  return false;
}

int CountMarked(KVEntryList *list) {
  int count = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry))
    if (KVEntryGetMark(entry) != 0) ++count;
  return count;
}

}  // namespace kvzip
