// about_form.h - the About window of the record programs (frmAbout): "Korvane 2.0", "Visual
// Basic Example", a borderless grey text box that wraps the program's text and passes its focus
// to OK, and OK as both the default button (Enter) and the cancel button (Esc).
#ifndef RECORDCLIENTS_ABOUT_FORM_H
#define RECORDCLIENTS_ABOUT_FORM_H

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace recordclients {

class AboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit AboutForm(QWidget *parent = nullptr);

  void SetText1(const QString &text);
  QString Text1() const;
  QPushButton *OkButton() const { return ok; }
  QPlainTextEdit *TextBox() const { return text1; }

  // Form1's About button: Text1 = the first piece, then each further piece is appended (no
  // line breaks are added), and the window is shown modally until OK.
  static void ShowPieces(QWidget *parent, const QStringList &pieces);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QLabel *label2;
  QLabel *label1;
  QPlainTextEdit *text1;
  QPushButton *ok;
};

}  // namespace recordclients

#endif  // RECORDCLIENTS_ABOUT_FORM_H
