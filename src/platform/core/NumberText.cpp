#include "platform/core/NumberText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace numtext {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the grammar; on success pos(first significant digit) and the
// explicit exponent give the decimal exponent of the value, which tells an
// underflow from an overflow when from_chars reports neither's value.
bool scan(std::string_view s, long& decimalExponent, bool& allZero) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  long intDigits = 0;  // significant digits before the point
  long leadingFractionZeros = 0;
  allZero = true;
  while (i < s.size() && isDigit(s[i])) {
    if (s[i] != '0' || !allZero) {
      allZero = false;
      ++intDigits;
    }
    ++i, ++digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) {
      if (allZero && s[i] == '0')
        ++leadingFractionZeros;
      else
        allZero = false;
      ++i, ++digits;
    }
  }
  if (digits == 0) return false;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) {
      if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
      ++i, ++expDigits;
    }
    if (expDigits == 0) return false;
    if (negative) exponent = -exponent;
  }
  decimalExponent = (intDigits > 0 ? intDigits - 1 : -leadingFractionZeros - 1) + exponent;
  return i == s.size();
}

std::string toChars(double v, std::chars_format format, int precision) {
  char buf[400];  // %f of the largest double has 309 digits before the point
  const auto r = std::to_chars(buf, buf + sizeof buf, v, format, precision);
  if (r.ec != std::errc()) return "nan";
  return std::string(buf, r.ptr);
}

}  // namespace

bool ParseDecimal(std::string_view text, double& out) {
  long decimalExponent = 0;
  bool allZero = true;
  if (!scan(text, decimalExponent, allZero)) return false;
  const bool negative = !text.empty() && text[0] == '-';
  // from_chars takes no '+'.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  double v = 0.0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    if (allZero || decimalExponent < 0) {
      out = 0.0;  // the nearest value held: 0 or a subnormal, as good as 0
      return true;
    }
    return false;
  }
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return false;
  out = v == 0.0 ? 0.0 : (negative ? -v : v);  // no "-0" in messages
  return true;
}

std::string General(double v, int precision) { return toChars(v, std::chars_format::general, precision); }

std::string Fixed(double v, int decimals) { return toChars(v, std::chars_format::fixed, decimals); }

}  // namespace numtext
