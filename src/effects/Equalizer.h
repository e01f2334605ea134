// The ten-band graphic equalizer: its filter bank (the literal summing form
// and the zero-phase form the engine uses), its parameter record, the block
// engine that runs on files or inside the processor, and the processor.
//
// Gains are linear factors unless a name says dB; frequencies are in Hz,
// counts in sample frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/ButterworthFilters.h"
#include "framework/ExternalFile.h"
#include "framework/SoundProcessor.h"
#include "framework/SoundProcessorParams.h"

inline constexpr int kEqualizerMaxBands = 10;
inline constexpr int kEqualizerMaxFilters = 9;

// Band layout by sample rate: bands 8, 9 or 10; low-pass edges one fewer;
// the scale k that moves the edges with the rate below 44.1 kHz.
struct EqualizerLayout {
  int bands;
  int filters;
  float scale;
};
EqualizerLayout GetEqualizerLayout(float fs);
// Cutoff in radians per sample of low-pass j (0 = the 31.5 Hz edge), formed in
// single precision as k·(8.168140974234868 / fs)·f; its −3 dB point lies at
// 1.3·f·k Hz.
float GetEqualizerEdgeOmega(float fs, int j);
// The nominal edge frequencies 31.5 … 8000 Hz.
extern const float kEqualizerEdges[kEqualizerMaxFilters];

// The filter bank in its literal form: each low-pass filters the input
// weighted by the difference of adjacent band gains and the results are
// summed. Kept as the reference form; its branches differ in phase, so single
// band settings do not come out as set (see docs). One channel per object.
// Any thread, one at a time; filtering neither blocks nor allocates.
class F_equalizer {
 public:
  // Builds the bank; IsValid() is 0 when an allocation failed.
  F_equalizer(float fs, __mod_channel channel);
  ~F_equalizer();
  F_equalizer(const F_equalizer&) = delete;
  F_equalizer& operator=(const F_equalizer&) = delete;

  void InitEqualizer();
  // bandGains: ten linear gains, lowest band first. Always returns 0.
  int filtering(float* bandGains, __mod_bit bits, void* in, long inOffset, long count, void* out, float* acc,
                long accOffset, float masterGain);
  void delete_all();

  int IsValid() const { return m_bValid; }
  int GetFilterCount() const { return m_nFilters; }

 private:
  float m_fSampleRate;
  F_lowpass_Butte* m_pFilters[kEqualizerMaxFilters] = {};
  F_lowpass_Butte* m_pIterator = nullptr;
  int m_bValid = 0;
  int m_nFilters = 0;
};

// The same bank with phase-coherent branches: every low-pass runs forward and
// then backward over the stream, so each branch has zero phase and the
// weighted sum gives each region its band gain. The backward pass needs the
// future, so the output lags the input by GetLookAhead() frames; the stream is
// cut internally into hops of kHop frames on a fixed grid, so the output does
// not depend on how the caller cuts its input. One channel, float samples.
// The constructor allocates (throws std::bad_alloc); Process and Flush do not
// allocate or block. One thread at a time.
class CZeroPhaseEqualizerBank {
 public:
  static constexpr int kHop = 4096;

  explicit CZeroPhaseEqualizerBank(float fs);

  // Frames of delay: the backward pass of the lowest low-pass starts this far
  // ahead of the frame it finishes, so its start-up error has decayed to
  // below −100 dB (20 dB under the −80 dB the output needs).
  int GetLookAhead() const { return m_nLookAhead; }
  static int LookAheadFor(float fs);
  int GetFilterCount() const { return static_cast<int>(m_filters.size()); }

  // Starts a new stream.
  void Reset();
  // Takes n ≤ kHop input frames; writes the frames that became final (0 or
  // up to kHop) to out and returns their count. Output frame i is the
  // equalized input frame i (frame 0 first). bandGains: ten linear gains;
  // with bypass the output is the input, exactly, with the same delay.
  int Process(const float* in, int n, float* out, const float* bandGains, float masterGain, bool bypass);
  // After the last input: the held-back frames, at most kHop per call, the
  // stream being continued with silence; 0 once every input frame is out.
  int Flush(float* out, const float* bandGains, float masterGain, bool bypass);

 private:
  int RunHop(float* out, const float* bandGains, float masterGain, bool bypass);

  std::vector<F_lowpass_Butte> m_filters;
  std::vector<int> m_branchLookAhead;  // per low-pass, frames
  int m_nLookAhead = 0;
  // Index 0 of each buffer is stream position m_nHopStart − m_nLookAhead.
  std::vector<float> m_input;                 // kHop + look-ahead
  std::vector<std::vector<float>> m_forward;  // per low-pass, kHop + look-ahead
  std::vector<float> m_backward;              // kHop + look-ahead
  std::vector<float> m_sum;                   // kHop
  long long m_nHopStart = 0;                  // stream position of the hop being filled
  int m_nPending = 0;                         // frames of it received
  bool m_bFlushing = false;
  long long m_nEnd = 0;  // input length, once flushing
};

// The equalizer's settings. Band values are dB with the sign inverted (v
// gives −v dB); the master gain is dB as it is. Plain value: any thread that
// owns it; nothing blocks; Clone allocates.
class CEqualizerSoundProcessorParams : public CSoundProcessorParams {
 public:
  CEqualizerSoundProcessorParams() = default;
  CEqualizerSoundProcessorParams(const CEqualizerSoundProcessorParams&) = default;
  CEqualizerSoundProcessorParams& operator=(const CEqualizerSoundProcessorParams& other);

  // Equal when band count, the band values in use, linear phase and master
  // gain agree.
  bool operator==(const CSoundProcessorParams& other) const override;
  // Copies band count, the band values in use, linear phase and master gain.
  CSoundProcessorParams& operator=(const CSoundProcessorParams& other) override;
  int GetSize() const override { return 32; }
  int HasLinearPhase() const override { return 1; }
  int GetLinearPhase() const override { return m_nLinearPhase; }
  // With linear phase on, halves the master gain and every band value
  // (toward zero).
  void ApplyLinearPhase() override;
  // Tag 32, band count, the band values, linear phase, master gain: 32-bit
  // integers. A band count above 10 is read in full and kept as 10.
  void SerializeIn(CArchive& ar) override;
  void SerializeOut(CArchive& ar) const override;
  DECLARE_PARAMS_CLONE(CEqualizerSoundProcessorParams)
  // band1 … band10 in dB, positive = boost, −15 … 15; master in dB; linear-phase.
  ParamTable GetParamTable() const override;

  int BandsInUse() const;

  std::int16_t m_nBandCount = kEqualizerMaxBands;
  std::int16_t m_nBandValues[kEqualizerMaxBands] = {};
  std::int16_t m_nLinearPhase = 0;
  std::int16_t m_nMasterGain = 0;
};

// The block engine. In file mode it reads and writes the wave files its
// creator set in m_pInputFile / m_pOutputFile; in buffer mode the processor
// connects it. Init, Run and Free run on one thread (the processor's worker);
// UpdateParameters is called under the processing lock; the bypass, stop and
// clip flags may be set or read from any thread. Init allocates; the block
// path does not.
class CEqualizerEngine : public CExternalFile {
 public:
  static constexpr int kBlock = 4096;

  CEqualizerEngine() = default;
  ~CEqualizerEngine() override;

  // Start of a run: settings, format, gains, buffers and banks. 0 (after the
  // host's message 20001) when a buffer cannot be had or the format cannot be
  // equalized.
  int Init(const CEqualizerSoundProcessorParams& params);
  // The same with the input format given rather than asked for.
  int InitWithHeader(const WAVEHEADERSTRUCT& hdr, const CEqualizerSoundProcessorParams& params);
  // The block loop, until the input ends or a write fails or stop is set.
  int Run();
  // Releases what Init allocated; safe to call twice.
  void Free();
  // Settings for the next block.
  void UpdateParameters(const CEqualizerSoundProcessorParams& params);

  // One block of frames in the input's format (interleaved PCM) → the frames
  // that became final, written to out (room for kBlock frames); their count.
  int ProcessBlock(const void* in, int frames, void* out);
  // After the last block: held-back frames into out (at most kBlock); 0 when done.
  int FlushBlock(void* out);

  int GetLookAhead() const { return m_banks.empty() ? 0 : m_banks[0]->GetLookAhead(); }
  // Linear gain of band i as the next block applies it.
  float GetBandGain(int i) const { return m_fBandGains[i]; }
  float GetMasterGainFactor() const;
  BOOL IsLinearPhase() const { return m_bLinearPhase; }

  WAVEHEADERSTRUCT m_hdrIn;
  std::atomic<BOOL> m_bClipDetected{0};
  BOOL m_bLinearPhase = 0;
  int m_nMasterGain = 0;  // dB
  std::atomic<BOOL> m_bByPass{0};
  std::atomic<BOOL> m_bStop{0};
  CEqualizerSoundProcessorParams m_Params;

 private:
  void ComputeGains();
  int Emit(int frames, void* out);

  int m_nBytesPerSample = 2;
  BOOL m_b16Bit = 1;
  int m_nChannels = 1;
  __mod_channel m_nFirstChannel = mod_mono;
  float m_fBandGains[kEqualizerMaxBands] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  std::vector<unsigned char> m_inBlock;
  std::vector<unsigned char> m_outBlock;
  std::vector<float> m_acc;  // per channel: kBlock input floats, then kBlock output floats
  std::vector<std::unique_ptr<CZeroPhaseEqualizerBank>> m_banks;
  bool m_bInitialised = false;
};

// The "Equalizer" processor: the engine connected to the processor's buffers.
class CEqualizerSoundProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CEqualizerSoundProcessor)

 public:
  CEqualizerSoundProcessor() = default;
  ~CEqualizerSoundProcessor() override;

  // Host's thread, between runs: makes a new engine for the format.
  int SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) override;
  // Worker thread: Init, Run, Free of the engine.
  int StartProcessing() override;
  // Host's thread; takes the processing lock, so it lands between blocks.
  int ParametersChanged(void* pParams) override;
  void GetParameters(void* pParams) override;
  CSoundProcessorParams* CreateParameters() override { return new CEqualizerSoundProcessorParams; }
  int GetParametersSize() override { return 32; }
  void ByPass(int bOn) override;
  void BreakProcessing() override;
  int CanByPass() override { return 1; }
  int HasDialog() override { return 1; }
  CDialog* CreateParametersDialog(CWnd* pParent, int nMode) override;
  CString GetToolName() override { return StaticGetToolName(); }
  static CString StaticGetToolName() { return "Equalizer"; }
  // The engine's look-ahead at the input's rate plus one block, so that a
  // rendered file keeps its length.
  int GetTailZeros() override;

  // The engine (null before SetInputFormat); panels read its clip flag.
  CEqualizerEngine* GetEngine() const { return m_pEngine.get(); }

  CEqualizerSoundProcessorParams m_Params;

 private:
  std::unique_ptr<CEqualizerEngine> m_pEngine;
};
