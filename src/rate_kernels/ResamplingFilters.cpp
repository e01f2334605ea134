#include "rate_kernels/ResamplingFilters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Results are stored as float first: a value that is an integer up to the
// rounding of the double recursion then truncates to that integer.
inline short floatToSample(float v) { return TruncateToSample(static_cast<double>(v)); }

// Wider builds of the loops that vectorise, chosen when the library loads.
// AVX2 and AVX-512F without FMA: the same operations, so the same results.
// None under ThreadSanitizer, whose runtime is not ready for the resolvers.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RATE_NO_CLONES
#endif
#endif
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(RATE_NO_CLONES)
#define RATE_WIDE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define RATE_WIDE_CLONES
#endif

RATE_WIDE_CLONES
void numerator4(double kg, const double* __restrict xd, double* __restrict fir, int count) {
  for (int i = 0; i < count; ++i)
    fir[i] = kg * (xd[i + 4] + xd[i] + 4.0 * (xd[i + 3] + xd[i + 1]) + 6.0 * xd[i + 2]);
}

// Both channels' recursions in the two lanes of one vector: lane by lane
// the operations of the scalar loop, in the same order, so the same values.
using Pair = double __attribute__((vector_size(16)));

// y = (f − (a2 y2 + a3 y3 + a4 y4)) − a1 y1 for count samples of both
// channels, results as float at out[step · i].
void Recursion(double a1, double a2, double a3, double a4, const double* fa, const double* fb, float* outa,
               float* outb, int count, int step, Pair& y1, Pair& y2, Pair& y3, Pair& y4) {
  const Pair c1 = {a1, a1}, c2 = {a2, a2}, c3 = {a3, a3}, c4 = {a4, a4};
  for (int i = 0; i < count; ++i) {
    const Pair f = {fa[i], fb[i]};
    const Pair y = (f - (c2 * y2 + c3 * y3 + c4 * y4)) - c1 * y1;
    outa[step * i] = static_cast<float>(y[0]);
    outb[step * i] = static_cast<float>(y[1]);
    y4 = y3, y3 = y2, y2 = y1, y1 = y;
  }
}

// Output k of a stereo block: at p = 1 + (outPos + k − 1) · step, the four
// taps from input position floor(p) of both channels (x interleaved, from
// inPos on).
inline void CubicOne(const double* x, short* out, int k, std::int64_t outPos, std::int64_t inPos, double step) {
  const double p = 1.0 + static_cast<double>(outPos + k - 1) * step;
  const std::int64_t P = static_cast<std::int64_t>(p);
  const double* w = x + 2 * (P - inPos);
  const double t = p - static_cast<double>(P);
  const double t2 = t * t, t3 = t2 * t;
  const double c0 = -0.5 * t3 + t2 - 0.5 * t;
  const double c2 = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
  const double c3 = 0.5 * t3 - 0.5 * t2;
  const double c1 = 1.0 - (c0 + c2 + c3);
  Pair x0, x1, x2, x3;
  std::memcpy(&x0, w, sizeof x0);
  std::memcpy(&x1, w + 2, sizeof x1);
  std::memcpy(&x2, w + 4, sizeof x2);
  std::memcpy(&x3, w + 6, sizeof x3);
  const Pair v = c0 * x0 + c1 * x1 + c2 * x2 + c3 * x3;
  out[2 * static_cast<size_t>(k)] = TruncateToSample(v[0]);
  out[2 * static_cast<size_t>(k) + 1] = TruncateToSample(v[1]);
}

#if defined(__x86_64__)
// GCC 12 takes the intrinsics' undefined start values for uninitialised ones.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Eight outputs at a time: each lane the operations of CubicOne in the same
// order (separate products and sums, no fused ones), the taps gathered.
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) void CubicStereoAvx512(
    const double* x, short* out, int count, std::int64_t outPos, std::int64_t inPos, double step) {
  const __m512d one = _mm512_set1_pd(1.0), half = _mm512_set1_pd(0.5), minusHalf = _mm512_set1_pd(-0.5);
  const __m512d minusThreeHalves = _mm512_set1_pd(-1.5), two = _mm512_set1_pd(2.0);
  const __m512d stepV = _mm512_set1_pd(step);
  const __m512i lanes = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i lo = _mm512_set1_epi64(-32768), hi = _mm512_set1_epi64(32767);
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m512i n = _mm512_add_epi64(_mm512_set1_epi64(outPos + k - 1), lanes);
    const __m512d p = _mm512_add_pd(one, _mm512_mul_pd(_mm512_cvtepi64_pd(n), stepV));
    const __m512i P = _mm512_cvttpd_epi64(p);
    const __m512i at = _mm512_slli_epi64(_mm512_sub_epi64(P, _mm512_set1_epi64(inPos)), 1);
    const __m512d t = _mm512_sub_pd(p, _mm512_cvtepi64_pd(P));
    const __m512d t2 = _mm512_mul_pd(t, t), t3 = _mm512_mul_pd(t2, t);
    const __m512d c0 = _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(minusHalf, t3), t2), _mm512_mul_pd(half, t));
    const __m512d c2 = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(minusThreeHalves, t3), _mm512_mul_pd(two, t2)),
                                     _mm512_mul_pd(half, t));
    const __m512d c3 = _mm512_sub_pd(_mm512_mul_pd(half, t3), _mm512_mul_pd(half, t2));
    const __m512d c1 = _mm512_sub_pd(one, _mm512_add_pd(_mm512_add_pd(c0, c2), c3));
    __m512i y[2];
    for (int c = 0; c < 2; ++c) {
      const double* base = x + c;
      const __m512d x0 = _mm512_i64gather_pd(at, base, 8);
      const __m512d x1 = _mm512_i64gather_pd(at, base + 2, 8);
      const __m512d x2 = _mm512_i64gather_pd(at, base + 4, 8);
      const __m512d x3 = _mm512_i64gather_pd(at, base + 6, 8);
      const __m512d v = _mm512_add_pd(
          _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(c0, x0), _mm512_mul_pd(c1, x1)), _mm512_mul_pd(c2, x2)),
          _mm512_mul_pd(c3, x3));
      // TruncateToSample: truncated, then clamped as an integer.
      y[c] = _mm512_min_epi64(_mm512_max_epi64(_mm512_cvttpd_epi64(v), lo), hi);
    }
    const __m128i l = _mm512_cvtepi64_epi16(y[0]), r = _mm512_cvtepi64_epi16(y[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * static_cast<size_t>(k)), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * static_cast<size_t>(k) + 8), _mm_unpackhi_epi16(l, r));
  }
  for (; k < count; ++k) CubicOne(x, out, k, outPos, inPos, step);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

std::atomic<bool> g_bWideBuilds{true};

void CubicStereo(const double* x, short* out, int count, std::int64_t outPos, std::int64_t inPos, double step) {
#if defined(__x86_64__)
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  }();
  if (wide && g_bWideBuilds.load(std::memory_order_relaxed)) {
    CubicStereoAvx512(x, out, count, outPos, inPos, step);
    return;
  }
#endif
  for (int k = 0; k < count; ++k) CubicOne(x, out, k, outPos, inPos, step);
}

constexpr double kBinomial[9][9] = {
    {1},
    {1, 1},
    {1, 2, 1},
    {1, 3, 3, 1},
    {1, 4, 6, 4, 1},
    {1, 5, 10, 10, 5, 1},
    {1, 6, 15, 20, 15, 6, 1},
    {1, 7, 21, 35, 35, 21, 7, 1},
    {1, 8, 28, 56, 70, 56, 28, 8, 1},
};

}  // namespace

CMonoResampler::CMonoResampler(int inRate, int outRate, int order)
    : m_fwd(kWorkSize),
      m_bwd(kWorkSize),
      m_fwd2(kWorkSize),
      m_inWork(kWorkSize),
      m_outWork(kWorkSize),
      m_xd(kWorkSize + 8),
      m_fir(kWorkSize),
      m_nOrder(order),
      m_nInRate(inRate),
      m_nOutRate(outRate),
      m_nRequestedOrder(order) {
  m_dRatio = inRate > 0 ? static_cast<double>(outRate) / inRate : 1.0;
}

CStereoResampler::CStereoResampler(int inRate, int outRate, int order, int channel)
    : CMonoResampler(inRate, outRate, order) {
  m_nStride = 2;
  m_nChannel = channel != 0 ? 1 : 0;
}

void CMonoResampler::InitResampler() {
  m_dRatio = m_nInRate > 0 ? static_cast<double>(m_nOutRate) / m_nInRate : 1.0;
  m_nInPos = 1;
  m_nOutPos = 1;
}

void CMonoResampler::SetRates(int inRate, int outRate) {
  m_nInRate = inRate;
  m_nOutRate = outRate;
  InitResampler();
  m_bFirst = 1;
}

void CMonoResampler::ComputeFc() {
  const double r = m_nInRate > 0 ? static_cast<double>(m_nOutRate) / m_nInRate : 1.0;
  m_dFc = r < 1.0 ? r : 1.0 / r;
  m_dOmega = m_dFc * 3.1415927;
}

void CMonoResampler::DesignSections(int n) {
  const double s = static_cast<float>(std::sin(m_dOmega));
  const double c = std::cos(m_dOmega);
  for (int k = 0; k < 4; ++k) {
    if (k >= n / 2) {
      m_q[k] = m_beta[k] = m_gamma[k] = m_alpha[k] = 0.0f;
      continue;
    }
    m_q[k] = static_cast<float>(2.0 * std::sin((2 * (k + 1) - 1) * M_PI / (2.0 * n)));
    const double t = static_cast<double>(m_q[k]) * s * 0.5;
    m_beta[k] = static_cast<float>(0.5 * (1.0 - t) / (1.0 + t));
    m_gamma[k] = static_cast<float>((0.5 + m_beta[k]) * c);
    m_alpha[k] = static_cast<float>((0.5 + m_beta[k] - m_gamma[k]) * 0.25);
  }
}

CMonoResampler::Poly CMonoResampler::MakePoly(int firstSection, int sections) const {
  // Multiplies out Π (0.5 − γ z⁻¹ + β z⁻²).
  double D[9] = {1.0};
  int len = 1;
  for (int k = firstSection; k < firstSection + sections; ++k) {
    const double sec[3] = {0.5, -static_cast<double>(m_gamma[k]), static_cast<double>(m_beta[k])};
    double next[9] = {};
    for (int i = 0; i < len; ++i)
      for (int j = 0; j < 3; ++j) next[i + j] += D[i] * sec[j];
    len += 2;
    std::memcpy(D, next, sizeof D);
  }
  Poly p;
  p.n = 2 * sections;
  p.K = std::ldexp(1.0, sections);
  double dc = std::ldexp(1.0, -sections);
  for (int j = 1; j <= p.n; ++j) {
    p.d[j - 1] = static_cast<float>(D[j]);
    dc += p.d[j - 1];
  }
  // The numerator gain Π α equals D(1) / 2ⁿ; taken from the stored
  // denominator, the gain at DC is exactly 1.
  p.g = dc / std::ldexp(1.0, p.n);
  return p;
}

void CMonoResampler::InitFilter() {
  ComputeFc();
  m_nOrder = m_nRequestedOrder;
  if (m_nOrder != 4 && m_nOrder != 6 && m_nOrder != 8) {
    m_nPolys = 0;
    return;
  }
  DesignSections(m_nOrder);
  m_poly[0] = MakePoly(0, m_nOrder / 2);
  m_nPolys = 1;
}

void CMonoResampler::InitFilter2() {
  ComputeFc();
  if (!ChangeFilterOrder(m_nRequestedOrder)) m_nPolys = 0;
}

int CMonoResampler::ChangeFilterOrder(int order) {
  if (order != 4 && order != 8) return 0;
  m_nOrder = order;
  DesignSections(order);
  if (order == 4) {
    m_poly[0] = MakePoly(0, 2);
    m_nPolys = 1;
  } else {
    m_poly[0] = MakePoly(2, 2);  // sections 3-4 run first
    m_poly[1] = MakePoly(0, 2);
    m_nPolys = 2;
  }
  return 1;
}

// kg·(x0 + x4 + 4·(x1 + x3) + 6·x2) for every sample; xd holds the four
// samples before the block and then the block.
void CMonoResampler::Numerator4(double kg, const double* xd, double* fir, int count) {
  numerator4(kg, xd, fir, count);
}

void CMonoResampler::Forward(const Poly& p, State& s, const float* in, float* out, int count, double* xd,
                             double* fir) {
  const int n = p.n;
  const double* b = kBinomial[n];
  if (n == 4) {
    // The numerator first, over the whole block (it vectorises), then the
    // recursion. K is a power of two, so scaling the coefficients by it is
    // exact; the newest output enters last, which keeps the dependency chain
    // to one multiply and one subtraction per sample.
    const double a1 = p.K * p.d[0], a2 = p.K * p.d[1], a3 = p.K * p.d[2], a4 = p.K * p.d[3], kg = p.K * p.g;
    xd[0] = s.x[3], xd[1] = s.x[2], xd[2] = s.x[1], xd[3] = s.x[0];
    for (int i = 0; i < count; ++i) xd[i + 4] = in[i];
    Numerator4(kg, xd, fir, count);
    double y1 = s.y[0], y2 = s.y[1], y3 = s.y[2], y4 = s.y[3];
    for (int i = 0; i < count; ++i) {
      const double y = (fir[i] - (a2 * y2 + a3 * y3 + a4 * y4)) - a1 * y1;
      out[i] = static_cast<float>(y);
      y4 = y3, y3 = y2, y2 = y1, y1 = y;
    }
    s.x[0] = xd[count + 3], s.x[1] = xd[count + 2], s.x[2] = xd[count + 1], s.x[3] = xd[count];
    s.y[0] = y1, s.y[1] = y2, s.y[2] = y3, s.y[3] = y4;
    return;
  }
  for (int i = 0; i < count; ++i) {
    const double x0 = in[i];
    double num = b[0] * x0;
    double den = 0.0;
    for (int j = 1; j <= n; ++j) {
      num += b[j] * s.x[j - 1];
      den += p.d[j - 1] * s.y[j - 1];
    }
    const double y = p.K * (p.g * num - den);
    out[i] = static_cast<float>(y);
    for (int j = n - 1; j > 0; --j) s.x[j] = s.x[j - 1], s.y[j] = s.y[j - 1];
    s.x[0] = x0;
    s.y[0] = y;
  }
}

void CMonoResampler::Backward(const Poly& p, const float* in, float* out, int count, double* xd,
                              double* fir) {
  // Zero state past the end: the same as the order's zeros appended.
  State s;
  if (p.n == 4) {
    const double a1 = p.K * p.d[0], a2 = p.K * p.d[1], a3 = p.K * p.d[2], a4 = p.K * p.d[3], kg = p.K * p.g;
    xd[0] = xd[1] = xd[2] = xd[3] = 0.0;
    for (int j = 0; j < count; ++j) xd[j + 4] = in[count - 1 - j];
    Numerator4(kg, xd, fir, count);
    double y1 = 0, y2 = 0, y3 = 0, y4 = 0;
    for (int j = 0; j < count; ++j) {
      const double y = (fir[j] - (a2 * y2 + a3 * y3 + a4 * y4)) - a1 * y1;
      out[count - 1 - j] = static_cast<float>(y);
      y4 = y3, y3 = y2, y2 = y1, y1 = y;
    }
    return;
  }
  const double* b = kBinomial[p.n];
  for (int i = count - 1; i >= 0; --i) {
    const double x0 = in[i];
    double num = b[0] * x0;
    double den = 0.0;
    for (int j = 1; j <= p.n; ++j) {
      num += b[j] * s.x[j - 1];
      den += p.d[j - 1] * s.y[j - 1];
    }
    const double y = p.K * (p.g * num - den);
    out[i] = static_cast<float>(y);
    for (int j = p.n - 1; j > 0; --j) s.x[j] = s.x[j - 1], s.y[j] = s.y[j - 1];
    s.x[0] = x0;
    s.y[0] = y;
  }
}

// One piece of at most kMaxFilterPiece new samples. m_fwd[0 … pending) holds
// the first pass's forward outputs of the held-back samples; the backward
// passes start from zero state at the end of what is known, so the last
// kHistory results are provisional and recomputed on the next call. The
// second pass's forward state is kept at the emitted boundary, so that it
// re-runs over the recomputed (now final) first-pass results of that region.
void CMonoResampler::FilterPiece(const short* in, int count, short* out, int& outCount, bool final) {
  const int h = m_nPending;
  const int total = h + count;
  for (int i = 0; i < count; ++i) m_inWork[i] = in[static_cast<size_t>(i) * m_nStride];
  Forward(m_poly[0], m_stFwd, m_inWork.data(), m_fwd.data() + h, count, m_xd.data(), m_fir.data());
  const int emit = final ? total : std::max(0, total - m_nHistory);
  Backward(m_poly[0], m_fwd.data(), m_bwd.data(), total, m_xd.data(), m_fir.data());
  const float* result = m_bwd.data();
  if (m_nPolys == 2) {
    Forward(m_poly[1], m_stFwd2, m_bwd.data(), m_fwd2.data(), emit, m_xd.data(), m_fir.data());
    State ahead = m_stFwd2;
    Forward(m_poly[1], ahead, m_bwd.data() + emit, m_fwd2.data() + emit, total - emit, m_xd.data(),
            m_fir.data());
    Backward(m_poly[1], m_fwd2.data(), m_outWork.data(), total, m_xd.data(), m_fir.data());
    result = m_outWork.data();
  }
  for (int i = 0; i < emit; ++i) out[static_cast<size_t>(i) * m_nStride] = floatToSample(result[i]);
  outCount = emit;
  m_nPending = total - emit;
  if (m_nPending > 0) std::memmove(m_fwd.data(), m_fwd.data() + emit, sizeof(float) * m_nPending);
}

int CMonoResampler::FilterWith(int nPolys, short* in, int count, short* out, int& outCount, int final) {
  outCount = 0;
  if (nPolys == 0) return 0;
  count = std::max(count, 0);
  short* src = in + m_nChannel;
  short* dst = out + m_nChannel;
  int done = 0;
  do {
    const int piece = std::min(count - done, kMaxFilterPiece);
    const bool last = final != 0 && done + piece == count;
    int produced = 0;
    FilterPiece(src + static_cast<size_t>(done) * m_nStride, piece, dst, produced, last);
    dst += static_cast<size_t>(produced) * m_nStride;
    outCount += produced;
    done += piece;
  } while (done < count);
  if (final) m_bFirst = 1;  // the stream has ended; another one starts afresh
  return 1;
}

int CMonoResampler::Filter(short* in, int count, short* out, int& outCount, int final) {
  if (m_bFirst) {
    InitFilter();
    m_stFwd = State{};
    m_stFwd2 = State{};
    m_nPending = 0;
    m_bFirst = 0;
  }
  return FilterWith(m_nPolys, in, count, out, outCount, final);
}

void CMonoResampler::StartFilter2() {
  if (!m_bFirst) return;
  InitFilter2();
  m_stFwd = State{};
  m_stFwd2 = State{};
  m_nPending = 0;
  m_bFirst = 0;
}

int CMonoResampler::Filter2(short* in, int count, short* out, int& outCount, int final) {
  StartFilter2();
  return FilterWith(m_nPolys, in, count, out, outCount, final);
}

// ---------------------------------------------------------------------------
// Both channels side by side

bool CMonoResampler::Alike(const CMonoResampler& a, const CMonoResampler& b) {
  if (a.m_nPolys != b.m_nPolys || a.m_nPending != b.m_nPending || a.m_nHistory != b.m_nHistory ||
      a.m_nStride != 2 || b.m_nStride != 2 || a.m_nChannel != 0 || b.m_nChannel != 1)
    return false;
  for (int k = 0; k < a.m_nPolys; ++k) {
    const Poly &p = a.m_poly[k], &q = b.m_poly[k];
    if (p.n != 4 || q.n != 4 || p.K != q.K || p.g != q.g || std::memcmp(p.d, q.d, sizeof p.d) != 0) return false;
  }
  return true;
}

void CMonoResampler::ForwardPair(const Poly& p, State& sa, State& sb, const float* ina, const float* inb,
                                 float* outa, float* outb, int count, CMonoResampler& a, CMonoResampler& b) {
  const double a1 = p.K * p.d[0], a2 = p.K * p.d[1], a3 = p.K * p.d[2], a4 = p.K * p.d[3], kg = p.K * p.g;
  double* xa = a.m_xd.data();
  double* xb = b.m_xd.data();
  xa[0] = sa.x[3], xa[1] = sa.x[2], xa[2] = sa.x[1], xa[3] = sa.x[0];
  xb[0] = sb.x[3], xb[1] = sb.x[2], xb[2] = sb.x[1], xb[3] = sb.x[0];
  for (int i = 0; i < count; ++i) xa[i + 4] = ina[i];
  for (int i = 0; i < count; ++i) xb[i + 4] = inb[i];
  double* fa = a.m_fir.data();
  double* fb = b.m_fir.data();
  Numerator4(kg, xa, fa, count);
  Numerator4(kg, xb, fb, count);
  Pair y1 = {sa.y[0], sb.y[0]}, y2 = {sa.y[1], sb.y[1]}, y3 = {sa.y[2], sb.y[2]}, y4 = {sa.y[3], sb.y[3]};
  Recursion(a1, a2, a3, a4, fa, fb, outa, outb, count, 1, y1, y2, y3, y4);
  sa.x[0] = xa[count + 3], sa.x[1] = xa[count + 2], sa.x[2] = xa[count + 1], sa.x[3] = xa[count];
  sb.x[0] = xb[count + 3], sb.x[1] = xb[count + 2], sb.x[2] = xb[count + 1], sb.x[3] = xb[count];
  sa.y[0] = y1[0], sa.y[1] = y2[0], sa.y[2] = y3[0], sa.y[3] = y4[0];
  sb.y[0] = y1[1], sb.y[1] = y2[1], sb.y[2] = y3[1], sb.y[3] = y4[1];
}

void CMonoResampler::BackwardPair(const Poly& p, const float* ina, const float* inb, float* outa, float* outb,
                                  int count, CMonoResampler& a, CMonoResampler& b) {
  const double a1 = p.K * p.d[0], a2 = p.K * p.d[1], a3 = p.K * p.d[2], a4 = p.K * p.d[3], kg = p.K * p.g;
  double* xa = a.m_xd.data();
  double* xb = b.m_xd.data();
  xa[0] = xa[1] = xa[2] = xa[3] = 0.0;
  xb[0] = xb[1] = xb[2] = xb[3] = 0.0;
  for (int j = 0; j < count; ++j) xa[j + 4] = ina[count - 1 - j];
  for (int j = 0; j < count; ++j) xb[j + 4] = inb[count - 1 - j];
  double* fa = a.m_fir.data();
  double* fb = b.m_fir.data();
  Numerator4(kg, xa, fa, count);
  Numerator4(kg, xb, fb, count);
  Pair y1 = {0, 0}, y2 = {0, 0}, y3 = {0, 0}, y4 = {0, 0};
  if (count > 0) Recursion(a1, a2, a3, a4, fa, fb, outa + count - 1, outb + count - 1, count, -1, y1, y2, y3, y4);
}

void CMonoResampler::FilterPiecePair(CMonoResampler& a, CMonoResampler& b, const short* in, int count,
                                     short* out, int& outCount, bool final) {
  const int h = a.m_nPending;
  const int total = h + count;
  for (int i = 0; i < count; ++i) {
    a.m_inWork[i] = in[2 * static_cast<size_t>(i)];
    b.m_inWork[i] = in[2 * static_cast<size_t>(i) + 1];
  }
  ForwardPair(a.m_poly[0], a.m_stFwd, b.m_stFwd, a.m_inWork.data(), b.m_inWork.data(), a.m_fwd.data() + h,
              b.m_fwd.data() + h, count, a, b);
  const int emit = final ? total : std::max(0, total - a.m_nHistory);
  BackwardPair(a.m_poly[0], a.m_fwd.data(), b.m_fwd.data(), a.m_bwd.data(), b.m_bwd.data(), total, a, b);
  const float* ra = a.m_bwd.data();
  const float* rb = b.m_bwd.data();
  if (a.m_nPolys == 2) {
    ForwardPair(a.m_poly[1], a.m_stFwd2, b.m_stFwd2, a.m_bwd.data(), b.m_bwd.data(), a.m_fwd2.data(),
                b.m_fwd2.data(), emit, a, b);
    State aheadA = a.m_stFwd2, aheadB = b.m_stFwd2;
    ForwardPair(a.m_poly[1], aheadA, aheadB, a.m_bwd.data() + emit, b.m_bwd.data() + emit,
                a.m_fwd2.data() + emit, b.m_fwd2.data() + emit, total - emit, a, b);
    BackwardPair(a.m_poly[1], a.m_fwd2.data(), b.m_fwd2.data(), a.m_outWork.data(), b.m_outWork.data(), total,
                 a, b);
    ra = a.m_outWork.data();
    rb = b.m_outWork.data();
  }
  for (int i = 0; i < emit; ++i) {
    out[2 * static_cast<size_t>(i)] = floatToSample(ra[i]);
    out[2 * static_cast<size_t>(i) + 1] = floatToSample(rb[i]);
  }
  outCount = emit;
  for (CMonoResampler* k : {&a, &b}) {
    k->m_nPending = total - emit;
    if (k->m_nPending > 0) std::memmove(k->m_fwd.data(), k->m_fwd.data() + emit, sizeof(float) * k->m_nPending);
  }
}

void CMonoResampler::UseWideBuilds(bool on) { g_bWideBuilds = on; }

int CMonoResampler::Filter2Pair(CMonoResampler& left, CMonoResampler& right, short* in, int count, short* out,
                                int& outCount, int final) {
  left.StartFilter2();
  right.StartFilter2();
  if (!Alike(left, right)) {
    int got = 0;
    const int r = left.FilterWith(left.m_nPolys, in, count, out, outCount, final);
    right.FilterWith(right.m_nPolys, in, count, out, got, final);
    return r;
  }
  outCount = 0;
  if (left.m_nPolys == 0) return 0;
  count = std::max(count, 0);
  int done = 0;
  do {
    const int piece = std::min(count - done, kMaxFilterPiece);
    const bool last = final != 0 && done + piece == count;
    int produced = 0;
    FilterPiecePair(left, right, in + 2 * static_cast<size_t>(done), piece, out + 2 * static_cast<size_t>(outCount),
                    produced, last);
    outCount += produced;
    done += piece;
  } while (done < count);
  if (final) left.m_bFirst = right.m_bFirst = 1;
  return 1;
}

void CMonoResampler::ResamplePair(CMonoResampler& left, CMonoResampler& right, short* in, int inCount,
                                  short* out, int outMax, int& used, int& produced) {
  used = produced = 0;
  if (2 * (inCount + 4) > static_cast<int>(left.m_xd.size())) {
    // Longer than the scratch: one channel at a time.
    left.Resample(in, inCount, out, outMax, used, produced);
    right.Resample(in, inCount, out, outMax, used, produced);
    return;
  }
  const double step = 1.0 / left.m_dRatio;
  const std::int64_t inPos = left.m_nInPos, outPos = left.m_nOutPos;
  const int windows = std::max(inCount - 4, 0);
  // Output k lies at p = 1 + (outPos + k − 1) · step, in the window of the
  // input position floor(p) (p never falls behind the current one), at
  // t = p − floor(p): the outputs of the windows this block completes are
  // counted first, then made in one loop without exits.
  const auto at = [&](int k) { return 1.0 + static_cast<double>(outPos + k - 1) * step; };
  const double end = static_cast<double>(inPos + windows);
  int count = 0;
  while (count < outMax && at(count) < end) ++count;
  // The taps as doubles once (each is used by about four outputs), both
  // channels side by side in the kernels' scratch, so that one output's
  // four taps of both channels are four vector lanes pairs.
  double* x = left.m_xd.data();
  for (int i = 0; i < 2 * (windows + 3); ++i) x[i] = in[i];
  CubicStereo(x, out, count, outPos, inPos, step);
  produced = count;
  // Stopped by the room before the windows ran out: the next output's
  // window is where the next block starts.
  used = windows;
  if (count == outMax && at(count) < end) used = static_cast<int>(static_cast<std::int64_t>(at(count)) - inPos);
  left.m_nInPos = right.m_nInPos = inPos + used;
  left.m_nOutPos = right.m_nOutPos = outPos + count;
}

// ---------------------------------------------------------------------------
// Interpolators. Window n has taps in[n … n + 3]; x1 sits at input position
// m_nInPos (1-based).

void CMonoResampler::Resample(short* in, int inCount, short* out, int outMax, int& used, int& produced) {
  used = produced = 0;
  const short* s = in + m_nChannel;
  short* o = out + m_nChannel;
  const size_t st = static_cast<size_t>(m_nStride);
  const double step = 1.0 / m_dRatio;
  int n = 0;
  for (; n < inCount - 4; ++n) {
    const double x0 = s[n * st], x1 = s[(n + 1) * st], x2 = s[(n + 2) * st], x3 = s[(n + 3) * st];
    const double P = static_cast<double>(m_nInPos);
    for (;;) {
      const double p = 1.0 + static_cast<double>(m_nOutPos - 1) * step;
      if (p >= P + 1.0) break;
      if (produced >= outMax) {
        used = n;
        return;
      }
      const double t = p - P;
      const double t2 = t * t, t3 = t2 * t;
      const double c0 = -0.5 * t3 + t2 - 0.5 * t;
      const double c2 = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
      const double c3 = 0.5 * t3 - 0.5 * t2;
      const double c1 = 1.0 - (c0 + c2 + c3);
      o[static_cast<size_t>(produced++) * st] = TruncateToSample(c0 * x0 + c1 * x1 + c2 * x2 + c3 * x3);
      ++m_nOutPos;
    }
    ++m_nInPos;
  }
  used = std::max(n, 0);
}

void CMonoResampler::Resample2to1(short* in, int inCount, short* out, int outMax, int& used, int& produced) {
  used = produced = 0;
  const short* s = in + m_nChannel;
  short* o = out + m_nChannel;
  const size_t st = static_cast<size_t>(m_nStride);
  int n = 0;
  for (; n < inCount - 4 && produced + 2 <= outMax; ++n) {
    const double x0 = s[n * st], x1 = s[(n + 1) * st], x2 = s[(n + 2) * st], x3 = s[(n + 3) * st];
    o[static_cast<size_t>(produced++) * st] = TruncateToSample(x1);
    o[static_cast<size_t>(produced++) * st] = TruncateToSample(0.5625 * (x1 + x2) - 0.0625 * (x0 + x3));
    m_nOutPos += 2;
    ++m_nInPos;
  }
  used = std::max(n, 0);
}

void CMonoResampler::Resample4to1(short* in, int inCount, short* out, int outMax, int& used, int& produced) {
  used = produced = 0;
  const short* s = in + m_nChannel;
  short* o = out + m_nChannel;
  const size_t st = static_cast<size_t>(m_nStride);
  int n = 0;
  for (; n < inCount - 4 && produced + 4 <= outMax; ++n) {
    const double x0 = s[n * st], x1 = s[(n + 1) * st], x2 = s[(n + 2) * st], x3 = s[(n + 3) * st];
    o[static_cast<size_t>(produced++) * st] = TruncateToSample(x1);
    o[static_cast<size_t>(produced++) * st] =
        TruncateToSample((111.0 * x1 + 29.0 * x2 - 9.0 * x0 - 3.0 * x3) * 0.0078125);
    o[static_cast<size_t>(produced++) * st] = TruncateToSample(0.5625 * (x1 + x2) - 0.0625 * (x0 + x3));
    o[static_cast<size_t>(produced++) * st] =
        TruncateToSample((29.0 * x1 + 111.0 * x2 - 3.0 * x0 - 9.0 * x3) * 0.0078125);
    m_nOutPos += 4;
    ++m_nInPos;
  }
  used = std::max(n, 0);
}

void CMonoResampler::Resample1toN(short* in, int inCount, short* out, int outMax, int& used, int& produced) {
  used = produced = 0;
  const short* s = in + m_nChannel;
  short* o = out + m_nChannel;
  const size_t st = static_cast<size_t>(m_nStride);
  const int D = std::max(1, m_nOutRate > 0 ? m_nInRate / m_nOutRate : 1);
  int n = 0;
  for (; n < inCount - 4; ++n) {
    if ((m_nInPos - 1) % D == 0) {
      if (produced >= outMax) break;
      o[static_cast<size_t>(produced++) * st] = s[(n + 1) * st];
      ++m_nOutPos;
    }
    ++m_nInPos;
  }
  used = std::max(n, 0);
}
