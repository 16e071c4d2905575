/*
 * Draws a sunken panel with either a percentage and its bar or a caption. The setters store a
 * value and call update, which schedules a repaint; paintEvent then reads the stored state and
 * takes its text from ShownText.
 */
#include "progress_panel.h"

#include <QPainter>
#include <QPalette>

#include <cmath>

KVQtProgressPanel::KVQtProgressPanel(QWidget *parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
}

void KVQtProgressPanel::SetCaption(const QString &newCaption) {
  caption = newCaption;
  update();
}

void KVQtProgressPanel::SetPercent(double newPercent) {
  // NaN compares false with both limits, so it needs its own test.
  if (std::isnan(newPercent) || newPercent < 0) newPercent = 0;
  if (newPercent > 100) newPercent = 100;
  percent = newPercent;
  update();
}

void KVQtProgressPanel::SetShowPercent(bool show) {
  showPercent = show;
  update();
}

QString KVQtProgressPanel::ShownText() const {
  if (!showPercent) return caption;
  // The cast cuts the fraction off, so 99.9 shows as "99%" and "100%" appears only at the full
  // value.
  return QStringLiteral("%1%").arg(static_cast<int>(percent));
}

double KVQtProgressPanel::ValueOfText(const QString &text) {
  const QByteArray bytes = text.toLatin1();
  qsizetype i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
  const qsizetype start = i;
  if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-')) ++i;
  bool digits = false;
  while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') ++i, digits = true;
  if (i < bytes.size() && bytes[i] == '.') {
    ++i;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') ++i, digits = true;
  }
  // A lone sign or "." has no digit and gives 0.
  if (!digits) return 0;
  bool ok = false;
  const double value = bytes.mid(start, i - start).toDouble(&ok);
  return ok ? value : 0;
}

QSize KVQtProgressPanel::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(QStringLiteral("100%")) * 3,
               metrics.height() + 2 * frameWidth() + 4);
}

void KVQtProgressPanel::paintEvent(QPaintEvent *event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect inner = contentsRect();
  if (showPercent && percent > 0) {
    QRect flood = inner;
    // An inner width of 200 at 42.7 percent floods 85 pixels.
    flood.setWidth(static_cast<int>(inner.width() * percent / 100.0));
    painter.fillRect(flood, palette().color(QPalette::Highlight));
  }
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(inner, Qt::AlignCenter, ShownText());
}
