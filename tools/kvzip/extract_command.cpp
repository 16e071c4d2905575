// extract_command.cpp - kvzip extract: writes the marked members with the library's
// Extract, which checks every CRC and refuses names and members that would write outside
// the target folder. With -d the tool changes into the folder (made when missing) after
// opening the archive by its absolute name; with -j the archive strips each name's path.
#include <string>

#include "commands.h"
#include "host_files.h"
#include "progress_bar.h"
#include "report.h"

namespace kvzip {
namespace {

bool IsFolderEntry(KVEntry *entry) {
  std::string name = EntryName(entry);
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  KVStorage *storage = KVEntryGetStorage(entry);
  return storage != nullptr && KVStorageDirectory(storage) != 0;
}

}  // namespace

int RunExtract(const CommandLine &line) {
  std::string archiveName = AbsolutePath(line.operands[0]);
  ProgressBar progress(IsTerminal(2));
  ArchiveSession session;
  session.list = newKVListPkDecompressFileTools(progress.Monitor());
  session.archive = newKVPkArchive(archiveName.c_str());
  if (!ReadArchiveDirectory(session, line.operands[0])) return kExitFatal;

  int failures = 0;
  MarkByPatterns(session.list, line, 1, &failures);
  ExcludeByPatterns(session.list, line);
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    // A member without an engine would stop Extract for every member after it.
    if (KVEntryGetDecompressor(entry) == nullptr) {
      ReportError(EntryName(entry), EntryFlags(entry) > 0 && (EntryFlags(entry) & 1) != 0
                                        ? "skipped: the member is encrypted"
                                        : "skipped: the member's compression method is not supported");
      KVEntryClearMark(entry);
      ++failures;
      continue;
    }
    // Without paths a folder member has no name left to make.
    if (line.junkPaths && IsFolderEntry(entry)) KVEntryClearMark(entry);
  }

  if (line.haveFolder) {
    std::string error;
    if (!MakeFolders(line.folder, &error) || !ChangeFolder(line.folder, &error)) {
      ReportError(error);
      return kExitFatal;
    }
  }
  // Writing a member over the archive would destroy what is being read.
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    std::string target = EntryName(entry);
    // The name the archive's path strip leaves.
    if (line.junkPaths) target = TakeText(StripPathVB(target.c_str()));
    for (char &c : target)
      if (c == '\\') c = '/';
    if (!target.empty() && SameFile(target, archiveName)) {
      ReportError(EntryName(entry), "not extracted: it would overwrite the archive");
      KVEntryClearMark(entry);
      ++failures;
    }
  }
  if (line.junkPaths) KVArchiveSetStripOnExtract(session.archive, 1);
  int32_t result = CountMarked(session.list) > 0 ? KVArchiveExtract(session.archive, session.list) : 0;
  progress.Clear();

  int memberFailures = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    KVStorage *storage = KVEntryGetStorage(entry);
    if (KVEntryGetMark(entry) != 0 && storage != nullptr && KVStorageGetStatusCode(storage) < 0) {
      ReportError(EntryName(entry), StorageStatus(storage));
      ++memberFailures;
    }
  }
  if (result < 0 && memberFailures == 0) {
    ReportError(line.operands[0], ArchiveStatus(session.archive));
    return kExitFatal;
  }
  return failures + memberFailures > 0 ? kExitMemberFailure : kExitSuccess;
}

}  // namespace kvzip
