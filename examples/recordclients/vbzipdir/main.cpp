// vbzipdir: shows the directory of a ZIP file of the program's folder through directory
// records, lets the user replace entry comments and the archive comment, and writes the
// directory back.
#include <QApplication>
#include <QString>

#include "form1.h"
#include "kvplatform.h"
#include "pump_hook.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  // The library pumps the window messages while it reads or writes a directory.
  KVQtPumpHook pump;
  vbzipdir::Form1 form(QString::fromLocal8Bit(PlatProgramFolder()));
  form.show();
  return app.exec();
}
