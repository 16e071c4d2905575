// test_command.cpp - kvzip test: expands every member and checks its CRC-32 and size
// against the directory, writing no file.
//
// Each member's local header is skipped as the ZIP reader skips it, and the member's
// decompressor runs from the archive's storage object into a disk-file object on
// /dev/null, whose running CRC and position give the CRC and length of what the member
// expands to. The output refuses bytes past the declared size, so a member that inflates
// without end is caught there. Nothing but /dev/null is ever opened for writing.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "commands.h"
#include "host_files.h"
#include "progress_bar.h"
#include "report.h"

namespace kvzip {
namespace {

constexpr int32_t kLocalHeaderSignature = 0x04034b50;

// Positions `archive` at the compressed data of the member whose local header is at
// `position`. Returns an empty text, or why the member cannot be read.
std::string SkipLocalHeader(KVStorage *archive, int32_t position) {
  int32_t signature = 0;
  int16_t nameLength = 0, extraLength = 0;
  if (position < 0 || KVStorageSeek(archive, position) < 0 ||
      KVStorageReadPkLong(archive, &signature) < 0)
    return StorageStatus(archive);
  if (signature != kLocalHeaderSignature) {
    char text[96];
    std::snprintf(text, sizeof text, "Invalid archive: no local header at offset %" PRId32, position);
    return text;
  }
  if (KVStorageSeek(archive, position + 26) < 0 || KVStorageReadPkShort(archive, &nameLength) < 0 ||
      KVStorageReadPkShort(archive, &extraLength) < 0)
    return StorageStatus(archive);
  int32_t data = position + 30 + static_cast<uint16_t>(nameLength) + static_cast<uint16_t>(extraLength);
  if (KVStorageSeek(archive, data) < 0) return StorageStatus(archive);
  return std::string();
}

// Expands one member into `sink`; returns an empty text, or what is wrong with it.
std::string TestMember(KVEntry *entry, KVStorage *archive, KVStorage *sink) {
  KVDecompressor *decompressor = KVEntryGetDecompressor(entry);
  if (decompressor == nullptr)
    return EntryFlags(entry) > 0 && (EntryFlags(entry) & 1) != 0
               ? "not tested: the member is encrypted"
               : "not tested: the member's compression method is not supported";
  KVStorageClearError(archive);
  std::string problem = SkipLocalHeader(archive, KVEntryGetCompressedPosition(entry));
  if (!problem.empty()) return problem;

  KVStorageClearError(sink);
  if (KVStorageCreate(sink, -1) < 0) return StorageStatus(sink);
  KVStorageInitCrc32(sink, 0xFFFFFFFFu);
  int32_t declared = KVStorageGetSize(KVEntryGetStorage(entry));
  bool overflowed = false;
  int32_t result = ExpandBounded(decompressor, archive, sink, KVEntryGetCompressedSize(entry),
                                 declared, &overflowed);
  uint32_t crc = KVStorageGetCrc32(sink);
  int32_t expanded = KVStorageTell(sink);
  KVStorageClose(sink);
  char text[128];
  if (overflowed) {
    std::snprintf(text, sizeof text,
                  "Invalid archive: expands past the %" PRId32 " bytes its directory record declares",
                  declared);
    return text;
  }
  if (result < 0) {
    return TakeText(KVDecompressorGetStatusStringVB(decompressor)) + ": " +
           TakeText(KVDecompressorGetStatusDetailVB(decompressor));
  }
  uint32_t expected = KVEntryGetCrc32(entry);
  if (crc != expected) {
    std::snprintf(text, sizeof text, "CRC Error: CRC32 was supposed to be %08" PRIx32 ", was %08" PRIx32,
                  expected, crc);
    return text;
  }
  if (expanded != declared) {
    std::snprintf(text, sizeof text,
                  "Invalid archive: expands to %" PRId32 " bytes, the directory says %" PRId32,
                  expanded, declared);
    return text;
  }
  return std::string();
}

}  // namespace

int RunTest(const CommandLine &line) {
  const std::string &archiveName = line.operands[0];
  ProgressBar progress(IsTerminal(2));
  ArchiveSession session;
  session.list = newKVListPkDecompressFileTools(nullptr);
  session.archive = newKVPkArchive(archiveName.c_str());
  if (!ReadArchiveDirectory(session, archiveName)) return kExitFatal;

  KVStorage *archive = KVArchiveGetStorage(session.archive);
  if (KVStorageOpen(archive) < 0) {
    ReportError(archiveName, StorageStatus(archive));
    return kExitFatal;
  }
  KVStorage *sink = newKVFile("/dev/null");
  if (sink == nullptr) {
    ReportError(archiveName, "Memory allocation failure: no memory for the test");
    return kExitFatal;
  }

  int64_t jobSize = 0, jobDone = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry))
    if (KVEntryGetCompressedSize(entry) > 0) jobSize += KVEntryGetCompressedSize(entry);

  int members = 0, failures = 0;
  for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    ++members;
    std::string name = EntryName(entry);
    progress.Show(name, jobSize > 0 ? static_cast<int>(jobDone * 100 / jobSize) : 0);
    std::string problem = TestMember(entry, archive, sink);
    if (KVEntryGetCompressedSize(entry) > 0) jobDone += KVEntryGetCompressedSize(entry);
    if (!problem.empty()) {
      progress.Clear();
      ReportError(name, Printable(problem));
      ++failures;
    }
  }
  progress.Clear();
  deleteKVStorage(sink);
  KVStorageClose(archive);

  if (failures == 0)
    std::printf("%s: %d %s tested, no errors\n", Printable(archiveName).c_str(), members,
                members == 1 ? "member" : "members");
  else
    std::printf("%s: %d %s tested, %d failed\n", Printable(archiveName).c_str(), members,
                members == 1 ? "member" : "members", failures);
  std::fflush(stdout);
  return failures > 0 ? kExitMemberFailure : kExitSuccess;
}

}  // namespace kvzip
