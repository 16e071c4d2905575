/*
 * Measures a font's average letter width and its height as the base sizes of a dialog, and makes a
 * font from a face name and point size.
 */
#include "dialog_metrics.h"

#include <QFontMetrics>

KVQtDialogMetrics::KVQtDialogMetrics(const QFont &font) {
  const QFontMetrics metrics(font);
  // Windows takes the average width over the 52 Latin letters, rounded.
  static const QString letters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Divides by 52 with rounding, in integers: an advance of 338 gives 13, then 14 / 2 = 7, for an
  // exact 6.5.
  baseWidth = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
  baseHeight = metrics.height();
  // Keeps both sizes positive even if the font measures zero.
  if (baseWidth < 1) baseWidth = 1;
  if (baseHeight < 1) baseHeight = 1;
}

QFont KVQtDialogMetrics::DesignFont(const QString &face, int pointSize) {
  QFont font;
  if (face.compare(QStringLiteral("MS Sans Serif"), Qt::CaseInsensitive) == 0) {
    // "Sans Serif" is fontconfig's name for the default sans-serif face.
    font = QFont(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
  } else {
    font = QFont(face);
  }
  font.setPointSize(pointSize);
  return font;
}

QRect KVQtDialogMetrics::Rect(int x, int y, int width, int height) const {
  return QRect(X(x), Y(y), X(width), Y(height));
}

QSize KVQtDialogMetrics::Size(int width, int height) const { return QSize(X(width), Y(height)); }
