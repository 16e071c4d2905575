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
 * a new string that the caller owns and frees with VBStringFree (kvplatform.h); it holds
 * exactly the bytes of the text and is never null.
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
#define KV_SUCCESS                      0     /* "Success" */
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

#ifdef __cplusplus
extern "C" {
#endif

/* Functions follow. */

#ifdef __cplusplus
}
#endif

#endif /* KVZIP32_H */
