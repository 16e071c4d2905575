/*
 * Gives a dialog a context menu that starts with a Close entry; the dialog's context menu signal
 * leads to Open, which pops the menu up.
 */
#include "system_menu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

KVQtSystemMenu::KVQtSystemMenu(QWidget *dialog)
    : QObject(dialog), dialog(dialog), menu(new QMenu(dialog)) {
  QAction *close = menu->addAction(tr("&Close"));
  connect(close, &QAction::triggered, dialog, &QWidget::close);
  dialog->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(dialog, &QWidget::customContextMenuRequested, this, &KVQtSystemMenu::Open);
}

QAction *KVQtSystemMenu::AddEntry(const QString &text, std::function<void()> handler) {
  if (text.isEmpty()) return nullptr;
  menu->addSeparator();
  QAction *action = menu->addAction(text);
  connect(action, &QAction::triggered, this, [handler = std::move(handler)] {
    // Calling an empty std::function would throw.
    if (handler) handler();
  });
  return action;
}

// The signal gives dialog coordinates, while popup expects screen coordinates.
void KVQtSystemMenu::Open(const QPoint &position) { menu->popup(dialog->mapToGlobal(position)); }
