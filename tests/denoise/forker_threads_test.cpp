// The forker over DeHiss children: renders through it keep the input's length
// and equal a plain render; a switch under continuous input (a frame-size
// change the running child refuses) neither drops nor repeats a frame, and
// its output is two separate renders spliced at the switch, the new child
// with the rules its setup gives; a second switch
// during a switch; children that end with the forker's run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DeNoiseTestSignals.h"
#include "denoise/DeHiss.h"
#include "endpoints/BufferEndpoints.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

namespace {

using namespace dntest;
using testsupport::TempDir;

constexpr int kRate = 44100;

struct Files {
  TempDir dir;
  std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  std::vector<short> input;

  explicit Files(std::vector<short> x) : input(std::move(x)) {
    testsupport::WriteWave(in, kRate, 1, 16, input);
  }
  std::vector<short> Output() { return testsupport::ReadWave(out); }
};

CDeHissSoundProcessorParams Record(int frameIndex) {
  CDeHissSoundProcessorParams p;
  p.m_Params.fGain = static_cast<float>((-40.0 + 94.3) / 10.0);
  p.m_Params.bStatic = true;
  p.m_Params.nFrameSize = frameIndex;
  return p;
}

// The engine alone over x (followed by zeros), cut to x's length.
std::vector<short> Reference(const std::vector<short>& x, const CDeHissSoundProcessorParams& p,
                             const DeNoiseRules& rules = {}) {
  StreamRun run;
  run.in = x;
  CDoDeNoise e;
  e.SetRules(rules);
  DeNoiseStruct s = p.m_Params;
  EXPECT_TRUE(run.Run(e, s));
  return run.out;
}

std::vector<short> Input(int frames, unsigned seed) {
  const auto tones = ToneMix(frames, 6000.0);
  const auto noise = Noise(frames, 327.68, seed);
  std::vector<double> x(frames);
  for (int i = 0; i < frames; ++i) x[i] = tones[i] + noise[i];
  return ToPcm(x);
}

TEST(Forker, RenderKeepsTheLengthAndEqualsAPlainRender) {
  Files f(Input(3 * kRate + 123, 41));
  auto params = Record(2);
  CAutoDeHissSoundProcessor* p = CAutoDeHissSoundProcessor::BeginThread();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetToolName(), CString("DaVira Rove"));
  ASSERT_EQ(RunProcessor(p, &params, f.in.c_str(), f.out.c_str(), nullptr), RUN_COMPLETED);
  EXPECT_EQ(f.Output(), Reference(f.input, params));
}

// Switches from the test's thread once the forker has been fed `after`
// frames; returns the input frames at which the new children started.
std::vector<std::int64_t> RenderWithSwitches(Files& f, CDeHissSoundProcessorParams& first,
                                             const std::vector<CDeHissSoundProcessorParams>& next,
                                             std::int64_t after, const DeNoiseRules& rules = {}) {
  CAutoDeHissSoundProcessor* p = CAutoDeHissSoundProcessor::BeginThread();
  p->SetChildSetup([rules](CSoundProcessor* c) { static_cast<CDeHissSoundProcessor*>(c)->SetRules(rules); });
  std::vector<std::int64_t> starts;
  std::atomic<bool> done{false};
  std::thread host([&] {
    while (!done && p->GetFramesFed() < after) std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (const auto& n : next) {
      if (done) break;
      auto copy = n;
      EXPECT_EQ(p->CanChangeParameters(&copy), 0);
      p->ParametersChanged(&copy);
      starts.push_back(p->GetCurrentChildStart());
    }
  });
  const int result = RunProcessor(p, &first, f.in.c_str(), f.out.c_str(), nullptr);
  done = true;
  host.join();
  EXPECT_EQ(result, RUN_COMPLETED);
  return starts;
}

// With the record's rule and with the host's (the forker's child setup):
// the child made at the switch has the rule too.
TEST(Forker, SwitchUnderContinuousInputIsTwoRendersSplicedAtTheSwitch) {
  DeNoiseRules host;
  host.gain = DeNoiseRules::Gain::LogSpectral;
  for (const DeNoiseRules& rules : {DeNoiseRules{}, host}) {
    SCOPED_TRACE(rules.gain == host.gain ? "log-spectral" : "smoothed");
    Files f(Input(6 * kRate, 42));
    auto first = Record(2);
    const auto starts = RenderWithSwitches(f, first, {Record(4)}, kRate / 2, rules);
    ASSERT_EQ(starts.size(), 1u);
    const std::int64_t sw = starts[0];
    ASSERT_GT(sw, 0);
    ASSERT_LT(sw, static_cast<std::int64_t>(f.input.size()));
    const auto out = f.Output();
    ASSERT_EQ(out.size(), f.input.size());
    const auto a = Reference(f.input, first, rules);
    const std::vector<short> rest(f.input.begin() + sw, f.input.end());
    const auto b = Reference(rest, Record(4), rules);
    for (std::int64_t i = 0; i < sw; ++i) ASSERT_EQ(out[i], a[i]) << "before the switch at " << i;
    for (size_t i = sw; i < out.size(); ++i) ASSERT_EQ(out[i], b[i - sw]) << "after the switch at " << i;
  }
}

// A second switch right after the first. When it comes while the old child
// still owes output (its delay is 16 hops and a frame), the first switch's
// child is never heard: the old child delivers up to the second switch and
// the newest follows. When the test's thread is late and the first switch
// has already taken over, that child is heard up to the second switch. Which
// of the two happens depends on thread timing; either way the output is the
// renders spliced at the switches that took effect, without a gap or repeat.
TEST(Forker, SecondSwitchDuringASwitch) {
  Files f(Input(6 * kRate, 43));
  auto first = Record(2);
  const auto starts = RenderWithSwitches(f, first, {Record(4), Record(3)}, kRate / 2);
  ASSERT_EQ(starts.size(), 2u);
  const std::int64_t s0 = starts[0], s1 = starts[1];
  ASSERT_LE(s0, s1);
  const auto out = f.Output();
  ASSERT_EQ(out.size(), f.input.size());
  const auto a = Reference(f.input, first);
  const auto b = Reference(std::vector<short>(f.input.begin() + s0, f.input.end()), Record(4));
  const auto c = Reference(std::vector<short>(f.input.begin() + s1, f.input.end()), Record(3));
  std::vector<short> skipped(out.size()), heard(out.size());
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(out.size()); ++i) {
    skipped[i] = i < s1 ? a[i] : c[i - s1];
    heard[i] = i < s0 ? a[i] : i < s1 ? b[i - s0] : c[i - s1];
  }
  EXPECT_TRUE(out == skipped || out == heard) << "switches at " << s0 << " and " << s1;
}

// Two runs of one forker over in-memory endpoints: its children end with
// each run, so the second run starts and gives the same output.
TEST(Forker, ChildrenEndWithTheRunAndRestart) {
  const auto x = Input(kRate, 44);
  auto params = Record(2);
  CAutoDeHissSoundProcessor* p = CAutoDeHissSoundProcessor::BeginThread();
  p->ParametersChanged(&params);
  const WAVEHEADERSTRUCT h(PcmFormat(kRate, 1, 16));
  std::vector<short> padded = x;
  padded.resize(x.size() + p->GetTailZeros(), 0);
  std::vector<std::vector<short>> outputs;
  for (int run = 0; run < 2; ++run) {
    CWaveBufferFeed feed;
    feed.m_Buffer.GetBuffer().AllocateBuffer(static_cast<int>(padded.size() * 2 + 4096));
    feed.m_Buffer.SetHeader(h);
    feed.m_Buffer.WriteSamples(padded.data(), static_cast<int>(padded.size()));
    feed.m_nEndOfStream = 1;
    CWaveBufferSink sink;
    sink.m_Buffer.GetBuffer().AllocateBuffer(static_cast<int>(padded.size() * 2 + 65536));
    if (run > 0) p->Restart();
    ASSERT_TRUE(p->ConnectFeed(&feed));
    ASSERT_TRUE(p->ConnectSink(&sink));
    p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!p->m_bFinished && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(p->m_bFinished) << "run " << run;
    std::vector<short> out(sink.m_Buffer.GetDataInBuffer());
    sink.m_Buffer.Lock();
    sink.m_Buffer.SetCurPos(0);
    sink.m_Buffer.ReadSamples(out.data(), static_cast<int>(out.size()));
    sink.m_Buffer.Unlock();
    ASSERT_GE(out.size(), x.size()) << "run " << run;
    out.resize(x.size());
    outputs.push_back(out);
    p->ConnectFeed(nullptr);
    p->ConnectSink(nullptr);
  }
  EXPECT_EQ(outputs[0], Reference(x, params));
  EXPECT_EQ(outputs[1], outputs[0]);
  p->KillProcessor(true);
}

// Bypass through the forker: the child bypasses itself and keeps its record.
TEST(Forker, BypassKeepsTheChildsParameters) {
  CAutoDeHissSoundProcessor* p = CAutoDeHissSoundProcessor::BeginThread();
  auto params = Record(3);
  params.m_Params.nSmoothing = 4;
  p->ParametersChanged(&params);
  p->ByPass(1);
  p->ByPass(0);
  CDeHissSoundProcessorParams got;
  p->GetParameters(&got);
  EXPECT_TRUE(got == params);
  p->KillProcessor(true);
}

}  // namespace
