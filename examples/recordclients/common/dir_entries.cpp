/*
 * Moves ZIP directory entries between a growable array and the library's entry lists, and runs
 * reading, rewriting, extraction and deletion on them. ReadZipDirectory creates the archive and
 * keeps its pointer in the last element. The later operations take it from there, build a
 * temporary list from the other elements, make their library call and delete the list.
 * FreeZipDirectory ends the cycle by deleting the archive and resetting the array. While a long
 * library call runs, these operations return without touching the array.
 */
#include "dir_entries.h"

#include "record_library.h"

namespace recordclients {

::KVZipDirEntry DirEntry::ToRecord() const {
  ::KVZipDirEntry record{};
  record.Name = Name.c_str();
  record.Comment = Comment.c_str();
  record.CompressedSize = static_cast<int32_t>(CompressedSize);
  record.CompressedPosition = CompressedPosition;
  record.Size = Size;
  record.Crc = Crc;
  record.Mark = Mark;
  record.Month = Month;
  record.Day = Day;
  record.Year = Year;
  record.Hour = Hour;
  record.Minute = Minute;
  record.Second = Second;
  record.ReadOnly = ReadOnly;
  record.Archive = Archive;
  record.System = System;
  record.Hidden = Hidden;
  record.Directory = Directory;
  record.Level = Level;
  return record;
}

void DirEntry::FromRecord(const ::KVZipDirEntry &record) {
  CompressedSize = record.CompressedSize;
  CompressedPosition = record.CompressedPosition;
  Size = record.Size;
  Crc = record.Crc;
  Mark = record.Mark;
  Month = record.Month;
  Day = record.Day;
  Year = record.Year;
  Hour = record.Hour;
  Minute = record.Minute;
  Second = record.Second;
  ReadOnly = record.ReadOnly;
  Archive = record.Archive;
  System = record.System;
  Hidden = record.Hidden;
  Directory = record.Directory;
  Level = record.Level;
}

// Reverses the cast made in ReadZipDirectory. It is meaningful on the closing record alone, since
// in entry records the same field holds what KVReadDirEntryVB put there.
KVArchive *DirEntry::ArchiveHandle() const { return reinterpret_cast<KVArchive *>(CompressedSize); }

DirEntries::DirEntries() : elements(1) {}

// The bound is inclusive, so Redim(9) makes 10 elements. `upper` must be at least 0, because
// Closing() needs a last element.
void DirEntries::Redim(int32_t upper) {
  elements.assign(static_cast<size_t>(upper) + 1, DirEntry());
  if (redimObserver) redimObserver(upper);
}

// Growing may move the elements, so references taken before this call must not be used after it.
void DirEntries::RedimPreserve(int32_t upper) {
  elements.resize(static_cast<size_t>(upper) + 1);
  if (redimObserver) redimObserver(upper);
}

namespace {

// Passes each record to the library as a copy; its fields come back after the call (the
// library reads them only, but the record form is the same both ways).
void AddRecords(DirEntries &entries, KVEntryList *list) {
  const int32_t n = entries.UpperBound();
  // Stops before element n, the closing record: its CompressedSize is a pointer, which the trip
  // through a 32-bit field would cut. With 3 entries n is 3 and elements 0 to 2 are passed; a
  // fresh array passes none.
  for (int32_t i = 0; i < n; ++i) {
    ::KVZipDirEntry record = entries[i].ToRecord();
    kvlib::KVWriteDirEntryVB(&record, entries[i].Name, entries[i].Comment, list);
    entries[i].FromRecord(record);
  }
}

// Folds results of 0 and above into 0: 5 gives 0, -3 stays -3.
int32_t ZeroOrError(int32_t result) { return result >= 0 ? 0 : result; }

}  // namespace

void ReadZipDirectory(DirEntries &entries, const std::string &name, int32_t &count,
                      int32_t &status) {
  count = 0;
  status = 0;
  if (Busy()) return;
  KVArchive *archive = kvlib::newKVPkArchive(name);
  KVEntryList *list = kvlib::newKVListPkDecompressFileTools(nullptr);
  // Without the library (or without memory) there is nothing to read; the array still ends
  // with a closing record.
  if (archive != nullptr && list != nullptr)
    status = kvlib::KVArchiveReadDirectory(archive, list);
  else if (LibraryLoaded())
    status = KV_MEMORY_ALLOCATION_FAILURE;

  // With 23 entries the upper bound goes 9, 19, 29 and is finally cut to 23, which leaves 24
  // elements.
  constexpr int32_t kStep = 10;
  entries.Redim(kStep - 1);
  int32_t upper = kStep - 1;
  int32_t i = 0;
  for (KVEntry *e = kvlib::KVEntryListGetFirstEntry(list); e != nullptr; e = kvlib::KVEntryGetNextEntry(e)) {
    if (i > upper) {
      upper += kStep;
      entries.RedimPreserve(upper);
    }
    KVStorage *s = kvlib::KVEntryGetStorage(e);
    // The strings are set before ToRecord, so that the record's pointers refer to their final
    // contents.
    entries[i].Name = kvlib::KVStorageGetNameVB(s);
    entries[i].Comment = kvlib::KVEntryGetCommentVB(e);
    ::KVZipDirEntry record = entries[i].ToRecord();
    kvlib::KVReadDirEntryVB(&record, e);
    entries[i].FromRecord(record);
    ++i;
  }
  // This can also grow the array: after exactly 10 entries i is 10 while upper is still 9.
  entries.RedimPreserve(i);

  // Taken only after the last RedimPreserve, which may have moved the elements.
  DirEntry &closing = entries[i];
  closing.Size = -1;
  closing.CompressedSize = reinterpret_cast<intptr_t>(archive);
  closing.Comment = kvlib::KVArchiveGetCommentVB(archive);
  closing.Name = name;
  count = i;
  // Names, comments and fields have been copied out by now, so the list can go while the archive
  // lives on.
  kvlib::deleteKVEntryList(list);
}

int32_t WriteZipDirectory(DirEntries &entries) {
  if (Busy()) return 0;
  KVArchive *archive = entries.Closing().ArchiveHandle();
  if (archive == nullptr) return 0;  // no directory read: nothing to work on
  KVEntryList *list = kvlib::newKVListPkDecompressFileTools(nullptr);
  AddRecords(entries, list);
  // Set before the write, so that the archive already carries the edited comment when its
  // directory is written.
  kvlib::KVArchiveSetComment(archive, entries.Closing().Comment);
  const int32_t status = kvlib::KVArchiveWriteDirectory(archive, list);
  kvlib::deleteKVEntryList(list);
  // The status is passed on as it is, positive values included, unlike in ExtractMarked and
  // DeleteMarked.
  return status;
}

int32_t ExtractMarked(DirEntries &entries, int32_t strip, PlatWindow *nameWindow,
                      PlatWindow *objectWindow, PlatWindow *jobWindow) {
  if (Busy()) return 0;
  KVArchive *archive = entries.Closing().ArchiveHandle();
  if (archive == nullptr) return 0;  // no directory read: nothing to work on
  KVMonitor *monitor = kvlib::newKVSimpleMonitor(nameWindow, objectWindow, jobWindow);
  KVEntryList *list = kvlib::newKVListPkDecompressFileTools(monitor);
  AddRecords(entries, list);
  kvlib::KVArchiveSetStripOnExtract(archive, strip);
  const int32_t result = ZeroOrError(kvlib::KVArchiveExtract(archive, list));
  // The list goes before the monitor it was created with, since it may still refer to it.
  kvlib::deleteKVEntryList(list);
  kvlib::deleteKVMonitor(monitor);
  return result;
}

int32_t DeleteMarked(DirEntries &entries, PlatWindow *nameWindow, PlatWindow *objectWindow,
                     PlatWindow *jobWindow) {
  if (Busy()) return 0;
  KVArchive *archive = entries.Closing().ArchiveHandle();
  if (archive == nullptr) return 0;  // no directory read: nothing to work on
  KVMonitor *monitor = kvlib::newKVSimpleMonitor(nameWindow, objectWindow, jobWindow);
  KVEntryList *list = kvlib::newKVListPkDecompressFileTools(monitor);
  AddRecords(entries, list);
  KVArchive *destination = kvlib::newKVPkArchive(std::string());
  const int32_t result = ZeroOrError(kvlib::KVArchiveDelete(archive, list, destination));
  kvlib::deleteKVEntryList(list);
  // Only the temporary destination is deleted; `archive` still belongs to the closing record. The
  // array keeps the deleted records until FreeZipDirectory and a new ReadZipDirectory.
  kvlib::deleteKVArchive(destination);
  kvlib::deleteKVMonitor(monitor);
  return result;
}

bool FreeZipDirectory(DirEntries &entries) {
  if (Busy()) return false;
  KVArchive *archive = entries.Closing().ArchiveHandle();
  if (archive != nullptr) kvlib::deleteKVArchive(archive);
  // Also clears the stored pointer, so a second call finds null and does not delete the archive
  // twice.
  entries.Redim(0);
  return true;
}

}  // namespace recordclients
