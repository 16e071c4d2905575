// form1.h - vbzipmake's main window: archive name and pattern list, Compress, Exit and About,
// the name of the file being compressed and two progress panels fed by hidden text boxes.
//
// Compress disables Compress and Exit for the length of its KVCreateVB call (About stays
// enabled); a close asked for while the call runs is carried out when it returns (RecordForm).
#ifndef VBZIPMAKE_FORM1_H
#define VBZIPMAKE_FORM1_H

#include "record_form.h"

class KVQtProgressPanel;
class KVQtWindowBinding;
class QLabel;
class QLineEdit;
class QPushButton;

namespace recordclients {
class ProgressBox;
}

namespace vbzipmake {

class Form1 : public recordclients::RecordForm {
  Q_OBJECT

 public:
  explicit Form1(const QString &programFolder, QWidget *parent = nullptr);
  ~Form1() override;

  QLineEdit *ArchiveName() const { return archiveName; }
  QLineEdit *InputFiles() const { return inputFiles; }
  QPushButton *Compress() const { return compress; }
  QPushButton *ExitButton() const { return exitButton; }
  QPushButton *About() const { return about; }
  QLineEdit *TextWindow() const { return textWindow; }
  KVQtProgressPanel *SSPanel1() const { return ssPanel1; }
  KVQtProgressPanel *SSPanel2() const { return ssPanel2; }
  QLineEdit *FileProgressWindow() const { return fileProgressWindow; }
  QLineEdit *JobProgressWindow() const { return jobProgressWindow; }
  // The status of the last KVCreateVB call (not shown; for tests).
  int LastStatus() const { return lastStatus; }

  // The About window's text pieces.
  static const QStringList &AboutPieces();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void Load();
  void CompressClick();
  void ExitButtonClick();
  void TextWindowGotFocus();

  QLabel *label4;
  QLineEdit *archiveName;
  QLabel *label5;
  QLineEdit *inputFiles;
  QPushButton *compress;
  QPushButton *exitButton;
  QPushButton *about;
  QLabel *label1;
  QLineEdit *textWindow;
  QLabel *label2;
  KVQtProgressPanel *ssPanel1;
  QLineEdit *fileProgressWindow;
  QLabel *label3;
  KVQtProgressPanel *ssPanel2;
  QLineEdit *jobProgressWindow;

  KVQtWindowBinding *nameWindow;
  recordclients::ProgressBox *fileProgress;
  recordclients::ProgressBox *jobProgress;
  int lastStatus = 0;
};

}  // namespace vbzipmake

#endif  // VBZIPMAKE_FORM1_H
