// The spectral noise-reduction engine CDoDeNoise and its settings
// DeNoiseStruct: short-time spectral attenuation of steady broadband noise,
// on a processor's buffers (stream mode) or on wave files (file mode), plus
// the noise-print records of the library's interface.
//
// Counts and positions are sample frames; levels are in sample units (the
// 16-bit scale for 16-bit input, −128 … 127 for 8-bit). One engine runs on
// one thread (the processor's worker, or the caller's in file mode).
// InitClassDoDeNoise and DoDeNoise's start allocate; the frame loop does not.
// ParametersChanged, SetDynamicParams and the bypass flag may come from the
// host's thread; ParametersChanged must be called under the engine's lock
// (m_pLock, the processor's processing lock) so it lands between frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "denoise/NoiseProfile.h"
#include "framework/ExternalFile.h"
#include "platform/core/String.h"
#include "spectral/ModelAR.h"

class CWaveFile;

struct DeNoiseStruct {
  int nReservedA = 0;
  CWaveFile* pInputFile = nullptr;  // file mode: the input
  int nReservedB = 0;
  int (*pfnProgress)(double) = nullptr;  // file mode: fraction done; non-zero stops
  CString strOutputFile;                 // file mode: the output's name
  CString strReserved;
  int bOpenExisting = 0;      // open an existing output instead of creating it
  int bOutputOpened = 0;      // out, with bOpenExisting: 1 = opened
  int bKeepOutputOpen = 0;    // do not close the output at the end
  int nOutputLength = 0;      // out, with bOpenExisting: the output's length
  int bInPlaceSelection = 0;  // the output holds a copy of the input; only the selection is rewritten
  int nSelStart = -1;         // first frame of the selection
  int nSelEnd = -1;           // last frame of the selection
  int nSmoothing = 2;         // 0 … 5: 3 … 33 frames
  int nFrameSize = 2;         // 0 … 4: 128 … 2048 samples
  int nOverlap = 2;           // 0 … 4: N/8 … N/2
  int nCarving = 2;           // 0 … 5: high-frequency carving exponent
  int nNoiseShape = 3;        // 0 white, 1 … 5 rising towards high frequencies
  int bExternalNoise = 0;     // the threshold comes from GetNoise
  float fGain = 1.0f;         // noise level exponent
  int nGainIndex = 2;         // panel's coarse gain; not read by the engine
  double dAdaptationRate = 50.0;
  double dNoiseFloor = 500.0;  // RMS in sample units
  bool bStatic = false;        // true: no dynamic threshold
  int nReservedC = 1;
  bool bAR = false;  // power spectra from an order-50 AR model instead of the periodogram
};

// Noise-print records of the interface; the engine reads none of them.
#pragma pack(push, 1)
struct CGetNoiseParamsNoStatic {
  unsigned char header[16] = {};
  StructARCoeff aAverARCoeff[5];
  StructARCoeff aAverARCoeff_R[5];
};
#pragma pack(pop)

struct GetNoiseStruct {
  CString FileName;
  long lStart = 0;
  long lEnd = 0;
  BOOL bMono = 1;
  BOOL bGetNoisePrintOccured = 0;
  StructARCoeff aAverARCoeff[5];
  StructARCoeff aAverARCoeff_R[5];
};

class CGetNoiseParams {
 public:
  static CString FileName;
  static long lStart;
  static long lEnd;
  static BOOL bMono;
  static BOOL bGetNoisePrintOccured;
  static StructARCoeff aAverARCoeff[5];
  static StructARCoeff aAverARCoeff_R[5];
};

// How the engine forms its gains, beyond the stored record (whose layout is
// fixed): the host sets them before InitClassDoDeNoise.
struct DeNoiseRules {
  enum class Gain {
    // The record's rule: √(D/P) per bin, averaged over M frames, untapered
    // frames joined through the AR filter.
    Smoothed,
    // Decision-directed a-priori SNR with the log-spectral-amplitude gain,
    // taken down to the floor where a second, slower estimate finds no
    // signal (G = G_LSA^p · floor^(1 − p), p the probability of signal from
    // that estimate averaged over frames and neighbouring bins), so noise
    // alone gets a steady gain rather than blips of musical noise; the noise
    // level follows the bins without signal upward (hiss above its
    // threshold). In a sqrt-Hann overlap-add with hop N/4 (the overlap index
    // is unused).
    LogSpectral,
  };
  Gain gain = Gain::Smoothed;
  // Smoothed: a bin whose power is above 10 times its threshold takes its own
  // frame's gain when that is above the average, so onsets are not dimmed by
  // the near-zero gains of the frames before them.
  bool fastAttack = false;
  // LogSpectral: weights of the previous estimate in the gain's ξ (quick,
  // for onsets and weak components) and in the presence estimate's (slow,
  // so that noise alone seldom looks like signal).
  double alpha = 0.92;
  double presenceAlpha = 0.96;
  // LogSpectral: the noise the gain's ξ is measured against, relative to the
  // threshold. Below 1 it offsets the decision-directed estimate's bias,
  // which takes weak components for noise; noise alone is held down by the
  // presence estimate, which sees the threshold itself.
  double gainNoise = 0.7;
  double floorDb = -25.0;  // LogSpectral: the smallest gain
};

class CDoDeNoise : public CExternalFile {
 public:
  static constexpr int kRingSlots = 33;  // frames the smoothing can see
  static constexpr int kCentreLag = 16;  // the centre frame is this many frames older than the newest
  static constexpr int kMaxFrame = 2048;

  CDoDeNoise();
  // Constructs and calls InitClassDoDeNoise(params, false).
  explicit CDoDeNoise(void* params);
  ~CDoDeNoise() override;
  CDoDeNoise(const CDoDeNoise&) = delete;
  CDoDeNoise& operator=(const CDoDeNoise&) = delete;

  // params: a DeNoiseStruct that must outlive the run. Derived settings,
  // files (file mode, unless keepFiles), work arrays, thresholds and the run
  // plan. Non-zero on success; failures are shown as messages. Allocates.
  virtual int InitClassDoDeNoise(void* params, bool keepFiles);
  // Hook for a threshold of a derived class's own (m_threshold); the base
  // leaves the thresholds as they are.
  virtual void GetNoise();
  // The file-mode summary is shown only when this returns true.
  virtual bool ExtraShowMsgCondition();

  // Runs until the input ends, a write fails, the callback stops it or the
  // host's read or write throws (stream mode, rethrown). ratio: processing
  // time / play time of the frames written. Non-zero when it ran.
  int DoDeNoise(float& ratio);
  // Live change between frames (under m_pLock): smoothing, carving, shape,
  // gain, dynamic settings and bAR. Frame length and overlap stay.
  void ParametersChanged(void* params);
  void SetDynamicParams(double noiseFloor, double adaptationRate);
  // Frees what InitClassDoDeNoise allocated and closes owned files.
  void EndClassDoDeNoise();
  // Before InitClassDoDeNoise (the framing depends on them); a change takes
  // effect at the next set-up.
  void SetRules(const DeNoiseRules& rules) { m_rules = rules; }
  const DeNoiseRules& GetRules() const { return m_rules; }

  // Joins a double segment y[first … last] through A(z)/A(z): a holds a₁ … a₄,
  // history the last four outputs (newest first, updated), out the result.
  static void newjoin(double* y, int first, int last, double* a, double* history, double* out);

  // Internal steps.
  void InitialConditions();
  int ReadData();
  void CountPeriod();
  void Spectrum(int N, const float* x, int order, float* out);
  void CalculateWeights();
  void WeightingAndInvFFT(long slot);
  void join(CModelAR* model, int first);
  int WriteOutBuff(long slot, long from, long to, int first);
  void LastPossiblyIncompleteSegment();

  bool IsInitialised() const { return m_bInitialised; }
  int GetFrameLength() const { return m_N; }
  int GetOverlap() const { return m_O; }
  int GetHop() const { return m_H; }
  int GetSmoothingFrames() const { return m_M; }
  int GetChannels() const { return m_nChannels; }
  int GetRate() const { return m_nRate; }
  bool Is16Bit() const { return m_b16Bit; }
  // The white threshold T, before the dynamic factor.
  double GetWhiteThreshold() const { return m_dWhiteThreshold; }
  std::int64_t GetFramesWritten() const { return m_nWritten; }
  std::int64_t GetFramesProcessed() const { return m_nFramesDone; }
  // File mode: frames of context and of the selection, as planned.
  int GetLeftContextFrames() const { return m_nLeft; }
  int GetSelectionFrames() const { return m_nSel; }
  int GetRightContextFrames() const { return m_nRight; }
  long GetTotalFrames() const { return m_nTotal; }
  // The file-mode output (owned; open after a run with bKeepOutputOpen).
  CWaveFile* GetOutputFile() const { return m_pOutputFile; }

  // Derived table values, exposed for tests and the host.
  static int FrameLengthFor(int nFrameSize);
  static int SmoothingFramesFor(int nSmoothing);
  static int OverlapFor(int nOverlap, int N);

  // bAR of the engine set up last (a mirror; each engine reads its own);
  // atomic, as engines on several threads (a batch) set it at once.
  static std::atomic<bool> c_bAR;
  static int c_nARRank;
  static float c_the_11025;
  static float c_the_22050;
  static float c_the_44100;
  static float c_the_default;
  static long indxxxx;

  std::atomic<bool> m_bByPass{false};
  // Per channel, B = N/2 + 1 bins (element k + 1 for bin k): the threshold
  // a frame's power is compared with. GetNoise may fill it.
  std::vector<float> m_threshold[2];

 private:
  struct Channel;
  void ComputeDerived(const DeNoiseStruct& s, bool frameToo);
  void ComputeThresholds();
  bool PrepareFiles(bool keepFiles);
  bool PlanRun();
  int Slot(long frame) const { return static_cast<int>((frame - 1) % kRingSlots); }
  void RecomputeAccumulator(long centre);
  void AdvanceAccumulator(long centre);
  // Outputs frame j (weighting, inverse transform, join, write); false when
  // the run must stop (failed write or the output is complete).
  bool OutputFrame(long frame, int from, int to);
  bool WriteBlock(int frames);
  // ReadInFile with the frame's lock let go meanwhile (see IoGap).
  int ReadUnlocked(void* data, int frames);
  void Finish(bool interrupted, float ratio);
  void Release();
  bool Tapered() const { return m_rules.gain == DeNoiseRules::Gain::LogSpectral; }
  bool PlanTapered(std::int64_t T, std::int64_t S, std::int64_t E);
  // The log-spectral rule's own loop (DoDeNoise's, for that rule).
  void RunTapered(bool& interrupted);
  void TaperedFrame(int channels);

  DeNoiseRules m_rules;
  // Log-spectral rule: the analysis and synthesis window, per channel the
  // frame being read, the overlap-add sum and the previous frame's |Ŝ|².
  std::vector<float> m_taper;
  struct TaperState;
  std::unique_ptr<TaperState> m_pTapered;

  DeNoiseStruct* m_pParams = nullptr;
  bool m_bInitialised = false;
  bool m_bAR = false;
  bool m_b16Bit = true;
  int m_nChannels = 1;
  int m_nRate = 44100;
  int m_N = 512, m_B = 257, m_O = 128, m_H = 384, m_M = 15;
  int m_nCarving = 2, m_nShape = 3;
  float m_fG = 1.0f;
  double m_dWhiteThreshold = 0.0;
  double m_dRate = 50.0, m_dFloor = 500.0;
  float m_fSplit = 1.0f;
  bool m_bExternal = false;
  bool m_bAccDirty = true;
  std::vector<float> m_weight;  // c(k)^p / M, element k + 1
  std::vector<float> m_shape;   // S₁(k)/mean(S₁), element k + 1

  std::vector<std::unique_ptr<Channel>> m_ch;
  std::vector<float> m_power;       // scratch, B + 1
  std::vector<float> m_applied;     // scratch, B + 1: the gains a frame is weighted with
  std::vector<float> m_arBuf;       // scratch, N + 1
  std::vector<double> m_joinError;  // scratch, N + 1
  // The real transforms of N points in the packed layout of CFFT_Fast (FFTW's
  // half-complex order), made once per set-up.
  struct Transforms;
  std::unique_ptr<Transforms> m_pFft;
  void Forward(float* x1);  // 1-based x[1 … N], in place
  void Inverse(float* x1);  // 1-based, in place, scaled by 1/N
  CModelAR m_joinModel;
  std::unique_ptr<CModelAR> m_pARModel;
  // The noise shape's first-order model, made with the run so that a new
  // shape during it allocates nothing.
  std::unique_ptr<CModelAR> m_pShapeModel;
  std::vector<unsigned char> m_inRaw;
  std::vector<unsigned char> m_outRaw;

  // Run plan and counters (64-bit: a stream is unbounded).
  std::int64_t m_nFirstFramePos = 0;     // where frame 1 starts
  std::int64_t m_nFirstOutPos = 0;       // first output frame position
  std::int64_t m_nOutLimit = INT64_MAX;  // frames to write in all
  std::int64_t m_nReadPos = 0;
  std::int64_t m_nReadEnd = INT64_MAX;
  std::int64_t m_nInputEndPos = INT64_MAX;  // known once a read came back short
  std::int64_t m_nWritten = 0;
  std::int64_t m_nFramesDone = 0;
  int m_nLeft = 0, m_nSel = 0, m_nRight = 0;
  long m_nTotal = 0;  // 0: unbounded (stream mode)
  long m_nFrame = 0;  // frame counter of the run
  int m_nFirstElement = 1;
  int m_nJoinTo = 0;  // last element of the segment being joined
  bool m_bFirstPending = true;
  bool m_bStop = false;
  bool m_bWriteFailed = false;

  // File mode.
  std::unique_ptr<CWaveFile> m_pOwnedOutput;
  int m_nPrevConvert8 = 0, m_nPrevSafe = 0;
  bool m_bFileMode = false;
};

// An engine whose thresholds come from a measured noise profile, through the
// external-noise hook (bExternalNoise set in the settings): per bin, the
// profile's mean power on the engine's frame scale. The profile must match
// the input's rate, the frame length and the channels (CNoiseProfile::
// Mismatch); one that does not leaves the thresholds at 0 (nothing removed).
// With no profile it is the plain engine.
class CProfileDoDeNoise : public CDoDeNoise {
 public:
  explicit CProfileDoDeNoise(std::shared_ptr<const CNoiseProfile> profile = nullptr)
      : m_pProfile(std::move(profile)) {}
  void GetNoise() override;
  const std::shared_ptr<const CNoiseProfile>& GetProfile() const { return m_pProfile; }

 private:
  std::shared_ptr<const CNoiseProfile> m_pProfile;
};
