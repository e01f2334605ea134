// Speed of hum removal, reverb and vocal suppression on 60 s of 44.1 kHz
// 16-bit stereo, in multiples of real time: the engines on memory (dehum,
// reverb at each decay and buffer size) and whole renders through files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "effects/Echo.h"
#include "effects/Notcher.h"
#include "effects/SuppressVocal.h"
#include "runner/RunProcessor.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kFrames = kRate * kSeconds;

// Builds interleaved stereo noise once, on the first call, and hands each caller the same 2 *
// 2646000 = 5292000 shorts. The fixed seed keeps the samples equal from run to run, and callers
// fetch the reference before their timing loop, so generating it is not measured.
const std::vector<short>& Input() {
  static const std::vector<short> x = [] {
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> dist(-8000, 8000);
    std::vector<short> v(2 * static_cast<size_t>(kFrames));
    for (auto& s : v) s = static_cast<short>(dist(gen));
    return v;
  }();
  return x;
}

tWAVEFORMATEX Stereo() { return PcmFormat(kRate, 2, 16); }

void BM_DeHum50HzTenNotches(benchmark::State& state) {
  const std::vector<short>& x = Input();
  std::vector<short> y(x.size());
  for (auto _ : state) {
    // A new notcher in each iteration means no filter state carries over from the previous pass;
    // building it and its filters is part of the measured time.
    CNotcher n(Stereo(), 10, 50, 10.0, CNotcher::kMaxBlockBytes);
    n.SetHarmonicSet(kNotchAll);
    n.CreateFilters();
    constexpr size_t step = CNotcher::kMaxBlockBytes / 2;  // shorts per 4096-byte block
    for (size_t i = 0; i < x.size(); i += step) {
      // The last block is short: 5292000 shorts make 2583 blocks of 2048 and one of 2016. The
      // length passed on is in bytes, hence 2 * count, 4032 for that last block.
      const size_t count = std::min(step, x.size() - i);
      n.NotchIntProces(x.data() + i, static_cast<unsigned long>(2 * count), y.data() + i, 0, 0);
    }
    benchmark::DoNotOptimize(y.data());
  }
  bench::CountRealTime(state, kSeconds);
}
BENCHMARK(BM_DeHum50HzTenNotches)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: decay in ms, FFT order (10 small, 12 medium, 15 large).
void BM_Reverb(benchmark::State& state) {
  const int decay = static_cast<int>(state.range(0)), order = static_cast<int>(state.range(1));
  const std::vector<short>& x = Input();
  std::vector<short> y(x.size());
  CEcho e;
  e.SetDataBufferN(15);
  e.Init(kRate / 10, kRate / 5, 2 * kRate, 1.0, 1.0, 0, 0.25, 1.0);
  e.SetStereo(1);
  for (auto _ : state) {
    // Resetting stays outside the clock. The two calls differ by one frame of decay, 8820 and then
    // 8819 at 200 ms, so the parameters change in every iteration although the benchmark's
    // arguments do not.
    state.PauseTiming();
    e.SetDataBufferN(order);
    e.ParametersChanged(kRate / 20, kRate / 10, kRate * decay / 1000, 1.0, 1.0, 0, 0.25, 1.0);
    e.ParametersChanged(kRate / 20, kRate / 10, kRate * decay / 1000 - 1, 1.0, 1.0, 0, 0.25,
                        1.0);  // fresh rings
    state.ResumeTiming();
    // Read after SetDataBufferN, so that the step matches the order just set. It counts frames, so
    // offsets into the interleaved buffers are doubled.
    const int b = e.GetDataBufferLength();
    for (int i = 0; i < kFrames; i += b)
      e.Filtering(x.data() + 2 * static_cast<size_t>(i), std::min(b, kFrames - i),
                  y.data() + 2 * static_cast<size_t>(i));
    benchmark::DoNotOptimize(y.data());
  }
  bench::CountRealTime(state, kSeconds);
}
BENCHMARK(BM_Reverb)
    ->ArgsProduct({{200, 2000}, {10, 12, 15}})
    ->ArgNames({"decay_ms", "order"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

struct Files {
  bench::ScratchFolder folder;
  // folder has to stay declared above the paths: members are initialised in declaration order, and
  // both paths come from it.
  std::string input = folder.File("in.wav");
  std::string output = folder.File("out.wav");
  Files() { bench::WriteStereoTone(input, kFrames, kRate); }
};

Files& files() {
  static Files f;
  return f;
}

template <class Processor, class Params>
void Render(benchmark::State& state, Params params) {
  Files& f = files();
  for (auto _ : state) {
    // RunProcessor takes a non-const pointer, so each run gets its own copy and cannot alter the
    // settings of the next.
    Params p = params;
    if (RunProcessor(Processor::BeginThread(), &p, f.input.c_str(), f.output.c_str(), nullptr) !=
        RUN_COMPLETED)
      state.SkipWithError("render failed");
  }
  bench::CountRealTime(state, kSeconds);
}

void BM_RenderDeHum(benchmark::State& state) {
  CNotcherSoundProcessorParams p;
  p.m_dFrequency = 50, p.m_nMultiplicity = 10, p.m_nHarmonicSet = kNotchAll;
  Render<CNotcherSoundProcessor>(state, p);
}
BENCHMARK(BM_RenderDeHum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderReverb2000ms(benchmark::State& state) {
  CEchoSoundProcessorParams p;
  p.m_nDecay = 2000;
  Render<CEchoSoundProcessor>(state, p);
}
BENCHMARK(BM_RenderReverb2000ms)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderDeVocalizeDefaults(benchmark::State& state) {
  Render<CSuppressVocalSoundProcessor>(state, CSuppressVocalSoundProcessorParams());
}
BENCHMARK(BM_RenderDeVocalizeDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
