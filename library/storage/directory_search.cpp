// directory_search.cpp - the directory search: one folder read through the host-file table,
// filtered by the name pattern and sorted, so listings do not depend on the order in which
// the file system happens to keep its entries.
#include "storage/directory_search.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kvzip32.h"
#include "storage/host_files.h"

namespace {

// '*' and '?' glob over whole names; every other character matches itself only, with its
// case, as Linux names are case-sensitive (the shell's globbing does the same). The greedy walk remembers the last
// star and retries from one character further on a mismatch, which is enough for a pattern
// language without sets.
bool GlobMatch(const char *pattern, size_t patternLength, const char *name) {
  size_t p = 0;
  const char *n = name;
  size_t starPattern = static_cast<size_t>(-1);
  const char *starName = nullptr;
  while (*n != '\0') {
    if (p < patternLength && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (p < patternLength && (pattern[p] == '?' || pattern[p] == *n)) {
      ++p;
      ++n;
    } else if (starName != nullptr) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < patternLength && pattern[p] == '*') ++p;
  return p == patternLength;
}

}  // namespace

bool KVDirectorySearch::MatchName(const char *pattern, const char *name) {
  if (pattern == nullptr || name == nullptr) return false;
  size_t length = std::strlen(pattern);
  if (GlobMatch(pattern, length, name)) return true;
  // As on Windows, "name.*" also finds "name" without an extension, so "*.*" finds all.
  if (length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*')
    return GlobMatch(pattern, length - 2, name);
  return false;
}

bool KVDirectorySearch::ReadFolder(const char *pattern, bool everyEntry, std::vector<Match> *found,
                                   std::string *namePatternOut) {
  if (pattern == nullptr) return false;
  const char *lastSeparator = nullptr;
  for (const char *c = pattern; *c != '\0'; ++c)
    if (*c == '/' || *c == '\\') lastSeparator = c;
  std::string folder;
  const char *namePattern = pattern;
  if (lastSeparator != nullptr) {
    folder.assign(pattern, lastSeparator + 1);
    namePattern = lastSeparator + 1;
    std::replace(folder.begin(), folder.end(), '\\', '/');
  } else {
    folder = ".";
  }
  namePatternOut->assign(namePattern);
  if (*namePattern == '\0' && !everyEntry) return false;

  struct Gathering {
    const char *namePattern;  // null: every entry
    std::vector<Match> *found;
  } gathering{everyEntry ? nullptr : namePattern, found};
  auto visit = [](const char *name, bool isFolder, bool isLink, void *context) {
    auto *into = static_cast<Gathering *>(context);
    if (into->namePattern == nullptr || MatchName(into->namePattern, name))
      into->found->push_back(Match{name, isFolder, isLink});
  };
  if (kvHostFiles.searchFolder(folder.c_str(), visit, &gathering) != 0) {
    const int reason = errno;
    found->clear();
    // A folder that is not there holds no matches; that is no failure of the search.
    if (reason != ENOENT && reason != ENOTDIR)
      status.SetError(KV_READ_ERROR, "Couldn't read folder %s.  errno = %d.", folder.c_str(),
                      reason);
    return false;
  }
  // std::string compares as unsigned bytes, which is the byte order promised.
  std::sort(found->begin(), found->end(),
            [](const Match &a, const Match &b) { return a.name < b.name; });
  return true;
}

bool KVDirectorySearch::Start(std::vector<Match> found) {
  matches = std::move(found);
  index = 0;
  return !matches.empty();
}

bool KVDirectorySearch::FindFirst(const char *pattern) {
  Close();
  status.ClearError();
  std::vector<Match> found;
  std::string namePattern;
  if (!ReadFolder(pattern, false, &found, &namePattern)) return false;
  return Start(std::move(found));
}

bool KVDirectorySearch::FindFirstKeeping(const char *pattern) {
  Close();
  status.ClearError();
  kept.clear();
  std::string namePattern;
  const bool read = ReadFolder(pattern, true, &kept, &namePattern);
  keptValid = pattern != nullptr;
  keptStatus = status;
  if (!read || namePattern.empty()) return false;
  std::vector<Match> found;
  for (const Match &entry : kept)
    if (MatchName(namePattern.c_str(), entry.name.c_str())) found.push_back(entry);
  return Start(std::move(found));
}

bool KVDirectorySearch::FindFirstInKept(const char *namePattern) {
  Close();
  status.ClearError();
  if (!keptValid || namePattern == nullptr) {
    kept.clear();
    keptValid = false;
    return false;
  }
  status = keptStatus;
  std::vector<Match> found;
  for (Match &entry : kept)
    if (MatchName(namePattern, entry.name.c_str())) found.push_back(std::move(entry));
  kept.clear();
  kept.shrink_to_fit();
  keptValid = false;
  return Start(std::move(found));
}

bool KVDirectorySearch::FindNameInKept(const char *name) {
  Close();
  status.ClearError();
  if (!keptValid || name == nullptr || *name == '\0') return false;
  status = keptStatus;
  // The listing is sorted by its bytes, as std::string compares.
  const auto at = std::lower_bound(kept.begin(), kept.end(), name,
                                   [](const Match &entry, const char *wanted) { return entry.name < wanted; });
  std::vector<Match> found;
  if (at != kept.end() && at->name == name) found.push_back(*at);
  return Start(std::move(found));
}

bool KVDirectorySearch::FindNext() {
  if (!IsOpen()) return false;
  if (++index < matches.size()) return true;
  Close();
  return false;
}

void KVDirectorySearch::Close() {
  matches.clear();
  matches.shrink_to_fit();
  index = 0;
}

const char *KVDirectorySearch::GetFileName() const {
  return IsOpen() ? matches[index].name.c_str() : "";
}

bool KVDirectorySearch::IsDirectory() const { return IsOpen() && matches[index].directory; }

bool KVDirectorySearch::IsSymbolicLink() const { return IsOpen() && matches[index].symbolicLink; }
