// The reverb's real FFTs over FFTW3 (single precision): the forward
// transforms of blocks and response partitions, the per-bin spectral
// product, and the scaled inverse that the reverb's convolution asks for.
//
// A spectrum of F = 2^m real samples is F/2 + 1 complex bins (DC and Nyquist
// with zero imaginary part), stored as interleaved float pairs. Forward is the
// unscaled DFT; Inverse scales by 1/F, so Forward then Inverse gives the
// samples back. Plans are made once per order by Plan (takes the process-wide
// FFTW planner lock, allocates; never call it under a processing lock) with
// FFTW_ESTIMATE, so that equal input gives equal output on every run and
// thread. Forward, Inverse and the products neither allocate nor block; one
// thread at a time per object.
#pragma once

#include "denoise/FftwPlanner.h"

class CEchoFft {
 public:
  static constexpr int kMinOrder = 10;
  static constexpr int kMaxOrder = 15;

  CEchoFft() = default;
  ~CEchoFft();
  CEchoFft(const CEchoFft&) = delete;
  CEchoFft& operator=(const CEchoFft&) = delete;

  // Plans every order from kMinOrder to kMaxOrder and allocates the scratch;
  // false when FFTW or memory fails. Calling it again does nothing.
  bool Plan();
  bool IsPlanned() const { return m_bPlanned; }

  // in: n ≤ F real samples, zero-padded to F; spectrum: F/2 + 1 bins.
  void Forward(int order, const float* in, int n, float* spectrum);
  // spectrum: F/2 + 1 bins; out: F samples, scaled by 1/F.
  void Inverse(int order, const float* spectrum, float* out);

  // acc[k] += a[k] · b[k] over bins complex bins.
  static void MultiplyAccumulate(const float* a, const float* b, float* acc, int bins);


 private:
  struct Plans {
    void* forward = nullptr;  // fftwf_plan
    void* inverse = nullptr;
  };
  Plans m_plans[kMaxOrder + 1];
  FftwFloats m_in;        // F_max reals, planning and forward input
  FftwFloats m_spectrum;  // F_max + 2 floats
  FftwFloats m_out;       // F_max reals
  bool m_bPlanned = false;
};
