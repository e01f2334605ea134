// Noise profiles and the log-spectral rule: the meter and the rule against
// independent NumPy computations (tests/reference/dehiss_reference.py), the
// profile file's round trip and what it refuses, and the fast attack of the
// smoothed rule on an onset after noise.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DeNoiseTestSignals.h"
#include "denoise/DeNoise.h"
#include "denoise/NoiseProfile.h"
#include "support/TestSupport.h"

namespace {

#include "../reference/dehiss_reference.inc"

using namespace dntest;

constexpr int kRate = 44100;
constexpr int kBins = kRefFrame / 2 + 1;

TEST(NoiseProfile, MeterIsTheWelchMeanOfHannFrames) {
  CNoiseProfileMeter meter(kRate, kRefFrame, 2);
  const size_t frames = std::size(kMeterInput) / 2;
  // Cut into uneven blocks: frames run across the calls.
  for (size_t at = 0; at < frames;) {
    const size_t n = std::min<size_t>(frames - at, 77 + at % 300);
    meter.Add(kMeterInput + 2 * at, n);
    at += n;
  }
  CNoiseProfile p;
  std::string error;
  ASSERT_TRUE(meter.Finish(p, error)) << error;
  EXPECT_EQ(p.frames, kMeterFrames);
  ASSERT_EQ(p.channels, 2);
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < kBins; ++k)
      ASSERT_NEAR(p.power[c][k], kMeterPower[k + c * kBins], 1e-4 * kMeterPower[k + c * kBins] + 1e-3)
          << "channel " << c << " bin " << k;
  // A new stretch starts a new frame: two halves of a frame make none.
  CNoiseProfileMeter split(kRate, kRefFrame, 2);
  split.Add(kMeterInput, kRefFrame / 2);
  split.BeginStretch();
  split.Add(kMeterInput, kRefFrame / 2);
  EXPECT_FALSE(split.Finish(p, error));
  EXPECT_NE(error.find("shorter than one analysis frame"), std::string::npos) << error;
}

CNoiseProfile SmallProfile() {
  CNoiseProfile p;
  p.rate = 48000;
  p.frame = 128;
  p.channels = 2;
  p.frames = 7;
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 65; ++k) p.power[c].push_back(std::pow(1.37, k) / 3.0 + c * 1e-9);
  return p;
}

TEST(NoiseProfile, FileRoundTripIsExact) {
  testsupport::TempDir dir;
  const CNoiseProfile p = SmallProfile();
  std::string error;
  ASSERT_TRUE(p.Write(dir.File("p.txt"), error)) << error;
  CNoiseProfile q;
  ASSERT_TRUE(CNoiseProfile::Read(dir.File("p.txt"), q, error)) << error;
  EXPECT_EQ(q.rate, 48000);
  EXPECT_EQ(q.frame, 128);
  EXPECT_EQ(q.channels, 2);
  EXPECT_EQ(q.frames, 7);
  for (int c = 0; c < 2; ++c) EXPECT_EQ(q.power[c], p.power[c]);
}

TEST(NoiseProfile, ReadRefusesWhatIsNotAProfile) {
  testsupport::TempDir dir;
  std::string error;
  ASSERT_TRUE(SmallProfile().Write(dir.File("good.txt"), error));
  std::ifstream in(dir.File("good.txt"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const size_t firstBin = 6;  // after the magic, four keys and the comment
  ASSERT_EQ(lines[firstBin].rfind("0 ", 0), 0u);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::string>&)> edit;
    const char* says;
  } cases[] = {
      {"another file", [](auto& l) { l[0] = "RIFF"; }, "line 1: not a noise profile"},
      {"frame 1000", [](auto& l) { l[2] = "frame 1000"; }, "line 3: frame 1000 is not"},
      {"three channels", [](auto& l) { l[3] = "channels 3"; }, "channels must be 1 or 2"},
      {"a missing key", [](auto& l) { l.erase(l.begin() + 1); }, "expected 'rate NUMBER'"},
      {"a negative power", [&](auto& l) { l[firstBin + 3] = "3 1.0 -2.0"; }, "bin 3: expected 2 powers"},
      {"a bin out of order", [&](auto& l) { l[firstBin + 5] = "6 1.0 1.0"; }, "expected bin 5"},
      {"a bin too few", [](auto& l) { l.pop_back(); }, "ends at bin 64 of 65"},
      {"a line too many", [](auto& l) { l.push_back("65 1 1"); }, "more lines than the 65 bins"},
      {"a third power", [&](auto& l) { l[firstBin] += " 4"; }, "bin 0: more than 2 powers"},
      {"silence", [&](auto& l) {
         for (int k = 0; k < 65; ++k) l[firstBin + k] = std::to_string(k) + " 0 1";
       }, "channel 1 holds no noise"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto edited = lines;
    c.edit(edited);
    {
      std::ofstream out(dir.File("bad.txt"));
      for (const auto& l : edited) out << l << "\n";
    }
    CNoiseProfile p;
    EXPECT_FALSE(CNoiseProfile::Read(dir.File("bad.txt"), p, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  CNoiseProfile p;
  EXPECT_FALSE(CNoiseProfile::Read(dir.File("missing.txt"), p, error));

  // Which inputs a profile serves: its rate, its frame, a mono one for any
  // channel count.
  const CNoiseProfile s = SmallProfile();
  EXPECT_EQ(s.Mismatch(48000, 128, 2), "");
  EXPECT_NE(s.Mismatch(44100, 128, 2).find("measured at 48000 Hz and the input is 44100 Hz"), std::string::npos);
  EXPECT_NE(s.Mismatch(48000, 1024, 2).find("frame=128 and this render analyses frame=1024"), std::string::npos);
  EXPECT_NE(s.Mismatch(48000, 128, 1).find("2 channels"), std::string::npos);
  CNoiseProfile mono = s;
  mono.channels = 1;
  EXPECT_EQ(mono.Mismatch(48000, 128, 2), "");
}

// The engine's log-spectral rule with its presence estimate, with per-bin
// thresholds from a profile, against the float64 model of the reference
// script: within one step of the 16-bit output everywhere (the engine
// computes in single precision).
TEST(NoiseProfile, LogSpectralRuleWithAProfileMatchesTheReference) {
  auto profile = std::make_shared<CNoiseProfile>();
  profile->rate = kRate;
  profile->frame = kRefFrame;
  profile->channels = 1;
  profile->frames = 1;
  profile->power[0].assign(kLsaProfile, kLsaProfile + kBins);
  StreamRun run;
  run.in.assign(std::begin(kLsaInput), std::end(kLsaInput));
  DeNoiseStruct s = PlainSettings(-40.0);
  s.nFrameSize = 1;  // 256
  s.bExternalNoise = 1;
  CProfileDoDeNoise e(profile);
  DeNoiseRules rules;
  rules.gain = DeNoiseRules::Gain::LogSpectral;  // its own weights, noise scale and floor
  e.SetRules(rules);
  ASSERT_TRUE(run.Run(e, s));
  ASSERT_EQ(run.out.size(), std::size(kLsaOutput));
  int off = 0;
  for (size_t i = 0; i < run.out.size(); ++i) {
    ASSERT_LE(std::abs(run.out[i] - kLsaOutput[i]), 1) << i;
    off += run.out[i] != kLsaOutput[i];
  }
  EXPECT_LT(off, static_cast<int>(run.out.size() / 50));
  // The rule does remove noise here (the reference is not the input).
  double change = 0.0;
  for (size_t i = 0; i < run.out.size(); ++i) change += std::abs(kLsaOutput[i] - kLsaInput[i]);
  EXPECT_GT(change / run.out.size(), 5.0);

  // Bypassed, the same framing gives the input back sample for sample.
  StreamRun bypassed;
  bypassed.in = run.in;
  CProfileDoDeNoise b(profile);
  b.SetRules(rules);
  b.m_bByPass = true;
  ASSERT_TRUE(bypassed.Run(b, s));
  EXPECT_EQ(bypassed.out, run.in);
}

// Noise, then a tone that starts at once: averaged over 15 frames, the
// tone's first frames take the near-zero gains of the noise before it; the
// fast attack keeps the onset at its level.
TEST(NoiseProfile, FastAttackKeepsAnOnsetAfterNoise) {
  const int frames = 2 * kRate, onset = kRate;
  auto clean = ToneMix(frames, 6000.0);
  for (int i = 0; i < onset; ++i) clean[i] = 0.0;
  const auto noise = Noise(frames, 32768.0 * std::pow(10.0, -50.0 / 20.0), 21);
  std::vector<double> x(frames);
  for (int i = 0; i < frames; ++i) x[i] = clean[i] + noise[i];
  double level[2];
  for (int fast = 0; fast < 2; ++fast) {
    StreamRun run;
    run.in = ToPcm(x);
    DeNoiseStruct s = PlainSettings(-50.0);
    CDoDeNoise e;
    DeNoiseRules rules;
    rules.fastAttack = fast != 0;
    e.SetRules(rules);
    ASSERT_TRUE(run.Run(e, s));
    const auto y = ToDouble(run.out);
    // The first 60 ms of the tone, against the clean tone there.
    level[fast] = 20.0 * std::log10(Rms(y, onset, onset + 2646) / Rms(clean, onset, onset + 2646));
  }
  EXPECT_LT(level[0], -1.0);
  EXPECT_GT(level[1], -0.5);
}

}  // namespace
