#include "effects/Echo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "platform/core/NumberText.h"

IMPLEMENT_DYNCREATE(CEchoSoundProcessor, CSoundProcessor)

namespace {

// The early window follows the delay: twice the delay with reflections, the
// delay itself without.
void keepWindow(CEchoSoundProcessorParams& p) {
  p.m_nWindowEnd = p.m_bReflectionsOn ? 2 * p.m_nDelay : p.m_nDelay;
}

const ParamDescriptor kEchoParams[] = {
    {"delay", "Delay", "ms", ParamType::Integer, 50.0, 5.0, 100.0,
     "from the dry sound to the early reflections (the tail starts at twice this with early=on)", "m_nDelay",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CEchoSoundProcessorParams>(p).m_nDelay);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CEchoSoundProcessorParams>(p).m_nDelay = static_cast<int>(v);
       keepWindow(RecordCast<CEchoSoundProcessorParams>(p));
     }},
    {"early", "Early reflections", "", ParamType::Boolean, 1.0, 0.0, 1.0,
     "a window of random reflections between delay and twice the delay", "m_bReflectionsOn",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CEchoSoundProcessorParams>(p).m_bReflectionsOn != 0);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CEchoSoundProcessorParams>(p).m_bReflectionsOn = v != 0.0;
       keepWindow(RecordCast<CEchoSoundProcessorParams>(p));
     }},
    {"decay", "Decay time", "ms", ParamType::Integer, 200.0, 100.0, 2000.0,
     "the tail falls by 20 dB in this time (RT60 is about 3 x decay)", "m_nDecay",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CEchoSoundProcessorParams>(p).m_nDecay);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CEchoSoundProcessorParams>(p).m_nDecay = static_cast<int>(v);
     }},
    {"dry", "Dry gain", "%", ParamType::Real, 100.0, 0.0, 200.0, "level of the original signal", "m_dDryGain",
     [](const CSoundProcessorParams& p) {
       return RecordCast<CEchoSoundProcessorParams>(p).m_dDryGain * 100.0;
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CEchoSoundProcessorParams>(p).m_dDryGain = v / 100.0;
     }},
    {"wet", "Wet gain", "%", ParamType::Real, 100.0, 0.0, 500.0, "level of the reflections and the tail",
     "m_dWetGain",
     [](const CSoundProcessorParams& p) {
       return RecordCast<CEchoSoundProcessorParams>(p).m_dWetGain * 100.0;
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CEchoSoundProcessorParams>(p).m_dWetGain = v / 100.0;
     }},
    {"gain", "Total gain", "%", ParamType::Real, 100.0, 0.0, 500.0, "level of the whole mix", "m_dTotalGain",
     [](const CSoundProcessorParams& p) {
       return RecordCast<CEchoSoundProcessorParams>(p).m_dTotalGain * 100.0;
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CEchoSoundProcessorParams>(p).m_dTotalGain = v / 100.0;
     }},
};

constexpr double kLn10 = 2.302585092994046;

int roundUp512(int n) { return std::max(512, (n + 511) / 512 * 512); }

int partsOf(int length, int b) { return length > 0 ? (length + b - 1) / b : 0; }

// The two block lengths at FFT order m: B = 2^(m−1) and M = min(8 B, 16384),
// and the FFT order of M's transforms.
struct Geometry {
  int b, m, order2;
  explicit Geometry(int order) : b(1 << (order - 1)), m(std::min(8 << (order - 1), 16384)), order2(0) {
    while ((1 << order2) < 2 * m) ++order2;
  }
  bool TwoLevels() const { return m > b; }
  // Partitions of a response of `length` samples on the first and second level.
  int First(int length) const { return partsOf(TwoLevels() ? std::min(length, m) : length, b); }
  int Second(int length) const { return TwoLevels() && length > m ? partsOf(length - m, m) : 0; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Record

void CEchoSoundProcessorParams::GetToolText(CString& text) const { text.LoadString(25033); }

void CEchoSoundProcessorParams::SerializeIn(CArchive& ar) {
  CEchoSoundProcessorParams r = *this;
  ar >> r.m_nDelay >> r.m_nWindowEnd >> r.m_nDecay >> r.m_dDryGain >> r.m_dWetGain >> r.m_dTotalGain >>
      r.m_dDamping >> r.m_nResponseMode >> r.m_bTailOn >> r.m_bReflectionsOn >> r.m_bDryOn >> r.m_nFFTOrder;
  *this = r;
}

void CEchoSoundProcessorParams::SerializeOut(CArchive& ar) const {
  ar << m_nDelay << m_nWindowEnd << m_nDecay << m_dDryGain << m_dWetGain << m_dTotalGain << m_dDamping
     << m_nResponseMode << m_bTailOn << m_bReflectionsOn << m_bDryOn << m_nFFTOrder;
}

bool CEchoSoundProcessorParams::IsOwnArchiveForm(const unsigned char* pHead, int nBytes) const {
  if (nBytes < 8) return false;
  const std::int32_t delay = ArchiveInt32At(pHead, 0), windowEnd = ArchiveInt32At(pHead, 4);
  return delay >= 0 && delay <= 100 && windowEnd >= delay && windowEnd <= 200;
}

ParamTable CEchoSoundProcessorParams::GetParamTable() const { return kEchoParams; }

std::string CEchoSoundProcessorParams::Validate() const {
  if (std::string problem = CheckParamTable(*this); !problem.empty()) return problem;
  if (m_nWindowEnd < m_nDelay || m_nWindowEnd > 200)
    return "Reverb: the early window end " + std::to_string(m_nWindowEnd) + " ms is outside the delay (" +
           std::to_string(m_nDelay) + " ms) to 200 ms";
  if (!(m_dDamping >= 0.0 && m_dDamping <= 1.0))
    return "Reverb: damping " + numtext::General(m_dDamping) + " is outside 0 to 1";
  if (m_nFFTOrder < CEchoFft::kMinOrder || m_nFFTOrder > CEchoFft::kMaxOrder)
    return "Reverb: FFT order " + std::to_string(m_nFFTOrder) + " is outside 10 to 15";
  return {};
}

// ---------------------------------------------------------------------------
// Random sources

void CEchoNormal::Reset() {
  m_idum = m_nSeed;
  m_bInitialised = false;
  m_bHaveCached = false;
  m_dCached = 0.0;
}

double CEchoNormal::Uniform() {
  constexpr long M1 = 259200, IA1 = 7141, IC1 = 54773;
  constexpr long M2 = 134456, IA2 = 8121, IC2 = 28411;
  constexpr long M3 = 243000, IA3 = 4561, IC3 = 51349;
  constexpr double RM1 = 1.0 / M1, RM2 = 1.0 / M2;
  if (m_idum < 0 || !m_bInitialised) {
    m_bInitialised = true;
    m_ix1 = (IC1 - m_idum) % M1;
    if (m_ix1 < 0) m_ix1 += M1;
    m_ix1 = (IA1 * m_ix1 + IC1) % M1;
    m_ix2 = m_ix1 % M2;
    m_ix1 = (IA1 * m_ix1 + IC1) % M1;
    m_ix3 = m_ix1 % M3;
    for (int j = 1; j <= 97; ++j) {
      m_ix1 = (IA1 * m_ix1 + IC1) % M1;
      m_ix2 = (IA2 * m_ix2 + IC2) % M2;
      m_table[j] = (m_ix1 + m_ix2 * RM2) * RM1;
    }
    m_idum = 1;
  }
  m_ix1 = (IA1 * m_ix1 + IC1) % M1;
  m_ix2 = (IA2 * m_ix2 + IC2) % M2;
  m_ix3 = (IA3 * m_ix3 + IC3) % M3;
  const long j = 1 + (97 * m_ix3) / M3;
  const double value = m_table[j];
  m_table[j] = (m_ix1 + m_ix2 * RM2) * RM1;
  return value;
}

double CEchoNormal::Normal() {
  if (m_bHaveCached) {
    m_bHaveCached = false;
    return m_dCached;
  }
  double v1, v2, r;
  do {
    v1 = 2.0 * Uniform() - 1.0;
    v2 = 2.0 * Uniform() - 1.0;
    r = v1 * v1 + v2 * v2;
  } while (r >= 1.0 || r == 0.0);
  const double fac = std::sqrt(-2.0 * std::log(r) / r);
  m_dCached = v1 * fac;
  m_bHaveCached = true;
  return v2 * fac;
}

// ---------------------------------------------------------------------------
// Engine

CEcho::CEcho() = default;

int CEcho::SetDataBufferN(int m) {
  if (m >= CEchoFft::kMinOrder && m <= CEchoFft::kMaxOrder) m_nOrder = m;
  return m_nOrder;
}

int CEcho::Init(int N1, int N2, int N3, double dry, double wet, int mode, double damping, double total) {
  return Init(N1, N2, N3, dry, wet, mode, damping, total, 0.02, 1.0);
}

int CEcho::Init(int N1, int N2, int N3, double dry, double wet, int mode, double damping, double total,
                double spare, double floor) {
  m_bInitialised = m_bFormed = false;
  if (N1 < 0 || N2 < N1 || N3 < 1 || N3 > (1 << 24) || N2 > (1 << 24)) {
    m_error = "Reverb: unusable lengths (" + std::to_string(N1) + ", " + std::to_string(N2) + ", " +
              std::to_string(N3) + " samples)";
    return 0;
  }
  if (!m_fft.Plan()) {
    m_error = "Reverb: the FFTs cannot be planned";
    return 0;
  }
  constexpr int kBMax = 1 << (CEchoFft::kMaxOrder - 1);
  m_nMaxN2 = N2;
  m_nMaxN3 = N3;
  m_nMaxT = roundUp512(N3);
  // Ahead of the read position the rings hold at most the tail's start, the
  // whole response and two blocks (a short block completes every
  // partition at once).
  m_nR = m_nMaxN2 + m_nMaxT + 3 * kBMax;
  // Arrays for the largest of every order's needs, on each level.
  size_t spectra[2][2] = {}, history[2] = {};  // [level][early, tail], [level]
  for (int m = CEchoFft::kMinOrder; m <= CEchoFft::kMaxOrder; ++m) {
    const Geometry g(m);
    const size_t s1 = static_cast<size_t>(CEchoFft::SpectrumStride(m));
    const size_t s2 = static_cast<size_t>(CEchoFft::SpectrumStride(g.order2));
    const size_t e1 = static_cast<size_t>(g.First(N2)), t1 = static_cast<size_t>(g.First(m_nMaxT));
    const size_t e2 = static_cast<size_t>(g.Second(N2)), t2 = static_cast<size_t>(g.Second(m_nMaxT));
    spectra[0][0] = std::max(spectra[0][0], e1 * s1);
    spectra[0][1] = std::max(spectra[0][1], t1 * s1);
    spectra[1][0] = std::max(spectra[1][0], e2 * s2);
    spectra[1][1] = std::max(spectra[1][1], t2 * s2);
    history[0] = std::max(history[0], std::max<size_t>({e1, t1, 1}) * s1);
    history[1] = std::max(history[1], std::max<size_t>({e2, t2, 1}) * s2);
  }
  try {
    for (int c = 0; c < 2; ++c) {
      m_early[c].assign(static_cast<size_t>(std::max(N2, 1)), 0.0f);
      m_tail[c].assign(static_cast<size_t>(m_nMaxT), 0.0f);
      m_ringEarly[c].assign(static_cast<size_t>(m_nR), 0.0f);
      m_ringTail[c].assign(static_cast<size_t>(m_nR), 0.0f);
      m_feedback[c].assign(static_cast<size_t>(m_nMaxT), 0.0f);
    }
    for (int l = 0; l < 2; ++l) {
      Level& level = m_levels[l];
      for (int set = 0; set < kSets; ++set) {
        level.spectra[set] = MakeFftwFloats(std::max<size_t>(spectra[l][set % 2], 1));
        level.partitions[set] = 0;
        if (!level.spectra[set]) throw std::bad_alloc();
      }
      level.history = MakeFftwFloats(history[l]);
      level.historyFloats = history[l];
      if (!level.history) throw std::bad_alloc();
    }
    const size_t strideMax = static_cast<size_t>(CEchoFft::SpectrumStride(CEchoFft::kMaxOrder));
    m_acc = MakeFftwFloats(kSets * strideMax);
    m_y = MakeFftwFloats(2 * static_cast<size_t>(kBMax));
    m_block = MakeFftwFloats(2 * static_cast<size_t>(kBMax));
    m_gathered = MakeFftwFloats(static_cast<size_t>(kBMax));
    if (!m_acc || !m_y || !m_block || !m_gathered) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    m_error = "Reverb: out of memory for the responses and rings";
    return 0;
  }
  m_nN1 = N1;
  m_nN2 = N2;
  m_nN3 = N3;
  SetMix(dry, wet, mode, damping, total, spare, floor);
  m_dLowPass[0] = m_dLowPass[1] = 0.0;
  m_rand.Seed(1);
  m_normal.Reset();
  m_bInitialised = true;
  return 1;
}

void CEcho::SetMix(double dry, double wet, int mode, double damping, double total, double spare,
                   double floor) {
  m_dDry = dry;
  m_dWet = wet;
  m_nMode = mode;
  m_dDamping = damping;
  m_dTotal = total;
  m_dSpare = spare;
  // Beyond √12 no reflection value can reach the floor and forming would
  // never end.
  m_dFloor = std::clamp(std::isnan(floor) ? 1.0 : floor, 0.0, 2.0);
}

int CEcho::ParametersChanged(int N1, int N2, int N3, double dry, double wet, int mode, double damping,
                             double total) {
  return ParametersChanged(N1, N2, N3, dry, wet, mode, damping, total, m_dSpare, m_dFloor);
}

int CEcho::ParametersChanged(int N1, int N2, int N3, double dry, double wet, int mode, double damping,
                             double total, double spare, double floor) {
  if (!m_bInitialised) {
    m_error = "Reverb: the engine has not been initialised";
    return 0;
  }
  if (N1 < 0 || N2 < N1 || N2 > m_nMaxN2 || N3 < 1 || N3 > m_nMaxN3) {
    m_error = "Reverb: lengths " + std::to_string(N1) + ", " + std::to_string(N2) + ", " +
              std::to_string(N3) + " samples do not fit the engine's " + std::to_string(m_nMaxN2) + " and " +
              std::to_string(m_nMaxN3) + " samples";
    return 0;
  }
  SetMix(dry, wet, mode, damping, total, spare, floor);
  const bool same = m_bFormed && N1 == m_nN1 && N2 == m_nN2 && N3 == m_nN3 && m_nOrder == m_nFormedOrder &&
                    (mode != 0) == (m_nFormedMode != 0) && m_dFloor == m_dFormedFloor;
  if (same) return 1;

  m_nB = 1 << (m_nOrder - 1);
  m_nN1 = N1;
  m_nN2 = N2;
  m_nN3 = N3;
  m_nW = N2 - N1;
  m_nT = roundUp512(N3);
  m_dDecayFactor = 1.0 - kLn10 / N3;
  m_dNorm = 100.0 / N3;
  m_nRead = 0;
  m_nWriteEarly = N1;
  m_nWriteTail = N2;
  m_nFeedbackPos = 0;
  m_dLowPass[0] = m_dLowPass[1] = 0.0;
  // The old responses' tail must not play on into the new ones.
  for (int c = 0; c < 2; ++c) {
    std::fill(m_ringEarly[c].begin(), m_ringEarly[c].end(), 0.0f);
    std::fill(m_ringTail[c].begin(), m_ringTail[c].end(), 0.0f);
    std::fill(m_feedback[c].begin(), m_feedback[c].end(), 0.0f);
  }
  const Geometry g(m_nOrder);
  m_bTwoLevels = g.TwoLevels();
  m_levels[0].order = m_nOrder, m_levels[0].block = g.b, m_levels[0].offset = 0;
  m_levels[1].order = g.order2, m_levels[1].block = g.m, m_levels[1].offset = g.m;
  for (Level& level : m_levels) level.stride = CEchoFft::SpectrumStride(level.order);
  m_rand.Seed(1);
  for (int c = 0; c < 2; ++c) {
    FormResponse1(m_early[c]);
    Partition(m_early[c].data(), m_nW, 2 * c);
  }
  m_normal.Reset();
  for (int c = 0; c < 2; ++c) {
    FormResponse2(m_tail[c]);
    Partition(m_tail[c].data(), m_nT, 2 * c + 1);
  }
  for (Level& level : m_levels) {
    level.slots = std::max({level.partitions[0], level.partitions[1], 1});
    level.Clear();
  }
  m_nGathered = 0;
  m_nFormedOrder = m_nOrder;
  m_nFormedMode = mode;
  m_dFormedFloor = m_dFloor;
  m_bFormed = true;
  return 1;
}

void CEcho::SetGainOn(int dryOn, int reflectionsOn, int tailOn) {
  m_bDryOn = dryOn != 0;
  m_bReflectionsOn = reflectionsOn != 0;
  m_bTailOn = tailOn != 0;
}

double CEcho::G12() {
  double sum = 0.0;
  for (int i = 0; i < 12; ++i) sum += (m_rand.Next() - 16383) * 6.103701889514923e-05;
  return sum / std::sqrt(12.0);
}

void CEcho::FormResponse1(std::vector<float>& r) {
  static constexpr double kFractions[15] = {0.3,  0.43, 0.59, 0.67, 0.75,  0.8,   0.83, 0.86,
                                            0.88, 0.92, 0.94, 0.95, 0.965, 0.982, 0.99};
  const int w = m_nW;
  if (w <= 0) return;
  std::fill(r.begin(), r.begin() + w, 0.0f);
  if (m_nMode != 0) {
    r[0] = 1.0f;
    return;
  }
  double g;
  do g = G12();
  while (g * g < 1.0);
  r[0] = static_cast<float>(g);
  const double t = m_rand.Next() * 3.021332438123722e-06;
  const double floor2 = m_dFloor * m_dFloor;
  for (double fraction : kFractions) {
    double v = 0.0;
    if (m_dFloor > 0.0) {
      do v = G12();
      while (v * v < floor2);
    }
    const auto index = static_cast<long>((t + fraction) * w);
    if (index < w) r[static_cast<size_t>(index)] = static_cast<float>(v);
  }
}

void CEcho::FormResponse2(std::vector<float>& r) {
  double a = 1.0;
  for (int i = 0; i < m_nT; ++i) {
    r[static_cast<size_t>(i)] = static_cast<float>(m_nMode != 0 ? a : m_normal.Normal() * a);
    a *= m_dDecayFactor;
  }
  m_dTailEnd = a;
}

void CEcho::Partition(const float* r, int length, int set) {
  const Geometry g(m_nOrder);
  Level& first = m_levels[0];
  first.partitions[set] = g.First(length);
  for (int i = 0; i < first.partitions[set]; ++i)
    m_fft.Forward(first.order, r + static_cast<size_t>(i) * g.b, std::min(g.b, length - i * g.b),
                  first.spectra[set].get() + static_cast<size_t>(i) * first.stride);
  Level& second = m_levels[1];
  second.partitions[set] = g.Second(length);
  for (int i = 0; i < second.partitions[set]; ++i) {
    const int from = g.m + i * g.m;
    m_fft.Forward(second.order, r + from, std::min(g.m, length - from),
                  second.spectra[set].get() + static_cast<size_t>(i) * second.stride);
  }
}

float* CEcho::Level::Slot(int back) const {
  const int slot = ((newest - back) % slots + slots) % slots;
  return history.get() + static_cast<size_t>(slot) * static_cast<size_t>(stride);
}

void CEcho::Level::Clear() {
  std::memset(history.get(), 0, sizeof(float) * historyFloats);
  newest = 0;
}

void CEcho::AddToRing(std::vector<float>& ring, int pos, const float* y, int n) const {
  pos = (pos % m_nR + m_nR) % m_nR;
  const int first = std::min(n, m_nR - pos);
  float* d = ring.data();
  for (int i = 0; i < first; ++i) d[pos + i] += y[i];
  for (int i = first; i < n; ++i) d[i - first] += y[i];
}

void CEcho::Convolution(Level& level, int sets, const int* base, int from, int ahead) {
  const int stride = level.stride;
  const int half = CEchoFft::Half(level.order);
  const int bins = level.block + 1;
  int most = 0;
  for (int s = 0; s < sets; ++s) most = std::max(most, level.partitions[s]);
  if (most <= from) return;
  for (int s = 0; s < sets; ++s)
    std::memset(m_acc.get() + static_cast<size_t>(s) * stride, 0,
                sizeof(float) * static_cast<size_t>(stride));
  // Bins in slices small enough that the accumulators stay in the first
  // cache level while every partition of every set passes through them;
  // each input spectrum meets all sets' partitions of its lag at once.
  constexpr int kSlice = 256;
  for (int k0 = 0; k0 < bins; k0 += kSlice) {
    const int k1 = std::min(bins, k0 + kSlice);
    for (int p = from; p < most; ++p) {
      const float* x = level.Slot(p - from) + k0;
      for (int s = 0; s < sets; ++s)
        if (p < level.partitions[s])
          CEchoFft::MultiplyAccumulate(x, level.spectra[s].get() + static_cast<size_t>(p) * stride + k0,
                                       m_acc.get() + static_cast<size_t>(s) * stride + k0, k1 - k0, half);
    }
  }
  for (int s = 0; s < sets; ++s) {
    if (level.partitions[s] <= from) continue;
    m_fft.Inverse(level.order, m_acc.get() + static_cast<size_t>(s) * stride, m_y.get());
    AddToRing(Ring(s), base[s] + ahead * level.block, m_y.get(), 2 * level.block);
  }
}

int CEcho::Filtering(const short* in, int count, short* out) {
  if (!m_bFormed || count <= 0) return 0;
  count = std::min(count, m_nB);
  const int channels = m_bStereo ? 2 : 1;
  // The reverberation is computed from the mid signal.
  float* block = m_block.get();
  if (m_bStereo)
    for (int i = 0; i < count; ++i) block[i] = static_cast<float>((in[2 * i] + in[2 * i + 1]) / 2);
  else
    for (int i = 0; i < count; ++i) block[i] = in[i];
  std::fill(block + count, block + m_nB, 0.0f);
  const int sets = 2 * channels;
  int base[kSets];
  for (int set = 0; set < sets; ++set) base[set] = set % 2 == 0 ? m_nWriteEarly : m_nWriteTail;
  const bool shortBlock = count < m_nB;

  Level& first = m_levels[0];
  first.newest = (first.newest + 1) % first.slots;
  m_fft.Forward(first.order, block, m_nB, first.Slot(0));
  Convolution(first, sets, base, 0, 0);
  if (m_bTwoLevels) {
    // The superblock's later part of the responses: due M samples after
    // its start, so still in time when its last block has come in.
    Level& second = m_levels[1];
    std::memcpy(m_gathered.get() + static_cast<size_t>(m_nGathered) * m_nB, block,
                sizeof(float) * static_cast<size_t>(m_nB));
    ++m_nGathered;
    if (m_nGathered * m_nB == second.block || shortBlock) {
      int start[kSets];
      for (int set = 0; set < sets; ++set) start[set] = base[set] - (m_nGathered - 1) * m_nB + second.offset;
      second.newest = (second.newest + 1) % second.slots;
      m_fft.Forward(second.order, m_gathered.get(), m_nGathered * m_nB, second.Slot(0));
      Convolution(second, sets, start, 0, 0);
      if (shortBlock) {
        for (int q = 1; q < second.slots; ++q) Convolution(second, sets, start, q, q);
        second.Clear();
      }
      m_nGathered = 0;
    }
  }
  if (shortBlock) {
    // The blocks so far would go on contributing to the next blocks' output,
    // which assumes whole blocks: complete it all now and start over.
    for (int q = 1; q < first.slots; ++q) Convolution(first, sets, base, q, q);
    first.Clear();
  }

  const double x = m_nMode != 0 ? 0.1 : m_dTailEnd;
  const double h = m_dDamping;
  const double tailGain = m_bTailOn * h * m_dWet * m_dNorm;
  const double earlyGain = m_bReflectionsOn * m_dWet * m_dNorm;
  const double dryGain = m_bDryOn * m_dDry;
  for (int c = 0; c < channels; ++c) {
    float* early = m_ringEarly[c].data();
    float* tail = m_ringTail[c].data();
    float* fb = m_feedback[c].data();
    double s = m_dLowPass[c];
    int j = m_nRead, f = m_nFeedbackPos;
    for (int i = 0; i < count; ++i) {
      const double t = tail[j] - x * fb[f];
      fb[f] = static_cast<float>(t);
      s = (1.0 - h) * s + t * tailGain;
      const double y = (in[i * channels + c] * dryGain + early[j] * earlyGain + s) * m_dTotal;
      out[i * channels + c] = static_cast<short>(std::clamp(y, -32766.0, 32766.0));
      early[j] = tail[j] = 0.0f;
      if (++j == m_nR) j = 0;
      if (++f == m_nT) f = 0;
    }
    m_dLowPass[c] = s;
  }
  m_nRead = (m_nRead + count) % m_nR;
  m_nWriteEarly = (m_nWriteEarly + count) % m_nR;
  m_nWriteTail = (m_nWriteTail + count) % m_nR;
  m_nFeedbackPos = (m_nFeedbackPos + count) % m_nT;
  return count;
}

// ---------------------------------------------------------------------------
// Processor

CEchoSoundProcessor::~CEchoSoundProcessor() { delete m_pEcho; }

int CEchoSoundProcessor::ApplyToEngine(CEcho& engine, const CEchoSoundProcessorParams& p) {
  const double rate = GetInputFormat().nSamplesPerSec;
  const auto samples = [rate](int ms) { return static_cast<int>(rate * ms * 0.001); };
  const int order = engine.GetDataBufferN();
  engine.SetDataBufferN(p.m_nFFTOrder);
  if (!engine.ParametersChanged(
          samples(p.m_nDelay), samples(p.m_nWindowEnd), std::max(1, samples(p.m_nDecay)), p.m_dDryGain,
          p.m_dWetGain, p.m_nResponseMode, p.m_dDamping, p.m_dTotalGain, p.m_dSpare, p.m_dReflectionFloor)) {
    engine.SetDataBufferN(order);  // refused: nothing changes
    return 0;
  }
  engine.SetGainOn(p.m_bDryOn, p.m_bReflectionsOn, p.m_bTailOn);
  return 1;
}

int CEchoSoundProcessor::SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) {
  const int result = CSoundProcessor::SetInputFormat(fmt, bShowMessages);
  if (!result) return result;
  const tWAVEFORMATEX work = GetInputFormat();
  if (work.wBitsPerSample != 16 || work.nChannels < 1 || work.nChannels > 2 || work.nSamplesPerSec == 0) {
    ShowMessage("Reverb: needs 8- or 16-bit mono or stereo");
    return 0;
  }
  CEchoSoundProcessorParams params;
  {
    CLockLevel lock(m_lockProcess);
    params = m_params;
  }
  const std::string problem = params.Validate();
  if (!problem.empty()) {
    ShowMessage(problem.c_str());
    return 0;
  }
  // Made and planned outside the processing lock (planning takes FFTW's
  // process-wide lock), then swapped in.
  auto engine = std::make_unique<CEcho>();
  engine->SetDataBufferN(CEchoFft::kMaxOrder);
  const double rate = work.nSamplesPerSec;
  if (!engine->Init(static_cast<int>(rate * 100 * 0.001), static_cast<int>(rate * 200 * 0.001),
                    std::max(1, static_cast<int>(rate * 2000 * 0.001)), params.m_dDryGain, params.m_dWetGain,
                    params.m_nResponseMode, params.m_dDamping, params.m_dTotalGain, params.m_dSpare,
                    params.m_dReflectionFloor)) {
    ShowMessage(engine->GetError().c_str());
    return 0;
  }
  engine->SetStereo(work.nChannels == 2);
  CEcho* old = nullptr;
  {
    CLockLevel lock(m_lockProcess);
    if (!ApplyToEngine(*engine, m_params)) {
      ShowMessage(engine->GetError().c_str());
      return 0;
    }
    old = m_pEcho;
    m_pEcho = engine.release();
  }
  delete old;
  return result;
}

int CEchoSoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  CSoundProcessor::ParametersChanged(pParams);
  const auto& next = *static_cast<CEchoSoundProcessorParams*>(pParams);
  const std::string problem = next.Validate();
  if (!problem.empty()) {
    ShowMessage(problem.c_str());
    return 0;
  }
  if (m_pEcho != nullptr && !ApplyToEngine(*m_pEcho, next)) {
    ShowMessage(m_pEcho->GetError().c_str());
    return 0;
  }
  if (&next != &m_params) m_params = next;
  return 1;
}

void CEchoSoundProcessor::GetParameters(void* pParams) {
  CLockLevel lock(m_lockProcess);
  *static_cast<CEchoSoundProcessorParams*>(pParams) = m_params;
}

int CEchoSoundProcessor::GetPadFrames() {
  const double frames = m_dPadSeconds * GetInputFormat().nSamplesPerSec;
  return frames >= INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(frames);
}

int CEchoSoundProcessor::CalculateOutputSampleCount(int nInFrames) {
  const int pad = GetPadFrames();
  return nInFrames > INT_MAX - pad ? INT_MAX : nInFrames + pad;
}

int CEchoSoundProcessor::StartProcessing() {
  const int channels = std::max<int>(1, GetInputFormat().nChannels);
  const size_t values = static_cast<size_t>(CEcho::GetDataBufferMaxLength()) * static_cast<size_t>(channels);
  std::vector<short> in(values), out(values);
  int padLeft = GetPadFrames();
  bool inputDone = false;
  while (!m_bBreak) {
    CLockLevel lock(m_lockProcess);
    if (m_pEcho == nullptr) {
      m_bBreak = 1;
      break;
    }
    const int b = m_pEcho->GetDataBufferLength();
    int got = 0;
    if (!inputDone) {
      got = ReadSamples(in.data(), b, nullptr);
      inputDone = got < b;
    } else {
      // The tail heard out past the input's end: blocks of silence.
      got = std::min(b, padLeft);
      padLeft -= got;
      std::fill(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(got) * channels, short{0});
    }
    if (got > 0) {
      if (m_bByPass)
        std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(got) * channels, out.begin());
      else
        m_pEcho->Filtering(in.data(), got, out.data());
      if (!m_bBreak) WriteSamples(out.data(), got);
    }
    if (inputDone && padLeft == 0) break;
  }
  return 0;
}
