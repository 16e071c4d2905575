// dir_entries.h - the record programs' directory array and the procedures on it.
//
// DirEntries is a growable array of the programs' own DirEntry records, lower bound 0. After
// ReadZipDirectory, elements 0 to n - 1 hold the archive's entries in the order of the
// library's entry list, and element n (n = UpperBound()) is the closing record: Name = the
// archive name as passed in, Comment = the archive comment, Size = -1, CompressedSize = the
// KVPkArchive that read the directory. That archive lives as long as the closing record holds
// it and is deleted only by FreeZipDirectory. A fresh array has one element with empty strings
// and every number 0 (so no archive, and Size 0, not -1).
//
// A DirEntry keeps Name and Comment as std::string and CompressedSize pointer-wide, wide
// enough for the closing record's archive handle. Every library call that takes a record gets
// a ::KVZipDirEntry copy with zero-terminated strings; the fields come back after the call.
#ifndef RECORDCLIENTS_DIR_ENTRIES_H
#define RECORDCLIENTS_DIR_ENTRIES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kvplatform.h"
#include "kvzip32.h"

namespace recordclients {

struct DirEntry {
  std::string Name;
  std::string Comment;
  intptr_t CompressedSize = 0;
  int32_t CompressedPosition = 0;
  int32_t Size = 0;
  uint32_t Crc = 0;
  int16_t Mark = 0;
  int16_t Month = 0;
  int16_t Day = 0;
  int16_t Year = 0;
  int16_t Hour = 0;
  int16_t Minute = 0;
  int16_t Second = 0;
  uint8_t ReadOnly = 0;
  uint8_t Archive = 0;
  uint8_t System = 0;
  uint8_t Hidden = 0;
  uint8_t Directory = 0;
  uint8_t Level = 0;

  // The library's form of the record. Name and Comment point into this object's strings and
  // stay valid until they change; CompressedSize is cut to 32 bits.
  ::KVZipDirEntry ToRecord() const;
  // Copies every field of `record` back but Name and Comment, which stay the program's own.
  void FromRecord(const ::KVZipDirEntry &record);
  // The archive of a closing record (null in the others and in a fresh array).
  KVArchive *ArchiveHandle() const;
};

class DirEntries {
 public:
  // A fresh array: one element, nothing in it.
  DirEntries();

  int32_t UpperBound() const { return static_cast<int32_t>(elements.size()) - 1; }
  DirEntry &operator[](int32_t index) { return elements[static_cast<size_t>(index)]; }
  const DirEntry &operator[](int32_t index) const { return elements[static_cast<size_t>(index)]; }
  // The last element, the closing record after ReadZipDirectory.
  DirEntry &Closing() { return elements.back(); }
  const DirEntry &Closing() const { return elements.back(); }

  // ReDim to 0 .. upper, every element fresh.
  void Redim(int32_t upper);
  // ReDim Preserve to 0 .. upper: the elements that remain keep their contents.
  void RedimPreserve(int32_t upper);

  // Called after every ReDim with the new upper bound (tests watch the growth steps).
  void SetRedimObserver(std::function<void(int32_t)> observer) { redimObserver = observer; }

 private:
  std::vector<DirEntry> elements;
  std::function<void(int32_t)> redimObserver;
};

// Reads the directory of the ZIP file `name` into `entries` (10 elements first, growing by 10
// as the entries need, then cut to one element more than there are entries). `count` gets the
// number of entry records, `status` the result of KVArchiveReadDirectory. Every record comes
// out marked. The closing record holds the archive also when the read failed; the directory
// then has no entries. Does nothing while another library call runs (Busy()).
void ReadZipDirectory(DirEntries &entries, const std::string &name, int32_t &count,
                      int32_t &status);

// Rewrites the directory of the closing record's archive from records 0 to n - 1 (those
// marked) and the closing record's Comment. Returns the status of KVArchiveWriteDirectory.
int32_t WriteZipDirectory(DirEntries &entries);

// Extracts the marked records of the closing record's archive; `strip` 0 keeps the stored
// paths. The three windows (null: none) get the simple monitor's name and percentages.
// Returns 0 or a negative status.
int32_t ExtractMarked(DirEntries &entries, int32_t strip, PlatWindow *nameWindow,
                      PlatWindow *objectWindow, PlatWindow *jobWindow);

// Deletes the marked records from the closing record's archive (by copying the others into a
// new archive that takes its place). Returns 0 or a negative status.
int32_t DeleteMarked(DirEntries &entries, PlatWindow *nameWindow, PlatWindow *objectWindow,
                     PlatWindow *jobWindow);

// Deletes the archive of the last element, if any, and makes the array fresh. Refused
// (false, nothing changes) while a library call runs, since that call may use the archive.
bool FreeZipDirectory(DirEntries &entries);

}  // namespace recordclients

#endif  // RECORDCLIENTS_DIR_ENTRIES_H
