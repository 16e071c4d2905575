// zip_dir_entry.h - zipview's entry object: one archive entry in the Delphi object form of the
// library's directory-entry record.
#ifndef ZIPVIEW_ZIP_DIR_ENTRY_H
#define ZIPVIEW_ZIP_DIR_ENTRY_H

#include <cstddef>
#include <memory>
#include <string>

#include "kvzip32.h"

namespace zipview {

// The object starts with the pointer-sized word that KVWriteDirEntryDelphi skips, followed at
// once by the ::KVZipDirEntry record; AsDelphi() is the address the library is given. The
// object owns the two strings the record's Name and Comment point at: a new object has both
// null and every other field zero. The closing record of a directory array also carries the
// archive that read the directory, in a pointer-wide field beside the record (the record's
// own CompressedSize is 32 bits, too narrow for a handle on 64-bit targets).
class EntryObject {
 public:
  EntryObject();
  ~EntryObject() = default;
  EntryObject(const EntryObject &) = delete;
  EntryObject &operator=(const EntryObject &) = delete;

  // Replace the string with a copy of `text` (length + 1 bytes); an empty text leaves an
  // empty, non-null string. The bytes are kept as given.
  void SetName(const std::string &text);
  void SetComment(const std::string &text);
  // Copies of the strings; empty while they are null.
  std::string GetName() const;
  std::string GetComment() const;

  ::KVZipDirEntry &Record() { return object.Entry; }
  const ::KVZipDirEntry &Record() const { return object.Entry; }
  const KVZipDirEntryDelphi *AsDelphi() const { return &object; }

  // The archive of a closing record (null in the others). Not owned: FreeZipDirectory deletes it.
  KVArchive *GetArchive() const { return archive; }
  void SetArchive(KVArchive *newArchive) { archive = newArchive; }

 private:
  KVZipDirEntryDelphi object;
  KVArchive *archive = nullptr;
  std::unique_ptr<char[]> name;
  std::unique_ptr<char[]> comment;
};

}  // namespace zipview

#endif
