// vbzipdir: shows the directory of a ZIP file of the program's folder through directory
// records, lets the user replace entry comments and the archive comment, and writes the
// directory back.
#include <QApplication>
#include <QString>

#include "form1.h"
#include "kvplatform.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  vbzipdir::Form1 form(QString::fromLocal8Bit(PlatProgramFolder()));
  form.show();
  return app.exec();
}
