// Speed of the graphic equalizer on 60 s of 44.1 kHz 16-bit stereo, in
// multiples of real time: the literal summing bank and the engine's
// zero-phase block path.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/BenchFiles.h"
#include "effects/Equalizer.h"

namespace {

// Both benchmarks filter the same seeded noise in blocks of CEqualizerEngine::kBlock frames with
// equivalent band settings, so their speeds can be compared. The summing bank needs one filter
// object per channel and two calls per block, while the engine takes the stereo block in one call
// and must be flushed at the end.
constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kFrames = kRate * kSeconds;

const std::vector<std::int16_t>& Input() {
  static const std::vector<std::int16_t> x = [] {
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> dist(-8000, 8000);
    std::vector<std::int16_t> v(2 * static_cast<size_t>(kFrames));
    for (auto& s : v) s = static_cast<std::int16_t>(dist(gen));
    return v;
  }();
  return x;
}

CEqualizerSoundProcessorParams Settings() {
  CEqualizerSoundProcessorParams p;
  // Stored with inverted sign, so -6 means +6 dB. The gains in BM_EqualizerLiteral are these
  // levels as linear factors: 10^(6/20) is about 1.99 and, for the 4, 10^(-4/20) is about 0.63.
  // Change both lists together.
  const std::int16_t values[10] = {-6, -3, 0, 2, 4, 0, -2, -5, 3, 1};
  std::copy(values, values + 10, p.m_nBandValues);
  return p;
}

void BM_EqualizerLiteral(benchmark::State& state) {
  const std::vector<std::int16_t>& x = Input();
  std::vector<std::int16_t> y(x.size());
  std::vector<float> acc(2 * CEqualizerEngine::kBlock);
  float g[10] = {1.99f, 1.41f, 1.0f, 0.79f, 0.63f, 1.0f, 1.26f, 1.78f, 0.71f, 0.89f};
  for (auto _ : state) {
    // Created anew in each iteration, so no filter state carries over; their construction is part
    // of the measured time.
    F_equalizer left(kRate, mod_left), right(kRate, mod_right);
    for (int at = 0; at < kFrames; at += CEqualizerEngine::kBlock) {
      const int n = std::min(CEqualizerEngine::kBlock, kFrames - at);
      void* in = const_cast<std::int16_t*>(&x[2 * static_cast<size_t>(at)]);
      void* out = &y[2 * static_cast<size_t>(at)];
      // Both calls receive the same interleaved input and output block; the mode given to the
      // constructor selects the channel.
      left.filtering(g, mod_16bit, in, 0, n, out, acc.data(), 0, 1.0f);
      right.filtering(g, mod_16bit, in, 0, n, out, acc.data(), 0, 1.0f);
    }
    benchmark::DoNotOptimize(y.data());
  }
  bench::CountRealTime(state, kSeconds);
}
BENCHMARK(BM_EqualizerLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EqualizerZeroPhaseEngine(benchmark::State& state) {
  const std::vector<std::int16_t>& x = Input();
  std::vector<std::int16_t> out(2 * CEqualizerEngine::kBlock);
  WAVEHEADERSTRUCT hdr;
  hdr.sampleRate = kRate;
  hdr.channels = 2;
  hdr.bitsPerSample = 16;
  hdr.Recalculate();
  CEqualizerEngine engine;
  for (auto _ : state) {
    state.PauseTiming();
    // Needed in every iteration, because the flush below has drained the previous run.
    engine.InitWithHeader(hdr, Settings());  // allocation belongs to the start of a run
    state.ResumeTiming();
    for (int at = 0; at < kFrames; at += CEqualizerEngine::kBlock) {
      const int n = std::min(CEqualizerEngine::kBlock, kFrames - at);
      engine.ProcessBlock(&x[2 * static_cast<size_t>(at)], n, out.data());
    }
    // Kept inside the timing: the look-ahead holds frames back, and without this loop the 60 s
    // would not be fully processed.
    while (engine.FlushBlock(out.data()) > 0) {
    }
    benchmark::DoNotOptimize(out.data());
  }
  bench::CountRealTime(state, kSeconds);
}
BENCHMARK(BM_EqualizerZeroPhaseEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
