// The "DeHum" comb: CNotcher places second-order notches at a fundamental and
// its odd, even or all multiples and runs them in cascade on each channel of
// 8- or 16-bit PCM; CNotcherSoundProcessor offers it to the host.
//
// Frequencies in Hz (fractional: 50.2 Hz hum needs its notches at k·50.2),
// widths in percent of each notch's own frequency, block sizes in bytes of
// interleaved input. Coefficients and filter state are double: in single
// precision the zero of a 50 Hz notch at 44.1 kHz moves by 0.03 Hz and the
// depth stops near −38 dB. With a drift (Hz of mains wander at the
// fundamental) each notch is a flat-bottomed band-stop instead.
#pragma once

#include <vector>

#include "framework/SoundProcessor.h"
#include "framework/SoundProcessorParams.h"
#include "platform/wavefile/WaveHeader.h"

// Which multiples of the fundamental carry a notch.
enum NotchHarmonicSet { kNotchOdd = 0, kNotchEven = 1, kNotchAll = 2 };

// The DeHum settings. Plain value: any thread that owns it; nothing blocks;
// Clone allocates.
class CNotcherSoundProcessorParams : public CSoundProcessorParams {
 public:
  // Tag 40, then multiplicity, frequency, bandwidth, block bytes, linear
  // phase, harmonic set (int32, double, double, int32, int32, int32).
  DECLARE_PARAMS_FIELDS(CNotcherSoundProcessorParams, m_nMultiplicity, m_dFrequency, m_dBandwidth,
                        m_nBlockBytes, m_nLinearPhase, m_nHarmonicSet)
  DECLARE_PARAMS_ARCHIVE_OF_FIELDS()
  int GetSize() const override { return 40; }
  int HasLinearPhase() const override { return 1; }
  int GetLinearPhase() const override { return m_nLinearPhase; }
  // With linear phase on, halves the bandwidth: the two passes of a
  // zero-phase render then give about the set width.
  void ApplyLinearPhase() override;
  // Host string 20015 with the frequency (to 0.01 Hz), the multiplicity,
  // the integer bandwidth and ", linear phase" when set.
  void GetToolText(CString& text) const override;
  int GetToolNameID() const override { return 20014; }
  // freq (Hz), width (%), count, zero-phase.
  ParamTable GetParamTable() const override;

  // Empty when the settings can be run, else the reason: the table's ranges,
  // then the harmonic set and the block size against blockAlign (0: no
  // format yet).
  std::string Validate(int blockAlign) const;

  int m_nMultiplicity = 1;     // number of notches
  double m_dFrequency = 60.0;  // fundamental, Hz
  double m_dBandwidth = 10.0;  // width of each notch, % of its own frequency
  int m_nBlockBytes = 4096;    // bytes of input per block, at most 4096
  int m_nLinearPhase = 0;
  int m_nHarmonicSet = kNotchOdd;
};

// The notch cascade. One thread at a time (the processor's worker, under its
// processing lock); the constructor, CreateFilters and ModifyParameters
// allocate; NotchIntProces neither allocates nor blocks.
class CNotcher {
 public:
  static constexpr unsigned long kMaxBlockBytes = 4096;
  // The drift band-stop: a Chebyshev type II of this order (as many
  // sections) and least depth over k·(f0 ± drift).
  static constexpr int kDriftSections = 3;
  static constexpr double kDriftDepthDb = 50.0;
  // Each of a zero-phase render's two passes: 80 dB over the band together,
  // 54 dB on a hum that wanders 50 ± 0.3 Hz, and less music shifted.
  static constexpr double kDriftZeroPhaseDepthDb = 40.0;
  // The stopband reaches this far beyond the drift: a hum that wanders
  // spreads a little past its extremes (50 ± 0.3 Hz every 7 s: 44 dB off
  // with the stopband at the extremes, 47 with it 10 % wider).
  static constexpr double kDriftMargin = 1.1;

  // blockBytes is at most kMaxBlockBytes (the caller validates). Coefficients
  // follow in CreateFilters.
  CNotcher(const tWAVEFORMATEX& format, unsigned long count, double frequency, double bandwidth,
           unsigned long blockBytes);

  // Limits the count to the notches that lie below fs/2 (the stored count
  // changes) and designs every notch.
  void CreateFilters();
  // New settings; state of existing notches is kept, new notches start from
  // rest. The block size does not change. Calls CreateFilters.
  void ModifyParameters(unsigned long count, double frequency, double bandwidth, unsigned long blockBytes);
  void SetHarmonicSet(int set) { m_nHarmonicSet = set; }
  // Hz of wander at the fundamental (0: plain notches). With it notch k
  // becomes a band-stop over the multiple m of the fundamental it sits at,
  // m·(f0 ± kDriftMargin·drift), at least depthDb deep there; the width is
  // not used.
  // Takes effect at the next CreateFilters, which starts every notch from
  // rest when the drift changed.
  void SetDrift(double hz, double depthDb = kDriftDepthDb) { m_dDrift = hz, m_dDriftDepth = depthDb; }
  double GetDrift() const { return m_dDrift; }

  // Frames Settle needs to read ahead: a whole number of the fundamental's
  // periods close to a whole number of samples.
  unsigned long SettleFrames() const;
  // Runs the cascade, output discarded, over the first frames of a stream
  // repeated until the slowest section has settled, ending in phase with the
  // stream's start: a steady hum then meets notches already in their steady
  // state instead of ringing in (a 2 % notch at 50 Hz takes 2 s to reach
  // −60 dB from rest). Does nothing with fewer than SettleFrames() frames.
  // Allocates nothing; takes about 7 time constants of the slowest section.
  void Settle(const void* first, unsigned long frames);

  // Filters bytes ≤ the block size of interleaved PCM from in to out (which
  // may be the same). Results beyond the sample range are clamped. The flags
  // have no effect. Returns the bytes written.
  unsigned long NotchIntProces(const void* in, unsigned long bytes, void* out, int first, int last);

  unsigned long GetCount() const { return m_nCount; }
  double GetFrequency() const { return m_dFrequency; }
  // Frequency of notch k in Hz for the current set.
  double NotchFrequency(unsigned long k) const;
  // The largest count whose notches (with the drift, whose bands) all lie
  // below fs/2 for this set.
  static unsigned long MaxCount(unsigned long fs, double f0, int set, double drift = 0.0);
  // Coefficients of plain notch k: y = a(x + x₂) + b(x₁ − y₁) − c·y₂.
  double A(unsigned long k) const { return m_sections[k].b0; }
  double B(unsigned long k) const { return m_sections[k].b1; }
  double C(unsigned long k) const { return m_sections[k].a2; }

  // y = b0·x + b1·x₁ + b2·x₂ − a1·y₁ − a2·y₂.
  struct Section {
    double b0, b1, b2, a1, a2;
  };
  // The sections in cascade order (one per plain notch, kDriftSections per
  // band-stop).
  const std::vector<Section>& GetSections() const { return m_sections; }

 private:
  template <int Channels, typename Sample>
  void Cascade(const void* in, void* out, unsigned long frames);
  unsigned long Filter(const void* in, unsigned long bytes, void* out);
  // The period count of SettleFrames (0: no whole period fits frames).
  unsigned long SettlePeriod(unsigned long frames) const;
  void Grow(size_t sections);

  tWAVEFORMATEX m_format;
  unsigned long m_nBlockBytes;
  double m_dFrequency;
  double m_dBandwidth;
  unsigned long m_nCount;
  int m_nHarmonicSet = kNotchOdd;
  double m_dDrift = 0.0, m_dDesignedDrift = 0.0, m_dDriftDepth = kDriftDepthDb;
  std::vector<Section> m_sections;
  // The cascade's junctions: w[0] the input, w[s + 1] the output of section
  // s; their last two values per channel (index (2·j + lag)·2 + channel).
  std::vector<double> m_state;
};

// The "DeHum" processor. Configuration on the host's thread; the run on the
// worker, one block per processing lock.
class CNotcherSoundProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CNotcherSoundProcessor)

 public:
  CNotcherSoundProcessor() = default;
  ~CNotcherSoundProcessor() override;
  static CString StaticGetToolName() { return "DeHum"; }

  // Makes a new engine for the format; 0 (with a message) when the record's
  // block size does not fit the format.
  int SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) override;
  // Takes the processing lock. A record that cannot be run is refused with a
  // message and returns 0; the previous settings stay.
  int ParametersChanged(void* pParams) override;
  int StartProcessing() override;
  void GetParameters(void* pParams) override;
  CSoundProcessorParams* CreateParameters() override { return new CNotcherSoundProcessorParams; }
  CString GetToolName() override { return StaticGetToolName(); }
  int GetParametersSize() override { return 40; }
  int CanByPass() override { return 1; }
  int CanProcess8Bit() override { return 1; }
  int HasDialog() override { return 1; }
  void UpdateOddEven();

  // Host options, set before a run: the engine's drift (CNotcher::SetDrift);
  // settling the notches on the start of each run (CNotcher::Settle) instead
  // of starting from rest.
  double m_dDrift = 0.0;
  bool m_bSettle = false;

  // The engine (null before a format); for inspection between runs.
  const CNotcher* GetEngine() const { return m_pNotcher; }

 private:
  // Of each drift band-stop: a zero-phase render's passes share the depth.
  double DriftDepth() const;

  CNotcherSoundProcessorParams m_params;
  CNotcher* m_pNotcher = nullptr;
};
