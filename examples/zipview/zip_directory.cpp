/*
 * Converts between the library's entry list and an array of records that the caller can keep and
 * edit. Reading copies each entry into a record and ends the array with a closing record, marked
 * by a Size of -1, that holds the archive's comment and the archive itself. Writing builds a new
 * list from the records and hands it to that same archive. The array therefore owns the archive
 * from a successful read until FreeZipDirectory, and can be written any number of times between.
 */
#include "zip_directory.h"

#include <cstring>
#include <memory>
#include <new>

namespace zipview {

namespace {

// The temporary zero-terminated copy a library call is given; freed when the call returns.
std::unique_ptr<char[]> TempCopy(const std::string &text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// A std::string must not be built from a null pointer, so a missing text becomes an empty one.
std::string FromLibrary(const char *text) { return text ? std::string(text) : std::string(); }

// Any nonzero value becomes 0xFF, so 1 and 16 give the same flag.
uint8_t Flag(int32_t value) { return value != 0 ? 0xFF : 0; }

// Fills one record in the order the directory viewer has always filled it: name, comment,
// sizes and position, CRC, mark, attributes, date, time, level.
void FillRecord(EntryObject &object, KVEntry *entry) {
  KVStorage *storage = KVEntryGetStorage(entry);
  ::KVZipDirEntry &record = object.Record();
  // Name and comment are copied into the object, so the record stays valid after the list is
  // deleted.
  object.SetName(GetStorageName(storage));
  object.SetComment(GetEntryComment(entry));
  record.CompressedSize = KVEntryGetCompressedSize(entry);
  record.CompressedPosition = KVEntryGetCompressedPosition(entry);
  record.Size = KVStorageGetSize(storage);
  record.Crc = KVEntryGetCrc32(entry);
  record.Mark = static_cast<int16_t>(KVEntryGetMark(entry));
  record.ReadOnly = Flag(KVStorageReadOnly(storage));
  record.Archive = Flag(KVStorageArchive(storage));
  record.System = Flag(KVStorageSystem(storage));
  record.Hidden = Flag(KVStorageHidden(storage));
  record.Directory = Flag(KVStorageDirectory(storage));
  KVStorageGetDate(storage, &record.Month, &record.Day, &record.Year);
  KVStorageGetTime(storage, &record.Hour, &record.Minute, &record.Second);
  KVDecompressor *decompressor = KVEntryGetDecompressor(entry);
  // The null test must come first, as the type code is read through the pointer. The level is
  // asked for only when that code is not 0.
  if (decompressor == nullptr || KVDecompressorGetTypeCode(decompressor) == 0)
    record.Level = 0;
  else
    record.Level = static_cast<uint8_t>(KVPkDecompressorLevel(decompressor) & 0xFF);
}

}  // namespace

KVArchive *OpenPkArchive(const std::string &name) { return newKVPkArchive(TempCopy(name).get()); }

int32_t SetArchiveComment(KVArchive *archive, const std::string &text) {
  return KVArchiveSetComment(archive, TempCopy(text).get());
}

std::string GetStorageName(KVStorage *storage) { return FromLibrary(KVStorageGetName(storage)); }
std::string GetEntryComment(KVEntry *entry) { return FromLibrary(KVEntryGetComment(entry)); }
std::string GetArchiveComment(KVArchive *archive) {
  return FromLibrary(KVArchiveGetComment(archive));
}

// Returns null on failure. A directory with more than kMaxDirEntries entries also gives null,
// though status is 0, so callers must test the array and use count only when there is one.
DirArray ReadZipDirectory(const std::string &name, int32_t &count, int32_t &status) {
  KVArchive *archive = OpenPkArchive(name);
  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  status = (archive && list) ? KVArchiveReadDirectory(archive, list) : KV_MEMORY_ALLOCATION_FAILURE;
  count = -1;
  if (archive && list && status == 0) {
    count = 0;
    for (KVEntry *e = KVEntryListGetFirstEntry(list); e; e = KVEntryGetNextEntry(e)) {
      // Stop counting once the array is out of the question.
      if (++count > kMaxDirEntries)
        break;
    }
  }

  DirArray array = nullptr;
  // One slot more than there are entries: 3 entries take slots 0 to 2 and the closing record slot
  // 3. An empty archive still gets an array, with the closing record alone.
  if (count >= 0 && count <= kMaxDirEntries)
    array = new (std::nothrow) EntryObject *[count + 1]();
  if (array) {
    int32_t i = 0;
    for (KVEntry *e = KVEntryListGetFirstEntry(list); e && i < count; e = KVEntryGetNextEntry(e)) {
      array[i] = new EntryObject;
      FillRecord(*array[i], e);
      ++i;
    }
    EntryObject *closing = new EntryObject;
    closing->SetName("");
    closing->SetComment(GetArchiveComment(archive));
    // This is the mark ClosingIndex looks for; without it the scan would run past the end of the
    // array.
    closing->Record().Size = -1;
    closing->SetArchive(archive);
    array[count] = closing;
  }

  deleteKVEntryList(list);  // the records are copies; the list is not kept
  // With no closing record to own it, the archive has to be deleted here.
  if (!array)
    deleteKVArchive(archive);
  return array;
}

// Counts the records before the closing one, which is also its index: 0 for an empty archive, 3
// for three entries. There is no other bound, so the array must be non-null and complete.
int32_t ClosingIndex(DirArray array) {
  int32_t n = 0;
  while (array[n]->Record().Size != -1)
    ++n;
  return n;
}

// Returns the library's status, or the allocation failure before anything has been passed to the
// archive. The list is temporary, while the array and its archive stay with the caller.
int32_t WriteZipDirectory(DirArray array) {
  const int32_t n = ClosingIndex(array);
  KVArchive *archive = array[n]->GetArchive();
  KVEntryList *list = newKVListPkDecompressFileTools(nullptr);
  if (!list)
    return KV_MEMORY_ALLOCATION_FAILURE;
  for (int32_t i = 0; i < n; ++i)
    KVWriteDirEntryDelphi(array[i]->AsDelphi(), list);
  // The comment is set on the archive before the directory is written, so that the write can
  // include it.
  SetArchiveComment(archive, array[n]->GetComment());
  const int32_t status = KVArchiveWriteDirectory(archive, list);
  deleteKVEntryList(list);
  return status;
}

void FreeZipDirectory(DirArray array) {
  if (!array)
    return;
  const int32_t n = ClosingIndex(array);
  for (int32_t i = 0; i < n; ++i)
    delete array[i];
  // The closing record holds the array's only pointer to the archive, so it is taken out before
  // that record is deleted.
  KVArchive *archive = array[n]->GetArchive();
  delete array[n];
  deleteKVArchive(archive);
  delete[] array;
}

}  // namespace zipview
