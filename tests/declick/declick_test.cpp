// The declicker through the processor and files: repairs of known clicks on
// a tone-and-noise mix and an AR(4) signal against the clean signal, what it
// leaves alone, lengths around its chunk boundaries, stereo against mono, and
// the edges of the detection recursion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "DeclickFixtures.h"

using namespace dctest;

namespace {

// Every changed sample lies inside a reported repair (split off: nothing
// else touches the signal).
void ExpectChangesOnlyInRepairs(const std::vector<short>& in, const std::vector<short>& out,
                                const std::vector<KalmanRepair>& repairs, int channels = 1) {
  ASSERT_EQ(in.size(), out.size());
  int outside = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == out[i]) continue;
    const auto frame = static_cast<std::int64_t>(i / channels);
    if (!Covered(repairs, frame, 1, static_cast<int>(i % channels))) ++outside;
  }
  EXPECT_EQ(outside, 0);
}

}  // namespace

struct QualityCase {
  const char* signal;
  bool split;
};

class DeClickQuality : public ::testing::TestWithParam<QualityCase> {};

// Clicks of 1 to 12 samples, 2000 to 14000 in size, about 20 per second: at
// the defaults (guard off, as the record has it) most of the badly corrupted
// samples come back within half their error, nearly every click is found,
// and with the split off nothing outside a repair changes.
TEST_P(DeClickQuality, RepairsKnownClicks) {
  const QualityCase c = GetParam();
  const int frames = 4 * 44100;
  const auto clean = std::string(c.signal) == "tone" ? CleanSignal(frames) : ArSignal(frames);
  auto dirty = clean;
  const auto clicks = AddClicks(dirty, 2205);
  std::vector<KalmanRepair> repairs;
  const auto out = Render(dirty, 1, Defaults(c.split), false, &repairs);
  ASSERT_EQ(out.size(), dirty.size());
  const Quality q = Measure(clean, dirty, out);
  std::printf("%s split %d: SNR %.1f -> %.1f dB, %.1f %% recovered, %.3f %% of clean samples altered\n",
              c.signal, c.split, q.snrIn, q.snrOut, 100 * q.recovered, 100 * q.altered);
  EXPECT_GE(q.snrOut - q.snrIn, 7.0);
  EXPECT_GE(q.recovered, 0.90);
  int found = 0;
  for (const Click& k : clicks) found += Covered(repairs, k.at, k.length);
  EXPECT_GE(found, static_cast<int>(0.95 * clicks.size())) << clicks.size() << " clicks";
  if (!c.split) ExpectChangesOnlyInRepairs(dirty, out, repairs);
}

INSTANTIATE_TEST_SUITE_P(Signals, DeClickQuality,
                         ::testing::Values(QualityCase{"tone", false}, QualityCase{"tone", true},
                                           QualityCase{"ar", false}, QualityCase{"ar", true}),
                         [](const auto& info) {
                           return std::string(info.param.signal) + (info.param.split ? "Split" : "Full");
                         });

// Threshold 5 on click-free material: at most one false alarm per second,
// and the few changed samples are those of the alarms.
TEST(DeClickClean, FewFalseAlarmsAtThresholdFive) {
  for (const bool tone : {true, false}) {
    const int frames = 5 * 44100;
    const auto clean = tone ? CleanSignal(frames, 11) : ArSignal(frames, 12);
    auto p = Defaults(false);
    p.init.threshold = 5.0f;
    std::vector<KalmanRepair> repairs;
    const auto out = Render(clean, 1, p, false, &repairs);
    EXPECT_LE(repairs.size(), 5u) << (tone ? "tone" : "ar");
    ExpectChangesOnlyInRepairs(clean, out, repairs);
  }
}

// Detection off passes every sample through bit for bit, mono and stereo,
// split on and off, whatever the length: around the look-ahead (2047), the
// output chunk (16384 samples, 8192 stereo frames) and the tail the band
// filters and the detector need. A frame lost at the end or a sample changed
// by rounding fails here.
TEST(DeClickTransparency, DetectionOffIsBitExactAtEveryLength) {
  const int lengths[] = {1, 2046, 2047, 2052, 8191, 8193, 16383, 16384, 16385, 18436, 40001, 70003};
  for (const int channels : {1, 2})
    for (const bool split : {false, true})
      for (const int frames : lengths) {
        std::vector<short> in = ArSignal(frames * channels, static_cast<std::uint32_t>(frames));
        auto p = Defaults(split);
        p.init.detectionOff = 1;
        const auto out = Render(in, channels, p);
        ASSERT_EQ(out.size(), in.size()) << frames << " frames, " << channels << " ch, split " << split;
        EXPECT_TRUE(out == in) << frames << " frames, " << channels << " ch, split " << split;
      }
}

// With detection on no frame is lost or added either, and a clean end of the
// file arrives as it went in.
TEST(DeClickTransparency, DetectionOnKeepsTheLength) {
  for (const int channels : {1, 2})
    for (const bool split : {false, true})
      for (const int frames : {2047, 16385, 24580, 49153}) {
        auto in = CleanSignal(frames * channels, 5);
        // Clicks up to 4096 frames before the end: the last 2047 are clean
        // and more than the band filters' reach from any repair.
        std::vector<short> head(in.begin(), in.end() - std::min<std::ptrdiff_t>(in.size(), 4096 * channels));
        AddClicks(head, 1500, 3, 3000);
        std::copy(head.begin(), head.end(), in.begin());
        const auto out = Render(in, channels, Defaults(split));
        ASSERT_EQ(out.size(), in.size()) << frames << " frames, " << channels << " ch, split " << split;
        // The end comes out in its place, not lost, zeroed or moved (each
        // an error as large as the signal): with the split off (almost)
        // every sample as it went in; a few false alarms on the noise move
        // some samples either way.
        const size_t tail = 2047 * static_cast<size_t>(channels);
        size_t same = 0;
        double err = 0, power = 0;
        for (size_t i = in.size() - tail; i < in.size(); ++i) {
          same += out[i] == in[i];
          err += std::pow(out[i] - in[i], 2.0);
          power += std::pow(static_cast<double>(in[i]), 2.0);
        }
        if (!split) {
          EXPECT_GE(same, tail * 99 / 100) << frames << " frames, " << channels << " ch";
        }
        EXPECT_LT(std::sqrt(err / power), 0.05)
            << frames << " frames, " << channels << " ch, split " << split;
      }
}

// The two channels of a stereo stream are detected and repaired
// independently: a stereo run equals two mono runs, split on and off.
TEST(DeClickStereo, EqualsTwoMonoRuns) {
  const int frames = 3 * 44100 + 77;
  auto left = CleanSignal(frames, 1), right = ArSignal(frames, 2);
  AddClicks(left, 2205, 5);
  AddClicks(right, 1800, 6, 2500, 40);
  for (const bool split : {false, true}) {
    std::vector<KalmanRepair> repairs;
    const auto stereo = Render(Interleave(left, right), 2, Defaults(split), false, &repairs);
    const auto l = Render(left, 1, Defaults(split)), r = Render(right, 1, Defaults(split));
    ASSERT_EQ(stereo.size(), 2 * l.size());
    EXPECT_TRUE(Channel(stereo, 0) == l) << "split " << split;
    EXPECT_TRUE(Channel(stereo, 1) == r) << "split " << split;
    int per[2] = {0, 0};
    for (const KalmanRepair& k : repairs) ++per[k.channel];
    EXPECT_GT(per[0], 0);
    EXPECT_GT(per[1], 0);
  }
}

// A spike after the warm-up (the first 300 delayed samples may not be
// declared missing) is replaced; inside the warm-up it passes.
TEST(DeClickEdges, SpikeIsReplacedOnlyAfterTheWarmUp) {
  const auto clean = ArSignal(20000, 8, 500.0);
  for (const int at : {200, 5000}) {
    auto in = clean;
    in[static_cast<size_t>(at)] = static_cast<short>(in[static_cast<size_t>(at)] + 10000);
    const auto out = Render(in, 1, Defaults(false));
    ASSERT_EQ(out.size(), in.size());
    if (at < 300)
      EXPECT_EQ(out[static_cast<size_t>(at)], in[static_cast<size_t>(at)]);
    else
      EXPECT_LT(std::abs(out[static_cast<size_t>(at)] - clean[static_cast<size_t>(at)]), 500);
  }
}

// A burst longer than the alarm limit is repaired in pieces of exactly that
// length; past the state's capacity an alarm closes at a gap of 116.
TEST(DeClickEdges, LongBurstsAreRepairedInPiecesOfTheAlarmLimit) {
  struct Case {
    unsigned short limit;
    int piece;
  } cases[] = {{50, 50}, {20, 20}, {120, 116}};
  auto in = ArSignal(30000, 9, 300.0);
  const auto noise = Noise(400, 4, 12000.0);
  for (int i = 0; i < 400; ++i) in[static_cast<size_t>(10000 + i)] = noise[static_cast<size_t>(i)];
  for (const Case& c : cases) {
    auto p = Defaults(false);
    p.init.maxAlarmLength = c.limit;
    std::vector<KalmanRepair> repairs;
    ASSERT_EQ(Render(in, 1, p, false, &repairs).size(), in.size());
    int pieces = 0, longest = 0;  // pieces of exactly the limit
    for (const KalmanRepair& r : repairs) {
      longest = std::max(longest, r.length);
      pieces += r.length == c.piece;
    }
    EXPECT_EQ(longest, c.piece) << "limit " << c.limit;
    EXPECT_GE(pieces, 1) << "limit " << c.limit;
  }
}

// An alarm that closes where an output chunk fills emits many samples at
// once; they all arrive, in order (an overrun of the chunk shows under the
// address sanitizer, a lost or doubled sample as a shifted output).
TEST(DeClickEdges, AlarmsClosingAtAChunkEnd) {
  for (const int channels : {1, 2}) {
    const int boundary = channels == 1 ? 16384 : 8192;
    for (const int at : {boundary - 60, boundary - 30, boundary - 3}) {
      const auto clean = ArSignal(40000, 13, 800.0);
      auto dirty = clean;
      for (int k = 0; k < 45; ++k)
        dirty[static_cast<size_t>(at + k)] =
            static_cast<short>(dirty[static_cast<size_t>(at + k)] + ((k & 1) ? 9000 : -9000));
      std::vector<short> in = channels == 1 ? dirty : Interleave(dirty, dirty);
      std::vector<KalmanRepair> repairs;
      const auto out = Render(in, channels, Defaults(false), false, &repairs);
      ASSERT_EQ(out.size(), in.size());
      const auto ch0 = channels == 1 ? out : Channel(out, 0);
      // Outside the repairs the output is the input, sample for sample.
      ExpectChangesOnlyInRepairs(in, out, repairs, channels);
      EXPECT_GT(SnrDb(clean, ch0), SnrDb(clean, dirty) + 10.0) << "at " << at;
    }
  }
}

// Isolated one-sample clicks are interpolated from both sides: the first
// sample of an alarm gets its own predicted covariance (without it the
// repair is an extrapolation with a stale variance, about twice the error).
TEST(DeClickEdges, IsolatedClicksAreInterpolated) {
  const auto clean = ArSignal(3 * 44100, 21, 3000.0);
  auto dirty = clean;
  const auto clicks = AddClicks(dirty, 2205, 22, 3000, 1);
  const auto out = Render(dirty, 1, Defaults(false));
  ASSERT_EQ(out.size(), dirty.size());
  double err = 0;
  for (const Click& k : clicks)
    err += std::abs(out[static_cast<size_t>(k.at)] - clean[static_cast<size_t>(k.at)]);
  err /= static_cast<double>(clicks.size());
  std::printf("mean repair error of isolated clicks: %.1f\n", err);
  EXPECT_LT(err, 25.0);
}

// Loud low-frequency transients (drum-like hits) next to clicks: without the
// split the detector takes some onsets for clicks and smooths them away. The
// guard keeps those and still repairs the clicks.
TEST(DeClickGuard, KeepsTransientsAndRepairsClicks) {
  const int frames = 5 * 44100;
  auto clean = CleanSignal(frames, 31, 100.0);
  Lcg r(32);
  for (int hit = 0; hit < 20; ++hit) {
    const int at = 2000 + static_cast<int>(r.Next() % static_cast<unsigned>(frames - 8000));
    for (int k = 0; k < 4000; ++k) {
      const double v = clean[static_cast<size_t>(at + k)] +
                       14000.0 * std::exp(-k / 1500.0) *
                           std::sin(2 * M_PI * (90 + 400 * std::exp(-k / 300.0)) * k / 44100);
      clean[static_cast<size_t>(at + k)] = static_cast<short>(std::clamp(v, -32767.0, 32767.0));
    }
  }
  auto dirty = clean;
  AddClicks(dirty, 1500, 33, 3000, 20);
  auto p = Defaults(false);
  p.init.threshold = 5.0f;
  const Quality off = Measure(clean, dirty, Render(dirty, 1, p, false));
  const Quality on = Measure(clean, dirty, Render(dirty, 1, p, true));
  std::printf(
      "transients, threshold 5, split off: SNR %.1f dB; guard off %.1f dB (%.3f %% altered), on %.1f dB "
      "(%.3f %% altered)\n",
      off.snrIn, off.snrOut, 100 * off.altered, on.snrOut, 100 * on.altered);
  EXPECT_GT(on.snrOut, off.snrOut + 10.0);
  EXPECT_GT(on.snrOut, on.snrIn + 10.0);
  EXPECT_LE(on.altered, 0.01);
  // On the click-only material the guard takes nothing away.
  auto tone = CleanSignal(4 * 44100);
  auto toneDirty = tone;
  AddClicks(toneDirty, 2205);
  const Quality t0 = Measure(tone, toneDirty, Render(toneDirty, 1, Defaults(false), false));
  const Quality t1 = Measure(tone, toneDirty, Render(toneDirty, 1, Defaults(false), true));
  EXPECT_GE(t1.snrOut, t0.snrOut - 0.5);
  EXPECT_GE(t1.recovered, 0.90);
}

// The recursion against an independent float32 reference written from the
// algorithm's description (tests/reference/declick_reference.py, which says
// how the signal is made): the same samples are changed, to within 1 LSB.
TEST(DeClickReference, AgreesWithTheReferenceRecursion) {
  struct Changed {
    int index, value;
  };
  static const Changed kReference[] = {
#include "../reference/declick_reference.inc"
  };
  auto in = ArSignal(88200, 3, 3000.0);
  AddClicks(in, 2205, 7, 3000, 12);
  const auto out = Render(in, 1, Defaults(false));
  ASSERT_EQ(out.size(), in.size());
  std::vector<short> expected = in;
  for (const Changed& c : kReference) expected[static_cast<size_t>(c.index)] = static_cast<short>(c.value);
  int differ = 0, worst = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const int d = std::abs(out[i] - expected[i]);
    differ += d > 1;
    worst = std::max(worst, d);
  }
  EXPECT_EQ(differ, 0) << "worst difference " << worst << " over " << std::size(kReference)
                       << " changed samples";
}

// The postfilter's coefficient starts at 0 and climbs by the step up (0.0005
// per sample) while the distortion stays under the tolerance: the first
// samples are barely smoothed, and from 2000 samples on the output is a
// symmetric 9-sample mean (white noise keeps about 1/9 of its power, less
// what the running mean takes).
TEST(DeClickEdges, PostfilterClimbsToTheNineSampleMean) {
  const auto in = Noise(20000, 81, 1000.0);
  auto p = Defaults(false);
  p.init.detectionOff = 1;
  p.init.postfilterTolerance = 100.0f;  // never exceeded
  p.init.postfilterOff = 0;
  const auto out = Render(in, 1, p);
  ASSERT_EQ(out.size(), in.size());
  auto ratio = [&](size_t from, size_t to) {
    double a = 0, b = 0;
    for (size_t i = from; i < to; ++i)
      a += static_cast<double>(out[i]) * out[i], b += static_cast<double>(in[i]) * in[i];
    return a / b;
  };
  EXPECT_GT(ratio(1, 50), 0.85);
  EXPECT_LT(ratio(5000, 19000), 0.2);
  EXPECT_GT(ratio(5000, 19000), 0.05);
}
