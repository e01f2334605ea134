// The equalizer rendered in two passes through RunProcessor: the set gain in
// total, no phase shift, the input's length, and no temporary file left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/Equalizer.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

using namespace testsupport;

namespace {

constexpr int kRate = 44100;

void WriteMono(const std::string& path, const std::vector<short>& samples) {
  testsupport::WriteWave(path, kRate, 1, 16, samples);
}

std::vector<short> ReadMono(const std::string& path) { return testsupport::ReadWave(path); }

// Renders with band 6 (the 1 kHz octave) at boostDb and linear phase on,
// with $TMPDIR pointing at a folder of its own so that leftovers show.
std::vector<short> RenderLinearPhase(const std::vector<short>& in, TempDir& dir, int boostDb = 6) {
  TempDir tmp;
  const std::string oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", tmp.Path().c_str(), 1);
  WriteMono(dir.File("in.wav"), in);
  CEqualizerSoundProcessorParams params;
  params.m_nBandValues[5] = static_cast<std::int16_t>(-boostDb);  // the record's sign: −v means +v dB
  params.m_nLinearPhase = 1;
  const int result = RunProcessor(CEqualizerSoundProcessor::BeginThread(), &params,
                                  dir.File("in.wav").c_str(), dir.File("out.wav").c_str(), nullptr);
  if (oldTmp.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", oldTmp.c_str(), 1);
  EXPECT_EQ(result, RUN_COMPLETED);
  EXPECT_TRUE(tmp.List().empty()) << "temporary file left: " << tmp.List().front();
  return ReadMono(dir.File("out.wav"));
}

double GainDb(const std::vector<short>& in, const std::vector<short>& out) {
  double a = 0, b = 0;
  for (size_t i = kRate / 4; i + kRate / 4 < in.size(); ++i)
    a += double(in[i]) * in[i], b += double(out[i]) * out[i];
  return 10.0 * std::log10(b / a);
}

TEST(EqualizerLinearPhase, ImpulseStaysSymmetricAboutItsPosition) {
  TempDir dir;
  std::vector<short> in(3 * kRate, 0);
  const size_t at = 60000;
  in[at] = 12000;
  const std::vector<short> out = RenderLinearPhase(in, dir);
  ASSERT_EQ(out.size(), in.size());
  size_t peak = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
  EXPECT_EQ(peak, at);
  for (size_t k = 1; k < 30000; ++k) ASSERT_NEAR(out[at + k], out[at - k], 1) << "at offset " << k;
}

TEST(EqualizerLinearPhase, TwoPassesGiveTheSetGainInTotal) {
  // Band centres: the geometric middle of the band's actual edges (1.3 ×
  // nominal). An odd setting gets exactly half its dB in each pass.
  struct Case {
    double freq;
    int boost;
    double expected;
  };
  for (const Case& c :
       {Case{919.0, 6, 6.0}, Case{230.0, 6, 0.0}, Case{3677.0, 6, 0.0}, Case{1000.0, 3, 3.0}}) {
    const auto [freq, boost, expected] = c;
    SCOPED_TRACE(testing::Message() << freq << " Hz, band at +" << boost << " dB");
    TempDir dir;
    std::vector<short> in(2 * kRate);
    for (size_t i = 0; i < in.size(); ++i)
      in[i] =
          static_cast<short>(std::lround(6000 * std::sin(2 * M_PI * freq * static_cast<double>(i) / kRate)));
    const std::vector<short> out = RenderLinearPhase(in, dir, boost);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(GainDb(in, out), expected, 0.25);
  }
}

}  // namespace
