// The declicker over 60 s of 44.1 kHz in multiples of real time
// (x_realtime): mono and stereo, band split on and off, on a tone-and-noise
// mix with about 20 clicks per second; and stereo at the host's settings
// (threshold 10, split off, the repair stage) on that mix and on its first
// 5 s followed by digital silence, with the worker's flush-to-zero on and
// off (denormals in the detector's decaying state). Wall-clock through
// RunProcessor, as `zarnsp render declick` runs it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "declick/DeClick.h"
#include "platform/core/MessageSink.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/RunProcessor.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 60 * kRate;

// Two tones, noise of deviation 150 and a click of 1 to 12 samples every
// 1100 to 3300 samples, in every channel (the clicks of the right channel
// elsewhere).
void writeClicky(const std::string& path, int channels, int soundFrames = kFrames) {
  std::vector<short> x(static_cast<size_t>(kFrames) * channels);
  std::uint32_t r = 1;
  auto next = [&r] { return (r = r * 1664525u + 1013904223u) >> 8; };
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      double noise = 0;
      for (int k = 0; k < 4; ++k) noise += next() / 16777216.0 - 0.5;
      const double v = 4000 * std::sin(2 * M_PI * (440 + 220 * c) * t) +
                       1500 * std::sin(2 * M_PI * 1230 * t) + noise * 150 * std::sqrt(3.0);
      x[static_cast<size_t>(i) * channels + c] = static_cast<short>(std::lround(v));
    }
    for (int at = 3000; at + 64 < kFrames; at += 1100 + static_cast<int>(next() % 2200)) {
      const int len = 1 + static_cast<int>(next() % 12);
      const double amp = (2000.0 + 12000.0 * (next() / 16777216.0)) * ((next() & 1) ? 1 : -1);
      for (int k = 0; k < len; ++k) {
        short& s = x[static_cast<size_t>(at + k) * channels + c];
        s = static_cast<short>(
            std::clamp(s + amp * std::exp(-3.0 * k / len) * std::cos(1.4 * k), -32768.0, 32767.0));
      }
    }
  }
  std::fill(x.begin() + static_cast<std::ptrdiff_t>(soundFrames) * channels, x.end(), 0);
  CWaveFile f;
  f.Open(path.c_str(), CWaveFile::modeWaveCreate);
  const WAVEHEADERSTRUCT h(PcmFormat(kRate, channels, 16));
  f.SetHeader(h);
  f.Write(x.data(), kFrames);
  f.Close();
}

struct Fixture {
  bench::ScratchFolder folder;
  std::string mono = folder.File("mono.wav");
  std::string stereo = folder.File("stereo.wav");
  std::string silence = folder.File("silence.wav");  // 5 s of the stereo mix, then silence
  std::string output = folder.File("out.wav");
  Fixture() {
    writeClicky(mono, 1);
    writeClicky(stereo, 2);
    writeClicky(silence, 2, 5 * kRate);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// state.range(0): channels; state.range(1): band split.
void BM_DeClick(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& in = state.range(0) == 1 ? f.mono : f.stereo;
  for (auto _ : state) {
    auto* p = CDeClickSoundProcessor::BeginThread();
    CDeClickSoundProcessorParams params = CDeClickSoundProcessorParams::ProcessorDefaults();
    params.freqSelective = state.range(1) != 0;
    if (RunProcessor(p, &params, in.c_str(), f.output.c_str(), nullptr) != RUN_COMPLETED)
      state.SkipWithError("render failed");
  }
  bench::CountRealTime(state, 60.0);
}

// state.range(0): 1 the input falls silent after 5 s; state.range(1): flush
// denormals on the worker.
void BM_DeClickHost(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string& in = state.range(0) ? f.silence : f.stereo;
  CSoundProcessor::s_bFlushDenormals = state.range(1) != 0;
  for (auto _ : state) {
    auto* p = CDeClickSoundProcessor::BeginThread();
    KalmanHostOptions o;
    o.guard = o.decays = o.lsar = o.secondStage = o.extend = true;
    p->SetHostOptions(o);
    CDeClickSoundProcessorParams params = CDeClickSoundProcessorParams::ProcessorDefaults();
    params.init.threshold = 10.0f;
    params.freqSelective = false;
    if (RunProcessor(p, &params, in.c_str(), f.output.c_str(), nullptr) != RUN_COMPLETED)
      state.SkipWithError("render failed");
  }
  CSoundProcessor::s_bFlushDenormals = true;
  bench::CountRealTime(state, 60.0);
}

}  // namespace

BENCHMARK(BM_DeClickHost)
    ->ArgNames({"silent_after_5s", "flush"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_DeClick)
    ->ArgNames({"channels", "split"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  SetMessageSink([](const char*, UINT) { return IDOK; });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
