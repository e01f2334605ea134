/*
 * Converts between split spectra, as callers hold them, and the interleaved layout that FFTW runs
 * on. Plan must succeed first: it makes the scratch arrays and one set of plans per order, which
 * the transforms then look up by order. Forward and both inverses pass data through that shared
 * scratch, while the products and scaled additions are static loops that touch only the caller's
 * arrays.
 */
#include "effects/EchoFft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>


CEchoFft::~CEchoFft() {
  // Destroying a plan changes FFTW's global planner state just as making one does, so it needs the
  // same lock. Orders below kMinOrder hold no plan, hence the null check.
  std::lock_guard<std::mutex> lock(FftwPlannerLock());
  for (Plans& p : m_plans)
    if (p.pair != nullptr) fftwf_destroy_plan(p.pair);
}

bool CEchoFft::Plan() {
  if (m_bPlanned) return true;
  const size_t fMax = size_t{1} << kMaxOrder;
  m_in = MakeFftwFloats(fMax);
  // F real samples give F/2 + 1 complex bins, hence F + 2 floats: 32770 at order 15.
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
      // Planned out of place, so InversePair must run it on two different arrays, aligned like
      // these. FFTW_BACKWARD is unscaled, as the real inverse is.
      m_plans[m].pair = fftwf_plan_dft_1d(f, reinterpret_cast<fftwf_complex*>(m_pair.get()),
                                          reinterpret_cast<fftwf_complex*>(m_pairOut.get()), FFTW_BACKWARD,
                                          FFTW_ESTIMATE);
    }
    if (!m_plans[m].forward || !m_plans[m].inverse || m_plans[m].pair == nullptr) return false;
  }
  // Set last, so that a call after a failure tries again.
  m_bPlanned = true;
  return true;
}

void CEchoFft::Forward(int order, const float* in, int n, float* spectrum) {
  const int f = 1 << order;
  std::memcpy(m_in.get(), in, sizeof(float) * static_cast<size_t>(n));
  // Needs 0 ≤ n ≤ F: a larger n would wrap the size round to a huge count. At order 10, n = 600
  // leaves 424 zeros.
  std::memset(m_in.get() + n, 0, sizeof(float) * static_cast<size_t>(f - n));
  m_plans[order].forward.Execute();
  const float* bins = m_spectrum.get();
  // At order 10 the real parts fill 0 to 512 and the imaginary ones start at 528; the floats
  // between are not written.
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
    // Joining into the scratch also spares the caller's spectrum, since FFTW's complex-to-real
    // transforms may overwrite their input.
    bins[2 * k] = spectrum[k];
    bins[2 * k + 1] = im[k];
  }
  m_plans[order].inverse.Execute(bins, out);
}

FftwFloats CEchoFft::Allocate(size_t count) {
  return FftwFloats(static_cast<float*>(fftwf_malloc(sizeof(float) * (count == 0 ? 1 : count))));
}

namespace {

// The loops of each build: one body, vectorised for the target of the
// function it is inlined into.
ZARNSP_SIMD_INLINE void multiplyAccumulateBody(const float* __restrict a, const float* __restrict b,
                                               float* __restrict acc, int bins, int half) {
  const float* __restrict ai = a + half;
  const float* __restrict bi = b + half;
  float* __restrict acci = acc + half;
  for (int k = 0; k < bins; ++k) {
    // For (1 + 2i)(3 + 4i) this adds 3 − 8 = −5 here and 4 + 6 = 10 below. acc must not overlap a
    // or b.
    acc[k] += a[k] * b[k] - ai[k] * bi[k];
    acci[k] += a[k] * bi[k] + ai[k] * b[k];
  }
}
ZARNSP_SIMD_BUILDS(multiplyAccumulate, (const float* a, const float* b, float* acc, int bins, int half),
                   (a, b, acc, bins, half))

// Z = A + iB on the whole circle (f points, h = f/2): the upper half from
// the conjugates of both Hermitian spectra, written in rising order.
ZARNSP_SIMD_INLINE void joinPairBody(const float* __restrict ar, const float* __restrict ai,
                                     const float* __restrict br, const float* __restrict bi,
                                     float* __restrict z, int f) {
  const int h = f / 2;
  for (int k = 0; k <= h; ++k) {
    z[2 * k] = ar[k] - bi[k];
    z[2 * k + 1] = ai[k] + br[k];
  }
  for (int d = h + 1; d < f; ++d) {
    const int k = f - d;
    // Bin d is conj(A[k]) + i·conj(B[k]): with f = 1024, d = 513 reads bin 511 and d = 1023 reads
    // bin 1.
    z[2 * d] = ar[k] + bi[k];
    z[2 * d + 1] = br[k] - ai[k];
  }
}
ZARNSP_SIMD_BUILDS(joinPair, (const float* ar, const float* ai, const float* br, const float* bi, float* z, int f),
                   (ar, ai, br, bi, z, f))

ZARNSP_SIMD_INLINE void addScaledBody(float* __restrict d, const float* __restrict y, int n, float scale) {
  for (int i = 0; i < n; ++i) d[i] += scale * y[i];
}
ZARNSP_SIMD_BUILDS(addScaled, (float* d, const float* y, int n, float scale), (d, y, n, scale))

ZARNSP_SIMD_INLINE void addScaledPairBody(float* __restrict da, float* __restrict db, const float* __restrict z,
                                          int n, float scale) {
  for (int i = 0; i < n; ++i) {
    da[i] += scale * z[2 * i];
    db[i] += scale * z[2 * i + 1];
  }
}
ZARNSP_SIMD_BUILDS(addScaledPair, (float* da, float* db, const float* z, int n, float scale),
                   (da, db, z, n, scale))

}  // namespace

void CEchoFft::MultiplyAccumulate(const float* a, const float* b, float* acc, int bins, int half,
                                  SimdLevel level) {
  ZARNSP_SIMD_CALL(level, multiplyAccumulate, a, b, acc, bins, half);
}

void CEchoFft::AddScaled(float* d, const float* y, int n, float scale, SimdLevel level) {
  ZARNSP_SIMD_CALL(level, addScaled, d, y, n, scale);
}

void CEchoFft::AddScaledPair(float* da, float* db, const float* z, int n, float scale, SimdLevel level) {
  ZARNSP_SIMD_CALL(level, addScaledPair, da, db, z, n, scale);
}

// The inverse is linear and both signals are real, so A + iB turns into a + ib and the two come
// apart as real and imaginary parts. out must not be the m_pair scratch.
void CEchoFft::InversePair(int order, const float* a, const float* b, float* out) {
  float* z = m_pair.get();
  const int half = Half(order);
  ZARNSP_SIMD_CALL(m_simd, joinPair, a, a + half, b, b + half, z, 1 << order);
  fftwf_execute_dft(m_plans[order].pair, reinterpret_cast<fftwf_complex*>(z),
                    reinterpret_cast<fftwf_complex*>(out));
}

