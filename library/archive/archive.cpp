// archive.cpp - KVArchive: the order of work of every archive operation.
#include "archive/archive.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/archive_journal.h"
#include "archive/entry.h"
#include "archive/entry_list.h"
#include "archive/extract_checks.h"
#include "archive/members_ahead.h"
#include "engines/engine.h"
#include "engines/worker_pool.h"
#include "engines/pk_engines.h"
#include "kvplatform.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/limited_output.h"
#include "storage/memory_storage.h"
#include "storage/monitor.h"
#include "storage/storage.h"

namespace {

constexpr const char kDuplicateInCreate[] = "Duplicate entry in list passed to Create()";
constexpr const char kDuplicateInAppend[] = "Duplicate entry in list passed to Append()";

// `total` and `size` (negative counts as 0) added in 64 bits, so that a job past 2 GiB keeps
// its true percentage, stopping at 2^62: a hostile directory may declare sizes that add up
// past 2^63, and the monitor adds a position to the job done.
int64_t AddSize(int64_t total, int64_t size) {
  constexpr int64_t kLimit = INT64_MAX / 2;
  size = std::clamp<int64_t>(size, 0, kLimit);
  return total > kLimit - size ? kLimit : total + size;
}

// Adds a finished member's bytes to the job.
void AddToJob(KVMonitor *monitor, int64_t bytes) { monitor->job_done = AddSize(monitor->job_done, bytes); }

// The folders that an extraction wrote, with how deep each lies (its count of names), for
// their times and modes at the run's end.
class ExtractedFolders {
 public:
  // Keeps `member` when it is a folder member that was extracted without an error.
  void Note(KVStorage *member) {
    auto *folder = dynamic_cast<KVFile *>(member);
    if (folder == nullptr || !folder->Attributes().Get(KVAttributes::kDirectory) || folder->GetStatusCode() < 0) return;
    try {
      folders.emplace_back(Depth(folder->FileSystemName()), folder);
    } catch (const std::bad_alloc &) {
      // Left out: that folder keeps the time it was made with.
    }
  }
  // Gives each folder its member's time and mode, as unzip does once every file is
  // written (a file made in a folder would change its time again), and deepest first, so
  // that a folder left without write or search permission is set after everything below
  // it. Only a folder the run made is changed (KVFile::StampMadeFolder). A refusal is not
  // reported, as a file's time and mode are not.
  void Stamp() {
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Folder &a, const Folder &b) { return a.first > b.first; });
    for (const Folder &folder : folders) (void)folder.second->StampMadeFolder();
  }

 private:
  using Folder = std::pair<int32_t, KVFile *>;
  static int32_t Depth(const char *name) {
    int32_t names = 0;
    for (const char *c = name; *c != '\0'; ++c)
      if (*c != '/' && *c != '\\' && (c == name || c[-1] == '/' || c[-1] == '\\')) ++names;
    return names;
  }
  std::vector<Folder> folders;
};

// Writes a member read whole and deflated: its stream, or with `storeIncompressible` its
// data unchanged when the stream is no shorter than they are (the entry says which).
void WriteWholeMember(KVEntry *entry, KVPkCompressor *deflater, KVStorage *source, KVStorage *output,
                      const KVMemberDeflate::Member &member, bool storeIncompressible) {
  const bool stored = storeIncompressible && KVMemberDeflate::DidNotShrink(member);
  entry->SetStoredInstead(stored);
  if (stored)
    deflater->WriteStored(source, output, member);
  else
    deflater->WriteAhead(source, output, member);
}

}  // namespace

int64_t KVCompressionJobSize(KVEntryList *list) {
  int64_t total = 0;
  bool unknown = false;
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    KVStorage *source = entry->GetStorage();
    if (!entry->IsMarked() || source == nullptr) continue;
    int64_t size = source->GetSize();
    if (size == -1) {
      source->Open();
      source->Close();
      size = source->GetSize();
    }
    if (size == -1)
      unknown = true;
    else
      total = AddSize(total, size);
  }
  return unknown ? -1 : total;
}

int64_t KVCopyJobSize(KVEntryList *list) {
  int64_t total = 0;
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->IsMarked()) continue;
    if (entry->GetCompressedSize() == -1) return -1;
    total = AddSize(total, entry->GetCompressedSize());
  }
  return total;
}

KVArchive::KVArchive(std::unique_ptr<KVStorage> owned, int16_t versionIn)
    : storage(owned.get()),
      comment("", KV_MIXED),
      directoryOffset(-1),
      version(versionIn),
      count(0),
      flags(kOwnsStorage),
      ownedStorage(std::move(owned)) {}

KVArchive::KVArchive(KVStorage *client, int16_t versionIn)
    : storage(client),
      comment("", KV_MIXED),
      directoryOffset(-1),
      version(versionIn),
      count(0),
      flags(0) {}

struct KVArchive::KeptFormats {
  struct Kept {
    int64_t compressedSize;
    uint32_t crc32;
    int32_t method;
    int32_t flags;
    KVEntry::FormatRecord record;
    int64_t size;  // the storage object's
  };
  std::unordered_map<int64_t, Kept> byPosition;
  // The positions of the members whose position, compressed size or size is past what a
  // 32-bit record holds, by name. (A type of the library's own as the value keeps the
  // container's code out of the shared library's exports.)
  struct At {
    int64_t position;
  };
  std::unordered_multimap<std::string, At> pastTheRecordByName;
};

namespace {

// A size or position as a record (KVZipDirEntry, 32-bit fields) holds it: one past
// 2147483647 is 2147483647 there.
int64_t AsInRecord(int64_t value) { return value > INT32_MAX ? INT32_MAX : value; }

int64_t StorageSize(const KVEntry *entry) {
  const KVStorage *storage = entry->GetStorage();
  return storage != nullptr ? storage->GetSize() : -1;
}

void CopyFormatRecord(const KVEntry::FormatRecord &from, KVEntry::FormatRecord *to) {
  to->madeBy = from.madeBy;
  to->externalAttributes = from.externalAttributes;
  to->internalAttributes = from.internalAttributes;
  to->localExtraKnown = from.localExtraKnown;
  to->centralExtra = from.centralExtra;
  to->localExtra = from.localExtra;
  to->unicode = from.unicode != nullptr ? std::make_unique<KVEntry::UnicodePath>(*from.unicode) : nullptr;
  to->createdUtf8 = from.createdUtf8;
}

}  // namespace

void KVArchive::ForgetFormats() {
  keptFormats.reset();
  readExtents = ReadExtents();
}

void KVArchive::KeepFormat(const KVEntry *entry) {
  try {
    if (keptFormats == nullptr) keptFormats = std::make_unique<KeptFormats>();
    const int64_t position = entry->GetCompressedPosition();
    KeptFormats::Kept kept{entry->GetCompressedSize(), entry->GetCrc32(), entry->GetFormatMethod(),
                           entry->GetFormatFlags(), {}, StorageSize(entry)};
    CopyFormatRecord(entry->GetFormatRecord(), &kept.record);
    const bool pastTheRecord = AsInRecord(position) != position ||
                               AsInRecord(kept.compressedSize) != kept.compressedSize ||
                               AsInRecord(kept.size) != kept.size;
    if (pastTheRecord && entry->GetStorage() != nullptr)
      keptFormats->pastTheRecordByName.emplace(entry->GetStorage()->GetName(), KeptFormats::At{position});
    keptFormats->byPosition.insert_or_assign(position, std::move(kept));
  } catch (const std::bad_alloc &) {
    // Entries are rebuilt from records as before, without what the read said.
    keptFormats.reset();
  }
}

void KVArchive::RecallFormats(KVEntryList *list) const {
  if (keptFormats == nullptr) return;
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) RecallFormat(entry);
}

void KVArchive::RecallFormat(KVEntry *entry) const {
  if (keptFormats == nullptr) return;
  if (entry->GetFormatRecord().madeBy >= 0 || entry->GetFormatMethod() >= 0) return;
  const auto found = keptFormats->byPosition.find(entry->GetCompressedPosition());
  const bool same = found != keptFormats->byPosition.end() &&
                    found->second.compressedSize == entry->GetCompressedSize() &&
                    found->second.crc32 == entry->GetCrc32();
  if (!same && !RecallPastTheRecord(entry)) return;
  const KeptFormats::Kept &kept = keptFormats->byPosition.at(entry->GetCompressedPosition());
  try {
    CopyFormatRecord(kept.record, &entry->GetFormatRecord());
  } catch (const std::bad_alloc &) {
    entry->GetFormatRecord() = KVEntry::FormatRecord();
    return;
  }
  entry->SetFormatInfo(kept.method, kept.flags);
}

bool KVArchive::RecallPastTheRecord(KVEntry *entry) const {
  KVStorage *storage = entry->GetStorage();
  if (storage == nullptr) return false;
  if (entry->GetCompressedPosition() != INT32_MAX && entry->GetCompressedSize() != INT32_MAX &&
      storage->GetSize() != INT32_MAX)
    return false;
  const auto [first, last] = keptFormats->pastTheRecordByName.equal_range(storage->GetName());
  int64_t position = -1;
  for (auto named = first; named != last; ++named) {
    const int64_t at = named->second.position;
    const KeptFormats::Kept &kept = keptFormats->byPosition.at(at);
    if (AsInRecord(at) != entry->GetCompressedPosition() ||
        AsInRecord(kept.compressedSize) != entry->GetCompressedSize() ||
        AsInRecord(kept.size) != storage->GetSize() || kept.crc32 != entry->GetCrc32())
      continue;
    // Two members alike: neither is known to be the one (one position met twice is one).
    if (position >= 0 && position != at) return false;
    position = at;
  }
  if (position < 0) return false;
  const KeptFormats::Kept &kept = keptFormats->byPosition.at(position);
  entry->SetCompressedPosition(position);
  entry->SetCompressedSize(kept.compressedSize);
  storage->SetSize(kept.size);
  return true;
}

KVArchive::~KVArchive() {
  // The owned storage object goes before the rest of the archive, as the archive's last act.
  storage = nullptr;
  ownedStorage.reset();
}

int32_t KVArchive::BeginWriting() { return 0; }
int32_t KVArchive::EndWriting() { return 0; }
int32_t KVArchive::BeginMember(KVEntry *) { return 0; }
int32_t KVArchive::EndMember(KVEntry *) { return 0; }
int32_t KVArchive::BeginExtraction(KVEntry *) { return 0; }
int32_t KVArchive::EndExtraction(KVEntry *) { return 0; }
int32_t KVArchive::BeginDirectory() { return 0; }
int32_t KVArchive::EndDirectory() { return 0; }
int32_t KVArchive::BeginCopySource(KVEntry *) { return 0; }
int32_t KVArchive::EndCopySource(KVEntry *) { return 0; }
int64_t KVArchive::CopiedArchiveSize(KVEntryList *) const { return -1; }
bool KVArchive::IsSymbolicLink(const KVEntry *) const { return false; }

KVMemberFacts KVArchive::DecoderMemberFacts(const KVEntry *, int64_t declared) const {
  KVMemberFacts facts;
  facts.size = declared;
  return facts;
}
std::unique_ptr<KVArchive> KVArchive::NewReader(KVStorage *) const { return nullptr; }
int32_t KVArchive::WriteObjectData() { return storage->WriteVxShort(0); }
int32_t KVArchive::ReadObjectData() {
  int16_t ignored;
  return storage->ReadVxShort(&ignored);
}

int32_t KVArchive::SetComment(const char *text) {
  comment = text != nullptr ? text : "";
  return status.GetStatusCode();
}

int32_t KVArchive::SetStripOnInsert(int32_t flag) {
  flags = (flag & 1) ? (flags | kStripOnInsert) : (flags & ~kStripOnInsert);
  return static_cast<int32_t>(flags);
}

int32_t KVArchive::SetStripOnExtract(int32_t flag) {
  flags = (flag & 1) ? (flags | kStripOnExtract) : (flags & ~kStripOnExtract);
  return static_cast<int32_t>(flags);
}

void KVArchive::PathStrip(KVStorage *target) {
  if (target != nullptr) target->Name().StripPath();
}

void KVArchive::Report(KVEntryList *list, int32_t event, KVEntry *entry) {
  KVMonitor *monitor = list->GetMonitor();
  if (entry == nullptr) {
    monitor->Announce(event, this, nullptr, nullptr);
    return;
  }
  // Monitors of the lower layers cannot look into the entry: its values come along.
  const KVStorage *member = entry->GetStorage();
  const KVMonitorSubject subject{member != nullptr ? member->GetName() : nullptr,
                                 member != nullptr ? member->GetSize() : -1,
                                 entry->GetCompressedSize()};
  monitor->Announce(event, this, entry, &subject);
}

int32_t KVArchive::SeekToRead(KVStorage *target, int64_t position) {
  if (target->SeekInLoadedBlock(position)) return 0;
  return target->SeekStaged(position);
}

int32_t KVArchive::TruncateStorage() {
  if (storage->GetStatusCode() < 0) return storage->GetStatusCode();
  return storage->Truncate();
}

void KVArchive::UnmarkDuplicates(KVEntryList *list, KVEntryList *other, const char *message) {
  if (!StripOnInsert()) {
    list->UnmarkDuplicates(other, message);
    return;
  }
  // Under stripOnInsert the members are stored by their stripped names, so namesakes are
  // found among those; the sources keep their full names for reading.
  std::vector<std::string> fullNames;
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    KVStorage *source = entry->GetStorage();
    fullNames.emplace_back(source != nullptr ? source->GetName() : "");
    PathStrip(source);
  }
  list->UnmarkDuplicates(other, message);
  size_t index = 0;
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry(), ++index)
    if (entry->GetStorage() != nullptr) entry->GetStorage()->Name() = fullNames[index].c_str();
}

void KVArchive::ExcludeSelf(KVEntryList *list) {
  if (storage->GetType() != KV_STORAGE_FILE) return;
  // Disk names compare exactly: "A.ZIP" leaves out only itself, never a file "a.zip", and a
  // name with wildcard characters ("backup[1].zip") is not taken as a pattern.
  const char *own = storage->GetName();
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    if (entry->GetStorage() != nullptr && entry->GetStorage()->Name().SameAs(own)) entry->ClearMark();
}

int32_t KVArchive::EntryErrorPass(KVEntryList *list) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    KVStorage *member = entry->GetStorage();
    if (member != nullptr && member->GetStatusCode() < 0) {
      status.SetError(member->GetStatusCode(), "%s: %s", member->GetName(),
                      member->GetStatus().GetStatusDetail());
      break;
    }
  }
  return status.GetStatusCode();
}

void KVArchive::SetUpJob(KVEntryList *list, int64_t jobSize) {
  KVMonitor *monitor = list->GetMonitor();
  monitor->job_done = 0;
  if (monitor->mode == KV_TRACK_JOB) monitor->job_size = jobSize;
}

int32_t KVArchive::CompressLoop(KVEntryList *list) {
  KVMonitor *monitor = list->GetMonitor();
  monitor->object_start = 0;
  const int32_t threads = KVWorkerPool::ThreadsFromEnvironment();
  std::unique_ptr<MembersAhead> membersAhead;
  if (threads > 1) {
    const bool watched = PlatGetPumpHook(nullptr) != nullptr || typeid(*monitor) != typeid(KVMonitor);
    membersAhead.reset(new (std::nothrow) MembersAhead(threads, watched));
  }
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->IsMarked()) continue;
    ++count;
    entry->SetCompressedPosition(storage->Tell());
    AheadMember *ahead = membersAhead != nullptr ? membersAhead->Take(entry) : nullptr;
    // A member read ahead shows the events and sizes of one read at its turn.
    bool read = ahead != nullptr && ahead->state != KVPkCompressor::Ahead::kSerial;
    if (ahead != nullptr) ahead->source->SetSize(ahead->listedSize);
    Report(list, KV_EVENT_INSERT_BEGIN, entry);
    KVCompressor *compressor = entry->GetCompressor();
    KVStorage *source = entry->GetStorage();
    if (compressor == nullptr)
      return status.SetError(KV_CANT_CREATE_ENGINE, "No compression engine for storage object");
    if (source == nullptr)
      return status.SetError(KV_CANT_CREATE_STORAGE_OBJECT, "No storage object for compression engine");
    if (read && !membersAhead->StillAsRead(ahead)) {
      // The source is read anew, from the state it had before it was read ahead.
      source->ClearStatus();
      read = false;
    }
    monitor->object_size = -1;
    if (read) source->SetSize(ahead->readSize);
    source->SetMonitor(monitor);
    // The data are still to be compressed: their length is not known yet.
    entry->SetCompressedSize(-1);
    entry->SetStoredInstead(false);
    BeginMember(entry);
    KVReadOnlySource readOnly(source);
    if (read) {
      // What the source's loads and close reported, with the message pump as Idle runs it.
      for (const int64_t position : ahead->positions) {
        monitor->ReportPosition(position, source);
        PlatPumpMessages();
      }
    }
    // A source the client left open is read from where it stands, and keeps its size.
    const bool readWhole = !source->IsOpen();
    // To be stored when deflate does not shrink it, a member that could have been read ahead
    // is read whole here when it was not.
    KVMemberDeflate::Member member;
    KVPkCompressor *whole = storeIncompressible && !read ? KVReadWholeHere(entry, &member) : nullptr;
    if (read && ahead->state == KVPkCompressor::Ahead::kReady) {
      membersAhead->Wait(ahead);
      WriteWholeMember(entry, static_cast<KVPkCompressor *>(compressor), source, storage, ahead->member,
                       storeIncompressible);
    } else if (whole != nullptr) {
      WriteWholeMember(entry, whole, source, storage, member, storeIncompressible);
    } else {
      // A source that failed while read ahead, its failure kept, fails again at once (the
      // status is sticky), as does one that failed when it was read whole here.
      compressor->Compress(source, storage);
    }
    // A change seen while the file was read ahead is reported even when it was read anew:
    // the serial loop would have read it while it changed.
    const bool changedAhead = ahead != nullptr && ahead->changed;
    if (ahead != nullptr) membersAhead->Done();
    entry->SetCrc32(source->GetCrc32());
    source->SetMonitor(nullptr);
    if (compressor->GetStatus().IsError()) return TakeOver(compressor->GetStatus());
    // The member holds what was read and compressed: its size is the count of bytes under
    // its CRC-32, whatever the file says of itself now. A file that changed while it was
    // read is still stored so, and its entry says what happened; the job goes on.
    const bool changed = changedAhead || KVSourceChangedWhileRead(source);
    if (readWhole) source->SetSize(source->GetCrcLength());
    if (changed && source->GetStatusCode() >= 0)
      source->ReportError(KV_COMPARISON_ERROR, "%s changed while it was read", source->GetName());
    entry->SetCompressedSize(storage->Tell() - entry->GetCompressedPosition());
    EndMember(entry);
    if (storage->GetStatusCode() < 0 && status.GetStatusCode() >= 0) TakeOver(storage->GetStatus());
    AddToJob(monitor, source->GetSize());
    Report(list, KV_EVENT_INSERT_END, entry);
    if (status.GetStatusCode() < 0) break;
  }
  return status.GetStatusCode();
}

int32_t KVArchive::CopyLoop(KVArchive *source, KVEntryList *list) {
  KVStorage *from = source->storage;
  KVOpenGuard sourceGuard(from);
  KVMonitor *monitor = list->GetMonitor();
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->IsMarked()) continue;
    ++count;
    SeekToRead(from, entry->GetCompressedPosition());
    if (source->BeginCopySource(entry) < 0 && source->GetStatusCode() < 0) return TakeOver(source->GetStatus());
    entry->SetCompressedPosition(storage->Tell());
    BeginMember(entry);
    const int64_t length = entry->GetCompressedSize();
    monitor->object_start = from->Tell();
    monitor->object_size = length;
    from->SetMonitor(monitor);
    Report(list, KV_EVENT_COPY_BEGIN, entry);
    // Block transfer straight from the source's buffer into the destination's.
    const int64_t left = length - from->CopyTo(storage, length);
    from->Idle();
    from->SetMonitor(nullptr);
    source->EndCopySource(entry);
    EndMember(entry);
    Report(list, KV_EVENT_COPY_END, entry);
    AddToJob(monitor, length);
    if (from->GetStatusCode() < 0) return TakeOver(from->GetStatus());
    if (storage->GetStatusCode() < 0) return TakeOver(storage->GetStatus());
    if (left > 0)
      return status.SetError(KV_INVALID_ARCHIVE, "Member %s of %s is cut short: %lld of %lld bytes",
                             entry->GetStorage() != nullptr ? entry->GetStorage()->GetName() : "",
                             from->GetName(), static_cast<long long>(length - left),
                             static_cast<long long>(length));
    if (status.GetStatusCode() < 0) break;
  }
  return status.GetStatusCode();
}

int32_t KVArchive::Create(KVEntryList *list) {
  KVFile *replaced = PrepareReplacement();
  int32_t result;
  {
    KVCreateGuard guard(storage);
    if (replaced != nullptr) replaced->SetReplaceOnCreate(false);
    result = CreateMembers(list);
    result = Publish(replaced, result);
  }
  return result;
}

int32_t KVArchive::CreateMembers(KVEntryList *list) {
  complete = false;
  Report(list, KV_EVENT_JOB_BEGIN, nullptr);
  if (storage->GetStatusCode() < 0) return TakeOver(storage->GetStatus());
  UnmarkDuplicates(list, list, kDuplicateInCreate);
  ExcludeSelf(list);
  BeginWriting();
  SetUpJob(list, KVCompressionJobSize(list));
  count = 0;
  if (CompressLoop(list) < 0) return status.GetStatusCode();
  return FinishCreate(list);
}

int32_t KVArchive::CreateFromArchive(KVArchive *source, KVEntryList *list) {
  source->RecallFormats(list);
  KVFile *replaced = PrepareReplacement();
  int32_t result;
  {
    KVCreateGuard guard(storage);
    if (replaced != nullptr) replaced->SetReplaceOnCreate(false);
    Report(list, KV_EVENT_JOB_BEGIN, nullptr);
    if (storage->GetStatusCode() < 0) {
      result = TakeOver(storage->GetStatus());
    } else {
      complete = false;
      list->UnmarkDuplicates(list, kDuplicateInCreate);
      SetUpJob(list, KVCopyJobSize(list));
      BeginWriting();
      count = 0;
      CopyLoop(source, list);
      result = FinishCreate(list);
    }
    result = Publish(replaced, result);
  }
  return result;
}

int32_t KVArchive::Update(KVEntryList *members, KVEntryList *files) {
  // A directory that could not be read is not one to copy from.
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  // The old file is read through a second storage object of its name while the archive's
  // own one builds the new file beside it, as Create does.
  KVFile *file = PrepareReplacement();
  std::unique_ptr<KVStorage> reading = file != nullptr ? file->Spawn(file->GetName(), KV_STORAGE_FILE) : nullptr;
  std::unique_ptr<KVArchive> source = reading != nullptr ? NewReader(reading.get()) : nullptr;
  if (source == nullptr) {
    if (file != nullptr) file->SetReplaceOnCreate(false);
    return status.SetError(KV_UNKNOWN_STORAGE_TYPE, "%s: members are replaced only in a disk file that is not open",
                           storage->GetName());
  }
  int32_t result;
  {
    // Creating the new file takes the writer lock of the old one, which it keeps until the
    // new file has taken the name or has gone.
    KVCreateGuard guard(storage);
    file->SetReplaceOnCreate(false);
    result = UpdateMembers(source.get(), members, files);
    result = Publish(file, result);
  }
  return result;
}

int32_t KVArchive::UpdateMembers(KVArchive *source, KVEntryList *members, KVEntryList *files) {
  complete = false;
  Report(files, KV_EVENT_JOB_BEGIN, nullptr);
  if (storage->GetStatusCode() < 0) return TakeOver(storage->GetStatus());
  KVFile *old = static_cast<KVFile *>(source->storage);
  KVOpenGuard oldGuard(old);
  if (old->GetStatusCode() < 0) return TakeOver(old->GetStatus());
  // As BeginChange does under the lock: what a stopped writer left is undone first. Then the
  // directory in `members` must still describe the file.
  if (KVArchiveJournal::Recover(old) < 0) return TakeOver(old->GetStatus());
  if (ChangedSinceRead(old) < 0) return status.GetStatusCode();
  UnmarkDuplicates(files, files, kDuplicateInAppend);
  UnmarkDuplicates(files, members, kDuplicateInAppend);
  ExcludeSelf(files);
  const int64_t copyJob = KVCopyJobSize(members);
  const int64_t compressionJob = KVCompressionJobSize(files);
  SetUpJob(files, copyJob < 0 || compressionJob < 0 ? -1 : AddSize(copyJob, compressionJob));
  if (members->GetMonitor() != files->GetMonitor()) SetUpJob(members, copyJob);
  BeginWriting();
  count = 0;
  // A member that cannot be copied or compressed ends the operation: nothing is published.
  if (CopyLoop(source, members) < 0 || CompressLoop(files) < 0) return status.GetStatusCode();
  int32_t kept = 0;
  for (KVEntry *entry = members->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    kept += entry->IsMarked() ? 1 : 0;
  // The kept members' records come first, with their names as they stand; the new members'
  // records carry the names of their local headers (stripped under stripOnInsert), as in
  // Append.
  const int32_t written = FinishCreate(files, members);
  return written < 0 ? written : written - kept;
}

KVFile *KVArchive::PrepareReplacement() {
  // The file is made anew: what its old directory said of members is of no use.
  ForgetFormats();
  KVFile *file = dynamic_cast<KVFile *>(storage);
  if (file == nullptr || file->IsOpen() || file->GetStatusCode() < 0) return nullptr;
  file->SetReplaceOnCreate(true);
  return file;
}

int32_t KVArchive::Publish(KVFile *file, int32_t result) {
  if (file == nullptr || !file->Replacing()) return result;
  if (!complete) file->DiscardReplacement();
  file->Close();
  if (file->GetStatusCode() < 0 && (result >= 0 || complete)) return TakeOver(file->GetStatus());
  if (complete) RememberFile();
  return result;
}

int32_t KVArchive::FinishCreate(KVEntryList *list, KVEntryList *copied) {
  directoryOffset = storage->Tell();
  EndWriting();
  if (storage->GetStatusCode() < 0) {
    Report(list, KV_EVENT_JOB_END, nullptr);
    return TakeOver(storage->GetStatus());
  }
  Report(list, KV_EVENT_DIRECTORY_WRITE_BEGIN, nullptr);
  WriteDirectoryHere(list, true, copied);
  // Whole: every member and the directory are in the file. A name or comment cut to fit the
  // format, or a failure that the entry error pass reports below (a duplicate left out),
  // does not make it less so.
  complete = storage->GetStatusCode() >= 0 && (status.GetStatusCode() >= 0 || status.GetStatusCode() == KV_ILLEGAL_PARAMETER);
  Report(list, KV_EVENT_DIRECTORY_WRITE_END, nullptr);
  Report(list, KV_EVENT_JOB_END, nullptr);
  EntryErrorPass(list);
  return status.GetStatusCode() < 0 ? status.GetStatusCode() : count;
}

int32_t KVArchive::WriteDirectory(KVEntryList *list) {
  // A directory that could not be read (or any failure left in the status) must not be
  // written over: the file stays as it is.
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  RecallFormats(list);
  KVOpenGuard guard(storage);
  KVFile *file = dynamic_cast<KVFile *>(storage);
  if (file == nullptr || directoryOffset < 0 || storage->GetStatusCode() < 0) return WriteDirectoryHere(list);
  if (BeginChange() < 0 || ChangedSinceRead() < 0) return status.GetStatusCode();
  // The journal keeps the old directory until the new one is synced. The new directory
  // goes past the old end first, so that the old archive stays whole in the file until the
  // new end record is written and synced; only then, when it fits, it is written again at
  // the old place, synced, and the file is cut after it (the copy past the end stands
  // meanwhile). A directory that does not fit stays past the end, the old one left as unused
  // bytes, as after an Append.
  KVArchiveJournal journal(file);
  if (journal.Begin(directoryOffset) < 0) return TakeOver(journal.GetStatus());
  const int64_t place = directoryOffset;
  const int64_t oldLength = journal.OldLength();
  directoryOffset = oldLength;
  WriteDirectoryHere(list);
  if (status.GetStatusCode() >= 0 && file->Sync() < 0) TakeOver(file->GetStatus());
  const int64_t length = storage->Tell() - oldLength;
  if (status.GetStatusCode() >= 0 && place + length <= oldLength) {
    directoryOffset = place;
    WriteDirectoryHere(list, false);
    if (status.GetStatusCode() >= 0 && file->Sync() < 0) TakeOver(file->GetStatus());
    if (status.GetStatusCode() >= 0) TruncateStorage();
    if (storage->GetStatusCode() < 0 && status.GetStatusCode() >= 0) TakeOver(storage->GetStatus());
    if (status.GetStatusCode() >= 0 && file->Sync() < 0) TakeOver(file->GetStatus());
  }
  if (status.GetStatusCode() >= 0 && journal.End() < 0) TakeOver(journal.GetStatus());
  if (status.GetStatusCode() < 0) {
    directoryOffset = place;
    UndoChange(&journal, -1);
    return status.GetStatusCode();
  }
  RememberFile();
  return status.GetStatusCode();
}

int32_t KVArchive::WriteDirectoryHere(KVEntryList *list, bool cut, KVEntryList *copied) {
  count = 0;
  storage->SeekStaged(directoryOffset);
  BeginDirectory();
  if (copied != nullptr) WriteRecords(copied, false);
  WriteRecords(list, StripOnInsert());
  EndDirectory();
  if (cut) TruncateStorage();
  // A directory that could not be written is a failure of this operation, not only of the
  // storage object.
  if (storage->GetStatusCode() < 0 && status.GetStatusCode() >= 0) TakeOver(storage->GetStatus());
  return status.GetStatusCode();
}

int32_t KVArchive::WriteRecords(KVEntryList *list, bool stripNames) {
  int32_t written = 0;
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->IsMarked()) continue;
    if (stripNames) PathStrip(entry->GetStorage());
    if (WriteDirectoryRecord(entry) >= 0) {
      ++count;
      ++written;
    }
  }
  return written;
}

int32_t KVArchive::BeginChange() {
  KVFile *file = dynamic_cast<KVFile *>(storage);
  if (file == nullptr) return status.GetStatusCode();
  if (file->LockForWriting() < 0) return TakeOver(file->GetStatus());
  // A writer that stopped half way left its journal: its change is undone first.
  if (KVArchiveJournal::Recover(file) < 0) return TakeOver(file->GetStatus());
  KVFile::RemoveStaleReplacements(file->ResolvedName());
  return status.GetStatusCode();
}

void KVArchive::UndoChange(KVArchiveJournal *journal, int64_t oldLength) {
  // The failure is set aside while the old state is put back, and kept afterwards, so the
  // caller still sees what went wrong.
  KVStatus failure = storage->GetStatus();
  storage->ClearStatus();
  // What a failed write left in the buffers is dropped: sent again, it would fail again and
  // stop the cut and the sync that put the file back.
  if (KVFile *file = dynamic_cast<KVFile *>(storage)) file->DropUnwritten();
  if (journal != nullptr) {
    journal->RollBack();
  } else if (oldLength >= 0) {
    storage->Seek(oldLength);
    storage->Truncate();
  }
  if (failure.IsError()) storage->TakeOver(failure);
}

void KVArchive::RememberFile() {
  readIdentity = Identity();
  KVFile *file = dynamic_cast<KVFile *>(storage);
  if (file == nullptr) return;
  KVHostFileFacts facts;
  if (!file->Examine(&facts)) return;
  readIdentity.known = true;
  readIdentity.device = facts.device;
  readIdentity.inode = facts.inode;
  readIdentity.length = storage->GetSize();
}

int32_t KVArchive::ChangedSinceRead(KVFile *seen) {
  if (!readIdentity.known) return status.GetStatusCode();
  KVFile *file = seen != nullptr ? seen : dynamic_cast<KVFile *>(storage);
  KVHostFileFacts facts;
  if (file == nullptr || !file->Examine(&facts)) return status.GetStatusCode();
  if (facts.device != readIdentity.device || facts.inode != readIdentity.inode || facts.size != readIdentity.length)
    return status.SetError(KV_CANT_OPEN_FILE, "%s was changed by another process after its directory was read",
                           storage->GetName());
  return status.GetStatusCode();
}

int32_t KVArchive::Append(KVEntryList *list) {
  KVEntryList oldList(list->GetMonitor(), list->GetToolKit());
  KVOpenGuard guard(storage);
  if (storage->GetStatusCode() >= 0 && BeginChange() < 0) return status.GetStatusCode();
  ReadDirectory(&oldList);
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  UnmarkDuplicates(list, list, kDuplicateInAppend);
  UnmarkDuplicates(list, &oldList, kDuplicateInAppend);
  ExcludeSelf(list);
  Report(list, KV_EVENT_JOB_BEGIN, nullptr);
  SetUpJob(list, KVCompressionJobSize(list));
  count = 0;
  int32_t added = 0;
  bool adding = false;
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr && !adding; entry = entry->GetNextEntry())
    adding = entry->IsMarked();
  if (!adding) {
    // Nothing new: the directory in the file is already the one Append would write.
    Report(list, KV_EVENT_DIRECTORY_WRITE_BEGIN, nullptr);
    Report(list, KV_EVENT_DIRECTORY_WRITE_END, nullptr);
    Report(list, KV_EVENT_JOB_END, nullptr);
    EntryErrorPass(list);
    return status.GetStatusCode() < 0 ? status.GetStatusCode() : 0;
  }

  // The new members go after the old end, so the old archive stays whole in the file until
  // the new end record is written and synced; the journal says how long the old one was.
  KVFile *file = dynamic_cast<KVFile *>(storage);
  const int64_t oldDirectoryOffset = directoryOffset;
  const int64_t oldLength = storage->GetSize();
  KVArchiveJournal journal(file);
  if (file != nullptr && journal.Begin(oldLength) < 0) {
    TakeOver(journal.GetStatus());
    Report(list, KV_EVENT_JOB_END, nullptr);
    return status.GetStatusCode();
  }
  KVArchiveJournal *undo = file != nullptr ? &journal : nullptr;
  storage->SeekStaged(oldLength);
  CompressLoop(list);
  if (status.GetStatusCode() >= 0) {
    directoryOffset = storage->Tell();
    Report(list, KV_EVENT_DIRECTORY_WRITE_BEGIN, nullptr);
    count = 0;
    BeginDirectory();
    WriteRecords(&oldList, false);
    // The new members' local headers carry stripped names under stripOnInsert; their records
    // must carry the same names.
    added = WriteRecords(list, StripOnInsert());
    EndDirectory();
    TruncateStorage();
    // A name or comment cut to fit the format is reported, but the archive is whole.
    const bool cut = status.GetStatusCode() == KV_ILLEGAL_PARAMETER;
    const KVStatus cutStatus = status;
    if (cut) status.ClearError();
    if (storage->GetStatusCode() < 0 && status.GetStatusCode() >= 0) TakeOver(storage->GetStatus());
    if (status.GetStatusCode() >= 0 && file != nullptr && file->Sync() < 0) TakeOver(file->GetStatus());
    if (status.GetStatusCode() >= 0 && file != nullptr && journal.End() < 0) TakeOver(journal.GetStatus());
    if (cut && status.GetStatusCode() >= 0) TakeOver(cutStatus);
    Report(list, KV_EVENT_DIRECTORY_WRITE_END, nullptr);
  }
  if (status.GetStatusCode() < 0 && status.GetStatusCode() != KV_ILLEGAL_PARAMETER) {
    Report(list, KV_EVENT_JOB_END, nullptr);
    directoryOffset = oldDirectoryOffset;
    UndoChange(undo, oldLength);
    return status.GetStatusCode();
  }
  RememberFile();
  Report(list, KV_EVENT_JOB_END, nullptr);
  EntryErrorPass(list);
  return status.GetStatusCode() < 0 ? status.GetStatusCode() : added;
}

bool KVArchive::WouldOverwriteArchive(const char *name) const {
  KVHostFileFacts facts;
  return ownFile.known && KVFile::ExamineConfinedName(name, &facts) && facts.kind != KVHostFileFacts::kMissing &&
         facts.device == ownFile.device && facts.inode == ownFile.inode;
}

void KVArchive::ExtractMember(KVEntry *entry, const KVMemberExtents &extents, KVStorage *into) {
  KVStorage *member = entry->GetStorage();
  const int64_t position = entry->GetCompressedPosition();
  const int64_t length = entry->GetCompressedSize();
  const char *name = member->GetName();

  // Refusals: the reason goes into the member's storage object, which is then never
  // created, so no partial output is left.
  // The name that reaches the file system (a format may decode the stored one for the host)
  // must be as safe as the stored name.
  const char *hostName = member->FileSystemName();
  const char *why = KVUnsafeMemberNameReason(name);
  if (why == nullptr && hostName != name) why = KVUnsafeMemberNameReason(hostName);
  if (why != nullptr) {
    member->ReportError(KV_INVALID_ARCHIVE, "Not extracted, its name %s: %s", why, name);
    return;
  }
  if (const char *why = extents.OverlapReason(position, KVRegionEnd(storage->Tell(), std::max<int64_t>(length, 0)));
      why != nullptr) {
    member->ReportError(KV_INVALID_ARCHIVE, "Not extracted, it %s: %s", why, name);
    return;
  }
  // Creating the member would empty the very file being read (its own name, a hard link,
  // a symbolic link to it).
  if (into == nullptr && WouldOverwriteArchive(hostName)) {
    member->ReportError(KV_CANT_OPEN_FILE, "Not extracted, it would overwrite the archive being read: %s", name);
    return;
  }

  // A name that ends with a separator is a folder; the file storage then makes the folders
  // of the path instead of a file.
  const size_t nameLength = std::strlen(hostName);
  if (nameLength > 0 && (hostName[nameLength - 1] == '/' || hostName[nameLength - 1] == '\\'))
    member->Attributes().Set(KVAttributes::kDirectory, true);

  const int64_t declared = member->GetSize();
  // The size is only a hint (a memory object allocates it at once); deflate cannot expand
  // beyond about 1032 times, so a larger declared size is not taken on trust, and no hint
  // passes 2^31.
  const int64_t plausible = std::min<int64_t>(std::max<int64_t>(length, 0), INT32_MAX) * 1032 + 65536;
  const int64_t sizeHint = std::min<int64_t>({declared, plausible, INT32_MAX});
  // A symbolic link member of a disk file becomes a link: its target is expanded into
  // memory, no longer than the system takes one, and the link made once it has passed.
  KVFile *link = nullptr;
  if (into == nullptr && !member->Attributes().Get(KVAttributes::kDirectory) && IsSymbolicLink(entry))
    link = dynamic_cast<KVFile *>(member);
  constexpr int64_t kLongestLinkTarget = PATH_MAX - 1;
  if (link != nullptr && declared > kLongestLinkTarget) {
    member->ReportError(KV_INVALID_ARCHIVE, "Not extracted, its link target is longer than %ld bytes: %s",
                        static_cast<long>(kLongestLinkTarget), name);
    return;
  }
  // Test and ReadMember expand into an output of their own; everything else is the same
  // path.
  KVMemory linkTarget(name);
  KVStorage *target = member;
  if (into != nullptr) {
    target = into;
    into->Create(static_cast<int32_t>(sizeHint));
  } else if (link != nullptr) {
    target = &linkTarget;
    linkTarget.Create(static_cast<int32_t>(declared >= 0 ? declared : kLongestLinkTarget));
  } else {
    member->SetConfined(true);
    member->Create(static_cast<int32_t>(sizeHint));
  }
  // A member that cannot be created keeps that failure, its own message and errno.
  if (!target->IsOpen() || target->GetStatusCode() < 0) {
    if (target != member) member->TakeOver(target->GetStatus());
    return;
  }
  target->InitCrc32(0xFFFFFFFFu);
  const bool unlimitedLink = link != nullptr && declared < 0;
  KVLimitedOutput output(target, unlimitedLink ? kLongestLinkTarget : declared);
  KVDecompressor *decompressor = entry->GetDecompressor();
  decompressor->SetMemberFacts(DecoderMemberFacts(entry, declared));
  decompressor->Decompress(storage, &output, length);
  output.Detach();
  const int64_t expanded = output.Written();
  const bool overflowed = output.Overflowed();
  // The first failure is the member's result: a write that failed (a full disk) keeps its
  // own message, and what was written of the member goes.
  const KVStatus failure = target->GetStatus();
  // A stream that is not deflate data, or that stops before the member's size, leaves a
  // short file whatever its CRC; so does one that ends early (its data stop before the size
  // its record declares) even when the CRC agrees: none is kept.
  const KVDecompressor::StreamEnd streamEnd = decompressor->LastStreamEnd();
  const bool invalid = streamEnd == KVDecompressor::StreamEnd::kInvalid;
  // A decoder that could not run (short of memory, or refusing the stream's settings) left
  // its reason in its status.
  const bool notRun = streamEnd == KVDecompressor::StreamEnd::kFailed;
  const bool cut = streamEnd == KVDecompressor::StreamEnd::kCut && (declared < 0 || expanded < declared);
  const bool shortened = declared >= 0 && expanded != declared && !member->Attributes().Get(KVAttributes::kDirectory);
  // An encrypted member whose CRC-32 disagrees was most likely decrypted with a wrong
  // password that passed the check byte by chance (one in 256 for ZipCrypto): none of it is
  // kept.
  const bool encrypted = decompressor->GetTypeCode() == KV_ENGINE_ENCRYPTED;
  const bool undecrypted = encrypted && !decompressor->ChecksItsData() && target->GetCrc32() != entry->GetCrc32();
  const bool rejected = overflowed || failure.IsError() || notRun || invalid || cut || shortened || undecrypted;
  // A member that replaces an existing file is written beside it and takes its name at
  // Close; a rejected one then goes, and the old file stays as it was.
  KVFile *file = into != nullptr ? nullptr : dynamic_cast<KVFile *>(member);
  const bool swapping = file != nullptr && file->SwapsOnClose();
  if (rejected && swapping) file->DiscardReplacement();
  target->Close();
  if (rejected || target->GetStatusCode() < 0) {
    const KVStatus closing = target->GetStatus();
    if (target == member && !swapping) member->Delete();
    if (overflowed && unlimitedLink)
      member->ReportError(KV_INVALID_ARCHIVE, "Not extracted, its link target is longer than %ld bytes: %s",
                          static_cast<long>(kLongestLinkTarget), name);
    else if (overflowed)
      member->ReportError(KV_INVALID_ARCHIVE,
                          "Not extracted, it expands past the %ld bytes its directory record declares: %s",
                          static_cast<long>(declared), name);
    else if (failure.IsError() || closing.IsError())
      member->TakeOver(failure.IsError() ? failure : closing);
    else if (notRun)
      member->TakeOver(decompressor->GetStatus());
    else if (invalid)
      member->ReportError(KV_INVALID_ARCHIVE, decompressor->StreamErrorMessage(), name);
    else if (undecrypted && !cut && !shortened)
      member->ReportError(KV_CRC_ERROR, "CRC32 was supposed to be %08lx, was %08lx",
                          static_cast<unsigned long>(entry->GetCrc32()), static_cast<unsigned long>(target->GetCrc32()));
    else if (cut)
      member->ReportError(KV_INVALID_ARCHIVE,
                          "Not extracted, the data end before the member's size (%ld of %ld bytes): %s",
                          static_cast<long>(expanded), static_cast<long>(declared), name);
    else
      member->ReportError(KV_INVALID_ARCHIVE,
                          "Not extracted, it expands to %ld bytes where its directory record declares %ld: %s",
                          static_cast<long>(expanded), static_cast<long>(declared), name);
    return;
  }
  if (link == nullptr) EndExtraction(entry);
  const uint32_t computed = target->GetCrc32();
  // A mismatch of a member of its full size leaves the file as written; no link is made.
  // A member whose engine checked it by other means (an AES authentication code) carries no
  // CRC to compare.
  if (!decompressor->ChecksItsData() && computed != entry->GetCrc32()) {
    member->ReportError(KV_CRC_ERROR, "CRC32 was supposed to be %08lx, was %08lx",
                        static_cast<unsigned long>(entry->GetCrc32()), static_cast<unsigned long>(computed));
    return;
  }
  if (link != nullptr) MakeLinkMember(link, linkTarget);
}

void KVArchive::MakeLinkMember(KVFile *file, const KVMemory &data) {
  const char *name = file->GetName();
  const int64_t length = data.GetSize();
  const char *bytes = reinterpret_cast<const char *>(data.GetMemory());
  if (length <= 0 || bytes == nullptr) {
    file->ReportError(KV_INVALID_ARCHIVE, "Not extracted, its link target is empty: %s", name);
    return;
  }
  const std::string target(bytes, static_cast<size_t>(length));
  if (target.find('\0') != std::string::npos) {
    file->ReportError(KV_INVALID_ARCHIVE, "Not extracted, its link target holds a NUL byte: %s", name);
    return;
  }
  const int error = file->MakeLink(target.c_str());
  if (error == 0) return;
  if (error == ELOOP)
    file->ReportError(KV_CANT_OPEN_FILE, "File creation failure.  %s is reached through a symbolic link",
                      file->FileSystemName());
  else if (error == EEXIST || error == EISDIR)
    file->ReportError(KV_CANT_OPEN_FILE,
                      "Not extracted, its name is taken by something that is neither a file nor a symbolic link: %s",
                      name);
  else if (error == EOPNOTSUPP)
    file->ReportError(KV_CANT_OPEN_FILE, "Not extracted, the file system does not hold symbolic links: %s", name);
  else
    file->ReportError(KV_CANT_OPEN_FILE, "File creation failure.  Link of %s returned errno = %d",
                      file->FileSystemName(), error);
}

int32_t KVArchive::Extract(KVEntryList *list) { return ExpandMembers(list, false); }

int32_t KVArchive::ExtractTo(KVEntryList *list, const char *folder) {
  if (folder == nullptr || *folder == '\0') return Extract(list);
  const int32_t root = kvHostFiles.openFolder(folder);
  if (root < 0) {
    const int error = errno;
    return status.SetError(KV_CANT_OPEN_FILE, "Folder %s cannot be opened.  errno = %d", folder, error);
  }
  const int32_t result = ExpandMembers(list, false, root);
  kvHostFiles.close(root);
  return result;
}

int32_t KVArchive::Test(KVEntryList *list) { return ExpandMembers(list, true); }

int32_t KVArchive::ExpandMembers(KVEntryList *list, bool discard, int32_t root) {
  RecallFormats(list);
  KVOpenGuard guard(storage);
  const KVConfinedRun confinedRun(root);
  ownFile = OwnFile();
  KVHostFileFacts own;
  const auto *file = dynamic_cast<const KVFile *>(storage);
  if (file != nullptr && file->GetHandle() >= 0 && file->Examine(&own)) {
    ownFile.known = true;
    ownFile.device = own.device;
    ownFile.inode = own.inode;
  }
  KVMonitor *monitor = list->GetMonitor();
  Report(list, KV_EVENT_JOB_BEGIN, nullptr);
  SetUpJob(list, KVCopyJobSize(list));
  const KVMemberExtents extents(list, directoryOffset);
  ExtractedFolders folders;
  int32_t extracted = 0;
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (StripOnExtract()) PathStrip(entry->GetStorage());
    if (!entry->IsMarked()) continue;
    ++extracted;
    Report(list, KV_EVENT_EXTRACT_BEGIN, entry);
    KVStorage *member = entry->GetStorage();
    if (member == nullptr)
      return status.SetError(KV_CANT_CREATE_STORAGE_OBJECT, "No storage object for decompression engine");
    // The header is skipped before the monitor starts counting the member's data.
    const bool headerRefused = !ReachMember(entry);
    monitor->object_start = storage->Tell();
    monitor->object_size = entry->GetCompressedSize();
    storage->SetMonitor(monitor);
    if (entry->GetDecompressor() == nullptr) {
      storage->SetMonitor(nullptr);
      return status.SetError(KV_CANT_CREATE_ENGINE, "Attempt to decompress without a decompressor");
    }
    if (!headerRefused && discard) {
      KVDiscardOutput sink(member->GetName());
      ExtractMember(entry, extents, &sink);
    } else if (!headerRefused) {
      ExtractMember(entry, extents, nullptr);
    }
    if (!headerRefused && !discard) folders.Note(member);
    storage->Idle();
    AddToJob(monitor, entry->GetCompressedSize());
    storage->SetMonitor(nullptr);
    Report(list, KV_EVENT_EXTRACT_END, entry);
    member->SetMonitor(nullptr);
  }
  folders.Stamp();
  Report(list, KV_EVENT_JOB_END, nullptr);
  EntryErrorPass(list);
  return status.GetStatusCode() < 0 ? status.GetStatusCode() : extracted;
}

bool KVArchive::ReachMember(KVEntry *entry) {
  KVStorage *member = entry->GetStorage();
  // A position outside the archive is refused before it is sought: a failed seek would
  // leave the archive's storage object in error for every member after it.
  const int64_t position = entry->GetCompressedPosition();
  if (position < 0 || (storage->GetSize() >= 0 && position > storage->GetSize())) {
    member->ReportError(KV_INVALID_ARCHIVE, "Not extracted, it lies outside the archive: %s", member->GetName());
    return false;
  }
  SeekToRead(storage, position);
  return BeginExtraction(entry) >= 0;
}

const KVMemberExtents &KVArchive::ExtentsFor(KVEntryList *list) {
  if (readExtents.extents == nullptr || readExtents.list != list || readExtents.directoryOffset != directoryOffset) {
    readExtents.extents = std::make_unique<KVMemberExtents>(list, directoryOffset);
    readExtents.list = list;
    readExtents.directoryOffset = directoryOffset;
  }
  return *readExtents.extents;
}

int32_t KVArchive::ReadMember(KVEntry *entry, KVStorage *output) {
  KVStorage *member = entry->GetStorage();
  KVEntryList *list = entry->GetList();
  if (member == nullptr || list == nullptr)
    return status.SetError(KV_CANT_CREATE_STORAGE_OBJECT, "No storage object for decompression engine");
  member->ClearStatus();
  if (entry->GetDecompressor() == nullptr)
    return member->ReportError(KV_CANT_CREATE_ENGINE, "Attempt to decompress without a decompressor");
  RecallFormat(entry);
  KVOpenGuard guard(storage);
  if (storage->GetStatusCode() < 0) return member->TakeOver(storage->GetStatus());
  if (ReachMember(entry)) ExtractMember(entry, ExtentsFor(list), output);
  // The note of a member that a file system would get as a regular file says nothing here.
  if (member->GetStatusCode() >= 0) member->ClearStatus();
  return member->GetStatusCode();
}

int32_t KVArchive::Delete(KVEntryList *list, KVArchive *destination) { return DeleteKeeping(list, destination, true); }

int32_t KVArchive::DeleteWithoutBackup(KVEntryList *list, KVArchive *destination) {
  return DeleteKeeping(list, destination, false);
}

int32_t KVArchive::DeleteKeeping(KVEntryList *list, KVArchive *destination, bool keepBackup) {
  // A directory that could not be read is not one to copy from.
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  KVFile *file = dynamic_cast<KVFile *>(storage);
  KVFile *copy = dynamic_cast<KVFile *>(destination->storage);
  if (file == nullptr || copy == nullptr) return DeleteByRenames(list, destination);

  // The note of a kept backup goes last, after the archive's file is closed (below, as the
  // guard goes): until the operation is over, a kill leaves a backup known as the library's.
  struct NoteToForget {
    std::string backup;
    ~NoteToForget() {
      if (!backup.empty()) KVBackupNote::Forget(backup);
    }
  } noteToForget;
  KVOpenGuard guard(storage);
  if (storage->GetStatusCode() < 0) return TakeOver(storage->GetStatus());
  if (BeginChange() < 0 || ChangedSinceRead() < 0) return status.GetStatusCode();
  destination->SetComment(GetComment());
  // An unnamed copy is made beside the archive's file, not in the current folder: the rename
  // that publishes it then stays on one file system, and if this process is killed the
  // next write to the archive removes it as a stale temporary file.
  const bool unnamedCopy = !copy->IsOpen() && copy->GetName()[0] == '\0';
  if (unnamedCopy) copy->SetName(KVFile::FreeReplacementName(file->ResolvedName()).c_str());
  {
    // The copy stays open after CreateFromArchive so that it can be synced and given the
    // archive's permissions before it takes the archive's name.
    KVCreateGuard copyGuard(copy);
    const int refused = copy->CreateError();
    // The folder of a name, without its last '/' ("." for a bare name).
    auto folderOf = [](const std::string &path) {
      const std::string::size_type slash = path.rfind('/');
      return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    };
    const std::string folder = folderOf(file->ResolvedName());
    if (!copy->IsOpen() && (refused == EACCES || refused == EPERM || refused == EROFS) &&
        folderOf(copy->GetName()) == folder) {
      // The archive's folder takes no new file (the archive itself may be writable): nothing
      // is copied, and the message names the archive and its folder rather than the copy.
      copy->ClearStatus();
      if (unnamedCopy) copy->SetName("");
      return status.SetError(KV_CANT_OPEN_FILE,
                             "File creation failure.  %s left as it is, errno = %d: its folder may not be written: %s",
                             storage->GetName(), refused, folder.c_str());
    }
    list->ToggleMarks();
    destination->CreateFromArchive(this, list);
    list->ToggleMarks();
    if (destination->GetStatusCode() >= 0 && copy->GetStatusCode() >= 0) {
      copy->CopyOwnerAndModeFrom(file);
      copy->Sync();
    }
    copy->Close();
    if (destination->GetStatusCode() >= 0 && copy->GetStatusCode() < 0) destination->TakeOver(copy->GetStatus());
  }
  if (destination->GetStatusCode() < 0) {
    // The archive was never touched; the unfinished copy goes.
    KVStatus failure = destination->GetStatus();
    copy->ClearStatus();
    copy->Delete();
    return TakeOver(failure);
  }
  // The backup is a second name of the old file, made before the copy takes the archive's
  // name in one rename: at every moment the name holds a whole archive.
  // A link's backup is made beside the file it leads to.
  KVName backup(file->IsLink() ? file->ResolvedName().c_str() : file->GetName(), KV_MIXED);
  backup.ChangeExtension(".bak");
  // The note that the backup is the library's own comes first: a Delete killed after it
  // leaves a backup that does not stand in the way of the next one. A backup that is kept
  // is the client's once the operation is over, and its note goes then; one that is not
  // kept goes before its note.
  KVStatus noted;
  if (KVBackupNote::Write(file, backup.GetName(), &noted) < 0) {
    copy->Delete();
    return TakeOver(noted);
  }
  if (copy->PublishOver(file, backup.GetName()) < 0) {
    KVStatus failure = copy->GetStatus();
    copy->ClearStatus();
    copy->Delete();
    KVBackupNote::Forget(backup.GetName());
    return TakeOver(failure);
  }
  if (keepBackup)
    noteToForget.backup = backup.GetName();
  else
    KVBackupNote::RemoveBackup(backup.GetName());
  storage->Name() = backup.GetName();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  int32_t marked = 0;
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    if (entry->IsMarked()) ++marked;
  return marked;
}

int32_t KVArchive::DeleteByRenames(KVEntryList *list, KVArchive *destination) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  destination->SetComment(GetComment());
  list->ToggleMarks();
  destination->CreateFromArchive(this, list);
  list->ToggleMarks();
  const KVName keptName(storage->GetName(), KV_MIXED);
  KVStorage *copy = destination->storage;

  if (storage->RenameToBackup(1) < 0) {
    // Nothing has moved on disk: the archive keeps its name and the copy goes.
    storage->Name().SwapWithOld();
    if (status.GetStatusCode() >= 0) TakeOver(storage->GetStatus());
    copy->Delete();
    return status.GetStatusCode();
  }
  if (copy->Rename(keptName.GetName(), 1) < 0) {
    // Put the archive back under its name so that it is not left only as the backup.
    KVStatus failure = copy->GetStatus();
    storage->UnRename(1);
    copy->Delete();
    if (destination->GetStatusCode() >= 0) destination->TakeOver(failure);
  }
  if (destination->GetStatusCode() < 0) return TakeOver(destination->GetStatus());
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  int32_t marked = 0;
  for (KVEntry *entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    if (entry->IsMarked()) ++marked;
  return marked;
}
