/*
 * Transforms real data in place, using the size and data pointer that IniCFFT_Fast sets. The
 * forward path reorders the samples by bit reversal, forms length-two butterflies and then runs
 * rstage on blocks of 4, 8 and so on up to N. The inverse walks the same steps backwards with
 * irstage and scales at the end. The stages share one L-shaped pattern of block starts, and all of
 * them index from 1.
 */
#include "spectral/FFTFast.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/Utilities.h"
#include "platform/core/StringTable.h"

const double CFFT_Fast::dStat_Min2PI = -6.283185307179586;

namespace {
constexpr float kSqrtHalf = 0.70710677f;
}

CFFT_Fast::CFFT_Fast() : N(0), m(0), m_pData(m_internalData) {
  std::memset(m_bitRevTable, 0, sizeof m_bitRevTable);
  std::memset(m_internalData, 0, sizeof m_internalData);
}

CFFT_Fast::CFFT_Fast(int nPoints, float* data) : CFFT_Fast() { IniCFFT_Fast(nPoints, data); }

CFFT_Fast::CFFT_Fast(const CFFT_Fast& other) : CFFT_Fast() { *this = other; }

CFFT_Fast& CFFT_Fast::operator=(const CFFT_Fast& other) {
  if (this == &other) return *this;
  N = other.N;
  m = other.m;
  std::memcpy(m_bitRevTable, other.m_bitRevTable, sizeof m_bitRevTable);
  std::memcpy(m_internalData, other.m_internalData, sizeof m_internalData);
  // A pointer into the other's own array would dangle once it is gone.
  m_pData = other.m_pData == other.m_internalData ? m_internalData : other.m_pData;
  return *this;
}

int CFFT_Fast::IniCFFT_Fast(int nPoints, float* data) {
  if (nPoints > kMaxPoints) {
    N = 0;
    m = 0;
    ShowMessageBox(IDS_HOST_FFT_TOO_LONG);
    return 0;
  }
  if (nPoints < 1 || (nPoints & (nPoints - 1)) != 0) {
    // Anything but a power of two would run the stages past the array.
    N = 0;
    m = 0;
    return 0;
  }
  N = nPoints;
  m = 0;
  while ((1 << m) < N) ++m;
  // The caller's array is only pointed to, never freed here, so it must outlive its use. A refused
  // call returns earlier and leaves the previous pointer in place.
  m_pData = data ? data : m_internalData;
  return 1;
}

void CFFT_Fast::rbitrev(float* x) {
  if (m < 2) return;
  // Table of reversed half-indices: rev over H = ⌈m/2⌉ bits, built by doubling.
  const int H = (m + 1) / 2;
  const int h = m / 2;
  m_bitRevTable[1] = 0;
  m_bitRevTable[2] = 1;
  // For H = 2 the entries 0, 1 become 0, 2, 1, 3: each old value is doubled in place, and doubled
  // plus one in the new half.
  for (int size = 2; size < (1 << H); size *= 2) {
    for (int i = size; i >= 1; --i) {
      const unsigned short e = m_bitRevTable[i];
      m_bitRevTable[i] = static_cast<unsigned short>(2 * e);
      m_bitRevTable[i + size] = static_cast<unsigned short>(2 * e + 1);
    }
  }
  // Index i = a·2^H + b reverses to rev_H(b)·2^h + rev_h(a).
  const int shift = H - h;
  for (int a = 0; a < (1 << h); ++a) {
    // The table reverses over H bits, but a has only h, so for odd m the surplus low zero is
    // shifted out. With N = 8, i = 6 splits into a = 1, b = 2 and gives j = 3.
    const int lowPart = m_bitRevTable[a + 1] >> shift;
    for (int b = 0; b < (1 << H); ++b) {
      const int i = (a << H) | b;
      const int j = (m_bitRevTable[b + 1] << h) | lowPart;
      // Swapping only when i < j exchanges each pair once; without the test the second visit would
      // undo the first.
      if (i < j) std::swap(x[i + 1], x[j + 1]);
    }
  }
}

// Visits only the pairs that are length-two blocks of the split-radix scheme. For N = 8 these
// start at elements 1, 5 and 7; elements 3 and 4 are left as single points for the L = 4 stage.
void CFFT_Fast::LengthTwoButterflies(float* x) {
  int i0 = 1;
  int step = 4;
  do {
    for (int i = i0; i < N; i += step) {
      const float t = x[i];
      x[i] = t + x[i + 1];
      x[i + 1] = t - x[i + 1];
    }
    i0 = 2 * step - 1;
    step *= 4;
  } while (i0 < N);
}

// Joins a half-length spectrum in x1 and x2 with two quarter-length ones in x3 and x4 into one
// spectrum of length L, where Q = L/4. For N = 16 and L = 4 the outer loops visit blocks at 1, 9
// and 13.
void CFFT_Fast::rstage(int L, int Q, float* x1, float* x2, float* x3, float* x4) {
  const int n8 = Q / 2;
  // Twiddle-free butterflies and those at π/4, over the L-shaped block pattern.
  for (int is = 1, id = 2 * L; is < N; is = 2 * id - L + 1, id *= 4) {
    for (int i = is; i <= N; i += id) {
      float t1 = x4[i] + x3[i];
      x4[i] -= x3[i];
      x3[i] = x1[i] - t1;
      x1[i] += t1;
      if (Q != 1) {
        const int k = i + n8;
        t1 = (x3[k] + x4[k]) * kSqrtHalf;
        const float t2 = (x3[k] - x4[k]) * kSqrtHalf;
        x4[k] = x2[k] - t1;
        x3[k] = -x2[k] - t1;
        x2[k] = x1[k] - t2;
        x1[k] += t2;
      }
    }
  }
  // Blocks of 4 and 8 have no bins between the two special cases above.
  if (n8 < 2) return;
  // General butterflies; the twiddles advance by rotation.
  const double e = -dStat_Min2PI / L;
  const double ce = std::cos(e), se = std::sin(e);
  // The x4 quarter turns three times as fast, so its step comes from the triple-angle formulas.
  const double ce3 = 4.0 * ce * ce * ce - 3.0 * ce, se3 = 3.0 * se - 4.0 * se * se * se;
  double c1 = ce, s1 = se, c3 = ce3, s3 = se3;
  for (int j = 2; j <= n8; ++j) {
    const float cc1 = static_cast<float>(c1), ss1 = static_cast<float>(s1);
    const float cc3 = static_cast<float>(c3), ss3 = static_cast<float>(s3);
    for (int is = 1, id = 2 * L; is < N; is = 2 * id - L + 1, id *= 4) {
      for (int i = is; i <= N; i += id) {
        const int p = i + j - 1;
        // p holds a real part and q the matching imaginary part, mirrored within the quarter. For
        // Q = 4 and j = 2 they are i + 1 and i + 3.
        const int q = i + Q - j + 1;
        float t1 = x3[p] * cc1 + x3[q] * ss1;
        float t2 = x3[q] * cc1 - x3[p] * ss1;
        float t3 = x4[p] * cc3 + x4[q] * ss3;
        float t4 = x4[q] * cc3 - x4[p] * ss3;
        const float t5 = t1 + t3;
        const float t6 = t2 + t4;
        t3 = t1 - t3;
        t4 = t2 - t4;
        // All four values are read first because the writes below overwrite them.
        const float d1 = x1[p], d2 = x2[p], d5 = x1[q], d6 = x2[q];
        x1[p] = d1 + t5;
        x2[q] = d1 - t5;
        x4[q] = d6 + t6;
        x3[p] = t6 - d6;
        x2[p] = d5 + t4;
        x1[q] = d5 - t4;
        x3[q] = -d2 - t3;
        x4[p] = d2 - t3;
      }
    }
    // The new cosine waits in a temporary because the sine update still needs the old one. The
    // recurrence runs in double to limit the rounding error it accumulates.
    const double nc1 = c1 * ce - s1 * se;
    s1 = s1 * ce + c1 * se;
    c1 = nc1;
    const double nc3 = c3 * ce3 - s3 * se3;
    s3 = s3 * ce3 + c3 * se3;
    c3 = nc3;
  }
}

// Splits a block of length L back into its half and two quarters, without halving anything. The
// packed spectrum 10, −2, −2, 2 with L = 4 becomes 8, −4, 8, 16.
void CFFT_Fast::irstage(int L, int Q, float* x1, float* x2, float* x3, float* x4) {
  const int n8 = Q / 2;
  for (int is = 1, id = 2 * L; is < N; is = 2 * id - L + 1, id *= 4) {
    for (int i = is; i <= N; i += id) {
      float t1 = x1[i] - x3[i];
      x1[i] += x3[i];
      x2[i] *= 2.0f;
      x3[i] = t1 - 2.0f * x4[i];
      x4[i] = t1 + 2.0f * x4[i];
      if (Q != 1) {
        const int k = i + n8;
        t1 = (x2[k] - x1[k]) * kSqrtHalf;
        const float t2 = (x4[k] + x3[k]) * kSqrtHalf;
        x1[k] += x2[k];
        x2[k] = x4[k] - x3[k];
        x3[k] = 2.0f * (-t2 - t1);
        x4[k] = 2.0f * (-t2 + t1);
      }
    }
  }
  if (n8 < 2) return;
  const double e = -dStat_Min2PI / L;
  const double ce = std::cos(e), se = std::sin(e);
  const double ce3 = 4.0 * ce * ce * ce - 3.0 * ce, se3 = 3.0 * se - 4.0 * se * se * se;
  double c1 = ce, s1 = se, c3 = ce3, s3 = se3;
  for (int j = 2; j <= n8; ++j) {
    const float cc1 = static_cast<float>(c1), ss1 = static_cast<float>(s1);
    const float cc3 = static_cast<float>(c3), ss3 = static_cast<float>(s3);
    for (int is = 1, id = 2 * L; is < N; is = 2 * id - L + 1, id *= 4) {
      for (int i = is; i <= N; i += id) {
        const int p = i + j - 1;
        const int q = i + Q - j + 1;
        // Undo the forward butterfly; the even half comes back doubled and
        // the two odd quarters fourfold, as the later stages expect.
        const float r1 = x1[p], r2 = x2[q], i1 = x4[q], i2 = x3[p];
        const float r3 = x2[p], r4 = x1[q], i3 = x3[q], i4 = x4[p];
        x1[p] = r1 + r2;
        x2[q] = i1 - i2;
        x1[q] = r3 + r4;
        x2[p] = i4 - i3;
        const float t5 = r1 - r2, t6 = i1 + i2, t4 = r3 - r4, t3 = -(i3 + i4);
        const float ar = t5 + t3, ai = t6 + t4, br = t5 - t3, bi = t6 - t4;
        // These rotations have the opposite sign to those in rstage and so cancel them.
        x3[p] = ar * cc1 - ai * ss1;
        x3[q] = ar * ss1 + ai * cc1;
        x4[p] = br * cc3 - bi * ss3;
        x4[q] = br * ss3 + bi * cc3;
      }
    }
    const double nc1 = c1 * ce - s1 * se;
    s1 = s1 * ce + c1 * se;
    c1 = nc1;
    const double nc3 = c3 * ce3 - s3 * se3;
    s3 = s3 * ce3 + c3 * se3;
    c3 = nc3;
  }
}

void CFFT_Fast::rsrfft(float* x) {
  // The pointer is kept even when N is too small to transform, so later calls without an argument
  // use it too.
  if (x) m_pData = x;
  if (N < 2) return;
  float* d = m_pData;
  rbitrev(d);
  LengthTwoButterflies(d);
  // Small blocks come first, as each stage joins spectra finished by earlier ones. Samples 1, 2,
  // 3, 4 are reordered to 1, 3, 2, 4, paired to 4, −2, 2, 4 and joined to 10, −2, −2, 2.
  for (int k = 2, L = 4; k <= m; ++k, L *= 2) {
    const int Q = L / 4;
    rstage(L, Q, d, d + Q, d + 2 * Q, d + 3 * Q);
  }
}

void CFFT_Fast::irsrfft(float* x) {
  if (x) m_pData = x;
  if (N < 1) return;
  float* d = m_pData;
  if (N >= 2) {
    // Runs from the largest block down, since each split yields the blocks that the next one
    // needs; bit reversal comes last.
    for (int k = m, L = N; k >= 2; --k, L /= 2) {
      const int Q = L / 4;
      irstage(L, Q, d, d + Q, d + 2 * Q, d + 3 * Q);
    }
    LengthTwoButterflies(d);
    rbitrev(d);
  }
  // The unscaled steps leave N times the samples: 4, 8, 12, 16 become 1, 2, 3, 4. N = 0 has
  // already returned, so the division is defined.
  const float scale = 1.0f / static_cast<float>(N);
  for (int i = 1; i <= N; ++i) d[i] *= scale;
}
