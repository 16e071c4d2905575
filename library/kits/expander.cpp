// expander.cpp - the wildcard expander's state machine.
//
// The expander works through its list one pattern at a time. For each it searches the
// pattern's own folder (first-match, next-match, skipping folders) and then, when
// traversing, every subfolder of that folder (first-subdirectory, next-subdirectory), both
// from one reading of the folder. Each
// subfolder gets a child expander over "path/sub/wildcard", which traverses by itself; the
// child runs to its end before the parent fetches its next subfolder, so one search is open
// per folder level and the names come out depth first. Without traversal a plain name is
// looked up in the listing kept from the previous plain name of the same folder, so a long
// list of names costs one reading of their folder, not one each.
#include "kits/expander.h"

#include <new>
#include <string_view>

#include "kvzip32.h"
#include "storage/allocation.h"
#include "storage/directory_search.h"

KVExpander::KVExpander(const char *patternList, int32_t traverse, int32_t caseMode)
    : KVExpander(patternList, kDefaultDelimiters, traverse, caseMode) {}

KVExpander::KVExpander(const char *patternList, const char *delimiterSet, int32_t traverse,
                       int32_t caseMode)
    : remainingList(patternList != nullptr ? patternList : ""),
      traverseSubdirectories(traverse),
      findState(KVMakeOwned<KVDirectorySearch>()),
      delimiters(delimiterSet != nullptr ? delimiterSet : kDefaultDelimiters),
      nameCaseMode(caseMode) {}

KVExpander::KVExpander(ChildTag, std::string pattern, int32_t caseMode)
    : state(kFirstMatch),
      currentPattern(std::move(pattern)),
      traverseSubdirectories(1),
      findState(KVMakeOwned<KVDirectorySearch>()),
      delimiters(kDefaultDelimiters),
      nameCaseMode(caseMode) {
  SplitCurrentPattern();
}

KVExpander::~KVExpander() = default;

bool KVExpander::CutNextPattern() {
  auto isDelimiter = [this](char c) { return c != '\0' && delimiters.find(c) != std::string::npos; };
  const std::string &list = remainingList;
  size_t position = remainingStart;
  while (position < list.size() && isDelimiter(list[position])) ++position;
  if (position >= list.size()) return false;

  size_t textStart = position;
  size_t textEnd;
  size_t nextStart;
  if (list[position] == '"') {
    textStart = position + 1;
    size_t quote = list.find('"', textStart);
    textEnd = quote == std::string::npos ? list.size() : quote;
    nextStart = quote == std::string::npos ? list.size() : quote + 1;
  } else {
    textEnd = textStart;
    while (textEnd < list.size() && !isDelimiter(list[textEnd])) ++textEnd;
    nextStart = textEnd;
  }
  // An over-long or empty pattern ends the expansion; the list is left as it was, so
  // every later call ends the same way.
  size_t length = textEnd - textStart;
  if (length == 0 || length > kMaxPatternLength) return false;
  currentPattern.assign(list, textStart, length);
  remainingStart = nextStart;
  return true;
}

void KVExpander::SplitCurrentPattern() {
  size_t separator = currentPattern.find_last_of("/\\");
  if (separator == std::string::npos) {
    pathPart.clear();
    wildcardPart = currentPattern;
  } else {
    pathPart.assign(currentPattern, 0, separator + 1);
    wildcardPart.assign(currentPattern, separator + 1, std::string::npos);
  }
}

// The first-match step's search: the pattern's folder is read once for its files and, when
// traversing, its subfolders; without traversal a plain name of the folder whose listing is
// kept is looked up in it.
bool KVExpander::FindFirstMatch() {
  if (traverseSubdirectories) return findState->FindFirstKeeping(currentPattern.c_str());
  const bool plainName =
      !wildcardPart.empty() && wildcardPart.find_first_of("*?") == std::string::npos;
  if (!plainName) {
    listingKept = false;
    return findState->FindFirst(currentPattern.c_str());
  }
  if (listingKept && keptPathPart == pathPart) return findState->FindNameInKept(wildcardPart.c_str());
  listingKept = true;
  keptPathPart = pathPart;
  return findState->FindFirstKeeping(currentPattern.c_str());
}

const char *KVExpander::ReturnMatch() {
  result = pathPart;
  result += findState->GetFileName();
  if (nameCaseMode == KV_UPPER || nameCaseMode == KV_LOWER) {
    for (char &c : result) {
      if (nameCaseMode == KV_UPPER && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (nameCaseMode == KV_LOWER && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return result.c_str();
}

void KVExpander::StartChild(const char *directoryName) {
  std::string pattern = pathPart;
  pattern += directoryName;
  pattern += '/';
  pattern += wildcardPart;
  // Without memory for the child, its folder is skipped.
  child = KVMakeOwned<KVExpander>(ChildTag{}, std::move(pattern), nameCaseMode);
}

const char *KVExpander::GetNextFile() {
  if (!findState) return nullptr;
  for (;;) {
    // A child expander runs to its end before this one goes on.
    if (child) {
      if (const char *name = child->GetNextFile()) {
        result = name;
        return result.c_str();
      }
      child.reset();
    }
    switch (state) {
      case kTakePattern:
        if (!CutNextPattern()) return nullptr;
        SplitCurrentPattern();
        state = kFirstMatch;
        break;

      case kFirstMatch:
        if (!FindFirstMatch()) {
          state = traverseSubdirectories ? kFirstSubdirectory : kTakePattern;
          break;
        }
        state = kNextMatch;
        if (!findState->IsDirectory()) return ReturnMatch();
        break;

      case kNextMatch:
        if (!findState->FindNext()) {
          findState->Close();
          state = traverseSubdirectories ? kFirstSubdirectory : kTakePattern;
          break;
        }
        if (!findState->IsDirectory()) return ReturnMatch();
        break;

      case kFirstSubdirectory:
      case kNextSubdirectory: {
        bool found = state == kFirstSubdirectory
                         ? findState->FindFirstInKept("*.*")
                         : findState->FindNext();
        if (!found) {
          findState->Close();
          state = kTakePattern;
          break;
        }
        state = kNextSubdirectory;
        const char *name = findState->GetFileName();
        bool dotEntry = std::string_view(name) == "." || std::string_view(name) == "..";
        // Links to folders are not followed: a link back up the tree would never end.
        if (!findState->IsDirectory() || findState->IsSymbolicLink() || dotEntry) break;
        StartChild(name);
        break;
      }
    }
  }
}
