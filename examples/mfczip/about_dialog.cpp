/*
 * Builds a fixed-size About box entirely in its constructor, giving places in dialog units that
 * one metrics object turns into pixels; the caller only has to run it.
 */
#include "about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "dialog_metrics.h"
#include "program_icon.h"

MfcZipAboutDialog::MfcZipAboutDialog(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("100"));
  setWindowTitle(QStringLiteral("About mfczip"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setFont(KVQtDialogMetrics::DesignFont(QStringLiteral("MS Sans Serif"), 8));
  KVQtProgramIcon::Apply(this);
  // Taken after setFont, because every size and place below is scaled from this font.
  const KVQtDialogMetrics du(font());
  setFixedSize(du.Size(217, 60));

  QLabel *icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(KVQtProgramIcon::Large());
  // Only the position is scaled; the icon keeps its 32 by 32 pixels.
  icon->setGeometry(QRect(du.X(11), du.Y(17), 32, 32));

  QLabel *version = new QLabel(QStringLiteral("mfczip Version 1.0"), this);
  version->setObjectName(QStringLiteral("version"));
  version->setGeometry(du.Rect(40, 10, 94, 9));

  QLabel *notice = new QLabel(QStringLiteral("A kvzip32 example program"), this);
  notice->setObjectName(QStringLiteral("notice"));
  notice->setWordWrap(true);
  notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notice->setGeometry(du.Rect(40, 25, 94, 20));

  QPushButton *ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  ok->setGeometry(du.Rect(138, 19, 50, 14));
  // accept ends the modal run, so exec returns in the caller.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
