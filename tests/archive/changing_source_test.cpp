// Sources that change while the compress loop reads them. Whatever happens to the file, its
// member holds what was read: the sizes and CRC-32 in the archive are those of the bytes
// read and compressed (unzip -t and Python's zipfile judge them), the entry's status says
// "NAME changed while it was read", the job goes on and the archive is whole. Every path
// the loop reads by is taken: the serial one (KVZIP_THREADS=1), small members read ahead
// and deflated side by side, and large members deflated in chunks; the change comes from
// client code (the message pump hook, which runs after every buffer transfer) and from
// outside the library (a host read that changes the file as another process would).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "archive_fixture.h"
#include "host_table_guard.h"
#include "kvplatform.h"
#include "storage/host_files.h"

using namespace kvarchive_test;

namespace {

constexpr size_t kKiB = 1024;

// Whether this process has the file `path` (absolute) open.
bool OpenHere(const std::string &path) {
  for (const auto &link : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(link.path(), error) == path) return true;
  }
  return false;
}

// Runs `change` once: at the first run of the message pump while `name` is open (the pump
// runs after every buffer transfer, so its first block has been read), or after the first
// host read.
class OneChange {
 public:
  enum Trigger { kPumpHook, kHostRead };

  OneChange(Trigger trigger, const std::string &name, std::function<void()> change) : trigger(trigger) {
    pending = std::move(change);
    watched = fs::absolute(name).string();
    if (trigger == kPumpHook) {
      PlatSetPumpHook(Pump, nullptr);
    } else {
      hostTable.emplace();
      original = hostTable->Saved().read;
      kvHostFiles.read = Read;
    }
  }
  ~OneChange() {
    if (trigger == kPumpHook) PlatSetPumpHook(nullptr, nullptr);
    hostTable.reset();
    pending = nullptr;
  }
  OneChange(const OneChange &) = delete;
  OneChange &operator=(const OneChange &) = delete;

  static bool Done() { return pending == nullptr; }

 private:
  static void Fire() {
    if (pending == nullptr) return;
    std::function<void()> change = std::move(pending);
    pending = nullptr;
    change();
  }
  static void Pump(void *) {
    if (pending != nullptr && OpenHere(watched)) Fire();
  }
  static int32_t Read(int32_t handle, void *data, int32_t count, int64_t offset) {
    const int32_t got = original(handle, data, count, offset);
    Fire();
    return got;
  }

  Trigger trigger;
  std::optional<kvtest::HostTableGuard> hostTable;
  static inline std::function<void()> pending;
  static inline std::string watched;
  static inline int32_t (*original)(int32_t, void *, int32_t, int64_t) = nullptr;
};

// The member `name` of `archive` as unzip expands it.
std::string Expanded(const std::string &archive, const std::string &name) {
  std::string bytes;
  Shell("unzip -p '" + archive + "' '" + name + "'", &bytes);
  return bytes;
}

// The line of PythonListing for `name`: "name|size|compressed|crc|comment|method".
std::string ListedAs(const std::string &listing, const std::string &name) {
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, name.size() + 1, name + "|") == 0) return line;
  return std::string();
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

class ChangingSourceTest : public ArchiveFolderTest {};

TEST_F(ChangingSourceTest, MemberHoldsWhatWasReadAndTheEntrySaysTheFileChanged) {
  // What a change leaves in the member: a prefix of the old content at least as long as the
  // cut file (the reads meet the new end), the grown file whole, the old file (the open
  // handle keeps reading it), or the old size with bytes of both; every one of them whole
  // and sound.
  enum Stored { kPrefix, kGrown, kOld, kSameSize };
  struct Change {
    const char *what;
    void (*apply)(const std::string &name, size_t size);
    Stored stored;
  };
  static const Change kChanges[] = {
      {"cut short", [](const std::string &name, size_t size) { ASSERT_EQ(0, ::truncate(name.c_str(), size / 3)); },
       kPrefix},
      // Shorter than the part already read: the member holds that part.
      {"cut inside what was read", [](const std::string &name, size_t) { ASSERT_EQ(0, ::truncate(name.c_str(), 1000)); },
       kPrefix},
      {"grown",
       [](const std::string &name, size_t) {
         FILE *file = std::fopen(name.c_str(), "ab");
         ASSERT_NE(nullptr, file);
         const std::string more = SomeText(300 * kKiB, 77);
         std::fwrite(more.data(), 1, more.size(), file);
         std::fclose(file);
       },
       kGrown},
      {"replaced",
       [](const std::string &name, size_t) {
         WriteFile(name + ".new", SomeText(5000, 78));
         ASSERT_EQ(0, std::rename((name + ".new").c_str(), name.c_str()));
       },
       kOld},
      {"rewritten in place",
       [](const std::string &name, size_t size) {
         FILE *file = std::fopen(name.c_str(), "r+b");
         ASSERT_NE(nullptr, file);
         const std::string other = RandomBytes(size, 79);
         std::fwrite(other.data(), 1, other.size(), file);
         std::fclose(file);
       },
       kSameSize},
  };
  // A member read ahead (or serially with one thread), and one deflated in chunks.
  const size_t kSizes[] = {600 * kKiB, 3 * 1024 * kKiB};
  const char *kThreads[] = {"1", "15"};
  const OneChange::Trigger kTriggers[] = {OneChange::kPumpHook, OneChange::kHostRead};
  const std::string steady = SomeText(10000, 5);

  for (const OneChange::Trigger trigger : kTriggers)
    for (const Change &change : kChanges)
      for (const size_t size : kSizes)
        for (const char *threads : kThreads) {
          SCOPED_TRACE(std::string(change.what) + ", " + std::to_string(size) + " bytes, threads " + threads +
                       (trigger == OneChange::kPumpHook ? ", from the pump hook" : ", from a host read"));
          const std::string original = SomeText(size, 3);
          WriteFile("moving.txt", original);
          WriteFile("steady.txt", steady);
          // The file's last write lies in the past, so that a write in the same clock tick
          // as the test's own still shows.
          const std::chrono::sys_seconds past{std::chrono::seconds{1717243200}};
          fs::last_write_time("moving.txt", std::chrono::file_clock::from_sys(past));
          fs::remove("changed.zip");

          ThreadsScope scope(threads);
          auto list = CompressList();
          KVEntry *moving = AddFile(*list, "moving.txt");
          KVEntry *still = AddFile(*list, "steady.txt");
          // The sizes are taken before the job, as a wildcard listing takes them, so that
          // the job opens the file only to read it.
          for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
            e->GetStorage()->Open();
            e->GetStorage()->Close();
          }
          KVPkArchive zip("changed.zip");
          int32_t result;
          {
            OneChange once(trigger, "moving.txt", [&] { change.apply("moving.txt", size); });
            result = zip.Create(list.get());
            EXPECT_TRUE(OneChange::Done());
          }
          const std::string after = ReadFile("moving.txt");

          // The job went on: both members are in, and the archive says what happened.
          EXPECT_EQ(KV_COMPARISON_ERROR, result) << StatusText(zip.GetStatus());
          EXPECT_STREQ("moving.txt: moving.txt changed while it was read", zip.GetStatus().GetStatusDetail());
          EXPECT_TRUE(HasCode(moving->GetStorage()->GetStatus(), KV_COMPARISON_ERROR));
          EXPECT_STREQ("moving.txt changed while it was read",
                       moving->GetStorage()->GetStatus().GetStatusDetail());
          EXPECT_TRUE(IsClear(still->GetStorage()->GetStatus()));

          // Consistent members, as the outside judges see them.
          std::string unzipSays;
          EXPECT_TRUE(UnzipAccepts("changed.zip", &unzipSays)) << unzipSays;
          const std::string listing = PythonListing("changed.zip");
          EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
          const std::string stored = Expanded("changed.zip", "moving.txt");
          const std::string line = ListedAs(listing, "moving.txt");
          EXPECT_EQ(0u, line.find("moving.txt|" + std::to_string(stored.size()) + "|")) << line;
          EXPECT_NE(std::string::npos, line.find("|" + Hex8(Crc(stored)) + "|")) << line;
          EXPECT_EQ(static_cast<int32_t>(stored.size()), moving->GetStorage()->GetSize());
          EXPECT_EQ(steady, Expanded("changed.zip", "steady.txt"));

          switch (change.stored) {
            case kPrefix:
              EXPECT_GE(stored.size(), after.size());
              EXPECT_LT(stored.size(), original.size());
              EXPECT_EQ(0, original.compare(0, stored.size(), stored));
              break;
            case kGrown:
              EXPECT_TRUE(stored == after) << stored.size() << " of " << after.size() << " bytes";
              break;
            case kOld:
              // Or the new file: a member read ahead that changed is read anew at its turn
              // when client code runs in the loop, as the serial loop would read it then.
              EXPECT_TRUE(stored == original || stored == after) << stored.size() << " bytes";
              break;
            case kSameSize:
              EXPECT_EQ(original.size(), stored.size());
              break;
          }
        }
}

TEST_F(ChangingSourceTest, FileThatGivesItsSizeAsZeroIsStoredWithItsTrueSize) {
  // /proc/version says it holds 0 bytes and has a line of text; it is not a change.
  struct stat facts {};
  ASSERT_EQ(0, ::stat("/proc/version", &facts));
  ASSERT_EQ(0, facts.st_size);
  const std::string content = ReadFile("/proc/version");
  ASSERT_FALSE(content.empty());
  for (const int32_t level : {6, 0})
    for (const char *threads : {"1", "15"}) {
      SCOPED_TRACE(std::string("level ") + std::to_string(level) + ", threads " + threads);
      ThreadsScope scope(threads);
      fs::remove("proc.zip");
      auto list = CompressList(nullptr, level);
      KVEntry *entry = AddFile(*list, "/proc/version", level == 0 ? 0 : -1);
      KVPkArchive zip("proc.zip");
      zip.SetStripOnInsert(1);
      EXPECT_EQ(1, zip.Create(list.get())) << StatusText(zip.GetStatus());
      EXPECT_TRUE(IsClear(entry->GetStorage()->GetStatus()));
      EXPECT_TRUE(UnzipAccepts("proc.zip"));
      const std::string listing = PythonListing("proc.zip");
      EXPECT_NE(std::string::npos, listing.find("testzip:None")) << listing;
      EXPECT_EQ(0u, ListedAs(listing, "version")
                        .find("version|" + std::to_string(content.size()) + "|"))
          << listing;
      EXPECT_NE(std::string::npos, ListedAs(listing, "version").find("|" + Hex8(Crc(content)) + "|")) << listing;
      EXPECT_EQ(content, Expanded("proc.zip", "version"));
    }
}

TEST_F(ChangingSourceTest, UnchangedSourcesAreNotReported) {
  // An empty file, one of one buffer and one read ahead or in chunks: read whole, no report.
  const size_t kSizes[] = {0, 4096, 200 * kKiB, 2 * 1024 * kKiB};
  for (const char *threads : {"1", "15"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    ThreadsScope scope(threads);
    fs::remove("same.zip");
    auto list = CompressList();
    for (const size_t size : kSizes) {
      const std::string name = "file" + std::to_string(size) + ".txt";
      WriteFile(name, SomeText(size, 9));
      AddFile(*list, name);
    }
    KVPkArchive zip("same.zip");
    EXPECT_EQ(4, zip.Create(list.get())) << StatusText(zip.GetStatus());
    for (KVEntry *e = list->GetFirstEntry(); e != nullptr; e = e->GetNextEntry())
      EXPECT_TRUE(IsClear(e->GetStorage()->GetStatus())) << e->GetStorage()->GetName();
  }
}

}  // namespace
