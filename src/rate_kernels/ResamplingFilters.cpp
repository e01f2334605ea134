#include "rate_kernels/ResamplingFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Results are stored as float first: a value that is an integer up to the
// rounding of the double recursion then truncates to that integer.
inline short floatToSample(float v) { return TruncateToSample(static_cast<double>(v)); }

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
  for (int i = 0; i < count; ++i)
    fir[i] = kg * (xd[i + 4] + xd[i] + 4.0 * (xd[i + 3] + xd[i + 1]) + 6.0 * xd[i + 2]);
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

int CMonoResampler::Filter2(short* in, int count, short* out, int& outCount, int final) {
  if (m_bFirst) {
    InitFilter2();
    m_stFwd = State{};
    m_stFwd2 = State{};
    m_nPending = 0;
    m_bFirst = 0;
  }
  return FilterWith(m_nPolys, in, count, out, outCount, final);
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
