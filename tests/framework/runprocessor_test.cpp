// Rendering a file with one call: length keeping and delay, cancellation,
// missing files, refused formats and the two-pass linear-phase procedure.
#include "runner/RunProcessor.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/FrameworkTestFixtures.h"
#include "framework/SoundProcessor.h"
#include "platform/core/Exception.h"
#include "support/TestSupport.h"

using namespace fwtest;

namespace {

std::atomic<int> g_destroyed{0};
std::atomic<int> g_runs{0};

// A pass-through that delays its output by m_nDelay frames; with
// m_bCompensate it drops its first m_nDelay output frames, so that its
// output lines up with its input and the tail zeros push out the end.
class CDelayProcessor : public CSoundProcessor {
  DECLARE_DYNCREATE(CDelayProcessor)

 public:
  static CDelayProcessor* Begin() { return BeginThreadOf<CDelayProcessor>(); }
  ~CDelayProcessor() override { ++g_destroyed; }
  int GetTailZeros() override { return m_nTail; }
  int ComputeOutputFormat() override { return m_bRefuse ? 0 : CSoundProcessor::ComputeOutputFormat(); }

  int StartProcessing() override {
    ++g_runs;
    std::int64_t written = 0;
    const int channels = GetInputFormat().nChannels;
    std::vector<short> line(static_cast<size_t>(m_nDelay * channels), 0);
    size_t at = 0;
    int toDrop = m_bCompensate ? m_nDelay : 0;
    std::vector<short> in(2048), out(2048);
    const int frames = 2048 / channels;
    while (!m_bBreak) {
      CLockLevel lock(m_lockProcess);
      const int n = ReadSamples(in.data(), frames, nullptr);
      for (size_t k = 0; k < static_cast<size_t>(n * channels); ++k) {
        if (line.empty()) {
          out[k] = in[k];
          continue;
        }
        out[k] = line[at];
        line[at] = in[k];
        at = (at + 1) % line.size();
      }
      const int drop = std::min(toDrop, n);
      toDrop -= drop;
      int keep = n - drop;
      if (m_nKeepFrames >= 0) keep = static_cast<int>(std::min<std::int64_t>(keep, m_nKeepFrames - written));
      if (!m_bBreak && keep > 0) WriteSamples(out.data() + static_cast<size_t>(drop * channels), keep);
      written += std::max(keep, 0);
      // Another program cuts the input once the run has begun.
      if (!m_truncatePath.empty()) {
        EXPECT_EQ(truncate(m_truncatePath.c_str(), m_nTruncateTo), 0);
        m_truncatePath.clear();
      }
      if (m_nSlowMs) Sleep(static_cast<DWORD>(m_nSlowMs));
      if (n < frames && m_bInputEnded) break;
    }
    return 0;
  }

  int m_nDelay = 0;
  bool m_bCompensate = false;
  int m_nTail = 0;
  int m_nSlowMs = 0;
  bool m_bRefuse = false;
  std::int64_t m_nKeepFrames = -1;  // loses every frame after these (−1: none)
  std::string m_truncatePath;
  off_t m_nTruncateTo = 0;
};
IMPLEMENT_DYNCREATE(CDelayProcessor, CSoundProcessor)

class CLinearPhaseParams : public CSoundProcessorParams {
 public:
  int HasLinearPhase() const override { return 1; }
  int GetLinearPhase() const override { return 1; }
};

std::vector<double> g_fractions;
int Record(double f, void*) {
  g_fractions.push_back(f);
  return 0;
}
int CancelAtOnce(double, void*) { return 1; }
// Lets the pass start (the callback's first call comes just before it), then
// cancels at the first call while it runs.
int g_calls = 0;
int CancelOnceRunning(double, void*) { return g_calls++ > 0 ? 1 : 0; }

// Points $TMPDIR at a folder of its own for a scope.
class TmpDirScope {
 public:
  TmpDirScope() {
    const char* old = std::getenv("TMPDIR");
    m_had = old != nullptr;
    if (m_had) m_old = old;
    setenv("TMPDIR", m_dir.Path().c_str(), 1);
  }
  ~TmpDirScope() {
    if (m_had)
      setenv("TMPDIR", m_old.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  std::vector<std::string> List() const { return m_dir.List(); }

 private:
  testsupport::TempDir m_dir;
  bool m_had = false;
  std::string m_old;
};

struct Files {
  testsupport::TempDir dir;
  std::string in = dir.File("in.wav");
  std::string out = dir.File("out.wav");
};

}  // namespace

TEST(RunProcessor, ALengthKeepingProcessorGivesExactlyTheInputLength) {
  struct Case {
    const char* name;
    int delay;
    bool compensate;
  };
  const int kFrames = 10000, kTail = 2048;
  const std::vector<short> input = Pattern(kFrames, 2);
  for (const Case c : {Case{"pass-through", 0, false}, Case{"compensated delay", kTail, true},
                       Case{"uncompensated delay", kTail, false}}) {
    SCOPED_TRACE(c.name);
    Files f;
    WriteWave16(f.in, 2, input);
    CDelayProcessor* p = CDelayProcessor::Begin();
    p->m_nDelay = c.delay;
    p->m_bCompensate = c.compensate;
    p->m_nTail = kTail;
    CSoundProcessorParams params;
    g_fractions.clear();
    const int before = g_destroyed;
    EXPECT_EQ(RunProcessor(p, &params, f.in.c_str(), f.out.c_str(), &Record), RUN_COMPLETED);
    EXPECT_TRUE(WaitFor([&] { return g_destroyed > before; }));

    const WaveContent w = ReadWave(f.out);
    EXPECT_EQ(w.header.channels, 2);
    EXPECT_EQ(w.header.sampleRate, 44100u);
    ASSERT_EQ(w.Frames(), kFrames);
    // Without compensation the delay stays in the output: it is cut, not moved.
    std::vector<short> expected = input;
    if (c.delay > 0 && !c.compensate) {
      expected.assign(static_cast<size_t>(2 * c.delay), 0);
      expected.insert(expected.end(), input.begin(), input.end() - 2 * c.delay);
    }
    EXPECT_TRUE(w.Samples16() == expected);
    for (size_t i = 0; i < g_fractions.size(); ++i) {
      EXPECT_GE(g_fractions[i], 0.0);
      EXPECT_LE(g_fractions[i], 1.0);
      if (i > 0) {
        EXPECT_GE(g_fractions[i], g_fractions[i - 1]);
      }
    }
  }
}

TEST(RunProcessor, AnExistingLongerOutputKeepsNoOldFrames) {
  for (const bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear phase" : "single pass");
    Files f;
    const std::vector<short> input = Pattern(3000, 2);
    WriteWave16(f.in, 2, input);
    WriteWave16(f.out, 2, Pattern(20000, 2));  // same format, longer
    CDelayProcessor* p = CDelayProcessor::Begin();
    CSoundProcessorParams single;
    CLinearPhaseParams twoPass;
    CSoundProcessorParams& params = linear ? static_cast<CSoundProcessorParams&>(twoPass) : single;
    ASSERT_EQ(RunProcessor(p, &params, f.in.c_str(), f.out.c_str(), nullptr), RUN_COMPLETED);
    const WaveContent w = ReadWave(f.out);
    ASSERT_EQ(w.Frames(), 3000);
    EXPECT_TRUE(w.Samples16() == input);
  }
}

TEST(RunProcessor, ACallbackThatCancelsAtOnceStopsTheRunPromptly) {
  Files f;
  WriteWave16(f.in, 2, Pattern(200000, 2));
  CDelayProcessor* p = CDelayProcessor::Begin();
  p->m_nSlowMs = 5;  // about 1000 steps of 5 ms: the run cannot end on its own first
  CSoundProcessorParams params;
  const int runs = g_runs, before = g_destroyed;
  g_calls = 0;
  EXPECT_EQ(RunProcessor(p, &params, f.in.c_str(), f.out.c_str(), &CancelOnceRunning), RUN_CANCELLED);
  EXPECT_TRUE(WaitFor([&] { return g_destroyed > before; }, 2000));
  EXPECT_EQ(g_runs - runs, 1);
  // What was written is a complete, shorter wave file.
  const WaveContent w = ReadWave(f.out);
  EXPECT_LT(w.Frames(), 200000);
}

// A cancel that is there before the run starts is honoured, however short
// the run would be: the processor never runs and is ended.
TEST(RunProcessor, ACancelBeforeTheStartRunsNothing) {
  Files f;
  WriteWave16(f.in, 2, Pattern(100, 2));
  CDelayProcessor* p = CDelayProcessor::Begin();
  CSoundProcessorParams params;
  const int runs = g_runs, before = g_destroyed;
  EXPECT_EQ(RunProcessor(p, &params, f.in.c_str(), f.out.c_str(), &CancelAtOnce), RUN_CANCELLED);
  EXPECT_TRUE(WaitFor([&] { return g_destroyed > before; }, 2000));
  EXPECT_EQ(g_runs, runs);
}

TEST(RunProcessor, AMissingInputThrowsToTheCallerAfterEndingTheProcessor) {
  Files f;
  CDelayProcessor* p = CDelayProcessor::Begin();
  CSoundProcessorParams params;
  const int before = g_destroyed;
  const std::string missing = f.dir.File("missing.wav");
  EXPECT_THROW(RunProcessor(p, &params, missing.c_str(), f.out.c_str(), nullptr), CFileException);
  EXPECT_TRUE(WaitFor([&] { return g_destroyed > before; }));
  EXPECT_FALSE(testsupport::Exists(f.out));
}

TEST(RunProcessor, AProcessorThatRefusesTheFormatIsNotRun) {
  Files f;
  WriteWave16(f.in, 1, Pattern(1000, 1));
  CDelayProcessor* p = CDelayProcessor::Begin();
  p->m_bRefuse = true;
  CSoundProcessorParams params;
  const int runs = g_runs, before = g_destroyed;
  EXPECT_EQ(RunProcessor(p, &params, f.in.c_str(), f.out.c_str(), nullptr), RUN_FAILED);
  EXPECT_TRUE(WaitFor([&] { return g_destroyed > before; }));
  EXPECT_EQ(g_runs, runs);
}

TEST(RunProcessor, LinearPhaseRendersTwiceOverTheReversedFirstPass) {
  Files f;
  TmpDirScope tmpDir;

  const int kFrames = 30001, kDelay = 512;
  const std::vector<short> input = Pattern(kFrames, 2);
  WriteWave16(f.in, 2, input);
  // A plain delay: forward, it shifts the output late; over the reversed
  // first pass it shifts it back, so the result lines up with the input
  // (only the last frames, cut in the first pass, are silent).
  CDelayProcessor* p = CDelayProcessor::Begin();
  p->m_nDelay = kDelay;
  CLinearPhaseParams params;
  g_fractions.clear();
  const int runs = g_runs, before = g_destroyed;
  EXPECT_EQ(RunProcessor(p, &params, f.in.c_str(), f.out.c_str(), &Record), RUN_COMPLETED);
  EXPECT_TRUE(WaitFor([&] { return g_destroyed > before; }));
  EXPECT_EQ(g_runs - runs, 2);
  const WaveContent w = ReadWave(f.out);
  ASSERT_EQ(w.Frames(), kFrames);
  std::vector<short> expected(input.begin(), input.end() - 2 * kDelay);
  expected.resize(input.size(), 0);
  EXPECT_TRUE(w.Samples16() == expected);
  EXPECT_TRUE(tmpDir.List().empty());  // the temporary file is gone
  for (const double fr : g_fractions) EXPECT_LE(fr, 1.0);
}

TEST(RunProcessor, LinearPhaseCancelledRemovesTheTemporaryFile) {
  Files f;
  TmpDirScope tmpDir;
  WriteWave16(f.in, 2, Pattern(200000, 2));
  CDelayProcessor* p = CDelayProcessor::Begin();
  p->m_nSlowMs = 5;
  CLinearPhaseParams params;
  const int runs = g_runs, before = g_destroyed;
  g_calls = 0;
  EXPECT_EQ(RunProcessor(p, &params, f.in.c_str(), f.out.c_str(), &CancelOnceRunning), RUN_CANCELLED);
  EXPECT_TRUE(WaitFor([&] { return g_destroyed > before; }, 2000));
  EXPECT_EQ(g_runs - runs, 1);
  EXPECT_TRUE(tmpDir.List().empty());
}

// A run that does not deliver the whole file is a failure with its reason,
// whichever processor it is: the shortfall is found by counting frames.
TEST(RunProcessor, ARunThatLosesFramesFailsAndSaysWhy) {
  const int kFrames = 200000;  // more than the reader's cache holds
  struct Case {
    const char* name;
    bool linear;
    std::int64_t keep;  // frames the processor delivers
    off_t cutTo;        // bytes the input is cut to during the run (0: not cut)
    RunReport::Failure failure;
    const char* says;
  } cases[] = {
      {"loses its end", false, kFrames - 10, 0, RunReport::Failure::Processing, "delivered 199990 of 200000"},
      {"loses its end, linear phase", true, kFrames - 10, 0, RunReport::Failure::Processing,
       "delivered 199990 of 200000"},
      {"input cut while read", false, -1, 44 + 4 * 20000, RunReport::Failure::InputChanged,
       "of its 200000 frames (cut by another program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    TmpDirScope tmpDir;
    WriteWave16(f.in, 2, Pattern(kFrames, 2));
    CDelayProcessor* p = CDelayProcessor::Begin();
    p->m_nKeepFrames = c.keep;
    if (c.cutTo > 0) {
      p->m_truncatePath = f.in;
      p->m_nTruncateTo = c.cutTo;
    }
    CSoundProcessorParams single;
    CLinearPhaseParams twoPass;
    CSoundProcessorParams& params = c.linear ? static_cast<CSoundProcessorParams&>(twoPass) : single;
    RunReport report;
    EXPECT_EQ(RunProcessor(p, &params, f.in.c_str(), f.out.c_str(), nullptr, &report), RUN_FAILED);
    EXPECT_EQ(report.failure, c.failure);
    EXPECT_NE(report.reason.find(c.says), std::string::npos) << report.reason;
    EXPECT_EQ(report.inputFrames, kFrames);
    EXPECT_TRUE(tmpDir.List().empty());
  }
}

// A write refused by the system is the output's failure, with the system's
// reason (a file size limit stands in for a full disk).
TEST(RunProcessor, AFailedWriteIsTheOutputsWithTheSystemsReason) {
  Files f;
  WriteWave16(f.in, 2, Pattern(100000, 2));
  const int pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    CDelayProcessor* p = CDelayProcessor::Begin();
    CSoundProcessorParams params;
    RunReport report;
    const int result = RunProcessor(p, &params, f.in.c_str(), f.out.c_str(), nullptr, &report);
    const bool ok = result == RUN_FAILED && report.failure == RunReport::Failure::Output &&
                    report.file == f.out && report.reason.find("File too large") != std::string::npos;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
