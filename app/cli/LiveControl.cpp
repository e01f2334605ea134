/*
 * Lets a user or a script change a running processor through keys and through text lines from a
 * control channel. Begin opens the channel, repeated Poll calls read whatever has arrived, and
 * Finish ends the status line. Keys and lines meet in Apply, which checks a copy of the job's
 * record and passes it to the target's callback; the job's record itself is only read here.
 * Replies to lines go to stdout, while the status line and notes go to stderr, so a script reads
 * clean answers.
 */
#include "app/cli/LiveControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/host/Exit.h"
#include "app/host/Numbers.h"

namespace host {

namespace {

// Keys beyond the bytes a terminal sends for letters.
constexpr int kKeyUp = 0x101, kKeyDown = 0x102, kKeyBackTab = 0x103;

// Carriage return counts as a blank, so lines ending in CR LF give the same words as lines ending
// in LF. Runs of blanks give no empty words.
std::vector<std::string> splitLine(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// Picks the largest of 5, 2 or 1 times a power of ten that does not exceed a sixtieth of the
// range. For 0 to 1 that sixtieth is about 0.0167 and the power 0.01; 0.05 and 0.02 are too large,
// so the step is 0.01.
double LiveStep(const ParamDescriptor& d) {
  if (d.type != ParamType::Real) return 1.0;
  const double raw = (d.maxValue - d.minValue) / 60.0;
  // Written as a negation so that NaN is caught along with an empty or reversed range, before the
  // logarithm is taken.
  if (!(raw > 0.0)) return 1.0;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {5.0, 2.0, 1.0})
    if (m * decade <= raw) return m * decade;
  return decade;
}

// The job is held by reference and must outlive this object; the target's callbacks are moved in.
LiveControl::LiveControl(RenderJob& job, Target target, bool quiet)
    : m_job(job), m_target(std::move(target)), m_quiet(quiet) {}

LiveControl::~LiveControl() {
  // Standard input is used but not owned, so it stays open for the rest of the program.
  if (m_ownFd && m_fd >= 0) ::close(m_fd);
}

bool LiveControl::Begin(const std::string& path, std::string& error) {
  // The channel is opened before the quiet check: quiet silences the hints, not the commands.
  if (!path.empty() && !OpenChannel(path, error)) return false;
  if (m_quiet) return true;
  if (m_keys.Active())
    std::fputs(
        "zarnsp: Tab and Shift-Tab choose a parameter, the arrows change it, b switches the processor "
        "off and on, q stops\n",
        stderr);
  if (!path.empty())
    PrintError("control: reading commands from " + (path == "-" ? std::string("standard input") : path));
  return true;
}

bool LiveControl::OpenChannel(const std::string& path, std::string& error) {
  if (path == "-") {
    if (isatty(STDIN_FILENO)) {
      error = "control=- reads commands from a pipe; on a terminal the keys change the settings";
      return false;
    }
    m_fd = STDIN_FILENO;
    return true;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error =
        "control=" + Escaped(path) + ": " + std::strerror(errno) + " (make a FIFO with mkfifo, or give -)";
    return false;
  }
  // A FIFO is opened for writing too, so it never reaches its end when a
  // writer goes: a script may send its commands from several processes.
  m_fileChannel = S_ISREG(st.st_mode);
  // Non-blocking, so neither the open nor a later read can hold up the caller's loop while no
  // command is there.
  m_fd = ::open(path.c_str(), (S_ISFIFO(st.st_mode) ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) {
    error = "control=" + Escaped(path) + ": " + std::strerror(errno);
    return false;
  }
  m_ownFd = true;
  return true;
}

bool LiveControl::Poll(int timeoutMs) {
  pollfd fds[2];
  nfds_t n = 0;
  if (m_keys.Active()) fds[n++] = {STDIN_FILENO, POLLIN, 0};
  // The channel's index in fds is 0 without keys and 1 with them. It equals n when no channel is
  // added, which the test further down relies on.
  const nfds_t control = n;
  if (m_fd >= 0 && !(m_keys.Active() && m_fd == STDIN_FILENO)) fds[n++] = {m_fd, POLLIN, 0};
  if (n == 0) {
    if (timeoutMs > 0) ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return true;
  }
  // A regular file always polls as ready, so the poll does not wait for one; the pause is then
  // made by sleeping. A poll interrupted by a signal also returns true, and the caller simply
  // polls again.
  if (::poll(fds, n, m_fileChannel ? 0 : timeoutMs) <= 0) {
    if (m_fileChannel && timeoutMs > 0) ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return true;
  }
  if (m_keys.Active() && (fds[0].revents & POLLIN)) {
    int key = m_keys.Poll(0);
    // An arrow arrives as escape, '[' and a letter. The short waits tell it from a lone Escape
    // key, which stays 0x1b and is ignored by HandleKey.
    if (key == 0x1b && m_keys.Poll(20) == '[') {
      // The sequences of the arrow keys and of Shift-Tab.
      const int c = m_keys.Poll(20);
      key = c == 'A' ? kKeyUp : c == 'B' ? kKeyDown : c == 'Z' ? kKeyBackTab : -1;
    }
    if (key >= 0 && !HandleKey(key)) return false;
  }
  if (control < n && (fds[control].revents & (POLLIN | POLLHUP))) {
    char buf[4096];
    const ssize_t got = ::read(m_fd, buf, sizeof buf);
    if (got <= 0) {
      // The end of a file or of standard input: no more commands come.
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // With m_fd at -1 later polls leave the channel out, and the destructor does not close it
        // a second time.
        if (m_ownFd) ::close(m_fd);
        m_fd = -1;
      }
      return true;
    }
    // A read may end in the middle of a line or hold several. Complete lines are run in order and
    // the rest waits here for the next read; after quit the remaining lines are not run.
    m_pending.append(buf, static_cast<size_t>(got));
    for (size_t nl = m_pending.find('\n'); nl != std::string::npos; nl = m_pending.find('\n')) {
      const std::string line = m_pending.substr(0, nl);
      m_pending.erase(0, nl + 1);
      if (!HandleLine(line)) return false;
    }
  }
  return true;
}

bool LiveControl::HandleKey(int key) {
  const ParamTable table = m_job.params->GetParamTable();
  switch (key) {
    case 'q':
    case 'Q':
      return false;
    case 'b':
    case 'B':
      m_bypass = !m_bypass;
      m_target.bypass(m_bypass);
      break;
    case '\t':
      if (!table.empty()) m_selected = (m_selected + 1) % table.size();
      break;
    case kKeyBackTab:
      // Adding the size before subtracting 1 keeps the unsigned index from wrapping below zero:
      // with 4 parameters, 0 goes to 3.
      if (!table.empty()) m_selected = (m_selected + table.size() - 1) % table.size();
      break;
    case kKeyUp:
    case '+':
    case '=':
      Step(+1);
      break;
    case kKeyDown:
    case '-':
      Step(-1);
      break;
    default:
      return true;
  }
  ShowStatus();
  return true;
}

void LiveControl::Step(int direction) {
  const ParamTable table = m_job.params->GetParamTable();
  if (m_selected >= table.size()) return;
  const ParamDescriptor& d = table[m_selected];
  const double now = d.get(*m_job.params);
  // A switch is set by the direction, not toggled, so a repeated key up leaves it on. Numbers are
  // clamped: 14.8 with a step of 0.5 becomes 15.3 and then 15.
  double next = d.type == ParamType::Boolean ? (direction > 0 ? 1.0 : 0.0) : now + direction * LiveStep(d);
  next = std::clamp(next, d.minValue, d.maxValue);
  // At a limit nothing changes, so the target is not asked to apply, and perhaps restart for, the
  // same value.
  if (next == now) return;
  std::string error;
  if (!Apply({{d.name, FormatNumber(next)}}, error)) Note(error);
}

// All settings take effect or none: they are written to a clone, which is dropped at the first
// refusal. The whole record is validated only after the last one, so values that depend on each
// other can change in one line.
bool LiveControl::Apply(const std::vector<std::pair<std::string, std::string>>& settings,
                        std::string& error) {
  std::unique_ptr<CSoundProcessorParams> next = m_job.params->Clone();
  for (const auto& [name, value] : settings) {
    error.clear();
    if (ApplyFieldValue(*next, name, value, error)) continue;
    // A refusal without a reason is taken as an unknown name, and host options get their own
    // message because they can be given only at the start.
    if (error.empty())
      error = IsHostOption(*m_job.entry, name)
                  ? name + " is a host option; give it when " + m_job.entry->command + " starts"
                  : "unknown parameter '" + name + "' for " + m_job.entry->command;
    return false;
  }
  if (!ValidateRecord(*next, error)) return false;
  if (next->GetLinearPhase()) {
    error = "linear-phase=1 works only in a render";
    return false;
  }
  return m_target.apply(std::move(next), error);
}

std::string LiveControl::Value(const ParamDescriptor& d) const {
  const double v = d.get(*m_job.params);
  return FormatNumber(v == 0.0 ? 0.0 : v);  // not "-0" (the equalizer's view negates its field)
}

bool LiveControl::HandleLine(const std::string& line) {
  const std::vector<std::string> w = splitLine(line);
  if (w.empty()) return true;
  const ParamTable table = m_job.params->GetParamTable();
  const std::string& command = w[0];
  if (command == "quit" || command == "stop") {
    Reply("ok quit");
    return false;
  }
  if (command == "set") {
    std::vector<std::pair<std::string, std::string>> settings;
    for (size_t i = 1; i < w.size(); ++i) {
      // Splits at the first equals sign, so a value may contain more of them; an empty name is
      // refused.
      const size_t eq = w[i].find('=');
      if (eq == std::string::npos || eq == 0) {
        Reply("error " + w[i] + ": expected name=value");
        return true;
      }
      settings.emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
    }
    if (settings.empty()) {
      Reply("error set takes name=value ...");
      return true;
    }
    std::string error;
    if (!Apply(settings, error)) {
      Reply("error " + error);
      return true;
    }
    std::string ok = "ok";
    // Replies with the values read back from the job's record after the change, not with the words
    // that were sent.
    for (const auto& [name, value] : settings)
      if (const ParamDescriptor* d = FindParam(table, name.c_str())) ok += " " + name + "=" + Value(*d);
    Reply(ok);
    ShowStatus();
    return true;
  }
  if (command == "get") {
    std::string out;
    // Values come in table order, whatever order the names were asked in, and a name given twice
    // is answered once. Unknown names are looked for afterwards, and one of them replaces the
    // whole reply with an error.
    for (const ParamDescriptor& d : table) {
      if (w.size() > 1 && std::find(w.begin() + 1, w.end(), d.name) == w.end()) continue;
      out += (out.empty() ? "" : " ") + std::string(d.name) + "=" + Value(d);
    }
    for (size_t i = 1; i < w.size(); ++i)
      if (FindParam(table, w[i].c_str()) == nullptr) {
        Reply("error unknown parameter '" + w[i] + "' for " + m_job.entry->command);
        return true;
      }
    Reply(out);
    return true;
  }
  if (command == "bypass") {
    if (w.size() > 2 || (w.size() == 2 && w[1] != "on" && w[1] != "off")) {
      Reply("error bypass takes on or off");
      return true;
    }
    m_bypass = w.size() == 2 ? w[1] == "on" : !m_bypass;
    m_target.bypass(m_bypass);
    Reply(std::string("ok bypass=") + (m_bypass ? "on" : "off"));
    ShowStatus();
    return true;
  }
  if (command == "level") {
    // Without a peak callback the level counts as silence. Zero has no logarithm, so it is
    // reported as -inf; a peak of 0.5 gives -6.0.
    const double peak = m_target.peak ? m_target.peak() : 0.0;
    Reply("level " + (peak > 0.0 ? FormatFixed(20.0 * std::log10(peak), 1) : std::string("-inf")));
    return true;
  }
  Reply("error unknown command '" + Escaped(command) + "' (set, get, bypass, level, quit)");
  return true;
}

void LiveControl::Reply(const std::string& text) {
  std::printf("%s\n", text.c_str());
  // Stdout to a pipe is buffered in blocks, so without the flush a script would wait for its
  // answer.
  std::fflush(stdout);
}

void LiveControl::Note(const std::string& text) {
  if (m_quiet) return;
  // Returns to the first column and erases the status line, so the message does not run into it.
  // Clearing m_shown then makes ShowStatus draw the line again even if its text is the same.
  if (m_keys.Active()) std::fputs("\r\033[K", stderr);
  PrintError(text);
  m_shown.clear();
  ShowStatus();
}

void LiveControl::ShowStatus() {
  if (m_quiet || !m_keys.Active()) return;
  const ParamTable table = m_job.params->GetParamTable();
  std::string text = m_target.where ? m_target.where() : std::string();
  if (m_selected < table.size()) {
    const ParamDescriptor& d = table[m_selected];
    text +=
        (text.empty() ? "" : "  ") + std::string(d.name) + " = " + Value(d) + (*d.unit ? " " : "") + d.unit;
  }
  text += m_bypass ? "  [bypass]" : "";
  text += "  (Tab, arrows, b, q)";
  if (text == m_shown) return;
  m_shown = text;
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
}

void LiveControl::Finish() {
  // The status line is drawn without a newline, so one is added here if a line is showing. A
  // second call does nothing.
  if (!m_shown.empty()) std::fputc('\n', stderr);
  m_shown.clear();
}

}  // namespace host
