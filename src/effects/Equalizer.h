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
#include "spectral/FftwPlanner.h"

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
  [[maybe_unused]] float m_fSampleRate;  // kept with the bank it was built for
  F_lowpass_Butte* m_pFilters[kEqualizerMaxFilters] = {};
  F_lowpass_Butte* m_pIterator = nullptr;
  int m_bValid = 0;
  int m_nFilters = 0;
};

// The same bank with phase-coherent branches. Run forward and then backward
// over the stream, every low-pass has zero phase and the weighted sum gives
// each region its band gain. That bank is linear and time-invariant: its
// response is master × (top gain × impulse + Σ weightⱼ × the autocorrelation
// of low-pass j's impulse response), cut to ±L taps, L = the look-ahead (the
// frames in which the slowest pole pair of the lowest low-pass decays by
// 100 dB). The classes below apply that response by FFT convolution.

// The low-passes' autocorrelations at one sample rate, lags 0 … L, computed
// in double precision (each impulse response run forward and then backward
// through its sections). Immutable; shared by every engine at that rate.
class CEqualizerBranchTable {
 public:
  // The table for fs, made on first use and kept while used (and the last one
  // made, for the next run). Any thread; blocks while another thread makes a
  // table; allocates; throws std::bad_alloc.
  static std::shared_ptr<const CEqualizerBranchTable> ForRate(float fs);
  explicit CEqualizerBranchTable(float fs);

  float GetSampleRate() const { return m_fSampleRate; }
  int GetLookAhead() const { return m_nLookAhead; }
  int GetFilterCount() const { return m_nFilters; }
  // Autocorrelation of low-pass j at lag k (0 ≤ k ≤ L); symmetric in k.
  double At(int j, int k) const { return m_r[static_cast<size_t>(k) * m_nFilters + j]; }

 private:
  float m_fSampleRate;
  int m_nLookAhead = 0;
  int m_nFilters = 0;
  std::vector<double> m_r;  // lag-major: m_r[k · filters + j]
};

// The bank's response for one set of gains, held as the spectra of its
// 2L + 1 taps cut into partitions of kHop (transforms of kSize, FFTW single
// precision), with the transforms' plans. The constructor allocates and plans
// under the process-wide FFTW lock (throws std::bad_alloc); call it when the
// format is set, never under a processing lock. SetGains neither allocates nor
// blocks; it must not run while a bank of this response processes a hop.
class CZeroPhaseEqualizerResponse {
 public:
  static constexpr int kHop = 4096;
  static constexpr int kSize = 2 * kHop;
  static constexpr int kBins = kHop + 1;
  // Floats between consecutive spectra: 2 · kBins rounded up to 64 bytes, so
  // every spectrum keeps FFTW's alignment.
  static constexpr int kStride = 2 * kBins + 14;

  explicit CZeroPhaseEqualizerResponse(float fs);
  CZeroPhaseEqualizerResponse(const CZeroPhaseEqualizerResponse&) = delete;
  CZeroPhaseEqualizerResponse& operator=(const CZeroPhaseEqualizerResponse&) = delete;

  // bandGains: ten linear gains, lowest band first; masterGain linear. A
  // weight of exactly zero counts as 1e-5, as in the summing form. About a
  // tenth of a millisecond at 44.1 kHz.
  void SetGains(const float* bandGains, float masterGain);

  float GetSampleRate() const { return m_pTable->GetSampleRate(); }
  int GetLookAhead() const { return m_pTable->GetLookAhead(); }
  int GetFilterCount() const { return m_pTable->GetFilterCount(); }
  int GetPartitionCount() const { return m_nPartitions; }
  // Spectrum of partition k, scaled so that the inverse transform needs no
  // further factor, arranged for the product with an interleaved spectrum:
  // kStride floats of (re, re) per bin, then kStride floats of (−im, im).
  const float* Partition(int k) const { return m_spectra.get() + static_cast<size_t>(k) * 2 * kStride; }
  // kSize floats → kBins bins / back; arrays aligned as MakeFftwFloats gives.
  // Any thread; the inverse overwrites its input.
  void Forward(float* in, float* spectrum) const;
  void Inverse(float* spectrum, float* out) const;

 private:
  std::shared_ptr<const CEqualizerBranchTable> m_pTable;
  int m_nPartitions = 0;
  FftwFloats m_spectra;
  FftwFloats m_time;       // kSize
  FftwFloats m_bins;       // kStride: one partition's transform before it is arranged
  FftwRealPlan m_forward;  // planned m_time → m_bins
  FftwRealPlan m_inverse;  // planned m_bins → m_time
};

// One channel of the zero-phase bank: uniformly partitioned convolution with
// a CZeroPhaseEqualizerResponse (which must outlive it). The output lags the
// input by GetLookAhead() frames; the stream is cut internally into hops of
// kHop frames on a fixed grid, so the output does not depend on how the
// caller cuts its input, and a change of the response takes effect at the
// next hop. Float samples. The constructor allocates (throws std::bad_alloc);
// Process and Flush do not allocate or block. One thread at a time.
class CZeroPhaseEqualizerBank {
 public:
  static constexpr int kHop = CZeroPhaseEqualizerResponse::kHop;

  explicit CZeroPhaseEqualizerBank(const CZeroPhaseEqualizerResponse& response);

  int GetLookAhead() const { return m_nLookAhead; }
  // The look-ahead at fs without building anything.
  static int LookAheadFor(float fs);
  int GetFilterCount() const { return m_response.GetFilterCount(); }

  // Starts a new stream.
  void Reset();
  // Takes n ≤ kHop input frames; writes the frames that became final (0 or
  // up to kHop) to out and returns their count. Output frame i is the
  // equalized input frame i (frame 0 first). With bypass the output is the
  // input, exactly, with the same delay; the convolution's history keeps
  // up, so leaving bypass is seamless.
  int Process(const float* in, int n, float* out, bool bypass);
  // After the last input: the held-back frames, at most kHop per call, the
  // stream being continued with silence; 0 once every input frame is out.
  int Flush(float* out, bool bypass);

 private:
  int RunHop(float* out, bool bypass);

  const CZeroPhaseEqualizerResponse& m_response;
  int m_nLookAhead = 0;
  // Frames kept before the hop being filled: max(L, kHop) rounded up to
  // whole hops, so the last two hops start on an aligned address and are
  // transformed where they lie.
  int m_nHistory = 0;
  // The input slides through m_store: Input()[m_nHistory] is stream position
  // m_nHopStart. It moves back to the start only every kSlideHops hops.
  static constexpr int kSlideHops = 8;
  float* Input() { return m_store.get() + m_nBase; }
  FftwFloats m_store;  // history + kHop + kSlideHops·kHop
  int m_nBase = 0;
  FftwFloats m_window;        // kSize: the inverse transform's output
  FftwFloats m_spectra;       // one spectrum per partition: the last hops' transforms
  FftwFloats m_sum;           // one spectrum: the products summed
  long long m_nHopStart = 0;  // stream position of the hop being filled
  long long m_nHops = 0;      // hops transformed
  int m_nPending = 0;         // frames of it received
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
  // With linear phase on, marks the record for one of two passes: an engine
  // then applies half the dB of every band and of the master, exactly (the
  // whole-dB values stay as they are). Calling it again changes nothing.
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
  // Set by ApplyLinearPhase; copied, not stored, not compared.
  bool m_bHalvedPerPass = false;
};

// The block engine. In file mode it reads and writes the wave files its
// creator set in m_pInputFile / m_pOutputFile; in buffer mode the processor
// connects it. Prepare runs when the format is set (it plans FFTs), outside
// any processing lock; Init, Run and Free run on one thread (the processor's
// worker); UpdateParameters is called under the processing lock; the bypass,
// stop and clip flags may be set or read from any thread. Prepare and Init
// allocate; the block path does not.
class CEqualizerEngine : public CExternalFile {
 public:
  static constexpr int kBlock = 4096;

  CEqualizerEngine() = default;
  ~CEqualizerEngine() override;

  // The response for the rate fs (Hz): branch table and FFT plans. Does
  // nothing when it is already made for fs. 0 when it cannot be had.
  int Prepare(float fs);
  // Start of a run: settings, format, gains, buffers and banks. 0 (after the
  // host's message 20001) when a buffer cannot be had or the format cannot be
  // equalized. In file mode it prepares the response itself; on a
  // processor's buffers Prepare must have been called for the rate.
  int Init(const CEqualizerSoundProcessorParams& params);
  // The same with the input format given rather than asked for.
  int InitWithHeader(const WAVEHEADERSTRUCT& hdr, const CEqualizerSoundProcessorParams& params);
  // The block loop, until the input ends or a write fails or stop is set.
  int Run();
  // Releases what Init allocated; safe to call twice. The prepared response
  // stays for the next run.
  void Free();
  // Settings for the next block; rebuilds the response (no allocation).
  void UpdateParameters(const CEqualizerSoundProcessorParams& params);

  // One block of frames in the input's format (interleaved PCM) → the frames
  // that became final, written to out (room for kBlock frames); their count.
  int ProcessBlock(const void* in, int frames, void* out);
  // After the last block: held-back frames into out (at most kBlock); 0 when done.
  int FlushBlock(void* out);

  int GetLookAhead() const { return m_pResponse ? m_pResponse->GetLookAhead() : 0; }
  // Linear gain of band i as the next block applies it.
  float GetBandGain(int i) const { return m_fBandGains[i]; }
  float GetMasterGainFactor() const;
  // 1 when each band and the master get half their dB: one of the two passes
  // of a linear-phase rendering.
  BOOL IsLinearPhase() const { return m_bLinearPhase; }
  // The response the banks apply (null before Prepare).
  const CZeroPhaseEqualizerResponse* GetResponse() const { return m_pResponse.get(); }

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
  std::unique_ptr<CZeroPhaseEqualizerResponse> m_pResponse;
  std::vector<std::unique_ptr<CZeroPhaseEqualizerBank>> m_banks;
  bool m_bInitialised = false;
};

// The "Equalizer" processor: the engine connected to the processor's buffers.
class CEqualizerSoundProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CEqualizerSoundProcessor)

 public:
  CEqualizerSoundProcessor() = default;
  ~CEqualizerSoundProcessor() override;

  // Host's thread, between runs: makes a new engine for the format and
  // prepares its response (FFT plans), outside the processing lock.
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
