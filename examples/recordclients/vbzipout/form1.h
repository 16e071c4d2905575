// form1.h - the main window of vbzipout.
//
// File1 lists the program folder's ZIP files; picking one reads its directory into the
// DirEntries array that Form1 holds (the closing record keeps the archive object) and lists
// the entries in List1, line i for record i. Extract and Delete set each record's Mark from
// the extended selection of List1 and hand the array to ExtractMarked (stored paths kept,
// below the current folder) or DeleteMarked, with the hidden JobProgress box as the job
// window that feeds the panel SSPanel1; Delete then picks the file again, so List1 shows what
// is left. Status results are not shown.
//
// While an extraction or a deletion runs the library delivers window events: the running
// operation's button is disabled and the other operation does nothing; a file picked then is
// read once the call has returned (the archive in use is never freed under it), and a close
// asked for then happens when the call has returned.
#ifndef VBZIPOUT_FORM1_H
#define VBZIPOUT_FORM1_H

#include <QString>
#include <QStringList>

#include <string>

#include "dir_entries.h"
#include "record_form.h"

class KVQtFileList;
class KVQtProgressPanel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace recordclients {
class ProgressBox;
}

namespace vbzipout {

// The About window's text pieces, in order.
QStringList AboutPieces();

class Form1 : public recordclients::RecordForm {
  Q_OBJECT

 public:
  explicit Form1(const QString &programFolder, QWidget *parent = nullptr);
  ~Form1() override;

  // The handlers, as the controls run them.
  void PickFile();      // File1, Click
  void ExtractClick();  // Extract, Click
  void DeleteClick();   // Delete, Click
  void About();         // About, Click
  void ExitProgram();   // Command1 ("Exit"), Click

  recordclients::DirEntries &Entries() { return entries; }
  KVQtFileList *File1() const { return file1; }
  QListWidget *List1() const { return list1; }
  KVQtProgressPanel *Panel() const { return panel; }
  QLineEdit *JobProgress() const { return jobProgress; }
  QPushButton *ExtractButton() const { return extractButton; }
  QPushButton *DeleteButton() const { return deleteButton; }
  QPushButton *AboutButton() const { return aboutButton; }
  QPushButton *ExitButton() const { return exitButton; }

 signals:
  // Emitted just before ExtractMarked or DeleteMarked is called, once the marks are set.
  void Marked();

 protected:
  void closeEvent(QCloseEvent *event) override;
  void Unload() override;

 private:
  // Marks from the selection: record i is marked when line i of List1 is selected.
  void MarkFromSelection();
  // After a call: what was asked for while it ran.
  void CatchUp();

  recordclients::DirEntries entries;
  KVQtFileList *file1 = nullptr;
  QListWidget *list1 = nullptr;
  KVQtProgressPanel *panel = nullptr;
  QLineEdit *jobProgress = nullptr;
  QPushButton *extractButton = nullptr;
  QPushButton *deleteButton = nullptr;
  QPushButton *aboutButton = nullptr;
  QPushButton *exitButton = nullptr;
  recordclients::ProgressBox *progressBox = nullptr;
  bool working = false;
  bool pickPending = false;
};

}  // namespace vbzipout

#endif  // VBZIPOUT_FORM1_H
