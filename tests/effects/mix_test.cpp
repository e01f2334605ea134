// The two mixers against the closed-form weighted sum of their inputs,
// clipped to 16 bits and truncated toward zero; the shorter input ends the
// output; bypass; the clip flag.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "effects/Mix.h"
#include "endpoints/WaveFileEndpoints.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

namespace {

using testsupport::TempDir;

void WriteWav(const std::string& path, const std::vector<short>& s, int channels) {
  testsupport::WriteWave(path, 44100, channels, 16, s);
}

std::vector<short> ReadWav(const std::string& path) { return testsupport::ReadWave(path); }

// The draws depend on the seed alone, so a failing sample index comes back on every run. Two
// inputs of one test need different seeds, or they would be the same signal.
std::vector<short> Random(size_t n, int amplitude, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<short> v(n);
  // An amplitude of 32768 can draw +32768, which a bare cast to short would turn into -32768; the
  // clamp makes it 32767.
  for (short& x : v) x = static_cast<short>(std::clamp(d(g), -32768, 32767));
  return v;
}

// v clipped to 16 bits, then truncated toward zero.
short Clip(double v) { return static_cast<short>(std::trunc(std::clamp(v, -32768.0, 32767.0))); }

// Members initialise in declaration order, so dir must stay ahead of the three paths built from
// it.
struct Mixing {
  TempDir dir;
  std::string a = dir.File("a.wav"), b = dir.File("b.wav"), out = dir.File("out.wav");

  // Renders with the second input connected as the second feed.
  int Run(CDoubleFeedSoundProcessor* p, CSoundProcessorParams& params) {
    CWaveFileFeed second(b.c_str());
    // The index is 1 only while the second file connects. It goes back to 0 before the run so that
    // the file RunProcessor opens as input takes the first place. The local feed stays alive until
    // the run returns.
    p->m_nSecondFeed = 1;
    EXPECT_TRUE(second.Connect(p));
    p->m_nSecondFeed = 0;
    return RunProcessor(p, &params, a.c_str(), out.c_str(), nullptr);
  }
};

TEST(Mix, WeightedSumClippedAndTruncated) {
  struct Case {
    double ratio, gain;
    int inv1, inv2;
    int channels;
  };
  // Ratio weights the first input and 1 - ratio the second. In the second case x = 1000 and y =
  // 2000 give (300 - 1400) * 1.7 = -1870. The third drives loud samples into the clip, and the
  // last drops the first input altogether.
  const Case cases[] = {{0.5, 1.0, 0, 0, 1}, {0.3, 1.7, 0, 1, 2}, {0.9, 3.0, 1, 0, 1}, {0.0, 0.5, 1, 1, 2}};
  for (const Case& c : cases) {
    Mixing m;
    const size_t frames = 20000;
    const auto x = Random(frames * c.channels, 32768, 1), y = Random(frames * c.channels, 32768, 2);
    WriteWav(m.a, x, c.channels);
    WriteWav(m.b, y, c.channels);
    CMixSoundProcessorParams params;
    params.m_dRatio = c.ratio;
    params.m_dGain = c.gain;
    params.m_bInvertFirst = c.inv1;
    params.m_bInvertSecond = c.inv2;
    ASSERT_EQ(m.Run(CMixSoundProcessor::BeginThread(), params), RUN_COMPLETED);
    const auto out = ReadWav(m.out);
    ASSERT_EQ(out.size(), x.size());
    const double s1 = c.inv1 ? -1.0 : 1.0, s2 = c.inv2 ? -1.0 : 1.0;
    // The match is exact, so the order of operations counts: regrouping can change the last bit of
    // the double, and truncation may turn that into a whole step.
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(out[i], Clip((x[i] * s1 * c.ratio + y[i] * s2 * (1.0 - c.ratio)) * c.gain))
          << "ratio " << c.ratio << " at " << i;
  }
}

// At unit gain the weights add up to 1, so reproducing x says nothing about the default ratio.
// Cancelling does: x * r - x * (1 - r) = x * (2r - 1), and at r = 0.51 a sample of 30000 would
// leave 600.
TEST(Mix, EqualSignalsReproduceOrCancel) {
  Mixing m;
  const auto x = Random(10000, 30000, 3);
  WriteWav(m.a, x, 1);
  WriteWav(m.b, x, 1);
  CMixSoundProcessorParams params;
  ASSERT_EQ(m.Run(CMixSoundProcessor::BeginThread(), params), RUN_COMPLETED);
  EXPECT_EQ(ReadWav(m.out), x);
  params.m_bInvertSecond = 1;
  ASSERT_EQ(m.Run(CMixSoundProcessor::BeginThread(), params), RUN_COMPLETED);
  EXPECT_EQ(ReadWav(m.out), std::vector<short>(x.size(), 0));
}

TEST(Mix2, WeightedSumClippedAndTruncated) {
  Mixing m;
  const auto x = Random(30000, 32768, 4), y = Random(30000, 32768, 5);
  WriteWav(m.a, x, 2);
  WriteWav(m.b, y, 2);
  CMix2SoundProcessorParams params;
  params.m_dFirstGain = 0.8;
  params.m_dSecondGain = -1.3;
  params.m_bInvertFirst = 1;
  ASSERT_EQ(m.Run(CMix2SoundProcessor::BeginThread(), params), RUN_COMPLETED);
  const auto out = ReadWav(m.out);
  ASSERT_EQ(out.size(), x.size());
  // Negating x[i] happens in int, so -32768 becomes 32768 without wrapping. For x = 30000 and y =
  // 20000 the sum is -24000 - 26000 = -50000, expected as -32768.
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(out[i], Clip(-x[i] * 0.8 + y[i] * -1.3)) << i;
}

// The output ends with the shorter input, whichever it is.
TEST(Mix, ShorterInputEndsTheOutput) {
  for (auto [n1, n2] : {std::pair{30000, 12345}, std::pair{12345, 30000}, std::pair{150000, 120000}}) {
    Mixing m;
    const auto x = Random(n1, 10000, 6), y = Random(n2, 10000, 7);
    WriteWav(m.a, x, 1);
    WriteWav(m.b, y, 1);
    CMix2SoundProcessorParams params;
    ASSERT_EQ(m.Run(CMix2SoundProcessor::BeginThread(), params), RUN_COMPLETED) << n1 << "/" << n2;
    const auto out = ReadWav(m.out);
    ASSERT_EQ(out.size(), static_cast<size_t>(std::min(n1, n2)));
    // Amplitudes of 10000 keep the sum within 20000, so clipping cannot hide a misaligned or
    // dropped block.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], Clip(x[i] + y[i])) << i;
  }
}

TEST(Mix, BypassPassesTheInputWithTheLargerRatioSide) {
  Mixing m;
  const auto x = Random(10000, 20000, 8), y = Random(10000, 20000, 9);
  WriteWav(m.a, x, 1);
  WriteWav(m.b, y, 1);
  // The tie at 0.5 is pinned to the first input, as is 0.25; 0.75 expects the second.
  for (auto [ratio, expectFirst] : {std::pair{0.75, false}, std::pair{0.25, true}, std::pair{0.5, true}}) {
    CMixSoundProcessorParams params;
    params.m_dRatio = ratio;
    CMixSoundProcessor* p = CMixSoundProcessor::BeginThread();
    // Bypass is set before the run starts, since the whole output is compared from its first
    // sample.
    p->ByPass(1);
    ASSERT_EQ(m.Run(p, params), RUN_COMPLETED);
    EXPECT_EQ(ReadWav(m.out), expectFirst ? x : y) << ratio;
  }
  for (int source : {0, 1}) {
    CMix2SoundProcessorParams params;
    CMix2SoundProcessor* p = CMix2SoundProcessor::BeginThread();
    p->m_nByPassSource = source;
    p->ByPass(1);
    ASSERT_EQ(m.Run(p, params), RUN_COMPLETED);
    EXPECT_EQ(ReadWav(m.out), source ? y : x) << source;
  }
}

// Two full-scale positive samples summed with gains 1 clip to 32767 and set
// the flag, which stays readable after the run.
TEST(Mix2, ClipSetsTheFlag) {
  Mixing m;
  WriteWav(m.a, std::vector<short>(2000, 32767), 1);
  WriteWav(m.b, std::vector<short>(2000, 32767), 1);
  // The processor is driven by hand here because the flag is read between the end of the run and
  // KillProcessor.
  CMix2SoundProcessor* p = CMix2SoundProcessor::BeginThread();
  CMix2SoundProcessorParams params;
  p->ParametersChanged(&params);
  CWaveFileFeed first(m.a.c_str()), second(m.b.c_str());
  p->m_nSecondFeed = 1;
  ASSERT_TRUE(second.Connect(p));
  p->m_nSecondFeed = 0;
  ASSERT_TRUE(first.Connect(p));
  CWaveFileSink sink;
  WAVEHEADERSTRUCT h = first.GetInFile()->GetHeader(true);
  sink.Open(m.out.c_str(), &h);
  ASSERT_TRUE(sink.Connect(p));
  EXPECT_EQ(p->GetClip(), 0);
  // Start is posted only once both feeds and the sink are connected.
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The message is handled asynchronously, so the test polls; the deadline turns a hang into a
  // failure.
  while (!p->m_bFinished && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(p->m_bFinished);
  EXPECT_EQ(p->GetClip(), 1);
  p->SetClip(0);
  EXPECT_EQ(p->GetClip(), 0);
  p->KillProcessor(true);
  // The sink is closed before its file is read back.
  sink.Close();
  EXPECT_EQ(ReadWav(m.out), std::vector<short>(2000, 32767));
}

}  // namespace
