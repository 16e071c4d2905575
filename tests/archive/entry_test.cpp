// Tests of KVEntry: construction and the ring, marks, comments, the duplicate test and the
// compression ratio.
#include "archive/entry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "archive/entry_list.h"
#include "engines/copy_engines.h"
#include "kvzip32.h"
#include "storage/allocation.h"
#include "storage/memory_storage.h"
#include "kits/default_monitor.h"

namespace {

// A memory storage object named `name` under `caseMode`.
std::unique_ptr<KVStorage> Named(const char *name, int32_t caseMode = KV_MIXED_NOCASE) {
  return std::make_unique<KVMemory>(name, nullptr, 0, caseMode);
}

std::vector<std::string> Names(const KVEntryList &list) {
  std::vector<std::string> names;
  for (KVEntry *e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    names.push_back(e->GetStorage() != nullptr ? e->GetStorage()->GetName() : "<none>");
  return names;
}

class EntryTest : public ::testing::Test {
 protected:
  KVEntryList list{nullptr, KVToolKit()};
};

TEST_F(EntryTest, NewEntryHasUnknownSizesMarkOneAndNoComment) {
  KVEntry *entry = new KVEntry(&list, Named("a.txt"), std::make_unique<KVCopyCompressor>(), nullptr);
  EXPECT_EQ(-1, entry->GetCompressedSize());
  EXPECT_EQ(-1, entry->GetCompressedPosition());
  EXPECT_EQ(1, entry->GetMark());
  EXPECT_EQ(nullptr, entry->GetComment());
  EXPECT_NE(nullptr, entry->GetCompressor());
  EXPECT_EQ(nullptr, entry->GetDecompressor());
  EXPECT_EQ(&list, entry->GetList());
  EXPECT_EQ(entry, list.GetFirstEntry());
  EXPECT_EQ(entry, list.GetLastEntry());
  EXPECT_EQ(nullptr, entry->GetNextEntry());
  EXPECT_EQ(nullptr, entry->GetPreviousEntry());
}

TEST_F(EntryTest, EntryWithoutStorageJoinsNoRing) {
  KVEntry *alone = new KVEntry(&list, nullptr, std::make_unique<KVCopyCompressor>(), nullptr);
  EXPECT_FALSE(alone->IsLinked());
  EXPECT_EQ(nullptr, alone->GetNextEntry());
  EXPECT_EQ(nullptr, list.GetFirstEntry());
  delete alone;  // only its own destruction frees it
  // No list at all: the entry stands alone too.
  KVEntry *orphan = new KVEntry(nullptr, Named("x"), nullptr, nullptr);
  EXPECT_FALSE(orphan->IsLinked());
  EXPECT_EQ(nullptr, orphan->GetNextEntry());
  delete orphan;
}

TEST_F(EntryTest, EntriesJoinAtTheEndInInsertionOrder) {
  list.AddEntry(Named("one"), nullptr, nullptr);
  list.AddEntry(Named("two"), nullptr, nullptr);
  list.AddEntry(Named("three"), nullptr, nullptr);
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), Names(list));
  EXPECT_EQ(3, list.GetCount());
  EXPECT_STREQ("three", list.GetLastEntry()->GetStorage()->GetName());
  EXPECT_STREQ("two", list.GetLastEntry()->GetPreviousEntry()->GetStorage()->GetName());
}

TEST_F(EntryTest, DeletingUnlinksFromAnyPlaceInTheRing) {
  KVEntry *one = list.AddEntry(Named("one"), nullptr, nullptr);
  KVEntry *two = list.AddEntry(Named("two"), nullptr, nullptr);
  KVEntry *three = list.AddEntry(Named("three"), nullptr, nullptr);
  delete three;  // the last one: the one before it becomes the last
  EXPECT_EQ(two, list.GetLastEntry());
  EXPECT_EQ(nullptr, two->GetNextEntry());
  delete one;  // the first one
  EXPECT_EQ(two, list.GetFirstEntry());
  EXPECT_EQ(nullptr, two->GetPreviousEntry());
  delete two;
  EXPECT_EQ(nullptr, list.GetFirstEntry());
  EXPECT_EQ(0, list.GetCount());
}

TEST_F(EntryTest, SetStorageNullLeavesTheEntryInTheRing) {
  KVEntry *entry = list.AddEntry(Named("a"), nullptr, nullptr);
  list.AddEntry(Named("b"), nullptr, nullptr);
  KVStorage *old = entry->GetStorage();
  std::unique_ptr<KVStorage> taken = entry->SetStorage(nullptr);
  EXPECT_EQ(old, taken.get());  // the caller takes the old object back
  EXPECT_EQ((std::vector<std::string>{"<none>", "b"}), Names(list));
  // The setters replace without destroying: the old engine comes back to the caller.
  auto first = std::make_unique<KVCopyCompressor>();
  const KVCompressor *firstAt = first.get();
  EXPECT_EQ(nullptr, entry->SetCompressor(std::move(first)));
  EXPECT_EQ(firstAt, entry->GetCompressor());
  std::unique_ptr<KVCompressor> back = entry->SetCompressor(std::make_unique<KVCopyCompressor>());
  EXPECT_EQ(firstAt, back.get());
  EXPECT_NE(firstAt, entry->GetCompressor());
  EXPECT_EQ(nullptr, entry->SetDecompressor(std::make_unique<KVCopyDecompressor>()));
  EXPECT_NE(nullptr, entry->GetDecompressor());
}

TEST_F(EntryTest, MarkStatesKeepTheLowSixteenBitsWithSign) {
  struct Case {
    int32_t state;
    int16_t mark;
  };
  constexpr Case kCases[] = {
      {0, 0}, {1, 1}, {2, 2}, {-1, -1}, {0x10000, 0}, {0x10001, 1}, {0x8000, -32768},
      {0xFFFF, -1}, {0x7FFF, 32767}, {INT32_MIN, 0},
  };
  KVEntry *entry = list.AddEntry(Named("a"), nullptr, nullptr);
  for (const Case &c : kCases) {
    EXPECT_EQ(entry, entry->SetMarkState(c.state));
    EXPECT_EQ(c.mark, entry->GetMark()) << "state " << c.state;
    EXPECT_EQ(c.mark != 0, entry->IsMarked()) << "state " << c.state;
  }
  EXPECT_EQ(1, entry->SetMark()->GetMark());
  EXPECT_EQ(0, entry->ClearMark()->GetMark());
}

TEST_F(EntryTest, CommentsAreCopiedAndNullMeansNone) {
  KVEntry *entry = list.AddEntry(Named("a"), nullptr, nullptr);
  std::string text = "first comment";
  EXPECT_EQ(KV_SUCCESS, entry->SetComment(text.c_str()));
  text[0] = 'X';  // the entry kept its own copy
  EXPECT_STREQ("first comment", entry->GetComment());
  // The entry's own text passed back in is copied before the old one is freed.
  EXPECT_EQ(KV_SUCCESS, entry->SetComment(entry->GetComment()));
  EXPECT_STREQ("first comment", entry->GetComment());
  EXPECT_EQ(KV_SUCCESS, entry->SetComment(""));
  EXPECT_STREQ("", entry->GetComment());
  EXPECT_EQ(KV_SUCCESS, entry->SetComment(nullptr));
  EXPECT_EQ(nullptr, entry->GetComment());
  EXPECT_EQ(KV_SUCCESS, list.GetStatus().GetStatusCode());
}

TEST_F(EntryTest, CommentWithoutMemoryLeavesNoneAndReportsInTheList) {
  KVEntry *entry = list.AddEntry(Named("docs\\notes.txt"), nullptr, nullptr);
  ASSERT_EQ(KV_SUCCESS, entry->SetComment("old"));
  KVFailAllocations(0);
  int32_t code = entry->SetComment("new comment");
  KVFailAllocations(-1);
  EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, code);
  EXPECT_EQ(nullptr, entry->GetComment());
  EXPECT_EQ(KV_MEMORY_ALLOCATION_FAILURE, list.GetStatus().GetStatusCode());
  EXPECT_STREQ("Failed to allocate memory when adding comment to storage object docs\\notes.txt",
               list.GetStatus().GetStatusDetail());
}

TEST_F(EntryTest, CompressionRatio) {
  struct Case {
    int32_t size;
    int32_t compressedSize;
    int32_t ratio;
  };
  constexpr Case kCases[] = {
      {1000, 350, 35},
      {1000, -1, -1},
      {1000, 0, -1},
      {0, 350, -1},
      {-1, 350, -1},
      {1000, 1200, 120},            // a member that grew
      {3, 2, 66},                   // truncated toward zero
      {40000000, 30000000, 75},     // compressedSize * 100 needs more than 32 bits
      {INT32_MAX, INT32_MAX, 100},
      {1, INT32_MAX, INT32_MAX},    // beyond 32 bits: held at the largest value
  };
  KVEntry *entry = list.AddEntry(Named("a"), nullptr, nullptr);
  for (const Case &c : kCases) {
    entry->GetStorage()->SetSize(c.size);
    entry->SetCompressedSize(c.compressedSize);
    EXPECT_EQ(c.ratio, entry->CompressionRatio()) << c.compressedSize << " of " << c.size;
  }
  entry->SetStorage(nullptr);  // the storage object given back is destroyed
  // An entry without a storage object has no uncompressed size.
  EXPECT_EQ(-1, entry->CompressionRatio());
}

TEST_F(EntryTest, FieldsSetByArchivesReadBack) {
  KVEntry *entry = list.AddEntry(Named("a"), nullptr, nullptr);
  entry->SetCompressedSize(123);
  entry->SetCompressedPosition(456);
  entry->SetCrc32(0xDEADBEEFu);
  entry->SetFormatInfo(99, 0x0009);
  EXPECT_EQ(123, entry->GetCompressedSize());
  EXPECT_EQ(456, entry->GetCompressedPosition());
  EXPECT_EQ(0xDEADBEEFu, entry->GetCrc32());
  EXPECT_EQ(99, entry->GetFormatMethod());
  EXPECT_EQ(0x0009, entry->GetFormatFlags());
}

// The duplicate test: only marked entries other than the entry itself count, and only the
// tested entry's case rule decides how names compare.
TEST_F(EntryTest, DuplicateTest) {
  struct Case {
    const char *name;
    int32_t rule;
    const char *otherName;
    int32_t otherRule;
    int16_t otherMark;
    int32_t duplicate;
  };
  constexpr Case kCases[] = {
      {"a.dat", KV_MIXED_NOCASE, "A.DAT", KV_MIXED_NOCASE, 1, 1},
      {"a.dat", KV_MIXED_NOCASE, "A.DAT", KV_MIXED, 1, 1},   // the other's rule is ignored
      {"a.dat", KV_MIXED, "A.DAT", KV_MIXED_NOCASE, 1, 0},   // exact under KV_MIXED
      {"a.dat", KV_MIXED, "a.dat", KV_MIXED, 1, 1},
      {"a.dat", KV_MIXED_NOCASE, "a.dat", KV_MIXED_NOCASE, 0, 0},  // unmarked: ignored
      {"a.dat", KV_MIXED_NOCASE, "a.dat", KV_MIXED_NOCASE, -3, 1}, // any nonzero mark counts
      {"a.dat", KV_MIXED_NOCASE, "a.da", KV_MIXED_NOCASE, 1, 0},
      {"dir\\a.dat", KV_MIXED_NOCASE, "a.dat", KV_MIXED_NOCASE, 1, 0},  // paths are part of it
      {"\xC4.dat", KV_MIXED_NOCASE, "\xE4.dat", KV_MIXED_NOCASE, 1, 0}, // ASCII letters only
      {"[x].dat", KV_MIXED_NOCASE, "[X].DAT", KV_MIXED_NOCASE, 1, 1},   // names, not patterns
  };
  for (const Case &c : kCases) {
    KVEntryList other(nullptr, KVToolKit());
    KVEntry *entry = list.AddEntry(Named(c.name, c.rule), nullptr, nullptr);
    other.AddEntry(Named(c.otherName, c.otherRule), nullptr, nullptr)->SetMarkState(c.otherMark);
    EXPECT_EQ(c.duplicate, entry->Duplicate(&other)) << c.name << " vs " << c.otherName;
    // The same pair in one list: the entry skips itself and finds the other.
    list.AddEntry(Named(c.otherName, c.otherRule), nullptr, nullptr)->SetMarkState(c.otherMark);
    EXPECT_EQ(c.duplicate, entry->Duplicate(&list)) << c.name << " vs " << c.otherName;
    while (list.GetFirstEntry() != nullptr) delete list.GetFirstEntry();
  }
}

TEST_F(EntryTest, DuplicateIgnoresTheEntryItselfAndEntriesWithoutNames) {
  KVEntry *entry = list.AddEntry(Named("a"), nullptr, nullptr);
  EXPECT_EQ(0, entry->Duplicate(&list));
  KVEntry *nameless = list.AddEntry(Named("a"), nullptr, nullptr);
  nameless->SetStorage(nullptr);  // the storage object given back is destroyed
  EXPECT_EQ(0, entry->Duplicate(&list));
  EXPECT_EQ(0, nameless->Duplicate(&list));
  EXPECT_EQ(0, entry->Duplicate(nullptr));
}

}  // namespace
