// Speed of the noise-reduction engine on 60 s of 44.1 kHz 16-bit stereo
// (tones with noise), in multiples of real time: DeHiss defaults with the
// periodogram at frames 512, 1024 and 2048, and with AR spectra at 512.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench/BenchFiles.h"
#include "denoise/DeHiss.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kFrames = kRate * kSeconds;

const std::vector<std::int16_t>& Input() {
  static const std::vector<std::int16_t> x = [] {
    std::mt19937 gen(1);
    std::normal_distribution<double> noise(0.0, 330.0);
    std::vector<std::int16_t> v(2 * static_cast<size_t>(kFrames));
    for (size_t i = 0; i < v.size(); ++i) {
      const double t = static_cast<double>(i / 2) / kRate;
      v[i] = static_cast<std::int16_t>(4000 * std::sin(2 * M_PI * (i % 2 ? 660 : 440) * t) + noise(gen));
    }
    return v;
  }();
  return x;
}

// The engine on memory in stream mode, followed by its flush of zeros.
struct Stream {
  const std::vector<std::int16_t>* in = nullptr;
  size_t pos = 0, end = 0;
  std::vector<std::int16_t> out;
  size_t written = 0;

  static int Read(void* data, int frames, void* owner) {
    auto* s = static_cast<Stream*>(owner);
    const int n = static_cast<int>(std::min<size_t>(frames, s->end - s->pos));
    auto* d = static_cast<std::int16_t*>(data);
    for (int i = 0; i < 2 * n; ++i) {
      const size_t k = 2 * s->pos + i;
      d[i] = k < s->in->size() ? (*s->in)[k] : 0;
    }
    s->pos += n;
    return n;
  }
  static int Write(void* data, int frames, void* owner) {
    auto* s = static_cast<Stream*>(owner);
    const size_t n = std::min<size_t>(frames, s->out.size() / 2 - std::min(s->out.size() / 2, s->written));
    std::memcpy(s->out.data() + 2 * s->written, data, n * 4);
    s->written += n;
    return frames;
  }
  static void Header(WAVEHEADERSTRUCT* h, void*) {
    h->channels = 2;
    h->sampleRate = kRate;
    h->bitsPerSample = 16;
    h->Recalculate();
  }
};

void BM_DeHiss(benchmark::State& state) {
  CDeHissSoundProcessorParams params;
  params.m_Params.nFrameSize = static_cast<int>(state.range(0));
  params.m_Params.bAR = state.range(1) != 0;
  params.m_Params.fGain = static_cast<float>((-40.0 + 94.3) / 10.0);
  Stream s;
  s.in = &Input();
  s.out.resize(Input().size());
  for (auto _ : state) {
    state.PauseTiming();
    CDoDeNoise e;
    e.m_bConnected = 1;
    e.m_pOwner = &s;
    e.m_pfnRead = &Stream::Read;
    e.m_pfnWrite = &Stream::Write;
    e.m_pfnGetInHeader = &Stream::Header;
    s.pos = 0;
    s.written = 0;
    s.end = kFrames + 17 * 2048;  // flushes the delay: 16 hops and a frame
    DeNoiseStruct settings = params.m_Params;
    e.InitClassDoDeNoise(&settings, false);  // allocation belongs to the start of a run
    state.ResumeTiming();
    float ratio = 0.0f;
    e.DoDeNoise(ratio);
    benchmark::DoNotOptimize(s.out.data());
  }
  bench::CountRealTime(state, kSeconds);
}
BENCHMARK(BM_DeHiss)
    ->ArgNames({"frame_index", "ar"})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({4, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
