// The "DeHum" comb: CNotcher places second-order notches at a fundamental and
// its odd, even or all multiples and runs them in cascade on each channel of
// 8- or 16-bit PCM; CNotcherSoundProcessor offers it to the host.
//
// Frequencies in Hz, widths in percent of each notch's own frequency, block
// sizes in bytes of interleaved input. Coefficients and filter state are
// double: in single precision the zero of a 50 Hz notch at 44.1 kHz moves by
// 0.03 Hz and the depth stops near −38 dB.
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
  // Host string 20015 with the integer frequency, the multiplicity, the
  // integer bandwidth and ", linear phase" when set.
  void GetToolText(CString& text) const override;
  int GetToolNameID() const override { return 20014; }
  // freq (Hz), width (%), count, zero-phase.
  ParamTable GetParamTable() const override;

  // Empty when the settings can be run, else the reason: the table's ranges,
  // then the harmonic set and the block size against blockAlign (0: no
  // format yet).
  std::string Validate(int blockAlign) const;

  int m_nMultiplicity = 1;     // number of notches
  double m_dFrequency = 60.0;  // fundamental, Hz; the integer part is used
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

  // blockBytes is at most kMaxBlockBytes (the caller validates). Coefficients
  // follow in CreateFilters.
  CNotcher(const tWAVEFORMATEX& format, unsigned long count, unsigned long frequency, double bandwidth,
           unsigned long blockBytes);

  // Limits the count to the notches that lie below fs/2 (the stored count
  // changes) and designs every notch.
  void CreateFilters();
  // New settings; state of existing notches is kept, new notches start from
  // rest. The block size does not change. Calls CreateFilters.
  void ModifyParameters(unsigned long count, double frequency, double bandwidth, unsigned long blockBytes);
  void SetHarmonicSet(int set) { m_nHarmonicSet = set; }

  // Filters bytes ≤ the block size of interleaved PCM from in to out (which
  // may be the same). Results beyond the sample range are clamped. The flags
  // have no effect. Returns the bytes written.
  unsigned long NotchIntProces(const void* in, unsigned long bytes, void* out, int first, int last);

  unsigned long GetCount() const { return m_nCount; }
  unsigned long GetFrequency() const { return m_nFrequency; }
  // Frequency of notch k in Hz for the current set.
  unsigned long NotchFrequency(unsigned long k) const;
  // The largest count whose notches all lie below fs/2 for this set.
  static unsigned long MaxCount(unsigned long fs, unsigned long f0, int set);
  // Coefficients of notch k: y = a(x + x₂) + b(x₁ − y₁) − c·y₂.
  double A(unsigned long k) const { return m_a[k]; }
  double B(unsigned long k) const { return m_b[k]; }
  double C(unsigned long k) const { return m_c[k]; }

 private:
  void ProcesNotch(const double* in, double* out, unsigned long frames, unsigned long notch,
                   unsigned short channel);
  void WaveIntToFloatBuf(const void* in, unsigned long frames);
  void WaveFloatBufToInt(const double* from, void* out, unsigned long frames) const;
  void Grow(unsigned long count);

  tWAVEFORMATEX m_format;
  unsigned long m_nBlockBytes;
  unsigned long m_nFrequency;
  double m_dBandwidth;
  unsigned long m_nCount;
  int m_nHarmonicSet = kNotchOdd;
  std::vector<double> m_a, m_b, m_c;
  // Per notch and channel (index 2·notch + channel): x[n−2], x[n−1] and
  // y[n−2], y[n−1].
  std::vector<double> m_x, m_y;
  std::vector<double> m_work[2];  // planar, channels × frames per block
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

  // The engine (null before a format); for inspection between runs.
  const CNotcher* GetEngine() const { return m_pNotcher; }

 private:
  CNotcherSoundProcessorParams m_params;
  CNotcher* m_pNotcher = nullptr;
};
