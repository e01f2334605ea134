// Progress on stderr: a bar with percent and time left on a terminal, plain
// percentage lines otherwise, nothing when quiet. Ctrl-C requests cancellation.
#pragma once

#include <csignal>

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

// Installs the handler of SIGINT, SIGTERM and SIGHUP: each asks for the
// render to be cancelled cleanly (nothing left behind). CancelRequested() is
// true after one arrived; CancelExitCode() is 128 + its number (130, 143,
// 129). Async-signal-safe flag; main thread.
void InstallCancelHandler();
bool CancelRequested();
int CancelExitCode();
// The signals the handler takes, for code that waits with them unblocked.
void CancelSignals(sigset_t* set);

}  // namespace host
