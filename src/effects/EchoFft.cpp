#include "effects/EchoFft.h"

#include <cstring>

#include "effects/CpuClones.h"

bool CEchoFft::Plan() {
  if (m_bPlanned) return true;
  const size_t fMax = size_t{1} << kMaxOrder;
  m_in = MakeFftwFloats(fMax);
  m_spectrum = MakeFftwFloats(fMax + 2);
  m_out = MakeFftwFloats(fMax);
  if (!m_in || !m_spectrum || !m_out) return false;
  // FFTW's split-array plans are slower than its interleaved ones at the
  // larger sizes: the transforms run interleaved on the scratch and the
  // spectra are split and joined in a pass of their own.
  for (int m = kMinOrder; m <= kMaxOrder; ++m) {
    const int f = 1 << m;
    m_plans[m].forward = FftwRealPlan::Forward(f, m_in.get(), m_spectrum.get());
    m_plans[m].inverse = FftwRealPlan::Inverse(f, m_spectrum.get(), m_out.get());
    if (!m_plans[m].forward || !m_plans[m].inverse) return false;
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

void CEchoFft::Inverse(int order, float* spectrum, float* out) {
  const int f = 1 << order;
  float* bins = m_spectrum.get();
  const float* im = spectrum + Half(order);
  for (int k = 0; k <= f / 2; ++k) {
    bins[2 * k] = spectrum[k];
    bins[2 * k + 1] = im[k];
  }
  m_plans[order].inverse.Execute(bins, out);
  const float scale = 1.0f / static_cast<float>(f);
  for (int i = 0; i < f; ++i) out[i] *= scale;
}

// Built for Haswell (AVX2 and FMA) too, taken where the processor has it.

namespace {

ZARNSP_CPU_CLONES("arch=haswell", "default")
void MultiplyAccumulateSplit(const float* __restrict a, const float* __restrict b, float* __restrict acc,
                             int bins, int half) {
  const float* __restrict ai = a + half;
  const float* __restrict bi = b + half;
  float* __restrict acci = acc + half;
  for (int k = 0; k < bins; ++k) {
    acc[k] += a[k] * b[k] - ai[k] * bi[k];
    acci[k] += a[k] * bi[k] + ai[k] * b[k];
  }
}

}  // namespace

// The clones live on a function of this file only: a member declared without
// the attribute does not get them under every compiler.
void CEchoFft::MultiplyAccumulate(const float* a, const float* b, float* acc, int bins, int half) {
  MultiplyAccumulateSplit(a, b, acc, bins, half);
}
