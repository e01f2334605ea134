/*
 * Makes text fit to show on a terminal or to place in JSON, and prints the host's errors and
 * warnings on stderr. Errors go straight to stderr, while a warning goes to the handler of the
 * calling thread when that thread has set one.
 */
#include "app/host/Exit.h"

#include <cstdio>

namespace host {

namespace {

// With keepLineBreaks, backslashes stay as they are too, so a name already passed through Escaped
// is not doubled inside a message. Without it a backslash is doubled, which keeps a real line
// break (\x0A) distinct from a name that contains those four characters.
std::string escapeControls(const std::string& text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // As a signed char, a UTF-8 byte would be negative and pass for a control character below
    // 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if (keepLineBreaks && c == '\n') {
      out += '\n';
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else if (c == '\\' && !keepLineBreaks) {
      out += "\\\\";
    } else {
      out += ch;
    }
  }
  return out;
}

// Length of the UTF-8 sequence at s[i], 0 when it is not a valid one.
size_t utf8Length(const std::string& s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return 0;
  return n;
}

}  // namespace

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      const size_t n = utf8Length(s, i);
      if (n == 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out.append(s, i, n);
        i += n - 1;
      }
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string Escaped(const std::string& name) { return escapeControls(name, false); }

void PrintError(const std::string& text) {
  std::fprintf(stderr, "zarnsp: %s\n", escapeControls(text, true).c_str());
}

int FailWith(int code, const std::string& message) {
  PrintError(message);
  return code;
}

namespace {
// Per thread, so a handler set on one thread leaves the warnings of the others on stderr.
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
