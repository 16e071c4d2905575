#include "program_icon.h"

#include <QWidget>

// The resources of a static library must be registered by hand (outside any namespace).
static void InitResources() { Q_INIT_RESOURCE(kvqt); }

QIcon KVQtProgramIcon::Icon() {
  InitResources();
  QIcon icon;
  icon.addPixmap(QPixmap(QStringLiteral(":/kvqt/program32.xpm")));
  icon.addPixmap(QPixmap(QStringLiteral(":/kvqt/program16.xpm")));
  return icon;
}

QPixmap KVQtProgramIcon::Large() {
  InitResources();
  return QPixmap(QStringLiteral(":/kvqt/program32.xpm"));
}

void KVQtProgramIcon::Apply(QWidget *window) { window->setWindowIcon(Icon()); }
