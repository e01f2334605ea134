// The declicker's repair stage and the detector's host options: the
// least-squares AR interpolation against an independent reference, a
// decaying burst repaired whole, the noise variance held inside an alarm.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DeclickFixtures.h"
#include "declick/Lsar.h"

using namespace dctest;

namespace {
#include "../reference/lsar_reference.inc"

CDeClickSoundProcessorParams HostRecord() {
  CDeClickSoundProcessorParams p = CDeClickSoundProcessorParams::ProcessorDefaults();
  p.init.threshold = 10.0f;
  p.freqSelective = false;
  return p;
}

// Error energy of x against clean over [from, to).
double ErrorEnergy(const std::vector<short>& clean, const std::vector<short>& x, int from, int to) {
  double e = 0.0;
  for (int i = from; i < to; ++i) {
    const double d = static_cast<double>(x[static_cast<size_t>(i)]) - clean[static_cast<size_t>(i)];
    e += d * d;
  }
  return e;
}
}  // namespace

// The AR fit without the unknown rows and the fill of two close gaps in one
// solve agree with dense least squares in NumPy (tests/reference/
// lsar_reference.py); the known samples are left as they were.
TEST(Lsar, FitAndFillAgreeWithTheLeastSquaresReference) {
  constexpr int kN = 1200, kP = 16;
  const std::vector<short> s = ArSignal(kN, 11, 3000.0);
  std::vector<float> x(s.begin(), s.end());
  std::vector<unsigned char> unknown(kN, 0);
  for (const auto& f : kLsarFill) unknown[static_cast<size_t>(f.index)] = 1;

  LsarWork work;
  float a[kP];
  ASSERT_TRUE(lsar::FitAr(x.data(), unknown.data(), kN, kP, 1e-3, a, work));
  for (int i = 0; i < kP; ++i) EXPECT_NEAR(a[i], kLsarCoefficients[i], 1e-4) << i;

  // The fill from the reference's own coefficients: the solve alone.
  float ref[kP];
  for (int i = 0; i < kP; ++i) ref[i] = static_cast<float>(kLsarCoefficients[i]);
  std::vector<float> y = x;
  EXPECT_EQ(lsar::Interpolate(y.data(), unknown.data(), kN, ref, kP, work), 12);
  for (const auto& f : kLsarFill) EXPECT_NEAR(y[static_cast<size_t>(f.index)], f.value, 0.05) << f.index;
  int changed = 0;
  for (int i = 0; i < kN; ++i) changed += !unknown[static_cast<size_t>(i)] && y[static_cast<size_t>(i)] != x[static_cast<size_t>(i)];
  EXPECT_EQ(changed, 0);

  // Too few known rows for the model: no fit.
  std::vector<unsigned char> most(kN, 1);
  EXPECT_FALSE(lsar::FitAr(x.data(), most.data(), kN, kP, 1e-3, a, work));
}

// A decaying one-sided burst (a step of 10000 falling away over 100 samples)
// is repaired whole: its gap is grown over the tail and its error falls by
// more than 20 dB. Without the growth the stage leaves it (a step alone is
// not a click).
TEST(RepairStage, ADecayingBurstIsRepairedWhole) {
  const int at = 44100;
  const auto clean = CleanSignal(3 * 44100, 5);
  auto x = clean;
  for (int k = 0; k < 100; ++k)
    x[static_cast<size_t>(at + k)] = static_cast<short>(x[static_cast<size_t>(at + k)] + std::lround(10000.0 * std::exp(-k / 25.0)));
  const double before = ErrorEnergy(clean, x, at - 8, at + 108);

  std::vector<KalmanRepair> repairs;
  auto out = RenderWith(x, 1, HostRecord(), HostOptions(), &repairs);
  ASSERT_EQ(out.size(), x.size());
  EXPECT_LT(ErrorEnergy(clean, out, at - 8, at + 108), before / 100.0);
  bool whole = false;
  for (const KalmanRepair& r : repairs) whole = whole || (r.frame <= at && r.frame >= at - 3 && r.frame + r.length >= at + 90);
  EXPECT_TRUE(whole);

  KalmanHostOptions o = HostOptions();
  o.extend = false;
  const double grown = ErrorEnergy(clean, out, at - 8, at + 108);
  out = RenderWith(x, 1, HostRecord(), o);
  EXPECT_GT(ErrorEnergy(clean, out, at - 8, at + 108), 10.0 * grown);
}

// holdNoise: the samples of an alarm leave the noise variance alone, so
// right after a decaying burst (whose tail the detector's state follows) the
// detector still finds smaller clicks than when the tail raised the variance.
TEST(KalmanOptions, TheNoiseVarianceIsHeldInsideAnAlarm) {
  const int at = 44100;
  auto burst = CleanSignal(2 * 44100, 9);
  for (int k = 0; k < 150; ++k)
    burst[static_cast<size_t>(at + k)] =
        static_cast<short>(burst[static_cast<size_t>(at + k)] + std::lround(12000.0 * std::exp(-k / 20.0)));
  KalmanHostOptions o;
  o.guard = o.decays = true;
  int smallest[2] = {0, 0};  // the smallest click found at +120, without and with hold
  for (const bool hold : {false, true}) {
    o.holdNoise = hold;
    for (const int amp : {1000, 1500, 2000, 2500, 3000, 4000, 6000, 8000}) {
      auto x = burst;
      x[static_cast<size_t>(at + 120)] = static_cast<short>(x[static_cast<size_t>(at + 120)] + amp);
      std::vector<KalmanRepair> repairs;
      ASSERT_FALSE(RenderWith(x, 1, HostRecord(), o, &repairs).empty());
      if (Covered(repairs, at + 120, 1)) {
        smallest[hold] = amp;
        break;
      }
    }
  }
  ASSERT_GT(smallest[1], 0);
  EXPECT_TRUE(smallest[0] == 0 || smallest[1] < smallest[0]) << smallest[0] << " " << smallest[1];
}
