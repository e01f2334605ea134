// CModelAR: all-pole (autoregressive) models of a block of samples: Levinson–
// Durbin from autocorrelations, lattice estimators with order averaging, and
// the model's power spectrum. StructARCoeff: the fixed record that keeps
// averaged coefficients of a noise print. One object per user thread;
// construction allocates, the estimators and CountSpectrum do not.
#pragma once

#include <vector>

#include "spectral/FFT.h"

#pragma pack(push, 1)
struct StructARCoeff {
  unsigned char header[6];
  float coeff[22];

  // Zeroes all 94 bytes.
  StructARCoeff();
  StructARCoeff(const StructARCoeff&) = default;
  StructARCoeff& operator=(const StructARCoeff&) = default;
};
#pragma pack(pop)
static_assert(sizeof(StructARCoeff) == 94);

class CModelAR {
 public:
  static constexpr int kSpectrumPoints = 2048;

  int valid;     // 1 after construction, 0 when the internal CFFT could not be set up
  int autoRank;  // non-zero: the lattice estimators finish with order averaging
  int order;     // model order p
  int length;    // samples L of a block
  int method;    // lattice reflection formula: 0 normalised (geometric mean), 1 Burg (harmonic mean)

  // Working aliases of the owned arrays; the lattice estimators swap the
  // first four (prediction errors and their partners) among themselves.
  float* forward;          // L floats
  float* backward;         // L floats
  float* forwardPartner;   // L floats
  float* backwardPartner;  // L floats
  float* k;                // p + 2 floats: reflection coefficients
  float* a;                // p + 2 floats: AR coefficients
  float* scratch;          // p + 2 floats
  float* S;                // 2048 floats: spectrum output
  float* R;                // 2048 floats: transform input / autocorrelation

  CFFT* fft;  // owned, used by CountSpectrum

  float errorPower;     // σ² of the last estimate
  float maxReflection;  // bound on |k| for FindCoeff_1

  // An empty model (valid = 0, no arrays) for a later IniCModelAR.
  CModelAR();
  // Calls IniCModelAR with the same arguments. Allocates.
  CModelAR(int nMethod, int nOrder, int nLength, int nAutoRank);
  // Calls EndCModelAR.
  virtual ~CModelAR();
  CModelAR(const CModelAR&) = delete;
  CModelAR& operator=(const CModelAR&) = delete;

  // (Re)creates the arrays for the given order and block length and a CFFT
  // (ending a previous set-up first); valid = 0 when the CFFT is not valid.
  // Allocates.
  void IniCModelAR(int nMethod, int nOrder, int nLength, int nAutoRank);
  // Deletes the CFFT and frees the arrays.
  void EndCModelAR();

  void SetAutoRank(int nAutoRank) { autoRank = nAutoRank; }

  // Levinson–Durbin estimate from the 1-based block x[1 … L]. Unshifted:
  // a[1] = 1, a[2 … p+1] = a₁ … a_p, k[1 … p]; shifted: a[0 … p−1] = a₁ … a_p,
  // k[0 … p−1]. errorPower = final prediction-error power (not divided by L).
  // Returns 0 for a block without energy or when the error power stops being
  // positive, else 1.
  int Levinson(const float* x, bool shift);
  // Reflection coefficients k[0 … p−1] (the object's k when null) to AR
  // coefficients a[0 … p−1] (step-up recursion).
  void CountARCoeff(const float* kIn = nullptr);
  // σ²/|A(e^(j2πn/N))|² into S[0 … N−1], from a[0 … p−1] (the object's a when
  // null). N a power of two, at most 2048; otherwise S is left alone.
  void CountSpectrum(int N, const float* aIn = nullptr);

  // Lattice estimates of order p from the 0-based block x[0 … L−1]; the last
  // order's forward error is written to residual[p … L−1] when given.
  // FindCoeff ends with the AR coefficients; it checks nothing.
  void FindCoeff(const short* x, short* residual);
  // FindCoeff_1 leaves the reflection coefficients only and returns 0 on
  // degenerate energies, |k| ≥ maxReflection or a non-positive error power.
  int FindCoeff_1(const float* x, float* residual);

  // Order averaging over k[0 … 19] with candidate orders 4, 8, 12, 16, 20
  // (CountAutoRank) or 1 … 20 (CountAutoRank_1). Need order ≥ 20; do nothing
  // otherwise.
  void CountAutoRank();
  void CountAutoRank_1();

 private:
  template <typename Sample, typename Residual>
  int Lattice(const Sample* x, Residual* residual, bool check);
  void AutoRank(int candidates, int step);

  std::vector<float> m_storage[9];
};
