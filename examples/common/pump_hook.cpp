#include "pump_hook.h"

#include <QCoreApplication>

KVQtPumpHook::KVQtPumpHook() {
  previousHook = PlatGetPumpHook(&previousContext);
  PlatSetPumpHook(&KVQtPumpHook::Pump, this);
}

KVQtPumpHook::~KVQtPumpHook() { PlatSetPumpHook(previousHook, previousContext); }

const KVQtPumpHook *KVQtPumpHook::Current() {
  void *context = nullptr;
  if (PlatGetPumpHook(&context) != &KVQtPumpHook::Pump) return nullptr;
  return static_cast<const KVQtPumpHook *>(context);
}

void KVQtPumpHook::Pump(void *context) {
  KVQtPumpHook *self = static_cast<KVQtPumpHook *>(context);
  ++self->pumpCount;
  // Only what already waits: processEvents never blocks, so a busy library call keeps going.
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}
