// monitor_api.cpp - the exported functions of the monitor family (KVMonitor,
// KVSimpleMonitor).
#include "api/api_support.h"
#include "kvzip32.h"
#include "storage/monitor.h"
#include "kits/simple_monitor.h"

using kvapi::Guarded;

extern "C" {

KVAPI KVMonitor *KVCALL newKVSimpleMonitor(PlatWindow *nameWindow, PlatWindow *objectWindow,
                                           PlatWindow *jobWindow) {
  return Guarded<KVMonitor *>(nullptr, [&]() -> KVMonitor * {
    return KVMakeOwned<KVSimpleMonitor>(nameWindow, objectWindow, jobWindow).release();
  });
}

KVAPI void KVCALL deleteKVMonitor(KVMonitor *monitor) { kvapi::Destroy(monitor); }

}  // extern "C"
