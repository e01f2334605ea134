// The host's one reader of numbers typed by users (name=value, peak=), so
// every parameter takes the same forms. Main thread; allocates nothing.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Decimal numbers only: an optional sign, digits with an optional fraction,
// an optional exponent ("-2", "0.5", "1e3", ".5"). No blanks, no hex, no
// "inf" or "nan". A value too small to hold is 0 (as "1e-400"); one too
// large to hold is refused. False when the text is not such a number.
bool ParseNumber(const std::string& text, double& out);

// A position in a file at RATE frames a second: seconds ("1.5", rounded to
// the nearest frame) or whole frames ("66150f"). False for anything else, a
// negative value, or more than 2^62 frames.
bool ParseFramePosition(const std::string& text, double rate, std::int64_t& frame);

// A value as `list` and the messages show it ("0.5", "86400", "-15").
std::string FormatNumber(double v);

}  // namespace host
