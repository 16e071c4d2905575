// MfcZipDialog: the main dialog of mfczip.
//
// Lists the ordinary writable files of the current folder (pattern "*.*", no folders, no
// hidden files) in a sorted list where every click toggles an item. "&Compress" joins the
// selected names with commas and compresses them into "mfc00.zip" in the current folder with
// one KVCreate call; while it runs the button is disabled, the library pumps the window's
// events, and its progress callback shows each file's name, moves the two bars and removes
// the selection of the first item that begins with the file's name (ASCII case ignored). The
// call's result is not shown; a failure is written to standard error so it is not lost.
//
// Controls carry their dialog ids as object names: "1012" current-file edit, "1008" file
// progress, "1007" job progress, "1000" file list, "1004" Compress, "1005" About, "1006" Exit.
#ifndef MFCZIP_DIALOG_H
#define MFCZIP_DIALOG_H

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>

#include "kvzip32.h"

class KVQtFileList;
class KVQtHelpKey;
class KVQtPumpHook;
class KVQtSystemMenu;
class QLineEdit;
class QProgressBar;
class QPushButton;

class MfcZipDialog : public QDialog {
  Q_OBJECT

 public:
  // Builds the dialog and lists the current folder. The first dialog made becomes the main
  // window, through which the progress callback finds its controls.
  explicit MfcZipDialog(QWidget *parent = nullptr);
  ~MfcZipDialog() override;

  // The dialog that the progress callback works on; null when none exists.
  static MfcZipDialog *MainWindow();

  // The comma-separated list of the selected names, in list order, as Compress passes it.
  // A name that holds a blank, comma or tab is put in double quotes, so that it stays one
  // file pattern.
  QString SelectedList() const;
  // The result of the last KVCreate call (0 before the first).
  int32_t LastResult() const { return lastResult; }

  QLineEdit *CurrentFile() const { return currentFile; }
  QProgressBar *FileProgress() const { return fileProgress; }
  QProgressBar *JobProgress() const { return jobProgress; }
  KVQtFileList *FileList() const { return fileList; }
  QPushButton *CompressButton() const { return compressButton; }
  KVQtSystemMenu *SystemMenu() const { return systemMenu; }
  KVQtHelpKey *Help() const { return help; }

 public slots:
  // Command 1004.
  void OnCompress();
  // Command 1005 and the context menu's About entry: the About dialog, modally.
  void OnAbout();
  // Command 1006: ends the dialog's modal run through a posted call.
  void OnExit();

 signals:
  // Emitted as the About dialog opens (tests close it from here).
  void AboutOpened(QDialog *about);

 private:
  static int32_t KVCALL Progress(const char *name, int32_t filePercent, int32_t jobPercent);
  void ShowProgress(const char *name, int32_t filePercent, int32_t jobPercent);

  // First, so that it is installed before and removed after every call of the library.
  std::unique_ptr<KVQtPumpHook> pumpHook;
  QLineEdit *currentFile = nullptr;
  QProgressBar *fileProgress = nullptr;
  QProgressBar *jobProgress = nullptr;
  KVQtFileList *fileList = nullptr;
  QPushButton *compressButton = nullptr;
  KVQtSystemMenu *systemMenu = nullptr;
  KVQtHelpKey *help = nullptr;
  int32_t lastResult = 0;
};

#endif  // MFCZIP_DIALOG_H
