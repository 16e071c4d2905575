/*
 * Builds a fixed-size modal window from child widgets and fills its text box from a list of
 * pieces. ShowPieces is the whole path: it creates the dialog on the stack, sets and extends the
 * text, then blocks in exec until the window is accepted or rejected. The constructor installs the
 * dialog as event filter on the text box, and the filter hands the focus on to the button.
 */
#include "about_form.h"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_metrics.h"
#include "program_icon.h"

namespace recordclients {

AboutForm::AboutForm(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("About"));
  setFont(KVQtDialogMetrics::DesignFont(QStringLiteral("MS Sans Serif"), 8));
  KVQtProgramIcon::Apply(this);

  label2 = new QLabel(QStringLiteral("Korvane 2.0"), this);
  label2->setObjectName(QStringLiteral("Label2"));
  // font() gives a copy, so the changed font has to be set on the label again.
  QFont title = label2->font();
  title.setPointSize(12);
  title.setBold(true);
  label2->setFont(title);
  label1 = new QLabel(QStringLiteral("Visual Basic Example"), this);
  label1->setObjectName(QStringLiteral("Label1"));

  // Reads as part of the window: no border, light grey, wrapping, never keeping the focus.
  text1 = new QPlainTextEdit(this);
  text1->setObjectName(QStringLiteral("Text1"));
  text1->setFrameShape(QFrame::NoFrame);
  text1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette grey = text1->palette();
  grey.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
  grey.setColor(QPalette::Text, Qt::black);
  text1->setPalette(grey);
  text1->installEventFilter(this);

  ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("OK"));
  ok->setDefault(true);
  ok->setAutoDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);  // Esc rejects: the same unload

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(label2);
  layout->addWidget(label1);
  // Stretch 1 gives the text box the height that the labels and the button leave over.
  layout->addWidget(text1, 1);
  layout->addWidget(ok, 0, Qt::AlignHCenter);

  // 5700 x 3330 twips.
  setFixedSize(KVQtDialogMetrics::TwipsToPixels(5700), KVQtDialogMetrics::TwipsToPixels(3330));
}

void AboutForm::SetText1(const QString &text) { text1->setPlainText(text); }

QString AboutForm::Text1() const { return text1->toPlainText(); }

bool AboutForm::eventFilter(QObject *watched, QEvent *event) {
  // The event still goes on to the base class, so the text box sees its own FocusIn too.
  if (watched == text1 && event->type() == QEvent::FocusIn) ok->setFocus(Qt::OtherFocusReason);
  return QDialog::eventFilter(watched, event);
}

void AboutForm::ShowPieces(QWidget *parent, const QStringList &pieces) {
  AboutForm about(parent);
  if (!pieces.isEmpty()) about.SetText1(pieces.first());
  // Pieces "a", "b", "c" make the text "a", then "ab", then "abc"; an empty list shows the window
  // with an empty box.
  for (qsizetype i = 1; i < pieces.size(); ++i) about.SetText1(about.Text1() + pieces[i]);
  about.exec();
}

}  // namespace recordclients
