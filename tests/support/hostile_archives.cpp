// hostile_archives.cpp - the hostile cases, made with the archive builder (zip_builder.h).
#include "hostile_archives.h"

#include <cstring>

namespace kvhostile {

const Bytes kGoodData = "the good member, which must always come out right\n";

Built TruncationBase() {
  Member a = Deflated("dir/first.txt", Bytes(3000, 'x') + "tail");
  a.comment = "first comment";
  Member b = Stored("second.txt", kGoodData);
  Layout l;
  l.comment = "archive comment";
  return BuildZip({a, b}, l);
}

std::vector<HostileCase> MakeHostileCases(const std::string &outsideAbs, const std::string &deepName) {
  std::vector<HostileCase> cases;
  auto add = [&](HostileCase c) { cases.push_back(std::move(c)); };
  auto withGood = [](std::vector<Member> bad) {
    std::vector<Member> all;
    all.push_back(Stored("good.txt", kGoodData));
    for (Member &m : bad) all.push_back(std::move(m));
    return all;
  };
  const std::pair<std::string, Bytes> good{"good.txt", kGoodData};
  std::string deepRel;
  for (int i = 0; i < 24; ++i) deepRel += "../";
  deepRel += deepName.substr(1);
  std::string deepBack = deepRel;
  for (char &c : deepBack)
    if (c == '/') c = '\\';
  std::string outsideBack = outsideAbs;
  for (char &c : outsideBack)
    if (c == '/') c = '\\';

  // Path traversal with slashes and with backslashes (which become slashes on disk).
  add({"traversal_slash",
       BuildZip(withGood({Stored("../evil_up1.txt", "evil"), Stored("sub/../../evil_up2.txt", "evil"),
                          Stored("../../../evil_up3.txt", "evil"), Stored(deepRel, "evil"),
                          Stored("a/b/../../../evil_mid.txt", "evil")}))
           .bytes,
       ReadExpect::kOk, ExtractExpect::kFails, 6, {good}, {}});
  add({"traversal_backslash",
       BuildZip(withGood({Stored("..\\evil_bs1.txt", "evil"), Stored("sub\\..\\..\\evil_bs2.txt", "evil"),
                          Stored("..\\..\\..\\evil_bs3.txt", "evil"), Stored(deepBack, "evil"),
                          Stored("a/..\\..\\evil_mixed.txt", "evil")}))
           .bytes,
       ReadExpect::kOk, ExtractExpect::kFails, 6, {good}, {}});
  add({"traversal_dotdot_only",
       BuildZip(withGood({Stored("..", "evil"), Stored("sub/..", "evil"), Stored("..\\", "evil")})).bytes,
       ReadExpect::kOk, ExtractExpect::kFails, 4, {good}, {}});
  // Absolute names, both separators.
  add({"absolute_slash",
       BuildZip(withGood({Stored(outsideAbs + "/evil_abs.txt", "evil"),
                          Stored("//" + outsideAbs.substr(1) + "/evil_abs2.txt", "evil")}))
           .bytes,
       ReadExpect::kOk, ExtractExpect::kFails, 3, {good}, {}});
  add({"absolute_backslash",
       BuildZip(withGood({Stored(outsideBack + "\\evil_absb.txt", "evil")})).bytes, ReadExpect::kOk,
       ExtractExpect::kFails, 2, {good}, {}});
  // Drive prefixes: refused, not written as a file called "C:evil".
  add({"drive_prefix",
       BuildZip(withGood({Stored("C:\\evil_drive1.txt", "evil"), Stored("c:evil_drive2.txt", "evil"),
                          Stored("Z:/evil_drive3.txt", "evil"), Stored("d:..\\evil_drive4.txt", "evil")}))
           .bytes,
       ReadExpect::kOk, ExtractExpect::kFails, 5, {good},
       {"C:\\evil_drive1.txt", "C:", "c:evil_drive2.txt", "Z:", "evil_drive1.txt", "evil_drive2.txt",
        "evil_drive3.txt", "d:..", "d:.."}});
  // A NUL inside a name: nothing may be written under the part before the NUL.
  add({"name_with_nul",
       BuildZip(withGood({Stored(Bytes("nul_a.txt\0../../evil_nul.txt", 28), "evil"),
                          Stored(Bytes("\0evil_lead.txt", 14), "evil")}))
           .bytes,
       ReadExpect::kAny, ExtractExpect::kFails, 3, {good}, {"nul_a.txt"}});
  // Two records pointing at the same compressed data: an overlap, refused.
  {
    Member a = Stored("overlap_a.txt", kGoodData);
    Member b = Stored("overlap_b.txt", kGoodData);
    b.writeLocal = false;
    b.offset = 0;
    Member c = Stored("after.txt", kGoodData);
    add({"overlapping_members", BuildZip({a, c, b}).bytes, ReadExpect::kOk, ExtractExpect::kFails, 3,
         {{"after.txt", kGoodData}}, {}, 1 << 20, {"overlap_a.txt", "overlap_b.txt"}});
  }
  {
    // The quoted-overlap bomb: many names over one deflated kernel.
    std::vector<Member> ms;
    std::vector<std::string> names;
    Member k = Deflated("kernel_0.txt", Bytes(200000, 'A'));
    ms.push_back(k);
    names.push_back(k.name);
    for (int i = 1; i < 50; ++i) {
      Member m = k;
      m.name = "kernel_" + std::to_string(i) + ".txt";
      m.writeLocal = false;
      m.offset = 0;
      ms.push_back(m);
      names.push_back(m.name);
    }
    add({"overlap_bomb", BuildZip(ms).bytes, ReadExpect::kOk, ExtractExpect::kFails, 50, {}, {}, 200000,
         names});
  }
  // A record whose compressed data runs into the central directory.
  {
    Member a = Stored("into_dir.txt", kGoodData);
    a.compressedSize = static_cast<uint32_t>(kGoodData.size() + 40);
    add({"data_overlaps_directory", BuildZip(withGood({a})).bytes, ReadExpect::kAny,
         ExtractExpect::kFails, 2, {good}, {}, static_cast<long long>(kGoodData.size())});
  }
  // Offsets past the end of the file.
  {
    Member a = Stored("past_end.txt", "evil");
    a.writeLocal = false;
    a.offset = 0x100000;
    Member b = Stored("way_past_end.txt", "evil");
    b.writeLocal = false;
    b.offset = 0x7FFFFFFF;
    Member c = Stored("negative_offset.txt", "evil");
    c.writeLocal = false;
    c.offset = 0xFFFFFFF0;
    add({"offsets_past_end", BuildZip(withGood({a, b, c})).bytes, ReadExpect::kAny, ExtractExpect::kFails,
         -1, {}, {"past_end.txt", "way_past_end.txt", "negative_offset.txt"}});
  }
  {
    Layout l;
    l.directoryOffset = 0x100000;
    add({"directory_offset_past_end", BuildZip({Stored("a.txt", "a")}, l).bytes, ReadExpect::kAny,
         ExtractExpect::kAny, -1, {}, {}});
    l.directoryOffset = 0xFFFFFF00;
    add({"directory_offset_negative", BuildZip({Stored("a.txt", "a")}, l).bytes, ReadExpect::kAny,
         ExtractExpect::kAny, -1, {}, {}});
  }
  {
    // The directory offset points at the end record itself: an empty directory.
    Built base = BuildZip({Stored("a.txt", "a")});
    Layout l;
    l.directoryOffset = base.endOffset;
    l.entries = 0;
    l.directorySize = 0;
    add({"directory_offset_at_end_record", BuildZip({Stored("a.txt", "a")}, l).bytes, ReadExpect::kAny,
         ExtractExpect::kOk, 0, {}, {"a.txt"}});
    // ... and at the middle of the end record.
    l.directoryOffset = base.endOffset + 4;
    add({"directory_offset_inside_end_record", BuildZip({Stored("a.txt", "a")}, l).bytes,
         ReadExpect::kAny, ExtractExpect::kAny, -1, {}, {}});
    // ... and at a local header.
    l.directoryOffset = 0;
    add({"directory_offset_at_local_header", BuildZip({Stored("a.txt", "a")}, l).bytes,
         ReadExpect::kAny, ExtractExpect::kAny, -1, {}, {}});
  }
  // Lengths of 65 535 (and the 32 768 edge) in the directory records.
  for (uint16_t len : {uint16_t(65535), uint16_t(32768)}) {
    const std::string n = std::to_string(len);
    Member a = Stored("len.txt", "x");
    a.nameLength = len;
    add({"name_length_" + n, BuildZip(withGood({a})).bytes, ReadExpect::kInvalid, ExtractExpect::kAny,
         -1, {}, {}});
    Member b = Stored("len.txt", "x");
    b.extraLength = len;
    add({"extra_length_" + n, BuildZip(withGood({b})).bytes, ReadExpect::kInvalid, ExtractExpect::kAny,
         -1, {}, {}});
    Member c = Stored("len.txt", "x");
    c.commentLength = len;
    add({"comment_length_" + n, BuildZip(withGood({c})).bytes, ReadExpect::kInvalid,
         ExtractExpect::kAny, -1, {}, {}});
    // With the bytes really there, so that a reader cannot fail by running out of file.
    Member d = Stored("len.txt", "x");
    d.centralExtra = Bytes(len, 'E');
    add({"extra_present_" + n, BuildZip(withGood({d})).bytes, ReadExpect::kInvalid,
         ExtractExpect::kAny, -1, {}, {}});
    Layout l;
    l.commentLength = len;
    add({"archive_comment_length_" + n, BuildZip({Stored("good.txt", kGoodData)}, l).bytes,
         ReadExpect::kInvalid, ExtractExpect::kAny, -1, {}, {}});
    // Local header lengths: the directory reads; extraction of that member must fail cleanly.
    Member e = Stored("local_len.txt", kGoodData);
    e.localExtraLength = len;
    add({"local_extra_length_" + n, BuildZip(withGood({e})).bytes, ReadExpect::kOk,
         ExtractExpect::kFails, 2, {good}, {}, static_cast<long long>(kGoodData.size())});
    Member f = Stored("local_len.txt", kGoodData);
    f.localNameLength = len;
    add({"local_name_length_" + n, BuildZip(withGood({f})).bytes, ReadExpect::kOk,
         ExtractExpect::kFails, 2, {good}, {}, static_cast<long long>(kGoodData.size())});
  }
  {
    // The largest lengths that are allowed: 32 767 bytes really present.
    Member a = Stored("long_comment.txt", kGoodData);
    a.comment = Bytes(32767, 'c');
    Layout l;
    l.comment = Bytes(32767, 'C');
    add({"lengths_32767", BuildZip(withGood({a}), l).bytes, ReadExpect::kOk, ExtractExpect::kOk, 2,
         {good, {"long_comment.txt", kGoodData}}, {}});
  }
  // Bad CRC: that member fails with KV_CRC_ERROR, the others come out.
  {
    Member a = Deflated("bad_crc.txt", Bytes(5000, 'q'));
    a.crc = Crc32(a.data) ^ 0x00010000;
    add({"bad_crc", BuildZip(withGood({a, Stored("also_good.txt", kGoodData)})).bytes, ReadExpect::kOk,
         ExtractExpect::kCrc, 3, {good, {"also_good.txt", kGoodData}}, {}, 5000});
  }
  // Encrypted flag and unknown methods: no engine, a status code, nothing written for them.
  {
    Member a = Deflated("encrypted.txt", Bytes(100, 'e'));
    a.flags = 1;
    add({"encrypted_flag", BuildZip(withGood({a})).bytes, ReadExpect::kOk, ExtractExpect::kEngine, 2,
         {good}, {"encrypted.txt"}});
  }
  for (uint16_t method : {uint16_t(1), uint16_t(6), uint16_t(9), uint16_t(12), uint16_t(14),
                          uint16_t(93), uint16_t(99), uint16_t(65535)}) {
    Member a = Stored("method.bin", Bytes(64, 'm'));
    a.method = method;
    add({"method_" + std::to_string(method), BuildZip(withGood({a})).bytes, ReadExpect::kOk,
         ExtractExpect::kEngine, 2, {good}, {"method.bin"}});
  }
  // 70 000 entries: more than the 16-bit counts hold.
  add({"entries_70000", Bytes(), ReadExpect::kOk, ExtractExpect::kAny, 70000, {}, {}, 0, {}, true, [] {
         std::vector<Member> ms;
         ms.reserve(70000);
         for (int i = 0; i < 70000; ++i) ms.push_back(Stored("e" + std::to_string(i), ""));
         return BuildZip(ms).bytes;
       }});
  // A member whose stream inflates far past its declared size (64 MiB of zeros, 100 declared).
  {
    Member a = Stored("bomb.bin", Bytes(100, '\0'));
    a.method = 8;
    auto bomb = [withGood](Member m) {
      return [withGood, m]() mutable {
        m.payload = RawDeflateZeros(64u << 20);
        return BuildZip(withGood({m})).bytes;
      };
    };
    add({"inflate_bomb", Bytes(), ReadExpect::kOk, ExtractExpect::kFails, 2, {good}, {}, 100, {}, false,
         bomb(a)});
    // Declared size 0.
    Member b = a;
    b.name = "bomb0.bin";
    b.data.clear();
    add({"inflate_bomb_declared_0", Bytes(), ReadExpect::kOk, ExtractExpect::kFails, 2, {good}, {"bomb0.bin"},
         static_cast<long long>(kGoodData.size()), {},
         false, bomb(b)});
    // Stored member whose data is longer than its declared uncompressed size.
    Member c = Stored("stored_long.bin", Bytes(100, 's'));
    c.payload = Bytes(100000, 's');
    add({"stored_longer_than_declared", BuildZip(withGood({c})).bytes, ReadExpect::kOk,
         ExtractExpect::kFails, 2, {good}, {}, 100});
  }
  // Deflate stream cut short, and garbage instead of a deflate stream.
  {
    Member a = Deflated("cut.bin", Bytes(20000, 'c') + Bytes(20000, 'd'));
    Bytes stream = RawDeflate(a.data);
    a.payload = stream.substr(0, stream.size() / 2);
    Member b = Deflated("garbage.bin", Bytes(1000, 'g'));
    b.payload = Bytes(500, '\xFF');
    add({"deflate_corrupt", BuildZip(withGood({a, b})).bytes, ReadExpect::kOk, ExtractExpect::kFails, 3,
         {good}, {}, 40000});
  }
  // Sizes with the sign bit set (and Zip64 placeholders without a Zip64 extra field).
  {
    Member a = Stored("huge.bin", "x");
    a.compressedSize = 0xFFFFFFFF;
    a.uncompressedSize = 0xFFFFFFFF;
    add({"zip64_placeholders_without_extra", BuildZip(withGood({a})).bytes, ReadExpect::kAny,
         ExtractExpect::kFails, -1, {good}, {}, 1 << 20, {}, false, nullptr, true});
    Member b = Stored("negative.bin", "x");
    b.compressedSize = 0x80000000;
    b.uncompressedSize = 0x80000001;
    add({"sizes_sign_bit", BuildZip(withGood({b})).bytes, ReadExpect::kAny, ExtractExpect::kFails, -1, {good},
         {}, 1 << 20, {}, false, nullptr, true});
  }
  // Declared compressed sizes that add up past 2^31 (job sizes and progress must not overflow).
  {
    std::vector<Member> ms;
    for (int i = 0; i < 3; ++i) {
      Member m = Stored("near_2g_" + std::to_string(i) + ".bin", "x");
      m.compressedSize = 0x7FFF0000;
      ms.push_back(m);
    }
    add({"compressed_sizes_past_2g", BuildZip(withGood(ms)).bytes, ReadExpect::kAny, ExtractExpect::kFails, -1,
         {}, {}, 1 << 20});
  }
  // Zip64 end record whose values do not fit 31 bits.
  {
    Built z = BuildZip({Stored("good.txt", kGoodData)}, [] {
      Layout l;
      l.zip64 = true;
      return l;
    }());
    Bytes bytes = z.bytes;
    // Zip64 end record starts at the old directory end; its directory offset is at +48.
    const size_t zip64End = z.endOffset - 20 - 56;
    Poke32(bytes, zip64End + 48, 0);
    Poke32(bytes, zip64End + 52, 1);  // offset 2^32
    add({"zip64_offset_too_big", bytes, ReadExpect::kInvalid, ExtractExpect::kAny, -1, {}, {}});
    add({"zip64_good", z.bytes, ReadExpect::kOk, ExtractExpect::kOk, 1, {good}, {}});
  }
  // Zip64 fields and records that lie.
  {
    Layout l;
    l.zip64 = true;
    auto zip64Member = [](Bytes name, auto change) {
      Member m = Stored(std::move(name), kGoodData);
      m.zip64 = true;
      change(m);
      return m;
    };
    const auto zip64Case = [&](const char *id, Member m, ReadExpect read, ExtractExpect extract) {
      add({id, BuildZip(withGood({std::move(m)}), l).bytes, read, extract, read == ReadExpect::kOk ? 2 : -1,
           read == ReadExpect::kOk ? std::vector<std::pair<std::string, Bytes>>{good}
                                   : std::vector<std::pair<std::string, Bytes>>{},
           {}, static_cast<long long>(kGoodData.size()), {}, false, nullptr, read == ReadExpect::kOk});
    };
    zip64Case("zip64_field_too_short", zip64Member("short.bin", [](Member &m) { m.zip64FieldSize = 12; }),
              ReadExpect::kInvalid, ExtractExpect::kAny);
    zip64Case("zip64_value_2_63", zip64Member("huge.bin", [](Member &m) { m.zip64CompressedSize = 1ull << 63; }),
              ReadExpect::kInvalid, ExtractExpect::kAny);
    zip64Case("zip64_local_sizes_disagree",
              zip64Member("differs.bin", [](Member &m) { m.localZip64UncompressedSize = 1ull << 40; }),
              ReadExpect::kOk, ExtractExpect::kFails);
    zip64Case("zip64_local_field_short",
              [] {
                Member m = Stored("local_short.bin", kGoodData);
                m.compressedSize = 0xFFFFFFFFu;
                m.uncompressedSize = 0xFFFFFFFFu;
                m.centralExtra = kvzipbuild::Zip64Field({kGoodData.size(), kGoodData.size()});
                m.localExtra = kvzipbuild::Zip64Field({kGoodData.size()});
                return m;
              }(),
              ReadExpect::kOk, ExtractExpect::kFails);
    zip64Case("zip64_offset_past_end", zip64Member("far.bin", [](Member &m) { m.zip64Offset = 1ull << 40; }),
              ReadExpect::kOk, ExtractExpect::kFails);
    zip64Case("zip64_offset_largest", zip64Member("farthest.bin", [](Member &m) { m.zip64Offset = INT64_MAX; }),
              ReadExpect::kOk, ExtractExpect::kFails);
    zip64Case("zip64_sizes_past_end",
              zip64Member("long.bin",
                          [](Member &m) {
                            m.zip64CompressedSize = INT64_MAX;
                            m.localZip64CompressedSize = INT64_MAX;
                            m.zip64UncompressedSize = INT64_MAX;
                            m.localZip64UncompressedSize = INT64_MAX;
                          }),
              ReadExpect::kOk, ExtractExpect::kFails);
    // Declared 2^62 bytes in both headers: nothing is taken on trust for the output.
    zip64Case("zip64_declared_2_62",
              zip64Member("declared.bin",
                          [](Member &m) {
                            m.zip64UncompressedSize = 1ull << 62;
                            m.localZip64UncompressedSize = 1ull << 62;
                          }),
              ReadExpect::kOk, ExtractExpect::kFails);
    // 64 MiB of zeros where both Zip64 fields declare 100 bytes.
    {
      Member m = Stored("zip64_bomb.bin", Bytes(100, '\0'));
      m.method = 8;
      m.zip64 = true;
      add({"zip64_inflate_bomb", Bytes(), ReadExpect::kOk, ExtractExpect::kFails, 2, {good}, {}, 100, {}, false,
           [withGood, m, l]() mutable {
             m.payload = RawDeflateZeros(64u << 20);
             return BuildZip(withGood({m}), l).bytes;
           }});
    }
    Layout nowhere = l;
    nowhere.locatorOffset = 1ull << 40;
    Built noRecord = BuildZip(withGood({}), nowhere);
    noRecord.bytes[noRecord.zip64End] = 'X';
    add({"zip64_locator_leads_nowhere", noRecord.bytes, ReadExpect::kInvalid, ExtractExpect::kAny, -1, {}, {}});
    Layout disks = l;
    disks.locatorDisks = 7;
    add({"zip64_locator_of_seven_disks", BuildZip(withGood({}), disks).bytes, ReadExpect::kInvalid, ExtractExpect::kAny,
         -1, {}, {}});
    Layout counts = l;
    counts.zip64Placeholders = false;
    counts.entries = 3;
    add({"zip64_counts_disagree", BuildZip(withGood({Stored("b.txt", "b")}), counts).bytes, ReadExpect::kInvalid,
         ExtractExpect::kAny, -1, {}, {}});
    Built wide = BuildZip(withGood({}), l);
    Poke32(wide.bytes, wide.zip64End + 48 + 4, 0xFFFFFFFFu);
    add({"zip64_directory_offset_2_64", wide.bytes, ReadExpect::kInvalid, ExtractExpect::kAny, -1, {}, {}});
  }
  // Stray end-record signature inside the archive comment.
  {
    Layout l;
    l.comment = Bytes("x PK\5\6 y", 9) + Bytes(30, 'z');
    add({"stray_signature_in_comment", BuildZip({Stored("good.txt", kGoodData)}, l).bytes,
         ReadExpect::kOk, ExtractExpect::kOk, 1, {good}, {}});
  }
  // A prepended stub whose offsets were not adjusted.
  {
    Layout l;
    l.prefix = Bytes(1000, '\x7f');
    l.adjustForPrefix = false;
    add({"prepended_stub", BuildZip({Stored("good.txt", kGoodData)}, l).bytes, ReadExpect::kOk,
         ExtractExpect::kOk, 1, {good}, {}});
  }
  // Names that are empty or only separators.
  add({"empty_and_separator_names",
       BuildZip(withGood({Stored("", "evil"), Stored("/", "evil"), Stored("\\", "evil"), Stored(".", "evil")}))
           .bytes,
       ReadExpect::kAny, ExtractExpect::kFails, -1, {good}, {}});
  // A member whose name makes a file and a later one that needs it to be a folder.
  add({"file_then_folder",
       BuildZip(withGood({Stored("clash", "file"), Stored("clash/inner.txt", "inner")})).bytes,
       ReadExpect::kOk, ExtractExpect::kFails, 3, {good, {"clash", "file"}}, {}});
  // The same name twice: the later one wins or the operation fails, nothing else.
  add({"duplicate_names", BuildZip({Stored("dup.txt", "one"), Stored("dup.txt", "two")}).bytes,
       ReadExpect::kOk, ExtractExpect::kAny, 2, {}, {}});
  // A directory record cut by the end record, with a directory size that lies.
  {
    Built base = BuildZip({Stored("good.txt", kGoodData)});
    Bytes bytes = base.bytes.substr(0, base.directoryStart + 20) + base.bytes.substr(base.endOffset);
    Poke32(bytes, bytes.size() - 22 + 16, base.directoryStart);
    add({"record_cut_by_end_record", bytes, ReadExpect::kAny, ExtractExpect::kAny, -1, {}, {}});
  }
  // Tiny files.
  add({"empty_file", Bytes(), ReadExpect::kInvalid, ExtractExpect::kAny, -1, {}, {}});
  add({"bytes_21", BuildZip({}).bytes.substr(0, 21), ReadExpect::kInvalid, ExtractExpect::kAny, -1, {}, {}});
  add({"bytes_21_signature", Bytes("PK\5\6", 4) + Bytes(17, '\0'), ReadExpect::kInvalid,
       ExtractExpect::kAny, -1, {}, {}});
  add({"bytes_22_empty_archive", BuildZip({}).bytes, ReadExpect::kOk, ExtractExpect::kOk, 0, {}, {}});
  add({"bytes_4_signature_only", Bytes("PK\5\6", 4), ReadExpect::kInvalid, ExtractExpect::kAny, -1, {}, {}});
  for (HostileCase &c : cases)
    for (const char *id : {"traversal_slash", "traversal_backslash", "traversal_dotdot_only", "absolute_slash",
                           "absolute_backslash", "drive_prefix", "name_with_nul"})
      if (c.id == id) c.refuseOthers = true;
  return cases;
}

std::vector<Bytes> MakeTruncations() {
  const Bytes full = TruncationBase().bytes;
  std::vector<Bytes> out;
  for (size_t n = 0; n < full.size(); ++n) out.push_back(full.substr(0, n));
  return out;
}

std::vector<Bytes> MakeDirectoryCuts() {
  const Built base = TruncationBase();
  std::vector<Bytes> out;
  for (uint32_t cut = base.directoryStart; cut < base.endOffset; ++cut)
    out.push_back(base.bytes.substr(0, cut) + base.bytes.substr(base.endOffset));
  return out;
}

}  // namespace kvhostile
