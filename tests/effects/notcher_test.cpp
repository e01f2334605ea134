// DeHum: the notch design against SciPy, depth at every notch, precision,
// the count limit below fs/2, clamping, validation and the processor's runs.
#include "effects/Notcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "framework/FrameworkTestFixtures.h"
#include "platform/core/File.h"
#include "reference/notch_reference.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"

using namespace fwtest;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Runs 16-bit mono or stereo samples through the engine in blocks of 4096 bytes.
std::vector<short> Notch(CNotcher& n, const std::vector<short>& x, int channels) {
  std::vector<short> y(x.size());
  const size_t step = 4096 / 2;
  for (size_t i = 0; i < x.size(); i += step) {
    const size_t count = std::min(step, x.size() - i);
    n.NotchIntProces(x.data() + i, static_cast<unsigned long>(count * 2), y.data() + i, 0, 0);
  }
  return y;
}

CNotcher Engine(int rate, int channels, unsigned long count, double f0, double width, int set,
                int bits = 16) {
  CNotcher n(Format(channels, bits, rate), count, f0, width, 4096);
  n.SetHarmonicSet(set);
  n.CreateFilters();
  return n;
}

std::vector<short> Sine(int frames, double hz, int rate, double amplitude) {
  std::vector<short> s(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    s[static_cast<size_t>(i)] = static_cast<short>(std::lround(amplitude * std::sin(kTwoPi * hz * i / rate)));
  return s;
}

// Amplitude of the hz component of y[from, from + n) by projection.
double Amplitude(const std::vector<short>& y, size_t from, size_t n, double hz, int rate) {
  double re = 0, im = 0;
  for (size_t i = from; i < from + n; ++i) {
    re += y[i] * std::cos(kTwoPi * hz * static_cast<double>(i) / rate);
    im += y[i] * std::sin(kTwoPi * hz * static_cast<double>(i) / rate);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(n);
}

double Rms(const std::vector<short>& y, size_t from) {
  double e = 0;
  for (size_t i = from; i < y.size(); ++i) e += static_cast<double>(y[i]) * y[i];
  return std::sqrt(e / static_cast<double>(y.size() - from));
}

std::vector<short> LcgNoise(int n, std::uint32_t seed) {
  std::vector<short> x(static_cast<size_t>(n));
  for (auto& v : x) {
    seed = seed * 214013u + 2531011u;
    v = static_cast<short>(((seed >> 16) & 0x7fff) - 16384);
  }
  return x;
}

}  // namespace

TEST(Notcher, DesignMatchesThePhaseConditionsSolvedBySciPy) {
  namespace ref = notch_reference;
  CNotcher n = Engine(ref::kRate, 1, ref::kCount, ref::kFundamental, ref::kWidth, kNotchAll);
  ASSERT_EQ(n.GetCount(), static_cast<unsigned long>(ref::kCount));
  for (int k = 0; k < ref::kCount; ++k) {
    EXPECT_NEAR(n.A(k), ref::kCoefficients[k][0], 1e-12) << k;
    EXPECT_NEAR(n.B(k), ref::kCoefficients[k][1], 1e-12) << k;
    EXPECT_NEAR(n.C(k), ref::kCoefficients[k][2], 1e-12) << k;
  }
}

TEST(Notcher, OctaveLevelsFollowTheReference) {
  namespace ref = notch_reference;
  const int rate = ref::kRate;
  for (int o = 0; o < ref::kOctaves; ++o) {
    CNotcher n = Engine(rate, 1, ref::kCount, ref::kFundamental, ref::kWidth, kNotchAll);
    const double hz = ref::kOctaveHz[o];
    const std::vector<short> y = Notch(n, Sine(rate, hz, rate, 16000), 1);
    // Half a second of settling, then whole periods of the tone.
    const size_t periods = static_cast<size_t>(std::floor(0.4 * hz));
    const size_t len = static_cast<size_t>(std::lround(periods * rate / hz));
    const double db = 20 * std::log10(Amplitude(y, rate / 2, len, hz, rate) / 16000.0);
    EXPECT_NEAR(db, ref::kOctaveDb[o], 0.3) << hz << " Hz";
  }
}

// Against the float64 cascade, truncated as the output is: single-precision
// coefficients and state would differ by several codes rms here.
TEST(Notcher, RoundOffAgainstTheDoubleReferenceIsBelowHalfAnLsb) {
  namespace ref = notch_reference;
  CNotcher n = Engine(ref::kRate, 1, ref::kCount, ref::kFundamental, ref::kWidth, kNotchAll);
  const std::vector<short> y = Notch(n, LcgNoise(ref::kLength, ref::kSeed), 1);
  double e = 0;
  for (int i = 0; i < ref::kLength; ++i) {
    const double d = y[static_cast<size_t>(i)] - std::trunc(ref::kNoiseOut[i]);
    e += d * d;
  }
  EXPECT_LE(std::sqrt(e / ref::kLength), 0.5);
}

TEST(Notcher, FractionalFundamentalMatchesSciPy) {
  // 50.2 Hz at 2 %: with the integer part (50 Hz) the tenth notch would sit
  // 2 Hz from its hum, outside a 10 Hz wide notch's bottom.
  namespace ref = notch_reference;
  CNotcher n = Engine(ref::kRate, 1, ref::kCount, ref::kFractional, ref::kFractionalWidth, kNotchAll);
  ASSERT_EQ(n.GetCount(), static_cast<unsigned long>(ref::kCount));
  for (int k = 0; k < ref::kCount; ++k) {
    EXPECT_NEAR(n.A(k), ref::kFractionalCoefficients[k][0], 1e-12) << k;
    EXPECT_NEAR(n.B(k), ref::kFractionalCoefficients[k][1], 1e-12) << k;
    EXPECT_NEAR(n.C(k), ref::kFractionalCoefficients[k][2], 1e-12) << k;
  }
}

TEST(Notcher, EveryNotchTakesSixtyDecibels) {
  const int rate = 44100;
  struct Case {
    double f0;
    int set;
    double width;
  } cases[] = {{50, kNotchAll, 10.0},  {60, kNotchAll, 10.0},   {50, kNotchOdd, 10.0},
               {60, kNotchOdd, 10.0},  {50.2, kNotchAll, 10.0},  // fractional: at k × 50.2 Hz
               {59.94, kNotchOdd, 2.0}};                         // narrow: settled on the tone first
  for (const Case& c : cases) {
    CNotcher probe = Engine(rate, 1, 10, c.f0, c.width, c.set);
    for (unsigned long k = 0; k < probe.GetCount(); ++k) {
      CNotcher n = Engine(rate, 1, 10, c.f0, c.width, c.set);
      const double hz = static_cast<double>(probe.NotchFrequency(k));
      const std::vector<short> x = Sine(2 * rate, hz, rate, 10000);
      if (c.width < 10.0) n.Settle(x.data(), static_cast<unsigned long>(x.size()));
      const std::vector<short> y = Notch(n, x, 1);
      const double residual = Rms(y, static_cast<size_t>(1.5 * rate)) * std::sqrt(2.0);
      EXPECT_LT(20 * std::log10(std::max(residual, 1e-3) / 10000.0), -60.0)
          << c.f0 << " Hz set " << c.set << " notch " << hz;
    }
  }
}

// The level of a cascade of sections at hz.
double LevelDb(const std::vector<CNotcher::Section>& sections, size_t first, size_t count, double hz,
               int rate) {
  const std::complex<double> z1 = std::polar(1.0, -kTwoPi * hz / rate), z2 = z1 * z1;
  std::complex<double> h = 1.0;
  for (size_t s = first; s < first + count; ++s) {
    const CNotcher::Section& c = sections[s];
    h *= (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
  }
  return 20 * std::log10(std::abs(h));
}

TEST(Notcher, DriftBandStopMatchesSciPyAndIsFlatOverTheDrift) {
  namespace ref = notch_reference;
  const int rate = ref::kRate;
  CNotcher n(Format(1, 16, rate), 3, ref::kFundamental, 10.0, 4096);
  n.SetHarmonicSet(kNotchAll);
  n.SetDrift(ref::kDrift);
  n.CreateFilters();
  ASSERT_EQ(n.GetSections().size(), 3u * CNotcher::kDriftSections);
  for (int r = 0; r < 2; ++r) {
    const int m = ref::kDriftMultiples[r];
    for (int i = 0; i < ref::kDriftOffsetCount; ++i) {
      const double hz = m * (ref::kFundamental + ref::kDriftOffsets[i]);
      const double db =
          LevelDb(n.GetSections(), (m - 1) * CNotcher::kDriftSections, CNotcher::kDriftSections, hz, rate);
      if (ref::kDriftDb[r][i] < -60.0)
        EXPECT_LT(db, -60.0) << hz;  // the zeros: both far down
      else
        EXPECT_NEAR(db, ref::kDriftDb[r][i], 0.05) << hz;
    }
  }
  // Flat over the drift at every multiple: 50 dB or more from 49.7 to 50.3 Hz.
  for (int m = 1; m <= 3; ++m) {
    double worst = -1e9;
    for (double hz = 49.7; hz <= 50.3 + 1e-9; hz += 0.005)
      worst = std::max(worst, LevelDb(n.GetSections(), (m - 1) * CNotcher::kDriftSections,
                                      CNotcher::kDriftSections, m * hz, rate));
    EXPECT_LT(worst, -49.9) << m;
  }
  // Through the engine: a tone at the drift's edge, once the band-stop's
  // slow poles have settled, and one 3 Hz off the fundamental that passes.
  for (const double hz : {50.3, 53.0}) {
    const int r = 8000;
    CNotcher e(Format(1, 16, r), 3, ref::kFundamental, 10.0, 4096);
    e.SetHarmonicSet(kNotchAll);
    e.SetDrift(ref::kDrift);
    e.CreateFilters();
    const std::vector<short> y = Notch(e, Sine(12 * r, hz, r, 10000), 1);
    const double db = 20 * std::log10(std::max(Rms(y, 10 * r) * std::sqrt(2.0), 1e-3) / 10000.0);
    if (hz > 51.0)
      EXPECT_GT(db, -0.5);
    else
      EXPECT_LT(db, -45.0) << hz << " Hz";
  }
}

TEST(Notcher, CountIsLimitedToNotchesBelowHalfTheRate) {
  struct Case {
    int rate;
    unsigned long f0, count;
    int set;
    unsigned long expected;
  } cases[] = {
      {8000, 60, 100, kNotchAll, 66},  {8000, 60, 100, kNotchOdd, 33},
      {8000, 60, 100, kNotchEven, 33}, {8000, 50, 100, kNotchAll, 79},  // 80 × 50 Hz would sit at fs/2
      {8000, 4000, 5, kNotchAll, 0},   {8000, 3999, 5, kNotchOdd, 1},
      {8000, 3000, 5, kNotchEven, 0},  {44100, 50, 10, kNotchOdd, 10},
  };
  for (const Case& c : cases) {
    CNotcher n = Engine(c.rate, 1, c.count, c.f0, 10.0, c.set);
    EXPECT_EQ(n.GetCount(), c.expected) << c.rate << " " << c.f0 << " set " << c.set;
    for (unsigned long k = 0; k < n.GetCount(); ++k) EXPECT_LT(2 * n.NotchFrequency(k), (unsigned)c.rate);
  }
}

// Without the limit the odd set at 8 kHz puts 33 notches above fs/2 and the
// output turns to NaN (here: pinned at full scale) within a second.
TEST(Notcher, NoSettingTheHostAcceptsIsUnstable) {
  for (int rate : {8000, 11025, 22050, 44100, 48000}) {
    for (unsigned long f0 : {10ul, 50ul, 60ul, 997ul, static_cast<unsigned long>(rate / 2 - 1)}) {
      for (int set : {kNotchOdd, kNotchEven, kNotchAll}) {
        for (double width : {1.0, 10.0, 100.0}) {
          CNotcher n = Engine(rate, 1, 100, f0, width, set);
          for (unsigned long k = 0; k < n.GetCount(); ++k) {
            // Poles inside the unit circle: |c| < 1 and |b| < 1 + c.
            ASSERT_LT(std::abs(n.C(k)), 1.0) << rate << " " << f0 << " " << set << " " << width << " " << k;
            ASSERT_LT(std::abs(n.B(k)), 1.0 + n.C(k)) << rate << " " << f0 << " " << set << " " << k;
          }
        }
      }
    }
  }
  CNotcher n = Engine(8000, 1, 66, 60, 10.0, kNotchOdd);
  const std::vector<short> x = LcgNoise(8000, 7);
  const std::vector<short> y = Notch(n, x, 1);
  EXPECT_LT(Rms(y, 4000), Rms(x, 4000));
}

TEST(Notcher, SetsAndFractionalFrequency) {
  const int rate = 44100;
  {  // Even set with one notch: only 2·f0; the fundamental passes.
    CNotcher n = Engine(rate, 1, 1, 60, 10.0, kNotchEven);
    ASSERT_EQ(n.GetCount(), 1u);
    EXPECT_EQ(n.NotchFrequency(0), 120u);
    std::vector<short> y = Notch(n, Sine(rate, 60, rate, 10000), 1);
    EXPECT_NEAR(Amplitude(y, rate / 2, rate / 2, 60, rate), 10000, 100);
  }
  {  // 59.94 Hz notches at 59.94 Hz and its multiples, not at the integer part.
    CNotcher n = Engine(rate, 1, 3, 59.94, 10.0, kNotchAll);
    EXPECT_DOUBLE_EQ(n.NotchFrequency(0), 59.94);
    EXPECT_DOUBLE_EQ(n.NotchFrequency(2), 3 * 59.94);
  }
  {  // A tone halfway between two notches passes almost unchanged.
    CNotcher n = Engine(rate, 1, 10, 50, 2.0, kNotchAll);
    std::vector<short> y = Notch(n, Sine(rate, 275, rate, 10000), 1);
    EXPECT_NEAR(Amplitude(y, rate / 2, rate / 2, 275, rate), 10000, 200);
  }
}

// A notch rings above its input: full-scale steps overshoot the range and
// must saturate, not wrap to the other sign. The expected output is the
// cascade of the engine's own (separately checked) coefficients in double,
// clamped and truncated.
TEST(Notcher, OutputBeyondTheRangeIsClampedInBothWidths) {
  const int rate = 8000;
  const int frames = 4000;
  for (int bits : {16, 8}) {
    const double lo = bits == 16 ? -32768.0 : -128.0, hi = bits == 16 ? 32767.0 : 127.0;
    // A full-scale 1 kHz square at 8 kHz holds 1 and 3 kHz only; without
    // the 3 kHz part its fundamental peaks at 1.31 × full scale.
    std::vector<double> x(frames);
    for (int i = 0; i < frames; ++i) x[static_cast<size_t>(i)] = (i / 4) % 2 ? lo : hi;
    CNotcher n = Engine(rate, 1, 1, 3000, 10.0, kNotchOdd, bits);
    std::vector<double> ref = x;
    for (unsigned long k = 0; k < n.GetCount(); ++k) {
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (double& v : ref) {
        const double y = n.A(k) * (v + x2) + n.B(k) * (x1 - y1) - n.C(k) * y2;
        x2 = x1, x1 = v, y2 = y1, y1 = y, v = y;
      }
    }
    std::vector<unsigned char> in(frames * bits / 8), out(in.size());
    for (int i = 0; i < frames; ++i) {
      if (bits == 16)
        reinterpret_cast<short*>(in.data())[i] = static_cast<short>(x[static_cast<size_t>(i)]);
      else
        in[static_cast<size_t>(i)] = static_cast<unsigned char>(x[static_cast<size_t>(i)] + 128);
    }
    const int blockFrames = 4096 * 8 / bits;
    for (int i = 0; i < frames; i += blockFrames) {
      const int count = std::min(blockFrames, frames - i);
      n.NotchIntProces(in.data() + i * bits / 8, static_cast<unsigned long>(count * bits / 8),
                       out.data() + i * bits / 8, 0, 0);
    }
    int clamped = 0;
    for (int i = 0; i < frames; ++i) {
      const double r = ref[static_cast<size_t>(i)];
      if (r > hi + 1 || r < lo - 1) ++clamped;
      const int expected = static_cast<int>(std::clamp(r, lo, hi));
      const int got = bits == 16 ? reinterpret_cast<const short*>(out.data())[i]
                                 : static_cast<int>(out[static_cast<size_t>(i)]) - 128;
      ASSERT_NEAR(got, expected, 1) << bits << "-bit frame " << i;
    }
    EXPECT_GT(clamped, 50) << bits;
  }
}

TEST(Notcher, ParameterChangesKeepTheStateOfRunningNotches) {
  const int rate = 22050;
  const std::vector<short> x = LcgNoise(2 * 4096, 3);
  CNotcher whole = Engine(rate, 2, 4, 50, 10.0, kNotchAll);
  const std::vector<short> expected = Notch(whole, x, 2);
  CNotcher split = Engine(rate, 2, 4, 50, 10.0, kNotchAll);
  std::vector<short> first(x.begin(), x.begin() + 4096), second(x.begin() + 4096, x.end());
  std::vector<short> y = Notch(split, first, 2);
  split.ModifyParameters(4, 50.0, 10.0, 4096);  // the same design
  const std::vector<short> y2 = Notch(split, second, 2);
  y.insert(y.end(), y2.begin(), y2.end());
  EXPECT_EQ(y, expected);
  // Growing the count: the new notch starts from rest, the others run on.
  split.ModifyParameters(6, 50.0, 10.0, 4096);
  EXPECT_EQ(split.GetCount(), 6u);
}

TEST(NotcherParams, ArchiveLinearPhaseAndText) {
  CNotcherSoundProcessorParams p;
  p.m_nMultiplicity = 7;
  p.m_dFrequency = 50.5;
  p.m_dBandwidth = 12.0;
  p.m_nBlockBytes = 2048;
  p.m_nLinearPhase = 1;
  p.m_nHarmonicSet = kNotchAll;
  std::vector<std::uint8_t> bytes;
  {
    CMemFile f(&bytes);
    CArchive ar(&f, CArchive::store);
    p.Serialize(ar);
  }
  ASSERT_EQ(bytes.size(), 4u + 4 + 8 + 8 + 4 + 4 + 4);
  EXPECT_EQ(bytes[0], 40);
  CNotcherSoundProcessorParams q;
  {
    CMemFile f(&bytes);
    CArchive ar(&f, CArchive::load);
    q.Serialize(ar);
  }
  EXPECT_TRUE(q == p);
  CString text;
  p.GetToolText(text);
  EXPECT_EQ(text.str(), "DeHum 50.5 Hz, 7 harmonics, bandwidth 12 %, linear phase");
  p.ApplyLinearPhase();
  EXPECT_EQ(p.m_dBandwidth, 6.0);
  q.m_nLinearPhase = 0;
  q.ApplyLinearPhase();
  EXPECT_EQ(q.m_dBandwidth, 12.0);
}

// Values the design cannot run, or beyond the ranges the table offers:
// refused with a message naming the setting, the previous settings stay; the
// ends of the ranges are taken.
TEST(NotcherProcessor, RefusesSettingsItCannotRun) {
  testsupport::MessageCapture messages;
  struct Case {
    double f0, width;
    int count, blockBytes;
    const char* says;  // empty: taken
  } cases[] = {
      {0.5, 10, 1, 4096, "freq="},
      {9.9, 10, 1, 4096, "freq="},
      {96001, 10, 1, 4096, "freq="},
      {50, 0.5, 1, 4096, "width="},
      {50, 100.5, 1, 4096, "width="},
      {50, 10, -1, 4096, "count="},
      {50, 10, 101, 4096, "count="},
      {50, 10, 1, 0, "block="},
      {50, 10, 1, 5000, "block="},
      {50, 10, 1, 2, "block size"},  // below a stereo frame
      {10, 1, 0, 4, ""},
      {96000, 100, 100, 4096, ""},
  };
  CNotcherSoundProcessor p;
  ASSERT_TRUE(p.SetInputFormat(Format(2, 16, 44100), true));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f0 << " Hz, " << c.width << " %, " << c.count << ", "
                                    << c.blockBytes);
    CNotcherSoundProcessorParams r;
    r.m_dFrequency = c.f0;
    r.m_dBandwidth = c.width;
    r.m_nMultiplicity = c.count;
    r.m_nBlockBytes = c.blockBytes;
    CNotcherSoundProcessorParams defaults;
    ASSERT_TRUE(p.ParametersChanged(&defaults));
    messages.Clear();
    const bool taken = *c.says == '\0';
    EXPECT_EQ(p.ParametersChanged(&r), taken ? 1 : 0);
    CNotcherSoundProcessorParams now;
    p.GetParameters(&now);
    if (taken) {
      EXPECT_TRUE(now == r);
      continue;
    }
    EXPECT_TRUE(messages.Contains(c.says));
    EXPECT_TRUE(now == CNotcherSoundProcessorParams());
  }
}

class NotcherRender : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::vector<short> Render(CNotcherSoundProcessorParams& params, const std::vector<short>& x, int channels,
                            int rate, bool settle = false) {
    const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
    WriteWave16(in, channels, x, rate);
    CNotcherSoundProcessor* p = CNotcherSoundProcessor::BeginThread();
    p->m_bSettle = settle;
    EXPECT_EQ(RunProcessor(p, &params, in.c_str(), out.c_str(), nullptr), RUN_COMPLETED);
    return ReadWave(out).Samples16();
  }
};

TEST_F(NotcherRender, NoNotchesGiveTheInputBack) {
  const std::vector<short> x = Pattern(10000, 2);
  CNotcherSoundProcessorParams p;
  p.m_nMultiplicity = 0;
  EXPECT_EQ(Render(p, x, 2, 44100), x);
  // A fundamental at fs/2 leaves no notch below it either.
  CNotcherSoundProcessorParams q;
  q.m_dFrequency = 4000;
  EXPECT_EQ(Render(q, x, 2, 8000), x);
}

// Forward and backward: the notch still removes its tone, and a tone near
// it comes out without the phase shift of a single pass.
TEST_F(NotcherRender, ZeroPhaseRemovesTheHumWithoutShiftingOtherTones) {
  const int rate = 8000;
  std::vector<short> hum = Sine(2 * rate, 50, rate, 8000), tone = Sine(2 * rate, 70, rate, 8000), x(2 * rate);
  for (int i = 0; i < 2 * rate; ++i) x[static_cast<size_t>(i)] = static_cast<short>(hum[i] + tone[i]);
  CNotcherSoundProcessorParams single, twice;
  single.m_dFrequency = twice.m_dFrequency = 50;
  single.m_dBandwidth = twice.m_dBandwidth = 20;
  twice.m_nLinearPhase = 1;
  const std::vector<short> y1 = Render(single, x, 1, rate), y2 = Render(twice, x, 1, rate);
  // Phase of the 70 Hz component over whole periods in the middle.
  auto phase = [&](const std::vector<short>& y) {
    double re = 0, im = 0;
    for (int i = 6000; i < 10000; ++i) {
      re += y[static_cast<size_t>(i)] * std::cos(kTwoPi * 70 * i / rate);
      im += y[static_cast<size_t>(i)] * std::sin(kTwoPi * 70 * i / rate);
    }
    return std::atan2(re, im);  // 0 for a sine starting at 0
  };
  EXPECT_GT(std::abs(phase(y1)), 0.2);                  // one pass shifts the 70 Hz tone
  EXPECT_LT(std::abs(phase(y2)), 0.01);                 // two passes cancel the shift
  EXPECT_LT(Amplitude(y2, 6000, 4000, 50, rate), 8.0);  // −60 dB: the hum is gone
}

// A 2 % comb from rest lets a 50.2 Hz hum through for seconds while it rings
// in; settled on the input's first periods it takes the hum from the start.
// Blocks after the read-ahead run on as before: the output keeps its length.
TEST_F(NotcherRender, SettledNotchesTakeTheHumFromTheStart) {
  const int rate = 22050, frames = 3 * rate + 123;
  std::vector<short> x(static_cast<size_t>(2) * frames);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double v = 8000 * std::sin(kTwoPi * 50.2 * t + 0.4) + 3000 * std::sin(kTwoPi * 100.4 * t + 1.0) +
                     2000 * std::sin(kTwoPi * 150.6 * t + 2.0);
    x[2 * static_cast<size_t>(i)] = x[2 * static_cast<size_t>(i) + 1] = static_cast<short>(v);
  }
  CNotcherSoundProcessorParams p;
  p.m_dFrequency = 50.2;
  p.m_dBandwidth = 2.0;
  p.m_nMultiplicity = 3;
  p.m_nHarmonicSet = kNotchAll;
  for (const bool settle : {false, true}) {
    const std::vector<short> y = Render(p, x, 2, rate, settle);
    ASSERT_EQ(y.size(), x.size());
    double e = 0;
    for (size_t i = 2 * (rate / 20); i < 2 * static_cast<size_t>(rate); ++i) e += double(y[i]) * y[i];
    const double db =
        10 * std::log10(std::max(e, 1.0) / (2 * 0.95 * rate)) - 20 * std::log10(8000 / std::sqrt(2.0));
    if (settle)
      EXPECT_LT(db, -60.0);
    else
      EXPECT_GT(db, -40.0) << "the fixture shows the ring-in";
  }
}
