// expander.cpp - the wildcard expander's state machine.
//
// The expander works through its list one specification at a time. For each it searches the
// specification's own folder (first-match, next-match, skipping folders) and then, when
// traversing, every subfolder of that folder (first-subdirectory, next-subdirectory). Each
// subfolder gets a child expander over "path/sub/wildcard", which traverses by itself; the
// child runs to its end before the parent fetches its next subfolder, so one search is open
// per folder level and the names come out depth first.
#include "tools/expander.h"

#include <new>
#include <string_view>

#include "kvzip32.h"
#include "storage/directory_search.h"

KVExpander::KVExpander(const char *specList, int32_t traverse, int32_t caseMode)
    : KVExpander(specList, kDefaultDelimiters, traverse, caseMode) {}

KVExpander::KVExpander(const char *specList, const char *delimiterSet, int32_t traverse,
                       int32_t caseMode)
    : remainingList(specList != nullptr ? specList : ""),
      traverseSubdirectories(traverse),
      findState(new (std::nothrow) KVDirectorySearch),
      delimiters(delimiterSet != nullptr ? delimiterSet : kDefaultDelimiters),
      nameCaseMode(caseMode) {}

KVExpander::KVExpander(ChildTag, std::string spec, int32_t caseMode)
    : state(kFirstMatch),
      currentSpec(std::move(spec)),
      traverseSubdirectories(1),
      findState(new (std::nothrow) KVDirectorySearch),
      delimiters(kDefaultDelimiters),
      nameCaseMode(caseMode) {
  SplitCurrentSpec();
}

KVExpander::~KVExpander() = default;

bool KVExpander::CutNextSpec() {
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
  // An over-long or empty specification ends the expansion; the list is left as it was, so
  // every later call ends the same way.
  size_t length = textEnd - textStart;
  if (length == 0 || length > kMaxSpecLength) return false;
  currentSpec.assign(list, textStart, length);
  remainingStart = nextStart;
  return true;
}

void KVExpander::SplitCurrentSpec() {
  size_t separator = currentSpec.find_last_of("/\\");
  if (separator == std::string::npos) {
    pathPart.clear();
    wildcardPart = currentSpec;
  } else {
    pathPart.assign(currentSpec, 0, separator + 1);
    wildcardPart.assign(currentSpec, separator + 1, std::string::npos);
  }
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
  std::string spec = pathPart;
  spec += directoryName;
  spec += '/';
  spec += wildcardPart;
  // Without memory for the child, its folder is skipped.
  child.reset(new (std::nothrow) KVExpander(ChildTag{}, std::move(spec), nameCaseMode));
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
      case kTakeSpec:
        if (!CutNextSpec()) return nullptr;
        SplitCurrentSpec();
        state = kFirstMatch;
        break;

      case kFirstMatch:
        if (!findState->FindFirst(currentSpec.c_str())) {
          state = traverseSubdirectories ? kFirstSubdirectory : kTakeSpec;
          break;
        }
        state = kNextMatch;
        if (!findState->IsDirectory()) return ReturnMatch();
        break;

      case kNextMatch:
        if (!findState->FindNext()) {
          findState->Close();
          state = traverseSubdirectories ? kFirstSubdirectory : kTakeSpec;
          break;
        }
        if (!findState->IsDirectory()) return ReturnMatch();
        break;

      case kFirstSubdirectory:
      case kNextSubdirectory: {
        bool found = state == kFirstSubdirectory
                         ? findState->FindFirst((pathPart + "*.*").c_str())
                         : findState->FindNext();
        if (!found) {
          findState->Close();
          state = kTakeSpec;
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
