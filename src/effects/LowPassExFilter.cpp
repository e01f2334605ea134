#include "effects/LowPassExFilter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "effects/CpuClones.h"
#include "platform/wavefile/WaveFile.h"

namespace {

constexpr double kPiSingle = 3.1415927f;  // single-precision π, as the taps are designed with
constexpr int kLongTaps = 2001, kLongCentre = 1000, kLongChunk = 6195;
constexpr int kShortTaps = 201, kShortCentre = 100, kShortChunk = 8192 - 200;
constexpr int kFifoMinimum = 65536, kFifoStep = 16384;  // bytes
const short kZeros[CLowPassExFilter::kMaxCentre] = {};

tWAVEFORMATEX DefaultFormat() { return PcmFormat(44100, 1, 16); }

// One pair of 8192-point plans for every filter of the process, made by the
// first filter (under the planner lock) on scratch of their own and run on
// each filter's arrays, which fftwf_malloc aligns alike; never destroyed.
// Filters made later, perhaps during a run, plan nothing.
struct BandPlans {
  FftwRealPlan forward;
  FftwRealPlan inverse;
};

const BandPlans& SharedPlans() {
  static const BandPlans* plans = [] {
    auto* p = new BandPlans;
    FftwFloats time = MakeFftwFloats(CLowPassExFilter::kFFTLength);
    FftwFloats bins = MakeFftwFloats(CLowPassExFilter::kFFTLength + 2);
    if (!time || !bins) return p;
    p->forward = FftwRealPlan::Forward(CLowPassExFilter::kFFTLength, time.get(), bins.get());
    p->inverse = FftwRealPlan::Inverse(CLowPassExFilter::kFFTLength, bins.get(), time.get());
    return p;
  }();
  return *plans;
}

inline short ClampToShort(int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); }

// The two channels' filters as band-pass from low to high (high ≤ 0: to
// fs/2), or as the widening pair of amount s; each then designs its taps.
void SetBandPass(CLowPassExFilter& left, CLowPassExFilter& right, float low, float high) {
  for (CLowPassExFilter* filter : {&left, &right}) {
    filter->m_nType = 1;
    filter->m_fFreq1 = low;
    filter->m_fFreq2 = high > 0.0f ? high : static_cast<float>(filter->m_nSampleRate) / 2.0f;
    filter->Init();
  }
}

void SetWidening(CLowPassExFilter& left, CLowPassExFilter& right, double s) {
  left.m_nType = 2;
  right.m_nType = 3;
  for (CLowPassExFilter* filter : {&left, &right}) {
    filter->m_dEnhance = s;
    filter->Init();
  }
}

// sin(m·w·π)/(m·π), the ideal low-pass of edge w (in units of fs/2) at tap m.
inline double Sinc(int m, double w) { return m == 0 ? w : std::sin(m * w * kPiSingle) / (m * kPiSingle); }

}  // namespace

CLowPassExFilter::CLowPassExFilter() : CLowPassExFilter(DefaultFormat()) {}

CLowPassExFilter::CLowPassExFilter(const tWAVEFORMATEX& format)
    : m_header(format),
      m_nType(0),
      m_bLowPass(1),
      m_nSampleRate(44100),
      m_fFreq1(m_params.fFreq1),
      m_fFreq2(m_params.fFreq2),
      m_dEnhance(0.0),
      m_nFFTLength(kFFTLength),
      m_nFFTOrder(kFFTOrder),
      m_nTaps(kLongTaps),
      m_nCentre(kLongCentre),
      m_nChunk(kLongChunk),
      m_time(MakeFftwFloats(kFFTLength)),
      m_bins(MakeFftwFloats(kFFTLength + 2)),
      m_response(MakeFftwFloats(kFFTLength + 2)),
      m_tail(kFFTLength, 0.0f),
      m_filtered(kFFTLength, 0.0f),
      m_fifo(kFifoMinimum, kFifoStep),
      m_nSkip(0),
      m_bFirstCall(true) {
  m_chunks.reserve(2);
  if (!m_time || !m_bins || !m_response) throw std::bad_alloc();
  const BandPlans& plans = SharedPlans();
  if (!plans.forward || !plans.inverse) throw std::bad_alloc();
  m_forward = &plans.forward;
  m_inverse = &plans.inverse;
  SetFormat(format);
  // The taps are designed at the first Init, made by the owner's settings
  // (SetFreq and the like) or by the first block processed: an owner that
  // sets its cutoff straight away designs once.
  Restart();
  m_bFirstCall = true;
}

CLowPassExFilter::~CLowPassExFilter() = default;

void CLowPassExFilter::SetFormat(const tWAVEFORMATEX& format) {
  m_header = WAVEHEADERSTRUCT(format);
  m_nSampleRate = format.nSamplesPerSec > 0 ? static_cast<int>(format.nSamplesPerSec) : 44100;
}

void CLowPassExFilter::DesignTaps(std::vector<double>& h) const {
  const int N = m_nTaps, D = m_nCentre;
  const double fs = m_nSampleRate;
  const double nyquist = fs / 2.0;
  h.assign(N, 0.0);
  if (m_nType == 0) {
    const double w = 2.0 * m_fFreq1 / fs;
    for (int k = 1; k <= N; ++k) {
      const int m = k - D - 1;
      double v = Sinc(m, w);
      // The complement of the low-pass: a unit impulse minus it.
      if (!m_bLowPass) v = (m == 0 ? 1.0 : 0.0) - v;
      h[k - 1] = v;
    }
  } else if (m_nType == 1) {
    const double high = m_fFreq2 > 0.0f ? m_fFreq2 : nyquist;
    const double w1 = 2.0 * m_fFreq1 / fs, w2 = 2.0 * high / fs;
    for (int k = 1; k <= N; ++k) {
      const int m = k - D - 1;
      h[k - 1] = Sinc(m, w2) - Sinc(m, w1);
    }
  } else {
    // Nine bands with alternating boosts and cuts; the right channel starts
    // with the cut. Edges above fs/2 collapse onto it (empty bands).
    static const double kEdges[9] = {0, 500, 1000, 1500, 2000, 3000, 4000, 6000, 8000};
    double edges[10];
    for (int i = 0; i < 9; ++i) edges[i] = std::min(kEdges[i], nyquist);
    edges[9] = nyquist;
    const double plus = 1.0 + m_dEnhance / 2.0, minus = 1.0 - m_dEnhance / 2.0;
    for (int b = 0; b < 9; ++b) {
      const bool boost = (b % 2 == 0) == (m_nType == 2);
      const double gain = boost ? plus : minus;
      const double w1 = 2.0 * edges[b] / fs, w2 = 2.0 * edges[b + 1] / fs;
      if (w2 <= w1) continue;
      for (int k = 1; k <= N; ++k) {
        const int m = k - D - 1;
        h[k - 1] += gain * (Sinc(m, w2) - Sinc(m, w1));
      }
    }
  }
  for (int k = 1; k <= N; ++k) h[k - 1] *= 0.54 - 0.46 * std::cos(2.0 * kPiSingle * (k - 1) / (N - 1));
}

void CLowPassExFilter::Init() {
  if (m_nType == 2 || m_nType == 3) {
    m_nTaps = kShortTaps;
    m_nCentre = kShortCentre;
    m_nChunk = kShortChunk;
  } else {
    m_nTaps = kLongTaps;
    m_nCentre = kLongCentre;
    m_nChunk = kLongChunk;
  }
  // The taps depend on these alone: a restart with the settings unchanged
  // (every stream's first block) keeps them.
  const Design design{m_nType, m_bLowPass, m_nSampleRate, m_fFreq1, m_fFreq2, m_dEnhance};
  if (m_bDesigned && design == m_design) return;
  m_design = design;
  m_bDesigned = true;
  std::vector<double> h;
  DesignTaps(h);
  float* t = m_time.get();
  for (int i = 0; i < kFFTLength; ++i) t[i] = i < m_nTaps ? static_cast<float>(h[i]) : 0.0f;
  m_forward->Execute(m_time.get(), m_bins.get());
  const float scale = 1.0f / kFFTLength;
  for (int i = 0; i < kFFTLength + 2; ++i) m_response[i] = m_bins[i] * scale;
}

void CLowPassExFilter::Restart() {
  std::fill(m_tail.begin(), m_tail.end(), 0.0f);
  std::fill(std::begin(m_history), std::end(m_history), short{0});
  m_fifo.Clear();
  m_nSkip = m_nCentre;
  m_bFirstCall = false;
}

void CLowPassExFilter::conv(const short* in, int n, float* y) {
  const int N = m_nTaps;
  const int block = kFFTLength - N + 1;
  float* t = m_time.get();
  float* X = m_bins.get();
  const float* H = m_response.get();
  for (int offset = 0; offset < n; offset += block) {
    const int len = std::min(block, n - offset);
    for (int i = 0; i < len; ++i) t[i] = in[offset + i];
    std::fill(t + len, t + kFFTLength, 0.0f);
    m_forward->Execute(t, X);
    for (int k = 0; k <= kFFTLength / 2; ++k) {
      const float re = X[2 * k], im = X[2 * k + 1];
      const float hr = H[2 * k], hi = H[2 * k + 1];
      X[2 * k] = re * hr - im * hi;
      X[2 * k + 1] = re * hi + im * hr;
    }
    m_inverse->Execute(X, t);
    for (int i = 0; i < N - 1; ++i) t[i] += m_tail[i];
    std::memcpy(y + offset, t, len * sizeof(float));
    std::memcpy(m_tail.data(), t + len, (N - 1) * sizeof(float));
  }
}

int CLowPassExFilter::ProcessSingleBuffer(const short* in, int n, short* out1, short* out2) {
  const int D = m_nCentre;
  conv(in, n, m_filtered.data());
  // The band-pass hands its band to the second output.
  short* filteredOut = m_nType == 1 ? out2 : out1;
  short* restOut = m_nType == 1 ? out1 : out2;
  // The first outputs of a stream are dropped (the filter's delay); input j
  // is delayed by D, the first D from the history.
  const int skip = std::min(m_nSkip, n);
  m_nSkip -= skip;
  const int produced = n - skip;
  const float* filtered = m_filtered.data() + skip;
  if (filteredOut) {
    for (int j = 0; j < produced; ++j) filteredOut[j] = safefloat2int16(filtered[j]);
  }
  if (restOut) {
    const int fromHistory = std::clamp(D - skip, 0, produced);
    for (int j = 0; j < fromHistory; ++j)
      restOut[j] = ClampToShort(m_history[j + skip] - safefloat2int16(filtered[j]));
    for (int j = fromHistory; j < produced; ++j)
      restOut[j] = ClampToShort(in[j + skip - D] - safefloat2int16(filtered[j]));
  }
  if (n >= D) {
    std::memcpy(m_history, in + n - D, D * sizeof(short));
  } else {
    std::memmove(m_history, m_history + n, (D - n) * sizeof(short));
    std::memcpy(m_history + D - n, in, n * sizeof(short));
  }
  return produced;
}

int CLowPassExFilter::ProcessBuffer(const short* in, int count, short* out1, short* out2, bool first,
                                    bool last) {
  if (first || m_bFirstCall) {
    Init();
    Restart();
  }
  m_fifo.SeekToEnd();
  if (count > 0) m_fifo.Write(in, count * static_cast<int>(sizeof(short)));
  // The flush: D zeros push the last real samples out of the delay.
  if (last) m_fifo.Write(kZeros, m_nCentre * static_cast<int>(sizeof(short)));

  int produced = 0;
  for (;;) {
    const int available = m_fifo.GetDataInBuffer() / static_cast<int>(sizeof(short));
    if (available <= 0 || (available < m_nChunk && !last)) break;
    const int n = std::min(available, m_nChunk);
    m_fifo.GetBuffer(0, n * static_cast<int>(sizeof(short)), m_chunks);
    const short* chunk = reinterpret_cast<const short*>(m_chunks[0].pData);
    produced +=
        ProcessSingleBuffer(chunk, n, out1 ? out1 + produced : nullptr, out2 ? out2 + produced : nullptr);
    m_fifo.ReleaseFromFront(n * static_cast<int>(sizeof(short)));
  }
  // A finished stream starts afresh with its next block.
  if (last) m_bFirstCall = true;
  return produced;
}

CLowPassExFilterStereo::CLowPassExFilterStereo() : CLowPassExFilterStereo(DefaultFormat()) {}

CLowPassExFilterStereo::CLowPassExFilterStereo(const tWAVEFORMATEX& format)
    : m_left(format), m_right(format), m_format(format) {}

void CLowPassExFilterStereo::SetFormat(const tWAVEFORMATEX& format) {
  m_format = format;
  m_left.SetFormat(format);
  m_right.SetFormat(format);
}

void CLowPassExFilterStereo::SetFreq(float f) {
  for (CLowPassExFilter* filter : {&m_left, &m_right}) {
    filter->m_fFreq1 = f;
    filter->Init();
  }
}

void CLowPassExFilterStereo::SetBandFreq(float low, float high) { SetBandPass(m_left, m_right, low, high); }

void CLowPassExFilterStereo::SetEnchanceStereo(double s) { SetWidening(m_left, m_right, s); }

void CLowPassExFilterStereo::Reserve(int frames) {
  const size_t needed = static_cast<size_t>(CLowPassExFilter::GetMinOutBufferSize(frames));
  for (int c = 0; c < 2; ++c) {
    if (m_in[c].size() < needed) m_in[c].resize(needed);
    if (m_out1[c].size() < needed) m_out1[c].resize(needed);
    if (m_out2[c].size() < needed) m_out2[c].resize(needed);
  }
}

int CLowPassExFilterStereo::ProcessBuffer(const short* in, int frames, short* outA, short* outB, bool first,
                                          bool last) {
  if (m_format.nChannels < 2) return m_left.ProcessBuffer(in, frames, outB, outA, first, last);
  Reserve(frames);
  for (int i = 0; i < frames; ++i) {
    m_in[0][i] = in[2 * i];
    m_in[1][i] = in[2 * i + 1];
  }
  // An output nobody takes is not made.
  auto channel = [&](CLowPassExFilter& filter, int c) {
    return filter.ProcessBuffer(m_in[c].data(), frames, outB ? m_out1[c].data() : nullptr,
                                outA ? m_out2[c].data() : nullptr, first, last);
  };
  const int nLeft = channel(m_left, 0);
  const int nRight = channel(m_right, 1);
  const int produced = std::min(nLeft, nRight);
  if (outA) {
    for (int i = 0; i < produced; ++i) {
      outA[2 * i] = m_out2[0][i];
      outA[2 * i + 1] = m_out2[1][i];
    }
  }
  if (outB) {
    for (int i = 0; i < produced; ++i) {
      outB[2 * i] = m_out1[0][i];
      outB[2 * i + 1] = m_out1[1][i];
    }
  }
  return produced;
}

// ---------------------------------------------------------------------------
// Both channels in one complex transform

namespace {

// Complex 8192-point transforms for every pair filter of the process, made
// by the first one (under the planner lock) on scratch of their own and run
// on each filter's arrays; never destroyed.
struct PairPlans {
  fftwf_plan forward = nullptr;
  fftwf_plan backward = nullptr;
};

const PairPlans& SharedPairPlans() {
  static const PairPlans* plans = [] {
    auto* p = new PairPlans;
    FftwFloats a = MakeFftwFloats(2 * CLowPassExFilter::kFFTLength);
    FftwFloats b = MakeFftwFloats(2 * CLowPassExFilter::kFFTLength);
    if (!a || !b) return p;
    auto* ca = reinterpret_cast<fftwf_complex*>(a.get());
    auto* cb = reinterpret_cast<fftwf_complex*>(b.get());
    std::lock_guard<std::mutex> lock(FftwPlannerLock());
    p->forward = fftwf_plan_dft_1d(CLowPassExFilter::kFFTLength, ca, cb, FFTW_FORWARD, FFTW_ESTIMATE);
    p->backward = fftwf_plan_dft_1d(CLowPassExFilter::kFFTLength, ca, cb, FFTW_BACKWARD, FFTW_ESTIMATE);
    return p;
  }();
  return *plans;
}

// Y = Z·P over f interleaved complex values; with a cross term also
// + conj(Z[f − k])·Q (the other channel's share of a response the two
// channels do not have alike).
ZARNSP_SIMD_INLINE void pairProductBody(const float* __restrict z, const float* __restrict p,
                                        const float* __restrict q, float* __restrict y, int f) {
  for (int k = 0; k < f; ++k) {
    const float zr = z[2 * k], zi = z[2 * k + 1];
    y[2 * k] = zr * p[2 * k] - zi * p[2 * k + 1];
    y[2 * k + 1] = zr * p[2 * k + 1] + zi * p[2 * k];
  }
  if (q == nullptr) return;
  y[0] += z[0] * q[0] + z[1] * q[1];
  y[1] += z[0] * q[1] - z[1] * q[0];
  for (int k = 1; k < f; ++k) {
    const float cr = z[2 * (f - k)], ci = -z[2 * (f - k) + 1];
    y[2 * k] += cr * q[2 * k] - ci * q[2 * k + 1];
    y[2 * k + 1] += cr * q[2 * k + 1] + ci * q[2 * k];
  }
}
ZARNSP_SIMD_BUILDS(pairProduct, (const float* z, const float* p, const float* q, float* y, int f),
                   (z, p, q, y, f))

ZARNSP_SIMD_INLINE void toFloatsBody(const short* __restrict in, float* __restrict out, int n) {
  for (int i = 0; i < n; ++i) out[i] = in[i];
}
ZARNSP_SIMD_BUILDS(toFloats, (const short* in, float* out, int n), (in, out, n))

// The filtered part and, against the input x it pairs with, the complement,
// for n samples; either output may be null.
ZARNSP_SIMD_INLINE void emitBody(const float* __restrict filtered, const short* __restrict x,
                                 short* __restrict filteredOut, short* __restrict restOut, int n) {
  if (filteredOut)
    for (int j = 0; j < n; ++j) filteredOut[j] = safefloat2int16(filtered[j]);
  if (restOut)
    for (int j = 0; j < n; ++j) restOut[j] = ClampToShort(x[j] - safefloat2int16(filtered[j]));
}
ZARNSP_SIMD_BUILDS(emit, (const float* filtered, const short* x, short* filteredOut, short* restOut, int n),
                   (filtered, x, filteredOut, restOut, n))

}  // namespace

CLowPassExFilterPair::CLowPassExFilterPair() : CLowPassExFilterPair(PcmFormat(44100, 2, 16)) {}

CLowPassExFilterPair::CLowPassExFilterPair(const tWAVEFORMATEX& format)
    : m_left(format),
      m_right(format),
      m_format(format),
      m_p(MakeFftwFloats(2 * kF)),
      m_q(MakeFftwFloats(2 * kF)),
      m_z(MakeFftwFloats(2 * kF)),
      m_y(MakeFftwFloats(2 * kF)),
      m_tail(2 * kF, 0.0f),
      m_pending(2 * kF, 0),
      m_history(2 * CLowPassExFilter::kMaxCentre, 0) {
  if (!m_p || !m_q || !m_z || !m_y) throw std::bad_alloc();
  const PairPlans& plans = SharedPairPlans();
  if (plans.forward == nullptr || plans.backward == nullptr) throw std::bad_alloc();
}

void CLowPassExFilterPair::SetFormat(const tWAVEFORMATEX& format) {
  m_format = format;
  m_left.SetFormat(format);
  m_right.SetFormat(format);
  m_bFirstCall = true;
}

void CLowPassExFilterPair::SetBandFreq(float low, float high) { SetBandPass(m_left, m_right, low, high); }

void CLowPassExFilterPair::SetEnchanceStereo(double s) { SetWidening(m_left, m_right, s); }

void CLowPassExFilterPair::Design() {
  m_left.Init();
  m_right.Init();
  const Settings settings{m_left.m_nType,  m_left.m_bLowPass,     m_left.m_nSampleRate, m_left.m_fFreq1,
                          m_left.m_fFreq2, m_left.m_dEnhance,     m_right.m_nType,      m_right.m_bLowPass,
                          m_right.m_fFreq1, m_right.m_fFreq2,     m_right.m_dEnhance};
  if (m_bDesigned && settings == m_designed) return;
  m_designed = settings;
  m_bDesigned = true;
  m_nTaps = m_left.m_nTaps;
  m_nCentre = m_left.m_nCentre;
  m_nBlock = kF - m_nTaps + 1;
  m_bBandPass = m_left.m_nType == 1;
  // Each channel's response as the single filter has it (the same float
  // taps through the same real transform), on the whole circle.
  std::vector<double> taps[2];
  m_left.GetTaps(taps[0]);
  m_right.GetTaps(taps[1]);
  m_bOneResponse = taps[0] == taps[1];
  const BandPlans& real = SharedPlans();
  FftwFloats time = MakeFftwFloats(kF), bins[2] = {MakeFftwFloats(kF + 2), MakeFftwFloats(kF + 2)};
  if (!time || !bins[0] || !bins[1]) throw std::bad_alloc();
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kF; ++i) time[i] = i < m_nTaps ? static_cast<float>(taps[c][i]) : 0.0f;
    real.forward.Execute(time.get(), bins[c].get());
  }
  const float scale = 1.0f / kF;
  for (int k = 0; k < kF; ++k) {
    // H[kF − k] = conj(H[k]) for real taps.
    const int h = k <= kF / 2 ? k : kF - k;
    const float sign = k <= kF / 2 ? 1.0f : -1.0f;
    const float lr = bins[0][2 * h] * scale, li = sign * bins[0][2 * h + 1] * scale;
    const float rr = bins[1][2 * h] * scale, ri = sign * bins[1][2 * h + 1] * scale;
    m_p[2 * k] = (lr + rr) / 2, m_p[2 * k + 1] = (li + ri) / 2;
    m_q[2 * k] = (lr - rr) / 2, m_q[2 * k + 1] = (li - ri) / 2;
  }
}

void CLowPassExFilterPair::Restart() {
  std::fill(m_tail.begin(), m_tail.end(), 0.0f);
  std::fill(m_history.begin(), m_history.end(), short{0});
  m_nPending = 0;
  m_nSkip = m_nCentre;
  m_bFirstCall = false;
}

int CLowPassExFilterPair::RunBlock(int n, short* outA, short* outB) {
  const int N = m_nTaps, D = m_nCentre;
  const PairPlans& plans = SharedPairPlans();
  float* z = m_z.get();
  float* y = m_y.get();
  const short* in = m_pending.data();
  const SimdLevel simd = BestSimdLevel();
  ZARNSP_SIMD_CALL(simd, toFloats, in, z, 2 * n);
  std::fill(z + 2 * n, z + 2 * kF, 0.0f);
  fftwf_execute_dft(plans.forward, reinterpret_cast<fftwf_complex*>(z), reinterpret_cast<fftwf_complex*>(y));
  ZARNSP_SIMD_CALL(simd, pairProduct, y, m_p.get(), m_bOneResponse ? nullptr : m_q.get(), z, kF);
  fftwf_execute_dft(plans.backward, reinterpret_cast<fftwf_complex*>(z), reinterpret_cast<fftwf_complex*>(y));
  for (int i = 0; i < 2 * (N - 1); ++i) y[i] += m_tail[i];
  std::copy(y + 2 * n, y + 2 * (n + N - 1), m_tail.begin());

  // The first D outputs of a stream are dropped (the filter's delay); input
  // frame j pairs with output j, the first D of a block from the history.
  const int skip = std::min(m_nSkip, n);
  m_nSkip -= skip;
  const int produced = n - skip;
  short* filteredOut = m_bBandPass ? outA : outB;
  short* restOut = m_bBandPass ? outB : outA;
  const float* filtered = y + 2 * skip;
  const int fromHistory = std::clamp(D - skip, 0, produced);
  ZARNSP_SIMD_CALL(simd, emit, filtered, m_history.data() + 2 * skip, filteredOut, restOut, 2 * fromHistory);
  if (produced > fromHistory)
    ZARNSP_SIMD_CALL(simd, emit, filtered + 2 * fromHistory, in + 2 * (fromHistory + skip - D),
                     filteredOut ? filteredOut + 2 * fromHistory : nullptr,
                     restOut ? restOut + 2 * fromHistory : nullptr, 2 * (produced - fromHistory));
  if (n >= D) {
    std::copy(in + 2 * (n - D), in + 2 * n, m_history.begin());
  } else {
    std::copy(m_history.begin() + 2 * n, m_history.begin() + 2 * D, m_history.begin());
    std::copy(in, in + 2 * n, m_history.begin() + 2 * (D - n));
  }
  std::copy(m_pending.begin() + 2 * n, m_pending.begin() + 2 * m_nPending, m_pending.begin());
  m_nPending -= n;
  return produced;
}

int CLowPassExFilterPair::ProcessBuffer(const short* in, int frames, short* outA, short* outB, bool first,
                                        bool last) {
  if (m_format.nChannels != 2) return 0;
  if (first || m_bFirstCall) {
    Design();
    Restart();
  }
  int produced = 0;
  auto take = [&](const short* from, int count) {
    while (count > 0) {
      const int n = std::min(count, m_nBlock - m_nPending);
      if (from != nullptr) {
        std::copy(from, from + 2 * n, m_pending.begin() + 2 * m_nPending);
        from += 2 * n;
      } else {
        std::fill_n(m_pending.begin() + 2 * m_nPending, 2 * n, short{0});
      }
      m_nPending += n;
      count -= n;
      if (m_nPending == m_nBlock)
        produced += RunBlock(m_nBlock, outA ? outA + 2 * produced : nullptr, outB ? outB + 2 * produced : nullptr);
    }
  };
  take(in, std::max(frames, 0));
  if (last) {
    // The flush: D zeros push the last real frames out of the delay.
    take(nullptr, m_nCentre);
    if (m_nPending > 0)
      produced += RunBlock(m_nPending, outA ? outA + 2 * produced : nullptr, outB ? outB + 2 * produced : nullptr);
    m_bFirstCall = true;
  }
  return produced;
}
