// CFFT: complex radix-2 FFT of at most 2048 points (constant geometry, decimation
// in time), used to evaluate autoregressive model spectra. One object per user
// thread; transforms never block or allocate (the work buffers are allocated
// once, by the constructor).
#pragma once

#include <memory>

#include "spectral/ComplexFloat.h"

class CFFT {
 public:
  static const float fStat_2PI;  // 2π in single precision, the twiddle angle unit
  static constexpr int kMaxPoints = 2048;

  int valid;   // 1 after a successful IniCFFT, 0 when a buffer could not be allocated
  int points;  // N of the current transform, 0 = none
  int stages;  // log2 N

  // Working pointers: the two work buffers swap roles after every stage; the
  // result of a transform is in the one `input` designates afterwards.
  CComplexFloat* input;
  CComplexFloat* output;
  CComplexFloat* twiddles;

  // Calls IniCFFT. Allocates.
  CFFT();
  // Calls EndCFFT.
  virtual ~CFFT();
  CFFT(const CFFT&) = delete;
  CFFT& operator=(const CFFT&) = delete;

  // Allocates the two work buffers (2048 complex each) and the twiddle table
  // (1024 complex); on failure shows string 20001 and sets valid = 0.
  void IniCFFT();
  // Frees the buffers (twiddles, then B, then A).
  void EndCFFT();

  // Prepares an N-point transform (N a power of two, at most 2048) and its
  // twiddles, e^(+j2πk/N) when inverse is non-zero, e^(−j2πk/N) otherwise.
  // N > 2048 shows "Too many FFT points." and leaves points = stages = 0.
  void SetPointsNumb(int N, int inverse);
  // Reverses the low log2 N bits of i.
  int BitReverse(int i) const;
  // Transform of N real samples x[0 … N−1]; the result, in natural order, is
  // left in the buffer `input` designates. Does nothing when points is 0.
  void CountFFT(const float* x);
  void CountFFT(const short* x);
  // The same transform on N complex values, every output divided by N.
  void CountInvFFT(const CComplexFloat* X);
  // (cos 2πk/N, sin 2πk/N), the sine's angle negated when negate is non-zero.
  static CComplexFloat fnCosComplex(int N, int k, int negate);

  // The result of the last transform (points values).
  const CComplexFloat* GetResult() const { return input; }

 private:
  void RunStages();

  std::unique_ptr<CComplexFloat[]> m_bufferA;
  std::unique_ptr<CComplexFloat[]> m_bufferB;
  std::unique_ptr<CComplexFloat[]> m_twiddleTable;
};
