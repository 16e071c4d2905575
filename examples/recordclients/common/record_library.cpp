/*
 * Loads one shared library for the process and forwards calls to routines found in it by name.
 * Each wrapper in kvlib asks Get for an address, which Get looks up once and keeps in the module,
 * and a wrapper without an address skips the call. Wrappers for long calls hold a BusyCall
 * meanwhile; FreeLibrary refuses while that count is above 0, and LoadLibrary with it. The shared
 * state is not locked, so calls belong on one thread.
 */
#include "record_library.h"

namespace recordclients {

namespace {

// The routines in the order of their declarations; kNames gives the exported names they bind.
enum Routine {
  kNewKVPkArchive,
  kDeleteKVArchive,
  kArchiveReadDirectory,
  kArchiveWriteDirectory,
  kArchiveSetComment,
  kArchiveGetCommentVB,
  kArchiveExtract,
  kArchiveDelete,
  kArchiveSetStripOnExtract,
  kArchiveGetStorage,
  kNewKVListPkDecompressFileTools,
  kNewKVListPkCompressFileTools,
  kDeleteKVEntryList,
  kEntryListGetFirstEntry,
  kEntryGetNextEntry,
  kEntryGetStorage,
  kEntryGetCommentVB,
  kStorageGetNameVB,
  kReadDirEntryVB,
  kWriteDirEntryVB,
  kNewKVSimpleMonitor,
  kDeleteKVMonitor,
  kCreateVB,
  kAppendVB,
  // Not a routine: it stays last so that its value, 24, sizes both kNames and Module::routines.
  kRoutineCount,
};

// Must keep the order of the enum, because Get uses one index for both. A swapped pair would call
// a routine through the wrong signature, and a left-out name would compile and leave a null
// pointer at the end.
constexpr const char *kNames[kRoutineCount] = {
    "newKVPkArchive",
    "deleteKVArchive",
    "KVArchiveReadDirectory",
    "KVArchiveWriteDirectory",
    "KVArchiveSetComment",
    "KVArchiveGetCommentVB",
    "KVArchiveExtract",
    "KVArchiveDelete",
    "KVArchiveSetStripOnExtract",
    "KVArchiveGetStorage",
    "newKVListPkDecompressFileTools",
    "newKVListPkCompressFileTools",
    "deleteKVEntryList",
    "KVEntryListGetFirstEntry",
    "KVEntryGetNextEntry",
    "KVEntryGetStorage",
    "KVEntryGetCommentVB",
    "KVStorageGetNameVB",
    "KVReadDirEntryVB",
    "KVWriteDirEntryVB",
    "newKVSimpleMonitor",
    "deleteKVMonitor",
    "KVCreateVB",
    "KVAppendVB",
};

// A default-constructed Module means that nothing is loaded, bound or running; FreeLibrary resets
// to that state.
struct Module {
  void *handle = nullptr;
  void *routines[kRoutineCount] = {};
  int bound = 0;
  // A count and not a flag, so that a long call nested in another leaves it above 0 until the
  // outer one returns.
  int busy = 0;
};

// The static is created on first use, so it does not depend on the order in which files initialise
// their globals.
Module &TheModule() {
  static Module module;
  return module;
}

// The routine's address, looked up on its first call after the library was loaded; null while
// no library is loaded or the library lacks the name (the call is then skipped).
template <typename Fn>
Fn Get(Routine routine) {
  Module &module = TheModule();
  if (module.handle == nullptr) return nullptr;
  if (module.routines[routine] == nullptr) {
    // A name that is not found leaves the slot null: it is not counted and is looked up again on
    // the next call.
    module.routines[routine] = PlatGetProcAddress(module.handle, kNames[routine]);
    if (module.routines[routine] != nullptr) ++module.bound;
  }
  // The cast checks nothing, so Fn has to be the routine's declared type; the wrappers get it with
  // decltype.
  return reinterpret_cast<Fn>(module.routines[routine]);
}

// Marks a long call, inside which the library pumps window messages.
class BusyCall {
 public:
  BusyCall() { ++TheModule().busy; }
  // Runs on every way out of the scope, an exception included, so the count cannot stay raised.
  ~BusyCall() { --TheModule().busy; }
  // A copy would lower the count a second time for a single increment.
  BusyCall(const BusyCall &) = delete;
  BusyCall &operator=(const BusyCall &) = delete;
};

// Takes over a string from a ...VB routine: its bytes as they are, and the block is freed.
std::string TakeVB(VBString string) {
  if (string == nullptr) return std::string();
  // The explicit length keeps zero bytes inside the text. The copy has to be made before the block
  // is freed.
  std::string text(string, PlatVBStringLength(string));
  PlatVBStringFree(string);
  return text;
}

}  // namespace

std::string LibraryPath() { return "./libkvzip32.so"; }

// Null has two meanings: the load failed and no library is left, or a long call is running and the
// old library stays. LibHandle() tells them apart, being null only in the first case.
void *LoadLibrary(const std::string &path) {
  FreeLibrary();
  Module &module = TheModule();
  if (module.handle != nullptr) return nullptr;  // busy: the old library stays
  module.handle = PlatLoadLibrary(path.c_str());
  return module.handle;
}

bool FreeLibrary() {
  Module &module = TheModule();
  if (module.busy > 0) return false;
  if (module.handle != nullptr) PlatFreeLibrary(module.handle);
  // Drops the kept addresses together with the handle, since they point into the library just
  // released. busy is 0 here, so no running count is lost.
  module = Module();
  return true;
}

void *LibHandle() { return TheModule().handle; }
bool LibraryLoaded() { return TheModule().handle != nullptr; }
bool Busy() { return TheModule().busy > 0; }
int BoundRoutines() { return TheModule().bound; }

namespace kvlib {

KVArchive *newKVPkArchive(const std::string &name) {
  // decltype uses the library's declaration as a type only, so nothing has to be linked. The
  // leading :: is needed because the plain name would mean this wrapper.
  auto fn = Get<decltype(&::newKVPkArchive)>(kNewKVPkArchive);
  return fn ? fn(name.c_str()) : nullptr;
}

void deleteKVArchive(KVArchive *archive) {
  if (auto fn = Get<decltype(&::deleteKVArchive)>(kDeleteKVArchive)) fn(archive);
}

int32_t KVArchiveReadDirectory(KVArchive *archive, KVEntryList *list) {
  auto fn = Get<decltype(&::KVArchiveReadDirectory)>(kArchiveReadDirectory);
  // Tested before BusyCall exists, so a skipped call never counts as busy. The caller cannot tell
  // this 0 from one returned by the library; ReadZipDirectory therefore checks LibraryLoaded()
  // itself.
  if (fn == nullptr) return 0;
  // Lives until fn has returned, so handlers that run inside the call see Busy() as true.
  BusyCall busy;
  return fn(archive, list);
}

int32_t KVArchiveWriteDirectory(KVArchive *archive, KVEntryList *list) {
  auto fn = Get<decltype(&::KVArchiveWriteDirectory)>(kArchiveWriteDirectory);
  if (fn == nullptr) return 0;
  BusyCall busy;
  return fn(archive, list);
}

int32_t KVArchiveSetComment(KVArchive *archive, const std::string &comment) {
  auto fn = Get<decltype(&::KVArchiveSetComment)>(kArchiveSetComment);
  return fn ? fn(archive, comment.c_str()) : 0;
}

std::string KVArchiveGetCommentVB(KVArchive *archive) {
  auto fn = Get<decltype(&::KVArchiveGetCommentVB)>(kArchiveGetCommentVB);
  // TakeVB copies and frees the library's string, so the caller has nothing to release.
  return fn ? TakeVB(fn(archive)) : std::string();
}

int32_t KVArchiveExtract(KVArchive *archive, KVEntryList *list) {
  auto fn = Get<decltype(&::KVArchiveExtract)>(kArchiveExtract);
  if (fn == nullptr) return 0;
  BusyCall busy;
  return fn(archive, list);
}

int32_t KVArchiveDelete(KVArchive *archive, KVEntryList *list, KVArchive *destination) {
  auto fn = Get<decltype(&::KVArchiveDelete)>(kArchiveDelete);
  if (fn == nullptr) return 0;
  BusyCall busy;
  return fn(archive, list, destination);
}

int32_t KVArchiveSetStripOnExtract(KVArchive *archive, int32_t flag) {
  auto fn = Get<decltype(&::KVArchiveSetStripOnExtract)>(kArchiveSetStripOnExtract);
  return fn ? fn(archive, flag) : 0;
}

KVStorage *KVArchiveGetStorage(KVArchive *archive) {
  auto fn = Get<decltype(&::KVArchiveGetStorage)>(kArchiveGetStorage);
  return fn ? fn(archive) : nullptr;
}

KVEntryList *newKVListPkDecompressFileTools(KVMonitor *monitor) {
  auto fn = Get<decltype(&::newKVListPkDecompressFileTools)>(kNewKVListPkDecompressFileTools);
  return fn ? fn(monitor) : nullptr;
}

KVEntryList *newKVListPkCompressFileTools(KVMonitor *monitor, int32_t level, int32_t windowBits,
                                          int32_t memoryLevel) {
  auto fn = Get<decltype(&::newKVListPkCompressFileTools)>(kNewKVListPkCompressFileTools);
  return fn ? fn(monitor, level, windowBits, memoryLevel) : nullptr;
}

void deleteKVEntryList(KVEntryList *list) {
  if (auto fn = Get<decltype(&::deleteKVEntryList)>(kDeleteKVEntryList)) fn(list);
}

KVEntry *KVEntryListGetFirstEntry(KVEntryList *list) {
  auto fn = Get<decltype(&::KVEntryListGetFirstEntry)>(kEntryListGetFirstEntry);
  // Null also when the routine is not bound, which ends the loop in ReadZipDirectory before its
  // first entry.
  return fn ? fn(list) : nullptr;
}

KVEntry *KVEntryGetNextEntry(KVEntry *entry) {
  auto fn = Get<decltype(&::KVEntryGetNextEntry)>(kEntryGetNextEntry);
  return fn ? fn(entry) : nullptr;
}

KVStorage *KVEntryGetStorage(KVEntry *entry) {
  auto fn = Get<decltype(&::KVEntryGetStorage)>(kEntryGetStorage);
  return fn ? fn(entry) : nullptr;
}

std::string KVEntryGetCommentVB(KVEntry *entry) {
  auto fn = Get<decltype(&::KVEntryGetCommentVB)>(kEntryGetCommentVB);
  return fn ? TakeVB(fn(entry)) : std::string();
}

std::string KVStorageGetNameVB(KVStorage *storage) {
  auto fn = Get<decltype(&::KVStorageGetNameVB)>(kStorageGetNameVB);
  return fn ? TakeVB(fn(storage)) : std::string();
}

int32_t KVReadDirEntryVB(::KVZipDirEntry *record, KVEntry *entry) {
  auto fn = Get<decltype(&::KVReadDirEntryVB)>(kReadDirEntryVB);
  // When the routine is not bound the record keeps what ToRecord put into it, so the following
  // FromRecord changes nothing in a fresh element.
  return fn ? fn(record, entry) : 0;
}

int32_t KVWriteDirEntryVB(const ::KVZipDirEntry *record, const std::string &name,
                          const std::string &comment, KVEntryList *list) {
  auto fn = Get<decltype(&::KVWriteDirEntryVB)>(kWriteDirEntryVB);
  // The strings go beside the record as arguments of their own, although the record also points to
  // them.
  return fn ? fn(record, name.c_str(), comment.c_str(), list) : 0;
}

KVMonitor *newKVSimpleMonitor(PlatWindow *nameWindow, PlatWindow *objectWindow,
                              PlatWindow *jobWindow) {
  auto fn = Get<decltype(&::newKVSimpleMonitor)>(kNewKVSimpleMonitor);
  return fn ? fn(nameWindow, objectWindow, jobWindow) : nullptr;
}

void deleteKVMonitor(KVMonitor *monitor) {
  if (auto fn = Get<decltype(&::deleteKVMonitor)>(kDeleteKVMonitor)) fn(monitor);
}

// Takes the archive by name and not by handle, so no directory has to be read first. The windows
// go straight to the library, without a monitor made here.
int32_t KVCreateVB(const std::string &archiveName, const std::string &patterns,
                   int32_t flags, PlatWindow *nameWindow, PlatWindow *objectWindow,
                   PlatWindow *jobWindow) {
  auto fn = Get<decltype(&::KVCreateVB)>(kCreateVB);
  if (fn == nullptr) return 0;
  BusyCall busy;
  return fn(archiveName.c_str(), patterns.c_str(), flags, nameWindow, objectWindow,
            jobWindow);
}

int32_t KVAppendVB(const std::string &archiveName, const std::string &patterns,
                   int32_t flags, PlatWindow *nameWindow, PlatWindow *objectWindow,
                   PlatWindow *jobWindow) {
  auto fn = Get<decltype(&::KVAppendVB)>(kAppendVB);
  if (fn == nullptr) return 0;
  BusyCall busy;
  // The c_str() pointers refer to the caller's own strings, so a handler that runs inside the call
  // must not change those strings.
  return fn(archiveName.c_str(), patterns.c_str(), flags, nameWindow, objectWindow,
            jobWindow);
}

}  // namespace kvlib

}  // namespace recordclients
