// The "Reverb": CEcho synthesises an early-reflection window and an
// exponentially decaying noise tail and convolves 16-bit mono or stereo
// audio with both by partitioned FFT convolution, extends the tail with a
// feedback line, darkens it with a one-pole low-pass and mixes dry, early and
// tail; CEchoSoundProcessor offers it to the host.
//
// Lengths are in samples unless a name says ms; gains are linear factors.
// The early window (a handful of reflections) is added straight into its
// ring; the tails run as frequency-domain delay lines on a ladder of block
// lengths (non-uniform partitions): per level one forward FFT of the input
// shared by both channels, partitions accumulated per bin, one inverse per
// level for both channels together. The result is the linear convolution of
// the stream with each response.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/EchoFft.h"
#include "framework/SoundProcessor.h"
#include "framework/SoundProcessorParams.h"

// The reverb's settings. Plain value: any thread that owns it; nothing
// blocks; Clone allocates.
class CEchoSoundProcessorParams : public CSoundProcessorParams {
 public:
  DECLARE_PARAMS_FIELDS(CEchoSoundProcessorParams, m_nDelay, m_nWindowEnd, m_nDecay, m_dDryGain, m_dWetGain,
                        m_dDamping, m_dTotalGain, m_nResponseMode, m_bDryOn, m_bReflectionsOn, m_bTailOn,
                        m_nFFTOrder, m_dReflectionFloor, m_dSpare)
  int GetSize() const override { return 88; }
  // "Echo" (string 25033).
  void GetToolText(CString& text) const override;
  int GetToolNameID() const override { return 25033; }
  // 64 bytes, no size tag: delay, window end, decay (int32); dry, wet,
  // total gain, damping (double); response mode, tail on, reflections on,
  // dry on, FFT order (int32). Floor and spare are not stored. A load that
  // ends early throws and leaves the record unchanged.
  void SerializeIn(CArchive& ar) override;
  void SerializeOut(CArchive& ar) const override;
  // Without a tag the form is known by its first fields: a delay of
  // 0…100 ms and a window end from the delay to 200 ms.
  bool IsOwnArchiveForm(const unsigned char* pHead, int nBytes) const override;
  // delay (ms), early (on/off), decay (ms), dry, wet, gain (%). Setting
  // delay or early keeps the window end at 2 × delay with early reflections
  // on, at delay without.
  ParamTable GetParamTable() const override;

  // Empty when the settings can be run, else the reason: the table's ranges
  // (delay, decay, gains), then window end delay…200 ms, damping 0…1, FFT
  // order 10…15.
  std::string Validate() const;
  std::string CheckFields() const override { return Validate(); }

  int m_nDelay = 50;       // ms from the dry sound to the early reflections
  int m_nWindowEnd = 100;  // ms at which the early window ends and the tail starts
  int m_nDecay = 200;      // ms in which the tail falls by 20 dB (RT60 = 3 × decay)
  double m_dDryGain = 1.0;
  double m_dWetGain = 1.0;
  double m_dDamping = 0.25;  // one-pole coefficient h, 1.0 = no high-frequency loss
  double m_dTotalGain = 1.0;
  int m_nResponseMode = 0;  // 0 random reflections and noise tail; else impulse and plain exponential
  int m_bDryOn = 1;
  int m_bReflectionsOn = 1;
  int m_bTailOn = 1;
  int m_nFFTOrder = 12;  // 10, 12 or 15 from the panel
  double m_dReflectionFloor = 1.0;
  double m_dSpare = 0.02;
};

// The choices the panel offers (and the host names): high-frequency
// attenuation from none to very large, and the small, medium and large
// buffers as FFT orders.
inline constexpr double kEchoDampingChoices[6] = {1.0, 0.75, 0.6, 0.5, 0.4, 0.25};
inline constexpr int kEchoBufferOrders[3] = {10, 12, 15};

// The C library generator the reflection constants were made for: 15 bits,
// s = s·214013 + 2531011, (s >> 16) & 0x7fff. Each engine has its own, so
// responses do not depend on other threads.
class CEchoRand15 {
 public:
  void Seed(std::uint32_t s) { m_s = s; }
  int Next() {
    m_s = m_s * 214013u + 2531011u;
    return static_cast<int>((m_s >> 16) & 0x7fff);
  }

 private:
  std::uint32_t m_s = 1;
};

// The tail's noise: a shuffled three-generator uniform source (moduli
// 259200, 134456, 243000; 97-entry table) driving the polar normal method,
// which caches its second value.
class CEchoNormal {
 public:
  explicit CEchoNormal(long seed = 222) : m_nSeed(seed) { Reset(); }
  // Back to the state before the first draw (seed as constructed).
  void Reset();
  double Uniform();  // (0, 1)
  double Normal();   // mean 0, variance 1

 private:
  long m_nSeed;
  long m_idum = 0;
  bool m_bInitialised = false;
  long m_ix1 = 0, m_ix2 = 0, m_ix3 = 0;
  double m_table[98] = {};
  bool m_bHaveCached = false;
  double m_dCached = 0.0;
};

// The convolution engine. Init allocates and plans (takes the FFTW planner
// lock: never call it under a processing lock); ParametersChanged and
// Filtering neither allocate nor block. One thread at a time (the processor
// calls it under its processing lock).
class CEcho {
 public:
  static constexpr int kDefaultOrder = 12;
  // Block lengths B, 2 B, … up to 16384: at most six levels.
  static constexpr int kMaxLevels = 6;
  static constexpr int kMaxBlock = 1 << (CEchoFft::kMaxOrder - 1);

  CEcho();
  virtual ~CEcho() = default;
  CEcho(const CEcho&) = delete;
  CEcho& operator=(const CEcho&) = delete;

  // FFT order m (F = 2^m, B = F/2), 10…15; anything else is ignored (the
  // order stays). Takes effect with the next ParametersChanged. Returns the
  // order now set.
  int SetDataBufferN(int m);
  int GetDataBufferN() const { return m_nOrder; }
  // B: the frames to pass to one Filtering call.
  int GetDataBufferLength() const { return m_nB; }
  static int GetDataBufferMaxLength() { return 16384; }

  // Sizes every array for these largest lengths (the early window up to N2
  // samples, every order 10…15), zero-fills, plans the FFTs, stores the
  // values and resets the random sources. 0 (see GetError) when a length is
  // unusable (N1 < 0, N2 < N1, N3 < 1) or memory or FFTW fails. Does not
  // form the responses.
  int Init(int N1, int N2, int N3, double dry, double wet, int mode, double damping, double total,
           double spare, double floor);
  int Init(int N1, int N2, int N3, double dry, double wet, int mode, double damping, double total);
  // Stores gains, mode and damping; when the lengths, the FFT order, the
  // mode or the floor (clamped to 0…2) differ from the formed responses, or
  // none were formed since Init, re-forms them and clears every ring,
  // feedback line and spectrum history, so that no tail of the old responses
  // plays on. 0 (see GetError, nothing changed) when the lengths do not fit
  // Init's: 0 ≤ N1 ≤ N2 ≤ Init's N2, 1 ≤ N3 ≤ Init's N3.
  int ParametersChanged(int N1, int N2, int N3, double dry, double wet, int mode, double damping,
                        double total, double spare, double floor);
  int ParametersChanged(int N1, int N2, int N3, double dry, double wet, int mode, double damping,
                        double total);
  void SetGainOn(int dryOn, int reflectionsOn, int tailOn);
  void SetStereo(int stereo) { m_bStereo = stereo != 0; }

  // One block of count ≤ B frames (interleaved when stereo) → count frames;
  // 0 before the responses are formed. A block shorter than B is taken with
  // zeros after the input, and every contribution the stream so far makes
  // to later output is completed into the rings, so the next block may
  // follow at once.
  int Filtering(const short* in, int count, short* out);

  // The build of the innermost loops to run (tests compare them); the best
  // the processor has by default. Between blocks only.
  void SetSimdLevel(SimdLevel level) {
    m_simd = UsableSimdLevel(level);
    m_fft.SetSimdLevel(level);
  }

  const std::string& GetError() const { return m_error; }
  int GetEarlyLength() const { return m_nW; }
  int GetTailLength() const { return m_nT; }
  // The time-domain responses as formed (left 0, right 1), for inspection.
  const float* GetEarlyResponse(int channel) const { return m_early[channel].data(); }
  const float* GetTailResponse(int channel) const { return m_tail[channel].data(); }
  double GetTailEndAmplitude() const { return m_dTailEnd; }

 private:
  // One uniform partitioning of the tails: input superblocks of `block`
  // samples transformed at `order` (2 × block points), each channel's
  // partitions of `block` response samples from `offset` on, and the
  // spectra of the last `slots` superblocks.
  struct Level {
    int order = 0, block = 0, stride = 0;
    float* spectra[2] = {};  // per channel, `partitions` spectra
    int partitions = 0, offset = 0;
    float* history = nullptr;  // slots × stride floats, newest at `newest`
    int slots = 1, newest = 0;
    float* Slot(int back) const;
    void Clear();
  };
  void FormResponse1(std::vector<float>& r);
  void FormResponse2(std::vector<float>& r);
  // Chooses the tails' levels for the formed lengths and the FFT order and
  // lays their spectra and histories out in the arenas.
  void PlanLevels();
  // Transforms the partitions of channel c's tail on every level.
  void Partition(int c);
  double G12();
  // Adds the contributions of a level's history slots `from` superblocks
  // back and older, through every channel's tail, into the tail rings at
  // start plus the level's offset plus `ahead` superblocks.
  void Convolution(Level& level, int channels, int start, int from, int ahead);
  // ring[pos …] += scale · y[0 … n) (pos any integer, taken modulo the
  // ring); and both tail rings from pos += scale · the real and imaginary
  // parts of z (n interleaved complex values).
  void AddToRing(float* ring, int pos, const float* y, int n, float scale);
  void AddPairToRings(int pos, const float* z, int n, float scale);
  // The mix of dry, early and tail (through comb and low-pass) of count
  // frames at the read position; empties the rings there.
  void Mix(const short* in, int count, short* out);
  // Takes the gains, switches and floor of Init and ParametersChanged.
  void SetMix(double dry, double wet, int mode, double damping, double total, double spare, double floor);

  std::string m_error;
  CEchoFft m_fft;
  int m_nOrder = kDefaultOrder;  // as set by SetDataBufferN
  int m_nB = 1 << (kDefaultOrder - 1);
  // Init's lengths and the capacity they give.
  bool m_bInitialised = false;
  int m_nMaxN2 = 0, m_nMaxN3 = 0, m_nMaxT = 0, m_nR = 0;
  // The formed responses.
  bool m_bFormed = false;
  int m_nN1 = 0, m_nN2 = 0, m_nN3 = 0, m_nW = 0, m_nT = 0;
  int m_nFormedOrder = 0, m_nFormedMode = 0;
  double m_dFormedFloor = -1.0;
  double m_dDecayFactor = 0.0;  // d = 1 − ln 10 / N3
  double m_dNorm = 0.0;         // g_n = 100 / N3
  double m_dTailEnd = 0.0;      // a_T
  // Gains and switches.
  double m_dDry = 1.0, m_dWet = 1.0, m_dTotal = 1.0, m_dDamping = 0.25, m_dSpare = 0.0, m_dFloor = 1.0;
  int m_nMode = 0;
  int m_bDryOn = 1, m_bReflectionsOn = 1, m_bTailOn = 1;
  bool m_bStereo = false;
  // Responses (time domain): left 0, right 1.
  std::vector<float> m_early[2], m_tail[2];
  // The early window as its nonzero samples (at most the first reflection
  // and fifteen more, as formed): sample, gain.
  static constexpr int kMaxTaps = 16;
  struct Tap {
    int at;
    float gain;
  };
  Tap m_taps[2][kMaxTaps] = {};
  int m_nTaps[2] = {};
  // Each tail is cut into partitions of B, then of larger blocks as soon as
  // its delay and the samples already covered let a larger superblock
  // arrive in time; PlanLevels chooses the cheapest such ladder. Spectra and
  // histories live in arenas sized by Init for every order and length,
  // touched only as far as a plan uses them.
  Level m_levels[kMaxLevels];
  int m_nLevels = 0;
  FftwFloats m_spectraArena[2];
  size_t m_nSpectraCapacity = 0;  // of each
  FftwFloats m_historyArena;
  FftwFloats m_gathered;  // the input of the current largest superblock
  int m_nBlocks = 0;      // blocks since the last reset (short block or change)
  // Rings (length m_nR) and feedback lines (length T), left 0, right 1.
  std::vector<float> m_ringEarly[2], m_ringTail[2], m_feedback[2];
  int m_nWriteEarly = 0, m_nWriteTail = 0, m_nRead = 0, m_nFeedbackPos = 0;
  double m_dLowPass[2] = {0.0, 0.0};
  // Work arrays.
  FftwFloats m_acc, m_y;  // both channels' spectra; one inverse, or the pair's
  SimdLevel m_simd = BestSimdLevel();
  CEchoRand15 m_rand;
  CEchoNormal m_normal;
};

// The "Reverb" processor. Configuration on the host's thread; the run on the
// worker, one block per processing lock.
class CEchoSoundProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CEchoSoundProcessor)

 public:
  CEchoSoundProcessor() = default;
  ~CEchoSoundProcessor() override;
  static CString StaticGetToolName() { return "Reverb"; }

  // Makes and plans a new engine at the largest lengths (100, 200 and
  // 2000 ms) and forms the record's responses; 0 when that fails (message).
  int SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) override;
  // Takes the processing lock. A record that cannot be run is refused with a
  // message and returns 0; the previous settings stay.
  int ParametersChanged(void* pParams) override;
  int StartProcessing() override;
  void GetParameters(void* pParams) override;
  CSoundProcessorParams* CreateParameters() override { return new CEchoSoundProcessorParams; }
  CString GetToolName() override { return StaticGetToolName(); }
  int GetParametersSize() override { return 88; }
  int HasDialog() override { return 1; }
  // The input plus the padding (when set): the tail rendered past the end.
  int CalculateOutputSampleCount(int nInFrames) override;

  // Host's thread, before a run: seconds of silence to render after the
  // input's end, so that the tail is heard out.
  void SetTailPadding(double seconds) { m_dPadSeconds = seconds > 0 ? seconds : 0.0; }
  int GetPadFrames();

 private:
  int ApplyToEngine(CEcho& engine, const CEchoSoundProcessorParams& p);

  CEchoSoundProcessorParams m_params;
  CEcho* m_pEcho = nullptr;
  double m_dPadSeconds = 0.0;
};
