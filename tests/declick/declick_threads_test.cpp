// Live changes of a running declicker from the host's thread: parameter
// changes and bypass while the worker runs the detector and while it
// destroys it at the end of the run.
#include <gtest/gtest.h>

#include <thread>

#include "DeclickFixtures.h"
#include "endpoints/WaveFileEndpoints.h"

using namespace dctest;

namespace {

// Renders in.wav into out.wav as RunProcessor does, calling change(i) on
// this thread as fast as it can until the worker has finished; returns the
// number of changes made.
template <typename Change>
int RenderWhileChanging(CDeClickSoundProcessor* proc, const std::string& in, const std::string& out,
                        Change change) {
  int changes = 0;
  CWaveFileFeed feed(in.c_str());
  WAVEHEADERSTRUCT h = feed.GetInFile()->GetHeader(true);
  CWaveFileSink sink(out.c_str(), &h);
  EXPECT_TRUE(feed.Connect(proc) && sink.Connect(proc));
  feed.SetTailZeros(proc->GetTailZeros());
  sink.SetWriteToBlock(1, 0, feed.GetFileSize());
  proc->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  while (!proc->m_bFinished) {
    change(changes++);
    std::this_thread::yield();
  }
  // The detector is gone now; changes must not reach it.
  for (int i = 0; i < 100; ++i) change(changes++);
  EXPECT_FALSE(proc->m_bFailed);
  sink.Close();
  return changes;
}

}  // namespace

// Threshold, cutoff, split, monitor and bypass changing during the run: the
// run completes and keeps every frame, mono and stereo.
TEST(DeClickLive, ChangesAndBypassDuringTheRun) {
  for (const int channels : {1, 2}) {
    testsupport::TempDir dir;
    const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
    auto x = CleanSignal(3 * 44100 * channels);
    AddClicks(x, 2000);
    fwtest::WriteWave16(in, channels, x);
    auto* proc = CDeClickSoundProcessor::BeginThread();
    ASSERT_NE(proc, nullptr);
    auto a = Defaults(true), b = Defaults(true);
    b.init.threshold = 5.0f;
    b.cutoffHz = 1200.0f;
    b.init.speechMode = 1;
    proc->ParametersChanged(&a);
    const int changes = RenderWhileChanging(proc, in, out, [&](int i) {
      switch (i % 4) {
        case 0:
          proc->ParametersChanged(&b);
          break;
        case 1:
          proc->ByPass(1);
          break;
        case 2:
          proc->ByPass(0);
          break;
        default:
          proc->ParametersChanged(&a);
      }
    });
    proc->KillProcessor(true);
    EXPECT_GT(changes, 100);
    EXPECT_EQ(fwtest::ReadWave(out).Samples16().size(), x.size()) << channels << " channels";
  }
}

// Bypass switched on before the run keeps the detector running on neutral
// settings: the output is the input, bit for bit, even with the postfilter
// and smoothing set in the record.
TEST(DeClickLive, BypassIsTransparent) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  auto x = CleanSignal(2 * 44100);
  AddClicks(x, 2000);
  fwtest::WriteWave16(in, 1, x);
  auto* proc = CDeClickSoundProcessor::BeginThread();
  auto p = Defaults(true);
  p.init.smoothing = 0.05f;
  p.init.smoothingOff = 0;
  proc->ParametersChanged(&p);
  proc->ByPass(1);
  RenderWhileChanging(proc, in, out, [](int) {});
  proc->KillProcessor(true);
  EXPECT_TRUE(fwtest::ReadWave(out).Samples16() == x);
}
