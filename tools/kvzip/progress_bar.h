// progress_bar.h - the progress bar kvzip draws on standard error while it works.
//
// When enabled, the bar owns three platform windows and a KVSimpleMonitor that writes into
// them: the name of the member being worked on and the job percentage. The windows' change
// handlers redraw one line ("[#####.....]  45%  name") whenever the percentage or the name
// changes. When disabled (standard error is not a terminal) there is no monitor and nothing
// is drawn. The bar must outlive every entry list that holds its monitor.
#ifndef KVZIP_TOOL_PROGRESS_BAR_H
#define KVZIP_TOOL_PROGRESS_BAR_H

#include <string>

#include "kvzip32.h"

namespace kvzip {

class ProgressBar {
 public:
  explicit ProgressBar(bool enabled);
  ~ProgressBar();

  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  // The monitor to give entry lists, or null when the bar is disabled.
  KVMonitor *Monitor() const { return monitor; }
  bool Enabled() const { return enabled; }

  // Draws the bar by hand, for work that runs outside archive operations.
  void Show(const std::string &name, int percent);
  // Clears the bar's line, so that messages that follow start on a clean line.
  void Clear();

 private:
  static void NameChanged(PlatWindow *window, void *context);
  static void JobChanged(PlatWindow *window, void *context);
  void Draw();

  bool enabled;
  bool drawn = false;
  int percent = -1;
  int drawnPercent = -2;
  std::string name;
  std::string drawnName;
  PlatWindow *nameWindow = nullptr;
  PlatWindow *jobWindow = nullptr;
  KVMonitor *monitor = nullptr;
};

}  // namespace kvzip

#endif  // KVZIP_TOOL_PROGRESS_BAR_H
