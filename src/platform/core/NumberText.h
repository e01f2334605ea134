// Numbers as text, the same in every locale: what a user types, what files,
// reports and messages hold. A process that loads Qt, or Python code that
// calls locale.setlocale, switches the C library's strtod and printf to a
// decimal comma; these go through std::from_chars / std::to_chars instead.
// Any thread; allocate only the returned string.
#pragma once

#include <string>
#include <string_view>

namespace numtext {

// A decimal number: an optional sign, digits with an optional fraction, an
// optional exponent ("-2", "+0.5", "1e3", ".5"). No blanks, no hex, no "inf"
// or "nan". A value too small to hold is 0 (as "1e-400", and never -0); one
// too large is refused. False when the text is not such a number.
bool ParseDecimal(std::string_view text, double& out);

// As printf's "%.<precision>g" in the C locale: "0.5", "86400", "1e+06".
std::string General(double v, int precision = 6);
// As printf's "%.<decimals>f" in the C locale: "25.000".
std::string Fixed(double v, int decimals);

}  // namespace numtext
