// What the two file converters give at 44.1 -> 48 kHz, measured on sines:
// the level through the passband, the worst spur (aliases, images,
// distortion) and the signal-to-noise ratio at 1 kHz. quality=high must be
// transparent; the classic converter's figures are printed for the
// documentation and held to what it was measured to give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "RateTestSupport.h"
#include "platform/wavefile/WaveFile.h"
#include "rate/HighQualityResample.h"
#include "rate/Resampler.h"
#include "spectral/FftwPlanner.h"
#include "support/TestSupport.h"

namespace {

constexpr int kIn = 44100, kOut = 48000;

std::vector<double> Convert(bool high, double freq, double amp) {
  testsupport::TempDir dir;
  ratetest::WriteWave(dir.File("in.wav"), kIn, 1, 16, ratetest::Sine(freq, kIn, 3 * kIn / 2, 1, amp));
  CWaveFile in, out;
  EXPECT_TRUE(in.Open(dir.File("in.wav").c_str(), CWaveFile::modeWaveRead));
  EXPECT_TRUE(out.Open(dir.File("out.wav").c_str(), CWaveFile::modeWaveCreate));
  WAVEHEADERSTRUCT h = ratetest::Header(kOut, 1, 16);
  EXPECT_EQ(high ? ResampleHighQuality(&in, &out, h, nullptr, -1) : Resample(&in, &out, h, 8, nullptr, -1),
            RESAMPLE_DONE);
  out.Close();
  std::vector<double> y = ratetest::Channel(ratetest::ReadWave(dir.File("out.wav")), 1, 0);
  EXPECT_EQ(y.size(), static_cast<size_t>(3 * kOut / 2));
  return y;
}

struct Fit {
  double amplitude;  // of the sine at the input's frequency
  double residualRms;
  std::vector<double> residual;
};

// Least-squares sine at a known frequency (with offset) over a middle stretch
// of 65536 samples.
Fit FitSine(const std::vector<double>& y, double freq) {
  const size_t n = 65536, start = (y.size() - n) / 2;
  double ss = 0, sc = 0, cc = 0, sy = 0, cy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double ph = 2.0 * M_PI * freq * static_cast<double>(start + i) / kOut;
    const double s = std::sin(ph), c = std::cos(ph);
    ss += s * s, sc += s * c, cc += c * c, sy += s * y[start + i], cy += c * y[start + i];
  }
  const double det = ss * cc - sc * sc;
  const double a = (sy * cc - cy * sc) / det, b = (cy * ss - sy * sc) / det;
  Fit f{std::hypot(a, b), 0.0, std::vector<double>(n)};
  double e2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double ph = 2.0 * M_PI * freq * static_cast<double>(start + i) / kOut;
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
};

Figures Measure(bool high) {
  Figures f;
  const double amp = 32768.0 * std::pow(10.0, -1.0 / 20.0);
  for (double freq : {20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0}) {
    const Fit fit = FitSine(Convert(high, freq, amp), freq);
    const double db = 20.0 * std::log10(fit.amplitude / amp);
    f.minDb = std::min(f.minDb, db), f.maxDb = std::max(f.maxDb, db);
    f.worstSpur = std::max(f.worstSpur, WorstSpurDbfs(fit.residual));
    if (freq == 1000.0) f.snr1k = 20.0 * std::log10(fit.amplitude / std::sqrt(2.0) / fit.residualRms);
  }
  std::printf(
      "%s 44.1 -> 48 kHz: level %+.3f … %+.3f dB (20 Hz … 20 kHz), worst spur %.1f dBFS, SNR at 1 kHz %.1f "
      "dB\n",
      high ? "quality=high" : "classic", f.minDb, f.maxDb, f.worstSpur, f.snr1k);
  return f;
}

TEST(ResampleQuality, HighQualityIsTransparent) {
  const Figures f = Measure(true);
  EXPECT_LT(f.maxDb, 0.1);
  EXPECT_GT(f.minDb, -0.1);
  EXPECT_LT(f.worstSpur, -95.0);
  EXPECT_GE(f.snr1k, 90.0);
}

TEST(ResampleQuality, ClassicGivesItsDocumentedFigures) {
  const Figures f = Measure(false);
  // As measured for docs/ARCHITECTURE.md, with a margin.
  // (-4.4 dB at 20 kHz, the 20 kHz tone's image at 23.9 kHz at -14 dBFS,
  // 86.6 dB at 1 kHz.)
  EXPECT_GT(f.snr1k, 80.0);
  EXPECT_LT(f.worstSpur, -10.0);
  EXPECT_GT(f.minDb, -6.0);
  EXPECT_LT(f.maxDb, 0.1);
}

}  // namespace
