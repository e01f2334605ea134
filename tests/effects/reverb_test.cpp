// Reverb: the random sources pinned; the partitioned FFT convolution against
// a direct float64 convolution (SciPy script) within one code, at any block
// cut and FFT order; the tail's RT60; no stale tail after a change; the edge
// cases of the mix; the record's archive and the processor's refusals.
#include "effects/Echo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "framework/FrameworkTestFixtures.h"
#include "platform/core/File.h"
#include "reference/reverb_reference.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"

using namespace fwtest;
namespace ref = reverb_reference;

namespace {

int Samples(int rate, int ms) { return static_cast<int>(static_cast<double>(rate) * ms * 0.001); }

struct Settings {
  int rate = 44100, delayMs = 50, windowMs = 100, decayMs = 200, order = 12, mode = 0;
  double dry = 1.0, wet = 1.0, total = 1.0, damping = 0.25, floor = 1.0;
  int channels = 1;
  int dryOn = 1, reflectionsOn = 1, tailOn = 1;
};

// An engine sized as the processor sizes it, with the responses formed.
std::unique_ptr<CEcho> Engine(const Settings& s) {
  auto e = std::make_unique<CEcho>();
  e->SetDataBufferN(15);
  EXPECT_TRUE(e->Init(Samples(s.rate, 100), Samples(s.rate, 200), Samples(s.rate, 2000), s.dry, s.wet, s.mode,
                      s.damping, s.total, 0.02, s.floor))
      << e->GetError();
  e->SetStereo(s.channels == 2);
  e->SetDataBufferN(s.order);
  EXPECT_TRUE(e->ParametersChanged(Samples(s.rate, s.delayMs), Samples(s.rate, s.windowMs),
                                   Samples(s.rate, s.decayMs), s.dry, s.wet, s.mode, s.damping, s.total, 0.02,
                                   s.floor))
      << e->GetError();
  e->SetGainOn(s.dryOn, s.reflectionsOn, s.tailOn);
  return e;
}

// Runs interleaved frames through the engine in blocks of `block` frames
// (its own B when 0).
std::vector<short> Reverberate(CEcho& e, const std::vector<short>& x, int channels, int block = 0) {
  const int b = block > 0 ? block : e.GetDataBufferLength();
  const int frames = static_cast<int>(x.size()) / channels;
  std::vector<short> y(x.size());
  for (int i = 0; i < frames; i += b) {
    const int n = std::min(b, frames - i);
    EXPECT_EQ(e.Filtering(x.data() + static_cast<size_t>(i) * channels, n,
                          y.data() + static_cast<size_t>(i) * channels),
              n);
  }
  return y;
}

int MaxDifference(const std::vector<short>& a, const short* b) {
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

std::vector<short> Noise(int values, std::uint32_t seed, int amplitude) {
  std::vector<short> x(static_cast<size_t>(values));
  for (auto& v : x) {
    seed = seed * 214013u + 2531011u;
    v = static_cast<short>((static_cast<int>((seed >> 16) & 0x7fff) - 16384) * amplitude / 16384);
  }
  return x;
}

Settings FromCase(const ref::Case& c) {
  Settings s;
  s.rate = c.rate, s.delayMs = c.delayMs, s.windowMs = c.windowMs, s.decayMs = c.decayMs, s.order = c.order;
  s.dry = c.dry, s.wet = c.wet, s.total = c.total, s.damping = c.damping, s.channels = c.channels;
  return s;
}

}  // namespace

TEST(EchoRandom, SourcesStartWithTheirPinnedValues) {
  CEchoRand15 rand;
  for (int v : ref::kRandFirst) EXPECT_EQ(rand.Next(), v);
  CEchoNormal uniform;
  for (double v : ref::kUniformFirst) EXPECT_DOUBLE_EQ(uniform.Uniform(), v);
  CEchoNormal normal;
  for (double v : ref::kNormalFirst) EXPECT_DOUBLE_EQ(normal.Normal(), v);
  normal.Reset();
  EXPECT_DOUBLE_EQ(normal.Normal(), ref::kNormalFirst[0]);
}

// The frequency-domain delay line equals the direct convolution with delays,
// comb and one-pole within one code; so does every other way of cutting the
// stream into blocks (short blocks complete their partitions), every FFT
// order (each lays the responses on its own ladder of block lengths) and
// every build of the inner loops this processor has.
TEST(Echo, MatchesTheDirectConvolutionReferenceAtAnyBlockCutOrderAndBuild) {
  for (const ref::Case* c : {&ref::kMono8k, &ref::kStereo11k, &ref::kLongTail8k}) {
    const std::vector<short> x(c->input, c->input + static_cast<size_t>(c->frames) * c->channels);
    Settings s = FromCase(*c);
    for (SimdLevel level : {SimdLevel::Baseline, SimdLevel::Avx2, SimdLevel::Avx512}) {
      if (UsableSimdLevel(level) != level) continue;
      for (int order : {10, 12, 15}) {
        s.order = order;
        for (int block : {0, 300}) {
          SCOPED_TRACE(testing::Message() << c->rate << " Hz, build " << static_cast<int>(level) << ", order "
                                          << order << ", block " << block);
          auto e = Engine(s);
          e->SetSimdLevel(level);
          EXPECT_LE(MaxDifference(Reverberate(*e, x, c->channels, block), c->output), 1);
        }
      }
    }
  }
}

// Through a file: the processor sizes its engine for the largest settings
// and gives the same output.
TEST(EchoProcessor, RendersTheReferenceThroughAFile) {
  testsupport::TempDir dir;
  const ref::Case& c = ref::kStereo11k;
  const std::vector<short> x(c.input, c.input + static_cast<size_t>(c.frames) * c.channels);
  WriteWave16(dir.File("in.wav"), c.channels, x, c.rate);
  CEchoSoundProcessorParams p;
  p.m_nDelay = c.delayMs, p.m_nWindowEnd = c.windowMs, p.m_nDecay = c.decayMs, p.m_nFFTOrder = c.order;
  p.m_dDryGain = c.dry, p.m_dWetGain = c.wet, p.m_dTotalGain = c.total, p.m_dDamping = c.damping;
  ASSERT_EQ(RunProcessor(CEchoSoundProcessor::BeginThread(), &p, dir.File("in.wav").c_str(),
                         dir.File("out.wav").c_str(), nullptr),
            RUN_COMPLETED);
  const std::vector<short> y = ReadWave(dir.File("out.wav")).Samples16();
  ASSERT_EQ(y.size(), x.size());
  EXPECT_LE(MaxDifference(y, c.output), 1);
}

// The level of the tail after a burst, by backward integration: the decay
// time to −60 dB, from the slope between −5 and −35 dB, is 3 × decay.
TEST(Echo, TailReachesMinusSixtyDecibelsInThreeDecayTimes) {
  const struct {
    int rate, decayMs, order;
  } cases[] = {{8000, 200, 10}, {22050, 1000, 12}, {48000, 2000, 15}, {44100, 1000, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, decay " << c.decayMs << " ms");
    Settings s;
    s.rate = c.rate, s.decayMs = c.decayMs, s.order = c.order, s.damping = 1.0, s.wet = 5.0;
    s.dryOn = 0, s.reflectionsOn = 0;
    auto e = Engine(s);
    const int burst = c.rate / 5, frames = burst + c.rate * c.decayMs * 4 / 1000;
    std::vector<short> x(static_cast<size_t>(frames), 0);
    const std::vector<short> noise = Noise(burst, 5, 10000);
    std::copy(noise.begin(), noise.end(), x.begin());
    const std::vector<short> y = Reverberate(*e, x, 1);
    // Energy from each frame after the burst to the end.
    std::vector<double> edc(static_cast<size_t>(frames - burst) + 1, 0.0);
    for (int i = frames - 1; i >= burst; --i)
      edc[static_cast<size_t>(i - burst)] = edc[static_cast<size_t>(i - burst) + 1] + double(y[i]) * y[i];
    auto when = [&](double db) {
      for (size_t i = 0; i < edc.size(); ++i)
        if (10 * std::log10(edc[i] / edc[0]) <= db) return static_cast<double>(i) / c.rate;
      return 1e9;
    };
    const double rt60 = 2.0 * (when(-35) - when(-5));
    EXPECT_NEAR(rt60, 3.0 * c.decayMs / 1000.0, 0.05 * 3.0 * c.decayMs / 1000.0);
  }
}

// A change of length re-forms the responses and clears every ring and
// feedback line: silence after it stays silent. An unchanged call keeps
// the stream running as if it had not been made.
TEST(Echo, ParameterChangesLeaveNoStaleTailAndRepeatsChangeNothing) {
  Settings s;
  s.rate = 22050, s.decayMs = 2000, s.channels = 2;
  const std::vector<short> noise = Noise(2 * 22050, 9, 12000), silence(2 * 22050 * 3, 0);
  {
    auto e = Engine(s);
    Reverberate(*e, noise, 2);
    ASSERT_TRUE(e->ParametersChanged(Samples(s.rate, 50), Samples(s.rate, 100), Samples(s.rate, 1500), 1.0,
                                     1.0, 0, 0.25, 1.0));
    const std::vector<short> y = Reverberate(*e, silence, 2);
    EXPECT_EQ(std::count(y.begin(), y.end(), short{0}), static_cast<long>(y.size()));
  }
  {
    auto once = Engine(s), twice = Engine(s);
    std::vector<short> x = noise;
    x.insert(x.end(), silence.begin(), silence.end());
    const std::vector<short> expected = Reverberate(*once, x, 2);
    const int half = static_cast<int>(x.size() / 2 / 2) / 2048 * 2048;  // whole blocks
    std::vector<short> a(x.begin(), x.begin() + 2 * half), b(x.begin() + 2 * half, x.end());
    std::vector<short> y = Reverberate(*twice, a, 2);
    ASSERT_TRUE(twice->ParametersChanged(Samples(s.rate, 50), Samples(s.rate, 100), Samples(s.rate, 2000),
                                         1.0, 1.0, 0, 0.25, 1.0));
    const std::vector<short> y2 = Reverberate(*twice, b, 2);
    y.insert(y.end(), y2.begin(), y2.end());
    EXPECT_EQ(y, expected);
  }
}

TEST(Echo, MixEdgeCases) {
  const std::vector<short> x = {32767, -32768, 20000, -3, 0, 7, 16384, -16385};
  {  // Reflections and tail off: dry × total, clamped at ±32766, truncated.
    Settings s;
    s.reflectionsOn = s.tailOn = 0, s.dry = 1.5, s.total = 0.9;
    auto e = Engine(s);
    const std::vector<short> y = Reverberate(*e, x, 1);
    for (size_t i = 0; i < x.size(); ++i)
      EXPECT_EQ(y[i], static_cast<short>(std::clamp(x[i] * 1.5 * 0.9, -32766.0, 32766.0))) << i;
    Settings unit;
    unit.reflectionsOn = unit.tailOn = 0;
    auto u = Engine(unit);
    EXPECT_EQ(Reverberate(*u, {32767}, 1)[0], 32766);
  }
  {  // Impulse mode: the early path is one impulse N1 after the dry sound.
    Settings s;
    s.rate = 8000, s.mode = 1, s.dryOn = 0, s.tailOn = 0, s.wet = 2.0;
    auto e = Engine(s);
    std::vector<short> impulse(4000, 0);
    impulse[10] = 10000;
    const std::vector<short> y = Reverberate(*e, impulse, 1);
    const int n1 = Samples(8000, s.delayMs);
    const double expected = 10000 * 2.0 * 100.0 / Samples(8000, s.decayMs);
    for (int i = 0; i < 4000; ++i)
      EXPECT_NEAR(y[static_cast<size_t>(i)], i == 10 + n1 ? std::trunc(expected) : 0.0,
                  i == 10 + n1 ? 1.0 : 0.0)
          << i;
  }
  {  // Window end equal to the delay: no early response at all.
    Settings s;
    s.windowMs = s.delayMs, s.dryOn = 0, s.tailOn = 0;
    auto e = Engine(s);
    EXPECT_EQ(e->GetEarlyLength(), 0);
    const std::vector<short> y = Reverberate(*e, Noise(20000, 3, 20000), 1);
    EXPECT_EQ(std::count(y.begin(), y.end(), short{0}), 20000);
  }
  {  // Identical channels still give different left and right reverberation.
    Settings s;
    s.channels = 2, s.dryOn = 0;
    auto e = Engine(s);
    const std::vector<short> mono = Noise(20000, 4, 20000);
    std::vector<short> st;
    for (short v : mono) st.push_back(v), st.push_back(v);
    const std::vector<short> y = Reverberate(*e, st, 2);
    double diff = 0, level = 0;
    for (size_t i = 0; i < y.size(); i += 2) diff += std::abs(y[i] - y[i + 1]), level += std::abs(y[i]);
    EXPECT_GT(diff, 0.5 * level);
  }
}

// A floor no value of G12 can reach (|G12| ≤ √12) is clamped to 2, so
// forming ends; lengths beyond Init's are refused and change nothing.
TEST(Echo, FloorIsClampedAndOversizedLengthsAreRefused) {
  Settings s;
  s.floor = 100.0;
  auto e = Engine(s);
  const float* r = e->GetEarlyResponse(0);
  int strong = 0;
  for (int i = 1; i < e->GetEarlyLength(); ++i) strong += std::abs(r[i]) >= 2.0f;
  EXPECT_GE(strong, 10);
  EXPECT_EQ(e->ParametersChanged(0, Samples(44100, 201), 100, 1, 1, 0, 0.25, 1), 0);
  EXPECT_EQ(e->ParametersChanged(0, 100, Samples(44100, 2001), 1, 1, 0, 0.25, 1), 0);
  EXPECT_EQ(e->ParametersChanged(200, 100, 100, 1, 1, 0, 0.25, 1), 0);
  EXPECT_EQ(e->ParametersChanged(0, 100, 0, 1, 1, 0, 0.25, 1), 0);
  EXPECT_EQ(e->GetEarlyLength(), Samples(44100, 50));
}

TEST(EchoParams, ArchiveHoldsSixtyFourBytesInItsOwnOrder) {
  CEchoSoundProcessorParams p;
  p.m_nDelay = 7, p.m_nWindowEnd = 14, p.m_nDecay = 900;
  p.m_dDryGain = 0.5, p.m_dWetGain = 1.5, p.m_dTotalGain = 2.5, p.m_dDamping = 0.6;
  p.m_nResponseMode = 1, p.m_bTailOn = 0, p.m_bReflectionsOn = 1, p.m_bDryOn = 0, p.m_nFFTOrder = 15;
  p.m_dReflectionFloor = 0.5;
  std::vector<std::uint8_t> bytes;
  {
    CMemFile f(&bytes);
    CArchive ar(&f, CArchive::store);
    p.Serialize(ar);
  }
  ASSERT_EQ(bytes.size(), 64u);
  auto i32 = [&](size_t at) {
    std::int32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  };
  auto f64 = [&](size_t at) {
    double v;
    std::memcpy(&v, &bytes[at], 8);
    return v;
  };
  EXPECT_EQ(i32(0), 7);
  EXPECT_EQ(i32(4), 14);
  EXPECT_EQ(i32(8), 900);
  EXPECT_EQ(f64(12), 0.5);
  EXPECT_EQ(f64(20), 1.5);
  EXPECT_EQ(f64(28), 2.5);  // total before damping
  EXPECT_EQ(f64(36), 0.6);
  EXPECT_EQ(i32(44), 1);
  EXPECT_EQ(i32(48), 0);  // tail on
  EXPECT_EQ(i32(52), 1);  // reflections on
  EXPECT_EQ(i32(56), 0);  // dry on
  EXPECT_EQ(i32(60), 15);
  CEchoSoundProcessorParams q;
  {
    CMemFile f(&bytes);
    CArchive ar(&f, CArchive::load);
    q.Serialize(ar);
  }
  q.m_dReflectionFloor = 0.5;  // not stored
  EXPECT_TRUE(q == p);
}

TEST(EchoProcessor, RefusesSettingsItCannotRun) {
  testsupport::MessageCapture messages;
  CEchoSoundProcessor p;
  ASSERT_TRUE(p.SetInputFormat(Format(2, 16, 44100), true));
  const struct {
    int delay, windowEnd, decay, order;
    double damping;
    const char* says;
  } cases[] = {
      {50, 201, 200, 12, 0.25, "window end"}, {60, 50, 200, 12, 0.25, "window end"},
      {50, 100, 0, 12, 0.25, "decay"},        {50, 100, 2001, 12, 0.25, "decay"},
      {50, 100, 200, 9, 0.25, "FFT order"},   {50, 100, 200, 16, 0.25, "FFT order"},
      {50, 100, 200, 12, 1.5, "damping"},
  };
  for (const auto& c : cases) {
    CEchoSoundProcessorParams r;
    r.m_nDelay = c.delay, r.m_nWindowEnd = c.windowEnd, r.m_nDecay = c.decay, r.m_nFFTOrder = c.order;
    r.m_dDamping = c.damping;
    messages.Clear();
    EXPECT_EQ(p.ParametersChanged(&r), 0) << c.says;
    EXPECT_TRUE(messages.Contains(c.says)) << c.says;
    CEchoSoundProcessorParams now;
    p.GetParameters(&now);
    EXPECT_TRUE(now == CEchoSoundProcessorParams()) << c.says;
  }
}
