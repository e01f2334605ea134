// The analysis layer against its definitions: waveform columns, spectrogram
// levels of a sine and a click in closed form, the log-frequency axis, the
// colour scale's brightness, the lag of a shifted copy, and excerpts.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/Excerpt.h"
#include "analysis/Spectrogram.h"
#include "analysis/Waveform.h"
#include "support/TestSupport.h"
#include "support/WaveFixture.h"

namespace {

TEST(Waveform, ColumnsHoldTheExtremesOfTheirFrames) {
  const std::vector<float> x = {0.1f, -0.2f, 0.5f, 0.4f, -0.9f, -0.8f, 0.3f, 0.0f, 0.7f, -0.1f};
  // Both bounds count frames and `to` is exclusive: 0 to 10 takes in all ten values. `want` must
  // list exactly `columns` entries, because the loop below indexes it that far without a check of
  // its own.
  struct Case {
    std::int64_t from, to;
    int columns;
    std::vector<WaveformColumn> want;
  };
  const Case cases[] = {
      {0, 10, 5, {{-0.2f, 0.1f}, {0.4f, 0.5f}, {-0.9f, -0.8f}, {0.0f, 0.3f}, {-0.1f, 0.7f}}},
      {0, 10, 1, {{-0.9f, 0.7f}}},
      // Zoomed in past a frame per column: each column shows the frame at its start.
      {2, 4, 4, {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.4f, 0.4f}, {0.4f, 0.4f}}},
      // Before the sound and after it is silence.
      {-2, 2, 2, {{0.0f, 0.0f}, {-0.2f, 0.1f}}},
      {8, 12, 2, {{-0.1f, 0.7f}, {0.0f, 0.0f}}},
  };
  for (const Case& c : cases) {
    std::vector<WaveformColumn> got(static_cast<size_t>(c.columns));
    // With 0 to 10 in five columns each column covers two frames, so column 1 sees 0.5 and 0.4 and
    // must give min 0.4, max 0.5. A minimum that started from zero would fail there, and so would
    // a maximum in column 2, where both values are negative.
    ComputeWaveformColumns(x.data(), static_cast<std::int64_t>(x.size()), c.from, c.to, got.data(),
                           c.columns);
    for (int i = 0; i < c.columns; ++i) {
      EXPECT_FLOAT_EQ(got[i].min, c.want[i].min) << "view " << c.from << "…" << c.to << " column " << i;
      EXPECT_FLOAT_EQ(got[i].max, c.want[i].max) << "view " << c.from << "…" << c.to << " column " << i;
    }
  }
}

TEST(Spectrogram, SineReadsItsLevelInItsBin) {
  const double rate = 48000;
  const int N = 1024;
  // Exactly 100 cycles fit into the 1024-sample window, which puts the sine on the centre of a
  // bin. Between two bins its energy would spread, and the closed-form levels checked below would
  // no longer hold.
  const int bin = 100;  // 4687.5 Hz
  const float amplitude = 0.25f;
  std::vector<float> x(20000);
  for (size_t t = 0; t < x.size(); ++t)
    x[t] = amplitude * static_cast<float>(std::sin(2 * M_PI * bin * t / N));
  CSpectrogram s;
  ASSERT_TRUE(ComputeSpectrogram(x.data(), static_cast<std::int64_t>(x.size()), rate, {N, 256, -140}, s));
  // One frame starts at each multiple of the hop below the length: 19999 / 256 is 78 in integers,
  // plus frame 0 makes 79.
  EXPECT_EQ(s.Frames(), (20000 - 1) / 256 + 1);
  EXPECT_EQ(s.Bins(), N / 2 + 1);
  EXPECT_DOUBLE_EQ(s.BinFrequency(bin), 4687.5);
  // 0.2 s is sample 9600, or 37.5 hops, so either neighbouring frame is acceptable; the tolerance
  // of one hop allows for both. The window there lies well inside the signal.
  const int k = s.FrameAt(0.2);
  EXPECT_NEAR(s.FrameSeconds(k), 0.2, 256 / rate);
  int peak = 0;
  for (int b = 1; b < s.Bins(); ++b)
    if (s.Db(k, b) > s.Db(k, peak)) peak = b;
  EXPECT_EQ(peak, bin);
  // The level is relative to a sine of amplitude 1: 0.25 reads about -12.04 dB, and half of it in
  // the next bin about -18.06 dB.
  EXPECT_NEAR(s.Db(k, bin), 20 * std::log10(amplitude), 0.01);
  // Hann: the neighbours hold half the amplitude, bins further off nothing.
  EXPECT_NEAR(s.Db(k, bin + 1), 20 * std::log10(amplitude / 2), 0.01);
  EXPECT_LT(s.Db(k, bin + 3), -90);
}

TEST(Spectrogram, ClickIsFlatInTheFrameCentredOnIt) {
  const int N = 512, hop = 128;
  std::vector<float> x(8192, 0.0f);
  // Sample 5120 is the centre of frame 40, which is why that frame number is used in the checks
  // below.
  const int at = 40 * hop;
  x[at] = 0.5f;
  CSpectrogram s;
  ASSERT_TRUE(ComputeSpectrogram(x.data(), static_cast<std::int64_t>(x.size()), 44100, {N, hop, -140}, s));
  // Centred, the window is 1 there: |X| = 0.5 in every bin, scaled by 2/Σw = 4/N.
  const double want = 20 * std::log10(0.5 * 4.0 / N);
  // The level is about -48.16 dB. Bin 0 is among those sampled, so it must carry the same scale as
  // the others, with no halving for DC.
  for (int b = 0; b < s.Bins(); b += 37) EXPECT_NEAR(s.Db(40, b), want, 0.01) << "bin " << b;
  // Frames that do not reach the click are at the floor.
  EXPECT_FLOAT_EQ(s.Db(40 - N / hop / 2 - 1, 10), -140.0f);
  // N / hop / 2 is 2, so this is frame 43, centred 384 samples after the click while the window
  // reaches only 256 to each side.
  EXPECT_FLOAT_EQ(s.Db(40 + N / hop / 2 + 1, 10), -140.0f);
}

TEST(Spectrogram, RefusesUnusableSettings) {
  std::vector<float> x(100, 0.0f);
  CSpectrogram s;
  for (SpectrogramSettings bad : {SpectrogramSettings{1000, 100, -140}, SpectrogramSettings{8, 4, -140},
                                  SpectrogramSettings{1024, 0, -140}})
    EXPECT_FALSE(ComputeSpectrogram(x.data(), 100, 44100, bad, s)) << bad.fftSize << "/" << bad.hop;
  EXPECT_FALSE(ComputeSpectrogram(x.data(), 100, 0, {}, s));
  // An empty sound is valid and gives zero frames. The same default settings succeed here, so the
  // refusal just above comes from the rate of 0.
  ASSERT_TRUE(ComputeSpectrogram(x.data(), 0, 44100, {}, s));
  EXPECT_EQ(s.Frames(), 0);
}

TEST(LogFrequencyAxis, RowsSpanEqualRatiosFromTopToBottom) {
  const CLogFrequencyAxis axis(20, 20480, 100);  // ten octaves, ten rows each
  EXPECT_NEAR(axis.FrequencyAt(0), 20480, 1e-9);
  EXPECT_NEAR(axis.FrequencyAt(100), 20, 1e-12);
  // 20480 / 20 is 2 to the tenth, so half the height is five octaves above the bottom: 20 × 32 =
  // 640. Row 100 is the bottom edge, one past the last row.
  EXPECT_NEAR(axis.FrequencyAt(50), 640, 1e-9);
  EXPECT_NEAR(axis.FrequencyAt(10) / axis.FrequencyAt(20), 2.0, 1e-12);
  for (double row : {0.0, 3.25, 61.5, 99.9}) EXPECT_NEAR(axis.RowPosition(axis.FrequencyAt(row)), row, 1e-9);
}

TEST(LogFrequencyAxis, SineLandsInTheRowThatHoldsItsFrequency) {
  const double rate = 44100;
  const int N = 4096;
  for (double f : {100.0, 1000.0, 9000.0}) {
    // The tone is moved to the nearest bin centre so that its peak level is exact: 100 Hz falls at
    // 9.29 bins, becomes bin 9 and is really about 96.9 Hz. The expected row is therefore taken
    // from the bin's frequency and not from f.
    const int bin = static_cast<int>(std::lround(f * N / rate));
    std::vector<float> x(N * 2);
    for (size_t t = 0; t < x.size(); ++t) x[t] = 0.5f * static_cast<float>(std::sin(2 * M_PI * bin * t / N));
    CSpectrogram s;
    ASSERT_TRUE(ComputeSpectrogram(x.data(), static_cast<std::int64_t>(x.size()), rate, {N, N / 2, -140}, s));
    const CLogFrequencyAxis axis(20, rate / 2, 300);
    std::vector<float> rows(300);
    // Frame 2 is centred on sample 4096 of 8192, so its window is filled with signal on both
    // sides.
    axis.MapFrame(s, 2, rows.data());
    const int want = static_cast<int>(axis.RowPosition(s.BinFrequency(bin)));
    int got = 0;
    // Near 97 Hz a row is only about 2.3 Hz high while bins lie 10.8 Hz apart. The strict
    // comparison keeps the topmost of equal rows, so a flat run of equal values beginning above
    // the wanted row would fail the test.
    for (int r = 1; r < 300; ++r)
      if (rows[r] > rows[got]) got = r;
    EXPECT_EQ(got, want) << f << " Hz";
    EXPECT_NEAR(rows[got], 20 * std::log10(0.5), 0.01) << f << " Hz";
  }
}

TEST(DbColour, BrightnessRisesWithTheValue) {
  auto luma = [](std::uint32_t c) {
    return 0.299 * ((c >> 16) & 255) + 0.587 * ((c >> 8) & 255) + 0.114 * (c & 255);
  };
  // Values outside the range are clamped to opaque black and opaque white.
  EXPECT_EQ(DbColour(-200, -120, 0), 0xFF000000u);
  EXPECT_EQ(DbColour(10, -120, 0), 0xFFFFFFFFu);
  // Starting below zero lets black, with a luma of 0, pass the first strict comparison. Steps of
  // 0.5 are exact in float, so the loop does reach 0 dB.
  double last = -1;
  for (float db = -120; db <= 0; db += 0.5f) {
    const double l = luma(DbColour(db, -120, 0));
    EXPECT_GT(l, last) << db << " dB";
    last = l;
  }
}

TEST(EstimateLag, FindsTheShiftOfACopy) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0, 0.1f);
  std::vector<float> a(30000);
  for (float& v : a) v = noise(rng);
  for (int lag : {0, 37, -12, 400}) {
    std::vector<float> b(a.size(), 0.0f);
    for (size_t t = 0; t < a.size(); ++t) {
      // A positive lag means that b is later than a: with 37, a[0] lands in b[37]. Samples shifted
      // off either end are dropped, and the gap stays zero.
      const long long u = static_cast<long long>(t) + lag;
      if (u >= 0 && u < static_cast<long long>(b.size())) b[static_cast<size_t>(u)] = 0.8f * a[t];
    }
    EXPECT_EQ(EstimateLag(a.data(), 30000, b.data(), 30000, 1000), lag);
  }
  std::vector<float> silence(30000, 0.0f);
  // Silence correlates with the noise equally, at zero, for each lag, so the result must be 0 and
  // not whichever lag was tried first.
  EXPECT_EQ(EstimateLag(a.data(), 30000, silence.data(), 30000, 1000), 0);
}

TEST(Excerpt, TakesAChannelOrTheMixOverAStretch) {
  testsupport::TempDir dir;
  const std::string path = dir.File("s.wav");
  std::vector<short> frames;
  // The second channel is the negated first less 1600, so the mean is -800 in each frame. The
  // extremes, 15984 and -17584, stay within 16 bits.
  for (int i = 0; i < 1000; ++i) {
    frames.push_back(static_cast<short>(i * 16));
    frames.push_back(static_cast<short>(-i * 16 - 1600));
  }
  testsupport::WriteWave16(path, 2, frames, 1000);
  SoundExcerpt e;
  std::string error;
  // The request is channel, start and end in seconds. Channels count from 1, and 0 asks for the
  // mix. At 1000 frames per second, 0.25 to 0.5 is frames 250 up to but not including 500.
  ASSERT_TRUE(ReadExcerpt(path, {2, 0.25, 0.5}, e, error)) << error;
  EXPECT_EQ(e.rate, 1000u);
  EXPECT_EQ(e.startFrame, 250);
  ASSERT_EQ(e.samples.size(), 250u);
  EXPECT_FLOAT_EQ(e.samples[0], (-250 * 16 - 1600) / 32768.0f);
  // An end of -1 reads to the end of the file.
  ASSERT_TRUE(ReadExcerpt(path, {0, 0, -1}, e, error)) << error;
  ASSERT_EQ(e.samples.size(), 1000u);
  EXPECT_FLOAT_EQ(e.samples[10], -800 / 32768.0f);  // the mean of both channels
  // An end past the file is cut to it.
  ASSERT_TRUE(ReadExcerpt(path, {1, 0.9, 5.0}, e, error)) << error;
  EXPECT_EQ(e.samples.size(), 100u);

  struct Bad {
    std::string path;
    ExcerptRequest request;
    std::string says;
  };
  // The file has two channels and lasts one second, so channel 3 does not exist and a start at 2.0
  // s lies past the end.
  const Bad bad[] = {{path, {3, 0, -1}, "has no channel 3"},
                     {path, {1, 2.0, 3.0}, "holds no frames"},
                     {dir.File("missing.wav"), {0, 0, -1}, "missing.wav"}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(ReadExcerpt(b.path, b.request, e, error));
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
  }
}

}  // namespace
