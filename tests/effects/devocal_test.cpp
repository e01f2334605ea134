// DeVocalize: a centre tone removed in the band while sides keep half the
// channel difference; bass and treble kept; frame ranges that apply to
// exactly the frames they name; no delay and no frame lost; the treble edge
// at or above fs/2; clipping; the record and the refusals.
#include "effects/SuppressVocal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "endpoints/BufferEndpoints.h"
#include "framework/FrameworkTestFixtures.h"
#include "platform/core/File.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"

using namespace fwtest;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Stereo frames: a centre tone (both channels) and a tone on the left only.
std::vector<short> Mix(int frames, int rate, double centreHz, double centreAmp, double leftHz,
                       double leftAmp) {
  std::vector<short> x(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double c = centreAmp * std::sin(kTwoPi * centreHz * i / rate);
    const double l = leftAmp * std::sin(kTwoPi * leftHz * i / rate);
    x[2 * i] = static_cast<short>(std::lround(c + l));
    x[2 * i + 1] = static_cast<short>(std::lround(c));
  }
  return x;
}

// Amplitude of the hz component in one channel over [from, from + n).
double Amplitude(const std::vector<short>& y, int channel, int from, int n, double hz, int rate) {
  double re = 0, im = 0;
  for (int i = from; i < from + n; ++i) {
    re += y[2 * static_cast<size_t>(i) + channel] * std::cos(kTwoPi * hz * i / rate);
    im += y[2 * static_cast<size_t>(i) + channel] * std::sin(kTwoPi * hz * i / rate);
  }
  return 2.0 * std::hypot(re, im) / n;
}

double Db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

class DevocalRender : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::vector<short> Render(CSuppressVocalSoundProcessorParams& p, const std::vector<short>& x, int rate,
                            int expect = RUN_COMPLETED) {
    const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
    WriteWave16(in, 2, x, rate);
    EXPECT_EQ(RunProcessor(CSuppressVocalSoundProcessor::BeginThread(), &p, in.c_str(), out.c_str(), nullptr),
              expect);
    return expect == RUN_COMPLETED ? ReadWave(out).Samples16() : std::vector<short>{};
  }
  static CSuppressVocalSoundProcessorParams NoWidening() {
    CSuppressVocalSoundProcessorParams p;
    p.m_bEnhanceStereo = false;
    return p;
  }
};

}  // namespace

// In the band the centre cancels by 50 dB or more; a side source keeps half
// its level (the channel difference weighs each channel by one half), so an
// output level of 2 gives it back within 0.1 dB. Also at 8 kHz, where the
// default treble edge of 7900 Hz lies above fs/2 and counts as none.
TEST_F(DevocalRender, CentreDropsFiftyDecibelsInTheBandWhileSidesStay) {
  for (int rate : {44100, 22050, 8000}) {
    SCOPED_TRACE(rate);
    const int frames = 3 * rate;
    const std::vector<short> x = Mix(frames, rate, 1000, 8000, 2500.0 * rate / 44100 + 300, 8000);
    const double side = 2500.0 * rate / 44100 + 300;
    CSuppressVocalSoundProcessorParams p = NoWidening();
    p.m_dLevel = 2.0;
    const std::vector<short> y = Render(p, x, rate);
    ASSERT_EQ(y.size(), x.size());
    const int from = rate, n = rate;
    for (int c = 0; c < 2; ++c) EXPECT_LT(Db(Amplitude(y, c, from, n, 1000, rate) / 8000), -50.0) << c;
    EXPECT_NEAR(Db(Amplitude(y, 0, from, n, side, rate) / 8000), 0.0, 0.1);
    // The difference puts the side source inverted into the other channel.
    EXPECT_NEAR(Db(Amplitude(y, 1, from, n, side, rate) / 8000), 0.0, 0.1);
  }
}

// Identical channels, a = 1, b = 0.5: only the bass below and the treble
// above the band are left; without a band split the output is silent.
TEST_F(DevocalRender, IdenticalChannelsLeaveOnlyBassAndTreble) {
  const int rate = 44100, frames = 2 * rate;
  std::vector<short> x(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double v = 6000 * (std::sin(kTwoPi * 60 * i / rate) + std::sin(kTwoPi * 1500 * i / rate) +
                             std::sin(kTwoPi * 15000 * i / rate));
    x[2 * i] = x[2 * i + 1] = static_cast<short>(std::lround(v));
  }
  CSuppressVocalSoundProcessorParams p = NoWidening();
  std::vector<short> y = Render(p, x, rate);
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(Db(Amplitude(y, c, rate / 2, rate, 60, rate) / 6000), 0.0, 0.1);
    EXPECT_LT(Db(Amplitude(y, c, rate / 2, rate, 1500, rate) / 6000), -50.0);
    EXPECT_NEAR(Db(Amplitude(y, c, rate / 2, rate, 15000, rate) / 6000), 0.0, 0.1);
  }
  p.m_nBassCutoff = p.m_nTrebleCutoff = 0;
  y = Render(p, x, rate);
  EXPECT_EQ(std::count(y.begin(), y.end(), short{0}), static_cast<long>(y.size()));
}

// a = 0 gives the input back exactly: no delay, no frame lost at either end,
// whatever the length. With widening at amount 0 the equaliser has unit gain
// and the input comes back within its rounding.
TEST_F(DevocalRender, ZeroAttenuationGivesTheInputBackWithoutDelayOrLoss) {
  for (int frames : {100, 1023, 7000, 20011}) {
    SCOPED_TRACE(frames);
    const std::vector<short> x = Mix(frames, 44100, 440, 9000, 3000, 5000);
    CSuppressVocalSoundProcessorParams p = NoWidening();
    p.m_fAttenuation = 0.0f;
    EXPECT_EQ(Render(p, x, 44100), x);
    p.m_bEnhanceStereo = true;
    p.m_dEnhanceAmount = 0.0;
    const std::vector<short> y = Render(p, x, 44100);
    ASSERT_EQ(y.size(), x.size());
    int most = 0;
    for (size_t i = 0; i < x.size(); ++i) most = std::max(most, std::abs(x[i] - y[i]));
    EXPECT_LE(most, 2);
  }
}

// Ranges name input frames: outside them the input passes exactly, inside
// the centre is gone. Without the split stage's delay taken into account
// the boundaries move by up to thousands of frames (the band filter's
// chunk and delay).
TEST_F(DevocalRender, RangesApplyToExactlyTheFramesTheyName) {
  const int rate = 44100, frames = 30000;
  const std::vector<short> x = Mix(frames, rate, 1000, 8000, 1000, 0);
  const struct {
    std::vector<int> ranges;
  } cases[] = {{{1000, 2000, -1}}, {{0, 500, 9000, 9001, 20000, 29999, -1}}};
  for (const auto& c : cases) {
    CSuppressVocalSoundProcessorParams p = NoWidening();
    p.m_pFrameRanges = c.ranges.data();
    const std::vector<short> y = Render(p, x, rate);
    ASSERT_EQ(y.size(), x.size());
    for (int i = 0; i < frames; ++i) {
      bool inside = false;
      for (size_t k = 0; c.ranges[k] != -1; k += 2) inside |= i >= c.ranges[k] && i < c.ranges[k + 1];
      // Inside, a centre tone in the band leaves only the band filter's
      // ripple (below -40 dB; the tone's abrupt start and end ring for the
      // filter's 1000 frames); outside, band and rest add up to the input.
      const bool settled = i >= 1000 && i < frames - 1000;
      for (int ch = 0; ch < 2; ++ch) {
        if (!inside) {
          ASSERT_EQ(y[2 * i + ch], x[2 * i + ch]) << "frame " << i << " channel " << ch;
        } else if (settled) {
          ASSERT_LE(std::abs(y[2 * i + ch]), 80) << "frame " << i << " channel " << ch;
        }
      }
    }
  }
}

TEST_F(DevocalRender, OutputBeyondTheLimitsIsClampedTo32766) {
  const std::vector<short> x = Mix(5000, 44100, 200, 0, 3000, 30000);
  CSuppressVocalSoundProcessorParams p = NoWidening();
  p.m_fAttenuation = 0.0f;
  p.m_dLevel = 2.0;
  const std::vector<short> y = Render(p, x, 44100);
  short hi = 0, lo = 0;
  for (size_t i = 0; i < y.size(); i += 2) hi = std::max(hi, y[i]), lo = std::min(lo, y[i]);
  EXPECT_EQ(hi, 32766);
  EXPECT_EQ(lo, -32766);
}

// The clip flag the panel shows: set by a clamp, clear when nothing clips.
TEST(DevocalProcessor, ClampSetsTheClipFlag) {
  for (double level : {2.0, 0.5}) {
    SCOPED_TRACE(level);
    const std::vector<short> x = Mix(5000, 44100, 200, 0, 3000, 30000);
    CSuppressVocalSoundProcessor* p = CSuppressVocalSoundProcessor::BeginThread();
    CWaveBufferFeed feed;
    feed.m_Buffer.SetHeader(WAVEHEADERSTRUCT(Format(2, 16, 44100)));
    feed.m_Buffer.WriteSamples(const_cast<short*>(x.data()), 5000);
    feed.m_nEndOfStream = 1;
    ASSERT_TRUE(feed.Connect(p));
    CSuppressVocalSoundProcessorParams params;
    params.m_fAttenuation = 0.0f;
    params.m_dLevel = level;
    ASSERT_TRUE(p->ParametersChanged(&params));
    p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!p->m_bFinished && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(p->m_bFinished);
    EXPECT_EQ(p->m_bClipDetected.load(), level > 1.0);
    p->KillProcessor(true);
  }
}

TEST(DevocalProcessor, RefusesMonoAndABassEdgeAtOrAboveTheTreble) {
  testsupport::MessageCapture messages;
  CSuppressVocalSoundProcessor p;
  EXPECT_EQ(p.SetInputFormat(Format(1, 16, 44100), true), 0);
  ASSERT_TRUE(p.SetInputFormat(Format(2, 16, 44100), true));
  const struct {
    int bass, treble;
    int accepted;
  } cases[] = {{7900, 7900, 0}, {9000, 7900, 0}, {22050, 0, 0}, {8000, 30000, 1}, {0, 0, 1}, {200, 0, 1}};
  for (const auto& c : cases) {
    CSuppressVocalSoundProcessorParams r;
    r.m_nBassCutoff = c.bass, r.m_nTrebleCutoff = c.treble;
    EXPECT_EQ(p.ParametersChanged(&r), c.accepted) << c.bass << " " << c.treble;
  }
  EXPECT_TRUE(messages.Contains("bass cutoff"));
}

TEST(DevocalProcessor, RangeLookupAndRecord) {
  CSuppressVocalSoundProcessor p;
  const int ranges[] = {1000, 2000, 5000, 6000, -1};
  const struct {
    int frame;
    bool inside;
    int index;
  } cases[] = {{0, false, 0},    {999, false, 0}, {1000, true, 1},  {1999, true, 1},
               {2000, false, 2}, {5500, true, 3}, {6000, false, 4}, {100000, false, 4}};
  for (const auto& c : cases) {
    int index = -7;
    EXPECT_EQ(p.IsDevocalizerEnabled(c.frame, ranges, &index), c.inside) << c.frame;
    EXPECT_EQ(index, c.index) << c.frame;
  }
  // A last range that reaches the end of the input covers what lies beyond.
  const int toEnd[] = {10, INT_MAX - 1, -1};
  int index = 0;
  EXPECT_TRUE(p.IsDevocalizerEnabled(INT_MAX, toEnd, &index));

  CSuppressVocalSoundProcessorParams a, b;
  b.m_pFrameRanges = ranges;
  EXPECT_TRUE(a == b);  // the ranges are not a setting
  b.m_dBalance = 0.25;
  EXPECT_FALSE(a == b);
  std::vector<std::uint8_t> bytes;
  {
    CMemFile f(&bytes);
    CArchive ar(&f, CArchive::store);
    b.Serialize(ar);
  }
  CSuppressVocalSoundProcessorParams c;
  {
    CMemFile f(&bytes);
    CArchive ar(&f, CArchive::load);
    c.Serialize(ar);
  }
  EXPECT_TRUE(c == b);
  EXPECT_EQ(c.m_pFrameRanges, nullptr);
}
