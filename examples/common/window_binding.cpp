#include "window_binding.h"

#include <QLabel>
#include <QLineEdit>

KVQtWindowBinding::KVQtWindowBinding(QLineEdit *edit, QObject *parent)
    : QObject(parent), edit(edit) {
  Bind(edit, edit ? edit->text() : QString());
  // A user's typing goes into the window too, so that what the library later reads back is
  // what the widget shows.
  if (edit) connect(edit, &QLineEdit::textEdited, this, &KVQtWindowBinding::OnEdited);
}

KVQtWindowBinding::KVQtWindowBinding(QLabel *label, QObject *parent)
    : QObject(parent), label(label) {
  Bind(label, label ? label->text() : QString());
}

KVQtWindowBinding::~KVQtWindowBinding() { PlatWindowDestroy(window); }

void KVQtWindowBinding::Bind(QWidget *, const QString &initial) {
  window = PlatWindowCreate(initial.toUtf8().constData());
  if (window) PlatWindowSetChangeHandler(window, &KVQtWindowBinding::OnWindowChange, this);
}

QString KVQtWindowBinding::Text() const {
  return QString::fromUtf8(PlatWindowGetText(window));
}

void KVQtWindowBinding::SetText(const QString &text) {
  if (window) PlatWindowSetText(window, text.toUtf8().constData());
}

void KVQtWindowBinding::OnWindowChange(PlatWindow *window, void *context) {
  KVQtWindowBinding *self = static_cast<KVQtWindowBinding *>(context);
  self->ShowText(QString::fromUtf8(PlatWindowGetText(window)));
}

void KVQtWindowBinding::ShowText(const QString &text) {
  // Typing already shows in the widget; writing it back would move the cursor.
  if (edit && !typing && edit->text() != text) {
    edit->setText(text);
    edit->setCursorPosition(0);
  }
  if (label) label->setText(text);
  emit Changed(text);
}

void KVQtWindowBinding::OnEdited(const QString &text) {
  // textEdited comes only from the user, never from setText, so this cannot loop.
  typing = true;
  SetText(text);
  typing = false;
}
