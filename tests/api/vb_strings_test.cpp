// vb_strings_test.cpp - the ...VB text functions return new strings holding exactly the
// bytes of the text (never null, empty for an absent text), and the two VB32 functions move
// bytes between a storage object and a byte safe array.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api_test_support.h"
#include "kvzip32.h"

namespace {

using kvtest::ReadFile;
using kvtest::SomeText;
using kvtest::ScopedTempFolder;
using kvtest::TakeVB;
using kvtest::WriteFile;

// The name mixes single bytes above 0x7F with the pair C3 A9, so a conversion in either direction
// would change part of it. When editing the literal, keep hex digits from following a \x escape
// directly, as the escape would swallow them. The object is only named here; no file is created or
// opened.
TEST(ApiVBStrings, StorageNamesKeepEveryByteUnconverted) {
  // Bytes above 0x7F pass unchanged (ANSI text, no character-set conversion).
  const char name[] = "d\xE9j\xE0 vu\\Caf\xC3\xA9.TXT";
  KVStorage *file = newKVFile(name);
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(std::string(name), TakeVB(KVStorageGetNameVB(file)));
  EXPECT_STREQ(name, KVStorageGetName(file));
  EXPECT_EQ("", TakeVB(KVStorageGetOldNameVB(file)));  // no old name yet
  EXPECT_STREQ("", KVStorageGetOldName(file));

  // Setting a name keeps the one before it as the old name, byte for byte.
  KVStorageSetName(file, "second.zip");
  EXPECT_EQ("second.zip", TakeVB(KVStorageGetNameVB(file)));
  EXPECT_EQ(std::string(name), TakeVB(KVStorageGetOldNameVB(file)));
  deleteKVStorage(file);
}

// The two edits run one after the other on the same object, so withTrailing is made from
// withExtension and not from name: arc.zip becomes arc.bak, then arc.ba$.
TEST(ApiVBStrings, NameEditsReturnTheNewName) {
  struct Case {
    const char *name;
    const char *extension;
    // Passed as an int wider than a character: 0x100 + '~' is 0x17E, whose low 8 bits are 0x7E,
    // again '~'.
    int trailing;
    const char *withExtension;
    const char *withTrailing;
  };
  // The new extension replaces everything from the last dot of the whole text, wherever that dot
  // stands; C:\my.dir\arc therefore gives C:\my.bak. Without a dot the extension is added at the
  // end.
  static const Case kCases[] = {
      {"C:\\data\\arc.zip", ".bak", '$', "C:\\data\\arc.bak", "C:\\data\\arc.ba$"},
      {"C:\\my.dir\\arc", ".bak", '$', "C:\\my.bak", "C:\\my.ba$"},
      {"arc", ".bak", '$', "arc.bak", "arc.ba$"},
      {"arc", ".zip", 0x100 + '~', "arc.zip", "arc.zi~"},  // only the low 8 bits count
  };
  for (const Case &c : kCases) {
    KVStorage *file = newKVFile(c.name);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(c.withExtension, TakeVB(KVStorageChangeExtensionVB(file, c.extension))) << c.name;
    EXPECT_STREQ(c.name, KVStorageGetOldName(file));
    EXPECT_EQ(c.withTrailing, TakeVB(KVStorageChangeTrailingCharVB(file, c.trailing))) << c.name;
    // Only one step back is kept: after the second edit the old name is the result of the first,
    // and the original name is gone.
    EXPECT_STREQ(c.withExtension, KVStorageGetOldName(file));
    deleteKVStorage(file);
  }
  // With no extension there is no last character to replace, so a dot and the character are added.
  // The rows above do not reach this case, since their names already have an extension by then.
  KVStorage *bare = newKVFile("arc");
  EXPECT_EQ("arc.$", TakeVB(KVStorageChangeTrailingCharVB(bare, '$')));
  deleteKVStorage(bare);
}

TEST(ApiVBStrings, StatusTextsOfAFreshAndOfAFailedObject) {
  KVStorage *file = newKVFile("x");
  EXPECT_EQ(0, KVStorageGetStatusCode(file));
  EXPECT_EQ("Success", TakeVB(KVStorageGetStatusStringVB(file)));
  EXPECT_EQ("No errors", TakeVB(KVStorageGetStatusDetailVB(file)));

  // The exported SetError takes its text literally: no format directives are read.
  EXPECT_EQ(KV_WRITE_ERROR, KVStorageSetError(file, KV_WRITE_ERROR, "100%s done %d"));
  EXPECT_EQ(KV_WRITE_ERROR, KVStorageGetStatusCode(file));
  EXPECT_EQ("Write error", TakeVB(KVStorageGetStatusStringVB(file)));
  EXPECT_EQ("100%s done %d", TakeVB(KVStorageGetStatusDetailVB(file)));

  // A null text leaves no detail.
  KVStorageSetError(file, -1174, nullptr);
  // -1174 has no text of its own and falls back to the general one. The new error replaced
  // KV_WRITE_ERROR without a clear, and the detail is a fixed text instead of the earlier one.
  EXPECT_EQ("Unknown error", TakeVB(KVStorageGetStatusStringVB(file)));
  EXPECT_EQ("Unable to allocate memory for error detail message",
            TakeVB(KVStorageGetStatusDetailVB(file)));

  EXPECT_EQ(0, KVStorageClearError(file));
  EXPECT_EQ("Success", TakeVB(KVStorageGetStatusStringVB(file)));
  deleteKVStorage(file);
}

TEST(ApiVBStrings, EngineTypeStrings) {
  struct Case {
    int level;
    const char *typeString;
  };
  static const Case kCases[] = {{0, "Stored"},          {1, "Deflate Fast"},
                                {6, "Deflate Normal"},  {9, "Deflate Maximum"},
                                {KV_DEFAULT, "Deflate Normal"}, {42, "???"}};
  for (const Case &c : kCases) {
    KVCompressor *deflate = newKVPkCompressor(c.level, KV_DEFAULT, KV_DEFAULT);
    ASSERT_NE(nullptr, deflate);
    EXPECT_EQ(c.typeString, TakeVB(KVCompressorGetTypeStringVB(deflate))) << c.level;
    deleteKVCompressor(deflate);
  }
  KVCompressor *copy = newKVCopyCompressor();
  EXPECT_EQ("Binary copy", TakeVB(KVCompressorGetTypeStringVB(copy)));
  EXPECT_EQ("Success", TakeVB(KVCompressorGetStatusStringVB(copy)));
  deleteKVCompressor(copy);
  KVDecompressor *inflate = newKVPkDecompressor();
  EXPECT_EQ("Inflate", TakeVB(KVDecompressorGetTypeStringVB(inflate)));
  EXPECT_EQ("No errors", TakeVB(KVDecompressorGetStatusDetailVB(inflate)));
  deleteKVDecompressor(inflate);
}

TEST(ApiVBStrings, AbsentTextsGiveEmptyStringsNeverNull) {
  KVEntry *entry = newKVEntry(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, entry);
  // The plain function tells an absent comment from an empty one by returning null; the VB form
  // gives an empty string for both. An archive differs from an entry here: its plain function
  // returns an empty text from the start.
  EXPECT_EQ(nullptr, KVEntryGetComment(entry));
  EXPECT_EQ("", TakeVB(KVEntryGetCommentVB(entry)));
  deleteKVEntry(entry);

  KVArchive *archive = newKVPkArchive("none.zip");
  ASSERT_NE(nullptr, archive);
  EXPECT_STREQ("", KVArchiveGetComment(archive));
  EXPECT_EQ("", TakeVB(KVArchiveGetCommentVB(archive)));
  KVArchiveSetComment(archive, "two\nlines");
  EXPECT_EQ("two\nlines", TakeVB(KVArchiveGetCommentVB(archive)));
  // A null does not leave the earlier comment standing; it replaces it with an empty one.
  KVArchiveSetComment(archive, nullptr);
  EXPECT_EQ("", TakeVB(KVArchiveGetCommentVB(archive)));
  deleteKVArchive(archive);
}

// StripPathVB cuts after a slash, a backslash or a colon, but StripFileNameVB only after a
// backslash or a colon. For dir/file.txt they give file.txt and an empty path, so the two results
// need not join up to the name again.
TEST(ApiVBStrings, PathHelpers) {
  struct Case {
    const char *name;
    const char *path;      // StripFileNameVB
    const char *fileName;  // StripPathVB
  };
  static const Case kCases[] = {
      {"C:\\dir\\file.txt", "C:\\dir\\", "file.txt"},
      {"dir/file.txt", "", "file.txt"},
      {"C:file.txt", "C:", "file.txt"},
      {"file.txt", "", "file.txt"},
      {"a/b\\c", "a/b\\", "c"},
      {"", "", ""},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.fileName, TakeVB(StripPathVB(c.name))) << c.name;
    EXPECT_EQ(c.path, TakeVB(StripFileNameVB(c.name))) << c.name;
  }
  // The caller's text is not changed.
  char name[] = "C:\\dir\\file.txt";
  // The name is in a writable array, so an edit in place would show in the comparison below.
  TakeVB(StripPathVB(name));
  TakeVB(StripFileNameVB(name));
  EXPECT_STREQ("C:\\dir\\file.txt", name);
}

TEST(ApiVBStrings, CopyrightIsOneLine) {
  std::string notice = TakeVB(KVReadCopyrightVB());
  EXPECT_FALSE(notice.empty());
  EXPECT_EQ(std::string::npos, notice.find('\n'));
  // strlen stops at the first zero byte, so equal lengths prove that the returned string has none
  // inside it.
  EXPECT_EQ(notice.size(), std::strlen(notice.c_str()));
}

TEST(ApiVBStrings, ExpanderNamesThenEmptyAtTheEndAndAfter) {
  // This test has no fixture, so it makes its own folder. b.frm is written before a.frm to show
  // that the names do not come in order of creation.
  ScopedTempFolder folder;
  WriteFile("b.frm", "b");
  WriteFile("a.frm", "a");
  WriteFile("input1.dat", "1");
  WriteFile("other.txt", "o");
  KVExpander *expander = newKVExpander("*.frm, input*.dat", 0, KV_MIXED_NOCASE);
  ASSERT_NE(nullptr, expander);
  EXPECT_EQ("a.frm", TakeVB(KVExpanderGetNextFileVB(expander)));
  EXPECT_EQ("b.frm", TakeVB(KVExpanderGetNextFileVB(expander)));
  // The names of the first pattern come before those of the second, and other.txt matches neither.
  EXPECT_EQ("input1.dat", TakeVB(KVExpanderGetNextFileVB(expander)));
  EXPECT_EQ("", TakeVB(KVExpanderGetNextFileVB(expander)));
  // Asking again after the end must stay harmless and give the empty string once more.
  EXPECT_EQ("", TakeVB(KVExpanderGetNextFileVB(expander)));
  deleteKVExpander(expander);

  // The semicolon takes the place of the usual delimiters, and KV_UPPER returns the names in
  // capitals although the files were written in small letters.
  expander = newKVExpanderWithDelimiters("a.frm;input1.dat", ";", 0, KV_UPPER);
  EXPECT_EQ("A.FRM", TakeVB(KVExpanderGetNextFileVB(expander)));
  EXPECT_EQ("INPUT1.DAT", TakeVB(KVExpanderGetNextFileVB(expander)));
  EXPECT_EQ("", TakeVB(KVExpanderGetNextFileVB(expander)));
  deleteKVExpander(expander);
}

// ---- Byte arrays ----

class ApiByteArrays : public ::testing::Test {
 protected:
  ScopedTempFolder folder;
};

TEST_F(ApiByteArrays, WriteThenReadTenThousandBytesThroughArrays) {
  const std::string data = SomeText(10000);
  // The array is filled through a raw pointer, which may be used only between the AccessData and
  // UnaccessData calls. The library gets the address of the array handle, not the pointer to the
  // bytes.
  VBByteArray *out = PlatVBByteArrayCreate(10000);
  ASSERT_NE(nullptr, out);
  void *bytes = nullptr;
  ASSERT_EQ(0, PlatVBByteArrayAccessData(out, &bytes));
  std::memcpy(bytes, data.data(), data.size());
  PlatVBByteArrayUnaccessData(out);

  KVStorage *file = newKVFile("array.bin");
  ASSERT_EQ(0, KVStorageCreate(file, KV_DEFAULT));
  EXPECT_EQ(10000, KVStorageWriteBufferVB32(file, &out, 10000));
  EXPECT_EQ(0u, PlatVBByteArrayLockCount(out)) << "the array stays locked after the call";
  EXPECT_EQ(0, KVStorageClose(file));
  EXPECT_EQ(data, ReadFile("array.bin"));

  VBByteArray *in = PlatVBByteArrayCreate(12000);
  ASSERT_EQ(0, KVStorageOpen(file));
  EXPECT_EQ(10000, KVStorageGetSize(file));
  // Asking for more than is there delivers what is there.
  EXPECT_EQ(10000, KVStorageReadBufferVB32(file, &in, 12000));
  EXPECT_EQ(0u, PlatVBByteArrayLockCount(in));
  // Reading at the end gives KV_END_OF_FILE as the character, but it is no failure: the status
  // stays 0.
  EXPECT_EQ(KV_END_OF_FILE, KVStorageReadChar(file));
  EXPECT_EQ(0, KVStorageGetStatusCode(file));
  ASSERT_EQ(0, PlatVBByteArrayAccessData(in, &bytes));
  // The length is given because the array has 12000 bytes, of which only the first 10000 came from
  // the file.
  EXPECT_EQ(data, std::string(static_cast<const char *>(bytes), 10000));
  PlatVBByteArrayUnaccessData(in);
  KVStorageClose(file);
  deleteKVStorage(file);
  EXPECT_EQ(0, PlatVBByteArrayDestroy(in));
  EXPECT_EQ(0, PlatVBByteArrayDestroy(out));
}

// Ten bytes through a four-byte array come as 4, 4, 2 and then 0. Each read goes on where the last
// one stopped in the file but fills the array from its start, so the second leaves efgh there.
TEST_F(ApiByteArrays, PartialTransfersKeepTheirPlace) {
  WriteFile("abc.bin", "abcdefghij");
  KVStorage *file = newKVFile("abc.bin");
  ASSERT_EQ(0, KVStorageOpen(file));
  VBByteArray *array = PlatVBByteArrayCreate(4);
  EXPECT_EQ(4, KVStorageReadBufferVB32(file, &array, 4));
  EXPECT_EQ(4, KVStorageTell(file));
  EXPECT_EQ(4, KVStorageReadBufferVB32(file, &array, 4));
  void *bytes = nullptr;
  PlatVBByteArrayAccessData(array, &bytes);
  EXPECT_EQ("efgh", std::string(static_cast<const char *>(bytes), 4));
  PlatVBByteArrayUnaccessData(array);
  EXPECT_EQ(2, KVStorageReadBufferVB32(file, &array, 4));
  EXPECT_EQ(0, KVStorageReadBufferVB32(file, &array, 4));
  KVStorageClose(file);
  deleteKVStorage(file);
  PlatVBByteArrayDestroy(array);
}

// The file is open and could take the bytes; the error set by hand is what stops the write. The
// result is the count accepted, 0, and not the error code, and the array must be unlocked on this
// path too.
TEST_F(ApiByteArrays, AWriteIntoAFailedObjectAcceptsNothing) {
  KVStorage *file = newKVFile("failed.bin");
  ASSERT_EQ(0, KVStorageCreate(file, -1));
  KVStorageSetError(file, KV_WRITE_ERROR, "set by the test");
  VBByteArray *array = PlatVBByteArrayCreate(8);
  EXPECT_EQ(0, KVStorageWriteBufferVB32(file, &array, 8));
  EXPECT_EQ(0u, PlatVBByteArrayLockCount(array));
  KVStorageClose(file);
  deleteKVStorage(file);
  PlatVBByteArrayDestroy(array);
}

TEST_F(ApiByteArrays, ACountBeyondTheArrayIsCutToItsSize) {
  WriteFile("ten.bin", "0123456789");
  VBByteArray *array = PlatVBByteArrayCreate(4);
  KVStorage *file = newKVFile("ten.bin");
  ASSERT_EQ(0, KVStorageOpen(file));
  EXPECT_EQ(4, KVStorageReadBufferVB32(file, &array, 10));
  EXPECT_EQ(4, KVStorageTell(file)) << "no more than the array holds was taken";
  // A negative count is treated as 0 and does not move the position.
  EXPECT_EQ(0, KVStorageReadBufferVB32(file, &array, -5));
  EXPECT_EQ(4, KVStorageTell(file));
  KVStorageClose(file);
  deleteKVStorage(file);

  KVStorage *out = newKVFile("four.bin");
  ASSERT_EQ(0, KVStorageCreate(out, -1));
  // The array still holds 0123 from the read above, since the call with -5 brought nothing. Of the
  // 100 bytes asked for, the 4 that exist are written, and the call with -1 adds none, so four.bin
  // ends up as 0123.
  EXPECT_EQ(4, KVStorageWriteBufferVB32(out, &array, 100));
  EXPECT_EQ(0, KVStorageWriteBufferVB32(out, &array, -1));
  EXPECT_EQ(0u, PlatVBByteArrayLockCount(array));
  KVStorageClose(out);
  deleteKVStorage(out);
  EXPECT_EQ("0123", ReadFile("four.bin"));
  PlatVBByteArrayDestroy(array);
}

// There is nothing to compare: the test passes if no call crashes. A client can therefore clean up
// without checking each handle first, and a new delete function needs its line here.
TEST(ApiDeletes, EveryDeleteFunctionIgnoresNull) {
  deleteKVStorage(nullptr);
  deleteKVCompressor(nullptr);
  deleteKVDecompressor(nullptr);
  deleteKVEntry(nullptr);
  deleteKVEntryList(nullptr);
  deleteKVArchive(nullptr);
  deleteKVToolKit(nullptr);
  deleteKVExpander(nullptr);
  deleteKVMonitor(nullptr);
}

}  // namespace
