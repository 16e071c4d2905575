/*
 * Builds a fixed-size window that passes an archive name and a list of file patterns to KVCreateVB
 * and shows its progress. The constructor makes the widgets, wraps three text boxes so that the
 * library can be given windows to write to, and ends with Load, which fills in the starting texts.
 * Compress hands those windows to the library and stays in the call until it returns, with
 * Compress and Exit disabled meanwhile. A close requested during the call is carried out at its
 * end.
 */
#include "form1.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "dialog_metrics.h"
#include "progress_box.h"
#include "progress_panel.h"
#include "record_library.h"
#include "window_binding.h"

namespace vbzipmake {

using namespace recordclients;

namespace {

QLabel *RightLabel(const char *name, const char *text, const QFont &font, QWidget *parent) {
  auto *label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QString::fromUtf8(name));
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // An explicit font is needed here, since a child without one takes the bold font of the window.
  label->setFont(font);
  return label;
}

QPushButton *Button(const char *name, const char *text, const QFont &font, QWidget *parent) {
  auto *button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setFont(font);
  return button;
}

QLineEdit *Box(const char *name, const char *text, QWidget *parent) {
  auto *box = new QLineEdit(QString::fromUtf8(text), parent);
  box->setObjectName(QString::fromUtf8(name));
  return box;
}

KVQtProgressPanel *Panel(const char *name, const char *caption, QWidget *parent) {
  auto *panel = new KVQtProgressPanel(parent);
  panel->setObjectName(QString::fromUtf8(name));
  panel->SetCaption(QString::fromUtf8(caption));
  return panel;
}

}  // namespace

const QStringList &Form1::AboutPieces() {
  // Built once, on the first call, which is why a reference can be returned. The second piece
  // starts with a space that separates the words at the seam.
  static const QStringList pieces{
      QStringLiteral(
          "VBZIPMAKE demonstrates the simplified interface.  Compress will add INPUT*.DAT"),
      QStringLiteral(" files to VB00.ZIP.")};
  return pieces;
}

Form1::Form1(const QString &programFolder, QWidget *parent) : RecordForm(programFolder, parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("vbzipmake"));
  // Bold for the window (so its text boxes), normal weight for the labels and buttons.
  QFont bold = KVQtDialogMetrics::DesignFont(QStringLiteral("MS Sans Serif"), 8);
  bold.setBold(true);
  setFont(bold);
  QFont normal = bold;
  normal.setBold(false);

  label4 = RightLabel("Label4", "Archive Name:", normal, this);
  archiveName = Box("ArchiveName", "Archive Name", this);
  label5 = RightLabel("Label5", "Input Files:", normal, this);
  inputFiles = Box("InputFiles", "Input Files", this);
  compress = Button("Compress", "Compress", normal, this);
  exitButton = Button("ExitButton", "Exit", normal, this);
  about = Button("About", "About", normal, this);
  label1 = RightLabel("Label1", "File Being Compressed:", normal, this);
  textWindow = Box("TextWindow", "Text1", this);
  // Without a frame and on a grey base the box looks like a label, but it stays a text box that
  // can take the focus; the event filter below deals with that.
  textWindow->setFrame(false);
  QPalette grey = textWindow->palette();
  grey.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
  grey.setColor(QPalette::Text, Qt::black);
  textWindow->setPalette(grey);
  textWindow->installEventFilter(this);
  label2 = RightLabel("Label2", "File Percent Complete:", normal, this);
  ssPanel1 = Panel("SSPanel1", "FileProgressGauge", this);
  fileProgressWindow = Box("FileProgressWindow", "FileProgressWindow", this);
  label3 = RightLabel("Label3", "Job Percent Complete:", normal, this);
  ssPanel2 = Panel("SSPanel2", "JobProgressGauge", this);
  jobProgressWindow = Box("JobProgressWindow", "JobProgressWindow", this);

  // The bindings take the boxes and panels as arguments, so they come after them. Their windows
  // are what CompressClick passes to the library.
  nameWindow = new KVQtWindowBinding(textWindow, this);
  fileProgress = new ProgressBox(fileProgressWindow, ssPanel1, this);
  jobProgress = new ProgressBox(jobProgressWindow, ssPanel2, this);

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(compress);
  buttons->addWidget(exitButton);
  buttons->addWidget(about);
  auto *grid = new QGridLayout(this);
  grid->addWidget(label4, 0, 0);
  grid->addWidget(archiveName, 0, 1);
  grid->addWidget(label5, 1, 0);
  grid->addWidget(inputFiles, 1, 1);
  grid->addLayout(buttons, 2, 0, 1, 2);
  grid->addWidget(label1, 3, 0);
  grid->addWidget(textWindow, 3, 1);
  grid->addWidget(label2, 4, 0);
  grid->addWidget(ssPanel1, 4, 1);
  grid->addWidget(label3, 5, 0);
  grid->addWidget(ssPanel2, 5, 1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(6, 1);
  ssPanel1->setFixedHeight(archiveName->sizeHint().height() + 4);
  ssPanel2->setFixedHeight(archiveName->sizeHint().height() + 4);
  grid->setVerticalSpacing(10);
  // The hidden text boxes lie under the panels and are never seen.
  grid->addWidget(fileProgressWindow, 4, 1);
  grid->addWidget(jobProgressWindow, 5, 1);
  // The boxes are only hidden, not removed, because the progress windows given to the library are
  // bound to them.
  fileProgressWindow->hide();
  jobProgressWindow->hide();

  connect(compress, &QPushButton::clicked, this, &Form1::CompressClick);
  connect(exitButton, &QPushButton::clicked, this, &Form1::ExitButtonClick);
  connect(about, &QPushButton::clicked, this, [this] { ShowAbout(AboutPieces()); });

  // 5115 x 4140 twips.
  setFixedSize(KVQtDialogMetrics::TwipsToPixels(5115), KVQtDialogMetrics::TwipsToPixels(4140));
  // Load comes last because it writes to boxes created above.
  Load();
}

// Unloading is done here and not left to the base class, so it runs while the members of Form1
// still exist.
Form1::~Form1() { UnloadOnce(); }

void Form1::Load() {
  // A failed load does not stop the window from opening; the notice with the library's path takes
  // the place of the input patterns.
  const bool loaded = LoadCommon();
  const QString path = QString::fromStdString(LibraryPath());
  inputFiles->setText(loaded ? QStringLiteral("*.frm, input*.dat")
                             : QStringLiteral("**ERROR LOADING ") + path + QStringLiteral("**"));
  // The box shows its text from the start: the notice is longer than the box.
  inputFiles->setCursorPosition(0);
  archiveName->setText(QStringLiteral("vb00.zip"));
}

void Form1::CompressClick() {
  // Events can be delivered while a library call runs, so a second start is turned away here.
  if (Busy()) return;
  // The focus moves to About before Compress is disabled, because Qt takes the focus away from a
  // widget that is disabled. About is the one button that stays enabled.
  about->setFocus(Qt::OtherFocusReason);
  compress->setEnabled(false);
  exitButton->setEnabled(false);
  // Flags 0: the stored names keep the paths under which the files were found.
  lastStatus =
      kvlib::KVCreateVB(archiveName->text().toStdString(), inputFiles->text().toStdString(), 0,
                        nameWindow->Window(), fileProgress->Window(), jobProgress->Window());
  exitButton->setEnabled(true);
  // Enabled before setFocus, since a disabled widget cannot take the focus.
  compress->setEnabled(true);
  compress->setFocus(Qt::OtherFocusReason);
  // Must stay last: it may close the window, so the buttons are restored before it.
  CloseIfDeferred();
}

// Ends the program at once, without the Unload event; the library goes with the process.
void Form1::ExitButtonClick() {
  if (Busy()) return;
  QCoreApplication::quit();
}

// The name box can be read but does not keep the focus; while Exit is disabled (during a
// Compress) the focus stays where it is.
void Form1::TextWindowGotFocus() {
  if (exitButton->isEnabled()) exitButton->setFocus(Qt::OtherFocusReason);
}

bool Form1::eventFilter(QObject *watched, QEvent *event) {
  // The filter acts on the event but does not consume it; the base class still decides, and the
  // box handles its focus as usual.
  if (watched == textWindow && event->type() == QEvent::FocusIn) TextWindowGotFocus();
  return RecordForm::eventFilter(watched, event);
}

}  // namespace vbzipmake
