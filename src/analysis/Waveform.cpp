/*
 * Reduces a stretch of samples to one low/high pair per pixel column, keeping no state between
 * calls.
 */
#include "analysis/Waveform.h"

#include <algorithm>

void ComputeWaveformColumns(const float* x, std::int64_t n, std::int64_t from, std::int64_t to,
                            WaveformColumn* out, int columns) {
  if (columns <= 0) return;
  const std::int64_t span = std::max<std::int64_t>(to - from, 1);
  for (int c = 0; c < columns; ++c) {
    std::int64_t a = from + span * c / columns;
    std::int64_t b = std::max(a + 1, from + span * (c + 1) / columns);
    float lo = 0, hi = 0;
    bool any = false;
    // Tested before the clamps below hide it: a column reaching past either end starts from zero,
    // so samples of 0.2 to 0.5 there give 0 to 0.5.
    if (a < 0 || b > n) {  // silence outside the sound
      any = true;
      lo = hi = 0;
    }
    a = std::clamp<std::int64_t>(a, 0, n);
    b = std::clamp<std::int64_t>(b, 0, n);
    for (std::int64_t i = a; i < b; ++i) {
      const float v = x[i];
      if (!any) {
        lo = hi = v;
        any = true;
      } else {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    out[c] = {lo, hi};
  }
}
