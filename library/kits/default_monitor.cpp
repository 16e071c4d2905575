// default_monitor.cpp - the static monitor of lists made without one.
#include "kits/default_monitor.h"

namespace {

// Constructed when the library is loaded, destroyed when it is unloaded.
KVMonitor defaultMonitor(KV_TRACK_OBJECTS);

}  // namespace

KVMonitor *KVGetDefaultMonitor() { return &defaultMonitor; }
