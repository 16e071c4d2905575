// zipview: shows the central directory of a ZIP file of the current folder, lets the user
// change the archive comment and the entry comments, and writes the directory back.
#include <QApplication>

#include "about_form.h"
#include "form1.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  zipview::AboutForm about;
  zipview::Form1 form(&about);
  form.show();
  return app.exec();
}
