// exports_test.cpp - libkvzip32.so exports exactly the functions of its C interface: the 161
// of kvzip32.h and the companion functions of kvzip32_ext.h.
//
// The list below is kvzip32.h, family by family; the companions are read from kvzip32_ext.h
// itself (every function it declares, each marked KVAPI), so that the header is the one place
// that names them. The test reads the library's dynamic symbol table with
// `nm -D --defined-only` and compares: every name must be there as a function, and nothing
// else of the library may be visible (only the symbols that the linker itself defines in
// every shared object are allowed besides).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::array<const char *, 161> kExportedFunctions = {
    "KVStorageClearError", "KVStorageGetStatusCode", "KVStorageGetStatusDetailVB",
    "KVStorageGetStatusStringVB", "KVStorageSetError", "deleteKVStorage", "KVStorageOpen",
    "KVStorageCreate", "KVStorageClose", "KVStorageIsOpen", "KVStorageGetType",
    "KVStorageGetSize", "KVStorageSetMonitor", "KVStorageLoadBuffer", "KVStorageFlushBuffer",
    "KVStorageSeek", "KVStorageTell", "KVStorageReadChar", "KVStorageWriteChar",
    "KVStorageReadBufferVB32", "KVStorageWriteBufferVB32", "KVStorageInitCrc32",
    "KVStorageGetCrc32", "KVStorageRename", "KVStorageUnRename", "KVStorageRenameToBackup",
    "KVStorageDelete", "newKVFile", "KVStorageSetName", "KVStorageGetName", "KVStorageGetNameVB",
    "KVStorageGetOldName", "KVStorageGetOldNameVB", "KVStorageChangeExtensionVB",
    "KVStorageChangeTrailingCharVB", "KVStorageWildCardMatch", "KVStorageReadPkShort",
    "KVStorageReadPkLong", "KVStorageWritePkShort", "KVStorageWritePkLong",
    "KVStorageReadVxShort", "KVStorageReadVxLong", "KVStorageWriteVxShort",
    "KVStorageWriteVxLong", "KVStorageWriteString", "KVStorageGetTime", "KVStorageSetTime",
    "KVStorageGetDate", "KVStorageSetDate", "KVStorageToJulian", "KVStorageFromJulian",
    "KVStorageGetUnixTime", "KVStorageSetTimeDateFromUnix", "KVStorageValidTimeDate",
    "KVStoragePackedAttributes", "KVStorageSetFromPackedAtts", "KVStorageReadOnly",
    "KVStorageSystem", "KVStorageHidden", "KVStorageArchive", "KVStorageDirectory",
    "KVCompressorClearError", "KVCompressorGetStatusCode", "KVCompressorGetStatusDetailVB",
    "KVCompressorGetStatusStringVB", "KVCompressorSetError", "newKVCopyCompressor",
    "newKVPkCompressor", "deleteKVCompressor", "KVCompress", "KVCompressorGetTypeCode",
    "KVCompressorGetTypeStringVB", "KVPkCompressorLevel", "KVDecompressorClearError",
    "KVDecompressorGetStatusCode", "KVDecompressorGetStatusDetailVB",
    "KVDecompressorGetStatusStringVB", "KVDecompressorSetError", "newKVCopyDecompressor",
    "newKVPkDecompressor", "deleteKVDecompressor", "KVDecompress", "KVDecompressorGetTypeCode",
    "KVDecompressorGetTypeStringVB", "KVPkDecompressorLevel", "newKVEntry", "deleteKVEntry",
    "KVEntryClearMark", "KVEntryCompressionRatio", "KVEntryDuplicate", "KVEntryGetComment",
    "KVEntryGetCommentVB", "KVEntryGetCompressedPosition", "KVEntryGetCompressedSize",
    "KVEntryGetCompressor", "KVEntryGetCrc32", "KVEntryGetDecompressor", "KVEntryGetMark",
    "KVEntryGetNextEntry", "KVEntryGetStorage", "KVEntrySetCompressor", "KVEntrySetDecompressor",
    "KVEntrySetMark", "KVEntrySetMarkState", "KVEntrySetStorage", "KVEntryListClearError",
    "KVEntryListGetStatusCode", "KVEntryListGetStatusDetail", "KVEntryListGetStatusDetailVB",
    "KVEntryListGetStatusString", "KVEntryListGetStatusStringVB", "newKVEntryList",
    "newKVListPkCompressFileTools", "newKVListPkDecompressFileTools", "deleteKVEntryList",
    "KVEntryListAddWildCardFiles", "KVEntryListClearMarks", "KVEntryListDeleteUnmarked",
    "KVEntryListGetFirstEntry", "KVEntryListSetMarks", "KVEntryListToggleMarks",
    "KVEntryListUnmarkDuplicates", "KVArchiveClearError", "KVArchiveGetStatusCode",
    "KVArchiveGetStatusDetailVB", "KVArchiveGetStatusStringVB", "KVArchiveSetError",
    "newKVPkArchive", "newKVPkArchiveFromStorage", "deleteKVArchive", "KVArchiveAppend",
    "KVArchiveCreate", "KVArchiveCreateFromArchive", "KVArchiveDelete", "KVArchiveExtract",
    "KVArchiveGetComment", "KVArchiveGetCommentVB", "KVArchiveGetStorage", "KVArchiveGetVersion",
    "KVArchiveReadDirectory", "KVArchiveSetComment", "KVArchiveSetStripOnExtract",
    "KVArchiveSetStripOnInsert", "KVArchiveWriteDirectory", "deleteKVToolKit", "newKVExpander",
    "newKVExpanderWithDelimiters", "deleteKVExpander", "newKVSimpleMonitor", "deleteKVMonitor",
    "KVReadDirEntryVB", "KVWriteDirEntryVB", "KVWriteDirEntryDelphi", "StripPathVB",
    "StripFileNameVB", "KVReadCopyrightVB", "KVExpanderGetNextFileVB", "KVCreate", "KVCreateVB",
    "KVAppend", "KVAppendVB",
};

// Symbols the linker defines in every shared object.
const std::set<std::string> kLinkerSymbols = {"_init", "_fini", "_edata", "_end",
                                              "__bss_start"};

struct DynamicSymbol {
  char type;
  std::string name;
};

std::vector<DynamicSymbol> ReadDynamicSymbols(const std::string &library) {
  std::vector<DynamicSymbol> symbols;
  std::string command = "nm -D --defined-only '" + library + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    // "<address> <type> <name>"
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) symbols.push_back({type[0], name});
  }
  EXPECT_EQ(0, pclose(pipe)) << command;
  return symbols;
}

std::string ReadHeader(const char *name) {
  std::ifstream header(std::string(KV_TEST_SOURCE_DIR "/../include/") + name);
  EXPECT_TRUE(header.good()) << name;
  return std::string((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
}

// Every function a header declares: the name after "KVCALL " that a '(' follows, with the
// line it is declared on.
struct Declaration {
  std::string name;
  std::string line;
};

std::vector<Declaration> DeclaredFunctions(const std::string &text) {
  std::vector<Declaration> declared;
  const std::string marker = "KVCALL ";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    size_t begin = at + marker.size();
    size_t end = begin;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                 text[end] == '_'))
      ++end;
    if (end == begin || end >= text.size() || text[end] != '(') continue;
    std::string name = text.substr(begin, end - begin);
    if (name == "__attribute__") continue;  // the definition of KVCALL itself
    size_t lineStart = text.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    declared.push_back({name, text.substr(lineStart, text.find('\n', at) - lineStart)});
  }
  return declared;
}

// The companion functions, as kvzip32_ext.h declares them.
std::vector<std::string> CompanionFunctions() {
  std::vector<std::string> names;
  for (const Declaration &declaration : DeclaredFunctions(ReadHeader("kvzip32_ext.h")))
    names.push_back(declaration.name);
  return names;
}

TEST(ApiExports, TheIndexHasEveryNameOnce) {
  std::set<std::string> unique(kExportedFunctions.begin(), kExportedFunctions.end());
  EXPECT_EQ(kExportedFunctions.size(), unique.size());
}

// Each function of kvzip32_ext.h is declared once, on a line that begins with KVAPI (so that
// the library exports it), and is none of the functions of kvzip32.h.
TEST(ApiExports, TheCompanionHeaderExportsEachOfItsFunctions) {
  std::vector<Declaration> declared = DeclaredFunctions(ReadHeader("kvzip32_ext.h"));
  ASSERT_FALSE(declared.empty()) << "no function read from kvzip32_ext.h";
  std::set<std::string> seen;
  std::set<std::string> interface(kExportedFunctions.begin(), kExportedFunctions.end());
  for (const Declaration &declaration : declared) {
    EXPECT_TRUE(seen.insert(declaration.name).second) << declaration.name << " is declared twice";
    EXPECT_EQ(0u, declaration.line.rfind("KVAPI ", 0)) << "not marked KVAPI: " << declaration.line;
    EXPECT_EQ(0u, interface.count(declaration.name)) << declaration.name << " is also in kvzip32.h";
  }
}

TEST(ApiExports, TheLibraryExportsExactlyTheInterfaceFunctions) {
  std::vector<DynamicSymbol> symbols = ReadDynamicSymbols(KV_LIBRARY_FILE);
  ASSERT_FALSE(symbols.empty()) << "no dynamic symbols read from " << KV_LIBRARY_FILE;

  std::set<std::string> functions;
  for (const DynamicSymbol &symbol : symbols) {
    if (kLinkerSymbols.count(symbol.name) != 0) continue;
    EXPECT_EQ('T', symbol.type) << symbol.name << " is exported but is not a function";
    functions.insert(symbol.name);
  }
  for (const char *name : kExportedFunctions)
    EXPECT_EQ(1u, functions.count(name)) << name << " of kvzip32.h is not exported";
  std::vector<std::string> companions = CompanionFunctions();
  for (const std::string &name : companions)
    EXPECT_EQ(1u, functions.count(name)) << name << " of kvzip32_ext.h is not exported";
  std::set<std::string> expected(kExportedFunctions.begin(), kExportedFunctions.end());
  expected.insert(companions.begin(), companions.end());
  for (const std::string &name : functions)
    EXPECT_EQ(1u, expected.count(name)) << name << " is exported but not in the interface";
  EXPECT_EQ(expected.size(), functions.size());
}

// The platform library shares the process with other libraries, so every name it exports
// carries its prefix: nothing generic such as a bare VBStringFree can collide.
TEST(ApiExports, ThePlatformLibraryExportsOnlyPrefixedFunctions) {
  std::vector<DynamicSymbol> symbols = ReadDynamicSymbols(KV_PLATFORM_FILE);
  ASSERT_FALSE(symbols.empty()) << "no dynamic symbols read from " << KV_PLATFORM_FILE;
  for (const DynamicSymbol &symbol : symbols) {
    if (kLinkerSymbols.count(symbol.name) != 0) continue;
    EXPECT_EQ('T', symbol.type) << symbol.name << " is exported but is not a function";
    EXPECT_EQ(0u, symbol.name.rfind("Plat", 0)) << symbol.name << " lacks the Plat prefix";
  }
}

// The public header declares the same functions: every "KVCALL name(" in it is one of the
// index, and every name of the index is declared once.
TEST(ApiExports, ThePublicHeaderDeclaresExactlyTheInterfaceFunctions) {
  std::multiset<std::string> declared;
  for (const Declaration &declaration : DeclaredFunctions(ReadHeader("kvzip32.h")))
    declared.insert(declaration.name);
  for (const char *name : kExportedFunctions)
    EXPECT_EQ(1u, declared.count(name)) << name << " is not declared once in kvzip32.h";
  std::set<std::string> expected(kExportedFunctions.begin(), kExportedFunctions.end());
  for (const std::string &name : declared)
    EXPECT_EQ(1u, expected.count(name)) << name << " is declared but not in the interface";
}

}  // namespace
