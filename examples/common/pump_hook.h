// KVQtPumpHook: lets the library's message pump run the Qt event loop.
//
// While the library works (a KVCreate call, a directory read) it calls the platform pump after
// every buffer; with this hook installed, that pump handles every Qt event already waiting
// (repaints, clicks, timers) and returns at once when none waits.
//
// Each program's main window holds one as its first member, so that the hook is installed
// before the window first calls the library and removed after its last call, in the program
// and in the tests that make the window alike.
#ifndef KVQT_PUMP_HOOK_H
#define KVQT_PUMP_HOOK_H

#include "kvplatform.h"

class KVQtPumpHook {
 public:
  // Installs the hook for the calling thread, remembering the hook it replaces.
  // REQUIRES: a QCoreApplication exists for as long as the hook is installed.
  KVQtPumpHook();
  // Puts back the hook that was installed before.
  ~KVQtPumpHook();
  KVQtPumpHook(const KVQtPumpHook &) = delete;
  KVQtPumpHook &operator=(const KVQtPumpHook &) = delete;

  // How many times the library has pumped through this hook.
  long PumpCount() const { return pumpCount; }

  // The hook installed for the calling thread when it is a KVQtPumpHook, else null.
  static const KVQtPumpHook *Current();

 private:
  static void Pump(void *context);

  PlatPumpHook previousHook;
  void *previousContext;
  long pumpCount = 0;
};

#endif  // KVQT_PUMP_HOOK_H
