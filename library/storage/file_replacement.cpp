// file_replacement.cpp - KVFile: changing archives without damaging them. The one-writer
// lock, syncs of a file and its folder, the hidden replacement file built beside a target
// and renamed over it, and the publishing of a new archive over the old one.
#include <cerrno>
#include <cstdio>
#include <string>

#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/host_files.h"

// Returns 0 once the lock is held, or a negative status, and an earlier error comes back
// unchanged. The kind is asked of the handle, not of the name, so the answer is about the file
// that was really opened. If that question itself fails, the lock is tried all the same.
int32_t KVFile::LockForWriting() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (handle == -1) return NotOpenForWriting();
  KVHostFileFacts opened;
  if (kvHostFiles.examine(nullptr, handle, false, &opened) == 0 && opened.kind != KVHostFileFacts::kRegular)
    return status.SetError(KV_CANT_OPEN_FILE, "File open failure.  %s is not a regular file; it is left as it is",
                           name.GetName());
  for (int attempt = 0;; ++attempt) {
    // Tested inside the loop because Open() below can bring a new handle, for which the answer may
    // differ.
    if (openedReadOnly)
      return status.SetError(KV_CANT_OPEN_FILE, "File open failure.  %s could only be opened for reading",
                             name.GetName());
    if (kvHostFiles.lockFile(handle, true) != 0) {
      // errno is copied before anything else runs, since the calls that build the message could
      // change it.
      int error = errno;
      if (error == EAGAIN)
        return status.SetError(KV_CANT_OPEN_FILE, "%s is in use by another process", name.GetName());
      return status.SetError(KV_CANT_OPEN_FILE, "Lock failure on %s.  errno = %d", name.GetName(), error);
    }
    // A writer that replaced the file while this one opened it leaves this handle on the old
    // file: the name's file is the archive now.
    KVHostFileFacts held, named;
    // The comparison has to follow the lock: made earlier, it could be outdated by a replacement
    // before the lock was had. Device and inode are compared together because inode numbers are
    // unique only within one device. Attempts 0 to 7 may each reopen the file; attempt 8 keeps the
    // lock it has without comparing. A name that is missing or cannot be examined also ends the
    // search with the present handle.
    if (attempt < 8 && kvHostFiles.examine(nullptr, handle, false, &held) == 0 &&
        kvHostFiles.examine(name.GetName(), -1, false, &named) == 0 && named.kind == KVHostFileFacts::kRegular &&
        (held.device != named.device || held.inode != named.inode)) {
      if (Open() < 0) return status.GetStatusCode();
      continue;
    }
    return 0;
  }
}

// The order matters: the host can sync only what it has been given, so FlushBuffer and SendStaged
// come first. With no file open nothing is synced and the current status is returned.
int32_t KVFile::Sync() {
  if (FlushBuffer() < 0) return status.GetStatusCode();
  if (handle == -1) return status.GetStatusCode();
  if (SendStaged() < 0) return status.GetStatusCode();
  if (kvHostFiles.sync(handle) != 0) {
    int error = errno;
    return status.SetError(KV_WRITE_ERROR, "Sync failure on %s.  errno = %d", name.GetName(), error);
  }
  return status.GetStatusCode();
}

// Zeroing the three indexes forgets what the buffer holds, read or written; the staged bytes must
// go too, or a later SendStaged could still write them.
void KVFile::DropUnwritten() {
  writeIndex = readIndex = readLimit = 0;
  staging.DropPending();
}

int32_t KVFile::SyncFolder() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (kvHostFiles.syncFolder(ResolvedName().c_str()) != 0) {
    int error = errno;
    return status.SetError(KV_WRITE_ERROR, "Sync failure on the folder of %s.  errno = %d", name.GetName(), error);
  }
  return 0;
}

// SplitPath looks for '/' only, so the fallback turns every backslash round: "a\b.zip" becomes
// "a/b.zip".
std::string KVFile::ResolvedName() const {
  char resolved[4096];
  if (kvHostFiles.resolve(name.GetName(), resolved, sizeof resolved) == 0) return resolved;
  std::string given = name.GetName();
  for (char &c : given)
    if (c == '\\') c = '/';
  return given;
}

// The third argument, true, asks about the entry itself; with false a link is followed and its
// target described.
bool KVFile::IsLink() const {
  KVHostFileFacts facts;
  return kvHostFiles.examine(name.GetName(), -1, true, &facts) == 0 && facts.kind == KVHostFileFacts::kLink;
}

// True means only that the question was answered. A name that does not exist also gives true, with
// kMissing in the facts, so callers must look at the kind; Examine below counts kMissing as a
// failure instead.
bool KVFile::ExamineName(const char *fileName, KVHostFileFacts *facts) {
  return kvHostFiles.examine(fileName, -1, false, facts) == 0;
}

bool KVFile::ExamineConfinedName(const char *fileName, KVHostFileFacts *facts) {
  return kvHostFiles.examineFromRoot(fileName, facts) == 0;
}

bool KVFile::Examine(KVHostFileFacts *facts) const {
  return kvHostFiles.examine(name.GetName(), handle, false, facts) == 0 &&
         facts->kind != KVHostFileFacts::kMissing;
}

namespace {

// The folder part of `path` with its final '/' ("" for a bare name), and the rest.
void SplitPath(const std::string &path, std::string *folder, std::string *base) {
  // The slash stays with the folder, so folder + base gives the path again: "/a.zip" splits into
  // "/" and "a.zip".
  std::string::size_type slash = path.rfind('/');
  *folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// What RemoveIfStale needs, handed through searchFolder's untyped context. For the target
// "dir/a.zip" the folder is "dir/" and the prefix ".a.zip.kvtmp-"; self is this process's id.
struct StaleSearch {
  std::string folder;
  std::string prefix;
  int32_t self;
};

// Only the name counts: what the entry is (folder, link) is not looked at, and the name is
// removed as it stands, no link followed. "." and ".." never begin with the prefix.
void RemoveIfStale(const char *entry, bool, bool, void *context) {
  const StaleSearch *search = static_cast<const StaleSearch *>(context);
  const std::string candidate = entry;
  if (candidate.compare(0, search->prefix.size(), search->prefix) != 0) return;
  // "<pid>-<n>" follows the prefix, and nothing else.
  const char *digits = entry + search->prefix.size();
  char *end = nullptr;
  long pid = std::strtol(digits, &end, 10);
  // For ".a.zip.kvtmp-812-3" pid is 812 and end stands on the second '-'. The upper bound keeps
  // the cast to int32_t below from turning a large number into some other process's id.
  if (end == digits || *end != '-' || pid <= 0 || pid > INT32_MAX) return;
  const char *count = end + 1;
  std::strtol(count, &end, 10);
  // The count must run to the end of the name: "812-3" passes, while "812-" and "812-3.zip" are
  // left alone.
  if (end == count || *end != '\0') return;
  // A file of this process or of one still running may be a replacement under construction, so
  // only those of ended processes are removed.
  if (static_cast<int32_t>(pid) == search->self || kvHostFiles.processRuns(static_cast<int32_t>(pid))) return;
  kvHostFiles.remove((search->folder + candidate).c_str());
}

}  // namespace

// "dir/a.zip" with the suffix ".bak" gives "dir/.a.zip.bak". Staying in the target's folder keeps
// both names on one file system, which a rename needs.
std::string KVFile::HiddenNameBeside(const std::string &target, const char *suffix) {
  std::string folder, base;
  SplitPath(target, &folder, &base);
  return folder + "." + base + suffix;
}

// RemoveStaleReplacements and RemoveIfStale take this form apart again, so the three must change
// together. Two 32-bit numbers of at most 11 characters each, the fixed text and the final null
// need 31 bytes of the 48.
std::string KVFile::ReplacementName(const std::string &target, int32_t n) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".kvtmp-%d-%d", static_cast<int>(kvHostFiles.processId()), static_cast<int>(n));
  return HiddenNameBeside(target, suffix);
}

// The name is looked up, not reserved, so another process can still take it before it is created.
// Links are not followed, so even a link to nothing counts as taken. When every number is in use,
// the last name tried is returned.
std::string KVFile::FreeReplacementName(const std::string &target) {
  std::string candidate;
  KVHostFileFacts facts;
  for (int32_t n = 0; n < KVFile::kTempNameCount; ++n) {
    candidate = ReplacementName(target, n);
    if (kvHostFiles.examine(candidate.c_str(), -1, true, &facts) == 0 && facts.kind == KVHostFileFacts::kMissing) break;
  }
  return candidate;
}

void KVFile::RemoveStaleReplacements(const std::string &target) {
  StaleSearch search;
  std::string base;
  SplitPath(target, &search.folder, &base);
  search.prefix = "." + base + ".kvtmp-";
  search.self = kvHostFiles.processId();
  // An empty folder is searched as "." but stays empty in the context, so removal uses the bare
  // name. The result is ignored: leftovers that cannot be listed do not stop the new file.
  kvHostFiles.searchFolder(search.folder.empty() ? "." : search.folder.c_str(), RemoveIfStale, &search);
}

// On success handle is the new hidden file, while replacement->handle keeps the old file, if there
// was one, open and locked until CloseReplacement. The target itself is not changed here.
int32_t KVFile::CreateReplacement() {
  const char *given = name.GetName();
  replacement = KVMakeOwned<Replacement>();
  if (replacement == nullptr) {
    status.SetError(KV_MEMORY_ALLOCATION_FAILURE, "Failure allocating the replacement of %s", given);
    return ReleaseBufferAfterFailure();
  }
  discardReplacement = false;
  KVHostFileFacts facts, link;
  // Two looks at one name: facts follows a link, link describes the entry itself. Together they
  // tell a free name from a link whose target is missing.
  if (kvHostFiles.examine(given, -1, false, &facts) != 0 || kvHostFiles.examine(given, -1, true, &link) != 0) {
    int error = errno;
    status.SetError(KV_CANT_OPEN_FILE, "File creation failure.  Open of %s returned errno = %d", given, error);
    return ReleaseBufferAfterFailure();
  }
  if (facts.kind == KVHostFileFacts::kFolder || facts.kind == KVHostFileFacts::kOther) {
    status.SetError(KV_CANT_OPEN_FILE, "File creation failure.  %s is not a regular file; it is left as it is", given);
    return ReleaseBufferAfterFailure();
  }
  if (facts.kind == KVHostFileFacts::kMissing && link.kind == KVHostFileFacts::kLink) {
    status.SetError(KV_CANT_OPEN_FILE, "File creation failure.  %s is a symbolic link to a missing file", given);
    return ReleaseBufferAfterFailure();
  }
  const bool existing = facts.kind == KVHostFileFacts::kRegular;
  // The later rename goes to the resolved path, so a symbolic link stays a link and the file it
  // leads to is replaced.
  replacement->target = ResolvedName();
  replacement->handle = -1;
  if (existing) {
    // The old file must be writable, as for a file emptied in place, and free of writers.
    replacement->handle = kvHostFiles.openExisting(replacement->target.c_str(), false);
    if (replacement->handle < 0) {
      int error = errno;
      replacement->handle = -1;
      status.SetError(KV_CANT_OPEN_FILE, "File creation failure.  Open of %s returned errno = %d", given, error);
      return ReleaseBufferAfterFailure();
    }
    if (kvHostFiles.lockFile(replacement->handle, true) != 0) {
      int error = errno;
      kvHostFiles.close(replacement->handle);
      replacement->handle = -1;
      if (error == EAGAIN)
        status.SetError(KV_CANT_OPEN_FILE, "%s is in use by another process", given);
      else
        status.SetError(KV_CANT_OPEN_FILE, "Lock failure on %s.  errno = %d", given, error);
      return ReleaseBufferAfterFailure();
    }
    // Read through the locked handle, so the mode and owner copied below belong to this very file
    // whatever happens to its name.
    kvHostFiles.examine(nullptr, replacement->handle, false, &replacement->facts);
  }
  RemoveStaleReplacements(replacement->target);
  int error = EEXIST;
  // A taken name (EEXIST) moves on to the next number; any other error would meet each name alike
  // and ends the loop.
  for (int32_t n = 0; n < KVFile::kTempNameCount && handle < 0; ++n) {
    replacement->file = ReplacementName(replacement->target, n);
    handle = kvHostFiles.create(replacement->file.c_str(), true);
    // Missing folders are made once, at the first number, and the same name is then tried again.
    // An existing target already has its folder.
    if (handle < 0 && errno == ENOENT && n == 0 && !existing && MakeDirectories() == 1)
      handle = kvHostFiles.create(replacement->file.c_str(), true);
    if (handle < 0) {
      handle = -1;
      error = errno;
      if (error != EEXIST) break;
    }
  }
  if (handle < 0) {
    handle = -1;
    if (replacement->handle >= 0) kvHostFiles.close(replacement->handle);
    replacement->handle = -1;
    createError = error;
    if (error == EACCES || error == EPERM || error == EROFS) {
      // The folder takes no new file. An existing file is never emptied in place instead
      // (it would be the only copy while the new one is written); a new one cannot be made.
      std::string folder, base;
      SplitPath(replacement->target, &folder, &base);
      // "dir/" is shown as "dir", while the root "/" keeps its only character.
      if (folder.size() > 1) folder.pop_back();
      const char *shown = folder.empty() ? "." : folder.c_str();
      if (existing)
        status.SetError(KV_CANT_OPEN_FILE,
                        "File creation failure.  %s not replaced, errno = %d: its folder may not be written: %s", given,
                        error, shown);
      else
        status.SetError(KV_CANT_OPEN_FILE, "File creation failure.  Open of %s returned errno = %d", given, error);
      return ReleaseBufferAfterFailure();
    }
    status.SetError(KV_CANT_OPEN_FILE, "File creation failure.  Open of %s returned errno = %d", replacement->file.c_str(),
                    error);
    return ReleaseBufferAfterFailure();
  }
  if (existing) kvHostFiles.setOwnerAndMode(handle, replacement->facts.mode, replacement->facts.owner, replacement->facts.group);
  staging.Attach(handle, false);
  replacing = true;
  return 0;
}

// Until the rename the target keeps its old content, so a failure at any earlier step costs only
// the hidden file, which is then removed.
int32_t KVFile::CloseReplacement() {
  FlushBuffer();
  SendStaged();
  int64_t length = kvHostFiles.length(handle);
  if (length >= 0) size = static_cast<int32_t>(length);
  // Decided after FlushBuffer and SendStaged, whose failures show up in the status; that is why
  // their results are not tested above.
  bool keep = !discardReplacement && status.GetStatusCode() >= 0;
  // Stamped before the sync, so that the sync can cover the time as well as the data.
  if (keep && created && timeDate.ValidTimeDate()) StampTime();
  if (keep && kvHostFiles.sync(handle) != 0) {
    int error = errno;
    status.SetError(KV_WRITE_ERROR, "Sync failure on %s.  errno = %d", name.GetName(), error);
    keep = false;
  }
  // The handle is closed in any case, but a failure is reported only while keep holds, so it never
  // covers an earlier error.
  if (kvHostFiles.close(handle) != 0 && keep) {
    int error = errno;
    status.SetError(KV_WRITE_ERROR, "Close failure on %s.  errno = %d", name.GetName(), error);
    keep = false;
  }
  handle = -1;
  staging.Detach();
  KVStorage::Close();
  if (keep && kvHostFiles.replace(replacement->file.c_str(), replacement->target.c_str()) != 0) {
    int error = errno;
    status.SetError(KV_RENAME_ERROR, "Error renaming %s to %s.  errno = %d", replacement->file.c_str(), name.GetName(),
                    error);
    keep = false;
  }
  if (keep) {
    // The new name must outlast a crash as the data does; a folder that cannot be synced
    // still holds the renamed file.
    kvHostFiles.syncFolder(replacement->target.c_str());
  } else {
    kvHostFiles.remove(replacement->file.c_str());
  }
  // The old file's lock ends only after the rename. A writer that opened the old file meanwhile
  // can then lock it, and LockForWriting sees the differing inode and opens the new one.
  if (replacement->handle >= 0) kvHostFiles.close(replacement->handle);
  replacement->handle = -1;
  replacement.reset();
  replacing = false;
  discardReplacement = false;
  return status.GetStatusCode();
}

// With no open file here, or a model that cannot be examined, nothing is changed and no error is
// set.
int32_t KVFile::CopyOwnerAndModeFrom(const KVFile *model) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  KVHostFileFacts facts;
  if (handle == -1 || !model->Examine(&facts)) return status.GetStatusCode();
  if (kvHostFiles.setOwnerAndMode(handle, facts.mode, facts.owner, facts.group) != 0) {
    int error = errno;
    return status.SetError(KV_WRITE_ERROR, "Permission change failure on %s.  errno = %d", name.GetName(), error);
  }
  return 0;
}

// This file is the finished copy and takes the archive's place. The old content first gets
// backupName as a second name, then the rename moves the copy over the target, so the target's
// name is at no step without a complete file.
int32_t KVFile::PublishOver(KVFile *archive, const char *backupName) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  const std::string target = archive->ResolvedName();
  // Without this test the removal below would delete the archive itself.
  if (target == backupName) {
    return status.SetError(KV_BACKUP_FAILURE, "Could not make the backup %s of %s.  errno = %d", backupName,
                           archive->GetName(), EEXIST);
  }
  // A link cannot be made over an existing name, so an old backup goes first; having none (ENOENT)
  // is fine.
  if (kvHostFiles.remove(backupName) != 0 && errno != ENOENT) {
    int error = errno;
    return status.SetError(KV_BACKUP_FAILURE, "Could not make the backup %s of %s.  errno = %d", backupName,
                           archive->GetName(), error);
  }
  if (kvHostFiles.link(target.c_str(), backupName) != 0) {
    int error = errno;
    return status.SetError(KV_BACKUP_FAILURE, "Could not make the backup %s of %s.  errno = %d", backupName,
                           archive->GetName(), error);
  }
  if (kvHostFiles.replace(name.GetName(), target.c_str()) != 0) {
    int error = errno;
    // The target still holds the old archive here, so dropping the second name loses nothing.
    kvHostFiles.remove(backupName);
    return status.SetError(KV_RENAME_ERROR, "Error renaming %s to %s.  errno = %d", name.GetName(), archive->GetName(),
                           error);
  }
  // The copy takes the archive's name as the archive was given it, not the resolved path.
  name = archive->GetName();
  kvHostFiles.syncFolder(target.c_str());
  return 0;
}

// setConfinedRoot hands back the root it displaces; the destructor restores it, so a run inside
// another must end first.
KVConfinedRun::KVConfinedRun(int32_t root) : outerRoot(kvHostFiles.setConfinedRoot(root)) {
  kvHostFiles.recordMadeFolders(true);
}

// The outer root returns last, after the remembered folder and the recording of this run are
// ended.
KVConfinedRun::~KVConfinedRun() {
  kvHostFiles.forgetConfinedFolder();
  kvHostFiles.recordMadeFolders(false);
  kvHostFiles.setConfinedRoot(outerRoot);
}
