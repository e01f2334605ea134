#include "declick/RepairStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Measured on real music and speech with seeded damage (bench/quality):
constexpr float kOutlier = 4.0f;   // residual outlier, in local deviations
constexpr int kHump = 16;          // a click's first forward and last backward outliers lie this close
constexpr int kShort = 16;         // regions up to this length are judged against their neighbourhood
constexpr int kLongest = 160;      // longest region or burst
constexpr float kAlone = 7.5f;     // a short region this far above its neighbourhood is damage
constexpr float kConfirm = 2.5f;   // ... or this far when the Kalman detector flagged it
// ... or this far, when it is longer than 6 samples in unvoiced sound (where
// plosives are the detector's false alarms).
constexpr float kConfirmUnvoiced = 6.0f;
constexpr float kLongEnergy = 80.0f;  // a long region's residual energy over its surroundings'
constexpr double kOnsetRise = 4.0;   // signal power after a long region over before it: an onset
constexpr float kStep = 20.0f;        // a burst's onset: forward outlier after a backward one
constexpr float kOffPeriod = 5.0f;    // a short region's peak over the scores a pitch period off
constexpr float kVoiced = 0.5f;       // normalised autocorrelation at the pitch lag
constexpr int kPitchWindow = 2048, kMinLag = 40, kMaxLag = 800;
constexpr int kInterpContext = 500;   // known samples on each side of a gap for its repair
constexpr int kJoin = 64;             // gaps this close share one repair
constexpr int kHop = 128, kScaleWindow = 512;
constexpr double kLoading = 1e-3;

float Percentile95(std::vector<float>& v) {
  if (v.empty()) return 0.0f;
  const size_t k = static_cast<size_t>(0.95 * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}
}  // namespace

void CRepairStage::Reset(bool secondStage, bool extend) {
  m_bSecond = secondStage;
  m_bExtend = extend && secondStage;
  m_bDetecting = true;
  m_nIn = m_nAnalyzed = m_nDecided = m_nRepaired = 0;
  m_base.assign(kRing, 0);
  m_x.assign(kRing, 0.0f);
  m_flag.assign(kRing, 0);
  m_mark.assign(kRing, 0);
  m_sf.assign(kRing, 0.0f);
  m_sb.assign(kRing, 0.0f);
  m_hs.assign(kRing, 0.0f);
  m_ef.assign(kRing, 0.0f);
  m_coef.assign(16 * kOrder, 0.0f);
  const size_t window = kBlock + 2 * kContext + 2 * kOrder + 2 * (kInterpContext + kLongest + 700);
  m_w.assign(window, 0.0f);
  m_e.assign(window, 0.0f);
  m_eb.assign(window, 0.0f);
  m_sg.assign(2 * (window / kHop + 2), 1.0f);
  m_tmp.reserve(4 * kBlock);
  m_tmp2.reserve(4 * kBlock);
  m_u.assign(window, 0);
  m_gap.assign(4 * kBlock, 0);
  m_solve.assign(window, 0);
  m_closed.assign(4 * kBlock, 0);
  m_hsEnd = m_gapFrom = m_gapEnd = 0;
  for (PitchEntry& pe : m_pitch) pe = PitchEntry{};
  if (!m_fftForward) {
    m_fftIn = MakeFftwFloats(2 * kPitchWindow + 2);
    m_fftBins = MakeFftwFloats(2 * kPitchWindow + 2);
    if (m_fftIn && m_fftBins) {
      m_fftForward = FftwRealPlan::Forward(2 * kPitchWindow, m_fftIn.get(), m_fftBins.get());
      m_fftInverse = FftwRealPlan::Inverse(2 * kPitchWindow, m_fftBins.get(), m_fftIn.get());
    }
  }
}

bool CRepairStage::Push(short emitted, short observed, unsigned flags, short& out) {
  const size_t i = static_cast<size_t>(m_nIn) & kMask;
  const short base = (flags & kReplaced) ? observed : emitted;
  m_base[i] = base;
  m_x[i] = base;
  m_flag[i] = static_cast<unsigned char>(flags);
  m_mark[i] = 0;
  ++m_nIn;
  while ((m_nAnalyzed + 1) * kBlock + kContext + kOrder <= m_nIn) Analyze(m_nAnalyzed++);
  while (m_nDecided + 1 < m_nAnalyzed) Decide(m_nDecided++);
  while (m_nRepaired + 1 < m_nDecided) Repair(m_nRepaired++);
  const std::int64_t o = m_nIn - 1 - kDelay;
  if (o < 0) return false;
  const size_t k = static_cast<size_t>(o) & kMask;
  if (m_mark[k] & 2)
    out = static_cast<short>(std::clamp(std::lround(m_x[k]), -32767L, 32767L));
  else
    out = m_base[k];
  return true;
}

// ---------------------------------------------------------------------------
// Analysis: an AR(32) fit over the block and its context without the samples
// the detector replaced, residual outliers found, the fit repeated without
// them; then forward and backward residuals over the local deviation.

float CRepairStage::LocalScale(const float* e, int from, int to) {
  // Every fourth sample is enough for the median.
  std::vector<float>& v = m_tmp;
  v.clear();
  for (int k = from; k < to; k += 4) v.push_back(std::fabs(e[k]));
  if (v.empty()) return 1.0f;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  return std::max(1.4826f * v[mid], 1.0f);
}

void CRepairStage::Widen(unsigned char* u, int n, int k, int by) {
  const int from = std::max(0, k - by), to = std::min(n - 1, k + by);
  for (int d = from; d <= to; ++d) u[d] = 1;
}

void CRepairStage::Residuals(const float* __restrict w, int n, const float* a, float* __restrict ef,
                             float* __restrict eb) {
  // One coefficient at a time over all samples: the inner loops run over
  // independent samples (vectorised), each sum in the order of the taps.
  // eb may be null (forward only).
  if (n <= kOrder) {
    std::fill(ef, ef + std::max(n, 0), 0.0f);
    if (eb) std::fill(eb, eb + std::max(n, 0), 0.0f);
    return;
  }
  std::fill(ef, ef + kOrder, 0.0f);
  std::copy(w + kOrder, w + n, ef + kOrder);
  for (int i = 0; i < kOrder; ++i) {
    const float c = a[i];
    const float* src = w + kOrder - 1 - i;
    float* dst = ef + kOrder;
    for (int k = 0; k < n - kOrder; ++k) dst[k] -= c * src[k];
  }
  if (!eb) return;
  std::copy(w, w + n - kOrder, eb);
  std::fill(eb + n - kOrder, eb + n, 0.0f);
  for (int i = 0; i < kOrder; ++i) {
    const float c = a[i];
    const float* src = w + 1 + i;
    for (int k = 0; k < n - kOrder; ++k) eb[k] -= c * src[k];
  }
}

void CRepairStage::Analyze(std::int64_t block) {
  const std::int64_t s0 = block * kBlock;
  const std::int64_t lo = std::max<std::int64_t>(0, s0 - kContext);
  const std::int64_t hi = s0 + kBlock + kContext + kOrder;
  const int n = static_cast<int>(hi - lo);
  if (n <= 2 * kOrder) return;
  float* w = m_w.data();
  unsigned char* u = m_u.data();
  for (int k = 0; k < n; ++k) w[k] = m_x[static_cast<size_t>(lo + k) & kMask];
  // The detector's repairs, widened by 2, stay out of the fit.
  std::memset(u, 0, static_cast<size_t>(n));
  for (int k = 0; k < n; ++k)
    if (m_flag[static_cast<size_t>(lo + k) & kMask] & kReplaced) Widen(u, n, k, 2);
  float* a = &m_coef[static_cast<size_t>(block % 16) * kOrder];
  float* ef = m_e.data();
  float* eb = m_eb.data();
  // First fit: its outliers against the local deviation (widened by 2)
  // leave the second fit. (The forward residual finds every click's start,
  // and the rows it touches leave the fit. Against one deviation for the
  // whole window the loud part of a window that is half quiet would leave.)
  if (!lsar::FitAr(w, u, n, kOrder, kLoading, a, m_work)) std::fill(a, a + kOrder, 0.0f);
  // The deviations per hop: the median over kScaleWindow samples around it.
  Residuals(w, n, a, ef, nullptr);
  float* sg = m_sg.data();
  const int hops = (n + kHop - 1) / kHop;
  for (int h = 0; h < hops; ++h) {
    const int c = h * kHop + kHop / 2;
    sg[h] = LocalScale(ef, std::max(kOrder, c - kScaleWindow / 2), std::min(n - kOrder, c + kScaleWindow / 2));
    for (int k = h * kHop; k < std::min(n, (h + 1) * kHop); ++k)
      if (std::fabs(ef[k]) > kOutlier * sg[h]) Widen(u, n, k, 2);
  }
  // (Too many of them, in a quiet stretch after a loud one, and the first
  // fit stays.)
  float refit[kOrder];
  if (lsar::FitAr(w, u, n, kOrder, kLoading, refit, m_work)) std::copy(refit, refit + kOrder, a);
  // The second fit's residuals over the block, against the first fit's
  // deviations (forward and backward errors have the same deviation, and the
  // second fit's hardly differ from the first's).
  const int from = std::max(0, static_cast<int>(s0 - lo) - kOrder);
  const int to = std::min(n, static_cast<int>(s0 - lo) + kBlock + kOrder);
  Residuals(w + from, to - from, a, ef + from, eb + from);
  for (std::int64_t t = s0; t < s0 + kBlock; ++t) {
    const int k = static_cast<int>(t - lo);
    const size_t r = static_cast<size_t>(t) & kMask;
    m_sf[r] = std::fabs(ef[k]) / sg[k / kHop];
    m_sb[r] = std::fabs(eb[k]) / sg[k / kHop];
    m_ef[r] = ef[k];
  }
}

// ---------------------------------------------------------------------------
// Decisions

void CRepairStage::Decide(std::int64_t block) {
  const std::int64_t s0 = block * kBlock;
  if (!m_bDetecting) return;
  if (!m_bSecond) {
    for (std::int64_t t = s0; t < s0 + kBlock; ++t) {
      const size_t r = static_cast<size_t>(t) & kMask;
      if (m_flag[r] & kReplaced) m_mark[r] |= 1;
    }
    return;
  }
  // hs[t]: a forward outlier at or up to 15 samples before t and a backward
  // one at or up to 15 after it. A click of up to 16 samples is one run of
  // high hs: its first sample does not fit its past, its last not its future.
  m_hsEnd = (block + 2) * kBlock - kHump;
  // Window maxima of sf over [t - 15, t] and of sb over [t, t + 15], from
  // the lines of both from s0 - 15 to m_hsEnd + 15 (zero before the stream).
  const std::int64_t first = s0 - (kHump - 1);
  const int n = static_cast<int>(m_hsEnd + kHump - 1 - first);
  float* f = m_w.data();
  float* b = m_e.data();
  for (int k = 0; k < n; ++k) {
    const std::int64_t t = first + k;
    f[k] = t >= 0 ? m_sf[static_cast<size_t>(t) & kMask] : 0.0f;
    b[k] = t >= 0 ? m_sb[static_cast<size_t>(t) & kMask] : 0.0f;
  }
  SlidingMax(f, n, kHump, m_eb.data());
  SlidingMax(b, n, kHump, b);
  for (std::int64_t t = s0; t < m_hsEnd; ++t) {
    const int k = static_cast<int>(t - s0);
    // sf's window [t-15, t] starts at line index k; sb's [t, t+15] at k + 15.
    m_hs[static_cast<size_t>(t) & kMask] = std::min(m_eb[static_cast<size_t>(k)], b[k + kHump - 1]);
  }
  DecideRegions(s0, s0 + kBlock);
  if (m_bExtend) DecideBursts(s0, s0 + kBlock);
}

void CRepairStage::SlidingMax(const float* x, int n, int w, float* out) {
  // out[i] = max x[i .. i+w-1] for i <= n - w, in place allowed: maxima from
  // the start of each w-long piece (forward) and to its end (backward),
  // combined (van Herk and Gil-Werman): three comparisons a sample.
  m_tmp.resize(static_cast<size_t>(n));
  m_tmp2.resize(static_cast<size_t>(n));
  float* g = m_tmp.data();
  float* h = m_tmp2.data();
  for (int p0 = 0; p0 < n; p0 += w) {
    const int p1 = std::min(p0 + w, n);
    g[p0] = x[p0];
    for (int i = p0 + 1; i < p1; ++i) g[i] = std::max(g[i - 1], x[i]);
    h[p1 - 1] = x[p1 - 1];
    for (int i = p1 - 2; i >= p0; --i) h[i] = std::max(h[i + 1], x[i]);
  }
  for (int i = 0; i + w <= n; ++i) out[i] = std::max(h[i], g[i + w - 1]);
}

float CRepairStage::Hs(std::int64_t t) const { return m_hs[static_cast<size_t>(t) & kMask]; }

void CRepairStage::Mark(std::int64_t from, std::int64_t to) {
  for (std::int64_t t = std::max<std::int64_t>(0, from); t < std::min(to, m_nIn); ++t)
    m_mark[static_cast<size_t>(t) & kMask] |= 1;
}

float CRepairStage::SideRatio(std::int64_t s, std::int64_t e, float peak, int half) {
  // The peak against the 95th percentile of the scores on each side (20
  // samples off), the busier side counting: speech pulses and drum hits keep
  // their neighbourhood busy, a click does not.
  constexpr int kOff = 20;
  float level = 2.0f;
  for (int side = 0; side < 2; ++side) {
    const std::int64_t from = side == 0 ? std::max<std::int64_t>(0, s - half) : e + kOff;
    const std::int64_t to = side == 0 ? std::max<std::int64_t>(0, s - kOff) : std::min(e + half, m_hsEnd);
    m_tmp.clear();
    for (std::int64_t t = from; t < to; ++t) m_tmp.push_back(Hs(t));
    if (m_tmp.size() > 10) level = std::max(level, Percentile95(m_tmp));
  }
  return peak / level;
}

double CRepairStage::MeanSquare(const std::vector<float>& ring, std::int64_t from, std::int64_t to) const {
  from = std::max<std::int64_t>(0, from);
  to = std::min(to, m_nIn);
  if (to <= from) return 0.0;
  double s = 0.0;
  for (std::int64_t t = from; t < to; ++t) {
    const double v = ring[static_cast<size_t>(t) & kMask];
    s += v * v;
  }
  return s / static_cast<double>(to - from);
}

void CRepairStage::Judge(std::int64_t s, std::int64_t e) {
  // Long runs hold several events (a click among speech pulses): they are
  // cut at a quarter of their peak as long as that separates them.
  struct Piece {
    std::int64_t s, e;
  };
  Piece stack[64];
  int depth = 0;
  stack[depth++] = {s, e};
  while (depth > 0) {
    const Piece pc = stack[--depth];
    float peak = 0.0f;
    for (std::int64_t t = pc.s; t < pc.e; ++t) peak = std::max(peak, Hs(t));
    const std::int64_t len = pc.e - pc.s;
    if (len > kShort && peak / 4.0f > kOutlier) {
      const float cut = peak / 4.0f;
      bool whole = false;
      for (std::int64_t t = pc.s; t < pc.e;) {
        if (Hs(t) <= cut) {
          ++t;
          continue;
        }
        const std::int64_t a = t;
        while (t < pc.e && Hs(t) > cut) ++t;
        if (a == pc.s && t == pc.e) whole = true;
        if (!whole && depth < 64) stack[depth++] = {a, t};
      }
      if (!whole) continue;
    }
    bool replaced = false, prot = false;
    for (std::int64_t t = pc.s; t < pc.e; ++t) {
      const unsigned f = m_flag[static_cast<size_t>(t) & kMask];
      replaced = replaced || (f & kReplaced);
      prot = prot || (f & kProtected);
    }
    if (len <= kShort) {
      // Protected speech pulses are left to the detector's own decision.
      if (prot && !replaced) continue;
      const float r = SideRatio(pc.s, pc.e, peak, 200);
      int lag = 0;
      const bool longUnvoiced = len > 6 && !Pitch(pc.s, lag);
      bool damage = r > kAlone || (replaced && r > (longUnvoiced ? kConfirmUnvoiced : kConfirm));
      // In voiced speech the pulses keep the neighbourhood busy; a click
      // off the pulses' period still stands out of them.
      if (!damage && r > 1.0f) damage = PeriodRatio(pc.s, pc.e, peak) > kOffPeriod;
      if (damage) Mark(pc.s, pc.e);
    } else if (len <= kLongest) {
      // A scratch: residual energy far above that of the 800 samples on
      // either side, and no onset (the signal is no louder after it).
      const double around =
          std::max({MeanSquare(m_ef, pc.s - 800, pc.s - 10), MeanSquare(m_ef, pc.e + 10, pc.e + 800), 1.0});
      const bool onset = MeanSquare(m_x, pc.e + 10, pc.e + 800) > kOnsetRise * MeanSquare(m_x, pc.s - 800, pc.s - 10);
      if (MeanSquare(m_ef, pc.s, pc.e) > kLongEnergy * around && !onset) Mark(pc.s - 2, pc.e + 2);
    }
  }
}

void CRepairStage::DecideRegions(std::int64_t from, std::int64_t to) {
  std::int64_t t = from;
  // A run that began in the block before was judged with it.
  if (t > 0 && Hs(t - 1) > kOutlier)
    while (t < m_hsEnd && Hs(t) > kOutlier) ++t;
  while (t < to) {
    if (Hs(t) <= kOutlier) {
      ++t;
      continue;
    }
    const std::int64_t s = t;
    while (t < m_hsEnd && Hs(t) > kOutlier) ++t;
    if (t >= m_hsEnd || t - s > kLongest) continue;
    Judge(s, t);
  }
}

bool CRepairStage::Pitch(std::int64_t t, int& lag) {
  // The lag (kMinLag … kMaxLag) of the highest autocorrelation of the signal
  // over kPitchWindow samples around t's 512-sample piece, and whether it is
  // high enough for voiced sound. Kept per piece.
  const std::int64_t piece = t / 512;
  PitchEntry& pe = m_pitch[static_cast<size_t>(piece) & 7];
  if (pe.piece != piece) {
    pe.piece = piece;
    pe.voiced = false;
    const std::int64_t from = piece * 512 + 256 - kPitchWindow / 2;
    if (from >= 0 && from + kPitchWindow <= m_nIn && m_fftForward) {
      float* in = m_fftIn.get();
      double mean = 0.0;
      for (int k = 0; k < kPitchWindow; ++k) mean += in[k] = m_x[static_cast<size_t>(from + k) & kMask];
      mean /= kPitchWindow;
      for (int k = 0; k < kPitchWindow; ++k) in[k] -= static_cast<float>(mean);
      std::fill(in + kPitchWindow, in + 2 * kPitchWindow, 0.0f);
      m_fftForward.Execute();
      float* bins = m_fftBins.get();
      for (int k = 0; k <= kPitchWindow; ++k) {
        bins[2 * k] = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
        bins[2 * k + 1] = 0.0f;
      }
      m_fftInverse.Execute();  // the autocorrelation, into m_fftIn
      if (in[0] > 0.0f) {
        int best = kMinLag;
        for (int k = kMinLag + 1; k <= kMaxLag; ++k)
          if (in[k] > in[best]) best = k;
        pe.lag = best;
        pe.voiced = in[best] > kVoiced * in[0];
      }
    }
  }
  lag = pe.lag;
  return pe.voiced;
}

float CRepairStage::PeriodRatio(std::int64_t s, std::int64_t e, float peak) {
  int lag = 0;
  if (!Pitch(s, lag)) return 0.0f;
  float around = 2.0f;
  for (int k : {-2, -1, 1, 2}) {
    const std::int64_t a = s + k * lag - 4, b = e + k * lag + 4;
    if (a < 0 || b > m_hsEnd) continue;
    for (std::int64_t t = a; t < b; ++t) around = std::max(around, Hs(t));
  }
  return peak / around;
}

float CRepairStage::StepScore(std::int64_t t) const {
  if (t < 2) return 0.0f;
  const float b = std::max(m_sb[static_cast<size_t>(t - 1) & kMask], m_sb[static_cast<size_t>(t - 2) & kMask]);
  return std::min(m_sf[static_cast<size_t>(t) & kMask], b);
}

void CRepairStage::DecideBursts(std::int64_t from, std::int64_t to) {
  // An onset: a sample that does not fit its past right after one that does
  // not fit its future. The strongest within 7 samples is tested.
  for (std::int64_t t = std::max<std::int64_t>(from, kInterpContext + 100); t < to; ++t) {
    const float st = StepScore(t);
    if (st <= kStep) continue;
    bool best = true;
    for (std::int64_t u = t - 7; u <= t + 7 && best; ++u)
      if (u != t && (StepScore(u) > st || (u < t && StepScore(u) == st))) best = false;
    if (!best) continue;
    std::int64_t end = 0;
    if (BurstEnd(t, end)) Mark(t - 1, end);
  }
}

bool CRepairStage::BurstEnd(std::int64_t t0, std::int64_t& end) {
  // What the samples after the onset add to the interpolation across them:
  // a burst's is one-sided and decays like A·ρ^k; then the gap is the onset
  // and the tail until it falls below the residual's deviation.
  const std::int64_t s = t0 - 1, e = t0 + kLongest;
  const std::int64_t lo = s - kInterpContext, hi = e + kInterpContext;
  const int n = static_cast<int>(hi - lo);
  float* w = m_w.data();
  unsigned char* u = m_u.data();
  for (int k = 0; k < n; ++k) {
    w[k] = m_x[static_cast<size_t>(lo + k) & kMask];
    u[k] = (lo + k >= s && lo + k < e) ? 1 : 0;
  }
  const float* a = &m_coef[static_cast<size_t>((t0 / kBlock) % 16) * kOrder];
  lsar::Interpolate(w, u, n, a, kOrder, m_work);
  float* D = m_e.data();
  double energy = 0.0;
  for (int k = 0; k < kLongest; ++k) {
    D[k] = m_x[static_cast<size_t>(t0 + k) & kMask] - w[t0 + k - lo];
    energy += static_cast<double>(D[k]) * D[k];
  }
  if (energy <= 0.0) return false;
  static constexpr float kTaus[] = {3, 5, 8, 12, 16, 20, 25, 30, 40, 50, 60};
  double bestR2 = -1.0, bestA = 0.0, bestRho = 0.0;
  for (float tau : kTaus) {
    const double rho = std::exp(-1.0 / tau);
    double dg = 0.0, gg = 0.0, g = 1.0;
    for (int k = 0; k < kLongest; ++k, g *= rho) {
      dg += D[k] * g;
      gg += g * g;
    }
    const double A = dg / gg;
    // Σ(D - A·g)² = ΣD² - 2A·Σ D·g + A²·Σg² = ΣD² - A·ΣD·g.
    const double r2 = 1.0 - (energy - A * dg) / energy;
    if (r2 > bestR2) bestR2 = r2, bestA = A, bestRho = rho;
  }
  const double tau = -1.0 / std::log(bestRho);
  if (bestR2 <= 0.8 || tau < 6.0 || tau > 40.0) return false;
  double oneSided = 0.0;
  for (int k = 0; k < kLongest; ++k) {
    const double v = bestA > 0 ? D[k] : -D[k];
    if (v > 0) oneSided += v * v;
  }
  if (oneSided <= 0.9 * energy) return false;
  // And it starts as a step of most of its height (a drum hit's swing, which
  // may look like a slow one-sided decay against a long interpolation,
  // rises over several samples).
  const double jump = m_x[static_cast<size_t>(t0) & kMask] - m_x[static_cast<size_t>(t0 - 1) & kMask];
  if (jump / bestA < 0.6) return false;
  m_tmp.clear();
  for (std::int64_t t = t0 - 600; t < t0; ++t) m_tmp.push_back(std::fabs(m_ef[static_cast<size_t>(t) & kMask]));
  const size_t mid = m_tmp.size() / 2;
  std::nth_element(m_tmp.begin(), m_tmp.begin() + static_cast<std::ptrdiff_t>(mid), m_tmp.end());
  const double sigma = std::max(1.4826 * m_tmp[mid], 1.0);
  const int length = static_cast<int>(std::ceil(tau * std::log(std::max(std::fabs(bestA) / sigma, 2.0)))) + 2;
  end = t0 + std::min(length, kLongest);
  return true;
}

// ---------------------------------------------------------------------------
// Repair

void CRepairStage::Gaps(std::int64_t from, std::int64_t to) {
  // Marks with holes of fewer than 4 samples closed, then widened by one
  // sample (the residual detection), or the detector's alarms widened by 2.
  const int close = m_bSecond ? 4 : 0, widen = m_bSecond ? 1 : 2;
  from = std::max<std::int64_t>(0, from);
  m_gapFrom = from;
  m_gapEnd = to;
  const int n = static_cast<int>(to - from);
  if (static_cast<int>(m_gap.size()) < n) m_gap.resize(static_cast<size_t>(n));
  const int pad = close + widen;
  auto marked = [&](std::int64_t t) {
    return t >= 0 && t < m_nIn && (m_mark[static_cast<size_t>(t) & kMask] & 1);
  };
  // closed(t): marked, or inside a hole shorter than `close` between marks.
  std::vector<unsigned char>& c = m_closed;
  c.assign(static_cast<size_t>(n + 2 * pad), 0);
  for (int k = 0; k < n + 2 * pad; ++k) c[static_cast<size_t>(k)] = marked(from - pad + k) ? 1 : 0;
  if (close > 0) {
    for (int k = 0; k < n + 2 * pad;) {
      if (c[static_cast<size_t>(k)]) {
        ++k;
        continue;
      }
      int e = k;
      while (e < n + 2 * pad && !c[static_cast<size_t>(e)]) ++e;
      const bool inside = k > 0 && e < n + 2 * pad;
      if (inside && e - k < close) std::fill(c.begin() + k, c.begin() + e, 2);
      k = e;
    }
  }
  for (int k = 0; k < n; ++k) {
    unsigned char g = 0;
    for (int d = -widen; d <= widen && !g; ++d) g = c[static_cast<size_t>(k + pad + d)] != 0;
    m_gap[static_cast<size_t>(k)] = g;
  }
}

bool CRepairStage::Gap(std::int64_t t) const {
  const std::int64_t k = t - m_gapFrom;
  return k >= 0 && k < static_cast<std::int64_t>(m_gapEnd - m_gapFrom) && m_gap[static_cast<size_t>(k)];
}

void CRepairStage::Repair(std::int64_t block) {
  const std::int64_t s0 = block * kBlock;
  // The marks are final up to a few samples before the block after next
  // (its regions may widen backwards); a repair and its context end before.
  const std::int64_t final = (block + 2) * kBlock - 8;
  const std::int64_t clusterEnd = final - kInterpContext - kOrder - 200;
  Gaps(s0 - 2 * kInterpContext - 300, final);
  for (std::int64_t t = s0; t < s0 + kBlock;) {
    if (!Gap(t) || (m_mark[static_cast<size_t>(t) & kMask] & 2)) {
      ++t;
      continue;
    }
    // One repair for the gaps closer than kJoin to each other.
    const std::int64_t a = t;
    std::int64_t b = t;
    while (b < final && Gap(b)) ++b;
    for (;;) {
      std::int64_t next = b;
      while (next < b + kJoin && next < final && !Gap(next)) ++next;
      if (next >= b + kJoin || next >= final) break;
      std::int64_t end = next;
      while (end < final && Gap(end)) ++end;
      if (end > clusterEnd) break;
      b = end;
    }
    Solve(a, b, final);
    t = b;
  }
  // The block's gaps and the detector's alarms left as the signal.
  for (std::int64_t t = s0; t < s0 + kBlock; ++t) {
    const size_t r = static_cast<size_t>(t) & kMask;
    if (Gap(t) && !Gap(t - 1)) {
      std::int64_t e = t;
      while (e < final && Gap(e)) ++e;
      if ((m_mark[r] & 2) && onEvent) onEvent({t, static_cast<int>(e - t), false});
    }
    constexpr unsigned kAlarm = kReplaced | kGuardKept;
    if ((m_flag[r] & kAlarm) && !(t > 0 && (m_flag[static_cast<size_t>(t - 1) & kMask] & kAlarm))) {
      std::int64_t e = t;
      bool repaired = false;
      for (; e < m_nIn && (m_flag[static_cast<size_t>(e) & kMask] & kAlarm); ++e) repaired = repaired || Gap(e);
      if (!repaired && onEvent) onEvent({t, static_cast<int>(e - t), true});
    }
  }
}

void CRepairStage::Solve(std::int64_t first, std::int64_t last, std::int64_t limit) {
  // The context: kInterpContext samples on each side, moved out until its
  // first and last kOrder samples are known.
  std::int64_t lo = std::max<std::int64_t>(0, first - kInterpContext);
  std::int64_t hi = std::min(last + kInterpContext, limit);
  auto anyGap = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t t = from; t < to; ++t)
      if (Gap(t)) return true;
    return false;
  };
  for (int k = 0; k < 600 && lo > m_gapFrom && anyGap(lo, lo + kOrder); ++k) --lo;
  for (int k = 0; k < 600 && hi < limit && anyGap(hi - kOrder, hi); ++k) ++hi;
  const int n = static_cast<int>(hi - lo);
  if (static_cast<int>(m_w.size()) < n) {
    m_w.resize(static_cast<size_t>(n));
    m_u.resize(static_cast<size_t>(n));
  }
  if (static_cast<int>(m_solve.size()) < n) m_solve.resize(static_cast<size_t>(n));
  float* w = m_w.data();
  unsigned char* u = m_u.data();
  unsigned char* v = m_solve.data();
  for (int k = 0; k < n; ++k) {
    const std::int64_t t = lo + k;
    const size_t r = static_cast<size_t>(t) & kMask;
    w[k] = m_x[r];
    u[k] = Gap(t) ? 1 : 0;
    v[k] = (u[k] && !(m_mark[r] & 2)) ? 1 : 0;
  }
  float a[kOrder];
  if (!lsar::FitAr(w, u, n, kOrder, kLoading, a, m_work)) return;
  lsar::Interpolate(w, v, n, a, kOrder, m_work);
  for (std::int64_t t = std::max(first, lo + kOrder); t < std::min(last, hi - kOrder); ++t) {
    const int k = static_cast<int>(t - lo);
    if (!v[k]) continue;
    const size_t r = static_cast<size_t>(t) & kMask;
    m_x[r] = w[k];
    m_mark[r] |= 2;
  }
}
