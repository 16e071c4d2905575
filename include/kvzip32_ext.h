/*
 * kvzip32_ext.h - the companion interface of kvzip32, beside kvzip32.h.
 *
 * These functions reach what the 161 functions of kvzip32.h leave out: members read into
 * memory, to a callback or to a file descriptor, members made from memory, plain lists of
 * file names, extraction below a named folder, UTF-8 names, 64-bit sizes and positions, Unix
 * modes and UTC times, single files and links added by name, Test and Update. Both libraries
 * offer them: libkvzip32.so exports them beside the functions of kvzip32.h, and libkvzip32.a
 * holds them. They are documented here and in docs/guide.md, and they stay as they are for as
 * long as the SONAME (libkvzip32.so.1) does: a later version adds functions, and never changes
 * or removes one. kvzip32.h itself is unchanged by them.
 *
 * The rules of kvzip32.h hold here too: handles are never checked, nothing is thrown, a
 * failure is a negative status code (kept in the object's status with its detail text where
 * the function has an object to keep it in), and a VBString result is a new string that the
 * caller frees with PlatVBStringFree, never null unless the platform cannot allocate it.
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
KVAPI int32_t KVCALL KVEntrySetComment(KVEntry *entry, const char *text);

/* The compression method and the general-purpose flags as the member's directory record
 * holds them (-1 for an entry not read from an archive). A member whose method has no engine
 * keeps them here. */
KVAPI int32_t KVCALL KVEntryGetFormatMethod(KVEntry *entry);
KVAPI int32_t KVCALL KVEntryGetFormatFlags(KVEntry *entry);

/* The name the member reaches the file system by: its name as stored when its record set the
 * UTF-8 flag (each byte that is not valid UTF-8 becoming U+FFFD) or the name is valid UTF-8,
 * else the name's CP437 bytes in UTF-8; a Unicode Path field whose CRC matches gives the
 * name instead. The folder part is taken off when `stripPath` is nonzero. The entry's own
 * name is not changed. KVEntryGetNameUtf8 gives the same name, owned by the entry. */
KVAPI VBString KVCALL KVEntryGetHostNameVB(KVEntry *entry, int32_t stripPath);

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
KVAPI uint32_t KVCALL KVEntryGetUnixMode(KVEntry *entry);

/* The UTC modification time, in seconds since 1970, of the member's extended-time field in
 * its directory record: stores it in *seconds and returns 1, or returns 0 when the record
 * has no such field (*seconds is left alone). */
KVAPI int32_t KVCALL KVEntryGetUtcTime(KVEntry *entry, int64_t *seconds);

/* ---- Entry lists --------------------------------------------------------------------------- */

/* Adds the disk file `name` (any bytes but NUL, taken as they are: no file pattern, no
 * quoting) as KVEntryListAddWildCardFiles adds a file it finds: a marked entry at the end of
 * the list with the storage object and engines of the list's tool kit. Nothing is looked at
 * yet: a missing or unreadable file fails when its storage object is opened, as a file that
 * went after the expansion does. Returns the entry, or null when memory cannot be had (or
 * the kit makes no storage object). */
KVAPI KVEntry *KVCALL KVEntryListAddFile(KVEntryList *list, const char *name);

/* Adds the symbolic link `name` itself, never followed, as a marked entry at the end of the
 * list: its member's data are the link's target text (no NUL), its Unix mode is the link's
 * (KV_MODE_LINK with the permission bits lstat gives, 0777 on Linux), its time the link's own
 * last write, and it is stored (the copy compressor). The storage object reads the link
 * when it is opened (KVStorageOpen, or the archive as it adds the member); a name that is not
 * a symbolic link, or one that cannot be read, then fails with KV_CANT_OPEN_FILE ("File open
 * failure.  %s is not a symbolic link", or "File open failure.  Open of %s returned errno =
 * %d") and the member is left out as an unreadable file is. The object is no disk file for
 * KVFileSetOpenForReading, but KVFileSetHostName gives it the name it reads the link by.
 * Returns the entry, or null when memory cannot be had. */
KVAPI KVEntry *KVCALL KVEntryListAddLink(KVEntryList *list, const char *name);

/* ---- Names as text and lists of files ------------------------------------------------------ */

/* The member's name as UTF-8 text, as extraction writes it: the name of
 * KVEntryGetHostNameVB(entry, 0) (decoded from CP437 unless the UTF-8 flag is set or the name
 * is valid UTF-8, a matching Unicode Path field preferred, control characters left out) with
 * every backslash, the folder separator of names made on Windows, as a slash. With the UTF-8
 * flag set, each byte that belongs to no valid UTF-8 sequence becomes U+FFFD (EF BF BD), so
 * the text is always valid UTF-8. The name of the entry's storage object (KVStorageGetName
 * and the other calls of kvzip32.h) stays the stored bytes. "" for an entry without a
 * storage object.
 *
 * The text is owned by the entry: the pointer stays valid, and the same, until the entry's
 * name changes (KVStorageSetName of its storage object, KVEntrySetStorage) or the entry is
 * deleted; the next call after a change gives the new name. Null only when memory for the
 * text cannot be had. */
KVAPI const char *KVCALL KVEntryGetNameUtf8(KVEntry *entry);

/* KVEntryListAddFiles leaves out the names that name no regular file, and adds the others. */
#define KV_NAMES_SKIP_MISSING 1

/* Adds the `count` disk files `names` to `list` as KVEntryListAddFile adds one, in their
 * order: each name is taken as it is (any bytes but NUL: no file pattern, no quoting, so
 * `"`, `,`, blanks, a leading `-` and `*` are part of the name) and is looked at once, links
 * followed, before anything is added. A name that names no regular file (missing, not
 * reachable, a folder, a device, FIFO or socket) is refused: the list's status
 * (KVEntryListGetStatusCode, ...Detail) gets KV_CANT_OPEN_FILE and names it, "File open
 * failure.  Open of NAME returned errno = 2" for a missing name (another errno for one that
 * cannot be reached) or "File open failure.  NAME is not a regular file".
 *
 * Without KV_NAMES_SKIP_MISSING in `flags` the first refusal returns KV_CANT_OPEN_FILE and
 * nothing is added: the list is as it was, so an archive made of it afterwards holds none of
 * the names. With it, refused names are left out, the others added, and the count added
 * returns; the list's status then names the first name left out (a call that refuses none
 * leaves the status as it was). A file that is there but cannot be read is added and fails
 * when the archive opens it, as with KVEntryListAddFile. Returns the number of entries
 * added, or a negative status code with the list as it was: KV_CANT_OPEN_FILE,
 * KV_ILLEGAL_PARAMETER (flags other than KV_NAMES_SKIP_MISSING, a negative count, a null
 * `names` with a count, a null name), KV_MEMORY_ALLOCATION_FAILURE. */
KVAPI int32_t KVCALL KVEntryListAddFiles(KVEntryList *list, const char *const *names, int32_t count, int32_t flags);

/* ---- Archives ----------------------------------------------------------------------------- */

/* Runs Extract's checks and expansion on every marked entry of `list` (read from `archive`)
 * without creating or changing a file; each member's verdict lands in its storage object's
 * status as Extract would leave it. The check that the member would not overwrite the archive
 * itself is left out. Returns KV_SUCCESS or a negative status code, as Extract does. */
KVAPI int32_t KVCALL KVArchiveTest(KVArchive *archive, KVEntryList *list);

/* Replaces members in one operation: builds a new archive beside the disk file of `archive`
 * (".NAME.kvtmp-PID-N", with the old file's permission bits, owner and group) from the marked
 * entries of `members`, copied as they are (not expanded or compressed again) in their order,
 * then the marked entries of `files`, compressed in their order, and the archive's comment;
 * then the new archive takes the archive's name in one rename. At every moment the name holds
 * the old archive or the new one: a failure leaves the file exactly as it was with nothing
 * beside it, and a kill leaves at most the temporary file, which the next write to the
 * archive removes.
 *
 * `members` holds the directory of `archive` as KVArchiveReadDirectory read it, with a tool
 * kit that has compressors (as for KVArchiveDelete); its unmarked entries are the members
 * left out, normally those that entries of `files` replace. Entries of `files` that repeat a
 * name among themselves or meet a marked entry of `members` are unmarked, as KVArchiveAppend
 * does ("Duplicate entry in list passed to Append()"), and so are those that name the archive.
 * The writer lock is held throughout ("%s is in use by another process"); an archive that is
 * no longer the file whose directory `members` holds is refused ("%s was changed by another
 * process after its directory was read"). The archive's storage object must be a disk file
 * that is not open (else KV_UNKNOWN_STORAGE_TYPE). Copy events go to the monitor of `members`,
 * the others to that of `files`; lists that share one monitor show one job. Afterwards the
 * entries of both lists describe the new archive; after a failure, read the directory again
 * before `members` is used. Returns the number of entries of `files` added, or a negative
 * status code (KV_DUPLICATE_ENTRY, as from KVArchiveAppend, with the archive written). */
KVAPI int32_t KVCALL KVArchiveUpdate(KVArchive *archive, KVEntryList *members, KVEntryList *files);

/* KVArchiveDelete without a backup: on a disk file the backup that Delete makes of the old
 * archive is removed as soon as the copy has the archive's name, so that no backup is left
 * that is not known as the library's own, even when the process is killed at any point.
 * Results, events and the archive's storage name afterwards are those of KVArchiveDelete. */
KVAPI int32_t KVCALL KVArchiveDeleteWithoutBackup(KVArchive *archive, KVEntryList *list, KVArchive *destination);

/* ---- Members in memory -------------------------------------------------------------------- */

/* Makes a memory storage object that stands in for `storage`, a member's storage object read
 * from a directory: the same name (and case rule), size, time stamp and attributes, and no
 * block until it is created. Given to the member's entry (KVEntrySetStorage, which hands back
 * the entry's own object), it makes KVArchiveExtract expand the member into memory with every
 * check that extraction makes, the size of the record bounding the bytes kept; no file is
 * made. KVStorageOpen and KVStorageReadChar (or KVStorageReadBufferVB32) then read them; an
 * empty member leaves no block, which Open refuses. Null when memory cannot be had. The
 * caller owns the object (deleteKVStorage) while no entry does. */
KVAPI KVStorage *KVCALL newKVMemoryFor(KVStorage *storage);

/* The calls below read one member of an archive into memory, to a writer or to a file
 * descriptor: `entry` is an entry of a list that KVArchiveReadDirectory of `archive` filled
 * (marked or not). Each runs KVArchiveExtract's checks on it (a safe name, a sound local
 * header, no overlap with another member of the entry's list, data that neither pass nor
 * fall short of the size its directory record declares, valid compressed data, the CRC-32)
 * and its expansion, and creates or changes no file; a link member gives its target text.
 * The member's storage object is left with the verdict, as Extract leaves it (its status
 * cleared first, KV_SUCCESS with no detail when all went well): KVStorageGetStatusCode and
 * KVStorageGetStatusDetailVB of KVEntryGetStorage(entry) tell it, and the return value is
 * that status code (KV_SUCCESS, 0, or a negative code). The entry's name and mark stay as
 * they are and no monitor event is reported. */

/* The member's bytes into `buffer`, which holds `capacity` bytes. *size (when `size` is
 * not null) gets the member's size: the count written on success, else the size its
 * directory record declares. A member that needs more than `capacity` bytes is not read:
 * KV_ILLEGAL_PARAMETER, "The buffer holds %ld bytes; the member needs %ld: NAME", and *size
 * says how many bytes it needs. No byte is ever written past `capacity`, whatever the
 * record claims. After a failure the buffer's contents are not the member's. */
KVAPI int32_t KVCALL KVArchiveReadMember(KVArchive *archive, KVEntry *entry, void *buffer, int64_t capacity,
                                         int64_t *size);

/* The member's bytes in a block that the library allocates and the caller frees with
 * KVFree: *data and *size get it and its length (a member of 0 bytes gives a valid block
 * of 0 bytes, not null). The block starts at the size the directory record declares, or
 * less when the compressed data could not expand that far (deflate expands about 1032
 * times at most, so a larger claim is not trusted), and grows only as the data come, up
 * to the declared size. Limit: a block holds at most 2147483647 bytes; a larger member
 * gives KV_MEMORY_ALLOCATION_FAILURE ("The member needs %ld bytes; a block in memory holds
 * at most 2147483647: NAME") and is read with KVArchiveReadMemberTo instead. After a
 * failure *data is null and *size 0. */
KVAPI int32_t KVCALL KVArchiveReadMemberAllocated(KVArchive *archive, KVEntry *entry, void **data, int64_t *size);

/* Frees a block of KVArchiveReadMemberAllocated; null is ignored. */
KVAPI void KVCALL KVFree(void *block);

/* Takes `length` bytes (1 to 4096) of a member at `data`, valid during the call; returns 0
 * to go on, nonzero to stop. */
typedef int32_t(KVCALL *KVMemberWriter)(void *context, const void *data, int32_t length);

/* The member's bytes to `writer`, in order, piece by piece as they are expanded: a member
 * of any size needs no more memory than a few blocks. A nonzero return stops the read with
 * KV_USER_ABORT ("The writer stopped after %ld bytes of NAME", the bytes it took before).
 * The CRC-32 and the size are checked when the data end, so a member that fails them has
 * already been delivered (all of it for a CRC error, KV_CRC_ERROR; a part for data that
 * pass their declared size, are cut or invalid, KV_INVALID_ARCHIVE): what was delivered
 * cannot be taken back, and only a result of KV_SUCCESS says the bytes are the member's.
 * A member of 0 bytes calls the writer never. */
KVAPI int32_t KVCALL KVArchiveReadMemberTo(KVArchive *archive, KVEntry *entry, KVMemberWriter writer, void *context);

/* KVArchiveReadMemberTo with a writer that writes to the open file descriptor `descriptor`
 * at its own position (write(2), again after EINTR and after a short write; a pipe, a
 * socket, a file). A write that fails stops the read with KV_WRITE_ERROR, "Write failure
 * on NAME.  result = %d, errno = %d" (the errno of write(2); EBADF for a closed
 * descriptor). The descriptor is neither closed nor sought. A pipe whose reader is gone
 * raises SIGPIPE as write(2) does, unless the program ignores it (then errno is EPIPE). */
KVAPI int32_t KVCALL KVArchiveReadMemberToDescriptor(KVArchive *archive, KVEntry *entry, int32_t descriptor);

/* Adds a member made from memory to `list`: a marked entry at the end of the list whose
 * storage object is a memory object holding a copy of the `size` bytes at `bytes` (the
 * caller's bytes may go at once), named `name` (stored as it is, '/' between folders),
 * last written at `utcSeconds` (seconds since 1970 UTC; negative: now), compressed by the
 * compressor of the list's tool kit, for KVArchiveCreate and KVArchiveAppend. Its member
 * is a regular file of mode 0644 with an extended timestamp. Limit: a memory object holds
 * at most 2147483647 bytes; a larger (or negative) `size` gives null, as a lack of memory
 * does. */
KVAPI KVEntry *KVCALL KVEntryListAddMemory(KVEntryList *list, const char *name, const void *bytes, int64_t size,
                                           int64_t utcSeconds);

/* With `on` nonzero, KVArchiveCreate, KVArchiveAppend and KVArchiveUpdate of `archive` store
 * a new member (method 0, its data unchanged, as the copy engine writes them) whose deflated
 * form would not be smaller than its data, as zip does: tiny files (an empty one, a few
 * bytes) and data that do not compress (already compressed, random). It applies to members
 * shorter than 1 MiB read from disk files or memory objects by the library's deflate
 * compressor (level 1 to 9); these are read whole before they are written, whatever the
 * thread count, so the archive is the same for every KVZIP_THREADS. Longer members, other
 * engines and a member whose data cannot be held for want of memory are written by their
 * compressor as ever. Off (0) by default: the calls of kvzip32.h then write what they always
 * did. Returns KV_SUCCESS. */
KVAPI int32_t KVCALL KVArchiveSetStoreIncompressible(KVArchive *archive, int32_t on);

/* ---- Compression methods ------------------------------------------------------------------ */

/* The engine type codes of the methods beyond stored and deflate: KV_ENGINE_ZIP_METHOD + the
 * ZIP method. Engines of these methods carry them (type strings "bzip2", "LZMA", "Zstandard"
 * and "XZ"), and tool kits answer them. */
#define KV_ENGINE_BZIP2 112 /* bzip2, ZIP method 12 */
#define KV_ENGINE_LZMA  114 /* LZMA, ZIP method 14 */
#define KV_ENGINE_ZSTD  193 /* Zstandard, ZIP method 93 */
#define KV_ENGINE_XZ    195 /* XZ, ZIP method 95 */

/* 1 when this build reads and writes the ZIP method `method`, else 0: always 0 (stored) and 8
 * (deflate), and 12 (bzip2), 14 (LZMA), 93 (Zstandard) and 95 (XZ) when the build has the
 * library of the method (libbz2, liblzma, libzstd). Every other method is read by no build;
 * among them 9 (Deflate64) and 98 (PPMd), which no maintained library decodes. */
KVAPI int32_t KVCALL KVMethodIsServed(int32_t method);

/* The name of the ZIP method `method` as static text: "Stored" (0), "Shrunk" (1), "Reduced
 * (factor 1)" .. "Reduced (factor 4)" (2 to 5), "Imploded" (6), "Tokenized" (7), "Deflate"
 * (8), "Deflate64" (9), "DCL Imploded" (10), "bzip2" (12), "LZMA" (14), "IBM z/OS CMPSC"
 * (16), "IBM TERSE" (18), "IBM LZ77 z" (19), "Zstandard (method 20)" (20, the number that
 * Zstandard used before 93), "Zstandard" (93), "MP3" (94), "XZ" (95), "JPEG" (96), "WavPack"
 * (97), "PPMd" (98), "AES encrypted" (99). Null for a number that names no method (the
 * reserved ones among them). */
KVAPI const char *KVCALL KVMethodName(int32_t method);

/* Makes a compressor of the ZIP method `method` at `level`, which is the level that the
 * method's own tool takes: deflate 0 to 9 (a KVPkCompressor with KV_DEFAULT window bits and
 * memory level, as newKVPkCompressor makes it), bzip2 1 to 9 (the block size in 100 kB),
 * LZMA and XZ 0 to 9 (the preset), Zstandard 1 to 19; KV_DEFAULT (-2) selects the method's
 * default (deflate 6, bzip2 9, LZMA 6, XZ 6, Zstandard 3). Method 0 gives a copy compressor,
 * whatever the level. An LZMA compressor writes the end marker, and its members carry bit 1
 * of the general-purpose flags. Null for a method this build does not serve
 * (KVMethodIsServed), a level outside the method's range, or when memory cannot be had. */
KVAPI KVCompressor *KVCALL newKVMethodCompressor(int32_t method, int32_t level);

/* Makes a decompressor of the ZIP method `method`: a copy decompressor for 0, an inflate
 * decompressor for 8, else the method's own. Null for a method this build does not serve, or
 * when memory cannot be had. */
KVAPI KVDecompressor *KVCALL newKVMethodDecompressor(int32_t method);

/* Makes the compress tool kit of `method` at `level` (the method and level as for
 * newKVMethodCompressor): compressors newKVMethodCompressor(method, level) first, then the
 * deflate compressor (at `level` for method 8, else at level 6) and the copy compressor (for
 * method 0 the copy compressor first), then a compressor at its default level for every
 * other method that the build serves; no decompressors; disk files (a KVFile named "").
 * Files added to a list with this kit get the first compressor; members read into such a
 * list get the compressor of their method. Null as for newKVMethodCompressor. The caller
 * deletes the kit with deleteKVToolKit. */
KVAPI KVToolKit *KVCALL newKVMethodCompressToolKit(int32_t method, int32_t level);

/* Makes the decompress tool kit of every method the build serves: the inflate decompressor,
 * the copy decompressor, then a decompressor of each of 12, 14, 93 and 95 that the build
 * serves; no compressors; disk files. A member of another method gets no decompressor, as
 * with newKVListPkDecompressFileTools. Null when memory cannot be had. */
KVAPI KVToolKit *KVCALL newKVMethodDecompressToolKit(void);

/* newKVListPkCompressFileTools and newKVListPkDecompressFileTools with the method kits: a
 * new empty list with `monitor` (the default monitor when null) and a copy of the kit that
 * newKVMethodCompressToolKit(method, level) or newKVMethodDecompressToolKit() makes. Null as
 * for those, or when memory for the list cannot be had. */
KVAPI KVEntryList *KVCALL newKVListMethodCompressTools(KVMonitor *monitor, int32_t method, int32_t level);
KVAPI KVEntryList *KVCALL newKVListMethodDecompressTools(KVMonitor *monitor);

/* ---- Passwords ---------------------------------------------------------------------------- */

/* Encrypted members: WinZip AES (AE-1 and AE-2, keys of 128, 192 or 256 bits) is read and
 * written, AES-256 by default; the traditional PKWARE encryption ("ZipCrypto") is read, and
 * written only when asked for by KV_CIPHER_ZIPCRYPTO: it is weak, and worth writing only
 * for readers that know no other. A password is `length` bytes (any bytes, no NUL needed;
 * length 0 is the empty password). The lists below keep their own copy of it, wiped when
 * the list is deleted; the caller may wipe its own at once. An engine run with a wrong
 * password writes nothing and gives KV_WRONG_PASSWORD, "Wrong password for NAME". */
#define KV_CIPHER_AES128    1 /* WinZip AES, 128-bit key */
#define KV_CIPHER_AES192    2 /* WinZip AES, 192-bit key (read; written when asked for) */
#define KV_CIPHER_AES256    3 /* WinZip AES, 256-bit key */
#define KV_CIPHER_ZIPCRYPTO 4 /* traditional PKWARE encryption */

/* The status of a decompressor given a password that does not open the encrypted member
 * (its check byte or its verifier says so before any byte is written): "Wrong password".
 * It lies just past the run of kvzip32.h's errors, which ends at KV_LAST_ERROR (-1176). */
#define KV_WRONG_PASSWORD (-1175) /* "Wrong password" */

/* newKVListMethodDecompressTools with the password: encrypted members (of any method the
 * build serves, WinZip AES or ZipCrypto) get a decrypting decompressor (engine type code
 * KV_ENGINE_ENCRYPTED, type string "Decrypt"), the others what newKVMethodDecompressToolKit
 * gives them. Null for a null password or a negative length, or when memory cannot be had. */
KVAPI KVEntryList *KVCALL newKVListDecryptTools(KVMonitor *monitor, const char *password, int32_t length);

/* newKVListMethodCompressTools with the password: files added to the list are compressed
 * with `method` at `level` (as for newKVMethodCompressor) and encrypted with `cipher` (a
 * KV_CIPHER_...), by a compressor of engine type code KV_ENGINE_ENCRYPTED; members read into
 * the list get the compressor of their method, as there. Null for a null password, a
 * negative length, a cipher that is not a KV_CIPHER_..., the method and level refused by
 * newKVMethodCompressor, or when memory cannot be had. */
KVAPI KVEntryList *KVCALL newKVListEncryptCompressTools(KVMonitor *monitor, int32_t method, int32_t level,
                                                        const char *password, int32_t length, int32_t cipher);

/* How the member of a directory read is encrypted, as its directory record says: 0 not
 * encrypted (general-purpose flag bit 0 clear); KV_CIPHER_AES128, _AES192 or _AES256 for a
 * WinZip AES member, by the strength (1, 2, 3) of its 0x9901 extra field; KV_CIPHER_ZIPCRYPTO
 * for an encrypted member without that field. -1 when it is not known: an entry that was not
 * read from a directory, an AES field of another strength, or PKWARE's strong encryption
 * (flag bit 6), which no build reads. */
KVAPI int32_t KVCALL KVEntryGetCipher(KVEntry *entry);

/* The ZIP method the data of a member read from a directory is compressed with: for a
 * WinZip AES member (method 99) the actual method of its 0x9901 extra field, else the
 * record's method (KVEntryGetFormatMethod). -1 when it is not known: an entry that was not
 * read from a directory, or a member of method 99 without a whole 0x9901 field. */
KVAPI int32_t KVCALL KVEntryGetInnerMethod(KVEntry *entry);

/* ---- Sizes and positions past 2 GiB -------------------------------------------------------- */

/* The true 64-bit values behind the 32-bit calls of kvzip32.h, which give 2147483647 where
 * a value does not fit (docs/guide.md lists them). -1 stands for unknown, as there. */

/* KVStorageGetSize and KVStorageTell. */
KVAPI int64_t KVCALL KVStorageGetSize64(KVStorage *storage);
KVAPI int64_t KVCALL KVStorageTell64(KVStorage *storage);
/* KVStorageSeek to any position. Returns KV_SUCCESS or a negative status code. */
KVAPI int32_t KVCALL KVStorageSeek64(KVStorage *storage, int64_t position);
/* The size of the entry's storage object (the member's uncompressed size); -1 while unknown
 * or for an entry without one. */
KVAPI int64_t KVCALL KVEntryGetSize64(KVEntry *entry);
/* KVEntryGetCompressedSize and KVEntryGetCompressedPosition. */
KVAPI int64_t KVCALL KVEntryGetCompressedSize64(KVEntry *entry);
KVAPI int64_t KVCALL KVEntryGetCompressedPosition64(KVEntry *entry);
/* The size of the archive's storage object (the archive file); -1 while unknown. */
KVAPI int64_t KVCALL KVArchiveGetSize64(KVArchive *archive);

/* ---- Extraction into a folder ------------------------------------------------------------ */

/* KVArchiveExtract with the folder `folder` (absolute or relative to the current folder) in
 * place of the current folder: every rule, message, event and result of Extract is the same,
 * with every file, folder and symbolic link of a member made below `folder` and nothing
 * outside it. The folder itself is reached as the name says, links followed (it is the
 * caller's choice); below it no link is followed, as Extract follows none below the current
 * folder. The check that a member would not overwrite the archive being read looks at the
 * member's name below `folder` too. The process's current folder is neither used nor changed,
 * so threads may extract into folders of their own at the same time (each with its own
 * archive handle). The members' storage objects keep their names (relative names, which
 * later calls on those objects take from the current folder). Null or "" is KVArchiveExtract
 * itself. A folder that does not exist or cannot be opened (or is not a folder) gives
 * KV_CANT_OPEN_FILE with "Folder %s cannot be opened.  errno = %d" in the archive's status,
 * and nothing is extracted. Returns the number of members extracted or a negative status
 * code, as KVArchiveExtract does. */
KVAPI int32_t KVCALL KVArchiveExtractTo(KVArchive *archive, KVEntryList *list, const char *folder);

/* ---- Threads ------------------------------------------------------------------------------ */

/* The most threads the library deflates on; a larger KVZIP_THREADS counts as this many. */
KVAPI int32_t KVCALL KVDeflateThreadLimit(void);

/* ---- Files -------------------------------------------------------------------------------- */

/* With `on` nonzero, later opens of the disk file `storage` are for reading only (O_RDONLY):
 * a source that is only read needs no write permission and tells no watcher of a write when
 * it is closed. Returns 1, or 0 when `storage` is not a disk file. */
KVAPI int32_t KVCALL KVFileSetOpenForReading(KVStorage *storage, int32_t on);

/* Gives the disk file `storage` the name by which it reaches the file system from now on
 * (open, create, close, delete), while its own name stays the one an archive stores it under
 * and messages report; null or "" goes back to its own name. So a file found as "../data/a"
 * is added as "data/a" and stays closed until the archive reads it. The link of
 * KVEntryListAddLink takes a name in the same way (the name it reads the link by). Returns
 * 1, 0 when `storage` is neither a disk file nor such a link, or KV_MEMORY_ALLOCATION_FAILURE
 * when the name cannot be copied. */
KVAPI int32_t KVCALL KVFileSetHostName(KVStorage *storage, const char *hostName);

#ifdef __cplusplus
}
#endif

#endif /* KVZIP32_EXT_H */
