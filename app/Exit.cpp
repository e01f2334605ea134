/*
 * Writes errors and warnings to stderr with control characters turned into visible escapes, so a
 * strange file name cannot disturb the terminal. A thread can divert its warnings to a handler;
 * errors are not diverted.
 */
#include "app/Exit.h"

#include <cstdio>

namespace host {

namespace {

std::string escapeControls(const std::string& text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the test below 0x20
    // and be escaped.
    const auto c = static_cast<unsigned char>(ch);
    if (keepLineBreaks && c == '\n') {
      out += '\n';
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else if (c == '\\' && !keepLineBreaks) {
      // Doubled for names only, so a typed \x0A differs from an escaped line break. Messages may
      // hold names already escaped, which must not be doubled again.
      out += "\\\\";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string Escaped(const std::string& name) { return escapeControls(name, false); }

void PrintError(const std::string& text) {
  std::fprintf(stderr, "zarnsp: %s\n", escapeControls(text, true).c_str());
}

namespace {
// One handler per thread, so parallel jobs can collect their own warnings; null means stderr.
thread_local WarningHandler t_warningHandler = nullptr;
thread_local void* t_warningUser = nullptr;
}  // namespace

void SetThreadWarningHandler(WarningHandler handler, void* user) {
  t_warningHandler = handler;
  t_warningUser = user;
}

void PrintWarning(const std::string& text) {
  // The handler receives the text unescaped.
  if (t_warningHandler != nullptr) return t_warningHandler(text, t_warningUser);
  std::fprintf(stderr, "zarnsp: warning: %s\n", escapeControls(text, true).c_str());
}

}  // namespace host
