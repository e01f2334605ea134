#include "app/Numbers.h"

#include <cmath>

#include "platform/core/NumberText.h"

namespace host {

bool ParseNumber(const std::string& text, double& out) { return numtext::ParseDecimal(text, out); }

std::string FormatNumber(double v) { return numtext::General(v); }

std::string FormatFixed(double v, int decimals) { return numtext::Fixed(v, decimals); }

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
