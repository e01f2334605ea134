// CFFT_Fast: in-place split-radix FFT of real data (Sorensen, Jones, Heideman
// and Burrus), at most 8192 points, on 1-based float arrays with the packed
// spectrum layout below. One object per user thread; transforms never block
// or allocate and generate their twiddles by recurrence.
//
// Layout after rsrfft (1-based): x[1] = Re X(0); x[k+1] = Re X(k) for
// k = 1 … N/2 (x[N/2+1] is the Nyquist term); x[N+1−k] = Im X(k) for
// k = 1 … N/2−1. Element 0 is never touched. irsrfft expects the same layout.
// X(k) = Σ x(n)·e^(−j2πkn/N), n = 0 … N−1, with x(n) in element n + 1.
#pragma once

class CFFT_Fast {
 public:
  static const double dStat_Min2PI;  // −2π
  static constexpr int kMaxPoints = 8192;

  int N;  // points
  int m;  // log2 N

  // Does nothing beyond a harmless empty state (N = m = 0).
  CFFT_Fast();
  // Calls IniCFFT_Fast(N, data).
  CFFT_Fast(int nPoints, float* data);
  // Member-wise copies; a copy of an object that works on its internal array
  // works on its own internal array.
  CFFT_Fast(const CFFT_Fast& other);
  CFFT_Fast& operator=(const CFFT_Fast& other);

  // N at most 8192 and a power of two. data (1-based, N + 1 floats) becomes
  // the data pointer; null selects the internal array. N > 8192 shows string
  // 20025; every refusal sets N = m = 0 and returns 0; success returns 1.
  int IniCFFT_Fast(int nPoints, float* data);

  // Forward transform in place of elements 1 … N. A non-null x replaces the
  // data pointer first and stays it.
  void rsrfft(float* x = nullptr);
  // Inverse transform in place, including the 1/N scaling; same use of x.
  void irsrfft(float* x = nullptr);

  // The current 1-based data pointer (the internal array by default).
  float* GetData() const { return m_pData; }

  // The internal steps.
  void rbitrev(float* x);
  void rstage(int L, int Q, float* x1, float* x2, float* x3, float* x4);
  void irstage(int L, int Q, float* x1, float* x2, float* x3, float* x4);

 private:
  void LengthTwoButterflies(float* x);

  unsigned short m_bitRevTable[8194];  // 1-based; 2^⌈m/2⌉ entries used
  float m_internalData[8193];          // 1-based; element 0 unused
  float* m_pData;
};
