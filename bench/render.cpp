// RunProcessor throughput of the level processors on 60 s of 44.1 kHz stereo,
// in multiples of real time (x_realtime), next to a plain copy of the same
// file's bytes. Wall-clock, since the work runs on the processor's thread;
// normalize includes its scan for the peak.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "effects/FadeNormalize.h"
#include "platform/core/MessageSink.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/RunProcessor.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 60 * kRate;

struct Fixture {
  // Declared first because the two paths below are initialised from it, in declaration order.
  bench::ScratchFolder folder;
  std::string input = folder.File("in.wav");
  std::string output = folder.File("out.wav");
  Fixture() { bench::WriteStereoTone(input, kFrames, kRate); }
};

// The tone is written on the first call and shared by all benchmarks here; each run writes to the
// same output path.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs one processor per iteration, with new parameters that setup may adjust before RunProcessor
// starts; a null setup keeps the defaults. setup is a plain function pointer, so the lambdas
// passed in cannot capture, and callers must name both template arguments because a lambda does
// not let them be deduced.
template <class Processor, class Params>
void renderWith(benchmark::State& state, void (*setup)(Processor*, Params&)) {
  Fixture& f = fixture();
  for (auto _ : state) {
    Processor* p = Processor::BeginThread();
    Params params;
    if (setup) setup(p, params);
    const int r = RunProcessor(p, &params, f.input.c_str(), f.output.c_str(), nullptr);
    if (r != RUN_COMPLETED) state.SkipWithError("render failed");
  }
  bench::CountRealTime(state, 60.0);
}

void BM_Passthrough(benchmark::State& state) {
  renderWith<CSoundProcessor, CSoundProcessorParams>(state, nullptr);
}

void BM_Fade(benchmark::State& state) {
  renderWith<CFadeSoundProcessor, CFadeSoundProcessorParams>(
      state, [](CFadeSoundProcessor*, CFadeSoundProcessorParams& p) {
        p.m_dFadeIn = 10.0;
        p.m_dFadeOut = 10.0;
      });
}

void BM_Normalize(benchmark::State& state) {
  renderWith<CNormalizeSoundProcessor, CNormalizeSoundProcessorParams>(
      state, [](CNormalizeSoundProcessor* p, CNormalizeSoundProcessorParams&) {
        // The peak is found anew for each iteration, since each has a new processor. The path
        // comes from fixture() because this lambda cannot capture.
        CWaveFile f;
        f.Open(fixture().input.c_str(), CWaveFile::modeWaveRead);
        p->m_nPeak = CNormalizeSoundProcessor::GetMaxValueInFile(f);
      });
}

// The physical limit: the same bytes copied with read and write.
void BM_PlainCopy(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<char> buf(1 << 16);
  for (auto _ : state) {
    const int in = open(f.input.c_str(), O_RDONLY);
    const int out = open(f.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ssize_t n;
    // A full buffer is 64 KiB, so the roughly 10.6 MB of audio take about 162 rounds. Zero at the
    // end of the file stops the loop, and a short write counts as a failure.
    while ((n = read(in, buf.data(), buf.size())) > 0)
      if (write(out, buf.data(), static_cast<size_t>(n)) != n) state.SkipWithError("write failed");
    close(in);
    close(out);
  }
  bench::CountRealTime(state, 60.0);
}

}  // namespace

// Benchmarks run in the order registered, so the plain copy is reported first, as the yardstick
// for the rest.
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Passthrough)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fade)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // Installed before any benchmark runs, so messages are answered with IDOK at once and print
  // nothing among the results. This is why main is written out instead of using BENCHMARK_MAIN.
  SetMessageSink([](const char*, UINT) { return IDOK; });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
