// zip_directory.h - zipview's interface layer over kvzip32: a ZIP directory as an array of
// entry objects, and the string wrappers around the library's C strings.
//
// A directory array is a heap block of count + 1 pointers: slots 0 to count - 1 hold the
// archive's entries in the order of the library's entry list; slot count holds the closing
// record (empty name, the archive comment as its comment, Size -1, and the KVPkArchive that
// read the directory). Size -1 marks the end; the routines find it by scanning.
#ifndef ZIPVIEW_ZIP_DIRECTORY_H
#define ZIPVIEW_ZIP_DIRECTORY_H

#include <cstdint>
#include <string>

#include "kvzip32.h"
#include "zip_dir_entry.h"

namespace zipview {

using DirArray = EntryObject **;

// The most entries an array holds, so that its pointer block stays under 65,512 bytes as the
// 32-bit program's did.
constexpr int32_t kMaxDirEntries = 16376;

// Reads the directory of the ZIP file `name` (a bare name is in the current folder). Returns a
// new array that the caller frees with FreeZipDirectory, or null when the archive could not be
// read, has more than kMaxDirEntries entries, or memory ran out. `count` gets the number of
// entries (-1 without an array), `status` the result of KVArchiveReadDirectory.
DirArray ReadZipDirectory(const std::string &name, int32_t &count, int32_t &status);

// Rewrites the archive's directory from the records (their names, comments, sizes,
// positions, CRCs, marks, stamps, attributes and levels) and the closing record's comment.
// Returns the status of KVArchiveWriteDirectory. The array is left as it was.
int32_t WriteZipDirectory(DirArray array);

// Destroys the records and the block, and deletes the archive of the closing record. Null is
// ignored.
void FreeZipDirectory(DirArray array);

// Index of the closing record (the first whose Size is -1).
int32_t ClosingIndex(DirArray array);

// String wrappers: a program string goes to the library as a temporary zero-terminated copy,
// and a C string from the library comes back as a program string, null giving "".
KVArchive *OpenPkArchive(const std::string &name);
int32_t SetArchiveComment(KVArchive *archive, const std::string &text);
std::string GetStorageName(KVStorage *storage);
std::string GetEntryComment(KVEntry *entry);
std::string GetArchiveComment(KVArchive *archive);

}  // namespace zipview

#endif
