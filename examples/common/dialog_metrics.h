// KVQtDialogMetrics: the sizes of the Windows designs in Qt pixels.
//
// Forms measured in twips use 15 twips to a pixel (96 dots per inch). Dialog templates
// measured in dialog units use the dialog font's base units: a horizontal unit is a quarter
// of the font's average character width, a vertical unit an eighth of its height. Fonts named
// "MS Sans Serif" become the default sans-serif font at the same point size.
#ifndef KVQT_DIALOG_METRICS_H
#define KVQT_DIALOG_METRICS_H

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class KVQtDialogMetrics {
 public:
  // Metrics of `font`, which should be the font that the dialog's widgets use.
  explicit KVQtDialogMetrics(const QFont &font);

  // The font a design names, at `pointSize` points.
  static QFont DesignFont(const QString &face, int pointSize);
  static int TwipsToPixels(int twips) { return twips / 15; }

  // Average character width and height of the font, in pixels.
  int BaseWidth() const { return baseWidth; }
  int BaseHeight() const { return baseHeight; }
  int X(int units) const { return units * baseWidth / 4; }
  int Y(int units) const { return units * baseHeight / 8; }
  QRect Rect(int x, int y, int width, int height) const;
  QSize Size(int width, int height) const;

 private:
  int baseWidth;
  int baseHeight;
};

#endif  // KVQT_DIALOG_METRICS_H
