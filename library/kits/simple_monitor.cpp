// simple_monitor.cpp - percentages and names written into platform windows or passed to a
// client function.
#include "kits/simple_monitor.h"

#include <cstdio>

#include "storage/storage.h"

namespace {

// A percentage of -1 leaves the window with the text it already shows.
void ShowPercentage(PlatWindow *window, int32_t percentage) {
  if (window == nullptr || percentage == -1) return;
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(percentage));
  PlatWindowSetText(window, text);
}

}  // namespace

KVSimpleMonitor::KVSimpleMonitor(PlatWindow *nameWindow, PlatWindow *objectWindow,
                                 PlatWindow *jobWindow)
    : KVMonitor(KV_TRACK_JOB),
      callback(nullptr),
      nameWindow(nameWindow),
      objectWindow(objectWindow),
      jobWindow(jobWindow) {}

KVSimpleMonitor::KVSimpleMonitor(KVSimpleMonitorCallback callback)
    : KVMonitor(KV_TRACK_JOB),
      callback(callback),
      nameWindow(nullptr),
      objectWindow(nullptr),
      jobWindow(nullptr) {}

KVSimpleMonitor::~KVSimpleMonitor() = default;

void KVSimpleMonitor::ReportPosition(int64_t position, KVStorage *storage) {
  // The base class goes first because the ratio passed on below is the one it works out for this
  // position.
  KVMonitor::ReportPosition(position, storage);
  // The position counts from the start of the job, so the object's own start is taken off: at
  // position 1100, an object of size 400 starting at 1000 is rated as 100 out of 400.
  const int32_t objectPercentage = Percentage(position - object_start, object_size);
  if (callback != nullptr) callback(nullptr, objectPercentage, ratio);
  ShowPercentage(objectWindow, objectPercentage);
  ShowPercentage(jobWindow, ratio);
}

void KVSimpleMonitor::ReportEvent(int32_t event, KVArchive *, KVEntry *) {
  if (event != KV_EVENT_EXTRACT_BEGIN && event != KV_EVENT_INSERT_BEGIN &&
      event != KV_EVENT_COPY_BEGIN) {
    return;
  }
  const KVMonitorSubject *subject = Subject();
  // A missing name becomes "", never null, because a null name is how the callback tells a
  // position report from the start of an entry.
  const char *name = subject != nullptr && subject->name != nullptr ? subject->name : "";
  if (callback != nullptr) callback(name, -1, -1);
  if (nameWindow != nullptr) PlatWindowSetText(nameWindow, name);
}
