// The noise-reduction engine on wave files: whole files, selections denoised
// in place or to a new file with context on either side, the context checks
// and their messages, progress and the summary.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeNoiseTestSignals.h"
#include "denoise/DeNoise.h"
#include "platform/core/StringTable.h"
#include "platform/wavefile/WaveFile.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

namespace {

using namespace dntest;
using testsupport::MessageCapture;
using testsupport::TempDir;

constexpr int kRate = 44100;

void WriteWav(const std::string& path, const std::vector<short>& s) {
  testsupport::WriteWave(path, kRate, 1, 16, s);
}

std::vector<short> ReadWav(const std::string& path) { return testsupport::ReadWave(path); }

struct FileRun {
  TempDir dir;
  std::string in = dir.File("in.wav");
  std::string out = dir.File("out.wav");
  std::vector<short> input;
  MessageCapture messages;
  long framesDone = 0;

  explicit FileRun(std::vector<short> samples) : input(std::move(samples)) { WriteWav(in, input); }

  // Runs the engine on the file; false when set-up refused.
  bool Run(DeNoiseStruct& s, CDoDeNoise* engine = nullptr) {
    CWaveFile inFile;
    EXPECT_TRUE(inFile.Open(in.c_str(), CWaveFile::modeWaveRead));
    s.pInputFile = &inFile;
    s.strOutputFile = out.c_str();
    CDoDeNoise own;
    CDoDeNoise& e = engine ? *engine : own;
    if (!e.InitClassDoDeNoise(&s, false)) return false;
    float ratio = 0.0f;
    e.DoDeNoise(ratio);
    framesDone = static_cast<long>(e.GetFramesProcessed());
    e.EndClassDoDeNoise();
    return true;
  }
};

std::vector<short> NoisyTones(int frames, unsigned seed, std::vector<double>* clean = nullptr) {
  auto tones = ToneMix(frames, 3277.0 * 1.6);
  const auto noise = Noise(frames, 327.68, seed);
  std::vector<double> x(frames);
  for (int i = 0; i < frames; ++i) x[i] = tones[i] + noise[i];
  if (clean) *clean = tones;
  return ToPcm(x);
}

DeNoiseStruct FileSettings(int selStart, int selEnd) {
  DeNoiseStruct s = PlainSettings(-40.0);
  s.nCarving = 3;
  s.nSelStart = selStart;
  s.nSelEnd = selEnd;
  return s;
}

TEST(DeNoiseFileMode, WholeFileKeepsItsLengthAndLosesNoise) {
  // 8000 frames at N = 512 are 20 frames: fewer than the 33 a start-up
  // waits for, so the start is made at the last frame.
  for (int frames : {3 * kRate, 8000}) {
    std::vector<double> clean;
    FileRun run(NoisyTones(frames, 21, &clean));
    DeNoiseStruct s = FileSettings(0, frames - 1);
    ASSERT_TRUE(run.Run(s)) << frames;
    const auto y = ReadWav(run.out);
    ASSERT_EQ(y.size(), run.input.size()) << frames;
    const auto yd = ToDouble(y), xd = ToDouble(run.input);
    EXPECT_GE(Snr(clean, yd, 1000, frames - 1000) - Snr(clean, xd, 1000, frames - 1000), 5.0) << frames;
    EXPECT_TRUE(run.messages.Contains("Processing completed succesfully.")) << frames;
  }
}

// 8-bit files are read and written by the engine itself (unsigned samples,
// its own 8-bit threshold): at a threshold of zero the file comes back
// within one step.
TEST(DeNoiseFileMode, EightBitFileAtThresholdZero) {
  TempDir dir;
  const std::string in = dir.File("in8.wav"), out = dir.File("out8.wav");
  const int frames = 20000;
  std::vector<unsigned char> bytes(frames);
  const auto tone = ToneMix(frames, 90.0);
  for (int i = 0; i < frames; ++i) bytes[i] = static_cast<unsigned char>(128 + std::lround(tone[i]));
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(in.c_str(), CWaveFile::modeWaveCreate));
    WAVEHEADERSTRUCT h;
    h.channels = 1;
    h.sampleRate = kRate;
    h.bitsPerSample = 8;
    h.Recalculate();
    f.SetHeader(h);
    f.SetConvert8(0);
    ASSERT_EQ(f.Write(bytes.data(), frames), frames);
    f.Close();
  }
  CWaveFile inFile;
  ASSERT_TRUE(inFile.Open(in.c_str(), CWaveFile::modeWaveRead));
  DeNoiseStruct s = PlainSettings(-300.0);
  s.nSelStart = -1;
  s.nSelEnd = -1;
  s.pInputFile = &inFile;
  s.strOutputFile = out.c_str();
  MessageCapture messages;
  CDoDeNoise e;
  ASSERT_TRUE(e.InitClassDoDeNoise(&s, false));
  float ratio = 0.0f;
  e.DoDeNoise(ratio);
  e.EndClassDoDeNoise();
  CWaveFile o;
  ASSERT_TRUE(o.Open(out.c_str(), CWaveFile::modeWaveRead));
  EXPECT_EQ(o.GetHeader(true).bitsPerSample, 8);
  o.SetConvert8(0);
  std::vector<unsigned char> y(o.GetDataLength());
  ASSERT_EQ(static_cast<int>(y.size()), frames);
  o.Read(y.data(), frames);
  for (int i = 128; i < frames; ++i) ASSERT_LE(std::abs(y[i] - bytes[i]), 1) << i;
}

// The same file rendered in stream mode (followed by zeros) and in file mode
// agree but at the very end, where file mode has no right context.
TEST(DeNoiseFileMode, AgreesWithStreamModeAwayFromTheEnd) {
  const int frames = kRate;
  FileRun run(NoisyTones(frames, 22));
  DeNoiseStruct s = FileSettings(-1, -1);
  ASSERT_TRUE(run.Run(s));
  const auto y = ReadWav(run.out);
  StreamRun stream;
  stream.in = run.input;
  CDoDeNoise e;
  DeNoiseStruct ss = FileSettings(0, 0);
  ASSERT_TRUE(stream.Run(e, ss));
  ASSERT_EQ(y.size(), stream.out.size());
  for (int i = 0; i < frames - 17 * 384; ++i) ASSERT_EQ(y[i], stream.out[i]) << i;
}

// In place: the output holds a copy of the input; only the selection is
// rewritten, with context from both sides.
TEST(DeNoiseFileMode, SelectionInPlaceRewritesOnlyTheSelection) {
  const int frames = 2 * kRate;
  const auto noise = ToPcm(Noise(frames, 327.68, 23));
  FileRun run(noise);
  WriteWav(run.out, noise);
  const int selStart = kRate / 2, selEnd = kRate / 2 + 30000;
  DeNoiseStruct s = FileSettings(selStart, selEnd);
  s.bInPlaceSelection = 1;
  ASSERT_TRUE(run.Run(s));
  const auto y = ReadWav(run.out);
  ASSERT_EQ(y.size(), noise.size());
  for (int i = 0; i < frames; ++i)
    if (i < selStart || i > selEnd) {
      ASSERT_EQ(y[i], noise[i]) << i;
    }
  const auto yd = ToDouble(y), nd = ToDouble(noise);
  EXPECT_GE(20 * std::log10(Rms(nd, selStart, selEnd) / Rms(yd, selStart + 2000, selEnd - 2000)), 10.0);
  // No summary for an in-place run.
  EXPECT_FALSE(run.messages.Contains("Processing"));
}

// To a new file: the output holds the selection, denoised with the input's
// context around it, so even its first and last frames are clean.
TEST(DeNoiseFileMode, SelectionToANewFileHoldsTheSelection) {
  const int frames = 2 * kRate;
  std::vector<double> clean;
  FileRun run(NoisyTones(frames, 24, &clean));
  const int selStart = 20000, selEnd = 60000;
  DeNoiseStruct s = FileSettings(selStart, selEnd);
  ASSERT_TRUE(run.Run(s));
  const auto y = ToDouble(ReadWav(run.out));
  ASSERT_EQ(static_cast<int>(y.size()), selEnd - selStart + 1);
  const std::vector<double> ref(clean.begin() + selStart, clean.begin() + selEnd + 1);
  const auto x = ToDouble(run.input);
  const std::vector<double> in(x.begin() + selStart, x.begin() + selEnd + 1);
  for (int from : {0, 10000, static_cast<int>(y.size()) - 2000})
    EXPECT_GE(Snr(ref, y, from, from + 2000) - Snr(ref, in, from, from + 2000), 5.0) << from;
}

// Selections shorter than the smoothing need 16 hops of context on each side.
TEST(DeNoiseFileMode, ShortSelectionsNeedContextOnBothSides) {
  const int frames = 3 * kRate;
  const auto noise = ToPcm(Noise(frames, 327.68, 25));
  struct Case {
    int start, end;
    bool accepted;
    bool left, right;  // the messages expected
  };
  const int H = 384;
  const Case cases[] = {
      {frames / 2, frames / 2 + 2000, true, false, false},
      {frames / 2, frames / 2 + 100, true, false, false},  // shorter than a frame
      {1000, 3000, false, true, false},
      {frames - 3000, frames - 1000, false, false, true},
      {0, 20 * H, true, false, false},  // from 0, at least M frames: no context needed
  };
  for (const Case& c : cases) {
    FileRun run(noise);
    WriteWav(run.out, noise);
    DeNoiseStruct s = FileSettings(c.start, c.end);
    s.bInPlaceSelection = 1;
    EXPECT_EQ(run.Run(s), c.accepted) << c.start << ".." << c.end;
    EXPECT_EQ(run.messages.Contains("too little material on the left"), c.left) << c.start;
    EXPECT_EQ(run.messages.Contains("too little material on the right"), c.right) << c.start;
    if (!c.accepted) continue;
    const auto y = ReadWav(run.out);
    ASSERT_EQ(y.size(), noise.size());
    for (int i = 0; i < frames; ++i)
      if (i < c.start || i > c.end) {
        ASSERT_EQ(y[i], noise[i]) << i;
      }
    int changed = 0;
    for (int i = c.start; i <= c.end; ++i) changed += y[i] != noise[i];
    EXPECT_GT(changed, (c.end - c.start) / 2) << c.start;
  }
}

int g_calls = 0;
int StopAtOnce(double) { return ++g_calls > 0 ? 1 : 0; }

TEST(DeNoiseFileMode, ProgressCallbackStopsTheRun) {
  FileRun run(ToPcm(Noise(kRate, 327.68, 26)));
  DeNoiseStruct s = FileSettings(-1, -1);
  s.pfnProgress = &StopAtOnce;
  g_calls = 0;
  ASSERT_TRUE(run.Run(s));
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(run.framesDone, 1);
  EXPECT_TRUE(run.messages.Contains("Processing interrupted by user."));
}

TEST(DeNoiseFileMode, AnOutputThatCannotBeOpenedIsReported) {
  FileRun run(ToPcm(Noise(kRate, 327.68, 27)));
  run.out = run.dir.File("no/such/folder/out.wav");
  DeNoiseStruct s = FileSettings(-1, -1);
  EXPECT_FALSE(run.Run(s));
  EXPECT_TRUE(run.messages.Contains("Error while opening the result file."));
}

// Opening an existing output: bOutputOpened and nOutputLength are reported.
TEST(DeNoiseFileMode, ExistingOutputReportsItsLength) {
  const auto noise = ToPcm(Noise(kRate, 327.68, 28));
  FileRun run(noise);
  WriteWav(run.out, noise);
  DeNoiseStruct s = FileSettings(-1, -1);
  s.bOpenExisting = 1;
  ASSERT_TRUE(run.Run(s));
  EXPECT_EQ(s.bOutputOpened, 1);
  EXPECT_EQ(s.nOutputLength, kRate);
  EXPECT_FALSE(run.messages.Contains("Processing"));
}

}  // namespace
