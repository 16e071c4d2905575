// extract_command.cpp - kvzip extract: writes the marked members with the library's
// Extract, which checks every CRC and refuses names and members that would write outside
// the target folder. With -d the tool changes into the folder (made when missing) after
// opening the archive by its absolute name; with -j the archive strips each name's path.
//
// Existing files: the library's Extract replaces a regular file of a member's name, so the
// decision is made here, before Extract runs: a member whose file exists is asked about on
// a terminal, skipped (-n), kept marked (-o), or refused. A member renamed at the prompt
// gets the new name as its storage name, so the library's name checks apply to it too.
//
// Encrypted members: when a marked member is encrypted, the password is asked for once (or
// read from --password-file / --password-fd) and the directory read again into a list that
// decrypts (OpenEncryptedMembers); a wrong password fails each such member.
//
// -p: each member is extracted on its own into a private temporary folder and copied from
// there to standard output, then removed, so the bytes come out in archive order and no
// file of the current folder is touched.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "posix_services.h"
#include "kvzip32_ext.h"
#include "password_input.h"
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

// The name a member's file gets (the host name, its path stripped with -j), with '/'.
std::string TargetName(KVEntry *entry, bool junkPaths) { return DisplayName(entry, junkPaths); }

// Counts for the summary line.
struct Tally {
  int extracted = 0;
  int skipped = 0;
  int failed = 0;
};

// What is done with a member whose file exists.
class OverwriteRule {
 public:
  enum Verdict { kWrite, kSkip, kRefuse };

  explicit OverwriteRule(const CommandLine &line) {
    if (line.overwrite) {
      mode = kReplaceAll;
    } else if (line.neverOverwrite) {
      mode = kKeepAll;
    } else if (IsTerminal(0) && (IsTerminal(2) || IsTerminal(1))) {
      mode = kAskEach;
      prompt = IsTerminal(2) ? stderr : stdout;
    }
  }

  // The verdict on `entry`, whose file *target exists. A rename at the prompt changes the
  // entry's storage name and *target; the caller checks the new name again.
  Verdict Decide(KVEntry *entry, std::string *target, bool *renamed) {
    *renamed = false;
    if (mode == kReplaceAll) return kWrite;
    if (mode == kKeepAll) return kSkip;
    if (mode == kRefuseAll) return kRefuse;
    for (;;) {
      std::fprintf(prompt, "replace %s? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", Printable(*target).c_str());
      std::fflush(prompt);
      std::string answer;
      if (!ReadLine(&answer)) {
        // The end of the input answers every question still to come: nothing is replaced.
        std::fputc('\n', prompt);
        mode = kKeepAll;
        return kSkip;
      }
      if (answer == "y" || answer == "Y") return kWrite;
      if (answer == "n") return kSkip;
      if (answer == "A") {
        mode = kReplaceAll;
        return kWrite;
      }
      if (answer == "N") {
        mode = kKeepAll;
        return kSkip;
      }
      if (answer == "r" || answer == "R") {
        std::fprintf(prompt, "new name: ");
        std::fflush(prompt);
        std::string name;
        if (!ReadLine(&name) || name.empty()) return kSkip;
        KVStorageSetName(KVEntryGetStorage(entry), name.c_str());
        *target = name;
        *renamed = true;
        return kWrite;
      }
      std::fprintf(prompt, "error: invalid response [%s]\n", Printable(answer).c_str());
    }
  }

 private:
  enum Mode { kAskEach, kReplaceAll, kKeepAll, kRefuseAll };

  static bool ReadLine(std::string *text) {
    text->clear();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') text->push_back(static_cast<char>(c));
    return c != EOF || !text->empty();
  }

  Mode mode = kRefuseAll;
  FILE *prompt = stderr;
};

// Applies the overwrite rule to every marked member: refused and skipped members lose
// their marks. Members that would write over the archive are refused first.
void SettleExistingFiles(KVEntryList *list, const CommandLine &line, const std::string &archiveName,
                         Tally *tally) {
  OverwriteRule rule(line);
  // Files this run will make: a later member of the same name counts as existing.
  std::set<std::string> planned;
  // One look at the archive for the run, one at each target.
  const FileFacts archive = LookAt(archiveName);
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    std::string target = TargetName(entry, line.junkPaths);
    // Writing a member over the archive would destroy what is being read.
    bool plainFile = false;
    const FileFacts facts = target.empty() ? FileFacts() : LookAt(target, &plainFile);
    if (!target.empty() && SameFile(facts, archive)) {
      ReportError(DisplayName(entry), "not extracted: it would overwrite the archive");
      KVEntryClearMark(entry);
      ++tally->failed;
      continue;
    }
    if (IsFolderEntry(entry)) continue;
    // A link member replaces a file or a link (a dangling one too); a file member only a
    // file.
    const bool linkMember = (KVEntryGetUnixMode(entry) & KV_MODE_TYPE_MASK) == KV_MODE_LINK;
    for (bool first = true;; first = false) {
      // Links (in the way of a file), folders, devices and the like are refused by Extract
      // itself.
      const bool exists = linkMember ? IsFileOrLinkNotFollowed(target)
                                     : (first ? plainFile : IsRegularFileNotLink(target));
      if (planned.count(target) == 0 && !exists) break;
      bool renamed = false;
      OverwriteRule::Verdict verdict = rule.Decide(entry, &target, &renamed);
      if (verdict == OverwriteRule::kSkip) {
        KVEntryClearMark(entry);
        ++tally->skipped;
      } else if (verdict == OverwriteRule::kRefuse) {
        ReportError(target, "not extracted: a file of that name exists (-o replaces it, -n skips it)");
        KVEntryClearMark(entry);
        ++tally->failed;
      }
      if (!renamed) break;
      if (line.junkPaths) target = TakeText(StripPathVB(target.c_str()));
    }
    if (KVEntryGetMark(entry) != 0) planned.insert(target);
  }
}

// -p: the marked members one at a time, through the temporary folder that is the current
// folder now, onto standard output. Returns false when standard output cannot be written.
bool CopyMembersToOutput(ArchiveSession &session, Tally *tally) {
  std::vector<KVEntry *> chosen;
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry))
    if (KVEntryGetMark(entry) != 0) chosen.push_back(entry);
  KVEntryListClearMarks(session.list, nullptr);
  for (KVEntry *entry : chosen) {
    KVEntrySetMark(entry);
    KVArchiveExtract(session.archive, session.list);
    KVEntryClearMark(entry);
    KVStorage *storage = KVEntryGetStorage(entry);
    if (storage == nullptr || KVStorageGetStatusCode(storage) < 0) {
      ReportError(DisplayName(entry), storage == nullptr ? "not extracted: the member has no storage object"
                                                         : StorageStatus(storage));
      ++tally->failed;
      KVArchiveClearError(session.archive);
      continue;
    }
    if (!IsFolderEntry(entry)) {
      std::string file = TargetName(entry, false), error;
      // A link member became a link: its target text is the member's data.
      bool copied = IsSymbolicLink(file) ? CopyLinkTextToDescriptor(file, 1, "standard output", &error)
                                         : CopyFileToDescriptor(file, 1, "standard output", &error);
      std::string ignored;
      RemoveTree(file, &ignored);
      if (!copied) {
        ReportError(DisplayName(entry), error);
        return false;
      }
    }
    ++tally->extracted;
  }
  return true;
}

void PrintSummary(FILE *out, const std::string &archive, const Tally &tally) {
  std::fprintf(out, "%s: %d %s extracted, %d skipped, %d failed\n", Printable(archive).c_str(), tally.extracted,
               tally.extracted == 1 ? "member" : "members", tally.skipped, tally.failed);
  std::fflush(out);
}

}  // namespace

int RunExtract(const CommandLine &line) {
  std::string archiveName = AbsolutePath(line.operands[0]);
  const std::string &shown = line.archiveShown;
  // Standard error may share a terminal with a pager reading standard output (-p).
  ProgressBar progress(IsTerminal(2) && !line.toStandardOutput);
  ArchiveSession session;
  session.list = newKVListMethodDecompressTools(progress.Monitor());
  session.archive = newKVPkArchive(archiveName.c_str());
  if (!ReadArchiveDirectory(session, shown)) return kExitFatal;

  Tally tally;
  int unmatched = 0;
  MarkByPatterns(session.list, line, 1, &unmatched);
  ExcludeByPatterns(session.list, line);
  progress.Clear();
  if (!OpenEncryptedMembers(session, line, archiveName, shown, progress.Monitor())) return kExitFatal;
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    // A member without an engine would stop Extract for every member after it.
    if (KVEntryGetDecompressor(entry) == nullptr) {
      ReportError(DisplayName(entry), "skipped: " + UnreadMemberText(entry));
      KVEntryClearMark(entry);
      ++tally.failed;
      continue;
    }
    // Without paths a folder member has no name left to make.
    if (line.junkPaths && !line.toStandardOutput && IsFolderEntry(entry)) KVEntryClearMark(entry);
  }

  if (line.toStandardOutput) {
    std::string folder, error;
    if (!MakeTemporaryFolder(&folder, &error) || (RemoveAtExit(folder), !ChangeFolder(folder, &error))) {
      ReportError(error);
      return kExitFatal;
    }
    bool written = CopyMembersToOutput(session, &tally);
    PrintSummary(stderr, shown, tally);
    if (!written) return kExitFatal;
    return tally.failed + unmatched > 0 ? kExitMemberFailure : kExitSuccess;
  }

  if (line.haveFolder) {
    std::string error;
    if (!MakeFolders(line.folder, &error) || !ChangeFolder(line.folder, &error)) {
      ReportError(error);
      return kExitFatal;
    }
  }
  // A question must not share its line with the bar of the directory read.
  progress.Clear();
  SettleExistingFiles(session.list, line, archiveName, &tally);
  if (line.junkPaths) KVArchiveSetStripOnExtract(session.archive, 1);
  const int marked = CountMarked(session.list);
  int32_t result = marked > 0 ? KVArchiveExtract(session.archive, session.list) : 0;
  progress.Clear();

  int memberFailures = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    KVStorage *storage = KVEntryGetStorage(entry);
    if (KVEntryGetMark(entry) != 0 && storage != nullptr && KVStorageGetStatusCode(storage) < 0) {
      ReportError(DisplayName(entry), StorageStatus(storage));
      ++memberFailures;
    }
  }
  if (result < 0 && memberFailures == 0) {
    ReportError(shown, ArchiveStatus(session.archive));
    return kExitFatal;
  }
  tally.extracted = marked - memberFailures;
  tally.failed += memberFailures;
  PrintSummary(stdout, shown, tally);
  return tally.failed + unmatched > 0 ? kExitMemberFailure : kExitSuccess;
}

}  // namespace kvzip
