/*
 * Ties F1 in a window to a modal message box: the shortcut's signal runs Show, which other code
 * can also call.
 */
#include "help_key.h"

#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QWidget>

KVQtHelpKey::KVQtHelpKey(QWidget *window, const QString &title, const QString &text)
    : QObject(window), window(window), title(title), text(text) {
  QShortcut *shortcut = new QShortcut(QKeySequence(Qt::Key_F1), window);
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, &KVQtHelpKey::Show);
}

void KVQtHelpKey::Show() {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, window);
  box.setObjectName(QStringLiteral("helpBox"));
  // exec returns only once the box is closed, so listeners must hear of it beforehand.
  emit Showing();
  box.exec();
}
