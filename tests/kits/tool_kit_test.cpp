// Tests of tool kits: what the standard kits make for every code, copies, additions, sums
// and a kit without storage prototypes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "archive/entry.h"
#include "archive/entry_list.h"
#include "archive/pk_archive.h"
#include "engines/copy_engines.h"
#include "engines/engine_test_support.h"
#include "engines/pk_engines.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"
#include "kits/tool_kit.h"

namespace {

enum class Kind { kNone, kCopy, kDeflate };

// Sorts an engine by its dynamic type. Whatever is neither null nor a copy engine counts as
// deflate, so a further engine class would need its own test here.
Kind KindOf(const KVEngine *engine) {
  // Needed first: dynamic_cast of a null pointer gives null, so a missing engine would otherwise
  // fall through to kDeflate.
  if (engine == nullptr) return Kind::kNone;
  if (dynamic_cast<const KVCopyCompressor *>(engine) != nullptr ||
      dynamic_cast<const KVCopyDecompressor *>(engine) != nullptr)
    return Kind::kCopy;
  return Kind::kDeflate;
}

// Gives the option of either deflate class. A copy engine matches neither cast and a null pointer
// casts to null, so both give -1, as the copy and none rows of the table below expect.
int32_t OptionOf(const KVEngine *engine) {
  if (auto *c = dynamic_cast<const KVPkCompressor *>(engine)) return c->GetOption();
  if (auto *d = dynamic_cast<const KVPkDecompressor *>(engine)) return d->GetOption();
  return -1;
}

// The number of prototypes in one of a kit's lists.
template <typename List>
size_t Count(const List &list) {
  return list.size();
}

TEST(StandardToolKits, YieldForEveryEngineCode) {
  struct Case {
    int32_t code;
    Kind compressor;  // from the compress-file kit
    Kind decompressor;  // from the decompress-file kit
    int32_t option;
  };
  // The codes 108 to 111 carry the option as code - 108: 110 gives option 2. -1 accepts any engine
  // and gets the kit's first prototype, deflate with option 0. Both 0 and 100 give copy engines,
  // while the neighbours 99, 101, 107 and 112 check the edges of the served codes.
  constexpr Case kCases[] = {
      {-1, Kind::kDeflate, Kind::kDeflate, 0},  {108, Kind::kDeflate, Kind::kDeflate, 0},
      {109, Kind::kDeflate, Kind::kDeflate, 1}, {110, Kind::kDeflate, Kind::kDeflate, 2},
      {111, Kind::kDeflate, Kind::kDeflate, 3}, {0, Kind::kCopy, Kind::kCopy, -1},
      {100, Kind::kCopy, Kind::kCopy, -1},      {99, Kind::kNone, Kind::kNone, -1},
      {101, Kind::kNone, Kind::kNone, -1},      {107, Kind::kNone, Kind::kNone, -1},
      {112, Kind::kNone, Kind::kNone, -1},      {8, Kind::kNone, Kind::kNone, -1},
      {1, Kind::kNone, Kind::kNone, -1},        {-2, Kind::kNone, Kind::kNone, -1},
  };
  const KVToolKit compressKit = KVMakeCompressFileToolKit(3, 12, 7);
  const KVToolKit decompressKit = KVMakeDecompressFileToolKit();
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    std::unique_ptr<KVCompressor> compressor(compressKit.MakeCompressor(c.code));
    std::unique_ptr<KVDecompressor> decompressor(decompressKit.MakeDecompressor(c.code));
    EXPECT_EQ(c.compressor, KindOf(compressor.get()));
    EXPECT_EQ(c.decompressor, KindOf(decompressor.get()));
    EXPECT_EQ(c.option, OptionOf(compressor.get()));
    EXPECT_EQ(c.option, OptionOf(decompressor.get()));
    // A spawned compressor takes level, window bits and memory level from its prototype, here 3,
    // 12 and 7, while the option comes from the requested code.
    if (auto *deflater = dynamic_cast<KVPkCompressor *>(compressor.get())) {
      EXPECT_EQ(3, deflater->GetLevel());
      EXPECT_EQ(12, deflater->GetWindowBits());
      EXPECT_EQ(7, deflater->GetMemoryLevel());
      EXPECT_STREQ("Deflate Normal", deflater->GetTypeString());
    }
    // Each kit has no engines of the other direction.
    EXPECT_EQ(nullptr, std::unique_ptr<KVDecompressor>(compressKit.MakeDecompressor(c.code)));
    EXPECT_EQ(nullptr, std::unique_ptr<KVCompressor>(decompressKit.MakeCompressor(c.code)));
  }
}

TEST(StandardToolKits, HoldTheirPrototypesInOrderAndMakeFilesOnly) {
  const KVToolKit compressKit = KVMakeCompressFileToolKit(6, 15, 8);
  const KVToolKit decompressKit = KVMakeDecompressFileToolKit();
  ASSERT_EQ(2u, Count(compressKit.GetCompressors()));
  // Order decides which prototype answers a request that several could serve: with deflate first,
  // -1 gives deflate.
  EXPECT_NE(nullptr, dynamic_cast<KVPkCompressor *>(compressKit.GetCompressors()[0].get()));
  EXPECT_NE(nullptr, dynamic_cast<KVCopyCompressor *>(compressKit.GetCompressors()[1].get()));
  EXPECT_TRUE(compressKit.GetDecompressors().empty());
  ASSERT_EQ(2u, Count(decompressKit.GetDecompressors()));
  EXPECT_NE(nullptr, dynamic_cast<KVPkDecompressor *>(decompressKit.GetDecompressors()[0].get()));
  EXPECT_NE(nullptr, dynamic_cast<KVCopyDecompressor *>(decompressKit.GetDecompressors()[1].get()));
  EXPECT_TRUE(decompressKit.GetCompressors().empty());

  struct Case {
    int32_t type;
    bool file;
  };
  // -1 accepts any storage and 1 asks for a file; the other values get null because the kits hold
  // a file prototype alone.
  constexpr Case kCases[] = {{-1, true}, {1, true}, {0, false}, {2, false}, {-2, false}};
  for (const KVToolKit *kit : {&compressKit, &decompressKit}) {
    ASSERT_EQ(1u, Count(kit->GetStorages()));
    EXPECT_STREQ("", kit->GetStorages()[0]->GetName());
    for (const Case &c : kCases) {
      std::unique_ptr<KVStorage> made(kit->MakeStorage("dir/member.txt", c.type));
      ASSERT_EQ(c.file, made != nullptr) << c.type;
      if (made) {
        EXPECT_NE(nullptr, dynamic_cast<KVFile *>(made.get()));
        EXPECT_STREQ("dir/member.txt", made->GetName());
        EXPECT_EQ(0, made->IsOpen());
        EXPECT_EQ(4096, made->GetBufferSize());
      }
    }
  }
}

// Spawn makes its object through the allocation seam: a refused allocation is a null result,
// the same as a code the class does not serve, and the next one succeeds again.
TEST(ToolKit, SpawnOfEveryPrototypeClassIsNullWhenMemoryIsRefused) {
  // The prototypes are built before any allocation is refused, so a null result below can come
  // from Spawn alone.
  const KVPkCompressor deflater(6, 15, 8);
  const KVPkDecompressor inflater;
  const KVCopyCompressor copier;
  const KVCopyDecompressor uncopier;
  const KVFile file("prototype.txt");
  const KVMemory memory("prototype");
  struct Case {
    const char *what;
    // Spawn sits in a function object so that the loop can run the same call twice, without memory
    // and then with it. The rows that ask the deflate classes for copy expect an object too.
    std::function<bool()> spawns;  // true when Spawn gave an object
  } const kCases[] = {
      {"deflate compressor", [&] { return deflater.Spawn(108) != nullptr; }},
      {"deflate compressor asked for copy", [&] { return deflater.Spawn(KV_ENGINE_COPY) != nullptr; }},
      {"inflate decompressor", [&] { return inflater.Spawn(108) != nullptr; }},
      {"inflate decompressor asked for copy", [&] { return inflater.Spawn(KV_ENGINE_COPY) != nullptr; }},
      {"copy compressor", [&] { return copier.Spawn(KV_ENGINE_ANY) != nullptr; }},
      {"copy decompressor", [&] { return uncopier.Spawn(KV_ENGINE_ANY) != nullptr; }},
      {"file", [&] { return file.Spawn("new.txt", KV_STORAGE_ANY) != nullptr; }},
      {"memory", [&] { return memory.Spawn("new", KV_STORAGE_ANY) != nullptr; }},
  };
  for (const Case &c : kCases) {
    KVFailAllocations(0);
    // refused holds what spawns() returned, so true would mean that an object was made in spite of
    // the refusal.
    const bool refused = c.spawns();
    KVFailAllocations(-1);
    EXPECT_FALSE(refused) << c.what;
    EXPECT_TRUE(c.spawns()) << c.what;
  }
}

TEST(ToolKit, CopiesSpawnEveryPrototypeAfreshWithAnyCode) {
  KVToolKit kit = KVMakeCompressFileToolKit(9, 14, 6);
  // Give the prototype an option, as no Spawn(-1) would: the copy's prototype has none.
  static_cast<KVPkCompressor *>(kit.GetCompressors()[0].get())->SetOption(3);
  KVToolKit copy(kit);
  ASSERT_EQ(2u, Count(copy.GetCompressors()));
  EXPECT_NE(kit.GetCompressors()[0].get(), copy.GetCompressors()[0].get());
  auto *prototype = dynamic_cast<KVPkCompressor *>(copy.GetCompressors()[0].get());
  ASSERT_NE(nullptr, prototype);
  // The copy's prototype is spawned with code -1, which yields option 0, while the constructor
  // settings travel with it: 9, 14 and 6 arrive unchanged.
  EXPECT_EQ(0, prototype->GetOption());
  EXPECT_EQ(9, prototype->GetLevel());
  EXPECT_EQ(14, prototype->GetWindowBits());
  EXPECT_EQ(6, prototype->GetMemoryLevel());
  EXPECT_NE(nullptr, dynamic_cast<KVCopyCompressor *>(copy.GetCompressors()[1].get()));
  EXPECT_TRUE(copy.GetDecompressors().empty());
  ASSERT_EQ(1u, Count(copy.GetStorages()));
  EXPECT_NE(kit.GetStorages()[0].get(), copy.GetStorages()[0].get());

  // Assignment copies the same way and leaves the source intact.
  KVToolKit assigned;
  assigned = copy;
  EXPECT_EQ(2u, Count(assigned.GetCompressors()));
  EXPECT_EQ(2u, Count(copy.GetCompressors()));
  // Assigning an empty kit drops the prototypes held before; the new lists replace the old ones
  // and are not added to them.
  assigned = KVToolKit();
  EXPECT_TRUE(assigned.GetCompressors().empty());
  EXPECT_TRUE(assigned.GetStorages().empty());
}

TEST(ToolKit, AdditionsKeepOrderAndChain) {
  KVToolKit kit;
  // A kit without prototypes answers null even to -1, the code that accepts anything.
  EXPECT_EQ(nullptr, kit.MakeCompressor(-1));
  EXPECT_EQ(nullptr, kit.MakeDecompressor(-1));
  EXPECT_EQ(nullptr, kit.MakeStorage("x", -1));
  KVCopyCompressor copy;
  KVPkCompressor deflate(1, 15, 8);
  KVMemory memory("proto");
  KVFile file("proto.file");
  // Add returns the kit itself, so calls chain. An argument goes to the end of the list of its own
  // kind, which makes memory the first storage although two engines were added before it.
  KVToolKit &same = kit.Add(copy).Add(deflate).Add(memory);
  EXPECT_EQ(&kit, &same);
  kit += file;
  ASSERT_EQ(2u, Count(kit.GetCompressors()));
  ASSERT_EQ(2u, Count(kit.GetStorages()));
  // The kit keeps spawns, not the objects handed in.
  EXPECT_NE(static_cast<KVCompressor *>(&copy), kit.GetCompressors()[0].get());
  // The memory prototype was spawned under an empty name, so "proto" is not carried over.
  EXPECT_STREQ("", kit.GetStorages()[0]->GetName());
  // The copy engine comes first and answers -1 and 0; deflate answers what it refuses.
  std::unique_ptr<KVCompressor> any(kit.MakeCompressor(-1));
  // A request goes down the list until a prototype gives an object, so the deflate engine in
  // second place is reached for 108 but not for 100.
  std::unique_ptr<KVCompressor> deflated(kit.MakeCompressor(108));
  std::unique_ptr<KVCompressor> stored(kit.MakeCompressor(100));
  EXPECT_EQ(Kind::kCopy, KindOf(any.get()));
  EXPECT_EQ(Kind::kDeflate, KindOf(deflated.get()));
  // The type string follows the prototype's level: 1 gives this text, where the kit with level 3
  // above gave "Deflate Normal".
  EXPECT_STREQ("Deflate Fast", deflated->GetTypeString());
  EXPECT_EQ(Kind::kCopy, KindOf(stored.get()));
  // Memory first, then file: -1 gives memory, 1 the file.
  std::unique_ptr<KVStorage> anyStorage(kit.MakeStorage("a", -1));
  std::unique_ptr<KVStorage> fileStorage(kit.MakeStorage("b", 1));
  EXPECT_NE(nullptr, dynamic_cast<KVMemory *>(anyStorage.get()));
  EXPECT_NE(nullptr, dynamic_cast<KVFile *>(fileStorage.get()));
  EXPECT_STREQ("b", fileStorage->GetName());
}

TEST(ToolKit, SumsOfEveryPairOfKinds) {
  KVPkCompressor c;
  KVPkDecompressor d;
  KVFile s("");
  struct Counts {
    size_t compressors, decompressors, storages;
  };
  auto counts = [](const KVToolKit &kit) {
    return Counts{Count(kit.GetCompressors()), Count(kit.GetDecompressors()),
                  Count(kit.GetStorages())};
  };
  struct Case {
    const char *pair;
    KVToolKit kit;
    Counts expected;
  };
  // Prototypes are sorted by kind whatever their position, so c+d and d+c expect the same three
  // numbers. Two operands of one kind share a list: c+c gives 2, 0, 0.
  const Case kCases[] = {
      {"c+c", c + c, {2, 0, 0}}, {"c+d", c + d, {1, 1, 0}}, {"c+s", c + s, {1, 0, 1}},
      {"d+c", d + c, {1, 1, 0}}, {"d+d", d + d, {0, 2, 0}}, {"d+s", d + s, {0, 1, 1}},
      {"s+c", s + c, {1, 0, 1}}, {"s+d", s + d, {0, 1, 1}}, {"s+s", s + s, {0, 0, 2}},
  };
  for (const Case &k : kCases) {
    const Counts got = counts(k.kit);
    EXPECT_EQ(k.expected.compressors, got.compressors) << k.pair;
    EXPECT_EQ(k.expected.decompressors, got.decompressors) << k.pair;
    EXPECT_EQ(k.expected.storages, got.storages) << k.pair;
  }
  // Two engines of one kind stay in argument order.
  KVCopyCompressor copy;
  KVToolKit ordered = copy + c;
  EXPECT_NE(nullptr, dynamic_cast<KVCopyCompressor *>(ordered.GetCompressors()[0].get()));
  EXPECT_NE(nullptr, dynamic_cast<KVPkCompressor *>(ordered.GetCompressors()[1].get()));
  // A kit plus a prototype leaves the kit alone.
  KVToolKit bigger = ordered + d;
  // The sum is a new kit: ordered keeps its two compressors and no decompressor, while bigger has
  // those two and the inflater.
  EXPECT_TRUE(ordered.GetDecompressors().empty());
  EXPECT_EQ(1u, Count(bigger.GetDecompressors()));
  EXPECT_EQ(2u, Count(bigger.GetCompressors()));
}

TEST(ToolKit, AKitWithoutStoragePrototypesMakesNoStorage) {
  KVPkDecompressor inflate;
  KVCopyDecompressor copy;
  const KVToolKit kit = inflate + copy;
  EXPECT_TRUE(kit.GetStorages().empty());
  EXPECT_EQ(nullptr, kit.MakeStorage("", 1));
  EXPECT_EQ(nullptr, kit.MakeStorage("name", -1));
  // Engines and storages are looked up separately, so the empty storage list does not keep 108
  // from giving a decompressor.
  std::unique_ptr<KVDecompressor> engine(kit.MakeDecompressor(108));
  EXPECT_NE(nullptr, engine);
}

TEST(ToolKit, AnAdditionWithoutMemoryLeavesTheKitAsItWas) {
  KVToolKit kit = KVMakeDecompressFileToolKit();
  KVCopyDecompressor copy;
  KVFile file("");
  // Refuses the next allocation only. That is enough to make Add give up, so the kit still has its
  // two decompressors, in their old order.
  KVFailAllocations(0, 1);
  kit.Add(copy);
  KVFailAllocations(-1);
  ASSERT_EQ(2u, Count(kit.GetDecompressors()));
  EXPECT_NE(nullptr, dynamic_cast<KVPkDecompressor *>(kit.GetDecompressors()[0].get()));
  // A copy that cannot get one array lacks that kind and keeps the others.
  KVFailAllocations(0, 1);
  // The refused allocation falls on the decompressor list, which comes out empty. The storage list
  // is copied with memory available again and keeps its file prototype.
  KVToolKit copied(kit);
  KVFailAllocations(-1);
  EXPECT_TRUE(copied.GetDecompressors().empty());
  EXPECT_EQ(1u, Count(copied.GetStorages()));
}

}  // namespace

// ---- Kits as the ZIP reader uses them ----

namespace {

class KitReadingTest : public ::testing::Test {
 protected:
  // Info-ZIP marks a member packed with -9 with the maximum deflate option.
  void SetUp() override {
    // The space in the name is the reason for the quotes around it in the shell command below.
    archive = folder.File("kit test.zip");
    std::string packed;
    // 500 times 11 characters make 5500 very repetitive bytes, so zip deflates this member instead
    // of storing it.
    for (int i = 0; i < 500; ++i) packed += "deflate me ";
    kvtest::WriteFile(folder.File("packed.txt"), packed);
    kvtest::WriteFile(folder.File("plain.txt"), "kept as it is");
    // The second zip run adds plain.txt to the archive that the first one made, so packed.txt is
    // the first entry. -0 stores plain.txt without compression.
    const std::string command = "cd '" + folder.path().string() +
                                "' && zip -q -9 'kit test.zip' packed.txt && zip -q -0 "
                                "'kit test.zip' plain.txt";
    // The tests need the zip program on the path. A fatal failure in SetUp keeps the test body
    // from running on a missing archive.
    ASSERT_EQ(0, std::system(command.c_str()));
  }

  kvtest::TempFolder folder;
  std::string archive;
};

TEST_F(KitReadingTest, EntriesGetTheEnginesTheirListsKitYields) {
  struct Case {
    const char *kit;
    KVToolKit tools;
    bool compressors;
  };
  const Case kCases[] = {{"decompress-file kit", KVMakeDecompressFileToolKit(), false},
                         {"compress-file kit", KVMakeCompressFileToolKit(6, 15, 8), true}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.kit);
    // The list carries the kit: while the directory is read, the storage object and the engine of
    // an entry are made from it.
    KVEntryList list(nullptr, c.tools);
    std::unique_ptr<KVPkArchive> zip(KVPkArchive::NewOnFile(archive.c_str()));
    ASSERT_EQ(KV_SUCCESS, zip->ReadDirectory(&list)) << zip->GetStatus().GetStatusDetail();
    KVEntry *packed = list.GetFirstEntry();
    ASSERT_NE(nullptr, packed);
    KVEntry *plain = packed->GetNextEntry();
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(nullptr, plain->GetNextEntry());
    EXPECT_STREQ("packed.txt", packed->GetStorage()->GetName());
    EXPECT_NE(nullptr, dynamic_cast<KVFile *>(packed->GetStorage()));
    // The standard kits hold engines of one direction, so an entry gets a compressor or a
    // decompressor and null for the other.
    if (c.compressors) {
      EXPECT_EQ(nullptr, packed->GetDecompressor());
      auto *deflate = dynamic_cast<KVPkCompressor *>(packed->GetCompressor());
      ASSERT_NE(nullptr, deflate);
      // Option 1 belongs to code 109 in the table above. It follows from the member's record in
      // the archive, not from the kit, whose prototype was given level 6 and no option.
      EXPECT_EQ(1, deflate->GetOption());  // written at level 9: the maximum option
      EXPECT_STREQ("Deflate Normal", deflate->GetTypeString());
      EXPECT_NE(nullptr, dynamic_cast<KVCopyCompressor *>(plain->GetCompressor()));
    } else {
      EXPECT_EQ(nullptr, packed->GetCompressor());
      auto *inflate = dynamic_cast<KVPkDecompressor *>(packed->GetDecompressor());
      ASSERT_NE(nullptr, inflate);
      EXPECT_EQ(1, inflate->GetOption());
      EXPECT_NE(nullptr, dynamic_cast<KVCopyDecompressor *>(plain->GetDecompressor()));
    }
  }
}

TEST_F(KitReadingTest, AKitWithoutStoragePrototypesFailsAtTheFirstRecord) {
  KVPkDecompressor inflate;
  KVCopyDecompressor copy;
  // This kit has both kinds of decompressor the archive needs, so the missing storage prototype is
  // the sole cause of the failure.
  KVEntryList list(nullptr, inflate + copy);
  std::unique_ptr<KVPkArchive> zip(KVPkArchive::NewOnFile(archive.c_str()));
  EXPECT_EQ(KV_CANT_CREATE_STORAGE_OBJECT, zip->ReadDirectory(&list));
  EXPECT_EQ("Failure creating storage object in ZIP file " + archive,
            zip->GetStatus().GetStatusDetail());
  // The entry whose storage object could not be made does not stay in the list.
  EXPECT_EQ(nullptr, list.GetFirstEntry());
}

}  // namespace
