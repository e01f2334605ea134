// The FFT band filter: exact complement without delay, block-size
// independence, and the responses of each type against tones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "effects/LowPassExFilter.h"

namespace {

constexpr int kRate = 44100;

tWAVEFORMATEX Format(int channels) { return PcmFormat(kRate, channels, 16); }

std::vector<short> Tone(int n, double hz, double amplitude, int channels = 1) {
  std::vector<short> x(static_cast<size_t>(n) * channels);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c)
      x[i * channels + c] = static_cast<short>(amplitude * std::sin(2 * M_PI * hz * i / kRate));
  return x;
}

std::vector<short> Noise(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(-12000, 12000);
  std::vector<short> x(n);
  for (auto& v : x) v = static_cast<short>(dist(gen));
  return x;
}

struct Split {
  std::vector<short> a, b;  // the two outputs
};

// Runs a whole stream through a filter in blocks of the given sizes (cycled),
// with the first and last flags.
template <typename Filter>
Split RunStream(Filter& filter, const std::vector<short>& x, int channels, const std::vector<int>& blocks) {
  const int frames = static_cast<int>(x.size()) / channels;
  Split out;
  size_t bi = 0;
  for (int pos = 0; pos < frames || pos == 0;) {
    const int n = std::min(blocks[bi++ % blocks.size()], frames - pos);
    const bool first = pos == 0, last = pos + n == frames;
    std::vector<short> a(CLowPassExFilter::GetMinOutBufferSize(n) * channels);
    std::vector<short> b(a.size());
    const int got = filter.ProcessBuffer(x.data() + pos * channels, n, a.data(), b.data(), first, last);
    out.a.insert(out.a.end(), a.begin(), a.begin() + got * channels);
    out.b.insert(out.b.end(), b.begin(), b.begin() + got * channels);
    pos += n;
    if (last) break;
  }
  return out;
}

// RMS of the channel c of x over the frames [from, to).
double Rms(const std::vector<short>& x, int from, int to, int channels = 1, int c = 0) {
  double sum = 0.0;
  for (int i = from; i < to; ++i) sum += double(x[i * channels + c]) * x[i * channels + c];
  return std::sqrt(sum / (to - from));
}

void SetType(CLowPassExFilter& f, int type, float f1, float f2, double s = 0.0) {
  f.m_nType = type;
  f.m_fFreq1 = f1;
  f.m_fFreq2 = f2;
  f.m_dEnhance = s;
  f.Init();
}

TEST(LowPassExFilter, OutputsAddUpToTheInputWithoutDelayWhateverTheBlocks) {
  const std::vector<short> x = Noise(40000, 5);
  struct Case {
    int type;
    float f1, f2;
  };
  for (const Case c : {Case{0, 1000, 0}, Case{1, 300, 4000}, Case{2, 0, 0}, Case{3, 0, 0}}) {
    SCOPED_TRACE(c.type);
    CLowPassExFilter filter(Format(1));
    SetType(filter, c.type, c.f1, c.f2, 0.7);
    const Split uneven = RunStream(filter, x, 1, {1, 777, 5000, 13, 9001, 2048});
    ASSERT_EQ(uneven.a.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(uneven.a[i] + uneven.b[i], x[i]) << i;
    // The same stream in one block gives the same samples.
    const Split whole = RunStream(filter, x, 1, {40000});
    EXPECT_EQ(whole.a, uneven.a);
    EXPECT_EQ(whole.b, uneven.b);
  }
  // A stream shorter than the filter's delay still comes out whole.
  CLowPassExFilter filter(Format(1));
  const std::vector<short> tiny = {5, -7, 9};
  const Split s = RunStream(filter, tiny, 1, {3});
  ASSERT_EQ(s.a.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.a[i] + s.b[i], tiny[i]);
}

// The windowed-sinc taps of a low-pass (hz2 = 0) or band-pass, in double.
std::vector<double> ReferenceTaps(int taps, double hz1, double hz2) {
  const int D = taps / 2;
  auto sinc = [](int m, double w) { return m == 0 ? w : std::sin(m * w * M_PI) / (m * M_PI); };
  std::vector<double> h(taps);
  for (int k = 0; k < taps; ++k) {
    const int m = k - D;
    const double w1 = 2.0 * hz1 / kRate;
    h[k] = hz2 > 0 ? sinc(m, 2.0 * hz2 / kRate) - sinc(m, w1) : sinc(m, w1);
    h[k] *= 0.54 - 0.46 * std::cos(2.0 * M_PI * k / (taps - 1));
  }
  return h;
}

TEST(LowPassExFilter, FilteredPartMatchesADirectConvolution) {
  // Full-scale-ish noise over several chunks, in uneven blocks: every output
  // sample is the exact centred FIR sum up to the truncation to 16 bits and
  // the single-precision FFT's rounding.
  const std::vector<short> x = Noise(30000, 11);
  struct Case {
    int type;
    float f1, f2;
  };
  for (const Case c : {Case{0, 600, 0}, Case{1, 300, 4000}}) {
    SCOPED_TRACE(c.type);
    CLowPassExFilter filter(Format(1));
    SetType(filter, c.type, c.f1, c.f2);
    const Split s = RunStream(filter, x, 1, {4410, 97, 16384});
    const std::vector<short>& filtered = c.type == 1 ? s.b : s.a;
    ASSERT_EQ(filtered.size(), x.size());
    const std::vector<double> h = ReferenceTaps(2001, c.f1, c.f2);
    const int n = static_cast<int>(x.size()), D = 1000;
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
      double y = 0.0;
      for (int k = std::max(0, i + D - n + 1); k <= std::min(2000, i + D); ++k) y += h[k] * x[i + D - k];
      worst = std::max(worst, std::fabs(filtered[i] - y));
    }
    EXPECT_LT(worst, 1.02);
  }
}

TEST(LowPassExFilter, FilteredPartPassesAndStopsTones) {
  struct Case {
    const char* what;
    int type;
    int lowPass;
    float f1, f2;
    double hz;
    bool passes;  // whether the filtered part keeps the tone
  };
  const Case cases[] = {
      {"low-pass, tone well below the edge", 0, 1, 2000, 0, 300, true},
      {"low-pass, tone well above the edge", 0, 1, 2000, 0, 5000, false},
      {"high-pass flag, tone above the edge", 0, 0, 2000, 0, 5000, true},
      {"high-pass flag, tone below the edge", 0, 0, 2000, 0, 300, false},
      {"band-pass, tone inside", 1, 1, 500, 4000, 1500, true},
      {"band-pass, tone below", 1, 1, 500, 4000, 150, false},
      {"band-pass, tone above", 1, 1, 500, 4000, 9000, false},
      {"band-pass to fs/2, high tone", 1, 1, 1000, 0, 19000, true},
      {"band-pass to fs/2, low tone", 1, 1, 1000, 0, 200, false},
  };
  const int n = 30000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<short> x = Tone(n, c.hz, 10000);
    CLowPassExFilter filter(Format(1));
    filter.m_bLowPass = c.lowPass;
    filter.m_nType = c.type;
    filter.m_fFreq1 = c.f1;
    filter.m_fFreq2 = c.f2;
    const Split s = RunStream(filter, x, 1, {4096});
    // The band-pass gives its band to the second output.
    const std::vector<short>& filtered = c.type == 1 ? s.b : s.a;
    const double in = Rms(x, 3000, n - 3000), out = Rms(filtered, 3000, n - 3000);
    if (c.passes) {
      EXPECT_NEAR(out / in, 1.0, 0.01);
      // In phase with the input: no delay.
      double diff = 0.0;
      for (int i = 3000; i < n - 3000; ++i) diff = std::max(diff, std::fabs(double(filtered[i]) - x[i]));
      EXPECT_LT(diff, 100.0);
    } else {
      EXPECT_LT(out / in, 0.005);
    }
  }
}

TEST(LowPassExFilterStereo, ChannelsAndOutputsAreMappedAsDocumented) {
  const int n = 20000;
  // Left: a low tone; right: a high tone.
  std::vector<short> x(2 * n);
  const std::vector<short> low = Tone(n, 200, 8000), high = Tone(n, 8000, 8000);
  for (int i = 0; i < n; ++i) {
    x[2 * i] = low[i];
    x[2 * i + 1] = high[i];
  }
  CLowPassExFilterStereo filter(Format(2));
  filter.SetFreq(1000);  // type 0: outA the high band, outB the low band
  Split s = RunStream(filter, x, 2, {1500, 333});
  ASSERT_EQ(s.a.size(), x.size());
  EXPECT_GT(Rms(s.b, 2000, n - 2000, 2, 0), 5000);
  EXPECT_LT(Rms(s.a, 2000, n - 2000, 2, 0), 50);
  EXPECT_GT(Rms(s.a, 2000, n - 2000, 2, 1), 5000);
  EXPECT_LT(Rms(s.b, 2000, n - 2000, 2, 1), 50);

  filter.SetBandFreq(100, 1000);  // band-pass: outA the band, outB the rest
  s = RunStream(filter, x, 2, {4096});
  EXPECT_GT(Rms(s.a, 2000, n - 2000, 2, 0), 5000);
  EXPECT_GT(Rms(s.b, 2000, n - 2000, 2, 1), 5000);

  // Null outputs are allowed; the count is still reported.
  std::vector<short> part(2 * CLowPassExFilter::GetMinOutBufferSize(n));
  EXPECT_EQ(filter.ProcessBuffer(x.data(), n, nullptr, part.data(), true, true), n);

  // A mono format runs the single filter straight through.
  CLowPassExFilterStereo mono(Format(1));
  mono.SetFreq(1000);
  const Split m = RunStream(mono, low, 1, {2500});
  ASSERT_EQ(m.b.size(), low.size());
  EXPECT_NEAR(Rms(m.b, 2000, n - 2000) / Rms(low, 2000, n - 2000), 1.0, 0.01);
}

TEST(LowPassExFilterStereo, WideningIsUnityAtAmountZeroAndAlternatesOtherwise) {
  const int n = 20000;
  CLowPassExFilterStereo filter(Format(2));
  filter.SetEnchanceStereo(0.0);
  const std::vector<short> noise = Noise(2 * n, 9);
  const Split flat = RunStream(filter, noise, 2, {3000, 1234});
  ASSERT_EQ(flat.b.size(), noise.size());
  for (size_t i = 0; i < noise.size(); ++i) ASSERT_NEAR(flat.b[i], noise[i], 1) << i;

  // s = 0.5: even bands (0–500 Hz, …, 8000 Hz–fs/2) are boosted on the left
  // and cut on the right, odd bands (…, 6000–8000 Hz) the other way round.
  filter.SetEnchanceStereo(0.5);
  struct Case {
    double hz, left, right;
  };
  for (const Case c : {Case{200, 1.25, 0.75}, Case{7000, 0.75, 1.25}, Case{12000, 1.25, 0.75}}) {
    SCOPED_TRACE(c.hz);
    const std::vector<short> x = Tone(n, c.hz, 10000, 2);
    const Split s = RunStream(filter, x, 2, {4096});
    const double in = Rms(x, 2000, n - 2000, 2, 0);
    EXPECT_NEAR(Rms(s.b, 2000, n - 2000, 2, 0) / in, c.left, 0.02);
    EXPECT_NEAR(Rms(s.b, 2000, n - 2000, 2, 1) / in, c.right, 0.02);
  }
}

// The pair runs both channels through one complex transform; it gives what
// the stereo filter gives (within one step of the float rounding), for the
// band-pass split and the widening, whatever the blocks, and its outputs add
// up to the input exactly.
TEST(LowPassExFilterPair, AgreesWithTheStereoFilterWhateverTheBlocks) {
  const int n = 30000;
  const std::vector<short> x = Noise(2 * n, 11);
  struct Case {
    const char* what;
    bool widen;
    std::vector<int> blocks;
  };
  for (const Case& c : {Case{"band", false, {1, 777, 5000, 13, 9001}}, Case{"band", false, {30000}},
                        Case{"widen", true, {2048, 333}}, Case{"widen", true, {7992, 1}}}) {
    SCOPED_TRACE(c.what);
    CLowPassExFilterStereo stereo(Format(2));
    CLowPassExFilterPair pair(Format(2));
    if (c.widen) {
      stereo.SetEnchanceStereo(0.5);
      pair.SetEnchanceStereo(0.5);
    } else {
      stereo.SetBandFreq(200, 7900);
      pair.SetBandFreq(200, 7900);
    }
    const Split want = RunStream(stereo, x, 2, {4096});
    const Split got = RunStream(pair, x, 2, c.blocks);
    ASSERT_EQ(got.a.size(), x.size());
    ASSERT_EQ(got.b.size(), x.size());
    int most = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      most = std::max({most, std::abs(got.a[i] - want.a[i]), std::abs(got.b[i] - want.b[i])});
      ASSERT_EQ(got.a[i] + got.b[i], x[i]) << i;
    }
    EXPECT_LE(most, 1);
  }
  // A mono format is refused.
  CLowPassExFilterPair mono(Format(1));
  std::vector<short> out(CLowPassExFilter::GetMinOutBufferSize(4));
  const short in[4] = {1, 2, 3, 4};
  EXPECT_EQ(mono.ProcessBuffer(in, 4, out.data(), out.data(), true, true), 0);
}

}  // namespace
