// expander.h - KVExpander: turns a delimited list of wildcard file patterns, such as
// "*.frm, input*.dat", into the names of the matching disk files, one name per call,
// optionally descending into every subdirectory of each pattern's folder.
//
// Patterns are separated by any character of the delimiter set (default blank, comma
// and tab); a pattern in double quotes may hold delimiters. A pattern longer
// than 257 characters, or an empty one (an empty pair of quotes), ends the expansion.
//
// Order of names: the matches of a pattern in its own folder (in byte order of the
// names), then, with traversal, for each subfolder in that order all names from it and its
// own subfolders, depth first; then the next pattern. Folders are never returned.
// A returned name is the pattern's path part (up to its last '/' or '\', kept as
// written) followed by the found name; subfolders are joined with '/'. Symbolic links to
// folders are neither returned nor descended into.
//
// Without traversal, a run of plain names (no '*' or '?') with the same path part is answered
// from one reading of their folder, taken when the first of them comes up; a wildcard
// pattern or another path part reads again. The names found and their order are those of
// reading the folder for each name, as long as the folder does not change during the run.
//
// Ownership: the expander owns its child expanders, its directory search and its copy of
// the delimiters. It keeps no pointer to the texts it was constructed with.
#ifndef KVZIP_TOOLS_EXPANDER_H
#define KVZIP_TOOLS_EXPANDER_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>
#include <string>

#include "storage/allocation.h"

class KVDirectorySearch;

class KVExpander {
 public:
  // The default delimiter set: blank, comma and tab.
  static constexpr const char *kDefaultDelimiters = " ,\t";
  // The longest pattern that is expanded; a longer one ends the expansion.
  static constexpr size_t kMaxPatternLength = 257;

  // An expander over `patternList` (null counts as empty) with the default delimiters.
  // `traverse` nonzero also expands each wildcard part in every subfolder, at any depth.
  // `caseMode` applies to every returned name: KV_UPPER converts to upper case, KV_LOWER
  // to lower case, KV_MIXED and KV_MIXED_NOCASE keep the case found.
  KVExpander(const char *patternList, int32_t traverse, int32_t caseMode);
  // The same with the given delimiter set (null gives the default set).
  KVExpander(const char *patternList, const char *delimiters, int32_t traverse, int32_t caseMode);
  // Closes any open search and destroys the chain of child expanders.
  ~KVExpander();

  KVExpander(const KVExpander &) = delete;
  KVExpander &operator=(const KVExpander &) = delete;

  // The next matching file name, or null when the expansion is finished (and on every call
  // after that). The text is owned by the expander and valid until the next call or the
  // expander's destruction.
  const char *GetNextFile();

 private:
  enum State : int32_t {
    kTakePattern = 0,
    kFirstMatch = 1,
    kNextMatch = 2,
    kFirstSubdirectory = 3,
    kNextSubdirectory = 4,
  };

  // A child expander for one subfolder: `pattern` is taken as one name, never cut.
  struct ChildTag {};
  KVExpander(ChildTag, std::string pattern, int32_t caseMode);
  template <typename T, typename... Arguments>
  friend std::unique_ptr<T> KVMakeOwned(Arguments &&...arguments);

  bool CutNextPattern();
  void SplitCurrentPattern();
  bool FindFirstMatch();
  const char *ReturnMatch();
  void StartChild(const char *directoryName);

  State state = kTakePattern;
  std::unique_ptr<KVExpander> child;
  std::string remainingList;
  size_t remainingStart = 0;
  std::string currentPattern;
  std::string wildcardPart;
  std::string pathPart;
  std::string result;
  int32_t traverseSubdirectories;
  std::unique_ptr<KVDirectorySearch> findState;
  // The path part whose listing findState keeps for the plain names that follow.
  std::string keptPathPart;
  bool listingKept = false;
  std::string delimiters;
  int32_t nameCaseMode;
};

#endif  // KVZIP_TOOLS_EXPANDER_H
