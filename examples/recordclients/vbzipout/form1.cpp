/*
 * Reads the directory of a picked ZIP file, lists its entries and extracts or deletes the selected
 * ones. The entries array is the shared state: its closing record has a nonzero CompressedSize
 * while an archive object is held, and the button handlers turn the list selection into marks
 * before they pass the array to the library. Window events arrive during those calls, so the
 * working flag turns away a second operation, while a pick or a close is remembered until CatchUp.
 * The archive object has to be freed before the library is unloaded.
 */
#include "form1.h"

#include <QCloseEvent>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "dialog_metrics.h"
#include "file_list.h"
#include "progress_box.h"
#include "progress_panel.h"
#include "record_library.h"

namespace vbzipout {

namespace {

// The design's positions, in pixels (15 twips each) of a 3750 x 4785 twip window.
constexpr int kWidth = 3750 / 15;
// Both divisions are exact and give a window of 250 by 319 pixels.
constexpr int kHeight = 4785 / 15;

}  // namespace

// The later pieces begin with their own space, so they join into running text with nothing put
// between them.
QStringList AboutPieces() {
  return {
      QStringLiteral("VBZIPOUT demonstrates the simplified interface.  Double click on a"),
      QStringLiteral(" zip file to display its contents.  You can either"),
      QStringLiteral(" extract or delete the file from the archive."),
  };
}

Form1::Form1(const QString &programFolder, QWidget *parent)
    : RecordForm(programFolder, parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("vbzipout"));
  setFont(KVQtDialogMetrics::DesignFont(QStringLiteral("MS Sans Serif"), 8));
  setFixedSize(kWidth, kHeight);

  file1 = new KVQtFileList(this);
  file1->setObjectName(QStringLiteral("File1"));
  file1->SetSelection(KVQtFileList::Single);
  file1->setGeometry(8, 8, 113, 196);

  list1 = new QListWidget(this);
  list1->setObjectName(QStringLiteral("List1"));
  list1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list1->setGeometry(129, 8, 113, 196);

  panel = new KVQtProgressPanel(this);
  panel->setObjectName(QStringLiteral("SSPanel1"));
  panel->SetCaption(QStringLiteral("SSPanel1"));
  panel->setGeometry(8, 212, 234, 28);

  jobProgress = new QLineEdit(QStringLiteral("Job Progress -I'm invisible, dude"), this);
  jobProgress->setObjectName(QStringLiteral("JobProgress"));
  jobProgress->setGeometry(8, 240, 234, 4);
  progressBox = new recordclients::ProgressBox(jobProgress, panel, this);

  extractButton = new QPushButton(QStringLiteral("Extract"), this);
  extractButton->setObjectName(QStringLiteral("Extract"));
  extractButton->setGeometry(8, 248, 113, 27);
  deleteButton = new QPushButton(QStringLiteral("Delete"), this);
  deleteButton->setObjectName(QStringLiteral("Delete"));
  deleteButton->setGeometry(129, 248, 113, 27);
  aboutButton = new QPushButton(QStringLiteral("About"), this);
  aboutButton->setObjectName(QStringLiteral("About"));
  aboutButton->setGeometry(8, 283, 113, 27);
  exitButton = new QPushButton(QStringLiteral("Exit"), this);
  exitButton->setObjectName(QStringLiteral("Command1"));
  exitButton->setGeometry(129, 283, 113, 27);

  // The clicked item is dropped because PickFile reads the selection itself, which lets CatchUp
  // run it again without a click.
  connect(file1, &QListWidget::itemClicked, this, [this] { PickFile(); });
  connect(extractButton, &QPushButton::clicked, this, &Form1::ExtractClick);
  connect(deleteButton, &QPushButton::clicked, this, &Form1::DeleteClick);
  connect(aboutButton, &QPushButton::clicked, this, &Form1::About);
  connect(exitButton, &QPushButton::clicked, this, &Form1::ExitProgram);

  // Load, in the design's order: the list first, then the current folder and the library.
  file1->SetMask(QStringLiteral("*.zip"));
  file1->SetFolder(programFolder.isEmpty() ? QDir::currentPath() : programFolder);
  // A failed load leaves the window open with the notice in the panel. The percent display is
  // switched off so that the caption is what shows.
  if (!LoadCommon()) {
    panel->SetCaption(QStringLiteral("***Error loading ") +
                      QString::fromStdString(recordclients::LibraryPath()) +
                      QStringLiteral("***"));
    panel->SetShowPercent(false);
  }
}

// A virtual call made here still reaches Form1::Unload while entries exists; from the base
// destructor it would not.
Form1::~Form1() { UnloadOnce(); }

void Form1::PickFile() {
  // The archive held now may be under a running call: read the pick when it has returned.
  if (working || recordclients::Busy()) {
    pickPending = true;
    return;
  }
  // Reading overwrites the closing record, so the old object is freed first or its handle would be
  // lost. Zero means that none is held.
  if (entries.Closing().CompressedSize != 0) recordclients::FreeZipDirectory(entries);
  std::string name;
  const QList<QListWidgetItem *> selected = file1->selectedItems();
  if (!selected.isEmpty()) {
    const QByteArray bytes = file1->NameBytes(file1->row(selected.first()));
    name.assign(bytes.constData(), bytes.size());
  }
  int32_t count = 0;
  int32_t status = 0;
  recordclients::ReadZipDirectory(entries, name, count, status);
  // The old lines go even when count is 0, so an unreadable archive never shows the entries of the
  // previous one.
  list1->clear();
  for (int32_t i = 0; i < count; ++i) list1->addItem(QString::fromStdString(entries[i].Name));
}

void Form1::MarkFromSelection() {
  // A record without a line in List1 gets 0, because item returns null past the last line.
  for (int32_t i = 0; i <= entries.UpperBound() && entries[i].Size != -1; ++i) {
    QListWidgetItem *line = list1->item(i);
    entries[i].Mark = line != nullptr && line->isSelected() ? 1 : 0;
  }
}

void Form1::ExtractClick() {
  if (working || recordclients::Busy()) return;  // one operation on the archive at a time
  if (entries.Closing().CompressedSize == 0) return;
  working = true;
  extractButton->setEnabled(false);
  MarkFromSelection();
  emit Marked();
  recordclients::ExtractMarked(entries, 0, nullptr, nullptr, progressBox->Window());
  extractButton->setEnabled(true);
  // This is cleared before CatchUp; otherwise PickFile would only set pickPending again and the
  // pick would never be read.
  working = false;
  CatchUp();
}

void Form1::DeleteClick() {
  if (working || recordclients::Busy()) return;
  if (entries.Closing().CompressedSize == 0) return;
  working = true;
  deleteButton->setEnabled(false);
  MarkFromSelection();
  emit Marked();
  recordclients::DeleteMarked(entries, nullptr, nullptr, progressBox->Window());
  deleteButton->setEnabled(true);
  working = false;
  pickPending = true;  // the deleted entries leave List1
  CatchUp();
}

void Form1::CatchUp() {
  if (pickPending) {
    // The flag is reset first because PickFile may set it anew. The pick comes before the close,
    // which may release the library that reading needs.
    pickPending = false;
    PickFile();
  }
  CloseIfDeferred();
}

void Form1::About() { ShowAbout(AboutPieces()); }

void Form1::ExitProgram() { UnloadAndEnd(); }

void Form1::closeEvent(QCloseEvent *event) {
  if (DeferClose(event, working)) return;
  RecordForm::closeEvent(event);
}

void Form1::Unload() {
  // The archive object comes from the library, so it goes before the library does.
  recordclients::FreeZipDirectory(entries);
  RecordForm::Unload();
}

}  // namespace vbzipout
