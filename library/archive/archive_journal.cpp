// archive_journal.cpp - KVArchiveJournal: the record of a change in place, and its undoing.
#include "archive/archive_journal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "storage/file_storage.h"
#include "storage/host_files.h"
#include "storage/storage.h"

namespace {

constexpr char kNoteMagic[8] = {'K', 'V', 'Z', 'I', 'P', 'B', 'A', 'K'};
// Magic, device, inode, length, last-write time, check value.
constexpr size_t kNoteSize = 8 + 8 + 8 + 8 + 8 + 4;

constexpr char kMagic[8] = {'K', 'V', 'Z', 'I', 'P', 'J', 'N', 'L'};
// Magic, version, device, inode, then the length, the start of the recorded bytes and their
// count: 64-bit in version 2, the one written; 32-bit in version 1, which a writer of the
// library before archives passed 2 GiB left, and which is still undone.
constexpr uint32_t kJournalVersion = 2;
constexpr uint32_t kJournalVersion32 = 1;
constexpr size_t kHeaderSize = 8 + 4 + 8 + 8 + 8 + 8 + 8;
constexpr size_t kHeaderSize32 = 8 + 4 + 8 + 8 + 4 + 4 + 4;
// The recorded bytes are held in memory and read and written in one transfer.
constexpr int64_t kLargestRecord = INT32_MAX;

void Put32(std::vector<uint8_t> *out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void Put64(std::vector<uint8_t> *out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value));
  Put32(out, static_cast<uint32_t>(value >> 32));
}
uint32_t Get32(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}
uint64_t Get64(const uint8_t *at) { return static_cast<uint64_t>(Get32(at)) | static_cast<uint64_t>(Get32(at + 4)) << 32; }

}  // namespace

KVArchiveJournal::KVArchiveJournal(KVFile *archiveIn) : archive(archiveIn) {}

std::string KVArchiveJournal::JournalName(KVFile *file) {
  return KVFile::HiddenNameBeside(file->ResolvedName(), ".kvjournal");
}

int32_t KVArchiveJournal::Begin(int64_t changeFrom) {
  status.ClearError();
  KVHostFileFacts facts;
  if (!archive->Examine(&facts))
    return status.SetError(KV_CANT_OPEN_FILE, "Couldn't get time, date, and size information for %s.", archive->GetName());
  record = Record();
  record.device = facts.device;
  record.inode = facts.inode;
  record.length = facts.size;
  record.changeFrom = std::clamp<int64_t>(changeFrom, 0, record.length);
  if (record.length - record.changeFrom > kLargestRecord)
    return status.SetError(KV_INVALID_ARCHIVE, "The directory of %s is too large to be rewritten in place (2 GB or more)",
                           archive->GetName());
  // The bytes that the change will overwrite.
  record.bytes.resize(static_cast<size_t>(record.length - record.changeFrom));
  if (!record.bytes.empty()) {
    if (archive->Seek(record.changeFrom) < 0 ||
        archive->ReadBuffer(record.bytes.data(), static_cast<int32_t>(record.bytes.size())) !=
            static_cast<int32_t>(record.bytes.size())) {
      TakeOver(archive->GetStatus());
      if (status.GetStatusCode() >= 0) status.SetError(KV_READ_ERROR, "Read failure on %s.  errno = %d", archive->GetName(), 0);
      return status.GetStatusCode();
    }
  }

  std::vector<uint8_t> text(kMagic, kMagic + sizeof kMagic);
  Put32(&text, kJournalVersion);
  Put64(&text, record.device);
  Put64(&text, record.inode);
  Put64(&text, static_cast<uint64_t>(record.length));
  Put64(&text, static_cast<uint64_t>(record.changeFrom));
  Put64(&text, static_cast<uint64_t>(record.bytes.size()));
  text.insert(text.end(), record.bytes.begin(), record.bytes.end());
  Put32(&text, KVStorage::UpdateCrc32(0xFFFFFFFFu, text.data(), text.size()));

  journalName = JournalName(archive);
  KVFile journal(journalName.c_str());
  journal.Create(-1);
  // A folder that takes no new file (the archive itself may still be written): the change
  // goes on with its record in memory only. A failure is still undone from it; a kill leaves
  // what was written past the old end for good (see the header). A journal of that name that
  // cannot be written over (one that the folder keeps) could undo the change later: then the
  // change is not made.
  const int refused = journal.CreateError();
  KVHostFileFacts left;
  if ((refused == EACCES || refused == EPERM || refused == EROFS) &&
      KVFile::ExamineName(journalName.c_str(), &left) && left.kind == KVHostFileFacts::kMissing) {
    journal.ClearStatus();
    journalName.clear();
    active = true;
    return 0;
  }
  if (journal.GetStatusCode() >= 0) journal.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  journal.Sync();
  journal.Close();
  if (journal.GetStatusCode() >= 0) journal.SyncFolder();
  if (journal.GetStatusCode() < 0) {
    TakeOver(journal.GetStatus());
    Remove(journalName);
    return status.GetStatusCode();
  }
  active = true;
  return 0;
}

int32_t KVArchiveJournal::End() {
  if (!active) return 0;
  if (journalName.empty()) {
    active = false;
    return 0;
  }
  KVFile journal(journalName.c_str());
  if (kvHostFiles.remove(journalName.c_str()) != 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS) {
      // A folder that no longer lets the journal go (it was left by a writer before the
      // folder lost its write permission, and written over here): emptied, it describes no
      // change, so no reader or writer acts on it.
      journal.Create(-1);
      journal.Sync();
      journal.Close();
      if (journal.GetStatusCode() >= 0) {
        active = false;
        return 0;
      }
      return TakeOver(journal.GetStatus());
    }
    return status.SetError(KV_DELETE_ERROR, "Error deleting file %s, errno = %d ", journalName.c_str(), error);
  }
  active = false;
  return 0;
}

int32_t KVArchiveJournal::RollBack() {
  if (!active) return 0;
  if (Restore(archive, record, false) < 0) {
    return TakeOver(archive->GetStatus());
  }
  return End();
}

bool KVArchiveJournal::OldBytesIntact(KVFile *file, const Record &saved) {
  KVHostFileFacts facts;
  if (!file->Examine(&facts) || facts.size < saved.length) return false;
  if (saved.bytes.empty()) return true;
  std::vector<uint8_t> found(saved.bytes.size());
  const bool read = file->Seek(saved.changeFrom) >= 0 &&
                    file->ReadBuffer(found.data(), static_cast<int32_t>(found.size())) == static_cast<int32_t>(found.size());
  // A failed read is no verdict on the file: the status goes, and the bytes count as changed.
  file->ClearStatus();
  return read && found == saved.bytes;
}

int32_t KVArchiveJournal::Restore(KVFile *file, const Record &saved, bool keepNewDirectory) {
  // Bytes that a failed write left in the buffers are dropped, not sent again by the seek.
  file->DropUnwritten();
  if (!saved.bytes.empty() && !OldBytesIntact(file, saved)) {
    // A directory written at its old place comes only after the new one was synced past
    // the old end, and the file is cut to it only after it is synced: a file no longer than
    // before, without the old bytes, holds the new archive whole (the writer stopped before
    // it removed its journal). A writer that stopped stays there; the old bytes go back only
    // while the new directory past the old end still stands.
    KVHostFileFacts facts;
    if (keepNewDirectory && file->Examine(&facts) && facts.size <= saved.length) return 0;
    file->Seek(saved.changeFrom);
    file->WriteBuffer(saved.bytes.data(), static_cast<int32_t>(saved.bytes.size()));
  }
  file->Seek(saved.length);
  file->Truncate();
  file->Sync();
  return file->GetStatusCode() < 0 ? file->GetStatusCode() : 0;
}

bool KVArchiveJournal::Read(const std::string &name, Record *saved) {
  KVFile journal(name.c_str());
  KVHostFileFacts facts;
  if (!journal.Examine(&facts) || facts.kind != KVHostFileFacts::kRegular) return false;
  if (facts.size < static_cast<int64_t>(kHeaderSize32 + 4) || facts.size > kLargestRecord + static_cast<int64_t>(kHeaderSize + 4))
    return false;
  std::vector<uint8_t> text(static_cast<size_t>(facts.size));
  journal.Open();
  bool whole = journal.GetStatusCode() >= 0 &&
               journal.ReadBuffer(text.data(), static_cast<int32_t>(text.size())) == static_cast<int32_t>(text.size());
  journal.Close();
  if (!whole || std::memcmp(text.data(), kMagic, sizeof kMagic) != 0) return false;
  const uint32_t version = Get32(text.data() + 8);
  if (version != kJournalVersion && version != kJournalVersion32) return false;
  const bool wide = version == kJournalVersion;
  const size_t headerSize = wide ? kHeaderSize : kHeaderSize32;
  if (text.size() < headerSize + 4) return false;
  const uint8_t *values = text.data() + 28;
  const uint64_t length = wide ? Get64(values) : Get32(values);
  const uint64_t changeFrom = wide ? Get64(values + 8) : Get32(values + 4);
  const uint64_t count = wide ? Get64(values + 16) : Get32(values + 8);
  if (count != text.size() - headerSize - 4) return false;
  if (KVStorage::UpdateCrc32(0xFFFFFFFFu, text.data(), text.size() - 4) != Get32(text.data() + text.size() - 4))
    return false;
  // Values of 2^63 or more come from no writer: a length is a file's size.
  if (length > static_cast<uint64_t>(INT64_MAX) || changeFrom > length || length - changeFrom != count) return false;
  saved->device = Get64(text.data() + 12);
  saved->inode = Get64(text.data() + 20);
  saved->length = static_cast<int64_t>(length);
  saved->changeFrom = static_cast<int64_t>(changeFrom);
  saved->bytes.assign(text.begin() + static_cast<std::ptrdiff_t>(headerSize), text.end() - 4);
  return true;
}

bool KVArchiveJournal::Describes(const Record &saved, KVFile *file) {
  KVHostFileFacts facts;
  if (!file->Examine(&facts)) return false;
  if (facts.device != saved.device || facts.inode != saved.inode) return false;
  // An Append only adds to the file; a directory rewritten in place may have shortened it,
  // but never below the place where the change started.
  return saved.bytes.empty() ? facts.size >= saved.length : facts.size >= saved.changeFrom;
}

void KVArchiveJournal::Remove(const std::string &name) {
  KVFile journal(name.c_str());
  journal.Delete();
}

int32_t KVArchiveJournal::Recover(KVFile *file) {
  const std::string name = JournalName(file);
  Record saved;
  KVHostFileFacts facts;
  KVFile probe(name.c_str());
  if (!probe.Examine(&facts)) return 0;
  // A journal that is not whole was cut short before its writer synced it, so that writer
  // never touched the archive; one that describes another file is stale.
  if (!Read(name, &saved) || !Describes(saved, file)) {
    Remove(name);
    return 0;
  }
  if (Restore(file, saved, true) < 0) return file->GetStatusCode();
  Remove(name);
  return 0;
}

int64_t KVArchiveJournal::ReaderLength(KVFile *file) {
  Record saved;
  const std::string name = JournalName(file);
  KVHostFileFacts facts;
  KVFile probe(name.c_str());
  if (!probe.Examine(&facts)) return -1;
  if (!Read(name, &saved) || !Describes(saved, file)) return -1;
  // A rewritten directory goes past the old end first: while the old bytes are all there,
  // the old archive is whole and is the one read; once they change, the new directory past
  // them is complete and the file is read to its end.
  if (!saved.bytes.empty() && !OldBytesIntact(file, saved)) return -1;
  return saved.length;
}

bool KVArchiveJournal::Unfinished(KVFile *file) {
  Record saved;
  const std::string name = JournalName(file);
  KVHostFileFacts facts;
  KVFile probe(name.c_str());
  if (!probe.Examine(&facts) || facts.kind == KVHostFileFacts::kMissing) return false;
  return Read(name, &saved) && Describes(saved, file);
}

// ---- KVBackupNote ----

std::string KVBackupNote::NoteName(const std::string &backupName) {
  return KVFile::HiddenNameBeside(backupName, ".kvbackup");
}

int32_t KVBackupNote::Write(KVFile *file, const std::string &backupName, KVStatus *status) {
  KVHostFileFacts facts;
  if (!file->Examine(&facts))
    return status->SetError(KV_CANT_OPEN_FILE, "Couldn't get time, date, and size information for %s.", file->GetName());
  std::vector<uint8_t> text(kNoteMagic, kNoteMagic + sizeof kNoteMagic);
  Put64(&text, facts.device);
  Put64(&text, facts.inode);
  Put64(&text, static_cast<uint64_t>(facts.size));
  Put64(&text, static_cast<uint64_t>(facts.modified));
  Put32(&text, KVStorage::UpdateCrc32(0xFFFFFFFFu, text.data(), text.size()));
  const std::string name = NoteName(backupName);
  KVFile note(name.c_str());
  // The note is part of making the backup: its failure is the backup's, with the errno of
  // the step that failed.
  int error = 0;
  auto step = [&](auto &&call) {
    if (note.GetStatusCode() < 0) return;
    errno = 0;
    call();
    if (note.GetStatusCode() < 0) error = errno;
  };
  step([&] { note.Create(-1); });
  step([&] { note.WriteBuffer(text.data(), static_cast<int32_t>(text.size())); });
  step([&] { note.Sync(); });
  step([&] { note.Close(); });
  step([&] { note.SyncFolder(); });
  if (note.GetStatusCode() < 0) {
    note.Close();
    Forget(backupName);
    return status->SetError(KV_BACKUP_FAILURE, "Could not make the backup %s of %s.  errno = %d", backupName.c_str(),
                            file->GetName(), error);
  }
  return 0;
}

bool KVBackupNote::InTheWay(const std::string &archiveName, const std::string &backupName) {
  KVHostFileFacts backup, archive;
  if (!KVFile::ExamineName(backupName.c_str(), &backup)) return true;
  if (backup.kind == KVHostFileFacts::kMissing) return false;
  if (backup.kind != KVHostFileFacts::kRegular) return true;
  if (KVFile::ExamineName(archiveName.c_str(), &archive) && archive.kind == KVHostFileFacts::kRegular &&
      archive.device == backup.device && archive.inode == backup.inode)
    return false;
  KVFile note(NoteName(backupName).c_str());
  KVHostFileFacts noteFacts;
  if (!note.Examine(&noteFacts) || noteFacts.kind != KVHostFileFacts::kRegular ||
      noteFacts.size != static_cast<int64_t>(kNoteSize))
    return true;
  uint8_t text[kNoteSize];
  note.SetOpenForReading(true);
  note.Open();
  const bool whole = note.GetStatusCode() >= 0 && note.ReadBuffer(text, kNoteSize) == static_cast<int32_t>(kNoteSize);
  note.Close();
  if (!whole || std::memcmp(text, kNoteMagic, sizeof kNoteMagic) != 0 ||
      KVStorage::UpdateCrc32(0xFFFFFFFFu, text, kNoteSize - 4) != Get32(text + kNoteSize - 4))
    return true;
  return !(Get64(text + 8) == backup.device && Get64(text + 16) == backup.inode &&
           Get64(text + 24) == static_cast<uint64_t>(backup.size) &&
           Get64(text + 32) == static_cast<uint64_t>(backup.modified));
}

bool KVBackupNote::RemoveBackup(const std::string &backupName) {
  const bool gone = kvHostFiles.remove(backupName.c_str()) == 0 || errno == ENOENT;
  Forget(backupName);
  return gone;
}

void KVBackupNote::Forget(const std::string &backupName) { kvHostFiles.remove(NoteName(backupName).c_str()); }
