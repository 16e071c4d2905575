#include "about_form.h"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_metrics.h"
#include "program_icon.h"

namespace zipview {

AboutForm::AboutForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("AboutForm"));
  setFont(KVQtDialogMetrics::DesignFont(QStringLiteral("MS Sans Serif"), 8));
  KVQtProgramIcon::Apply(this);

  label1 = new QLabel(QStringLiteral("Korvane"), this);
  label1->setObjectName(QStringLiteral("Label1"));
  label2 = new QLabel(QStringLiteral("Korvane 2.0 Delphi Example"), this);
  label2->setObjectName(QStringLiteral("Label2"));

  // A memo that reads as part of the window: no border, the button-face colour, flat.
  memo1 = new QPlainTextEdit(QStringLiteral("Memo1"), this);
  memo1->setObjectName(QStringLiteral("Memo1"));
  memo1->setFrameShape(QFrame::NoFrame);
  memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette face = memo1->palette();
  face.setColor(QPalette::Base, face.color(QPalette::Button));
  memo1->setPalette(face);
  memo1->installEventFilter(this);

  button1 = new QPushButton(QStringLiteral("OK"), this);
  button1->setObjectName(QStringLiteral("Button1"));
  connect(button1, &QPushButton::clicked, this, &AboutForm::Button1Click);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(label1);
  layout->addWidget(label2);
  layout->addWidget(memo1, 1);
  layout->addWidget(button1, 0, Qt::AlignHCenter);

  // A dialog border: the client area keeps its designed size.
  setFixedSize(361, 268);
}

void AboutForm::SetMemoText(const QString &text) { memo1->setPlainText(text.left(kMemoLimit)); }

QString AboutForm::MemoText() const { return memo1->toPlainText(); }

bool AboutForm::eventFilter(QObject *watched, QEvent *event) {
  if (watched == memo1 && event->type() == QEvent::FocusIn)
    Memo1Enter();
  return QDialog::eventFilter(watched, event);
}

// The text can be read but never holds the focus.
void AboutForm::Memo1Enter() { button1->setFocus(Qt::OtherFocusReason); }

// Closing only hides the window; the main window shows it again.
void AboutForm::Button1Click() { hide(); }

}  // namespace zipview
