// comment_command.cpp - kvzip comment: sets the archive comment (-z) and/or one member's
// comment, then rewrites the directory in place; with neither, prints the archive comment.
//
// MEMBER is first looked up by its exact name, as stored or as shown (DisplayName); when no
// member has that name it is taken as a pattern, and every matching member gets the comment.
#include <cstdio>
#include <string>

#include "commands.h"
#include "kvzip32_ext.h"
#include "report.h"

namespace kvzip {

int RunComment(const CommandLine &line) {
  const std::string &archiveName = line.operands[0];
  ArchiveSession session;
  session.list = newKVListMethodDecompressTools(nullptr);
  session.archive = newKVPkArchive(archiveName.c_str());
  if (!ReadArchiveDirectory(session, archiveName)) return kExitFatal;

  bool haveMember = line.operands.size() == 3;
  if (!line.haveComment && !haveMember) {
    std::string comment = KVArchiveGetComment(session.archive);
    if (!comment.empty()) std::printf("%s\n", comment.c_str());
    return std::fflush(stdout) == 0 ? kExitSuccess : kExitFatal;
  }

  if (line.haveComment) KVArchiveSetComment(session.archive, line.comment.c_str());
  if (haveMember) {
    const std::string &member = line.operands[1];
    const std::string &text = line.operands[2];
    int changed = 0;
    for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
         entry = KVEntryGetNextEntry(entry))
      if (EntryName(entry) == member || DisplayName(entry) == member) {
        if (SetEntryComment(entry, text.c_str()) < 0) {
          ReportError(member, "Memory allocation failure: no memory for the comment");
          return kExitFatal;
        }
        ++changed;
      }
    if (changed == 0) {
      for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
           entry = KVEntryGetNextEntry(entry))
        if (MemberMatches(entry, member)) {
          if (SetEntryComment(entry, text.c_str()) < 0) {
            ReportError(member, "Memory allocation failure: no memory for the comment");
            return kExitFatal;
          }
          ++changed;
        }
    }
    if (changed == 0) {
      ReportError(member, "no member matches; the archive is unchanged");
      return kExitMemberFailure;
    }
  }
  if (KVArchiveWriteDirectory(session.archive, session.list) < 0) {
    ReportError(archiveName, ArchiveStatus(session.archive));
    return kExitFatal;
  }
  return kExitSuccess;
}

}  // namespace kvzip
