// Tests of the archive operations (KVArchive through KVPkArchive): round trips judged by
// unzip -t and Python's zipfile, events in order, strip flags, job sizes, duplicates,
// self-exclusion, Delete with its backup, Append (also when it fails half-way), and the
// refusals of safe extraction.
#include "archive/archive.h"

#include "archive_fixture.h"
#include "engines/copy_engines.h"
#include "kits/simple_monitor.h"

namespace {

using namespace kvarchive_test;

// Exercises Create, Append, Delete, Extract and CreateFromArchive on small files written into a
// fresh current folder, then checks what is left on disk. Entries come from a list whose tool kit
// decides whether it can compress or decompress, so a test picks CompressList or DecompressList
// before it hands the list to an archive. A result is a count on success and a code otherwise, and
// some codes come with a fully written archive, so tests read the archive again instead of relying
// on the result. Relative names make the current folder shared state: tests that extract either
// change folder or rename the entries first.
class ArchiveTest : public ArchiveFolderTest {};

// ---- Round trips ----

TEST_F(ArchiveTest, CreateThenExtractGivesEveryByteBackAndOtherToolsAgree) {
  // The set covers the shapes a member can take: no bytes at all, text that shrinks, bytes that do
  // not, a path with folders, and a single byte. The number 5 in the checks below is the length of
  // this list, so both change together.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.txt", ""},
      {"text.txt", SomeText(50000)},
      {"random.bin", RandomBytes(70000)},
      {"sub/dir/nested.txt", SomeText(5000, 3)},
      {"one.txt", "x"},
  };
  // The level is part of the archive's name and of the output folder's name, so one round cannot
  // pass on files that an earlier round left behind.
  for (int32_t level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    const std::string archive = "round" + std::to_string(level) + ".zip";
    ASSERT_EQ(5, MakeArchive(archive, files, level, "archive comment"));
    std::string unzip;
    EXPECT_TRUE(UnzipAccepts(archive, &unzip)) << unzip;
    std::string judge;
    EXPECT_EQ(0, Shell("7z t -bd '" + archive + "'", &judge)) << judge;
    // The exit code is that of the last grep: the first counts the non-empty lines bsdtar lists,
    // one per member, and the second demands that the count is exactly 5.
    EXPECT_EQ(0, Shell("bsdtar -tf '" + archive + "' | grep -c . | grep -qx 5", &judge)) << judge;
    std::string listing = PythonListing(archive);
    EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
    EXPECT_NE(std::string::npos, listing.find("comment:archive comment")) << listing;
    for (const auto &[name, data] : files) {
      // Eight hex digits and the terminating null. The zero padding matters: the empty file has
      // CRC 0, which Python prints as 00000000.
      char crc[9];
      std::snprintf(crc, sizeof crc, "%08x", Crc(data));
      // Name and size are searched as one text with both separators, so the size must belong to
      // that name; the empty file, for instance, has to appear as "empty.txt|0|".
      EXPECT_NE(std::string::npos, listing.find(name + "|" + std::to_string(data.size()) + "|"))
          << name << "\n" << listing;
      EXPECT_NE(std::string::npos, listing.find(crc)) << name;
    }

    // Read back and extract into another folder.
    fs::create_directory("out" + std::to_string(level));
    // Members carry relative names, so extraction writes below the current folder. Moving into a
    // new folder keeps the extracted files apart from the sources, which would otherwise satisfy
    // the comparison by themselves; the archive is then reached through "..".
    fs::current_path("out" + std::to_string(level));
    auto list = DecompressList();
    KVPkArchive zip(("../" + archive).c_str());
    // ReadDirectory answers 0 for success, not a number of members, which is why the count is
    // asked of the list. Extract does return how many members it handled.
    ASSERT_EQ(0, zip.ReadDirectory(list.get())) << StatusText(zip);
    EXPECT_STREQ("archive comment", zip.GetComment());
    ASSERT_EQ(5, list->GetCount());
    EXPECT_EQ(5, zip.Extract(list.get())) << StatusText(zip);
    for (const auto &[name, data] : files) EXPECT_EQ(data, ReadFile(name)) << name;
    fs::current_path("..");
  }
}

// A memory object that also answers the reader's request for a disk file (type 1), so that a
// directory read makes memory objects.
class MemoryForFiles : public KVMemory {
 public:
  explicit MemoryForFiles(const char *text) : KVMemory(text, nullptr, 0, KV_MIXED) {}
  // The requested type is ignored, so whatever kind of storage is asked for, the answer is a
  // memory object with the new name. Returning the derived class keeps that true for objects
  // spawned from a spawned one.
  std::unique_ptr<KVStorage> Spawn(const char *newName, int32_t) const override {
    return std::make_unique<MemoryForFiles>(newName);
  }
};

TEST_F(ArchiveTest, ArchivesInMemory) {
  // Create into a memory object, then read and extract into memory objects made by a kit
  // with a memory prototype: no file is touched.
  const std::string text = SomeText(40000), bytes = RandomBytes(9000);
  // Plain pointers, because the test fills the objects first and only then passes them to the
  // list, which takes ownership through unique_ptr. They must not be used after the list's scope
  // ends.
  KVMemory *first = new KVMemory("first.txt", nullptr, 0, KV_MIXED);
  KVMemory *second = new KVMemory("second.bin", nullptr, 0, KV_MIXED);
  for (auto [memory, data] : {std::pair<KVMemory *, const std::string *>{first, &text}, {second, &bytes}}) {
    memory->Create(-1);
    memory->WriteBuffer(data->data(), static_cast<int32_t>(data->size()));
    memory->Close();
  }
  // Declared outside the scope below because two archives use it in turn. An archive built from a
  // pointer does not own its storage, as the OwnsStorage check confirms, so this object has to
  // outlive both.
  KVMemory archiveMemory("archive", nullptr, 0, KV_MIXED);
  {
    auto list = CompressList();
    list->AddEntry(std::unique_ptr<KVStorage>(first), list->GetToolKit().MakeCompressor(-1), nullptr);
    // The two members ask for compressors by different codes, so reading them back calls for more
    // than one decompressor; the kit below therefore holds both KVPkDecompressor and
    // KVCopyDecompressor.
    list->AddEntry(std::unique_ptr<KVStorage>(second), list->GetToolKit().MakeCompressor(0), nullptr);
    KVPkArchive zip(&archiveMemory);
    zip.SetComment("in memory");
    ASSERT_EQ(2, zip.Create(list.get())) << StatusText(zip);
    EXPECT_FALSE(zip.OwnsStorage());
  }
  const MemoryForFiles prototype("");
  // The kit is put together by hand because the ready-made decompress kit is meant for files. With
  // the memory prototype in it, ReadDirectory gets its storage objects from MemoryForFiles::Spawn.
  KVToolKit kit(KVPkDecompressor(0));
  kit.Add(KVCopyDecompressor()).Add(prototype);
  KVEntryList list(nullptr, kit);
  KVPkArchive zip(&archiveMemory);
  ASSERT_EQ(0, zip.ReadDirectory(&list)) << StatusText(zip);
  EXPECT_STREQ("in memory", zip.GetComment());
  ASSERT_EQ(2, zip.Extract(&list)) << StatusText(zip);
  const std::string *expected[] = {&text, &bytes};
  int i = 0;
  for (KVEntry *e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry(), ++i) {
    // The cast proves that the directory read really made memory objects. Contents are compared by
    // position, which relies on the list keeping the order in which the members were added.
    auto *memory = dynamic_cast<KVMemory *>(e->GetStorage());
    ASSERT_NE(nullptr, memory);
    EXPECT_EQ(*expected[i], std::string(reinterpret_cast<const char *>(memory->GetMemory()),
                                        static_cast<size_t>(memory->GetSize())));
  }
  EXPECT_TRUE(fs::is_empty(folder));
}

// ---- Events ----

TEST_F(ArchiveTest, EventsOfEveryOperationInOrder) {
  WriteFile("a.txt", "aaaa");
  WriteFile("b.txt", "bbbbbbbb");
  WriteFile("c.txt", "cc");
  EventRecorder monitor;
  {
    auto list = CompressList(&monitor);
    AddFile(*list, "a.txt");
    AddFile(*list, "b.txt");
    KVPkArchive zip("e.zip");
    ASSERT_EQ(2, zip.Create(list.get()));
    EXPECT_EQ("JOB_BEGIN INSERT_BEGIN(a.txt) INSERT_END(a.txt) INSERT_BEGIN(b.txt) INSERT_END(b.txt) "
              "DIR_WRITE_BEGIN DIR_WRITE_END JOB_END",
              monitor.Joined());
    // The job of a Create is the sum of the source sizes: 4 bytes of a.txt and 8 of b.txt make 12.
    EXPECT_EQ(12, monitor.job_size);
  }
  // One recorder serves all the lists in this test, so its events are cleared before each
  // operation; otherwise the joined text would begin with the previous one's.
  monitor.events.clear();
  {
    auto list = CompressList(&monitor);
    AddFile(*list, "c.txt");
    KVPkArchive zip("e.zip");
    ASSERT_EQ(1, zip.Append(list.get()));
    // Append has to know the old members first, so the directory is read before the job begins,
    // and those two events stand ahead of JOB_BEGIN.
    EXPECT_EQ("DIR_READ_BEGIN DIR_READ_END JOB_BEGIN INSERT_BEGIN(c.txt) INSERT_END(c.txt) "
              "DIR_WRITE_BEGIN DIR_WRITE_END JOB_END",
              monitor.Joined());
  }
  monitor.events.clear();
  {
    auto list = DecompressList(&monitor);
    KVPkArchive zip("e.zip");
    ASSERT_EQ(0, zip.ReadDirectory(list.get()));
    EXPECT_EQ("DIR_READ_BEGIN DIR_READ_END", monitor.Joined());
    monitor.events.clear();
    fs::create_directory("x");
    for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
      e->GetStorage()->SetName((std::string("x/") + e->GetStorage()->GetName()).c_str());
    // This unmarks b.txt, the second of three members. Extract passes over unmarked entries
    // without any event, so the result is 2 and b.txt is absent from the text below.
    list->GetFirstEntry()->GetNextEntry()->ClearMark();
    ASSERT_EQ(2, zip.Extract(list.get()));
    EXPECT_EQ("JOB_BEGIN EXTRACT_BEGIN(x/a.txt) EXTRACT_END(x/a.txt) EXTRACT_BEGIN(x/c.txt) "
              "EXTRACT_END(x/c.txt) JOB_END",
              monitor.Joined());
    // The first list now has names under x/ and one cleared mark, so a newly read list stands for
    // the archive's true directory when it is written back. WriteDirectory called by itself
    // reports no events, unlike the directory write inside Create.
    auto fresh = DecompressList(&monitor);
    ASSERT_EQ(0, zip.ReadDirectory(fresh.get()));
    monitor.events.clear();
    ASSERT_EQ(0, zip.WriteDirectory(fresh.get()));
    EXPECT_EQ("", monitor.Joined());
  }
  monitor.events.clear();
  {
    auto list = CompressList(&monitor);
    KVPkArchive zip("e.zip");
    ASSERT_EQ(0, zip.ReadDirectory(list.get()));
    list->ClearMarks("a.txt");  // a.txt stays, b.txt and c.txt go
    monitor.events.clear();
    KVPkArchive copy("");
    // The result counts the members removed, b.txt and c.txt, while the copy events name the
    // members that stay. A removed member causes no event.
    ASSERT_EQ(2, zip.Delete(list.get(), &copy)) << StatusText(zip);
    EXPECT_EQ("JOB_BEGIN COPY_BEGIN(a.txt) COPY_END(a.txt) DIR_WRITE_BEGIN DIR_WRITE_END JOB_END",
              monitor.Joined());
  }
}

// A monitor derived with ReportEvent(event, archive, entry) is told the archive that runs
// the operation and the list's own entries; a KVSimpleMonitor beside it (which knows entries
// only by the values that come with the event) shows the same names.
std::vector<std::string> shownNames;

// Each event takes three steps: the base class records it, the entry pointer is kept for
// comparison with the list's own entries, and the event is passed on to the second monitor. That
// monitor is not attached to any list, so it hears only what is announced here.
struct RecorderAndShown : public EventRecorder {
  // The lambda captures nothing, so it cannot reach the members of this struct; names go to the
  // namespace-level vector instead, which the test must clear. The null check skips calls that
  // bring only percentages.
  KVSimpleMonitor shown{[](const char *name, int32_t, int32_t) -> int32_t {
    if (name != nullptr) shownNames.push_back(name);
    return 0;
  }};
  std::vector<KVEntry *> entries;
  void ReportEvent(int32_t event, KVArchive *archive, KVEntry *entry) override {
    EventRecorder::ReportEvent(event, archive, entry);
    entries.push_back(entry);
    // Subject() is this recorder's own, handed over because the inner monitor has no subject of
    // its own for an event it was not told by the archive.
    shown.Announce(event, archive, entry, Subject());
  }
};

TEST_F(ArchiveTest, EventsComeWithTheArchiveAndTheEntry) {
  WriteFile("a.txt", "aaaa");
  WriteFile("b.txt", "bb");
  RecorderAndShown monitor;
  std::vector<std::string> &names = shownNames;
  names.clear();
  auto list = CompressList(&monitor);
  KVEntry *a = AddFile(*list, "a.txt");
  KVEntry *b = AddFile(*list, "b.txt");
  KVPkArchive zip("m.zip");
  ASSERT_EQ(2, zip.Create(list.get()));
  EXPECT_EQ("JOB_BEGIN INSERT_BEGIN(a.txt) INSERT_END(a.txt) INSERT_BEGIN(b.txt) INSERT_END(b.txt) "
            "DIR_WRITE_BEGIN DIR_WRITE_END JOB_END",
            monitor.Joined());
  // Eight events in the order of the text above: JOB_BEGIN has no entry, each member has a begin
  // and an end, and the two directory events and JOB_END have none again.
  EXPECT_EQ((std::vector<KVEntry *>{nullptr, a, a, b, b, nullptr, nullptr, nullptr}), monitor.entries);
  EXPECT_EQ(std::vector<KVArchive *>(8, &zip), monitor.archives);
  // Each name appears once although each member has two events, so the simple monitor must not
  // repeat a name at the end of a member.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), names);

  names.clear();
  monitor.entries.clear();
  auto read = DecompressList(&monitor);
  ASSERT_EQ(0, zip.ReadDirectory(read.get()));
  fs::create_directory("x");
  for (KVEntry *e = read->GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    e->GetStorage()->SetName((std::string("x/") + e->GetStorage()->GetName()).c_str());
  // Drops the null entries that the DIR_READ events added. The names need no second clearing,
  // since an event without an entry shows no name.
  monitor.entries.clear();
  ASSERT_EQ(2, zip.Extract(read.get()));
  KVEntry *first = read->GetFirstEntry();
  EXPECT_EQ((std::vector<KVEntry *>{nullptr, first, first, first->GetNextEntry(), first->GetNextEntry(), nullptr}),
            monitor.entries);
  EXPECT_EQ((std::vector<std::string>{"x/a.txt", "x/b.txt"}), names);
}

// The monitor hears of each entry's sizes with its events: the source's size and the
// compressed size as far as known (-1 before a new member is written).
TEST_F(ArchiveTest, EventsTellTheEntrysSizes) {
  WriteFile("a.txt", std::string(3000, 'a'));
  WriteFile("b.txt", "bbbbbbbb");
  EventRecorder monitor;
  auto list = CompressList(&monitor);
  AddFile(*list, "a.txt");
  AddFile(*list, "b.txt");
  KVPkArchive zip("s.zip");
  ASSERT_EQ(2, zip.Create(list.get()));
  // Taken from the list after Create has filled it in, because the exact compressed size depends
  // on the compressor and is not worth fixing in the test.
  const std::string a = std::to_string(list->GetFirstEntry()->GetCompressedSize());
  const std::string b = std::to_string(list->GetFirstEntry()->GetNextEntry()->GetCompressedSize());
  EXPECT_EQ("JOB_BEGIN INSERT_BEGIN(a.txt) INSERT_END(a.txt) INSERT_BEGIN(b.txt) INSERT_END(b.txt) "
            "DIR_WRITE_BEGIN DIR_WRITE_END JOB_END",
            monitor.Joined());
  EXPECT_EQ((std::vector<std::string>{"-", "3000/-1", "3000/" + a, "8/-1", "8/" + b, "-", "-", "-"}),
            monitor.sizes);
  EXPECT_NE(a, "3000") << "the long run of one byte is deflated";

  monitor.events.clear();
  monitor.sizes.clear();
  auto read = DecompressList(&monitor);
  ASSERT_EQ(0, zip.ReadDirectory(read.get()));
  fs::create_directory("x");
  for (KVEntry *e = read->GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
    e->GetStorage()->SetName((std::string("x/") + e->GetStorage()->GetName()).c_str());
  monitor.events.clear();
  monitor.sizes.clear();
  ASSERT_EQ(2, zip.Extract(read.get()));
  // When extracting, the directory has already supplied the compressed size, so begin and end tell
  // the same pair, where Create could only say -1 at the begin.
  EXPECT_EQ((std::vector<std::string>{"-", "3000/" + a, "3000/" + a, "8/" + b, "8/" + b, "-"}),
            monitor.sizes);
}

TEST_F(ArchiveTest, ExtractWithoutDecompressorStopsAtOnce) {
  ASSERT_EQ(2, MakeArchive("n.zip", {{"a.txt", "a"}, {"b.txt", "b"}}));
  EventRecorder monitor;
  auto list = CompressList(&monitor);  // compressors only
  KVPkArchive zip("n.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get()));
  monitor.events.clear();
  // Reading the directory needs no decompressor, so the lack of one shows only at the first
  // member. The operation then stops: a.txt gets no end event, b.txt is not begun, and JOB_END is
  // not sent.
  EXPECT_EQ(KV_CANT_CREATE_ENGINE, zip.Extract(list.get()));
  EXPECT_STREQ("Attempt to decompress without a decompressor", zip.GetStatus().GetStatusDetail());
  EXPECT_EQ("JOB_BEGIN EXTRACT_BEGIN(a.txt)", monitor.Joined());
}

// ---- Job sizes ----

TEST_F(ArchiveTest, JobSizeIsMinusOneWhenASourceSizeIsUnknown) {
  WriteFile("a.txt", "12345");
  EventRecorder monitor;
  auto list = CompressList(&monitor);
  AddFile(*list, "a.txt");
  AddFile(*list, "missing.txt");
  KVPkArchive zip("j.zip");
  EXPECT_EQ(KV_CANT_OPEN_FILE, zip.Create(list.get()));
  // One unknown size makes the whole sum unknown. The 5 bytes of a.txt are not reported as the job
  // size, since a percentage of them would be misleading.
  EXPECT_EQ(-1, monitor.job_size);
}

// Sizes past 2 GiB add up in 64 bits, so that a job's percentage stays right past them:
// sparse files of 3 GiB and 2 GiB make a compression job of 5 GiB, members of 3 GiB a copy
// job of 6 GiB; declared compressed sizes near 2^63 (a hostile directory's) stop the sum at
// 2^62, so that the monitor's count (a position plus the job done) cannot overflow.
TEST_F(ArchiveTest, JobSizesPast2GiBAddUpIn64Bits) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  WriteFile("three.bin", "");
  WriteFile("two.bin", "");
  // Extending an empty file this way sets its length without writing data, so the test needs
  // hardly any disk space on a file system with sparse files.
  fs::resize_file("three.bin", 3 * kGiB);
  fs::resize_file("two.bin", 2 * kGiB);
  auto list = CompressList();
  AddFile(*list, "three.bin");
  AddFile(*list, "two.bin");
  EXPECT_EQ(5 * kGiB, KVCompressionJobSize(list.get()));
  // A copy job adds up compressed sizes and a compression job source sizes, so the entries get
  // made-up compressed sizes here: 2 x 3 GiB is 6 GiB, although the files are 3 and 2 GiB.
  for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) e->SetCompressedSize(3 * kGiB);
  EXPECT_EQ(6 * kGiB, KVCopyJobSize(list.get()));
  // Two such values would overflow a signed 64-bit sum. The expected result, INT64_MAX / 2, is
  // 2^62 - 1, which leaves room for adding a position of the same size.
  for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) e->SetCompressedSize(INT64_MAX - 1);
  EXPECT_EQ(INT64_MAX / 2, KVCopyJobSize(list.get()));
}

// ---- Strip flags ----

TEST_F(ArchiveTest, StripFlagsKeepOnlyBitZero) {
  struct Case {
    int32_t flag;
    bool set;
  };
  // Only the lowest bit counts: -1 has all bits set and 3 is binary 11, so both switch the flag
  // on, while 2 is binary 10 and leaves it off.
  const Case cases[] = {{1, true}, {-1, true}, {0, false}, {2, false}, {3, true}};
  KVPkArchive zip("s.zip");
  for (const Case &c : cases) {
    zip.SetStripOnInsert(c.flag);
    zip.SetStripOnExtract(c.flag);
    EXPECT_EQ(c.set, zip.StripOnInsert()) << c.flag;
    EXPECT_EQ(c.set, zip.StripOnExtract()) << c.flag;
    // The setter returns the flags as they stand after the change. The same value was set just
    // above, so the order in which the two arguments are evaluated makes no difference.
    EXPECT_EQ(zip.GetFlags(), static_cast<uint32_t>(zip.SetStripOnExtract(c.flag)));
  }
  // The last case, 3, left both strip flags on. Setting 2 clears the insert flag and the mask
  // hides the extract flag, so only ownership of the storage remains, which the archive has
  // because it was built from a name.
  EXPECT_EQ(KVArchive::kOwnsStorage, zip.SetStripOnInsert(2) & ~KVArchive::kStripOnExtract);
  EXPECT_EQ(32, zip.GetVersion());
}

TEST_F(ArchiveTest, DriveAndPathInNames) {
  // On Linux this makes an ordinary folder called "C:". The entry below is named with backslashes,
  // so the test also depends on KVFile finding the file through a DOS-style name.
  WriteFile("C:/DATA/X.TXT", "x data");
  struct Case {
    bool strip;
    const char *name;
  };
  // The drive is dropped in both cases. Without stripping, the path stays and keeps its
  // backslashes; with stripping, only the last part remains.
  const Case cases[] = {{false, "DATA\\X.TXT"}, {true, "X.TXT"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto list = CompressList();
    AddFile(*list, "C:\\DATA\\X.TXT");
    KVPkArchive zip("d.zip");
    zip.SetStripOnInsert(c.strip);
    ASSERT_EQ(1, zip.Create(list.get()));
    // The local header and the directory record carry the same name.
    const std::string bytes = ReadFile("d.zip");
    const size_t length = std::strlen(c.name);
    // In a local header the name's length is at offset 26 and the name itself starts at 30. The
    // expected lengths are 10 for DATA\X.TXT and 5 for X.TXT.
    EXPECT_EQ(length, KVZipGet16(reinterpret_cast<const uint8_t *>(bytes.data()) + 26));
    EXPECT_EQ(c.name, bytes.substr(30, length));
    const size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(std::string::npos, central);
    // A directory record has a fixed part of 46 bytes, and the name follows it directly.
    EXPECT_EQ(c.name, bytes.substr(central + 46, length));
    std::string listing = PythonListing("d.zip");
    EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
  }
}

TEST_F(ArchiveTest, StripOnExtractWritesIntoTheCurrentFolder) {
  WriteFile("DOCS/A.TXT", "a text");
  auto made = CompressList();
  AddFile(*made, "DOCS\\A.TXT");
  {
    KVPkArchive zip("p.zip");
    ASSERT_EQ(1, zip.Create(made.get()));
  }
  // With the source folder gone, the last check can tell that extraction did not create DOCS
  // again.
  fs::remove_all("DOCS");
  auto list = DecompressList();
  KVPkArchive zip("p.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get()));
  EXPECT_STREQ("DOCS\\A.TXT", list->GetFirstEntry()->GetStorage()->GetName());
  zip.SetStripOnExtract(1);
  EXPECT_EQ(1, zip.Extract(list.get()));
  // Extract stores the stripped name in the entry's storage object, so after the call the list
  // shows where the file went, not the name read from the archive.
  EXPECT_STREQ("A.TXT", list->GetFirstEntry()->GetStorage()->GetName());
  EXPECT_EQ("a text", ReadFile("A.TXT"));
  EXPECT_FALSE(fs::exists("DOCS"));
}

// ---- Duplicates and self-exclusion ----

TEST_F(ArchiveTest, CreateKeepsTheLastOfTwoNamesakes) {
  WriteFile("a.txt", "first");
  auto list = CompressList();
  AddFile(*list, "a.txt");
  AddFile(*list, "a.txt");
  KVPkArchive zip("dup.zip");
  // The code reports the duplicate, yet the archive is written with the remaining member. A caller
  // must not take this result to mean that nothing was made.
  EXPECT_EQ(KV_DUPLICATE_ENTRY, zip.Create(list.get()));
  EXPECT_STREQ("a.txt: Duplicate entry in list passed to Create()", zip.GetStatus().GetStatusDetail());
  auto read = ReadList("dup.zip");
  EXPECT_EQ(std::vector<std::string>{"a.txt"}, Names(*read));
}

// Linux names are case-sensitive: disk files whose names differ only in case are two files,
// and both become members.
TEST_F(ArchiveTest, CreateKeepsFilesWhoseNamesDifferOnlyInCase) {
  WriteFile("a.txt", "first");
  WriteFile("A.TXT", "second");
  auto list = CompressList();
  AddFile(*list, "a.txt");
  AddFile(*list, "A.TXT");
  KVPkArchive zip("case.zip");
  EXPECT_EQ(2, zip.Create(list.get()));
  EXPECT_EQ(0, zip.GetStatusCode());
  auto read = ReadList("case.zip");
  EXPECT_EQ((std::vector<std::string>{"a.txt", "A.TXT"}), Names(*read));
}

// A folder holding names that differ only in case goes round whole: the file pattern finds
// every one of them, and unzip and Python's zipfile list them all.
TEST_F(ArchiveTest, FolderOfNamesDifferingOnlyInCaseGoesRoundWhole) {
  // The names are in byte order, capitals before small letters, because the comparison with the
  // archive's names depends on the order in which the pattern adds the files.
  const std::vector<std::string> kFiles = {"mixed/README", "mixed/Zfile", "mixed/readme",
                                           "mixed/zfile"};
  // Each file's content includes its own name, so two members mixed up by case would be noticed
  // after extraction.
  for (const std::string &file : kFiles) WriteFile(file, "content of " + file);
  auto list = CompressList();
  ASSERT_EQ(4, list->AddWildCardFiles("mixed/*", 0));
  KVPkArchive zip("mixed.zip");
  ASSERT_EQ(4, zip.Create(list.get())) << StatusText(zip);
  EXPECT_EQ(kFiles, Names(*ReadList("mixed.zip")));
  std::string listing;
  ASSERT_TRUE(UnzipAccepts("mixed.zip", &listing)) << listing;
  for (const std::string &file : kFiles) {
    // The space after the name marks its end, so a longer name that merely begins the same way
    // does not count.
    EXPECT_NE(std::string::npos, listing.find("testing: " + file + " ")) << listing;
  }
  std::string python = PythonListing("mixed.zip");
  EXPECT_NE(std::string::npos, python.find("testzip:None")) << python;
  for (const std::string &file : kFiles)
    EXPECT_NE(std::string::npos, python.find(file + "|")) << python;
  // Extracted again elsewhere, each keeps its own content.
  fs::remove_all("mixed");
  auto extract = DecompressList();
  KVPkArchive again("mixed.zip");
  ASSERT_EQ(0, again.ReadDirectory(extract.get()));
  EXPECT_EQ(4, again.Extract(extract.get()));
  for (const std::string &file : kFiles) EXPECT_EQ("content of " + file, ReadFile(file));
}

TEST_F(ArchiveTest, UnderStripOnInsertNamesakesAreFoundByTheirStoredNames) {
  WriteFile("a/x.txt", "from a");
  WriteFile("b/x.txt", "from b");
  WriteFile("s/sub/c.txt", "new c");
  {
    auto list = CompressList();
    AddFile(*list, "a/x.txt");
    AddFile(*list, "b/x.txt");
    KVPkArchive zip("strip.zip");
    zip.SetStripOnInsert(1);
    EXPECT_EQ(KV_DUPLICATE_ENTRY, zip.Create(list.get()));
    // The message gives the source path of the entry left out, not the stored name that caused the
    // clash; the first of the two is dropped, as with plain duplicates.
    EXPECT_STREQ("a/x.txt: Duplicate entry in list passed to Create()", zip.GetStatus().GetStatusDetail());
  }
  EXPECT_EQ(std::vector<std::string>{"x.txt"}, Names(*ReadList("strip.zip")));
  ASSERT_EQ(1, MakeArchive("c.zip", {{"c.txt", "old c"}}));
  auto list = CompressList();
  AddFile(*list, "s/sub/c.txt");
  KVPkArchive zip("c.zip");
  zip.SetStripOnInsert(1);
  // Here the clash is between a new entry and a member already in the archive: s/sub/c.txt would
  // be stored as c.txt. The archive still ends up with a single c.txt.
  EXPECT_EQ(KV_DUPLICATE_ENTRY, zip.Append(list.get()));
  EXPECT_STREQ("s/sub/c.txt: Duplicate entry in list passed to Append()", zip.GetStatus().GetStatusDetail());
  EXPECT_EQ(std::vector<std::string>{"c.txt"}, Names(*ReadList("c.zip")));
}

TEST_F(ArchiveTest, CreateLeavesOutItsOwnFile) {
  WriteFile("x.txt", "x");
  // The second name holds square brackets, which a wildcard match would read as a set of
  // characters and so fail to recognise the name as itself.
  for (const char *own : {"A.ZIP", "backup[1].zip"}) {
    SCOPED_TRACE(own);
    WriteFile(own, "old bytes");
    auto list = CompressList();
    AddFile(*list, "x.txt");
    AddFile(*list, own);
    KVPkArchive zip(own);
    EXPECT_EQ(1, zip.Create(list.get())) << StatusText(zip);
    // The archive's own file is left out by clearing its mark, without an error: the result is the
    // plain count 1, and the entry stays in the list.
    EXPECT_EQ(0, list->GetFirstEntry()->GetNextEntry()->GetMark());
    EXPECT_EQ(std::vector<std::string>{"x.txt"}, Names(*ReadList(own)));
  }
}

// Only the archive's own name is left out: a file whose name differs in case, or that a
// wildcard reading of the archive's name would match, is another file and goes in.
TEST_F(ArchiveTest, CreateTakesInFilesThatOnlyResembleItsName) {
  WriteFile("a.zip", "a file, not the archive");
  WriteFile("backup1.zip", "neither");
  // A.ZIP differs from a.zip only in case, and backup[1].zip read as a pattern would match
  // backup1.zip. Both files must go in for either archive name.
  for (const char *own : {"A.ZIP", "backup[1].zip"}) {
    SCOPED_TRACE(own);
    auto list = CompressList();
    AddFile(*list, "a.zip");
    AddFile(*list, "backup1.zip");
    KVPkArchive zip(own);
    EXPECT_EQ(2, zip.Create(list.get())) << StatusText(zip);
    EXPECT_EQ((std::vector<std::string>{"a.zip", "backup1.zip"}), Names(*ReadList(own)));
  }
}

// A comment too long for the format is cut and reported; the archive is still written
// whole, by Create as by Append.
TEST_F(ArchiveTest, ACommentCutToFitStillLeavesAWholeArchive) {
  WriteFile("x.txt", "x");
  WriteFile("y.txt", "y");
  const std::string longComment(40000, 'c');
  {
    auto list = CompressList();
    AddFile(*list, "x.txt");
    list->GetFirstEntry()->SetComment(longComment.c_str());
    KVPkArchive zip("cut.zip");
    // The code is returned even though the archive is complete, so it reports the shortened
    // comment and not a failed write.
    EXPECT_EQ(KV_ILLEGAL_PARAMETER, zip.Create(list.get())) << StatusText(zip);
  }
  EXPECT_EQ(std::vector<std::string>{"x.txt"}, Names(*ReadList("cut.zip")));
  {
    auto list = CompressList();
    AddFile(*list, "y.txt");
    list->GetFirstEntry()->SetComment(longComment.c_str());
    KVPkArchive zip("cut.zip");
    EXPECT_EQ(KV_ILLEGAL_PARAMETER, zip.Append(list.get())) << StatusText(zip);
  }
  auto read = ReadList("cut.zip");
  EXPECT_EQ((std::vector<std::string>{"x.txt", "y.txt"}), Names(*read));
  // The comment of 40000 characters is cut to 32767, the largest signed 16-bit value.
  EXPECT_EQ(32767u, std::strlen(read->GetFirstEntry()->GetNextEntry()->GetComment()));
  EXPECT_EQ(0, Shell("unzip -tqq cut.zip"));
}

TEST_F(ArchiveTest, CreateOfAnEmptyListWritesOnlyTheEndRecord) {
  auto list = CompressList();
  KVPkArchive zip("empty.zip");
  zip.SetComment("c");
  EXPECT_EQ(0, zip.Create(list.get()));
  // The end record is 22 bytes without a comment, and the comment "c" adds one.
  EXPECT_EQ(23u, fs::file_size("empty.zip"));
  // unzip may answer an archive without members with a warning, exit code 1, so a listing that
  // ends with 0 or 1 is accepted as well.
  EXPECT_TRUE(UnzipAccepts("empty.zip") || Shell("unzip -l empty.zip") <= 1);
}

// ---- Append ----

TEST_F(ArchiveTest, AppendOfAnExistingNameKeepsTheOldMember) {
  ASSERT_EQ(2, MakeArchive("ap.zip", {{"a.txt", "old a"}, {"b.txt", "old b"}}));
  WriteFile("a.txt", "new a, not to be added");
  WriteFile("c.txt", "new c");
  auto list = CompressList();
  AddFile(*list, "a.txt");
  AddFile(*list, "c.txt");
  KVPkArchive zip("ap.zip");
  EXPECT_EQ(KV_DUPLICATE_ENTRY, zip.Append(list.get()));
  EXPECT_STREQ("a.txt: Duplicate entry in list passed to Append()", zip.GetStatus().GetStatusDetail());
  // The refused entry loses its mark and stays in the list, so the caller can see which one was
  // not added.
  EXPECT_EQ(0, list->GetFirstEntry()->GetMark());
  auto read = ReadList("ap.zip");
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "c.txt"}), Names(*read));
  fs::create_directory("o");
  // The current folder holds the newer a.txt, so the archive is extracted elsewhere; the text read
  // back then has to come from the archive.
  fs::current_path("o");
  auto out = ReadList("../ap.zip");
  KVPkArchive again("../ap.zip");
  EXPECT_EQ(3, again.Extract(out.get())) << StatusText(again);
  EXPECT_EQ("old a", ReadFile("a.txt"));
  EXPECT_EQ("new c", ReadFile("c.txt"));
  fs::current_path("..");
  EXPECT_TRUE(UnzipAccepts("ap.zip"));
}

TEST_F(ArchiveTest, AppendOfNothingRewritesTheSameDirectory) {
  ASSERT_EQ(2, MakeArchive("same.zip", {{"a.txt", "a"}, {"b.txt", "b"}}, 6, "kept"));
  const std::string before = ReadFile("same.zip");
  auto list = CompressList();
  KVPkArchive zip("same.zip");
  EXPECT_EQ(0, zip.Append(list.get()));
  // Append with no entries still reads the directory and writes it again, so any field or comment
  // lost on the way would change the bytes.
  EXPECT_EQ(before, ReadFile("same.zip"));
}

TEST_F(ArchiveTest, AppendThatFailsHalfWayLeavesEveryOldMemberReadable) {
  const std::vector<std::pair<std::string, std::string>> old = {
      {"a.txt", SomeText(3000)}, {"b.txt", SomeText(9000, 2)}};
  ASSERT_EQ(2, MakeArchive("half.zip", old, 6, "old comment"));
  WriteFile("new1.txt", RandomBytes(20000));
  struct Case {
    const char *name;
    int32_t code;
  };
  // The second new member fails after the first was written over the old directory.
  const Case cases[] = {{"missing.txt", KV_CANT_OPEN_FILE}, {"no engine", KV_CANT_CREATE_ENGINE}};
  // Both cases use the same archive, so the second one also shows that the archive restored after
  // the first failure can be appended to again.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto list = CompressList();
    AddFile(*list, "new1.txt");
    if (c.code == KV_CANT_CREATE_ENGINE) {
      WriteFile("new2.txt", "x");
      // A null compressor makes this entry fail once its turn comes. The file itself exists, so
      // opening it cannot be the cause, and the case's name serves only as a label.
      list->AddEntry(std::make_unique<KVFile>("new2.txt"), nullptr, nullptr);
    } else {
      AddFile(*list, c.name);
    }
    KVPkArchive zip("half.zip");
    EXPECT_EQ(c.code, zip.Append(list.get()));
    std::string unzip;
    EXPECT_TRUE(UnzipAccepts("half.zip", &unzip)) << unzip;
    std::string listing = PythonListing("half.zip");
    EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
    EXPECT_NE(std::string::npos, listing.find("comment:old comment")) << listing;
    auto read = ReadList("half.zip");
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), Names(*read));
  }
}

TEST_F(ArchiveTest, AppendThatFillsTheFileSystemPutsTheOldDirectoryBack) {
  fs::create_directory("small");
  // The mount needs special rights, so the test is skipped where they are lacking. The size leaves
  // room for the first archive but not for 400000 more bytes that do not compress: 256k is 262144
  // bytes.
  if (Shell("mount -t tmpfs -o size=256k kvarchive small") != 0) GTEST_SKIP() << "cannot mount a small tmpfs";
  // A destructor unmounts the folder even when an ASSERT leaves the test early. It is declared
  // before the archives, so it runs after they are gone and have closed their files.
  struct Unmount {
    ~Unmount() { Shell("umount -l small"); }
  } unmount;
  const std::vector<std::pair<std::string, std::string>> old = {
      {"a.txt", SomeText(60000)}, {"b.bin", RandomBytes(50000)}};
  for (const auto &[name, data] : old) WriteFile(name, data);
  {
    auto list = CompressList();
    for (const auto &file : old) AddFile(*list, file.first);
    KVPkArchive zip("small/full.zip");
    zip.SetComment("kept");
    ASSERT_EQ(2, zip.Create(list.get())) << StatusText(zip);
  }
  WriteFile("huge.bin", RandomBytes(400000));
  auto list = CompressList();
  AddFile(*list, "huge.bin");
  KVPkArchive zip("small/full.zip");
  EXPECT_EQ(KV_WRITE_ERROR, zip.Append(list.get()));
  std::string unzip;
  EXPECT_TRUE(UnzipAccepts("small/full.zip", &unzip)) << unzip;
  std::string listing = PythonListing("small/full.zip");
  EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
  EXPECT_NE(std::string::npos, listing.find("comment:kept")) << listing;
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.bin"}), Names(*ReadList("small/full.zip")));
}

// ---- Delete ----

TEST_F(ArchiveTest, DeleteNoneSomeAll) {
  struct Case {
    const char *pattern;  // members marked for deletion
    int32_t result;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {nullptr, 0, {"a.txt", "b.txt", "c.txt"}},
      {"b.txt", 1, {"a.txt", "c.txt"}},
      {"*", 3, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern != nullptr ? c.pattern : "none");
    // Every round leaves a backup, so the old one is removed to make sure that the del.bak
    // compared below was written by this round.
    fs::remove("del.bak");
    ASSERT_EQ(3, MakeArchive("del.zip", {{"a.txt", "aaa"}, {"b.txt", "bbb"}, {"c.txt", SomeText(5000)}}, 6,
                             "the comment"));
    const std::string original = ReadFile("del.zip");
    auto list = CompressList();
    KVPkArchive zip("del.zip");
    ASSERT_EQ(0, zip.ReadDirectory(list.get()));
    // Entries arrive marked from ReadDirectory, and Delete removes what is marked. Without this
    // line even the case with no pattern would delete everything.
    list->ClearMarks(nullptr);
    if (c.pattern != nullptr) list->SetMarks(c.pattern);
    KVPkArchive copy("");
    EXPECT_EQ(c.result, zip.Delete(list.get(), &copy)) << StatusText(zip);
    // After a Delete the archive object refers to the backup, not to the new del.zip. This holds
    // even when nothing was marked, and code that goes on using the object has to allow for it.
    EXPECT_STREQ("del.bak", zip.GetStorage()->GetName());
    EXPECT_EQ(original, ReadFile("del.bak"));
    EXPECT_EQ(c.left, Names(*ReadList("del.zip")));
    std::string listing = PythonListing("del.zip");
    EXPECT_NE(std::string::npos, listing.find("comment:the comment")) << listing;
    EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
    // Marks are the client's again.
    int marked = 0;
    // IsMarked adds 0 or 1 per entry, so the sum is the number of marked entries. It must equal
    // the number deleted, whatever Delete did to the marks while it ran.
    for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) marked += e->IsMarked();
    EXPECT_EQ(c.result, marked);
    for (const fs::directory_entry &f : fs::directory_iterator("."))
      EXPECT_EQ(std::string::npos, f.path().filename().string().find(".tmp")) << f.path();
  }
}

TEST_F(ArchiveTest, DeleteInAFolderThatRefusesNewNamesLeavesTheArchiveAsItWas) {
  struct Case {
    const char *copyName;  // the destination's file name
    int32_t result;
  };
  const Case kCases[] = {
      // An unnamed copy is made beside the archive, which the folder refuses.
      {"", KV_CANT_OPEN_FILE},
      // A copy elsewhere is made, but the backup name in the archive's folder is refused.
      {"copy.zip", KV_BACKUP_FAILURE},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.copyName);
    fs::create_directory("locked");
    ASSERT_EQ(2, MakeArchive("locked/d.zip", {{"a.txt", "aaa"}, {"b.txt", "bbb"}}));
    const std::string original = ReadFile("locked/d.zip");
    auto list = CompressList();
    KVPkArchive zip("locked/d.zip");
    ASSERT_EQ(0, zip.ReadDirectory(list.get()));
    list->ClearMarks("a.txt");
    KVPkArchive copy(c.copyName);
    // The immutable attribute stops new names in the folder even for root, whom ordinary
    // permission bits would not hold back.
    if (Shell("chattr +i locked") != 0) GTEST_SKIP() << "no chattr on this file system";
    // The result is kept in a variable so that the attribute is removed before anything is
    // checked; while it is set, the folder could not be cleaned up.
    const int32_t result = zip.Delete(list.get(), &copy);
    Shell("chattr -i locked");
    EXPECT_EQ(c.result, result) << StatusText(zip);
    EXPECT_STREQ("locked/d.zip", zip.GetStorage()->GetName());
    EXPECT_EQ(original, ReadFile("locked/d.zip"));
    EXPECT_FALSE(fs::exists("locked/d.bak"));
    // The second case does make copy.zip before the backup fails, so this checks that the finished
    // copy is removed again.
    EXPECT_FALSE(fs::exists("copy.zip"));
    for (const fs::directory_entry &f : fs::directory_iterator("locked"))
      EXPECT_EQ("d.zip", f.path().filename().string());
    for (const fs::directory_entry &f : fs::directory_iterator("."))
      EXPECT_EQ(std::string::npos, f.path().filename().string().find(".tmp")) << f.path();
    fs::remove_all("locked");
  }
}

// ---- Copies and the local header ----

TEST_F(ArchiveTest, CopiesOfEntriesWithOnlyADecompressorKeepLocalAndDirectoryAlike) {
  WriteFile("max.txt", SomeText(20000));
  WriteFile("fast.txt", SomeText(20000, 4));
  WriteFile("stored.txt", "stored");
  {
    auto list = CompressList();
    // Two compression levels and one stored member give the directory records different origins,
    // so a copy that filled in one fixed set of flags or one method would be more likely to show.
    list->AddEntry(std::make_unique<KVFile>("max.txt"), std::make_unique<KVPkCompressor>(9, 15, 8), nullptr);
    list->AddEntry(std::make_unique<KVFile>("fast.txt"), std::make_unique<KVPkCompressor>(1, 15, 8), nullptr);
    AddFile(*list, "stored.txt", 0);
    KVPkArchive zip("src.zip");
    ASSERT_EQ(3, zip.Create(list.get()));
  }
  // This list has no compressors to ask, so the flags and method in the copy's headers have to
  // come from what was read from the source.
  auto list = DecompressList();
  KVPkArchive source("src.zip");
  ASSERT_EQ(0, source.ReadDirectory(list.get()));
  KVPkArchive copy("copy.zip");
  ASSERT_EQ(3, copy.CreateFromArchive(&source, list.get())) << StatusText(copy);
  const std::string bytes = ReadFile("copy.zip");
  // Each local header has the flags and method of its directory record.
  size_t central = bytes.find("PK\x01\x02");
  for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
    // After the copy the entries hold positions in the new archive, so they can index the bytes of
    // copy.zip directly.
    const size_t local = static_cast<size_t>(e->GetCompressedPosition());
    const uint8_t *l = reinterpret_cast<const uint8_t *>(bytes.data()) + local;
    const uint8_t *c = reinterpret_cast<const uint8_t *>(bytes.data()) + central;
    // The same fields lie two bytes later in a directory record, because it begins with an extra
    // version field: flags at 8 against 6, method at 10 against 8.
    EXPECT_EQ(KVZipGet16(c + 8), KVZipGet16(l + 6)) << e->GetStorage()->GetName();
    EXPECT_EQ(KVZipGet16(c + 10), KVZipGet16(l + 8)) << e->GetStorage()->GetName();
    // A record is 46 bytes plus name, extra field and comment. For max.txt, with neither extra
    // field nor comment, the next record would start 46 + 7 = 53 bytes on.
    central += 46 + KVZipGet16(c + 28) + KVZipGet16(c + 30) + KVZipGet16(c + 32);
  }
  std::string listing = PythonListing("copy.zip");
  EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
  EXPECT_TRUE(UnzipAccepts("copy.zip"));
}

TEST_F(ArchiveTest, AppendUnderStripOnInsertGivesBothHeadersTheStrippedName) {
  ASSERT_EQ(1, MakeArchive("s.zip", {{"first.txt", "1"}}));
  WriteFile("deep/path/new.txt", "new");
  auto list = CompressList();
  AddFile(*list, "deep/path/new.txt");
  KVPkArchive zip("s.zip");
  zip.SetStripOnInsert(1);
  ASSERT_EQ(1, zip.Append(list.get()));
  // The old member comes first and keeps its name; only the appended one is stripped.
  EXPECT_EQ((std::vector<std::string>{"first.txt", "new.txt"}), Names(*ReadList("s.zip")));
  std::string listing = PythonListing("s.zip");
  EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
}

// ---- Failures and the job ----

TEST_F(ArchiveTest, CreateStopsBeforeAMemberWithoutEngineOrStorage) {
  WriteFile("a.txt", "a");
  struct Case {
    bool engine;
    int32_t code;
    const char *detail;
  };
  const Case cases[] = {
      {false, KV_CANT_CREATE_ENGINE, "No compression engine for storage object"},
      {true, KV_CANT_CREATE_STORAGE_OBJECT, "No storage object for compression engine"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.detail);
    EventRecorder monitor;
    auto list = CompressList(&monitor);
    AddFile(*list, "a.txt");
    KVEntry *bad = list->AddEntry(std::make_unique<KVFile>("a.txt"), c.engine ? list->GetToolKit().MakeCompressor(-1) : nullptr,
                                  nullptr);
    // The entry was made with the first one's name, so it is renamed before Create could take the
    // two for duplicates and report that instead.
    bad->GetStorage()->SetName("b.txt");
    // Without an engine the file must exist, so that the missing engine is the only thing that can
    // go wrong.
    if (!c.engine) WriteFile("b.txt", "b");
    std::unique_ptr<KVStorage> held;
    // SetStorage hands back the storage it replaces, and held keeps it alive until it is returned
    // to the entry at the end of the round.
    if (c.engine) held = bad->SetStorage(nullptr);
    KVPkArchive zip("f.zip");
    EXPECT_EQ(c.code, zip.Create(list.get()));
    EXPECT_STREQ(c.detail, zip.GetStatus().GetStatusDetail());
    // An entry without storage has no name to show, so its begin event appears without brackets.
    // In both cases the job stops there, with neither INSERT_END nor JOB_END.
    EXPECT_EQ(c.engine ? "JOB_BEGIN INSERT_BEGIN(a.txt) INSERT_END(a.txt) INSERT_BEGIN"
                       : "JOB_BEGIN INSERT_BEGIN(a.txt) INSERT_END(a.txt) INSERT_BEGIN(b.txt)",
              monitor.Joined());
    if (held != nullptr) bad->SetStorage(std::move(held));
  }
}

TEST_F(ArchiveTest, JobAccountsForEveryByte) {
  const std::string a = SomeText(30000), b = RandomBytes(10000);
  WriteFile("a.txt", a);
  WriteFile("b.bin", b);
  EventRecorder monitor(KV_TRACK_JOB);
  auto list = CompressList(&monitor);
  AddFile(*list, "a.txt");
  AddFile(*list, "b.bin");
  KVPkArchive zip("job.zip");
  ASSERT_EQ(2, zip.Create(list.get()));
  // When compressing, the job is measured in source bytes: 30000 + 10000.
  EXPECT_EQ(40000, monitor.job_size);
  EXPECT_EQ(40000, monitor.job_done);

  fs::create_directory("o");
  fs::current_path("o");
  auto read = DecompressList(&monitor);
  KVPkArchive again("../job.zip");
  ASSERT_EQ(0, again.ReadDirectory(read.get()));
  // When extracting, the job is measured in compressed bytes, so the expected total comes from the
  // directory and differs from the 40000 above. The same monitor is used again, so its counts must
  // start afresh with the new job.
  const int32_t compressed =
      read->GetFirstEntry()->GetCompressedSize() + read->GetFirstEntry()->GetNextEntry()->GetCompressedSize();
  ASSERT_EQ(2, again.Extract(read.get()));
  EXPECT_EQ(compressed, monitor.job_size);
  EXPECT_EQ(compressed, monitor.job_done);
  EXPECT_EQ(100, monitor.ratio);
}

// Percentages a KVSimpleMonitor passes to its callback, per member and for the job.
std::vector<std::pair<int32_t, int32_t>> gPercentages;
int32_t KVCALL RecordPercentages(const char *name, int32_t object, int32_t job) {
  // Calls with a name announce a member and calls without one carry percentages, so only the
  // latter are recorded. A plain function cannot hold state, hence the vector outside it.
  if (name == nullptr) gPercentages.push_back({object, job});
  return 0;
}

TEST_F(ArchiveTest, PercentagesStayWithinAHundredAndEndThere) {
  WriteFile("a.txt", SomeText(100000));
  WriteFile("b.bin", RandomBytes(50000));
  KVSimpleMonitor monitor(RecordPercentages);
  struct Step {
    const char *what;
    std::function<int32_t()> run;
  };
  auto created = CompressList(&monitor);
  AddFile(*created, "a.txt");
  AddFile(*created, "b.bin");
  KVPkArchive zip("pc.zip");
  fs::create_directory("o");
  auto read = DecompressList(&monitor);
  KVPkArchive reader("pc.zip");
  // The order matters: the second step reads the archive that the first one creates. The lambdas
  // capture by reference, so the lists and archives are declared before this array and outlive it.
  const Step steps[] = {
      {"create", [&] { return zip.Create(created.get()); }},
      {"extract", [&] {
         // The directory is read inside the step because pc.zip does not exist until the first
         // step has run.
         reader.ReadDirectory(read.get());
         for (KVEntry *e = read->GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
           e->GetStorage()->SetName((std::string("o/") + e->GetStorage()->GetName()).c_str());
         return reader.Extract(read.get());
       }},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    gPercentages.clear();
    EXPECT_EQ(2, step.run());
    ASSERT_FALSE(gPercentages.empty());
    for (const auto &[object, job] : gPercentages) {
      EXPECT_LE(object, 100);
      EXPECT_LE(job, 100);
    }
    // The last job percentage must be exactly 100, so neither a count that stops short nor one
    // that overshoots would pass.
    EXPECT_EQ(100, gPercentages.back().second);
  }
}

TEST_F(ArchiveTest, ExtractGoesOnPastAMemberThatCannotBeWritten) {
  ASSERT_EQ(3, MakeArchive("w.zip", {{"locked/x.txt", "x"}, {"y.txt", "y"}, {"z.txt", "z"}}));
  fs::create_directory("o");
  fs::current_path("o");
  // MakeArchive has made a folder of this name one level up for the source file; this is the
  // separate one that extraction will try to write into.
  fs::create_directory("locked");
  if (Shell("chattr +i locked") != 0) GTEST_SKIP() << "no chattr on this file system";
  auto list = ReadList("../w.zip");
  KVPkArchive zip("../w.zip");
  // Kept in a variable so that the folder is made writable again before the checks.
  const int32_t result = zip.Extract(list.get());
  Shell("chattr -i locked");
  // The creation failure is the member's result, with its own message and errno (EPERM on
  // an immutable folder).
  EXPECT_EQ(KV_CANT_OPEN_FILE, result);
  EXPECT_STREQ("locked/x.txt: File creation failure.  Open of locked/x.txt returned errno = 1",
               zip.GetStatus().GetStatusDetail());
  EXPECT_FALSE(fs::exists("locked/x.txt"));
  EXPECT_EQ("y", ReadFile("y.txt"));
  EXPECT_EQ("z", ReadFile("z.txt"));
}

// A copy whose size is known to pass the 2 GB limit is not begun: nothing is written, and an
// existing archive of the destination's name stays as it was.
TEST_F(ArchiveTest, ACopyThatCannotFitIsNotBegun) {
  ASSERT_EQ(2, MakeArchive("src.zip", {{"a.txt", "aaa"}, {"b.txt", "bbb"}}));
  ASSERT_EQ(1, MakeArchive("dest.zip", {{"old.txt", "old"}}));
  const std::string before = ReadFile("dest.zip");
  auto list = CompressList();
  KVPkArchive source("src.zip");
  ASSERT_EQ(0, source.ReadDirectory(list.get()));
  // Only the sizes in the list are changed. Two times 1100000000 is 2200000000, above 2147483647,
  // while each alone would fit, so it is the sum that has to be checked before copying begins.
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    entry->SetCompressedSize(1100000000);
  KVPkArchive destination("dest.zip");
  EXPECT_EQ(KV_WRITE_ERROR, destination.CreateFromArchive(&source, list.get()));
  EXPECT_NE(nullptr, std::strstr(destination.GetStatus().GetStatusDetail(), "would grow past the 2 GB limit"))
      << destination.GetStatus().GetStatusDetail();
  // The old dest.zip must be unchanged to the byte, which shows that the refusal comes before the
  // destination is opened for writing or replaced.
  EXPECT_EQ(before, ReadFile("dest.zip"));
  for (const fs::directory_entry &f : fs::directory_iterator("."))
    EXPECT_EQ(std::string::npos, f.path().filename().string().find(".kvtmp-")) << f.path();
}

}  // namespace
