// methods_api_test.cpp - the "Compression methods" functions of kvzip32_ext.h through the C
// headers only: which methods the build serves, their names, their engines and levels, the
// kits and lists that hold them, and a round trip through a real archive with each method,
// judged by Python's zipfile where it reads the method.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "kvzip32_ext.h"
#include "temp_folder.h"
#include "test_data.h"
#include "zip_judges.h"

namespace {

std::string Take(VBString text) {
  std::string result(text, PlatVBStringLength(text));
  PlatVBStringFree(text);
  return result;
}

// Every method some build serves, with what its engines carry.
struct ServableMethod {
  int32_t method;
  int32_t compressorCode;
  int32_t decompressorCode;
  const char *compressorType;    // the type string of the compressor at the default level
  const char *decompressorType;
};
const ServableMethod kServable[] = {
    {0, KV_ENGINE_COPY, KV_ENGINE_COPY, "Binary copy", "Binary copy"},
    {8, KV_ENGINE_DEFLATE, KV_ENGINE_DEFLATE, "Deflate Normal", "Inflate"},
    {12, KV_ENGINE_BZIP2, KV_ENGINE_BZIP2, "bzip2", "bzip2"},
    {14, KV_ENGINE_LZMA, KV_ENGINE_LZMA, "LZMA", "LZMA"},
    {93, KV_ENGINE_ZSTD, KV_ENGINE_ZSTD, "Zstandard", "Zstandard"},
    {95, KV_ENGINE_XZ, KV_ENGINE_XZ, "XZ", "XZ"},
};

TEST(MethodsApiTest, NamesAreThoseOfAppnoteAndNullForNumbersItDoesNotName) {
  struct NameCase {
    int32_t method;
    const char *name;  // null: no name
  };
  const NameCase kCases[] = {
      {0, "Stored"},     {1, "Shrunk"},          {6, "Imploded"}, {8, "Deflate"}, {9, "Deflate64"},
      {12, "bzip2"},     {14, "LZMA"},           {93, "Zstandard"}, {95, "XZ"},   {98, "PPMd"},
      {99, "AES encrypted"}, {20, "Zstandard (method 20)"},
      {11, nullptr},     {13, nullptr},          {21, nullptr},   {100, nullptr}, {-1, nullptr},
      {65535, nullptr},
  };
  for (const NameCase &c : kCases) {
    SCOPED_TRACE(c.method);
    const char *name = KVMethodName(c.method);
    if (c.name == nullptr) {
      EXPECT_EQ(nullptr, name);
    } else {
      ASSERT_NE(nullptr, name);
      EXPECT_STREQ(c.name, name);
      EXPECT_EQ(name, KVMethodName(c.method)) << "static text, the same each time";
    }
  }
}

TEST(MethodsApiTest, StoredAndDeflateAreAlwaysServedAndNoBuildServesTheOthers) {
  EXPECT_EQ(1, KVMethodIsServed(0));
  EXPECT_EQ(1, KVMethodIsServed(8));
  // Deflate64 and PPMd among them: nothing is made for a method that is not served.
  for (int32_t method : {1, 6, 9, 10, 11, 20, 98, 99, 100, 108, 112, -1, -2, 65535}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(0, KVMethodIsServed(method));
    EXPECT_EQ(nullptr, newKVMethodCompressor(method, KV_DEFAULT));
    EXPECT_EQ(nullptr, newKVMethodDecompressor(method));
    EXPECT_EQ(nullptr, newKVMethodCompressToolKit(method, KV_DEFAULT));
    EXPECT_EQ(nullptr, newKVListMethodCompressTools(nullptr, method, KV_DEFAULT));
  }
}

TEST(MethodsApiTest, EnginesCarryTheCodeAndTypeStringOfTheirMethod) {
  for (const ServableMethod &m : kServable) {
    SCOPED_TRACE(m.method);
    KVCompressor *compressor = newKVMethodCompressor(m.method, KV_DEFAULT);
    KVDecompressor *decompressor = newKVMethodDecompressor(m.method);
    if (KVMethodIsServed(m.method) == 0) {
      // A build without the method's library makes none of its engines.
      EXPECT_EQ(nullptr, compressor);
      EXPECT_EQ(nullptr, decompressor);
      continue;
    }
    ASSERT_NE(nullptr, compressor);
    ASSERT_NE(nullptr, decompressor);
    EXPECT_EQ(m.compressorCode, KVCompressorGetTypeCode(compressor));
    EXPECT_EQ(m.compressorType, Take(KVCompressorGetTypeStringVB(compressor)));
    EXPECT_EQ(m.decompressorCode, KVDecompressorGetTypeCode(decompressor));
    EXPECT_EQ(m.decompressorType, Take(KVDecompressorGetTypeStringVB(decompressor)));
    deleteKVCompressor(compressor);
    deleteKVDecompressor(decompressor);
  }
}

TEST(MethodsApiTest, LevelsAreThoseOfEachMethodsOwnTool) {
  struct LevelCase {
    int32_t method;
    int32_t level;
    bool made;
  };
  const LevelCase kCases[] = {
      {0, 42, true},    {8, KV_DEFAULT, true}, {8, 0, true},   {8, 9, true},     {8, 10, false}, {8, -1, false},
      {12, 1, true},    {12, 9, true},         {12, 0, false}, {12, 10, false},  {14, 0, true},  {14, 9, true},
      {14, 10, false},  {95, 0, true},         {95, 9, true},  {95, -1, false},  {93, 1, true},  {93, 19, true},
      {93, 0, false},   {93, 20, false},       {93, KV_DEFAULT, true},
  };
  for (const LevelCase &c : kCases) {
    if (KVMethodIsServed(c.method) == 0) continue;  // a build without the method's library
    SCOPED_TRACE(std::to_string(c.method) + " at " + std::to_string(c.level));
    KVCompressor *compressor = newKVMethodCompressor(c.method, c.level);
    KVToolKit *kit = newKVMethodCompressToolKit(c.method, c.level);
    KVEntryList *list = newKVListMethodCompressTools(nullptr, c.method, c.level);
    EXPECT_EQ(c.made, compressor != nullptr);
    EXPECT_EQ(c.made, kit != nullptr);
    EXPECT_EQ(c.made, list != nullptr);
    deleteKVCompressor(compressor);
    deleteKVToolKit(kit);
    deleteKVEntryList(list);
  }
  // Deflate's levels decide its type string, as newKVPkCompressor's do.
  KVCompressor *deflate = newKVMethodCompressor(8, 9);
  ASSERT_NE(nullptr, deflate);
  EXPECT_EQ("Deflate Maximum", Take(KVCompressorGetTypeStringVB(deflate)));
  deleteKVCompressor(deflate);
}

class MethodsArchiveTest : public kvtest::TempFolderTest {
 protected:
  MethodsArchiveTest() : kvtest::TempFolderTest("kvzip-methods") {}
};

// A file added to a list of the compress kit of a method gets that method's compressor,
// whether the list makes the kit or takes a copy of one (which the caller may delete at
// once).
TEST_F(MethodsArchiveTest, FilesAddedGetTheCompressorOfTheKitsMethod) {
  ASSERT_TRUE(kvtest::WriteFile(Path("a.txt"), kvtest::SomeText(2000, 3)));
  for (const ServableMethod &m : kServable) {
    if (KVMethodIsServed(m.method) == 0) continue;
    SCOPED_TRACE(m.method);
    KVToolKit *kit = newKVMethodCompressToolKit(m.method, KV_DEFAULT);
    ASSERT_NE(nullptr, kit);
    KVEntryList *fromKit = newKVEntryList(nullptr, kit);
    deleteKVToolKit(kit);
    KVEntryList *made = newKVListMethodCompressTools(nullptr, m.method, KV_DEFAULT);
    for (KVEntryList *list : {fromKit, made}) {
      ASSERT_NE(nullptr, list);
      KVEntry *entry = KVEntryListAddFile(list, Path("a.txt").c_str());
      ASSERT_NE(nullptr, entry);
      ASSERT_NE(nullptr, KVEntryGetCompressor(entry));
      EXPECT_EQ(m.compressorCode, KVCompressorGetTypeCode(KVEntryGetCompressor(entry)));
      EXPECT_EQ(nullptr, KVEntryGetDecompressor(entry));
      deleteKVEntryList(list);
    }
  }
}

// An archive with a member of every served method, made and read through the C interface:
// each member records its method (and LZMA its end marker), the decompress kit gives each
// its decompressor and the compress kit its compressor (for copies), the Pk lists of
// kvzip32.h still serve only stored and deflate, and every member reads back whole.
TEST_F(MethodsArchiveTest, ARoundTripThroughAnArchiveWithEachMethod) {
  std::vector<const ServableMethod *> served;
  for (const ServableMethod &m : kServable)
    if (KVMethodIsServed(m.method) != 0) served.push_back(&m);
  auto nameOf = [](const ServableMethod &m) { return "m" + std::to_string(m.method) + ".txt"; };
  for (const ServableMethod *m : served)
    ASSERT_TRUE(kvtest::WriteFile(Path(nameOf(*m)), kvtest::SomeText(50000, 10 + m->method)));

  KVArchive *archive = newKVPkArchive(Path("all.zip").c_str());
  for (const ServableMethod *m : served) {
    KVEntryList *files = newKVListMethodCompressTools(nullptr, m->method, KV_DEFAULT);
    ASSERT_NE(nullptr, files);
    ASSERT_NE(nullptr, KVEntryListAddFile(files, nameOf(*m).c_str()));
    EXPECT_EQ(1, m == served.front() ? KVArchiveCreate(archive, files) : KVArchiveAppend(archive, files))
        << Take(KVArchiveGetStatusDetailVB(archive));
    deleteKVEntryList(files);
  }
  deleteKVArchive(archive);

  struct ReadCase {
    const char *list;
    KVEntryList *(*make)();
  };
  const ReadCase kReads[] = {
      {"decompress tools", [] { return newKVListMethodDecompressTools(nullptr); }},
      {"compress tools", [] { return newKVListMethodCompressTools(nullptr, 8, KV_DEFAULT); }},
      {"Pk decompress tools", [] { return newKVListPkDecompressFileTools(nullptr); }},
  };
  for (const ReadCase &read : kReads) {
    SCOPED_TRACE(read.list);
    KVEntryList *members = read.make();
    archive = newKVPkArchive(Path("all.zip").c_str());
    ASSERT_EQ(KV_SUCCESS, KVArchiveReadDirectory(archive, members));
    size_t seen = 0;
    for (KVEntry *entry = KVEntryListGetFirstEntry(members); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
      const ServableMethod *m = served.at(seen++);
      SCOPED_TRACE(m->method);
      EXPECT_EQ(m->method, KVEntryGetFormatMethod(entry));
      EXPECT_EQ(m->method == 14 ? 2 : 0, KVEntryGetFormatFlags(entry) & 2) << "bit 1: LZMA's end marker";
      const bool oldMethod = m->method == 0 || m->method == 8;
      if (std::strcmp(read.list, "compress tools") == 0) {
        ASSERT_NE(nullptr, KVEntryGetCompressor(entry));
        EXPECT_EQ(m->compressorCode, KVCompressorGetTypeCode(KVEntryGetCompressor(entry)));
        continue;
      }
      if (!oldMethod && std::strcmp(read.list, "Pk decompress tools") == 0) {
        EXPECT_EQ(nullptr, KVEntryGetDecompressor(entry));
        continue;
      }
      ASSERT_NE(nullptr, KVEntryGetDecompressor(entry));
      EXPECT_EQ(m->decompressorCode, KVDecompressorGetTypeCode(KVEntryGetDecompressor(entry)));
      void *data = nullptr;
      int64_t size = 0;
      EXPECT_EQ(KV_SUCCESS, KVArchiveReadMemberAllocated(archive, entry, &data, &size))
          << Take(KVStorageGetStatusDetailVB(KVEntryGetStorage(entry)));
      EXPECT_EQ(kvtest::ReadFile(Path(nameOf(*m))), std::string(static_cast<const char *>(data), size));
      KVFree(data);
    }
    EXPECT_EQ(served.size(), seen);
    deleteKVEntryList(members);
    deleteKVArchive(archive);
  }

  // Python's zipfile reads stored, deflate, bzip2 and LZMA, so it judges an archive of those.
  KVEntryList *files = newKVListMethodCompressTools(nullptr, 8, KV_DEFAULT);
  for (const ServableMethod *m : served) {
    if (m->method == 93 || m->method == 95) continue;
    ASSERT_NE(nullptr, KVEntryListAddFile(files, nameOf(*m).c_str()));
  }
  archive = newKVPkArchive(Path("zipfile.zip").c_str());
  for (KVEntry *entry = KVEntryListGetFirstEntry(files); entry != nullptr; entry = KVEntryGetNextEntry(entry)) {
    const int32_t method = std::stoi(KVStorageGetName(KVEntryGetStorage(entry)) + 1);
    KVCompressor *compressor = newKVMethodCompressor(method, KV_DEFAULT);
    ASSERT_NE(nullptr, compressor);
    KVCompressor *old = KVEntryGetCompressor(entry);
    KVEntrySetCompressor(entry, compressor);
    deleteKVCompressor(old);
  }
  EXPECT_LT(0, KVArchiveCreate(archive, files)) << Take(KVArchiveGetStatusDetailVB(archive));
  deleteKVArchive(archive);
  deleteKVEntryList(files);
  EXPECT_EQ("", kvtest::ZipfileComplaint(Path("zipfile.zip")));
}

}  // namespace
