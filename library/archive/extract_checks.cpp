// extract_checks.cpp - the name and overlap checks of Extract.
#include "archive/extract_checks.h"

#include <algorithm>
#include <cstdint>

#include "archive/entry.h"
#include "archive/entry_list.h"

int64_t KVRegionEnd(int64_t start, int64_t length) {
  return length > INT64_MAX - start ? INT64_MAX : start + length;
}

KVMemberExtents::KVMemberExtents(KVEntryList *list, int64_t directoryOffset) {
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetCompressedPosition() >= 0)
      regions.push_back({entry->GetCompressedPosition(),
                         std::max<int64_t>(entry->GetCompressedSize(), 0)});
  }
  if (directoryOffset >= 0) regions.push_back({directoryOffset, 0});
  std::sort(regions.begin(), regions.end(),
            [](const Region &a, const Region &b) { return a.start < b.start; });
  // furthest[i]: the furthest end among regions 0..i. A region's end is taken as its start
  // plus its data length, which never exceeds the real end (the data follows a header), so
  // the test below never refuses a member of a sound archive.
  furthest.resize(regions.size());
  int64_t reach = -1;
  for (size_t i = 0; i < regions.size(); ++i) {
    reach = std::max(reach, KVRegionEnd(regions[i].start, regions[i].length));
    furthest[i] = reach;
  }
}

const char *KVMemberExtents::OverlapReason(int64_t start, int64_t dataEnd) const {
  auto first = std::lower_bound(regions.begin(), regions.end(), start,
                                [](const Region &r, int64_t value) { return r.start < value; });
  auto last = std::upper_bound(regions.begin(), regions.end(), start,
                               [](int64_t value, const Region &r) { return value < r.start; });
  if (last - first > 1) return "shares its position in the archive with another member";
  if (first != regions.begin() && furthest[(first - regions.begin()) - 1] > start)
    return "lies inside the data of another member";
  if (last != regions.end() && last->start < dataEnd)
    return "has data that overlaps another member or the directory";
  return nullptr;
}

const char *KVUnsafeMemberNameReason(const char *name) {
  if (name == nullptr || name[0] == '\0') return "is empty";
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (separator(name[0])) return "is an absolute path";
  if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':')
    return "has a drive prefix";
  // A ".." component anywhere: between separators, at the start or at the end.
  for (const char *p = name; *p != '\0';) {
    const char *end = p;
    while (*end != '\0' && !separator(*end)) ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return "has a '..' component";
    p = *end != '\0' ? end + 1 : end;
  }
  return nullptr;
}
