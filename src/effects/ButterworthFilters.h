// Butterworth low-pass, high-pass, band-pass and band-stop filters that work in
// place on interleaved 8-bit or 16-bit PCM, one channel per object, and the
// full-scale test CheckAmplOverflov.
//
// All objects are plain values. Any thread may use an object, one thread at a
// time; no operation blocks or allocates. Frequencies are angular, in radians
// per sample (2·pi·f/fs). Offsets are in samples, counts in frames.
//
// Supported orders (checked by an assertion in debug builds):
//   F_lowpass_Butte, F_highpass_Butte, F_bandpass_Butte: 2, 4, 8, 14
//     (the accumulating float overload: 8 only);
//   F_bandstopBS_Butte: 2, 4, 8, 12, 14;
//   F_bandstop_Butte: 2 to 20, even.
// Release builds run any other order with order/2 sections (at most 20, and 10
// for F_bandstop_Butte); order 0 or 1 gives no section, so the input passes
// unchanged apart from conversion.
#pragma once

// Which samples of an interleaved buffer belong to the filter.
enum __mod_channel : int {
  mod_mono = 0,   // every sample
  mod_left = 1,   // even positions of stereo
  mod_right = 2,  // odd positions of stereo
};

// Sample format: 0 is 8-bit unsigned (silence 128), anything else 16-bit signed.
enum __mod_bit : int {
  mod_8bit = 0,
  mod_16bit = 1,
};

// What the accumulating overload does with the filter's output.
enum __mod_eval : int {
  mod_store = 0,   // acc = y
  mod_add = 1,     // acc += y
  mod_finish = 2,  // out = convert((y + acc) / divisor)
  // any other value: y is computed and discarded
};

// 1 when any sample of the block sits at a full-scale code (16-bit −32768 or
// 32767, 8-bit 0 or 255); every channel is checked.
int CheckAmplOverflov(unsigned char* data, long frames, int sixteenBit, int mono);

class F_lowpass_Butte {
 public:
  // Channel iterator only: no coefficients; used with multipling.
  explicit F_lowpass_Butte(__mod_channel channel);
  F_lowpass_Butte(__mod_channel channel, int order, float omega);

  void UpdateParameters();
  void InitFilter();

  // Filters count frames of this channel from in to out (may be the same
  // buffer). 1 when an output sample was clamped.
  int filtering(__mod_bit bits, void* in, long inOffset, long count, void* out, long outOffset);
  // Filters gain·x (gain 0 counts as 1e-5) and stores, adds or finishes into
  // acc / out by mode. 1 when mode 2 clamped a sample.
  int filtering(float gain, __mod_bit bits, void* in, long inOffset, long count, void* out, float* acc,
                long accOffset, __mod_eval mode, float divisor);
  // acc[i + accOffset] = gain·x(i) for this channel; returns 0.
  int multipling(float gain, __mod_bit bits, void* in, long inOffset, long count, void* out, float* acc,
                 long accOffset);

  // Contiguous float signal through the cascade, advancing the state.
  void filteringFloat(const float* in, float* out, long count);
  // The same cascade run from in[count − 1] down to in[0], starting from rest
  // and leaving the object's state alone: the backward half of zero-phase
  // filtering.
  void filteringFloatBackward(const float* in, float* out, long count) const;
  // Radius of the slowest-decaying pole pair; 0 without sections.
  double GetSlowestPoleRadius() const;

  int GetOrder() const { return m_nOrder; }
  float GetCutoff() const { return m_fCutoff; }
  int GetSectionCount() const { return m_nSections; }
  // Section i (0-based) as b0 + b1·z⁻¹ + b2·z⁻² over 1 + a1·z⁻¹ + a2·z⁻².
  void GetSection(int i, double b[3], double a[2]) const;

 private:
  int m_nSections = 0;
  int m_nStep = 1;
  int m_nOffset = 0;
  float m_d[20] = {};
  float m_alpha[20] = {};
  float m_beta[20] = {};
  float m_gamma[20] = {};
  float m_state[42] = {};
  int m_nOrder = 0;
  float m_fCutoff = 0.0f;
};

class F_highpass_Butte {
 public:
  F_highpass_Butte(__mod_channel channel, int order, float omega);

  void UpdateParameters();
  void InitFilter();
  int filtering(__mod_bit bits, void* in, long inOffset, long count, void* out, long outOffset);
  int filtering(float gain, __mod_bit bits, void* in, long inOffset, long count, void* out, float* acc,
                long accOffset, __mod_eval mode, float divisor);
  int GetSectionCount() const { return m_nSections; }
  // Section i (0-based) as b0 + b1·z⁻¹ + b2·z⁻² over 1 + a1·z⁻¹ + a2·z⁻².
  void GetSection(int i, double b[3], double a[2]) const;

 private:
  int m_nSections = 0;
  int m_nStep = 1;
  int m_nOffset = 0;
  float m_d[20] = {};
  float m_alpha[20] = {};
  float m_beta[20] = {};
  float m_gamma[20] = {};
  float m_state[42] = {};
  int m_nOrder = 0;
  float m_fCutoff = 0.0f;
};

// Low-pass at omegaHigh followed by high-pass at omegaLow.
class F_bandpass_Butte {
 public:
  F_bandpass_Butte(__mod_channel channel, int order, float omegaLow, float omegaHigh);

  void UpdateParameters();
  void InitFilter();
  int filtering(__mod_bit bits, void* in, long inOffset, long count, void* out, long outOffset);
  int filtering(float gain, __mod_bit bits, void* in, long inOffset, long count, void* out, float* acc,
                long accOffset, __mod_eval mode, float divisor);

 private:
  int m_nSections = 0;
  int m_nStep = 1;
  int m_nOffset = 0;
  float m_dLow[20] = {}, m_alphaLow[20] = {}, m_betaLow[20] = {}, m_gammaLow[20] = {};
  float m_dHigh[20] = {}, m_alphaHigh[20] = {}, m_betaHigh[20] = {}, m_gammaHigh[20] = {};
  float m_stateLow[42] = {};
  float m_stateHigh[42] = {};
  int m_nOrder = 0;
  float m_fOmegaLow = 0.0f;
  float m_fOmegaHigh = 0.0f;
};

// True band stop: low-pass at omegaLow plus high-pass at omegaHigh, in parallel.
class F_bandstopBS_Butte {
 public:
  F_bandstopBS_Butte(__mod_channel channel, int order, float omegaLow, float omegaHigh);

  void UpdateParameters();
  void InitFilter();
  int filtering(__mod_bit bits, void* in, long inOffset, long count, void* out, long outOffset);

 private:
  int m_nSections = 0;
  int m_nStep = 1;
  int m_nOffset = 0;
  float m_dLow[20] = {}, m_alphaLow[20] = {}, m_betaLow[20] = {}, m_gammaLow[20] = {};
  float m_dHigh[20] = {}, m_alphaHigh[20] = {}, m_betaHigh[20] = {}, m_gammaHigh[20] = {};
  float m_stateLow[42] = {};
  float m_stateHigh[42] = {};
  int m_nOrder = 0;
  float m_fOmegaLow = 0.0f;
  float m_fOmegaHigh = 0.0f;
};

// Cascade of identical notch sections at omegaCentre, width set by q (the
// damping is 2·tan(omegaCentre / (2q))). Double precision throughout.
class F_bandstop_Butte {
 public:
  F_bandstop_Butte(__mod_channel channel, int order, double omegaCentre, double q);

  void UpdateParameters();
  void InitFilter();
  int filtering(__mod_bit bits, void* in, long inOffset, long count, void* out, long outOffset);

 private:
  int m_nSections = 0;
  int m_nStep = 1;
  int m_nOffset = 0;
  double m_d[20] = {};
  double m_alpha[20] = {};
  double m_beta[20] = {};
  double m_gamma[20] = {};
  double m_c[20] = {};
  double m_state[22] = {};
  int m_nOrder = 0;
  double m_dOmega = 0.0;
  double m_dQ = 0.0;
};
