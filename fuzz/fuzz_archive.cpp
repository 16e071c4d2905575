// libFuzzer target: fuzzed bytes as a ZIP archive in memory.
//
// The archive is a user-owned memory block; its directory is read into a list whose tool kit
// has the deflate and copy decompressors (and those of bzip2, LZMA, XZ and Zstandard where
// the build has them) and a memory prototype, and every member is extracted into a
// memory object. One option byte before the archive picks the strip flag and which of the
// writing operations also run, each on its own in-memory copy and each followed by reading
// the result back and extracting it: CreateFromArchive (bit 1), WriteDirectory (bit 2),
// Append of a small member (bit 3) and Delete of the first member (bit 4).
//
// FuzzMemory is the prototype. It serves the ZIP reader's request for a disk file too (the
// reader asks for type 1), and it turns the extraction rules into crashes that libFuzzer
// keeps: a member created under an unsafe name, or holding more bytes than its directory
// record declared, aborts. It also bounds memory: no member may grow past 64 MiB.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/entry_list.h"
#include "archive/pk_archive.h"
#include "engines/copy_engines.h"
#include "engines/method_engines.h"
#include "engines/pk_engines.h"
#include "kvzip32.h"
#include "storage/allocation.h"
#include "storage/memory_storage.h"
#include "kits/tool_kit.h"

namespace {

constexpr int32_t kMemberLimit = 64 << 20;

// True when writing `name` could leave the current folder: an absolute name, a drive
// prefix, or a ".." component (either separator).
bool UnsafeName(const char *name) {
  const size_t n = strlen(name);
  if (n > 0 && (name[0] == '/' || name[0] == '\\')) return true;
  if (n >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) return true;
  size_t start = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i == n || name[i] == '/' || name[i] == '\\') {
      if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
      start = i + 1;
    }
  }
  return false;
}

class FuzzMemory : public KVMemory {
 public:
  explicit FuzzMemory(const char *text) : KVMemory(text) {}

  std::unique_ptr<KVStorage> Spawn(const char *newName, int32_t storageType) const override {
    if (storageType != KV_STORAGE_ANY && storageType != KV_STORAGE_MEMORY && storageType != KV_STORAGE_FILE)
      return nullptr;
    return KVMakeOwned<FuzzMemory>(newName);
  }

  // Extraction creates each member with its declared size as the hint.
  int32_t Create(int32_t sizeHint) override {
    if (UnsafeName(GetName())) {
      fprintf(stderr, "member created under an unsafe name: \"%s\"\n", GetName());
      abort();
    }
    declared = sizeHint;
    // The hint comes from the archive; a small block grows as data really arrives.
    return KVMemory::Create(-1);
  }

  int32_t GrowMemory(int64_t needed) override {
    if (needed > kMemberLimit)
      return ReportError(KV_MEMORY_ALLOCATION_FAILURE, "fuzz limit of %d bytes reached", kMemberLimit);
    return KVMemory::GrowMemory(needed);
  }

  int32_t Close() override {
    const bool wasCreated = IsOpen() && created;
    int32_t code = KVMemory::Close();
    if (wasCreated && declared >= 0 && size > declared) {
      fprintf(stderr, "member \"%s\" holds %lld bytes, %lld declared\n", GetName(), static_cast<long long>(size),
              static_cast<long long>(declared));
      abort();
    }
    return code;
  }

 private:
  int32_t declared = -1;
};

KVToolKit MakeMemoryKit() {
  KVToolKit kit;
  kit.Add(KVPkDecompressor()).Add(KVCopyDecompressor());
  // The other methods' decoders meet hostile streams here too.
  for (int32_t method : {12, 14, 93, 95})
    if (KVMethodDecompressor::Serves(method)) kit.Add(KVMethodDecompressor(method));
  kit.Add(FuzzMemory(""));
  return kit;
}

// A library-owned memory object holding a copy of `bytes`, ready to be opened.
void Fill(FuzzMemory &storage, const std::vector<uint8_t> &bytes) {
  storage.Create(-1);
  if (!bytes.empty()) storage.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  storage.Close();
}

char appendedData[] = "appended member\n";

// Reads the directory of `archive` and extracts every member; returns the list.
std::unique_ptr<KVEntryList> ReadAndExtract(KVArchive &archive, const KVToolKit &kit) {
  std::unique_ptr<KVEntryList> list(new KVEntryList(nullptr, kit));
  if (archive.ReadDirectory(list.get()) == KV_SUCCESS) archive.Extract(list.get());
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  static const KVToolKit kit = MakeMemoryKit();

  KVMemory source("fuzz.zip", bytes.empty() ? nullptr : bytes.data(), static_cast<int32_t>(bytes.size()));
  KVPkArchive archive(&source);
  archive.SetStripOnExtract(options & 1);
  std::unique_ptr<KVEntryList> list = ReadAndExtract(archive, kit);

  if ((options & 2) && archive.GetStatus().GetStatusCode() == KV_SUCCESS) {
    // Copy every member into a second archive in memory, then read that one back.
    FuzzMemory copyStorage("copy.zip");
    KVPkArchive copy(&copyStorage);
    for (KVEntry *e = list->GetFirstEntry(); e; e = e->GetNextEntry()) e->SetMark();
    copy.CreateFromArchive(&archive, list.get());
    if (copy.GetStatus().GetStatusCode() == KV_SUCCESS) {
      KVPkArchive reread(&copyStorage);
      ReadAndExtract(reread, kit);
    }
  }

  if (options & 4) {
    // Rewrite the directory in place (a changed comment, one member unmarked), read it back.
    FuzzMemory work("work.zip");
    Fill(work, bytes);
    KVPkArchive a(&work);
    std::unique_ptr<KVEntryList> l(new KVEntryList(nullptr, kit));
    if (a.ReadDirectory(l.get()) == KV_SUCCESS) {
      a.SetComment("rewritten");
      if (KVEntry *first = l->GetFirstEntry()) first->ClearMark();
      a.WriteDirectory(l.get());
      KVPkArchive reread(&work);
      ReadAndExtract(reread, kit);
    }
  }

  if (options & 8) {
    // Append one small member, read the result back.
    FuzzMemory work("work.zip");
    Fill(work, bytes);
    KVPkArchive a(&work);
    KVToolKit compressKit = kit;
    compressKit.Add(KVPkCompressor(6)).Add(KVCopyCompressor());
    KVEntryList l(nullptr, compressKit);
    l.AddEntry(std::make_unique<KVMemory>("appended.txt", appendedData,
                                          static_cast<int32_t>(sizeof appendedData - 1)),
               std::make_unique<KVPkCompressor>(6), nullptr);
    a.Append(&l);
    KVPkArchive reread(&work);
    ReadAndExtract(reread, kit);
  }

  if (options & 16) {
    // Delete the first member into a second memory archive, read that back.
    FuzzMemory work("work.zip");
    Fill(work, bytes);
    KVPkArchive a(&work);
    std::unique_ptr<KVEntryList> l(new KVEntryList(nullptr, kit));
    if (a.ReadDirectory(l.get()) == KV_SUCCESS) {
      l->ClearMarks(nullptr);
      if (KVEntry *first = l->GetFirstEntry()) first->SetMark();
      FuzzMemory destinationStorage("");
      KVPkArchive destination(&destinationStorage);
      a.Delete(l.get(), &destination);
      KVPkArchive reread(&destinationStorage);
      ReadAndExtract(reread, kit);
    }
  }
  return 0;
}
