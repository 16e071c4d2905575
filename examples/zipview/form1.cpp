/*
 * Shows a ZIP directory held as an array of records and lets its comments be edited. Choosing a
 * file frees the old array, reads a new one and lists its entries; choosing an entry copies its
 * record into the fields. Edits to either comment go straight into the records in memory and reach
 * the file only when the directory is written. A list row is also an array index, with the closing
 * record one past the last row. The busy flag keeps a second read or write from starting while one
 * is running.
 */
#include "form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <string>

#include "about_form.h"
#include "dialog_metrics.h"
#include "file_list.h"
#include "name_text.h"
#include "program_icon.h"
#include "pump_hook.h"
#include "zip_formats.h"

namespace zipview {

namespace {

// A ZIP comment holds at most 65,535 bytes; the edits must not cut a longer text than
// QLineEdit's default allows, or showing a comment would shorten it in the record.
constexpr int kCommentLimit = 65535;

// The starting text doubles as the field's caption until an entry is shown in its place.
QLineEdit *FieldEdit(QWidget *parent, const QString &name, const QString &text) {
  auto *edit = new QLineEdit(text, parent);
  edit->setObjectName(name);
  return edit;
}

QCheckBox *FlagBox(QWidget *parent, const QString &name, const QString &caption) {
  auto *box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  return box;
}

// Plain digits without grouping, whatever the locale: 1234567 shows as 1234567, and a negative
// value keeps its minus sign.
QString Decimal(int32_t value) { return QString::number(value); }

}  // namespace

QString AboutText() {
  return QStringLiteral(
      "ZIPVIEW demos the simplified interface.  Double click\n"
      "on a zip file to display its contents.  Double click on a\n"
      "particular file to display its attributes.  You can change\n"
      "the zip file comment, as well as individual file comments.");
}

// The About window is only borrowed: it is never deleted here, and it must stay alive as long as
// this window can be closed or its About button pressed. The signals are connected after the
// widgets have their starting texts, so those texts never run the comment handlers.
Form1::Form1(AboutForm *aboutForm, QWidget *parent)
    : QWidget(parent), pumpHook(std::make_unique<KVQtPumpHook>()), about(aboutForm) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  setFont(KVQtDialogMetrics::DesignFont(QStringLiteral("MS Sans Serif"), 8));
  KVQtProgramIcon::Apply(this);

  label1 = new QLabel(
      QStringLiteral("Select a ZIP file, then select files to view ZIP information"), this);
  label1->setObjectName(QStringLiteral("Label1"));
  label1->setAlignment(Qt::AlignCenter);
  label1->setWordWrap(true);
  // Copied after setFont above, so the two headings differ from the design font only in weight.
  QFont bold = font();
  bold.setBold(true);
  label2 = new QLabel(QStringLiteral("ZIP Files"), this);
  label2->setObjectName(QStringLiteral("Label2"));
  label2->setFont(bold);
  label3 = new QLabel(QStringLiteral("Zip Contents"), this);
  label3->setObjectName(QStringLiteral("Label3"));
  label3->setFont(bold);

  archiveListBox = new KVQtFileList(this);
  archiveListBox->setObjectName(QStringLiteral("ArchiveListBox"));
  archiveListBox->SetSelection(KVQtFileList::Single);
  archiveListBox->SetMask(QStringLiteral("*.zip"));
  archiveContents = new QListWidget(this);
  archiveContents->setObjectName(QStringLiteral("ArchiveContents"));

  writeDir = new QPushButton(QStringLiteral("Write Directory"), this);
  writeDir->setObjectName(QStringLiteral("WriteDir"));
  exitButton = new QPushButton(QStringLiteral("Exit"), this);
  exitButton->setObjectName(QStringLiteral("Exit"));
  button1 = new QPushButton(QStringLiteral("About"), this);
  button1->setObjectName(QStringLiteral("Button1"));

  comment = FieldEdit(this, QStringLiteral("Comment"), QStringLiteral("Comment"));
  comment->setMaxLength(kCommentLimit);
  size = FieldEdit(this, QStringLiteral("Size"), QStringLiteral("Size"));
  compressedSize =
      FieldEdit(this, QStringLiteral("CompressedSize"), QStringLiteral("Compressed Size"));
  compressedPosition = FieldEdit(this, QStringLiteral("CompressedPosition"),
                                 QStringLiteral("Compressed Position"));
  crc = FieldEdit(this, QStringLiteral("Crc"), QStringLiteral("Crc"));
  date = FieldEdit(this, QStringLiteral("Date"), QStringLiteral("Date"));
  time = FieldEdit(this, QStringLiteral("Time"), QStringLiteral("Time"));
  level = FieldEdit(this, QStringLiteral("Level"), QStringLiteral("Level"));
  r = FlagBox(this, QStringLiteral("r"), QStringLiteral("Read Only"));
  a = FlagBox(this, QStringLiteral("a"), QStringLiteral("Archive"));
  s = FlagBox(this, QStringLiteral("s"), QStringLiteral("System"));
  h = FlagBox(this, QStringLiteral("h"), QStringLiteral("Hidden"));
  d = FlagBox(this, QStringLiteral("d"), QStringLiteral("Directory"));
  archiveComment =
      FieldEdit(this, QStringLiteral("ArchiveComment"), QStringLiteral("Archive Comment"));
  archiveComment->setMaxLength(kCommentLimit);

  // The field boxes only display: they say which field they show when hovered, and
  // nothing typed or ticked there could reach the archive, so they take no input.
  for (QLineEdit *field : {size, compressedSize, compressedPosition, crc, date, time, level}) {
    // The text is still the caption here; later the field holds an entry's value, and the tooltip
    // is what still names it.
    field->setToolTip(field->text());
    field->setReadOnly(true);
  }
  for (QCheckBox *flag : {r, a, s, h, d}) {
    // Mouse and keyboard are both shut out, yet the box is not disabled, so it is not greyed and
    // setChecked still works from code.
    flag->setAttribute(Qt::WA_TransparentForMouseEvents);
    flag->setFocusPolicy(Qt::NoFocus);
  }
  comment->setToolTip(QStringLiteral("Comment"));
  archiveComment->setToolTip(QStringLiteral("Archive Comment"));

  // Every widget placed by Layout must exist by now, as it adds them by pointer.
  Layout();

  // Both lists react to a change of selection, not to a click, so moving with the arrow keys loads
  // a file or an entry as well.
  connect(archiveListBox, &QListWidget::itemSelectionChanged, this,
          [this] { ArchiveListBoxChange(); });
  connect(archiveContents, &QListWidget::itemSelectionChanged, this,
          [this] { ArchiveContentsClick(); });
  connect(comment, &QLineEdit::textChanged, this, &Form1::CommentChange);
  connect(archiveComment, &QLineEdit::textChanged, this, &Form1::ArchiveCommentChange);
  connect(writeDir, &QPushButton::clicked, this, [this] { WriteDirClick(); });
  connect(exitButton, &QPushButton::clicked, this, [this] { ExitClick(); });
  connect(button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  FormCreate();
}

// Runs before the members are destroyed, so the pump hook is still in place while the library
// deletes the archive. A null array is accepted.
Form1::~Form1() { FreeZipDirectory(dirArray); }

// Three columns: the files, the entries, and the fields beside both. The fields span rows 1 to 3,
// so they reach down past the lists to the button row.
void Form1::Layout() {
  auto *fields = new QGridLayout;
  fields->addWidget(comment, 0, 0, 1, 2);
  fields->addWidget(size, 1, 0);
  fields->addWidget(compressedSize, 1, 1);
  fields->addWidget(compressedPosition, 2, 0);
  fields->addWidget(crc, 2, 1);
  fields->addWidget(date, 3, 0);
  fields->addWidget(time, 3, 1);
  fields->addWidget(level, 4, 0);
  auto *flags = new QGridLayout;
  flags->addWidget(r, 0, 0);
  flags->addWidget(a, 0, 1);
  flags->addWidget(s, 0, 2);
  flags->addWidget(h, 1, 0);
  flags->addWidget(d, 1, 1);
  fields->addLayout(flags, 5, 0, 1, 2);
  // The empty row 6 takes the spare height, which holds the archive comment at the bottom, apart
  // from the fields of the entry.
  fields->setRowStretch(6, 1);
  fields->addWidget(archiveComment, 7, 0, 1, 2);

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(writeDir);
  buttons->addWidget(exitButton);
  buttons->addWidget(button1);

  auto *grid = new QGridLayout(this);
  grid->addWidget(label1, 0, 0, 1, 3);
  grid->addWidget(label2, 1, 0);
  grid->addWidget(label3, 1, 1);
  grid->addWidget(archiveListBox, 2, 0);
  grid->addWidget(archiveContents, 2, 1);
  grid->addLayout(buttons, 3, 0, 1, 2);
  grid->addLayout(fields, 1, 2, 3, 1);
  // Stretches of 2, 3 and 5 share the width in tenths: about 200, 300 and 500 of 1000 pixels, as
  // far as the minimum sizes allow.
  grid->setColumnStretch(0, 2);
  grid->setColumnStretch(1, 3);
  grid->setColumnStretch(2, 5);
  grid->setRowStretch(2, 1);

  resize(589, 307);
}

// Drops the array pointer without freeing it, so it may run only while no array is held, as at the
// end of the constructor.
void Form1::FormCreate() {
  dirArray = nullptr;
  busy = false;
}

// Returns the row of the selected entry, or -1 when none is selected. Callers also check it
// against dirCount, because index dirCount is the closing record and not an entry.
int32_t Form1::SelectedEntry() const {
  const QList<QListWidgetItem *> items = archiveContents->selectedItems();
  return items.isEmpty() ? -1 : static_cast<int32_t>(archiveContents->row(items.first()));
}

// Replaces the held directory by that of the selected file. With nothing selected it only empties
// the entry list, and the array stays as it was.
void Form1::ArchiveListBoxChange() {
  if (busy)
    return;
  archiveContents->clear();
  const QList<QListWidgetItem *> selected = archiveListBox->selectedItems();
  if (selected.isEmpty())
    return;
  const int row = archiveListBox->row(selected.first());
  busy = true;
  // The old array goes before the read, so after a failed read no directory is held and the
  // comment and write handlers do nothing.
  if (dirArray) {
    FreeZipDirectory(dirArray);
    dirArray = nullptr;
  }
  const QByteArray name = archiveListBox->NameBytes(row);
  int32_t status = 0;
  // While the library reads it pumps the window messages, so clicks arrive in here; the
  // array stays null until the read is over, which keeps the comment handlers away from it.
  DirArray array =
      ReadZipDirectory(std::string(name.constData(), static_cast<size_t>(name.size())),
                       dirCount, status);
  dirArray = array;
  arrayFile = name;
  // The rows must start at 0 again, since row i stands for dirArray[i].
  archiveContents->clear();
  if (dirArray && status == 0) {
    for (int32_t i = 0; i < dirCount; ++i)
      archiveContents->addItem(KVQtNameText(dirArray[i]->GetName()));
  }
  // Index dirCount is the closing record, which carries the archive's comment. If the text differs
  // from the one shown, setText runs ArchiveCommentChange, which busy does not stop; dirArray is
  // already the new array, so the text lands in the record it came from.
  if (dirArray)
    archiveComment->setText(BytesToText(dirArray[dirCount]->GetComment()));
  busy = false;
}

// Copies the selected record into the fields. Without an array or a selection the fields keep what
// they show.
void Form1::ArchiveContentsClick() {
  const int32_t i = SelectedEntry();
  if (!dirArray || i < 0 || i >= dirCount)
    return;
  const EntryObject &entry = *dirArray[i];
  const ::KVZipDirEntry &record = entry.Record();
  // The comment goes first: its change handler stores into the selected record, which is
  // already the one shown.
  comment->setText(BytesToText(entry.GetComment()));
  compressedSize->setText(Decimal(record.CompressedSize));
  size->setText(Decimal(record.Size));
  compressedPosition->setText(Decimal(record.CompressedPosition));
  crc->setText(QString::fromStdString(FormatCrc(record.Crc)));
  date->setText(QString::fromStdString(FormatDate(record.Month, record.Day, record.Year)));
  time->setText(QString::fromStdString(FormatTime(record.Hour, record.Minute, record.Second)));
  // The flags are stored as 0 or 0xFF, so they are compared with zero and not with 1.
  r->setChecked(record.ReadOnly != 0);
  a->setChecked(record.Archive != 0);
  s->setChecked(record.System != 0);
  h->setChecked(record.Hidden != 0);
  d->setChecked(record.Directory != 0);
  level->setText(Decimal(record.Level));
}

// Runs for typing and also when ArchiveContentsClick sets the text. The record gets the new
// comment at each change; the file does not change until WriteDirClick.
void Form1::CommentChange(const QString &text) {
  const int32_t i = SelectedEntry();
  if (!dirArray || i < 0 || i >= dirCount)
    return;
  EntryObject &entry = *dirArray[i];
  entry.SetComment(TextToBytes(text, entry.GetComment()));
}

// Finds the closing record by its mark, not through dirCount, just as the writing and freeing
// functions do.
void Form1::ArchiveCommentChange(const QString &text) {
  if (!dirArray)
    return;
  EntryObject &closing = *dirArray[ClosingIndex(dirArray)];
  closing.SetComment(TextToBytes(text, closing.GetComment()));
}

void Form1::WriteDirClick() {
  if (busy || !dirArray)
    return;
  // While busy is set, choosing another file is ignored, so the array cannot be freed during the
  // write. The array is kept afterwards and can be edited and written again.
  busy = true;
  const int32_t status = WriteZipDirectory(dirArray);
  busy = false;
  // The window stays silent, but a directory that was not written must not go unnoticed.
  if (status < 0)
    std::fprintf(stderr, "zipview: the directory of %s was not written: status %d\n",
                 arrayFile.constData(), static_cast<int>(status));
}

// Takes the same path as closing the window by its frame, through closeEvent.
void Form1::ExitClick() { close(); }

// The About window is a window of its own: it goes with the main window, so that no window is
// left open and the program ends.
void Form1::closeEvent(QCloseEvent *event) {
  about->hide();
  QWidget::closeEvent(event);
}

// The text is a little over 200 characters, so the 512 limit of SetMemoText does not cut it. When
// the window is already open, show changes nothing, and raise and activateWindow bring it to the
// front.
void Form1::Button1Click() {
  about->SetMemoText(AboutText());
  about->show();
  about->raise();
  about->activateWindow();
}

}  // namespace zipview
