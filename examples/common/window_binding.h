// KVQtWindowBinding: a platform window (kvplatform.h) shown by a Qt widget.
//
// The library writes texts into platform windows (a monitor's name and percentage windows).
// A binding owns one platform window and mirrors it in a QLineEdit or a QLabel: when the
// library sets the window's text, the widget shows it and then Changed is emitted, both
// before the library's call returns, as a Windows text box notifies its parent at once.
// Texts are bytes; they are shown as UTF-8.
#ifndef KVQT_WINDOW_BINDING_H
#define KVQT_WINDOW_BINDING_H

#include <QObject>
#include <QPointer>
#include <QString>

#include "kvplatform.h"

class QLabel;
class QLineEdit;
class QWidget;

class KVQtWindowBinding : public QObject {
  Q_OBJECT

 public:
  // Binds a new platform window to `edit` (or `label`). The widget's current text becomes
  // the window's text. The widget is not owned; when it dies first, texts are still kept in
  // the window and Changed is still emitted.
  explicit KVQtWindowBinding(QLineEdit *edit, QObject *parent = nullptr);
  explicit KVQtWindowBinding(QLabel *label, QObject *parent = nullptr);
  // Destroys the platform window. REQUIRES: no library object still writes into it.
  ~KVQtWindowBinding() override;

  // The handle to give the library (never null unless memory ran out).
  PlatWindow *Window() const { return window; }
  // The window's current text.
  QString Text() const;
  // Sets the text as the library would: the widget shows it and Changed is emitted.
  void SetText(const QString &text);

 signals:
  // Emitted synchronously after every text the window receives, with that text.
  void Changed(const QString &text);

 private:
  static void OnWindowChange(PlatWindow *window, void *context);
  void Bind(QWidget *widget, const QString &initial);
  void ShowText(const QString &text);
  void OnEdited(const QString &text);

  PlatWindow *window = nullptr;
  QPointer<QLineEdit> edit;
  QPointer<QLabel> label;
  bool typing = false;
};

#endif  // KVQT_WINDOW_BINDING_H
