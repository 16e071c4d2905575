// A home-like folder in and out whole: UTF-8 names, blanks, hidden files, empty folders,
// modes 755/600/444, a link to a file, a link to a folder and a dangling link, archived by
// kvzip (-y) and by zip -ry and extracted by kvzip, unzip and bsdtar in every pairing. The
// trees must agree with the original in content, link targets, modes and times.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "kvzip_runner.h"

namespace kvtest {
namespace {

// What one name of a tree is, links not followed.
struct Item {
  char type = '?';        // 'f' file, 'd' folder, 'l' link
  unsigned mode = 0;      // permission bits (links: not compared, always 0777 here)
  int64_t modified = 0;   // seconds since 1970
  std::string content;    // a file's bytes or a link's target
  bool operator==(const Item &other) const {
    return type == other.type && mode == other.mode && modified == other.modified && content == other.content;
  }
};
using Tree = std::map<std::string, Item>;

void PrintTo(const Item &item, std::ostream *out) {
  *out << item.type << " " << std::oct << item.mode << std::dec << " " << item.modified;
}

std::ostream &operator<<(std::ostream &out, const Tree &tree) {
  for (const auto &[name, item] : tree)
    out << "\n  " << item.type << " " << std::oct << item.mode << std::dec << " " << item.modified << " " << name;
  return out;
}

// The tree below `root`, by names relative to it. With `linkTimes` false the modification
// times of links are left out (unzip does not set them).
Tree Snapshot(const std::string &root, bool linkTimes = true) {
  Tree tree;
  namespace fs = std::filesystem;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string path = it->path().string();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    Item item;
    item.modified = info.st_mtime;
    item.mode = info.st_mode & 07777;
    if (S_ISLNK(info.st_mode)) {
      item.type = 'l';
      item.mode = 0;
      item.content = fs::read_symlink(it->path(), error).string();
      if (!linkTimes) item.modified = 0;
    } else if (S_ISDIR(info.st_mode)) {
      item.type = 'd';
    } else {
      item.type = 'f';
      item.content = ReadFile(path);
    }
    tree[path.substr(root.size() + 1)] = item;
  }
  return tree;
}

class KvzipHomeFolderTest : public KvzipTest {
 protected:
  // Times are even seconds, which every form of a member's time holds.
  void MakeHome() {
    WriteFile(Path("home/Documents/Grüße.txt"), SomeText(3000, 21));
    WriteFile(Path("home/Documents/notes with blanks.txt"), SomeText(800, 22));
    WriteFile(Path("home/.hidden"), "a hidden file\n");
    WriteFile(Path("home/.config/app.conf"), "key = value\n");
    WriteFile(Path("home/bin/run.sh"), "#!/bin/sh\necho run\n");
    WriteFile(Path("home/private.key"), RandomBytes(600, 23));
    WriteFile(Path("home/readonly.txt"), "read only\n");
    WriteFile(Path("home/tiny"), "twelve bytes");
    const RunResult made = Run(
        "cd home && mkdir -p Empty/nested/deeper && chmod 755 bin/run.sh && chmod 600 private.key && "
        "chmod 444 readonly.txt && chmod 700 .config && "
        "ln -s 'Documents/Grüße.txt' link-to-file && ln -s Documents link-to-folder && "
        "ln -s nowhere dangling-link && "
        "find . -type f -exec touch -d '2024-06-15 10:20:30' {} + && "
        "touch -h -d '2023-03-04 05:06:08' link-to-file link-to-folder dangling-link && "
        "touch -d '1999-12-31 23:58:00' Empty/nested/deeper Empty/nested Empty && "
        "touch -d '2020-01-02 03:04:06' Documents bin .config . ");
    ASSERT_EQ(0, made.status) << made.err;
  }
};

struct Creator {
  const char *name;
  const char *command;  // run in the test folder; makes a.zip of home
};
struct Extractor {
  const char *name;
  const char *command;  // run in the test folder; extracts a.zip into out/
  bool setsLinkTimes;
};

TEST_F(KvzipHomeFolderTest, EveryPairingOfCreatorAndExtractorGivesTheTreeBack) {
  const Creator kCreators[] = {
      {"kvzip", "kvzip create -y -r a.zip home"},
      {"zip", "zip -qry a.zip home"},
  };
  const Extractor kExtractors[] = {
      {"kvzip", "kvzip extract -d out a.zip", true},
      {"unzip", "unzip -q a.zip -d out", false},
      {"bsdtar", "mkdir out && bsdtar -xf a.zip -C out", true},
  };
  MakeHome();
  const Tree original = Snapshot(Path("home"));
  ASSERT_EQ('l', original.at("dangling-link").type);
  for (const Creator &creator : kCreators) {
    for (const Extractor &extractor : kExtractors) {
      SCOPED_TRACE(std::string(creator.name) + " then " + extractor.name);
      const RunResult cleaned = Run("rm -rf out a.zip");
      ASSERT_EQ(0, cleaned.status);
      const RunResult created = Run(std::string("umask 022 && ") + creator.command);
      ASSERT_EQ(0, created.status) << created.out << created.err;
      const RunResult extracted = Run(std::string("umask 022 && ") + extractor.command);
      EXPECT_EQ(0, extracted.status) << extracted.out << extracted.err;

      const RunResult diff = Run("diff -r --no-dereference home out/home");
      EXPECT_EQ(0, diff.status) << diff.out << diff.err;
      const Tree copy = Snapshot(Path("out/home"), extractor.setsLinkTimes);
      EXPECT_EQ(Snapshot(Path("home"), extractor.setsLinkTimes), copy) << "\noriginal:" << original << "\ncopy:" << copy;
    }
  }
}

TEST_F(KvzipHomeFolderTest, WhatKvzipStoresOfLinksPeersReadAsZipWouldWriteIt) {
  MakeHome();
  ASSERT_EQ(0, Run("kvzip create -y -r k.zip home && zip -qry z.zip home").status);
  // The same link members, mode and target, in both archives.
  for (const char *archive : {"k.zip", "z.zip"}) {
    SCOPED_TRACE(archive);
    const RunResult shown = Run(std::string("unzip -Z ") + archive + " home/link-to-file home/link-to-folder home/dangling-link");
    for (const char *line : {"lrwxrwxrwx", "home/link-to-file", "home/link-to-folder", "home/dangling-link"})
      EXPECT_NE(std::string::npos, shown.out.find(line)) << line << "\n" << shown.out;
    const RunResult target = Run(std::string("unzip -p ") + archive + " home/link-to-file");
    EXPECT_EQ("Documents/Grüße.txt", target.out);
    EXPECT_EQ(0, Run(std::string("unzip -tq ") + archive).status);
    EXPECT_EQ("", ZipfileComplaint(Path(archive)));
  }
  const RunResult listed = Run("kvzip list -v k.zip");
  EXPECT_NE(std::string::npos, listed.out.find("home/link-to-file -> Documents/Grüße.txt")) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find("home/dangling-link -> nowhere")) << listed.out;
}

TEST_F(KvzipHomeFolderTest, WithoutLinksAsLinksTheRunFinishesWithANoticeForTheDanglingLink) {
  MakeHome();
  const RunResult created = Run("kvzip create -r a.zip home");
  EXPECT_EQ(1, created.status) << created.err;
  EXPECT_NE(std::string::npos,
            created.err.find("home/dangling-link: skipped: the link points to nothing (-y stores links as links)"))
      << created.err;
  const std::set<std::string> names = Lines(Run("unzip -Z1 a.zip").out);
  EXPECT_EQ(0u, names.count("home/dangling-link"));
  EXPECT_EQ(0u, names.count("home/link-to-folder"));
  ASSERT_EQ(1u, names.count("home/link-to-file"));
  // The link to a file is followed: its member holds the file.
  EXPECT_EQ(ReadFile(Path("home/Documents/Grüße.txt")), Run("unzip -p a.zip home/link-to-file").out);
  EXPECT_EQ(0, Run("unzip -tq a.zip").status);
  // A later append -u meets the same link and says the same, and the archive stays whole.
  const RunResult updated = Run("kvzip append -u -r a.zip home");
  EXPECT_EQ(1, updated.status) << updated.err;
  EXPECT_NE(std::string::npos, updated.err.find("home/dangling-link: skipped: the link points to nothing")) << updated.err;
  EXPECT_EQ(0, Run("unzip -tq a.zip").status);
}

}  // namespace
}  // namespace kvtest
