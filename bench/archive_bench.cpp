// archive_bench: one archive operation through the library, for timing beside other tools.
//
//   archive_bench create FOLDER ARCHIVE [LEVEL]   every file below FOLDER (names relative to
//                                                 it), deflated at LEVEL (default 6)
//   archive_bench list ARCHIVE                    read the directory, print the member count
//   archive_bench extract ARCHIVE FOLDER          extract every member below FOLDER
//   archive_bench test ARCHIVE                    expand every member and check its CRC,
//                                                 writing nothing
//   archive_bench delete ARCHIVE NAME             delete the member NAME (no backup kept)
//   archive_bench append ARCHIVE FILE             append FILE under its base name
//
// The operation's result goes to stdout ("<operation> <result> <seconds> s"); the exit status
// is 0 when the library reported success. bench/compare.sh runs it beside the peers.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "archive/entry_list.h"
#include "archive/pk_archive.h"
#include "engines/copy_engines.h"
#include "engines/pk_engines.h"
#include "kvzip32.h"
#include "storage/allocation.h"
#include "storage/storage.h"
#include "kits/tool_kit.h"

namespace {

// A storage object that takes bytes and keeps only their CRC-32: the target of `test`.
class DiscardStorage : public KVStorage {
 public:
  explicit DiscardStorage(const char *text) : KVStorage(text, 4096, KV_STORAGE_FILE, KV_MIXED) {}
  int32_t Close() override {
    if (IsOpen()) FlushBuffer();
    return KVStorage::Close();
  }
  int32_t LoadBuffer(int64_t) override {
    readIndex = 0;
    readLimit = 0;
    return status.GetStatusCode() < 0 ? status.GetStatusCode() : KV_END_OF_FILE;
  }
  int32_t FlushBuffer() override {
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    AccumulateCrc(buffer, writeIndex);
    filePosition += writeIndex;
    if (size < filePosition) size = filePosition;
    writeIndex = 0;
    readIndex = 0;
    readLimit = 0;
    Idle();
    return 0;
  }
  int32_t Seek(int64_t position) override {
    FlushBuffer();
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    filePosition = position;
    return 0;
  }
  int32_t Rename(const char *newName, int32_t) override {
    if (newName) SetName(newName);
    return 0;
  }
  int32_t UnRename(int32_t) override { return 0; }
  int32_t RenameToBackup(int32_t) override { return 0; }
  int32_t Delete() override { return 0; }
  std::unique_ptr<KVStorage> Spawn(const char *newName, int32_t storageType) const override {
    if (storageType != KV_STORAGE_ANY && storageType != KV_STORAGE_FILE) return nullptr;
    return KVMakeOwned<DiscardStorage>(newName);
  }
};

std::string Absolute(const char *path) {
  if (path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

std::string Folder(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool ChangeDir(const std::string &dir) {
  if (chdir(dir.c_str()) == 0) return true;
  perror(dir.c_str());
  return false;
}

int Usage() {
  fprintf(stderr,
          "usage: archive_bench create FOLDER ARCHIVE [LEVEL] | list ARCHIVE | extract ARCHIVE FOLDER |\n"
          "       test ARCHIVE | delete ARCHIVE NAME | append ARCHIVE FILE\n");
  return 2;
}

// Prints the result line (and the archive's status on failure); returns the exit status.
int Report(const char *operation, int32_t result, KVArchive &archive,
           std::chrono::steady_clock::time_point start) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%s %d %.3f s\n", operation, static_cast<int>(result), seconds);
  if (result < 0) {
    fprintf(stderr, "%s: %s: %s\n", operation, archive.GetStatus().GetStatusString(),
            archive.GetStatus().GetStatusDetail());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return Usage();
  const std::string op = argv[1];
  // Every operation names the archive first, except create, which names the folder first.
  const std::string archivePath = Absolute(op == "create" && argc >= 4 ? argv[3] : argv[2]);
  const auto start = std::chrono::steady_clock::now();

  if (op == "create" && (argc == 4 || argc == 5)) {
    const int32_t level = argc == 5 ? atoi(argv[4]) : 6;
    if (!ChangeDir(argv[2])) return 1;
    std::unique_ptr<KVEntryList> list(KVEntryList::NewPkCompressFileTools(nullptr, level, KV_DEFAULT, KV_DEFAULT));
    list->AddWildCardFiles("*", 1);
    KVPkArchive archive(archivePath.c_str());
    return Report("create", archive.Create(list.get()), archive, start);
  }
  if (op == "list" && argc == 3) {
    std::unique_ptr<KVEntryList> list(KVEntryList::NewPkDecompressFileTools(nullptr));
    KVPkArchive archive(archivePath.c_str());
    int32_t code = archive.ReadDirectory(list.get());
    return Report("list", code < 0 ? code : list->GetCount(), archive, start);
  }
  if (op == "extract" && argc == 4) {
    mkdir(argv[3], 0755);
    if (!ChangeDir(argv[3])) return 1;
    std::unique_ptr<KVEntryList> list(KVEntryList::NewPkDecompressFileTools(nullptr));
    KVPkArchive archive(archivePath.c_str());
    int32_t code = archive.ReadDirectory(list.get());
    if (code >= 0) code = archive.Extract(list.get());
    return Report("extract", code, archive, start);
  }
  if (op == "test" && argc == 3) {
    KVToolKit kit;
    kit.Add(KVPkDecompressor()).Add(KVCopyDecompressor()).Add(DiscardStorage(""));
    KVEntryList list(nullptr, kit);
    KVPkArchive archive(archivePath.c_str());
    int32_t code = archive.ReadDirectory(&list);
    if (code >= 0) code = archive.Extract(&list);
    return Report("test", code, archive, start);
  }
  if (op == "delete" && argc == 4) {
    // The copy is made beside the archive, so that the final rename stays on one file system.
    if (!ChangeDir(Folder(archivePath))) return 1;
    std::unique_ptr<KVEntryList> list(KVEntryList::NewPkDecompressFileTools(nullptr));
    KVPkArchive archive(archivePath.c_str());
    int32_t code = archive.ReadDirectory(list.get());
    if (code >= 0) {
      list->ClearMarks(nullptr);
      if (list->SetMarks(argv[3]) == 0) {
        fprintf(stderr, "delete: no member %s\n", argv[3]);
        return 1;
      }
      KVPkArchive destination("");
      code = archive.Delete(list.get(), &destination);
    }
    if (code >= 0) unlink(archive.GetStorage()->GetName());  // the ".bak" the operation leaves
    return Report("delete", code, archive, start);
  }
  if (op == "append" && argc == 4) {
    const std::string file = Absolute(argv[3]);
    if (!ChangeDir(Folder(file))) return 1;
    std::unique_ptr<KVEntryList> list(KVEntryList::NewPkCompressFileTools(nullptr, 6, KV_DEFAULT, KV_DEFAULT));
    list->AddWildCardFiles(file.substr(file.rfind('/') + 1).c_str(), 0);
    KVPkArchive archive(archivePath.c_str());
    return Report("append", archive.Append(list.get()), archive, start);
  }
  return Usage();
}
