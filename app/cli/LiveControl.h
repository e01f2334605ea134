// Live changes of the processor that preview and monitor run: keys on a
// terminal (Tab and Shift-Tab choose a parameter of the record's table,
// up/down or +/- move it by its step, b bypasses, q stops; the current value
// on one status line) and a line protocol for scripts on a control channel
// (control=PATH, a FIFO or a file, or control=- for standard input):
//
//   set NAME=VALUE ...   ->  ok NAME=VALUE ...      (error TEXT when refused)
//   get [NAME ...]       ->  NAME=VALUE ...
//   bypass [on|off]      ->  ok bypass=on|off       (no word: switches)
//   level                ->  level DBFS             (the peak of what is heard now)
//   quit                 ->  ok quit
//
// Replies go to standard output, one line each. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/host/DeviceUse.h"
#include "app/host/RenderJob.h"

namespace host {

class LiveControl {
 public:
  // What the command does for a change.
  struct Target {
    // Takes a record the table has checked: into the running processor,
    // through its forker, or by a restart. False with the reason.
    std::function<bool(std::unique_ptr<CSoundProcessorParams> next, std::string& error)> apply;
    std::function<void(bool on)> bypass;
    // The peak of what is heard now, 0 … 1.
    std::function<double()> peak;
    // The status line's first part (where the play is); may be empty.
    std::function<std::string()> where;
  };
  LiveControl(RenderJob& job, Target target, bool quiet);
  ~LiveControl();
  LiveControl(const LiveControl&) = delete;
  LiveControl& operator=(const LiveControl&) = delete;

  // control=VALUE (none when empty), and the hints on stderr unless quiet;
  // false with the reason.
  bool Begin(const std::string& path, std::string& error);
  // Whether keys are read (standard input is a terminal) and the status
  // line drawn.
  bool KeysActive() const { return m_keys.Active(); }
  // Waits up to timeoutMs for a key or a line and handles what came;
  // false once q or quit came.
  bool Poll(int timeoutMs);
  bool Bypassed() const { return m_bypass; }
  // Redraws the status line when its text changed (terminal only).
  void ShowStatus();
  // Ends the status line.
  void Finish();

 private:
  bool OpenChannel(const std::string& path, std::string& error);
  bool HandleKey(int key);
  bool HandleLine(const std::string& line);
  void Step(int direction);
  bool Apply(const std::vector<std::pair<std::string, std::string>>& settings, std::string& error);
  std::string Value(const ParamDescriptor& d) const;
  void Reply(const std::string& text);
  void Note(const std::string& text);

  RenderJob& m_job;
  Target m_target;
  bool m_quiet;
  KeyReader m_keys;
  int m_fd = -1;  // the control channel
  bool m_ownFd = false;
  bool m_fileChannel = false;  // a regular file: read once through
  std::string m_pending;       // a line not yet complete
  size_t m_selected = 0;
  bool m_bypass = false;
  std::string m_shown;  // the status line as drawn
};

// The step of a parameter's keys: 1 for whole numbers and switches, else a
// round number near a sixtieth of its range (0.5 dB for −15 … 15).
double LiveStep(const ParamDescriptor& d);

}  // namespace host
