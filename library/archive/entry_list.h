// entry_list.h - KVEntryList: the ordered ring of entries that every archive operation works
// on, with the monitor the operations report to and the tool kit that new entries get their
// storage objects and engines from.
//
// The ring is circular and doubly linked through a sentinel entry, the head, whose next is
// the first entry and whose previous is the last; an empty list has its head linked to
// itself. New entries join at the end. Walk a list with GetFirstEntry() and then
// KVEntry::GetNextEntry() until it gives null.
//
// Marks select entries. Name patterns (SetMarks, ClearMarks) are matched against each
// entry's storage name with KVName's wildcard match under that name's case rule.
//
// Ownership: the list owns its entries (and what each owns), its head and its private copy
// of a tool kit; destroying the list destroys every entry, then the head, then the kit. The
// entries are owned through the ring itself: an entry unlinks itself when it is destroyed,
// and the C interface lets a client destroy one, so no smart pointer holds them. The
// monitor is the client's and must outlive the list.
#ifndef KVZIP_ARCHIVE_ENTRY_LIST_H
#define KVZIP_ARCHIVE_ENTRY_LIST_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <memory>

#include "archive/entry.h"
#include "storage/status.h"
#include "kits/tool_kit.h"

class KVMonitor;

class KVEntryList : public KVStatusHolder {
 public:
  // A new empty list holding `monitor` (the library's default monitor when null) and a copy
  // of `kit` made by spawning each prototype; the caller keeps its own kit. Allocate with
  // KVMakeOwned where a failure must give null.
  KVEntryList(KVMonitor *monitor, const KVToolKit &kit);
  // Destroys every entry, then the head, then the kit.
  ~KVEntryList();

  KVEntryList(const KVEntryList &) = delete;
  KVEntryList &operator=(const KVEntryList &) = delete;

  // A new empty list whose kit is a copy of the compress-file tool kit made with these
  // settings; KV_DEFAULT (-2) selects level 6, window bits 15 and memory level 8, and any
  // other value is passed on unchanged. Null when memory for the list cannot be had.
  static std::unique_ptr<KVEntryList> NewPkCompressFileTools(KVMonitor *monitor, int32_t level,
                                                             int32_t windowBits,
                                                             int32_t memoryLevel);
  // A new empty list whose kit is a copy of the decompress-file tool kit. Null when memory
  // for the list cannot be had.
  static std::unique_ptr<KVEntryList> NewPkDecompressFileTools(KVMonitor *monitor);

  // The first entry, or null when the list is empty.
  KVEntry *GetFirstEntry() const;
  // The last entry, or null when the list is empty.
  KVEntry *GetLastEntry() const;
  // The sentinel of the ring; it has no storage object and no engines. Never return it to a
  // client as an entry.
  KVEntry *GetHead() { return &head; }
  const KVEntry *GetHead() const { return &head; }
  // True when `entry` is the head of this list.
  bool IsHead(const KVEntry *entry) const { return entry == &head; }

  // The monitor of every archive operation run on the list (never null); not owned.
  KVMonitor *GetMonitor() const { return monitor; }
  // The list's own tool kit.
  KVToolKit &GetToolKit() { return toolKit; }
  const KVToolKit &GetToolKit() const { return toolKit; }

  // The list's error status (KVStatusHolder): a memory failure when copying a comment.

  // Makes a new entry of this list that takes over the three objects (each may be null):
  // marked, and at the end of the ring when `storage` is not null. Returns the entry, or
  // null when memory cannot be had (the three objects are then destroyed).
  // The entry belongs to the list (see Ownership above).
  KVEntry *AddEntry(std::unique_ptr<KVStorage> storage, std::unique_ptr<KVCompressor> compressor,
                    std::unique_ptr<KVDecompressor> decompressor);

  // The number of entries in the ring.
  int32_t GetCount() const;

  // Sets the mark to 1 on every entry whose storage name matches `pattern` (every entry
  // when it is null); returns how many entries matched, whether or not a mark changed.
  // Entries without a storage object match only the null pattern.
  int32_t SetMarks(const char *pattern);
  // The same, setting the mark to 0.
  int32_t ClearMarks(const char *pattern);
  // Every mark becomes 1 if it was 0 and 0 otherwise; returns the number of entries.
  int32_t ToggleMarks();
  // Destroys every entry whose mark is 0; returns how many were destroyed.
  int32_t DeleteUnmarked();

  // Walks this list from its first entry and unmarks each marked entry for which
  // KVEntry::Duplicate(other) gives 1; when `message` is neither null nor empty, the
  // unmarked entry's storage object gets the status KV_DUPLICATE_ENTRY with `message` as
  // its detail, taken literally. Marks change as the walk goes on, so with other == this
  // the last of several marked namesakes stays marked and the earlier ones are unmarked.
  // Runs in time linear in the sizes of both lists (names are hashed). Always returns 0.
  int32_t UnmarkDuplicates(KVEntryList *other, const char *message);

  // Adds one new marked entry per file that a wildcard expander (default delimiters, name
  // case mode KV_MIXED_NOCASE, `traverse` nonzero to descend into subfolders) finds for
  // `patternList`. Each entry's decompressor, compressor and storage object come from the
  // list's kit with code -1 (MakeDecompressor(-1), MakeCompressor(-1), MakeStorage(name,
  // -1)); when the kit gives no storage object the entry joins no ring and is destroyed.
  // Returns the number of names found.
  int32_t AddWildCardFiles(const char *patternList, int32_t traverse);
  // Adds the disk file `name` (taken as it is: no pattern, no quoting) as AddWildCardFiles
  // adds a file it finds. Returns the new marked entry, or null when memory cannot be had or
  // the kit gives no storage object. The file is not looked at: a missing or unreadable one
  // fails when the entry's storage object is opened.
  KVEntry *AddFile(const char *name);
  // Adds the symbolic link `name` itself, never followed (a KVLink: its target as data, its
  // own mode and time), with the copy compressor, since a target is a few bytes, and the
  // kit's decompressor. Returns the new marked entry, or null when memory cannot be had.
  // Nothing is looked at yet: a name that is no link or cannot be read fails when the
  // entry's storage object is opened ("File open failure.  %s is not a symbolic link").
  KVEntry *AddLink(const char *name);
  // Adds a member made from `size` bytes at `bytes`: a marked entry whose storage object is a
  // memory object holding a copy of them, named `name`, last written at `utcSeconds`
  // (seconds since 1970 UTC; negative: now), with the kit's compressor and decompressor.
  // Null when memory cannot be had or `size` is negative or past 2147483647 (the most a
  // memory object holds).
  KVEntry *AddMemory(const char *name, const void *bytes, int64_t size, int64_t utcSeconds);
  // Adds the `count` disk files `names` as AddFile does, in their order, after looking at
  // each name once (links followed): one that names no regular file (missing, unreachable,
  // a folder, a device, FIFO or socket) is refused, and the list's status gets
  // KV_CANT_OPEN_FILE with "File open failure.  Open of %s returned errno = %d" (ENOENT for
  // a missing name) or "File open failure.  %s is not a regular file". Without
  // `skipRefused` the first refusal returns KV_CANT_OPEN_FILE and nothing is added; with it
  // refused names are left out, the status names the first of them, and the others are
  // added. A file that is there but cannot be read still fails when its storage object is
  // opened. Returns the number of entries added, or a negative status code (with the list
  // as it was; KV_MEMORY_ALLOCATION_FAILURE when an entry cannot be had).
  int32_t AddFiles(const char *const *names, int32_t count, bool skipRefused);

 private:
  // The duplicate pass with hashed names, whose tables take their memory through the
  // allocation seam (they throw std::bad_alloc, before any mark changes, when it runs
  // short), and the walk of the other list per entry that stands in then.
  void UnmarkDuplicatesHashed(KVEntryList *other, const char *message);
  void UnmarkDuplicatesByWalk(KVEntryList *other, const char *message);

  KVEntry head;
  KVMonitor *monitor;
  KVToolKit toolKit;
};

#endif  // KVZIP_ARCHIVE_ENTRY_LIST_H
