// form1.h - zipview's main window: the ZIP files of the current folder, the entries of the
// chosen one, every stored field of the chosen entry, and the comments to edit and write back.
#ifndef ZIPVIEW_FORM1_H
#define ZIPVIEW_FORM1_H

#include <QByteArray>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "zip_directory.h"

class KVQtFileList;
class KVQtPumpHook;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zipview {

class AboutForm;

// The four lines Button1Click puts into the About window.
QString AboutText();

class Form1 : public QWidget {
  Q_OBJECT

 public:
  // `about` is the About window, made with the main window and kept as long as it lives.
  explicit Form1(AboutForm *about, QWidget *parent = nullptr);
  // Frees the array still held; nothing is written.
  ~Form1() override;

  // Program state, for tests: the current array (null when none), its entry count, and
  // whether a directory read or write is under way.
  DirArray CurrentArray() const { return dirArray; }
  int32_t CurrentCount() const { return dirCount; }
  bool IsBusy() const { return busy; }

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  void FormCreate();
  void ArchiveListBoxChange();
  void ArchiveContentsClick();
  void CommentChange(const QString &text);
  void ArchiveCommentChange(const QString &text);
  void WriteDirClick();
  void ExitClick();
  void Button1Click();

  void Layout();
  int32_t SelectedEntry() const;

  // First, so that it is installed before and removed after every call of the library.
  std::unique_ptr<KVQtPumpHook> pumpHook;
  AboutForm *about;
  QLabel *label1;
  QLabel *label2;
  QLabel *label3;
  KVQtFileList *archiveListBox;
  QListWidget *archiveContents;
  QPushButton *writeDir;
  QPushButton *exitButton;
  QPushButton *button1;
  QLineEdit *comment;
  QLineEdit *size;
  QLineEdit *compressedSize;
  QLineEdit *compressedPosition;
  QLineEdit *crc;
  QLineEdit *date;
  QLineEdit *time;
  QLineEdit *level;
  QCheckBox *r;
  QCheckBox *a;
  QCheckBox *s;
  QCheckBox *h;
  QCheckBox *d;
  QLineEdit *archiveComment;

  DirArray dirArray = nullptr;
  int32_t dirCount = 0;
  bool busy = false;
  // The file whose directory the array holds, for the message of a failed write.
  QByteArray arrayFile;
};

}  // namespace zipview

#endif
