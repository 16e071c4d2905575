// extract_checks.h - what Extract checks of a member before it writes a byte of it: that
// its name stays below the destination and that it lies clear of every other member.
#ifndef KVZIP_ARCHIVE_EXTRACT_CHECKS_H
#define KVZIP_ARCHIVE_EXTRACT_CHECKS_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <vector>

class KVEntryList;

// Where the members of an archive lie, for the overlap test of Extract. Each member is
// known by the offset of its first byte (its header) and the length of its compressed data;
// the directory counts as one more region that no member may reach into. Built once per
// Extract from every entry of the list (marked or not), in O(n log n).
class KVMemberExtents {
 public:
  KVMemberExtents(KVEntryList *list, int64_t directoryOffset);

  // Why a member whose header is at `start` and whose compressed data is [dataStart,
  // dataEnd) must not be written, or null when it lies clear of every other member.
  const char *OverlapReason(int64_t start, int64_t dataEnd) const;

 private:
  struct Region {
    int64_t start;
    int64_t length;
  };
  std::vector<Region> regions;
  std::vector<int64_t> furthest;
};

// The end of `length` bytes from `start` (neither negative): INT64_MAX when the sum would
// pass it (a directory may declare any length below 2^63).
int64_t KVRegionEnd(int64_t start, int64_t length);

// Why Extract refuses to write a member of this name, or null when the name is safe: the
// name (with '\' read as '/') is empty, absolute ("/x"), has a drive prefix ("C:"), or has
// a ".." component. The result is static text ("is empty", "is an absolute path", "has a
// drive prefix", "has a '..' component").
const char *KVUnsafeMemberNameReason(const char *name);

#endif  // KVZIP_ARCHIVE_EXTRACT_CHECKS_H
