// The autoregressive model against Yule–Walker solutions made with SciPy and
// against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "spectral/ModelAR.h"
#include "support/TestSupport.h"

namespace {

#include "../reference/fft_ar_reference.inc"

// One reference process. samples is 0-based and holds length values; a and k hold order values
// each, and a leaves out the leading 1 of the polynomial, so a[0] belongs to lag 1.
struct Reference {
  const char* name;
  int order;
  const float* samples;
  int length;
  const double* a;
  const double* k;
  double sigma2;
};

// Later tests pick kReferences[1] by index to get the AR(4) row, so the order of the rows matters.
const Reference kReferences[] = {
    {"AR(1)", kAr1Order, kAr1Samples, 256, kAr1A, kAr1K, kAr1Sigma2},
    {"AR(4)", kAr4Order, kAr4Samples, 512, kAr4A, kAr4K, kAr4Sigma2},
};

// 1-based copy of a block.
std::vector<float> OneBased(const float* x, int L) {
  std::vector<float> v(L + 1, 0.0f);
  for (int i = 0; i < L; ++i) v[i + 1] = x[i];
  return v;
}

TEST(ModelAR, LevinsonSolvesTheYuleWalkerEquations) {
  for (const Reference& ref : kReferences) {
    SCOPED_TRACE(ref.name);
    const std::vector<float> x = OneBased(ref.samples, ref.length);
    CModelAR model(0, ref.order, ref.length, 0);
    ASSERT_EQ(model.valid, 1);
    // Without the shift the results are 1-based and keep the leading 1: at order 4 the
    // coefficients are a[2] to a[5] and the reflection coefficients k[1] to k[4].
    ASSERT_EQ(model.Levinson(x.data(), false), 1);
    EXPECT_EQ(model.a[1], 1.0f);
    for (int i = 0; i < ref.order; ++i) {
      EXPECT_NEAR(model.a[i + 2], ref.a[i], 2e-4) << i;
      EXPECT_NEAR(model.k[i + 1], ref.k[i], 2e-5) << i;
    }
    EXPECT_NEAR(model.errorPower / ref.sigma2, 1.0, 1e-4);

    // Shifted: exactly p values from index 0, the same numbers.
    CModelAR shifted(0, ref.order, ref.length, 0);
    shifted.a[ref.order] = shifted.k[ref.order] = 42.0f;
    ASSERT_EQ(shifted.Levinson(x.data(), true), 1);
    for (int i = 0; i < ref.order; ++i) {
      EXPECT_EQ(shifted.a[i], model.a[i + 2]) << i;
      EXPECT_EQ(shifted.k[i], model.k[i + 1]) << i;
    }

    // The step-up recursion turns those reflection coefficients back into
    // the same polynomial.
    shifted.CountARCoeff();
    for (int i = 0; i < ref.order; ++i) EXPECT_NEAR(shifted.a[i], ref.a[i], 2e-4) << i;
  }
}

TEST(ModelAR, LevinsonRefusesSilence) {
  CModelAR model(0, 4, 64, 0);
  // Six slots are order + 2, which reaches a[5], the last one an unshifted result would fill. The
  // 7s must survive, so a refused block writes to neither array.
  for (int i = 0; i < 6; ++i) model.a[i] = model.k[i] = 7.0f;
  const std::vector<float> zeros(65, 0.0f);
  EXPECT_EQ(model.Levinson(zeros.data(), true), 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(model.a[i], 7.0f);
    EXPECT_EQ(model.k[i], 7.0f);
  }
}

TEST(ModelAR, SpectrumIsErrorPowerOverTheInversePolynomial) {
  const Reference& ref = kReferences[1];
  CModelAR model(0, ref.order, ref.length, 0);
  model.errorPower = 3.0f;
  std::vector<float> flat(ref.order, 0.0f);
  model.CountSpectrum(256, flat.data());
  for (int n = 0; n < 256; ++n) ASSERT_FLOAT_EQ(model.S[n], 3.0f) << n;

  std::vector<float> a(ref.a, ref.a + ref.order);
  const int N = 512;
  model.CountSpectrum(N, a.data());
  for (int n = 0; n < N; ++n) {
    std::complex<double> A = 1.0;
    // a[i] goes with lag i + 1, and the leading 1 is already in A. std::norm below gives the
    // squared magnitude, which is the divisor.
    for (int i = 0; i < ref.order; ++i) A += double(a[i]) * std::polar(1.0, -2.0 * M_PI * n * (i + 1) / N);
    const double expected = 3.0 / std::norm(A);
    ASSERT_NEAR(model.S[n] / expected, 1.0, 1e-3) << n;
  }

  testsupport::MessageCapture capture;
  // A spectrum with positive error power is never negative, so a -1 still standing shows that the
  // oversized call left S alone.
  model.S[0] = -1.0f;
  model.CountSpectrum(4096, a.data());
  EXPECT_TRUE(capture.Contains("Too many FFT points."));
  EXPECT_EQ(model.S[0], -1.0f);
}

TEST(ModelAR, LatticeEstimatesTheProcessWithBothMethods) {
  const Reference& ref = kReferences[1];
  for (int method : {0, 1}) {
    SCOPED_TRACE(method);
    CModelAR model(method, ref.order, ref.length, 0);
    std::vector<float> residual(ref.length, 0.0f);
    ASSERT_EQ(model.FindCoeff_1(ref.samples, residual.data()), 1);
    double power = 0.0;
    // The first residuals have no full history behind them and are left out: with 512 samples at
    // order 4 the mean runs over 508.
    for (int i = ref.order; i < ref.length; ++i) power += double(residual[i]) * residual[i];
    EXPECT_NEAR(model.errorPower / (power / (ref.length - ref.order)), 1.0, 1e-5);
    for (int i = 0; i < ref.order; ++i) EXPECT_NEAR(model.k[i], ref.k[i], 0.02) << i;
    // sigma2 grows with the block, as the Levinson test compares it to errorPower directly;
    // dividing by length gives the per-sample power that the lattice reports.
    EXPECT_NEAR(model.errorPower / (ref.sigma2 / ref.length), 1.0, 0.1);

    // The short-sample form ends with the AR polynomial.
    std::vector<short> xs(ref.length);
    // Dividing by 8 only scales the signal, which leaves the AR coefficients the same; the cut to
    // whole numbers adds a little error, hence the wider 0.05 below.
    for (int i = 0; i < ref.length; ++i) xs[i] = static_cast<short>(ref.samples[i] / 8);
    std::vector<short> rs(ref.length, 0);
    model.FindCoeff(xs.data(), rs.data());
    for (int i = 0; i < ref.order; ++i) EXPECT_NEAR(model.a[i], ref.a[i], 0.05) << i;
    EXPECT_NE(rs[ref.length - 1], 0);
  }
}

TEST(ModelAR, FindCoeff1RefusesDegenerateBlocks) {
  const std::vector<float> zeros(64, 0.0f);
  const std::vector<float> constant(64, 100.0f);  // k = −1 at order 1
  const std::vector<float> nearlyUnstable = [] {
    std::vector<float> v(64);
    // Runs -1000, 1001, -1002 and so on: each sample nearly negates the one before, which puts the
    // first reflection coefficient close to +1.
    for (int i = 0; i < 64; ++i) v[i] = (i % 2 ? 1.0f : -1.0f) * (1000.0f + i);
    return v;
  }();
  for (const auto* x : {&zeros, &constant, &nearlyUnstable}) {
    CModelAR model(1, 4, 64, 0);
    EXPECT_EQ(model.FindCoeff_1(x->data(), nullptr), 0);
  }
}

TEST(ModelAR, OrderAveragingShrinksOnlyTheHigherOrders) {
  struct Case {
    int autoRank1;
    int untouched;  // leading coefficients whose weight is always 1
  };
  for (const Case c : {Case{0, 4}, Case{1, 1}}) {
    SCOPED_TRACE(c.autoRank1);
    CModelAR model(0, 20, 200, 1);
    float k0[20];
    for (int i = 0; i < 20; ++i) model.k[i] = k0[i] = (i < 3 ? 0.6f : 0.05f) * (i % 2 ? -1.0f : 1.0f);
    model.errorPower = 2.0f;
    c.autoRank1 ? model.CountAutoRank_1() : model.CountAutoRank();
    double before = 1.0, after = 1.0;
    for (int i = 0; i < 20; ++i) {
      if (i < c.untouched) {
        EXPECT_EQ(model.k[i], k0[i]) << i;
      }
      EXPECT_LE(std::fabs(model.k[i]), std::fabs(k0[i])) << i;
      // Each order multiplies the prediction error power by 1 - k², so a changed k must rescale
      // errorPower by after / before. A k of 0.6 contributes 0.64, one of 0.05 contributes 0.9975.
      before *= 1.0 - double(k0[i]) * k0[i];
      after *= 1.0 - double(model.k[i]) * model.k[i];
    }
    EXPECT_LT(std::fabs(model.k[19]), 0.5f * std::fabs(k0[19]));
    EXPECT_NEAR(model.errorPower, 2.0 * after / before, 1e-5);
  }
  // Too low an order for the candidates: left alone.
  CModelAR low(0, 8, 200, 1);
  low.k[7] = 0.5f;
  low.CountAutoRank();
  EXPECT_EQ(low.k[7], 0.5f);
}

}  // namespace
