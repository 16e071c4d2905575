// create_command.cpp - kvzip create and kvzip append.
//
// The files are gathered with the library's wildcard expansion into a compress-file list,
// checked here (readable, not the archive itself, small enough for the format), and then
// handed to the archive's Create or Append. The library builds a new archive beside an
// existing one and renames it over ARCHIVE only when it is complete, and appends so that the
// old archive stays whole until the new end is written; a failure leaves ARCHIVE as it was.
#include <cctype>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "kvzip32_ext.h"
#include "host_files.h"
#include "progress_bar.h"
#include "report.h"

namespace kvzip {
namespace {

// Turns a FILE of the command line into one file pattern for the expander: "./" prefixes
// go, a folder stands for the files in it, and the whole is quoted so that blanks and
// commas in names are not taken as separators.
bool MakePattern(const std::string &operand, std::string *result, std::string *error) {
  std::string text = operand;
  while (text.size() > 2 && text.compare(0, 2, "./") == 0) text.erase(0, 2);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text == ".") text = "*";
  else if (IsFolder(text)) text += "/*";
  if (text.find('"') != std::string::npos) {
    *error = "names with a double quote cannot be given";
    return false;
  }
  // The expander ends its whole list at a longer pattern, so it is refused here on its own.
  if (text.size() > KV_MAX_PATTERN_LENGTH) {
    *error = "the file pattern is longer than " + std::to_string(KV_MAX_PATTERN_LENGTH) +
             " characters";
    return false;
  }
  *result = "\"" + text + "\"";
  return true;
}

// The name a file is stored under: the path without empty, "." and ".." components, so that
// an archive made from "../data" or "/tmp/x" holds only relative names without "..".
std::string StoredName(const std::string &path) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    std::string::size_type slash = path.find('/', start);
    std::string::size_type end = slash == std::string::npos ? path.size() : slash;
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string name;
  for (const std::string &part : parts) {
    if (!name.empty()) name += '/';
    name += part;
  }
  return name;
}

std::string LowerCase(const std::string &text) {
  std::string result = text;
  for (char &c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Prepares every marked entry: leaves out the archive itself, special files and files the
// format cannot hold; opens each file once, so that an unreadable one is reported and left
// out instead of stopping the archive half written; gives each the compressor of the level;
// and gives files reached through "." or ".." components a clean stored name. With -j, also
// leaves out files whose stripped names meet each other or a member of `members`. Returns
// the failures.
int PrepareEntries(KVEntryList *list, const CommandLine &line, const std::string &archiveName,
                   const std::set<std::string> &members) {
  int failures = 0;
  // Overlapping FILEs name a file more than once; it is archived once, without a word.
  KVEntryListUnmarkDuplicates(list, list, nullptr);
  // One look at the archive for the run, one at each file.
  const FileFacts archive = LookAt(archiveName);
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    KVStorage *storage = KVEntryGetStorage(entry);
    std::string name = EntryName(entry);
    const FileFacts facts = LookAt(name);
    if (SameFile(facts, archive)) {
      KVEntryClearMark(entry);
      continue;
    }
    // A FIFO or device would block or never end; only regular files (links followed) go in.
    if (facts.exists && !facts.regular) {
      ReportError(name, "skipped: not a regular file");
      KVEntryClearMark(entry);
      ++failures;
      continue;
    }
    if (facts.size > INT32_MAX) {
      ReportError(name, "too large: ZIP members of this format hold less than 2 GiB");
      KVEntryClearMark(entry);
      ++failures;
      continue;
    }
    KVFileSetOpenForReading(storage, 1);
    if (KVStorageOpen(storage) < 0) {
      ReportError(name, StorageStatus(storage));
      KVStorageClose(storage);
      KVStorageClearError(storage);
      KVEntryClearMark(entry);
      ++failures;
      continue;
    }
    std::string stored = StoredName(name);
    if (!line.junkPaths && stored != name && !stored.empty()) {
      // The file stays open under its new name: archive operations use an open storage
      // object as it is, so the data still comes from the file found.
      KVStorageSetName(storage, stored.c_str());
    } else {
      KVStorageClose(storage);
    }
    // The kit's compressors carry the normal deflate option whatever their level; one made
    // for the level carries the option that goes with it (maximum for 9, fast for 1), so the
    // directory tells what the local headers tell. -0 stores.
    KVCompressor *replacement =
        line.level == 0 ? newKVCopyCompressor() : newKVPkCompressor(line.level, KV_DEFAULT, KV_DEFAULT);
    if (replacement != nullptr) {
      KVCompressor *old = KVEntryGetCompressor(entry);
      KVEntrySetCompressor(entry, replacement);
      deleteKVCompressor(old);
    }
  }
  if (line.junkPaths) {
    // Without paths, different files can meet under one name; as the library does for
    // duplicates, the last one stays.
    std::map<std::string, KVEntry *> byName;
    for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr;
         entry = KVEntryGetNextEntry(entry)) {
      if (KVEntryGetMark(entry) == 0) continue;
      std::string key = LowerCase(TakeText(StripPathVB(EntryName(entry).c_str())));
      if (members.count(key) != 0) {
        ReportError(EntryName(entry), "Duplicate entry: the archive already has a member of its name");
        KVEntryClearMark(entry);
        ++failures;
        continue;
      }
      auto found = byName.find(key);
      if (found != byName.end()) {
        ReportError(EntryName(found->second),
                    "left out: " + Printable(EntryName(entry)) + " has the same name without its folder");
        KVEntryClearMark(found->second);
        ++failures;
      }
      byName[key] = entry;
    }
  }
  return failures;
}

// The names of the members of `archiveName`, in lower case (names compare without regard to
// case). Appending without paths compares the stripped names of the new files with these.
bool ReadMemberNames(const std::string &archiveName, std::set<std::string> *names) {
  ArchiveSession session;
  session.list = newKVListPkDecompressFileTools(nullptr);
  session.archive = newKVPkArchive(archiveName.c_str());
  if (!ReadArchiveDirectory(session, archiveName)) return false;
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry))
    names->insert(LowerCase(EntryName(entry)));
  return true;
}

// Reports every entry whose storage object ended in error; returns how many.
int ReportEntryFailures(KVEntryList *list) {
  int failures = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    KVStorage *storage = KVEntryGetStorage(entry);
    if (storage != nullptr && KVStorageGetStatusCode(storage) < 0) {
      ReportError(EntryName(entry), StorageStatus(storage));
      ++failures;
    }
  }
  return failures;
}

// Rewrites the directory of `archiveName` with a new archive comment.
bool RewriteComment(const std::string &archiveName, const std::string &comment) {
  ArchiveSession session;
  session.list = newKVListPkDecompressFileTools(nullptr);
  session.archive = newKVPkArchive(archiveName.c_str());
  if (!ReadArchiveDirectory(session, archiveName)) return false;
  KVArchiveSetComment(session.archive, comment.c_str());
  if (KVArchiveWriteDirectory(session.archive, session.list) < 0) {
    ReportError(archiveName, ArchiveStatus(session.archive));
    return false;
  }
  return true;
}

}  // namespace

int RunCreate(const CommandLine &line) {
  const std::string &archiveName = line.operands[0];
  bool append = line.command == "append" && Exists(archiveName);
  if (IsFolder(archiveName)) {
    ReportError(archiveName, "is a folder");
    return kExitFatal;
  }

  ProgressBar progress(IsTerminal(2));
  ArchiveSession session;
  int level = line.level == 0 ? KV_DEFAULT : line.level;
  session.list = newKVListPkCompressFileTools(progress.Monitor(), level, KV_DEFAULT, KV_DEFAULT);
  if (session.list == nullptr) {
    ReportError(archiveName, "Memory allocation failure: no memory for the entry list");
    return kExitFatal;
  }

  int failures = 0;
  for (size_t k = 1; k < line.operands.size(); ++k) {
    const std::string &operand = line.operands[k];
    std::string pattern, error;
    if (!MakePattern(operand, &pattern, &error)) {
      ReportError(operand, error);
      ++failures;
      continue;
    }
    if (KVEntryListAddWildCardFiles(session.list, pattern.c_str(), line.recurse ? 1 : 0) == 0) {
      ReportError(operand, IsFolder(operand) ? "no file in this folder" : "no file matches");
      ++failures;
    }
  }
  std::set<std::string> members;
  if (append && line.junkPaths && !ReadMemberNames(archiveName, &members)) return kExitFatal;
  failures += PrepareEntries(session.list, line, archiveName, members);
  if (CountMarked(session.list) == 0 && !append) {
    ReportError(archiveName, "nothing to add; the archive was not written");
    return failures > 0 ? kExitMemberFailure : kExitFatal;
  }

  session.archive = newKVPkArchive(archiveName.c_str());
  if (session.archive == nullptr) {
    ReportError(archiveName, "Memory allocation failure: no memory for the archive");
    return kExitFatal;
  }
  if (line.junkPaths) KVArchiveSetStripOnInsert(session.archive, 1);
  if (line.haveComment && !append) KVArchiveSetComment(session.archive, line.comment.c_str());

  int32_t result = append ? KVArchiveAppend(session.archive, session.list)
                          : KVArchiveCreate(session.archive, session.list);
  progress.Clear();
  failures += ReportEntryFailures(session.list);
  std::string archiveStatus = ArchiveStatus(session.archive);
  session.Close();

  // A duplicate name leaves the old member in place and the rest of the job done; every
  // other failure means the archive could not be written (and is as it was).
  if (result < 0 && result != KV_DUPLICATE_ENTRY) {
    ReportError(archiveName, archiveStatus);
    return kExitFatal;
  }
  if (append && line.haveComment && !RewriteComment(archiveName, line.comment)) return kExitFatal;
  return failures > 0 ? kExitMemberFailure : kExitSuccess;
}

}  // namespace kvzip
