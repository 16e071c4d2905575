// kvzip and the compression methods beyond deflate: archives that 7z, Python's zipfile and
// kvzip itself write with bzip2, LZMA, XZ, Zstandard, PPMd and Deflate64, read by kvzip
// (listed, tested, extracted byte for byte) and, for kvzip's own, by the peers that read the
// method; the commands that change an archive on members of those methods; and damaged
// members of each method through the tool.
//
// What the peers here read (7-Zip 26, Python 3.11's zipfile, bsdtar 3.6), found by trying:
//   7z      reads and writes bzip2, LZMA, XZ, PPMd and Deflate64; reads Zstandard but does
//           not write it into a zip (-mm=Zstd is refused), so a Zstandard member from
//           outside is a frame of the zstd tool put into a zip by hand;
//   zipfile reads and writes bzip2 and LZMA only (XZ, Zstandard, PPMd, Deflate64: "That
//           compression method is not supported");
//   bsdtar  reads bzip2, LZMA, XZ, Zstandard and PPMd, not Deflate64;
//   unzip   (Info-ZIP 6.0) reads bzip2 only, so it judges none of these rows.
// Each method is expected as this build serves it (kvzip --help names the methods): a
// method the build lacks gives the "skipped" message instead of the member, and -Z of it
// is a usage error.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kvzip_runner.h"

namespace kvtest {
namespace {

class KvzipMethodsTest : public KvzipTest {
 protected:
  // Whether `method` (a -Z name) is among those that `kvzip --help` says this build serves.
  bool Serves(const std::string &method) const {
    const std::string help = Run("kvzip --help").out;
    const std::string::size_type at = help.find("this build serves ");
    if (at == std::string::npos) return false;
    const std::string::size_type from = at + std::string("this build serves ").size();
    const std::string list = help.substr(from, help.find('\n', from) - from) + ",";
    return list.find(method + ",") != std::string::npos;
  }
};

// The files every archive of the table holds, below the folder "src".
const std::vector<std::string> kFiles = {"text.txt", "noise.bin", "sub/small.txt", "empty.txt"};

// The name by which messages call the method of a -Z name.
std::string MessageName(const std::string &zName) {
  if (zName == "bzip2") return "bzip2";
  if (zName == "lzma") return "LZMA";
  if (zName == "xz") return "XZ";
  if (zName == "zstd") return "Zstandard";
  return zName;
}

enum Peer : unsigned { kNone = 0, kSevenZip = 1, kZipfile = 2, kBsdtar = 4 };

struct MakerCase {
  const char *maker;      // what the row is
  const char *make;       // run in "src": writes ../m.zip of kFiles
  const char *zName;      // the -Z name of the method whose build serving decides the row
  const char *listName;   // the Method column of list -v for text.txt
  const char *unread;     // for a method no build reads: its name in the skipped message
  unsigned peers;         // the peers that judge the archive (kvzip's own archives)
  // kvzip's own archives: text.txt's directory record as zipfile reads it, "METHOD VERSION
  // LZMA-FLAG" (the method, the version needed to extract, flag bit 1).
  const char *record = nullptr;
};

// A zip of kFiles as Python writes it with `constant` (a zipfile constant).
#define KV_ZIPFILE_MAKER(constant)                                                           \
  "python3 -c 'import zipfile\n"                                                           \
  "z = zipfile.ZipFile(\"../m.zip\", \"w\", zipfile." constant ")\n"                     \
  "for n in (\"text.txt\", \"noise.bin\", \"sub/small.txt\", \"empty.txt\"): z.write(n)\n" \
  "z.close()'"

// A zip of text.txt alone whose member is a frame of the zstd tool, method 93, written with
// struct as APPNOTE lays it out (version needed 63, no data descriptor).
constexpr char kZstdFrameMaker[] =
    "zstd -q -19 -c text.txt > ../frame.zst && python3 -c 'import struct, zlib\n"
    "d = open(\"text.txt\", \"rb\").read(); c = open(\"../frame.zst\", \"rb\").read(); n = b\"text.txt\"\n"
    "crc = zlib.crc32(d)\n"
    "lh = struct.pack(\"<IHHHHHIIIHH\", 0x04034b50, 63, 0, 93, 0, 0x21, crc, len(c), len(d), len(n), 0) + n\n"
    "cd = struct.pack(\"<IHHHHHHIIIHHHHHII\", 0x02014b50, 63, 63, 0, 93, 0, 0x21, crc, len(c), len(d),\n"
    "                 len(n), 0, 0, 0, 0, 0, 0) + n\n"
    "end = struct.pack(\"<IHHHHIIH\", 0x06054b50, 0, 0, 1, 1, len(cd), len(lh) + len(c), 0)\n"
    "open(\"../m.zip\", \"wb\").write(lh + c + cd + end)'";

constexpr char kFileList[] = " text.txt noise.bin sub/small.txt empty.txt";

const MakerCase kMakerCases[] = {
    {"7z BZip2", "7z a -tzip -mm=BZip2 -bso0 ../m.zip text.txt noise.bin sub empty.txt", "bzip2", "BZip2", nullptr, kNone},
    {"7z LZMA", "7z a -tzip -mm=LZMA -bso0 ../m.zip text.txt noise.bin sub empty.txt", "lzma", "LZMA", nullptr, kNone},
    // Without the end marker (flag bit 1 clear) the stream ends at the member's size.
    {"7z LZMA eos=off", "7z a -tzip -mm=LZMA:eos=off -bso0 ../m.zip text.txt noise.bin sub empty.txt", "lzma", "LZMA",
     nullptr, kNone},
    {"7z XZ", "7z a -tzip -mm=XZ -bso0 ../m.zip text.txt noise.bin sub empty.txt", "xz", "XZ", nullptr, kNone},
    {"7z PPMd", "7z a -tzip -mm=PPMd -bso0 ../m.zip text.txt noise.bin sub empty.txt", nullptr, "PPMd", "PPMd", kNone},
    {"7z Deflate64", "7z a -tzip -mm=Deflate64 -bso0 ../m.zip text.txt noise.bin sub empty.txt", nullptr, "Def64",
     "Deflate64", kNone},
    {"zipfile ZIP_BZIP2", KV_ZIPFILE_MAKER("ZIP_BZIP2"), "bzip2", "BZip2", nullptr, kNone},
    {"zipfile ZIP_LZMA", KV_ZIPFILE_MAKER("ZIP_LZMA"), "lzma", "LZMA", nullptr, kNone},
    {"zstd frame", kZstdFrameMaker, "zstd", "Zstd", nullptr, kNone},
    // kvzip's own: zipfile judges only bzip2 and LZMA, as it reads no other of them.
    {"kvzip -Z bzip2", "kvzip create ../m.zip -Z bzip2", "bzip2", "BZip2", nullptr, kSevenZip | kZipfile | kBsdtar, "12 46 0"},
    {"kvzip -Z bzip2 -1", "kvzip create ../m.zip -1 -Z bzip2", "bzip2", "BZip2", nullptr, kSevenZip | kZipfile | kBsdtar, "12 46 0"},
    {"kvzip -Z lzma", "kvzip create ../m.zip -Z lzma", "lzma", "LZMA", nullptr, kSevenZip | kZipfile | kBsdtar, "14 63 2"},
    {"kvzip -Z xz -9", "kvzip create ../m.zip -9 -Z xz", "xz", "XZ", nullptr, kSevenZip | kBsdtar, "95 63 0"},
    {"kvzip -Z xz", "kvzip create ../m.zip -Z xz", "xz", "XZ", nullptr, kSevenZip | kBsdtar, "95 63 0"},
    {"kvzip -Z zstd", "kvzip create ../m.zip -Z zstd", "zstd", "Zstd", nullptr, kSevenZip | kBsdtar, "93 63 0"},
    {"kvzip -Z zstd -9", "kvzip create ../m.zip -Zzstd -9", "zstd", "Zstd", nullptr, kSevenZip | kBsdtar, "93 63 0"},
    {"kvzip -Z store", "kvzip create ../m.zip -Z store", "store", "Stored", nullptr,
     kSevenZip | kZipfile | kBsdtar, "0 20 0"},
    {"kvzip -Z lzma -0", "kvzip create ../m.zip -0 -Z lzma", "lzma", "Stored", nullptr,
     kSevenZip | kZipfile | kBsdtar, "0 20 0"},
    {"kvzip -Z deflate -9", "kvzip create ../m.zip -Z deflate -9", "deflate", "Defl:X", nullptr,
     kSevenZip | kZipfile | kBsdtar, "8 20 2"},
};

// The Method column of `member`'s line in a listing of kvzip list -v.
std::string MethodColumn(const std::string &listing, const std::string &member) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> parts = SplitFields(line, 9);
    if (parts.size() == 10 && parts[9] == member) return parts[1];
  }
  return "";
}

TEST_F(KvzipMethodsTest, ArchivesOfEveryMakerAreReadByKvzipAndKvzipsByThePeersThatReadTheMethod) {
  WriteFile(Path("src/text.txt"), SomeText(200000, 31));
  WriteFile(Path("src/noise.bin"), RandomBytes(30000, 32));
  WriteFile(Path("src/sub/small.txt"), SomeText(3000, 33));
  WriteFile(Path("src/empty.txt"), "");
  for (const MakerCase &c : kMakerCases) {
    SCOPED_TRACE(c.maker);
    Run("rm -rf m.zip out peer");
    const bool kvzipMaker = std::string(c.make).rfind("kvzip ", 0) == 0;
    const bool served = c.zName != nullptr && Serves(c.zName);
    std::string make = c.make;
    if (kvzipMaker) make += kFileList;
    const RunResult made = Run("cd src && " + make);
    if (kvzipMaker && !served) {
      EXPECT_EQ(2, made.status) << made.err;
      EXPECT_NE(std::string::npos, made.err.find("this build does not serve")) << made.err;
      EXPECT_FALSE(FileExists(Path("m.zip")));
      continue;
    }
    ASSERT_EQ(0, made.status) << made.err;
    const bool zstdFrame = std::string(c.make) == kZstdFrameMaker;
    const std::vector<std::string> files = zstdFrame ? std::vector<std::string>{"text.txt"} : kFiles;

    const RunResult listed = Run("kvzip list -v m.zip");
    ASSERT_EQ(0, listed.status) << listed.err;
    EXPECT_EQ(c.listName, MethodColumn(listed.out, "text.txt")) << listed.out;

    if (c.record != nullptr) {
      const RunResult record = Run(
          "python3 -c 'import zipfile; i = zipfile.ZipFile(\"m.zip\").getinfo(\"text.txt\"); "
          "print(i.compress_type, i.extract_version, i.flag_bits & 2)'");
      EXPECT_EQ(std::string(c.record) + "\n", record.out) << record.err;
    }

    const RunResult tested = Run("kvzip test m.zip");
    const RunResult extracted = Run("kvzip extract m.zip -d out");
    if (served) {
      EXPECT_EQ(0, tested.status) << tested.out << tested.err;
      EXPECT_EQ(0, extracted.status) << extracted.out << extracted.err;
      for (const std::string &name : files)
        EXPECT_EQ(ReadFile(Path("src/" + name)), ReadFile(Path("out/" + name))) << name;
      const RunResult piped = Run("kvzip extract -p m.zip text.txt");
      EXPECT_EQ(0, piped.status) << piped.err;
      EXPECT_TRUE(piped.out == ReadFile(Path("src/text.txt"))) << "-p writes the member's bytes";
    } else {
      // PPMd, Deflate64, or a method this build lacks: the member is named and left out.
      const std::string method = c.unread != nullptr ? c.unread : MessageName(c.zName);
      const std::string message = "text.txt: skipped: compressed with " + method + ", which this library does not read";
      EXPECT_EQ(1, tested.status) << tested.out << tested.err;
      EXPECT_NE(std::string::npos, tested.err.find(message)) << tested.err;
      EXPECT_EQ(1, extracted.status) << extracted.err;
      EXPECT_NE(std::string::npos, extracted.err.find(message)) << extracted.err;
      EXPECT_FALSE(FileExists(Path("out/text.txt")));
    }

    if (c.peers & kSevenZip) {
      const RunResult judged = Run("7z t m.zip");
      EXPECT_EQ(0, judged.status) << judged.out << judged.err;
      Run("7z x -bso0 -opeer/7z m.zip");
      for (const std::string &name : files)
        EXPECT_EQ(ReadFile(Path("src/" + name)), ReadFile(Path("peer/7z/" + name))) << "7z: " << name;
    }
    if (c.peers & kZipfile) {
      EXPECT_EQ("", ZipfileComplaint(Path("m.zip")));
      Run("python3 -c 'import zipfile; zipfile.ZipFile(\"m.zip\").extractall(\"peer/py\")'");
      for (const std::string &name : files)
        EXPECT_EQ(ReadFile(Path("src/" + name)), ReadFile(Path("peer/py/" + name))) << "zipfile: " << name;
    }
    if (c.peers & kBsdtar) {
      const RunResult judged = Run("mkdir -p peer/bsdtar && bsdtar -xf m.zip -C peer/bsdtar");
      EXPECT_EQ(0, judged.status) << judged.err;
      for (const std::string &name : files)
        EXPECT_EQ(ReadFile(Path("src/" + name)), ReadFile(Path("peer/bsdtar/" + name))) << "bsdtar: " << name;
    }
  }
}

// Append, update, delete and comment on an archive that holds a member of every method the
// build serves: the members copied are left as they are, and kvzip and 7z read every one.
TEST_F(KvzipMethodsTest, AppendUpdateDeleteAndCommentKeepMembersOfEveryMethod) {
  std::vector<std::string> methods;
  for (const char *method : {"bzip2", "lzma", "xz", "zstd"})
    if (Serves(method)) methods.push_back(method);
  for (const std::string &method : methods) WriteFile(Path(method + ".txt"), SomeText(40000, 40 + method.size()));
  WriteFile(Path("gone.txt"), SomeText(5000, 50));
  ASSERT_EQ(0, Run("kvzip create m.zip gone.txt").status);
  for (const std::string &method : methods) {
    const RunResult appended = Run("kvzip append m.zip -Z " + method + " " + method + ".txt");
    ASSERT_EQ(0, appended.status) << appended.err;
  }
  // A newer file replaces its member with the method of the run; the others are copied.
  if (!methods.empty()) {
    WriteFile(Path(methods[0] + ".txt"), SomeText(30000, 60));
    Run("touch -d '2099-01-01' " + methods[0] + ".txt");
    const RunResult updated = Run("kvzip append -u m.zip -Z " + methods.back() + " *.txt");
    EXPECT_EQ(0, updated.status) << updated.err;
  }
  const RunResult deleted = Run("kvzip delete m.zip gone.txt");
  EXPECT_EQ(0, deleted.status) << deleted.err;
  const RunResult commented = Run("kvzip comment m.zip -z 'every method'");
  EXPECT_EQ(0, commented.status) << commented.err;

  const std::string listing = Run("kvzip list -v m.zip").out;
  EXPECT_EQ("", MethodColumn(listing, "gone.txt")) << listing;
  for (size_t k = 1; k < methods.size(); ++k) {
    const std::string expected = methods[k] == "bzip2" ? "BZip2" : methods[k] == "lzma" ? "LZMA"
                                 : methods[k] == "xz"  ? "XZ"    : "Zstd";
    EXPECT_EQ(expected, MethodColumn(listing, methods[k] + ".txt")) << listing;
  }
  EXPECT_NE(std::string::npos, listing.find("Comment: every method")) << listing;
  const RunResult tested = Run("kvzip test m.zip");
  EXPECT_EQ(0, tested.status) << tested.out << tested.err;
  const RunResult judged = Run("7z t m.zip");
  EXPECT_EQ(0, judged.status) << judged.out;
  ASSERT_EQ(0, Run("kvzip extract m.zip -d out").status);
  for (const std::string &method : methods)
    EXPECT_EQ(ReadFile(Path(method + ".txt")), ReadFile(Path("out/" + method + ".txt"))) << method;
}

uint32_t Get32(const std::string &bytes, size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

void Set32(std::string &bytes, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
}

// The damage done to the one member of an archive.
enum class Damage { kFlippedByte, kCut, kDeclaredLarger, kBomb };

struct DamageCase {
  Damage damage;
  const char *what;
  // What the tool says of the member: one of these (how a damaged stream shows depends on
  // the method: its own check, the end of its data, or the CRC-32).
  std::vector<std::string> messages;
};

// A one-member archive made by kvzip, damaged in the data or in the sizes of both its local
// header and its directory record: extract and test name the member and why, exit 1, and
// leave no file of it.
TEST_F(KvzipMethodsTest, DamagedMembersOfEveryMethodAreRefusedAndLeaveNothing) {
  const DamageCase kCases[] = {
      {Damage::kFlippedByte, "a flipped byte in the data", {"stream of text.txt", "CRC", "declares"}},
      {Damage::kCut, "the data cut to half", {"stream of text.txt", "data end before", "declares"}},
      {Damage::kDeclaredLarger, "a declared size 1000 bytes larger", {"where its directory record declares"}},
      {Damage::kBomb, "4 MiB of zeros declared as 1000 bytes", {"expands past the 1000 bytes"}},
  };
  WriteFile(Path("src/text.txt"), SomeText(60000, 70));
  WriteFile(Path("zeros/text.txt"), std::string(4 << 20, '\0'));
  for (const char *method : {"bzip2", "lzma", "xz", "zstd"}) {
    if (!Serves(method)) continue;
    for (const DamageCase &c : kCases) {
      SCOPED_TRACE(std::string(method) + ": " + c.what);
      Run("rm -rf m.zip out");
      const std::string source = c.damage == Damage::kBomb ? "zeros" : "src";
      ASSERT_EQ(0, Run("cd " + source + " && kvzip create ../m.zip -Z " + std::string(method) + " text.txt").status);
      std::string bytes = ReadFile(Path("m.zip"));
      const size_t central = bytes.find(std::string("PK\1\2", 4));
      ASSERT_NE(std::string::npos, central);
      const uint32_t compressed = Get32(bytes, 18), size = Get32(bytes, 22);
      const size_t data = 30 + (static_cast<unsigned char>(bytes[26]) | static_cast<unsigned char>(bytes[27]) << 8) +
                          (static_cast<unsigned char>(bytes[28]) | static_cast<unsigned char>(bytes[29]) << 8);
      switch (c.damage) {
        case Damage::kFlippedByte:
          bytes[data + compressed / 2] = static_cast<char>(bytes[data + compressed / 2] ^ 0x55);
          break;
        case Damage::kCut:
          Set32(bytes, 18, compressed / 2);
          Set32(bytes, central + 20, compressed / 2);
          break;
        case Damage::kDeclaredLarger:
          Set32(bytes, 22, size + 1000);
          Set32(bytes, central + 24, size + 1000);
          break;
        case Damage::kBomb:
          Set32(bytes, 22, 1000);
          Set32(bytes, central + 24, 1000);
          break;
      }
      ASSERT_TRUE(WriteFile(Path("m.zip"), bytes));
      for (const char *command : {"kvzip test m.zip", "kvzip extract m.zip -d out"}) {
        const RunResult result = Run(command);
        EXPECT_EQ(1, result.status) << command << "\n" << result.out << result.err;
        bool named = false;
        for (const std::string &message : c.messages) named |= result.err.find(message) != std::string::npos;
        EXPECT_TRUE(named && result.err.find("text.txt") != std::string::npos) << command << "\n" << result.err;
      }
      EXPECT_FALSE(FileExists(Path("out/text.txt")));
    }
  }
}

// -Z takes the methods by name; any other name, and one this build lacks, is a usage error
// that names the methods served.
TEST_F(KvzipMethodsTest, AnUnknownMethodIsAUsageErrorThatNamesTheServedOnes) {
  WriteFile(Path("a.txt"), SomeText(1000, 80));
  for (const char *arguments : {"-Z ppmd", "-Z Deflate", "-Z deflate64", "-Z ''", "-Z"}) {
    SCOPED_TRACE(arguments);
    const RunResult result = Run(std::string("kvzip create m.zip a.txt ") + arguments);
    EXPECT_EQ(2, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(std::string(arguments) == "-Z" ? "needs a value" : "this build serves store, deflate"))
        << result.err;
    EXPECT_FALSE(FileExists(Path("m.zip")));
  }
  const RunResult notKnown = Run("kvzip list m.zip -Z bzip2");
  EXPECT_EQ(2, notKnown.status);
  EXPECT_NE(std::string::npos, notKnown.err.find("option -Z is not known to 'list'")) << notKnown.err;
}

}  // namespace
}  // namespace kvtest
