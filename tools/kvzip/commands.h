// commands.h - the commands of kvzip. Each takes the parsed command line and returns the
// exit status (kExitSuccess, kExitMemberFailure or kExitFatal, command_line.h); errors have
// been written to standard error by then.
#ifndef KVZIP_TOOL_COMMANDS_H
#define KVZIP_TOOL_COMMANDS_H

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

// Marks the entries whose names match one of `patterns` (from operands[first] on) and
// clears every other mark. A pattern that matches nothing is reported and counted in
// *unmatched. Returns the number of marked entries.
int MarkByPatterns(KVEntryList *list, const CommandLine &line, size_t first, int *unmatched);

// Clears the mark of every entry whose name matches one of the -x patterns of `line`.
void ExcludeByPatterns(KVEntryList *list, const CommandLine &line);
// True when `name` matches one of the -x patterns of `line`, by the rule that member patterns
// follow (the whole name, without regard to case).
bool IsExcluded(const std::string &name, const CommandLine &line);

// Number of marked entries.
int CountMarked(KVEntryList *list);

// Sets the comment of `entry` (an empty text removes it); returns a status code.
int32_t SetEntryComment(KVEntry *entry, const char *text);

// The ZIP method of a member read from a directory, or -1 when it is not known; flags
// likewise. Members with engines report the engine's method.
int32_t EntryMethod(KVEntry *entry);
int32_t EntryFlags(KVEntry *entry);
// The member's name as extraction gives it to the file system: UTF-8 as stored (bit 11 or
// valid UTF-8), else its CP437 bytes in UTF-8, or its Unicode Path field.
std::string DisplayName(KVEntry *entry);
// The mode column of list -v: "-rwxr-xr-x" from a Unix mode, else from the attribute byte.
std::string ModeText(KVEntry *entry);
// The member's extended-timestamp modification time (seconds since 1970 UTC), if any.
bool EntryUtcTime(KVEntry *entry, int64_t *seconds);

}  // namespace kvzip

#endif  // KVZIP_TOOL_COMMANDS_H
