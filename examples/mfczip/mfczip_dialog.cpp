/*
 * Builds the main dialog and turns its list selection into one library call. A click on Compress
 * joins the selected names, passes them to KVCreate and blocks there; the library calls back with
 * names and percentages, which a static function hands to the registered dialog to show. The
 * callback carries no context argument, so a file-wide pointer to the first dialog links the two.
 * Events are handled during the call, so the Compress button is disabled around it.
 */
#include "mfczip_dialog.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>

#include "about_dialog.h"
#include "dialog_metrics.h"
#include "file_list.h"
#include "help_key.h"
#include "program_icon.h"
#include "pump_hook.h"
#include "system_menu.h"

namespace {
// Set by the first dialog's constructor and cleared by that dialog's destructor; a second dialog
// made meanwhile leaves it alone.
MfcZipDialog *mainWindow = nullptr;

const char kArchiveName[] = "mfc00.zip";
const char kDescription[] =
    "mfczip demonstrates the use of the KVCreate() function in the simplified interface.  "
    "Simply select a batch of files in the list box, then select the Compress list box to "
    "create MFC00.ZIP.";
// String 101: the system menu's entry; an empty string would add no entry.
const char kAboutEntry[] = "&About mfczip...";
const char kHelpText[] =
    "Select the files to compress in the list (each click selects or deselects one), then "
    "choose Compress. The files go into mfc00.zip in the current folder; the current file "
    "and the progress of the file and of the whole job are shown while it is made.";

// The label belongs to its parent, so a caller may drop the returned pointer.
QLabel *StaticText(QWidget *parent, const char *text, QRect geometry, Qt::Alignment align) {
  QLabel *label = new QLabel(QString::fromUtf8(text), parent);
  label->setAlignment(align);
  label->setGeometry(geometry);
  return label;
}
}  // namespace

MfcZipDialog::MfcZipDialog(QWidget *parent)
    : QDialog(parent), pumpHook(std::make_unique<KVQtPumpHook>()) {
  if (!mainWindow) mainWindow = this;
  setObjectName(QStringLiteral("102"));
  setWindowTitle(QStringLiteral("mfczip"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setFont(KVQtDialogMetrics::DesignFont(QStringLiteral("MS Sans Serif"), 8));
  // Needs the font set above: metrics built from another font would scale every rectangle
  // differently.
  const KVQtDialogMetrics du(font());
  setFixedSize(du.Size(299, 138));

  // Created in the order of the dialog template, which is also the tab order.
  QPushButton *exitButton = new QPushButton(QStringLiteral("E&xit"), this);
  exitButton->setObjectName(QStringLiteral("1006"));
  exitButton->setDefault(true);
  exitButton->setAutoDefault(true);
  exitButton->setGeometry(du.Rect(223, 112, 50, 14));

  fileList = new KVQtFileList(this);
  fileList->setObjectName(QStringLiteral("1000"));
  fileList->setGeometry(du.Rect(15, 42, 72, 86));
  fileList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  fileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fileList->SetSelection(KVQtFileList::Toggle);

  compressButton = new QPushButton(QStringLiteral("&Compress"), this);
  compressButton->setObjectName(QStringLiteral("1004"));
  // Without auto-default, focus on this button does not make it the default, so Enter still goes
  // to Exit; the space bar presses it.
  compressButton->setAutoDefault(false);
  compressButton->setGeometry(du.Rect(101, 112, 50, 14));

  QPushButton *aboutButton = new QPushButton(QStringLiteral("About"), this);
  aboutButton->setObjectName(QStringLiteral("1005"));
  aboutButton->setAutoDefault(false);
  aboutButton->setGeometry(du.Rect(162, 112, 50, 14));

  jobProgress = new QProgressBar(this);
  jobProgress->setObjectName(QStringLiteral("1007"));
  jobProgress->setGeometry(du.Rect(166, 84, 120, 12));

  currentFile = new QLineEdit(this);
  currentFile->setObjectName(QStringLiteral("1012"));
  currentFile->setReadOnly(true);
  currentFile->setGeometry(du.Rect(166, 48, 120, 12));

  fileProgress = new QProgressBar(this);
  fileProgress->setObjectName(QStringLiteral("1008"));
  fileProgress->setGeometry(du.Rect(166, 66, 120, 12));

  for (QProgressBar *bar : {jobProgress, fileProgress}) {
    // The callback's percentages go into the bars unscaled, so the range has to be 0 to 100.
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
  }

  QLabel *description =
      StaticText(this, kDescription, du.Rect(53, 7, 190, 34), Qt::AlignLeft | Qt::AlignTop);
  description->setWordWrap(true);
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  StaticText(this, "Current File:", du.Rect(86, 48, 76, 11), right);
  StaticText(this, "File Progress:", du.Rect(100, 66, 62, 11), right);
  StaticText(this, "Job Progress:", du.Rect(99, 84, 63, 11), right);

  setTabOrder(exitButton, fileList);
  setTabOrder(fileList, compressButton);
  setTabOrder(compressButton, aboutButton);
  setTabOrder(aboutButton, currentFile);

  connect(compressButton, &QPushButton::clicked, this, &MfcZipDialog::OnCompress);
  connect(aboutButton, &QPushButton::clicked, this, &MfcZipDialog::OnAbout);
  connect(exitButton, &QPushButton::clicked, this, &MfcZipDialog::OnExit);

  systemMenu = new KVQtSystemMenu(this);
  systemMenu->AddEntry(QString::fromUtf8(kAboutEntry), [this] { OnAbout(); });
  KVQtProgramIcon::Apply(this);
  help = new KVQtHelpKey(this, QStringLiteral("mfczip"), QString::fromUtf8(kHelpText));

  // The list of the folder the program runs in, read-write files only.
  fileList->SetFolder(QStringLiteral("."));
  fileList->SetWritableOnly(true);
}

MfcZipDialog::~MfcZipDialog() {
  // The check keeps a second dialog's end from cutting off the first, and clearing the pointer
  // keeps the callback from reaching a destroyed dialog.
  if (mainWindow == this) mainWindow = nullptr;
}

MfcZipDialog *MfcZipDialog::MainWindow() { return mainWindow; }

// Selecting a,b.txt and my notes.txt gives "a,b.txt","my notes.txt", quotes included. With nothing
// selected the result is empty, and OnCompress passes it on all the same.
QString MfcZipDialog::SelectedList() const {
  QString list;
  for (const int row : fileList->SelectedRows()) {
    if (!list.isEmpty()) list += QLatin1Char(',');
    const QString name = fileList->item(row)->text();
    // Blank, comma and tab cut a pattern list; quoted, such a name stays one pattern.
    const bool cut = name.contains(QLatin1Char(' ')) || name.contains(QLatin1Char(',')) ||
                     name.contains(QLatin1Char('\t'));
    list += cut ? QLatin1Char('"') + name + QLatin1Char('"') : name;
  }
  return list;
}

void MfcZipDialog::OnCompress() {
  // Kept in a local so that the bytes behind constData live until KVCreate returns.
  const QByteArray list = QFile::encodeName(SelectedList());
  // Must come before the call: a click delivered while KVCreate handles events would otherwise
  // start a second run inside the first.
  compressButton->setEnabled(false);
  lastResult = KVCreate(kArchiveName, list.constData(), 0, &MfcZipDialog::Progress);
  compressButton->setEnabled(true);
  // The window stays silent about the result, but a user who believes the archive was made
  // must be able to learn otherwise.
  if (lastResult < 0)
    std::fprintf(stderr, "mfczip: %s was not made: status %ld\n", kArchiveName,
                 static_cast<long>(lastResult));
}

void MfcZipDialog::OnAbout() {
  MfcZipAboutDialog about(this);
  // Emitted before exec, so a receiver that wants to close the dialog has to post that for later.
  // The pointer is good only until this method returns, because the dialog lives on the stack.
  emit AboutOpened(&about);
  about.exec();
}

void MfcZipDialog::OnExit() {
  // The queued call runs after the click has been fully handled. Its context is this dialog, so it
  // is dropped if the dialog is destroyed first.
  QMetaObject::invokeMethod(this, [this] { done(0); }, Qt::QueuedConnection);
}

int32_t KVCALL MfcZipDialog::Progress(const char *name, int32_t filePercent,
                                      int32_t jobPercent) {
  // With no main dialog the report is ignored, and the result is 0 either way.
  if (MfcZipDialog *dialog = MainWindow()) dialog->ShowProgress(name, filePercent, jobPercent);
  return 0;
}

void MfcZipDialog::ShowProgress(const char *name, int32_t filePercent, int32_t jobPercent) {
  // A null name leaves the edit and the selection as they are, while the bars below may still
  // move.
  if (name) {
    const QString text = QFile::decodeName(name);
    currentFile->setText(text);
    currentFile->setCursorPosition(0);
    const int row = fileList->FindPrefix(text);
    // Clearing an item that is already clear changes nothing, so repeated reports for one file do
    // no harm. When no item begins with the name, the selection stays.
    if (row >= 0) fileList->item(row)->setSelected(false);
  }
  // 0 and -1 leave a bar where it was.
  if (filePercent > 0) fileProgress->setValue(filePercent);
  // Each bar is judged by itself: a report of 40 and -1 moves the file bar to 40 and leaves the
  // job bar alone.
  if (jobPercent > 0) jobProgress->setValue(jobPercent);
}
