/*
 * Fits all-pole models to a block of samples and turns them into power spectra. IniCModelAR
 * allocates the shared arrays through which the methods pass their results. Levinson fills k, a
 * and errorPower from autocorrelations; FindCoeff and FindCoeff_1 get k and errorPower from
 * Lattice and may taper k with AutoRank. CountARCoeff turns k into a, and CountSpectrum needs a in
 * its 0-based layout with the matching errorPower. R holds Levinson's lags and later the transform
 * input, so a spectrum overwrites the lags.
 */
#include "spectral/ModelAR.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

StructARCoeff::StructARCoeff() { std::memset(this, 0, sizeof *this); }

// fft has to start null because IniCModelAR begins with EndCModelAR, which deletes a non-null fft.
CModelAR::CModelAR()
    : valid(0),
      autoRank(0),
      order(0),
      length(0),
      method(0),
      forward(nullptr),
      backward(nullptr),
      forwardPartner(nullptr),
      backwardPartner(nullptr),
      k(nullptr),
      a(nullptr),
      scratch(nullptr),
      S(nullptr),
      R(nullptr),
      fft(nullptr),
      errorPower(0.0f),
      maxReflection(0.99f) {}

CModelAR::CModelAR(int nMethod, int nOrder, int nLength, int nAutoRank) : CModelAR() {
  IniCModelAR(nMethod, nOrder, nLength, nAutoRank);
}

CModelAR::~CModelAR() { EndCModelAR(); }

void CModelAR::IniCModelAR(int nMethod, int nOrder, int nLength, int nAutoRank) {
  EndCModelAR();
  method = nMethod;
  order = nOrder < 0 ? 0 : nOrder;
  length = nLength < 0 ? 0 : nLength;
  autoRank = nAutoRank;
  valid = 1;
  const size_t blockSize = static_cast<size_t>(length);
  // Unshifted Levinson results leave index 0 unused and reach index order + 1, hence the two extra
  // slots.
  const size_t coeffSize = static_cast<size_t>(order) + 2;
  // The autocorrelation shares R; keep room for every lag of a high order.
  const size_t spectrumSize = std::max<size_t>(kSpectrumPoints, coeffSize);
  const size_t sizes[9] = {blockSize, blockSize, blockSize,    blockSize,   coeffSize,
                           coeffSize, coeffSize, spectrumSize, spectrumSize};
  for (int i = 0; i < 9; ++i) m_storage[i].assign(sizes[i], 0.0f);
  forward = m_storage[0].data();
  backward = m_storage[1].data();
  forwardPartner = m_storage[2].data();
  backwardPartner = m_storage[3].data();
  k = m_storage[4].data();
  a = m_storage[5].data();
  scratch = m_storage[6].data();
  S = m_storage[7].data();
  R = m_storage[8].data();
  fft = new CFFT;
  if (!fft->valid) valid = 0;
  errorPower = 0.0f;
  maxReflection = 0.99f;
}

void CModelAR::EndCModelAR() {
  if (fft) {
    fft->EndCFFT();
    delete fft;
    fft = nullptr;
  }
  // Swapping with an empty vector gives the memory back. The raw pointers own nothing, so it does
  // not matter that Lattice may have exchanged some of them.
  for (int i = 8; i >= 0; --i) std::vector<float>().swap(m_storage[i]);
  forward = backward = forwardPartner = backwardPartner = nullptr;
  k = a = scratch = S = R = nullptr;
}

// The lags' sums are independent and summed side by side, so the wider
// vectors of AVX2 take four at a time where the processor has them (without
// FMA: each product rounds as in the plain build, so the result is the same
// bit for bit). GCC only: clang 14 leaves a member's clones unresolved.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define ZARNSP_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define ZARNSP_AVX2_CLONE
#endif
ZARNSP_AVX2_CLONE int CModelAR::Levinson(const float* x, bool shift) {
  const int p = order;
  const int L = length;
  // Lags 0 … p; each sum stops two products short of the block end. The
  // lags are summed side by side in one pass (each in its own order, so the
  // sums are those of one lag at a time), which keeps the products
  // independent instead of waiting on one accumulator.
  constexpr int kSideBySide = 64;
  if (p + 1 <= kSideBySide) {
    double acc[kSideBySide] = {};
    // With L = 100 and p = 10 this is 88: all lags share i = 1 … 88, and the tail loop adds i = 89
    // … 98 for lag 0 and nothing for lag 10.
    const int common = L - (p + 1) - 1;  // every lag takes i = 1 … common
    for (int i = 1; i <= common; ++i) {
      const double xi = x[i];
      for (int m = 0; m <= p; ++m) acc[m] += xi * x[i + m];
    }
    for (int m = 1; m <= p + 1; ++m) {
      double sum = acc[m - 1];
      for (int i = std::max(1, common + 1); i <= L - m - 1; ++i)
        sum += static_cast<double>(x[i]) * x[i + m - 1];
      R[m] = static_cast<float>(sum);
    }
  } else {
    for (int m = 1; m <= p + 1; ++m) {
      double sum = 0.0;
      for (int i = 1; i <= L - m - 1; ++i) sum += static_cast<double>(x[i]) * x[i + m - 1];
      R[m] = static_cast<float>(sum);
    }
  }
  float sigma = R[1];
  // The negated test refuses NaN as well as zero energy.
  if (!(sigma > 0.0f)) return 0;
  if (p >= 1) {
    k[1] = -R[2] / R[1];
    a[1] = 1.0f;
    a[2] = k[1];
    sigma = (1.0f - k[1] * k[1]) * sigma;
  } else {
    a[1] = 1.0f;
  }
  for (int m = 2; m <= p; ++m) {
    // The update below runs in place, so the reversed old coefficients are copied first. Lags 4,
    // 2, 2 give k[1] = -0.5 and sigma = 3, then acc = 2 - 1 = 1, k[2] = -1/3, a[2] = -0.5 + 1/6 =
    // -1/3 and sigma = 8/3.
    for (int i = 1; i <= m; ++i) scratch[i] = a[m + 1 - i];
    double acc = 0.0;
    for (int i = 1; i <= m; ++i) acc += static_cast<double>(R[m + 2 - i]) * a[i];
    k[m] = static_cast<float>(-acc / sigma);
    for (int i = 2; i <= m; ++i) a[i] = a[i] + k[m] * scratch[i - 1];
    a[m + 1] = k[m];
    sigma = (1.0f - k[m] * k[m]) * sigma;
    if (!(sigma > 0.0f)) return 0;
  }
  errorPower = sigma;
  if (shift) {
    for (int i = 1; i <= p; ++i) {
      a[i - 1] = a[i + 1];
      k[i - 1] = k[i];
    }
  }
  return 1;
}

// Adds one order per pass, building the new set in the other array because it reads the old one
// from both ends. kIn must not point to a or scratch, which are cleared before it is read.
void CModelAR::CountARCoeff(const float* kIn) {
  const int p = order;
  if (p < 1) return;
  const float* kk = kIn ? kIn : k;
  float* cur = a;
  float* next = scratch;
  std::memset(a, 0, (p + 2) * sizeof(float));
  std::memset(scratch, 0, (p + 2) * sizeof(float));
  cur[0] = kk[0];
  for (int i = 1; i < p; ++i) {
    next[i] = kk[i];
    for (int j = 0; j < i; ++j) next[j] = cur[j] + kk[i] * cur[i - 1 - j];
    std::swap(cur, next);
  }
  // There are p - 1 swaps, so an even order ends in scratch and has to be copied back.
  if (cur != a) std::memcpy(a, cur, p * sizeof(float));
}

void CModelAR::CountSpectrum(int N, const float* aIn) {
  if (N < 1 || N > kSpectrumPoints || (N & (N - 1)) != 0) {
    // The transform refuses (and says so); keep S as it is.
    fft->SetPointsNumb(N, 0);
    return;
  }
  const float* aa = aIn ? aIn : a;
  R[0] = 1.0f;
  for (int n = 1; n < N; ++n) R[n] = n <= order ? aa[n - 1] : 0.0f;
  fft->SetPointsNumb(N, 0);
  fft->CountFFT(R);
  const CComplexFloat* out = fft->GetResult();
  // errorPower is this object's last estimate even when aIn is given. Levinson leaves it undivided
  // while Lattice divides by L - p, so their spectra differ in scale.
  for (int n = 0; n < N; ++n) S[n] = errorPower / ++out[n];
}

namespace {

inline short ToShort(float v) {
  if (!(v == v)) return 0;  // NaN from a degenerate block
  // The limits come before the cast because converting an out-of-range float to short is
  // undefined. The cast truncates: 3.9 becomes 3.
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return static_cast<short>(v);
}
inline void StoreResidual(short* r, float v) { *r = ToShort(v); }
inline void StoreResidual(float* r, float v) { *r = v; }

}  // namespace

// Passes forward and backward prediction errors through one stage per order, taking k for a stage
// from the errors of the stage before. With check set, a bad stage returns 0 with k already partly
// overwritten; without it, NaN can pass into k and the residual.
template <typename Sample, typename Residual>
int CModelAR::Lattice(const Sample* x, Residual* residual, bool check) {
  const int p = order;
  const int L = length;
  if (p < 1 || L < 2) return 0;
  const double bound = maxReflection;
  auto reflection = [&](double c, double e1, double e2, double eSum, float& kOut) -> bool {
    double kv;
    // For c = 3, e1 = 2, e2 = 8 method 0 gives -3/4 = -0.75 and the other formula -6/10 = -0.6.
    if (method == 0) {
      const double prod = e1 * e2;
      if (check && !(prod > 0.0)) return false;
      kv = -c / std::sqrt(prod);
    } else {
      if (check && !(eSum > 0.0)) return false;
      kv = -2.0 * c / eSum;
    }
    kOut = static_cast<float>(kv);
    if (check && !(kOut > -bound && kOut < bound)) return false;
    return true;
  };
  double sigma = 0.0;

  // Order 1 straight from the samples.
  {
    double c = 0.0, e1 = 0.0, e2 = 0.0;
    for (int i = 1; i < L; ++i) {
      const double xi = x[i], xp = x[i - 1];
      c += xi * xp;
      e1 += xi * xi;
      e2 += xp * xp;
    }
    if (!reflection(c, e1, e2, e1 + e2, k[0])) return 0;
    const float k1 = k[0];
    for (int i = 1; i < L; ++i) {
      const float xi = static_cast<float>(x[i]), xp = static_cast<float>(x[i - 1]);
      forward[i] = xi + k1 * xp;
      if (p == 1) {
        sigma += static_cast<double>(forward[i]) * forward[i];
        if (residual) StoreResidual(&residual[i], forward[i]);
      } else {
        backward[i] = xp + k1 * xi;
      }
    }
  }
  for (int m = 2; m <= p; ++m) {
    std::swap(forward, forwardPartner);
    std::swap(backward, backwardPartner);
    const float* fOld = forwardPartner;
    const float* bOld = backwardPartner;
    double c = 0.0, e1 = 0.0, e2 = 0.0;
    // The previous stage filled its errors from index m - 1 on, which is the first one the delayed
    // bOld[i - 1] reads.
    for (int i = m; i < L; ++i) {
      const double f = fOld[i], b = bOld[i - 1];
      c += f * b;
      e1 += f * f;
      e2 += b * b;
    }
    if (!reflection(c, e1, e2, e1 + e2, k[m - 1])) return 0;
    const float km = k[m - 1];
    if (m < p) {
      for (int i = m; i < L; ++i) {
        forward[i] = fOld[i] + km * bOld[i - 1];
        backward[i] = bOld[i - 1] + km * fOld[i];
      }
    } else {
      for (int i = m; i < L; ++i) {
        forward[i] = fOld[i] + km * bOld[i - 1];
        sigma += static_cast<double>(forward[i]) * forward[i];
        if (residual) StoreResidual(&residual[i], forward[i]);
      }
    }
  }
  errorPower = L > p ? static_cast<float>(sigma / (L - p)) : 0.0f;
  if (check && !(errorPower > 0.0f)) return 0;
  return 1;
}

void CModelAR::FindCoeff(const short* x, short* residual) {
  Lattice(x, residual, false);
  // Averaging comes before the step-up so that a matches the tapered k. The residual is already
  // written and belongs to the untapered k.
  if (autoRank) CountAutoRank();
  CountARCoeff(k);
}

// a is not updated here; a spectrum from this estimate needs CountARCoeff first.
int CModelAR::FindCoeff_1(const float* x, float* residual) {
  if (!Lattice(x, residual, true)) return 0;
  if (autoRank) CountAutoRank_1();
  return 1;
}

// Weights the candidate orders by exp(-C), where C adds a penalty for order to half the log error
// power. candidates times step must be 20 so that q - 1 and i / step stay inside the arrays.
void CModelAR::AutoRank(int candidates, int step) {
  constexpr int kOrders = 20;
  if (order < kOrders) return;
  double E[kOrders];
  E[0] = 1.0 - static_cast<double>(k[0]) * k[0];
  for (int i = 1; i < kOrders; ++i) E[i] = (1.0 - static_cast<double>(k[i]) * k[i]) * E[i - 1];
  double C[kOrders];
  double cMin = std::numeric_limits<double>::infinity();
  for (int j = 0; j < candidates; ++j) {
    const int q = step * j + step;
    C[j] = 0.5 * std::log(E[q - 1]) + static_cast<double>(q) / length;
    if (C[j] < cMin) cMin = C[j];
  }
  double w[kOrders];
  double total = 0.0;
  // Subtracting from cMin makes the largest weight 1 before normalising, so exp cannot overflow.
  for (int j = 0; j < candidates; ++j) total += (w[j] = std::exp(cMin - C[j]));
  for (int j = 0; j < candidates; ++j) w[j] /= total;
  double T[kOrders];
  double tail = 0.0;
  for (int j = candidates - 1; j >= 0; --j) T[j] = (tail += w[j]);
  double before = 1.0, after = 1.0;
  for (int i = 0; i < kOrders; ++i) {
    const double kOld = k[i];
    // A coefficient is scaled by the total weight of the orders that include it. With step 4 and
    // weights 0.1, 0.2, 0.4, 0.2, 0.1, k[0 … 3] keep factor 1, k[4 … 7] get 0.9 and k[16 … 19] get
    // 0.1.
    const float kNew = static_cast<float>(kOld * T[i / step]);
    before *= 1.0 - kOld * kOld;
    after *= 1.0 - static_cast<double>(kNew) * kNew;
    k[i] = kNew;
  }
  // Smaller reflections predict less, so the error power rises: tapering a single 0.5 to 0.4
  // multiplies it by 0.84 / 0.75 = 1.12.
  errorPower = static_cast<float>(errorPower * after / before);
}

void CModelAR::CountAutoRank() { AutoRank(5, 4); }

void CModelAR::CountAutoRank_1() { AutoRank(20, 1); }
