// The pieces around the recursion: the parameter record, the processor's
// choice of detector and its bypass, the band-splitting layer, speech
// protection, and the detector's own file mode with its marks files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "DeclickFixtures.h"
#include "base/Utilities.h"
#include "platform/core/File.h"
#include "support/RecordBytes.h"

using namespace dctest;
using testsupport::Load;
using testsupport::Store;

namespace {

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// ---------------------------------------------------------------- record

// 4 + 56 bytes: the detector's settings; the band-split fields are the
// processor's and are not stored. Another length is skipped and leaves the
// record as it was.
TEST(DeClickRecord, StoresTheDetectorSettingsOnly) {
  auto a = CDeClickSoundProcessorParams::ProcessorDefaults();
  a.init.threshold = 4.25f;
  a.init.maxAlarmLength = 77;
  a.init.rangeEnd = -123456;
  a.cutoffHz = 900.0f;
  a.freqSelective = false;
  const auto bytes = Store(a);
  ASSERT_EQ(bytes.size(), 60u);
  EXPECT_EQ(bytes[0], 56);
  EXPECT_EQ(bytes[20 + 4], 0x00);  // threshold 4.25f = 0x40880000, little-endian at offset 20
  EXPECT_EQ(bytes[20 + 7], 0x40);
  CDeClickSoundProcessorParams b;
  Load(b, bytes);
  EXPECT_EQ(std::memcmp(&b.init, &a.init, sizeof a.init), 0);
  EXPECT_EQ(b.cutoffHz, 600.0f);
  EXPECT_TRUE(b.freqSelective);

  std::vector<std::uint8_t> other = {12, 0, 0, 0};
  other.resize(4 + 12, 0xEE);
  other.push_back(0x42);  // what follows the skipped bytes
  CDeClickSoundProcessorParams c = a;
  std::vector<std::uint8_t> held = other;
  CMemFile f(&held);
  CArchive ar(&f, CArchive::load);
  c.SerializeIn(ar);
  EXPECT_TRUE(c == a);
  std::uint8_t next = 0;
  ar >> next;
  EXPECT_EQ(next, 0x42);
}

// == compares the values: not the band monitor, not the stored padding.
TEST(DeClickRecord, ComparesValuesNotPaddingOrMonitor) {
  const auto a = CDeClickSoundProcessorParams::ProcessorDefaults();
  auto b = a;
  b.bandMonitor = 2;
  EXPECT_TRUE(b == a);
  b.cutoffHz = 601.0f;
  EXPECT_FALSE(b == a);
  auto bytes = Store(a);
  bytes[58] = 0xAB;  // the padding
  bytes[59] = 0xCD;
  CDeClickSoundProcessorParams c;
  Load(c, bytes);
  EXPECT_TRUE(c == a);
}

// ---------------------------------------------------------------- processor

TEST(DeClickProcessor, TheFormatChoosesTheDetector) {
  auto* proc = CDeClickSoundProcessor::BeginThread();
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->DetectorKind(), -1);
  EXPECT_NE(proc->SetInputFormat(fwtest::Format(1, 16), false), 0);
  EXPECT_EQ(proc->DetectorKind(), 1);  // KalmanWithoutBlocks
  EXPECT_NE(proc->SetInputFormat(fwtest::Format(2, 16), false), 0);
  EXPECT_EQ(proc->DetectorKind(), 3);  // KalmanStereoWithoutBlocks replaces it
  EXPECT_EQ(proc->SetInputFormat(fwtest::Format(3, 16), false), 0);
  EXPECT_EQ(proc->DetectorKind(), -1);
  EXPECT_EQ(proc->GetTailZeros(), 49152);
  proc->KillProcessor(true);
}

// Bypass moves the settings to neutral (detection, smoothing and postfilter
// off) and back to what they were.
TEST(DeClickProcessor, BypassMovesToNeutralSettingsAndBack) {
  auto* proc = CDeClickSoundProcessor::BeginThread();
  ASSERT_NE(proc, nullptr);
  ASSERT_NE(proc->SetInputFormat(fwtest::Format(1, 16), false), 0);
  auto p = CDeClickSoundProcessorParams::ProcessorDefaults();
  p.init.threshold = 4.0f;
  p.init.smoothing = 0.01f;
  p.init.smoothingOff = 0;
  p.init.postfilterTolerance = 0.3f;
  p.init.postfilterOff = 0;
  EXPECT_EQ(proc->ParametersChanged(&p), 1);
  proc->ByPass(1);
  proc->ByPass(1);  // no change of state
  CDeClickSoundProcessorParams r;
  proc->GetParameters(&r);
  EXPECT_EQ(r.init.detectionOff, 1);
  EXPECT_EQ(r.init.smoothingOff, 1);
  EXPECT_EQ(r.init.postfilterOff, 1);
  EXPECT_EQ(r.init.threshold, 4.0f);
  proc->ByPass(0);
  proc->GetParameters(&r);
  EXPECT_EQ(std::memcmp(&r.init, &p.init, sizeof p.init), 0);
  proc->KillProcessor(true);
}

namespace {
// Takes everything the processor writes.
class CountingSink : public CSink {
 public:
  int OutBufferFull(void* pEvent) override {
    auto* ev = static_cast<SoundProcessorCallbackStruct*>(pEvent);
    const int n = ev->pOutBuffer->GetDataInBuffer();
    ev->pOutBuffer->ReleaseFromFront(n);
    m_nFrames += n;
    return 1;
  }
  std::atomic<long> m_nFrames{0};
};

// Fails once, like a disk that was full for a moment, after 100000 frames.
class FailingSink : public CountingSink {
 public:
  int OutBufferFull(void* pEvent) override {
    if (m_nFrames.load() > 100000 && !m_bFailedOnce.exchange(true))
      throw CFileException(CFileException::diskFull, 28, "out.wav");
    return CountingSink::OutBufferFull(pEvent);
  }
  std::atomic<bool> m_bFailedOnce{false};
};
}  // namespace

// Stopping the processor in the middle of an endless input ends the
// detector's run by its stop exception, without any message, and the
// detector is gone. While it runs, a change of the band split is refused.
TEST(DeClickProcessor, StoppingMidRunShowsNoMessage) {
  testsupport::MessageCapture messages;
  for (const int channels : {1, 2}) {
    auto* proc = CDeClickSoundProcessor::BeginThread();
    fwtest::CGeneratorFeed feed(fwtest::Format(channels, 16), 1 << 30);
    CountingSink sink;
    ASSERT_TRUE(feed.Connect(proc) && sink.Connect(proc));
    auto p = Defaults(true);
    proc->ParametersChanged(&p);
    proc->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    ASSERT_TRUE(fwtest::WaitFor([&] { return sink.m_nFrames.load() > 100000; }));
    // During the run the band split stays as it started; other settings may change.
    auto other = p;
    other.init.threshold = 6.0f;
    EXPECT_EQ(proc->CanChangeParameters(&other), 1);
    other.freqSelective = false;
    EXPECT_EQ(proc->CanChangeParameters(&other), 0);
    proc->BreakProcessing();
    ASSERT_TRUE(fwtest::WaitFor([&] { return proc->m_bFinished.load() != 0; }));
    EXPECT_EQ(proc->DetectorKind(), -1);
    proc->KillProcessor(true);
  }
  EXPECT_EQ(messages.Count(), 0u);
}

// A sink that fails in the middle of the detector's run fails the run (it is
// no stop), and the detector is gone all the same.
TEST(DeClickProcessor, AFailingSinkFailsTheRun) {
  auto* proc = CDeClickSoundProcessor::BeginThread();
  fwtest::CGeneratorFeed feed(fwtest::Format(1, 16), 1 << 30);
  FailingSink sink;
  ASSERT_TRUE(feed.Connect(proc) && sink.Connect(proc));
  auto p = Defaults(true);
  proc->ParametersChanged(&p);
  proc->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  ASSERT_TRUE(fwtest::WaitFor([&] { return proc->m_bFinished.load() != 0; }));
  EXPECT_TRUE(sink.m_bFailedOnce.load());
  EXPECT_EQ(proc->m_bFailed.load(), 1);
  EXPECT_EQ(proc->DetectorKind(), -1);
  proc->KillProcessor(true);
}

// ---------------------------------------------------------------- band layer

// The input's high band alone and its low band alone add up to the input;
// material wholly below the cutoff comes out as it went in, whatever the
// detector does with the (empty) high band.
TEST(DeClickBands, MonitorsSplitTheInputAndLowMaterialPasses) {
  const int frames = 60000;
  auto in = CleanSignal(frames, 41);
  AddClicks(in, 2000, 42);
  auto p = Defaults(true);
  p.bandMonitor = 1;
  const auto high = Render(in, 1, p);
  p.bandMonitor = 2;
  const auto low = Render(in, 1, p);
  ASSERT_EQ(high.size(), in.size());
  ASSERT_EQ(low.size(), in.size());
  int off = 0;
  for (size_t i = 0; i < in.size(); ++i) off += high[i] + low[i] != in[i];
  EXPECT_EQ(off, 0);

  // Faded in and out: a step at either end of the file is broadband.
  std::vector<short> lowOnly(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double fade = std::min({1.0, i / 2000.0, (frames - 1 - i) / 2000.0});
    lowOnly[static_cast<size_t>(i)] =
        static_cast<short>(std::lround(fade * (6000 * std::sin(2 * M_PI * 110 * i / 44100.0) +
                                               3000 * std::sin(2 * M_PI * 230 * i / 44100.0 + 1))));
  }
  const auto out = Render(lowOnly, 1, Defaults(true));
  ASSERT_EQ(out.size(), lowOnly.size());
  int worst = 0;
  size_t where = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (std::abs(out[i] - lowOnly[i]) > worst) worst = std::abs(out[i] - lowOnly[i]), where = i;
  EXPECT_LE(worst, 2) << "at " << where;
}

// A repair in the high band changes the output by the high-pass of its
// correction: the repaired samples and, through the low-pass's 2001 taps, at
// most 1000 frames on either side, where the click's low band is kept (about
// 2·600/44100 of its size at the click). Farther away the output is the
// input. On a 440 Hz tone with a click every 4410 samples every click is
// repaired; the other repairs (about 3 per click) are the detector's alarms on
// the tone's high band, a few LSB of filter leakage and 16-bit steps, and on
// the filter's ringing just after a click.
TEST(DeClickBands, RepairsReachNoFartherThanTheFilters) {
  const int frames = 3 * 44100;
  std::vector<short> clean(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    clean[static_cast<size_t>(i)] =
        static_cast<short>(std::lround(8000 * std::sin(2 * M_PI * 440 * i / 44100.0)));
  auto dirty = clean;
  std::vector<int> clicks;
  for (int at = 1000; at < frames; at += 4410) clicks.push_back(at), dirty[static_cast<size_t>(at)] = 30000;
  std::vector<KalmanRepair> repairs;
  const auto out = Render(dirty, 1, Defaults(true), false, &repairs);
  ASSERT_EQ(out.size(), dirty.size());
  for (const int at : clicks) {
    EXPECT_TRUE(Covered(repairs, at, 1)) << at;
    const int left = std::abs(out[static_cast<size_t>(at)] - clean[static_cast<size_t>(at)]);
    EXPECT_LE(left, 0.04 * std::abs(dirty[static_cast<size_t>(at)] - clean[static_cast<size_t>(at)])) << at;
  }
  std::vector<bool> reach(static_cast<size_t>(frames), false);
  for (const KalmanRepair& r : repairs)
    for (std::int64_t i = std::max<std::int64_t>(0, r.frame - 1000);
         i < std::min<std::int64_t>(frames, r.frame + r.length + 1000); ++i)
      reach[static_cast<size_t>(i)] = true;
  int far = 0, changed = 0, worst = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (reach[i]) continue;
    ++far;
    changed += out[i] != dirty[i];
    worst = std::max(worst, std::abs(out[i] - dirty[i]));
  }
  std::printf("split, 440 Hz tone with %zu clicks: %zu repairs, %d samples beyond their reach, %d changed\n",
              clicks.size(), repairs.size(), far, changed);
  EXPECT_GT(far, 5000);
  EXPECT_LE(worst, 1);  // a rounding flip of the 16-bit band
  EXPECT_LE(changed, far / 200);
}

// A cutoff change reaches the output filter at the frame at which it reached
// the input filter, so with nothing repaired the recombined output is still
// the input, bit for bit. (Re-tuning both at once, 20 to 45 thousand samples
// apart in the stream, cancels or doubles the band between the cutoffs.)
TEST(DeClickBands, LiveCutoffChangeKeepsTheRecombinationExact) {
  // Output from the first block, and output only from the fourth (the
  // output filter gets its first frames after the first change).
  for (const int firstOutput : {0, 3}) {
    CKalmanBandLayer layer;
    layer.Reset(1);
    const auto in = CleanSignal(200000, 43);
    std::vector<short> out;
    const int block = 16384;
    float cutoff = 600.0f;
    for (int at = 0, i = 0; at < static_cast<int>(in.size()); at += block, ++i) {
      if (i == 1) cutoff = 1500.0f;
      if (i == 7) cutoff = 300.0f;
      const int n = std::min(block, static_cast<int>(in.size()) - at);
      const bool last = at + n >= static_cast<int>(in.size());
      layer.FeedInput(in.data() + at, n, last, 44100, cutoff);
      if (i < firstOutput && !last) continue;
      // The detector's stand-in passes the high band through unchanged.
      const size_t ready = layer.m_wb4.Size();
      std::vector<short> high(layer.m_wb4.Front(), layer.m_wb4.Front() + ready);
      layer.m_wb4.Drop(ready);
      layer.FeedOutput(high.data(), static_cast<int>(high.size()), last);
      out.insert(out.end(), layer.m_wb10.Front(), layer.m_wb10.Front() + layer.m_wb10.Size());
      layer.m_wb10.Drop(layer.m_wb10.Size());
    }
    ASSERT_EQ(out.size(), in.size()) << firstOutput;
    size_t differ = 0;
    for (size_t i = 0; i < out.size(); ++i) differ += out[i] != in[i];
    EXPECT_EQ(differ, 0u) << firstOutput;
  }
}

// ---------------------------------------------------------------- speech

struct TrainCase {
  const char* name;
  int spacing;
  bool alternate;
  short mode;
  bool protectedTrain;  // the train passes (speech protection)
};

class DeClickSpeech : public ::testing::TestWithParam<TrainCase> {};

// Impulses of 7.5 noise deviations at a pitch-like spacing with the same
// polarity pass in the Speech and music mode (the threshold there is 10);
// other trains, and every train in Music mode, are repaired.
TEST_P(DeClickSpeech, PeriodicSamePolarityPulsesPass) {
  const TrainCase c = GetParam();
  auto in = Noise(60000, 51, 200.0);
  std::vector<int> at;
  for (int i = 8000, k = 0; i < 50000; i += c.spacing, ++k) {
    at.push_back(i);
    in[static_cast<size_t>(i)] =
        static_cast<short>(in[static_cast<size_t>(i)] + ((c.alternate && (k & 1)) ? -1500 : 1500));
  }
  auto p = Defaults(false);
  p.init.speechMode = c.mode;
  std::vector<KalmanRepair> repairs;
  ASSERT_EQ(Render(in, 1, p, false, &repairs).size(), in.size());
  int repaired = 0;
  for (int a : at) repaired += Covered(repairs, a, 1);
  const double share = static_cast<double>(repaired) / static_cast<double>(at.size());
  if (c.protectedTrain)
    EXPECT_LE(share, 0.1) << c.name;
  else
    EXPECT_GE(share, 0.9) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Trains, DeClickSpeech,
                         ::testing::Values(TrainCase{"Every100Speech", 100, false, 1, true},
                                           TrainCase{"Every100Music", 100, false, 0, false},
                                           TrainCase{"Every150Speech", 150, false, 1, true},
                                           TrainCase{"AlternatingEvery160Speech", 160, true, 1, false},
                                           TrainCase{"Every350Speech", 350, false, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- file mode

class DeClickFileMode : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string In() const { return dir.File("in.wav"); }
  std::string Out() const { return dir.File("out.wav"); }
  std::string Marks() const { return dir.File("marks.res"); }
};

// Run on its own with file names, the detector writes the whole file (the
// unprocessed tail copied), one marks byte per sample with 2 where it
// replaced a sample, and its report.
TEST_F(DeClickFileMode, WritesOutputMarksAndReport) {
  testsupport::MessageCapture messages;
  const auto clean = ArSignal(60000, 61, 2000.0);
  auto dirty = clean;
  const auto clicks = AddClicks(dirty, 3000, 62, 5000);
  fwtest::WriteWave16(In(), 1, dirty);
  auto p = Defaults(false);
  KALMANOUTSTRUCT result{};
  KalmanWithoutBlocks k;
  EXPECT_EQ(k.Process(&p, &result, In().c_str(), Out().c_str(), Marks().c_str()), 0);
  const auto out = fwtest::ReadWave(Out()).Samples16();
  ASSERT_EQ(out.size(), dirty.size());
  const auto marks = ReadBytes(Marks());
  ASSERT_EQ(marks.size(), dirty.size());
  int found = 0;
  for (const Click& c : clicks) found += (marks[static_cast<size_t>(c.at)] & 2) != 0;
  EXPECT_GE(found, static_cast<int>(0.95 * clicks.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == dirty[i]) continue;
    EXPECT_NE(marks[i] & 2, 0) << i;
  }
  EXPECT_GT(SnrDb(clean, out), SnrDb(clean, dirty) + 10.0);
  EXPECT_GE(result.interventions, clicks.size() * 9 / 10);
  EXPECT_EQ(result.interrupted, 0u);
  EXPECT_TRUE(messages.Contains("Processing completed succesfully."));
  EXPECT_TRUE(messages.Contains("Number of interventions: " + std::to_string(result.interventions) + "."));
}

// Without a progress function a run reports to its thread's progress
// window, in rising fractions, and stops when the window says so; the
// report then says it was interrupted. Mono and stereo.
TEST_F(DeClickFileMode, TheProgressWindowShowsTheRunAndStopsIt) {
  for (const int channels : {1, 2}) {
    testsupport::MessageCapture messages;
    fwtest::WriteWave16(In(), channels, ArSignal(120000 * channels, 65, 2000.0));
    std::vector<double> seen;
    const ProgressWindow old = SetThreadProgressWindow([&seen](double f) {
      seen.push_back(f);
      return f >= 0.5 ? 1 : 0;
    });
    auto p = Defaults(false);
    KALMANOUTSTRUCT result{};
    std::unique_ptr<CKalmanFilter> k;
    if (channels == 1)
      k = std::make_unique<Kalman>();
    else
      k = std::make_unique<KalmanStereo>();
    EXPECT_EQ(k->Process(&p, &result, In().c_str(), Out().c_str(), Marks().c_str()), -1) << channels;
    SetThreadProgressWindow(old);
    EXPECT_EQ(result.interrupted, 1u) << channels;
    ASSERT_GE(seen.size(), 3u) << channels;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end() - 1)) << channels;  // the last is the end's
    EXPECT_GE(*(seen.end() - 2), 0.5) << channels;
    EXPECT_LT(*(seen.end() - 2), 0.6) << channels;
    EXPECT_TRUE(messages.Contains("Processing interrupted by user.")) << channels;
    // Without a window the same run completes.
    EXPECT_EQ(k->Process(&p, &result, In().c_str(), Out().c_str(), Marks().c_str()), 0) << channels;
    EXPECT_EQ(result.interrupted, 0u) << channels;
  }
}

// With a marks file present (and marks not ignored) the marks say what is
// replaced: marked clicks are repaired, unmarked ones stay, nothing else
// changes.
TEST_F(DeClickFileMode, AMarksFileSaysWhatIsReplaced) {
  const auto clean = ArSignal(60000, 63, 2000.0);
  auto dirty = clean;
  const auto clicks = AddClicks(dirty, 3000, 64, 5000);
  fwtest::WriteWave16(In(), 1, dirty);
  std::vector<unsigned char> marks(dirty.size(), 0);
  for (size_t i = 0; i < clicks.size(); i += 2)
    for (int k = 0; k < clicks[i].length; ++k) marks[static_cast<size_t>(clicks[i].at + k)] = 2;
  WriteBytes(Marks(), marks);
  auto p = Defaults(false);
  p.init.ignoreMarks = 0;
  KalmanWithoutBlocks k;
  k.SetProgressFunction([](double) { return 0; });  // no report
  ASSERT_EQ(k.Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str()), 0);
  const auto out = fwtest::ReadWave(Out()).Samples16();
  ASSERT_EQ(out.size(), dirty.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == dirty[i]) continue;
    EXPECT_EQ(marks[i], 2) << i;
  }
  for (size_t i = 0; i < clicks.size(); ++i) {
    const auto at = static_cast<size_t>(clicks[i].at);
    if (i % 2 == 0)
      EXPECT_LT(std::abs(out[at] - clean[at]), std::abs(dirty[at] - clean[at]) / 2 + 50) << at;
    else
      EXPECT_EQ(out[at], dirty[at]) << at;
  }
  EXPECT_TRUE(ReadBytes(Marks()) == marks);  // read, not rewritten
}

// Stereo marks: a click in the left channel sets bit 2 and leaves bit 8
// clear, one in the right the other way round.
TEST_F(DeClickFileMode, StereoMarksNameTheChannel) {
  auto left = ArSignal(50000, 65, 2000.0), right = ArSignal(50000, 66, 2000.0);
  left[10000] = static_cast<short>(left[10000] + 15000);
  right[20000] = static_cast<short>(right[20000] - 15000);
  fwtest::WriteWave16(In(), 2, Interleave(left, right));
  auto p = Defaults(false);
  KalmanStereoWithoutBlocks k;
  k.SetProgressFunction([](double) { return 0; });
  ASSERT_EQ(k.Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str()), 0);
  EXPECT_EQ(fwtest::ReadWave(Out()).Samples16().size(), 2 * left.size());
  const auto marks = ReadBytes(Marks());
  ASSERT_EQ(marks.size(), left.size());
  EXPECT_EQ(marks[10000] & 0x0A, 0x02);
  EXPECT_EQ(marks[20000] & 0x0A, 0x08);
}

// An input shorter than the look-ahead is not processed: message 20012, no
// report, an empty output; mono and stereo.
TEST_F(DeClickFileMode, AnInputShorterThanTheLookAheadIsRefused) {
  for (const int channels : {1, 2}) {
    testsupport::MessageCapture messages;
    fwtest::WriteWave16(In(), channels, ArSignal(2046 * channels, 67));
    auto p = Defaults(false);
    std::unique_ptr<CKalmanFilter> k;
    if (channels == 1)
      k = std::make_unique<KalmanWithoutBlocks>();
    else
      k = std::make_unique<KalmanStereoWithoutBlocks>();
    k->Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str());
    EXPECT_TRUE(messages.Contains("too short")) << channels;
    EXPECT_FALSE(messages.Contains("Processing")) << channels;
    EXPECT_EQ(fwtest::ReadWave(Out()).Frames(), 0) << channels;
  }
}

// A range: the run starts 7000 samples before it (a seek before the first
// read, split on or off) and writes exactly the range; with detection off
// that is the input's range, sample for sample.
TEST_F(DeClickFileMode, ARangeWritesExactlyTheRange) {
  const auto in = ArSignal(80000, 68, 3000.0);
  fwtest::WriteWave16(In(), 1, in);
  for (const bool split : {false, true}) {
    auto p = Defaults(split);
    p.init.useRange = 1;
    p.init.rangeStart = 20000;
    p.init.rangeEnd = -50000;  // the absolute value is used
    p.init.detectionOff = 1;
    KalmanWithoutBlocks k;
    k.SetProgressFunction([](double) { return 0; });
    ASSERT_EQ(k.Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str()), 0);
    const auto out = fwtest::ReadWave(Out()).Samples16();
    int firstBad = -1;
    for (size_t i = 0; i < out.size(); ++i)
      if (firstBad < 0 && out[i] != in[20000 + i]) firstBad = static_cast<int>(i);
    EXPECT_TRUE(out == std::vector<short>(in.begin() + 20000, in.begin() + 50000))
        << firstBad << " split " << split << ", " << out.size() << " samples";
  }
}

// Monitor's findings on a marks file: 1 a replace run longer than the
// limit, 2 a synthesis run longer than 1500, 4 two synthesis runs less than
// 1500 apart, 8 no synthesis run at all.
TEST_F(DeClickFileMode, MonitorChecksAMarksFile) {
  struct Run {
    int at, length;
    unsigned char mark;
  };
  const struct {
    std::vector<Run> runs;
    int expected;
  } cases[] = {
      {{{1000, 40, 2}}, 8},
      {{{1000, 60, 2}}, 1 | 8},
      {{{1000, 100, 4}, {5000, 100, 4}}, 0},
      {{{1000, 1600, 4}}, 2},
      {{{1000, 100, 4}, {2000, 100, 4}}, 4},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> marks(20000, 0);
    for (const Run& r : c.runs)
      for (int k = 0; k < r.length; ++k) marks[static_cast<size_t>(r.at + k)] = r.mark;
    WriteBytes(Marks(), marks);
    KalmanWithoutBlocks k;
    EXPECT_EQ(k.Monitor(-1, -1, 0, Marks().c_str(), 50), c.expected) << c.runs.size() << " runs";
  }
  // A stereo file: each channel's bits, runs of one channel not joined to
  // the other's.
  const struct {
    std::vector<Run> runs;
    int expected;
  } stereo[] = {
      {{{1000, 60, 0x08}}, 1 | 8}, {{{1000, 30, 0x02}, {1030, 30, 0x08}}, 8},
      {{{1000, 100, 0x10}}, 0},    {{{1000, 100, 0x04}, {2000, 100, 0x10}}, 0},
      {{{1000, 1600, 0x10}}, 2},
  };
  for (const auto& c : stereo) {
    std::vector<unsigned char> marks(20000, 0);
    for (const Run& r : c.runs)
      for (int k = 0; k < r.length; ++k) marks[static_cast<size_t>(r.at + k)] |= r.mark;
    WriteBytes(Marks(), marks);
    KalmanStereoWithoutBlocks k;
    EXPECT_EQ(k.Monitor(-1, -1, 0, Marks().c_str(), 50), c.expected)
        << "stereo, " << c.runs.size() << " runs";
  }
  testsupport::MessageCapture messages;
  KalmanWithoutBlocks k;
  k.Monitor(-1, -1, 0, dir.File("none.res").c_str(), 50);
  EXPECT_EQ(messages.Count(), 1u);
  KalmanStereo pair;
  pair.Monitor(-1, -1, 0, dir.File("none.res").c_str(), 50);
  EXPECT_EQ(messages.Count(), 2u);
}

// With the postfilter on, the second output (the output's name with "raw"
// after its last dot) holds the signal before the postfilter: with
// detection off, the input itself.
TEST_F(DeClickFileMode, TheSecondOutputHoldsTheSignalBeforeThePostfilter) {
  const auto in = ArSignal(30000, 69, 3000.0);
  fwtest::WriteWave16(In(), 1, in);
  auto p = Defaults(false);
  p.init.detectionOff = 1;
  p.init.postfilterTolerance = 0.4f;
  p.init.postfilterOff = 0;
  p.init.secondOutput = 1;
  KalmanWithoutBlocks k;
  k.SetProgressFunction([](double) { return 0; });
  ASSERT_EQ(k.Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str()), 0);
  const auto second = fwtest::ReadWave(dir.File("out.raw")).Samples16();
  const auto out = fwtest::ReadWave(Out()).Samples16();
  ASSERT_EQ(out.size(), in.size());
  EXPECT_FALSE(out == in);
  ASSERT_GE(second.size(), in.size() - 2051);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), in.begin()));
}

// A periodic signal (periods 100 and 50) with a little noise.
std::vector<short> PeriodicSignal(int frames) {
  std::vector<short> clean(static_cast<size_t>(frames));
  const auto noise = Noise(frames, 91, 30.0);
  for (int i = 0; i < frames; ++i)
    clean[static_cast<size_t>(i)] = static_cast<short>(
        std::lround(5000 * std::sin(2 * M_PI * i / 100.0) + 2000 * std::sin(2 * M_PI * i / 50.0 + 0.5)) +
        noise[static_cast<size_t>(i)]);
  return clean;
}

// Long-gap synthesis (Kalman, marks with bit 0x04): a stretch of more than
// 15 marked samples is rebuilt pitch-synchronously, forward from the signal
// before it, backward from the signal after it; 15 marked samples are left
// to the replace marks (none here), so they pass unchanged.
TEST_F(DeClickFileMode, LongMarkedStretchesAreSynthesised) {
  const int frames = 40000;
  const auto clean = PeriodicSignal(frames);
  struct Case {
    short mode;
    int length;
    bool synthesised;
  } cases[] = {{0, 15, false}, {0, 16, true}, {0, 300, true}, {1, 15, false}, {1, 16, true}, {1, 300, true}};
  for (const Case& c : cases) {
    auto dirty = clean;
    const auto damage = Noise(c.length, 92, 6000.0);
    for (int k = 0; k < c.length; ++k)
      dirty[static_cast<size_t>(20000 + k)] =
          static_cast<short>(dirty[static_cast<size_t>(20000 + k)] + damage[static_cast<size_t>(k)]);
    fwtest::WriteWave16(In(), 1, dirty);
    std::vector<unsigned char> marks(frames, 0);
    for (int k = 0; k < c.length; ++k) marks[static_cast<size_t>(20000 + k)] = 0x04;
    WriteBytes(Marks(), marks);
    auto p = Defaults(false);
    p.init.ignoreMarks = 0;
    p.init.synthesisMode = c.mode;
    Kalman k;
    k.SetProgressFunction([](double) { return 0; });
    ASSERT_EQ(k.Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str()), 0);
    const auto out = fwtest::ReadWave(Out()).Samples16();
    ASSERT_EQ(out.size(), dirty.size());
    int changedOutside = 0;
    double e0 = 0, e1 = 0, sig = 0;
    for (int i = 0; i < frames; ++i) {
      const auto at = static_cast<size_t>(i);
      if (i >= 20000 && i < 20000 + c.length) {
        e0 += std::pow(dirty[at] - clean[at], 2.0);
        e1 += std::pow(out[at] - clean[at], 2.0);
        sig += std::pow(clean[at], 2.0);
      } else if (i < 20000 - 10 || i > 20000 + c.length + 60) {
        changedOutside += out[at] != dirty[at];
      }
    }
    EXPECT_EQ(changedOutside, 0) << c.mode << " " << c.length;
    if (c.synthesised) {
      EXPECT_LT(e1, e0 / 10) << c.mode << " " << c.length;
      EXPECT_GT(10 * std::log10(sig / e1), 15.0) << c.mode << " " << c.length;
    } else {
      EXPECT_EQ(e1, e0) << c.mode << " " << c.length;
    }
  }
}

// Backward synthesis copies from after the block, forward from before it: on
// a stationary signal the two agree; with unmarked damage shortly before the
// block only the forward copy takes it in.
TEST_F(DeClickFileMode, BackwardSynthesisCopiesFromAfterTheBlock) {
  const int frames = 40000, at = 20000, length = 300;
  const auto clean = PeriodicSignal(frames);
  for (const bool burstBefore : {false, true}) {
    auto dirty = clean;
    const auto damage = Noise(length, 93, 6000.0);
    for (int k = 0; k < length; ++k) dirty[static_cast<size_t>(at + k)] += damage[static_cast<size_t>(k)];
    if (burstBefore)  // the period before the source of the forward copy
      for (int k = at - 380; k < at - 300; ++k)
        dirty[static_cast<size_t>(k)] += damage[static_cast<size_t>(k % length)];
    fwtest::WriteWave16(In(), 1, dirty);
    std::vector<unsigned char> marks(frames, 0);
    std::fill(marks.begin() + at, marks.begin() + at + length, 0x04);
    WriteBytes(Marks(), marks);
    double snr[2];
    std::vector<short> outs[2];
    for (const short mode : {0, 1}) {
      auto p = Defaults(false);
      p.init.ignoreMarks = 0;
      p.init.synthesisMode = mode;
      Kalman k;
      k.SetProgressFunction([](double) { return 0; });
      ASSERT_EQ(k.Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str()), 0);
      outs[mode] = fwtest::ReadWave(Out()).Samples16();
      ASSERT_EQ(outs[mode].size(), clean.size());
      double sig = 0, err = 0;
      for (int i = at; i < at + length; ++i) {
        sig += std::pow(clean[static_cast<size_t>(i)], 2.0);
        err += std::pow(outs[mode][static_cast<size_t>(i)] - clean[static_cast<size_t>(i)], 2.0);
      }
      snr[mode] = 10 * std::log10(sig / err);
    }
    EXPECT_GT(snr[1], 20.0) << burstBefore;
    if (burstBefore) {
      EXPECT_LT(snr[0], snr[1] - 10.0);
    } else {
      EXPECT_GT(snr[0], 20.0);
      double diff = 0, sig = 0;
      for (int i = at; i < at + length; ++i) {
        diff += std::pow(outs[0][static_cast<size_t>(i)] - outs[1][static_cast<size_t>(i)], 2.0);
        sig += std::pow(clean[static_cast<size_t>(i)], 2.0);
      }
      EXPECT_GT(10 * std::log10(sig / diff), 17.0);
    }
  }
}

// A stereo pair synthesises each channel's own long stretch (0x04 left, 0x10
// right) and leaves the other channel's alone, forward and backward.
TEST_F(DeClickFileMode, StereoChannelsSynthesiseTheirOwnStretches) {
  const int frames = 40000, length = 200;
  const auto clean = PeriodicSignal(frames);
  auto left = clean, right = clean;
  const auto damage = Noise(length, 94, 6000.0);
  for (int k = 0; k < length; ++k) {
    for (auto* ch : {&left, &right}) {
      (*ch)[static_cast<size_t>(15000 + k)] += damage[static_cast<size_t>(k)];
      (*ch)[static_cast<size_t>(25000 + k)] += damage[static_cast<size_t>(k)];
    }
  }
  fwtest::WriteWave16(In(), 2, Interleave(left, right));
  std::vector<unsigned char> marks(frames, 0);
  std::fill(marks.begin() + 15000, marks.begin() + 15000 + length, 0x04);
  std::fill(marks.begin() + 25000, marks.begin() + 25000 + length, 0x10);
  WriteBytes(Marks(), marks);
  for (const short mode : {0, 1}) {
    auto p = Defaults(false);
    p.init.ignoreMarks = 0;
    p.init.synthesisMode = mode;
    KalmanStereo k;
    k.SetProgressFunction([](double) { return 0; });
    ASSERT_EQ(k.Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str()), 0);
    const auto out = fwtest::ReadWave(Out()).Samples16();
    ASSERT_EQ(out.size(), 2 * clean.size());
    const std::vector<short>* dirty[2] = {&left, &right};
    for (int c = 0; c < 2; ++c) {
      const auto o = Channel(out, c);
      const int mine = c == 0 ? 15000 : 25000, other = c == 0 ? 25000 : 15000;
      double sig = 0, err = 0;
      for (int i = mine; i < mine + length; ++i) {
        sig += std::pow(clean[static_cast<size_t>(i)], 2.0);
        err += std::pow(o[static_cast<size_t>(i)] - clean[static_cast<size_t>(i)], 2.0);
      }
      EXPECT_GT(10 * std::log10(sig / err), 15.0) << "mode " << mode << " channel " << c;
      EXPECT_TRUE(std::equal(o.begin() + other, o.begin() + other + length, dirty[c]->begin() + other))
          << "mode " << mode << " channel " << c;
    }
  }
  // Without long-gap synthesis (the processor's stereo detector) both pass.
  KalmanStereoWithoutBlocks fast;
  auto p = Defaults(false);
  p.init.ignoreMarks = 0;
  fast.SetProgressFunction([](double) { return 0; });
  ASSERT_EQ(fast.Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str()), 0);
  EXPECT_TRUE(fwtest::ReadWave(Out()).Samples16() == Interleave(left, right));
}

// Block mode (a marks file and a range): the start moves back until the 100
// marks from it on hold no long stretch, the pre-roll growing with it, and
// the range goes to the output's block file; the output itself is not
// touched. The marks are read from the run's start, so a marked click inside
// the range is repaired where it is.
TEST_F(DeClickFileMode, BlockModeStartsOutsideALongStretch) {
  const int frames = 60000;
  const auto clean = ArSignal(frames, 95, 2000.0);
  struct Case {
    int stretchAt;  // a long stretch near the start offset 13000
    long expectedStart;
  } cases[] = {{12950, 12850}, {12000, 13000}, {13050, 12950}};
  for (const Case& c : cases) {
    auto dirty = clean;
    dirty[25000] = static_cast<short>(dirty[25000] + 15000);
    fwtest::WriteWave16(In(), 1, dirty);
    std::vector<unsigned char> marks(frames, 0);
    std::fill(marks.begin() + c.stretchAt, marks.begin() + c.stretchAt + 300, 0x04);
    marks[25000] = 0x02;
    WriteBytes(Marks(), marks);
    std::remove(Out().c_str());
    auto p = Defaults(false);
    p.init.ignoreMarks = 0;
    p.init.useRange = 1;
    p.init.rangeStart = 20000;
    p.init.rangeEnd = 30000;
    Kalman k;
    k.SetProgressFunction([](double) { return 0; });
    ASSERT_EQ(k.Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str()), 0);
    EXPECT_TRUE(k.WasBlockMode());
    EXPECT_EQ(k.GetStartOffset(), c.expectedStart) << c.stretchAt;
    EXPECT_FALSE(FileExists(Out().c_str()));
    const auto block = fwtest::ReadWave(dir.File("out_block.wav")).Samples16();
    ASSERT_EQ(block.size(), 10000u) << c.stretchAt;
    EXPECT_LT(std::abs(block[5000] - clean[25000]), 2000) << c.stretchAt;
    int changed = 0;
    for (int i = 0; i < 10000; ++i) changed += i != 5000 && block[static_cast<size_t>(i)] != dirty[20000 + i];
    EXPECT_EQ(changed, 0) << c.stretchAt;
  }
  // A stereo pair reads the same frames: the right channel's stretch moves
  // the pair's start.
  {
    fwtest::WriteWave16(In(), 2, Interleave(clean, clean));
    std::vector<unsigned char> marks(frames, 0);
    std::fill(marks.begin() + 12950, marks.begin() + 13250, 0x10);
    WriteBytes(Marks(), marks);
    auto p = Defaults(false);
    p.init.ignoreMarks = 0;
    p.init.useRange = 1;
    p.init.rangeStart = 20000;
    p.init.rangeEnd = 30000;
    KalmanStereo k;
    k.SetProgressFunction([](double) { return 0; });
    ASSERT_EQ(k.Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str()), 0);
    EXPECT_EQ(k.Channel(0)->GetStartOffset(), 12850);
    EXPECT_EQ(k.Channel(1)->GetStartOffset(), 12850);
    const auto block = fwtest::ReadWave(dir.File("out_block.wav")).Samples16();
    const auto expected = Interleave(clean, clean);
    EXPECT_TRUE(block == std::vector<short>(expected.begin() + 40000, expected.begin() + 60000));
  }
  EXPECT_EQ(Kalman::BlockOutputName("a/b.c/out.wav"), "a/b.c/out_block.wav");
  EXPECT_EQ(Kalman::BlockOutputName("a.d/out"), "a.d/out_block");
}

// Replace marks inside the first 2047 samples (the look-ahead block) count
// once the warm-up is over, like every later one.
TEST_F(DeClickFileMode, MarksInTheLookAheadBlockAreObeyed) {
  const auto clean = ArSignal(20000, 96, 2000.0);
  auto dirty = clean;
  dirty[1500] = static_cast<short>(dirty[1500] + 15000);
  fwtest::WriteWave16(In(), 1, dirty);
  std::vector<unsigned char> marks(dirty.size(), 0);
  marks[1500] = 0x02;
  WriteBytes(Marks(), marks);
  auto p = Defaults(false);
  p.init.ignoreMarks = 0;
  KalmanWithoutBlocks k;
  k.SetProgressFunction([](double) { return 0; });
  ASSERT_EQ(k.Process(&p, nullptr, In().c_str(), Out().c_str(), Marks().c_str()), 0);
  const auto out = fwtest::ReadWave(Out()).Samples16();
  ASSERT_EQ(out.size(), dirty.size());
  EXPECT_LT(std::abs(out[1500] - clean[1500]), 2000);
}
