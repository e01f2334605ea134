// Least-squares autoregressive interpolation: an AR model fitted to the
// known samples of a block, and the flagged samples of the block filled so
// that the model's prediction errors over the whole block are smallest.
//
// Samples are floats of 16-bit values; lengths are in samples. The functions
// work in a LsarWork the caller keeps (it grows to the largest block seen, so
// a run that reuses one allocates only while blocks grow). Any thread; no
// shared state.
#pragma once

#include <vector>

struct LsarWork {
  std::vector<double> phi, run, chol, band, rhs;
  std::vector<float> residual, rev;
  std::vector<int> index;
};

namespace lsar {

constexpr int kMaxOrder = 128;

// Predictor a[0..p-1] (x[t] ≈ Σ a[i]·x[t-1-i]) by the covariance method over
// the rows t in [p, n) whose p + 1 samples are all known (unknown[k] zero).
// The normal equations get loading·trace/p on their diagonal, so that a block
// whose known rows hardly excite the model still gives a tame predictor.
// False (a untouched) when fewer than 2p rows are usable.
bool FitAr(const float* x, const unsigned char* unknown, int n, int p, double loading, float* a,
           LsarWork& work);

// Replaces x[k] for every unknown k by the values that minimise the sum of
// squared prediction errors e[t] = x[t] - Σ a[i]·x[t-1-i], t in [p, n).
// Only unknowns in [p, n - p) are filled (others count as known); p is at
// most kMaxOrder. The normal equations are banded
// (bandwidth p) and solved by a banded Cholesky factorisation: O(m·p²) for m
// unknowns. Returns the number of samples filled.
int Interpolate(float* x, const unsigned char* unknown, int n, const float* a, int p, LsarWork& work);

}  // namespace lsar
