// KVQtSystemMenu: the nearest form of a Windows system menu, a context menu of a dialog.
//
// A right click in the dialog (outside a control that has its own menu) opens a menu with
// "&Close" and, after a separator, every entry added here, in order.
#ifndef KVQT_SYSTEM_MENU_H
#define KVQT_SYSTEM_MENU_H

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QPoint;
class QWidget;

class KVQtSystemMenu : public QObject {
  Q_OBJECT

 public:
  // Attaches the menu to `dialog`, which becomes its parent.
  explicit KVQtSystemMenu(QWidget *dialog);

  // Appends a separator and then an entry with `text` that runs `handler` when chosen.
  // An empty text adds nothing and returns null. The action is owned by the menu.
  QAction *AddEntry(const QString &text, std::function<void()> handler);

  // The menu itself (for tests: its actions can be triggered without a click).
  QMenu *Menu() const { return menu; }

 private:
  void Open(const QPoint &position);

  QWidget *dialog;
  QMenu *menu;
};

#endif  // KVQT_SYSTEM_MENU_H
