// vbzipadd: Form1 on the program's own folder; the program ends when the window closes.
#include <QApplication>

#include "form1.h"
#include "kvplatform.h"

int main(int argc, char **argv) {
  QApplication application(argc, argv);
  vbzipadd::Form1 form(QString::fromLocal8Bit(PlatProgramFolder()));
  form.show();
  return application.exec();
}
