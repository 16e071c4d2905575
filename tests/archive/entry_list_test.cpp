// Tests of KVEntryList: constructors and kits, marks by pattern, deletion, the duplicate pass
// (against the one-walk-per-entry rule it replaces), its scale, and wildcard additions from
// real folders.
#include "archive/entry_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engines/copy_engines.h"
#include "engines/pk_engines.h"
#include "kvzip32.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"
#include "storage/monitor.h"
#include "kits/default_monitor.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

KVEntry *Add(KVEntryList &list, const char *name, int32_t rule = KV_MIXED_NOCASE,
             int16_t mark = 1) {
  KVEntry *entry = list.AddEntry(std::make_unique<KVMemory>(name, nullptr, 0, rule), nullptr, nullptr);
  entry->SetMarkState(mark);
  return entry;
}

std::vector<int> Marks(const KVEntryList &list) {
  std::vector<int> marks;
  for (KVEntry *e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    marks.push_back(e->GetMark());
  return marks;
}

std::vector<std::string> Names(const KVEntryList &list) {
  std::vector<std::string> names;
  for (KVEntry *e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    names.push_back(e->GetStorage()->GetName());
  return names;
}

// The duplicate pass as a walk of the other list per entry, built on KVEntry::Duplicate.
void ReferencePass(KVEntryList &list, KVEntryList &other, const char *message) {
  for (KVEntry *e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
    if (!e->IsMarked() || !e->Duplicate(&other)) continue;
    e->ClearMark();
    if (message != nullptr && *message != '\0') e->GetStorage()->ReportErrorText(KV_DUPLICATE_ENTRY, message);
  }
}

TEST(EntryListTest, NewListIsEmptyAndUsesTheDefaultMonitor) {
  KVEntryList list(nullptr, KVToolKit());
  EXPECT_EQ(nullptr, list.GetFirstEntry());
  EXPECT_EQ(nullptr, list.GetLastEntry());
  EXPECT_EQ(0, list.ToggleMarks());
  EXPECT_EQ(0, list.SetMarks(nullptr));
  EXPECT_EQ(0, list.DeleteUnmarked());
  EXPECT_EQ(KVGetDefaultMonitor(), list.GetMonitor());
  EXPECT_EQ(KV_SUCCESS, list.GetStatus().GetStatusCode());
  EXPECT_STREQ("No errors", list.GetStatus().GetStatusDetail());

  KVMonitor monitor(KV_TRACK_JOB);
  KVEntryList withMonitor(&monitor, KVToolKit());
  EXPECT_EQ(&monitor, withMonitor.GetMonitor());
}

TEST(EntryListTest, ListKeepsItsOwnCopyOfTheKit) {
  KVToolKit *kit = new KVToolKit(KVCopyCompressor());
  KVEntryList list(nullptr, *kit);
  delete kit;  // the caller's kit may go; the list's copy stays
  std::unique_ptr<KVCompressor> made =  list.GetToolKit().MakeCompressor(KV_ENGINE_ANY);
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(KV_ENGINE_COPY, made->GetTypeCode());
  made.reset();
}

TEST(EntryListTest, StandardKitConstructors) {
  struct Case {
    int32_t level, windowBits, memoryLevel;
    int32_t wantLevel, wantWindowBits, wantMemoryLevel;
  };
  constexpr Case kCases[] = {
      {KV_DEFAULT, KV_DEFAULT, KV_DEFAULT, 6, 15, 8},
      {9, KV_DEFAULT, 4, 9, 15, 4},
      {0, 12, KV_DEFAULT, 0, 12, 8},
      {-1, -3, 99, -1, -3, 99},  // other values pass through unchanged
  };
  for (const Case &c : kCases) {
    std::unique_ptr<KVEntryList> list = 
        KVEntryList::NewPkCompressFileTools(nullptr, c.level, c.windowBits, c.memoryLevel);
    ASSERT_NE(nullptr, list);
    std::unique_ptr<KVCompressor> compressor =  list->GetToolKit().MakeCompressor(KV_ENGINE_ANY);
    ASSERT_NE(nullptr, compressor);
    ASSERT_EQ(KV_ENGINE_DEFLATE, compressor->GetTypeCode());
    auto *deflate = static_cast<KVPkCompressor *>(compressor.get());
    EXPECT_EQ(c.wantWindowBits, deflate->GetWindowBits()) << c.windowBits;
    EXPECT_EQ(c.wantMemoryLevel, deflate->GetMemoryLevel()) << c.memoryLevel;
    if (c.wantLevel >= 0 && c.wantLevel <= 9) {
      EXPECT_EQ(c.wantLevel, deflate->GetLevel());
    }
    EXPECT_EQ(nullptr, list->GetToolKit().MakeDecompressor(KV_ENGINE_ANY));
    std::unique_ptr<KVStorage> file =  list->GetToolKit().MakeStorage("x", KV_STORAGE_ANY);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(KV_STORAGE_FILE, file->GetType());
    file.reset();
    compressor.reset();
    list.reset();
  }

  std::unique_ptr<KVEntryList> list =  KVEntryList::NewPkDecompressFileTools(nullptr);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(nullptr, list->GetToolKit().MakeCompressor(KV_ENGINE_ANY));
  std::unique_ptr<KVDecompressor> decompressor =  list->GetToolKit().MakeDecompressor(KV_ENGINE_ANY);
  ASSERT_NE(nullptr, decompressor);
  EXPECT_EQ(KV_ENGINE_DEFLATE, decompressor->GetTypeCode());
  decompressor.reset();
  EXPECT_EQ(nullptr, list->GetToolKit().MakeStorage("x", KV_STORAGE_MEMORY));
  list.reset();
}

// Marks by pattern: every matching entry is counted, whether or not its mark changes, and
// each name's own case rule decides.
TEST(EntryListTest, SetAndClearMarksByPattern) {
  struct Case {
    const char *pattern;
    int32_t matched;
    std::vector<int> marksAfterSet;    // starting from all unmarked
    std::vector<int> marksAfterClear;  // starting from all marked
  };
  const Case kCases[] = {
      {nullptr, 4, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {"*.TXT", 2, {1, 0, 0, 1}, {0, 1, 1, 0}},      // README.txt (mixed) does not match
      {"*.txt", 3, {1, 1, 0, 1}, {0, 0, 1, 0}},
      {"*", 4, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {"readme.*", 2, {1, 0, 1, 0}, {0, 1, 0, 1}},   // also matches "readme" without extension
      {"docs\\*", 1, {0, 0, 0, 1}, {1, 1, 1, 0}},
      {"[a", 0, {0, 0, 0, 0}, {1, 1, 1, 1}},         // malformed: matches nothing
      {"", 0, {0, 0, 0, 0}, {1, 1, 1, 1}},
  };
  for (const Case &c : kCases) {
    KVEntryList list(nullptr, KVToolKit());
    Add(list, "readme.txt", KV_MIXED_NOCASE, 0);
    Add(list, "README.txt", KV_MIXED, 0);
    Add(list, "readme", KV_MIXED_NOCASE, 0);
    Add(list, "docs\\a.txt", KV_MIXED_NOCASE, 0);
    EXPECT_EQ(c.matched, list.SetMarks(c.pattern)) << (c.pattern ? c.pattern : "null");
    EXPECT_EQ(c.marksAfterSet, Marks(list)) << (c.pattern ? c.pattern : "null");
    list.SetMarks(nullptr);
    EXPECT_EQ(c.matched, list.ClearMarks(c.pattern)) << (c.pattern ? c.pattern : "null");
    EXPECT_EQ(c.marksAfterClear, Marks(list)) << (c.pattern ? c.pattern : "null");
  }
}

// Self-exclusion: an archive clears the marks of the entries named like its own file, its
// name used as the pattern; files keep the case-blind rule, so case differences still hit.
TEST(EntryListTest, ClearMarksWithTheArchiveNameExcludesItsOwnFile) {
  KVEntryList list(nullptr, KVToolKit());
  list.AddEntry(std::make_unique<KVFile>("C:\\TEMP\\a.txt"), nullptr, nullptr);
  list.AddEntry(std::make_unique<KVFile>("c:\\temp\\a.zip"), nullptr, nullptr);
  list.AddEntry(std::make_unique<KVFile>("C:\\TEMP\\A.ZIP.bak"), nullptr, nullptr);
  list.AddEntry(std::make_unique<KVFile>("C:\\TEMP\\A.ZIP"), nullptr, nullptr);
  KVFile archive("C:\\TEMP\\A.ZIP");
  EXPECT_EQ(2, list.ClearMarks(archive.GetName()));
  EXPECT_EQ((std::vector<int>{1, 0, 1, 0}), Marks(list));
}

// Out of memory for the entry itself: nothing joins the ring and the three objects handed
// over are destroyed with the arguments (the sanitizer build sees any that leak).
TEST(EntryListTest, AnEntryWithoutMemoryIsNotMadeAndTakesItsObjectsAlong) {
  KVEntryList list(nullptr, KVToolKit());
  Add(list, "kept");
  auto storage = std::make_unique<KVMemory>("lost", nullptr, 0, KV_MIXED);
  auto compressor = std::make_unique<KVCopyCompressor>();
  auto decompressor = std::make_unique<KVCopyDecompressor>();
  KVFailAllocations(0);
  KVEntry *entry = list.AddEntry(std::move(storage), std::move(compressor), std::move(decompressor));
  KVFailAllocations(-1);
  EXPECT_EQ(nullptr, entry);
  EXPECT_EQ((std::vector<std::string>{"kept"}), Names(list));
  // The list goes on as before.
  EXPECT_NE(nullptr, Add(list, "next"));
  EXPECT_EQ((std::vector<std::string>{"kept", "next"}), Names(list));
}

TEST(EntryListTest, MarksCountEntriesWithoutStorageOnlyForNull) {
  KVEntryList list(nullptr, KVToolKit());
  KVEntry *nameless = Add(list, "gone", KV_MIXED_NOCASE, 0);
  nameless->SetStorage(nullptr);  // the storage object given back is destroyed
  EXPECT_EQ(0, list.SetMarks("*"));
  EXPECT_EQ(1, list.SetMarks(nullptr));
  EXPECT_EQ(1, nameless->GetMark());
}

TEST(EntryListTest, ToggleAndDeleteUnmarked) {
  KVEntryList list(nullptr, KVToolKit());
  Add(list, "a", KV_MIXED, 1);
  Add(list, "b", KV_MIXED, 0);
  Add(list, "c", KV_MIXED, 5);
  Add(list, "d", KV_MIXED, 0);
  EXPECT_EQ(4, list.ToggleMarks());
  EXPECT_EQ((std::vector<int>{0, 1, 0, 1}), Marks(list));
  EXPECT_EQ(2, list.DeleteUnmarked());
  EXPECT_EQ((std::vector<std::string>{"b", "d"}), Names(list));
  EXPECT_EQ(0, list.DeleteUnmarked());
  list.ClearMarks(nullptr);
  EXPECT_EQ(2, list.DeleteUnmarked());
  EXPECT_EQ(nullptr, list.GetFirstEntry());
}

struct Member {
  const char *name;
  int32_t rule;
  int16_t mark;
};

// The duplicate pass, case by case: marks afterwards and which storage objects got the
// message.
TEST(EntryListTest, UnmarkDuplicates) {
  struct Case {
    const char *what;
    std::vector<Member> list;
    std::vector<Member> other;  // empty: the list against itself
    const char *message;
    std::vector<int> marks;
    std::vector<int> statuses;  // storage status codes of the list's entries
  };
  const int D = KV_DUPLICATE_ENTRY;
  const int N = KV_MIXED_NOCASE, M = KV_MIXED;
  const Case kCases[] = {
      {"the first of two namesakes goes",
       {{"A.DAT", N, 1}, {"B.DAT", N, 1}, {"a.dat", N, 1}}, {}, "dup", {0, 1, 1}, {D, 0, 0}},
      {"exact names under KV_MIXED",
       {{"A.DAT", M, 1}, {"B.DAT", M, 1}, {"a.dat", M, 1}}, {}, "dup", {1, 1, 1}, {0, 0, 0}},
      {"an empty message unmarks silently",
       {{"A.DAT", N, 1}, {"a.dat", N, 1}}, {}, "", {0, 1}, {0, 0}},
      {"a null message unmarks silently",
       {{"A.DAT", N, 1}, {"a.dat", N, 1}}, {}, nullptr, {0, 1}, {0, 0}},
      {"the last of three stays",
       {{"x", N, 1}, {"X", N, 1}, {"x", N, 1}}, {}, "dup", {0, 0, 1}, {D, D, 0}},
      {"unmarked namesakes do not count",
       {{"x", N, 0}, {"x", N, 1}, {"y", N, 1}}, {}, "dup", {0, 1, 1}, {0, 0, 0}},
      {"only the tested entry's rule decides (exact first)",
       {{"a.dat", M, 1}, {"A.DAT", N, 1}}, {}, "dup", {1, 0}, {0, D}},
      {"only the tested entry's rule decides (case-blind first)",
       {{"A.DAT", N, 1}, {"a.dat", M, 1}}, {}, "dup", {0, 1}, {D, 0}},
      {"against another list",
       {{"x", N, 1}, {"y", N, 1}, {"z", N, 1}}, {{"Y", N, 1}, {"w", N, 1}}, "old",
       {1, 0, 1}, {0, D, 0}},
      {"another list, exact names",
       {{"x", M, 1}, {"y", M, 1}}, {{"Y", N, 1}, {"x", N, 1}}, "old", {0, 1}, {D, 0}},
      {"another list's unmarked entries do not count",
       {{"x", N, 1}}, {{"x", N, 0}}, "old", {1}, {0}},
      {"namesakes within the list are not duplicates of another list",
       {{"x", N, 1}, {"x", N, 1}}, {{"y", N, 1}}, "old", {1, 1}, {0, 0}},
      {"every namesake in the list goes when the other list has the name",
       {{"x", N, 1}, {"X", N, 1}}, {{"x", N, 1}}, "old", {0, 0}, {D, D}},
      {"unmarked entries are not tested",
       {{"x", N, 0}}, {{"x", N, 1}}, "old", {0}, {0}},
  };
  // Each case runs twice: with the hashed tables, and with no memory for the first table
  // (the pass then falls back to the walk per entry, with the same outcome).
  for (const bool shortOfMemory : {false, true}) {
    for (const Case &c : kCases) {
      const std::string what = std::string(c.what) + (shortOfMemory ? " (no memory for tables)" : "");
      KVEntryList list(nullptr, KVToolKit());
      KVEntryList other(nullptr, KVToolKit());
      for (const Member &m : c.list) Add(list, m.name, m.rule, m.mark);
      for (const Member &m : c.other) Add(other, m.name, m.rule, m.mark);
      KVEntryList &against = c.other.empty() ? list : other;
      std::vector<int> otherMarks = Marks(against);
      if (shortOfMemory) KVFailAllocations(0);
      EXPECT_EQ(0, list.UnmarkDuplicates(&against, c.message)) << what;
      KVFailAllocations(-1);
      EXPECT_EQ(c.marks, Marks(list)) << what;
      std::vector<int> statuses;
      for (KVEntry *e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
        statuses.push_back(e->GetStorage()->GetStatusCode());
        if (e->GetStorage()->GetStatusCode() == D) {
          EXPECT_STREQ(c.message, e->GetStorage()->GetStatus().GetStatusDetail()) << what;
        }
      }
      EXPECT_EQ(c.statuses, statuses) << what;
      if (&against != &list) {
        EXPECT_EQ(otherMarks, Marks(against)) << what;
      }
    }
  }
}

TEST(EntryListTest, DuplicateMessageIsTakenLiterally) {
  KVEntryList list(nullptr, KVToolKit());
  Add(list, "a");
  Add(list, "a");
  list.UnmarkDuplicates(&list, "100% %s %d sure");
  EXPECT_STREQ("100% %s %d sure",
               list.GetFirstEntry()->GetStorage()->GetStatus().GetStatusDetail());
}

// The hashed pass gives what the walk per entry gives, on random lists with few distinct
// names, random case rules and random marks, within one list and against another.
TEST(EntryListTest, UnmarkDuplicatesMatchesTheWalkPerEntry) {
  const char *kNames[] = {"a", "A", "b", "B", "ab", "aB", "Ab", "dir\\a", "DIR\\A", ""};
  const int32_t kRules[] = {KV_MIXED, KV_MIXED_NOCASE, KV_UPPER, KV_LOWER};
  std::mt19937 random(20261220);
  for (int round = 0; round < 400; ++round) {
    bool sameList = round % 2 == 0;
    int count = 1 + static_cast<int>(random() % 12);
    int otherCount = static_cast<int>(random() % 8);
    // `starved` runs out of memory part way through building its tables (or, with few
    // allocations, not at all) and must still agree.
    KVEntryList hashed(nullptr, KVToolKit()), reference(nullptr, KVToolKit());
    KVEntryList starved(nullptr, KVToolKit());
    KVEntryList hashedOther(nullptr, KVToolKit()), referenceOther(nullptr, KVToolKit());
    KVEntryList starvedOther(nullptr, KVToolKit());
    auto fill = [&](std::initializer_list<KVEntryList *> lists, int n) {
      for (int i = 0; i < n; ++i) {
        const char *name = kNames[random() % 10];
        // KV_UPPER and KV_LOWER convert the stored text; build every copy the same way.
        int32_t rule = kRules[random() % 4];
        int16_t mark = static_cast<int16_t>(random() % 3 == 0 ? 0 : 1);
        for (KVEntryList *list : lists) Add(*list, name, rule, mark);
      }
    };
    fill({&hashed, &reference, &starved}, count);
    fill({&hashedOther, &referenceOther, &starvedOther}, otherCount);
    const int32_t allocationsBeforeFailure = static_cast<int32_t>(random() % 6);
    if (sameList) {
      hashed.UnmarkDuplicates(&hashed, "m");
      ReferencePass(reference, reference, "m");
      KVFailAllocations(allocationsBeforeFailure);
      starved.UnmarkDuplicates(&starved, "m");
    } else {
      hashed.UnmarkDuplicates(&hashedOther, "m");
      ReferencePass(reference, referenceOther, "m");
      KVFailAllocations(allocationsBeforeFailure);
      starved.UnmarkDuplicates(&starvedOther, "m");
    }
    KVFailAllocations(-1);
    auto codes = [](const KVEntryList &list) {
      std::vector<int> result;
      for (KVEntry *e = list.GetFirstEntry(); e; e = e->GetNextEntry())
        result.push_back(e->GetStorage()->GetStatusCode());
      return result;
    };
    ASSERT_EQ(Marks(reference), Marks(hashed)) << "round " << round;
    ASSERT_EQ(codes(reference), codes(hashed)) << "round " << round;
    ASSERT_EQ(Marks(reference), Marks(starved)) << "round " << round;
    ASSERT_EQ(codes(reference), codes(starved)) << "round " << round;
  }
}

// 100 000 entries, half of them a second copy of another entry's name in other case: the
// pass is one walk with hashed names, so this runs in a fraction of a second (the walk per
// entry would take 10^10 comparisons).
TEST(EntryListTest, UnmarkDuplicatesOfOneHundredThousandEntries) {
  constexpr int kCount = 100000;
  KVEntryList list(nullptr, KVToolKit());
  char name[32];
  for (int i = 0; i < kCount / 2; ++i) {
    std::snprintf(name, sizeof name, "dir\\file%06d.txt", i);
    Add(list, name);
  }
  for (int i = 0; i < kCount / 2; ++i) {
    std::snprintf(name, sizeof name, "DIR\\FILE%06d.TXT", i);
    Add(list, name);
  }
  list.UnmarkDuplicates(&list, "Duplicate entry in list passed to Create()");
  int index = 0, marked = 0;
  for (KVEntry *e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry(), ++index) {
    bool first = index < kCount / 2;
    ASSERT_EQ(first ? 0 : 1, e->GetMark()) << index;  // the later namesake stays
    ASSERT_EQ(first ? KV_DUPLICATE_ENTRY : 0, e->GetStorage()->GetStatusCode()) << index;
    marked += e->GetMark();
  }
  EXPECT_EQ(kCount / 2, marked);

  // Appending one entry against an old list of 100 000.
  KVEntryList added(nullptr, KVToolKit());
  Add(added, "dir\\FILE000123.txt");
  Add(added, "new.txt");
  added.UnmarkDuplicates(&added, "m");
  added.UnmarkDuplicates(&list, "Duplicate entry in list passed to Append()");
  EXPECT_EQ((std::vector<int>{0, 1}), Marks(added));
}

class WildCardFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    made = std::make_unique<kvtest::TempFolder>("kv_entry_list");
    ASSERT_TRUE(made->Made());
    root = made->Text();
    for (const char *file : {"b.txt", "a.txt", "C.TXT", "d.dat", "sub/e.txt"}) {
      fs::create_directories(fs::path(root) / fs::path(file).parent_path());
      std::ofstream(fs::path(root) / file) << file;
    }
    fs::create_directories(fs::path(root) / "dir.txt");  // a folder that fits the pattern
  }
  std::unique_ptr<kvtest::TempFolder> made;
  std::string root;
};

TEST_F(WildCardFilesTest, AddsOneMarkedEntryPerFileWithEnginesFromTheKit) {
  std::unique_ptr<KVEntryList> list =  KVEntryList::NewPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT,
                                                          KV_DEFAULT);
  std::string patterns = root + "/*.txt, " + root + "/*.dat";
  // Disk names are matched with their case: C.TXT does not fit *.txt.
  EXPECT_EQ(3, list->AddWildCardFiles(patterns.c_str(), 0));
  EXPECT_EQ((std::vector<std::string>{root + "/a.txt", root + "/b.txt", root + "/d.dat"}),
            Names(*list));
  for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
    EXPECT_EQ(1, e->GetMark());
    EXPECT_EQ(KV_STORAGE_FILE, e->GetStorage()->GetType());
    EXPECT_EQ(KV_MIXED, e->GetStorage()->Name().GetCaseMode());
    ASSERT_NE(nullptr, e->GetCompressor());
    EXPECT_EQ(KV_ENGINE_DEFLATE, e->GetCompressor()->GetTypeCode());
    EXPECT_EQ(nullptr, e->GetDecompressor());
  }
  // Adding again appends after what is there; the traversal finds sub/e.txt too.
  std::string again = root + "/*.txt";
  EXPECT_EQ(3, list->AddWildCardFiles(again.c_str(), 1));
  EXPECT_EQ(6, list->GetCount());
  EXPECT_STREQ((root + "/sub/e.txt").c_str(), list->GetLastEntry()->GetStorage()->GetName());
  list.reset();
}

TEST_F(WildCardFilesTest, FindsExactlyTheFileNamedWithItsCase) {
  std::ofstream(fs::path(root) / "Zfile") << "Z\n";
  std::ofstream(fs::path(root) / "zfile") << "z\n";
  std::unique_ptr<KVEntryList> list =  KVEntryList::NewPkCompressFileTools(nullptr, KV_DEFAULT, KV_DEFAULT,
                                                          KV_DEFAULT);
  std::string patterns = root + "/Zfile";
  EXPECT_EQ(1, list->AddWildCardFiles(patterns.c_str(), 0));
  EXPECT_EQ(std::vector<std::string>{root + "/Zfile"}, Names(*list));
  list.reset();
}

TEST_F(WildCardFilesTest, DecompressKitGivesDecompressors) {
  std::unique_ptr<KVEntryList> list =  KVEntryList::NewPkDecompressFileTools(nullptr);
  std::string patterns = root + "/a.txt";
  EXPECT_EQ(1, list->AddWildCardFiles(patterns.c_str(), 0));
  KVEntry *entry = list->GetFirstEntry();
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(nullptr, entry->GetCompressor());
  ASSERT_NE(nullptr, entry->GetDecompressor());
  EXPECT_EQ(KV_ENGINE_DEFLATE, entry->GetDecompressor()->GetTypeCode());
  list.reset();
}

TEST_F(WildCardFilesTest, NamesAreCountedEvenWithoutStorageObjects) {
  KVEntryList list(nullptr, KVToolKit(KVCopyCompressor()));
  std::string patterns = root + "/*.txt";
  EXPECT_EQ(2, list.AddWildCardFiles(patterns.c_str(), 0));
  EXPECT_EQ(nullptr, list.GetFirstEntry());
}

TEST_F(WildCardFilesTest, NothingFoundAddsNothing) {
  KVEntryList list(nullptr, KVMakeCompressFileToolKit(6, 15, 8));
  std::string patterns = root + "/*.none, " + root + "/missing/*.txt";
  EXPECT_EQ(0, list.AddWildCardFiles(patterns.c_str(), 0));
  EXPECT_EQ(0, list.AddWildCardFiles("", 1));
  EXPECT_EQ(0, list.AddWildCardFiles(nullptr, 0));
  EXPECT_EQ(nullptr, list.GetFirstEntry());
}

}  // namespace
