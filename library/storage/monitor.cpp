// monitor.cpp - KVMonitor: the percentage of the job or of the current object.
#include "storage/monitor.h"

#include <utility>

#include "storage/storage.h"

KVMonitor::KVMonitor(int32_t modeIn)
    : job_size(0),
      job_done(0),
      object_size(-1),
      object_start(0),
      byte_count(0),
      ratio(-1),
      mode(modeIn) {}

KVMonitor::~KVMonitor() = default;

int32_t KVMonitor::Percentage(int32_t count, int32_t size) {
  if (size <= 0) return -1;
  if (size < 1000000) return static_cast<int32_t>(static_cast<int64_t>(count) * 100 / size);
  return count / (size / 100);
}

void KVMonitor::ReportPosition(int32_t position, KVStorage *storage) {
  // 32-bit counts wrap rather than overflow on jobs beyond 2 GB.
  byte_count = static_cast<int32_t>(static_cast<uint32_t>(position) - static_cast<uint32_t>(object_start));
  if (object_size == -1 && storage != nullptr) object_size = storage->GetSize();
  if (mode == KV_TRACK_JOB) {
    byte_count = static_cast<int32_t>(static_cast<uint32_t>(byte_count) + static_cast<uint32_t>(job_done));
    ratio = Percentage(byte_count, job_size);
  } else {
    ratio = Percentage(byte_count, object_size);
  }
}

void KVMonitor::ReportEvent(int32_t, KVArchive *, KVEntry *) {}

void KVMonitor::Announce(int32_t event, KVArchive *archive, KVEntry *entry, const KVMonitorSubject *current) {
  // Restored rather than cleared: a monitor may announce from inside its own ReportEvent.
  const KVMonitorSubject *before = std::exchange(subject, current);
  ReportEvent(event, archive, entry);
  subject = before;
}
