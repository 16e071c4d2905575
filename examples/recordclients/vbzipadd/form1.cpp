/*
 * Shows the zip archives of one folder, lists the members of the one double-clicked, and appends
 * files selected in a second list to it. An append gathers the names and the archive, hands them
 * to the library with window handles for the current name and the progress, then reads the
 * archive's directory again to refresh the member list. The library lets events through during
 * that call, so the slots can be entered again while it runs. The appending flag and Busy() turn
 * such calls away, and a close requested meanwhile waits until the append has returned.
 */
#include "form1.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "dialog_metrics.h"
#include "dir_entries.h"
#include "file_list.h"
#include "progress_box.h"
#include "progress_panel.h"
#include "record_library.h"
#include "window_binding.h"

namespace vbzipadd {

namespace {

// The design's positions, in pixels (15 twips each) of a 6225 x 4380 twip window.
constexpr int kWidth = 6225 / 15;
// The window comes to 415 x 292 pixels.
constexpr int kHeight = 4380 / 15;

// Copies by length and without decoding, so a file name reaches the library byte for byte even
// when it is not valid text.
std::string Bytes(const QByteArray &bytes) { return std::string(bytes.constData(), bytes.size()); }

}  // namespace

// The pieces are joined without a separator, so each one after the first starts with its own
// space.
QStringList AboutPieces() {
  return {
      QStringLiteral("VBZIPADD demonstrates the simplified interface.  Double click on a"),
      QStringLiteral(" zip file to display its contents.  You can append files to the archive."),
      QStringLiteral(" The Track Objects button will allow you to see the progress on each"),
      QStringLiteral(" individual file as it is added.  The Track Job button will show the"),
      QStringLiteral(" progress of the entire job."),
  };
}

Form1::Form1(const QString &programFolder, QWidget *parent)
    : RecordForm(programFolder, parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("vbzipadd"));
  setFont(KVQtDialogMetrics::DesignFont(QStringLiteral("MS Sans Serif"), 8));
  setFixedSize(kWidth, kHeight);

  file1 = new KVQtFileList(this);
  file1->setObjectName(QStringLiteral("File1"));
  file1->SetSelection(KVQtFileList::Single);
  file1->SetMask(QStringLiteral("*.zip"));
  file1->setGeometry(8, 8, 128, 156);

  list1 = new QListWidget(this);
  list1->setObjectName(QStringLiteral("List1"));
  list1->setGeometry(144, 8, 128, 156);

  // File2 keeps the folder that is current now, before Load moves to the program's folder.
  file2 = new KVQtFileList(this);
  file2->setObjectName(QStringLiteral("File2"));
  file2->SetSelection(KVQtFileList::Extended);
  file2->SetFolder(QDir::currentPath());
  file2->setGeometry(280, 8, 127, 156);

  appendButton = new QPushButton(QStringLiteral("Append Files"), this);
  appendButton->setObjectName(QStringLiteral("AppendFiles"));
  appendButton->setGeometry(8, 172, 96, 25);
  aboutButton = new QPushButton(QStringLiteral("About"), this);
  aboutButton->setObjectName(QStringLiteral("About"));
  aboutButton->setGeometry(112, 172, 72, 25);
  exitButton = new QPushButton(QStringLiteral("Exit"), this);
  exitButton->setObjectName(QStringLiteral("Exit"));
  exitButton->setGeometry(192, 172, 72, 25);

  trackObjects = new QRadioButton(QStringLiteral("Track Objects"), this);
  trackObjects->setObjectName(QStringLiteral("TrackObjects"));
  trackObjects->setGeometry(280, 168, 127, 20);
  // Radio buttons with the same parent exclude each other, so one of the two is always on and
  // AppendFiles needs to test just this one.
  trackObjects->setChecked(true);
  trackJob = new QRadioButton(QStringLiteral("Track Job"), this);
  trackJob->setObjectName(QStringLiteral("TrackJob"));
  trackJob->setGeometry(280, 188, 127, 20);

  filename = new QLineEdit(QStringLiteral("File Name"), this);
  filename->setObjectName(QStringLiteral("Filename"));
  filename->setGeometry(8, 216, 399, 24);
  nameWindow = new KVQtWindowBinding(filename, this);

  progress = new QLineEdit(QStringLiteral("Progress - Invisible"), this);
  progress->setObjectName(QStringLiteral("Progress"));
  progress->setGeometry(8, 244, 399, 4);

  panel = new KVQtProgressPanel(this);
  panel->setObjectName(QStringLiteral("SSPanel1"));
  panel->SetCaption(QStringLiteral("SSPanel1"));
  panel->setGeometry(8, 252, 399, 30);
  // The box hides and disables the line edit. The number written to it as text moves the panel
  // below.
  progressBox = new recordclients::ProgressBox(progress, panel, this);

  connect(file1, &QListWidget::itemDoubleClicked, this, [this] { ListArchive(); });
  connect(appendButton, &QPushButton::clicked, this, &Form1::AppendFiles);
  connect(aboutButton, &QPushButton::clicked, this, &Form1::About);
  connect(exitButton, &QPushButton::clicked, this, &Form1::ExitProgram);

  // Load.
  file1->SetFolder(programFolder.isEmpty() ? QDir::currentPath() : programFolder);
  // A failed load is reported in the name field and the window stays open.
  if (!LoadCommon())
    nameWindow->SetText(QStringLiteral("***Error loading ") +
                        QString::fromStdString(recordclients::LibraryPath()) +
                        QStringLiteral("***"));
}

// Also covers a window that is destroyed without having been closed.
Form1::~Form1() { UnloadOnce(); }

// Each name is preceded by a space, so a.txt and "b c.txt" give ` a.txt "b c.txt"`, and no
// selection gives an empty string.
std::string Form1::SelectedNames() const {
  // Names listed in another folder than the current one are given with that folder, or the
  // library would look for them in the current folder.
  const QString folder = file2->Folder();
  const bool here = QFileInfo(folder).canonicalFilePath() == QDir::current().canonicalPath();
  // The folder becomes part of the name before the test for blanks, so a plain file name in a
  // folder such as "my files" is quoted too.
  const QByteArray prefix = here ? QByteArray() : QFile::encodeName(folder) + '/';
  std::string names;
  for (int row = 0; row < file2->count(); ++row) {
    if (!file2->item(row)->isSelected()) continue;
    const QByteArray name = prefix + file2->NameBytes(row);
    // Blank, comma and tab cut a pattern list; quoted, such a name stays one pattern.
    const bool cut = name.contains(' ') || name.contains(',') || name.contains('\t');
    names += ' ';
    names += cut ? '"' + Bytes(name) + '"' : Bytes(name);
  }
  return names;
}

// The name carries no folder, so the library looks for the archive in the current folder.
std::string Form1::ArchiveName() const {
  const QList<QListWidgetItem *> selected = file1->selectedItems();
  if (selected.isEmpty()) return std::string();
  return Bytes(file1->NameBytes(file1->row(selected.first())));
}

void Form1::ListArchive() {
  // During an append the listing that follows it shows the archive as it then is.
  if (recordclients::Busy()) return;
  const std::string name = ArchiveName();
  if (name.empty()) return;
  recordclients::DirEntries entries;
  int32_t count = 0;
  int32_t status = 0;
  recordclients::ReadZipDirectory(entries, name, count, status);
  list1->clear();
  // With three members, records 0 to 2 are listed and record 3, the closing one, stops the loop
  // with its Size of -1. An unreadable archive has that record at 0, so the list stays empty.
  for (int32_t i = 0; i <= entries.UpperBound() && entries[i].Size != -1; ++i)
    list1->addItem(QString::fromStdString(entries[i].Name));
  // Needed after a failed read too, since the closing record still holds the archive.
  recordclients::FreeZipDirectory(entries);
}

void Form1::AppendFiles() {
  if (appending || recordclients::Busy()) return;
  appending = true;
  appendButton->setEnabled(false);
  // Both are taken before the call, because the selection can change while events are handled
  // during it.
  const std::string names = SelectedNames();
  const std::string archive = ArchiveName();
  emit Appending(QString::fromStdString(archive), QByteArray::fromStdString(names));
  PlatWindow *name = nameWindow->Window();
  PlatWindow *box = progressBox->Window();
  // The fifth argument receives the progress of each file, the sixth that of the whole job. The
  // one not wanted is null.
  if (trackObjects->isChecked())
    recordclients::kvlib::KVAppendVB(archive, names, 0, name, box, nullptr);
  else
    recordclients::kvlib::KVAppendVB(archive, names, 0, name, nullptr, box);
  appendButton->setEnabled(true);
  appending = false;
  // The listing needs the library, so it comes before a deferred close, which may unload it.
  ListArchive();
  CloseIfDeferred();
}

void Form1::About() { ShowAbout(AboutPieces()); }

void Form1::ExitProgram() { UnloadAndEnd(); }

void Form1::closeEvent(QCloseEvent *event) {
  // The append still needs the library: the window closes once the call has returned.
  if (DeferClose(event, appending)) return;
  RecordForm::closeEvent(event);
}

}  // namespace vbzipadd
