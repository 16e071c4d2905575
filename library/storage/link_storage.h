// link_storage.h - KVLink: a symbolic link on disk as the data of an archive member.
//
// The link itself is read, never followed: Open takes its facts (lstat) and its target text
// (readlink) through kvHostFiles, and the object then reads as a block of memory holding
// that text, without a NUL, as Info-ZIP and libarchive store a link. The Unix mode is the
// link's own (0120000 with the permission bits lstat gives, 0777 on Linux), the time the
// link's own last write. Nothing is ever written through the object to the disk: Create,
// Rename and Delete are those of a memory object and touch no file.
#ifndef KV_STORAGE_LINK_STORAGE_H
#define KV_STORAGE_LINK_STORAGE_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>

#include "storage/memory_storage.h"

class KVLink : public KVMemory {
 public:
  // The link `linkName` (reached by FileSystemName, see KVStorage::SetHostName); nothing
  // is read before Open.
  explicit KVLink(const char *linkName);

  // Reads the link afresh. KV_CANT_OPEN_FILE with "File open failure.  Open of %s returned
  // errno = %d" when the name cannot be looked at or read (2 for a missing one), or "File
  // open failure.  %s is not a symbolic link" when the name is another kind of file; the
  // object then stays closed. Returns 0 or the status code.
  int32_t Open() override;

 private:
  // Puts the target of the link into the block; 0, or the errno of the failure.
  int ReadTarget(int64_t expectedLength);
};

#endif  // KV_STORAGE_LINK_STORAGE_H
