// Interoperability with the real tools, both ways.
//
// Archives the library writes are judged by Info-ZIP unzip, Python's zipfile, 7-Zip and
// bsdtar: each must test them clean and list the same names, sizes, CRCs, times and comments
// that the library was given. Archives those tools write are read by ReadDirectory and
// extracted, and every byte is compared with the files they were made from.
//
// The tests run with TZ=UTC so that every tool turns MS-DOS times into the same clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/entry_list.h"
#include "archive/pk_archive.h"
#include "engines/copy_engines.h"
#include "engines/pk_engines.h"
#include "kvzip32.h"
#include "storage/file_storage.h"
#include "files.h"
#include "hostile_archives.h"
#include "temp_folder.h"
#include "test_data.h"
#include "zip_judges.h"

namespace {

using Bytes = std::string;

// ---- Shell, files and folders ----

using kvtest::HaveTool;
using kvtest::ReadFile;
using kvtest::Shell;
using kvtest::WriteFile;

std::string Quote(const std::string &s) { return kvtest::ShellQuote(s); }

uint32_t Crc(const Bytes &data) { return kvhostile::Crc32(data); }

// Deterministic data of three kinds, by seed: text, incompressible bytes, and the deflate
// mix of prose, runs and random stretches (test_data.h).
Bytes MakeData(size_t size, uint32_t seed) {
  // The remainder picks the kind, while the whole seed goes on to the generator: seeds 0 and 3 are
  // both text, 1 and 4 random bytes, 2 and 5 the deflate mix.
  switch (seed % 3) {
    case 0: return kvtest::SomeText(size, seed);
    case 1: return kvtest::RandomBytes(size, seed);
    default: return kvtest::SampleData(size, seed);
  }
}

// 2021-06-15 13:45:30 (an even second, which MS-DOS time keeps).
constexpr time_t kStamp = 1623764730;

// Sets access and modification time alike. The result is not checked here; a stamp that did not
// take shows up later, when JudgeArchive compares the listed times.
void SetTime(const std::string &path, time_t t) {
  timespec ts[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// Makes each folder on the way, parents first: "/t/src/a" makes "/t", "/t/src" and "/t/src/a".
// Starting at 1 keeps the leading slash from giving an empty prefix. The results of mkdir are
// ignored because a folder that is already there is fine; a real failure shows when a file is
// written below it.
void MakeDirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// ---- What a tool lists ----

struct Listed {
  // No real size is -1, so a size that the parser did not find fails the comparison instead of
  // passing as an empty file.
  long long size = -1;
  // Zero is also the CRC of empty data, so an empty member for which a tool prints no CRC still
  // has the right value.
  uint32_t crc = 0;
  std::string time;  // "YYYY-MM-DD HH:MM:SS" (or HH:MM for unzip)
  std::string comment;
};
// Members are keyed by name, so two members of the same name count once; comparing the map's size
// with the number of files therefore shows duplicates as well as losses. The parsers for unzip and
// bsdtar leave the archive comment empty.
struct Listing {
  std::map<std::string, Listed> members;
  std::string comment;
};

// Prints the archive comment on the first line, then one line per member with tabs between the
// fields. Names and comments go out in hex, so that a tab, a line break or a non-ASCII byte in
// them cannot upset the parsing. zipfile decodes names without the UTF-8 flag as cp437, so
// encoding them back gives the bytes that stand in the archive; a character outside cp437 becomes
// "?".
const char *kPythonLister = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(z.comment.hex())
for i in z.infolist():
    print("%s\t%d\t%08x\t%04d-%02d-%02d %02d:%02d:%02d\t%s" % ((i.filename.encode("cp437", "replace").hex(), i.file_size, i.CRC) + i.date_time + (i.comment.hex(),)))
)PY";

// Takes two digits at a time, "6869" giving "hi". An empty string gives empty bytes, and testing i
// + 1 rather than subtracting from size() keeps the unsigned arithmetic from wrapping there.
Bytes FromHex(const std::string &hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// Writes the script into `scratch`, which must exist and be writable, and runs it on the archive.
// The fields are read in the order in which the script prints them, so the two must change
// together.
Listing ListWithPython(const std::string &archive, const std::string &scratch) {
  WriteFile(scratch + "/lister.py", kPythonLister);
  std::string out;
  Listing l;
  EXPECT_EQ(0, Shell("python3 " + Quote(scratch + "/lister.py") + " " + Quote(archive), &out)) << out;
  std::istringstream in(out);
  std::string line;
  // This line is there even when the archive has no comment: it is then empty, and has to be
  // consumed before the member lines start.
  std::getline(in, line);
  l.comment = FromHex(line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, size, crc, time, comment;
    std::getline(f, name, '\t');
    std::getline(f, size, '\t');
    std::getline(f, crc, '\t');
    std::getline(f, time, '\t');
    std::getline(f, comment, '\t');
    Listed m;
    m.size = std::stoll(size);
    m.crc = static_cast<uint32_t>(std::stoul(crc, nullptr, 16));
    m.time = time;
    m.comment = FromHex(comment);
    l.members[FromHex(name)] = m;
  }
  return l;
}

// Reads the "key = value" lines of 7z's technical listing as a small state machine. Properties of
// the archive itself come first, the dashed line switches to members, and a blank line closes each
// member's block.
Listing ListWith7z(const std::string &archive) {
  std::string out;
  Listing l;
  EXPECT_EQ(0, Shell("7z l -slt " + Quote(archive), &out)) << out;
  std::istringstream in(out);
  std::string line, path;
  bool inMembers = false;
  Listed m;
  // Stores the member gathered so far, then resets both variables so that a field missing from the
  // next block cannot inherit this one's value. Blocks before the dashed line have no member to
  // store and are dropped.
  auto flush = [&] {
    if (inMembers && !path.empty()) l.members[path] = m;
    path.clear();
    m = Listed();
  };
  while (std::getline(in, line)) {
    if (line == "----------") {
      inMembers = true;
      continue;
    }
    if (line.empty()) {
      flush();
      continue;
    }
    // The first " = " splits the line, so a value may itself contain one. With an empty value, eq
    // + 3 is the length of the line, which substr accepts and answers with an empty string.
    auto eq = line.find(" = ");
    std::string key = eq == std::string::npos ? line : line.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : line.substr(eq + 3);
    // The same key means two things: before the dashed line it is the archive's comment, after it
    // a member's. The check below likewise keeps the archive's own Path from being listed as a
    // member.
    if (key == "Comment" && !inMembers) l.comment = value;
    if (!inMembers) continue;
    if (key == "Path") path = value;
    if (key == "Size") m.size = std::stoll(value);
    // The field may be blank, which stoul would reject with an exception.
    if (key == "CRC") m.crc = value.empty() ? 0 : static_cast<uint32_t>(std::stoul(value, nullptr, 16));
    if (key == "Modified") m.time = value;
    if (key == "Comment") m.comment = value;
  }
  // Stores the last member when the output does not end in a blank line. If it does, `path` is
  // already empty and nothing happens.
  flush();
  return l;
}

// The first count - 1 blank-separated fields of `line`, then the rest of the line (a member
// name, blanks included); empty when the line has fewer fields.
std::vector<std::string> Fields(const std::string &line, size_t count) {
  std::vector<std::string> f;
  size_t i = 0;
  // With count 3, "a  b c d" gives "a", "b" and "c d": runs of blanks between columns collapse,
  // while blanks inside the last field stay.
  while (f.size() + 1 < count) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = line.find(' ', i);
    // A leading field must be followed by a blank. "a b" with count 3 ends here, since nothing
    // follows "b", and the caller sees an empty vector instead of a short one.
    if (i >= line.size() || j == std::string::npos) return {};
    f.push_back(line.substr(i, j - i));
    i = j;
  }
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size()) return {};
  f.push_back(line.substr(i));
  return f;
}

// The empty string is refused too, so what passes here gives std::stoll at least one digit to
// convert.
bool AllDigits(const std::string &s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// unzip -v: sizes, CRCs and times to the minute. Rows read
// "Length Method Size Cmpr Date Time CRC-32 Name".
Listing ListWithUnzip(const std::string &archive) {
  std::string out;
  Listing l;
  EXPECT_EQ(0, Shell("unzip -v " + Quote(archive), &out)) << out;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = Fields(line, 8);
    // Keeps the member rows only. The column titles and the dashes also split into eight fields
    // but do not start with a number, and the totals row has too few fields. The lengths match a
    // date like 2021-06-15, a time like 13:45 and a CRC of eight hex digits.
    if (f.size() != 8 || !AllDigits(f[0]) || f[4].size() != 10 || f[5].size() != 5 || f[6].size() != 8) continue;
    Listed x;
    x.size = std::stoll(f[0]);
    x.time = f[4] + " " + f[5];
    x.crc = static_cast<uint32_t>(std::stoul(f[6], nullptr, 16));
    l.members[f[7]] = x;
  }
  return l;
}

// bsdtar -tvf: names and sizes. Rows read "mode links owner group size month day year name".
Listing ListWithBsdtar(const std::string &archive) {
  std::string out;
  Listing l;
  EXPECT_EQ(0, Shell("bsdtar -tvf " + Quote(archive), &out)) << out;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = Fields(line, 9);
    // The size is the fifth column. This listing shows no CRC, and its date is not kept, so those
    // members of Listed stay at their defaults and JudgeArchive compares only name and size.
    if (f.size() != 9 || !AllDigits(f[4])) continue;
    Listed x;
    x.size = std::stoll(f[4]);
    l.members[f[8]] = x;
  }
  return l;
}

// ---- What the library writes ----

struct SourceFile {
  std::string name;  // member name, a path relative to the source folder
  // What the tools and the library must give back. CreateWithLibrary does not look at it but has
  // the file read from disk, so a file too big to hold in memory may leave it empty.
  Bytes data;
  int level;  // -1 stored (copy engine), 0..9 deflate level
  std::string comment;
};

// Compresses `files` (already on disk below `folder`) into `archivePath` with the library.
int32_t CreateWithLibrary(const std::string &folder, const std::string &archivePath,
                          const std::vector<SourceFile> &files, const std::string &comment,
                          std::string *detail) {
  // The entries are made from relative names, which serve both to find the file and as member
  // name, so the process has to stand in `folder` while the archive is made. `archivePath` must be
  // absolute, since it is used after the change of folder. The result is the number of members on
  // success, and negative on failure.
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return -1;
  if (chdir(folder.c_str()) != 0) return -1;
  std::unique_ptr<KVEntryList> list(KVEntryList::NewPkCompressFileTools(nullptr, 6, 15, 8));
  for (const SourceFile &f : files) {
    // The two engines are different classes, so one branch is cast to the common base to give the
    // conditional expression a type. The pointer passes to a unique_ptr in the next statement.
    KVCompressor *engine = f.level < 0 ? static_cast<KVCompressor *>(new KVCopyCompressor())
                                       : new KVPkCompressor(f.level);
    KVEntry *entry = list->AddEntry(std::make_unique<KVFile>(f.name.c_str()), std::unique_ptr<KVCompressor>(engine), nullptr);
    if (!f.comment.empty()) entry->SetComment(f.comment.c_str());
  }
  KVPkArchive archive(archivePath.c_str());
  archive.SetComment(comment.c_str());
  int32_t result = archive.Create(list.get());
  *detail = archive.GetStatus().GetStatusDetail();
  // The working folder belongs to the whole process, so it is put back whether or not Create
  // succeeded.
  if (chdir(cwd) != 0) return -1;
  return result;
}

// Reads `archivePath` and extracts every member below `folder`. Returns Extract's result
// (or ReadDirectory's failure) and lists the members read.
int32_t ExtractWithLibrary(const std::string &archivePath, const std::string &folder,
                           std::map<std::string, Listed> *members, std::string *detail) {
  // As in CreateWithLibrary, members land below the working folder, so the process moves to
  // `folder`, made first if need be, and `archivePath` must be absolute.
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return -1;
  MakeDirs(folder);
  if (chdir(folder.c_str()) != 0) return -1;
  std::unique_ptr<KVEntryList> list(KVEntryList::NewPkDecompressFileTools(nullptr));
  KVPkArchive archive(archivePath.c_str());
  int32_t result = archive.ReadDirectory(list.get());
  // Listed before extraction and even after a failed ReadDirectory, so a test can check which
  // members were read although Extract refuses them.
  for (KVEntry *e = list->GetFirstEntry(); e; e = e->GetNextEntry()) {
    Listed m;
    m.size = e->GetStorage()->GetSize();
    // GetCrc32 gives the CRC without its final inversion, so it is inverted here to compare with
    // Crc() and the tools. An empty file, whose CRC is 0, has 0xffffffff there.
    m.crc = ~e->GetCrc32();
    // An entry without a comment gives null, which must not be assigned to a std::string.
    if (e->GetComment()) m.comment = e->GetComment();
    (*members)[e->GetStorage()->GetName()] = m;
  }
  // A failed ReadDirectory keeps its own error code as the result, and extraction is not tried.
  if (result >= 0) result = archive.Extract(list.get());
  *detail = archive.GetStatus().GetStatusDetail();
  // Adds the status of each file that failed, so that the test's message names the member and not
  // just the archive's error.
  for (KVEntry *e = list->GetFirstEntry(); e; e = e->GetNextEntry())
    if (e->GetStorage()->GetStatusCode() < 0)
      *detail += std::string("\n  ") + e->GetStorage()->GetName() + ": " +
                 e->GetStorage()->GetStatus().GetStatusDetail();
  if (chdir(cwd) != 0) return -1;
  return result;
}

// Gives each test a folder of its own and the UTC clock, with helpers to write the sources and to
// judge an archive. The tools are child processes and inherit TZ, so they and the test turn MS-DOS
// times into the same text.
class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tz = getenv("TZ");
    // The old value is copied, because setenv may invalidate the pointer. It is saved before the
    // steps that can leave SetUp early, since GoogleTest calls TearDown after a skip or a failed
    // assertion as well.
    oldTz = tz ? tz : "";
    // Tells an unset TZ from an empty one, which oldTz alone cannot: both leave it empty.
    hadTz = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // Makes the C library of this process take up the new TZ; changing the variable need not do so
    // by itself.
    tzset();
    made = std::make_unique<kvtest::TempFolder>("kvinterop");
    ASSERT_TRUE(made->Made());
    dir = made->Text();
    for (const char *tool : {"unzip", "zip", "7z", "bsdtar", "python3"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  void TearDown() override {
    made.reset();
    if (hadTz)
      setenv("TZ", oldTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // Writes `files` below dir/src with the fixed time stamp.
  std::string WriteSources(const std::vector<SourceFile> &files) {
    const std::string src = dir + "/src";
    for (const SourceFile &f : files) {
      const std::string path = src + "/" + f.name;
      MakeDirs(path.substr(0, path.rfind('/')));
      WriteFile(path, f.data);
      // Comes after the write, which would otherwise set the modification time to now.
      SetTime(path, kStamp);
    }
    return src;
  }

  // Every judge tests the archive clean and lists exactly `files` with `comment`.
  void JudgeArchive(const std::string &archive, const std::vector<SourceFile> &files,
                    const std::string &comment, bool listEverything = true) {
    // The tools first check the data by unpacking it, then the four listings are compared with
    // `files`. The checks up to the member counts are EXPECTs, so one complaining tool does not
    // hide what the others say.
    std::string out;
    EXPECT_EQ(0, Shell("unzip -tq " + Quote(archive), &out)) << out;
    EXPECT_EQ("", kvtest::ZipfileComplaint(archive));
    EXPECT_EQ(0, Shell("7z t " + Quote(archive), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Everything is Ok")) << out;
    // Unpacks every member to standard output and throws it away, so bsdtar has to read all the
    // data but leaves no files behind.
    EXPECT_EQ(0, Shell("bsdtar -xOf " + Quote(archive) + " >/dev/null", &out)) << out;

    const Listing py = ListWithPython(archive, dir);
    const Listing sz = ListWith7z(archive);
    const Listing uz = ListWithUnzip(archive);
    const Listing bt = ListWithBsdtar(archive);
    EXPECT_EQ(comment, py.comment);
    EXPECT_EQ(comment, sz.comment);
    EXPECT_EQ(files.size(), py.members.size());
    EXPECT_EQ(files.size(), sz.members.size());
    EXPECT_EQ(files.size(), uz.members.size());
    EXPECT_EQ(files.size(), bt.members.size());
    if (!listEverything) return;
    for (const SourceFile &f : files) {
      SCOPED_TRACE(f.name);
      const long long size = static_cast<long long>(f.data.size());
      const uint32_t crc = Crc(f.data);
      auto p = py.members.find(f.name);
      // ASSERT leaves this function before the end iterator is dereferenced. It ends only
      // JudgeArchive; the calling test goes on.
      ASSERT_NE(p, py.members.end()) << "python does not list it";
      EXPECT_EQ(size, p->second.size);
      EXPECT_EQ(crc, p->second.crc);
      EXPECT_EQ("2021-06-15 13:45:30", p->second.time);
      EXPECT_EQ(f.comment, p->second.comment);
      auto s = sz.members.find(f.name);
      ASSERT_NE(s, sz.members.end()) << "7z does not list it";
      EXPECT_EQ(size, s->second.size);
      // 7-Zip may leave the CRC of an empty member blank, so its value is compared only where
      // there is data.
      if (size > 0) {
        EXPECT_EQ(crc, s->second.crc);
      }
      EXPECT_EQ("2021-06-15 13:45:30", s->second.time);
      EXPECT_EQ(f.comment, s->second.comment);
      auto u = uz.members.find(f.name);
      ASSERT_NE(u, uz.members.end()) << "unzip does not list it";
      EXPECT_EQ(size, u->second.size);
      EXPECT_EQ(crc, u->second.crc);
      // unzip lists no seconds, so the expected text stops at the minute.
      EXPECT_EQ("2021-06-15 13:45", u->second.time);
      auto b = bt.members.find(f.name);
      ASSERT_NE(b, bt.members.end()) << "bsdtar does not list it";
      EXPECT_EQ(size, b->second.size);
    }
  }

  std::unique_ptr<kvtest::TempFolder> made;
  std::string dir;
  std::string oldTz;
  bool hadTz = false;
};

// ---- The library writes, the tools judge ----

TEST_F(InteropTest, EveryLevelPathsCommentsAndEmptyFilesPassEveryJudge) {
  // Eleven levels (stored, then 0 to 9) times three kinds of data make 33 members of 20000, 27777
  // and 35554 bytes; the four below bring the archive to 37. Kind 1 is random, so deflate also
  // meets data that it cannot shrink.
  std::vector<SourceFile> files;
  for (int level = -1; level <= 9; ++level)
    for (uint32_t kind = 0; kind < 3; ++kind) {
      const std::string lv = level < 0 ? "stored" : "level" + std::to_string(level);
      files.push_back({"docs/" + lv + "/kind" + std::to_string(kind) + ".dat",
                       MakeData(20000 + kind * 7777, kind), level,
                       kind == 1 ? "comment of " + lv + " kind 1" : ""});
    }
  // No data at all, once through each engine: both must still leave a member that the tools
  // accept.
  files.push_back({"empty_stored.txt", "", -1, "an empty stored file"});
  files.push_back({"empty_deflated.txt", "", 6, ""});
  files.push_back({"a/b/c/d/deep.txt", "deep\n", 9, ""});
  files.push_back({"one_byte.bin", "x", 1, ""});
  const std::string src = WriteSources(files);
  const std::string archive = dir + "/levels.zip";
  std::string detail;
  ASSERT_EQ(static_cast<int32_t>(files.size()),
            CreateWithLibrary(src, archive, files, "the archive comment", &detail))
      << detail;
  JudgeArchive(archive, files, "the archive comment");

  // And the library reads its own archive back with the same values.
  std::map<std::string, Listed> read;
  ASSERT_EQ(static_cast<int32_t>(files.size()), ExtractWithLibrary(archive, dir + "/back", &read, &detail))
      << detail;
  for (const SourceFile &f : files) {
    EXPECT_EQ(f.data, ReadFile(dir + "/back/" + f.name)) << f.name;
    EXPECT_EQ(Crc(f.data), read[f.name].crc) << f.name;
    EXPECT_EQ(f.comment, read[f.name].comment) << f.name;
  }
}

TEST_F(InteropTest, ThousandMembersPassEveryJudge) {
  std::vector<SourceFile> files;
  // Spreads the members over ten folders, m0 to m9, with sizes from 0 to 1813 bytes. Odd numbers
  // are deflated and even ones stored, and every 97th has a comment. Member 97, for example, is
  // m0/member97.txt: 47 * 37 = 1739 random bytes, deflated, with the comment "c97".
  for (int i = 0; i < 1000; ++i)
    files.push_back({"m" + std::to_string(i / 100) + "/member" + std::to_string(i) + ".txt",
                     MakeData(static_cast<size_t>(i % 50) * 37, static_cast<uint32_t>(i)), i % 2 ? 6 : -1,
                     i % 97 == 0 ? "c" + std::to_string(i) : ""});
  const std::string src = WriteSources(files);
  const std::string archive = dir + "/thousand.zip";
  std::string detail;
  ASSERT_EQ(1000, CreateWithLibrary(src, archive, files, "", &detail)) << detail;
  JudgeArchive(archive, files, "");
}

TEST_F(InteropTest, HundredMegabyteMemberPassesEveryJudge) {
  const std::string src = dir + "/src";
  MakeDirs(src);
  // Written in pieces, so that the test holds only one piece at a time.
  Bytes piece = MakeData(1 << 20, 0) + MakeData(1 << 20, 2);
  // zlib's starting value. The loop carries the CRC on from piece to piece, which gives the CRC of
  // the whole file without holding it.
  uLong crc = crc32(0L, Z_NULL, 0);
  {
    // The inner scope closes the stream, so that all data is on disk before the time is set and
    // the library reads the file.
    std::ofstream out(src + "/big.bin", std::ios::binary);
    for (int i = 0; i < 50; ++i) {
      // Marks each piece at another place, at most byte 49000, and leaves the earlier marks in, so
      // the file is not just one block repeated fifty times.
      piece[static_cast<size_t>(i) * 1000] = static_cast<char>(i);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      crc = crc32(crc, reinterpret_cast<const Bytef *>(piece.data()), static_cast<uInt>(piece.size()));
    }
  }
  SetTime(src + "/big.bin", kStamp);
  const long long size = 50LL * static_cast<long long>(piece.size());
  const std::string archive = dir + "/big.zip";
  std::string detail;
  // The data field is left empty since the file is already on disk. JudgeArchive would compare
  // sizes and CRCs with that field, so this test makes its own checks.
  ASSERT_EQ(1, CreateWithLibrary(src, archive, {{"big.bin", "", 1, ""}}, "", &detail)) << detail;
  std::string out;
  EXPECT_EQ(0, Shell("unzip -tq " + Quote(archive), &out)) << out;
  EXPECT_EQ(0, Shell("7z t " + Quote(archive), &out)) << out;
  // Compares byte by byte as a stream. The exit code of the pipe is that of cmp, so a difference
  // fails the check.
  EXPECT_EQ(0, Shell("bsdtar -xOf " + Quote(archive) + " | cmp - " + Quote(src + "/big.bin"), &out)) << out;
  const Listing py = ListWithPython(archive, dir);
  ASSERT_EQ(1u, py.members.size());
  EXPECT_EQ(size, py.members.at("big.bin").size);
  EXPECT_EQ(static_cast<uint32_t>(crc), py.members.at("big.bin").crc);
  EXPECT_EQ("", kvtest::ZipfileComplaint(archive));
}

// Append, Delete and WriteDirectory rewrite archives in place; what they leave must pass
// the same judges.
TEST_F(InteropTest, AppendDeleteAndRewrittenDirectoryPassEveryJudge) {
  std::vector<SourceFile> files = {
      {"keep/one.txt", MakeData(9000, 0), 6, "first"},
      {"keep/two.bin", MakeData(4000, 1), -1, ""},
      {"gone.txt", MakeData(7000, 2), 9, "to be deleted"},
  };
  const std::vector<SourceFile> added = {
      {"added/three.txt", MakeData(12000, 0), 6, ""},
      {"added/empty.txt", "", 6, ""},
  };
  // The files to be appended are written to disk together with the others, but the archive is
  // first made from `files` alone.
  std::vector<SourceFile> all = files;
  all.insert(all.end(), added.begin(), added.end());
  const std::string src = WriteSources(all);
  const std::string archive = dir + "/rewritten.zip";
  std::string detail;
  ASSERT_EQ(3, CreateWithLibrary(src, archive, files, "before", &detail)) << detail;

  // Append two files.
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(src.c_str()));
  {
    std::unique_ptr<KVEntryList> list(KVEntryList::NewPkCompressFileTools(nullptr, 6, 15, 8));
    for (const SourceFile &f : added) list->AddEntry(std::make_unique<KVFile>(f.name.c_str()), std::make_unique<KVPkCompressor>(6), nullptr);
    KVPkArchive a(archive.c_str());
    // Append counts the members it added, not all five now in the archive. The archive comment has
    // to survive, as the judging below expects.
    EXPECT_EQ(2, a.Append(list.get())) << a.GetStatus().GetStatusDetail();
  }
  ASSERT_EQ(0, chdir(cwd));
  std::vector<SourceFile> expected = files;
  expected.insert(expected.end(), added.begin(), added.end());
  JudgeArchive(archive, expected, "before");

  // Delete one member (the copy is made beside the archive).
  ASSERT_EQ(0, chdir(dir.c_str()));
  {
    std::unique_ptr<KVEntryList> list(KVEntryList::NewPkDecompressFileTools(nullptr));
    KVPkArchive a(archive.c_str());
    ASSERT_EQ(KV_SUCCESS, a.ReadDirectory(list.get())) << a.GetStatus().GetStatusDetail();
    // The marks choose what Delete removes, so they are all cleared before the one member is
    // marked. SetMarks returns how many members matched.
    list->ClearMarks(nullptr);
    EXPECT_EQ(1, list->SetMarks("gone.txt"));
    KVPkArchive destination("");
    // Returns the number of members deleted. The result must then stand under the archive's own
    // name, because that path is judged next.
    EXPECT_EQ(1, a.Delete(list.get(), &destination)) << a.GetStatus().GetStatusDetail();
  }
  ASSERT_EQ(0, chdir(cwd));
  // Index 2 is gone.txt; the two kept files and the two appended ones remain.
  expected.erase(expected.begin() + 2);
  JudgeArchive(archive, expected, "before");

  // A shorter archive comment and a changed member comment, written back in place.
  {
    std::unique_ptr<KVEntryList> list(KVEntryList::NewPkDecompressFileTools(nullptr));
    KVPkArchive a(archive.c_str());
    ASSERT_EQ(KV_SUCCESS, a.ReadDirectory(list.get())) << a.GetStatus().GetStatusDetail();
    // The archive comment shrinks by four bytes ("before" to "af") while the member comment grows
    // by two ("first" to "changed"). The file has to end two bytes earlier, with nothing of the
    // old ending left behind.
    a.SetComment("af");
    // The first entry is keep/one.txt, which is expected[0] below.
    list->GetFirstEntry()->SetComment("changed");
    EXPECT_EQ(KV_SUCCESS, a.WriteDirectory(list.get())) << a.GetStatus().GetStatusDetail();
  }
  expected[0].comment = "changed";
  JudgeArchive(archive, expected, "af");
}

// Members that the library has no engine for (encrypted, Deflate64, BZip2), made by the real
// tools: the directory reads, Extract refuses with KV_CANT_CREATE_ENGINE and writes nothing.
TEST_F(InteropTest, MembersWithoutAnEngineAreRefused) {
  const std::vector<SourceFile> files = {{"secret.txt", MakeData(20000, 0), 0, ""}};
  const std::string src = WriteSources(files);
  struct Refused {
    const char *name;
    const char *command;
  };
  const Refused cases[] = {
      {"zip_encrypted", "zip -q -P secret $A secret.txt"},
      {"7z_encrypted", "7z a -tzip -psecret -bd -y $A secret.txt >/dev/null"},
      {"7z_deflate64", "7z a -tzip -mm=Deflate64 -bd -y $A secret.txt >/dev/null"},
      {"7z_bzip2", "7z a -tzip -mm=BZip2 -bd -y $A secret.txt >/dev/null"},
  };
  for (const Refused &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir + "/" + c.name + ".zip";
    std::string command = c.command;
    // The command goes through the shell, so the path is put in quoted. It is absolute, and the cd
    // below affects only the child shell.
    command.replace(command.find("$A"), 2, Quote(archive));
    std::string out;
    ASSERT_EQ(0, Shell("cd " + Quote(src) + " && " + command, &out)) << out;
    std::map<std::string, Listed> read;
    std::string detail;
    const std::string target = dir + "/out_" + c.name;
    EXPECT_EQ(KV_CANT_CREATE_ENGINE, ExtractWithLibrary(archive, target, &read, &detail)) << detail;
    // Shows that the refusal came from Extract and not from reading the directory: the member was
    // listed.
    EXPECT_EQ(1u, read.size());
    struct stat st;
    EXPECT_NE(0, stat((target + "/secret.txt").c_str(), &st)) << "a file was written for a refused member";
  }
}

// ---- The tools write, the library reads ----

// What a tool's archive holds: the source files, one member "-" with the contents of
// stdin.txt, or both.
enum class Holds { kFiles, kStdin, kStdinAndFiles };

struct ToolCase {
  // Also names the archive and the output folder, so it must be unique in the table and usable as
  // a file name.
  const char *name;
  const char *command;  // run in the source folder; $A is the archive
  Holds holds;
};

// Run in the source folder, so member names are relative to it, and sorting fixes their order. In
// zip64 mode each member is written through a handle with force_zip64, which gives even small
// files Zip64 sizes.
const char *kPythonWriter = R"PY(
import os, sys, zipfile
mode, out = sys.argv[1], sys.argv[2]
method = zipfile.ZIP_STORED if mode == "stored" else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(out, "w", method) as z:
    for d, _, fs in sorted(os.walk(".")):
        for f in sorted(fs):
            p = os.path.relpath(os.path.join(d, f))
            if mode == "zip64":
                with open(p, "rb") as src, z.open(zipfile.ZipInfo.from_file(p, p), "w", force_zip64=True) as dst:
                    dst.write(src.read())
            else:
                z.write(p, p)
)PY";

// The commands pack "." in the source folder, while the archives, stdin.txt and writer.py lie one
// level up and so stay out of the archive. In the stub case the recorded offsets are 1234 too
// small: the first member, recorded at 0, starts at byte 1234, and the reader has to make up the
// difference.
constexpr ToolCase kToolCases[] = {
    {"zip_with_directories", "zip -q -r $A .", Holds::kFiles},
    {"zip_without_directories", "zip -q -r -D $A .", Holds::kFiles},
    {"zip_stored", "zip -q -r -0 $A .", Holds::kFiles},
    {"zip_level9", "zip -q -r -9 $A .", Holds::kFiles},
    {"zip_forced_zip64", "zip -q -r -fz $A .", Holds::kFiles},
    {"zip_from_stdin", "zip -q $A - < ../stdin.txt", Holds::kStdin},
    {"zip_from_stdin_zip64", "zip -q -fz $A - < ../stdin.txt", Holds::kStdin},
    {"zip_from_stdin_then_files", "zip -q $A - < ../stdin.txt && zip -q -r $A .", Holds::kStdinAndFiles},
    // A self-extractor stub of random bytes in front, offsets not adjusted.
    {"zip_with_stub", "zip -q -r ../stub_inner.zip . && (head -c 1234 /dev/urandom; cat ../stub_inner.zip) > $A",
     Holds::kFiles},
    {"python_stored", "python3 ../writer.py stored $A", Holds::kFiles},
    {"python_deflated", "python3 ../writer.py deflated $A", Holds::kFiles},
    {"python_forced_zip64", "python3 ../writer.py zip64 $A", Holds::kFiles},
    {"7z_deflate", "7z a -tzip -bd -y $A . >/dev/null", Holds::kFiles},
    {"7z_stored", "7z a -tzip -mx=0 -bd -y $A . >/dev/null", Holds::kFiles},
    {"bsdtar", "bsdtar --format zip -cf $A .", Holds::kFiles},
    {"bsdtar_stored", "bsdtar --format zip --options zip:compression=store -cf $A .", Holds::kFiles},
};

TEST_F(InteropTest, ArchivesOfOtherToolsReadAndExtractExactly) {
  // Seeds 0 to 5 give each kind of data twice, counting the input for stdin. The level and comment
  // are not used here, since the tools do the packing.
  const std::vector<SourceFile> files = {
      {"text.txt", MakeData(30000, 0), 0, ""},
      {"random.bin", MakeData(70000, 1), 0, ""},
      {"runs.dat", MakeData(300000, 2), 0, ""},
      {"empty.txt", "", 0, ""},
      {"sub/nested/inner.txt", MakeData(5000, 3), 0, ""},
      {"sub/other.bin", MakeData(3000, 4), 0, ""},
  };
  const std::string src = WriteSources(files);
  WriteFile(dir + "/writer.py", kPythonWriter);
  const Bytes stdinData = MakeData(50000, 5);
  WriteFile(dir + "/stdin.txt", stdinData);

  for (const ToolCase &c : kToolCases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir + "/" + c.name + ".zip";
    std::string command = c.command;
    // Replaces every $A, since a command may name the archive twice, as zip_from_stdin_then_files
    // does.
    for (size_t at = command.find("$A"); at != std::string::npos; at = command.find("$A", at))
      command.replace(at, 2, Quote(archive));
    std::string out;
    ASSERT_EQ(0, Shell("cd " + Quote(src) + " && " + command, &out)) << command << "\n" << out;

    std::map<std::string, Listed> read;
    std::string detail;
    const std::string target = dir + "/out_" + c.name;
    const int32_t result = ExtractWithLibrary(archive, target, &read, &detail);
    const Listing py = ListWithPython(archive, dir);
    // Extract counts directory entries too, so the number to expect comes from Python's listing
    // and not from `files`, which has no directories.
    EXPECT_EQ(static_cast<int32_t>(py.members.size()), result) << detail;
    // The library lists what Python lists (directory entries included).
    EXPECT_EQ(py.members.size(), read.size());
    for (const auto &[name, m] : py.members) {
      auto r = read.find(name);
      ASSERT_NE(r, read.end()) << name << " is not in the library's list";
      EXPECT_EQ(m.size, r->second.size) << name;
      EXPECT_EQ(m.crc, r->second.crc) << name;
    }
    if (c.holds != Holds::kFiles) {
      EXPECT_EQ(stdinData, ReadFile(target + "/-"));
    }
    // This archive holds only the member "-", so there are no source files to compare.
    if (c.holds == Holds::kStdin) continue;
    for (const SourceFile &f : files) EXPECT_EQ(f.data, ReadFile(target + "/" + f.name)) << f.name;
  }
}

}  // namespace
