// The equalizer processor on its worker thread: a rendered file matches the
// engine frame for frame, and gain changes from the host's thread during a
// render land between hops, each hop made with one consistent setting.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "effects/Equalizer.h"
#include "endpoints/WaveFileEndpoints.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"
#include "support/WaveFiles.h"

namespace {

using testsupport::Header;

// Interleaved 16-bit frames through an initialised engine, in blocks, flushed.
std::vector<std::int16_t> RunEngine(CEqualizerEngine& e, const std::vector<std::int16_t>& x, int channels) {
  // One block's room for every channel; y gathers only the frames that each call reports as made.
  std::vector<std::int16_t> y, out(static_cast<size_t>(CEqualizerEngine::kBlock) * channels);
  const long frames = static_cast<long>(x.size()) / channels;
  for (long at = 0; at < frames; at += CEqualizerEngine::kBlock) {
    // The last block is cut to the frames that remain, so the engine never reads past the end of
    // x.
    const int n = static_cast<int>(std::min<long>(CEqualizerEngine::kBlock, frames - at));
    // The count returned, m, need not equal n, since the engine looks ahead; the insert therefore
    // goes by m.
    const int m = e.ProcessBlock(&x[static_cast<size_t>(at) * channels], n, out.data());
    y.insert(y.end(), out.begin(), out.begin() + static_cast<long>(m) * channels);
  }
  // Flushing repeats until a call returns 0. This brings out the frames still held back at the end
  // of the input, without which y would end short of x.
  for (int m; (m = e.FlushBlock(out.data())) > 0;)
    y.insert(y.end(), out.begin(), out.begin() + static_cast<long>(m) * channels);
  return y;
}

// The fixed seed makes runs repeatable. No expected samples are stored: the references are
// computed from the same noise.
std::vector<std::int16_t> Noise(size_t samples, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(-6000, 6000);
  std::vector<std::int16_t> x(samples);
  for (auto& s : x) s = static_cast<std::int16_t>(dist(rng));
  return x;
}

// An ASSERT_ that fails here leaves only this helper; the calling test is marked failed but runs
// on.
void WriteFile(const std::string& path, const WAVEHEADERSTRUCT& hdr, const std::vector<std::int16_t>& x) {
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), CWaveFile::modeWaveCreate));
  ASSERT_TRUE(f.SetHeader(hdr));
  const int frames = static_cast<int>(x.size() / hdr.channels);
  ASSERT_EQ(f.Write(x.data(), frames), frames);
  ASSERT_TRUE(f.Close());
}

// The checks are EXPECT_ because ASSERT_ cannot be used in a function that returns a value.
// GetDataLength counts frames, hence the factor of channels for the buffer.
std::vector<std::int16_t> ReadFile(const std::string& path, int channels) {
  CWaveFile f;
  EXPECT_TRUE(f.Open(path.c_str(), CWaveFile::modeWaveRead));
  std::vector<std::int16_t> y(static_cast<size_t>(f.GetDataLength()) * channels);
  EXPECT_EQ(f.Read(y.data(), f.GetDataLength()), f.GetDataLength());
  return y;
}

// The record stores a band's gain with its sign turned: userDb 9 is kept as −9. The master gain is
// stored as given, and band is an index from 0.
CEqualizerSoundProcessorParams Setting(int band, int userDb, int master) {
  CEqualizerSoundProcessorParams p;
  p.m_nBandValues[band] = static_cast<std::int16_t>(-userDb);
  p.m_nMasterGain = static_cast<std::int16_t>(master);
  return p;
}

TEST(EqualizerProcessor, RenderedFileMatchesTheEngineFrameForFrame) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  const WAVEHEADERSTRUCT hdr = Header(44100, 2, 16);
  const std::vector<std::int16_t> x = Noise(2 * 50000, 5);
  WriteFile(in, hdr, x);
  CEqualizerSoundProcessorParams p = Setting(6, 4, 0);
  // A second band raised by 3 dB, written straight into the record and so already negated.
  p.m_nBandValues[1] = -3;
  CSoundProcessor* proc = CSoundProcessor::BeginThread(RUNTIME_CLASS(CEqualizerSoundProcessor));
  ASSERT_NE(proc, nullptr);
  ASSERT_EQ(RunProcessor(proc, &p, in.c_str(), out.c_str(), nullptr), RUN_COMPLETED);

  CEqualizerEngine mem;
  ASSERT_TRUE(mem.InitWithHeader(hdr, p));
  // The comparison is exact, so the result must not depend on how the feed cuts the stream into
  // blocks.
  EXPECT_EQ(ReadFile(out, 2), RunEngine(mem, x, 2));
}

// The settings differ in two bands and the master gain, so that a stretch of output can be told to
// come from one or the other.
const CEqualizerSoundProcessorParams kA = Setting(3, 9, 0), kB = Setting(8, -12, 4);

TEST(EqualizerProcessor, GainChangesDuringARenderLandBetweenHops) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  const WAVEHEADERSTRUCT hdr = Header(44100, 2, 16);
  const std::vector<std::int16_t> x = Noise(2 * 4 * 44100, 9);
  WriteFile(in, hdr, x);
  CEqualizerEngine ea, eb;
  ASSERT_TRUE(ea.InitWithHeader(hdr, kA));
  ASSERT_TRUE(eb.InitWithHeader(hdr, kB));
  // Two references over the same input, each made with one setting throughout.
  const std::vector<std::int16_t> ya = RunEngine(ea, x, 2), yb = RunEngine(eb, x, 2);

  // The render as RunProcessor makes it, with this thread switching between
  // the two settings as fast as it can until the worker has finished.
  CSoundProcessor* proc = CSoundProcessor::BeginThread(RUNTIME_CLASS(CEqualizerSoundProcessor));
  ASSERT_NE(proc, nullptr);
  CEqualizerSoundProcessorParams a = kA, b = kB;
  // Set before the start, because a hop made with the default gains would match neither reference.
  proc->ParametersChanged(&a);
  int changes = 0;
  {
    CWaveFileFeed feed(in.c_str());
    WAVEHEADERSTRUCT h = feed.GetInFile()->GetHeader(true);
    CWaveFileSink sink(out.c_str(), &h);
    ASSERT_TRUE(feed.Connect(proc) && sink.Connect(proc));
    feed.SetTailZeros(proc->GetTailZeros());
    sink.SetWriteToBlock(1, 0, feed.GetFileSize());
    proc->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    while (!proc->m_bFinished) {
      // Odd counts select b and even ones a, so the first change made while the worker runs is to
      // b.
      proc->ParametersChanged(++changes % 2 ? &b : &a);
      std::this_thread::yield();
    }
    EXPECT_FALSE(proc->m_bFailed);
    // The sink is closed before the file is read back below.
    sink.Close();
  }
  // RunProcessor is not used here, so the test ends the processor itself, once the feed and the
  // sink are gone.
  proc->KillProcessor(true);
  const std::vector<std::int16_t> y = ReadFile(out, 2);
  ASSERT_EQ(y.size(), x.size());

  // Hop h makes output frames h·kHop − L … (h + 1)·kHop − L − 1; each such
  // stretch comes whole from one setting.
  const long L = ea.GetLookAhead(), hop = CZeroPhaseEqualizerBank::kHop, frames = 4 * 44100;
  int fromB = 0;
  // The first stretches may lie wholly or partly before frame 0 and the last may pass the end;
  // both are clamped, and empty ones skipped. With L = 2·hop, for example, the ends −hop and 0 are
  // skipped and the third hop covers frames 0 … hop − 1.
  for (long end = hop - L; end - hop < frames; end += hop) {
    const long from = std::max(0L, end - hop), to = std::min(frames, end);
    if (to <= from) continue;
    SCOPED_TRACE(testing::Message() << "frames " << from << " to " << to);
    // Frame positions are doubled because the samples are interleaved stereo.
    auto same = [&](const std::vector<std::int16_t>& ref) {
      return std::equal(y.begin() + 2 * from, y.begin() + 2 * to, ref.begin() + 2 * from);
    };
    const bool a = same(ya), b = same(yb);
    EXPECT_TRUE(a || b);
    // A stretch equal in both references says nothing about the setting used, so it is not
    // counted.
    fromB += b && !a;
  }
  // Recorded, not checked: how many changes land depends on how the threads are scheduled.
  RecordProperty("hops_with_the_second_setting", fromB);
  RecordProperty("changes", changes);
}

}  // namespace
