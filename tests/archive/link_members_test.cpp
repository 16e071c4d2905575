// Symbolic link members extracted to disk files: they become links holding their targets
// (made confined, never through a link), with the member's time, and a hostile one (too
// long a target, a NUL byte, a wrong CRC, a name under a link, a folder in the way) is
// refused with its reason while nothing outside the target changes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "host_table_guard.h"
#include "zip_builder.h"

namespace {

using namespace kvarchive_test;
using kvzipbuild::Member;

constexpr uint32_t kLinkAttributes = 0120777u << 16;

// A member of Unix mode 0120777 holding `target`, stored or deflated.
Member Link(const std::string &name, const std::string &target, bool deflated = false) {
  Member member = deflated ? kvzipbuild::Deflated(name, target) : kvzipbuild::Stored(name, target);
  member.externalAttributes = kLinkAttributes;
  return member;
}

// The archive of `members`, every record made by Unix (version made by 3.0), so that the
// Unix modes count.
std::string UnixArchive(const std::vector<Member> &members) {
  kvzipbuild::Built built = kvzipbuild::BuildZip(members);
  for (uint32_t record : built.recordOffsets) kvzipbuild::Poke16(built.bytes, record + 4, 0x031E);
  return built.bytes;
}

std::string LinkTarget(const std::string &name) {
  char text[PATH_MAX];
  const ssize_t length = readlink(name.c_str(), text, sizeof text);
  return length < 0 ? std::string("(no link: ") + std::strerror(errno) + ")" : std::string(text, length);
}

bool IsLink(const std::string &name) {
  struct stat facts {};
  return lstat(name.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode);
}

// The uninverted form in which CRC messages give a CRC.
std::string Hex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

int64_t LinkTime(const std::string &name) {
  struct stat facts {};
  return lstat(name.c_str(), &facts) == 0 ? static_cast<int64_t>(facts.st_mtime) : -1;
}

// Extracts (or tests) every member of `archive` in the current folder and hands back each
// member's "name|code|detail", then the operation's result.
std::vector<std::string> Expand(const std::string &archive, bool test = false) {
  return ExpandWith(*DecompressList(), archive, test);
}

class LinkMembersTest : public ArchiveFolderTest {
 protected:
  void SetUp() override {
    ArchiveFolderTest::SetUp();
    fs::create_directories("outside/dir");
    WriteFile("outside/file", "outside content");
    WriteFile("outside/dir/kept", "kept");
  }

  // Names and bytes of everything in outside/ and beside the target folder and the archive.
  std::string LookAround() {
    std::string out;
    Shell("cd '" + folder.string() +
              "' && find . -path ./target -prune -o ! -name '*.zip' -print | sort && cat outside/file",
          &out);
    return out;
  }
};

// Links stored by zip -y and by bsdtar (to a file, to a folder, dangling; bsdtar's names
// begin with "./") come back as links with their own times, and a second extraction
// replaces them.
TEST_F(LinkMembersTest, LinksStoredByZipAndBsdtarComeBackAsLinksWithTheirTimes) {
  fs::create_directories("source/folder");
  WriteFile("source/file", "content");
  const struct {
    const char *name;
    const char *target;
  } links[] = {{"to-file", "file"}, {"to-folder", "folder"}, {"dangling", "nowhere/at all"}};
  std::string output;
  for (const auto &link : links) {
    fs::create_symlink(link.target, fs::path("source") / link.name);
    ASSERT_EQ(0, Shell(std::string("touch -h -d '2011-04-05 06:07:08 UTC' source/") + link.name, &output)) << output;
  }
  const int64_t linkTime = LinkTime("source/to-file");
  const struct {
    const char *tool;
    const char *command;  // run in source/, makes ../links.zip
  } makers[] = {{"zip", "zip -qry ../links.zip ."}, {"bsdtar", "bsdtar --format zip -cf ../links.zip ."}};
  for (const auto &maker : makers) {
    SCOPED_TRACE(maker.tool);
    if (!kvtest::HaveTool(maker.tool)) {
      std::cout << "[ SKIPPED  ] no " << maker.tool << " here\n";
      continue;
    }
    fs::current_path(folder);
    fs::remove("links.zip");
    fs::remove_all("target");
    fs::create_directories("target");
    ASSERT_EQ(0, Shell(std::string("cd source && ") + maker.command, &output)) << output;
    fs::current_path("target");
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "into an empty folder" : "over the links made before");
      const std::vector<std::string> seen = Expand("../links.zip");
      EXPECT_EQ("result " + std::to_string(seen.size() - 1), seen.back());
      for (size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_NE(std::string::npos, seen[i].find("|0|No errors")) << seen[i];
      for (const auto &link : links) {
        SCOPED_TRACE(link.name);
        EXPECT_TRUE(IsLink(link.name));
        EXPECT_EQ(link.target, LinkTarget(link.name));
        EXPECT_EQ(linkTime, LinkTime(link.name));
      }
      EXPECT_EQ("content", ReadFile("file"));
      EXPECT_TRUE(fs::is_directory(fs::symlink_status("folder")));
    }
    // Test checks the link members as any member.
    const std::vector<std::string> tested = Expand("../links.zip", true);
    EXPECT_EQ("result " + std::to_string(tested.size() - 1), tested.back());
  }
  fs::current_path(folder);
}

// Each case: what the target folder holds first (shell commands run in it), the members
// (each followed by ordinary.txt), and each member's code and detail; then what stands at
// `name` afterwards: a link to `link`, a file of `content`, a folder, or nothing.
struct HostileCase {
  const char *what;
  const char *prepare;
  std::vector<Member> members;
  std::vector<std::pair<int32_t, std::string>> expected;
  const char *name;
  enum Kind { kLink, kFile, kFolder, kNothing } kind;
  std::string link;
};

TEST_F(LinkMembersTest, HostileLinkMembersAreRefusedAndNothingOutsideChanges) {
  const std::string outside = (folder / "outside").string();
  const std::string longTarget(5000, 'a');
  const std::string longest(PATH_MAX - 1, 'b');
  Member wrongCrc = Link("crc", "file");
  wrongCrc.crc = Crc("file") ^ 1;
  const std::vector<HostileCase> cases = {
      {"a link to a folder outside, then a member under it", "",
       {Link("l", outside + "/dir"), kvzipbuild::Stored("l/passwd", "planted")},
       {{0, "No errors"}, {KV_CANT_OPEN_FILE, "File creation failure.  l/passwd is reached through a symbolic link"}},
       "l", HostileCase::kLink, outside + "/dir"},
      {"a link to .., then a member under it", "",
       {Link("l", ".."), kvzipbuild::Stored("l/x", "planted")},
       {{0, "No errors"}, {KV_CANT_OPEN_FILE, "File creation failure.  l/x is reached through a symbolic link"}},
       "l", HostileCase::kLink, ".."},
      {"a link member under a link it made", "",
       {Link("l", outside), Link("l/dir/second", "x")},
       {{0, "No errors"}, {KV_CANT_OPEN_FILE, "File creation failure.  l/dir/second is reached through a symbolic link"}},
       "l", HostileCase::kLink, outside},
      {"a link member under a link found in the target", "ln -s ../outside/dir found",
       {Link("found/l", "x")},
       {{KV_CANT_OPEN_FILE, "File creation failure.  found/l is reached through a symbolic link"}},
       "found", HostileCase::kLink, "../outside/dir"},
      {"a link member over an existing file", "echo old > f && ln f ../outside/hard",
       {Link("f", "new target")}, {{0, "No errors"}}, "f", HostileCase::kLink, "new target"},
      {"a link member over a link to a file outside", "ln -s ../outside/file f",
       {Link("f", "x")}, {{0, "No errors"}}, "f", HostileCase::kLink, "x"},
      {"a link member over an existing folder", "mkdir d && echo kept > d/kept",
       {Link("d", outside)},
       {{KV_CANT_OPEN_FILE,
         "Not extracted, its name is taken by something that is neither a file nor a symbolic link: d"}},
       "d", HostileCase::kFolder, ""},
      {"a target of 5,000 bytes", "", {Link("long", longTarget, true)},
       {{KV_INVALID_ARCHIVE, "Not extracted, its link target is longer than 4095 bytes: long"}},
       "long", HostileCase::kNothing, ""},
      {"a target of 4,095 bytes", "", {Link("longest", longest, true)}, {{0, "No errors"}},
       "longest", HostileCase::kLink, longest},
      {"a NUL byte in the target", "", {Link("nul", std::string("/etc\0passwd", 11))},
       {{KV_INVALID_ARCHIVE, "Not extracted, its link target holds a NUL byte: nul"}},
       "nul", HostileCase::kNothing, ""},
      {"an empty target", "", {Link("empty", "")},
       {{KV_INVALID_ARCHIVE, "Not extracted, its link target is empty: empty"}}, "empty", HostileCase::kNothing, ""},
      {"a wrong CRC", "", {wrongCrc},
       {{KV_CRC_ERROR, "CRC32 was supposed to be " + Hex(~*wrongCrc.crc) + ", was " + Hex(~Crc("file"))}},
       "crc", HostileCase::kNothing, ""},
  };
  const std::string before = LookAround();
  for (const HostileCase &c : cases) {
    SCOPED_TRACE(c.what);
    fs::current_path(folder);
    fs::remove_all("target");
    fs::remove("outside/hard");
    fs::create_directories("target");
    std::string output;
    if (c.prepare[0] != '\0') {
      ASSERT_EQ(0, Shell(std::string("cd target && ") + c.prepare, &output)) << output;
    }
    std::vector<Member> members = c.members;
    members.push_back(kvzipbuild::Stored("ordinary.txt", "ordinary"));
    WriteFile("case.zip", UnixArchive(members));
    fs::current_path("target");
    const std::vector<std::string> seen = Expand("../case.zip");
    ASSERT_EQ(c.expected.size() + 2, seen.size());
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(c.members[i].name + "|" + std::to_string(c.expected[i].first) + "|" + c.expected[i].second, seen[i]);
    EXPECT_EQ("ordinary", ReadFile("ordinary.txt"));
    struct stat facts {};
    const bool there = lstat(c.name, &facts) == 0;
    switch (c.kind) {
      case HostileCase::kLink:
        EXPECT_TRUE(there && S_ISLNK(facts.st_mode));
        EXPECT_EQ(c.link, LinkTarget(c.name));
        break;
      case HostileCase::kFile: EXPECT_TRUE(there && S_ISREG(facts.st_mode)); break;
      case HostileCase::kFolder:
        EXPECT_TRUE(there && S_ISDIR(facts.st_mode));
        EXPECT_EQ("kept\n", ReadFile(std::string(c.name) + "/kept"));
        break;
      case HostileCase::kNothing: EXPECT_FALSE(there); break;
    }
    // A file replaced by a link keeps its other name and bytes.
    if (fs::exists(fs::symlink_status(folder / "outside/hard"))) {
      EXPECT_EQ("old\n", ReadFile("../outside/hard"));
    }
    fs::remove("../outside/hard");
    // No temporary link is left beside the name.
    for (const auto &item : fs::directory_iterator("."))
      EXPECT_EQ(std::string::npos, item.path().filename().string().find(".kvtmp-")) << item.path();
    fs::current_path(folder);
    EXPECT_EQ(before, LookAround());
  }
  // Test refuses the wrong CRC too, and makes nothing.
  WriteFile("crc.zip", UnixArchive({wrongCrc}));
  fs::remove_all("target");
  fs::create_directories("target");
  fs::current_path("target");
  const std::vector<std::string> tested = Expand("../crc.zip", true);
  EXPECT_EQ(0u, tested[0].find("crc|" + std::to_string(KV_CRC_ERROR) + "|")) << tested[0];
  EXPECT_FALSE(fs::exists(fs::symlink_status("crc")));
  fs::current_path(folder);
}

// A link member without an extended timestamp gets its DOS time read as local time, as a
// file does.
TEST_F(LinkMembersTest, ALinkWithoutAnExtendedTimestampGetsItsDosTimeAsLocalTime) {
  Member link = Link("l", "x");
  link.date = kvzipbuild::DosDate(2004, 7, 1);
  link.time = kvzipbuild::DosTime(12, 34, 56);
  WriteFile("case.zip", UnixArchive({link, kvzipbuild::Stored("f", "x")}));
  fs::create_directories("target");
  fs::current_path("target");
  Expand("../case.zip");
  struct tm local {};
  local.tm_year = 2004 - 1900;
  local.tm_mon = 6;
  local.tm_mday = 1;
  local.tm_hour = 12;
  local.tm_min = 34;
  local.tm_sec = 56;
  local.tm_isdst = -1;
  EXPECT_TRUE(IsLink("l"));
  EXPECT_EQ(static_cast<int64_t>(mktime(&local)), LinkTime("l"));
  fs::current_path(folder);
}

// A link member in a folder the user may not write is refused with the host's reason, and
// an existing file there stays. Runs as an ordinary user (PERMISSION_CASES).
TEST_F(LinkMembersTest, ALinkMemberInAReadOnlyFolderIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  fs::create_directories("target/ro");
  WriteFile("target/ro/f", "old");
  WriteFile("case.zip", UnixArchive({Link("ro/l", "x"), Link("ro/f", "y")}));
  chmod("target/ro", 0555);
  fs::current_path("target");
  const std::vector<std::string> seen = Expand("../case.zip");
  fs::current_path(folder);
  chmod("target/ro", 0755);
  const std::string code = std::to_string(KV_CANT_OPEN_FILE);
  EXPECT_EQ("ro/l|" + code + "|File creation failure.  Link of ro/l returned errno = 13", seen[0]);
  EXPECT_EQ("ro/f|" + code + "|File creation failure.  Link of ro/f returned errno = 13", seen[1]);
  EXPECT_FALSE(fs::exists(fs::symlink_status("target/ro/l")));
  EXPECT_EQ("old", ReadFile("target/ro/f"));
}

// A file system that holds no links (vfat: symlinkat gives EPERM, which the host call gives
// as EOPNOTSUPP) refuses the member; its target's text is never written as a file.
TEST_F(LinkMembersTest, AFileSystemWithoutLinksRefusesTheMember) {
  kvtest::HostTableGuard guard;
  kvHostFiles.makeLinkConfined = [](const char *, const char *, int64_t) {
    errno = EOPNOTSUPP;
    return -1;
  };
  WriteFile("case.zip", UnixArchive({Link("l", "target text")}));
  fs::create_directories("target");
  fs::current_path("target");
  const std::vector<std::string> seen = Expand("../case.zip");
  EXPECT_FALSE(fs::exists(fs::symlink_status("l")));
  fs::current_path(folder);
  EXPECT_EQ("l|" + std::to_string(KV_CANT_OPEN_FILE) + "|Not extracted, the file system does not hold symbolic links: l",
            seen[0]);
}

// A memory object keeps the member's data, the link's target, with today's note.
TEST_F(LinkMembersTest, AMemoryObjectGetsTheTargetAsData) {
  WriteFile("case.zip", UnixArchive({Link("l", "the target")}));
  auto list = DecompressList();
  KVPkArchive zip("case.zip");
  ASSERT_EQ(0, zip.ReadDirectory(list.get()));
  KVEntry *entry = list->GetFirstEntry();
  ASSERT_NE(nullptr, entry);
  auto memory = std::make_unique<KVMemory>("l");
  KVMemory *kept = memory.get();
  entry->SetStorage(std::move(memory));
  EXPECT_EQ(1, zip.Extract(list.get()));
  EXPECT_EQ(0, kept->GetStatusCode());
  EXPECT_STREQ("Extracted as a regular file, its mode is a symbolic link: l", kept->GetStatus().GetStatusDetail());
  EXPECT_EQ("the target", std::string(reinterpret_cast<const char *>(kept->GetMemory()),
                                       static_cast<size_t>(kept->GetSize())));
  EXPECT_FALSE(fs::exists(fs::symlink_status("l")));
}

}  // namespace
