// directory_search.cpp - the directory search on POSIX: opendir/readdir over one folder,
// filtered by the name pattern and sorted, so listings do not depend on the order in which
// the file system happens to keep its entries.
#include "storage/directory_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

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

bool KVDirectorySearch::FindFirst(const char *pattern) {
  Close();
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
  if (*namePattern == '\0') return false;

  DIR *directory = opendir(folder.c_str());
  if (directory == nullptr) return false;
  int folderDescriptor = dirfd(directory);
  std::vector<Match> found;
  while (const dirent *item = readdir(directory)) {
    if (!MatchName(namePattern, item->d_name)) continue;
    Match match{item->d_name, false, false};
    unsigned char type = item->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (fstatat(folderDescriptor, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) type = DT_DIR;
        if (S_ISLNK(info.st_mode)) type = DT_LNK;
      }
    }
    if (type == DT_DIR) {
      match.directory = true;
    } else if (type == DT_LNK) {
      match.symbolicLink = true;
      struct stat target;
      if (fstatat(folderDescriptor, item->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode))
        match.directory = true;
    }
    found.push_back(std::move(match));
  }
  closedir(directory);

  // std::string compares as unsigned bytes, which is the byte order promised.
  std::sort(found.begin(), found.end(),
            [](const Match &a, const Match &b) { return a.name < b.name; });
  matches = std::move(found);
  index = 0;
  return !matches.empty();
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
