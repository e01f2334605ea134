// The spectral noise-reduction engine in stream mode, on signals made here:
// tones of known level with seeded Gaussian noise of known level, judged by
// SNR against the clean tones, by the residual's level on pure noise and by
// closed forms of the derived settings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "DeNoiseTestSignals.h"
#include "denoise/DeNoise.h"
#include "support/TestSupport.h"

namespace {

using namespace dntest;

constexpr int kRate = 44100;

TEST(DeNoiseSettings, DerivedFromTheIndices) {
  struct Case {
    int frameIndex, overlapIndex, smoothingIndex;
    int N, O, M;
  };
  const Case cases[] = {
      {2, 2, 2, 512, 128, 15}, {0, 0, 0, 128, 16, 3},    {4, 4, 5, 2048, 1024, 33},
      {1, 1, 1, 256, 48, 9},   {3, 3, 3, 1024, 384, 21}, {9, 9, 9, 256, 64, 9},  // out of range: defaults
  };
  for (const Case& c : cases) {
    StreamRun run;
    run.in = ToPcm(Noise(4000, 100.0, 1));
    DeNoiseStruct s = PlainSettings(-40.0);
    s.nFrameSize = c.frameIndex;
    s.nOverlap = c.overlapIndex;
    s.nSmoothing = c.smoothingIndex;
    CDoDeNoise e;
    run.Connect(e);
    ASSERT_TRUE(e.InitClassDoDeNoise(&s, false));
    EXPECT_EQ(e.GetFrameLength(), c.N);
    EXPECT_EQ(e.GetOverlap(), c.O);
    EXPECT_EQ(e.GetHop(), c.N - c.O);
    EXPECT_EQ(e.GetSmoothingFrames(), c.M);
    EXPECT_DOUBLE_EQ(e.GetWhiteThreshold(), std::pow(10.0, s.fGain - 0.4) * c.N);
  }
}

// Weights: c(k)^p/M with c = cos(3.14 k/N), applied through the mean gain.
// On a stream whose gains are all 1 (threshold ≈ 0) the output is the input
// weighted per bin by c(k)^p: at carving 0 the input itself.
TEST(DeNoiseEngine, ThresholdZeroReturnsTheInputWithinOneLsb) {
  for (int channels : {1, 2}) {
    StreamRun run;
    run.channels = channels;
    const auto tones = ToneMix(30000, 12000.0);
    const auto noise = Noise(30000, 300.0, 7);
    std::vector<double> mixed(30000 * channels);
    for (int i = 0; i < 30000; ++i)
      for (int c = 0; c < channels; ++c) mixed[i * channels + c] = tones[i] + (c ? -1 : 1) * noise[i];
    run.in = ToPcm(mixed);
    DeNoiseStruct s = PlainSettings(-200.0);
    CDoDeNoise e;
    ASSERT_TRUE(run.Run(e, s));
    ASSERT_EQ(run.out.size(), run.in.size());
    // The join starts from silence (its first four outputs are 0), so the
    // first frame's head settles through the all-pole part.
    int worst = 0;
    for (size_t i = 128 * channels; i < run.in.size(); ++i)
      worst = std::max(worst, std::abs(run.out[i] - run.in[i]));
    EXPECT_LE(worst, 1) << channels << " channel(s)";
    // The first four output samples of a run are 0.
    for (int i = 0; i < 4 * channels; ++i) EXPECT_EQ(run.out[i], 0);
  }
}

TEST(DeNoiseEngine, ZerosGiveZerosAndEveryFrameReadIsWritten) {
  StreamRun run;
  run.in.assign(20000, 0);
  run.tail = 0;
  DeNoiseStruct s = PlainSettings(-40.0);
  CDoDeNoise e;
  run.Connect(e);
  ASSERT_TRUE(e.InitClassDoDeNoise(&s, false));
  float ratio = 0.0f;
  e.DoDeNoise(ratio);
  EXPECT_EQ(static_cast<size_t>(e.GetFramesWritten()), run.pos);
  EXPECT_EQ(run.out.size(), run.pos);
  for (short v : run.out) ASSERT_EQ(v, 0);
}

// A stream that simply ends (no tail zeros): the engine flushes its delay
// with silence, so the output is the input's length and equals the render
// with zeros appended.
TEST(DeNoiseEngine, AStreamThatEndsDrains) {
  for (int frameIndex : {0, 2, 4}) {
    StreamRun ref, bare;
    ref.in = bare.in = ToPcm(Noise(30011, 500.0, 15));
    bare.tail = 0;
    DeNoiseStruct s = PlainSettings(-40.0);
    s.nFrameSize = frameIndex;
    CDoDeNoise a, b;
    ASSERT_TRUE(ref.Run(a, s));
    DeNoiseStruct s2 = s;
    ASSERT_TRUE(bare.Run(b, s2));
    EXPECT_EQ(bare.out, ref.out) << frameIndex;
    EXPECT_EQ(b.GetFramesWritten(), 30011) << frameIndex;
  }
  StreamRun empty;
  empty.tail = 0;
  DeNoiseStruct s = PlainSettings(-40.0);
  CDoDeNoise e;
  ASSERT_TRUE(empty.Run(e, s));
  EXPECT_TRUE(empty.out.empty());
}

struct NoisyTones {
  std::vector<double> clean, noisy;
};

NoisyTones MakeNoisy(int frames, double noiseDbfs, double snrDb, unsigned seed) {
  const double sigma = 32768.0 * std::pow(10.0, noiseDbfs / 20.0);
  NoisyTones t;
  t.clean = ToneMix(frames, 1.0);
  const double scale = sigma * std::pow(10.0, snrDb / 20.0) / Rms(t.clean, 0, frames);
  for (double& v : t.clean) v *= scale;
  const auto n = Noise(frames, sigma, seed);
  t.noisy.resize(frames);
  for (int i = 0; i < frames; ++i) t.noisy[i] = t.clean[i] + n[i];
  return t;
}

std::vector<double> Denoise(const std::vector<double>& in, DeNoiseStruct s) {
  StreamRun run;
  run.in = ToPcm(in);
  CDoDeNoise e;
  EXPECT_TRUE(run.Run(e, s));
  return ToDouble(run.out);
}

// The DeHiss defaults (carving 3) with the threshold at the noise's level.
DeNoiseStruct MatchedSettings(double noiseDbfs) {
  DeNoiseStruct s = PlainSettings(noiseDbfs);
  s.nCarving = 3;
  return s;
}

// White noise at 20 dB SNR, the threshold at the noise's true level, static.
TEST(DeNoiseEngine, WhiteNoiseAtTwentyDbSnrImprovesByFiveDb) {
  const int frames = 3 * kRate;
  const auto t = MakeNoisy(frames, -40.0, 20.0, 11);
  for (int frameIndex : {0, 2, 4}) {
    DeNoiseStruct s = MatchedSettings(-40.0);
    s.nFrameSize = frameIndex;
    const auto y = Denoise(t.noisy, s);
    const int from = kRate / 4, to = frames - kRate / 4;
    const double before = Snr(t.clean, t.noisy, from, to);
    const double after = Snr(t.clean, y, from, to);
    EXPECT_GE(after - before, 5.0) << "frame index " << frameIndex << ": " << before << " -> " << after;
    // The tones stay: their level within 1 dB.
    EXPECT_NEAR(20 * std::log10(Rms(y, from, to) / Rms(t.clean, from, to)), 0.0, 1.0);
  }
}

// Pure noise at the matched setting: attenuated by 12 dB or more, with a
// residual whose spectrogram is not much more heavy-tailed than the noise's.
TEST(DeNoiseEngine, PureNoiseIsAttenuatedWithLittleMusicalNoise) {
  const int frames = 2 * kRate;
  const auto noise = Noise(frames, 32768.0 * 0.01, 5);
  const auto y = Denoise(noise, MatchedSettings(-40.0));
  const int from = kRate / 4, to = frames - kRate / 4;
  const double attenuation = 20 * std::log10(Rms(noise, from, to) / Rms(y, from, to));
  EXPECT_GE(attenuation, 12.0);
  const double ratio = StftPowerKurtosis(y, from, to) / StftPowerKurtosis(noise, from, to);
  EXPECT_LE(ratio, 3.0) << "kurtosis ratio";
  // The residual is no louder than the plain setting's without carving.
  const auto plain = Denoise(noise, PlainSettings(-40.0));
  EXPECT_GE(20 * std::log10(Rms(noise, from, to) / Rms(plain, from, to)), 10.0);
  EXPECT_LE(StftPowerKurtosis(plain, from, to) / StftPowerKurtosis(noise, from, to), 3.0);
}

// Noise of RMS sigma whose spectrum has the shape 1/|1 + z⁻¹ + a·z⁻²|²,
// made by the stable all-pole filter of the same magnitude (the root outside
// the unit circle reflected inside).
std::vector<double> ShapedNoise(int frames, double sigma, double a, unsigned seed) {
  const double d = std::sqrt(1.0 - 4.0 * a);
  double r1 = (-1.0 + d) / 2.0, r2 = (-1.0 - d) / 2.0;
  if (std::abs(r1) > 1.0) r1 = 1.0 / r1;
  if (std::abs(r2) > 1.0) r2 = 1.0 / r2;
  const auto w = Noise(frames, 1.0, seed);
  std::vector<double> x(frames);
  double y1 = 0.0, y2 = 0.0;
  for (int i = 0; i < frames; ++i) {
    const double y = w[i] + (r1 + r2) * y1 - r1 * r2 * y2;
    y2 = y1;
    y1 = y;
    x[i] = y;
  }
  const double scale = sigma / Rms(x, 2000, frames);
  for (double& v : x) v *= scale;
  return x;
}

// The shaped threshold has the white level's power with the AR shape: noise
// of that level and shape is removed as white noise is by the white
// threshold (g/|A|² alone stands for a fraction of an LSB and removes nothing).
TEST(DeNoiseEngine, ShapedThresholdRemovesNoiseOfItsLevelAndShape) {
  const int frames = kRate;
  const double shapes[] = {0.0, -0.1, -0.3, -0.5, -0.7, -0.9};
  for (int shape = 1; shape <= 5; ++shape) {
    const auto noise = ShapedNoise(frames, 32768.0 * 0.01, shapes[shape], 9);
    DeNoiseStruct s = PlainSettings(-40.0);
    s.nNoiseShape = shape;
    const auto y = Denoise(noise, s);
    const double attenuation = 20 * std::log10(Rms(noise, 4000, frames - 4000) / Rms(y, 4000, frames - 4000));
    EXPECT_GE(attenuation, 9.0) << "shape " << shape;
  }
}

// Dynamic mode raises the threshold by λ = 1 + (RMS − F)·r·1e-4 above the
// floor F; the static setting keeps λ = 1 whatever the level.
TEST(DeNoiseEngine, DynamicModeRaisesTheThresholdAboveTheFloor) {
  const int frames = kRate;
  const auto noise = Noise(frames, 32768.0 * 0.01, 3);  // RMS 328
  DeNoiseStruct st = PlainSettings(-40.0);
  DeNoiseStruct lowFloorStatic = st;
  lowFloorStatic.dNoiseFloor = 100.0;
  DeNoiseStruct dyn = lowFloorStatic;
  dyn.bStatic = false;  // λ ≈ 1 + 228 · 50 · 1e-4 ≈ 2.1
  DeNoiseStruct highFloor = dyn;
  highFloor.dNoiseFloor = 500.0;  // below the floor: λ = 1
  const auto ys = Denoise(noise, st);
  EXPECT_EQ(Denoise(noise, lowFloorStatic), ys);
  EXPECT_EQ(Denoise(noise, highFloor), ys);
  const auto yd = Denoise(noise, dyn);
  EXPECT_LT(20 * std::log10(Rms(yd, 5000, frames - 5000) / Rms(ys, 5000, frames - 5000)), -3.0);
}

// The end of a render keeps its level: the zero tail does not enter the mean.
TEST(DeNoiseEngine, EndOfStreamDoesNotFade) {
  const int frames = kRate;
  const auto t = MakeNoisy(frames, -60.0, 40.0, 4);
  const auto y = Denoise(t.noisy, PlainSettings(-60.0));
  const double middle = Rms(y, frames / 2 - 4000, frames / 2);
  const double last = Rms(y, frames - 2000, frames);
  EXPECT_NEAR(
      20 * std::log10(last / middle),
      20 * std::log10(Rms(t.clean, frames - 2000, frames) / Rms(t.clean, frames / 2 - 4000, frames / 2)),
      0.5);
}

// A smoothing change during a run: the running sum is rebuilt, so the output
// follows the signal without a jump or a sign flip.
TEST(DeNoiseEngine, LiveSmoothingChangeKeepsTheOutputSound) {
  const int frames = 2 * kRate;
  const auto t = MakeNoisy(frames, -40.0, 20.0, 8);
  DeNoiseStruct s = PlainSettings(-40.0);
  s.nSmoothing = 5;
  StreamRun run;
  run.in = ToPcm(t.noisy);
  DeNoiseStruct changed = s;
  changed.nSmoothing = 0;
  bool done = false;
  run.beforeRead = [&](CDoDeNoise& e, size_t pos) {
    if (!done && pos >= static_cast<size_t>(kRate)) {
      e.ParametersChanged(&changed);
      done = true;
    }
  };
  CDoDeNoise e;
  ASSERT_TRUE(run.Run(e, s));
  const auto y = ToDouble(run.out);
  // Every 2048-frame stretch after the change tracks the clean tones.
  for (int from = kRate / 2; from + 2048 <= frames - 2048; from += 2048) {
    const double ratio = Rms(y, from, from + 2048) / Rms(t.clean, from, from + 2048);
    ASSERT_NEAR(20 * std::log10(ratio), 0.0, 1.5) << "at " << from;
    ASSERT_GT(Snr(t.clean, y, from, from + 2048), 15.0) << "at " << from;
  }
}

// Bypass keeps the stream aligned: the rendered output is the input exactly,
// and switching it during a run moves between the input and the processed
// signal without losing or repeating frames.
TEST(DeNoiseEngine, BypassIsAlignedWithTheProcessedStream) {
  const int frames = kRate;
  const auto t = MakeNoisy(frames, -40.0, 20.0, 12);
  const auto pcm = ToPcm(t.noisy);
  {
    StreamRun run;
    run.in = pcm;
    CDoDeNoise e;
    e.m_bByPass = true;
    DeNoiseStruct s = PlainSettings(-40.0);
    ASSERT_TRUE(run.Run(e, s));
    EXPECT_EQ(run.out, pcm);
  }
  StreamRun ref;
  ref.in = pcm;
  CDoDeNoise er;
  DeNoiseStruct s = PlainSettings(-40.0);
  ASSERT_TRUE(ref.Run(er, s));

  StreamRun run;
  run.in = pcm;
  size_t switchedAt = 0;
  run.beforeRead = [&](CDoDeNoise& e, size_t pos) {
    if (switchedAt == 0 && pos >= static_cast<size_t>(frames / 2)) {
      e.m_bByPass = true;
      switchedAt = run.out.size();
    }
  };
  CDoDeNoise e;
  ASSERT_TRUE(run.Run(e, s));
  ASSERT_EQ(run.out.size(), pcm.size());
  ASSERT_GT(switchedAt, 0u);
  for (size_t i = 0; i < switchedAt; ++i) ASSERT_EQ(run.out[i], ref.out[i]) << i;
  // After the switch, the frames written are the input's at the same place.
  for (size_t i = switchedAt + 2048; i < pcm.size(); ++i) ASSERT_EQ(run.out[i], pcm[i]) << i;
}

// Two engines set up with different bAR run at once during a forker's switch:
// each keeps its own.
TEST(DeNoiseEngine, EachEngineKeepsItsOwnArSetting) {
  const auto t = MakeNoisy(kRate / 2, -40.0, 20.0, 13);
  DeNoiseStruct plain = PlainSettings(-40.0);
  const auto alone = Denoise(t.noisy, plain);
  StreamRun run;
  run.in = ToPcm(t.noisy);
  CDoDeNoise a;
  run.Connect(a);
  ASSERT_TRUE(a.InitClassDoDeNoise(&plain, false));
  DeNoiseStruct ar = plain;
  ar.bAR = true;
  StreamRun other;
  other.in = run.in;
  CDoDeNoise b;
  other.Connect(b);
  ASSERT_TRUE(b.InitClassDoDeNoise(&ar, false));
  EXPECT_TRUE(CDoDeNoise::c_bAR);
  float ratio = 0.0f;
  a.DoDeNoise(ratio);
  run.out.resize(run.in.size());
  EXPECT_EQ(ToDouble(run.out), alone);
}

// AR spectral estimation gives a usable power estimate: noise is removed and
// the tones stay.
TEST(DeNoiseEngine, ArSpectraReduceNoise) {
  const int frames = 2 * kRate;
  const auto t = MakeNoisy(frames, -40.0, 20.0, 14);
  DeNoiseStruct s = PlainSettings(-40.0);
  s.bAR = true;
  const auto y = Denoise(t.noisy, s);
  const int from = kRate / 4, to = frames - kRate / 4;
  EXPECT_GE(Snr(t.clean, y, from, to) - Snr(t.clean, t.noisy, from, to), 2.0);
}

}  // namespace
