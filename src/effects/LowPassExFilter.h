// CLowPassExFilter and CLowPassExFilterStereo: long linear-phase FIR filters
// run as FFT convolution (8192-point real FFTs) that split a 16-bit stream
// into a filtered part and its exact complement, time-aligned and, over a
// stream processed with the first and last flags, without overall delay.
//
// Types: 0 low-pass (2001 taps), 1 band-pass (2001 taps), 2 and 3 the left and
// right stereo-widening equalisers (201 taps). Frequencies in Hz, counts in
// samples (mono) or frames (stereo). One thread at a time per object (the
// owner's worker thread); nothing blocks but the first filter's construction
// in the process, which plans the transforms every filter shares under the
// FFTW planner lock. The constructors and Init allocate;
// ProcessBuffer allocates only when its input FIFO or, in the stereo class,
// its per-channel buffers must grow beyond their previous size.
#pragma once

#include <memory>
#include <vector>

#include "platform/wavefile/WaveHeader.h"
#include "spectral/FftwPlanner.h"
#include "storage/Buffer.h"

// The filter's exported defaults.
struct CLowPassExFilterParams {
  int nType = 0;
  float fFreq1 = 500.0f;
  float fFreq2 = 10000.0f;
};

class CLowPassExFilter {
 public:
  static constexpr int kFFTLength = 8192;
  static constexpr int kFFTOrder = 13;
  static constexpr int kMaxCentre = 1000;

  CLowPassExFilter();  // 16-bit mono 44100 Hz until SetFormat
  explicit CLowPassExFilter(const tWAVEFORMATEX& format);
  virtual ~CLowPassExFilter();
  CLowPassExFilter(const CLowPassExFilter&) = delete;
  CLowPassExFilter& operator=(const CLowPassExFilter&) = delete;

  // Takes the sample rate of the format; the taps follow at the next Init.
  void SetFormat(const tWAVEFORMATEX& format);

  // Designs the taps of the current type and transforms them.
  void Init();

  // Appends count samples to the FIFO and filters every whole chunk, and with
  // last also the rest and the filter's flush. out1 receives the filtered
  // part and out2 the complement (exchanged for the band-pass type: out1 the
  // complement, out2 the band); out1[i] + out2[i] is the input exactly unless
  // a value clips. Either output may be null. first restarts the filter.
  // Returns the samples produced; each output needs room for
  // GetMinOutBufferSize(count) samples.
  int ProcessBuffer(const short* in, int count, short* out1, short* out2, bool first, bool last);

  // Room a caller provides for the outputs of a call with count samples.
  static int GetMinOutBufferSize(int count) { return count + 20000; }

  // One chunk of n ≤ C samples; returns the samples emitted.
  int ProcessSingleBuffer(const short* in, int n, short* out1, short* out2);
  // The taps of the current settings, as Init designs them (N values, before
  // any transform); m_nTaps and m_nCentre follow the type from Init on.
  void GetTaps(std::vector<double>& h) const { DesignTaps(h); }
  // Overlap-add convolution of n samples with the taps into y (delayed by D).
  void conv(const short* in, int n, float* y);

  // State, by role.
  WAVEHEADERSTRUCT m_header;
  CLowPassExFilterParams m_params;
  int m_nType;     // 0 low-pass, 1 band-pass, 2 widening left, 3 widening right
  int m_bLowPass;  // type 0: 1 low-pass, 0 its complement as the filtered part
  int m_nSampleRate;
  float m_fFreq1;     // first edge (the cutoff of type 0)
  float m_fFreq2;     // second edge of the band-pass; ≤ 0 means fs/2
  double m_dEnhance;  // widening amount s
  int m_nFFTLength;
  int m_nFFTOrder;
  int m_nTaps;    // N
  int m_nCentre;  // D
  int m_nChunk;   // C

 private:
  void Restart();
  void DesignTaps(std::vector<double>& h) const;

  // The settings the taps in m_response were designed for.
  struct Design {
    int type, lowPass, sampleRate;
    float freq1, freq2;
    double enhance;
    bool operator==(const Design&) const = default;
  };
  Design m_design{};
  bool m_bDesigned = false;

  // The 8192-point real transforms (FFTW plans shared by every filter, run
  // on this filter's arrays) and the taps' spectrum, F/2 + 1 interleaved bins
  // scaled by 1/F so that the inverse needs no scaling.
  const FftwRealPlan* m_forward = nullptr;  // run m_time → m_bins
  const FftwRealPlan* m_inverse = nullptr;  // run m_bins → m_time
  FftwFloats m_time;
  FftwFloats m_bins;
  FftwFloats m_response;
  std::vector<float> m_tail;      // N − 1 samples of overlap
  std::vector<float> m_filtered;  // one chunk of convolution output
  short m_history[kMaxCentre];    // the last D input samples, oldest first
  CAutosizeBuffer m_fifo;         // input waiting for a whole chunk
  std::vector<BufferChunkStruct> m_chunks;
  int m_nSkip;        // outputs still to drop at the start of a stream
  bool m_bFirstCall;  // restart before the next block
};

class CLowPassExFilterStereo {
 public:
  CLowPassExFilterStereo();  // 16-bit mono 44100 Hz until SetFormat
  explicit CLowPassExFilterStereo(const tWAVEFORMATEX& format);
  CLowPassExFilterStereo(const CLowPassExFilterStereo&) = delete;
  CLowPassExFilterStereo& operator=(const CLowPassExFilterStereo&) = delete;

  void SetFormat(const tWAVEFORMATEX& format);

  // frames interleaved frames in; outA receives each channel filter's out2
  // and outB its out1, interleaved; either may be null. Low-pass: outA the
  // high band, outB the low band. Band-pass: outA the band, outB the rest.
  // Widening: outB the equalised signal. Returns the frames produced; each
  // output needs room for GetMinOutBufferSize(frames) frames.
  int ProcessBuffer(const short* in, int frames, short* outA, short* outB, bool first, bool last);

  // Both filters: first edge f, then Init (type unchanged; 0 after construction).
  void SetFreq(float f);
  // Both filters: band-pass from low to high (high ≤ 0: to fs/2), then Init.
  void SetBandFreq(float low, float high);
  // Left type 2, right type 3, amount s (0 … 1), then Init.
  void SetEnchanceStereo(double s);

  CLowPassExFilter m_left;
  CLowPassExFilter m_right;
  tWAVEFORMATEX m_format;

 private:
  void Reserve(int frames);

  std::vector<short> m_in[2];
  std::vector<short> m_out1[2];
  std::vector<short> m_out2[2];
};

// Both channels of a stereo stream through one filter pair as CLowPassExFilterStereo
// runs them, by one complex transform per block (left in the real parts, right
// in the imaginary ones) instead of two real ones per channel, over blocks of
// the whole 8192 − N + 1 samples the transform takes. The same contract as
// CLowPassExFilterStereo's ProcessBuffer for stereo formats (the filtered
// parts agree with it within float rounding, so an output sample may differ
// by one step); a mono format is refused (ProcessBuffer returns 0). One
// thread at a time; the constructor plans under the FFTW planner lock the
// first time in the process and allocates; ProcessBuffer allocates nothing.
class CLowPassExFilterPair {
 public:
  CLowPassExFilterPair();  // 16-bit stereo 44100 Hz until SetFormat
  explicit CLowPassExFilterPair(const tWAVEFORMATEX& format);
  CLowPassExFilterPair(const CLowPassExFilterPair&) = delete;
  CLowPassExFilterPair& operator=(const CLowPassExFilterPair&) = delete;

  void SetFormat(const tWAVEFORMATEX& format);
  // As CLowPassExFilterStereo's; the spectra follow at the next first block.
  void SetBandFreq(float low, float high);
  void SetEnchanceStereo(double s);
  int ProcessBuffer(const short* in, int frames, short* outA, short* outB, bool first, bool last);

  CLowPassExFilter m_left;  // the settings and the taps' design of each channel
  CLowPassExFilter m_right;

 private:
  static constexpr int kF = CLowPassExFilter::kFFTLength;
  void Design();
  void Restart();
  // Convolves the first n frames waiting and hands out what they complete.
  int RunBlock(int n, short* outA, short* outB);

  // What the spectra were made for; they are made again at the first block
  // after a change.
  struct Settings {
    int leftType, leftLowPass, sampleRate;
    float leftFreq1, leftFreq2;
    double leftEnhance;
    int rightType, rightLowPass;
    float rightFreq1, rightFreq2;
    double rightEnhance;
    bool operator==(const Settings&) const = default;
  };
  Settings m_designed{};
  bool m_bDesigned = false;
  tWAVEFORMATEX m_format;
  int m_nTaps = 0, m_nCentre = 0, m_nBlock = 0;
  bool m_bBandPass = false;  // type 1: the filtered part goes to outA
  bool m_bOneResponse = false;  // both channels' taps alike: no cross term
  bool m_bFirstCall = true;
  int m_nSkip = 0;
  // Spectra (kF interleaved complex values, scaled by 1/kF): each channel's
  // response is P ± Q, so that Y[k] = Z[k]·P[k] + conj(Z[kF − k])·Q[k].
  FftwFloats m_p, m_q;
  FftwFloats m_z, m_y;  // the transform's input and output
  std::vector<float> m_tail;      // N − 1 complex values of overlap
  std::vector<short> m_pending;   // frames waiting for a block
  int m_nPending = 0;
  std::vector<short> m_history;   // the last D frames before the waiting ones
};
