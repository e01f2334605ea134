// The shift-pitch processor through files: the pitch of sines moves by the
// ratio within 0.2 cents at the rates, widths and channel counts it takes,
// the length is kept, ratio 1 returns the input, no clicks, and the output
// does not depend on the processor's blocks; its record and the ratio text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "RateTestSupport.h"
#include "endpoints/WaveFileEndpoints.h"
#include "platform/core/File.h"
#include "rate/ShiftPitch.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"

namespace {

// Renders in.wav to out.wav; hostLength as the host sets it (−1: none).
void Render(const std::string& in, const std::string& out, double ratio, int music, int hostLength,
            bool transients = false) {
  CShiftPitchSoundProcessorParams p;
  p.m_dPitchRatio = ratio;
  p.m_bMusic = music;
  CShiftPitchSoundProcessor* proc = CShiftPitchSoundProcessor::BeginThread();
  ASSERT_NE(proc, nullptr);
  proc->m_nHostLength = hostLength;
  proc->m_bTransients = transients;
  ASSERT_EQ(RunProcessor(proc, &p, in.c_str(), out.c_str(), nullptr), RUN_COMPLETED);
}

double Cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

TEST(ShiftPitch, MovesTonesByTheRatioAndKeepsTheLength) {
  struct Row {
    int rate, channels, bits;
    double freq, semitones;
    int music;
  } const rows[] = {
      {44100, 2, 16, 440.0, 3, 1},  {44100, 1, 16, 3000.0, -5, 1}, {48000, 2, 16, 220.0, -5, 1},
      {22050, 1, 16, 1000.0, 3, 1}, {8000, 1, 16, 300.0, 3, 0},    {44100, 1, 8, 440.0, 3, 1},
      {16000, 1, 16, 700.0, -5, 1}, {96000, 2, 16, 1000.0, 12, 1}, {44100, 2, 16, 440.0, -12, 1},
      {22050, 2, 8, 880.0, -5, 1},
  };
  testsupport::TempDir dir;
  for (const Row& r : rows)
    for (const bool transients : {false, true}) {
      const int frames = 2 * r.rate;
      ratetest::WriteWave(dir.File("in.wav"), r.rate, r.channels, r.bits,
                          ratetest::Sine(r.freq, r.rate, frames, r.channels, 12000.0));
      const double ratio = std::pow(2.0, r.semitones / 12.0);
      const std::string what = std::to_string(r.rate) + " Hz " + std::to_string(r.channels) + " ch " +
                               std::to_string(r.bits) + " bit " + std::to_string(r.freq) + " Hz" +
                               (transients ? " transients" : "");
      // Without the host's length: the chain's own length, within the rounding
      // of the converter's rate and two frames.
      Render(dir.File("in.wav"), dir.File("raw.wav"), ratio, r.music, -1, transients);
      const double rateError = std::fabs(std::trunc(r.rate / ratio) * ratio / r.rate - 1.0);
      const std::vector<short> raw = ratetest::ReadWave(dir.File("raw.wav"));
      EXPECT_NEAR(static_cast<double>(raw.size()) / r.channels, frames, 2.0 + frames * rateError) << what;

      Render(dir.File("in.wav"), dir.File("out.wav"), ratio, r.music, frames, transients);
      WAVEHEADERSTRUCT h;
      const std::vector<short> y = ratetest::ReadWave(dir.File("out.wav"), &h);
      EXPECT_EQ(h.sampleRate, static_cast<DWORD>(r.rate)) << what;
      EXPECT_EQ(h.bitsPerSample, r.bits) << what;
      ASSERT_EQ(y.size(), static_cast<size_t>(frames) * r.channels) << what;
      for (int c = 0; c < r.channels; ++c) {
        std::vector<double> ch = ratetest::Channel(y, r.channels, c);
        // The middle second, away from the first and last frames.
        std::vector<double> mid(ch.begin() + r.rate / 2, ch.begin() + 3 * r.rate / 2);
        const double cents = Cents(ratetest::ToneFrequency(mid, r.rate), r.freq * ratio);
        EXPECT_NEAR(cents, 0.0, 0.2) << what << " ch " << c;
        // No clicks: the second difference stays within that of the shifted
        // sine (plus the quantisation of 8-bit samples).
        const double w = 2.0 * M_PI * r.freq * ratio / r.rate;
        const double bound = 1.1 * 12000.0 * w * w + (r.bits == 8 ? 4.0 * 256.0 : 4.0);
        double worst = 0.0;
        for (size_t i = 2 * r.rate / 100; i + 2 < ch.size() - r.rate / 20; ++i)
          worst = std::max(worst, std::fabs(ch[i + 2] - 2.0 * ch[i + 1] + ch[i]));
        EXPECT_LE(worst, bound) << what << " ch " << c;
      }
    }
}

// Hits between digital silences: a falling kick, a tom and a noisy snare
// (its band well inside what both rates carry), 0.4 s apart.
std::vector<short> Hits(int rate, std::vector<int>& starts) {
  const int n = 9, gap = rate * 2 / 5;
  std::vector<short> x(static_cast<size_t>(2) * (n * gap + rate / 2), 0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> f(300.0, 4000.0), ph(0.0, 2 * M_PI);
  for (int h = 0; h < n; ++h) {
    const int at = rate / 4 + h * gap;
    starts.push_back(at);
    double phase = 0.0;
    std::vector<std::pair<double, double>> partials;
    for (int k = 0; k < 40; ++k) partials.emplace_back(f(rng), ph(rng));
    for (int i = 0; i < rate / 4; ++i) {
      const double t = static_cast<double>(i) / rate;
      double v = 0.0;
      if (h % 3 == 0) {
        phase += 2 * M_PI * (50.0 + 100.0 * std::exp(-t / 0.03)) / rate;
        v = 20000.0 * std::sin(phase) * std::exp(-t / 0.08);
      } else if (h % 3 == 1) {
        v = 15000.0 * std::sin(2 * M_PI * 200.0 * t) * std::exp(-t / 0.05);
      } else {
        for (const auto& [fk, pk] : partials) v += std::sin(2 * M_PI * fk * t + pk);
        v *= 2500.0 * std::exp(-t / 0.03);
      }
      x[2 * (at + i)] = x[2 * (at + i) + 1] = static_cast<short>(std::clamp(v, -32767.0, 32767.0));
    }
  }
  return x;
}

// Energy of channel 0 from a − before to a + after frames.
double Energy(const std::vector<short>& y, int a, int before, int after) {
  double e = 0.0;
  for (int i = std::max(0, a - before); i < a + after && 2 * i < static_cast<int>(y.size()); ++i)
    e += static_cast<double>(y[2 * i]) * y[2 * i];
  return e;
}

TEST(ShiftPitch, TransientsKeepEveryHitBetweenSilences) {
  // The plain search ties everywhere in silence and, compressing time, skips
  // hits; the transient mode reads each hit once, at its time.
  testsupport::TempDir dir;
  const int rate = 44100;
  std::vector<int> starts;
  const std::vector<short> x = Hits(rate, starts);
  const int frames = static_cast<int>(x.size()) / 2;
  ratetest::WriteWave(dir.File("in.wav"), rate, 2, 16, x);
  for (const double semitones : {-5.0, 3.0})
    for (const bool transients : {false, true}) {
      Render(dir.File("in.wav"), dir.File("out.wav"), std::pow(2.0, semitones / 12.0), 1, frames, transients);
      const std::vector<short> y = ratetest::ReadWave(dir.File("out.wav"));
      double worst = 0.0;
      for (const int a : starts) {
        const double in = Energy(x, a, rate / 500, rate / 4);
        const double out = Energy(y, a, rate / 50, rate / 4 + rate / 50);
        worst = std::min(worst, 10.0 * std::log10(std::max(out, 1.0) / in));
      }
      if (transients) {
        EXPECT_GE(worst, -3.0) << semitones << " st";
      } else if (semitones < 0) {
        EXPECT_LT(worst, -3.0) << "the fixture shows what the plain search loses";
      }
    }
}

TEST(ShiftPitch, RatioOneReturnsTheInput) {
  testsupport::TempDir dir;
  std::vector<short> x = ratetest::Reference("input");
  x.resize(2 * 11000);
  ratetest::WriteWave(dir.File("in.wav"), 44100, 2, 16, x);
  Render(dir.File("in.wav"), dir.File("out.wav"), 1.0, 1, 11000);
  EXPECT_EQ(ratetest::ReadWave(dir.File("out.wav")), x);
}

TEST(ShiftPitch, OutputDoesNotDependOnTheProcessorsBlocks) {
  // The processor's 10000-frame blocks against the same two stages run over
  // the whole signal at once.
  testsupport::TempDir dir;
  const std::vector<short> x = ratetest::Reference("ts_stereo44100_up3_music_in");
  const int channels = 2, frames = static_cast<int>(x.size()) / channels;
  ratetest::WriteWave(dir.File("in.wav"), 44100, channels, 16, x);
  const double ratio = std::pow(2.0, 3.0 / 12.0);
  Render(dir.File("in.wav"), dir.File("out.wav"), ratio, 1, -1);
  const std::vector<short> y = ratetest::ReadWave(dir.File("out.wav"));

  CTimeScaler ts;
  ts.SetInputFormat(44100, channels);
  ts.Init(1.0 / ratio, 0, 400, 400, 7000.0, 0.1, 0.3, 10);
  std::vector<short> in = x, scaled(ts.GetMaxOutput(static_cast<int>(x.size())));
  const int n = ts.Scaling(in.data(), static_cast<int>(x.size()), scaled.data(), 1, 1) / channels;
  WAVEHEADERSTRUCT fi = ratetest::Header(44100, channels, 16), fo = fi;
  fo.sampleRate = static_cast<DWORD>(44100 / ratio);
  fo.Recalculate();
  COnLineFormatConverter conv(fi, fo);
  unsigned char* out = nullptr;
  const int m = conv.ResampleBufferToBuffer(reinterpret_cast<unsigned char*>(scaled.data()), n, out, 1, 1);
  const short* s = reinterpret_cast<const short*>(out);
  const std::vector<short> whole(s, s + static_cast<size_t>(m) * channels);
  ASSERT_EQ(y.size(), whole.size());
  EXPECT_LE(ratetest::MaxDiff(y, whole), 1);
  EXPECT_NEAR(m, frames, 10);
}

// A file feed that acts on the processor before its n-th refill: on the
// worker thread, between two blocks, as a live change from the host lands.
class ActingFeed : public CWaveFileFeed {
 public:
  using Action = std::function<void(CShiftPitchSoundProcessor&)>;
  ActingFeed(const char* name, std::vector<std::pair<int, Action>> actions)
      : CWaveFileFeed(name), m_actions(std::move(actions)) {}
  int InBufferEmpty(void* pEvent) override {
    ++m_nCalls;
    auto* proc = static_cast<CShiftPitchSoundProcessor*>(
        static_cast<SoundProcessorCallbackStruct*>(pEvent)->pProcessor);
    for (auto& [at, act] : m_actions)
      if (at == m_nCalls) act(*proc);
    return CWaveFileFeed::InBufferEmpty(pEvent);
  }

 private:
  std::vector<std::pair<int, Action>> m_actions;
  int m_nCalls = 0;
};

TEST(ShiftPitch, BypassAndRatioChangesContinueTheStream) {
  testsupport::TempDir dir;
  const int rate = 44100, frames = 8 * rate;
  ratetest::WriteWave(dir.File("in.wav"), rate, 2, 16, ratetest::Sine(440.0, rate, frames, 2, 12000.0));
  CShiftPitchSoundProcessorParams up3, up5;
  up3.m_dPitchRatio = std::pow(2.0, 3.0 / 12.0);
  up5.m_dPitchRatio = std::pow(2.0, 5.0 / 12.0);
  CShiftPitchSoundProcessor* proc = CShiftPitchSoundProcessor::BeginThread();
  ASSERT_NE(proc, nullptr);
  proc->ParametersChanged(&up3);
  {
    ActingFeed feed(dir.File("in.wav").c_str(),
                    {{8, [](CShiftPitchSoundProcessor& p) { p.ByPass(1); }},
                     {14, [](CShiftPitchSoundProcessor& p) { p.ByPass(0); }},
                     {22, [&](CShiftPitchSoundProcessor& p) { p.ParametersChanged(&up5); }},
                     {30, [&](CShiftPitchSoundProcessor& p) { p.ParametersChanged(&up3); }}});
    WAVEHEADERSTRUCT h = feed.GetInFile()->GetHeader(true);
    CWaveFileSink sink(dir.File("out.wav").c_str(), &h);
    ASSERT_TRUE(feed.Connect(proc) && sink.Connect(proc));
    proc->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    while (!proc->m_bFinished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(proc->m_bFailed);
    sink.Close();
  }
  proc->KillProcessor(true);
  const std::vector<short> y = ratetest::ReadWave(dir.File("out.wav"));
  // Nothing lost: each stretch keeps its duration up to the converters'
  // rate rounding and a few frames at each change; the stream closed at the
  // bypass ends with its input, up to the search range (800 frames) early.
  EXPECT_LE(static_cast<double>(y.size()) / 2, frames + 40.0);
  EXPECT_GE(static_cast<double>(y.size()) / 2, frames - 40.0 - 800.0 / up3.m_dPitchRatio);
  // No gap: a sine is never near zero for more than a sample or two. (The
  // stream's very end may fall silent up to the search range early.)
  int run = 0, longest = 0;
  for (size_t i = 0; i + 2 * 2000 < y.size(); i += 2) {
    run = std::abs(y[i]) < 300 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, 4);
}

TEST(ShiftPitch, RecordArchiveAndRatioText) {
  CShiftPitchSoundProcessorParams a;
  EXPECT_EQ(a.m_bMusic, 1);
  EXPECT_EQ(a.m_dPitchRatio, 1.0);
  EXPECT_EQ(a.m_nPrecision, 10);
  EXPECT_EQ(a.GetSize(), 24);
  CString text;
  a.GetToolText(text);
  EXPECT_STREQ(text.GetString(), "Shift pitch");
  a.m_bMusic = 0, a.m_dPitchRatio = CentsToPitchRatio(-487.0), a.m_nPrecision = 35;
  std::vector<unsigned char> bytes;
  {
    CMemFile f(&bytes);
    CArchive ar(&f, CArchive::store);
    a.Serialize(ar);
    ar.Close();
  }
  EXPECT_EQ(bytes.size(), 4u + 8 + 4);  // the fields only, no size tag
  CShiftPitchSoundProcessorParams b;
  {
    CMemFile f(&bytes);
    CArchive ar(&f, CArchive::load);
    b.Serialize(ar);
  }
  EXPECT_TRUE(static_cast<const CSoundProcessorParams&>(a) == static_cast<const CSoundProcessorParams&>(b));
  b.m_dPitchRatio = std::nextafter(b.m_dPitchRatio, 2.0);
  EXPECT_FALSE(static_cast<const CSoundProcessorParams&>(a) == static_cast<const CSoundProcessorParams&>(b));
  // A stored music flag of 2 (any non-zero) is music, kept as 1: what is
  // stored again starts with 0 or 1, never like the tagged form (24, then
  // the fields).
  bytes[0] = 2;
  {
    CMemFile f(&bytes);
    CArchive ar(&f, CArchive::load);
    b.Serialize(ar);
  }
  EXPECT_EQ(b.m_bMusic, 1);

  // The record keeps the ratio unrounded; only the text rounds, to whole cents.
  struct {
    double cents;
    const char* shown;
  } const rows[] = {{300, "+3 st +0 c"},
                    {-500, "-5 st +0 c"},
                    {-487, "-4 st -87 c"},
                    {13.4, "+0 st +13 c"},
                    {1200, "+12 st +0 c"}};
  for (const auto& r : rows) {
    const double ratio = CentsToPitchRatio(r.cents);
    EXPECT_NEAR(1200.0 * std::log2(ratio), r.cents, 1e-9);
    EXPECT_STREQ(FormatPitchShift(ratio).GetString(), r.shown) << r.cents;
  }
  CShiftPitchSoundProcessor proc;
  EXPECT_EQ(proc.CalculateOutputSampleCount(5), proc.CalculateOutputSampleCount(500000));
  EXPECT_EQ(CShiftPitchSoundProcessor::BlockFrames(22050), 5000);
  EXPECT_EQ(CShiftPitchSoundProcessor::BlockFrames(44100), 10000);
}

}  // namespace
