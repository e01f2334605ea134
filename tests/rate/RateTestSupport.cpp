/*
 * Turns stored reference vectors, synthetic sines and converter output into samples and figures
 * the rate tests can compare. Samples stay interleaved 16-bit until Channel picks one channel out
 * as doubles, which ToneFrequency then measures: it takes the strongest FFT bin and narrows it
 * down with WindowedMagnitude. The functions keep no state of their own between calls.
 */
#include "RateTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "platform/wavefile/WaveFile.h"
#include "spectral/FftwPlanner.h"
#include "support/TestSupport.h"

namespace ratetest {

std::vector<short> Reference(const std::string& name) {
  const auto bytes = testsupport::ReadBytes(std::string(ZARNSP_RATE_REFERENCE_DIR) + "/" + name + ".s16");
  std::vector<short> x(bytes.size() / 2);
  // Low byte first: the bytes FE FF give 65534, which the cast turns into -2. An odd last byte is
  // dropped by the division above.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<short>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  EXPECT_FALSE(x.empty()) << name;
  return x;
}

std::vector<short> Sine(double freq, int rate, int frames, int channels, double amp) {
  std::vector<short> x(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<short>(std::lround(amp * std::sin(2.0 * M_PI * freq * i / rate)));
    for (int c = 0; c < channels; ++c) x[static_cast<size_t>(i) * channels + c] = v;
  }
  return x;
}

std::vector<double> Channel(const std::vector<short>& x, int channels, int c) {
  std::vector<double> y(x.size() / channels);
  for (size_t i = 0; i < y.size(); ++i) y[i] = x[i * channels + c];
  return y;
}

namespace {

double WindowedMagnitude(const std::vector<double>& x, double f, int rate) {
  const size_t n = x.size();
  std::complex<double> acc = 0.0;
  const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * f / rate);
  std::complex<double> rot = 1.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (n - 1));
    acc += x[i] * w * rot;
    rot *= step;
    // Rounding slowly moves the repeated product off the unit circle, so it is brought back to
    // length 1 every 1024 samples.
    if ((i & 1023) == 1023) rot /= std::abs(rot);
  }
  return std::abs(acc);
}

}  // namespace

double ToneFrequency(const std::vector<double>& x, int rate) {
  // The peak bin of a Hann-windowed FFT, then golden-section refinement of
  // the windowed DTFT's peak within a bin of it.
  const int n = static_cast<int>(x.size());
  FftwFloats in = MakeFftwFloats(static_cast<size_t>(n));
  FftwFloats out = MakeFftwFloats(2 * (static_cast<size_t>(n) / 2 + 1));
  const FftwRealPlan plan = FftwRealPlan::Forward(n, in.get(), out.get());
  for (int i = 0; i < n; ++i)
    in[i] = static_cast<float>(x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / (n - 1))));
  plan.Execute();
  int peak = 1;
  double best = 0.0;
  for (int k = 1; k < n / 2; ++k) {
    const double m = std::hypot(out[2 * k], out[2 * k + 1]);
    if (m > best) best = m, peak = k;
  }
  // 88200 samples at 44100 Hz make bins of 0.5 Hz, so the search starts 1 Hz wide; 50 steps of
  // factor 0.618 shrink that to about 4e-11 Hz.
  const double bin = static_cast<double>(rate) / n;
  double a = (peak - 1) * bin, b = (peak + 1) * bin;
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = WindowedMagnitude(x, c, rate), fd = WindowedMagnitude(x, d, rate);
  for (int it = 0; it < 50; ++it) {
    if (fc > fd) {
      // The order matters: d takes over c and its value before c moves, so each step costs one new
      // evaluation.
      b = d, d = c, fd = fc, c = b - g * (b - a), fc = WindowedMagnitude(x, c, rate);
    } else {
      a = c, c = d, fc = fd, d = a + g * (b - a), fd = WindowedMagnitude(x, d, rate);
    }
  }
  return (a + b) / 2.0;
}

int MaxDiff(const std::vector<short>& a, const std::vector<short>& b) {
  int m = 0;
  // A difference in length goes unreported here, so callers check the sizes themselves.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

}  // namespace ratetest
