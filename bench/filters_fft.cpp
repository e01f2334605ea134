// Speed of the split-radix real FFT next to FFTW's single-precision real
// transform, and of the FFT band filter in multiples of real time.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/BenchFiles.h"
#include "effects/LowPassExFilter.h"
#include "spectral/FFTFast.h"

namespace {

std::vector<float> RandomFloats(int n) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(gen);
  return v;
}

// One forward and one inverse transform per iteration.
void BM_CFFT_Fast(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  std::vector<float> data(N + 1);
  const std::vector<float> x = RandomFloats(N);
  std::copy(x.begin(), x.end(), data.begin() + 1);
  CFFT_Fast fft(N, data.data());
  for (auto _ : state) {
    fft.rsrfft();
    fft.irsrfft();
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.counters["transforms_per_s"] =
      benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CFFT_Fast)->Arg(512)->Arg(2048)->Arg(8192);

// A forward and inverse FFTW plan over data, executed as one transform pair
// per iteration with the 1/N scaling CFFT_Fast includes (FFTW leaves it to
// the caller).
void RunFftwPair(benchmark::State& state, int N, float* data, fftwf_plan forward, fftwf_plan inverse) {
  const std::vector<float> x = RandomFloats(N);
  std::copy(x.begin(), x.end(), data);
  const float scale = 1.0f / N;
  for (auto _ : state) {
    fftwf_execute(forward);
    fftwf_execute(inverse);
    for (int i = 0; i < N; ++i) data[i] *= scale;
    benchmark::DoNotOptimize(data);
    benchmark::ClobberMemory();
  }
  state.counters["transforms_per_s"] =
      benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
  fftwf_destroy_plan(inverse);
  fftwf_destroy_plan(forward);
}

// FFTW's real-to-halfcomplex transform and its inverse, planned with MEASURE.
void BM_FFTW_r2r(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  float* data = fftwf_alloc_real(N);
  RunFftwPair(state, N, data, fftwf_plan_r2r_1d(N, data, data, FFTW_R2HC, FFTW_MEASURE),
              fftwf_plan_r2r_1d(N, data, data, FFTW_HC2R, FFTW_MEASURE));
  fftwf_free(data);
}
BENCHMARK(BM_FFTW_r2r)->Arg(512)->Arg(2048)->Arg(8192);

// FFTW's real-to-complex transform and its inverse (out of place), MEASURE.
void BM_FFTW_r2c(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  float* data = fftwf_alloc_real(N);
  fftwf_complex* spectrum = fftwf_alloc_complex(N / 2 + 1);
  RunFftwPair(state, N, data, fftwf_plan_dft_r2c_1d(N, data, spectrum, FFTW_MEASURE),
              fftwf_plan_dft_c2r_1d(N, spectrum, data, FFTW_MEASURE));
  fftwf_free(spectrum);
  fftwf_free(data);
}
BENCHMARK(BM_FFTW_r2c)->Arg(512)->Arg(2048)->Arg(8192);

// The 2001-tap low-pass splitter on 44.1 kHz stereo in blocks of 4096 frames.
void BM_LowPassExFilterStereo_Type0(benchmark::State& state) {
  constexpr int kRate = 44100, kFrames = 4096;
  CLowPassExFilterStereo filter(PcmFormat(kRate, 2, 16));
  filter.SetFreq(2000.0f);
  std::mt19937 gen(2);
  std::uniform_int_distribution<int> dist(-10000, 10000);
  std::vector<short> in(2 * kFrames);
  for (auto& v : in) v = static_cast<short>(dist(gen));
  std::vector<short> a(2 * CLowPassExFilter::GetMinOutBufferSize(kFrames)), b(a.size());
  bool first = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(filter.ProcessBuffer(in.data(), kFrames, a.data(), b.data(), first, false));
    first = false;
  }
  const double seconds = static_cast<double>(kFrames) / kRate;
  bench::CountRealTime(state, seconds);
}
BENCHMARK(BM_LowPassExFilterStereo_Type0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
