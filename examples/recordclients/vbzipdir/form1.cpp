/*
 * Shows and edits one archive's directory through a single set of records, dirEntries, which the
 * handlers share. Command1Click fills the records and lists their names, ContentsClick copies the
 * picked record into the boxes, the two update handlers copy comment text back into the records,
 * and WriteDirectoryClick hands the records over to be written. A row of Contents serves as the
 * index into dirEntries, so the list must keep the order of the records. The read and write
 * handlers leave at once when Busy() reports a running call, and end with CloseIfDeferred.
 */
#include "form1.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_metrics.h"
#include "file_list.h"
#include "formats.h"
#include "name_text.h"
#include "record_library.h"

namespace vbzipdir {

using namespace recordclients;

namespace {

// In the three helpers the parent owns the new control, so nothing here deletes it. The object
// name is the control's name, apart from the text shown.
QPushButton *Button(const char *name, const char *text, QWidget *parent) {
  auto *button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::fromUtf8(name));
  return button;
}

QLineEdit *Box(const char *name, const char *text, QWidget *parent) {
  auto *box = new QLineEdit(QString::fromUtf8(text), parent);
  box->setObjectName(QString::fromUtf8(name));
  return box;
}

// The name serves as the label too, so changing one changes the other.
QCheckBox *Check(const char *name, QWidget *parent) {
  auto *check = new QCheckBox(QString::fromUtf8(name), parent);
  check->setObjectName(QString::fromUtf8(name));
  return check;
}

// The index of the selected line, as a list box's ListIndex: -1 when none is selected.
int32_t SelectedIndex(const QListWidget *list) {
  const QList<QListWidgetItem *> selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->row(selected.first());
}

}  // namespace

// Each piece after the first begins with a blank, so the pieces read as one paragraph when joined
// without a separator. The list is built once and shared by reference.
const QStringList &Form1::AboutPieces() {
  static const QStringList pieces{
      QStringLiteral("VBZIPDIR demonstrates the simplified interface.  Double click on a"),
      QStringLiteral(" zip file to display its contents.  Selecting individual"),
      QStringLiteral(" files shows the file's attributes.  You can change the"),
      QStringLiteral(" file and archive comments by inputing a new comment and"),
      QStringLiteral(" pressing the Update File/ZIP Comment button, then pressing"),
      QStringLiteral(" Write Directory.")};
  return pieces;
}

Form1::Form1(const QString &programFolder, QWidget *parent) : RecordForm(programFolder, parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("vbzipdir"));
  setFont(KVQtDialogMetrics::DesignFont(QStringLiteral("MS Sans Serif"), 8));

  file1 = new KVQtFileList(this);
  file1->setObjectName(QStringLiteral("File1"));
  contents = new QListWidget(this);
  contents->setObjectName(QStringLiteral("Contents"));
  command1 = Button("Command1", "Read Archive", this);
  about = Button("About", "About", this);
  exitButton = Button("Exit", "Exit", this);
  updateFileComment = Button("UpdateFileComment", "Update File Comment", this);
  updateZipComment = Button("UpdateZipComment", "Update ZIP Comment", this);
  writeDirectory = Button("WriteDirectory", "Write Directory", this);
  fileName = Box("FileName", "Text1", this);
  comment = Box("Comment", "Comment", this);
  sizeBox = Box("Size", "Size", this);
  compressedSize = Box("CompressedSize", "CompressedSize", this);
  crc = Box("crc", "crc", this);
  dateStamp = Box("DateStamp", "DateStamp", this);
  timeStamp = Box("TimeStamp", "TimeStamp", this);
  archiveComment = Box("ArchiveComment", "Archive Comment", this);
  readOnly = Check("ReadOnly", this);
  archive = Check("Archive", this);
  system = Check("System", this);
  hidden = Check("Hidden", this);
  directory = Check("Directory", this);
  level = Box("Level", "Level", this);
  // Layout uses all the controls, and their pointers have no initial value, so they must all be
  // created above this call.
  Layout();

  connect(command1, &QPushButton::clicked, this, &Form1::Command1Click);
  connect(file1, &QListWidget::itemDoubleClicked, this, &Form1::Command1Click);
  // The signal follows the selection and not the mouse, so moving through the list with the
  // keyboard fills the boxes as well.
  connect(contents, &QListWidget::itemSelectionChanged, this, &Form1::ContentsClick);
  connect(updateFileComment, &QPushButton::clicked, this, &Form1::UpdateFileCommentClick);
  connect(updateZipComment, &QPushButton::clicked, this, &Form1::UpdateZipCommentClick);
  connect(writeDirectory, &QPushButton::clicked, this, &Form1::WriteDirectoryClick);
  connect(exitButton, &QPushButton::clicked, this, &Form1::UnloadAndEnd);
  connect(about, &QPushButton::clicked, this, [this] { ShowAbout(AboutPieces()); });

  // 7260 x 4665 twips.
  setFixedSize(KVQtDialogMetrics::TwipsToPixels(7260), KVQtDialogMetrics::TwipsToPixels(4665));
  Load();
}

// The call belongs in this destructor: in the base class's one a virtual call would no longer
// reach Form1::Unload, and dirEntries would already be gone.
Form1::~Form1() { UnloadOnce(); }

// File1 and Contents side by side at the top left, the six buttons in two columns at the top
// right, the field boxes below in three columns.
void Form1::Layout() {
  auto *buttons = new QGridLayout;
  buttons->addWidget(command1, 0, 0);
  buttons->addWidget(about, 1, 0);
  buttons->addWidget(exitButton, 2, 0);
  buttons->addWidget(updateFileComment, 0, 1);
  buttons->addWidget(updateZipComment, 1, 1);
  buttons->addWidget(writeDirectory, 2, 1);
  // The empty fourth row takes the spare height, which keeps the buttons together at the top.
  buttons->setRowStretch(3, 1);

  auto *top = new QHBoxLayout;
  top->addWidget(file1, 2);
  top->addWidget(contents, 3);
  top->addLayout(buttons, 0);

  auto *first = new QVBoxLayout;
  for (QWidget *w : {fileName, comment, sizeBox, compressedSize, crc}) first->addWidget(w);
  first->addStretch(1);
  auto *second = new QVBoxLayout;
  for (QWidget *w : {dateStamp, timeStamp, archiveComment}) second->addWidget(w);
  second->addStretch(1);
  auto *third = new QVBoxLayout;
  third->setSpacing(0);
  third->addWidget(level);
  for (QWidget *w : {readOnly, archive, system, hidden, directory}) third->addWidget(w);
  third->addStretch(1);

  auto *fields = new QHBoxLayout;
  fields->addLayout(first, 1);
  fields->addLayout(second, 1);
  fields->addLayout(third, 1);

  auto *whole = new QVBoxLayout(this);
  whole->setContentsMargins(6, 6, 6, 6);
  // Spare height goes to the lists; the field boxes keep the height they ask for.
  whole->addLayout(top, 1);
  whole->addLayout(fields, 0);
}

void Form1::Load() {
  LoadCommon();  // no notice when the library is missing
  file1->SetMask(QStringLiteral("*.zip"));
  file1->SetFolder(QStringLiteral("."));
  dirEntries = DirEntries();
}

// The records are freed before the base class does its own unloading.
void Form1::Unload() {
  FreeZipDirectory(dirEntries);
  RecordForm::Unload();
}

void Form1::Command1Click() {
  // Reading another archive would free the one the running call uses.
  if (Busy()) return;
  // The old archive has to be freed before the same records are filled again. This happens even
  // when no file is picked; Contents then keeps its rows, and ContentsClick checks the row against
  // the records before using it.
  FreeZipDirectory(dirEntries);
  const int32_t row = SelectedIndex(file1);
  if (row >= 0) {
    contents->clear();
    // The count starts at 0, so a read that leaves it alone lists nothing.
    int32_t count = 0, status = 0;
    ReadZipDirectory(dirEntries, file1->NameBytes(row).toStdString(), count, status);
    for (int32_t i = 0; i < count; ++i)
      contents->addItem(KVQtNameText(dirEntries[i].Name));
  }
  archiveComment->setText(QString::fromStdString(dirEntries.Closing().Comment));
  // A close asked for during the read is carried out here, as the last step, when nothing below
  // still needs the records.
  CloseIfDeferred();
}

void Form1::ContentsClick() {
  const int32_t i = SelectedIndex(contents);
  // Leaves the boxes as they are when no row is selected or the row lies beyond the last record.
  if (i < 0 || i > dirEntries.UpperBound()) return;
  const DirEntry &e = dirEntries[i];
  fileName->setText(KVQtNameText(e.Name));
  comment->setText(QString::fromStdString(e.Comment));
  sizeBox->setText(SignedNumber(e.Size));
  compressedSize->setText(SignedNumber(e.CompressedSize));
  crc->setText(CrcText(e.Crc));
  dateStamp->setText(DateText(e.Month, e.Day, e.Year, DateSeparator()));
  timeStamp->setText(TimeText(e.Hour, e.Minute, e.Second, TimeSeparator()));
  // The flags are numbers, and each value other than 0 counts as set.
  readOnly->setChecked(e.ReadOnly != 0);
  archive->setChecked(e.Archive != 0);
  system->setChecked(e.System != 0);
  hidden->setChecked(e.Hidden != 0);
  directory->setChecked(e.Directory != 0);
  level->setText(SignedNumber(e.Level));
}

// Changes the record of the row selected now, in memory only. The text is stored as UTF-8, the
// form in which ContentsClick reads it back.
void Form1::UpdateFileCommentClick() {
  const int32_t i = SelectedIndex(contents);
  if (i < 0 || i > dirEntries.UpperBound()) return;
  dirEntries[i].Comment = comment->text().toStdString();
}

// Needs no selected row, since the archive comment belongs to the closing record. Reading an
// archive again replaces an edit that has not been written.
void Form1::UpdateZipCommentClick() {
  dirEntries.Closing().Comment = archiveComment->text().toStdString();
}

void Form1::WriteDirectoryClick() {
  // Leaving here skips CloseIfDeferred on purpose: the handler whose call is still running gets to
  // it when that call has returned.
  if (Busy()) return;
  // A null handle means that the records belong to no open archive, so there is nothing to write
  // to.
  if (dirEntries.Closing().ArchiveHandle() != nullptr) WriteZipDirectory(dirEntries);
  CloseIfDeferred();
}

}  // namespace vbzipdir
