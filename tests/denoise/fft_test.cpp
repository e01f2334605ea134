// Complex values, both FFTs and the owned FFTW plans against a direct DFT and
// closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "spectral/ComplexFloat.h"
#include "spectral/FFT.h"
#include "spectral/FFTFast.h"
#include "spectral/FftwPlanner.h"
#include "support/TestSupport.h"

namespace {

using testsupport::MessageCapture;

// Direct DFT in double precision, X(k) = Σ x(n)·e^(−j2πkn/N).
// Bins 0 .. bins - 1 of the DFT of x (all of them by default).
std::vector<std::complex<double>> DirectDft(const std::vector<double>& x, size_t bins = SIZE_MAX) {
  const size_t N = x.size();
  // The default SIZE_MAX is cut to N here, so a caller that names no count gets the full spectrum.
  bins = std::min(bins, N);
  // One period of cosine and negative sine, N entries each. Looking factors up by index keeps the
  // angle from growing with k·n, so large products lose no precision.
  std::vector<double> c(N), s(N);
  for (size_t n = 0; n < N; ++n) {
    c[n] = std::cos(2.0 * M_PI * static_cast<double>(n) / N);
    s[n] = -std::sin(2.0 * M_PI * static_cast<double>(n) / N);
  }
  // The result has N elements whatever bins is; those from bins upward stay zero and must not be
  // compared.
  std::vector<std::complex<double>> X(N);
  for (size_t k = 0; k < bins; ++k) {
    double re = 0.0, im = 0.0;
    // kn holds k·n mod N without forming the product. For N = 8 and k = 3 it runs 0, 3, 6, 1, 4,
    // 7, 2, 5.
    for (size_t n = 0, kn = 0; n < N; ++n, kn = (kn + k) % N) {
      re += x[n] * c[kn];
      im += x[n] * s[kn];
    }
    X[k] = {re, im};
  }
  return X;
}

// Values are drawn as floats and widened, so converting them back to float for the transforms
// under test is exact and the direct DFT sees the same input. A given seed repeats the same
// signal.
std::vector<double> RandomSignal(int N, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<double> x(N);
  for (auto& v : x) v = dist(gen);
  return x;
}

TEST(ComplexFloat, OperatorsFollowTheirDefinitions) {
  struct Case {
    const char* what;
    CComplexFloat got;
    float re, im;
  };
  const CComplexFloat z(1, 2), w(3, 4);
  CComplexFloat conj(3, 4), set(1, 1), acc(1, 2);
  // (1, 2) + (3, 4) = (4, 6); times j that is (-6, 4); halved it is (-3, 2), the value the last
  // but one case expects.
  acc += w;
  acc *= CComplexFloat(0, 1);  // (4, 6)·j
  acc /= 2.0f;
  // The initialisers run in order, and two of them change their operand: !conj and set ^ 7.0f. The
  // quotient is (1 + 2j)(3 - 4j) / 25 = (11 + 2j) / 25, hence 0.44 and 0.08.
  const Case cases[] = {
      {"+ float adds to both parts", z + 3.0f, 4, 5},
      {"- float subtracts from both parts", z - 3.0f, -2, -1},
      {"sum", z + w, 4, 6},
      {"difference", z - w, -2, -2},
      {"product", z * w, -5, 10},
      {"quotient", z / w, 0.44f, 0.08f},
      {"scale", z * 2.0f, 2, 4},
      {"divide by float", z / 4.0f, 0.25f, 0.5f},
      {"conjugate in place", !conj, 3, -4},
      {"assign a real value", set ^ 7.0f, 7, 0},
      {"compound forms", acc, -3, 2},
      // Double-precision intermediates: the squares overflow a float.
      {"quotient of large values", CComplexFloat(3e20f, 4e20f) / CComplexFloat(3e20f, 4e20f), 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(c.got.re, c.re) << c.what;
    EXPECT_FLOAT_EQ(c.got.im, c.im) << c.what;
  }
  EXPECT_FLOAT_EQ(conj.im, -4.0f);  // ! changed the value itself

  // Both values are const, so this also requires that ++, ~ and & can be called on constants. For
  // (3, 4) they give the squared magnitude 9 + 16 = 25, the magnitude 5 and the angle acos(3 / 5).
  const CComplexFloat v(3, 4), vc(3, -4);
  EXPECT_FLOAT_EQ(++v, 25.0f);
  EXPECT_FLOAT_EQ(v.re, 3.0f);  // ++ leaves the value alone
  EXPECT_FLOAT_EQ(~v, 5.0f);
  EXPECT_FLOAT_EQ(&v, static_cast<float>(std::acos(0.6)));
  EXPECT_FLOAT_EQ(&vc, static_cast<float>(std::acos(0.6)));  // sign of im ignored
  EXPECT_FLOAT_EQ(~CComplexFloat(3e20f, 4e20f), 5e20f);

  const CComplexFloat q = z / CComplexFloat(0, 0);  // no zero check
  EXPECT_FALSE(std::isfinite(q.re));
}

TEST(CFFT, MatchesDirectDftAndInvertsIt) {
  CFFT fft;
  ASSERT_EQ(fft.valid, 1);
  for (int N : {2, 16, 256, 2048}) {
    SCOPED_TRACE(N);
    const std::vector<double> x = RandomSignal(N, 100 + N);
    std::vector<float> xf(x.begin(), x.end());
    const auto X = DirectDft(x);
    fft.SetPointsNumb(N, 0);
    ASSERT_EQ(fft.points, N);
    fft.CountFFT(xf.data());
    // Copied out because the inverse run below delivers its result through GetResult() too.
    std::vector<CComplexFloat> spectrum(fft.GetResult(), fft.GetResult() + N);
    // The allowed error grows with the signal's size and the number of stages, as √N · log2 N:
    // about 1.3e-5 at N = 16 and 4e-4 at N = 2048.
    const double tol = 2e-7 * std::sqrt(N) * std::log2(N) * 4;
    for (int k = 0; k < N; ++k) {
      EXPECT_NEAR(spectrum[k].re, X[k].real(), tol) << k;
      EXPECT_NEAR(spectrum[k].im, X[k].imag(), tol) << k;
    }
    // The second argument is 1 ahead of an inverse run and 0 ahead of a forward one. The inverse
    // includes the division by N, since x itself is expected back.
    fft.SetPointsNumb(N, 1);
    fft.CountInvFFT(spectrum.data());
    for (int n = 0; n < N; ++n) {
      EXPECT_NEAR(fft.GetResult()[n].re, x[n], 1e-6) << n;
      EXPECT_NEAR(fft.GetResult()[n].im, 0.0, 1e-6) << n;
    }
  }
}

// A single 1 at n = 0 meets only the factor e^0 = 1, so each bin is exactly 1 + 0j. The constant
// -3 sums to 64 · -3 = -192 in bin 0 and cancels in the others, of which bin 5 is sampled.
TEST(CFFT, ImpulseGivesOnesAndShortInputConverts) {
  CFFT fft;
  fft.SetPointsNumb(64, 0);
  std::vector<short> impulse(64, 0);
  impulse[0] = 1;
  fft.CountFFT(impulse.data());
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(fft.GetResult()[k].re, 1.0f) << k;
    EXPECT_EQ(fft.GetResult()[k].im, 0.0f) << k;
  }
  std::vector<short> dc(64, -3);
  fft.CountFFT(dc.data());
  EXPECT_EQ(fft.GetResult()[0].re, -192.0f);
  EXPECT_NEAR(~fft.GetResult()[5], 0.0f, 1e-4);
}

TEST(CFFT, RefusesMoreThan2048Points) {
  MessageCapture capture;
  CFFT fft;
  fft.SetPointsNumb(2048, 0);
  EXPECT_EQ(fft.points, 2048);
  // 2048 = 2^11, hence 11 stages.
  EXPECT_EQ(fft.stages, 11);
  EXPECT_EQ(capture.Count(), 0u);
  for (int N : {2049, 4096}) {
    // Cleared for each size, so the message for 2049 cannot satisfy the check for 4096.
    capture.Clear();
    fft.SetPointsNumb(N, 0);
    EXPECT_EQ(fft.points, 0);
    EXPECT_EQ(fft.stages, 0);
    EXPECT_TRUE(capture.Contains("Too many FFT points.")) << N;
  }
}

// Packed layout check of one transform against the direct DFT.
void ExpectPackedMatches(const std::vector<float>& packed, const std::vector<double>& x, double tol) {
  // The packed array counts from 1: real parts of bins 0 to N/2 ascending, then imaginary parts
  // descending. For N = 8, elements 1 to 5 are the real parts of bins 0 to 4 and elements 6, 7, 8
  // the imaginary parts of bins 3, 2, 1. Bins 0 and N/2 have no imaginary slot, as theirs is zero
  // for a real signal.
  const int N = static_cast<int>(x.size());
  const auto X = DirectDft(x, N / 2 + 1);  // a real signal's spectrum: the rest mirrors these
  EXPECT_NEAR(packed[1], X[0].real(), tol);
  EXPECT_NEAR(packed[N / 2 + 1], X[N / 2].real(), tol);
  for (int k = 1; k < N / 2; ++k) {
    EXPECT_NEAR(packed[k + 1], X[k].real(), tol) << k;
    EXPECT_NEAR(packed[N + 1 - k], X[k].imag(), tol) << k;
  }
}

TEST(CFFT_Fast, MatchesDirectDftAndRoundTrips) {
  for (int N = 2; N <= 8192; N *= 2) {
    SCOPED_TRACE(N);
    const std::vector<double> x = RandomSignal(N, N);
    // One guard element on each side: element 0 and N + 1 are never touched.
    std::vector<float> data(N + 2, 123.0f);
    for (int n = 0; n < N; ++n) data[n + 1] = static_cast<float>(x[n]);
    CFFT_Fast fft(N, data.data());
    ASSERT_EQ(fft.N, N);
    fft.rsrfft();
    ExpectPackedMatches(data, x, 1e-6 * std::sqrt(N) * std::log2(N) + 1e-6);
    // Runs on the packed spectrum left in data, so it must directly follow the forward run; it
    // scales by 1/N itself.
    fft.irsrfft();
    for (int n = 0; n < N; ++n) ASSERT_NEAR(data[n + 1], x[n], 1e-6) << n;
    EXPECT_EQ(data[0], 123.0f);
    EXPECT_EQ(data[N + 1], 123.0f);
  }
}

TEST(CFFT_Fast, ConstantAndSineLandInTheirBins) {
  const int N = 1024;
  CFFT_Fast fft(N, nullptr);  // the internal array
  float* d = fft.GetData();
  for (int n = 1; n <= N; ++n) d[n] = 0.5f;
  fft.rsrfft();
  // The sum 1024 · 0.5 goes to bin 0, stored in element 1.
  EXPECT_FLOAT_EQ(d[1], 512.0f);
  for (int n = 2; n <= N; ++n) ASSERT_NEAR(d[n], 0.0f, 1e-4) << n;
  fft.irsrfft();
  for (int n = 1; n <= N; ++n) ASSERT_NEAR(d[n], 0.5f, 1e-6) << n;

  const int bin = 37;
  std::vector<float> x(N + 1);
  // A whole number of cycles, 37, fits in N, so nothing leaks into other bins. The phase 0.3 puts
  // energy in both the real part (element 38) and the imaginary part (element 988), so only their
  // joint magnitude, N/2 = 512, is checked.
  for (int n = 0; n < N; ++n) x[n + 1] = static_cast<float>(std::sin(2 * M_PI * bin * n / N + 0.3));
  fft.rsrfft(x.data());
  EXPECT_EQ(fft.GetData(), x.data());  // the given array stays the data pointer
  const double power = double(x[bin + 1]) * x[bin + 1] + double(x[N + 1 - bin]) * x[N + 1 - bin];
  EXPECT_NEAR(std::sqrt(power), N / 2.0, 1e-2);
  for (int n = 1; n <= N; ++n) {
    if (n == bin + 1 || n == N + 1 - bin) continue;
    ASSERT_NEAR(x[n], 0.0f, 2e-3) << n;
  }
}

TEST(CFFT_Fast, RefusesTooLongOrNonPowerOfTwo) {
  MessageCapture capture;
  CFFT_Fast fft;
  EXPECT_EQ(fft.IniCFFT_Fast(8192, nullptr), 1);
  // 8192 = 2^13.
  EXPECT_EQ(fft.m, 13);
  EXPECT_EQ(capture.Count(), 0u);
  EXPECT_EQ(fft.IniCFFT_Fast(8193, nullptr), 0);
  EXPECT_EQ(fft.N, 0);
  EXPECT_EQ(fft.m, 0);
  EXPECT_EQ(capture.Count(), 1u);
  // 1000 is within the length limit and is refused only for not being a power of two.
  EXPECT_EQ(fft.IniCFFT_Fast(1000, nullptr), 0);
  EXPECT_EQ(fft.N, 0);
  fft.rsrfft();  // refused: does nothing
}

TEST(CFFT_Fast, CopyWorksOnItsOwnInternalArray) {
  auto original = std::make_unique<CFFT_Fast>(16, nullptr);
  for (int n = 1; n <= 16; ++n) original->GetData()[n] = 1.0f;
  CFFT_Fast copy(*original);
  // The original goes before the copy is used, so a copy still pointing into the original's array
  // would fail here. The sum of 16 shows that the sixteen ones were copied along.
  original.reset();
  ASSERT_NE(copy.GetData(), nullptr);
  copy.rsrfft();
  EXPECT_FLOAT_EQ(copy.GetData()[1], 16.0f);
}

// Each plan runs on the arrays it was planned on and, moved to another owner
// (one that held a plan of its own), on other arrays: the new-array run gives
// the planned run's result bit for bit.
TEST(FftwRealPlan, RunsOnItsArraysAndOnOthersAfterAMove) {
  const int N = 256;
  // N real samples give N/2 + 1 complex bins, stored as interleaved re, im pairs: 129 pairs or 258
  // floats for N = 256.
  FftwFloats real = MakeFftwFloats(N), bins = MakeFftwFloats(N + 2), back = MakeFftwFloats(N);
  FftwFloats real2 = MakeFftwFloats(N), bins2 = MakeFftwFloats(N + 2), back2 = MakeFftwFloats(N);
  ASSERT_TRUE(real && bins && back && real2 && bins2 && back2);
  FftwRealPlan forward = FftwRealPlan::Forward(N, real.get(), bins.get());
  FftwRealPlan inverse = FftwRealPlan::Inverse(N, bins.get(), back.get());
  ASSERT_TRUE(forward);
  ASSERT_TRUE(inverse);
  const std::vector<double> x = RandomSignal(N, 7);
  for (int n = 0; n < N; ++n) real[n] = real2[n] = static_cast<float>(x[n]);

  forward.Execute();
  const std::vector<std::complex<double>> X = DirectDft(x, N / 2 + 1);
  for (int k = 0; k <= N / 2; ++k) {
    ASSERT_NEAR(bins[2 * k], X[k].real(), 1e-4) << k;
    ASSERT_NEAR(bins[2 * k + 1], X[k].imag(), 1e-4) << k;
  }
  // The target first owns a plan of half the length. Had the move left that plan in place, the run
  // below would give a 128-point spectrum and the byte comparison would fail.
  FftwRealPlan movedForward = FftwRealPlan::Forward(N / 2, real2.get(), bins2.get());
  movedForward = std::move(forward);
  EXPECT_FALSE(forward);
  movedForward.Execute(real2.get(), bins2.get());
  EXPECT_EQ(std::memcmp(bins.get(), bins2.get(), sizeof(float) * (N + 2)), 0);

  FftwRealPlan movedInverse(std::move(inverse));
  EXPECT_FALSE(inverse);
  // An FFTW complex-to-real run may overwrite its input, so the two spectra are compared before
  // this, and the planned run below reads bins, which this run does not touch.
  movedInverse.Execute(bins2.get(), back2.get());  // unscaled: N · x
  for (int n = 0; n < N; ++n) ASSERT_NEAR(back2[n], N * x[n], 2e-3) << n;
  movedInverse.Execute();
  EXPECT_EQ(std::memcmp(back.get(), back2.get(), sizeof(float) * N), 0);
}

TEST(FftwRealPlan, RefusedOrDefaultPlanIsNull) {
  // Sized for a valid transform of 4 points, so the length 0 is the only reason for a refusal.
  FftwFloats real = MakeFftwFloats(4), bins = MakeFftwFloats(6);
  EXPECT_FALSE(FftwRealPlan());
  EXPECT_FALSE(FftwRealPlan::Forward(0, real.get(), bins.get()));
  EXPECT_FALSE(FftwRealPlan::Inverse(0, bins.get(), real.get()));
}

}  // namespace
