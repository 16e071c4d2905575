// MfcZipAboutDialog: "About mfczip", the program icon, its name and version and a notice.
#ifndef MFCZIP_ABOUT_DIALOG_H
#define MFCZIP_ABOUT_DIALOG_H

#include <QDialog>

class MfcZipAboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit MfcZipAboutDialog(QWidget *parent = nullptr);
};

#endif  // MFCZIP_ABOUT_DIALOG_H
