// vbzipmake: compresses the files that a pattern list names into an archive in one call of
// the simplified interface, with the progress shown while it runs.
#include <QApplication>
#include <QString>

#include "form1.h"
#include "kvplatform.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  vbzipmake::Form1 form(QString::fromLocal8Bit(PlatProgramFolder()));
  form.show();
  return app.exec();
}
