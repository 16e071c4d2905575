// progress_bar.cpp - the terminal progress bar of kvzip.
#include "progress_bar.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "posix_services.h"
#include "report.h"

namespace kvzip {

// Draws a one-line progress bar on standard error from texts that the library's monitor puts into
// two platform windows. A change in either window calls a static handler, which gets the bar back
// from its context pointer, stores the new name or percentage and calls Draw. Show takes the same
// path by hand. Clear wipes the line before other output, and the next change draws it afresh.
ProgressBar::ProgressBar(bool enabled) : enabled(enabled) {
  if (!enabled) return;
  nameWindow = PlatWindowCreate("");
  jobWindow = PlatWindowCreate("");
  PlatWindowSetChangeHandler(nameWindow, &ProgressBar::NameChanged, this);
  PlatWindowSetChangeHandler(jobWindow, &ProgressBar::JobChanged, this);
  monitor = newKVSimpleMonitor(nameWindow, nullptr, jobWindow);
}

ProgressBar::~ProgressBar() {
  Clear();
  // The monitor goes first because it writes into the windows destroyed after it.
  deleteKVMonitor(monitor);
  PlatWindowDestroy(nameWindow);
  PlatWindowDestroy(jobWindow);
}

void ProgressBar::NameChanged(PlatWindow *window, void *context) {
  auto *bar = static_cast<ProgressBar *>(context);
  bar->name = PlatWindowGetText(window);
  bar->Draw();
}

void ProgressBar::JobChanged(PlatWindow *window, void *context) {
  auto *bar = static_cast<ProgressBar *>(context);
  // atoi stops at the first character that is no digit, so "45%" gives 45; text without a leading
  // number gives 0.
  bar->percent = std::atoi(PlatWindowGetText(window));
  bar->Draw();
}

void ProgressBar::Show(const std::string &newName, int newPercent) {
  if (!enabled) return;
  name = newName;
  percent = newPercent;
  Draw();
}

void ProgressBar::Draw() {
  if (!enabled || (percent == drawnPercent && name == drawnName)) return;
  drawnPercent = percent;
  drawnName = name;
  int shown = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  constexpr int kBarWidth = 30;
  // Rounds down: 45 percent gives 45 * 30 / 100 = 13 marks and 17 dots.
  int filled = shown * kBarWidth / 100;
  std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%  ", shown);
  line += number;
  // One column stays free so that the line does not wrap, since "\r" returns only to the start of
  // the current row.
  int width = TerminalWidth(2) - 1;
  std::string label = Printable(name);
  // The bar and number take 39 characters, so 80 columns leave 40 for the name. A longer one keeps
  // its end, here "..." and its last 37 bytes.
  int room = width - static_cast<int>(line.size());
  if (room > 3 && static_cast<int>(label.size()) > room)
    label = "..." + label.substr(label.size() - (room - 3));
  else if (room <= 3)
    label.clear();
  line += label;
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  drawn = true;
}

void ProgressBar::Clear() {
  if (!drawn) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn = false;
  // Forgetting what was drawn lets the same name and percentage be drawn again.
  drawnPercent = -2;
  drawnName.clear();
}

}  // namespace kvzip
