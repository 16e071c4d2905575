// entry_list.cpp - KVEntryList: the ring, marks, the duplicate pass and wildcard additions.
#include "archive/entry_list.h"

#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "engines/engine.h"
#include "kvzip32.h"
#include "storage/storage.h"
#include "tools/default_monitor.h"
#include "tools/expander.h"

namespace {

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Hash and equality of names without regard to ASCII case (FNV-1a over folded bytes).
struct FoldedHash {
  size_t operator()(std::string_view text) const {
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
      hash ^= static_cast<unsigned char>(FoldCase(c));
      hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
  }
};

// Counts of the marked, named entries of one list, by exact name and by case-folded name.
// The views point into the entries' storage names, which the duplicate pass never changes.
struct NameCounts {
  std::unordered_map<std::string_view, int32_t> exact;
  std::unordered_map<std::string_view, int32_t, FoldedHash, FoldedEqual> folded;

  void Add(std::string_view name) {
    ++exact[name];
    ++folded[name];
  }
  void Remove(std::string_view name) {
    auto e = exact.find(name);
    if (e != exact.end() && --e->second == 0) exact.erase(e);
    auto f = folded.find(name);
    if (f != folded.end() && --f->second == 0) folded.erase(f);
  }
  int32_t Count(std::string_view name, bool exactCase) const {
    if (exactCase) {
      auto e = exact.find(name);
      return e == exact.end() ? 0 : e->second;
    }
    auto f = folded.find(name);
    return f == folded.end() ? 0 : f->second;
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

KVEntryList *KVEntryList::NewPkCompressFileTools(KVMonitor *listMonitor, int32_t level,
                                                 int32_t windowBits, int32_t memoryLevel) {
  if (level == KV_DEFAULT) level = 6;
  if (windowBits == KV_DEFAULT) windowBits = 15;
  if (memoryLevel == KV_DEFAULT) memoryLevel = 8;
  KVToolKit kit = KVMakeCompressFileToolKit(level, windowBits, memoryLevel);
  return new (std::nothrow) KVEntryList(listMonitor, kit);
}

KVEntryList *KVEntryList::NewPkDecompressFileTools(KVMonitor *listMonitor) {
  KVToolKit kit = KVMakeDecompressFileToolKit();
  return new (std::nothrow) KVEntryList(listMonitor, kit);
}

KVEntry *KVEntryList::GetFirstEntry() const { return head.next == &head ? nullptr : head.next; }

KVEntry *KVEntryList::GetLastEntry() const {
  return head.previous == &head ? nullptr : head.previous;
}

KVEntry *KVEntryList::AddEntry(KVStorage *storage, KVCompressor *compressor,
                               KVDecompressor *decompressor) {
  KVEntry *entry = new (std::nothrow) KVEntry(this, storage, compressor, decompressor);
  if (entry == nullptr) {
    delete storage;
    delete compressor;
    delete decompressor;
  }
  return entry;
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
        (entry->storage == nullptr || !entry->storage->name.WildCardMatch(pattern)))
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
        (entry->storage == nullptr || !entry->storage->name.WildCardMatch(pattern)))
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

// The duplicate pass in one walk: instead of testing each entry against every entry of the
// other list, count the other list's marked names once, by exact and by case-folded text.
// An entry is a duplicate when a marked namesake other than itself is counted under its own
// case rule; when both lists are one, an entry that gets unmarked leaves the counts, which is
// what lets the last of a group of namesakes stay marked.
int32_t KVEntryList::UnmarkDuplicates(KVEntryList *other, const char *message) {
  if (other == nullptr) return 0;
  const bool sameList = other == this;
  const bool report = message != nullptr && message[0] != '\0';
  NameCounts counts;
  for (const KVEntry *entry = other->head.next; entry != &other->head; entry = entry->next)
    if (entry->IsMarked() && entry->storage != nullptr) counts.Add(entry->storage->GetName());

  for (KVEntry *entry = head.next; entry != &head; entry = entry->next) {
    if (!entry->IsMarked() || entry->storage == nullptr) continue;
    std::string_view name = entry->storage->GetName();
    int32_t namesakes = counts.Count(name, entry->storage->name.GetCaseMode() == KV_MIXED);
    if (sameList) --namesakes;  // the entry counted itself
    if (namesakes <= 0) continue;
    entry->ClearMark();
    if (report) entry->storage->GetStatus().SetErrorText(KV_DUPLICATE_ENTRY, message);
    if (sameList) counts.Remove(name);
  }
  return 0;
}

int32_t KVEntryList::AddWildCardFiles(const char *specList, int32_t traverse) {
  KVExpander expander(specList, traverse, KV_MIXED_NOCASE);
  int32_t found = 0;
  while (const char *name = expander.GetNextFile()) {
    ++found;
    KVDecompressor *decompressor = toolKit.MakeDecompressor(KV_ENGINE_ANY);
    KVCompressor *compressor = toolKit.MakeCompressor(KV_ENGINE_ANY);
    KVStorage *storage = toolKit.MakeStorage(name, KV_STORAGE_ANY);
    if (storage == nullptr) {
      // An entry without a storage object would join no list; it is not made at all.
      delete decompressor;
      delete compressor;
      continue;
    }
    AddEntry(storage, compressor, decompressor);
  }
  return found;
}
