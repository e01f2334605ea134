// Marks of an axis a user reads: steps of 1, 2 or 5 times a power of ten and
// the decimals their labels need. Any thread; nothing allocates.
#pragma once

#include <algorithm>
#include <cmath>

// A step of 1, 2 or 5 × 10^k that gives about count marks over span (> 0).
inline double NiceStep(double span, int count) {
  const double raw = span / std::max(count, 1);
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (raw <= m * p * (1 + 1e-9)) return m * p;
  return 10 * p;
}

// Decimals that show every mark of that step exactly (0 from 1 up).
inline int StepDecimals(double step) {
  int d = 0;
  while (d < 9 && step * std::pow(10.0, d) < 0.999) ++d;
  return d;
}
