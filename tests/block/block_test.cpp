// The synchronous block API against the worker-thread processors: the same
// engines, so a stream cut into blocks of any size gives a file render's
// output after the reported latency; changes between blocks, bypass, and
// runs that move between threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "block/BlockProcessor.h"
#include "endpoints/WaveFileEndpoints.h"
#include "declick/DeClick.h"
#include "effects/Equalizer.h"
#include "runner/RunProcessor.h"
#include "framework/SoundProcessor.h"
#include "runner/SpecialProcessors.h"
#include "support/TestSignals.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

namespace {

using testsupport::ReadWave;
using testsupport::TempDir;
using testsupport::WriteWave;

constexpr int kRate = 44100;

std::vector<short> Signal(int frames, int channels, std::uint32_t seed) {
  return testsupport::BusySignal(frames, channels, seed);
}

// A record of the processor's class with name=value settings from its table.
std::unique_ptr<CSoundProcessorParams> Record(CRuntimeClass* cls,
                                              const std::vector<std::pair<const char*, double>>& settings) {
  std::unique_ptr<CSoundProcessor> p(static_cast<CSoundProcessor*>(cls->CreateObject()));
  std::unique_ptr<CSoundProcessorParams> r(p->CreateParameters());
  if (cls == RUNTIME_CLASS(CDeClickSoundProcessor))
    static_cast<CDeClickSoundProcessorParams&>(*r) = CDeClickSoundProcessorParams::ProcessorDefaults();
  for (const auto& [name, value] : settings) {
    const ParamDescriptor* d = FindParam(r->GetParamTable(), name);
    EXPECT_NE(d, nullptr) << name;
    if (d) d->set(*r, value);
  }
  return r;
}

// The processor over a wave file, as `zarnsp render` runs it (side: the
// second input of a mixer).
std::vector<short> Render(const TempDir& dir, CRuntimeClass* cls, CSoundProcessorParams& record, int channels,
                          const std::vector<short>& in, const std::vector<short>* side) {
  WriteWave(dir.File("in.wav"), kRate, channels, 16, in);
  CSoundProcessor* p = CSoundProcessor::BeginThread(cls);
  std::unique_ptr<CWaveFileFeed> second;
  if (side) {
    WriteWave(dir.File("side.wav"), kRate, channels, 16, *side);
    second = std::make_unique<CWaveFileFeed>(dir.File("side.wav").c_str());
    auto* two = static_cast<CDoubleFeedSoundProcessor*>(p);
    two->m_nSecondFeed = 1;
    second->Connect(p);
    two->m_nSecondFeed = 0;
  }
  EXPECT_EQ(RunProcessor(p, &record, dir.File("in.wav").c_str(), dir.File("out.wav").c_str(), nullptr),
            RUN_COMPLETED);
  return ReadWave(dir.File("out.wav"));
}

// Block sizes from 1 to most, in a fixed pseudo-random order.
std::vector<int> Blocks(int total, int most, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(1, most);
  std::vector<int> blocks;
  for (int done = 0; done < total;) {
    const int n = std::min(size(rng), total - done);
    blocks.push_back(n);
    done += n;
  }
  return blocks;
}

// The stream through the block API, followed by `latency` frames of silence
// so that its last input frames come out; float (planar) or int16 blocks,
// each block on a thread of its own when asked.
std::vector<short> Stream(CBlockProcessor& bp, int channels, const std::vector<short>& in,
                          const std::vector<short>* side, bool useFloat, bool threads, std::uint32_t seed) {
  const int frames = static_cast<int>(in.size()) / channels + bp.GetLatency();
  std::vector<short> x(in), s(side ? *side : std::vector<short>());
  x.resize(static_cast<size_t>(frames) * channels, 0);
  if (side) s.resize(x.size(), 0);
  std::vector<short> y(x.size());
  int at = 0;
  for (int n : Blocks(frames, 1024, seed)) {
    auto block = [&] {
      const size_t o = static_cast<size_t>(at) * channels;
      if (!useFloat) {
        bp.Process(x.data() + o, y.data() + o, n, side ? s.data() + o : nullptr);
        return;
      }
      std::vector<float> fin[2], fside[2], fout[2];
      const float* pin[2];
      const float* pside[2];
      float* pout[2];
      for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < n; ++i) {
          fin[c].push_back(x[o + static_cast<size_t>(i) * channels + c] / 32768.0f);
          if (side) fside[c].push_back(s[o + static_cast<size_t>(i) * channels + c] / 32768.0f);
        }
        fout[c].resize(n);
        pin[c] = fin[c].data(), pside[c] = fside[c].data(), pout[c] = fout[c].data();
      }
      bp.Process(pin, pout, n, side ? pside : nullptr);
      for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
          y[o + static_cast<size_t>(i) * channels + c] = static_cast<short>(std::lround(fout[c][i] * 32768.0f));
    };
    if (threads)
      std::thread(block).join();
    else
      block();
    at += n;
  }
  return y;
}

struct Case {
  const char* name;
  CRuntimeClass* cls;
  std::vector<std::pair<const char*, double>> settings;
  int channels;
  bool float32;
  bool threads;
};

class BlockMatchesRender : public ::testing::TestWithParam<Case> {};

TEST_P(BlockMatchesRender, AfterTheLatency) {
  const Case& c = GetParam();
  TempDir dir;
  const int frames = 30000;
  const std::vector<short> in = Signal(frames, c.channels, 7);
  const bool twoInputs = c.cls->IsDerivedFrom(RUNTIME_CLASS(CDoubleFeedSoundProcessor));
  const std::vector<short> side = Signal(frames, c.channels, 8);
  auto record = Record(c.cls, c.settings);
  const std::vector<short> expected = Render(dir, c.cls, *record, c.channels, in, twoInputs ? &side : nullptr);

  CBlockProcessor bp(c.cls);
  std::string error;
  ASSERT_TRUE(bp.Activate(kRate, c.channels, 1024, *record, error)) << error;
  const int latency = bp.GetLatency();
  EXPECT_GE(latency, 0);
  const std::vector<short> y = Stream(bp, c.channels, in, twoInputs ? &side : nullptr, c.float32, c.threads, 3);
  EXPECT_EQ(bp.GetUnderruns(), 0);
  EXPECT_FALSE(bp.Failed());
  // Silence until the latency has passed, then the render's frames.
  const size_t lead = static_cast<size_t>(latency) * c.channels;
  for (size_t i = 0; i < lead; ++i) {
    ASSERT_EQ(y[i], 0) << "frame " << i / c.channels;
  }
  // A render's last frames are made knowing that the input ends (devocal's
  // band filter flushes a short chunk, rounding a sample differently now and
  // then, and its very last frames differ: it asks for no tail zeros); a
  // stream's never are. Everything before them is bit for bit.
  const size_t compare = std::min(expected.size(), y.size() - lead) - 128 * c.channels;
  const size_t exact = compare - 8192 * c.channels;
  ASSERT_GT(exact, static_cast<size_t>(frames / 2) * c.channels);
  int worst = 0, worstEnd = 0;
  size_t where = 0;
  for (size_t i = 0; i < compare; ++i) {
    const int d = std::abs(y[lead + i] - expected[i]);
    if (i >= exact) {
      worstEnd = std::max(worstEnd, d);
    } else if (d > worst) {
      worst = d, where = i;
    }
  }
  EXPECT_LE(worstEnd, 1);
  EXPECT_EQ(worst, 0) << "at frame " << where / c.channels << " (latency " << latency << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Processors, BlockMatchesRender,
    ::testing::Values(
        Case{"equalizer_stereo_float", RUNTIME_CLASS(CEqualizerSoundProcessor), {{"band6", 6}, {"band2", -9}}, 2,
             true, false},
        Case{"equalizer_mono_threads", RUNTIME_CLASS(CEqualizerSoundProcessor), {{"band9", 4}, {"master", -2}}, 1,
             false, true},
        Case{"dehum", CRuntimeClass::FromName("CNotcherSoundProcessor"), {{"freq", 50}, {"count", 5}}, 2, false,
             false},
        Case{"reverb", CRuntimeClass::FromName("CEchoSoundProcessor"), {{"decay", 500}, {"wet", 80}}, 2, true,
             false},
        Case{"devocal", CRuntimeClass::FromName("CSuppressVocalSoundProcessor"), {{"amount", 90}}, 2, false, false},
        Case{"declick_stereo", RUNTIME_CLASS(CDeClickSoundProcessor), {{"threshold", 4}}, 2, false, false},
        Case{"declick_mono_nosplit", RUNTIME_CLASS(CDeClickSoundProcessor), {{"split", 0}}, 1, true, false},
        Case{"dehiss", CRuntimeClass::FromName("CDeHissSoundProcessor"), {{"noise", -50}}, 2, false, false},
        Case{"pitch", CRuntimeClass::FromName("CShiftPitchSoundProcessor"), {{"ratio", 1.2}}, 1, false, false},
        Case{"mix2", CRuntimeClass::FromName("CMix2SoundProcessor"), {{"gain1", 0.5}, {"gain2", -0.7}}, 2, true,
             false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A 1 kHz tone's level at the output, in dB relative to the input tone.
double ToneLevelDb(const std::vector<short>& y, int from, int to, double amplitude) {
  double sum = 0.0;
  for (int i = from; i < to; ++i) sum += static_cast<double>(y[i]) * y[i];
  return 10.0 * std::log10(sum / (to - from) / (amplitude * amplitude / 2.0));
}

std::vector<short> Tone(int frames, double amplitude, double hz = 1000.0) {
  std::vector<short> x(frames);
  for (int i = 0; i < frames; ++i) x[i] = static_cast<short>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / kRate)));
  return x;
}

TEST(BlockProcessor, AChangeBetweenBlocksTakesEffect) {
  CBlockProcessor bp(RUNTIME_CLASS(CEqualizerSoundProcessor));
  auto flat = Record(RUNTIME_CLASS(CEqualizerSoundProcessor), {});
  auto cut = Record(RUNTIME_CLASS(CEqualizerSoundProcessor), {{"band6", -12}});
  std::string error;
  ASSERT_TRUE(bp.Activate(kRate, 1, 512, *flat, error)) << error;
  const int latency = bp.GetLatency();
  const int change = 256 * 512;  // a block boundary, about 3 s in
  const std::vector<short> x = Tone(change + latency + kRate, 8000.0);
  std::vector<short> y(x.size());
  for (int at = 0; at < static_cast<int>(x.size()); at += 512) {
    if (at == change) {
      ASSERT_TRUE(bp.SetParameters(*cut));
    }
    const int n = std::min(512, static_cast<int>(x.size()) - at);
    bp.Process(x.data() + at, y.data() + at, n);
  }
  // The response changes at once, for input frames before the change too.
  EXPECT_NEAR(ToneLevelDb(y, change - kRate / 2, change, 8000.0), 0.0, 0.3);
  EXPECT_NEAR(ToneLevelDb(y, change + latency, static_cast<int>(y.size()), 8000.0), -12.0, 0.5);
}

TEST(BlockProcessor, ChangesThatARunCannotTakeAreRefused) {
  CRuntimeClass* dehiss = CRuntimeClass::FromName("CDeHissSoundProcessor");
  CBlockProcessor bp(dehiss);
  auto record = Record(dehiss, {});
  std::string error;
  ASSERT_TRUE(bp.Activate(kRate, 2, 256, *record, error)) << error;
  EXPECT_FALSE(bp.SetParameters(*Record(dehiss, {{"frame", 1024}})));
  EXPECT_TRUE(bp.SetParameters(*Record(dehiss, {{"noise", -60}})));
}

TEST(BlockProcessor, BypassCrossfadesToTheDelayedInputWithoutAJump) {
  CBlockProcessor bp(RUNTIME_CLASS(CEqualizerSoundProcessor));
  auto quiet = Record(RUNTIME_CLASS(CEqualizerSoundProcessor), {{"master", -15}});
  std::string error;
  ASSERT_TRUE(bp.Activate(kRate, 1, 256, *quiet, error)) << error;
  const int latency = bp.GetLatency();
  const int toggle = (latency + kRate) / 256 * 256;
  const double amplitude = 10000.0, hz = 440.0;
  const std::vector<short> x = Tone(toggle + kRate, amplitude, hz);
  std::vector<short> y(x.size());
  for (int at = 0; at < static_cast<int>(x.size()); at += 256) {
    if (at == toggle) bp.SetBypass(true);
    bp.Process(x.data() + at, y.data() + at, std::min(256, static_cast<int>(x.size()) - at));
  }
  // The tone's steepest step, plus the ramp's share of the level change.
  const double steepest = 2 * M_PI * hz / kRate * amplitude + amplitude / (kRate / 100.0) + 2;
  int jump = 0;
  for (size_t i = latency + 1; i < y.size(); ++i) jump = std::max(jump, std::abs(y[i] - y[i - 1]));
  EXPECT_LT(jump, steepest);
  for (size_t i = toggle + kRate / 50; i < y.size(); ++i) {
    ASSERT_EQ(y[i], x[i - latency]) << i;
  }
}

TEST(BlockProcessor, RefusesAFormatItsProcessorCannotTake) {
  CRuntimeClass* devocal = CRuntimeClass::FromName("CSuppressVocalSoundProcessor");
  CBlockProcessor bp(devocal);
  std::string error;
  EXPECT_FALSE(bp.Activate(kRate, 1, 256, *Record(devocal, {}), error));
  EXPECT_NE(error.find("1 channel"), std::string::npos) << error;
}

}  // namespace
