// monitor.h - KVMonitor: the base of all monitors. It turns the positions that storage
// objects report and the sizes that archive operations set into a percentage, and shows
// nothing. KVSimpleMonitor (kits/simple_monitor.h) adds the display.
//
// Storage objects call ReportPosition after every buffer load and flush while the monitor
// is attached to them; archive operations announce events (Announce, which calls the
// virtual ReportEvent with the archive and the entry) and set the size fields. This layer
// knows archives and entries by name only: the values a monitor shows of the entry (its
// name and sizes) come with the event as a KVMonitorSubject, which Subject() gives during
// ReportEvent. A monitor of a higher layer may use the archive and the entry themselves. A
// monitor must outlive every object that holds it; nobody but its creator owns it.
#ifndef KV_STORAGE_MONITOR_H
#define KV_STORAGE_MONITOR_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <cstdint>

#include "kvzip32.h"

class KVArchive;
class KVEntry;
class KVStorage;

// The entry that an event concerns, by its values. Valid only during the ReportEvent call
// of the event.
struct KVMonitorSubject {
  // The name of the entry's storage object; null when the entry has none.
  const char *name;
  // The size of the entry's storage object at the event; -1 when unknown or when the
  // entry has no storage object.
  int64_t size;
  // The entry's compressed size as the entry knows it at the event: -1 while unknown, as
  // for a new member before its data is written.
  int64_t compressedSize;
};

class KVMonitor {
 public:
  // object_start 0, object_size -1, the given mode (KV_TRACK_OBJECTS or KV_TRACK_JOB);
  // job_size, job_done and byte_count 0, ratio -1.
  explicit KVMonitor(int32_t mode = KV_TRACK_OBJECTS);
  KVMonitor(const KVMonitor &) = delete;
  KVMonitor &operator=(const KVMonitor &) = delete;
  virtual ~KVMonitor();

  // A storage object reports its position: byte_count = position - object_start; an
  // object_size of -1 becomes the storage object's size; in KV_TRACK_JOB mode job_done is
  // added to byte_count and ratio is its percentage of job_size, in KV_TRACK_OBJECTS mode
  // ratio is byte_count's percentage of object_size.
  virtual void ReportPosition(int64_t position, KVStorage *storage);
  // An archive announces an event (KV_EVENT_...): `archive` runs the operation, `entry` is
  // the entry concerned or null. The base does nothing.
  virtual void ReportEvent(int32_t event, KVArchive *archive, KVEntry *entry);

  // What archives call: makes `subject` (the entry's values, null without an entry) the
  // current subject, calls ReportEvent(event, archive, entry) and restores the subject
  // before.
  void Announce(int32_t event, KVArchive *archive, KVEntry *entry, const KVMonitorSubject *subject);
  // The subject of the event being announced; null outside Announce, for an event without
  // an entry, or when ReportEvent was called directly.
  const KVMonitorSubject *Subject() const { return subject; }

  // The percentage rule: -1 when `size` is 0 or negative (no percentage); count * 100 / size
  // below a size of 1,000,000; count / (size / 100) from there on. Division truncates toward
  // zero; a result past the 32-bit range (a count far beyond the size) is cut to it.
  static int32_t Percentage(int64_t count, int64_t size);

  // Sizes and counts in bytes, 64-bit like every size and position of the library.
  int64_t job_size;
  int64_t job_done;
  int64_t object_size;
  int64_t object_start;
  int64_t byte_count;
  int32_t ratio;
  int32_t mode;

 private:
  const KVMonitorSubject *subject = nullptr;
};

#endif  // KV_STORAGE_MONITOR_H
