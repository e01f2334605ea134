// The resampling kernels against whole-signal references
// (tests/reference/rate_reference.py) and their edge cases: block-size
// independence of the zero-phase filter, hold-back accounting, design
// values, interpolator taps, clamping.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RateTestSupport.h"
#include "rate_kernels/ResamplingFilters.h"

namespace {

using ratetest::MaxDiff;
using ratetest::Reference;

// Filter2 over x in blocks of the given sizes (repeated), then a final
// empty call; the concatenated outputs.
std::vector<short> FilterInBlocks(CMonoResampler& k, const std::vector<short>& x, std::vector<int> sizes) {
  // Filter2 can return more samples than it was just given, since samples held back by earlier
  // calls come out with later ones, so out is sized for the whole signal plus a margin.
  std::vector<short> y, out(x.size() + 2000);
  std::vector<short> in = x;
  size_t at = 0;
  for (size_t b = 0; at < in.size(); ++b) {
    // The size list is cycled until the input runs out and the last block is cut to what remains.
    // The list must not be empty and needs a positive entry, or the loop cannot advance.
    const int n = static_cast<int>(std::min<size_t>(sizes[b % sizes.size()], in.size() - at));
    int got = -1;
    k.Filter2(in.data() + at, n, out.data(), got, 0);
    EXPECT_GE(got, 0);
    y.insert(y.end(), out.begin(), out.begin() + got);
    at += n;
  }
  // The loop passes 0 as the last argument, so the tail is still inside the filter; this call adds
  // no input and passes 1 to release it.
  int got = -1;
  k.Filter2(nullptr, 0, out.data(), got, 1);
  y.insert(y.end(), out.begin(), out.begin() + got);
  return y;
}

struct FilterCase {
  int inRate, outRate, order;
  const char* reference;
};

TEST(ResamplingFilters, ZeroPhaseFilterMatchesWholeSignalFilteringForEveryBlockCut) {
  const std::vector<short> x = Reference("input");
  const FilterCase cases[] = {{44100, 32000, 4, "filter_44100_32000_o4"},
                              {44100, 32000, 8, "filter_44100_32000_o8"},
                              {44100, 11025, 8, "filter_44100_11025_o8"}};
  // The {14000, 1} cut alternates a long block with a single sample, far fewer than the filter
  // holds back.
  const std::vector<std::vector<int>> cuts = {{24000}, {5000},      {1234, 777, 3001},
                                              {20000}, {999, 5000}, {14000, 1}};
  for (const FilterCase& c : cases) {
    const std::vector<short> want = Reference(c.reference);
    for (const auto& cut : cuts) {
      // A fresh resampler for each cut, because Filter2 carries samples over from one call to the
      // next.
      CMonoResampler k(c.inRate, c.outRate, c.order);
      const std::vector<short> got = FilterInBlocks(k, x, cut);
      // Filtering alone does not change the rate, so there is one output per input sample whatever
      // the output rate.
      ASSERT_EQ(got.size(), x.size()) << c.reference << " first cut " << cut[0];
      EXPECT_LE(MaxDiff(got, want), 1) << c.reference << " first cut " << cut[0];
    }
  }
}

TEST(ResamplingFilters, HeldBackSamplesAreReportedAsTheyBecomeFinal) {
  std::vector<short> x(5000, 100), out(8000);
  CMonoResampler k(44100, 32000, 8);
  int got = -1;
  k.Filter2(x.data(), 5000, out.data(), got, 0);
  // The newest 1000 samples stay held back: 5000 − 1000 = 4000 now, 10000 − 1000 − 4000 = 5000
  // next, and the closing call gives the remaining 15000 − 9000 = 6000.
  EXPECT_EQ(got, 4000);
  k.Filter2(x.data(), 5000, out.data(), got, 0);
  EXPECT_EQ(got, 5000);
  k.Filter2(x.data(), 5000, out.data(), got, 1);
  EXPECT_EQ(got, 6000);
  // A first block shorter than the hold-back reports nothing, not a negative count.
  CMonoResampler small(44100, 32000, 4);
  small.Filter2(x.data(), 600, out.data(), got, 0);
  EXPECT_EQ(got, 0);
  small.Filter2(x.data(), 600, out.data(), got, 0);
  // 1200 samples are in and 1000 are held, so 200 are final; the flush returns the other 1000.
  EXPECT_EQ(got, 200);
  small.Filter2(nullptr, 0, out.data(), got, 1);
  EXPECT_EQ(got, 1000);
}

TEST(ResamplingFilters, ConstantPassesEveryOrderAwayFromTheEnds) {
  std::vector<short> x(6000, 1000), out(8000);
  for (int order : {4, 8}) {
    CMonoResampler k(44100, 22050, order);
    int got = 0;
    k.Filter2(x.data(), 6000, out.data(), got, 0);
    ASSERT_EQ(got, 5000);
    // The first 500 samples are skipped to let the filter settle at the start; the end needs no
    // such margin because the last 1000 samples are not reported yet.
    for (int i = 500; i < got; ++i) ASSERT_EQ(out[i], 1000) << "order " << order << " at " << i;
  }
  // Order 6 has to go through Filter, the single-polynomial path, which holds back the same 1000
  // samples.
  CMonoResampler single(44100, 22050, 6);
  int got = 0;
  single.Filter(x.data(), 6000, out.data(), got, 0);
  ASSERT_EQ(got, 5000);
  for (int i = 500; i < got; ++i) ASSERT_EQ(out[i], 1000) << "Filter order 6 at " << i;
}

TEST(ResamplingFilters, DesignAtHalfRate) {
  CMonoResampler k(44100, 22050, 8);
  k.InitFilter2();
  // The cutoff is the rate ratio, 22050 / 44100.
  EXPECT_DOUBLE_EQ(k.GetCutoff(), 0.5);
  // An order 8 Butterworth cascade has four second-order sections, with damping from 2·sin(π/16) ≈
  // 0.39 up to 2·sin(7π/16) ≈ 1.96.
  for (int s = 0; s < 4; ++s)
    EXPECT_FLOAT_EQ(k.GetDamping(s), static_cast<float>(2.0 * std::sin((2 * s + 1) * M_PI / 16.0)));
  // Order 6 exists only for the single-polynomial design; the cascade refuses it.
  EXPECT_EQ(k.ChangeFilterOrder(6), 0);
  EXPECT_EQ(k.GetOrder(), 8);
}

TEST(ResamplingFilters, InterpolatorTapsAndBlockLimits) {
  short in[8] = {0, 0, 1000, 1000, 1000, 1000, 1000, 1000};
  short out[64] = {};
  int used = -1, produced = -1;
  CMonoResampler up2(22050, 44100, 8);
  up2.InitResampler();
  up2.Resample2to1(in, 5, out, 64, used, produced);
  // Each output position needs neighbours on both sides, so five samples allow one input step,
  // which doubles to two outputs. The second lies midway between in[1] = 0 and in[2] = 1000.
  ASSERT_EQ(produced, 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 500);  // 0.5625·1000 − 0.0625·1000
  EXPECT_EQ(used, 1);

  // Fewer than five samples: nothing consumed, nothing produced.
  for (int kind = 0; kind < 4; ++kind) {
    // Each kind picks the rate pair for one method: 2x up, 4x up, a fractional ratio, and 4x down.
    // On the first pass used and produced still hold 1 and 2 from the call above, so the zeros
    // must be written by the kernel.
    CMonoResampler k(kind == 3 ? 44100 : 22050,
                     kind == 0   ? 44100
                     : kind == 1 ? 88200
                     : kind == 2 ? 32000
                                 : 11025,
                     8);
    k.InitResampler();
    if (kind == 0) k.Resample2to1(in, 4, out, 64, used, produced);
    if (kind == 1) k.Resample4to1(in, 4, out, 64, used, produced);
    if (kind == 2) k.Resample(in, 4, out, 64, used, produced);
    if (kind == 3) k.Resample1toN(in, 4, out, 64, used, produced);
    EXPECT_EQ(used, 0) << kind;
    EXPECT_EQ(produced, 0) << kind;
  }

  // Overshoot of the cubic past full scale is clamped.
  short edge[8] = {-32768, -32768, 32767, 32767, -32768, -32768, 32767, 32767};
  CMonoResampler up4(11025, 44100, 8);
  up4.InitResampler();
  up4.Resample4to1(edge, 8, out, 64, used, produced);
  // Eight samples allow four input steps, each giving four outputs.
  ASSERT_EQ(produced, 16);
  bool high = false, low = false;
  for (int i = 0; i < produced; ++i) high |= out[i] == 32767, low |= out[i] == -32768;
  EXPECT_TRUE(high);
  EXPECT_TRUE(low);
  // This is a quarter of the way from in[2] to in[3], both 32767, with −32768 on either side. The
  // sum is about 38911, which would wrap to a negative value in a 16-bit short without the clamp.
  EXPECT_EQ(out[5], 32767);  // (111·32767 + 29·32767 + 9·32768 + 3·32768) / 128 > 32767
}

}  // namespace
