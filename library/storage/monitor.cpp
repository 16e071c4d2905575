// monitor.cpp - KVMonitor: the percentage of the job or of the current object.
#include "storage/monitor.h"

#include <algorithm>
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

int32_t KVMonitor::Percentage(int64_t count, int64_t size) {
  if (size <= 0) return -1;
  // Counts and sizes are file positions, far below 2^63 / 100.
  const int64_t percent = size < 1000000 ? count * 100 / size : count / (size / 100);
  return static_cast<int32_t>(std::clamp<int64_t>(percent, INT32_MIN, INT32_MAX));
}

void KVMonitor::ReportPosition(int64_t position, KVStorage *storage) {
  byte_count = position - object_start;
  if (object_size == -1 && storage != nullptr) object_size = storage->GetSize();
  if (mode == KV_TRACK_JOB) {
    byte_count += job_done;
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
