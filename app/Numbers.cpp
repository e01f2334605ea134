#include "app/Numbers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The decimal grammar above; strtod alone would also take blanks, hex and
// words.
bool isDecimal(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

}  // namespace

bool ParseNumber(const std::string& text, double& out) {
  if (!isDecimal(text)) return false;
  errno = 0;
  const double v = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(v)) return false;  // overflow
  // Underflow (ERANGE with a tiny result) is the nearest value held: 0 or a
  // subnormal, as good as 0 for every parameter.
  out = v == 0.0 ? 0.0 : v;  // no "-0" in messages
  return true;
}

std::string FormatNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

bool ParseFramePosition(const std::string& text, double rate, std::int64_t& frame) {
  const bool frames = !text.empty() && text.back() == 'f';
  double v = 0.0;
  if (!ParseNumber(frames ? text.substr(0, text.size() - 1) : text, v) || v < 0.0) return false;
  if (frames && v != std::floor(v)) return false;
  const double f = frames ? v : std::round(v * rate);
  if (f > 4.611686018427387904e18) return false;  // 2^62: held exactly enough, and castable
  frame = static_cast<std::int64_t>(f);
  return true;
}

}  // namespace host
