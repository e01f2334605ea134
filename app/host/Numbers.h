// The host's one reader of numbers typed by users (name=value, peak=,
// select=), so every parameter takes the same forms, and its writer of
// numbers in messages and reports; both the same in every locale (a
// process with Qt loaded, or Python code, may have set a decimal comma).
// Any thread; only ParseSelections and the formatters allocate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Decimal numbers only: an optional sign, digits with an optional fraction,
// an optional exponent ("-2", "0.5", "1e3", ".5"). No blanks, no hex, no
// "inf" or "nan". A value too small to hold is 0 (as "1e-400"); one too
// large to hold is refused. False when the text is not such a number.
bool ParseNumber(const std::string& text, double& out);

// A time, as every option and parameter in seconds takes it: seconds
// ("90", "1.5"), minutes and seconds or hours, minutes and seconds
// ("1:30", "01:02:03.25"; minutes and seconds below 60 after the first
// field), or whole frames at RATE ("66150f"; refused when RATE is 0).
// False for anything else or a negative time.
bool ParseTime(const std::string& text, double rate, double& seconds);

// A position in a file at RATE frames a second: a time as ParseTime reads
// it, rounded to the nearest frame, or whole frames ("66150f"). False for
// anything else, a negative value, or more than 2^62 frames.
bool ParseFramePosition(const std::string& text, double rate, std::int64_t& frame);

// A value in UNIT as users type it: a time for "s" (ParseTime, at RATE), a
// frequency for "Hz" ("48000", "48k", "44.1kHz", "50Hz"), a plain number
// otherwise.
bool ParseQuantity(const std::string& text, const std::string& unit, double rate, double& out);

// A level in dB with its unit ("-1dB", "+3 dB" without the blank, "-6db"):
// the linear factor 10^(dB/20). False when TEXT does not end in dB.
bool ParseDecibels(const std::string& text, double& factor);

// Frames [start, end) of a file.
struct FrameStretch {
  std::int64_t start, end;
};
// "START-END[,START-END...]" (positions as ParseFramePosition reads them) for
// a file of LENGTH frames: sorted, inside the file, not overlapping. False
// with the reason, which names the text as select=TEXT.
bool ParseSelections(const std::string& text, double rate, std::int64_t length,
                     std::vector<FrameStretch>& out, std::string& error);

// A value as `list` and the messages show it ("0.5", "86400", "-15").
std::string FormatNumber(double v);
// A value with a fixed number of decimals ("25.000"), as reports give it.
std::string FormatFixed(double v, int decimals);

}  // namespace host
