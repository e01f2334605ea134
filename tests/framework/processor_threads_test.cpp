// The host thread against a running processor: parameter changes between
// blocks, progress polling, and many start / break / kill cycles.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "effects/FadeNormalize.h"
#include "endpoints/BufferEndpoints.h"
#include "endpoints/WaveFileEndpoints.h"
#include "framework/FrameworkTestFixtures.h"
#include "framework/SoundProcessor.h"
#include "support/TestSupport.h"

using namespace fwtest;

namespace {

// Raised by the destructor, so a test can wait for a processor's end without reading through a
// pointer that may already be freed.
std::atomic<int> g_destroyed{0};
class CCycledProcessor : public CSoundProcessor {
  DECLARE_DYNCREATE(CCycledProcessor)

 public:
  static CCycledProcessor* Begin() { return BeginThreadOf<CCycledProcessor>(); }
  ~CCycledProcessor() override { ++g_destroyed; }
};
IMPLEMENT_DYNCREATE(CCycledProcessor, CSoundProcessor)

}  // namespace

TEST(ProcessorThreads, ParameterChangesDuringARunFallBetweenBlocks) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  // 400000 frames make 195 blocks of 2048 and a last one of 640, so the block check below also
  // meets a short block.
  const int kFrames = 400000;
  const std::vector<short> input = Pattern(kFrames, 2);
  WriteWave16(in, 2, input);

  CNormalizeSoundProcessor* p = CNormalizeSoundProcessor::BeginThread();
  CNormalizeSoundProcessorParams params;  // peak −32768: the factor is the level
  int changes = 0;
  double progress = 0.0;
  {
    // The endpoints live only in this scope. The worker uses them while it runs, so the wait for
    // m_bFinished has to succeed before they are destroyed.
    CWaveFileFeed feed(in.c_str());
    WAVEHEADERSTRUCT hdr = feed.GetInFile()->GetHeader(true);
    CWaveFileSink sink(out.c_str(), &hdr);
    ASSERT_EQ(feed.Connect(p), 1);
    ASSERT_EQ(sink.Connect(p), 1);
    p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    // The polling predicate is itself the load: each poll sets a new level, reads the parameters
    // back and checks that progress has not fallen. The first poll sets 1.0, the second 0.5, and
    // so on until the run has finished.
    ASSERT_TRUE(WaitFor([&] {
      params.m_dLevel = (changes++ % 2) ? 0.5 : 1.0;
      p->ParametersChanged(&params);
      CNormalizeSoundProcessorParams now;
      p->GetParameters(&now);
      const double f = p->GetProgress();
      EXPECT_GE(f, progress);
      progress = f;
      return p->m_bFinished.load() != 0;
    }));
    EXPECT_FALSE(p->m_bFailed);
    sink.Close();
  }
  p->KillProcessor(true);

  // Each block of 2048 frames was scaled by one level throughout.
  const std::vector<short> got = ReadWave(out).Samples16();
  ASSERT_EQ(got.size(), input.size());
  int mixed = 0;
  // 4096 interleaved samples are 2048 stereo frames, so each step starts on a block boundary.
  for (size_t start = 0; start < got.size(); start += 4096) {
    int level = 0;  // 1: unchanged, 2: halved
    for (size_t k = start; k < std::min(got.size(), start + 4096); ++k) {
      // Tiny samples are skipped because they tell little: 0 is the same at both levels. From
      // magnitude 2 on the results differ, as -3 either stays -3 or is truncated to -1.
      if (std::abs(input[k]) < 2) continue;
      const int here = got[k] == input[k]                                         ? 1
                       : got[k] == static_cast<short>(std::trunc(input[k] * 0.5)) ? 2
                                                                                  : -1;
      // A level of 0 means that no sample of this block has been judged yet. The break counts a
      // bad block once, however many samples are wrong.
      if (here < 0 || (level != 0 && here != level)) {
        ++mixed;
        break;
      }
      level = here;
    }
  }
  EXPECT_EQ(mixed, 0);
}

TEST(ProcessorThreads, StartBreakAndKillCyclesEndEveryProcessor) {
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    // Read before the processor exists, so that the wait at the end of the cycle sees this
    // processor's destruction.
    const int before = g_destroyed;
    CCycledProcessor* p = CCycledProcessor::Begin();
    ASSERT_NE(p, nullptr);
    CGeneratorFeed feed(Format(2, 16), 1 << 30);
    CWaveBufferSink sink;  // never drained: the run stalls on it until broken
    ASSERT_EQ(feed.Connect(p), 1);
    ASSERT_EQ(sink.Connect(p), 1);
    // Reads through p, so it may be called only before KillProcessor; after that the object can
    // vanish at any moment.
    auto running = [&] { return p->m_bRunning.load() != 0; };
    // The 200 cycles give each of the four endings 50 turns.
    switch (i % 4) {
      case 0:  // never started
        p->KillProcessor(true);
        break;
      case 1:  // killed with the start message perhaps still queued
        p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
        p->KillProcessor(true);
        break;
      case 2:  // broken, restarted, then killed
        p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
        ASSERT_TRUE(WaitFor(running));
        p->BreakProcessing();
        ASSERT_TRUE(WaitFor([&] { return p->m_bFinished.load() != 0; }));
        EXPECT_FALSE(p->m_bFailed);
        p->Restart();
        p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
        ASSERT_TRUE(WaitFor(running));
        (void)p->GetProgress();
        p->KillProcessor(true);
        break;
      case 3:  // killed without waiting
        p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
        ASSERT_TRUE(WaitFor(running));
        p->KillProcessor(false);
        break;
    }
    // The feed and sink must outlive the worker's use of them.
    ASSERT_TRUE(WaitFor([&] { return g_destroyed > before; }, 10000));
  }
}
