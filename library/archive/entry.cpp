// entry.cpp - KVEntry: ring links, comment, duplicate test and compression ratio.
#include "archive/entry.h"

#include <climits>
#include <utility>

#include "archive/entry_list.h"
#include "engines/engine.h"
#include "kvzip32.h"
#include "storage/allocation.h"
#include "storage/storage.h"

KVEntry::KVEntry(KVEntryList *ownerList, std::unique_ptr<KVStorage> storageObject,
                 std::unique_ptr<KVCompressor> compressorEngine,
                 std::unique_ptr<KVDecompressor> decompressorEngine)
    : next(this),
      previous(this),
      list(ownerList),
      storage(std::move(storageObject)),
      compressor(std::move(compressorEngine)),
      decompressor(std::move(decompressorEngine)) {
  // The ring is circular, so the place just before the head is its end. The list builds its own
  // head with null storage, which skips this step and leaves the head linked to itself: an empty
  // list.
  if (storage != nullptr && list != nullptr) LinkBefore(list->GetHead());
}

// Unlinking here is what lets the list's destructor delete head.next repeatedly until the ring is
// empty.
KVEntry::~KVEntry() { Unlink(); }

std::unique_ptr<KVStorage> KVEntry::SetStorage(std::unique_ptr<KVStorage> newStorage) {
  return std::exchange(storage, std::move(newStorage));
}

std::unique_ptr<KVCompressor> KVEntry::SetCompressor(std::unique_ptr<KVCompressor> newCompressor) {
  return std::exchange(compressor, std::move(newCompressor));
}

std::unique_ptr<KVDecompressor> KVEntry::SetDecompressor(
    std::unique_ptr<KVDecompressor> newDecompressor) {
  return std::exchange(decompressor, std::move(newDecompressor));
}

// position->previous must be read before it is overwritten. Putting B before the head when A is
// last sets B's previous to A, A's next to B and the head's previous to B.
void KVEntry::LinkBefore(KVEntry *position) {
  next = position;
  previous = position->previous;
  previous->next = this;
  position->previous = this;
}

void KVEntry::Unlink() {
  previous->next = next;
  next->previous = previous;
  // Pointing back at itself makes IsLinked false and a second Unlink harmless, since it then
  // writes only to this entry.
  next = this;
  previous = this;
}

bool KVEntry::IsHeadOfList() const { return list != nullptr && list->IsHead(this); }

KVEntry *KVEntry::GetNextEntry() const {
  // An entry in no ring is its own neighbour and would otherwise be returned as its own successor.
  // Null at the head is what ends walks such as the one in Duplicate.
  if (next == this || next->IsHeadOfList()) return nullptr;
  return next;
}

KVEntry *KVEntry::GetPreviousEntry() const {
  if (previous == this || previous->IsHeadOfList()) return nullptr;
  return previous;
}

int32_t KVEntry::SetComment(const char *text) {
  // Copy before freeing, so that the entry's own comment may be passed back in.
  KVBlock<char> copy(text != nullptr ? KVCopyText(text) : nullptr);
  // This has to be noted before the move, which leaves copy null whether or not the allocation
  // succeeded.
  const bool copied = copy != nullptr;
  comment = std::move(copy);
  if (text == nullptr || copied) return KV_SUCCESS;
  if (list != nullptr) {
    list->ReportError(KV_MEMORY_ALLOCATION_FAILURE,
                      "Failed to allocate memory when adding comment to storage object %s",
                      storage != nullptr ? storage->GetName() : "");
  }
  return KV_MEMORY_ALLOCATION_FAILURE;
}

const char *KVEntry::KeepNameUtf8(const std::string &text) {
  if (nameUtf8 != nullptr && text == nameUtf8.get()) return nameUtf8.get();
  KVBlock<char> copy(KVCopyText(text.c_str()));
  // Returning before the move keeps the old copy alive, so pointers handed out earlier remain
  // usable.
  if (copy == nullptr) return nullptr;
  nameUtf8 = std::move(copy);
  return nameUtf8.get();
}

int32_t KVEntry::Duplicate(const KVEntryList *otherList) const {
  if (storage == nullptr || otherList == nullptr) return 0;
  const KVName &ownName = storage->Name();
  for (const KVEntry *other = otherList->GetFirstEntry(); other != nullptr;
       other = other->GetNextEntry()) {
    // Skipping unmarked entries lets one of a group survive when a pass clears marks as it goes.
    // Of three marked namesakes in one list, the first two find a marked partner and are unmarked;
    // the third finds none and stays marked.
    if (other == this || !other->IsMarked() || other->storage == nullptr) continue;
    // SameAs compares under this entry's case rule: exactly for KV_MIXED, else case-blind.
    if (ownName.SameAs(other->storage->GetName())) return 1;
  }
  return 0;
}

int32_t KVEntry::CompressionRatio() const {
  if (storage == nullptr) return -1;
  const int64_t size = storage->GetSize();
  // This also catches a compressedSize of -1, meaning unknown, and guards the division against
  // zero. Past this point, 2 bytes for an original 3 give 66, and 1100 for 1000 give 110, so a
  // member that grew shows more than 100.
  if (size <= 0 || compressedSize <= 0) return -1;
  // Formed in 128 bits: a directory may declare sizes up to 2^63, and compressedSize * 100
  // overflows 64 bits from 2^63 / 100 on.
  const __int128 ratio = static_cast<__int128>(compressedSize) * 100 / size;
  return ratio > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ratio);
}
