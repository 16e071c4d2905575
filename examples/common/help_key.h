// KVQtHelpKey: F1 in a window shows a short help text, the nearest form of the framework's
// standard help command.
#ifndef KVQT_HELP_KEY_H
#define KVQT_HELP_KEY_H

#include <QObject>
#include <QString>

class QShortcut;
class QWidget;

class KVQtHelpKey : public QObject {
  Q_OBJECT

 public:
  // F1 anywhere in `window` (which becomes the parent) shows `text` in a message box titled
  // `title`, modally.
  KVQtHelpKey(QWidget *window, const QString &title, const QString &text);

  QString Text() const { return text; }
  // Shows the help as F1 does; returns when the box is closed.
  void Show();

 signals:
  // Emitted just before the box opens (tests close it from here).
  void Showing();

 private:
  QWidget *window;
  QString title;
  QString text;
};

#endif  // KVQT_HELP_KEY_H
