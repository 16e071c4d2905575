// create_command.cpp - kvzip create and kvzip append.
//
// Each FILE goes to a compress-file list by its name (a folder walked here, a name that
// exists taken as it is, a wildcard that names no file through the library's expansion),
// symbolic links as links with -y; the entries are checked here (readable, not the archive
// itself, a regular file), and then
// handed to the archive's Create or Append, or for append -u with members to replace to the
// library's Update. The library builds a new archive beside an existing one and renames it
// over ARCHIVE only when it is complete (Create, Update), and appends so that the old archive
// stays whole until the new end is written; a failure leaves ARCHIVE as it was.
//
// -e and --encrypt: the files go to a list that encrypts (newKVListEncryptCompressTools),
// made with the password asked for twice on the terminal (or read, password_input.h) and
// wiped at once; each file keeps that list's encrypting compressor, which carries the
// method and level, and no file is stored unencrypted because it does not shrink.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "kvzip32_ext.h"
#include "password_input.h"
#include "posix_services.h"
#include "progress_bar.h"
#include "report.h"

namespace kvzip {
namespace {

// A FILE without its "./" prefixes and trailing slashes ("." stays).
std::string CleanOperand(const std::string &operand) {
  std::string text = operand;
  while (text.size() > 2 && text.compare(0, 2, "./") == 0) text.erase(0, 2);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// True when a FILE holds a wildcard character of the expander.
bool HasWildcard(const std::string &text) { return text.find_first_of("*?[") != std::string::npos; }

// Turns a FILE that names no file into one file pattern for the expander: "./" prefixes go,
// and the whole is quoted so that blanks and commas in it are not taken as separators.
bool MakePattern(const std::string &operand, std::string *result, std::string *error) {
  std::string text = CleanOperand(operand);
  if (text.find('"') != std::string::npos) {
    *error = "names with a double quote cannot be given";
    return false;
  }
  // The expander ends its whole list at a longer pattern, so it is refused here on its own.
  if (text.size() > KV_MAX_PATTERN_LENGTH) {
    *error = "the file pattern is longer than " + std::to_string(KV_MAX_PATTERN_LENGTH) +
             " characters";
    return false;
  }
  *result = "\"" + text + "\"";
  return true;
}

// The name a file is stored under: the path without empty, "." and ".." components, so that
// an archive made from "../data" or "/tmp/x" holds only relative names without "..".
std::string StoredName(const std::string &path) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    std::string::size_type slash = path.find('/', start);
    std::string::size_type end = slash == std::string::npos ? path.size() : slash;
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string name;
  for (const std::string &part : parts) {
    if (!name.empty()) name += '/';
    name += part;
  }
  return name;
}

// The entries of the run that are symbolic links stored as links (-y).
using LinkEntries = std::set<KVEntry *>;

// The level of -1 .. -9 for the method of -Z, KV_DEFAULT (its own default) when none is given.
int MethodLevel(const CommandLine &line) { return line.level > 0 ? line.level : KV_DEFAULT; }

std::string LowerCase(const std::string &text) {
  std::string result = text;
  for (char &c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Prepares every marked entry: leaves out the archive itself and special files; opens each file once (and closes it), so that an unreadable one is
// reported and left out instead of stopping the archive half written; gives each the
// compressor of the level (the links of -y, in `links`, stay stored); and gives files reached through an absolute path or "." or ".."
// components a clean stored name, the path staying the name the file is opened by. With -j, also
// leaves out files whose stripped names meet each other or a member of `members`. Returns
// the failures.
int PrepareEntries(KVEntryList *list, const CommandLine &line, const std::string &archiveName,
                   const std::set<std::string> &members, const LinkEntries &links) {
  int failures = 0;
  // Overlapping FILEs name a file more than once; it is archived once, without a word.
  KVEntryListUnmarkDuplicates(list, list, nullptr);
  // One look at the archive for the run, one at each file.
  const FileFacts archive = LookAt(archiveName);
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    KVStorage *storage = KVEntryGetStorage(entry);
    std::string name = EntryName(entry);
    const bool link = links.count(entry) != 0;
    const FileFacts facts = link ? FileFacts() : LookAt(name);
    if (SameFile(facts, archive)) {
      KVEntryClearMark(entry);
      continue;
    }
    // A FIFO or device would block or never end; only regular files (links followed) go in.
    if (facts.exists && !facts.regular) {
      ReportError(name, "skipped: not a regular file");
      KVEntryClearMark(entry);
      ++failures;
      continue;
    }
    KVFileSetOpenForReading(storage, 1);
    if (KVStorageOpen(storage) < 0) {
      ReportError(name, StorageStatus(storage));
      KVStorageClose(storage);
      KVStorageClearError(storage);
      KVEntryClearMark(entry);
      ++failures;
      continue;
    }
    // Closed again at once: the archive opens each file when it reads it, so a run holds a
    // descriptor or two however many files it adds.
    KVStorageClose(storage);
    std::string stored = StoredName(name);
    if (!line.junkPaths && stored != name && !stored.empty()) {
      // Stored under the clean name, read from the file found.
      if (KVFileSetHostName(storage, name.c_str()) != 1) {
        ReportError(name, "Memory allocation failure: no memory for the file's name");
        KVEntryClearMark(entry);
        ++failures;
        continue;
      }
      KVStorageSetName(storage, stored.c_str());
    }
    if (link) continue;  // a target is a few bytes: stored, whatever the level
    // Encrypted members keep the kit's encrypting compressor, which carries the method
    // and level (and is stored for -0).
    if (line.cipher != 0) continue;
    // The kit's deflate compressor carries the normal deflate option whatever its level; one
    // made for the level carries the option that goes with it (maximum for 9, fast for 1), so
    // the directory tells what the local headers tell. -0 and -Z store store, and so does an
    // empty file, which any method would turn into a few bytes.
    const bool store = StoresEverything(line) || facts.size == 0;
    KVCompressor *replacement =
        store ? newKVCopyCompressor() : newKVMethodCompressor(line.method, MethodLevel(line));
    if (replacement != nullptr) {
      KVCompressor *old = KVEntryGetCompressor(entry);
      KVEntrySetCompressor(entry, replacement);
      deleteKVCompressor(old);
    }
  }
  if (line.junkPaths) {
    // Without paths, different files can meet under one name; as the library does for
    // duplicates, the last one stays.
    std::map<std::string, KVEntry *> byName;
    for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr;
         entry = KVEntryGetNextEntry(entry)) {
      if (KVEntryGetMark(entry) == 0) continue;
      std::string key = LowerCase(TakeText(StripPathVB(EntryName(entry).c_str())));
      if (members.count(key) != 0) {
        ReportError(EntryName(entry), "Duplicate entry: the archive already has a member of its name");
        KVEntryClearMark(entry);
        ++failures;
        continue;
      }
      auto found = byName.find(key);
      if (found != byName.end()) {
        ReportError(EntryName(found->second),
                    "left out: " + Printable(EntryName(entry)) + " has the same name without its folder");
        KVEntryClearMark(found->second);
        ++failures;
      }
      byName[key] = entry;
    }
  }
  return failures;
}

// The name a file found at `path` is stored under, with -j without its folders.
std::string NameToStore(const std::string &path, const CommandLine &line) {
  std::string stored = StoredName(path);
  return line.junkPaths ? TakeText(StripPathVB(stored.c_str())) : stored;
}

// Clears the marks of the files whose stored names a -x pattern matches (with -j, the name
// with its folders or without).
void ExcludeFiles(KVEntryList *list, const CommandLine &line) {
  if (line.excluded.empty()) return;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    const std::string path = EntryName(entry);
    if (IsExcluded(StoredName(path), line) || (line.junkPaths && IsExcluded(NameToStore(path, line), line)))
      KVEntryClearMark(entry);
  }
}

// Seconds since 1970 UTC of a member's last write: its extended timestamp, else its DOS time
// taken as local time.
int64_t MemberTime(KVEntry *entry) {
  int64_t seconds = 0;
  if (EntryUtcTime(entry, &seconds)) return seconds;
  KVZipDirEntry record{};
  KVReadDirEntryVB(&record, entry);
  struct tm local {};
  local.tm_year = record.Year - 1900;
  local.tm_mon = record.Month - 1;
  local.tm_mday = record.Day;
  local.tm_hour = record.Hour;
  local.tm_min = record.Minute;
  local.tm_sec = record.Second;
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
}

// Reads the directory of `archiveName` into `session` (its list and archive made by the
// caller) and gives the members by their names in lower case (names compare without regard to
// case), with their times.
bool ReadMembers(ArchiveSession &session, const std::string &archiveName, std::map<std::string, int64_t> *members) {
  if (!ReadArchiveDirectory(session, archiveName)) return false;
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry))
    (*members)[LowerCase(EntryName(entry))] = MemberTime(entry);
  return true;
}

// For append -u: leaves out every file whose member is at least as new (a DOS time counts to
// its two seconds), and puts the lower-case names of the members that newer files replace
// into *replaced. Returns the number of members kept.
int SelectUpdates(KVEntryList *list, const CommandLine &line, const std::map<std::string, int64_t> &members,
                  const LinkEntries &links, std::set<std::string> *replaced) {
  int kept = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    const std::string path = EntryName(entry);
    const std::string key = LowerCase(NameToStore(path, line));
    auto member = members.find(key);
    if (member == members.end()) continue;
    int64_t modified = 0;
    if (ModifiedTime(path, &modified, links.count(entry) == 0) && modified > member->second + 1) {
      replaced->insert(key);
    } else {
      KVEntryClearMark(entry);
      ++kept;
    }
  }
  return kept;
}

// The folders of the trees that -r takes, as folder members ("name/", the FILE folder too, as
// zip -r stores them), and a notice for every link to a folder, which is not followed. The
// data of a folder's member comes from an empty scratch file that carries the folder's mode
// and time, so that extracting the archive gives the folder both.
//
// A folder's entry joins the list where the walk finds the folder, before the files in it, but
// unmarked, so that the steps for files pass it by; Add marks it once the archive's members are
// known.
class FolderEntries {
 public:
  FolderEntries() = default;
  FolderEntries(const FolderEntries &) = delete;
  FolderEntries &operator=(const FolderEntries &) = delete;
  // The scratch files go when the archive has been written (the session closed first).
  ~FolderEntries() {
    std::string ignored;
    if (!scratch.empty()) RemoveTree(scratch, &ignored);
  }

  // Takes one item of the walk of a folder FILE: a link to a folder is kept for its notice,
  // a folder gets its (unmarked) entry, unless -x leaves it out or -j stores no folders.
  // Returns the failures (0 or 1).
  int Take(KVEntryList *list, const TreeItem &item, const CommandLine &line) {
    if (item.kind == NameKind::kFolderLink) folderLinks.push_back(item.path);
    if (item.kind != NameKind::kFolder || line.junkPaths) return 0;
    const std::string name = StoredName(item.path);
    if (name.empty()) return 0;  // "." or "/" has no name to store
    const std::string prefix = name + "/";
    if (IsExcluded(prefix, line) || IsExcluded(name, line)) return 0;
    // Overlapping FILEs walk a folder more than once.
    if (!taken.insert(LowerCase(prefix)).second) return 0;
    return AddEntry(list, item.path, prefix);
  }

  // Walks the tree below the folder of a file pattern for its links to folders.
  void WalkPattern(const std::string &operand) {
    std::string text = CleanOperand(operand);
    std::string::size_type slash = text.find_last_of('/');
    std::string base = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    std::vector<TreeItem> found;
    WalkFolderTree(base, true, &found);
    for (const TreeItem &item : found)
      if (item.kind == NameKind::kFolderLink) folderLinks.push_back(item.path);
  }

  // Reports the links to folders not stored as links (`links`, of -y) and marks the entry of
  // every folder that the archive has no member for. `members` holds the archive's names
  // when appending (in lower case).
  void Add(const CommandLine &line, const std::set<std::string> &members, const LinkEntries &links) {
    std::set<std::string> noticed;
    for (KVEntry *link : links) noticed.insert(StoredName(EntryName(link)));
    for (const std::string &path : folderLinks) {
      if (!noticed.insert(StoredName(path)).second) continue;
      if (IsExcluded(StoredName(path), line)) continue;
      ReportError(path, "skipped: a link to a folder is not followed");
    }
    for (KVEntry *entry : entries)
      if (members.count(LowerCase(EntryName(entry))) == 0) KVEntrySetMark(entry);
  }

 private:
  // Adds the unmarked entry of the folder `path`, stored as `prefix` ("name/"). Returns the
  // failures (0 or 1).
  int AddEntry(KVEntryList *list, const std::string &path, const std::string &prefix) {
    std::string error;
    if (scratch.empty() && !MakeTemporaryFolder(&scratch, &error)) {
      ReportError(path, error);
      return 1;
    }
    const std::string placeholder = scratch + "/" + std::to_string(entries.size() + 1);
    KVStorage *storage = MakeEmptyFileLike(placeholder, path, &error) ? newKVFile(placeholder.c_str()) : nullptr;
    if (storage == nullptr || KVStorageOpen(storage) < 0) {
      ReportError(path, storage == nullptr ? error : StorageStatus(storage));
      deleteKVStorage(storage);
      return 1;
    }
    // Closed until the archive reads it, as the files are; stored under the member's name.
    KVStorageClose(storage);
    if (KVFileSetHostName(storage, placeholder.c_str()) != 1) {
      ReportError(path, "Memory allocation failure: no memory for the folder's entry");
      deleteKVStorage(storage);
      return 1;
    }
    KVStorageSetName(storage, prefix.c_str());
    KVStorageSetFromPackedAtts(storage, KVStoragePackedAttributes(storage) | kDirectoryAttribute);
    KVEntry *entry = newKVEntry(list, storage, newKVCopyCompressor(), nullptr);
    if (entry == nullptr) {
      ReportError(path, "Memory allocation failure: no memory for the folder's entry");
      deleteKVStorage(storage);
      return 1;
    }
    KVEntryClearMark(entry);
    entries.push_back(entry);
    return 0;
  }

  static constexpr int32_t kDirectoryAttribute = 0x4000;  // bit 14 of the packed attributes
  std::vector<std::string> folderLinks;
  std::vector<KVEntry *> entries;
  std::set<std::string> taken;  // the lower-case names of `entries`
  std::string scratch;
};

// Reports every entry whose storage object ended in error; returns how many.
int ReportEntryFailures(KVEntryList *list) {
  int failures = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    KVStorage *storage = KVEntryGetStorage(entry);
    if (storage == nullptr || KVStorageGetStatusCode(storage) >= 0) continue;
    // The member of a file that changed while it was read holds what was read.
    if (KVStorageGetStatusCode(storage) == KV_COMPARISON_ERROR)
      ReportError(Printable(EntryName(entry)) + " changed while it was read");
    else
      ReportError(EntryName(entry), StorageStatus(storage));
    ++failures;
  }
  return failures;
}

// Rewrites the directory of `archiveName` with a new archive comment.
bool RewriteComment(const std::string &archiveName, const std::string &comment) {
  ArchiveSession session;
  session.list = newKVListMethodDecompressTools(nullptr);
  session.archive = newKVPkArchive(archiveName.c_str());
  if (!ReadArchiveDirectory(session, archiveName)) return false;
  KVArchiveSetComment(session.archive, comment.c_str());
  if (KVArchiveWriteDirectory(session.archive, session.list) < 0) {
    ReportError(archiveName, ArchiveStatus(session.archive));
    return false;
  }
  return true;
}

// For an update: leaves out of `members` (the archive's directory) the members that newer
// files replace; the library's Update then copies the others and adds the files.
void LeaveOutReplaced(KVEntryList *members, const std::set<std::string> &replaced) {
  for (KVEntry *entry = KVEntryListGetFirstEntry(members); entry != nullptr; entry = KVEntryGetNextEntry(entry))
    if (replaced.count(LowerCase(EntryName(entry))) != 0) KVEntryClearMark(entry);
}

// The compress-file list of a run, with the method of -Z at the level of -0 .. -9; with -e
// or --encrypt, one that encrypts with the password, which is asked for (or read) here and
// wiped as soon as the list has its copy. Null when it cannot be made (reported).
KVEntryList *NewFileList(const CommandLine &line, const std::string &archiveName, ProgressBar &progress) {
  const int method = StoresEverything(line) ? 0 : line.method;
  if (line.cipher == 0) {
    KVEntryList *list = newKVListMethodCompressTools(progress.Monitor(), method, MethodLevel(line));
    if (list == nullptr) ReportError(archiveName, "Memory allocation failure: no memory for the entry list");
    return list;
  }
  if (line.cipher == KV_CIPHER_ZIPCRYPTO)
    ReportError("zipcrypto is weak encryption; use it only for tools that read no other (Windows Explorer "
                "among them)");
  Password password;
  std::string error;
  if (!ReadPassword(line, true, &password, &error)) {
    ReportError(archiveName, error);
    return nullptr;
  }
  KVEntryList *list = newKVListEncryptCompressTools(progress.Monitor(), method, MethodLevel(line), password.Data(),
                                                    password.Length(), line.cipher);
  password.Wipe();
  if (list == nullptr) ReportError(archiveName, "Memory allocation failure: no memory for the entry list");
  return list;
}

// Adds one name found on disk (a FILE, a name in a folder walked, a match of a pattern) as
// its kind asks: a file by its name; a symbolic link with -y as the link itself (noted in
// `links`), without it as the file it points to, while a dangling one is skipped with a
// notice; folders, and links to folders not stored as links, are left to FolderEntries.
// Returns the failures (0 or 1); *added counts the names taken or skipped with a notice.
int AddName(KVEntryList *list, const TreeItem &item, const CommandLine &line, LinkEntries *links, int *added) {
  const bool asLink = line.storeLinks && (item.kind == NameKind::kFileLink || item.kind == NameKind::kFolderLink ||
                                          item.kind == NameKind::kDanglingLink);
  if (!asLink && (item.kind == NameKind::kFolder || item.kind == NameKind::kFolderLink ||
                  item.kind == NameKind::kMissing))
    return 0;
  ++*added;
  if (!asLink && item.kind == NameKind::kDanglingLink) {
    if (IsExcluded(StoredName(item.path), line)) return 0;
    ReportError(item.path, "skipped: the link points to nothing (-y stores links as links)");
    return 1;
  }
  KVEntry *entry = asLink ? KVEntryListAddLink(list, item.path.c_str()) : KVEntryListAddFile(list, item.path.c_str());
  if (entry == nullptr) {
    ReportError(item.path, "Memory allocation failure: no memory for the file's entry");
    return 1;
  }
  if (asLink) links->insert(entry);
  return 0;
}

// Adds the matches of a FILE that names no file but holds a wildcard, through the library's
// expander (with -r, `folders` walks for the links to folders below it). Returns the
// failures.
int AddPatternMatches(KVEntryList *list, const std::string &operand, const CommandLine &line,
                      FolderEntries &folders, LinkEntries *links) {
  std::string pattern, error;
  if (!MakePattern(operand, &pattern, &error)) {
    ReportError(operand, error);
    return 1;
  }
  KVExpander *expander = newKVExpander(pattern.c_str(), line.recurse ? 1 : 0, KV_MIXED_NOCASE);
  if (expander == nullptr) {
    ReportError(operand, "Memory allocation failure: no memory for the file pattern");
    return 1;
  }
  int failures = 0, added = 0;
  for (std::string name = TakeText(KVExpanderGetNextFileVB(expander)); !name.empty();
       name = TakeText(KVExpanderGetNextFileVB(expander)))
    failures += AddName(list, {KindOfName(name), name}, line, links, &added);
  deleteKVExpander(expander);
  if (line.recurse) folders.WalkPattern(operand);
  if (added == 0) {
    ReportError(operand, "no file matches");
    ++failures;
  }
  return failures;
}

// Adds the files of every FILE to `list` by their names: a folder's as the walk finds them
// (with -r its whole tree, whose folders `folders` takes in the walk's order), a file or link
// as it is, even one whose name holds a wildcard; a FILE that names nothing is a file pattern.
// Then leaves out the names of -x. A FILE that gives nothing is reported. Returns the failures.
int GatherFiles(KVEntryList *list, const CommandLine &line, FolderEntries &folders, LinkEntries *links) {
  int failures = 0;
  for (size_t k = 1; k < line.operands.size(); ++k) {
    const std::string &operand = line.operands[k];
    const std::string text = CleanOperand(operand);
    const NameKind kind = KindOfName(text);
    if (kind == NameKind::kMissing && HasWildcard(text)) {
      failures += AddPatternMatches(list, operand, line, folders, links);
      continue;
    }
    if (kind == NameKind::kMissing) {
      ReportError(operand, "no file matches");
      ++failures;
      continue;
    }
    int added = 0;
    // A link to a folder is the folder, unless -y stores it as a link.
    if (kind != NameKind::kFolder && (kind != NameKind::kFolderLink || line.storeLinks)) {
      failures += AddName(list, {kind, text}, line, links, &added);
      continue;
    }
    std::vector<TreeItem> walked;
    WalkFolderTree(text, line.recurse, &walked);
    for (const TreeItem &item : walked) {
      if (line.recurse) failures += folders.Take(list, item, line);
      failures += AddName(list, item, line, links, &added);
    }
    // A folder tree of empty folders alone is stored as its folders.
    if (added == 0 && !(line.recurse && !line.junkPaths)) {
      ReportError(operand, "no file in this folder");
      ++failures;
    }
  }
  ExcludeFiles(list, line);
  return failures;
}

// The members of the archive appended to, with their times, for the runs that must know them
// (-j, -r, -u); `old` keeps the directory read. For -u the directory read here is the one that
// the update copies from, so it is read with compressors (the copy describes each member by its
// engine) and kept until then; the update refuses an archive that another process changed
// meanwhile. False when the directory could not be read (reported).
bool ReadArchiveMembers(ArchiveSession &old, const CommandLine &line, const std::string &archiveName,
                        ProgressBar &progress, std::map<std::string, int64_t> *members) {
  old.list = line.update ? newKVListMethodCompressTools(progress.Monitor(), 8, KV_DEFAULT)
                         : newKVListMethodDecompressTools(nullptr);
  old.archive = newKVPkArchive(archiveName.c_str());
  return ReadMembers(old, archiveName, members);
}

// Marks what goes into the archive: with -u only the files newer than their members (`kept`
// counts the others, `replaced` names the members they replace); then every file is prepared
// (PrepareEntries) and the folders of -r are marked. Returns the failures.
int BuildEntryList(KVEntryList *list, const CommandLine &line, const std::string &archiveName, bool append,
                   const std::map<std::string, int64_t> &members, FolderEntries &folders, const LinkEntries &links,
                   std::set<std::string> *replaced, int *kept) {
  std::set<std::string> memberNames;
  for (const auto &member : members) memberNames.insert(member.first);
  *kept = append && line.update ? SelectUpdates(list, line, members, links, replaced) : 0;
  // Without paths a new name must not meet a member, unless the member is being replaced.
  std::set<std::string> staying;
  if (line.junkPaths)
    for (const std::string &name : memberNames)
      if (replaced->count(name) == 0) staying.insert(name);
  int failures = PrepareEntries(list, line, archiveName, staying, links);
  folders.Add(line, memberNames, links);
  return failures;
}

// The members of `replaced` whose files are still marked: the members of files that were left
// out (unreadable, not a regular file) are not replaced.
std::set<std::string> StillReplaced(KVEntryList *list, const CommandLine &line,
                                    const std::set<std::string> &replaced) {
  std::set<std::string> stillReplaced;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    const std::string key = LowerCase(line.junkPaths ? TakeText(StripPathVB(EntryName(entry).c_str()))
                                                     : StoredName(EntryName(entry)));
    if (replaced.count(key) != 0) stillReplaced.insert(key);
  }
  return stillReplaced;
}

// What writing the archive gave: the library's result, the archive's status text and the
// failures of single members.
struct WriteOutcome {
  int32_t result = 0;
  std::string archiveStatus;
  int failures = 0;
};

// Members to replace: one operation of the library copies the members kept, adds the files
// and renames the new archive over the old one, comment and all. Both sessions end closed.
WriteOutcome UpdateArchive(ArchiveSession &old, ArchiveSession &session, const CommandLine &line,
                           const std::set<std::string> &stillReplaced, ProgressBar &progress) {
  WriteOutcome outcome;
  LeaveOutReplaced(old.list, stillReplaced);
  if (line.junkPaths) KVArchiveSetStripOnInsert(old.archive, 1);
  if (line.haveComment) KVArchiveSetComment(old.archive, line.comment.c_str());
  // As zip does: a file that deflate does not shrink is stored (-0 stores every file anyway);
  // but never unencrypted when it was to be encrypted.
  if (!StoresEverything(line) && line.cipher == 0) KVArchiveSetStoreIncompressible(old.archive, 1);
  outcome.result = KVArchiveUpdate(old.archive, old.list, session.list);
  progress.Clear();
  outcome.failures = ReportEntryFailures(session.list);
  outcome.archiveStatus = ArchiveStatus(old.archive);
  old.Close();
  session.Close();
  return outcome;
}

// New files only: a plain create, or an append to the existing archive. Both sessions end
// closed. False when the archive object could not be made (reported).
bool AddToArchive(ArchiveSession &old, ArchiveSession &session, const CommandLine &line,
                  const std::string &archiveName, bool append, ProgressBar &progress, WriteOutcome *outcome) {
  old.Close();
  session.archive = newKVPkArchive(archiveName.c_str());
  if (session.archive == nullptr) {
    ReportError(archiveName, "Memory allocation failure: no memory for the archive");
    return false;
  }
  if (line.junkPaths) KVArchiveSetStripOnInsert(session.archive, 1);
  if (line.haveComment && !append) KVArchiveSetComment(session.archive, line.comment.c_str());
  if (!StoresEverything(line) && line.cipher == 0) KVArchiveSetStoreIncompressible(session.archive, 1);
  outcome->result = append ? KVArchiveAppend(session.archive, session.list) : KVArchiveCreate(session.archive, session.list);
  progress.Clear();
  outcome->failures = ReportEntryFailures(session.list);
  outcome->archiveStatus = ArchiveStatus(session.archive);
  session.Close();
  return true;
}

// The end of the run once the archive was written: its failure, the members that -u kept, the
// comment of an append; returns the exit status. A duplicate name leaves the old member in
// place and the rest of the job done, as does a file that changed while it was read (its
// member holds what was read); every other failure means the archive could not be written
// (and is as it was).
int FinishRun(const WriteOutcome &outcome, const CommandLine &line, const std::string &archiveName, bool append,
              bool replacing, int kept, int failures) {
  if (outcome.result < 0 && outcome.result != KV_DUPLICATE_ENTRY && outcome.result != KV_COMPARISON_ERROR) {
    ReportError(archiveName, outcome.archiveStatus);
    if (replacing) ReportError(archiveName, "the update failed; the archive is as it was");
    return kExitFatal;
  }
  if (kept > 0)
    ReportError(archiveName, std::to_string(kept) + (kept == 1 ? " member" : " members") +
                                 " kept: the files are not newer");
  if (append && line.haveComment && !replacing && !RewriteComment(archiveName, line.comment)) return kExitFatal;
  return failures > 0 ? kExitMemberFailure : kExitSuccess;
}

}  // namespace

int RunCreate(const CommandLine &line) {
  const std::string &archiveName = line.operands[0];
  bool append = line.command == "append" && Exists(archiveName);
  if (IsFolder(archiveName)) {
    ReportError(archiveName, "is a folder");
    return kExitFatal;
  }

  ProgressBar progress(IsTerminal(2));
  // Declared before the session, so that the scratch files outlive the open storage objects.
  FolderEntries folders;
  ArchiveSession session;
  session.list = NewFileList(line, archiveName, progress);
  if (session.list == nullptr) return kExitFatal;
  LinkEntries links;
  int failures = GatherFiles(session.list, line, folders, &links);

  std::map<std::string, int64_t> members;
  ArchiveSession old;
  if (append && (line.junkPaths || line.recurse || line.update) &&
      !ReadArchiveMembers(old, line, archiveName, progress, &members))
    return kExitFatal;
  std::set<std::string> replaced;
  int kept = 0;
  failures += BuildEntryList(session.list, line, archiveName, append, members, folders, links, &replaced, &kept);
  if (CountMarked(session.list) == 0 && !append) {
    ReportError(archiveName, "nothing to add; the archive was not written");
    return failures > 0 ? kExitMemberFailure : kExitFatal;
  }

  const std::set<std::string> stillReplaced = StillReplaced(session.list, line, replaced);
  const bool replacing = !stillReplaced.empty();
  WriteOutcome outcome;
  if (replacing)
    outcome = UpdateArchive(old, session, line, stillReplaced, progress);
  else if (!AddToArchive(old, session, line, archiveName, append, progress, &outcome))
    return kExitFatal;
  return FinishRun(outcome, line, archiveName, append, replacing, kept, failures + outcome.failures);
}

}  // namespace kvzip
