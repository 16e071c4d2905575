// record_library.h - how the record programs reach kvzip32: the library is loaded from the
// program's folder at start, and each of the 24 routines the programs use is bound by name
// on its first call, as a Visual Basic Declare statement binds.
//
// The programs never link libkvzip32.so; kvzip32.h gives them the types only. One library is
// loaded per process (the module is global, as the declarations of a Visual Basic module are).
// While the library is not loaded every routine does nothing and returns 0, null or an empty
// string, so an operation started after a failed load cannot call into missing code.
//
// Strings go to the library as zero-terminated byte copies that live for the call; strings
// from the `...VB` routines come back as std::string and the library's string is freed with
// PlatVBStringFree at once.
//
// Busy rule: the library pumps window messages inside its long calls (directory reads and
// writes, extraction, deletion, KVCreateVB, KVAppendVB), so handlers run while the call is
// under way. Those calls count as busy here; while Busy() is true a handler must not free an
// archive the call uses, start a second operation, or unload the library (FreeLibrary refuses).
#ifndef RECORDCLIENTS_RECORD_LIBRARY_H
#define RECORDCLIENTS_RECORD_LIBRARY_H

#include <cstdint>
#include <string>

#include "kvplatform.h"
#include "kvzip32.h"

namespace recordclients {

// The library's path relative to the program's folder, the Linux form of ".\kvzip32.DLL".
std::string LibraryPath();

// LibHandle = LoadLibrary(path): loads the library (the previous one is freed first). Returns
// the handle, null when loading failed.
void *LoadLibrary(const std::string &path);
// Releases the library and forgets every bound routine. Refused (false) while Busy().
bool FreeLibrary();
// The handle of the loaded library, or null.
void *LibHandle();
bool LibraryLoaded();

// True while one of the long library calls runs.
bool Busy();

// Number of routines bound so far since the library was loaded (for tests: nothing binds
// before its first call).
int BoundRoutines();

// ---- The 24 routines, with the argument forms the programs pass. ----
// They live in their own namespace and are always called qualified (kvlib::KVCreateVB), so
// that argument-dependent lookup can never pick the library's own declarations instead.
namespace kvlib {
KVArchive *newKVPkArchive(const std::string &name);
void deleteKVArchive(KVArchive *archive);
int32_t KVArchiveReadDirectory(KVArchive *archive, KVEntryList *list);
int32_t KVArchiveWriteDirectory(KVArchive *archive, KVEntryList *list);
int32_t KVArchiveSetComment(KVArchive *archive, const std::string &comment);
std::string KVArchiveGetCommentVB(KVArchive *archive);
int32_t KVArchiveExtract(KVArchive *archive, KVEntryList *list);
int32_t KVArchiveDelete(KVArchive *archive, KVEntryList *list, KVArchive *destination);
int32_t KVArchiveSetStripOnExtract(KVArchive *archive, int32_t flag);
KVStorage *KVArchiveGetStorage(KVArchive *archive);
KVEntryList *newKVListPkDecompressFileTools(KVMonitor *monitor);
KVEntryList *newKVListPkCompressFileTools(KVMonitor *monitor, int32_t level, int32_t windowBits,
                                          int32_t memoryLevel);
void deleteKVEntryList(KVEntryList *list);
KVEntry *KVEntryListGetFirstEntry(KVEntryList *list);
KVEntry *KVEntryGetNextEntry(KVEntry *entry);
KVStorage *KVEntryGetStorage(KVEntry *entry);
std::string KVEntryGetCommentVB(KVEntry *entry);
std::string KVStorageGetNameVB(KVStorage *storage);
int32_t KVReadDirEntryVB(::KVZipDirEntry *record, KVEntry *entry);
int32_t KVWriteDirEntryVB(const ::KVZipDirEntry *record, const std::string &name,
                          const std::string &comment, KVEntryList *list);
KVMonitor *newKVSimpleMonitor(PlatWindow *nameWindow, PlatWindow *objectWindow,
                              PlatWindow *jobWindow);
void deleteKVMonitor(KVMonitor *monitor);
int32_t KVCreateVB(const std::string &archiveName, const std::string &patterns,
                   int32_t flags, PlatWindow *nameWindow, PlatWindow *objectWindow,
                   PlatWindow *jobWindow);
int32_t KVAppendVB(const std::string &archiveName, const std::string &patterns,
                   int32_t flags, PlatWindow *nameWindow, PlatWindow *objectWindow,
                   PlatWindow *jobWindow);

}  // namespace kvlib

}  // namespace recordclients

#endif  // RECORDCLIENTS_RECORD_LIBRARY_H
