#include "denoise/DeNoise.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "base/Utilities.h"
#include "platform/core/StringTable.h"
#include "platform/wavefile/WaveFile.h"
#include "spectral/FftwPlanner.h"

std::atomic<bool> CDoDeNoise::c_bAR{false};
// Read when InitClassDoDeNoise builds the model, and again for every AR spectrum. It must not
// change while an engine is running.
int CDoDeNoise::c_nARRank = 50;
// These control the one-pole low-pass that splits off a smoothed part: split = c·split + (1 −
// c)·x. At 0.9 a tenth of each new sample enters; at 1 none does, so the split stays at its
// initial 0.
float CDoDeNoise::c_the_11025 = 1.0f;
float CDoDeNoise::c_the_22050 = 1.0f;
float CDoDeNoise::c_the_44100 = 1.0f;
float CDoDeNoise::c_the_default = 1.0f;
long CDoDeNoise::indxxxx = 0;

CString CGetNoiseParams::FileName;
long CGetNoiseParams::lStart = 0;
long CGetNoiseParams::lEnd = 0;
BOOL CGetNoiseParams::bMono = 1;
BOOL CGetNoiseParams::bGetNoisePrintOccured = 0;
StructARCoeff CGetNoiseParams::aAverARCoeff[5];
StructARCoeff CGetNoiseParams::aAverARCoeff_R[5];

// FFTW's real-to-complex transforms, with the spectrum kept in CFFT_Fast's
// packed layout (1-based: Re X(0), Re X(1) … Re X(N/2), Im X(N/2 − 1) … Im
// X(1)). The half-complex r2r kernels are several times slower than r2c and
// c2r, so the packing is done here.
struct CDoDeNoise::Transforms {
  FftwFloats time;  // N floats
  FftwFloats bins;  // N/2 + 1 complex values
  FftwRealPlan forward;
  FftwRealPlan inverse;
  int n = 0;
  float scale = 1.0f;

  // FFTW does not normalise: a forward and an inverse transform together multiply the data by N,
  // which scale cancels.
  explicit Transforms(int points) : n(points), scale(1.0f / static_cast<float>(points)) {
    time = MakeFftwFloats(static_cast<size_t>(n));
    bins = MakeFftwFloats(static_cast<size_t>(n) + 2);
    if (!time || !bins) throw std::bad_alloc();
    // The plans are tied to these two buffers, so neither may be reallocated while the plans
    // exist.
    forward = FftwRealPlan::Forward(n, time.get(), bins.get());
    inverse = FftwRealPlan::Inverse(n, bins.get(), time.get());
    // A failed plan is reported as bad_alloc so that the one handler in InitClassDoDeNoise covers
    // it.
    if (!forward || !inverse) throw std::bad_alloc();
  }
};

// Works in place on elements 1 to N; element 0 is never touched. For N = 8 the result is Re0, Re1,
// Re2, Re3, Re4, Im3, Im2, Im1. Im0 and Im4 are zero for real input and are not stored.
void CDoDeNoise::Forward(float* x1) {
  Transforms& t = *m_pFft;
  const int n = t.n;
  std::memcpy(t.time.get(), x1 + 1, sizeof(float) * n);
  t.forward.Execute();
  const float* c = t.bins.get();
  x1[1] = c[0];
  for (int k = 1; k < n / 2; ++k) {
    x1[k + 1] = c[2 * k];
    x1[n + 1 - k] = c[2 * k + 1];
  }
  x1[n / 2 + 1] = c[n];
}

void CDoDeNoise::Inverse(float* x1) {
  Transforms& t = *m_pFft;
  const int n = t.n;
  float* c = t.bins.get();
  c[0] = x1[1];
  // The packed layout has no room for the imaginary parts of the first and last bins, so they are
  // set to zero here and below.
  c[1] = 0.0f;
  for (int k = 1; k < n / 2; ++k) {
    c[2 * k] = x1[k + 1];
    c[2 * k + 1] = x1[n + 1 - k];
  }
  c[n] = x1[n / 2 + 1];
  c[n + 1] = 0.0f;
  // The complex-to-real transform may overwrite its input, so it runs on the bins buffer, which is
  // refilled on every call.
  t.inverse.Execute();
  const float* y = t.time.get();
  const float scale = t.scale;
  for (int i = 0; i < n; ++i) x1[i + 1] = y[i] * scale;
}

// Everything one channel needs; the ring holds kRingSlots frames.
struct CDoDeNoise::Channel {
  std::vector<float> time;            // residual samples, slot × (N + 1), 1-based
  std::vector<float> timeSm;          // smoothed part, same layout
  std::vector<float> spec;            // spectra, same layout
  std::vector<float> gain;            // raw gains √(D/P), slot × (B + 1)
  std::vector<unsigned char> silent;  // per slot: the frame is all zeros
  std::vector<float> tail, tailSm;    // the previous frame's last O samples
  std::vector<double> sum;            // Σ raw gains over the counted frames, B + 1
  int count = 0;                      // frames counted in sum
  std::vector<float> acc;             // applied weight per bin, B + 1
  std::vector<float> y;               // inverse transform of the frame being output
  std::vector<float> out;             // join output
  float a[4] = {0, 0, 0, 0};          // join coefficients a₁ … a₄
  double o[4] = {0, 0, 0, 0};         // last four outputs, newest first
  float split = 0.0f;
  double lambda = 1.0;

  // A slot has N + 1 elements, the first of them unused, so the indices agree with the 1-based
  // spectrum layout. Gain slots have B + 1 for the same reason.
  float* Time(int s, int N) { return time.data() + static_cast<size_t>(s) * (N + 1); }
  float* TimeSm(int s, int N) { return timeSm.data() + static_cast<size_t>(s) * (N + 1); }
  float* Spec(int s, int N) { return spec.data() + static_cast<size_t>(s) * (N + 1); }
  float* Gain(int s, int B) { return gain.data() + static_cast<size_t>(s) * (B + 1); }
};

struct CDoDeNoise::TaperState {
  // The presence estimate ζ is averaged over a few bins around each bin
  // (local) and over many (global), with Hann weights of these half-widths.
  static constexpr int kLocal = 1, kGlobal = 15;

  std::vector<float> frame[2];  // the N input samples of the current frame
  std::vector<float> sum[2];    // overlap-add of the frames so far; the first H samples are complete
  std::vector<float> prev[2];   // |Ŝ(k)|² of the previous frame, by the gain's estimate
  std::vector<float> prevS[2];  // the same by the presence estimate
  std::vector<float> zeta[2];   // ζ(k): the presence estimate's ξ, averaged over frames
  // Per channel, how far the noise is above the thresholds (1 to 4),
  // from the bins without signal.
  double level[2] = {1.0, 1.0};
  // Per bin, scratch: |X|²; γ; ξ/(1 + ξ) and ξγ/(1 + ξ) of the gain's and
  // the presence estimate's ξ; the presence estimate's ξ; the LSA gain; ζ
  // with kGlobal zeros on each side; ζ averaged locally and globally; the
  // probability of signal.
  std::vector<float> power, gamma, ratio, v, ratioS, vS, xiS, gain, zetaPad, local, global, presence;
  // The averages' weights and, per bin, 1 / the sum of the weights that
  // fall inside the spectrum.
  std::vector<float> wLocal, wGlobal, normLocal, normGlobal;
  std::int64_t framePos = 0;    // position of frame[c][0] in the input
  double energy = 0.0;          // Σ w² of the analysis window

  void Allocate(int N, int B, int channels);
};

void CDoDeNoise::TaperState::Allocate(int N, int B, int channels) {
  for (auto* v : {&power, &gamma, &ratio, &v, &ratioS, &vS, &xiS, &gain, &local, &global, &presence})
    v->assign(B, 0.0f);
  zetaPad.assign(B + 2 * kGlobal, 0.0f);
  auto weights = [B](int w, std::vector<float>& h, std::vector<float>& norm) {
    h.resize(2 * w + 1);
    for (int i = -w; i <= w; ++i) h[i + w] = static_cast<float>(0.5 + 0.5 * std::cos(M_PI * i / (w + 1)));
    norm.resize(B);
    for (int k = 0; k < B; ++k) {
      double sum = 0.0;
      for (int i = -w; i <= w; ++i)
        if (k + i >= 0 && k + i < B) sum += h[i + w];
      norm[k] = static_cast<float>(1.0 / sum);
    }
  };
  weights(kLocal, wLocal, normLocal);
  weights(kGlobal, wGlobal, normGlobal);
  for (int c = 0; c < channels; ++c) {
    frame[c].assign(N, 0.0f);
    sum[c].assign(N, 0.0f);
    prev[c].assign(B, 0.0f);
    prevS[c].assign(B, 0.0f);
    zeta[c].assign(B, 0.0f);
    level[c] = 1.0;
  }
}

namespace {

// Holds the engine's lock (if any) for one frame; released on every exit.
class FrameLock {
 public:
  // A null pointer means that the engine runs without a lock, and both ends then do nothing.
  explicit FrameLock(CSingleLockEx* p) : m_p(p) {
    if (m_p) m_p->Lock();
  }
  ~FrameLock() {
    if (m_p) m_p->Unlock();
  }
  FrameLock(const FrameLock&) = delete;
  FrameLock& operator=(const FrameLock&) = delete;

 private:
  CSingleLockEx* m_p;
};

// Lets the frame's lock go for a read or a write on the host's buffers and
// takes it back after (also when the call throws). Those calls block until
// the stream moves, and whoever moves it (a forker feeding this processor)
// may be waiting for this lock to hand over a change: held across them, the
// two wait for each other. Changes then land between a frame's I/O and its
// computation, which stays under the lock.
class IoGap {
 public:
  explicit IoGap(CSingleLockEx* p) : m_p(p != nullptr && p->IsLocked() ? p : nullptr) {
    if (m_p) m_p->Unlock();
  }
  ~IoGap() {
    if (m_p) m_p->Lock();
  }
  IoGap(const IoGap&) = delete;
  IoGap& operator=(const IoGap&) = delete;

 private:
  CSingleLockEx* m_p;
};

// Stands for "no limit" and, in m_nInputEndPos, for "end not seen yet". A quarter of the range
// leaves room to add and subtract positions without overflow.
constexpr std::int64_t kUnbounded = INT64_MAX / 4;

}  // namespace

CDoDeNoise::CDoDeNoise() = default;

// The result of the initialisation is dropped here; after a failure DoDeNoise returns 0 at once.
CDoDeNoise::CDoDeNoise(void* params) { InitClassDoDeNoise(params, false); }

CDoDeNoise::~CDoDeNoise() { EndClassDoDeNoise(); }

int CDoDeNoise::FrameLengthFor(int nFrameSize) {
  // Index 2 gives 128 << 2 = 512; an index out of range gives 256.
  return nFrameSize >= 0 && nFrameSize <= 4 ? 128 << nFrameSize : 256;
}

int CDoDeNoise::SmoothingFramesFor(int nSmoothing) {
  // The counts are odd, so a window has a centre frame with equally many frames on each side:
  // index 2 gives 15, seven on either side.
  return nSmoothing >= 0 && nSmoothing <= 5 ? 3 + 6 * nSmoothing : 9;
}

int CDoDeNoise::OverlapFor(int nOverlap, int N) {
  // For N = 512 the overlaps are 64, 96, 128, 192 and 256. They are even for every frame length
  // offered, so O/2 is exact.
  switch (nOverlap) {
    case 0:
      return N / 8;
    case 1:
      return 3 * N / 16;
    case 3:
      return 3 * N / 8;
    case 4:
      return N / 2;
    default:
      return N / 4;
  }
}

void CDoDeNoise::ComputeDerived(const DeNoiseStruct& s, bool frameToo) {
  if (frameToo) {
    m_N = FrameLengthFor(s.nFrameSize);
    m_B = m_N / 2 + 1;
    m_O = Tapered() ? m_N - m_N / 4 : OverlapFor(s.nOverlap, m_N);
    m_H = m_N - m_O;
  }
  const int oldM = m_M;
  m_M = SmoothingFramesFor(s.nSmoothing);
  if (m_M != oldM) m_bAccDirty = true;
  m_nCarving = s.nCarving;
  m_nShape = s.nNoiseShape;
  m_bAR = s.bAR;
  c_bAR = m_bAR;
  m_bExternal = s.bExternalNoise != 0;
  m_fG = m_bAR ? s.fGain * 0.4f * 1.4f : s.fGain;
  m_dRate = s.bStatic ? 0.0 : (m_bAR ? s.dAdaptationRate * 0.2 : s.dAdaptationRate);
  m_dFloor = s.dNoiseFloor;
  const double g = m_b16Bit ? m_fG : 0.7 * m_fG;
  m_dWhiteThreshold = std::pow(10.0, g - 0.4) * m_N;
  if (!m_b16Bit) m_dWhiteThreshold *= 0.00390625;
}

void CDoDeNoise::ComputeThresholds() {
  // Weights: c(k)^p / M, c(k) = cos(3.14·k/N); 3.14 keeps c positive at N/2.
  static const float kPowers[6] = {0.0f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
  const float p = m_nCarving >= 1 && m_nCarving <= 5 ? kPowers[m_nCarving] : 0.0f;
  m_weight.assign(m_B + 1, 0.0f);
  for (int k = 0; k <= m_N / 2; ++k) {
    const float c = std::cos(3.14f * static_cast<float>(k) / static_cast<float>(m_N));
    m_weight[k + 1] = (p == 0.0f ? 1.0f : std::pow(c, p)) / static_cast<float>(m_M);
  }
  m_bAccDirty = true;

  if (m_bExternal) {
    GetNoise();
    return;
  }
  static const float kShapes[6] = {0.0f, -0.1f, -0.3f, -0.5f, -0.7f, -0.9f};
  const bool white = m_nShape == 0;
  const float a = m_nShape >= 1 && m_nShape <= 5 ? kShapes[m_nShape] : -0.5f;
  m_shape.assign(m_B + 1, 1.0f);
  if (!white) {
    // The shape of the noise with the white level's power: S₁/mean(S₁), S₁
    // the spectrum of 1/A(z) for error power 1. (g/|A|² alone stands for a
    // fraction of an LSB of noise and removes nothing.)
    CModelAR& shape = *m_pShapeModel;
    shape.errorPower = 1.0f;
    const float coeff[2] = {1.0f, a};
    shape.CountSpectrum(m_N, coeff);
    double mean = 0.0;
    for (int n = 0; n < m_N; ++n) mean += shape.S[n];
    mean /= m_N;
    for (int k = 0; k <= m_N / 2; ++k)
      m_shape[k + 1] = mean > 0.0 ? static_cast<float>(shape.S[k] / mean) : 1.0f;
  }
  for (int c = 0; c < m_nChannels; ++c) {
    m_threshold[c].resize(m_B + 1);
    for (int k = 1; k <= m_B; ++k) m_threshold[c][k] = static_cast<float>(m_dWhiteThreshold * m_shape[k]);
  }
}

int CDoDeNoise::InitClassDoDeNoise(void* params, bool keepFiles) {
  EndClassDoDeNoise();
  if (params == nullptr) return 0;
  m_pParams = static_cast<DeNoiseStruct*>(params);
  m_bFileMode = UseFile() != 0;
  if (m_bFileMode && !PrepareFiles(keepFiles)) {
    EndClassDoDeNoise();
    return 0;
  }
  WAVEHEADERSTRUCT hdr;
  GetInHeader(&hdr);
  m_nChannels = hdr.channels == 2 ? 2 : 1;
  m_b16Bit = hdr.bitsPerSample != 8;
  m_nRate = static_cast<int>(hdr.sampleRate);
  m_fSplit = m_nRate == 11025   ? c_the_11025
             : m_nRate == 22050 ? c_the_22050
             : m_nRate == 44100 ? c_the_44100
                                : c_the_default;
  ComputeDerived(*m_pParams, true);
  try {
    for (int c = 0; c < 2; ++c) m_threshold[c].resize(m_B + 1, 0.0f);
    m_ch.clear();
    for (int c = 0; c < m_nChannels; ++c) {
      auto ch = std::make_unique<Channel>();
      const size_t frame = static_cast<size_t>(m_N) + 1;
      ch->time.assign(kRingSlots * frame, 0.0f);
      ch->timeSm.assign(kRingSlots * frame, 0.0f);
      ch->spec.assign(kRingSlots * frame, 0.0f);
      ch->gain.assign(kRingSlots * (static_cast<size_t>(m_B) + 1), 0.0f);
      ch->silent.assign(kRingSlots, 1);
      ch->tail.assign(m_O, 0.0f);
      ch->tailSm.assign(m_O, 0.0f);
      ch->sum.assign(m_B + 1, 0.0);
      ch->acc.assign(m_B + 1, 0.0f);
      ch->y.assign(frame, 0.0f);
      ch->out.assign(frame, 0.0f);
      m_ch.push_back(std::move(ch));
    }
    m_power.assign(m_B + 1, 0.0f);
    m_applied.assign(m_B + 1, 0.0f);
    m_joinError.assign(static_cast<size_t>(m_N) + 1, 0.0);
    m_arBuf.assign(static_cast<size_t>(m_N) + 1, 0.0f);
    const int bytes = m_b16Bit ? 2 : 1;
    m_inRaw.assign(static_cast<size_t>(m_N) * m_nChannels * bytes, 0);
    m_outRaw.assign(static_cast<size_t>(m_N) * m_nChannels * bytes, 0);
    // Two engines may run at once (a forker's switch): each has its own
    // model, made here rather than on first use inside the frame loop.
    m_pARModel = std::make_unique<CModelAR>(0, c_nARRank, m_N, 0);
    m_pShapeModel = std::make_unique<CModelAR>(0, 2, m_N, 0);
    m_pFft = std::make_unique<Transforms>(m_N);
    m_pTapered.reset();
    if (Tapered()) {
      // sqrt-Hann (periodic) for analysis and synthesis: its square, Hann,
      // sums to a constant at hop N/4, so gains of 1 give the input back.
      m_pTapered = std::make_unique<TaperState>();
      m_taper.resize(m_N);
      m_pTapered->energy = 0.0;
      for (int i = 0; i < m_N; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / m_N);
        m_taper[i] = static_cast<float>(std::sqrt(hann));
        m_pTapered->energy += static_cast<double>(m_taper[i]) * m_taper[i];
      }
      m_pTapered->Allocate(m_N, m_B, m_nChannels);
    }
    ComputeThresholds();
  } catch (const std::bad_alloc&) {
    ShowMessageBox(IDS_HOST_OUT_OF_MEMORY, -1);
    EndClassDoDeNoise();
    return 0;
  }
  if (!PlanRun()) {
    EndClassDoDeNoise();
    return 0;
  }
  m_nWritten = 0;
  m_nFramesDone = 0;
  m_nFrame = 0;
  m_bStop = false;
  m_bWriteFailed = false;
  m_bFirstPending = true;
  m_bInitialised = true;
  return 1;
}

bool CDoDeNoise::PrepareFiles(bool keepFiles) {
  DeNoiseStruct& s = *m_pParams;
  if (!keepFiles) m_pInputFile = s.pInputFile;
  if (m_pInputFile == nullptr) {
    ShowMessageBox(IDS_HOST_OUT_OF_MEMORY, -1);
    return false;
  }
  // The engine converts 8-bit samples itself and writes in one stream.
  m_nPrevConvert8 = m_pInputFile->SetConvert8(0);
  m_nPrevSafe = m_pInputFile->SetSafe(0);
  if (keepFiles && m_pOutputFile != nullptr) return true;
  auto out = std::make_unique<CWaveFile>();
  const char* name = s.strOutputFile;
  bool ok;
  if (s.bOpenExisting) {
    ok = out->Open(name, CWaveFile::modeWaveWriteExisting) != 0;
    s.bOutputOpened = ok ? 1 : 0;
  } else {
    ok = out->Open(name, s.bInPlaceSelection ? CWaveFile::modeWaveReadWrite : CWaveFile::modeWaveCreate) != 0;
  }
  if (ok) {
    out->SetConvert8(0);
    // The output takes over the input's header, so both have the same sample format.
    ok = out->SetHeader(m_pInputFile->GetHeader(true)) != 0;
  }
  if (!ok) {
    ShowMessageBox(IDS_ERROR_OPENING_RESULT, -1);
    return false;
  }
  // Ownership passes to the engine only after the open and the header have succeeded; before that,
  // the local pointer destroys the file on return.
  m_pOwnedOutput = std::move(out);
  m_pOutputFile = m_pOwnedOutput.get();
  return true;
}

bool CDoDeNoise::PlanRun() {
  const int H = m_H, O2 = m_O / 2;
  m_nInputEndPos = kUnbounded;
  if (!m_bFileMode) {
    m_nLeft = m_nSel = m_nRight = 0;
    m_nTotal = 0;
    m_nFirstFramePos = m_nFirstOutPos = 0;
    m_nOutLimit = kUnbounded;
    m_nReadEnd = kUnbounded;
    m_nFirstElement = 1;
    return true;
  }
  const DeNoiseStruct& s = *m_pParams;
  const std::int64_t T = m_pInputFile->GetDataLength();
  // No selection (−1) or one past the data means the whole file.
  std::int64_t S = s.nSelStart < 0 ? 0 : s.nSelStart;
  std::int64_t E = s.nSelEnd < 0 || s.nSelEnd >= T ? T - 1 : s.nSelEnd;
  if (S > E) S = E < 0 ? 0 : E;
  if (Tapered()) return PlanTapered(T, S, E);
  std::int64_t P = s.bInPlaceSelection && S - H >= 0 ? S - H : S;
  std::int64_t nL = std::min<std::int64_t>(P / H, kCentreLag);
  if (nL < kCentreLag) {
    P = S;
    nL = std::min<std::int64_t>(S / H, kCentreLag);
  }
  auto floorDiv = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  std::int64_t nS = std::max<std::int64_t>(0, floorDiv(E - 2 * O2 - P + 1, H));
  auto plan = [&](std::int64_t& X, std::int64_t& nR, std::int64_t& readEnd) {
    X = nS == 0 ? E : P + H * nS + 2 * O2;
    nR = std::clamp<std::int64_t>(floorDiv(T - X, H), 0, kCentreLag);
    readEnd = nR < 1 ? E : X + H * nR - O2;
  };
  std::int64_t X, nR, readEnd;
  plan(X, nR, readEnd);
  // A selection shorter than a frame, with full context on both sides, is
  // processed as one frame; the write limit keeps the output to the selection.
  if (nS == 0 && nL == kCentreLag && nR == kCentreLag) {
    nS = 1;
    plan(X, nR, readEnd);
  }
  m_nLeft = static_cast<int>(nL);
  m_nSel = static_cast<int>(nS);
  m_nRight = static_cast<int>(nR);
  m_nTotal = static_cast<long>(nL + nS + nR);
  m_nFirstFramePos = P - H * nL;
  // In place, the frame before the selection is read for the join only.
  m_nFirstOutPos = P != S ? S : P;
  m_nFirstElement = P != S ? H + 1 : 1;
  // Only the selection is written (in place, the hop in front of it is
  // context, not output).
  m_nOutLimit = E - m_nFirstOutPos + 1;
  m_nReadEnd = std::max<std::int64_t>(readEnd, E) + 1;
  if (s.bInPlaceSelection) m_pOutputFile->Seek(static_cast<int>(S), 0);
  if (nS < m_M) {
    bool ok = true;
    if (nL < kCentreLag) {
      ShowMessageBox(IDS_TOO_LITTLE_LEFT, -1);
      ok = false;
    }
    if (nR < kCentreLag) {
      ShowMessageBox(IDS_TOO_LITTLE_RIGHT, -1);
      ok = false;
    }
    if (!ok) return false;
  }
  return true;
}

// The caller must keep this from running in the middle of a frame, since thresholds and weights
// are rewritten in place.
void CDoDeNoise::ParametersChanged(void* params) {
  if (params == nullptr || !m_bInitialised) return;
  m_pParams = static_cast<DeNoiseStruct*>(params);
  // Frame length, overlap and the run plan stay as the run started.
  ComputeDerived(*m_pParams, false);
  ComputeThresholds();
}

// Holds only until the next ParametersChanged, which takes both values from the settings again.
void CDoDeNoise::SetDynamicParams(double noiseFloor, double adaptationRate) {
  m_dFloor = noiseFloor;
  m_dRate = adaptationRate;
}

void CDoDeNoise::GetNoise() {}

bool CDoDeNoise::ExtraShowMsgCondition() { return true; }

void CDoDeNoise::Release() {
  m_ch.clear();
  m_power = {};
  m_joinError = {};
  m_arBuf = {};
  m_inRaw = {};
  m_outRaw = {};
  m_pARModel.reset();
  m_pShapeModel.reset();
  m_pFft.reset();
  m_joinModel.EndCModelAR();
}

// May be called repeatedly and in any state. The input file's modes are restored while m_bFileMode
// still tells that they were changed, and the plain output pointer is cleared before the file it
// refers to is destroyed.
void CDoDeNoise::EndClassDoDeNoise() {
  Release();
  if (m_bFileMode && m_pInputFile != nullptr) {
    m_pInputFile->SetConvert8(m_nPrevConvert8);
    m_pInputFile->SetSafe(m_nPrevSafe);
  }
  if (m_pOwnedOutput) {
    if (m_pOwnedOutput->IsOpen()) m_pOwnedOutput->Close();
    if (m_pOutputFile == m_pOwnedOutput.get()) m_pOutputFile = nullptr;
    m_pOwnedOutput.reset();
  }
  m_bFileMode = false;
  m_bInitialised = false;
}

// Filters y with the zeros of A(z) and then with the poles 1/A(z), using the outputs already
// written as history. If the history equals the past input, the two cancel and y comes out
// unchanged; only a mismatch at the join leaves a correction.
void CDoDeNoise::newjoin(double* y, int first, int last, double* a, double* history, double* out) {
  for (int i = first; i <= last; ++i) {
    double e = y[i];
    for (int j = 0; j < 4; ++j)
      if (i - j - 1 >= first) e += a[j] * y[i - j - 1];
    double o = e;
    for (int j = 0; j < 4; ++j) o -= a[j] * history[j];
    for (int j = 3; j > 0; --j) history[j] = history[j - 1];
    history[0] = o;
    out[i] = o;
  }
}

// ---------------------------------------------------------------- frames

void CDoDeNoise::InitialConditions() {
  const int bytes = m_b16Bit ? 2 : 1;
  auto sampleAt = [&](int frame, int c) -> float {
    const size_t idx = static_cast<size_t>(frame) * m_nChannels + c;
    if (m_b16Bit) return reinterpret_cast<const short*>(m_inRaw.data())[idx];
    return static_cast<float>(m_inRaw[idx]) - 128.0f;
  };
  for (auto& ch : m_ch) {
    std::fill(std::begin(ch->o), std::end(ch->o), 0.0);
    std::fill(std::begin(ch->a), std::end(ch->a), 0.0f);
    ch->split = 0.0f;
    ch->lambda = 1.0;
    std::fill(ch->silent.begin(), ch->silent.end(), 1);
    std::fill(ch->sum.begin(), ch->sum.end(), 0.0);
    ch->count = 0;
  }
  // The join continues from the four frames in front of the output.
  if (m_bFileMode && m_nFirstOutPos >= 5) {
    SeekInFile(static_cast<int>(m_nFirstOutPos - 4), 0);
    const int got = ReadUnlocked(m_inRaw.data(), 4);
    for (int c = 0; c < m_nChannels; ++c)
      for (int i = 0; i < got; ++i) m_ch[c]->o[3 - i] = sampleAt(i, c);
  }
  if (m_bFileMode) SeekInFile(static_cast<int>(m_nFirstFramePos), 0);
  m_nReadPos = m_nFirstFramePos;
  const std::int64_t want = std::clamp<std::int64_t>(m_nReadEnd - m_nReadPos, 0, m_O);
  int got = want > 0 ? ReadUnlocked(m_inRaw.data(), static_cast<int>(want)) : 0;
  if (got < want) m_nInputEndPos = std::min(m_nInputEndPos, m_nReadPos + got);
  std::memset(m_inRaw.data() + static_cast<size_t>(got) * m_nChannels * bytes, 0,
              static_cast<size_t>(m_O - got) * m_nChannels * bytes);
  for (int c = 0; c < m_nChannels; ++c) {
    Channel& ch = *m_ch[c];
    for (int i = 0; i < m_O; ++i) {
      const float x = sampleAt(i, c);
      ch.split = (ch.split - x) * m_fSplit + x;
      ch.tail[i] = x - ch.split;
      ch.tailSm[i] = ch.split;
    }
    ch.split = 0.0f;
  }
  m_nReadPos += m_O;
  m_bAccDirty = true;
  if (m_nInputEndPos < kUnbounded)
    m_nOutLimit = std::min(m_nOutLimit, std::max<std::int64_t>(0, m_nInputEndPos - m_nFirstOutPos));
}

int CDoDeNoise::ReadUnlocked(void* data, int frames) {
  IoGap gap(m_pLock);
  return ReadInFile(data, frames);
}

int CDoDeNoise::ReadData() {
  const int N = m_N, O = m_O, H = m_H;
  const int bytes = m_b16Bit ? 2 : 1;
  const int s = Slot(m_nFrame);
  // Once the input has ended nothing more is asked of it: the rest is
  // silence, which flushes the frames still in the engine.
  const std::int64_t want =
      m_nInputEndPos < kUnbounded ? 0 : std::clamp<std::int64_t>(m_nReadEnd - m_nReadPos, 0, H);
  const int got = want > 0 ? ReadUnlocked(m_inRaw.data(), static_cast<int>(want)) : 0;
  if (got < want && m_nInputEndPos == kUnbounded) {
    m_nInputEndPos = m_nReadPos + got;
    m_nOutLimit = std::min(m_nOutLimit, std::max<std::int64_t>(0, m_nInputEndPos - m_nFirstOutPos));
  }
  // What was not read is silence, never the previous block's samples.
  std::memset(m_inRaw.data() + static_cast<size_t>(got) * m_nChannels * bytes, 0,
              static_cast<size_t>(H - got) * m_nChannels * bytes);
  m_nReadPos += H;
  for (int c = 0; c < m_nChannels; ++c) {
    Channel& ch = *m_ch[c];
    float* x = ch.Time(s, N);
    float* xs = ch.TimeSm(s, N);
    std::memcpy(x + 1, ch.tail.data(), O * sizeof(float));
    std::memcpy(xs + 1, ch.tailSm.data(), O * sizeof(float));
    float split = ch.split;
    const float cst = m_fSplit;
    if (m_b16Bit && cst == 1.0f && split == 0.0f) {
      // The split constant of every rate is 1: the smoothed part stays 0
      // and the residual is the signal, without the serial recurrence.
      const short* in = reinterpret_cast<const short*>(m_inRaw.data()) + c;
      for (int i = 0; i < H; ++i) {
        x[O + 1 + i] = in[static_cast<size_t>(i) * m_nChannels];
        xs[O + 1 + i] = 0.0f;
      }
    } else if (m_b16Bit) {
      const short* in = reinterpret_cast<const short*>(m_inRaw.data()) + c;
      for (int i = 0; i < H; ++i) {
        const float v = in[static_cast<size_t>(i) * m_nChannels];
        split = (split - v) * cst + v;
        x[O + 1 + i] = v - split;
        xs[O + 1 + i] = split;
      }
    } else {
      const unsigned char* in = m_inRaw.data() + c;
      for (int i = 0; i < H; ++i) {
        const float v = static_cast<float>(in[static_cast<size_t>(i) * m_nChannels]) - 128.0f;
        split = (split - v) * cst + v;
        x[O + 1 + i] = v - split;
        xs[O + 1 + i] = split;
      }
    }
    ch.split = split;
    std::memcpy(ch.tail.data(), x + H + 1, O * sizeof(float));
    std::memcpy(ch.tailSm.data(), xs + H + 1, O * sizeof(float));
    bool silent = true;
    for (int i = 1; i <= N && silent; ++i) silent = x[i] == 0.0f && xs[i] == 0.0f;
    ch.silent[s] = silent ? 1 : 0;
  }
  return got;
}

void CDoDeNoise::Spectrum(int N, const float* x, int order, float* out) {
  CModelAR& model = *m_pARModel;
  model.Levinson(x, false);  // a failure keeps the previous coefficients
  float* b = m_arBuf.data();
  // The coefficients padded with zeros to N form the impulse response of A(z), so one transform
  // gives A at every bin. The power is then N·errorPower/|A|².
  for (int i = 1; i <= N; ++i) b[i] = i <= order + 1 ? model.a[i] : 0.0f;
  Forward(b);
  const double ns = static_cast<double>(N) * model.errorPower;
  // A zero denominator gives power 0 instead of infinity, and CountPeriod turns that into gain 0.
  auto inv = [ns](double den) { return den > 0.0 ? static_cast<float>(ns / den) : 0.0f; };
  out[1] = inv(static_cast<double>(b[1]) * b[1]);
  for (int k = 2; k <= N / 2; ++k)
    out[k] = inv(static_cast<double>(b[k]) * b[k] + static_cast<double>(b[N - k + 2]) * b[N - k + 2]);
  out[N / 2 + 1] = inv(static_cast<double>(b[N / 2 + 1]) * b[N / 2 + 1]);
}

void CDoDeNoise::CountPeriod() {
  const int N = m_N, B = m_B;
  const int s = Slot(m_nFrame);
  const float arScale = static_cast<float>(3.3333333333333333e-06 / (N * 0.001953125));
  for (int c = 0; c < m_nChannels; ++c) {
    Channel& ch = *m_ch[c];
    const float* x = ch.Time(s, N);
    float* X = ch.Spec(s, N);
    double e = 0.0;
    for (int i = 1; i <= N; ++i) e += static_cast<double>(x[i]) * x[i];
    const double rms = std::sqrt(e / N);
    // With a floor of 500 and a rate of 50, a frame RMS of 1500 gives 1 + 1000·50·0.0001 = 6, so
    // the thresholds of this frame are six times higher.
    ch.lambda = rms < m_dFloor ? 1.0 : 1.0 + (rms - m_dFloor) * m_dRate * 0.0001;
    float* P = m_power.data();
    if (m_bAR) {
      Spectrum(N, x, c_nARRank, P);
      for (int k = 1; k <= B; ++k) P[k] *= arScale;
    }
    // The transform works in place, so it gets a copy: bypass still needs the time samples. It
    // also runs in AR mode, where the model supplies only the power and this spectrum is what gets
    // weighted.
    std::memcpy(X + 1, x + 1, N * sizeof(float));
    Forward(X);
    if (!m_bAR) {
      P[1] = X[1] * X[1];
      // Element k holds the real part of bin k − 1 and element N − k + 2 its imaginary part.
      for (int k = 2; k <= N / 2; ++k) P[k] = X[k] * X[k] + X[N - k + 2] * X[N - k + 2];
      P[B] = X[B] * X[B];
    }
    float* G = ch.Gain(s, B);
    const float* thr = m_threshold[c].data();
    const float lambda = static_cast<float>(ch.lambda);
    for (int k = 1; k <= B; ++k) {
      const float p = P[k];
      const float d = p - thr[k] * lambda;
      // A power of 400 against a threshold of 300 gives √(100/400) = 0.5. At or below the
      // threshold the bin is removed, and the test of p prevents a division by zero.
      G[k] = d > 0.0f && p != 0.0f ? std::sqrt(d / p) : 0.0f;
    }
  }
}

void CDoDeNoise::RecomputeAccumulator(long centre) {
  const int h = m_M / 2;
  // The window is clipped to frames that exist and are still held by the ring.
  const long lo = std::max<long>({centre - h, 1L, m_nFrame - (kRingSlots - 1)});
  const long hi = std::min<long>(centre + h, m_nFrame);
  for (auto& chp : m_ch) {
    Channel& ch = *chp;
    std::fill(ch.sum.begin(), ch.sum.end(), 0.0);
    ch.count = 0;
    for (long j = lo; j <= hi; ++j) {
      const int s = Slot(j);
      if (ch.silent[s]) continue;
      const float* G = ch.Gain(s, m_B);
      for (int k = 1; k <= m_B; ++k) ch.sum[k] += G[k];
      ++ch.count;
    }
  }
  m_bAccDirty = false;
}

void CDoDeNoise::AdvanceAccumulator(long centre) {
  // Only the frame entering at the upper edge is added here; DoDeNoise has already subtracted the
  // one that left.
  const long entering = centre + m_M / 2;
  if (entering < 1 || entering > m_nFrame) return;
  const int s = Slot(entering);
  for (auto& chp : m_ch) {
    Channel& ch = *chp;
    // Silent frames must be skipped in the same way when adding, subtracting and recomputing, or
    // sum and count would drift apart.
    if (ch.silent[s]) continue;
    const float* G = ch.Gain(s, m_B);
    for (int k = 1; k <= m_B; ++k) ch.sum[k] += G[k];
    ++ch.count;
  }
}

void CDoDeNoise::CalculateWeights() {
  // The mean over the counted frames: all-zero frames (the tail of a stream,
  // digital silence) do not pull the gains of their neighbours down.
  for (auto& chp : m_ch) {
    Channel& ch = *chp;
    // The weights contain 1/M, so M/count corrects the divisor: with 10 of 15 frames counted, 1/15
    // becomes 1/10. If no frame counts, the gains are 0.
    const double scale = ch.count > 0 ? static_cast<double>(m_M) / ch.count : 0.0;
    for (int k = 1; k <= m_B; ++k) ch.acc[k] = static_cast<float>(ch.sum[k] * m_weight[k] * scale);
  }
}

void CDoDeNoise::WeightingAndInvFFT(long slot) {
  const int N = m_N, B = m_B;
  for (auto& chp : m_ch) {
    Channel& ch = *chp;
    const float* X = ch.Spec(static_cast<int>(slot), N);
    const float* acc = ch.acc.data();
    if (m_rules.fastAttack) {
      // P > 10·T·λ is D/P > 0.9: there the frame's own gain (with the
      // carving weight) stands, where it is above the average.
      const float* G = ch.Gain(static_cast<int>(slot), B);
      const float M = static_cast<float>(m_M);
      float* a = m_applied.data();
      for (int k = 1; k <= B; ++k) {
        const float own = G[k] * G[k] > 0.9f ? G[k] * m_weight[k] * M : 0.0f;
        a[k] = std::max(acc[k], own);
      }
      acc = a;
    }
    float* Y = ch.y.data();
    Y[1] = X[1] * acc[1];
    for (int k = 2; k <= N / 2; ++k) {
      Y[k] = X[k] * acc[k];
      Y[N - k + 2] = X[N - k + 2] * acc[k];
    }
    Y[B] = X[B] * acc[B];
    Inverse(Y);
  }
}

// Removes the step between two separately processed frames by passing y through A(z) and then
// 1/A(z) with the previous outputs as state. With a₁ = −0.5 alone, a steady y of 80 after an
// output of 100 gives 90, 85 and 82.5: the step halves with each sample.
void CDoDeNoise::join(CModelAR* model, int first) {
  const int O2 = m_O / 2;
  const int from = first ? m_nFirstElement : O2 + 1;
  const int to = m_nJoinTo;
  for (auto& chp : m_ch) {
    Channel& ch = *chp;
    const float* y = ch.y.data();
    // The model is fitted to the H samples from element O/2 + 1. If the fit fails, the
    // coefficients of the previous frame stay in use.
    if (model->Levinson(y + O2, true)) std::copy(model->a, model->a + 4, ch.a);
    const double a1 = ch.a[0], a2 = ch.a[1], a3 = ch.a[2], a4 = ch.a[3];
    double o1 = ch.o[0], o2 = ch.o[1], o3 = ch.o[2], o4 = ch.o[3];
    float* out = ch.out.data();
    double* e = m_joinError.data();
    // The moving-average part first: independent per sample. The first four
    // samples of a segment that starts at element 1 have no in-frame past.
    for (int i = from; i <= to; ++i)
      e[i] = i > 4 ? y[i] + a1 * y[i - 1] + a2 * y[i - 2] + a3 * y[i - 3] + a4 * y[i - 4] : 0.0;
    // Then the all-pole part, the newest output last so that each sample
    // waits on one product and one subtraction only.
    for (int i = from; i <= to; ++i) {
      const double o = (e[i] - a4 * o4 - a3 * o3 - a2 * o2) - a1 * o1;
      o4 = o3;
      o3 = o2;
      o2 = o1;
      o1 = o;
      out[i] = static_cast<float>(o);
    }
    // Carries the last four outputs into the next frame, where the join continues from them.
    ch.o[0] = o1;
    ch.o[1] = o2;
    ch.o[2] = o3;
    ch.o[3] = o4;
  }
}

int CDoDeNoise::WriteOutBuff(long slot, long from, long to, int /*first*/) {
  const int N = m_N;
  std::int64_t n = to - from + 1;
  // Cuts the last block so that silence read after the end of the input is not written.
  n = std::min<std::int64_t>(n, m_nOutLimit - m_nWritten);
  if (n <= 0) return 0;
  const int channels = m_nChannels;
  for (int c = 0; c < channels; ++c) {
    Channel& ch = *m_ch[c];
    const float* sm = ch.TimeSm(static_cast<int>(slot), N);
    const float* o = ch.out.data();
    if (m_b16Bit) {
      short* dst = reinterpret_cast<short*>(m_outRaw.data()) + c;
      for (std::int64_t i = 0; i < n; ++i) {
        // The sum can exceed the 16-bit range, and clamping has to come before the conversion:
        // 40000 becomes 32767 instead of wrapping. The cast drops the fraction.
        const float v = std::clamp(sm[from + i] + o[from + i], -32768.0f, 32767.0f);
        dst[i * channels] = static_cast<short>(static_cast<int>(v));
      }
    } else {
      unsigned char* dst = m_outRaw.data() + c;
      for (std::int64_t i = 0; i < n; ++i) {
        const float v = std::clamp(sm[from + i] + o[from + i], -128.0f, 127.0f) + 128.0f;
        dst[i * channels] = static_cast<unsigned char>(static_cast<int>(v));
      }
    }
  }
  return static_cast<int>(n);
}

bool CDoDeNoise::WriteBlock(int frames) {
  if (frames <= 0) return !m_bStop;
  int w;
  {
    IoGap gap(m_pLock);
    w = WriteOutFile(m_outRaw.data(), frames);
  }
  if (w <= 0) {
    ShowMessageBox(IDS_HOST_WRITE_FAILED, -1);
    m_bWriteFailed = true;
    m_bStop = true;
    return false;
  }
  m_nWritten += w;
  if (m_nWritten >= m_nOutLimit) m_bStop = true;
  return !m_bStop;
}

bool CDoDeNoise::OutputFrame(long frame, int from, int to) {
  if (m_bStop) return false;
  const int s = Slot(frame);
  const bool first = m_bFirstPending;
  // The first output may start earlier than the usual O/2 + 1, because no previous frame has
  // supplied those samples.
  if (first) from = m_nFirstElement;
  m_nJoinTo = to;
  if (m_bByPass) {
    // The frame's own input, aligned as the processed output would be, so
    // switching bypass keeps the stream continuous.
    for (auto& chp : m_ch) {
      Channel& ch = *chp;
      const float* x = ch.Time(s, m_N);
      std::copy(x + from, x + to + 1, ch.out.data() + from);
      // Keeps the join history in step with what was written, so processing can resume after
      // bypass without a jump.
      for (int j = 0; j < 4; ++j) ch.o[j] = to - j >= 1 ? x[to - j] : 0.0;
    }
  } else {
    WeightingAndInvFFT(s);
    join(&m_joinModel, first ? 1 : 0);
  }
  m_bFirstPending = false;
  return WriteBlock(WriteOutBuff(s, from, to, first ? 1 : 0));
}

// Reads one frame beyond the plan and writes it through to element N, as no later frame will
// supply its last O/2 samples. The weights are those of the last frame before it. In the example
// of 260 frames, 99904 samples have been written by then, and the write limit keeps 96 of this
// segment.
void CDoDeNoise::LastPossiblyIncompleteSegment() {
  if (m_bStop) return;
  ++m_nFrame;
  ReadData();
  CountPeriod();
  OutputFrame(m_nFrame, m_O / 2 + 1, m_N);
}

int CDoDeNoise::DoDeNoise(float& ratio) {
  ratio = 0.0f;
  if (!m_bInitialised) return 0;
  const auto started = std::chrono::steady_clock::now();
  const int O2 = m_O / 2;
  const long kStart = 2 * kCentreLag + 1;
  bool interrupted = false;
  auto finishRun = [&] {
    m_joinModel.EndCModelAR();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ratio = m_nWritten > 0 ? static_cast<float>(secs * m_nRate / static_cast<double>(m_nWritten)) : 0.0f;
  };
  if (Tapered()) {
    try {
      RunTapered(interrupted);
    } catch (...) {
      finishRun();
      throw;
    }
    finishRun();
    if (m_bFileMode) Finish(interrupted, ratio);
    return m_bWriteFailed ? 0 : 1;
  }
  try {
    m_joinModel.IniCModelAR(0, 4, m_H, 0);
    {
      FrameLock lock(m_pLock);
      InitialConditions();
    }
    bool running = false;
    long lastOut = 0;
    for (long f = 1; !m_bStop; ++f) {
      if (m_nTotal > 0 && f > m_nTotal) break;
      // Everything read has been written (an empty input writes nothing).
      if (m_nWritten >= m_nOutLimit) break;
      FrameLock lock(m_pLock);
      m_nFrame = f;
      const int h = m_M / 2;
      const bool incremental = running && !m_bAccDirty && f % 100 != 0;
      if (incremental) {
        // The frame leaving the window goes before its slot is reused.
        const long leaving = f - kCentreLag - 1 - h;
        if (leaving >= 1) {
          const int s = Slot(leaving);
          for (auto& chp : m_ch) {
            Channel& ch = *chp;
            if (ch.silent[s]) continue;
            const float* G = ch.Gain(s, m_B);
            for (int k = 1; k <= m_B; ++k) ch.sum[k] -= G[k];
            --ch.count;
          }
        }
      }
      ReadData();
      CountPeriod();
      m_nFramesDone = f;
      if (!running) {
        if (f == kStart || f == m_nTotal) {
          // Start-up: one accumulator for every frame up to the centre.
          const long centre = std::min<long>(kCentreLag + 1, f);
          RecomputeAccumulator(centre);
          CalculateWeights();
          for (long j = m_nLeft + 1; j <= centre; ++j)
            if (!OutputFrame(j, O2 + 1, O2 + m_H)) break;
          lastOut = std::max<long>(centre, m_nLeft);
          running = true;
        }
      } else {
        const long centre = f - kCentreLag;
        // A change during the read (the smoothing length) asks for a rebuild.
        if (incremental && !m_bAccDirty)
          AdvanceAccumulator(centre);
        else
          RecomputeAccumulator(centre);
        CalculateWeights();
        OutputFrame(centre, O2 + 1, O2 + m_H);
        lastOut = centre;
      }
      if (m_nTotal > 0 && f == m_nTotal) {
        for (long j = lastOut + 1; j <= f && !m_bStop; ++j) OutputFrame(j, O2 + 1, O2 + m_H);
        LastPossiblyIncompleteSegment();
      }
      if (m_bFileMode && m_pParams->pfnProgress != nullptr && m_nTotal > 0 &&
          m_pParams->pfnProgress(static_cast<double>(f) / m_nTotal) != 0) {
        interrupted = true;
        break;
      }
    }
  } catch (...) {
    finishRun();
    throw;
  }
  finishRun();
  if (m_bFileMode) {
    if (m_nTotal > 0 && m_nFramesDone < m_nTotal) interrupted = true;
    Finish(interrupted, ratio);
  }
  return m_bWriteFailed ? 0 : 1;
}

void CDoDeNoise::Finish(bool interrupted, float ratio) {
  DeNoiseStruct& s = *m_pParams;
  CWaveFile* out = m_pOutputFile;
  if (out != nullptr) {
    // The length is read while the file is still open.
    if (s.bOpenExisting) s.nOutputLength = out->GetDataLength();
    if (s.bOpenExisting || !s.bKeepOutputOpen) out->Close();
  }
  if (!s.bOpenExisting && !s.bInPlaceSelection && ExtraShowMsgCondition()) {
    // Recovers the elapsed seconds from the ratio; 125 seconds are shown as 2 min. 5 sec.
    const double secs = ratio * static_cast<double>(m_nWritten) / (m_nRate > 0 ? m_nRate : 1);
    const int whole = static_cast<int>(secs);
    CString text;
    text.Format(
        "%s Processing time for %d samples = %d min.  %d sec.\rProcessing time / play time ratio = %4.1f.",
        interrupted ? "Processing interrupted by user." : "Processing completed succesfully.",
        static_cast<int>(m_nWritten), whole / 60, whole % 60, static_cast<double>(ratio));
    ShowMessageBox(text, MB_ICONINFORMATION);
  }
}

// ---------------------------------------------------------------- log-spectral rule


namespace {

// e^x in single precision, |relative error| < 2·10⁻⁷ for x in [−87, 87]
// (clamped outside): 2^n by the exponent bits, 2^f by its Taylor series on
// |f| ≤ 1/2. Plain arithmetic, so loops over bins vectorise.
inline float ExpF(float x0) {
  const float x1 = x0 < -87.0f ? -87.0f : x0;
  const float x = (x1 > 87.0f ? 87.0f : x1) * 1.44269504f;
  const float n = (x + 12582912.0f) - 12582912.0f;  // round to nearest
  const float t = (x - n) * 0.693147181f;
  const float p =
      1.0f + t * (1.0f + t * (0.5f + t * (1.0f / 6 + t * (1.0f / 24 + t * (1.0f / 120 + t * (1.0f / 720))))));
  const std::int32_t bits = (static_cast<std::int32_t>(n) + 127) << 23;
  return p * std::bit_cast<float>(bits);
}

// ln x for x > 0 (|error| < 10⁻⁷ for normal x): the exponent from the bits,
// the mantissa m in [√½, √2) by 2 atanh((m − 1)/(m + 1)) to the ninth
// power. Plain arithmetic, so loops over bins vectorise.
inline float LogF(float x) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(x);
  const std::int32_t e0 = ((bits >> 23) & 0xff) - 127;
  const float m0 = std::bit_cast<float>((bits & 0x007fffff) | 0x3f800000);  // [1, 2)
  const bool high = m0 > 1.41421356f;
  const float m = high ? 0.5f * m0 : m0;
  const float e = static_cast<float>(high ? e0 + 1 : e0);
  const float s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
  const float series =
      2.0f * s * (1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9)))));
  return e * 0.693147181f + series;
}

// 1/√x for x > 0: the bit estimate and three Newton steps (full precision).
inline float RsqrtF(float x) {
  float y = std::bit_cast<float>(0x5f375a86 - (std::bit_cast<std::int32_t>(x) >> 1));
  for (int i = 0; i < 3; ++i) y *= 1.5f - 0.5f * x * y * y;
  return y;
}

// e^t for |t| ≤ 0.3 by its Taylor series (|relative error| < 4·10⁻⁸).
inline float ExpSmall(float t) {
  return 1.0f + t * (1.0f + t * (0.5f + t * (1.0f / 6 + t * (1.0f / 24 + t * (1.0f / 120 + t * (1.0f / 720))))));
}

// exp(E₁(v)/2), E₁ the exponential integral, from the rational forms of
// Abramowitz and Stegun (5.1.53 below 1, |ε| < 2·10⁻⁷; 5.1.56 above,
// |ε| < 2·10⁻⁸); beyond v = 40 E₁ is below 10⁻¹⁸. Below 1, E₁ = −ln v + p(v)
// with p in [−0.58, 0.22]; above, E₁ ≤ 0.22: both halves take the short
// series. Both forms are computed and one chosen, without branches.
inline float ExpHalfE1(float v) {
  const float v0 = v < 1e-30f ? 1e-30f : v;
  const float vs = v0 > 1.0f ? 1.0f : v0;
  const float p =
      -0.57721566f + vs * (0.99999193f + vs * (-0.24991055f + vs * (0.05519968f + vs * (-0.00976004f + vs * 0.00107857f))));
  const float small = ExpSmall(0.5f * p) * RsqrtF(vs);
  const float v1 = v < 1.0f ? 1.0f : v;
  const float vl = v1 > 40.0f ? 40.0f : v1;
  const float num = (((vl + 8.5733287401f) * vl + 18.0590169730f) * vl + 8.6347608925f) * vl + 0.2677737343f;
  const float den = (((vl + 9.5733223454f) * vl + 25.6329561486f) * vl + 21.0996530827f) * vl + 3.9584969228f;
  const float large = ExpSmall(0.5f * ExpF(-vl) / vl * (num / den));
  return v < 1.0f ? small : large;
}

// The log-spectral rule's steps over the B bins of one frame, as functions
// so that the compiler sees the arrays as distinct (and vectorises), each
// also built for AVX2 and AVX-512 and chosen when the library loads. The
// layer is built without contracting products and sums into FMAs, so every
// build rounds alike and gives the same output bit for bit. Not under
// ThreadSanitizer, whose runtime is not ready when the resolvers run.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZARNSP_NO_BIN_CLONES
#endif
#endif
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(ZARNSP_NO_BIN_CLONES)
#define ZARNSP_BIN_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ZARNSP_BIN_CLONES
#endif

struct SnrRule {
  float alpha, alphaS;  // weights of the previous estimate: the gain's, the presence estimate's
  float invGainNoise;   // 1 / the gain's noise scale
  float xiMin;
};

// γ = |X|²/λ and both a-priori SNRs ξ from the previous |Ŝ|² and γ, with
// ξ/(1 + ξ) and ξγ/(1 + ξ) for the gains; λ = thr·scale. A bin
// without noise (λ = 0) gets ξγ = ∞, that is a gain of 1 and a certain
// presence by the likelihood, while its presence estimate stays at the
// floor, so that its neighbours' averages do not take it for signal.
// Divisions without conditions; such a bin is set apart by the selections
// at the end.
ZARNSP_BIN_CLONES void SnrEstimates(int B, const SnrRule& rule, const float* __restrict P,
                                    const float* __restrict thr, float scale, const float* __restrict prev,
                                    const float* __restrict prevS, float* __restrict GA, float* __restrict R,
                                    float* __restrict V, float* __restrict RS, float* __restrict VS,
                                    float* __restrict XS) {
  const float alpha = rule.alpha, alphaS = rule.alphaS, invG = rule.invGainNoise, xiMin = rule.xiMin;
  for (int k = 0; k < B; ++k) {
    const float noise = thr[k] * scale;
    const float inv = 1.0f / (noise > 1e-30f ? noise : 1e-30f);
    const float gamma = P[k] * inv;
    const float gammaG = gamma * invG;
    const float d = gammaG - 1.0f;
    const float xd = alpha * prev[k] * inv * invG + (1.0f - alpha) * (d > 0.0f ? d : 0.0f);
    const float xi = xd > xiMin ? xd : xiMin;
    const float r = xi / (1.0f + xi);
    const float ds = gamma - 1.0f;
    const float xsd = alphaS * prevS[k] * inv + (1.0f - alphaS) * (ds > 0.0f ? ds : 0.0f);
    const float xs = xsd > xiMin ? xsd : xiMin;
    const float rs = xs / (1.0f + xs);
    GA[k] = noise > 0.0f ? gamma : 0.0f;
    R[k] = noise > 0.0f ? r : 1.0f;
    V[k] = noise > 0.0f ? r * gammaG : 1e30f;
    RS[k] = noise > 0.0f ? rs : 1.0f;
    VS[k] = noise > 0.0f ? rs * gamma : 1e30f;
    XS[k] = noise > 0.0f ? xs : xiMin;
  }
}

// The log-spectral-amplitude gains r·exp(E₁(v)/2): the gain's within
// [gMin, 1] into G, and both estimates' |Ŝ|² for the next frame.
ZARNSP_BIN_CLONES void LsaGains(int B, float gMin, const float* __restrict P, const float* __restrict R,
                                const float* __restrict V, const float* __restrict RS,
                                const float* __restrict VS, float* __restrict G, float* __restrict prev,
                                float* __restrict prevS) {
  for (int k = 0; k < B; ++k) {
    const float g0 = R[k] * ExpHalfE1(V[k]);
    const float g1 = g0 < gMin ? gMin : g0;
    const float g = g1 > 1.0f ? 1.0f : g1;
    const float s0 = RS[k] * ExpHalfE1(VS[k]);
    const float s = s0 > 1.0f ? 1.0f : s0;
    G[k] = g;
    prev[k] = g * g * P[k];
    prevS[k] = s * s * P[k];
  }
}

// out[k] = norm[k] Σᵢ h[i + w] z[k + i], i = −w … w; z has w readable
// (zero) values before and after its B.
ZARNSP_BIN_CLONES void WeightedAverage(int B, const float* __restrict h, int w, const float* __restrict norm,
                                       const float* __restrict z, float* __restrict out) {
  for (int k = 0; k < B; ++k) out[k] = 0.0f;
  for (int i = -w; i <= w; ++i) {
    const float hi = h[i + w];
    const float* __restrict zi = z + i;
    for (int k = 0; k < B; ++k) out[k] += hi * zi[k];
  }
  for (int k = 0; k < B; ++k) out[k] *= norm[k];
}

// Presence of signal from ζ averaged locally and globally: none below
// −10 dB, certain above −5 dB, linear in dB between; where there is none,
// the likelihood of signal given this frame's ξ and γ still counts, against
// prior odds of 1 to 99. The gain G^p · gMin^(1 − p), times the carving
// weight and its scale, multiplies the packed spectrum b; p goes to
// presence.
ZARNSP_BIN_CLONES void PresenceGains(int B, float gMin, const float* __restrict local,
                                     const float* __restrict global, const float* __restrict XS,
                                     const float* __restrict VS, const float* __restrict G,
                                     const float* __restrict weight, float weightScale, float* __restrict b,
                                     float* __restrict presence) {
  const float logZetaMin = -2.30258509f, invSpan = 1.0f / 1.15129255f;  // ln 0.1; ln(10^−0.5) − ln 0.1
  constexpr float kAbsenceMax = 0.99f;
  const float logGMin = LogF(gMin);
  for (int k = 0; k < B; ++k) {
    const float l0 = (LogF(local[k]) - logZetaMin) * invSpan;
    const float g0 = (LogF(global[k]) - logZetaMin) * invSpan;
    const float pl = l0 < 0.0f ? 0.0f : (l0 > 1.0f ? 1.0f : l0);
    const float pg = g0 < 0.0f ? 0.0f : (g0 > 1.0f ? 1.0f : g0);
    const float q0 = 1.0f - pl * pg;
    const float q = q0 < kAbsenceMax ? q0 : kAbsenceMax;
    const float p = 1.0f / (1.0f + q / (1.0f - q) * (1.0f + XS[k]) * ExpF(-VS[k]));
    presence[k] = p;
    const float g = gMin * ExpF(p * (LogF(G[k]) - logGMin)) * (weight[k] * weightScale);
    b[2 * k] *= g;
    b[2 * k + 1] *= g;
  }
}

}  // namespace

bool CDoDeNoise::PlanTapered(std::int64_t T, std::int64_t S, std::int64_t E) {
  // Context on each side: the estimate needs a few frames to settle, and the
  // frames that reach into the selection need their full length.
  const std::int64_t context = 4 * static_cast<std::int64_t>(m_N);
  m_nFirstFramePos = std::max<std::int64_t>(0, S - context);
  m_nFirstOutPos = S;
  m_nOutLimit = std::max<std::int64_t>(0, E - S + 1);
  m_nReadEnd = std::min<std::int64_t>(T, E + 1 + context);
  const std::int64_t first = m_nFirstFramePos + m_H - m_N;  // where frame 1 starts
  m_nTotal = static_cast<long>(std::max<std::int64_t>(0, E - first) / m_H + 1);
  m_nLeft = static_cast<int>((S - m_nFirstFramePos) / m_H);
  m_nRight = static_cast<int>(std::max<std::int64_t>(0, m_nReadEnd - E - 1) / m_H);
  m_nSel = static_cast<int>(std::max<long>(0, m_nTotal - m_nLeft));
  m_nFirstElement = 1;
  if (m_pParams->bInPlaceSelection) m_pOutputFile->Seek(static_cast<int>(S), 0);
  return true;
}

void CDoDeNoise::TaperedFrame(int channels) {
  Transforms& tf = *m_pFft;
  TaperState& t = *m_pTapered;
  const int N = m_N, B = m_B;
  SnrRule rule;
  rule.alpha = static_cast<float>(m_rules.alpha);
  rule.alphaS = static_cast<float>(m_rules.presenceAlpha);
  rule.invGainNoise = static_cast<float>(1.0 / m_rules.gainNoise);
  rule.xiMin = static_cast<float>(std::pow(10.0, m_rules.floorDb / 10.0));
  const float gMin = static_cast<float>(std::pow(10.0, m_rules.floorDb / 20.0));
  constexpr float kZetaWeight = 0.2f;  // weight of the new frame in ζ
  // The noise level: weight of the new frame, the largest factor (+6 dB),
  // and the share of the bins that must be without signal for a frame to
  // say more than "the threshold".
  constexpr double kLevelWeight = 0.05, kLevelMax = 4.0, kLevelShare = 0.1;
  // The thresholds are on the scale of an unwindowed frame (N per unit of
  // noise power); the tapered frame sees Σw² of it.
  const double thrScale = t.energy / N;
  const float olaScale = static_cast<float>(1.0 / N * (2.0 * m_H / N));  // 1/N of the inverse; Σ w² over hops = N/(2H)
  float* zeta0 = t.zetaPad.data() + TaperState::kGlobal;
  for (int c = 0; c < channels; ++c) {
    const float* x = t.frame[c].data();
    Channel& ch = *m_ch[c];
    ch.lambda = 1.0;
    if (m_dRate != 0.0) {
      double e = 0.0;
      for (int i = 0; i < N; ++i) e += static_cast<double>(x[i]) * x[i];
      const double rms = std::sqrt(e / N);
      ch.lambda = rms < m_dFloor ? 1.0 : 1.0 + (rms - m_dFloor) * m_dRate * 0.0001;
    }
    float* tm = tf.time.get();
    for (int i = 0; i < N; ++i) tm[i] = x[i] * m_taper[i];
    tf.forward.Execute();
    float* b = tf.bins.get();
    float* P = t.power.data();
    for (int k = 0; k < B; ++k) P[k] = b[2 * k] * b[2 * k] + b[2 * k + 1] * b[2 * k + 1];
    // The gain's estimate follows the signal quickly, against a noise scaled
    // by gainNoise; the presence estimate, slower and against the threshold
    // itself, decides where there is signal at all, through ζ: its ξ
    // averaged over frames, then over neighbouring bins.
    SnrEstimates(B, rule, P, m_threshold[c].data() + 1, static_cast<float>(thrScale * ch.lambda * t.level[c]),
                 t.prev[c].data(), t.prevS[c].data(), t.gamma.data(), t.ratio.data(), t.v.data(),
                 t.ratioS.data(), t.vS.data(), t.xiS.data());
    LsaGains(B, gMin, P, t.ratio.data(), t.v.data(), t.ratioS.data(), t.vS.data(), t.gain.data(),
             t.prev[c].data(), t.prevS[c].data());
    float* zeta = t.zeta[c].data();
    const float* xs = t.xiS.data();
    for (int k = 0; k < B; ++k) {
      zeta[k] += kZetaWeight * (xs[k] - zeta[k]);
      zeta0[k] = zeta[k];
    }
    WeightedAverage(B, t.wLocal.data(), TaperState::kLocal, t.normLocal.data(), zeta0, t.local.data());
    WeightedAverage(B, t.wGlobal.data(), TaperState::kGlobal, t.normGlobal.data(), zeta0, t.global.data());
    // The carving weights are c(k)^p / M, for the smoothed rule's average.
    PresenceGains(B, gMin, t.local.data(), t.global.data(), xs, t.vS.data(), t.gain.data(),
                  m_weight.data() + 1, static_cast<float>(m_M), b, t.presence.data());
    // A threshold a little below the hiss (a profile of a quieter stretch,
    // a level that drifted) leaves bins hovering between signal and none,
    // whose gain jumps between the floor and G: the worst musical noise. The
    // mean γ of the bins without signal, weighted by 1 − p, says how far the
    // noise is above the threshold; the level follows it upward only (noise
    // below the threshold is already held at the floor), and goes back
    // towards the threshold in frames with too few such bins to say, so it
    // never rests on an old value. Weak signal read as none lifts it by 0.5
    // to 1.5 dB in music.
    double absent = 0.0, weighted = 0.0;
    for (int k = 0; k < B; ++k) {
      const double w = 1.0 - t.presence[k];
      absent += w;
      weighted += w * t.gamma[k];
    }
    const double seen = absent > kLevelShare * B ? t.level[c] * weighted / absent : 1.0;
    t.level[c] = std::clamp(t.level[c] + kLevelWeight * (seen - t.level[c]), 1.0, kLevelMax);
    tf.inverse.Execute();
    float* sum = t.sum[c].data();
    for (int i = 0; i < N; ++i) sum[i] += tm[i] * m_taper[i] * olaScale;
  }
}

void CDoDeNoise::RunTapered(bool& interrupted) {
  const int N = m_N, H = m_H, channels = m_nChannels;
  const int bytes = m_b16Bit ? 2 : 1;
  TaperState& t = *m_pTapered;
  {
    FrameLock lock(m_pLock);
    if (m_bFileMode) SeekInFile(static_cast<int>(m_nFirstFramePos), 0);
    m_nReadPos = m_nFirstFramePos;
    for (int c = 0; c < channels; ++c) {
      std::fill(t.frame[c].begin(), t.frame[c].end(), 0.0f);
      std::fill(t.sum[c].begin(), t.sum[c].end(), 0.0f);
      std::fill(t.prev[c].begin(), t.prev[c].end(), 0.0f);
      std::fill(t.prevS[c].begin(), t.prevS[c].end(), 0.0f);
      std::fill(t.zeta[c].begin(), t.zeta[c].end(), 0.0f);
      t.level[c] = 1.0;
    }
    t.framePos = m_nFirstFramePos - N;
  }
  for (long f = 1; !m_bStop; ++f) {
    if (m_nWritten >= m_nOutLimit) break;
    FrameLock lock(m_pLock);
    m_nFrame = f;
    const std::int64_t want =
        m_nInputEndPos < kUnbounded ? 0 : std::clamp<std::int64_t>(m_nReadEnd - m_nReadPos, 0, H);
    const int got = want > 0 ? ReadUnlocked(m_inRaw.data(), static_cast<int>(want)) : 0;
    if (got < want && m_nInputEndPos == kUnbounded) {
      m_nInputEndPos = m_nReadPos + got;
      m_nOutLimit = std::min(m_nOutLimit, std::max<std::int64_t>(0, m_nInputEndPos - m_nFirstOutPos));
    }
    std::memset(m_inRaw.data() + static_cast<size_t>(got) * channels * bytes, 0,
                static_cast<size_t>(H - got) * channels * bytes);
    m_nReadPos += H;
    t.framePos += H;
    for (int c = 0; c < channels; ++c) {
      float* x = t.frame[c].data();
      std::memmove(x, x + H, sizeof(float) * (N - H));
      float* in = x + N - H;
      if (m_b16Bit) {
        const short* raw = reinterpret_cast<const short*>(m_inRaw.data()) + c;
        for (int i = 0; i < H; ++i) in[i] = raw[static_cast<size_t>(i) * channels];
      } else {
        const unsigned char* raw = m_inRaw.data() + c;
        for (int i = 0; i < H; ++i) in[i] = static_cast<float>(raw[static_cast<size_t>(i) * channels]) - 128.0f;
      }
    }
    if (!m_bByPass) TaperedFrame(channels);
    // The first H samples of the sum are complete: those inside the output
    // (from the next one owed) are written.
    const std::int64_t next = m_nFirstOutPos + m_nWritten;
    const std::int64_t from = std::max(t.framePos, next);
    const std::int64_t to = std::min(t.framePos + H, m_nFirstOutPos + m_nOutLimit);
    const int n = static_cast<int>(std::max<std::int64_t>(0, to - from));
    const int skip = static_cast<int>(from - t.framePos);
    for (int c = 0; c < channels; ++c) {
      // Bypassed, the input itself, at the same place in the stream.
      const float* src = (m_bByPass ? t.frame[c].data() : t.sum[c].data()) + skip;
      if (m_b16Bit) {
        short* dst = reinterpret_cast<short*>(m_outRaw.data()) + c;
        for (int i = 0; i < n; ++i) {
          const float v = std::clamp(src[i], -32768.0f, 32767.0f);
          dst[static_cast<size_t>(i) * channels] = static_cast<short>(std::lrint(v));
        }
      } else {
        unsigned char* dst = m_outRaw.data() + c;
        for (int i = 0; i < n; ++i) {
          const float v = std::clamp(src[i], -128.0f, 127.0f) + 128.0f;
          dst[static_cast<size_t>(i) * channels] = static_cast<unsigned char>(std::lrint(v));
        }
      }
      float* sum = t.sum[c].data();
      std::memmove(sum, sum + H, sizeof(float) * (N - H));
      std::fill(sum + N - H, sum + N, 0.0f);
    }
    m_nFramesDone = f;
    if (n > 0 && !WriteBlock(n)) break;
    if (m_bFileMode && m_pParams->pfnProgress != nullptr && m_nTotal > 0 &&
        m_pParams->pfnProgress(static_cast<double>(f) / m_nTotal) != 0) {
      interrupted = m_nWritten < m_nOutLimit;
      break;
    }
  }
  if (m_bFileMode && !interrupted && !m_bWriteFailed) m_nFramesDone = std::max<std::int64_t>(m_nFramesDone, m_nTotal);
}

// ---------------------------------------------------------------- profile

void CProfileDoDeNoise::GetNoise() {
  const int B = GetFrameLength() / 2 + 1;
  const bool usable = m_pProfile && m_pProfile->Mismatch(GetRate(), GetFrameLength(), GetChannels()).empty();
  // Profiles are on the 16-bit scale; 8-bit samples are 256 times smaller.
  const double scale = GetFrameLength() * (Is16Bit() ? 1.0 : 1.0 / 65536.0);
  for (int c = 0; c < GetChannels(); ++c) {
    m_threshold[c].assign(B + 1, 0.0f);
    if (!usable) continue;
    const std::vector<double>& p = m_pProfile->For(c);
    for (int k = 0; k < B; ++k) m_threshold[c][k + 1] = static_cast<float>(p[k] * scale);
  }
}
