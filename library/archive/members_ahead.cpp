// members_ahead.cpp - MembersAhead: the read-ahead window of the compress loop.
#include "archive/members_ahead.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <typeinfo>
#include <utility>

#include "archive/entry.h"
#include "storage/allocation.h"
#include "storage/file_storage.h"
#include "storage/host_files.h"
#include "storage/memory_storage.h"
#include "storage/monitor.h"
#include "storage/storage.h"

namespace {

// Whether a source's failure was for want of memory (its buffer, say) rather than its own.
bool ShortOfMemory(KVStorage *source) {
  const int32_t code = source->GetStatusCode();
  return code == KV_CANT_ALLOCATE_BUFFER || code == KV_MEMORY_ALLOCATION_FAILURE;
}

// Records what a source's Idle reports while it is read ahead, for the loop's monitor at
// the member's turn.
class PositionRecorder : public KVMonitor {
 public:
  void ReportPosition(int64_t position, KVStorage *) override {
    try {
      positions.push_back(position);
    } catch (const std::bad_alloc &) {
      // A report lost to a lack of memory only leaves the percentage behind for a moment.
    }
  }
  std::vector<int64_t> positions;
};

}  // namespace

KVPkCompressor *KVWholeMemberEngine(KVEntry *entry, bool watched) {
  KVCompressor *compressor = entry->GetCompressor();
  KVStorage *source = entry->GetStorage();
  if (compressor == nullptr || source == nullptr) return nullptr;
  if (typeid(*compressor) != typeid(KVPkCompressor)) return nullptr;
  if (typeid(*source) != typeid(KVFile) && (watched || typeid(*source) != typeid(KVMemory))) return nullptr;
  KVPkCompressor *deflater = static_cast<KVPkCompressor *>(compressor);
  return deflater->CanReadAhead(source) ? deflater : nullptr;
}

KVPkCompressor *KVReadWholeHere(KVEntry *entry, KVMemberDeflate::Member *member) {
  KVPkCompressor *deflater = KVWholeMemberEngine(entry, false);
  if (deflater == nullptr) return nullptr;
  KVStorage *source = entry->GetStorage();
  const KVPkCompressor::Ahead state = deflater->ReadAhead(source, member);
  if (state == KVPkCompressor::Ahead::kFailed && ShortOfMemory(source)) source->ClearStatus();
  if (state != KVPkCompressor::Ahead::kReady) return nullptr;
  KVMemberDeflate::DeflateAlone(member);
  return deflater;
}

MembersAhead::~MembersAhead() {
  for (const std::unique_ptr<AheadMember> &ahead : window) ahead->source->SetSize(ahead->listedSize);
}

AheadMember *MembersAhead::Take(KVEntry *entry) {
  if (!window.empty() && window.front()->entry != entry) Abandon();
  Fill(entry);
  if (window.empty() || window.front()->entry != entry) return nullptr;
  return window.front().get();
}

bool MembersAhead::StillAsRead(AheadMember *ahead) {
  if (ahead->state == KVPkCompressor::Ahead::kReady) {
    pool.Wait(&ahead->member);
    if (ahead->member.initResult == Z_MEM_ERROR || ahead->member.result == Z_MEM_ERROR) {
      ahead->state = KVPkCompressor::Ahead::kSerial;
      BackOff();
      return false;
    }
  }
  if (!watched) return true;
  if (ahead->state != KVPkCompressor::Ahead::kReady || ahead->changed) return false;
  int64_t seen = 0;
  KVHostFileFacts facts;
  return ahead->source->GetUtcModified(&seen) &&
         kvHostFiles.examine(ahead->source->FileSystemName(), -1, false, &facts) == 0 &&
         facts.kind != KVHostFileFacts::kMissing && facts.size == ahead->readSize && facts.modified == seen;
}

void MembersAhead::Done() {
  AheadMember *ahead = window.front().get();
  if (ahead->state == KVPkCompressor::Ahead::kReady) pool.Wait(&ahead->member);
  bytes -= static_cast<int64_t>(ahead->member.input.size());
  sources.erase(ahead->source);
  window.pop_front();
}

void MembersAhead::Fill(KVEntry *current) {
  if (window.empty()) {
    cursor = current;
    blocked = false;
    bytes = 0;
  }
  while (!blocked && cursor != nullptr && window.size() < limit) {
    KVEntry *entry = cursor;
    if (!entry->IsMarked()) {
      cursor = entry->GetNextEntry();
      continue;
    }
    KVPkCompressor *deflater = KVWholeMemberEngine(entry, watched);
    KVStorage *source = entry->GetStorage();
    if (deflater == nullptr || sources.count(source) != 0) {
      blocked = true;
      break;
    }
    if (!window.empty() && bytes + source->GetSize() > byteLimit) break;
    std::unique_ptr<AheadMember> ahead = KVMakeOwned<AheadMember>();
    if (ahead == nullptr) {
      blocked = true;
      break;
    }
    ahead->entry = entry;
    ahead->source = source;
    ahead->listedSize = source->GetSize();
    PositionRecorder recorder;
    KVMonitor *attached = source->GetMonitor();
    source->SetMonitor(&recorder);
    {
      KVReadOnlySource readOnly(source);
      ahead->state = deflater->ReadAhead(source, &ahead->member);
    }
    source->SetMonitor(attached);
    ahead->positions = std::move(recorder.positions);
    ahead->readSize = source->GetSize();
    ahead->changed = ahead->state == KVPkCompressor::Ahead::kReady && KVSourceChangedWhileRead(source);
    if (ahead->state == KVPkCompressor::Ahead::kFailed && ShortOfMemory(source)) {
      // Not the source's failure: the serial path reads it anew at its turn.
      source->ClearStatus();
      ahead->state = KVPkCompressor::Ahead::kSerial;
    }
    if (ahead->state == KVPkCompressor::Ahead::kReady && !pool.Submit(&ahead->member)) {
      // No room for its output: the serial path reads it anew at its turn.
      ahead->member = KVMemberDeflate::Member();
      ahead->state = KVPkCompressor::Ahead::kSerial;
    }
    if (ahead->state == KVPkCompressor::Ahead::kReady) {
      bytes += static_cast<int64_t>(ahead->member.input.size());
    } else {
      // A source that failed, grew to be deflated in chunks, or could not be had for want of
      // memory ends the run of members read ahead; the last two make the window back off.
      if (ahead->state == KVPkCompressor::Ahead::kSerial) BackOff();
      blocked = true;
    }
    try {
      sources.insert(source);
      window.push_back(std::move(ahead));
    } catch (const std::bad_alloc &) {
      // Without room to keep it, the member is dropped again and the serial path reads
      // its source at its turn.
      if (ahead != nullptr) {
        if (ahead->state == KVPkCompressor::Ahead::kReady) pool.Wait(&ahead->member);
        bytes -= static_cast<int64_t>(ahead->member.input.size());
        source->SetSize(ahead->listedSize);
        source->ClearStatus();
        sources.erase(source);
      }
      blocked = true;
      break;
    }
    cursor = entry->GetNextEntry();
  }
  // Nothing more is read before the run is written: the last members go to work now.
  if (blocked || cursor == nullptr) pool.Flush();
}

void MembersAhead::BackOff() {
  blocked = true;
  limit = std::max(window.size() / 2, size_t{1});
  byteLimit = bytes / 2;
  pool.StartNoWorkerMore();
}

void MembersAhead::Abandon() {
  for (const std::unique_ptr<AheadMember> &ahead : window) {
    if (ahead->state == KVPkCompressor::Ahead::kReady) pool.Wait(&ahead->member);
    ahead->source->SetSize(ahead->listedSize);
  }
  window.clear();
  sources.clear();
}
