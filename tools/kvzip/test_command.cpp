// test_command.cpp - kvzip test: the library's Test, which runs every check that Extract
// runs (names, local headers, overlaps, declared sizes, CRC-32) and
// expands each member into an output that keeps nothing, so no file is written. Encrypted
// members are tested with the password, asked for once as extract asks for it.
//
// The verdicts are reported per member as extract reports them; a detail that says "Not
// extracted, it ...: NAME" is shown as "... " after the member's name, since nothing is
// extracted here.
#include <cstdio>
#include <string>

#include "commands.h"
#include "posix_services.h"
#include "kvzip32_ext.h"
#include "password_input.h"
#include "progress_bar.h"
#include "report.h"

namespace kvzip {
namespace {

// "Invalid archive: Not extracted, it expands past ...: NAME" -> "Invalid archive: expands
// past ...": the refusal worded for a test.
std::string TestVerdict(const std::string &status, const std::string &name) {
  std::string text = status;
  const std::string prefix = "Not extracted, ";
  std::string::size_type at = text.find(prefix);
  if (at != std::string::npos) {
    std::string::size_type rest = at + prefix.size();
    if (text.compare(rest, 3, "it ") == 0) rest += 3;
    text.erase(at, rest - at);
    const std::string suffix = ": " + Printable(name);
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
      text.erase(text.size() - suffix.size());
  }
  return text;
}

}  // namespace

int RunTest(const CommandLine &line) {
  const std::string &archiveName = line.operands[0];
  ProgressBar progress(IsTerminal(2));
  ArchiveSession session;
  session.list = newKVListMethodDecompressTools(progress.Monitor());
  session.archive = newKVPkArchive(archiveName.c_str());
  if (!ReadArchiveDirectory(session, line.archiveShown)) return kExitFatal;

  int members = 0, failures = 0;
  ExcludeByPatterns(session.list, line);
  progress.Clear();
  if (!OpenEncryptedMembers(session, line, archiveName, line.archiveShown, progress.Monitor())) return kExitFatal;
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    ++members;
    // A member without an engine would stop Test for every member after it.
    if (KVEntryGetDecompressor(entry) == nullptr) {
      progress.Clear();
      ReportError(DisplayName(entry), "skipped: " + UnreadMemberText(entry));
      KVEntryClearMark(entry);
      ++failures;
    }
  }
  int32_t result = CountMarked(session.list) > 0 ? KVArchiveTest(session.archive, session.list) : 0;
  progress.Clear();

  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    KVStorage *storage = KVEntryGetStorage(entry);
    if (KVEntryGetMark(entry) != 0 && storage != nullptr && KVStorageGetStatusCode(storage) < 0) {
      ReportError(DisplayName(entry), TestVerdict(StorageStatus(storage), EntryName(entry)));
      ++failures;
    }
  }
  if (result < 0 && failures == 0) {
    ReportError(line.archiveShown, ArchiveStatus(session.archive));
    return kExitFatal;
  }

  if (failures == 0)
    std::printf("%s: %d %s tested, no errors\n", Printable(line.archiveShown).c_str(), members,
                members == 1 ? "member" : "members");
  else
    std::printf("%s: %d %s tested, %d failed\n", Printable(line.archiveShown).c_str(), members,
                members == 1 ? "member" : "members", failures);
  std::fflush(stdout);
  return failures > 0 ? kExitMemberFailure : kExitSuccess;
}

}  // namespace kvzip
