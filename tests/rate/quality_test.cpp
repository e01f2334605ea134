// What the two file converters give at 44.1 -> 48 kHz and 48 -> 44.1 kHz,
// measured on sines: the level through the passband, the worst spur
// (aliases, images, distortion), THD+N at 1 and 20 kHz, and going down what
// is left of tones above the new half rate. quality=high must be
// transparent; the classic converter's figures are printed for the
// documentation and held to what it was measured to give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "RateTestSupport.h"
#include "platform/wavefile/WaveFile.h"
#include "rate/HighQualityResample.h"
#include "rate/Resampler.h"
#include "spectral/FftwPlanner.h"
#include "support/TestSupport.h"

namespace {

struct Direction {
  int in, out;
};
constexpr Direction kUp{44100, 48000}, kDown{48000, 44100};

std::vector<double> Convert(bool high, Direction d, double freq, double amp) {
  testsupport::TempDir dir;
  ratetest::WriteWave(dir.File("in.wav"), d.in, 1, 16, ratetest::Sine(freq, d.in, 3 * d.in / 2, 1, amp));
  CWaveFile in, out;
  EXPECT_TRUE(in.Open(dir.File("in.wav").c_str(), CWaveFile::modeWaveRead));
  EXPECT_TRUE(out.Open(dir.File("out.wav").c_str(), CWaveFile::modeWaveCreate));
  WAVEHEADERSTRUCT h = ratetest::Header(d.out, 1, 16);
  EXPECT_EQ(high ? ResampleHighQuality(&in, &out, h, nullptr, -1) : Resample(&in, &out, h, 8, nullptr, -1),
            RESAMPLE_DONE);
  out.Close();
  std::vector<double> y = ratetest::Channel(ratetest::ReadWave(dir.File("out.wav")), 1, 0);
  EXPECT_EQ(y.size(), static_cast<size_t>(3 * d.out / 2));
  return y;
}

struct Fit {
  double amplitude;  // of the sine at the input's frequency
  double residualRms;
  std::vector<double> residual;
};

// Least-squares sine at a known frequency (with offset) over a middle stretch
// of 65536 samples at rate (freq 0: nothing fitted, the stretch as it is).
Fit FitSine(const std::vector<double>& y, double freq, int rate) {
  const size_t n = 65536, start = (y.size() - n) / 2;
  double ss = 0, sc = 0, cc = 0, sy = 0, cy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double ph = 2.0 * M_PI * freq * static_cast<double>(start + i) / rate;
    const double s = std::sin(ph), c = std::cos(ph);
    ss += s * s, sc += s * c, cc += c * c, sy += s * y[start + i], cy += c * y[start + i];
  }
  const double det = ss * cc - sc * sc;
  const double a = freq > 0 ? (sy * cc - cy * sc) / det : 0.0, b = freq > 0 ? (cy * ss - sy * sc) / det : 0.0;
  Fit f{std::hypot(a, b), 0.0, std::vector<double>(n)};
  double e2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double ph = 2.0 * M_PI * freq * static_cast<double>(start + i) / rate;
    f.residual[i] = y[start + i] - a * std::sin(ph) - b * std::cos(ph);
    e2 += f.residual[i] * f.residual[i];
  }
  f.residualRms = std::sqrt(e2 / n);
  return f;
}

// The largest line of the residual, in dB relative to a full-scale sine
// (Blackman-Harris window; noise lies far below the lines that matter).
double WorstSpurDbfs(const std::vector<double>& r) {
  const int n = static_cast<int>(r.size());
  FftwFloats in = MakeFftwFloats(n), out = MakeFftwFloats(2 * (n / 2 + 1));
  const FftwRealPlan plan = FftwRealPlan::Forward(n, in.get(), out.get());
  double wsum = 0;
  for (int i = 0; i < n; ++i) {
    const double x = 2.0 * M_PI * i / n;
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    wsum += w;
    in[i] = static_cast<float>(r[i] * w);
  }
  plan.Execute();
  double worst = 0;
  for (int k = 4; k < n / 2; ++k)
    worst = std::max(worst, std::hypot(double{out[2 * k]}, double{out[2 * k + 1]}));
  return 20.0 * std::log10(worst / (32768.0 * wsum / 2.0));
}

struct Figures {
  double minDb = 1e9, maxDb = -1e9;  // level 20 Hz … 20 kHz
  double worstSpur = -1e9;           // dBFS, tones at -1 dBFS
  double snr1k = 0;                  // dB, 1 kHz at -1 dBFS
  double thdn1k = 0, thdn20k = 0;    // dB: residual power over the tone's
  double leftAbove = -1e9;           // dBFS: the most of a tone above the new half rate
};

Figures Measure(bool high, Direction d) {
  Figures f;
  const double amp = 32768.0 * std::pow(10.0, -1.0 / 20.0);
  for (double freq : {20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0}) {
    const Fit fit = FitSine(Convert(high, d, freq, amp), freq, d.out);
    const double db = 20.0 * std::log10(fit.amplitude / amp);
    f.minDb = std::min(f.minDb, db), f.maxDb = std::max(f.maxDb, db);
    f.worstSpur = std::max(f.worstSpur, WorstSpurDbfs(fit.residual));
    const double thdn = 20.0 * std::log10(fit.residualRms / (fit.amplitude / std::sqrt(2.0)));
    if (freq == 1000.0) f.snr1k = -thdn, f.thdn1k = thdn;
    if (freq == 20000.0) f.thdn20k = thdn;
  }
  if (d.in > d.out)
    for (double freq : {22500.0, 23000.0, 23500.0})
      f.leftAbove =
          std::max(f.leftAbove, WorstSpurDbfs(FitSine(Convert(high, d, freq, amp), 0.0, d.out).residual));
  std::printf(
      "%s %g -> %g kHz: level %+.3f … %+.3f dB (20 Hz … 20 kHz), worst spur %.1f dBFS, THD+N %.1f dB at 1 "
      "kHz, "
      "%.1f dB at 20 kHz",
      high ? "quality=high" : "classic", d.in / 1000.0, d.out / 1000.0, f.minDb, f.maxDb, f.worstSpur,
      f.thdn1k, f.thdn20k);
  if (d.in > d.out) std::printf(", left of 22.5 … 23.5 kHz %.1f dBFS", f.leftAbove);
  std::printf("\n");
  return f;
}

TEST(ResampleQuality, HighQualityIsTransparent) {
  for (const Direction d : {kUp, kDown}) {
    const Figures f = Measure(true, d);
    EXPECT_LT(f.maxDb, 0.1);
    EXPECT_GT(f.minDb, -0.1);
    EXPECT_LT(f.worstSpur, -95.0);
    EXPECT_GE(f.snr1k, 90.0);
    EXPECT_LT(f.thdn20k, -90.0);
    if (d.in > d.out) {
      EXPECT_LT(f.leftAbove, -95.0);
    }
  }
}

TEST(ResampleQuality, ClassicGivesItsDocumentedFigures) {
  // As measured for docs/ARCHITECTURE.md, with a margin. Up: -4.4 dB at 20
  // kHz, the 18 kHz tone's image at -14 dBFS, THD+N -86.6 dB at 1 kHz and
  // -36.9 dB at 20 kHz. Down: -3.3 dB at 20 kHz, the 20 kHz tone's image
  // folded to 16.1 kHz at -11 dBFS, THD+N -88.5 and -6.9 dB, tones above
  // 22.05 kHz left at -43 dBFS.
  const Figures up = Measure(false, kUp);
  EXPECT_GT(up.snr1k, 80.0);
  EXPECT_LT(up.worstSpur, -10.0);
  EXPECT_GT(up.minDb, -6.0);
  EXPECT_LT(up.maxDb, 0.1);
  EXPECT_LT(up.thdn20k, -30.0);
  const Figures down = Measure(false, kDown);
  EXPECT_GT(down.snr1k, 80.0);
  EXPECT_LT(down.worstSpur, -8.0);
  EXPECT_GT(down.minDb, -5.0);
  EXPECT_LT(down.maxDb, 0.1);
  EXPECT_LT(down.thdn20k, -4.0);
  EXPECT_LT(down.leftAbove, -35.0);
}

// The vectorised rounding of quality=high against std::lround, value by
// value: halves and their neighbours, the float just below a half (where a
// float sum would round up), the clamps, and a spread of other values.
TEST(ResampleHighQuality, RoundingAgreesWithLroundAtTheEdges) {
  std::vector<float> v = {0.0f,  -0.0f, 1e-30f, -1e-30f, 1.0f, -1.0f, 1.5f, -1.5f, 32767.4f / 32768.0f,
                          32767.5f / 32768.0f, -32768.5f / 32768.0f};
  for (int k = -40; k <= 40; ++k) {
    const float half = (k + 0.5f) / 32768.0f;
    v.push_back(half);
    v.push_back(std::nextafter(half, 1.0f));
    v.push_back(std::nextafter(half, -1.0f));
  }
  v.push_back((0.5f - std::ldexp(1.0f, -25)) / 32768.0f);
  std::uint32_t seed = 7;
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v.push_back((static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 2.2f);
  }
  std::vector<short> got(v.size());
  RoundToShorts(v.data(), got.data(), v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const long r = std::lround(static_cast<double>(v[i] * 32768.0f));
    ASSERT_EQ(got[i], static_cast<short>(std::clamp(r, -32768L, 32767L))) << v[i];
  }
  // Beyond the range of lround: the clamps (and NaN as lround gives it).
  const float odd[4] = {1e30f, -1e30f, HUGE_VALF, std::nanf("")};
  RoundToShorts(odd, got.data(), 4);
  EXPECT_EQ(got[0], 32767);
  EXPECT_EQ(got[1], -32768);
  EXPECT_EQ(got[2], 32767);
  EXPECT_EQ(got[3], -32768);
}

}  // namespace
