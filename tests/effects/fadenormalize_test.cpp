// Fade and normalize rendered over files, and the file peak measurement.
#include "effects/FadeNormalize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "endpoints/BufferEndpoints.h"
#include "framework/FrameworkTestFixtures.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"

using namespace fwtest;

namespace {

// Stereo, left +10001 and right −10001 throughout: truncation toward zero
// shows on both signs.
std::vector<short> Constant(int frames) {
  // Two interleaved samples per frame: left at 2i, right at 2i + 1.
  std::vector<short> v(static_cast<size_t>(2 * frames));
  for (int i = 0; i < frames; ++i) {
    v[static_cast<size_t>(2 * i)] = 10001;
    v[static_cast<size_t>(2 * i + 1)] = -10001;
  }
  return v;
}

// Fade times are in seconds: at 44100 Hz a fadeIn of 0.5 spans 22050 frames. The input must be
// interleaved stereo, as the file is written with two channels.
std::vector<short> RenderFade(double fadeIn, double fadeOut, const std::vector<short>& input) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  WriteWave16(in, 2, input, 44100);
  CFadeSoundProcessorParams params;
  params.m_dFadeIn = fadeIn;
  params.m_dFadeOut = fadeOut;
  EXPECT_EQ(RunProcessor(CFadeSoundProcessor::BeginThread(), &params, in.c_str(), out.c_str(), nullptr),
            RUN_COMPLETED);
  return ReadWave(out).Samples16();
}

}  // namespace

TEST(Fade, FadesInFromSilenceAndOutToTheEnd) {
  const int kFrames = 3 * 44100;
  const std::vector<short> input = Constant(kFrames);
  const std::vector<short> out = RenderFade(1.0, 0.5, input);
  ASSERT_EQ(out.size(), input.size());
  auto at = [&](int frame, int ch) { return out[static_cast<size_t>(2 * frame + ch)]; };
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(at(0, 1), 0);
  EXPECT_EQ(at(22050, 0), 5000);  // 10001 × 0.5, truncated
  // −5000.5 becomes −5000; rounding down would give −5001.
  EXPECT_EQ(at(22050, 1), -5000);
  EXPECT_EQ(at(11025, 0), 2500);  // 10001 × 0.25 = 2500.25
  // Unchanged from the end of the fade-in to the start of the fade-out.
  const int fadeOutStart = kFrames - 22050;
  // The bound is inclusive: at fadeOutStart, frame 110250, the fade-out's gain is still exactly 1.
  for (int t = 44100; t <= fadeOutStart; ++t) {
    ASSERT_EQ(at(t, 0), 10001) << t;
    ASSERT_EQ(at(t, 1), -10001) << t;
  }
  // The fade-out: 1 − (t − start) ÷ (L − start).
  for (int t : {fadeOutStart + 1, fadeOutStart + 11025, kFrames - 1}) {
    const double g = 1.0 - static_cast<double>(t - fadeOutStart) / (kFrames - fadeOutStart);
    EXPECT_EQ(at(t, 0), static_cast<short>(std::trunc(10001 * g))) << t;
    EXPECT_EQ(at(t, 1), static_cast<short>(std::trunc(-10001 * g))) << t;
  }
  EXPECT_EQ(at(fadeOutStart + 11025, 0), 5000);
}

TEST(Fade, WhereTheFadesOverlapOnlyTheFadeOutApplies) {
  const int kFrames = 3 * 44100;
  // Two fades of 88200 frames in a file of 132300 must overlap: the fade-in ends at 88200, while
  // the fade-out starts at 44100.
  const std::vector<short> out = RenderFade(2.0, 2.0, Constant(kFrames));
  ASSERT_EQ(out.size(), 2u * kFrames);
  const int fadeInEnd = 88200, fadeOutStart = kFrames - 88200;  // overlap 44100 … 88200
  // Frame 44100 still belongs to the fade-in: its gain of 0.5 gives 5000, where the fade-out's
  // formula would give 10001.
  for (int t : {100, 30000, 44100}) {                           // before the overlap: the fade-in
    EXPECT_EQ(out[static_cast<size_t>(2 * t)], static_cast<short>(std::trunc(10001.0 * t / fadeInEnd))) << t;
  }
  // From frame 44101 the output jumps to 10000, as the fade-in is dropped and not multiplied in.
  // At 50000 the fade-out's gain is about 0.93, the fade-in's would be 0.57.
  for (int t : {44101, 50000, 66150, 88199, 100000}) {
    const double g = 1.0 - static_cast<double>(t - fadeOutStart) / (kFrames - fadeOutStart);
    EXPECT_EQ(out[static_cast<size_t>(2 * t)], static_cast<short>(std::trunc(10001 * g))) << t;
  }
}

TEST(Normalize, ScalesByLevelOverPeakAndSaturates) {
  struct Case {
    int peak;
    double level;
    std::vector<short> expected;
  };
  const std::vector<short> input = {1000, 16384, -16384, -20000, 12345, -1};
  // The gain is level × 32768 ÷ |peak|: 1, 1, 2 and 0.5 for the four cases. At 2, 16384 becomes
  // 32768 and saturates to 32767, while −16384 just fits as −32768. At 0.5, 12345 gives 6172.5,
  // cut to 6172, and −1 gives 0.
  const Case cases[] = {
      {-32768, 1.0, input},
      {16384, 0.5, input},
      {16384, 1.0, {2000, 32767, -32768, -32768, 24690, -2}},
      {-16384, 0.25, {500, 8192, -8192, -10000, 6172, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "peak " << c.peak << " level " << c.level);
    testsupport::TempDir dir;
    const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
    WriteWave16(in, 1, input);
    CNormalizeSoundProcessor* p = CNormalizeSoundProcessor::BeginThread();
    // The peak is a member of the processor, not of the record, and is set before the run. It is
    // taken as given, not measured: the input reaches −20000 while the cases name other peaks.
    p->m_nPeak = c.peak;
    CNormalizeSoundProcessorParams params;
    params.m_dLevel = c.level;
    EXPECT_EQ(RunProcessor(p, &params, in.c_str(), out.c_str(), nullptr), RUN_COMPLETED);
    EXPECT_EQ(ReadWave(out).Samples16(), c.expected);
  }
}

TEST(Normalize, GetMaxValueInFileFindsTheLargestMagnitude) {
  testsupport::TempDir dir;
  // The peak lies in the second block of 4096 frames and is negative.
  std::vector<short> s = Pattern(10000, 2);
  for (short& v : s) v = static_cast<short>(v / 3);  // at most 10000 in magnitude
  // Frame 5000, right channel. A search for the largest signed value would return the 15000 below
  // instead, and one that ended with the first block would find neither.
  s[2 * 5000 + 1] = -20000;
  s[2 * 7000] = 15000;
  const std::string a = dir.File("a.wav");
  WriteWave16(a, 2, s);
  // An 8-bit file is measured widened: byte 255 is 32512, byte 20 is −27648.
  const std::string b = dir.File("b.wav");
  // Widening is (byte − 128) × 256, so 128 is silence and 255 gives 127 × 256.
  const unsigned char bytes[] = {128, 20, 255, 130};
  WriteWaveBytes(b, Format(1, 8), bytes, sizeof bytes);
  const std::string empty = dir.File("c.wav");
  // With no samples to read, the measured peak is 0.
  WriteWave16(empty, 1, {});

  for (const auto& [path, expected] : {std::pair{a, 20000}, std::pair{b, 32512}, std::pair{empty, 0}}) {
    SCOPED_TRACE(path);
    CWaveFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CWaveFile::modeWaveRead));
    EXPECT_EQ(CNormalizeSoundProcessor::GetMaxValueInFile(file), expected);
  }
}

TEST(FadeNormalize, TakeOnlyWaveFileFeeds) {
  // The casts give both pointers the common base type that the braced list needs.
  for (CSoundProcessor* p : {static_cast<CSoundProcessor*>(CFadeSoundProcessor::BeginThread()),
                             static_cast<CSoundProcessor*>(CNormalizeSoundProcessor::BeginThread())}) {
    CWaveBufferFeed feed;
    // A valid 16-bit stereo format is set, so that the refusal below is due to the kind of feed
    // and not to its format.
    feed.m_Buffer.SetHeader(WAVEHEADERSTRUCT(Format(2, 16)));
    EXPECT_EQ(feed.Connect(p), 0);
    EXPECT_EQ(p->CanProcess8Bit(), 0);
    EXPECT_EQ(p->HasDialog(), 1);
    // These processors never go through RunProcessor, so the test ends them itself.
    p->KillProcessor(true);
  }
}
