// commands.h - the commands of kvzip. Each takes the parsed command line and returns the
// exit status (kExitSuccess, kExitMemberFailure or kExitFatal, command_line.h); errors have
// been written to standard error by then.
#ifndef KVZIP_TOOL_COMMANDS_H
#define KVZIP_TOOL_COMMANDS_H

#include <map>
#include <string>

#include "command_line.h"
#include "kvzip32.h"

namespace kvzip {

int RunCreate(const CommandLine &line);   // create and append
int RunList(const CommandLine &line);
int RunExtract(const CommandLine &line);
int RunDelete(const CommandLine &line);
int RunTest(const CommandLine &line);
int RunComment(const CommandLine &line);

// An entry list and an archive that are destroyed together, the list first (entries may
// refer to the archive's storage while they live). Either may be null.
struct ArchiveSession {
  KVEntryList *list = nullptr;
  KVArchive *archive = nullptr;
  ArchiveSession() = default;
  ArchiveSession(const ArchiveSession &) = delete;
  ArchiveSession &operator=(const ArchiveSession &) = delete;
  ~ArchiveSession() { Close(); }
  // Destroys both now (closing the archive's file).
  void Close() {
    deleteKVEntryList(list);
    deleteKVArchive(archive);
    list = nullptr;
    archive = nullptr;
  }
};

// Reads the directory of `session.archive` into `session.list`. On failure writes the
// archive's status to standard error and returns false.
bool ReadArchiveDirectory(ArchiveSession &session, const std::string &archiveName);

// True when the member matches the member pattern `pattern`: its name as stored or the name
// it is shown and extracted by (DisplayName) does, either being enough. Names are matched
// whole, without regard to case.
bool MemberMatches(KVEntry *entry, const std::string &pattern);

// Marks the entries that match one of the patterns from operands[first] on (every entry
// when there are none) and clears every other mark. A pattern that matches nothing is
// reported and counted in *unmatched. Returns the number of marked entries.
int MarkByPatterns(KVEntryList *list, const CommandLine &line, size_t first, int *unmatched);

// Clears the mark of every entry that matches one of the -x patterns of `line`.
void ExcludeByPatterns(KVEntryList *list, const CommandLine &line);
// True when the name of a file to be stored, `name`, matches one of the -x patterns of
// `line`, by the rule of member patterns.
bool IsExcluded(const std::string &name, const CommandLine &line);

// Number of marked entries.
int CountMarked(KVEntryList *list);

// Sets the comment of `entry` (an empty text removes it); returns a status code.
int32_t SetEntryComment(KVEntry *entry, const char *text);

// The ZIP method of a member read from a directory, or -1 when it is not known; flags
// likewise. Members with engines report the engine's method.
int32_t EntryMethod(KVEntry *entry);
int32_t EntryFlags(KVEntry *entry);
// Why a member without a decompressor cannot be read: "the member is encrypted", or
// "compressed with Deflate64, which this library does not read" (the method's KVMethodName,
// "method 123" for a number that names none).
std::string UnreadMemberText(KVEntry *entry);
// The member's name as extraction gives it to the file system, which kvzip shows and
// matches patterns against (KVEntryGetNameUtf8): UTF-8 as stored (bit 11, each invalid byte
// as U+FFFD, or valid UTF-8), else its CP437 bytes in UTF-8, or its Unicode Path field; each
// backslash (the folder separator of names made on Windows) as '/'. With `stripPath`
// without its folders, as extract -j writes it.
std::string DisplayName(KVEntry *entry, bool stripPath = false);
// The mode column of list -v: "-rwxr-xr-x" from a Unix mode, else from the attribute byte.
std::string ModeText(KVEntry *entry);
// The member's extended-timestamp modification time (seconds since 1970 UTC), if any.
bool EntryUtcTime(KVEntry *entry, int64_t *seconds);

// The targets of the marked members of `list` that are symbolic links (Unix mode type
// KV_MODE_LINK): each link's data, read into memory by KVArchiveReadMember with the checks
// of extraction; no file is made. A target longer than 4095 bytes (a link's longest), an
// empty one and one that cannot be read (a damaged member, a method without an engine) are
// left out, with the reason in the member's status. The marks are as before.
std::map<KVEntry *, std::string> LinkTargets(KVArchive *archive, KVEntryList *list);

}  // namespace kvzip

#endif  // KVZIP_TOOL_COMMANDS_H
