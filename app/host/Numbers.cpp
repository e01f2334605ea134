#include "app/host/Numbers.h"

#include <algorithm>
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

bool ParseSelections(const std::string& text, double rate, std::int64_t length,
                     std::vector<FrameStretch>& out, std::string& error) {
  out.clear();
  size_t from = 0;
  while (from <= text.size()) {
    const size_t comma = text.find(',', from);
    const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const size_t dash = item.find('-', 1);
    FrameStretch s{};
    if (dash == std::string::npos || !ParseFramePosition(item.substr(0, dash), rate, s.start) ||
        !ParseFramePosition(item.substr(dash + 1), rate, s.end)) {
      error = "select=" + text + ": '" + item +
              "' is not START-END (seconds, or frames with f: 0.5-2, 100f-900f)";
      return false;
    }
    if (s.end <= s.start || s.end > length) {
      error = "select=" + text + ": '" + item + "' must end after it starts and within the input's " +
              std::to_string(length) + " frames";
      return false;
    }
    out.push_back(s);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  std::sort(out.begin(), out.end(),
            [](const FrameStretch& a, const FrameStretch& b) { return a.start < b.start; });
  for (size_t i = 1; i < out.size(); ++i)
    if (out[i].start < out[i - 1].end) {
      error = "select=" + text + ": the selections overlap";
      return false;
    }
  return true;
}

}  // namespace host
