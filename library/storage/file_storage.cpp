// file_storage.cpp - KVFile: disk files through the host file services.
#include "storage/file_storage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "storage/allocation.h"
#include "storage/host_files.h"

namespace {
constexpr int32_t kFileBufferSize = 4096;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

KVFile::KVFile(const char *fileName)
    : KVStorage(fileName, kFileBufferSize, KV_STORAGE_FILE, KV_MIXED), handle(-1) {}

KVFile::~KVFile() {
  if (handle != -1) Close();
}

int32_t KVFile::Open() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (handle != -1) Close();  // opened again: the file in hand is closed properly first
  bool readOnly = openForReading;
  // One look at the open file serves the size check, the staging area, the size, the time
  // and the attributes.
  KVHostFileFacts facts;
  bool examined = false;
  // A file stored under another name (SetHostName) is opened by its name on the host.
  const char *fileName = FileSystemName();
  handle = kvHostFiles.openExamined(fileName, readOnly, &facts, &examined);
  // A program that is running (ETXTBSY) can still be read, as a file without write permission can.
  if (handle < 0 && !readOnly && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    readOnly = true;
    handle = kvHostFiles.openExamined(fileName, true, &facts, &examined);
  }
  if (handle < 0) {
    int error = errno;
    handle = -1;
    return status.SetError(KV_CANT_OPEN_FILE, "File open failure.  Open of %s returned errno = %d",
                           fileName, error);
  }
  openedReadOnly = readOnly;
  newFileMode = -1;
  openLookKnown = changedWhileOpen = false;
  if (!examined) examined = kvHostFiles.examine(nullptr, handle, false, &facts) == 0;
  const int examineError = errno;
  if (examined)
    staging.Attach(handle, readOnly, facts.kind == KVHostFileFacts::kRegular);
  else
    staging.Attach(handle, readOnly);
  KVStorage::Open();  // a failure stays in the status; the file information is still read
  int32_t information = ReadFileInformation(examined ? &facts : nullptr, examineError);
  if (information < 0) return information;
  return status.GetStatusCode();
}

int32_t KVFile::ReadFileInformation(const KVHostFileFacts *facts, int error) {
  if (facts == nullptr)
    return status.SetError(KV_CANT_OPEN_FILE,
                           "Couldn't get time, date, and size information for %s.  errno = %d.",
                           name.GetName(), error);
  size = facts->size;
  openLook = LookOf(*facts);
  openLookKnown = openForReading;
  changedWhileOpen = false;
  utcModified = facts->modified;
  utcModifiedKnown = true;
  // The type and permission bits travel with the file into an archive.
  unixMode = facts->mode | (facts->kind == KVHostFileFacts::kFolder ? 0040000u : 0100000u);
  // The stamp is the local wall-clock time of the last write.
  struct tm local;
  if (kvHostFiles.localTime(facts->modified, &local)) timeDate.SetTimeDate(local);
  uint32_t bits = 0;
  if (kvHostFiles.getOpenAttributes(handle, FileSystemName(), facts->mode, &bits) == 0) {
    attributes.Set(KVAttributes::kNoAttributes, false);
    attributes.Set(KVAttributes::kReadOnly, bits & kHostReadOnly);
    attributes.Set(KVAttributes::kSystem, bits & kHostSystem);
    attributes.Set(KVAttributes::kHidden, bits & kHostHidden);
    attributes.Set(KVAttributes::kArchive, bits & kHostArchive);
  }
  return 0;
}

int32_t KVFile::Create(int32_t sizeHint) {
  if (status.GetStatusCode() >= 0 && handle != -1) Close();  // created again: the file in hand is closed first
  createError = 0;
  KVStorage::Create(sizeHint);
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  openedReadOnly = false;
  newFileMode = -1;
  openLookKnown = changedWhileOpen = false;
  bool confinedFile = false;
  if (replaceOnCreate && name.GetName()[0] != '\0') return CreateReplacement();
  int error = 0;
  const char *fileName = FileSystemName();
  if (fileName[0] != '\0' && confined) {
    // The confined creation makes the missing folders itself, none through a link. An
    // existing file is replaced by a new one that takes its name at Close.
    discardReplacement = false;
    if (replacement == nullptr) replacement = KVMakeOwned<Replacement>();
    if (replacement == nullptr) {
      status.SetError(KV_CANT_OPEN_FILE, "File creation failure.  Open of %s returned errno = %d", fileName, ENOMEM);
      return ReleaseBufferAfterFailure();
    }
    handle = kvHostFiles.createConfined(fileName, &newFileMode, &replacement->swap);
    error = errno;
    if (!SwapsOnClose()) replacement.reset();
    confinedFile = handle >= 0;
    if (handle < 0 && (error == ELOOP || error == EEXIST)) {
      status.SetError(KV_CANT_OPEN_FILE,
                      error == ELOOP ? "File creation failure.  %s is reached through a symbolic link"
                                     : "File creation failure.  %s exists and is not a regular file",
                      fileName);
      return ReleaseBufferAfterFailure();
    }
  } else if (fileName[0] != '\0') {
    handle = kvHostFiles.create(fileName, false);
    error = errno;
    if (handle < 0 && error == ENOENT &&
        (std::strchr(fileName, '/') != nullptr || std::strchr(fileName, '\\') != nullptr)) {
      if (MakeDirectories() == 1) {
        handle = kvHostFiles.create(FileSystemName(), false);
        error = errno;
      }
    }
  } else {
    for (int32_t n = 0; n < KVFile::kTempNameCount; ++n) {
      MakeTempName(n);
      handle = kvHostFiles.create(name.GetName(), true);
      if (handle >= 0) break;
      error = errno;
      if (error == EEXIST || error == EACCES) continue;
      status.SetError(KV_CANT_OPEN_FILE, "Temporary file creation failure.  Open of %s returned errno = %d",
                      name.GetName(), error);
      name = "";
      return ReleaseBufferAfterFailure();
    }
    if (handle < 0) {
      status.SetError(KV_CANT_OPEN_FILE,
                      "Temporary file creation failure.  Tried 1000 times to open %s (or a name something like that).",
                      name.GetName());
      name = "";
      return ReleaseBufferAfterFailure();
    }
  }
  // A confined creation opens nothing but a regular file.
  if (confinedFile)
    staging.Attach(handle, false, true);
  else
    staging.Attach(handle < 0 ? -1 : handle, false);
  if (handle < 0) {
    handle = -1;
    if (!attributes.Get(KVAttributes::kDirectory)) {
      createError = error;
      status.SetError(KV_CANT_OPEN_FILE, "File creation failure.  Open of %s returned errno = %d", FileSystemName(),
                      error);
      return ReleaseBufferAfterFailure();
    }
  }
  return 0;
}

void KVFile::MakeTempName(int32_t n) {
  char temporary[32];
  std::snprintf(temporary, sizeof temporary, "~kv~%03d.tmp", static_cast<int>(n));
  name = temporary;
}

int32_t KVFile::MakeDirectories() {
  char *path = KVCopyText(FileSystemName());
  if (path == nullptr) return 0;
  int32_t result = 0;
  if (confined) {
    // The folders alone (the name cut after its last separator), made without following
    // a link.
    char *last = nullptr;
    for (char *c = path; *c != '\0'; ++c)
      if (IsSeparator(*c)) last = c;
    bool filePart = last == nullptr || last[1] != '\0';
    if (last != nullptr) {
      last[1] = '\0';
      int32_t made = kvHostFiles.createConfined(path, nullptr, nullptr);
      if (made >= 0)
        kvHostFiles.close(made);
      else if (errno != EISDIR)
        filePart = false;
    }
    KVRelease(path);
    return filePart ? 1 : 0;
  }
  char *from = path;
  for (;;) {
    char *separator = from;
    while (*separator != '\0' && !IsSeparator(*separator)) ++separator;
    if (*separator == '\0') {
      result = 1;
      break;
    }
    char kept = *separator;
    *separator = '\0';
    bool made = kvHostFiles.makeDirectory(path) == 0 || errno == EEXIST || errno == EACCES;
    *separator = kept;
    if (!made) break;
    from = separator + 1;
    if (*from == '\0') break;  // the name ended with a separator
  }
  KVRelease(path);
  return result;
}

int32_t KVFile::LoadBuffer(int64_t position) {
  // A load the caller asks for reads the file as it is now: another writer may have changed
  // it since the area read ahead.
  staging.DropReadAhead();
  return LoadStaged(position);
}

int32_t KVFile::LoadStaged(int64_t position) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (buffer == nullptr) return NotOpenForReading();
  if (staging.HasPending() && SendStaged() < 0) return status.GetStatusCode();
  if (position != filePosition) {
    if (kvHostFiles.seek(handle, position) != 0) {
      int error = errno;
      return status.SetError(KV_SEEK_ERROR, "Seek failure on %s.  errno = %d", name.GetName(), error);
    }
    // The medium now stands at `position`; whatever the buffer held belongs elsewhere.
    filePosition = position;
    readIndex = readLimit = 0;
  }
  int32_t got = staging.Read(position, buffer, bufferSize);
  if (got == 0) return KV_END_OF_FILE;
  if (got < 0) {
    int error = errno;
    return status.SetError(KV_READ_ERROR, "Read failure on %s.  errno = %d", name.GetName(), error);
  }
  AccumulateCrc(buffer, got);
  filePosition = position + got;
  readIndex = 0;
  readLimit = got;
  Idle();
  return got;
}

int32_t KVFile::FlushBuffer() {
  // An explicit flush puts every byte accepted so far into the file, so that the file holds
  // them for other readers and a write failure is reported here.
  if (FlushStaged() < 0) return status.GetStatusCode();
  if (handle != -1 && SendStaged() < 0) return status.GetStatusCode();
  return 0;
}

int32_t KVFile::FlushStaged() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (writeIndex > 0) {
    if (buffer == nullptr) return NotOpenForWriting();
    AccumulateCrc(buffer, writeIndex);
    KVFileStaging::Failure failure;
    if (!staging.Write(filePosition, buffer, writeIndex, &failure)) return WriteFailed(failure);
    filePosition += writeIndex;
    writeIndex = 0;
  }
  readIndex = 0;
  readLimit = 0;
  Idle();
  return 0;
}

int32_t KVFile::WriteFailed(const KVFileStaging::Failure &failure) {
  if (status.GetStatusCode() >= 0)
    status.SetError(KV_WRITE_ERROR, "Write failure on %s.  result = %d, errno = %d", name.GetName(),
                    failure.result, failure.error);
  if (failure.lostStaged) {
    // Gathered bytes did not all reach the file: the data ends where they stopped, and
    // nothing is left waiting that could land after a gap.
    filePosition = failure.end;
    writeIndex = readIndex = readLimit = 0;
  }
  return status.GetStatusCode();
}

int32_t KVFile::SendStaged() {
  KVFileStaging::Failure failure;
  if (staging.Send(&failure)) return 0;
  WriteFailed(failure);
  return status.GetStatusCode() < 0 ? status.GetStatusCode() : KV_WRITE_ERROR;
}

bool KVFile::PatchPending(int64_t position, const uint8_t *bytes, int32_t count) {
  return handle != -1 && staging.Patch(position, bytes, count);
}

int32_t KVFile::Seek(int64_t position) {
  // As FlushBuffer, every byte accepted goes to the file; and the next read reads the file.
  FlushBuffer();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  staging.DropReadAhead();
  return MoveTo(position);
}

int32_t KVFile::SeekStaged(int64_t position) {
  FlushStaged();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (position != filePosition && SendStaged() < 0) return status.GetStatusCode();
  return MoveTo(position);
}

int32_t KVFile::MoveTo(int64_t position) {
  if (position == filePosition || kvHostFiles.seek(handle, position) == 0) {
    filePosition = position;
    return 0;
  }
  int error = errno;
  return status.SetError(KV_SEEK_ERROR, "Seek failure on %s.  errno = %d", name.GetName(), error);
}

int32_t KVFile::ReleaseBufferAfterFailure() {
  KVStorage::Close();
  return status.GetStatusCode();
}

bool KVFile::ChangedWhileRead(int64_t bytesRead) const {
  if (!openLookKnown || created) return false;
  return changedWhileOpen || (bytesRead != openLook.size && openLook.size != 0);
}

bool KVFile::IsOpenAs(const char *otherName) const {
  return handle >= 0 && kvHostFiles.sameFile(otherName, handle);
}

int32_t KVFile::Close() {
  if (replacing) return CloseReplacement();
  if (handle == -1) {
    // No file (a directory entry, or a failed creation): only the buffer goes.
    KVStorage::Close();
    staging.Detach();
    return status.GetStatusCode();
  }
  FlushBuffer();
  SendStaged();  // bytes accepted earlier go out even after a later error
  int64_t length = kvHostFiles.length(handle);
  if (length >= 0) size = length;
  if (openLookKnown && !created) {
    // A second look at a file that was read: did anything change it meanwhile?
    KVHostFileFacts facts;
    if (kvHostFiles.examine(nullptr, handle, false, &facts) == 0) {
      const Look now = LookOf(facts);
      changedWhileOpen = now.size != openLook.size || now.modified != openLook.modified ||
                         now.changed != openLook.changed || now.links != openLook.links;
    }
  }
  bool stamp = created && timeDate.ValidTimeDate();
  if (stamp) {
    // On the open descriptor, never by name: the name may meanwhile lead somewhere else.
    // A UTC time (set below) makes the wall-clock stamp needless; the object then keeps it.
    if (utcToSetKnown && utcToSet >= 0 && utcToSet <= INT32_MAX)
      timeDate.SetTimeDateFromUnix(static_cast<int32_t>(utcToSet));
    else
      StampTime();
    StampAttributes();
  }
  if (created) StampUnixFacts();
  kvHostFiles.close(handle);
  handle = -1;
  if (SwapsOnClose()) FinishConfinedSwap();
  newFileMode = -1;
  staging.Detach();
  KVStorage::Close();
  return status.GetStatusCode();
}

void KVFile::FinishConfinedSwap() {
  const bool keep = !discardReplacement && status.GetStatusCode() >= 0;
  discardReplacement = false;
  const std::string temporary = replacement->swap.temporary;
  if (kvHostFiles.finishConfined(&replacement->swap, keep) != 0 && keep) {
    int error = errno;
    status.SetError(KV_RENAME_ERROR, "Error renaming %s to %s.  errno = %d", temporary.c_str(), FileSystemName(),
                    error);
  }
  replacement.reset();
}

uint32_t KVFile::StampSeconds() const {
  // The stamp is local wall-clock time; the bias of the stamp's own date (not of today, or
  // a June stamp written in December would move by the summer-time hour) turns it into
  // UTC. Seconds are read as an unsigned count (1970 to 2106), so a stamp past 2038 keeps
  // its meaning; a shift below 1970 stops at 1970-01-01 00:00:00.
  int64_t wallClock = static_cast<int64_t>(static_cast<uint32_t>(timeDate.GetUnixTime()));
  int64_t shifted = wallClock + static_cast<int64_t>(kvHostFiles.zoneBiasAt(wallClock)) * 60;
  if (shifted < 0) shifted = 0;
  if (shifted > static_cast<int64_t>(UINT32_MAX)) shifted = UINT32_MAX;
  return static_cast<uint32_t>(shifted);
}

void KVFile::StampTime() {
  // The shifted value stays in the object.
  const uint32_t seconds = StampSeconds();
  timeDate.SetTimeDateFromUnix(static_cast<int32_t>(seconds));
  // The packed DOS form keeps even seconds only.
  kvHostFiles.setModifiedTime(handle, static_cast<int64_t>(seconds & ~1u));
}

bool KVFile::TimeToSet(int64_t *seconds) const {
  // The same order of preference as Close: a UTC time wins over the wall-clock stamp.
  if (utcToSetKnown) {
    *seconds = utcToSet;
    return true;
  }
  if (!timeDate.ValidTimeDate()) return false;
  *seconds = static_cast<int64_t>(StampSeconds() & ~1u);
  return true;
}

int KVFile::MakeLink(const char *target) {
  int64_t seconds = -1;  // none: the link keeps the time it is made at
  TimeToSet(&seconds);
  if (kvHostFiles.makeLinkConfined(FileSystemName(), target, seconds) == 0) return 0;
  return errno;
}

bool KVFile::StampMadeFolder() const {
  int64_t seconds = 0;
  const bool timed = TimeToSet(&seconds);
  const int32_t mode = modeToSetKnown ? static_cast<int32_t>(modeToSet & 0777) : -1;
  return kvHostFiles.setMadeFolderFacts(FileSystemName(), mode, timed ? &seconds : nullptr) >= 0;
}

void KVFile::StampUnixFacts() {
  // A Unix mode comes after the read-only rule of the attributes and wins over it; a UTC
  // time wins over the wall-clock stamp. Failures are not reported, as for attributes.
  if (modeToSetKnown) kvHostFiles.setOpenPermissions(handle, modeToSet, newFileMode);
  if (utcToSetKnown) kvHostFiles.setModifiedTime(handle, utcToSet);
}

void KVFile::StampAttributes() {
  uint32_t bits = 0;
  if (!attributes.Get(KVAttributes::kNoAttributes)) {
    if (attributes.Get(KVAttributes::kReadOnly)) bits |= kHostReadOnly;
    if (attributes.Get(KVAttributes::kHidden)) bits |= kHostHidden;
    if (attributes.Get(KVAttributes::kSystem)) bits |= kHostSystem;
    if (attributes.Get(KVAttributes::kArchive)) bits |= kHostArchive;
  }
  kvHostFiles.setOpenAttributes(handle, bits, &newFileMode);  // a failure is not reported
}

int32_t KVFile::Rename(const char *newName, int32_t deleteExisting) {
  if (handle != -1 && SendStaged() < 0) return status.GetStatusCode();
  // Copies: the name texts may change below.
  char *from = KVCopyText(newName != nullptr ? name.GetName() : name.GetOldName());
  char *to = KVCopyText(newName != nullptr ? newName : name.GetName());
  int32_t result = 0;
  if (from == nullptr || to == nullptr) {
    result = status.SetError(KV_RENAME_ERROR, "Error renaming %s to %s.  errno = %d", name.GetName(),
                             newName != nullptr ? newName : "", ENOMEM);
  } else if (deleteExisting && KVName::SameText(to, from, name.caseMode)) {
    result = status.SetError(KV_RENAME_ERROR,
                             "Error attempting to rename %s to %s.  Can't rename to the same name!", from, to);
  } else if (deleteExisting && kvHostFiles.remove(to) != 0 && errno != ENOENT) {
    int error = errno;
    result = status.SetError(KV_RENAME_ERROR, "Error deleting %s before renaming %s.  errno = %d", to, from,
                             error);
  } else if (kvHostFiles.rename(from, to) != 0) {
    int error = errno;
    result = status.SetError(KV_RENAME_ERROR, "Error renaming %s to %s.  errno = %d", from, to, error);
  } else if (newName != nullptr) {
    name = to;
  }
  KVRelease(from);
  KVRelease(to);
  return result;
}

int32_t KVFile::UnRename(int32_t deleteExisting) {
  if (handle != -1 && SendStaged() < 0) return status.GetStatusCode();
  const char *oldName = name.GetOldName();
  const char *currentName = name.GetName();
  if (deleteExisting && kvHostFiles.remove(oldName) != 0 && errno != ENOENT) {
    int error = errno;
    return status.SetError(KV_RENAME_ERROR, "Error deleting %s before renaming %s.  errno = %d", oldName,
                           currentName, error);
  }
  if (kvHostFiles.rename(currentName, oldName) != 0 && errno != ENOENT) {
    int error = errno;
    return status.SetError(KV_RENAME_ERROR, "Error renaming %s to %s.  errno = %d", currentName, oldName,
                           error);
  }
  name.SwapWithOld();
  return 0;
}

int32_t KVFile::RenameToBackup(int32_t deleteExisting) {
  name.ChangeExtension(".bak");
  return Rename(nullptr, deleteExisting);
}

int32_t KVFile::Delete() {
  if (handle != -1 && SendStaged() < 0) return status.GetStatusCode();
  if ((confined ? kvHostFiles.removeConfined(FileSystemName()) : kvHostFiles.remove(FileSystemName())) != 0) {
    int error = errno;
    return status.SetError(KV_DELETE_ERROR, "Error deleting file %s, errno = %d ", FileSystemName(), error);
  }
  return 0;
}

int32_t KVFile::Truncate() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  int64_t position = Tell();
  if (Seek(position) < 0) return status.GetStatusCode();
  if (SendStaged() < 0) return status.GetStatusCode();
  staging.DropReadAhead();
  if (kvHostFiles.truncate(handle, position) != 0) {
    int error = errno;
    return status.SetError(KV_WRITE_ERROR, "Truncate failure on %s.  errno = %d", name.GetName(), error);
  }
  size = position;
  return 0;
}

int32_t KVFile::Commit() {
  if (KVStorage::Commit() < 0) return status.GetStatusCode();
  if (holdStaged) return 0;
  return SendStaged() < 0 ? status.GetStatusCode() : 0;
}

std::unique_ptr<KVStorage> KVFile::Spawn(const char *newName, int32_t storageType) const {
  if (storageType != KV_STORAGE_ANY && storageType != KV_STORAGE_FILE) return nullptr;
  return KVMakeOwned<KVFile>(newName);
}
