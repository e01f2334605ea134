// The declicker's engine: a Kalman filter on an AR(4) shift-register model
// that declares outliers missing and re-interpolates them from both sides,
// its mono and stereo variants and the band-splitting layer through which
// they read and write when only the band above a cutoff is repaired.
//
// Samples are 16-bit PCM values, positions and lengths are in samples (mono)
// or frames (stereo). A detector runs on one thread at a time: the caller's
// (file mode) or the processor's worker (attached mode). Process allocates
// its work arrays once per run and frees them at its end; the per-sample loop
// allocates nothing (the band layer's FIFOs grow only past their first size).
// The live settings (SetLive*) may be written from another thread during a
// run; they are atomics read at their next use. Nothing here blocks except
// the reads and writes of the external file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "declick/RepairStage.h"
#include "framework/ExternalFile.h"

class CDeClickSoundProcessorParams;
class CWnd;
class CWaveFile;
class CLowPassExFilterStereo;

#pragma pack(push, 1)
// The detector's settings as stored in the processor's record (56 bytes).
struct KALMANINITSTRUCT {
  unsigned short valid;
  short speechMode;  // 0 Music, 1 Speech and music
  unsigned short useRange;
  short ignoreMarks;
  short reserved8;
  unsigned short secondOutput;
  unsigned short detectionOff;
  short synthesisMode;
  float smoothing;  // relative measurement-noise variance q
  float threshold;  // T, in noise standard deviations
  float postfilterTolerance;
  float postfilterStepDown;
  float postfilterStepUp;
  float preEmphasis;
  int rangeStart;
  int rangeEnd;
  unsigned short smoothingOff;
  unsigned short postfilterOff;
  unsigned short maxAlarmLength;  // samples
  unsigned char padding[2];
};
#pragma pack(pop)
static_assert(sizeof(KALMANINITSTRUCT) == 56);

struct KALMANOUTSTRUCT {
  float timeRatio;  // processing time / play time
  unsigned int interventions;
  unsigned int interrupted;
};
static_assert(sizeof(KALMANOUTSTRUCT) == 12);

// One repaired gap: the input frame of its first sample, its length and
// channel; kept: an alarm left as it was (a transient of the signal).
struct KalmanRepair {
  std::int64_t frame;
  int length;
  int channel;
  bool kept = false;
};

// Options of the host, beyond the detector's record; all off in a new object.
struct KalmanHostOptions {
  // A closed alarm of 8 samples or more whose removed part is mostly below
  // about 1 kHz is a transient: kept; other repairs stay inside the envelope
  // of their clean neighbours.
  bool guard = false;
  bool holdNoise = false;  // the noise variance is not updated inside an alarm
  bool decays = false;     // the guard keeps no one-sided decay (a burst)
  // The repair stage (RepairStage.h) repairs the alarms by least-squares AR
  // interpolation; with secondStage its residual detection confirms, extends
  // or rejects them, with extend decaying bursts are grown over their tails.
  // Attached runs only.
  bool lsar = false;
  bool secondStage = false;
  bool extend = false;
};

class CKalmanFilter {
 public:
  virtual ~CKalmanFilter() = default;
  // One whole pass. 0 done, 1 allocation failure, -1 interrupted.
  virtual int Process(CDeClickSoundProcessorParams* params, KALMANOUTSTRUCT* out, const char* inName,
                      const char* outName, const char* marksName) = 0;
  // Checks a marks file; see Kalman::Monitor.
  virtual int Monitor(long start, long end, int unused, const char* marksName, int maxLength) = 0;
  // fn(fraction) is called on the running thread; non-zero stops the run.
  virtual void SetProgressFunction(int (*fn)(double)) = 0;
};

// The band-splitting layer of one detector (mono) or one stereo pair: FIFOs of
// interleaved 16-bit frames standing for the eleven wave buffers, and the
// input and output band filters. Owned by the reading channel.
class CKalmanBandLayer {
 public:
  // A FIFO of interleaved samples without locks: one thread uses it.
  struct Fifo {
    std::vector<short> data;
    size_t head = 0, tail = 0;
    size_t Size() const { return tail - head; }
    const short* Front() const { return data.data() + head; }
    short* Append(size_t n);  // room for n samples at the end
    void Drop(size_t n) { head += n; }
    void Clear() { head = tail = 0; }
  };

  CKalmanBandLayer();
  ~CKalmanBandLayer();

  void Reset(int channels);
  // Feeds raw input frames to the input filter; high band to WB4 and WB3.
  void FeedInput(const short* raw, int frames, bool last, int sampleRate, float cutoff);
  // Monitor 0: recombines the declicked high band and returns the frames
  // ready in WB10 (Front/Size of m_wb10). Only after FeedInput made the
  // filters.
  void FeedOutput(const short* declicked, int frames, bool final);
  // WB[c] = WB[a] + WB[b] (or WB[a] − WB[b]) over their common length,
  // saturating; d, when given, gets a copy of the result.
  static void AddBuffers(Fifo& a, Fifo& b, bool subtract, Fifo& c, Fifo* d, int channels);

  // Samples of room each FIFO gets as the filters are made.
  static constexpr size_t kFifoRoom = 2 * 65536;

  int m_nChannels = 1;
  Fifo m_wb1, m_wb3, m_wb4, m_wb5, m_wb6, m_wb7, m_wb8, m_wb9, m_wb10;
  std::vector<short> m_temp1, m_temp2, m_temp7;
  std::unique_ptr<CLowPassExFilterStereo> m_inFilter, m_outFilter;
  bool m_bFirstIn = true, m_bFirstOut = true;
  float m_fInCutoff = 0.0f;
  std::int64_t m_nInFed = 0, m_nOutFed = 0;  // frames given to each filter
  // Cutoff changes of the input filter waiting for the output filter: the
  // frame from which the new cutoff applies, and the cutoff.
  std::vector<std::pair<std::int64_t, float>> m_pendingCutoffs;

 private:
  std::array<Fifo*, 9> Fifos();
};

class Kalman : public CKalmanFilter, public CExternalFile {
 public:
  static constexpr int kCapacity = 128;
  static constexpr int kMask = 127;
  static constexpr int kRing = 256;  // observation, flag and raw rings (guard context)
  static constexpr int kRingMask = kRing - 1;
  static constexpr int kLookMask = 2047;
  static constexpr int kLookAhead = 2047;
  static constexpr int kSpeechMask = 1023;
  static constexpr int kChunk = 16384;
  static constexpr int kMarksChunk = 16638;
  static constexpr int kMaxLag = 300;
  static constexpr int kMinLag = 50;
  static constexpr int kPreRoll = 7000;
  static constexpr int kRangeFlush = 2070;
  static constexpr int kSplitFlush = 2 * 8192;  // two band-filter chunks

  explicit Kalman(CWnd* parent = nullptr);
  // Not copyable: a member-wise copy would share the work arrays and files
  // of a run between two objects.
  Kalman(const Kalman&) = delete;
  Kalman& operator=(const Kalman&) = delete;
  ~Kalman() override;

  int Process(CDeClickSoundProcessorParams* params, KALMANOUTSTRUCT* out, const char* inName,
              const char* outName, const char* marksName) override;
  // Bit set: 1 a run of 0x02 marks longer than maxLength, 2 a 0x04 run from
  // start on longer than 1500, 4 two 0x04 runs less than 1500 apart, 8 no 0x04
  // run. Blocks while it reads the file; message 20001 when it cannot.
  int Monitor(long start, long end, int unused, const char* marksName, int maxLength) override;
  // Monitor's scan of an open marks file (closed on return) for one
  // channel's replace and long-stretch bits.
  static int ScanMarks(FILE* f, long start, long end, int maxLength, unsigned char replaceBit,
                       unsigned char longBit);
  void SetProgressFunction(int (*fn)(double)) override;

  virtual int ClassID() { return 0; }
  virtual int AllocateMemory();  // 0 on success, 1 on failure
  virtual void FreeMemory();
  virtual void InitVariables(CDeClickSoundProcessorParams* params, KALMANOUTSTRUCT* out, const char* inName,
                             const char* outName, const char* marksName);
  void InitConstants();
  // The run over the input; returns 0 done, -1 interrupted (mono); a stereo
  // channel returns 10001 when it yields after an output chunk.
  virtual int filtr_kalmana_det_rek(long rangeStart, long rangeEnd, int report);
  // 0 continue, non-zero stop. Without a progress function a standalone
  // run reports to the calling thread's progress window (ShowProgress).
  int Update(float fraction);
  int info(char*, char*, char*, char*, int) { return 0; }

  // Band-splitting I/O (frames of the layer's channel count).
  int ReadInFile(void* buffer, int frames) override;
  int WriteOutFile(void* buffer, int frames) override;
  void SeekInFile(int position, int mode) override;
  int WriteOutBuffer(void* buffer, int frames, bool final);

  // Live settings, any thread.
  void SetLiveSettings(const KALMANINITSTRUCT& init, float cutoff, int bandMonitor, bool split);
  // Before a run.
  void SetHostOptions(const KalmanHostOptions& options) { m_opts = options; }
  // The lock under which the owner changes the record Process is given; the
  // run start reads the record under it. Before a run.
  void SetLiveLock(std::mutex* lock) { m_pLiveLock = lock; }
  // Called once per repaired gap and per alarm kept as a transient
  // (allocates in the callee only).
  std::function<void(const KalmanRepair&)> m_onRepair;

  // Results of the last run.
  const std::vector<unsigned>& GetHistogram() const { return m_hist; }
  unsigned GetInterventions() const { return m_nInterventions; }
  // The sample the last run started from (moved back in block mode) and
  // whether it wrote a block output file.
  long GetStartOffset() const { return start; }
  bool WasBlockMode() const { return m_bBlockMode; }
  // The block output file of an output name: "_block" before its extension.
  static std::string BlockOutputName(const std::string& outName);

  // --- Settings of the run ---
  CWnd* m_pParent;
  KALMANINITSTRUCT m_init{};
  KALMANOUTSTRUCT* m_pOut = nullptr;
  std::string m_inName, m_outName, m_secondName, m_marksName, m_blockName;
  int (*m_pfnProgress)(double) = nullptr;
  int m_bReport = 1;
  float m_a = 0.0f;  // pre-emphasis
  bool m_bPostfilter = false;
  bool m_bSecondOutput = false;
  bool m_bWriteMarks = false;
  bool m_bReadMarks = false;
  bool m_bBlockMode = false;  // marks file and a range: the range goes to the block output file
  KalmanHostOptions m_opts;
  bool m_bStage = false;  // the repair stage runs (lsar, attached)
  std::mutex* m_pLiveLock = nullptr;
  long m_nRangeStart = -1, m_nRangeEnd = -1;
  std::atomic<float> m_q{0.0f}, m_T{3.5f}, m_tolerance{0.0f}, m_fCutoff{1000.0f};
  std::atomic<int> m_speech{0}, m_autoDetect{1}, m_maxAlarm{50}, m_bandMonitor{0}, m_splitOff{0};

 protected:
  // Drops the pre-roll still due from the nf frames at p and cuts them to
  // what is left of the output window.
  void trimToWindow(short*& p, int& nf, int ch);
  // One channel's share of the per-run state.
  int ini_zmiennych(long rangeStart, long rangeEnd);
  // Block mode: moves the start offset back (the pre-roll growing with it)
  // while any of the 100 marks from it on belongs to a long stretch.
  virtual void sprawdz_lewy_horyz();
  void MoveStartBack(unsigned char longBits);
  void met_korel_fl(const float* x, int n, float* thetaOut);
  static void WspAR(const float* k, int p, float* a);
  // Whether the four coefficients step down to reflection coefficients all
  // strictly inside ±0.999 (a NaN is outside).
  static bool StableReflections(const float* coeff);
  // One sample of the loop; false when the run must stop.
  bool Step();
  void EndOfRun();
  // The steps every sample takes (prd, phiprd, phiflt, Emit and its
  // StoreOutput) are inlined into Step whatever the compiler's size estimate
  // of it says: Step is at its limit, and a call costs more than they do.
  [[gnu::always_inline]] inline void prd(float y0);
  [[gnu::always_inline]] inline void phiprd(int d);
  void phicovpr(int d);
  void phicovfl(int d);
  [[gnu::always_inline]] inline void phiflt(int d);
  void rlsaux();
  void setkalm();
  [[gnu::always_inline]] inline void Emit(int j, bool distortionUpdate);
  void CloseAlarm();
  // Counts a repaired gap (the histogram, the interventions) and tells the
  // repair log of it or of an alarm kept.
  void Report(std::int64_t frame, int length, bool kept);
  bool Guard();  // false when the repair is rejected
  template <class Removed>
  bool OneSidedDecay(const Removed& removed, int G);
  // The repair stage takes the emitted sample; what it gives out is stored.
  [[gnu::noinline]] void ToStage(short value, short observed, unsigned flag);
  virtual void LMSdetblok(float u);
  void stabtest_pom();
  void freq();
  void RLSdetblok_start();
  // Next input sample of this channel; refills the chunk as needed.
  short NextInput();
  virtual bool FillInput();  // false when no more input
  // Marks-file mode: the marks of the frames just read, into this ring at
  // `at` and the partner's at its tail.
  void ReadMarks(size_t at, int got, int frames, Kalman* partner);
  virtual bool FlushOutput(bool final);  // writes the output chunk; false on refusal
  [[gnu::always_inline]] inline bool StoreOutput(short v, short second, unsigned char mark);
  bool OpenFiles();
  void CloseFiles();
  int Channels() const;

  // Input ring of this channel's samples (filled a chunk at a time).
  std::vector<short> m_inRing;
  std::vector<short> m_readBuf;       // one chunk as read (interleaved for a pair)
  Kalman* m_pPairBase = nullptr;      // the other channel of a stereo pair
  size_t m_inHead = 0, m_inTail = 0;  // read and write counts
  bool m_bInputEnded = false;

  // Output chunk (mono: own; stereo: shared interleaved).
  std::shared_ptr<std::vector<short>> m_outChunk, m_secondChunk;
  std::shared_ptr<std::vector<unsigned char>> m_marksChunk;
  short* m_pOutData = nullptr;  // the chunks' storage (AllocateMemory)
  short* m_pSecondData = nullptr;
  unsigned char* m_pMarksData = nullptr;
  size_t m_nChunkFrames = 0;
  int m_nOutIndex = 0;  // samples (frames) in the output chunk
  int m_nOutCapacity = kChunk;
  int m_nRole = 0;    // sample offset in a frame
  int m_nStride = 1;  // samples per frame in the output chunk
  unsigned char m_markReplaced = 2, m_markSpeech = 0x40, m_markLong = 0x04;
  std::int64_t m_nEmitted = 0;  // output samples counted from 0
  CRepairStage m_stage;

  // The band layer (owned by the reading channel; the partner borrows it).
  std::shared_ptr<CKalmanBandLayer> m_band;
  std::int64_t m_nReadPos = 0;
  std::int64_t m_nSkipOut = 0;      // pre-roll samples still to drop on output
  std::int64_t m_nWindowLeft = -1;  // output samples still allowed (range), -1 unlimited

  // Files of the standalone mode (owned by the first channel).
  std::shared_ptr<CWaveFile> m_inFile, m_outFile, m_secondFile;
  std::shared_ptr<FILE> m_marksFile;

  // --- Recursion state ---
  std::vector<float> m_store;  // one allocation for the float arrays below
  float *s = nullptr, *sm = nullptr, *kg = nullptr, *smSnap = nullptr;
  float *P = nullptr, *PSnap = nullptr;  // 128 x 128, lower triangle (row ≥ column, logical)
  float *scr1 = nullptr, *scr2 = nullptr;
  float *L = nullptr, *M = nullptr, *O = nullptr;
  std::vector<short> m_raw;                // raw input aligned with L
  std::vector<unsigned short> F;           // flag ring
  std::vector<unsigned short> m_S1, m_S2;  // speech marks
  std::vector<unsigned> m_hist;
  float theta[4] = {}, thetaS[4] = {};
  float ud_d[4] = {}, ud_u[4][4] = {}, g[4] = {}, beta = 1.0f;
  unsigned W = 0;  // the missing flags of the last six samples, newest in bit 0
  int w = 0;
  float sigma2 = 0, v = 0, m = 0, lambda = 0.98f, e = 0, D = 1, c = 0;
  float cp = 0, Np = 1, rho = 0, w1 = 0, w2 = 0;
  float older[4] = {};
  int trig = 1, trigPeriod = 0, trigHold = 0;
  int missing = 0, outlier = 0, d = 5;
  int t = 1;           // top index of the covariance
  float xPrev = 0.0f;  // raw value for the pre-emphasis
  long n = 0, N = 0, nStart = 0, start = 0;
  long p = 0;       // processed samples (index of the current delayed sample)
  int head = 2046;  // look-ahead head
  int m_nProgressInterval = 256;
  long m_nNextProgress = 256;  // the next multiple of the interval n reaches
  unsigned m_nInterventions = 0;
  bool m_bInterrupted = false;
  bool m_bStarted = false;
  bool m_bStop = false;
  double m_tStart = 0.0;
  // Speech detector.
  float sd_g = 0, sd_d[4] = {}, sd_b[4] = {}, sd_bS[4] = {}, sd_Pe = 0, sd_Pd = 0;
  int sd_a = 0;
  struct Event {
    short polarity;
    unsigned short index;
  };
  std::vector<Event> m_events[2];
  std::vector<short> m_lagCount;
  std::vector<unsigned short> m_lagStored;
  std::vector<unsigned short> m_lagTimes;  // 251 x 100
  std::vector<short> m_lagList;
  bool m_bStabCheck = true;
  bool m_bBlocks = true;  // the class synthesises long marked stretches
  // Marks read in marks-file mode, aligned with the look-ahead ring.
  std::vector<unsigned char> m_marksIn;
  std::vector<unsigned char> m_marksRing;  // aligned with m_inRing
  // Long-gap synthesis: blocks of long marks (0x04; 0x10 for a pair's right
  // channel) found on the newest sample, synthesised on the delayed one; the
  // history it copies from: forward the main detector's observations,
  // residuals and coefficients before the block, backward the speech
  // detector's input, errors and coefficients after it.
  struct LongBlock {
    long start, end, synthEnd, next, offset;
    float startMean, targetMean;
  };
  static constexpr int kMaxBlocks = 4;
  static constexpr size_t kHistMask = 4095;
  static constexpr size_t kInRingSize = 65536;
  void large_block_param(unsigned char mark);
  // True inside a block or its bridge; a synthesised sample replaces y and
  // its speech flag prot.
  bool signal_gener(float& y, bool& synth, bool& bridge, bool& prot);
  // The observation (with its mean) of the delayed sample and its speech flag.
  void save_param(float y, bool prot);
  // Backward synthesis: the speech detector's error, DC-free input and the
  // coefficients it predicted with, at sample `at` (zero error and input for
  // a sample of a long stretch).
  void RecordSpeechHistory(long at, float err, float x, bool marked);
  // The speech detector's regressors take x; at indexes 511 and 1023 the
  // block's frequency test runs and its marks go to the look-ahead.
  void AdvanceSpeechDetector(float x);
  bool m_bSynthesis = false;
  bool m_bBackward = false;  // synthesis from the speech detector's history after the block
  LongBlock m_blocks[kMaxBlocks] = {};
  int m_nFirstBlock = 0, m_nBlocks = 0;
  long m_nHoldEnd = -1;
  float m_synthLast[4] = {};
  std::vector<float> m_histObs, m_histRes, m_histTheta;
  std::vector<float> m_histDc;              // backward: the speech detector's DC estimate
  std::vector<unsigned char> m_histSpeech;  // forward: the speech flags
  float m_synthDc = 0.0f;
};

class KalmanWithoutBlocks : public Kalman {
 public:
  explicit KalmanWithoutBlocks(CWnd* parent = nullptr) : Kalman(parent) {
    m_bStabCheck = false;
    m_bBlocks = false;
  }
  int ClassID() override { return 1; }
};

// One channel of an interleaved stereo stream; the pair shares the output
// and marks chunks and channel 0 does the reading for both.
class KalmanStereoSingleChannel : public Kalman {
 public:
  KalmanStereoSingleChannel(int role, CWnd* parent = nullptr);
  int ClassID() override { return 2; }
  int Process(CDeClickSoundProcessorParams* params, KALMANOUTSTRUCT* out, const char* inName,
              const char* outName, const char* marksName) override;
  int AllocateMemory() override;
  int filtr_kalmana_det_rek(long rangeStart, long rangeEnd, int report) override;
  void ShowOther(KalmanStereoSingleChannel* partner);
  bool Finished() const { return m_bFinished; }
  bool Interrupted() const { return m_bInterrupted; }

  static std::atomic<long> m_nToProcess, m_nProcessed;

 protected:
  bool FillInput() override;
  bool FlushOutput(bool final) override;
  // Both channels read the same frames: a long stretch of either channel
  // moves the pair's start.
  void sprawdz_lewy_horyz() override { MoveStartBack(0x04 | 0x10); }
  friend class KalmanStereo;

  KalmanStereoSingleChannel* m_pPartner = nullptr;
  int m_nResume = 0;
  bool m_bFinished = false;
  bool m_bInitFailed = false;  // the run's start read too little or opened no file
};

class KalmanStereoSCFast : public KalmanStereoSingleChannel {
 public:
  KalmanStereoSCFast(int role, CWnd* parent = nullptr) : KalmanStereoSingleChannel(role, parent) {
    m_bStabCheck = false;
    m_bBlocks = false;
  }
};

class KalmanStereo : public CKalmanFilter {
 public:
  explicit KalmanStereo(CWnd* parent = nullptr);
  ~KalmanStereo() override;
  int Process(CDeClickSoundProcessorParams* params, KALMANOUTSTRUCT* out, const char* inName,
              const char* outName, const char* marksName) override;
  int Monitor(long start, long end, int unused, const char* marksName, int maxLength) override;
  void SetProgressFunction(int (*fn)(double)) override;
  KalmanStereoSingleChannel* Channel(int i) { return m_pChannel[i]; }

 protected:
  KalmanStereo(KalmanStereoSingleChannel* left, KalmanStereoSingleChannel* right);
  KalmanStereoSingleChannel* m_pChannel[2];
};

class KalmanStereoWithoutBlocks : public KalmanStereo {
 public:
  explicit KalmanStereoWithoutBlocks(CWnd* parent = nullptr);
};
