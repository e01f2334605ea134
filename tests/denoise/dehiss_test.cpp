// The DeHiss record's archive forms and comparisons, and the processor
// rendering files: the engine's stream output whatever the block sizes, the
// input's length, bypass and cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "DeNoiseTestSignals.h"
#include "denoise/DeHiss.h"
#include "endpoints/BufferEndpoints.h"
#include "platform/core/Archive.h"
#include "platform/core/File.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/RunProcessor.h"
#include "support/RecordBytes.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

namespace {

using namespace dntest;
using testsupport::Load;
using testsupport::Store;
using testsupport::TempDir;

// Appends v in four bytes, lowest first, as the archive reads it back. The shift is done on the
// unsigned value so that a negative v keeps its bit pattern.
void PutInt(std::vector<std::uint8_t>& b, std::int32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}

// The source record for the archive tests. It also sets the adaptation rate, noise floor and
// static flag, which the archive does not carry, so that a test can show they stay behind.
CDeHissSoundProcessorParams Changed() {
  CDeHissSoundProcessorParams p;
  DeNoiseStruct& s = p.m_Params;
  s.strOutputFile = "out.wav";
  s.strReserved = "r";
  s.bOpenExisting = 1;
  s.bOutputOpened = 1;
  s.bKeepOutputOpen = 1;
  s.nOutputLength = 77;
  s.bInPlaceSelection = 1;
  s.nSelStart = 10;
  s.nSelEnd = 20;
  s.nSmoothing = 4;
  s.nFrameSize = 3;
  s.nOverlap = 1;
  s.nCarving = 5;
  s.nNoiseShape = 2;
  s.bExternalNoise = 1;
  s.fGain = 6.25f;
  s.nGainIndex = 4;
  s.nReservedC = 9;
  s.bAR = true;
  s.dAdaptationRate = 10.0;
  s.dNoiseFloor = 20.0;
  s.bStatic = true;
  return p;
}

TEST(DeHissParams, CurrentFormRoundTripsTheWrittenFields) {
  const CDeHissSoundProcessorParams written = Changed();
  const auto bytes = Store(written);
  CDeHissSoundProcessorParams read;
  // These differ from the 10.0 and 20.0 in the written record, so the checks below can tell a kept
  // value from a loaded one.
  read.m_Params.dAdaptationRate = 1.5;
  read.m_Params.dNoiseFloor = 2.5;
  Load(read, bytes);
  const DeNoiseStruct &a = written.m_Params, &b = read.m_Params;
  EXPECT_EQ(b.strOutputFile, a.strOutputFile);
  EXPECT_EQ(b.strReserved, a.strReserved);
  EXPECT_EQ(b.nOutputLength, 77);
  EXPECT_EQ(b.nSelStart, 10);
  EXPECT_EQ(b.nSelEnd, 20);
  EXPECT_EQ(b.nFrameSize, 3);
  EXPECT_EQ(b.fGain, 6.25f);
  EXPECT_EQ(b.nGainIndex, 4);
  EXPECT_EQ(b.nReservedC, 9);
  EXPECT_TRUE(b.bAR);
  // Not stored: the receiving record keeps its own.
  EXPECT_EQ(b.dAdaptationRate, 1.5);
  EXPECT_EQ(b.dNoiseFloor, 2.5);
  EXPECT_FALSE(b.bStatic);
  EXPECT_TRUE(read.IsOwnArchiveForm(bytes.data(), static_cast<int>(bytes.size())));
}

TEST(DeHissParams, OlderFormAndForeignTags) {
  // The older form starts with the tag and has no nReservedC and bAR.
  auto bytes = Store(Changed());
  bytes.erase(bytes.begin(), bytes.begin() + 4);  // drop the −1 marker
  // Two items of four bytes each, so bAR takes a full integer in the archive.
  bytes.resize(bytes.size() - 8);                 // and items 20–21
  CDeHissSoundProcessorParams old;
  Load(old, bytes);
  EXPECT_EQ(old.m_Params.nCarving, 5);
  EXPECT_EQ(old.m_Params.fGain, 6.25f);
  // The written record had 9 and true here; both went with the cut bytes, and the loaded record
  // has 1 and false.
  EXPECT_EQ(old.m_Params.nReservedC, 1);
  EXPECT_FALSE(old.m_Params.bAR);
  EXPECT_TRUE(old.IsOwnArchiveForm(bytes.data(), static_cast<int>(bytes.size())));

  // Another tag: that many bytes are skipped and the record is unchanged.
  std::vector<std::uint8_t> foreign;
  // The tag doubles as the byte count: 4 bytes of tag, 112 of filler, then 4242 as a sentinel.
  // Reading 4242 afterwards proves that SerializeIn consumed exactly 116 bytes, neither stopping
  // early nor running into the next item.
  PutInt(foreign, 112);
  foreign.resize(foreign.size() + 112, 0xAB);
  PutInt(foreign, 4242);
  CDeHissSoundProcessorParams p;
  std::vector<std::uint8_t> copy = foreign;
  CMemFile file(&copy);
  CArchive ar(&file, CArchive::load);
  p.SerializeIn(ar);
  std::int32_t after = 0;
  ar >> after;
  EXPECT_EQ(after, 4242);
  EXPECT_TRUE(p == CDeHissSoundProcessorParams());
  EXPECT_FALSE(p.IsOwnArchiveForm(foreign.data(), static_cast<int>(foreign.size())));
}

// Equality ignores bAR, the selection start and the output file name, while the noise floor
// counts. A test that compares whole records with == therefore says nothing about those three
// fields.
TEST(DeHissParams, ComparisonAndLiveChanges) {
  CDeHissSoundProcessorParams a, b;
  b.m_Params.bAR = true;
  b.m_Params.nSelStart = 99;
  b.m_Params.strOutputFile = "x";
  EXPECT_TRUE(a == b);
  b.m_Params.dNoiseFloor = 1.0;
  EXPECT_FALSE(a == b);

  CDeHissSoundProcessor p;
  // Gives the processor the settings that the candidates below are measured against.
  p.ParametersChanged(&a);
  struct Case {
    int frame, overlap;
    float gain;
    bool live;
  };
  // A new gain is accepted during a run, but a new frame size or overlap index is not, since these
  // two determine the engine's frame length and hop.
  const Case cases[] = {{2, 2, 7.0f, true}, {3, 2, 5.0f, false}, {2, 4, 5.0f, false}};
  for (const Case& c : cases) {
    CDeHissSoundProcessorParams n;
    n.m_Params.nFrameSize = c.frame;
    n.m_Params.nOverlap = c.overlap;
    n.m_Params.fGain = c.gain;
    EXPECT_EQ(p.CanChangeParameters(&n) != 0, c.live) << c.frame << "/" << c.overlap;
  }
  EXPECT_EQ(p.CanChangeParameters(nullptr), 0);
}

// The noise level in dBFS maps to the gain that matches a noise of that RMS.
TEST(DeHissParams, NoiseLevelMapsToTheMatchedGain) {
  CDeHissSoundProcessorParams p;
  const ParamDescriptor* noise = FindParam(p.GetParamTable(), "noise");
  ASSERT_NE(noise, nullptr);
  noise->set(p, -40.0);
  // 10^(g − 0.4) is the noise power per sample: σ² of −40 dBFS.
  const double sigma = 32768.0 * 0.01;
  // σ is 327.68 and σ² about 107374, whose log10 is 5.031, so the gain should come out near 5.43.
  // One percent of power leaves about 0.004 of room in the gain.
  EXPECT_NEAR(std::pow(10.0, p.m_Params.fGain - 0.4), sigma * sigma, sigma * sigma * 0.01);
  EXPECT_NEAR(noise->get(p), -40.0, 1e-4);
}

// Renders a file through a DeHiss processor with RunProcessor.
struct Render {
  // Must stay declared before the two paths, because members are initialised in declaration order
  // and both paths are built from it.
  TempDir dir;
  std::string in = dir.File("in.wav"), out = dir.File("out.wav");

  void Write(const std::vector<short>& s, int channels) {
    testsupport::WriteWave(in, 44100, channels, 16, s);
  }
  std::vector<short> Read() { return testsupport::ReadWave(out); }
  int Run(CDeHissSoundProcessorParams& params, bool bypass = false, RunProgressCallback progress = nullptr) {
    CDeHissSoundProcessor* p = CDeHissSoundProcessor::BeginThread();
    // Bypass goes on before the run starts, so it covers the stream from its first frame.
    if (bypass) p->ByPass(1);
    return RunProcessor(p, &params, in.c_str(), out.c_str(), progress);
  }
};

// Solves 10^(g − 0.4) = σ² for the gain: −40 dBFS gives (−40 + 94.3) / 10 = 5.43. Static mode
// keeps the threshold at that level whatever the signal's loudness. Unlike PlainSettings, carving
// and noise shape keep the record's defaults.
CDeHissSoundProcessorParams Record(double noiseDbfs) {
  CDeHissSoundProcessorParams p;
  p.m_Params.fGain = static_cast<float>((noiseDbfs + 94.3) / 10.0);
  p.m_Params.bStatic = true;
  return p;
}

TEST(DeHissProcessor, RenderIsTheEngineStreamWithTheInputsLength) {
  for (int channels : {1, 2}) {
    const int frames = 50000;
    const auto tones = ToneMix(frames, 5000.0);
    const auto noise = Noise(frames * channels, 300.0, 31);
    std::vector<double> x(static_cast<size_t>(frames) * channels);
    // Both channels share the tone but have their own noise: in stereo, sample 5 takes tones[2]
    // and noise[5]. Mixed-up channels would therefore change the result.
    for (size_t i = 0; i < x.size(); ++i) x[i] = tones[i / channels] + noise[i];
    Render r;
    r.Write(ToPcm(x), channels);
    auto params = Record(-40.0);
    ASSERT_EQ(r.Run(params), RUN_COMPLETED);
    const auto y = r.Read();
    // The engine alone on the same samples, read in whole hops.
    StreamRun ref;
    ref.channels = channels;
    ref.in = ToPcm(x);
    CDoDeNoise e;
    DeNoiseStruct s = params.m_Params;
    ASSERT_TRUE(ref.Run(e, s));
    // The reference is already cut to the input's length, so this checks the rendered file's
    // length before the samples are compared.
    ASSERT_EQ(y.size(), ref.in.size()) << channels;
    EXPECT_EQ(y, ref.out) << channels;
  }
}

TEST(DeHissProcessor, BypassedRenderIsTheInput) {
  const auto x = ToPcm(Noise(30000, 1000.0, 32));
  Render r;
  r.Write(x, 1);
  auto params = Record(-40.0);
  ASSERT_EQ(r.Run(params, true), RUN_COMPLETED);
  EXPECT_EQ(r.Read(), x);
}

// A live stream that ends without tail zeros still drains: every frame fed
// comes out, as the engine makes it of the input followed by silence.
TEST(DeHissProcessor, AnInMemoryStreamThatEndsDrains) {
  const auto x = ToPcm(Noise(40000, 800.0, 34));
  CDeHissSoundProcessor* p = CDeHissSoundProcessor::BeginThread();
  auto params = Record(-40.0);
  p->ParametersChanged(&params);
  const WAVEHEADERSTRUCT h(PcmFormat(44100, 1, 16));
  CWaveBufferFeed feed;
  // The whole input is written before the worker starts, so it has to fit at once: 40000 samples
  // of two bytes plus 4096 to spare.
  feed.m_Buffer.GetBuffer().AllocateBuffer(static_cast<int>(x.size() * 2 + 4096));
  feed.m_Buffer.SetHeader(h);
  feed.m_Buffer.WriteSamples(x.data(), static_cast<int>(x.size()));
  // Set after the samples are in and before the start message, so the worker meets the end of the
  // stream right behind the last sample, with no zeros after it.
  feed.m_nEndOfStream = 1;
  CWaveBufferSink sink;
  // Nothing empties the sink during the run, so it needs room for the complete output.
  sink.m_Buffer.GetBuffer().AllocateBuffer(static_cast<int>(x.size() * 2 + 65536));
  ASSERT_TRUE(p->ConnectFeed(&feed));
  ASSERT_TRUE(p->ConnectSink(&sink));
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  // The deadline turns a worker that never drains into a failed assertion instead of a test that
  // hangs.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!p->m_bFinished && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(p->m_bFinished);
  // The count sizes a vector of samples directly, which works because the stream is mono.
  std::vector<short> out(sink.m_Buffer.GetDataInBuffer());
  // The lock is held over both the rewind and the read, since the read depends on the position
  // just set.
  sink.m_Buffer.Lock();
  sink.m_Buffer.SetCurPos(0);
  sink.m_Buffer.ReadSamples(out.data(), static_cast<int>(out.size()));
  sink.m_Buffer.Unlock();
  p->KillProcessor(true);
  // The reference keeps the default tail of 65536 zero frames and is cut to 40000 samples, so
  // equality shows that draining gives the same samples as appended silence.
  StreamRun ref;
  ref.in = x;
  CDoDeNoise e;
  DeNoiseStruct s = params.m_Params;
  ASSERT_TRUE(ref.Run(e, s));
  EXPECT_EQ(out, ref.out);
}

// The fractions a run reported; it asks to stop at the first, which comes
// before the pass starts.
std::vector<double> g_seen;
int CancelAtOnce(double f, void*) {
  g_seen.push_back(f);
  return 1;
}

// A cancel stops the run where it is: asked before the pass, the processor
// writes nothing (a run that ignored it would write the whole file), and no
// progress is reported after it.
TEST(DeHissProcessor, CancelEndsTheRun) {
  const int frames = 44100 * 20;
  const auto x = ToPcm(Noise(frames * 2, 1000.0, 33));
  Render r;
  r.Write(x, 2);
  auto params = Record(-40.0);
  g_seen.clear();
  EXPECT_EQ(r.Run(params, false, &CancelAtOnce), RUN_CANCELLED);
  EXPECT_EQ(g_seen, std::vector<double>{0.0});
  EXPECT_TRUE(!testsupport::Exists(r.out) || r.Read().empty());
  // The same run without the cancel writes it all.
  EXPECT_EQ(r.Run(params), RUN_COMPLETED);
  EXPECT_EQ(r.Read().size(), x.size());
}

}  // namespace
