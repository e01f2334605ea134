// The time scaler against the whole-signal reference of
// tests/reference/rate_reference.py (mono and stereo, both similarity
// measures, telephone rate), independent of how the input is cut, and its
// edge cases: frame sizes, identity at scale 1, coverage lists, voicing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "RateTestSupport.h"
#include "rate_kernels/TimeScaler.h"
#include "rate_kernels/TimeScalerOnsets.h"

namespace {

using ratetest::MaxDiff;
using ratetest::Reference;

struct ScalerCase {
  const char* name;
  int rate, channels;
  double scale;
  int frameUnit, searchUnit, percent;
};

const double kUp3 = 1.0 / std::pow(2.0, 3.0 / 12.0), kDown5 = 1.0 / std::pow(2.0, -5.0 / 12.0);
const ScalerCase kCases[] = {
    {"ts_mono22050_up3_music", 22050, 1, kUp3, 400, 400, 10},
    {"ts_mono22050_down5_speech", 22050, 1, kDown5, 400, 150, 10},
    {"ts_mono22050_windowed80", 22050, 1, 0.8, 400, 150, 80},
    {"ts_stereo44100_up3_music", 44100, 2, kUp3, 400, 400, 10},
    {"ts_stereo44100_down5_all", 44100, 2, kDown5, 400, 150, 0},
    {"ts_mono8000_up3_speech", 8000, 1, kUp3, 400, 150, 10},
};

// Blocks of frames (cycled); emptyLast: every block non-final, then a final
// call with no samples, as a processor makes when the input ends on a block.
std::vector<short> Scale(CTimeScaler& ts, const std::vector<short>& x, int channels,
                         const std::vector<int>& frames, bool emptyLast) {
  std::vector<short> y;
  std::vector<short> in = x;
  const int total = static_cast<int>(x.size());
  int at = 0;
  bool first = true;
  for (size_t b = 0; at < total || first; ++b) {
    const int n = std::min(frames[b % frames.size()] * channels, total - at);
    const bool last = !emptyLast && at + n == total;
    std::vector<short> out(ts.GetMaxOutput(n));
    const int m = ts.Scaling(in.data() + at, n, out.data(), first, last);
    y.insert(y.end(), out.begin(), out.begin() + m);
    at += n;
    first = false;
    if (last) return y;
  }
  std::vector<short> out(ts.GetMaxOutput(0));
  const int m = ts.Scaling(nullptr, 0, out.data(), 0, 1);
  y.insert(y.end(), out.begin(), out.begin() + m);
  return y;
}

TEST(TimeScaler, MatchesTheReferenceWhateverTheBlocks) {
  for (const ScalerCase& c : kCases) {
    const std::vector<short> x = Reference(std::string(c.name) + "_in");
    const std::vector<short> want = Reference(c.name);
    const std::vector<short> cover = Reference(std::string(c.name) + "_cover");
    const std::vector<std::vector<int>> cuts = {{1 << 20}, {5000}, {777, 3001, 64}};
    for (const auto& cut : cuts)
      for (bool emptyLast : {false, true}) {
        CTimeScaler ts;
        ts.SetInputFormat(c.rate, c.channels);
        ts.Init(c.scale, 0, c.frameUnit, c.searchUnit, 7000.0, 0.1, 0.3, c.percent);
        ASSERT_EQ(ts.GetCoverage().size(), cover.size()) << c.name;
        for (size_t i = 0; i < cover.size(); ++i)
          ASSERT_EQ(ts.GetCoverage()[i], cover[i]) << c.name << " " << i;
        const std::vector<short> y = Scale(ts, x, c.channels, cut, emptyLast);
        // round(frames / scale) frames: the tempo holds over the whole signal.
        ASSERT_EQ(y.size(), want.size()) << c.name << " cut " << cut[0] << " emptyLast " << emptyLast;
        EXPECT_LE(MaxDiff(y, want), 1) << c.name << " cut " << cut[0] << " emptyLast " << emptyLast;
      }
  }
}

TEST(TimeScaler, TransientModeDoesNotDependOnTheBlocks) {
  // A tone with clicks and bursts of noise over it (rising over 4 ms, so
  // that some are found well after they start): onsets found, placed and
  // searched around the same way whatever the cut, in both search ranges.
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> d(-9000, 9000);
  const ScalerCase slowest = {"stereo22050_half_speech", 22050, 2, 2.0, 400, 150, 10};
  for (const ScalerCase& c : {kCases[3], kCases[1], kCases[5], slowest}) {
    const int frames = 3 * c.rate;
    std::vector<short> x(static_cast<size_t>(frames) * c.channels);
    for (int i = 0; i < frames; ++i) {
      double v = 6000.0 * std::sin(2 * M_PI * 330.0 * i / c.rate);
      const int inBurst = i % (c.rate / 5);
      if (inBurst < c.rate / 50)
        v += d(rng) * std::min(1.0, inBurst * 250.0 / c.rate) * std::exp(-inBurst * 200.0 / c.rate);
      if (i % (c.rate / 7) == 0) v += 20000.0;
      for (int ch = 0; ch < c.channels; ++ch)
        x[static_cast<size_t>(i) * c.channels + ch] = static_cast<short>(v);
    }
    std::vector<short> whole;
    for (const auto& cut : std::vector<std::vector<int>>{{1 << 20}, {5000}, {777, 3001, 64}, {37}}) {
      CTimeScaler ts;
      ts.SetInputFormat(c.rate, c.channels);
      ts.SetTransientMode(true);
      ts.Init(c.scale, 0, c.frameUnit, c.searchUnit, 7000.0, 0.1, 0.3, c.percent);
      const std::vector<short> y = Scale(ts, x, c.channels, cut, cut.size() > 1);
      ASSERT_EQ(y.size() / c.channels, static_cast<size_t>(std::llround(frames / c.scale))) << c.name;
      if (whole.empty())
        whole = y;
      else
        EXPECT_EQ(y, whole) << c.name << " cut " << cut[0];
    }
  }
}

TEST(OnsetDetector, FiresOnHitsNotOnHeldNotes) {
  // Held material fades in over 0.3 s and then holds for 2 s: a chord with a
  // ±6 dB tremolo, a tone with vibrato, two tones beating, a swell. Drum hits
  // (a falling tone after a 2 ms click) over a held tone are each found
  // once, where they start.
  const int rate = 44100, n = rate * 23 / 10;
  const double hitGap = 0.37;
  auto fadeIn = [&](int i) { return std::min(1.0, i / (0.3 * rate)); };
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> noise(-10000, 10000);
  struct Case {
    const char* name;
    std::function<double(int)> f;
    bool hits;
  } const cases[] = {
      {"tremolo chord",
       [&](int i) {
         const double t = static_cast<double>(i) / rate;
         return fadeIn(i) * 4000.0 * (1.0 + 0.5 * std::sin(2 * M_PI * 4.0 * t)) *
                (std::sin(2 * M_PI * 220.0 * t) + std::sin(2 * M_PI * 277.2 * t) +
                 std::sin(2 * M_PI * 329.6 * t));
       },
       false},
      {"vibrato",
       [&](int i) {
         const double t = static_cast<double>(i) / rate;
         return fadeIn(i) * 12000.0 * std::sin(2 * M_PI * 440.0 * t + 2.0 * std::sin(2 * M_PI * 5.0 * t));
       },
       false},
      {"beating",
       [&](int i) {
         const double t = static_cast<double>(i) / rate;
         return fadeIn(i) * 8000.0 * (std::sin(2 * M_PI * 110.0 * t) + std::sin(2 * M_PI * 111.5 * t));
       },
       false},
      {"swell",
       [&](int i) {
         return 16000.0 * std::pow(static_cast<double>(i) / n, 3) * std::sin(2 * M_PI * 660.0 * i / rate);
       },
       false},
      {"hits over a tone",
       [&](int i) {
         const double t = static_cast<double>(i) / rate;
         const double since = std::fmod(t, hitGap), k = std::floor(t / hitGap);
         double hit = 0.0;
         if (t >= hitGap) {
           hit = 14000.0 * std::exp(-since / 0.03) * std::sin(2 * M_PI * (150.0 + 90.0 * k) * since);
           if (since < 0.002) hit += noise(rng) * std::exp(-since / 0.001);
         }
         return fadeIn(i) * 6000.0 * std::sin(2 * M_PI * 440.0 * t) + hit;
       },
       true},
  };
  for (const Case& c : cases)
    for (const int channels : {1, 2}) {
      std::vector<short> x(static_cast<size_t>(n) * channels);
      for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < channels; ++ch)
          x[static_cast<size_t>(i) * channels + ch] = static_cast<short>(c.f(i));
      COnsetDetector det;
      det.Init(rate, channels);
      std::vector<std::int64_t> onsets;
      for (size_t at = 0; at < x.size(); at += 1000 * channels)
        det.Feed(x.data() + at, static_cast<int>(std::min<size_t>(1000 * channels, x.size() - at)), onsets);
      // Only the held part counts: sound rising out of digital silence may
      // be taken for an onset.
      std::erase_if(onsets, [&](std::int64_t o) { return o / channels < 3 * rate / 10; });
      if (!c.hits) {
        for (const std::int64_t o : onsets) ADD_FAILURE() << c.name << ": an onset at frame " << o / channels;
        continue;
      }
      const int count = static_cast<int>(n / (hitGap * rate));  // at 0.37, 0.74 … 2.22 s
      ASSERT_EQ(static_cast<int>(onsets.size()), count) << c.name;
      for (int k = 0; k < count; ++k)
        EXPECT_NEAR(static_cast<double>(onsets[k] / channels), (k + 1) * hitGap * rate, 0.002 * rate) << k;
    }
}

TEST(TimeScaler, FrameSizesFollowTheRate) {
  struct {
    int rate, channels, searchUnit;
    double scale;
    int L, R, Ha;
  } const rows[] = {
      {44100, 2, 150, 0.5, 1600, 600, 400},     {44100, 2, 400, 0.5, 1600, 1600, 400},
      {22050, 1, 150, 1.0, 400, 150, 200},      {22050, 1, 150, 0.0, 400, 150, 200},  // scale ≤ 0 is 1
      {22050, 1, 150, -2.0, 400, 150, 200},     {8000, 1, 150, 1.0, 400, 150, 200},   // below 22050: one unit
      {48000, 2, 400, 0.8409, 1600, 1600, 672},
  };
  for (const auto& r : rows) {
    CTimeScaler ts;
    ts.SetInputFormat(r.rate, r.channels);
    ts.Init(r.scale, 0, 400, r.searchUnit, 7000.0, 0.1, 0.3, 10);
    EXPECT_EQ(ts.GetFrameLength(), r.L) << r.rate;
    EXPECT_EQ(ts.GetSearchRange(), r.R) << r.rate;
    EXPECT_EQ(ts.GetHop(), r.Ha) << r.rate << " " << r.scale;
  }
}

TEST(TimeScaler, ScaleOneReturnsTheInput) {
  for (int channels : {1, 2}) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> d(-20000, 20000);
    std::vector<short> x(static_cast<size_t>(30011) * channels);
    for (auto& s : x) s = static_cast<short>(d(rng));
    CTimeScaler ts;
    ts.SetInputFormat(22050, channels);
    ts.Init(1.0, 0, 400, 150, 7000.0, 0.1, 0.3, 10);
    EXPECT_EQ(Scale(ts, x, channels, {4096}, false), x) << channels;
  }
}

TEST(TimeScaler, CoverageListsAreReproducibleAndFinite) {
  // Stereo frames of 400, 800 and 1200 samples at 99 %: the acceptance test
  // rejects the frame edges almost always, so the tries are capped.
  for (int rate : {11025, 22050, 33075}) {
    CTimeScaler a, b;
    a.SetInputFormat(rate, 2), b.SetInputFormat(rate, 2);
    a.Init(0.9, 0, 400, 150, 7000.0, 0.1, 0.3, 99);
    b.Init(0.9, 0, 400, 150, 7000.0, 0.1, 0.3, 99);
    const int half = a.GetFrameLength() / 2;
    const std::vector<int>& list = a.GetCoverage();
    EXPECT_EQ(list, b.GetCoverage());
    EXPECT_EQ(static_cast<int>(list.size()), static_cast<int>(99 * half * 0.01) / 2) << rate;
    for (size_t i = 0; i < list.size(); ++i) {
      ASSERT_TRUE(list[i] >= 0 && list[i] < half);
      ASSERT_TRUE(list[i] % 4 == 0 || list[i] % 4 == 3);
      if (i) {
        ASSERT_LT(list[i - 1], list[i]);
      }
    }
  }
  // 0 and 100 use every position of the half frame.
  for (int percent : {0, 100}) {
    CTimeScaler m;
    m.SetInputFormat(22050, 1);
    m.Init(0.9, 0, 400, 150, 7000.0, 0.1, 0.3, percent);
    ASSERT_EQ(m.GetCoverage().size(), 200u);
    for (int j = 0; j < 200; ++j) EXPECT_EQ(m.GetCoverage()[j], j);
  }
}

TEST(TimeScaler, UnvoicedFramesKeepTheirDuration) {
  // With the classifier on, a loud low tone is stretched and noise is not.
  const int n = 4 * 22050;
  std::vector<short> tone(n), noise(n);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(-12000, 12000);
  for (int i = 0; i < n; ++i) {
    tone[i] = static_cast<short>(std::lround(15000.0 * std::sin(2 * M_PI * 150.0 * i / 22050)));
    noise[i] = static_cast<short>(d(rng));
  }
  for (const auto& [x, stretch] : {std::pair{tone, 2.0}, std::pair{noise, 1.0}}) {
    CTimeScaler ts;
    ts.SetInputFormat(22050, 1);
    ts.Init(0.5, 1, 400, 150, 7000.0, 0.1, 0.3, 10);
    const std::vector<short> y = Scale(ts, x, 1, {5000}, false);
    EXPECT_NEAR(static_cast<double>(y.size()) / n, stretch, 0.05) << stretch;
  }
}

}  // namespace
