// form1.h - vbzipdir's main window: the program folder's ZIP files, the names of the chosen
// archive's entries, the fields of the picked entry, and the buttons that read the archive,
// copy comment edits into the records and write the directory back.
//
// Comment edits reach the records only through Update File Comment and Update ZIP Comment,
// and the archive only through Write Directory. While a directory read or write runs (the
// library pumps the window's events) no button is disabled, but Read Archive, a double click
// on a file and Write Directory wait for nothing and do nothing, and a close is carried out
// only once the call has returned: the running call keeps its archive and the library.
#ifndef VBZIPDIR_FORM1_H
#define VBZIPDIR_FORM1_H

#include "dir_entries.h"
#include "record_form.h"

class KVQtFileList;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vbzipdir {

class Form1 : public recordclients::RecordForm {
  Q_OBJECT

 public:
  explicit Form1(const QString &programFolder, QWidget *parent = nullptr);
  ~Form1() override;

  KVQtFileList *File1() const { return file1; }
  QListWidget *Contents() const { return contents; }
  QPushButton *Command1() const { return command1; }
  QPushButton *About() const { return about; }
  QPushButton *Exit() const { return exitButton; }
  QPushButton *UpdateFileComment() const { return updateFileComment; }
  QPushButton *UpdateZipComment() const { return updateZipComment; }
  QPushButton *WriteDirectory() const { return writeDirectory; }
  QLineEdit *FileName() const { return fileName; }
  QLineEdit *Comment() const { return comment; }
  QLineEdit *Size() const { return sizeBox; }
  QLineEdit *CompressedSize() const { return compressedSize; }
  QLineEdit *Crc() const { return crc; }
  QLineEdit *DateStamp() const { return dateStamp; }
  QLineEdit *TimeStamp() const { return timeStamp; }
  QLineEdit *ArchiveComment() const { return archiveComment; }
  QCheckBox *ReadOnly() const { return readOnly; }
  QCheckBox *Archive() const { return archive; }
  QCheckBox *System() const { return system; }
  QCheckBox *Hidden() const { return hidden; }
  QCheckBox *Directory() const { return directory; }
  QLineEdit *Level() const { return level; }
  recordclients::DirEntries &Entries() { return dirEntries; }

  static const QStringList &AboutPieces();

 protected:
  void Unload() override;

 private:
  void Load();
  void Command1Click();
  void ContentsClick();
  void UpdateFileCommentClick();
  void UpdateZipCommentClick();
  void WriteDirectoryClick();
  void Layout();

  KVQtFileList *file1;
  QListWidget *contents;
  QPushButton *command1;
  QPushButton *about;
  QPushButton *exitButton;
  QPushButton *updateFileComment;
  QPushButton *updateZipComment;
  QPushButton *writeDirectory;
  QLineEdit *fileName;
  QLineEdit *comment;
  QLineEdit *sizeBox;
  QLineEdit *compressedSize;
  QLineEdit *crc;
  QLineEdit *dateStamp;
  QLineEdit *timeStamp;
  QLineEdit *archiveComment;
  QCheckBox *readOnly;
  QCheckBox *archive;
  QCheckBox *system;
  QCheckBox *hidden;
  QCheckBox *directory;
  QLineEdit *level;

  recordclients::DirEntries dirEntries;
};

}  // namespace vbzipdir

#endif  // VBZIPDIR_FORM1_H
