// KVQtProgramIcon: the icon of the desktop programs, drawn for the project (a 32 x 32 and a
// 16 x 16 image in the kvqt resources), used as the window icon where Windows drew the icon
// of a minimized window.
#ifndef KVQT_PROGRAM_ICON_H
#define KVQT_PROGRAM_ICON_H

#include <QIcon>
#include <QPixmap>

class QWidget;

class KVQtProgramIcon {
 public:
  // The icon with both sizes.
  static QIcon Icon();
  // The 32 x 32 image, for About dialogs.
  static QPixmap Large();
  // Makes the icon the window icon of `window` (large and small at once).
  static void Apply(QWidget *window);
};

#endif  // KVQT_PROGRAM_ICON_H
