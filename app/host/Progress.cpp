/*
 * Keeps the first cancel signal in one flag for other code to poll, and draws progress on stderr.
 * The handler stores only the signal's number; CancelRequested and CancelExitCode read it later,
 * and nothing here resets it. The reporter remembers the last percentage shown, so frequent Update
 * calls print only when it moves on.
 */
#include "app/host/Progress.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace host {

namespace {
volatile std::sig_atomic_t g_cancel = 0;  // the signal's number

void onCancelSignal(int signo) {
  // The first signal wins: SIGINT followed by SIGTERM still gives exit code 130.
  if (g_cancel == 0) g_cancel = signo;
}

constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};
}  // namespace

void InstallCancelHandler() {
  struct sigaction sa {};
  sa.sa_handler = onCancelSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a write blocked on a pipe or device returns, and the
  // cancel is seen.
  for (const int s : kCancelSignals) sigaction(s, &sa, nullptr);
}

bool CancelRequested() { return g_cancel != 0; }

int CancelExitCode() { return 128 + (g_cancel != 0 ? static_cast<int>(g_cancel) : SIGINT); }

void CancelSignals(sigset_t* set) {
  sigemptyset(set);
  for (const int s : kCancelSignals) sigaddset(set, s);
}

ProgressReporter::ProgressReporter(std::string label, bool quiet)
    : m_label(std::move(label)),
      m_quiet(quiet),
      m_tty(isatty(STDERR_FILENO) != 0),
      m_start(std::chrono::steady_clock::now()) {}

void ProgressReporter::Update(double fraction) {
  if (m_quiet) return;
  if (fraction < 0.0) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  const int percent = static_cast<int>(fraction * 100.0);
  if (m_tty) {
    if (percent == m_lastPercent && m_drawn) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    char left[32] = "--:--";
    // No estimate up to 1%, where dividing by the fraction would give wild values or divide by
    // zero. After that, 10 s elapsed at 0.25 gives 10 / 0.25 - 10 = 30 s, shown as 0:30.
    if (fraction > 0.01) {
      const int secs = static_cast<int>(elapsed / fraction - elapsed + 0.5);
      std::snprintf(left, sizeof left, "%d:%02d", secs / 60, secs % 60);
    }
    constexpr int width = 30;
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%  %s left ", m_label.c_str(), bar.c_str(), percent, left);
    std::fflush(stderr);
    m_drawn = true;
  } else {
    // One line per tenth, so logs stay short.
    const int step = percent / 10 * 10;
    // 37% gives step 30, printed once. As m_lastPercent starts at -1, the first call prints even
    // 0%.
    if (step <= m_lastPercent) return;
    std::fprintf(stderr, "%s: %d%%\n", m_label.c_str(), step);
    m_lastPercent = step;
    return;
  }
  m_lastPercent = percent;
}

void ProgressReporter::Finish(bool completed) {
  if (m_quiet) return;
  if (completed) Update(1.0);
  if (m_tty && m_drawn) std::fputc('\n', stderr);
}

}  // namespace host
