// screenshot.h - pictures of the programs' windows, as their tests take them. Every QtTest
// program of examples/ can include it (kvqt_add_test puts this folder on its include path and
// defines KV_BUILD_DIR, the test's build folder).
#ifndef KVQT_TESTS_SCREENSHOT_H
#define KVQT_TESTS_SCREENSHOT_H

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace kvqttest {

// Saves a picture of `window` as `name` in the test's build folder and, when KV_SCREENSHOT_DIR
// is set (the README's pictures: KV_SCREENSHOT_DIR=$PWD/docs/images), there too. False when
// the picture could not be made or saved.
inline bool SaveScreenshot(QWidget *window, const QString &name) {
  const QPixmap picture = window->grab();
  if (picture.isNull()) return false;
  if (!picture.save(QDir(QStringLiteral(KV_BUILD_DIR)).filePath(name))) return false;
  const QString target = qEnvironmentVariable("KV_SCREENSHOT_DIR");
  return target.isEmpty() || picture.save(QDir(target).filePath(name));
}

}  // namespace kvqttest

#endif  // KVQT_TESTS_SCREENSHOT_H
