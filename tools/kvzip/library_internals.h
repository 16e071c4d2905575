/*
 * library_internals.h - functions of libkvzip32.a that only the kvzip tool calls.
 *
 * They name the files that the library's own writes leave beside an archive (Delete's backup
 * and its note, the journal of an unfinished change, the temporary file of a rewrite), so
 * that kvzip can refuse to overwrite a stranger's file and warn about an unfinished change.
 * Their form follows those files and may change with any version: they have hidden
 * visibility, so libkvzip32.so does not export them, and they are not part of the companion
 * interface of kvzip32_ext.h. kvzip links the static library to reach them.
 */
#ifndef KVZIP_LIBRARY_INTERNALS_H
#define KVZIP_LIBRARY_INTERNALS_H

#include <stdint.h>

#include "kvzip32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The backup name that KVArchiveDelete gives the archive file `name`: ".bak" in place of the
 * extension, beside the file a symbolic link leads to when `name` is one, else beside
 * `name`. */
VBString KVCALL KVFileBackupNameVB(const char *name);

/* 1 when a file has the backup name of the archive file `name` (KVFileBackupNameVB) that
 * KVArchiveDelete would replace and that is not the library's own: neither a second name of
 * the archive's file nor the backup of a Delete that was killed before it was done (while
 * Delete works it notes its backup in ".<backup name>.kvbackup" beside it; the backup that a
 * finished KVArchiveDelete leaves is the client's). 0 when no file has that name or it is
 * such a backup. */
int32_t KVCALL KVFileBackupInTheWay(const char *name);

/* 1 when the archive file `name` has the journal of a change that did not finish (an Append
 * or WriteDirectory whose process was killed): the library's readers read the archive as it
 * was before that change, or as it is after it, while other tools may not find its directory
 * until the next change through the library undoes what was left. 0 otherwise. */
int32_t KVCALL KVFileChangeUnfinished(const char *name);

/* A temporary name beside the file `name` (links resolved) that names no file yet, of the
 * form the library uses while it rewrites an archive; a later rewrite beside it removes such
 * a file left by a process that no longer runs. */
VBString KVCALL KVFileTemporaryNameVB(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KVZIP_LIBRARY_INTERNALS_H */
