/*
 * Hides and disables a text box, binds it to a platform window, and turns each text change the
 * binding reports into the percentage of a progress panel.
 */
#include "progress_box.h"

#include <QLineEdit>

#include "progress_panel.h"
#include "window_binding.h"

namespace recordclients {

ProgressBox::ProgressBox(QLineEdit *box, KVQtProgressPanel *panel, QObject *parent)
    : QObject(parent), binding(new KVQtWindowBinding(box, this)), panel(panel) {
  box->setFrame(false);
  box->setEnabled(false);
  box->setVisible(false);
  connect(binding, &KVQtWindowBinding::Changed, this, &ProgressBox::Change);
}

PlatWindow *ProgressBox::Window() const { return binding->Window(); }

void ProgressBox::Change(const QString &text) {
  panel->SetPercent(KVQtProgressPanel::ValueOfText(text));
}

}  // namespace recordclients
