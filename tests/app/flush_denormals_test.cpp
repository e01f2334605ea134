// Flush-to-zero on the processors' worker threads: a worker flushes
// denormals, and every processor of the catalogue gives the same 16-bit
// output with it as without, on music that falls silent (where filter
// states decay through denormals). In process, on the host's objects.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/host/Catalog.h"
#include "app/host/Chain.h"
#include "app/host/RenderJob.h"
#include "base/Utilities.h"
#include "runner/RunProcessor.h"
#include "support/TestSupport.h"
#include "support/WaveFixture.h"

namespace {

// Records the float mode of the thread that runs it.
class CModeProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CModeProcessor)

 public:
  static inline std::atomic<int> s_seen{-1};
  int StartProcessing() override {
    s_seen = FlushesDenormals() ? 1 : 0;
    return CSoundProcessor::StartProcessing();
  }
};
IMPLEMENT_DYNCREATE(CModeProcessor, CSoundProcessor)

struct FlushSwitch {
  explicit FlushSwitch(bool on) { CSoundProcessor::s_bFlushDenormals = on; }
  ~FlushSwitch() { CSoundProcessor::s_bFlushDenormals = true; }
};

}  // namespace

TEST(FlushDenormals, AWorkerThreadFlushesThemUnlessSwitchedOff) {
  if (!SetFlushDenormals(FlushesDenormals())) GTEST_SKIP() << "no flush-to-zero mode on this processor";
  testsupport::TempDir dir;
  testsupport::WriteWave16(dir.File("in.wav"), 1, std::vector<short>(20000, 100));
  for (const bool on : {true, false}) {
    FlushSwitch flush(on);
    CModeProcessor::s_seen = -1;
    CSoundProcessorParams params;
    ASSERT_EQ(RunProcessor(CModeProcessor::BeginThread(), &params, dir.File("in.wav").c_str(),
                           dir.File("out.wav").c_str(), nullptr),
              RUN_COMPLETED);
    EXPECT_EQ(CModeProcessor::s_seen, on ? 1 : 0);
  }
}

TEST(FlushDenormals, EveryProcessorGivesTheSameOutputWithThemFlushed) {
  testsupport::TempDir dir;
  // 1.5 s of two tones and noise, then 2 s of digital silence, stereo.
  const int rate = 44100, sound = 3 * rate / 2, frames = sound + 2 * rate;
  std::vector<short> x(2 * static_cast<size_t>(frames), 0);
  std::uint32_t r = 5;
  for (int i = 0; i < sound; ++i)
    for (int c = 0; c < 2; ++c) {
      r = r * 1664525u + 1013904223u;
      const double v = 6000 * std::sin(2 * M_PI * (330.0 + 110 * c) * i / rate) +
                       2000 * std::sin(2 * M_PI * 2500.0 * i / rate) + 300.0 * ((r >> 8) / 16777216.0 - 0.5);
      x[2 * static_cast<size_t>(i) + c] = static_cast<short>(std::lround(v));
    }
  const std::string in = dir.File("in.wav");
  testsupport::WriteWave16(in, 2, x, rate);
  int compared = 0;
  for (const host::CatalogEntry& entry : host::Catalog()) {
    SCOPED_TRACE(entry.command);
    std::vector<short> out[2];
    bool ran = true;
    for (const bool on : {true, false}) {
      FlushSwitch flush(on);
      host::RenderJob job;
      job.entry = &entry;
      job.input = in;
      job.quiet = true;
      std::string error;
      ASSERT_EQ(host::ProbeInput(in, job.inputHeader, job.inputFrames, error), 0) << error;
      host::NewRecord(job);
      // A processor that needs more than the file (a second input) is left out.
      if (entry.prepare && !entry.prepare(job, error)) {
        ran = false;
        break;
      }
      const std::string temp = dir.File(std::string(entry.command) + (on ? "-on.wav" : "-off.wav"));
      RunReport report;
      if (host::RunJob(job, temp, nullptr, report) != RUN_COMPLETED) {
        ran = false;
        break;
      }
      out[on] = testsupport::ReadWave(temp).Samples16();
    }
    if (!ran) continue;
    EXPECT_TRUE(out[0] == out[1]);
    ++compared;
  }
  EXPECT_GE(compared, 10);
}
