// progress_box.h - the progress-panel pattern of the record programs.
//
// The library's simple monitor writes percentages as decimal text into the windows it is given.
// The programs give it hidden text boxes and show the value in a panel instead: a ProgressBox
// binds a hidden text box to a platform window (the handle to pass as object or job window),
// and its change handler sets the panel's percentage from the leading decimal number of the
// text (0 when there is none). Both happen before the library's call to set the text returns.
#ifndef RECORDCLIENTS_PROGRESS_BOX_H
#define RECORDCLIENTS_PROGRESS_BOX_H

#include <QObject>

#include "kvplatform.h"

class KVQtProgressPanel;
class KVQtWindowBinding;
class QLineEdit;

namespace recordclients {

class ProgressBox : public QObject {
  Q_OBJECT

 public:
  // `box` is hidden and disabled here; neither widget is owned.
  ProgressBox(QLineEdit *box, KVQtProgressPanel *panel, QObject *parent = nullptr);

  PlatWindow *Window() const;
  KVQtWindowBinding *Binding() const { return binding; }

 private:
  void Change(const QString &text);

  KVQtWindowBinding *binding;
  KVQtProgressPanel *panel;
};

}  // namespace recordclients

#endif  // RECORDCLIENTS_PROGRESS_BOX_H
