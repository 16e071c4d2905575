// KVQtProgressPanel: the sunken panel of the record programs that shows a caption or a
// percentage.
//
// With the percentage shown (the default) the panel fills from the left in proportion to
// the percentage and shows it as "NN%"; with it hidden the panel shows its caption. The
// percentage is a floating-point value kept between 0 and 100.
#ifndef KVQT_PROGRESS_PANEL_H
#define KVQT_PROGRESS_PANEL_H

#include <QFrame>
#include <QString>

class KVQtProgressPanel : public QFrame {
  Q_OBJECT

 public:
  explicit KVQtProgressPanel(QWidget *parent = nullptr);

  void SetCaption(const QString &caption);
  QString Caption() const { return caption; }
  // Values below 0 count as 0, above 100 as 100, and not-a-number as 0.
  void SetPercent(double percent);
  double Percent() const { return percent; }
  void SetShowPercent(bool show);
  bool ShowPercent() const { return showPercent; }
  // The text the panel shows now: "NN%" or the caption.
  QString ShownText() const;

  // The leading decimal number of `text` (after blanks, with an optional sign and fraction)
  // as a floating-point value; 0 when the text does not begin with one. This is how a
  // percentage that the library wrote as text becomes the panel's value.
  static double ValueOfText(const QString &text);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString caption;
  double percent = 0;
  bool showPercent = true;
};

#endif  // KVQT_PROGRESS_PANEL_H
