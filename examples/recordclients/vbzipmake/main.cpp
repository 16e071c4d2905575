// vbzipmake: compresses the files that a pattern list names into an archive in one call of
// the simplified interface, with the progress shown while it runs.
#include <QApplication>
#include <QString>

#include "form1.h"
#include "kvplatform.h"
#include "pump_hook.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  // The library pumps the window messages while it compresses.
  KVQtPumpHook pump;
  vbzipmake::Form1 form(QString::fromLocal8Bit(PlatProgramFolder()));
  form.show();
  return app.exec();
}
