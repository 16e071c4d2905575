// directory_search.h - KVDirectorySearch: the host's directory search behind the wildcard
// expander, in the manner of a find-first / find-next / find-close file service.
//
// A search pattern is a path part (up to and including its last '/' or '\'; empty for the
// current folder) followed by a name pattern. Name patterns use '*' (any run of characters)
// and '?' (any one character); every other character matches only itself, case included,
// since Linux names are case-sensitive (so "*.txt" does not find "A.TXT"). A pattern ending in
// ".*" also matches names without a dot, so "*.*" matches every name. The matches of one
// search are delivered in byte order of their names; "." and ".." are delivered, as
// directories, to patterns that match them.
//
// Folders are read through the host-file table (kvHostFiles.searchFolder), the test seam of
// the storage layer.
#ifndef KVZIP_STORAGE_DIRECTORY_SEARCH_H
#define KVZIP_STORAGE_DIRECTORY_SEARCH_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstddef>
#include <string>
#include <vector>

#include "storage/status.h"

class KVDirectorySearch {
 public:
  KVDirectorySearch() = default;
  ~KVDirectorySearch() = default;

  KVDirectorySearch(const KVDirectorySearch &) = delete;
  KVDirectorySearch &operator=(const KVDirectorySearch &) = delete;

  // Starts a search for `pattern` (a previous search is closed first). Returns true with the
  // first match current; false when the folder cannot be read or nothing matches, and then
  // no search is open and no match of a partly read folder is kept. A folder that does not
  // exist (or a path part that is not a folder) simply matches nothing; any other failure
  // to read the folder leaves KV_READ_ERROR with the detail
  // "Couldn't read folder %s.  errno = %d." in the status. Each FindFirst clears the status.
  bool FindFirst(const char *pattern);
  // FindFirst that also keeps the folder's whole listing (or the failure to read it), so
  // that FindFirstInKept can search the same folder again without reading it once more
  // (the expander's pass for files, then its pass for subfolders). The folder is read even
  // when the name pattern is empty (nothing matches it then).
  bool FindFirstKeeping(const char *pattern);
  // Starts a search for the name pattern `namePattern` (no path part) over the listing that
  // the last FindFirstKeeping kept, as FindFirst would over the folder as it was read then:
  // the same matches in the same order, and the status of that read again. The listing is
  // used up; without one kept, nothing matches.
  bool FindFirstInKept(const char *namePattern);
  // Starts a search for the one name `name` (no path part, no wildcard) over the listing
  // that the last FindFirstKeeping kept, as FindFirst of that plain name would over the
  // folder as it was read then, with the status of that read again. The listing stays kept,
  // so that a run of plain names of one folder costs one reading; the name is looked up, not
  // matched against each entry. Without a listing kept, or for an empty name, nothing
  // matches.
  bool FindNameInKept(const char *name);
  // Moves to the next match. Returns false at the end; the search is then closed.
  bool FindNext();
  // Ends the search; harmless when none is open.
  void Close();
  // True while a search is open (a match is current).
  bool IsOpen() const { return index < matches.size(); }

  // The current match's file name, without the path part; empty when no search is open.
  const char *GetFileName() const;
  // True when the current match is a directory (a symbolic link to one counts).
  bool IsDirectory() const;
  // True when the current match is a symbolic link.
  bool IsSymbolicLink() const;

  // The outcome of the last FindFirst.
  const KVStatus &GetStatus() const { return status; }

  // The name-pattern rule of searches, without any path part: true when `name` matches.
  static bool MatchName(const char *pattern, const char *name);

 private:
  struct Match {
    std::string name;
    bool directory;
    bool symbolicLink;
  };
  // The shared part of the FindFirst forms: reads the folder of `pattern` and gathers into
  // `found`, sorted, every entry (`everyEntry`) or those that match the name pattern, which
  // goes to `namePattern`. False when nothing was read: an empty name pattern without
  // `everyEntry`, or a folder that could not be read (the status says why, unless the
  // folder does not exist).
  bool ReadFolder(const char *pattern, bool everyEntry, std::vector<Match> *found, std::string *namePattern);
  // Makes `found` the open search: true when it holds a match.
  bool Start(std::vector<Match> found);

  std::vector<Match> matches;
  size_t index = 0;
  KVStatus status;
  // FindFirstKeeping's listing and the outcome of its read.
  std::vector<Match> kept;
  bool keptValid = false;
  KVStatus keptStatus;
};

#endif  // KVZIP_STORAGE_DIRECTORY_SEARCH_H
