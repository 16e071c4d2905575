// mfczip: runs the main dialog modally in the current folder; when it ends, so does the
// program.
#include <QApplication>

#include "mfczip_dialog.h"

int main(int argc, char **argv) {
  QApplication application(argc, argv);
  MfcZipDialog dialog;
  dialog.exec();
  return 0;
}
