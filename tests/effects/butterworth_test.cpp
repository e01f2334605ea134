// Butterworth filters: design and responses against SciPy, conversion and
// clamping rules, channel selection, and the full-scale test.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "../reference/butterworth_reference.h"
#include "effects/ButterworthFilters.h"

namespace {

namespace ref = butterworth_reference;

// Runs a 16-bit mono signal through the integer overload of any filter class.
template <class Filter>
std::vector<std::int16_t> Run16(Filter& f, std::vector<std::int16_t> x, int* clamped = nullptr) {
  // Source and destination are the same buffer, so the filter runs in place. x is this helper's
  // own copy, which leaves the caller's signal intact, while f is a reference and carries its
  // state on to the next call.
  const int c = f.filtering(mod_16bit, x.data(), 0, static_cast<long>(x.size()), x.data(), 0);
  if (clamped) *clamped = c;
  return x;
}

// Gain of a filter at omega, from a sine long enough for the filter to settle,
// measured on its last part by projection onto the sine.
template <class Filter>
double SineGain(Filter f, double omega, int settle = 20000, int measure = 20000) {
  // An amplitude of 10000 leaves room in 16 bits and still resolves deep attenuation: at -40 dB
  // the output is about 100 codes, well above the rounding.
  const double amp = 10000.0;
  std::vector<std::int16_t> x(settle + measure);
  for (size_t t = 0; t < x.size(); ++t)
    x[t] = static_cast<std::int16_t>(std::lround(amp * std::sin(omega * t)));
  const std::vector<std::int16_t> y = Run16(f, x);
  std::complex<double> in, out;
  for (int t = settle; t < settle + measure; ++t) {
    // Multiplying by e^(-iωt) turns the component at omega into a constant that adds up over the
    // window, while other frequencies largely average out. Phase shift only rotates the sum, so it
    // does not affect the magnitude.
    const std::complex<double> e = std::polar(1.0, -omega * t);
    in += static_cast<double>(x[t]) * e;
    out += static_cast<double>(y[t]) * e;
  }
  // Both sums cover the same window, so amplitude and window length cancel. An output of 7071 for
  // an input of 10000 gives 0.7071.
  return std::abs(out) / std::abs(in);
}

// Takes an amplitude ratio, hence the factor 20: 0.7071 gives -3.01 and 0.01 gives -40. A ratio of
// 0 gives minus infinity, which still satisfies the upper-bound checks.
double Db(double g) { return 20.0 * std::log10(g); }

TEST(Butterworth, SectionsMatchScipyDesign) {
  for (const ref::Case& c : ref::kCases) {
    SCOPED_TRACE(testing::Message() << (c.highpass ? "high-pass" : "low-pass") << " order " << c.order
                                    << " omega " << c.omega);
    // The lambda is generic because the two filters are different classes. A failed ASSERT inside
    // it returns from the lambda only, so the remaining reference cases still run.
    auto check = [&](const auto& f) {
      // Each section is second order, so order 8 has 4 of them. This check has to come before the
      // loop, which indexes sections by that count.
      ASSERT_EQ(f.GetSectionCount(), c.order / 2);
      for (int i = 0; i < c.order / 2; ++i) {
        double b[3], a[2];
        f.GetSection(i, b, a);
        const double* r = c.sections[i];
        // The tolerance joins an absolute floor to a relative part, since numerator coefficients
        // vary widely in size: r = 1 allows 1.02e-5, r = 0.0001 allows 2.01e-7.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], r[k], 2e-7 + 1e-5 * std::abs(r[k])) << "section " << i;
        EXPECT_NEAR(a[0], r[3], 1e-6) << "section " << i;
        EXPECT_NEAR(a[1], r[4], 1e-6) << "section " << i;
      }
    };
    if (c.highpass)
      check(F_highpass_Butte(mod_mono, c.order, c.omega));
    else
      check(F_lowpass_Butte(mod_mono, c.order, c.omega));
  }
}

TEST(Butterworth, ImpulseAndStepResponsesMatchScipy) {
  for (const ref::Case& c : ref::kCases) {
    SCOPED_TRACE(testing::Message() << (c.highpass ? "high-pass" : "low-pass") << " order " << c.order
                                    << " omega " << c.omega);
    // Kind 0 is the impulse and kind 1 the step. Each builds a new filter below, because the tail
    // of the impulse response would otherwise add to the step response.
    for (int kind = 0; kind < 2; ++kind) {
      const double* expected = kind == 0 ? c.impulse : c.step;
      std::vector<std::int16_t> x(ref::kLength, 0);
      if (kind == 0)
        x[0] = static_cast<std::int16_t>(ref::kImpulse);
      else
        std::fill(x.begin(), x.end(), static_cast<std::int16_t>(ref::kStep));
      std::vector<std::int16_t> y;
      if (c.highpass) {
        F_highpass_Butte f(mod_mono, c.order, c.omega);
        y = Run16(f, x);
      } else {
        F_lowpass_Butte f(mod_mono, c.order, c.omega);
        y = Run16(f, x);
      }
      // Truncation toward zero and single-precision state: within one code.
      for (int t = 0; t < ref::kLength; ++t)
        ASSERT_NEAR(y[t], std::trunc(expected[t]), 1.0)
            << (kind == 0 ? "impulse" : "step") << " sample " << t;
    }
  }
}

TEST(Butterworth, SteadyStateAtDc) {
  // These are the orders that the low-pass constructor accepts; see the death test at the end.
  for (int order : {2, 4, 8, 14}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    // 6000 samples let the transients die out, so the last output sample stands for the gain at
    // frequency 0 times 10000.
    const std::vector<std::int16_t> step(6000, 10000);
    F_lowpass_Butte lp(mod_mono, order, 0.05f);
    F_highpass_Butte hp(mod_mono, order, 0.05f);
    F_bandpass_Butte bp(mod_mono, order, 0.05f, 0.5f);
    F_bandstopBS_Butte bs(mod_mono, order, 0.05f, 0.5f);
    F_bandstop_Butte notch(mod_mono, order, 0.3, 2.0);
    // A constant input lies below the lower edge of 0.05. Low-pass and both band-stops therefore
    // pass it at 10000, and high-pass and band-pass bring it to 0. One code of slack covers
    // truncation.
    EXPECT_NEAR(Run16(lp, step).back(), 10000, 1);
    EXPECT_NEAR(Run16(hp, step).back(), 0, 1);
    EXPECT_NEAR(Run16(bp, step).back(), 0, 1);
    EXPECT_NEAR(Run16(bs, step).back(), 10000, 1);
    EXPECT_NEAR(Run16(notch, step).back(), 10000, 1);
  }
}

TEST(Butterworth, BandShapesAtTheirEdgesAndCentres) {
  // The centre is the geometric mean of the edges, √0.08 ≈ 0.283, not their arithmetic mean of
  // 0.45.
  const double lo = 0.1, hi = 0.8, mid = std::sqrt(lo * hi);
  // A Butterworth filter has gain 1/√2 at its cutoff whatever the order, which is -3.01 dB.
  EXPECT_NEAR(Db(SineGain(F_lowpass_Butte(mod_mono, 8, 0.3f), 0.3)), -3.01, 0.05);
  EXPECT_NEAR(Db(SineGain(F_highpass_Butte(mod_mono, 8, 0.3f), 0.3)), -3.01, 0.05);
  EXPECT_NEAR(Db(SineGain(F_bandpass_Butte(mod_mono, 8, lo, hi), mid)), 0.0, 0.05);
  EXPECT_NEAR(Db(SineGain(F_bandpass_Butte(mod_mono, 8, lo, hi), hi)), -3.01, 0.1);
  EXPECT_LT(Db(SineGain(F_bandpass_Butte(mod_mono, 8, lo, hi), 0.02)), -40.0);
  EXPECT_LT(Db(SineGain(F_bandstopBS_Butte(mod_mono, 12, lo, hi), mid)), -40.0);
  EXPECT_NEAR(Db(SineGain(F_bandstopBS_Butte(mod_mono, 12, lo, hi), 0.02)), 0.0, 0.05);
  // The notch is measured at its centre of 0.3, then at 1.5, five times as high, where it must be
  // back to unit gain.
  EXPECT_LT(Db(SineGain(F_bandstop_Butte(mod_mono, 4, 0.3, 4.0), 0.3)), -40.0);
  EXPECT_NEAR(Db(SineGain(F_bandstop_Butte(mod_mono, 4, 0.3, 4.0), 1.5)), 0.0, 0.05);
}

TEST(Butterworth, EightBitPathEqualsSixteenBitPathShifted) {
  std::vector<std::uint8_t> x8(3000);
  std::vector<std::int16_t> x16(3000);
  for (size_t t = 0; t < x8.size(); ++t) {
    // Silence is 128 in 8-bit samples. The sine spans 38 to 218, which keeps overshoot at the
    // start away from the limits 0 and 255, where the two paths would clamp differently.
    x8[t] = static_cast<std::uint8_t>(128 + std::lround(90 * std::sin(0.05 * t)));
    // The offset is removed but the value is not scaled, so both filters receive the same numbers.
    x16[t] = static_cast<std::int16_t>(x8[t] - 128);
  }
  F_lowpass_Butte a(mod_mono, 8, 0.2f), b(mod_mono, 8, 0.2f);
  a.filtering(mod_8bit, x8.data(), 0, 3000, x8.data(), 0);
  b.filtering(mod_16bit, x16.data(), 0, 3000, x16.data(), 0);
  for (size_t t = 0; t < x8.size(); ++t) {
    // 8-bit adds 128 before truncating, 16-bit truncates toward zero: they
    // differ by one code for negative fractional values.
    const int diff = (x8[t] - 128) - x16[t];
    // A filtered value of -0.5 shows the difference: 8-bit stores trunc(127.5) = 127, which is -1
    // after removing the offset, while 16-bit stores 0.
    ASSERT_TRUE(diff == 0 || diff == -1) << t;
  }
}

TEST(Butterworth, CountZeroAndOffsetBeyondTheBlockTouchNothing) {
  std::vector<std::int16_t> buf = {100, 200, 300, 400};
  const std::vector<std::int16_t> before = buf;
  F_lowpass_Butte lp(mod_right, 8, 0.3f);
  EXPECT_EQ(lp.filtering(mod_16bit, buf.data(), 0, 0, buf.data(), 0), 0);
  float acc[4] = {1, 2, 3, 4};
  EXPECT_EQ(lp.filtering(1.0f, mod_16bit, buf.data(), 0, 0, buf.data(), acc, 0, mod_store, 1.0f), 0);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(acc[0], 1.0f);
  // Right channel with count 0: offset 1 is not below 2 × 0.
  F_bandstop_Butte notch(mod_right, 2, 0.3, 2.0);
  EXPECT_EQ(notch.filtering(mod_16bit, buf.data(), 0, 0, buf.data(), 0), 0);
  EXPECT_EQ(buf, before);
}

TEST(Butterworth, RightChannelTouchesOnlyOddPositions) {
  std::vector<std::int16_t> buf(2000);
  // The left samples run from -1234 down to -3232 and are all different, so a value read from or
  // written to the wrong position shows up.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::int16_t>(i % 2 ? 8000 : -1234 - int(i));
  const std::vector<std::int16_t> before = buf;
  // A mono filter over the right samples alone supplies the expected values. Inside this test the
  // variable ref hides the namespace alias of the same name.
  F_lowpass_Butte ref(mod_mono, 8, 0.3f);
  std::vector<std::int16_t> right(1000, 8000);
  ref.filtering(mod_16bit, right.data(), 0, 1000, right.data(), 0);

  F_lowpass_Butte lp(mod_right, 8, 0.3f);
  // The count is in frames: 1000 covers all 2000 interleaved samples.
  lp.filtering(mod_16bit, buf.data(), 0, 1000, buf.data(), 0);
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(buf[2 * i], before[2 * i]);
    ASSERT_EQ(buf[2 * i + 1], right[i]);
  }
  // The accumulating overload and multipling follow the same positions.
  std::vector<float> acc(2000, -7.0f);
  std::vector<std::int16_t> in = before;
  F_lowpass_Butte it(mod_right);
  // No filtering enters here, only the gain: 8000 × 0.5 is exactly 4000, so the comparison can be
  // exact. The -7 in the left positions marks them as unwritten.
  EXPECT_EQ(it.multipling(0.5f, mod_16bit, in.data(), 0, 1000, nullptr, acc.data(), 0), 0);
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(acc[2 * i], -7.0f);
    ASSERT_EQ(acc[2 * i + 1], 4000.0f);
  }
}

TEST(Butterworth, FinishModeClampsThenTruncates) {
  // With silent input the filter contributes exactly 0, so the written value
  // is acc / divisor.
  struct Case {
    __mod_bit bits;
    float acc;
    int expected;
    int clamped;
  };
  // The order of the two steps decides the flag: 32767.5 would truncate to 32767 anyway, yet it
  // counts as clamped because the limit is tested first. In 8 bits the limits are -128 and 127
  // before the offset: 10.7 + 128 = 138.7 becomes 138.
  const Case cases[] = {
      {mod_16bit, 32767.0f, 32767, 0},   {mod_16bit, 32767.5f, 32767, 1}, {mod_16bit, -32768.0f, -32768, 0},
      {mod_16bit, -32768.5f, -32768, 1}, {mod_16bit, -0.5f, 0, 0},        {mod_16bit, 1234.9f, 1234, 0},
      {mod_8bit, -0.5f, 127, 0},         {mod_8bit, 127.0f, 255, 0},      {mod_8bit, 127.5f, 255, 1},
      {mod_8bit, -128.0f, 0, 0},         {mod_8bit, -128.5f, 0, 1},       {mod_8bit, 10.7f, 138, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.bits == mod_8bit ? "8-bit " : "16-bit ") << c.acc);
    // A new filter per case has no history, which the zero contribution depends on.
    F_lowpass_Butte lp(mod_mono, 8, 0.3f);
    float acc[1] = {c.acc};
    if (c.bits == mod_8bit) {
      std::uint8_t in[1] = {128}, out[1] = {0};
      EXPECT_EQ(lp.filtering(1.0f, c.bits, in, 0, 1, out, acc, 0, mod_finish, 1.0f), c.clamped);
      EXPECT_EQ(out[0], c.expected);
    } else {
      std::int16_t in[1] = {0}, out[1] = {0};
      EXPECT_EQ(lp.filtering(1.0f, c.bits, in, 0, 1, out, acc, 0, mod_finish, 1.0f), c.clamped);
      EXPECT_EQ(out[0], c.expected);
    }
  }
}

TEST(Butterworth, IntegerOverloadReportsClamping) {
  // The step response of an eighth-order low-pass overshoots.
  F_lowpass_Butte lp(mod_mono, 8, 0.3f);
  int clamped = 0;
  // The overshoot needs only 2.4 % to pass 32767 from 32000. The second run starts at 20000, where
  // it would take 64 %, so nothing clips there.
  const std::vector<std::int16_t> y = Run16(lp, std::vector<std::int16_t>(200, 32000), &clamped);
  EXPECT_EQ(clamped, 1);
  EXPECT_EQ(*std::max_element(y.begin(), y.end()), 32767);
  F_lowpass_Butte quiet(mod_mono, 8, 0.3f);
  Run16(quiet, std::vector<std::int16_t>(200, 20000), &clamped);
  EXPECT_EQ(clamped, 0);
}

TEST(Butterworth, AccumulatingModesAndZeroGain) {
  std::vector<std::int16_t> x(3000, 10000);
  // The start value makes the modes distinguishable: from 99, storing ends at 5000, adding at
  // 5099, and mode value 7 leaves 99 in place.
  auto run = [&](float gain, __mod_eval mode, float start) {
    F_lowpass_Butte lp(mod_mono, 8, 0.2f);
    std::vector<float> acc(x.size(), start);
    std::vector<std::int16_t> out(x.size(), 0);
    lp.filtering(gain, mod_16bit, x.data(), 0, 3000, out.data(), acc.data(), 0, mode, 1.0f);
    return acc;
  };
  EXPECT_NEAR(run(0.5f, mod_store, 99.0f).back(), 5000.0f, 0.01f);
  EXPECT_NEAR(run(0.5f, mod_add, 99.0f).back(), 5099.0f, 0.01f);
  EXPECT_EQ(run(0.5f, static_cast<__mod_eval>(7), 99.0f).back(), 99.0f);
  // Gain 0 runs the filter with 1e-5, not 0.
  EXPECT_EQ(run(0.0f, mod_store, 0.0f), run(1e-5f, mod_store, 0.0f));
  // 10000 × 1e-5 = 0.1, so the result is small but not zero.
  EXPECT_NEAR(run(0.0f, mod_store, 0.0f).back(), 0.1f, 1e-4f);
}

TEST(Butterworth, SharedStatePersistsAcrossCalls) {
  std::vector<std::int16_t> x(4000);
  // The phase 0.00025·t² makes a sweep whose frequency is 0.0005·t, rising from 0 to about 2
  // radians per sample. It crosses the whole pass band, so state lost at a block boundary would
  // alter the output.
  for (size_t t = 0; t < x.size(); ++t)
    x[t] = static_cast<std::int16_t>(std::lround(9000 * std::sin(0.01 * t * t / 40)));
  F_bandpass_Butte whole(mod_mono, 8, 0.05f, 0.6f), parts(mod_mono, 8, 0.05f, 0.6f);
  const std::vector<std::int16_t> a = Run16(whole, x);
  std::vector<std::int16_t> b = x;
  // 777 does not divide 4000: five full blocks are followed by one of 115 samples. Input and
  // output offsets advance together.
  for (long start = 0; start < 4000; start += 777) {
    const long n = std::min<long>(777, 4000 - start);
    parts.filtering(mod_16bit, b.data(), start, n, b.data(), start);
  }
  EXPECT_EQ(a, b);
  // InitFilter clears the history but keeps the design, so the same object repeats the first
  // result exactly.
  parts.InitFilter();
  EXPECT_EQ(Run16(parts, x), a);
}

TEST(Butterworth, CheckAmplOverflov) {
  struct Case {
    std::vector<std::int16_t> samples;
    int mono;
    int expected;
  };
  // Only the extreme codes count as overflow; -32767 and 32766 do not. The same four samples are
  // four mono frames or two stereo frames.
  const Case cases16[] = {
      {{0, 100, -32767, 32766}, 1, 0}, {{0, -32768, 5, 5}, 1, 1},
      {{0, 5, 32767, 5}, 1, 1},        {{0, 5, 5, 32767}, 0, 1},  // last right sample
      {{-32768, 0, 0, 0}, 0, 1},                                  // first left sample
  };
  for (const Case& c : cases16) {
    auto s = c.samples;
    EXPECT_EQ(CheckAmplOverflov(reinterpret_cast<unsigned char*>(s.data()), c.mono ? 4 : 2, 1, c.mono),
              c.expected);
  }
  // In 8 bits the extremes are 0 and 255, so 1 and 254 pass.
  unsigned char b8[] = {1, 254, 128, 255};
  EXPECT_EQ(CheckAmplOverflov(b8, 3, 0, 1), 0);  // frames beyond the count are not looked at
  EXPECT_EQ(CheckAmplOverflov(b8, 2, 0, 0), 1);  // right sample of frame 1
  unsigned char z8[] = {5, 0};
  EXPECT_EQ(CheckAmplOverflov(z8, 2, 0, 1), 1);
}

#ifndef NDEBUG
// The refusals are assertions, which exist only without NDEBUG. Each statement runs in a child
// process, and its error output must match the given text.
TEST(ButterworthDeathTest, UnsupportedOrdersAreRefusedInDebugBuilds) {
  EXPECT_DEATH(F_lowpass_Butte(mod_mono, 6, 0.3f), "order must be 2, 4, 8 or 14");
  EXPECT_DEATH(F_bandstop_Butte(mod_mono, 22, 0.3, 2.0), "even, 2 to 20");
  // Order 4 is valid for construction and for the integer overload; the accumulating overload is
  // the one that insists on order 8.
  F_lowpass_Butte fourth(mod_mono, 4, 0.3f);
  std::int16_t x[2] = {0, 0};
  float acc[2] = {};
  EXPECT_DEATH(fourth.filtering(1.0f, mod_16bit, x, 0, 2, x, acc, 0, mod_store, 1.0f), "needs order 8");
}
#endif

}  // namespace
