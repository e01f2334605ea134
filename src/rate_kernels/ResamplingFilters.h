// The sample-rate conversion kernels: a zero-phase Butterworth low-pass
// (forward and backward IIR passes, block by block with a hold-back) and the
// interpolators (Catmull-Rom at any ratio, 1:2, 1:4, integer decimation).
//
// Samples are 16-bit; counts are samples of the kernel's own channel (a
// CStereoResampler reads and writes element 2k + channel of interleaved
// stereo data). Rates are samples per second. A kernel is used by one thread
// at a time; nothing here blocks, and only the constructor allocates (the
// fixed work arrays).
#pragma once

#include <cstdint>
#include <vector>

// A kernel's result as a 16-bit sample: clamped to the range, then
// truncated toward zero (the same as truncating first and clamping the
// integer, which the compiler does without branches; a kernel's results are
// far inside ±2^63). The interpolators take a branch per sample otherwise,
// mispredicted on noise.
inline short TruncateToSample(double v) {
  const long long t = static_cast<long long>(v);
  return static_cast<short>(t > 32767 ? 32767 : t < -32768 ? -32768 : t);
}

class CMonoResampler {
 public:
  // The filter sees at most this many samples per internal pass, so that the
  // work arrays (history + pass) never overflow; longer blocks are cut.
  static constexpr int kMaxFilterPiece = 14000;
  static constexpr int kHistory = 1000;
  static constexpr int kWorkSize = 41000;

  // order: 4, 6 or 8 (6 only for Filter). Allocates the work arrays.
  CMonoResampler(int inRate, int outRate, int order);
  virtual ~CMonoResampler() = default;

  // Output grid from the start: ratio = out/in, positions 1.
  void InitResampler();
  // fc from the rates and the single-polynomial design of the requested order.
  void InitFilter();
  // fc from the rates and ChangeFilterOrder(requested order).
  void InitFilter2();
  // Designs order 4 (one fourth-order polynomial) or 8 (a cascade of two).
  // Any other order is refused: returns 0 and keeps the previous design.
  int ChangeFilterOrder(int order);

  // Zero-phase low-pass of a block. The last kHistory samples of the stream
  // are held back until more signal follows them; final != 0 (the owner's
  // last call, count may be 0) releases them. outCount receives the samples
  // written to out from its start; over a stream, the outputs are the
  // stream's samples in order. Returns 0 (nothing written) when no filter of
  // the order could be designed.
  virtual int Filter(short* in, int count, short* out, int& outCount, int final);
  // The same with ChangeFilterOrder's design (order 4 or 8).
  virtual int Filter2(short* in, int count, short* out, int& outCount, int final);

  // Interpolators: used = input samples consumed, produced = outputs written
  // (at most outMax). The last four samples of a block are never consumed
  // (the caller carries them); a block of fewer than 5 does nothing.
  virtual void Resample(short* in, int inCount, short* out, int outMax, int& used, int& produced);
  virtual void Resample2to1(short* in, int inCount, short* out, int outMax, int& used, int& produced);
  virtual void Resample4to1(short* in, int inCount, short* out, int outMax, int& used, int& produced);
  virtual void Resample1toN(short* in, int inCount, short* out, int outMax, int& used, int& produced);

  // Both channels of interleaved stereo at once: left and right are the two
  // channels' kernels of one stream, at the same point of it. The arithmetic
  // of each channel is that of Filter2 and Resample, in the same order, so
  // the results are the same; the two channels' recursions run side by side
  // and the interpolation weights are computed once for both.
  static int Filter2Pair(CMonoResampler& left, CMonoResampler& right, short* in, int count, short* out,
                         int& outCount, int final);
  static void ResamplePair(CMonoResampler& left, CMonoResampler& right, short* in, int inCount, short* out,
                           int outMax, int& used, int& produced);
  // Tests: false runs the pair's cubic on the baseline loop instead of the
  // AVX-512 one (which the processor may lack anyway). Any thread.
  static void UseWideBuilds(bool on);

  // New input rate (ChangeParameters): ratio, positions and filter restart.
  void SetRates(int inRate, int outRate);
  void RestartFilter() { m_bFirst = 1; }

  int GetOrder() const { return m_nOrder; }
  int GetRequestedOrder() const { return m_nRequestedOrder; }
  double GetRatio() const { return m_dRatio; }
  double GetCutoff() const { return m_dFc; }
  int GetInputRate() const { return m_nInRate; }
  int GetOutputRate() const { return m_nOutRate; }
  // The designed sections (index 0 = section 1).
  float GetDamping(int k) const { return m_q[k]; }
  float GetAlpha(int k) const { return m_alpha[k]; }
  float GetBeta(int k) const { return m_beta[k]; }
  float GetGamma(int k) const { return m_gamma[k]; }

 protected:
  int m_nStride = 1;  // 2 for a channel of interleaved stereo
  int m_nChannel = 0;

 private:
  // One fourth-order (or single n-order) polynomial: y = K (g Σ b x − Σ d y).
  struct Poly {
    int n = 0;
    double K = 0.0;
    double g = 0.0;
    float d[8] = {};
  };
  // The causal state of one forward pass: the last n inputs and outputs.
  struct State {
    double x[8] = {};
    double y[8] = {};
  };

  void StartFilter2();
  // Whether the two kernels can run side by side (same design and point).
  static bool Alike(const CMonoResampler& a, const CMonoResampler& b);
  static void FilterPiecePair(CMonoResampler& a, CMonoResampler& b, const short* in, int count, short* out,
                              int& outCount, bool final);
  // Forward and Backward of a fourth-order polynomial on two channels.
  static void ForwardPair(const Poly& p, State& sa, State& sb, const float* ina, const float* inb, float* outa,
                          float* outb, int count, CMonoResampler& a, CMonoResampler& b);
  static void BackwardPair(const Poly& p, const float* ina, const float* inb, float* outa, float* outb,
                           int count, CMonoResampler& a, CMonoResampler& b);
  void ComputeFc();
  void DesignSections(int n);
  Poly MakePoly(int firstSection, int sections) const;
  int FilterWith(int nPolys, short* in, int count, short* out, int& outCount, int final);
  void FilterPiece(const short* in, int count, short* out, int& outCount, bool final);
  // xd (count + 4) and fir (count) are scratch.
  static void Forward(const Poly& p, State& s, const float* in, float* out, int count, double* xd,
                      double* fir);
  static void Backward(const Poly& p, const float* in, float* out, int count, double* xd, double* fir);
  static void Numerator4(double kg, const double* xd, double* fir, int count);

  double m_dOmega = 0.0;
  float m_q[4] = {};
  float m_beta[4] = {};
  float m_alpha[4] = {};
  float m_gamma[4] = {};
  Poly m_poly[2];  // the cascade: [0] runs first (sections 3-4 at order 8)
  int m_nPolys = 0;
  std::vector<float> m_fwd;      // first pass's forward outputs from the emitted boundary on
  std::vector<float> m_bwd;      // first pass's results (second pass's input)
  std::vector<float> m_fwd2;     // second pass's forward outputs
  std::vector<float> m_inWork;   // the block's new samples as float
  std::vector<float> m_outWork;  // final results
  std::vector<double> m_xd;      // a pass's input with its four samples before
  std::vector<double> m_fir;     // a pass's numerator terms
  State m_stFwd;                 // first forward pass, at the end of the input
  State m_stFwd2;                // second forward pass, at the emitted boundary
  int m_nPending = 0;            // samples computed but held back
  double m_dFc = 1.0;
  int m_nOrder = 4;
  int m_nHistory = kHistory;
  int m_bFirst = 1;
  int m_nInRate;
  int m_nOutRate;
  int m_nRequestedOrder;
  double m_dRatio = 1.0;
  std::int64_t m_nInPos = 1;
  std::int64_t m_nOutPos = 1;
};

class CStereoResampler : public CMonoResampler {
 public:
  // channel: 0 left, 1 right of interleaved two-channel data.
  CStereoResampler(int inRate, int outRate, int order, int channel);
  int GetChannel() const { return m_nChannel; }
};
