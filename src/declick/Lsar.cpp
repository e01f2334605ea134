#include "declick/Lsar.h"

#include <algorithm>
#include <cmath>

namespace lsar {

namespace {

// Solves A·z = b for the symmetric positive definite p x p matrix A (row-major,
// destroyed) by Cholesky; false when A is not positive definite.
bool CholeskySolve(double* A, double* b, int p) {
  for (int j = 0; j < p; ++j) {
    double d = A[j * p + j];
    for (int k = 0; k < j; ++k) d -= A[j * p + k] * A[j * p + k];
    if (!(d > 0.0)) return false;
    d = std::sqrt(d);
    A[j * p + j] = d;
    for (int i = j + 1; i < p; ++i) {
      double s = A[i * p + j];
      for (int k = 0; k < j; ++k) s -= A[i * p + k] * A[j * p + k];
      A[i * p + j] = s / d;
    }
  }
  for (int i = 0; i < p; ++i) {
    double s = b[i];
    for (int k = 0; k < i; ++k) s -= A[i * p + k] * b[k];
    b[i] = s / A[i * p + i];
  }
  for (int i = p - 1; i >= 0; --i) {
    double s = b[i];
    for (int k = i + 1; k < p; ++k) s -= A[k * p + i] * b[k];
    b[i] = s / A[i * p + i];
  }
  return true;
}

}  // namespace

bool FitAr(const float* x, const unsigned char* unknown, int n, int p, double loading, float* a,
           LsarWork& work) {
  if (n <= p || p > kMaxOrder) return false;
  const int q = p + 1;
  // Rows whose window x[t-p..t] holds an unknown sample.
  std::vector<int>& bad = work.index;
  bad.clear();
  int last = -1;  // last row marked bad
  for (int k = 0; k < n; ++k) {
    if (!unknown[k]) continue;
    for (int t = std::max({k, p, last + 1}); t <= std::min(k + p, n - 1); ++t) bad.push_back(t);
    last = std::max(last, std::min(k + p, n - 1));
  }
  const int rows = n - p;
  const int good = rows - static_cast<int>(bad.size());
  if (good < 2 * p) return false;

  std::vector<double>& phi = work.phi;
  phi.assign(static_cast<size_t>(q) * q, 0.0);
  auto at = [&](int i, int j) -> double& { return phi[static_cast<size_t>(i) * q + j]; };
  // Over the runs [r0, r1) of good rows: the first row summed directly (all
  // lags at once, one row at a time, over the reversed copy: rev[n-1-t+k] is
  // x[t-k]; independent sums per lag, vectorised, in float over 32 rows then
  // in double); the rest by the shift recursion
  // Φ(i+1, j+1) = Φ(i, j) + Σ_runs x[r0-1-i]·x[r0-1-j] - x[r1-1-i]·x[r1-1-j].
  // O(rows·p + runs·p²).
  std::vector<double>& C = work.run;
  C.assign(static_cast<size_t>(p) * p, 0.0);
  work.rev.assign(x, x + n);
  std::reverse(work.rev.begin(), work.rev.end());
  const float* rev = work.rev.data();
  double* row0 = &at(0, 0);
  double u[kMaxOrder], v[kMaxOrder];
  auto addRun = [&](int r0, int r1) {
    if (r1 <= r0) return;
    float part[kMaxOrder + 1];
    for (int c = r0; c < r1; c += 32) {
      std::fill(part, part + q, 0.0f);
      for (int t = c; t < std::min(c + 32, r1); ++t) {
        const float xt = x[t];
        const float* back = rev + (n - 1 - t);
        for (int k = 0; k < q; ++k) part[k] += xt * back[k];
      }
      for (int k = 0; k < q; ++k) row0[k] += part[k];
    }
    for (int i = 0; i < p; ++i) {
      u[i] = x[r0 - 1 - i];
      v[i] = x[r1 - 1 - i];
    }
    for (int i = 0; i < p; ++i) {
      double* ci = &C[static_cast<size_t>(i) * p];
      const double ui = u[i], vi = v[i];
      for (int j = i; j < p; ++j) ci[j] += ui * u[j] - vi * v[j];
    }
  };
  int r0 = p;
  for (int b : bad) {
    addRun(r0, b);
    r0 = b + 1;
  }
  addRun(r0, n);
  for (int i = 0; i < p; ++i)
    for (int j = i; j < p; ++j) at(i + 1, j + 1) = at(i, j) + C[static_cast<size_t>(i) * p + j];
  std::vector<double>& R = work.chol;
  std::vector<double>& r = work.rhs;
  R.assign(static_cast<size_t>(p) * p, 0.0);
  r.assign(static_cast<size_t>(p), 0.0);
  double trace = 0.0;
  for (int i = 0; i < p; ++i) {
    r[static_cast<size_t>(i)] = at(0, i + 1);
    trace += at(i + 1, i + 1);
    for (int j = 0; j < p; ++j)
      R[static_cast<size_t>(i) * p + j] = i <= j ? at(i + 1, j + 1) : at(j + 1, i + 1);
  }
  const double load = loading * trace / p + 1e-9;
  for (int i = 0; i < p; ++i) R[static_cast<size_t>(i) * p + i] += load;
  if (!CholeskySolve(R.data(), r.data(), p)) return false;
  for (int i = 0; i < p; ++i) a[i] = static_cast<float>(r[static_cast<size_t>(i)]);
  return true;
}

int Interpolate(float* x, const unsigned char* unknown, int n, const float* a, int p, LsarWork& work) {
  std::vector<int>& U = work.index;
  U.clear();
  for (int k = p; k < n - p; ++k)
    if (unknown[k]) U.push_back(k);
  const int m = static_cast<int>(U.size());
  if (m == 0) return 0;
  if (p > kMaxOrder) return 0;
  const int q = p + 1, pp = p;
  // The prediction-error filter h and its autocorrelation.
  double h[kMaxOrder + 1];
  double rh[kMaxOrder + 1];
  h[0] = 1.0;
  for (int k = 1; k <= pp; ++k) h[k] = -static_cast<double>(a[k - 1]);
  for (int k = 0; k <= pp; ++k) {
    double s = 0.0;
    for (int j = 0; j + k <= pp; ++j) s += h[j] * h[j + k];
    rh[k] = s;
  }
  // The errors of the known part alone (unknowns as zero) over the rows the
  // unknowns reach, and the right-hand side -A_Uᵀ·e_K.
  const int t0 = U.front(), t1 = U.back() + pp;
  std::vector<float>& eK = work.residual;
  eK.assign(static_cast<size_t>(t1 - t0 + 1), 0.0f);
  for (int t = t0; t <= t1; ++t) {
    double s = 0.0;
    for (int k = 0; k <= pp; ++k) {
      const int i = t - k;
      // Flags outside [p, n - p) are not solved for: those samples count as known.
      if (!unknown[i] || i < p || i >= n - p) s += h[k] * x[i];
    }
    eK[static_cast<size_t>(t - t0)] = static_cast<float>(s);
  }
  std::vector<double>& b = work.rhs;
  b.assign(static_cast<size_t>(m), 0.0);
  for (int i = 0; i < m; ++i) {
    double s = 0.0;
    for (int k = 0; k <= pp; ++k) s += h[k] * eK[static_cast<size_t>(U[i] + k - t0)];
    b[static_cast<size_t>(i)] = -s;
  }
  // Banded Cholesky of N(i, j) = rh[U_j - U_i] (zero beyond the filter's
  // reach): row i keeps L(i, i-q+1 … i) at band[i·q + (i - j)].
  std::vector<double>& L = work.band;
  L.assign(static_cast<size_t>(m) * q, 0.0);
  auto l = [&](int i, int j) -> double& { return L[static_cast<size_t>(i) * q + (i - j)]; };
  for (int i = 0; i < m; ++i) {
    const int j0 = std::max(0, i - pp);
    for (int j = j0; j <= i; ++j) {
      const int gap = U[i] - U[j];
      double s = gap <= pp ? rh[gap] : 0.0;
      for (int k = std::max(j0, j - pp); k < j; ++k) s -= l(i, k) * l(j, k);
      if (j == i) {
        l(i, i) = std::sqrt(std::max(s, 1e-12));
      } else {
        l(i, j) = s / l(j, j);
      }
    }
  }
  for (int i = 0; i < m; ++i) {
    double s = b[static_cast<size_t>(i)];
    for (int k = std::max(0, i - pp); k < i; ++k) s -= l(i, k) * b[static_cast<size_t>(k)];
    b[static_cast<size_t>(i)] = s / l(i, i);
  }
  for (int i = m - 1; i >= 0; --i) {
    double s = b[static_cast<size_t>(i)];
    for (int k = i + 1; k <= std::min(m - 1, i + pp); ++k) s -= l(k, i) * b[static_cast<size_t>(k)];
    b[static_cast<size_t>(i)] = s / l(i, i);
  }
  for (int i = 0; i < m; ++i) x[U[i]] = static_cast<float>(b[static_cast<size_t>(i)]);
  return m;
}

}  // namespace lsar
