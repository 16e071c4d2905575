// extension_api.cpp - the functions of kvzip32_ext.h, the companion interface: exported by
// libkvzip32.so (KVAPI) beside those of kvzip32.h, and held by the static library.
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "api/api_support.h"
#include "archive/archive.h"
#include "archive/entry.h"
#include "archive/entry_list.h"
#include "archive/zip_format.h"
#include "engines/worker_pool.h"
#include "kvzip32_ext.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/memory_storage.h"
#include "storage/link_storage.h"
#include "storage/writer_output.h"
#include "kits/expander.h"

// Extends the 32-bit interface with full 64-bit sizes and positions, further list and archive
// operations, and ways to read one member without extracting it to a file. Reads into a client's
// buffer, a callback or a descriptor share one path: ReadMemberThrough wraps a delivery function
// in an output storage and KVArchive::ReadMember fills it. The allocated read hands ReadMember a
// memory object instead and then takes its block away. Errors found here are recorded in a status
// as well as returned, so a client can fetch the text afterwards.
static_assert(KV_MAX_PATTERN_LENGTH == KVExpander::kMaxPatternLength, "the extension header names the expander's limit");

using kvapi::Guarded;
using kvapi::GuardedVBString;

namespace {

// Passes the length along with the bytes, so the text does not depend on a terminating zero.
VBString MakeVBString(const std::string &text) {
  return PlatVBStringAlloc(text.data(), static_cast<uint32_t>(text.size()));
}

// The member's declared size (its directory record's), -1 when unknown.
int64_t DeclaredSize(KVEntry *entry) {
  const KVStorage *member = entry->GetStorage();
  return member != nullptr ? member->GetSize() : -1;
}

// ReadMember into an output that hands its bytes to `deliver`, named as the member is.
int32_t ReadMemberThrough(KVArchive *archive, KVEntry *entry, KVWriterOutput::Deliver deliver) {
  const KVStorage *member = entry->GetStorage();
  // The output lives only for this call, so a delivery function may capture the caller's locals by
  // reference. An entry without a storage object gets an empty name and is still passed on, which
  // leaves the verdict to ReadMember.
  KVWriterOutput output(member != nullptr ? member->GetName() : "", std::move(deliver));
  return archive->ReadMember(entry, &output);
}

}  // namespace

extern "C" {

KVAPI int32_t KVCALL KVEntrySetComment(KVEntry *entry, const char *text) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] {
    // Null and an empty text both become null, so the entry is given a single form of no comment.
    return entry->SetComment(text != nullptr && *text != '\0' ? text : nullptr);
  });
}

KVAPI int32_t KVCALL KVEntryGetFormatMethod(KVEntry *entry) { return entry->GetFormatMethod(); }
KVAPI int32_t KVCALL KVEntryGetFormatFlags(KVEntry *entry) { return entry->GetFormatFlags(); }

KVAPI VBString KVCALL KVEntryGetHostNameVB(KVEntry *entry, int32_t stripPath) {
  return GuardedVBString([&] { return MakeVBString(KVZipHostName(entry, stripPath != 0)); });
}

KVAPI uint32_t KVCALL KVEntryGetUnixMode(KVEntry *entry) { return KVZipUnixMode(entry); }

KVAPI int32_t KVCALL KVEntryGetUtcTime(KVEntry *entry, int64_t *seconds) {
  const std::string &extra = entry->GetFormatRecord().centralExtra;
  // The extra field is binary and may contain zero bytes, hence the explicit length. ZIP stores
  // that length in 16 bits, so it fits an int32_t.
  return KVZipExtendedTime(reinterpret_cast<const uint8_t *>(extra.data()), static_cast<int32_t>(extra.size()),
                           seconds)
             ? 1
             : 0;
}

KVAPI KVEntry *KVCALL KVEntryListAddFile(KVEntryList *list, const char *name) {
  return Guarded<KVEntry *>(nullptr, [&] { return list->AddFile(name); });
}

KVAPI KVEntry *KVCALL KVEntryListAddLink(KVEntryList *list, const char *name) {
  return Guarded<KVEntry *>(nullptr, [&] { return list->AddLink(name); });
}

KVAPI int32_t KVCALL KVArchiveTest(KVArchive *archive, KVEntryList *list) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] { return archive->Test(list); });
}

KVAPI int32_t KVCALL KVArchiveUpdate(KVArchive *archive, KVEntryList *members, KVEntryList *files) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] { return archive->Update(members, files); });
}

KVAPI int32_t KVCALL KVArchiveExtractTo(KVArchive *archive, KVEntryList *list, const char *folder) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->ExtractTo(list, folder); });
}

KVAPI int32_t KVCALL KVArchiveSetStoreIncompressible(KVArchive *archive, int32_t on) {
  archive->SetStoreIncompressible(on != 0);
  return KV_SUCCESS;
}

KVAPI int32_t KVCALL KVArchiveDeleteWithoutBackup(KVArchive *archive, KVEntryList *list, KVArchive *destination) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return archive->DeleteWithoutBackup(list, destination); });
}

// Copies the description of a storage, not its contents: name, case mode, size, time and
// attributes. The memory object is built without a block, so its size states what is expected and
// not what it already holds. The client owns the result and keeps the original.
KVAPI KVStorage *KVCALL newKVMemoryFor(KVStorage *storage) {
  return Guarded<KVStorage *>(nullptr, [&]() -> KVStorage * {
    std::unique_ptr<KVMemory> memory =
        KVMakeOwned<KVMemory>(storage->GetName(), nullptr, 0, storage->Name().GetCaseMode());
    if (memory == nullptr) return nullptr;
    memory->SetSize(storage->GetSize());
    memory->TimeDate() = storage->TimeDate();
    memory->Attributes() = storage->Attributes();
    return memory.release();
  });
}

// The size is reported in two stages: first the declared size, then, after a successful read, the
// number of bytes really stored. For a member declared as 5000 bytes and a capacity of 4096, *size
// becomes 5000, the buffer stays untouched and KV_ILLEGAL_PARAMETER is reported, so the client can
// try again with enough room. A declared size of -1 passes this early test and is checked block by
// block.
KVAPI int32_t KVCALL KVArchiveReadMember(KVArchive *archive, KVEntry *entry, void *buffer, int64_t capacity,
                                         int64_t *size) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&]() -> int32_t {
    const int64_t declared = DeclaredSize(entry);
    if (size != nullptr) *size = declared;
    // A negative capacity counts as no room, which keeps room - filled from going below zero.
    const int64_t room = std::max<int64_t>(capacity, 0);
    KVStorage *member = entry->GetStorage();
    // Nothing is read into a buffer that the record says is too small; a record that lies
    // the other way is caught by Extract's limit, which is the declared size.
    if (member != nullptr && declared > room)
      return member->ReportError(KV_ILLEGAL_PARAMETER, "The buffer holds %ld bytes; the member needs %ld: %s",
                                 static_cast<long>(room), static_cast<long>(declared), member->GetName());
    auto *at = static_cast<uint8_t *>(buffer);
    int64_t filled = 0;
    // Blocks arrive in order and are appended. With room for 10 bytes and 8 filled, a block of 4
    // is refused because 4 > 2. A block is copied whole or not at all, so filled never passes
    // room.
    const int32_t result = ReadMemberThrough(
        archive, entry, [&](std::span<const uint8_t> bytes, KVStatus &status) -> int32_t {
          // Only a member of unknown size gets here with more than the buffer holds.
          if (static_cast<int64_t>(bytes.size()) > room - filled)
            return status.SetError(KV_ILLEGAL_PARAMETER, "The buffer holds %ld bytes; the member needs more: %s",
                                   static_cast<long>(room), member->GetName());
          std::memcpy(at + filled, bytes.data(), bytes.size());
          filled += static_cast<int64_t>(bytes.size());
          return 0;
        });
    // After a failure *size keeps the declared size, even though some blocks may already be in the
    // buffer.
    if (result >= 0 && size != nullptr) *size = filled;
    return result;
  });
}

// Both results are cleared before anything can fail, so a client sees null and 0 after an error.
// Neither pointer may be null. On success the client owns the block and gives it back through
// KVFree.
KVAPI int32_t KVCALL KVArchiveReadMemberAllocated(KVArchive *archive, KVEntry *entry, void **data, int64_t *size) {
  *data = nullptr;
  *size = 0;
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&]() -> int32_t {
    KVStorage *member = entry->GetStorage();
    // Without a storage object there is no name or size to work with, so ReadMember is called with
    // no output and its answer is returned.
    if (member == nullptr) return archive->ReadMember(entry, nullptr);
    // This test has to come before the cast to int32_t below: a declared size of 2147483648 would
    // not survive it.
    if (DeclaredSize(entry) > INT32_MAX)
      return member->ReportError(KV_MEMORY_ALLOCATION_FAILURE,
                                 "The member needs %ld bytes; a block in memory holds at most 2147483647: %s",
                                 static_cast<long>(DeclaredSize(entry)), member->GetName());
    // The memory object starts at Extract's size hint (the declared size, unless deflate
    // could not expand the data that far) and grows up to the declared size at most.
    KVMemory memory(member->GetName());
    // An unknown size, -1, must not become the limit, so the memory object then keeps the one it
    // was built with.
    if (DeclaredSize(entry) >= 0) memory.SetLongestBlock(static_cast<int32_t>(DeclaredSize(entry)));
    const int32_t result = archive->ReadMember(entry, &memory);
    if (result < 0) return result;
    // Take the length while the object still holds its block, since TakeMemory gives the block
    // away.
    const int64_t length = memory.GetSize();
    // The block has an owner until the final release, so an early return frees it.
    KVBlock<uint8_t> block(memory.TakeMemory());
    // An empty member leaves no block behind; the caller gets one of no bytes all the same.
    if (block == nullptr) block.reset(static_cast<uint8_t *>(KVAllocate(0)));
    // Null at this point means that even the block of no bytes could not be allocated.
    if (block == nullptr)
      return member->ReportError(KV_MEMORY_ALLOCATION_FAILURE, "Allocation failure for the block of %s",
                                 member->GetName());
    *data = block.release();
    *size = length;
    return result;
  });
}

// Blocks come from the library's own allocation functions, so a client must return them here and
// not to its own free or delete.
KVAPI void KVCALL KVFree(void *block) { KVRelease(block); }

KVAPI int32_t KVCALL KVArchiveReadMemberTo(KVArchive *archive, KVEntry *entry, KVMemberWriter writer, void *context) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&]() -> int32_t {
    // Counts only what the writer accepted. If it takes two blocks of 100 bytes and refuses the
    // third, the message says 200.
    int64_t delivered = 0;
    return ReadMemberThrough(archive, entry, [&](std::span<const uint8_t> bytes, KVStatus &status) -> int32_t {
      const auto count = static_cast<int32_t>(bytes.size());
      // Any nonzero answer stops the read, whether positive or negative.
      if (writer(context, bytes.data(), count) != 0)
        return status.SetError(KV_USER_ABORT, "The writer stopped after %ld bytes of %s",
                               static_cast<long>(delivered), entry->GetStorage()->GetName());
      delivered += count;
      return 0;
    });
  });
}

KVAPI int32_t KVCALL KVArchiveReadMemberToDescriptor(KVArchive *archive, KVEntry *entry, int32_t descriptor) {
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&]() -> int32_t {
    const KVStorage *member = entry->GetStorage();
    return ReadMemberThrough(archive, entry, KVDescriptorDelivery(descriptor, member != nullptr ? member->GetName() : ""));
  });
}

KVAPI KVEntry *KVCALL KVEntryListAddMemory(KVEntryList *list, const char *name, const void *bytes, int64_t size,
                                           int64_t utcSeconds) {
  return Guarded<KVEntry *>(nullptr, [&] { return list->AddMemory(name, bytes, size, utcSeconds); });
}

KVAPI int32_t KVCALL KVDeflateThreadLimit(void) { return KVWorkerPool::kMaxThreads; }

KVAPI int64_t KVCALL KVStorageGetSize64(KVStorage *storage) { return storage->GetSize(); }
KVAPI int64_t KVCALL KVStorageTell64(KVStorage *storage) { return storage->Tell(); }
KVAPI int32_t KVCALL KVStorageSeek64(KVStorage *storage, int64_t position) {
  return Guarded<int32_t>(KV_INTERNAL_ERROR, [&] { return storage->Seek(position); });
}

KVAPI int64_t KVCALL KVEntryGetSize64(KVEntry *entry) {
  const KVStorage *storage = entry->GetStorage();
  return storage != nullptr ? storage->GetSize() : -1;
}
// A size of 3000000000 comes back whole here, while KVEntryGetCompressedSize answers 2147483647.
KVAPI int64_t KVCALL KVEntryGetCompressedSize64(KVEntry *entry) { return entry->GetCompressedSize(); }
KVAPI int64_t KVCALL KVEntryGetCompressedPosition64(KVEntry *entry) { return entry->GetCompressedPosition(); }

KVAPI int64_t KVCALL KVArchiveGetSize64(KVArchive *archive) {
  const KVStorage *storage = archive->GetStorage();
  return storage != nullptr ? storage->GetSize() : -1;
}

// Answers 1 when the setting was made and 0 when the storage is not a KVFile. A null storage also
// answers 0, because dynamic_cast turns null into null.
KVAPI int32_t KVCALL KVFileSetOpenForReading(KVStorage *storage, int32_t on) {
  auto *file = dynamic_cast<KVFile *>(storage);
  if (file == nullptr) return 0;
  file->SetOpenForReading(on != 0);
  return 1;
}

// Only files and links take a host name; anything else, null included, answers 0 and stays
// unchanged. Compare the result with 1 and not just with zero, since the fallback given to Guarded
// is an error code.
KVAPI int32_t KVCALL KVFileSetHostName(KVStorage *storage, const char *hostName) {
  if (dynamic_cast<KVFile *>(storage) == nullptr && dynamic_cast<KVLink *>(storage) == nullptr) return 0;
  return Guarded<int32_t>(KV_MEMORY_ALLOCATION_FAILURE, [&] {
    storage->SetHostName(hostName != nullptr ? hostName : "");
    return 1;
  });
}

}  // extern "C"
