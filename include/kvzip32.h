/*
 * kvzip32.h - the public C interface of the kvzip32 compression and ZIP library.
 *
 * Every object of the library is reached through a handle, the object's address, of one
 * opaque type per family. A client makes objects with the newKV... functions, calls their
 * operations through KV<Family><Operation>(handle, ...) and destroys each object with the
 * matching deleteKV... function, which ignores a null handle. No other function checks its
 * handles: a null, dead or wrongly typed handle is undefined behaviour.
 *
 * Failures are negative status codes: an operation returns the code and keeps it, with a
 * detail text, in the object's status until the client clears it. End of data is
 * KV_END_OF_FILE, returned by reads and never kept. Nothing is thrown, shown or logged.
 *
 * Text returned as const char * points into the object and lives until the text changes or
 * the object is destroyed; never free it. Text returned as VBString (the ...VB functions) is
 * a new string that the caller owns and frees with PlatVBStringFree (kvplatform.h); it holds
 * exactly the bytes of the text and is never null.
 *
 * Sizes and positions are 32-bit signed values here, while archives, members and files may
 * be of any size: a size or position past 2147483647 is given as 2147483647 (never cut to a
 * small or negative number). kvzip32_ext.h has 64-bit companions (docs/guide.md lists them).
 *
 * The header is C99 and C++.
 */
#ifndef KVZIP32_H
#define KVZIP32_H

#include <stddef.h>
#include <stdint.h>

#include "kvplatform.h"

/* ---- Export and calling convention -------------------------------------------------------- */

#if defined(__GNUC__)
#define KVAPI __attribute__((visibility("default")))
#else
#define KVAPI
#endif

/* The Windows API convention on 32-bit x86 (callee pops); x86_64 and others have one. */
#if defined(__i386__) && defined(__GNUC__)
#define KVCALL __attribute__((stdcall))
#else
#define KVCALL
#endif

/* ---- Status codes ------------------------------------------------------------------------
 * 0 is success, -1 the end of data; the errors are one contiguous run from -1200 to -1176.
 * The comment after each code is the text its status string reads. */
#define KV_SUCCESS                      0       /* "Success" */
#define KV_END_OF_FILE                  (-1)    /* "End of file" */
#define KV_DUPLICATE_ENTRY              (-1176) /* "Duplicate entry" */
#define KV_LIST_BOX_SELECTION_ERROR     (-1177) /* "Error getting selections from list box" */
#define KV_BACKUP_FAILURE               (-1178) /* "Could not create backup" */
#define KV_LOGIC_ERROR                  (-1179) /* "Logic error" */
#define KV_INVALID_ARCHIVE              (-1180) /* "Invalid archive" */
#define KV_UNKNOWN_STORAGE_TYPE         (-1181) /* "Unknown type of storage object" */
#define KV_UNKNOWN_COMPRESSION_TYPE     (-1182) /* "Unknown compression type" */
#define KV_COMPARISON_ERROR             (-1183) /* "Comparison error" */
#define KV_CRC_ERROR                    (-1184) /* "CRC Error" */
#define KV_MISSING_LENGTH               (-1185) /* "Missing length parameter" */
#define KV_COMPRESSION_TYPE_MISMATCH    (-1186) /* "Mismatch in compression type" */
#define KV_SERVER_NOT_PRESENT           (-1187) /* "Server not present" */
#define KV_USER_ABORT                   (-1188) /* "User abort" */
#define KV_INTERNAL_ERROR               (-1189) /* "Internal error" */
#define KV_ILLEGAL_PARAMETER            (-1190) /* "Illegal parameter" */
#define KV_DELETE_ERROR                 (-1191) /* "File deletion error" */
#define KV_WRITE_ERROR                  (-1192) /* "Write error" */
#define KV_READ_ERROR                   (-1193) /* "Read error" */
#define KV_SEEK_ERROR                   (-1194) /* "Seek error" */
#define KV_CANT_OPEN_FILE               (-1195) /* "Can't open file" */
#define KV_RENAME_ERROR                 (-1196) /* "Error renaming file" */
#define KV_CANT_CREATE_STORAGE_OBJECT   (-1197) /* "Can't create storage object" */
#define KV_CANT_CREATE_ENGINE           (-1198) /* "Can't create compression engine" */
#define KV_MEMORY_ALLOCATION_FAILURE    (-1199) /* "Memory allocation failure" */
#define KV_CANT_ALLOCATE_BUFFER         (-1200) /* "Can't allocate buffer" */

/* Bounds of the error run (a lookup may index a 25-entry table by code - KV_FIRST_ERROR). */
#define KV_FIRST_ERROR                  KV_CANT_ALLOCATE_BUFFER
#define KV_LAST_ERROR                   KV_DUPLICATE_ENTRY

/* Capacity of a status detail text, terminator included (at most 128 characters). */
#define KV_STATUS_DETAIL_SIZE           129

/* ---- Case rules of names ------------------------------------------------------------------ */
#define KV_UPPER                        0     /* texts stored in upper case; match ignores case */
#define KV_LOWER                        1     /* texts stored in lower case; match ignores case */
#define KV_MIXED                        2     /* texts stored unchanged; match is exact */
#define KV_MIXED_NOCASE                 3     /* texts stored unchanged; match ignores case */

/* ---- Storage type codes ------------------------------------------------------------------- */
#define KV_STORAGE_ANY                  (-1)  /* in requests: the kind of the object asked */
#define KV_STORAGE_MEMORY               0     /* memory block (KVMemory) */
#define KV_STORAGE_FILE                 1     /* disk file (KVFile) */

/* ---- Engine type codes --------------------------------------------------------------------
 * Engines carry KV_ENGINE_COPY or KV_ENGINE_DEFLATE. Requests to tool kits may also use
 * KV_ENGINE_ANY, KV_ENGINE_ENCRYPTED, and KV_ENGINE_ZIP_METHOD + a ZIP method; deflated
 * members are requested as KV_ENGINE_DEFLATE + the deflate option (108 to 111). */
#define KV_ENGINE_ANY                   (-1)
#define KV_ENGINE_COPY                  0     /* "Binary copy" */
#define KV_ENGINE_ENCRYPTED             99    /* an encrypted member (flags bit 0) */
#define KV_ENGINE_ZIP_METHOD            100   /* base: 100 + ZIP method (100 = stored) */
#define KV_ENGINE_DEFLATE               108   /* deflate (ZIP method 8) */

/* Marker for "the default value" in the integer arguments of KVStorageCreate,
 * newKVPkCompressor and newKVListPkCompressFileTools. */
#define KV_DEFAULT                      (-2)

/* ---- Monitor events, in the order of their codes ------------------------------------------ */
#define KV_EVENT_JOB_BEGIN              0
#define KV_EVENT_JOB_END                1
#define KV_EVENT_EXTRACT_BEGIN          2
#define KV_EVENT_EXTRACT_END            3
#define KV_EVENT_INSERT_BEGIN           4
#define KV_EVENT_INSERT_END             5
#define KV_EVENT_COPY_BEGIN             6
#define KV_EVENT_COPY_END               7
#define KV_EVENT_DIRECTORY_WRITE_BEGIN  8
#define KV_EVENT_DIRECTORY_WRITE_END    9
#define KV_EVENT_DIRECTORY_READ_BEGIN   10
#define KV_EVENT_DIRECTORY_READ_END     11

/* ---- Monitor modes ------------------------------------------------------------------------ */
#define KV_TRACK_OBJECTS                0     /* percentages of the current object */
#define KV_TRACK_JOB                    1     /* percentages of the whole job */

/* ---- Handles ------------------------------------------------------------------------------
 * One opaque type per family. A handle of a derived class is valid wherever its base family
 * is expected: a KVFile handle is a KVStorage *, a KVPkArchive handle a KVArchive *, a
 * KVSimpleMonitor handle a KVMonitor *. In C++ these are the library's own classes. */
#ifdef __cplusplus
class KVStorage;
class KVCompressor;
class KVDecompressor;
class KVEntry;
class KVEntryList;
class KVArchive;
class KVToolKit;
class KVExpander;
class KVMonitor;
#else
typedef struct KVStorage KVStorage;
typedef struct KVCompressor KVCompressor;
typedef struct KVDecompressor KVDecompressor;
typedef struct KVEntry KVEntry;
typedef struct KVEntryList KVEntryList;
typedef struct KVArchive KVArchive;
typedef struct KVToolKit KVToolKit;
typedef struct KVExpander KVExpander;
typedef struct KVMonitor KVMonitor;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Client callback and directory-entry record ------------------------------------------ */

/* Progress function of a simple monitor: called with (null, object %, job %) after every
 * buffer a storage object moves, and with (entry name, -1, -1) when an entry's extraction,
 * insertion or copy begins. A percentage of -1 means none can be given. The name is owned
 * by the library and valid only during the call. The result is ignored. */
typedef int32_t (KVCALL *KVSimpleMonitorCallback)(const char *name, int32_t objectPercent,
                                                  int32_t jobPercent);

/* One archive entry as a flat record (KVReadDirEntryVB, KVWriteDirEntryVB,
 * KVWriteDirEntryDelphi). Fields keep their order, widths and natural offsets; the record is
 * packed to 4-byte alignment so that it ends right after Level: 44 bytes on 32-bit targets
 * and 52 on 64-bit targets. Attribute flags are written as 0 or 0xFF and read as set when
 * nonzero. Crc is kept as the entry keeps it: the CRC-32 register not inverted at the end
 * (the complement of the CRC a ZIP file carries). The sizes and the position are 32-bit: a
 * value past 2147483647 is read into the record as 2147483647. */
#pragma pack(push, 4)
typedef struct KVZipDirEntry {
  const char *Name;           /* entry's storage name; read only by KVWriteDirEntryDelphi */
  const char *Comment;        /* entry comment; read only by KVWriteDirEntryDelphi */
  int32_t CompressedSize;     /* bytes of compressed data */
  int32_t CompressedPosition; /* offset of the member in the archive */
  int32_t Size;               /* uncompressed size (the storage object's size) */
  uint32_t Crc;               /* CRC-32 register, not inverted */
  int16_t Mark;               /* nonzero: selected */
  int16_t Month;              /* 1 to 12 */
  int16_t Day;                /* 1 to 31 */
  int16_t Year;               /* in full, such as 1996 */
  int16_t Hour;               /* 0 to 23 */
  int16_t Minute;             /* 0 to 59 */
  int16_t Second;             /* 0 to 59 */
  uint8_t ReadOnly;           /* attribute flags: 0 or 0xFF */
  uint8_t Archive;
  uint8_t System;
  uint8_t Hidden;
  uint8_t Directory;
  uint8_t Level;              /* 0 stored; 1 to 4 deflated with deflate option Level - 1 */
} KVZipDirEntry;
#pragma pack(pop)

/* The Delphi form: an object whose first pointer-sized word belongs to the client (its class
 * pointer) and is skipped by the library; the record follows. */
typedef struct KVZipDirEntryDelphi {
  void *ClassPointer;
  KVZipDirEntry Entry;
} KVZipDirEntryDelphi;

#ifdef __cplusplus
#define KV_STATIC_ASSERT static_assert
#else
#define KV_STATIC_ASSERT _Static_assert
#endif
/* Natural alignment leaves no gaps: two pointers, four 32-bit fields, seven 16-bit fields and
 * six bytes. */
#define KV_DIR_ENTRY_PTRS (2 * sizeof(void *))
KV_STATIC_ASSERT(sizeof(KVZipDirEntry) == (sizeof(void *) == 4 ? 44 : 52),
                 "KVZipDirEntry is 44 bytes on 32-bit targets and 52 on 64-bit targets");
KV_STATIC_ASSERT(offsetof(KVZipDirEntry, Comment) == sizeof(void *), "KVZipDirEntry layout");
KV_STATIC_ASSERT(offsetof(KVZipDirEntry, CompressedSize) == KV_DIR_ENTRY_PTRS,
                 "KVZipDirEntry layout");
KV_STATIC_ASSERT(offsetof(KVZipDirEntry, Crc) == KV_DIR_ENTRY_PTRS + 12, "KVZipDirEntry layout");
KV_STATIC_ASSERT(offsetof(KVZipDirEntry, Mark) == KV_DIR_ENTRY_PTRS + 16, "KVZipDirEntry layout");
KV_STATIC_ASSERT(offsetof(KVZipDirEntry, Second) == KV_DIR_ENTRY_PTRS + 28,
                 "KVZipDirEntry layout");
KV_STATIC_ASSERT(offsetof(KVZipDirEntry, ReadOnly) == KV_DIR_ENTRY_PTRS + 30,
                 "KVZipDirEntry layout");
KV_STATIC_ASSERT(offsetof(KVZipDirEntry, Level) == KV_DIR_ENTRY_PTRS + 35, "KVZipDirEntry layout");
KV_STATIC_ASSERT(offsetof(KVZipDirEntryDelphi, Entry) == sizeof(void *),
                 "the Delphi record follows one pointer-sized word");
#undef KV_DIR_ENTRY_PTRS

/* ============================================================================================
 * Storage family (KVStorage: KVFile, KVMemory)
 *
 * Storage objects move every byte through a 4096-byte buffer. After each buffer load and
 * flush they report their position to an attached monitor and pump the caller's pending
 * window messages (PlatPumpMessages). A negative status is sticky: Open, Create, LoadBuffer,
 * FlushBuffer and Seek return it at once until KVStorageClearError.
 * ========================================================================================== */

/* Makes a disk-file storage object for `name` (copied; case rule KV_MIXED_NOCASE), closed.
 * An empty name makes Create choose a temporary name ("~kv~000.tmp", ...). Returns null only
 * when the object cannot be allocated; a failed name copy is KV_CANT_ALLOCATE_BUFFER in the
 * object's status. The caller owns the object: deleteKVStorage. */
KVAPI KVStorage *KVCALL newKVFile(const char *name);

/* Destroys any storage object (a file is closed first, which flushes and stamps a created
 * file; a memory object is not flushed). Null is ignored. */
KVAPI void KVCALL deleteKVStorage(KVStorage *storage);

/* Status functions. GetStatusCode: the code (0 none, negative error). The two VB functions
 * return new strings of the status text ("Success", "Write error", ...) and of the detail
 * ("No errors" when the code is 0 and there is no detail). SetError sets the code and makes
 * `text` the detail literally (null: no detail); returns the code. ClearError sets the code
 * to 0, frees the detail and returns 0. */
KVAPI int32_t KVCALL KVStorageGetStatusCode(KVStorage *storage);
KVAPI VBString KVCALL KVStorageGetStatusStringVB(KVStorage *storage);
KVAPI VBString KVCALL KVStorageGetStatusDetailVB(KVStorage *storage);
KVAPI int32_t KVCALL KVStorageSetError(KVStorage *storage, int32_t code, const char *text);
KVAPI int32_t KVCALL KVStorageClearError(KVStorage *storage);

/* Opens existing data for reading (a file read-write, read-only when that is refused) and
 * takes its size, time stamp and attributes. Returns 0 or a negative status code
 * (KV_CANT_OPEN_FILE, KV_CANT_ALLOCATE_BUFFER, ...). */
KVAPI int32_t KVCALL KVStorageOpen(KVStorage *storage);
/* Creates new data for writing; `size` is a hint, -1 unknown, KV_DEFAULT (-2) means -1. A file
 * gets the folders of its path made on demand. Returns 0 or a negative status code. */
KVAPI int32_t KVCALL KVStorageCreate(KVStorage *storage, int32_t size);
/* Flushes and closes; a created file gets its time stamp and attributes. Returns the status
 * code. */
KVAPI int32_t KVCALL KVStorageClose(KVStorage *storage);
/* 1 while the object is open (has its buffer), else 0. */
KVAPI int32_t KVCALL KVStorageIsOpen(KVStorage *storage);
/* The storage type code: KV_STORAGE_FILE or KV_STORAGE_MEMORY. */
KVAPI int32_t KVCALL KVStorageGetType(KVStorage *storage);
/* The size in bytes, -1 while unknown (before Open); 2147483647 for a larger object
 * (KVStorageGetSize64 of kvzip32_ext.h gives the true size). */
KVAPI int32_t KVCALL KVStorageGetSize(KVStorage *storage);
/* Attaches `monitor` (not owned; null detaches), which then receives a position report after
 * every buffer load and flush. Returns `storage`. */
KVAPI KVStorage *KVCALL KVStorageSetMonitor(KVStorage *storage, KVMonitor *monitor);
/* Loads the buffer from `position`, read from the file as it is now (also when another program
 * changed it since this object read there): the number of bytes loaded, KV_END_OF_FILE (-1)
 * when none are left (status unchanged), or a negative status code. */
KVAPI int32_t KVCALL KVStorageLoadBuffer(KVStorage *storage, int32_t position);
/* Writes the waiting bytes of the buffer and empties it. A disk file gathers full buffers into
 * larger writes; this puts every byte written so far in the file, so that other readers see
 * them and a failed write (KV_WRITE_ERROR) is reported here. Returns 0 or a negative status
 * code. */
KVAPI int32_t KVCALL KVStorageFlushBuffer(KVStorage *storage);
/* Flushes as KVStorageFlushBuffer does, then moves to `position` for the next read or write;
 * the next read reads the file as it is now. Returns 0 or a negative status code
 * (KV_WRITE_ERROR, KV_SEEK_ERROR). */
KVAPI int32_t KVCALL KVStorageSeek(KVStorage *storage, int32_t position);
/* The current logical position; 2147483647 for one past it (KVStorageTell64 of
 * kvzip32_ext.h gives the true position, and KVStorageSeek64 reaches any). */
KVAPI int32_t KVCALL KVStorageTell(KVStorage *storage);
/* The next byte (0 to 255), KV_END_OF_FILE at the end, or a negative status code. */
KVAPI int32_t KVCALL KVStorageReadChar(KVStorage *storage);
/* Writes the low 8 bits of `c`; returns the byte written (0 to 255) or a negative status code. */
KVAPI int32_t KVCALL KVStorageWriteChar(KVStorage *storage, int32_t c);
/* Byte-array transfers: `array` is the address of the caller's array pointer. The array is
 * locked for the call and `count` bytes move between its data and the object. A count larger
 * than the array is cut to the array's size (nothing is read or written past its end); a
 * negative count moves nothing. Return the number of bytes read (short at the end of data or
 * on an error) or written. */
KVAPI int32_t KVCALL KVStorageReadBufferVB32(KVStorage *storage, VBByteArray **array,
                                             int32_t count);
KVAPI int32_t KVCALL KVStorageWriteBufferVB32(KVStorage *storage, VBByteArray **array,
                                              int32_t count);
/* Starts CRC-32 accumulation with `seed` (0xFFFFFFFF; right after Open, Create or Seek) over
 * the bytes loaded and flushed from then on. Returns `seed`. */
KVAPI uint32_t KVCALL KVStorageInitCrc32(KVStorage *storage, uint32_t seed);
/* Flushes if writing, stops accumulation and returns the CRC-32 register, not inverted: its
 * complement is the standard CRC-32 of the bytes. */
KVAPI uint32_t KVCALL KVStorageGetCrc32(KVStorage *storage);
/* Renames the object to `newName` (the current name becomes the old name); with
 * `deleteExisting` nonzero an existing object of that name is deleted first. Returns 0 or a
 * negative status code (KV_RENAME_ERROR). Runs even when the status is negative. */
KVAPI int32_t KVCALL KVStorageRename(KVStorage *storage, const char *newName,
                                     int32_t deleteExisting);
/* Undoes the last rename (back to the old name). Returns 0 or a negative status code. */
KVAPI int32_t KVCALL KVStorageUnRename(KVStorage *storage, int32_t deleteExisting);
/* Renames to the current name with the extension ".bak". Returns 0 or a negative status code. */
KVAPI int32_t KVCALL KVStorageRenameToBackup(KVStorage *storage, int32_t deleteExisting);
/* Deletes the underlying data (a file is removed). Returns 0 or a negative status code
 * (KV_DELETE_ERROR). */
KVAPI int32_t KVCALL KVStorageDelete(KVStorage *storage);

/* Name functions. SetName assigns a copy of `name` (null counts as empty; the previous name
 * becomes the old name). GetName and GetOldName return the texts as C strings owned by the
 * object (never null; empty when absent), valid until the name changes. The VB forms return
 * new strings of the same texts. ChangeExtensionVB replaces everything from the last '.' with
 * `extension` (such as ".bak") or appends it; ChangeTrailingCharVB puts the character (low 8
 * bits of `c`) in place of the last character of the extension; both return the new name.
 * WildCardMatch: 1 when the name matches `pattern` ('*', '?', sets "[a-c]", "[!x]") under the
 * name's case rule, else 0. */
KVAPI void KVCALL KVStorageSetName(KVStorage *storage, const char *name);
KVAPI const char *KVCALL KVStorageGetName(KVStorage *storage);
KVAPI VBString KVCALL KVStorageGetNameVB(KVStorage *storage);
KVAPI const char *KVCALL KVStorageGetOldName(KVStorage *storage);
KVAPI VBString KVCALL KVStorageGetOldNameVB(KVStorage *storage);
KVAPI VBString KVCALL KVStorageChangeExtensionVB(KVStorage *storage, const char *extension);
KVAPI VBString KVCALL KVStorageChangeTrailingCharVB(KVStorage *storage, int32_t c);
KVAPI int32_t KVCALL KVStorageWildCardMatch(KVStorage *storage, const char *pattern);

/* Integer readers and writers. Pk order: least significant byte first (ZIP); Vx order: most
 * significant byte first. Readers store the value through the pointer; a byte missing at the
 * end of data sets the value's bits from that byte up. All return the status code after the
 * transfer (0 also at a plain end of data; compare Tell to detect one). Writers use the low
 * 16 bits of `value` for the Short forms. */
KVAPI int32_t KVCALL KVStorageReadPkShort(KVStorage *storage, int16_t *value);
KVAPI int32_t KVCALL KVStorageReadPkLong(KVStorage *storage, int32_t *value);
KVAPI int32_t KVCALL KVStorageWritePkShort(KVStorage *storage, int32_t value);
KVAPI int32_t KVCALL KVStorageWritePkLong(KVStorage *storage, int32_t value);
KVAPI int32_t KVCALL KVStorageReadVxShort(KVStorage *storage, int16_t *value);
KVAPI int32_t KVCALL KVStorageReadVxLong(KVStorage *storage, int32_t *value);
KVAPI int32_t KVCALL KVStorageWriteVxShort(KVStorage *storage, int32_t value);
KVAPI int32_t KVCALL KVStorageWriteVxLong(KVStorage *storage, int32_t value);
/* Writes `text` as a counted string: a 16-bit Vx length, then the bytes without terminator
 * (null writes the empty string). Returns the status code. */
KVAPI int32_t KVCALL KVStorageWriteString(KVStorage *storage, const char *text);

/* Time stamp: six calendar fields (year 0 = none), local time for files. GetTime and GetDate
 * store through the pointers; SetTime and SetDate replace one half and keep the other. A stamp
 * before 1970 (also none) reads as 1970-01-01 00:00:00 through these four. */
KVAPI void KVCALL KVStorageGetTime(KVStorage *storage, int16_t *hour, int16_t *minute,
                                   int16_t *second);
KVAPI void KVCALL KVStorageSetTime(KVStorage *storage, int32_t hour, int32_t minute,
                                   int32_t second);
KVAPI void KVCALL KVStorageGetDate(KVStorage *storage, int16_t *month, int16_t *day,
                                   int16_t *year);
KVAPI void KVCALL KVStorageSetDate(KVStorage *storage, int32_t month, int32_t day,
                                   int32_t year);
/* The Julian day number of the date (1970-01-01 is 2440588). */
KVAPI int32_t KVCALL KVStorageToJulian(KVStorage *storage);
/* Sets year, month and day from a Julian day number; the time of day stays. */
KVAPI void KVCALL KVStorageFromJulian(KVStorage *storage, int32_t julian);
/* Seconds since 1970-01-01 00:00:00 of the fields (taken as UTC); 0 before 1970. */
KVAPI int32_t KVCALL KVStorageGetUnixTime(KVStorage *storage);
/* Sets all six fields from seconds since 1970 (not negative). */
KVAPI void KVCALL KVStorageSetTimeDateFromUnix(KVStorage *storage, int32_t seconds);
/* 1 when the object has a time stamp (year not 0), else 0. */
KVAPI int32_t KVCALL KVStorageValidTimeDate(KVStorage *storage);

/* Attributes: bit 0 read-only, 1 system, 2 hidden, 3 archive, 14 directory (bits 0 to 14
 * are kept). PackedAttributes returns them as 0 to 0x7FFF; SetFromPackedAtts sets bits 0 to
 * 14 from `packed` and ignores the rest. The five tests return -1 when the flag is set, else
 * 0. */
KVAPI int32_t KVCALL KVStoragePackedAttributes(KVStorage *storage);
KVAPI void KVCALL KVStorageSetFromPackedAtts(KVStorage *storage, int32_t packed);
KVAPI int32_t KVCALL KVStorageReadOnly(KVStorage *storage);
KVAPI int32_t KVCALL KVStorageSystem(KVStorage *storage);
KVAPI int32_t KVCALL KVStorageHidden(KVStorage *storage);
KVAPI int32_t KVCALL KVStorageArchive(KVStorage *storage);
KVAPI int32_t KVCALL KVStorageDirectory(KVStorage *storage);

/* ============================================================================================
 * Compressor and decompressor families (KVCopyCompressor, KVPkCompressor;
 * KVCopyDecompressor, KVPkDecompressor)
 *
 * An engine run opens an input that is not open and creates an output that is not open,
 * closing only those at the end; objects already open stay open. It starts the CRC-32 of the
 * uncompressed side (the input's for compressors, the output's for decompressors), which the
 * caller reads afterwards with KVStorageGetCrc32. Failures of either storage object are taken
 * over into the engine's status.
 * ========================================================================================== */

/* Make engines that store data unchanged (type KV_ENGINE_COPY, "Binary copy"). Null when
 * memory cannot be had. The caller owns them: deleteKVCompressor / deleteKVDecompressor. */
KVAPI KVCompressor *KVCALL newKVCopyCompressor(void);
KVAPI KVDecompressor *KVCALL newKVCopyDecompressor(void);
/* Makes a deflate compressor (type KV_ENGINE_DEFLATE, raw deflate, ZIP method 8). `level` 0 to
 * 9, `windowBits` 9 to 15 (zlib refuses 8 for a raw stream), `memoryLevel` 1 to 9; KV_DEFAULT
 * (-2) selects 6, 15 and 8. Level 0 is "Stored" (deflate's stored blocks), 1 "Deflate Fast",
 * 2 to 8 "Deflate Normal", 9 "Deflate Maximum"; any other level is "???" and compresses at
 * zlib's default. Settings zlib refuses make every run fail with KV_CANT_CREATE_ENGINE. Null
 * when memory cannot be had. */
KVAPI KVCompressor *KVCALL newKVPkCompressor(int32_t level, int32_t windowBits,
                                             int32_t memoryLevel);
/* Makes an inflate decompressor (type KV_ENGINE_DEFLATE, "Inflate"). Null when memory cannot
 * be had. */
KVAPI KVDecompressor *KVCALL newKVPkDecompressor(void);
/* Destroy any engine of the family; null is ignored. */
KVAPI void KVCALL deleteKVCompressor(KVCompressor *compressor);
KVAPI void KVCALL deleteKVDecompressor(KVDecompressor *decompressor);
/* Compresses all of `input` into `output`. Returns 0 or a negative status code. */
KVAPI int32_t KVCALL KVCompress(KVCompressor *compressor, KVStorage *input, KVStorage *output);
/* Expands `input` into `output`; `length` is the number of compressed bytes to take, -1 to the
 * end of the input. A corrupt stream gives short or wrong output with a clean status; check the
 * output's CRC. Returns 0 or a negative status code. */
KVAPI int32_t KVCALL KVDecompress(KVDecompressor *decompressor, KVStorage *input,
                                  KVStorage *output, int32_t length);
/* The engine type code (KV_ENGINE_COPY or KV_ENGINE_DEFLATE) and type string as a new string
 * (empty when the engine has none). */
KVAPI int32_t KVCALL KVCompressorGetTypeCode(KVCompressor *compressor);
KVAPI VBString KVCALL KVCompressorGetTypeStringVB(KVCompressor *compressor);
KVAPI int32_t KVCALL KVDecompressorGetTypeCode(KVDecompressor *decompressor);
KVAPI VBString KVCALL KVDecompressorGetTypeStringVB(KVDecompressor *decompressor);
/* Deflate option + 1 of a KV_ENGINE_DEFLATE engine: 1 normal, 2 maximum, 3 fast, 4 super fast.
 * Call only after checking the type code. */
KVAPI int32_t KVCALL KVPkCompressorLevel(KVCompressor *compressor);
KVAPI int32_t KVCALL KVPkDecompressorLevel(KVDecompressor *decompressor);
/* Status functions, as those of the storage family. */
KVAPI int32_t KVCALL KVCompressorGetStatusCode(KVCompressor *compressor);
KVAPI VBString KVCALL KVCompressorGetStatusStringVB(KVCompressor *compressor);
KVAPI VBString KVCALL KVCompressorGetStatusDetailVB(KVCompressor *compressor);
KVAPI int32_t KVCALL KVCompressorSetError(KVCompressor *compressor, int32_t code,
                                          const char *text);
KVAPI int32_t KVCALL KVCompressorClearError(KVCompressor *compressor);
KVAPI int32_t KVCALL KVDecompressorGetStatusCode(KVDecompressor *decompressor);
KVAPI VBString KVCALL KVDecompressorGetStatusStringVB(KVDecompressor *decompressor);
KVAPI VBString KVCALL KVDecompressorGetStatusDetailVB(KVDecompressor *decompressor);
KVAPI int32_t KVCALL KVDecompressorSetError(KVDecompressor *decompressor, int32_t code,
                                            const char *text);
KVAPI int32_t KVCALL KVDecompressorClearError(KVDecompressor *decompressor);

/* ============================================================================================
 * Entry family (KVEntry)
 *
 * An entry describes one archive member: its storage object (whose name is the member's name
 * and whose size, time stamp and attributes are the member's), a compressor, a decompressor,
 * a comment, the compressed size and position, the CRC and a 16-bit mark. The entry owns all
 * of these; getters lend them.
 * ========================================================================================== */

/* Makes an entry for `list` and takes over the three objects (each may be null). When
 * `storage` is not null the entry joins the end of the list, which then owns it; otherwise it
 * joins no list and only deleteKVEntry frees it. Compressed size and position -1, mark 1, no
 * comment. Null when memory cannot be had. */
KVAPI KVEntry *KVCALL newKVEntry(KVEntryList *list, KVStorage *storage, KVCompressor *compressor,
                                 KVDecompressor *decompressor);
/* Unlinks the entry from its list and destroys it with its comment, storage object and
 * engines. Null is ignored. */
KVAPI void KVCALL deleteKVEntry(KVEntry *entry);
/* The next entry of the list, or null after the last one. */
KVAPI KVEntry *KVCALL KVEntryGetNextEntry(KVEntry *entry);
/* The owned objects (may be null); lent, never to be deleted by the caller. */
KVAPI KVStorage *KVCALL KVEntryGetStorage(KVEntry *entry);
KVAPI KVCompressor *KVCALL KVEntryGetCompressor(KVEntry *entry);
KVAPI KVDecompressor *KVCALL KVEntryGetDecompressor(KVEntry *entry);
/* Store a new object, which the entry then owns. The object replaced is NOT destroyed (the
 * caller becomes responsible for it) and the entry is not linked or unlinked. Return `entry`. */
KVAPI KVEntry *KVCALL KVEntrySetStorage(KVEntry *entry, KVStorage *storage);
KVAPI KVEntry *KVCALL KVEntrySetCompressor(KVEntry *entry, KVCompressor *compressor);
KVAPI KVEntry *KVCALL KVEntrySetDecompressor(KVEntry *entry, KVDecompressor *decompressor);
/* The compressed size and the member's offset in the archive; -1 while unknown, 2147483647
 * for a value past it (kvzip32_ext.h: KVEntryGetCompressedSize64 and
 * KVEntryGetCompressedPosition64). */
KVAPI int32_t KVCALL KVEntryGetCompressedSize(KVEntry *entry);
KVAPI int32_t KVCALL KVEntryGetCompressedPosition(KVEntry *entry);
/* The CRC-32 register of the uncompressed data, not inverted (complement of the ZIP CRC). */
KVAPI uint32_t KVCALL KVEntryGetCrc32(KVEntry *entry);
/* The comment as a C string owned by the entry, or null when it has none. */
KVAPI const char *KVCALL KVEntryGetComment(KVEntry *entry);
/* The comment as a new string; empty when there is none. */
KVAPI VBString KVCALL KVEntryGetCommentVB(KVEntry *entry);
/* Set the mark to 1, to 0, or to the low 16 bits of `state`; return `entry`. */
KVAPI KVEntry *KVCALL KVEntrySetMark(KVEntry *entry);
KVAPI KVEntry *KVCALL KVEntryClearMark(KVEntry *entry);
KVAPI KVEntry *KVCALL KVEntrySetMarkState(KVEntry *entry, int32_t state);
/* The mark, widened with its sign. */
KVAPI int32_t KVCALL KVEntryGetMark(KVEntry *entry);
/* 1 when another marked entry of `list` has the same storage name (compared exactly under
 * KV_MIXED, else without regard to case), else 0. */
KVAPI int32_t KVCALL KVEntryDuplicate(KVEntry *entry, KVEntryList *list);
/* Compressed size * 100 / size, formed from the true sizes (also past 2 GiB); -1 when either
 * is 0 or less. */
KVAPI int32_t KVCALL KVEntryCompressionRatio(KVEntry *entry);

/* ============================================================================================
 * Entry list family (KVEntryList)
 *
 * An ordered list of entries with a monitor (not owned; the library's default monitor when
 * none is given) and its own copy of a tool kit, from which entries that the library makes get
 * their storage objects and engines. The list owns its entries and its kit.
 * ========================================================================================== */

/* Makes an empty list holding `monitor` (may be null) and a copy of `kit`; the caller keeps
 * `kit`. Null when memory cannot be had. The caller owns the list: deleteKVEntryList. */
KVAPI KVEntryList *KVCALL newKVEntryList(KVMonitor *monitor, KVToolKit *kit);
/* Makes an empty list with the compress-file tool kit (deflate compressor with these
 * settings, copy compressor, disk files); KV_DEFAULT (-2) selects level 6, window bits 15,
 * memory level 8. Null when memory cannot be had. */
KVAPI KVEntryList *KVCALL newKVListPkCompressFileTools(KVMonitor *monitor, int32_t level,
                                                      int32_t windowBits, int32_t memoryLevel);
/* Makes an empty list with the decompress-file tool kit (inflate and copy decompressors, disk
 * files). Null when memory cannot be had. */
KVAPI KVEntryList *KVCALL newKVListPkDecompressFileTools(KVMonitor *monitor);
/* Destroys the list, every entry in it and its kit; not the monitor. Null is ignored. */
KVAPI void KVCALL deleteKVEntryList(KVEntryList *list);
/* The first entry (lent), or null when the list is empty. */
KVAPI KVEntry *KVCALL KVEntryListGetFirstEntry(KVEntryList *list);
/* Set or clear the mark of every entry whose storage name matches `pattern` (every entry for
 * null); return the number of entries that matched. */
KVAPI int32_t KVCALL KVEntryListSetMarks(KVEntryList *list, const char *pattern);
KVAPI int32_t KVCALL KVEntryListClearMarks(KVEntryList *list, const char *pattern);
/* Inverts every mark; returns the number of entries. */
KVAPI int32_t KVCALL KVEntryListToggleMarks(KVEntryList *list);
/* Destroys every unmarked entry; returns how many. */
KVAPI int32_t KVCALL KVEntryListDeleteUnmarked(KVEntryList *list);
/* Unmarks each marked entry of `list` that has a marked namesake in `other` (which may be
 * `list` itself: then the last of several namesakes stays marked). With a non-empty `message`
 * the unmarked entry's storage object gets KV_DUPLICATE_ENTRY with that detail. Returns 0. */
KVAPI int32_t KVCALL KVEntryListUnmarkDuplicates(KVEntryList *list, KVEntryList *other,
                                                 const char *message);
/* Adds one marked entry per disk file that matches the pattern list (wildcards,
 * separated by blanks, commas or tabs; quotes for names with blanks), descending into
 * subfolders when `traverseSubdirectories` is nonzero. Engines and storage objects come from
 * the list's kit. Returns the number of names found. */
KVAPI int32_t KVCALL KVEntryListAddWildCardFiles(KVEntryList *list, const char *patterns,
                                                 int32_t traverseSubdirectories);
/* Status functions. The C-string forms are owned by the library (valid until the status
 * changes or the list dies); the VB forms are new strings. */
KVAPI int32_t KVCALL KVEntryListGetStatusCode(KVEntryList *list);
KVAPI const char *KVCALL KVEntryListGetStatusString(KVEntryList *list);
KVAPI VBString KVCALL KVEntryListGetStatusStringVB(KVEntryList *list);
KVAPI const char *KVCALL KVEntryListGetStatusDetail(KVEntryList *list);
KVAPI VBString KVCALL KVEntryListGetStatusDetailVB(KVEntryList *list);
KVAPI int32_t KVCALL KVEntryListClearError(KVEntryList *list);

/* ============================================================================================
 * Archive family (KVArchive: KVPkArchive)
 *
 * Each operation works on an entry list whose marks select the members and whose monitor
 * receives the progress events. It opens or creates the archive's storage object itself
 * unless the client opened it first. Results are a count of members or a negative status
 * code, which the archive also keeps.
 * ========================================================================================== */

/* Makes a ZIP archive on a new disk file `name` (may be empty: a temporary name is chosen at
 * creation), which the archive owns. Null when memory cannot be had. The caller owns the
 * archive: deleteKVArchive. */
KVAPI KVArchive *KVCALL newKVPkArchive(const char *name);
/* Makes a ZIP archive on the client's storage object, which the archive does not own and
 * which must outlive it. */
KVAPI KVArchive *KVCALL newKVPkArchiveFromStorage(KVStorage *storage);
/* Destroys the archive (and its storage object if it owns it). Null is ignored. */
KVAPI void KVCALL deleteKVArchive(KVArchive *archive);
/* Writes a new archive of the marked entries of `list` (duplicates and the archive's own file
 * are unmarked first). Returns the number of members written or a negative status code. A
 * member holds the bytes read from its source (its sizes and CRC are theirs); a file that
 * changed while it was read is stored so, its storage status is KV_COMPARISON_ERROR ("NAME
 * changed while it was read"), and the job goes on; the archive is whole and the result is
 * that code. Append does the same. */
KVAPI int32_t KVCALL KVArchiveCreate(KVArchive *archive, KVEntryList *list);
/* Writes `destination` with the marked members of `list`, read from `source`, copied without
 * recompressing. Returns the number of members or a negative status code. */
KVAPI int32_t KVCALL KVArchiveCreateFromArchive(KVArchive *destination, KVArchive *source,
                                                KVEntryList *list);
/* Adds the marked entries of `list` to the existing archive; names already there are left out
 * (KV_DUPLICATE_ENTRY). Returns the number of members added or a negative status code. */
KVAPI int32_t KVCALL KVArchiveAppend(KVArchive *archive, KVEntryList *list);
/* Expands the marked members of `list` (read by KVArchiveReadDirectory with a list that has
 * decompressors) into their storage objects, checking each CRC (KV_CRC_ERROR in the member's
 * storage status). A member whose name is empty or absolute, has a drive prefix or a ".."
 * component is not written (KV_INVALID_ARCHIVE), so nothing lands outside the current folder.
 * A failing member does not stop the others; the first failure becomes the result. Once
 * every member is written, each folder that a folder member ("name/") named and this run made
 * gets the member's time and, for a member made by Unix, its permission bits (less the
 * umask), deepest folder first; a folder that was there before keeps its own. Returns
 * the number extracted or a negative status code. */
KVAPI int32_t KVCALL KVArchiveExtract(KVArchive *archive, KVEntryList *list);
/* Removes the marked members of `list` by copying the others into `destination` (made with an
 * empty name) and putting it in place of the archive. Returns the number deleted or a negative
 * status code. */
KVAPI int32_t KVCALL KVArchiveDelete(KVArchive *archive, KVEntryList *list,
                                     KVArchive *destination);
/* Appends one marked entry per member of the archive's directory to `list`, with engines and
 * storage objects from the list's kit, and reads the archive comment. Returns the archive's
 * status code (KV_INVALID_ARCHIVE, KV_CANT_CREATE_STORAGE_OBJECT, ...). */
KVAPI int32_t KVCALL KVArchiveReadDirectory(KVArchive *archive, KVEntryList *list);
/* Rewrites the archive's directory from the marked entries of `list` (after comments or marks
 * changed). Returns the archive's status code. */
KVAPI int32_t KVCALL KVArchiveWriteDirectory(KVArchive *archive, KVEntryList *list);
/* Sets the archive comment (copied; null: empty), written with the next directory. Returns the
 * archive's status code. */
KVAPI int32_t KVCALL KVArchiveSetComment(KVArchive *archive, const char *comment);
/* The archive comment as a C string owned by the archive (never null), or as a new string. */
KVAPI const char *KVCALL KVArchiveGetComment(KVArchive *archive);
KVAPI VBString KVCALL KVArchiveGetCommentVB(KVArchive *archive);
/* The archive's storage object (lent; never delete it through this handle). */
KVAPI KVStorage *KVCALL KVArchiveGetStorage(KVArchive *archive);
/* The format version: 32 for ZIP archives. */
KVAPI int32_t KVCALL KVArchiveGetVersion(KVArchive *archive);
/* Bit 0 of `flag` decides whether names lose their path part when members are inserted or
 * extracted (1 and -1 set it, 0 and 2 clear it). Return the new flag word (bit 1 strip on
 * insert, bit 2 strip on extract). */
KVAPI int32_t KVCALL KVArchiveSetStripOnInsert(KVArchive *archive, int32_t flag);
KVAPI int32_t KVCALL KVArchiveSetStripOnExtract(KVArchive *archive, int32_t flag);
/* Status functions, as those of the storage family. */
KVAPI int32_t KVCALL KVArchiveGetStatusCode(KVArchive *archive);
KVAPI VBString KVCALL KVArchiveGetStatusStringVB(KVArchive *archive);
KVAPI VBString KVCALL KVArchiveGetStatusDetailVB(KVArchive *archive);
KVAPI int32_t KVCALL KVArchiveSetError(KVArchive *archive, int32_t code, const char *text);
KVAPI int32_t KVCALL KVArchiveClearError(KVArchive *archive);

/* ============================================================================================
 * Tool kit, expander and monitor families
 * ========================================================================================== */

/* Destroys a tool kit with its prototypes. Null is ignored. */
KVAPI void KVCALL deleteKVToolKit(KVToolKit *kit);

/* Make a wildcard expander over a pattern list such as "*.frm, input*.dat" (copied),
 * with the delimiters blank, comma and tab or the given set, descending into subfolders when
 * `traverseSubdirectories` is nonzero, and returning names under `caseMode` (KV_UPPER,
 * KV_LOWER, or as found). Null when memory cannot be had. The caller owns the expander:
 * deleteKVExpander. */
KVAPI KVExpander *KVCALL newKVExpander(const char *patterns, int32_t traverseSubdirectories,
                                       int32_t caseMode);
KVAPI KVExpander *KVCALL newKVExpanderWithDelimiters(const char *patterns,
                                                     const char *delimiters,
                                                     int32_t traverseSubdirectories,
                                                     int32_t caseMode);
/* Closes any open search and destroys the expander. Null is ignored. */
KVAPI void KVCALL deleteKVExpander(KVExpander *expander);
/* The next matching file name as a new string; empty at the end and on every call after it. */
KVAPI VBString KVCALL KVExpanderGetNextFileVB(KVExpander *expander);

/* Makes a simple monitor (KV_TRACK_JOB) that writes the current entry's name, the object
 * percentage and the job percentage (as "%d") into the three windows (each may be null; not
 * owned, and they must outlive the monitor). Null when memory cannot be had. The caller owns
 * the monitor (deleteKVMonitor) and must keep it alive longer than every list holding it. */
KVAPI KVMonitor *KVCALL newKVSimpleMonitor(PlatWindow *nameWindow, PlatWindow *objectWindow,
                                           PlatWindow *jobWindow);
/* Destroys any monitor. Null is ignored. */
KVAPI void KVCALL deleteKVMonitor(KVMonitor *monitor);

/* ============================================================================================
 * Bindings: records and string helpers
 * ========================================================================================== */

/* Fills `record` from `entry`: compressed size, position, CRC, the storage object's size,
 * time stamp and attribute flags (0 or 0xFF), Mark 1, and Level (deflate option + 1 for an
 * inflate decompressor, else 0). Name and Comment are left untouched. Returns 0. */
KVAPI int32_t KVCALL KVReadDirEntryVB(KVZipDirEntry *record, KVEntry *entry);
/* Adds a new entry to `list` built from `record`: a disk file named `name` ("" for null), the
 * comment `comment` ("" for null), deflate engines for a nonzero Level (compressor level 6
 * with option Level - 1) or copy engines for 0, and the record's sizes, position, CRC, mark,
 * time stamp and attributes. The record's Name and Comment are not read. Returns 0. */
KVAPI int32_t KVCALL KVWriteDirEntryVB(const KVZipDirEntry *record, const char *name,
                                       const char *comment, KVEntryList *list);
/* The same, with the record following the object's first pointer-sized word and the name
 * and comment taken from its Name and Comment fields. Returns 0. */
KVAPI int32_t KVCALL KVWriteDirEntryDelphi(const KVZipDirEntryDelphi *object, KVEntryList *list);
/* The file-name part of `name` (after the last '\', else '/', else ':') as a new string. */
KVAPI VBString KVCALL StripPathVB(const char *name);
/* The path part of `name` up to and including its last '\' (else ':'), or empty, as a new
 * string. */
KVAPI VBString KVCALL StripFileNameVB(const char *name);
/* The library's one-line notice as a new string. */
KVAPI VBString KVCALL KVReadCopyrightVB(void);

/* ============================================================================================
 * Simplified interface: a whole archive in one call
 *
 * Each function makes a simple monitor, a ZIP archive on `archiveName`, the compress-file tool
 * kit (level 6), an entry list with every file of the current folder that matches the
 * pattern list (no subfolders; each name once), runs create or append and destroys
 * everything again. Bit 0 of `flags` strips the path part from the stored names. Progress
 * goes to `callback` (may be null) or to the three windows (each may be null). Return 0 on
 * success or a negative status code; appending a name already in the archive leaves it out
 * and gives KV_DUPLICATE_ENTRY.
 * ========================================================================================== */
KVAPI int32_t KVCALL KVCreate(const char *archiveName, const char *patterns, int32_t flags,
                              KVSimpleMonitorCallback callback);
KVAPI int32_t KVCALL KVAppend(const char *archiveName, const char *patterns, int32_t flags,
                              KVSimpleMonitorCallback callback);
KVAPI int32_t KVCALL KVCreateVB(const char *archiveName, const char *patterns,
                                int32_t flags, PlatWindow *nameWindow, PlatWindow *objectWindow,
                                PlatWindow *jobWindow);
KVAPI int32_t KVCALL KVAppendVB(const char *archiveName, const char *patterns,
                                int32_t flags, PlatWindow *nameWindow, PlatWindow *objectWindow,
                                PlatWindow *jobWindow);

#ifdef __cplusplus
}
#endif

#endif /* KVZIP32_H */
