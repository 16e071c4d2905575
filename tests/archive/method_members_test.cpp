// Members of the methods beyond deflate (bzip2, LZMA, XZ, Zstandard) in archives: streams
// made by the formats' own tools (Python's bz2 and lzma modules, the zstd and 7z programs)
// extract and test byte-exact; archives the library writes carry the method, its flag bits
// and the version needed in both headers, and keep them when rewritten; damaged streams
// (a flipped byte, a cut stream, a declared size larger than the data, a bomb) are refused
// with the member's status and message, and leave no file.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "engines/method_engines.h"
#include "zip_builder.h"

namespace {

using namespace kvarchive_test;
using kvzipbuild::Member;

struct Method {
  uint16_t number;
  const char *name;        // as the stream error message names the format
  const char *tool;        // the program the packer needs
  const char *packer;      // shell text: packs the file "plain" into the file "packed"
  uint16_t flags;          // general purpose flags of a member the packer's stream fits
  uint16_t versionNeeded;  // what the library writes for the method
};

const Method kMethods[] = {
    {12, "bzip2", "python3",
     "python3 -c \"import bz2,sys;sys.stdout.buffer.write(bz2.compress(open('plain','rb').read()))\" >packed", 0, 46},
    // The ZIP form of LZMA: version 9.4, properties size 5, the properties, the raw stream
    // with its end marker (flag bit 1), as Python's zipfile writes it.
    {14, "LZMA", "python3",
     "python3 -c \"import lzma,struct,sys\n"
     "f=[{'id':lzma.FILTER_LZMA1}]\n"
     "p=lzma._encode_filter_properties(f[0])\n"
     "d=open('plain','rb').read()\n"
     "sys.stdout.buffer.write(struct.pack('<BBH',9,4,len(p))+p+lzma.compress(d,format=lzma.FORMAT_RAW,filters=f))\" "
     ">packed",
     2, 63},
    {95, "XZ", "xz", "xz -c plain >packed", 0, 63},
    {93, "Zstandard", "zstd", "zstd -q -c plain >packed", 0, 63},
};

// Text of `size` bytes that every method shrinks a good deal, with enough variety that a
// damaged stream does not come out right by chance.
std::string Plain(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "line " + std::to_string(line) + " of " + std::to_string(line * 7919 % 104729) + " words\n";
  text.resize(size);
  return text;
}

// `data` packed by the method's own tool; empty when the tool is missing.
std::string Packed(const Method &method, const std::string &data) {
  if (!kvtest::HaveTool(method.tool)) return std::string();
  WriteFile("plain", data);
  std::string output;
  EXPECT_EQ(0, Shell(method.packer, &output)) << output;
  return ReadFile("packed");
}

// The list every case reads with: deflate, copy and the other methods.
std::unique_ptr<KVEntryList> MethodList() {
  return std::make_unique<KVEntryList>(nullptr, KVMakeMethodDecompressToolKit());
}

// Extracts (or tests) every member of `archive` into the current folder; each member's
// "name|code|detail", then the operation's result.
std::vector<std::string> Expand(const std::string &archive, bool test = false) {
  return ExpandWith(*MethodList(), archive, test);
}

// A member named plain.txt of `method` holding `data`, its stream `packed`.
Member MethodMember(const Method &method, const std::string &data, const std::string &packed) {
  Member member;
  member.name = "plain.txt";
  member.data = data;
  member.method = method.number;
  member.flags = method.flags;
  member.payload = packed;
  return member;
}

class MethodMembersTest : public ArchiveFolderTest {};

// Streams of the formats' own tools extract and test byte-exact, as do those of 7-Zip's
// LZMA member without an end marker (flag bit 1 clear), which stops at the declared size.
TEST_F(MethodMembersTest, StreamsMadeByTheFormatsOwnToolsExtractByteExact) {
  const std::string data = Plain(300000);
  for (const Method &method : kMethods) {
    SCOPED_TRACE(method.name);
    if (!KVMethodDecompressor::Serves(method.number)) {
      std::cout << "[ SKIPPED  ] this build does not serve " << method.name << "\n";
      continue;
    }
    const std::string packed = Packed(method, data);
    if (packed.empty()) {
      std::cout << "[ SKIPPED  ] no " << method.tool << " here\n";
      continue;
    }
    WriteFile("m.zip", kvzipbuild::BuildZip({MethodMember(method, data, packed), kvzipbuild::Stored("after", "after")}).bytes);
    fs::remove_all("out");
    fs::create_directories("out");
    fs::current_path("out");
    const std::vector<std::string> seen = Expand("../m.zip");
    EXPECT_EQ((std::vector<std::string>{"plain.txt|0|No errors", "after|0|No errors", "result 2"}), seen);
    EXPECT_TRUE(ReadFile("plain.txt") == data);
    EXPECT_EQ("result 2", Expand("../m.zip", true).back());
    fs::current_path(folder);
  }

  if (!KVMethodDecompressor::Serves(14) || !kvtest::HaveTool("7z")) {
    std::cout << "[ SKIPPED  ] no LZMA or no 7z: the member without an end marker\n";
    return;
  }
  WriteFile("plain.txt", data);
  std::string output;
  ASSERT_EQ(0, Shell("7z a -tzip -mm=LZMA:eos=off -bd -bso0 -bsp0 noeos.zip plain.txt", &output)) << output;
  std::unique_ptr<KVEntryList> list = MethodList();
  KVPkArchive zip("noeos.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get()));
  ASSERT_EQ(0, list->GetFirstEntry()->GetFormatFlags() & 2) << "7z wrote an end marker after all";
  fs::create_directories("noeos");
  fs::current_path("noeos");
  EXPECT_EQ((std::vector<std::string>{"plain.txt|0|No errors", "result 1"}), Expand("../noeos.zip"));
  EXPECT_TRUE(ReadFile("plain.txt") == data);
  fs::current_path(folder);
}

// What the library writes: the method, the LZMA end-marker bit and the version needed in
// the local header and the directory record; unzip and zipfile read the records, and a
// rewrite (a member deleted beside it) keeps all of it and the member still expands.
TEST_F(MethodMembersTest, WrittenMembersCarryMethodFlagsAndVersionAndKeepThemWhenRewritten) {
  const std::string data = Plain(200000);
  WriteFile("plain.txt", data);
  WriteFile("other.txt", "other");
  for (const Method &method : kMethods) {
    SCOPED_TRACE(method.name);
    if (!KVMethodCompressor::Serves(method.number)) continue;
    fs::remove("w.zip");
    {
      auto list = std::make_unique<KVEntryList>(nullptr, KVMakeMethodCompressToolKit(method.number, KV_DEFAULT));
      AddFile(*list, "plain.txt");
      AddFile(*list, "other.txt");
      KVPkArchive zip("w.zip");
      ASSERT_EQ(2, zip.Create(list.get())) << StatusText(zip.GetStatus());
    }
    auto headers = [&](const std::string &bytes) {
      // The first local header, and the first directory record (found by its signature).
      const size_t record = bytes.find(std::string("PK\1\2", 4));
      EXPECT_NE(std::string::npos, record);
      auto get16 = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(bytes[at])) |
                                           static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 8; };
      return std::to_string(get16(4)) + " " + std::to_string(get16(6) & 6) + " " + std::to_string(get16(8)) + " / " +
             std::to_string(get16(record + 6)) + " " + std::to_string(get16(record + 8) & 6) + " " +
             std::to_string(get16(record + 10));
    };
    const std::string expected = std::to_string(method.versionNeeded) + " " + std::to_string(method.flags) + " " +
                                 std::to_string(method.number);
    EXPECT_EQ(expected + " / " + expected, headers(ReadFile("w.zip")));
    std::string output;
    Shell("python3 -c \"import zipfile;print([(i.filename,i.compress_type,i.extract_version) for i in "
          "zipfile.ZipFile('w.zip').infolist()])\"",
          &output);
    EXPECT_NE(std::string::npos, output.find("('plain.txt', " + std::to_string(method.number) + ", " +
                                              std::to_string(method.versionNeeded) + ")"))
        << output;

    // Delete other.txt: plain.txt is copied as it was.
    {
      auto list = std::make_unique<KVEntryList>(nullptr, KVMakeMethodCompressToolKit(8, KV_DEFAULT));
      KVPkArchive zip("w.zip");
      ASSERT_EQ(0, zip.ReadDirectory(list.get()));
      list->ClearMarks("plain.txt");  // plain.txt stays, other.txt goes
      KVPkArchive destination("");
      ASSERT_GE(zip.Delete(list.get(), &destination), 0) << StatusText(zip.GetStatus());
    }
    EXPECT_EQ(expected + " / " + expected, headers(ReadFile("w.zip")));
    fs::create_directories("back");
    fs::current_path("back");
    EXPECT_EQ((std::vector<std::string>{"plain.txt|0|No errors", "result 1"}), Expand("../w.zip"));
    EXPECT_TRUE(ReadFile("plain.txt") == data);
    fs::current_path(folder);
    fs::remove_all("back");
  }
}

// Damaged streams of each method: the member's status and message, nothing left on disk
// (a CRC mismatch of a member of its full size excepted, as for deflate), and the members
// after it still extracted.
TEST_F(MethodMembersTest, DamagedStreamsAreRefusedWithTheirReason) {
  const std::string data = Plain(200000);
  // 10 MB of zeros packed, declared as 10 KiB.
  const std::string zeros(10 * 1000 * 1000, '\0');
  for (const Method &method : kMethods) {
    SCOPED_TRACE(method.name);
    if (!KVMethodDecompressor::Serves(method.number)) continue;
    const std::string packed = Packed(method, data);
    if (packed.empty()) continue;
    const std::string bomb = Packed(method, zeros);
    const std::string streamError = std::string("Error in ") + method.name + " stream of plain.txt";

    struct Damage {
      const char *what;
      Member member;
      std::vector<std::string> allowed;  // the member's detail is one of these (a prefix)
    };
    std::vector<Damage> damages;
    {
      Member flipped = MethodMember(method, data, packed);
      flipped.payload->at(flipped.payload->size() / 2) ^= 0x55;
      // LZMA has no check of its own: a flipped byte may decode to other bytes.
      damages.push_back({"a flipped byte", flipped, {streamError, "CRC32 was supposed to be", "Not extracted"}});
    }
    {
      Member cut = MethodMember(method, data, packed);
      cut.payload->resize(cut.payload->size() / 2);
      damages.push_back({"a cut stream", cut, {"Not extracted, the data end before the member's size", streamError}});
    }
    {
      Member longer = MethodMember(method, data, packed);
      longer.uncompressedSize = static_cast<uint32_t>(data.size() + 1000);
      damages.push_back({"a declared size larger than the data", longer,
                         {"Not extracted, it expands to 200000 bytes where its directory record declares 201000",
                          "Not extracted, the data end before the member's size (200000 of 201000 bytes)"}});
    }
    {
      Member bombed = MethodMember(method, zeros, bomb);
      bombed.uncompressedSize = 10240;
      bombed.crc = kvzipbuild::Crc32(std::string(10240, '\0'));
      damages.push_back({"a bomb", bombed, {"Not extracted, it expands past the 10240 bytes its directory record declares"}});
    }

    for (const Damage &damage : damages) {
      SCOPED_TRACE(damage.what);
      WriteFile("d.zip", kvzipbuild::BuildZip({damage.member, kvzipbuild::Stored("after", "after")}).bytes);
      for (const bool test : {false, true}) {
        SCOPED_TRACE(test ? "Test" : "Extract");
        fs::remove_all("out");
        fs::create_directories("out");
        fs::current_path("out");
        const std::vector<std::string> seen = Expand("../d.zip", test);
        ASSERT_EQ(3u, seen.size());
        const std::string &first = seen[0];
        bool matched = false;
        for (const std::string &allowed : damage.allowed)
          matched = matched || first.find("|" + allowed) != std::string::npos;
        EXPECT_TRUE(matched) << first;
        EXPECT_EQ(std::string::npos, first.find("|0|")) << first;
        EXPECT_EQ("after|0|No errors", seen[1]);
        EXPECT_EQ(0u, seen[2].find("result -")) << seen[2];
        if (!test && first.find("CRC32 was supposed") == std::string::npos) {
          EXPECT_FALSE(fs::exists("plain.txt")) << first;
        }
        fs::current_path(folder);
      }
    }
  }
}

}  // namespace
