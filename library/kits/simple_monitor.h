// simple_monitor.h - a monitor that shows progress: the name of the entry being worked on
// and two percentages, written into platform windows or passed to a client function.
//
// A KVSimpleMonitor always runs in KV_TRACK_JOB mode, so its ratio is the job percentage.
// At every position report it computes the object percentage too, then
//   - calls the callback, when set, with (null, object percentage, job percentage), even
//     when both are -1;
//   - writes the object percentage with "%d" into the object window, unless it is -1;
//   - writes the job percentage with "%d" into the job window, unless it is -1.
// At KV_EVENT_EXTRACT_BEGIN, KV_EVENT_INSERT_BEGIN and KV_EVENT_COPY_BEGIN it takes the
// name of the entry's storage object from the event's subject (KVMonitor::Subject; "" when
// there is no entry, no subject or the entry has no storage object), calls the callback with
// (name, -1, -1) and writes the name into the name window. Other events do nothing.
//
// The windows and the callback belong to the client and must outlive the monitor; the
// monitor must outlive every entry list that holds it.
#ifndef KV_KITS_SIMPLE_MONITOR_H
#define KV_KITS_SIMPLE_MONITOR_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>

#include "kvplatform.h"
#include "kvzip32.h"
#include "storage/monitor.h"

class KVSimpleMonitor : public KVMonitor {
 public:
  // Writes into the given windows; any of them may be null. No callback.
  KVSimpleMonitor(PlatWindow *nameWindow, PlatWindow *objectWindow, PlatWindow *jobWindow);
  // Calls `callback` (may be null: the monitor then shows nothing); no windows.
  explicit KVSimpleMonitor(KVSimpleMonitorCallback callback);
  ~KVSimpleMonitor() override;

  void ReportPosition(int64_t position, KVStorage *storage) override;
  void ReportEvent(int32_t event, KVArchive *archive, KVEntry *entry) override;

  KVSimpleMonitorCallback GetCallback() const { return callback; }
  PlatWindow *GetNameWindow() const { return nameWindow; }
  PlatWindow *GetObjectWindow() const { return objectWindow; }
  PlatWindow *GetJobWindow() const { return jobWindow; }

 private:
  KVSimpleMonitorCallback callback;
  PlatWindow *nameWindow;
  PlatWindow *objectWindow;
  PlatWindow *jobWindow;
};

#endif  // KV_KITS_SIMPLE_MONITOR_H
