// archive_journal.h - KVArchiveJournal: how a change made in place to an archive file is
// undone after a crash.
//
// Append and WriteDirectory change the archive file itself. Before the first byte changes,
// the journal ".<file name>.kvjournal" beside the archive (links resolved) records the
// file's identity (device and inode), its length, and the bytes from the first place that
// will change to the old end; it is synced with its folder before the archive is touched.
// Append writes only past the old end (new members after the old directory, then the new
// directory and end record), so its journal holds no bytes: the old archive stays whole
// inside the file throughout, and undoing it is cutting the file to its old length.
// WriteDirectory records the old directory and end record: it writes the new directory and
// end record past the old end first and syncs them, so that the file holds a whole archive
// at every moment (the old one, read up to the old length while the old bytes are all there;
// then the new one at the end); when the new directory fits in the old one's place it is
// written there too, synced, and the file is cut after it.
//
// When the change is complete and the archive synced, End removes the journal. A journal
// found later belongs to a writer that did not finish: the next writer (holding the archive's
// writer lock) puts the recorded bytes back and cuts the file (Recover), or keeps a rewritten
// directory that was complete; a reader reads the archive as it was before the change while
// its old bytes are whole in the file (ReaderLength). A journal that
// does not describe this file (another device or inode, a bad check value, a file shorter
// than recorded) is stale and is removed without touching the archive.
//
// A folder that takes no new file (EACCES, EPERM or EROFS when the journal is created: a
// folder of another owner holding the user's archive) gets no journal: the change goes on
// with its record in memory, and a failure is undone from it as before. A writer killed
// meanwhile leaves nothing that the next writer can undo: what it wrote past the old end
// stays in the file (the old archive, or the new directory written past it, still whole
// before those bytes; a rewritten directory that reached its old place is complete past it).
// A journal file that such a folder keeps (left before the folder lost its write permission)
// stops the change when it cannot be written over, as it could undo the change later; one
// that is written over is emptied by End when it cannot be removed, and so describes nothing.
#ifndef KVZIP_ARCHIVE_ARCHIVE_JOURNAL_H
#define KVZIP_ARCHIVE_ARCHIVE_JOURNAL_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "storage/status.h"

class KVFile;

class KVArchiveJournal : public KVStatusHolder {
 public:
  // A journal for `archive`, which must be open and locked for writing while it is used.
  explicit KVArchiveJournal(KVFile *archive);
  ~KVArchiveJournal() = default;
  KVArchiveJournal(const KVArchiveJournal &) = delete;
  KVArchiveJournal &operator=(const KVArchiveJournal &) = delete;

  // Records the archive as it is, with its bytes from `changeFrom` to its end, and syncs the
  // record; in a folder that refuses the journal file, in memory only. The bytes are held in
  // memory: more than 2 GB of them (a directory that large) are refused with
  // KV_INVALID_ARCHIVE. Returns 0 or a negative code (the journal's status then says why;
  // the archive is untouched).
  int32_t Begin(int64_t changeFrom);
  // The change is complete and synced: the record goes. Returns 0 or a negative code.
  int32_t End();
  // Puts the archive back as Begin found it (the recorded bytes, the old length), syncs it
  // and removes the record. Returns 0 or a negative code (the record then stays, so the next
  // writer tries again).
  int32_t RollBack();

  // Undoes an unfinished change left by a writer that stopped: call with the archive open and
  // locked. Returns 0 (nothing to do, or done) or a negative code, which the archive's
  // status also holds.
  static int32_t Recover(KVFile *archive);
  // The length at which a reader should read the open `archive`: the old length while an
  // unfinished change's journal describes it and the old bytes are all in place, else -1.
  static int64_t ReaderLength(KVFile *archive);
  // True when a journal beside `archive` (open or not) describes it: a change that did not
  // finish, which the next writer undoes.
  static bool Unfinished(KVFile *archive);

  // The archive's length when Begin recorded it.
  int64_t OldLength() const { return record.length; }

 private:
  // What a journal file holds.
  struct Record {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t length = 0;      // the archive's old length
    int64_t changeFrom = 0;  // where the recorded bytes start
    std::vector<uint8_t> bytes;
  };
  static std::string JournalName(KVFile *archive);
  // Reads the journal of `archive`; false when there is none or it is not whole.
  static bool Read(const std::string &journalName, Record *record);
  // True when `record` describes the open `archive` (identity, and at least its length).
  static bool Describes(const Record &record, KVFile *archive);
  static void Remove(const std::string &journalName);
  // Puts back the recorded bytes (unless they are still there) and cuts the file to the
  // old length. With `keepNewDirectory`, a file whose old bytes are gone and which is no
  // longer than before holds a complete new directory and stays as it is.
  static int32_t Restore(KVFile *archive, const Record &record, bool keepNewDirectory);
  // True when the file still holds the recorded bytes at their place (and is at least as
  // long as the recorded length): the old archive is whole inside it.
  static bool OldBytesIntact(KVFile *archive, const Record &record);

  KVFile *archive;
  std::string journalName;
  Record record;
  bool active = false;
};

// The note of a backup that Delete is making: ".<backup name>.kvbackup" beside the backup
// records the device, inode, length and last-write time of the archive's file that takes the
// backup name. It is written and synced before the backup name is made and removed when the
// operation is over (after the backup itself, when the backup is not kept), so that a backup
// left by a Delete that was killed is known as the library's own (or is a second name of the
// archive itself, when the kill came before the new archive took the name): such a backup
// does not stand in the way of the next Delete, which replaces it as it replaces any old
// backup. The backup that a finished Delete keeps is its client's.
class KVBackupNote {
 public:
  // Records that the open `archive`'s file is about to become `backupName`. Returns 0 or a
  // negative code, which `status` then holds.
  static int32_t Write(KVFile *archive, const std::string &backupName, KVStatus *status);
  // True when the file `backupName` exists and is neither the file `archiveName` names nor a
  // backup that a note describes: a file of someone else's that a Delete would replace.
  static bool InTheWay(const std::string &archiveName, const std::string &backupName);
  // Removes the file `backupName` and its note; true when no file of that name is left.
  static bool RemoveBackup(const std::string &backupName);
  // Removes the note of `backupName` alone.
  static void Forget(const std::string &backupName);
  static std::string NoteName(const std::string &backupName);
};

#endif  // KVZIP_ARCHIVE_ARCHIVE_JOURNAL_H
