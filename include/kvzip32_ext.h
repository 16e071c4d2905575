/*
 * kvzip32_ext.h - functions of the static library only (libkvzip32.a).
 *
 * These reach a little further into the objects than kvzip32.h does; the command-line tool
 * kvzip is their user. They are compiled into the static library and have hidden visibility,
 * so libkvzip32.so does not export them and a program that links the shared library cannot
 * call them. Their form may change between versions; a program that needs a stable interface
 * keeps to kvzip32.h.
 *
 * The rules of kvzip32.h hold here too: handles are never checked, nothing is thrown, and a
 * VBString result is a new string that the caller frees with PlatVBStringFree, never null unless
 * the platform cannot allocate it.
 *
 * The header is C99 and C++.
 */
#ifndef KVZIP32_EXT_H
#define KVZIP32_EXT_H

#include <stdint.h>

#include "kvzip32.h"

/* The longest single file pattern (in bytes) that the wildcard expander takes. */
#define KV_MAX_PATTERN_LENGTH 257

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Entries ------------------------------------------------------------------------------ */

/* Sets the comment that the archive writes for `entry`; null or "" removes it. Returns
 * KV_SUCCESS or a negative status code. */
int32_t KVCALL KVEntrySetComment(KVEntry *entry, const char *text);

/* The compression method and the general-purpose flags as the member's directory record
 * holds them (-1 for an entry not read from an archive). A member whose method has no engine
 * keeps them here. */
int32_t KVCALL KVEntryGetFormatMethod(KVEntry *entry);
int32_t KVCALL KVEntryGetFormatFlags(KVEntry *entry);

/* The name the member reaches the file system by: its name as stored when its record set the
 * UTF-8 flag or the name is valid UTF-8, else the name's CP437 bytes in UTF-8; a Unicode
 * Path field whose CRC matches gives the name instead. The folder part is taken off when
 * `stripPath` is nonzero. The entry's own name is not changed. */
VBString KVCALL KVEntryGetHostNameVB(KVEntry *entry, int32_t stripPath);

/* The file-type bits of a Unix mode, as a member's mode carries them. */
#define KV_MODE_TYPE_MASK    0170000u
#define KV_MODE_REGULAR      0100000u
#define KV_MODE_FOLDER       0040000u
#define KV_MODE_LINK         0120000u
#define KV_MODE_FIFO         0010000u
#define KV_MODE_CHAR_DEVICE  0020000u
#define KV_MODE_BLOCK_DEVICE 0060000u
#define KV_MODE_SOCKET       0140000u

/* The Unix mode (type and permission bits) of a member made by Unix, else 0. */
uint32_t KVCALL KVEntryGetUnixMode(KVEntry *entry);

/* The UTC modification time, in seconds since 1970, of the member's extended-time field in
 * its directory record: stores it in *seconds and returns 1, or returns 0 when the record
 * has no such field (*seconds is left alone). */
int32_t KVCALL KVEntryGetUtcTime(KVEntry *entry, int64_t *seconds);

/* ---- Archives ----------------------------------------------------------------------------- */

/* Runs Extract's checks and expansion on every marked entry of `list` (read from `archive`)
 * without creating or changing a file; each member's verdict lands in its storage object's
 * status as Extract would leave it. The check that the member would not overwrite the archive
 * itself is left out. Returns KV_SUCCESS or a negative status code, as Extract does. */
int32_t KVCALL KVArchiveTest(KVArchive *archive, KVEntryList *list);

/* ---- Files -------------------------------------------------------------------------------- */

/* With `on` nonzero, later opens of the disk file `storage` are for reading only (O_RDONLY):
 * a source that is only read needs no write permission and tells no watcher of a write when
 * it is closed. Returns 1, or 0 when `storage` is not a disk file. */
int32_t KVCALL KVFileSetOpenForReading(KVStorage *storage, int32_t on);

/* Gives the disk file `storage` the name by which it reaches the file system from now on
 * (open, create, close, delete), while its own name stays the one an archive stores it under
 * and messages report; null or "" goes back to its own name. So a file found as "../data/a"
 * is added as "data/a" and stays closed until the archive reads it. Returns 1, 0 when
 * `storage` is not a disk file, or KV_MEMORY_ALLOCATION_FAILURE when the name cannot be
 * copied. */
int32_t KVCALL KVFileSetHostName(KVStorage *storage, const char *hostName);

/* ---- File names --------------------------------------------------------------------------- */

/* The backup name that KVArchiveDelete gives the archive file `name`: ".bak" in place of the
 * extension, beside the file a symbolic link leads to when `name` is one, else beside
 * `name`. */
VBString KVCALL KVFileBackupNameVB(const char *name);

/* A temporary name beside the file `name` (links resolved) that names no file yet, of the
 * form the library uses while it rewrites an archive; a later rewrite beside it removes such
 * a file left by a process that no longer runs. */
VBString KVCALL KVFileTemporaryNameVB(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KVZIP32_EXT_H */
