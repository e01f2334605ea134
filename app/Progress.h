// Progress on stderr: a bar with percent and time left on a terminal, plain
// percentage lines otherwise, nothing when quiet. Ctrl-C requests cancellation.
#pragma once

#include <chrono>
#include <string>

namespace host {

class ProgressReporter {
 public:
  ProgressReporter(std::string label, bool quiet);
  // fraction 0..1; cheap to call often.
  void Update(double fraction);
  // Ends the bar's line.
  void Finish(bool completed);

 private:
  std::string m_label;
  bool m_quiet;
  bool m_tty;
  int m_lastPercent = -1;
  bool m_drawn = false;
  std::chrono::steady_clock::time_point m_start;
};

// Installs the SIGINT handler; CancelRequested() is true after Ctrl-C.
void InstallCancelHandler();
bool CancelRequested();

}  // namespace host
