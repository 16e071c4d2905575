// members_ahead.h - MembersAhead: small deflated members read ahead and deflated side by
// side while the compress loop writes the members before them.
//
// With more than one thread, the compress loop reads a run of small deflated members before
// their turn, on the calling thread and in list order, and workers deflate them meanwhile;
// at each member's turn its header and stream are written as the serial run would write
// them. A run of members read ahead ends before the first marked entry that the serial
// path must take (another engine or storage class, a member of 1 MiB or more, an open or
// failing source, a source already in the run), and at a source that fails: its failure is
// reported at its turn and nothing after it is read. So every source is read in the order
// of the serial loop, only earlier.
//
// When client code can run inside the loop (a message pump hook on the calling thread, or
// a monitor other than the plain KVMonitor, whose events may reach the client's handlers),
// that code may change a file after it was read ahead: then only disk files are read
// ahead, and at its turn, after its insert event, a member is taken as read only when its
// file still has the size and the time of its last write it had when read, and did not
// change while it was read; otherwise (and for a source that failed when read ahead) the
// serial path reads it anew. A change seen while a file was read ahead is reported at its
// turn either way, as the serial loop would have seen it.
//
// Memory short: a member that cannot be read ahead for want of memory (its buffer, its
// input, the room for its output) is not a failure of its source; the serial path reads it
// at its turn, when the members before it have gone, and so is one whose deflate failed for
// want of memory on the workers and on the calling thread. Either way the window backs off:
// it reads nothing more ahead until it has emptied, then holds half as many members and
// bytes as it held when memory ran short, and the pool starts no worker more.
#ifndef KVZIP_ARCHIVE_MEMBERS_AHEAD_H
#define KVZIP_ARCHIVE_MEMBERS_AHEAD_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engines/member_deflate.h"
#include "engines/pk_engines.h"

class KVEntry;
class KVStorage;

// Members up to this length are read ahead (the deflate engine deflates longer ones in
// chunks on its own threads).
constexpr int32_t kAheadMaximum = 1024 * 1024;
// Members read ahead at most, per thread: enough for two batches of tiny members
// (KVMemberDeflate::kBatchMembers) on every worker. Their input stays below one
// kAheadMaximum per thread in all.
constexpr size_t kAheadPerThread = 2 * KVMemberDeflate::kBatchMembers;

// The deflate engine of an entry whose member can be read whole before it is deflated, or
// null: the library's own deflate compressor (a derived one may read or report in its own
// way) on a disk file or, unless `watched`, a memory object (KVPkCompressor::CanReadAhead
// says the rest). The members read ahead are such members; so are those the serial loop
// reads whole to store them when they do not shrink (KVArchive::SetStoreIncompressible).
KVPkCompressor *KVWholeMemberEngine(KVEntry *entry, bool watched);

// The serial loop's form of reading ahead, at the member's turn: reads the source of such
// an entry (KVWholeMemberEngine(entry, false)) whole into `member` and deflates it on the
// calling thread. Returns its engine, or null when the member is to be compressed as ever:
// it is not such a member, it grew to 1 MiB or more, its source failed (the failure kept
// for Compress to report at once), or memory was short (the source is sound again and
// Compress reads it anew).
KVPkCompressor *KVReadWholeHere(KVEntry *entry, KVMemberDeflate::Member *member);

struct AheadMember {
  KVEntry *entry = nullptr;
  KVStorage *source = nullptr;
  KVPkCompressor::Ahead state = KVPkCompressor::Ahead::kSerial;
  // The source's size before it was read (what its insert event shows) and after it was
  // read and closed (what the serial run would leave).
  int64_t listedSize = -1;
  int64_t readSize = -1;
  // The file changed while it was read ahead (KVFile::ChangedWhileRead).
  bool changed = false;
  std::vector<int64_t> positions;
  KVMemberDeflate::Member member;
};

// The members read ahead and the pool that deflates them; it lives for one compress loop.
class MembersAhead {
 public:
  MembersAhead(int32_t threads, bool watched)
      : watched(watched),
        limit(kAheadPerThread * static_cast<size_t>(threads)),
        byteLimit(static_cast<int64_t>(threads) * kAheadMaximum),
        pool(threads) {}

  // The pool goes first (its workers are joined before the members go); the sources of
  // members never reached get back the size they were listed with.
  ~MembersAhead();
  MembersAhead(const MembersAhead &) = delete;
  MembersAhead &operator=(const MembersAhead &) = delete;

  // The member read ahead for `entry`, the loop's next marked entry, or null when the
  // serial path takes it; first reads ahead from there as far as there is room.
  AheadMember *Take(KVEntry *entry);

  void Wait(AheadMember *ahead) { pool.Wait(&ahead->member); }

  // Whether the member read ahead may stand for its source at its turn (see above); waits
  // for its deflate, and one that failed for want of memory goes to the serial path.
  bool StillAsRead(AheadMember *ahead);

  // Ends the turn of the member Take returned; its buffers go.
  void Done();

 private:
  void Fill(KVEntry *current);

  // The loop went another way than the members read ahead (the marks changed under it):
  // they are waited for and dropped, and the serial path reads their sources anew.
  void Abandon();

  // Memory ran short while reading ahead: reads no more before the window has emptied, then
  // half as much (see above).
  void BackOff();

  const bool watched;
  size_t limit;
  int64_t byteLimit;
  KVEntry *cursor = nullptr;
  bool blocked = false;
  int64_t bytes = 0;
  std::deque<std::unique_ptr<AheadMember>> window;
  std::unordered_set<const KVStorage *> sources;  // those of the window's members
  // After the window: destroyed first, so no worker is left deflating a member's buffers.
  KVMemberDeflate pool;
};

#endif  // KVZIP_ARCHIVE_MEMBERS_AHEAD_H
