// about_form.h - zipview's About window: the vendor, the program's title and a short text that
// the main window sets each time it opens the window.
#ifndef ZIPVIEW_ABOUT_FORM_H
#define ZIPVIEW_ABOUT_FORM_H

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zipview {

class AboutForm : public QDialog {
  Q_OBJECT

 public:
  // The most characters Memo1 holds.
  static constexpr int kMemoLimit = 512;

  explicit AboutForm(QWidget *parent = nullptr);

  // Replaces Memo1's text, cut to kMemoLimit characters.
  void SetMemoText(const QString &text);
  QString MemoText() const;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void Button1Click();
  void Memo1Enter();

  QLabel *label1;
  QLabel *label2;
  QPlainTextEdit *memo1;
  QPushButton *button1;
};

}  // namespace zipview

#endif
