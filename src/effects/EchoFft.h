// The reverb's real FFTs over FFTW3 (single precision): the forward
// transforms of blocks and response partitions, the per-bin spectral
// product, and the inverses that the reverb's convolution asks for, one
// spectrum at a time or two at once.
//
// A spectrum of F = 2^m real samples is F/2 + 1 complex bins (DC and Nyquist
// with zero imaginary part), stored split: the real parts, then from
// Half(m) on the imaginary parts, so that the products need no shuffling.
// Forward and Inverse are the unscaled DFTs: Forward then Inverse gives the
// samples back times F (the reverb folds 1/F into the addition that follows).
// Spectra and outputs must be FFTW-aligned (Allocate or MakeFftwFloats, at
// offsets of SpectrumStride floats). Plans are made once per order by Plan
// (takes the process-wide FFTW planner lock, allocates; never call it under a
// processing lock) with FFTW_ESTIMATE, so that equal input gives equal output
// on every run and thread. Forward, the inverses and the products neither
// allocate nor block; one thread at a time per object.
#pragma once

#include "effects/CpuClones.h"
#include "spectral/FftwPlanner.h"

struct fftwf_plan_s;

class CEchoFft {
 public:
  static constexpr int kMinOrder = 10;
  static constexpr int kMaxOrder = 15;

  CEchoFft() = default;
  ~CEchoFft();
  CEchoFft(const CEchoFft&) = delete;
  CEchoFft& operator=(const CEchoFft&) = delete;

  // Offset of the imaginary parts: F/2 + 1 rounded up to 64 bytes.
  static int Half(int order) { return ((1 << (order - 1)) + 1 + 15) & ~15; }
  // Floats one spectrum of order m takes in an array of spectra; every
  // spectrum and both its halves stay aligned.
  static int SpectrumStride(int order) { return 2 * Half(order); }

  // Plans every order from kMinOrder to kMaxOrder and allocates the scratch;
  // false when FFTW or memory fails. Calling it again does nothing.
  bool Plan();
  bool IsPlanned() const { return m_bPlanned; }

  // in: n ≤ F real samples (any alignment), zero-padded to F; spectrum:
  // F/2 + 1 bins, aligned.
  void Forward(int order, const float* in, int n, float* spectrum);
  // spectrum: F/2 + 1 bins, aligned; out: F samples, aligned, not scaled.
  void Inverse(int order, const float* spectrum, float* out);
  // The inverses of two spectra of real signals a and b (F/2 + 1 bins each,
  // aligned) by one complex transform: out holds F complex values, a's
  // samples in the real parts and b's in the imaginary ones, not scaled.
  // Cheaper than two Inverse calls by about a third.
  void InversePair(int order, const float* a, const float* b, float* out);

  // FFTW-aligned floats, not zero-filled: pages nobody writes are never
  // touched. Null when out of memory.
  static FftwFloats Allocate(size_t count);

  // acc[k] += a[k] · b[k] for bins complex bins of split spectra whose
  // imaginary parts lie `half` floats after their real parts, built for
  // `level` (which the processor must have; see UsableSimdLevel).
  static void MultiplyAccumulate(const float* a, const float* b, float* acc, int bins, int half,
                                 SimdLevel level);
  // d[i] += scale · y[i]; and da[i] += scale · Re z[i], db[i] += scale · Im z[i]
  // for i < n (z interleaved complex, as InversePair leaves it).
  static void AddScaled(float* d, const float* y, int n, float scale, SimdLevel level);
  static void AddScaledPair(float* da, float* db, const float* z, int n, float scale, SimdLevel level);
  // The build the transforms' own passes run (the best by default).
  void SetSimdLevel(SimdLevel level) { m_simd = UsableSimdLevel(level); }

 private:
  struct Plans {
    FftwRealPlan forward;  // m_in → m_spectrum
    FftwRealPlan inverse;  // planned m_spectrum → m_out, run on the caller's arrays
    fftwf_plan_s* pair = nullptr;  // complex backward, m_pair → m_pairOut, run into the caller's
  };
  Plans m_plans[kMaxOrder + 1];
  FftwFloats m_in;        // F_max reals: planning and the forward input
  FftwFloats m_spectrum;  // planning only
  FftwFloats m_out;       // planning only
  FftwFloats m_pair;      // F_max complex values: the joined pair
  FftwFloats m_pairOut;   // planning only
  bool m_bPlanned = false;
  SimdLevel m_simd = BestSimdLevel();
};
