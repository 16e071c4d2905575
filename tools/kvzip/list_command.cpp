// list_command.cpp - kvzip list: the member names, or with -v a table in the manner of
// "unzip -v": size, method, the saving (unzip's Cmpr), compressed size, ratio, date, time,
// CRC-32, mode and name (a link's with "-> TARGET"), with the members' comments below their
// lines and the archive comment above the table. Names are those that extraction writes
// (DisplayName). Members excluded by -x are left out of both forms and the totals.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "commands.h"
#include "posix_services.h"
#include "kvzip32_ext.h"
#include "library_internals.h"
#include "password_input.h"
#include "report.h"

namespace kvzip {
namespace {

// What a reader sees of an archive whose last writer was killed half way.
constexpr char kUnfinishedChange[] =
    "a change to this archive did not finish; kvzip reads the whole archive as it was before the change or "
    "after it, but other tools (unzip, bsdtar, 7z) may not find its directory until the next kvzip write to "
    "it cleans up";

// The Method column in unzip -v's words: "Stored", "Defl:N" (normal), "Defl:X" (maximum),
// "Defl:F" (fast), "Defl:S" (super fast), "BZip2", "LZMA", "XZ", "Zstd", "Def64", "PPMd",
// or "Unk:NNN" for any other method. An encrypted member shows the method its data is
// compressed with (a WinZip AES member's actual method), and its cipher after the column
// (CipherName), or "Encrypt" when that method is not known.
std::string MethodName(KVEntry *entry) {
  int32_t method = EntryMethod(entry);
  int32_t flags = EntryFlags(entry);
  KVDecompressor *decompressor = KVEntryGetDecompressor(entry);
  const bool encrypted = flags >= 0 && (flags & 1) != 0;
  if (encrypted) method = KVEntryGetInnerMethod(entry);
  if (encrypted && (method < 0 || method == 99)) return "Encrypt";
  if (encrypted) decompressor = nullptr;  // the decrypting engine says nothing of the method
  if (method == 0) return "Stored";
  if (method == 8) {
    int option = 0;
    if (decompressor != nullptr && KVDecompressorGetTypeCode(decompressor) == KV_ENGINE_DEFLATE)
      option = KVPkDecompressorLevel(decompressor) - 1;
    else if (flags >= 0)
      option = (flags >> 1) & 3;
    static const char kOptions[] = "NXFS";
    return std::string("Defl:") + kOptions[option & 3];
  }
  switch (method) {
    case 9: return "Def64";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 93: return "Zstd";
    case 95: return "XZ";
    case 98: return "PPMd";
    default: break;
  }
  if (method < 0) return "Unknown";
  char text[16];
  std::snprintf(text, sizeof text, "Unk:%03d", static_cast<int>(method));
  return text;
}

// The saving as "unzip -v" shows it (its Cmpr column): 1000 - compressed * 1000 / size
// rounded to whole tenths of a percent, then those rounded to a percent; negative when the
// member grew, "0%" for an empty member, "-" when a size is not known. Sizes above two
// million are divided by 1000 first, as unzip does, so the product cannot overflow.
std::string SavingText(int64_t size, int64_t compressed) {
  if (size < 0 || compressed < 0) return "-";
  if (size == 0) return "0%";
  const bool grew = compressed > size;
  const int64_t difference = grew ? compressed - size : size - compressed;
  int64_t permille;
  if (size > 2000000) {
    const int64_t denominator = size / 1000;
    permille = (difference + denominator / 2) / denominator;
  } else {
    permille = (difference * 1000 + size / 2) / size;
  }
  const int64_t percent = (permille + 5) / 10;
  return std::to_string(grew ? -percent : percent) + "%";
}

// The Ratio column: the compressed size as a percentage of the size, truncated ("  42%"),
// "    -" when either is not known or 0. The product cannot overflow: it would take a member
// of some 90 petabytes.
std::string RatioText(int64_t size, int64_t compressed) {
  if (size <= 0 || compressed <= 0) return "    -";
  char text[32];
  std::snprintf(text, sizeof text, "%4" PRId64 "%%", compressed * 100 / size);
  return text;
}

// Comments may hold line breaks and tabs; other control characters are replaced.
std::string PrintableComment(const std::string &text) {
  std::string result = text;
  for (char &c : result) {
    unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\n' && byte != '\t') || byte == 127) c = '?';
  }
  return result;
}

// " -> TARGET" after the name of a link whose target was read, as "ls -l" shows it.
std::string LinkArrow(const std::map<KVEntry *, std::string> &targets, KVEntry *entry) {
  const auto found = targets.find(entry);
  return found == targets.end() ? std::string() : " -> " + Printable(found->second);
}

void PrintVerbose(KVEntryList *list, KVArchive *archive, const std::string &archiveName) {
  std::printf("Archive: %s\n", Printable(archiveName).c_str());
  std::string comment = KVArchiveGetComment(archive);
  if (!comment.empty()) std::printf("Comment: %s\n", PrintableComment(comment).c_str());
  // A column for the ciphers only when a member is encrypted, so that the table of an
  // archive without one is unzip -v's.
  bool anyEncrypted = false;
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr; entry = KVEntryGetNextEntry(entry))
    anyEncrypted = anyEncrypted || (KVEntryGetMark(entry) != 0 && !CipherName(entry).empty());
  const char *cipherHead = anyEncrypted ? "Cipher     " : "";
  const char *cipherRule = anyEncrypted ? "---------  " : "";
  std::printf("    Length  Method   %sCmpr        Size  Ratio  Date        Time      CRC-32    Mode        Name\n",
              cipherHead);
  std::printf("----------  -------  %s-----  ----------  -----  ----------  --------  --------  ----------  ----\n",
              cipherRule);
  int64_t totalSize = 0, totalCompressed = 0;
  int members = 0;
  const std::map<KVEntry *, std::string> targets = LinkTargets(archive, list);
  for (KVEntry *entry = KVEntryListGetFirstEntry(list); entry != nullptr;
       entry = KVEntryGetNextEntry(entry)) {
    if (KVEntryGetMark(entry) == 0) continue;
    KVZipDirEntry record{};
    KVReadDirEntryVB(&record, entry);
    // The true sizes: the 32-bit calls would show 2147483647 for a member past 2 GiB.
    const int64_t size = KVEntryGetSize64(entry);
    const int64_t compressed = KVEntryGetCompressedSize64(entry);
    uint32_t crc = ~static_cast<uint32_t>(KVEntryGetCrc32(entry));
    // The extended timestamp (UTC) is shown in local time to the second; else the DOS time.
    int year = record.Year, month = record.Month, day = record.Day;
    int hour = record.Hour, minute = record.Minute, second = record.Second;
    int64_t utc = 0;
    struct tm local {};
    if (EntryUtcTime(entry, &utc)) {
      const time_t stamp = static_cast<time_t>(utc);
      if (localtime_r(&stamp, &local) != nullptr) {
        year = local.tm_year + 1900, month = local.tm_mon + 1, day = local.tm_mday;
        hour = local.tm_hour, minute = local.tm_min, second = local.tm_sec;
      }
    }
    std::string cipher;
    if (anyEncrypted) {
      cipher = CipherName(entry);
      if (cipher.empty()) cipher = "-";  // a column of single words, for readers that split it
      cipher.resize(9, ' ');
      cipher += "  ";
    }
    std::printf("%10" PRId64 "  %-7s  %s%5s  %10" PRId64 "  %5s  %04d-%02d-%02d  %02d:%02d:%02d  %08" PRIx32
                "  %s  %s%s\n",
                size, MethodName(entry).c_str(), cipher.c_str(), SavingText(size, compressed).c_str(), compressed,
                RatioText(size, compressed).c_str(), year, month, day, hour, minute, second, crc,
                ModeText(entry).c_str(), Printable(DisplayName(entry)).c_str(), LinkArrow(targets, entry).c_str());
    const char *memberComment = KVEntryGetComment(entry);
    if (memberComment != nullptr && *memberComment != '\0')
      std::printf("%*sComment: %s\n", 10, "", PrintableComment(memberComment).c_str());
    if (size > 0) totalSize += size;
    if (compressed > 0) totalCompressed += compressed;
    ++members;
  }
  std::printf("----------           %s-----  ----------  -----                                             -------\n",
              anyEncrypted ? "           " : "");
  std::printf("%10" PRId64 "           %s%5s  %10" PRId64 "  %5s  %*s%d %s\n", totalSize, anyEncrypted ? "           " : "",
              SavingText(totalSize, totalCompressed).c_str(), totalCompressed,
              RatioText(totalSize, totalCompressed).c_str(), 44, "", members,
              members == 1 ? "member" : "members");
}

}  // namespace

int RunList(const CommandLine &line) {
  const std::string &archiveName = line.operands[0];
  ArchiveSession session;
  session.list = newKVListMethodDecompressTools(nullptr);
  session.archive = newKVPkArchive(archiveName.c_str());
  if (!ReadArchiveDirectory(session, line.archiveShown)) return kExitFatal;
  if (KVFileChangeUnfinished(archiveName.c_str()) != 0)
    ReportError(line.archiveShown, kUnfinishedChange);
  ExcludeByPatterns(session.list, line);
  if (line.verbose) {
    PrintVerbose(session.list, session.archive, line.archiveShown);
  } else {
    for (KVEntry *entry = KVEntryListGetFirstEntry(session.list); entry != nullptr;
         entry = KVEntryGetNextEntry(entry))
      if (KVEntryGetMark(entry) != 0) std::printf("%s\n", Printable(DisplayName(entry)).c_str());
  }
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFatal;
}

}  // namespace kvzip
