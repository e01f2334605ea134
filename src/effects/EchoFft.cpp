#include "effects/EchoFft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>


CEchoFft::~CEchoFft() {
  std::lock_guard<std::mutex> lock(FftwPlannerLock());
  for (Plans& p : m_plans)
    if (p.pair != nullptr) fftwf_destroy_plan(p.pair);
}

bool CEchoFft::Plan() {
  if (m_bPlanned) return true;
  const size_t fMax = size_t{1} << kMaxOrder;
  m_in = MakeFftwFloats(fMax);
  m_spectrum = MakeFftwFloats(fMax + 2);
  m_out = MakeFftwFloats(fMax);
  m_pair = MakeFftwFloats(2 * fMax);
  m_pairOut = MakeFftwFloats(2 * fMax);
  if (!m_in || !m_spectrum || !m_out || !m_pair || !m_pairOut) return false;
  // FFTW's split-array plans are slower than its interleaved ones at the
  // larger sizes: the transforms run interleaved on the scratch and the
  // spectra are split and joined in a pass of their own.
  for (int m = kMinOrder; m <= kMaxOrder; ++m) {
    const int f = 1 << m;
    m_plans[m].forward = FftwRealPlan::Forward(f, m_in.get(), m_spectrum.get());
    m_plans[m].inverse = FftwRealPlan::Inverse(f, m_spectrum.get(), m_out.get());
    {
      std::lock_guard<std::mutex> lock(FftwPlannerLock());
      m_plans[m].pair = fftwf_plan_dft_1d(f, reinterpret_cast<fftwf_complex*>(m_pair.get()),
                                          reinterpret_cast<fftwf_complex*>(m_pairOut.get()), FFTW_BACKWARD,
                                          FFTW_ESTIMATE);
    }
    if (!m_plans[m].forward || !m_plans[m].inverse || m_plans[m].pair == nullptr) return false;
  }
  m_bPlanned = true;
  return true;
}

void CEchoFft::Forward(int order, const float* in, int n, float* spectrum) {
  const int f = 1 << order;
  std::memcpy(m_in.get(), in, sizeof(float) * static_cast<size_t>(n));
  std::memset(m_in.get() + n, 0, sizeof(float) * static_cast<size_t>(f - n));
  m_plans[order].forward.Execute();
  const float* bins = m_spectrum.get();
  float* im = spectrum + Half(order);
  for (int k = 0; k <= f / 2; ++k) {
    spectrum[k] = bins[2 * k];
    im[k] = bins[2 * k + 1];
  }
}

void CEchoFft::Inverse(int order, const float* spectrum, float* out) {
  const int f = 1 << order;
  float* bins = m_spectrum.get();
  const float* im = spectrum + Half(order);
  for (int k = 0; k <= f / 2; ++k) {
    bins[2 * k] = spectrum[k];
    bins[2 * k + 1] = im[k];
  }
  m_plans[order].inverse.Execute(bins, out);
}

void CEchoFft::InversePair(int order, const float* a, const float* b, float* out) {
  const int f = 1 << order, h = f / 2;
  const float* ai = a + Half(order);
  const float* bi = b + Half(order);
  // Z = A + iB on the whole circle: the upper half from the conjugates of
  // both Hermitian spectra.
  float* z = m_pair.get();
  for (int k = 0; k <= h; ++k) {
    z[2 * k] = a[k] - bi[k];
    z[2 * k + 1] = ai[k] + b[k];
  }
  for (int k = 1; k < h; ++k) {
    z[2 * (f - k)] = a[k] + bi[k];
    z[2 * (f - k) + 1] = b[k] - ai[k];
  }
  fftwf_execute_dft(m_plans[order].pair, reinterpret_cast<fftwf_complex*>(z),
                    reinterpret_cast<fftwf_complex*>(out));
}

FftwFloats CEchoFft::Allocate(size_t count) {
  return FftwFloats(static_cast<float*>(fftwf_malloc(sizeof(float) * (count == 0 ? 1 : count))));
}

namespace {

// The product for each build: one loop, vectorised for the target of the
// function it is inlined into.
__attribute__((always_inline)) inline void multiplyAccumulate(const float* __restrict a,
                                                              const float* __restrict b,
                                                              float* __restrict acc, int bins, int half) {
  const float* __restrict ai = a + half;
  const float* __restrict bi = b + half;
  float* __restrict acci = acc + half;
  for (int k = 0; k < bins; ++k) {
    acc[k] += a[k] * b[k] - ai[k] * bi[k];
    acci[k] += a[k] * bi[k] + ai[k] * b[k];
  }
}

void multiplyAccumulateBaseline(const float* a, const float* b, float* acc, int bins, int half) {
  multiplyAccumulate(a, b, acc, bins, half);
}

ZARNSP_TARGET_AVX2 void multiplyAccumulateAvx2(const float* a, const float* b, float* acc, int bins, int half) {
  multiplyAccumulate(a, b, acc, bins, half);
}

ZARNSP_TARGET_AVX512 void multiplyAccumulateAvx512(const float* a, const float* b, float* acc, int bins,
                                                   int half) {
  multiplyAccumulate(a, b, acc, bins, half);
}

}  // namespace

void CEchoFft::MultiplyAccumulate(const float* a, const float* b, float* acc, int bins, int half,
                                  SimdLevel level) {
  switch (level) {
    case SimdLevel::Avx512:
      multiplyAccumulateAvx512(a, b, acc, bins, half);
      break;
    case SimdLevel::Avx2:
      multiplyAccumulateAvx2(a, b, acc, bins, half);
      break;
    default:
      multiplyAccumulateBaseline(a, b, acc, bins, half);
  }
}
