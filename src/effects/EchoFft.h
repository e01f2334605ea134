// The reverb's real FFTs over FFTW3 (single precision): the forward
// transforms of blocks and response partitions, the per-bin spectral
// product, and the scaled inverse that the reverb's convolution asks for.
//
// A spectrum of F = 2^m real samples is F/2 + 1 complex bins (DC and Nyquist
// with zero imaginary part), stored split: the real parts, then from
// Half(m) on the imaginary parts, so that the products need no shuffling.
// Forward is the
// unscaled DFT; Inverse scales by 1/F, so Forward then Inverse gives the
// samples back. Spectra and outputs must be FFTW-aligned (MakeFftwFloats, at
// offsets of SpectrumStride floats). Plans are made once per order by Plan
// (takes the process-wide FFTW planner lock, allocates; never call it under a
// processing lock) with FFTW_ESTIMATE, so that equal input gives equal output
// on every run and thread. Forward, Inverse and the products neither allocate
// nor block; one thread at a time per object.
#pragma once

#include "spectral/FftwPlanner.h"

class CEchoFft {
 public:
  static constexpr int kMinOrder = 10;
  static constexpr int kMaxOrder = 15;

  CEchoFft() = default;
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
  // spectrum: F/2 + 1 bins, aligned; out: F samples, aligned,
  // scaled by 1/F.
  void Inverse(int order, float* spectrum, float* out);

  // acc[k] += a[k] · b[k] for bins complex bins of split spectra whose
  // imaginary parts lie `half` floats after their real parts.
  static void MultiplyAccumulate(const float* a, const float* b, float* acc, int bins, int half);

 private:
  struct Plans {
    FftwRealPlan forward;  // m_in → m_spectrum
    FftwRealPlan inverse;  // planned m_spectrum → m_out, run on the caller's arrays
  };
  Plans m_plans[kMaxOrder + 1];
  FftwFloats m_in;        // F_max reals: planning and the forward input
  FftwFloats m_spectrum;  // planning only
  FftwFloats m_out;       // planning only
  bool m_bPlanned = false;
};
