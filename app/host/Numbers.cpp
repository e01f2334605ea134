/*
 * Reads the numbers, times, frequencies, gains and frame ranges a user types, and formats numbers
 * back to text. Everything rests on ParseNumber; the parsers above it strip a suffix or split at
 * colons, commas and dashes, then check the range. ParseSelections takes its ends from
 * ParseFramePosition, which leaves plain seconds and clock times to ParseTime.
 */
#include "app/host/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/core/NumberText.h"

namespace host {

bool ParseNumber(const std::string& text, double& out) { return numtext::ParseDecimal(text, out); }

std::string FormatNumber(double v) { return numtext::General(v); }

std::string FormatFixed(double v, int decimals) { return numtext::Fixed(v, decimals); }

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "[h:]mm:ss[.frac]": the fields after the first below 60, whole but the last.
bool parseClock(const std::string& text, double& seconds) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1)
    fields.push_back(text.substr(from, colon - from));
  fields.push_back(text.substr(from));
  // One colon means mm:ss and two mean h:mm:ss.
  if (fields.size() < 2 || fields.size() > 3) return false;
  double total = 0.0;
  for (size_t k = 0; k < fields.size(); ++k) {
    const std::string& f = fields[k];
    const bool last = k + 1 == fields.size();
    double v = 0.0;
    // Requiring a leading digit refuses signs and empty fields, as in "1:-5" or "1:".
    if (f.empty() || !isDigit(f[0]) || !ParseNumber(f, v)) return false;
    if (!last && v != std::floor(v)) return false;
    // The first field has no upper limit, so "90:00" is 5400 seconds.
    if (k > 0 && v >= 60.0) return false;
    if (f.find_first_of("eE") != std::string::npos) return false;
    // Each step moves the earlier fields up by a factor of 60: "1:02:03.5" runs 1, 62, 3723.5.
    total = total * 60.0 + v;
  }
  seconds = total;
  return true;
}

}  // namespace

bool ParseTime(const std::string& text, double rate, double& seconds) {
  if (!text.empty() && text.back() == 'f') {
    double v = 0.0;
    // A frame count needs a known rate to become seconds and must be whole: "22050f" at 44100 is
    // 0.5, while "1.5f" is refused.
    if (rate <= 0.0 || !ParseNumber(text.substr(0, text.size() - 1), v) || v < 0.0 || v != std::floor(v))
      return false;
    seconds = v / rate;
    return true;
  }
  if (text.find(':') != std::string::npos) return parseClock(text, seconds);
  double v = 0.0;
  if (!ParseNumber(text, v) || v < 0.0) return false;
  seconds = v;
  return true;
}

bool ParseFramePosition(const std::string& text, double rate, std::int64_t& frame) {
  const bool frames = !text.empty() && text.back() == 'f';
  double v = 0.0;
  // Frames are taken as typed rather than through ParseTime, whose division by the rate followed
  // by a multiplication could lose exactness. This also lets a frame count work without a rate.
  if (frames) {
    if (!ParseNumber(text.substr(0, text.size() - 1), v) || v < 0.0 || v != std::floor(v)) return false;
  } else if (!ParseTime(text, rate, v)) {
    return false;
  }
  // Seconds go to the nearest frame: 0.5 at 44100 is frame 22050.
  const double f = frames ? v : std::round(v * rate);
  if (f > 4.611686018427387904e18) return false;  // 2^62: held exactly enough, and castable
  frame = static_cast<std::int64_t>(f);
  return true;
}

bool ParseQuantity(const std::string& text, const std::string& unit, double rate, double& out) {
  if (unit == "s") {
    // A negative number is not a time, but it is a number the range check names.
    if (ParseTime(text, rate, out)) return true;
    // Clock times and frame counts that ParseTime refused stay refused here; only a plain number
    // gets this second chance.
    return text.find(':') == std::string::npos && !text.empty() && text.back() != 'f' && ParseNumber(text, out);
  }
  if (unit == "Hz") {
    std::string t = text;
    double scale = 1.0;
    auto strip = [&t](const char* suffix) {
      const size_t n = std::strlen(suffix);
      // A suffix with nothing before it is left on, so "kHz" alone then fails as a number.
      if (t.size() <= n || t.compare(t.size() - n, n, suffix) != 0) return false;
      t.resize(t.size() - n);
      return true;
    };
    // "kHz" is tried before "Hz", which would otherwise match its end and leave a "k" that does
    // not parse.
    if (strip("kHz") || strip("k"))
      scale = 1000.0;
    else
      strip("Hz");
    if (!ParseNumber(t, out)) return false;
    out = scale == 1.0 ? out : std::round(out * scale * 1e6) / 1e6;  // 44.1k is 44100, not 44100.000000000007
    return true;
  }
  return ParseNumber(text, out);
}

bool ParseDecibels(const std::string& text, double& factor) {
  if (text.size() < 3) return false;
  const std::string unit = text.substr(text.size() - 2);
  if (unit != "dB" && unit != "db" && unit != "DB") return false;
  double db = 0.0;
  if (!ParseNumber(text.substr(0, text.size() - 2), db)) return false;
  // An amplitude factor, hence the division by 20: "-20dB" gives 0.1 and "0dB" gives 1.
  factor = std::pow(10.0, db / 20.0);
  return true;
}

bool ParseSelections(const std::string& text, double rate, std::int64_t length,
                     std::vector<FrameStretch>& out, std::string& error) {
  out.clear();
  size_t from = 0;
  // The bound includes the end of the text, so an empty text or a trailing comma yields an empty
  // item, which is refused below.
  while (from <= text.size()) {
    const size_t comma = text.find(',', from);
    const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // The search skips the first character so that a leading minus stays with the start: "-1-2"
    // splits into "-1" and "2", and the negative start is then refused.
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
  // The result comes back in order of start, not as typed. Once sorted, comparing each stretch
  // with the one before it finds any overlap; touching ones such as 0-1,1-2 are accepted.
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
