// default_monitor.h - the library's static default monitor.
//
// One KVMonitor in KV_TRACK_OBJECTS mode, constructed when the library is loaded and
// destroyed when it is unloaded. It computes its ratio and shows nothing. Entry lists made
// without a monitor use it; it is never deleted by them.
#ifndef KV_KITS_DEFAULT_MONITOR_H
#define KV_KITS_DEFAULT_MONITOR_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include "storage/monitor.h"

// The default monitor; never null. Owned by the library.
KVMonitor *KVGetDefaultMonitor();

#endif  // KV_KITS_DEFAULT_MONITOR_H
