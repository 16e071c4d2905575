// entry_list.cpp - KVEntryList: the ring, marks, the duplicate pass and wildcard additions.
#include "archive/entry_list.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/copy_engines.h"
#include "engines/engine.h"
#include "engines/pk_engines.h"
#include "kvzip32.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/host_files.h"
#include "storage/link_storage.h"
#include "storage/memory_storage.h"
#include "storage/name.h"
#include "storage/storage.h"
#include "kits/default_monitor.h"
#include "kits/expander.h"

namespace {

// Hash and equality of names without regard to ASCII case (FNV-1a over folded bytes).
struct FoldedHash {
  size_t operator()(std::string_view text) const {
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
      hash ^= static_cast<unsigned char>(KVName::FoldCase(c));
      hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
  }
};
// Exact names.
struct ExactHash {
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (KVName::FoldCase(a[i]) != KVName::FoldCase(b[i])) return false;
    return true;
  }
};

// Mapped values of the name tables. Being types of this file, they make the tables' node
// types (and so every table instantiation, the allocator base included) local to it; a
// table over std types alone would be instantiated with default visibility and exported.
struct Tally {
  int32_t value = 0;
};
struct Latest {
  int32_t index = -1;
};

// The tables of the duplicate pass take their memory through the allocation seam, so that
// running short of it (really, or because a test says so) throws std::bad_alloc and sends the
// pass to the walk per entry.
template <typename Key, typename Value, typename Hash, typename Equal = std::equal_to<Key>>
using SeamMap = std::unordered_map<Key, Value, Hash, Equal,
                                   KVSeamAllocator<std::pair<const Key, Value>>>;
template <typename T>
using SeamVector = std::vector<T, KVSeamAllocator<T>>;

// Counts of the marked, named entries of one list, by exact name and by case-folded name;
// only the tables that the tested entries' case rules need are kept. The views point into
// the entries' storage names, which the duplicate pass never changes.
struct NameCounts {
  bool keepExact = false;
  bool keepFolded = false;
  SeamMap<std::string_view, Tally, ExactHash> exact;
  SeamMap<std::string_view, Tally, FoldedHash, FoldedEqual> folded;

  void Reserve(size_t count) {
    if (keepExact) exact.reserve(count);
    if (keepFolded) folded.reserve(count);
  }
  void Add(std::string_view name) {
    if (keepExact) ++exact[name].value;
    if (keepFolded) ++folded[name].value;
  }
  void Remove(std::string_view name) {
    if (keepExact) {
      auto e = exact.find(name);
      if (e != exact.end() && --e->second.value == 0) exact.erase(e);
    }
    if (keepFolded) {
      auto f = folded.find(name);
      if (f != folded.end() && --f->second.value == 0) folded.erase(f);
    }
  }
  int32_t Count(std::string_view name, bool exactCase) const {
    if (exactCase) {
      auto e = exact.find(name);
      return e == exact.end() ? 0 : e->second.value;
    }
    auto f = folded.find(name);
    return f == folded.end() ? 0 : f->second.value;
  }
};

}  // namespace

KVEntryList::KVEntryList(KVMonitor *listMonitor, const KVToolKit &kit)
    : head(this, nullptr, nullptr, nullptr),
      monitor(listMonitor != nullptr ? listMonitor : KVGetDefaultMonitor()),
      toolKit(kit) {}

KVEntryList::~KVEntryList() {
  while (head.next != &head) delete head.next;
}

std::unique_ptr<KVEntryList> KVEntryList::NewPkCompressFileTools(KVMonitor *listMonitor,
                                                                 int32_t level,
                                                                 int32_t windowBits,
                                                                 int32_t memoryLevel) {
  if (level == KV_DEFAULT) level = KVPkCompressor::kDefaultLevel;
  if (windowBits == KV_DEFAULT) windowBits = KVPkCompressor::kDefaultWindowBits;
  if (memoryLevel == KV_DEFAULT) memoryLevel = KVPkCompressor::kDefaultMemoryLevel;
  KVToolKit kit = KVMakeCompressFileToolKit(level, windowBits, memoryLevel);
  return KVMakeOwned<KVEntryList>(listMonitor, kit);
}

std::unique_ptr<KVEntryList> KVEntryList::NewPkDecompressFileTools(KVMonitor *listMonitor) {
  KVToolKit kit = KVMakeDecompressFileToolKit();
  return KVMakeOwned<KVEntryList>(listMonitor, kit);
}

KVEntry *KVEntryList::GetFirstEntry() const { return head.next == &head ? nullptr : head.next; }

KVEntry *KVEntryList::GetLastEntry() const {
  return head.previous == &head ? nullptr : head.previous;
}

KVEntry *KVEntryList::AddEntry(std::unique_ptr<KVStorage> storage,
                               std::unique_ptr<KVCompressor> compressor,
                               std::unique_ptr<KVDecompressor> decompressor) {
  // Without memory for the entry the three objects go with the arguments.
  std::unique_ptr<KVEntry> entry = KVMakeOwned<KVEntry>(this, std::move(storage),
                                                        std::move(compressor),
                                                        std::move(decompressor));
  // From here on the ring holds the entry (a stand-alone one too: the caller was given it
  // to destroy, as before).
  return entry.release();
}

int32_t KVEntryList::GetCount() const {
  int32_t count = 0;
  for (const KVEntry *entry = head.next; entry != &head; entry = entry->next) ++count;
  return count;
}

int32_t KVEntryList::SetMarks(const char *pattern) {
  int32_t matched = 0;
  for (KVEntry *entry = head.next; entry != &head; entry = entry->next) {
    if (pattern != nullptr &&
        (entry->storage == nullptr || !entry->storage->WildCardMatch(pattern)))
      continue;
    entry->SetMark();
    ++matched;
  }
  return matched;
}

int32_t KVEntryList::ClearMarks(const char *pattern) {
  int32_t matched = 0;
  for (KVEntry *entry = head.next; entry != &head; entry = entry->next) {
    if (pattern != nullptr &&
        (entry->storage == nullptr || !entry->storage->WildCardMatch(pattern)))
      continue;
    entry->ClearMark();
    ++matched;
  }
  return matched;
}

int32_t KVEntryList::ToggleMarks() {
  int32_t count = 0;
  for (KVEntry *entry = head.next; entry != &head; entry = entry->next) {
    entry->mark = entry->mark == 0 ? 1 : 0;
    ++count;
  }
  return count;
}

int32_t KVEntryList::DeleteUnmarked() {
  int32_t deleted = 0;
  KVEntry *entry = head.next;
  while (entry != &head) {
    KVEntry *following = entry->next;
    if (entry->mark == 0) {
      delete entry;
      ++deleted;
    }
    entry = following;
  }
  return deleted;
}

// The duplicate pass replaces a walk of the other list per entry by hashed names, keeping
// the walk's results.
//
// Within one list, count the marked names once, by exact and by case-folded text; an entry
// is a duplicate when a marked namesake other than itself is counted under its own case rule.
// An entry that gets unmarked leaves the counts, which is what lets the last of a group of
// namesakes stay marked.
//
// Against another list, whose marks the pass never changes, the order does not matter: index
// this list's marked entries by name, walk the other list once, and unmark every entry that
// a marked namesake reaches. Appending a few files to a large archive then costs one walk of
// the old list and a table of the few new names.
int32_t KVEntryList::UnmarkDuplicates(KVEntryList *other, const char *message) {
  if (other == nullptr) return 0;
  try {
    UnmarkDuplicatesHashed(other, message);
  } catch (const std::bad_alloc &) {
    // The tables are built before any mark changes, so the walk per entry starts afresh.
    UnmarkDuplicatesByWalk(other, message);
  }
  return 0;
}

void KVEntryList::UnmarkDuplicatesByWalk(KVEntryList *other, const char *message) {
  const bool report = message != nullptr && message[0] != '\0';
  for (KVEntry *entry = head.next; entry != &head; entry = entry->next) {
    if (!entry->IsMarked() || !entry->Duplicate(other)) continue;
    entry->ClearMark();
    if (report) entry->storage->ReportErrorText(KV_DUPLICATE_ENTRY, message);
  }
}

void KVEntryList::UnmarkDuplicatesHashed(KVEntryList *other, const char *message) {
  const bool report = message != nullptr && message[0] != '\0';
  auto unmark = [&](KVEntry *entry) {
    entry->ClearMark();
    if (report) entry->storage->ReportErrorText(KV_DUPLICATE_ENTRY, message);
  };
  auto isCandidate = [](const KVEntry *entry) {
    return entry->IsMarked() && entry->storage != nullptr;
  };
  auto isExact = [](const KVEntry *entry) {
    return entry->storage->Name().GetCaseMode() == KV_MIXED;
  };

  if (other == this) {
    NameCounts counts;
    size_t candidates = 0;
    for (const KVEntry *entry = head.next; entry != &head; entry = entry->next) {
      if (!isCandidate(entry)) continue;
      ++candidates;
      (isExact(entry) ? counts.keepExact : counts.keepFolded) = true;
    }
    if (candidates < 2) return;
    counts.Reserve(candidates);
    for (const KVEntry *entry = head.next; entry != &head; entry = entry->next)
      if (isCandidate(entry)) counts.Add(entry->storage->GetName());
    for (KVEntry *entry = head.next; entry != &head; entry = entry->next) {
      if (!isCandidate(entry)) continue;
      std::string_view name = entry->storage->GetName();
      // The entry counted itself.
      if (counts.Count(name, isExact(entry)) - 1 <= 0) continue;
      unmark(entry);
      counts.Remove(name);
    }
    return;
  }

  // Marked entries of this list, chained by name: first[name] is the latest of them, and
  // nextSame links each to the one before it with the same key.
  SeamVector<KVEntry *> candidates;
  SeamVector<int32_t> nextSame;
  SeamMap<std::string_view, Latest, ExactHash> exactFirst;
  SeamMap<std::string_view, Latest, FoldedHash, FoldedEqual> foldedFirst;
  for (KVEntry *entry = head.next; entry != &head; entry = entry->next) {
    if (!isCandidate(entry)) continue;
    int32_t index = static_cast<int32_t>(candidates.size());
    std::string_view name = entry->storage->GetName();
    auto chain = [&](auto &table) {
      auto [slot, added] = table.try_emplace(name, Latest{index});
      nextSame.push_back(added ? -1 : slot->second.index);
      slot->second.index = index;
    };
    if (isExact(entry))
      chain(exactFirst);
    else
      chain(foldedFirst);
    candidates.push_back(entry);
  }
  if (candidates.empty()) return;
  SeamVector<char> hit(candidates.size(), 0);
  auto hitChain = [&](auto &table, std::string_view name) {
    auto slot = table.find(name);
    if (slot == table.end()) return;
    for (int32_t i = slot->second.index; i >= 0; i = nextSame[i]) hit[i] = 1;
    table.erase(slot);  // each candidate is reached once, however many namesakes follow
  };
  for (const KVEntry *entry = other->head.next; entry != &other->head; entry = entry->next) {
    if (!isCandidate(entry)) continue;
    std::string_view name = entry->storage->GetName();
    if (!exactFirst.empty()) hitChain(exactFirst, name);
    if (!foldedFirst.empty()) hitChain(foldedFirst, name);
    if (exactFirst.empty() && foldedFirst.empty()) break;
  }
  for (size_t i = 0; i < candidates.size(); ++i)
    if (hit[i]) unmark(candidates[i]);
}

int32_t KVEntryList::AddWildCardFiles(const char *patternList, int32_t traverse) {
  KVExpander expander(patternList, traverse, KV_MIXED_NOCASE);
  int32_t found = 0;
  while (const char *name = expander.GetNextFile()) {
    ++found;
    AddFile(name);
  }
  return found;
}

KVEntry *KVEntryList::AddFile(const char *name) {
  std::unique_ptr<KVDecompressor> decompressor = toolKit.MakeDecompressor(KV_ENGINE_ANY);
  std::unique_ptr<KVCompressor> compressor = toolKit.MakeCompressor(KV_ENGINE_ANY);
  std::unique_ptr<KVStorage> storage = toolKit.MakeStorage(name, KV_STORAGE_ANY);
  // An entry without a storage object would join no list; it is not made at all.
  if (storage == nullptr) return nullptr;
  return AddEntry(std::move(storage), std::move(compressor), std::move(decompressor));
}

KVEntry *KVEntryList::AddMemory(const char *name, const void *bytes, int64_t size, int64_t utcSeconds) {
  if (size < 0 || size > INT32_MAX || (bytes == nullptr && size > 0)) return nullptr;
  std::unique_ptr<KVMemory> storage = KVMakeOwned<KVMemory>(name);
  if (storage == nullptr || storage->HoldCopy(bytes, static_cast<int32_t>(size)) < 0) return nullptr;
  const int64_t seconds = utcSeconds >= 0 ? utcSeconds : static_cast<int64_t>(std::time(nullptr));
  storage->SetUtcModified(seconds);
  // The stamp is the local wall-clock time, as a disk file's is.
  struct tm local;
  if (kvHostFiles.localTime(seconds, &local)) storage->TimeDate().SetTimeDate(local);
  std::unique_ptr<KVDecompressor> decompressor = toolKit.MakeDecompressor(KV_ENGINE_ANY);
  std::unique_ptr<KVCompressor> compressor = toolKit.MakeCompressor(KV_ENGINE_ANY);
  return AddEntry(std::move(storage), std::move(compressor), std::move(decompressor));
}

namespace {

// What keeps the disk file `name` from being added: 0 for a regular file (links followed),
// the errno of the look for a name that cannot be reached (ENOENT for a missing one), or -1
// for a folder, device, FIFO or socket.
int NotARegularFile(const char *name) {
  KVHostFileFacts facts;
  if (!KVFile::ExamineName(name, &facts)) return errno;
  if (facts.kind == KVHostFileFacts::kMissing) return ENOENT;
  return facts.kind == KVHostFileFacts::kRegular ? 0 : -1;
}

}  // namespace

int32_t KVEntryList::AddFiles(const char *const *names, int32_t count, bool skipRefused) {
  // Every name is looked at before the first entry is made, so a refusal leaves the list as
  // it was.
  std::vector<const char *> files;
  files.reserve(static_cast<size_t>(count));
  bool refused = false;
  for (int32_t i = 0; i < count; ++i) {
    const char *name = names[i];
    const int problem = NotARegularFile(name);
    if (problem == 0) {
      files.push_back(name);
      continue;
    }
    if (!refused) {
      if (problem < 0)
        ReportError(KV_CANT_OPEN_FILE, "File open failure.  %s is not a regular file", name);
      else
        ReportError(KV_CANT_OPEN_FILE, "File open failure.  Open of %s returned errno = %d", name, problem);
      refused = true;
    }
    if (!skipRefused) return KV_CANT_OPEN_FILE;
  }
  KVEntry *const lastBefore = GetLastEntry();
  for (const char *name : files) {
    if (AddFile(name) != nullptr) continue;
    // What this call added goes again.
    while (GetLastEntry() != lastBefore) delete GetLastEntry();
    return ReportError(KV_MEMORY_ALLOCATION_FAILURE, "Failed to allocate memory when adding file %s", name);
  }
  return static_cast<int32_t>(files.size());
}

KVEntry *KVEntryList::AddLink(const char *name) {
  std::unique_ptr<KVStorage> storage = KVMakeOwned<KVLink>(name);
  std::unique_ptr<KVCompressor> compressor = KVMakeOwned<KVCopyCompressor>();
  if (storage == nullptr || compressor == nullptr) return nullptr;
  return AddEntry(std::move(storage), std::move(compressor), toolKit.MakeDecompressor(KV_ENGINE_ANY));
}
