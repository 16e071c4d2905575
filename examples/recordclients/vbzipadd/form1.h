// form1.h - the main window of vbzipadd.
//
// File1 lists the program folder's ZIP files; a double click lists the picked archive's
// entries in List1 (through a DirEntries array of the handler's own, freed at once, so no
// archive object outlives the listing). File2 lists the files of the folder that was current
// when the window was made, with extended selection. Append Files joins the selected names of
// File2, each after one blank, and appends them to the picked archive with one KVAppendVB call:
// the Filename box is the name window, and the hidden Progress box is the object window (Track
// Objects) or the job window (Track Job); it feeds the panel SSPanel1. Then List1 is listed
// again. Status results are not shown.
//
// While KVAppendVB runs the library delivers window events: Append Files is disabled, a
// listing asked for then is left out (the listing after the append shows the archive), and a
// close asked for then happens when the call has returned.
#ifndef VBZIPADD_FORM1_H
#define VBZIPADD_FORM1_H

#include <QString>
#include <QStringList>

#include <string>

#include "record_form.h"

class KVQtFileList;
class KVQtProgressPanel;
class KVQtWindowBinding;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace recordclients {
class ProgressBox;
}

namespace vbzipadd {

// The About window's text pieces, in order.
QStringList AboutPieces();

class Form1 : public recordclients::RecordForm {
  Q_OBJECT

 public:
  explicit Form1(const QString &programFolder, QWidget *parent = nullptr);
  ~Form1() override;

  // The pattern list Append Files passes: each selected name of File2, in list order,
  // after one blank. A name that holds a blank, comma or tab is put in double quotes, so that
  // it stays one file pattern.
  std::string SelectedNames() const;
  // The file name of File1's selected item; empty when none is selected.
  std::string ArchiveName() const;

  // The handlers, as the controls run them.
  void ListArchive();  // File1, double click
  void AppendFiles();  // AppendFiles, Click
  void About();        // About, Click
  void ExitProgram();  // Exit, Click

  KVQtFileList *File1() const { return file1; }
  QListWidget *List1() const { return list1; }
  KVQtFileList *File2() const { return file2; }
  QPushButton *AppendButton() const { return appendButton; }
  QPushButton *AboutButton() const { return aboutButton; }
  QPushButton *ExitButton() const { return exitButton; }
  QRadioButton *TrackObjects() const { return trackObjects; }
  QRadioButton *TrackJob() const { return trackJob; }
  QLineEdit *Filename() const { return filename; }
  QLineEdit *Progress() const { return progress; }
  KVQtProgressPanel *Panel() const { return panel; }

 signals:
  // Emitted just before KVAppendVB is called, with the archive and the pattern list.
  void Appending(const QString &archive, const QByteArray &names);

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  KVQtFileList *file1 = nullptr;
  QListWidget *list1 = nullptr;
  KVQtFileList *file2 = nullptr;
  QPushButton *appendButton = nullptr;
  QPushButton *aboutButton = nullptr;
  QPushButton *exitButton = nullptr;
  QRadioButton *trackObjects = nullptr;
  QRadioButton *trackJob = nullptr;
  QLineEdit *filename = nullptr;
  QLineEdit *progress = nullptr;
  KVQtProgressPanel *panel = nullptr;
  KVQtWindowBinding *nameWindow = nullptr;
  recordclients::ProgressBox *progressBox = nullptr;
  bool appending = false;
};

}  // namespace vbzipadd

#endif  // VBZIPADD_FORM1_H
