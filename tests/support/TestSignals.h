// Signals for stream tests: two tones, hiss, 50 Hz hum and a click every
// 7919 frames, so that every processor has work; interleaved 16-bit frames.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

inline std::vector<short> BusySignal(int frames, int channels, std::uint32_t seed, double rate = 44100.0) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> hiss(0.0, 300.0);
  std::vector<short> x(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double t = i / rate;
      double v = 6000.0 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) + 3000.0 * std::sin(2 * M_PI * 1000.0 * t) +
                 800.0 * std::sin(2 * M_PI * 50.0 * t) + hiss(rng);
      if (i % 7919 == 100) v += 20000.0;
      x[static_cast<size_t>(i) * channels + c] = static_cast<short>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
  return x;
}

}  // namespace testsupport
