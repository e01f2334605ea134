#include "effects/Echo.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "platform/core/NumberText.h"

// The class macro takes the class and its base; the record and engine below carry no such
// registration.
IMPLEMENT_DYNCREATE(CEchoSoundProcessor, CSoundProcessor)

namespace {

// The early window follows the delay: twice the delay with reflections, the
// delay itself without.
void keepWindow(CEchoSoundProcessorParams& p) {
  // With reflections off the window has zero width, so no early response is formed and the tail
  // starts at the delay itself. A delay of 50 ms gives a window end of 100 ms with reflections and
  // 50 ms without.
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
    {"dry-on", "Dry signal", "", ParamType::Boolean, 1.0, 0.0, 1.0, "0 mutes the original signal", "m_bDryOn",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CEchoSoundProcessorParams>(p).m_bDryOn != 0);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CEchoSoundProcessorParams>(p).m_bDryOn = v != 0.0;
     }},
    {"tail", "Reverberation tail", "", ParamType::Boolean, 1.0, 0.0, 1.0, "0 mutes the decaying tail",
     "m_bTailOn",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CEchoSoundProcessorParams>(p).m_bTailOn != 0);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CEchoSoundProcessorParams>(p).m_bTailOn = v != 0.0;
     }},
    {"impulse", "Plain response", "", ParamType::Boolean, 0.0, 0.0, 1.0,
     "1: a single reflection and a smooth exponential tail instead of random reflections and a noise tail",
     "m_nResponseMode",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CEchoSoundProcessorParams>(p).m_nResponseMode != 0);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CEchoSoundProcessorParams>(p).m_nResponseMode = v != 0.0 ? 1 : 0;
     }},
    {"floor", "Reflection floor", "", ParamType::Real, 1.0, 0.0, 3.0,
     "smallest size of a random reflection (in the noise's deviations): higher makes sparser, stronger ones",
     "m_dReflectionFloor",
     [](const CSoundProcessorParams& p) {
       return RecordCast<CEchoSoundProcessorParams>(p).m_dReflectionFloor;
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CEchoSoundProcessorParams>(p).m_dReflectionFloor = v;
     }},
};

// ln 10, used to derive the per-sample factor that brings the tail down to a tenth, which is 20
// dB.
constexpr double kLn10 = 2.302585092994046;

// Rounds up to a multiple of 512 and never returns less than 512: 0 gives 512 and 513 gives 1024.
int roundUp512(int n) { return std::max(512, (n + 511) / 512 * 512); }

// Division rounded up, so a partly filled last partition still counts; an empty response has none.
int partsOf(int length, int b) { return length > 0 ? (length + b - 1) / b : 0; }

// The costs PlanLevels weighs, per input sample, in units of one partition's
// spectral product (measured with the AVX-512 products): the forward
// transform of 2 L points per L samples, about 0.6 · log2(2 L); a channel's
// share of an inverse, both taking one complex transform, about
// 0.4 · log2(2 L); and the 2 L samples each inverse adds to a ring. The plan
// is not sensitive to them within a factor of two.
int orderOf(int block) { return std::bit_width(static_cast<unsigned>(block)); }
double transformCost(int block) { return 0.6 * orderOf(block); }
double inverseCost(int block) { return 0.4 * orderOf(block); }
constexpr double kRingAddCost = 0.4;

// A tail of `length` samples, `delay` after the dry sound, laid on the
// levels of `mask` (bit j: block B·2^j), in order: each level starts where
// the last ended and must be in time there (a superblock of L samples is
// complete L − B samples after its start, so the delay plus the start must
// reach it); every level but the last covers just enough to bring the next
// one in time. False when the mask cannot carry the tail that way.
struct TailLayout {
  int partitions[CEcho::kMaxLevels] = {};
  int offset[CEcho::kMaxLevels] = {};
  double cost = 0.0;
};

bool layOut(int mask, int b, int delay, int length, TailLayout& out) {
  out = TailLayout();
  if (length <= 0) return mask == 0;
  if (mask == 0) return false;
  int pos = 0;
  for (int j = 0; j < CEcho::kMaxLevels; ++j) {
    if (!(mask & (1 << j))) continue;
    const int block = b << j;
    if (delay + pos < block - b) return false;
    out.offset[j] = pos;
    const int rest = mask & ~((2 << j) - 1);
    int parts;
    if (rest == 0) {
      parts = partsOf(length - pos, block);
    } else {
      const int next = b << std::countr_zero(static_cast<unsigned>(rest));
      const int need = next - b - delay - pos;
      if (need <= 0) return false;
      parts = partsOf(need, block);
      if (pos + parts * block >= length) return false;
    }
    out.partitions[j] = parts;
    out.cost += parts + inverseCost(block) + kRingAddCost;
    pos += parts * block;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record

void CEchoSoundProcessorParams::GetToolText(CString& text) const { text.LoadString(25033); }

void CEchoSoundProcessorParams::SerializeIn(CArchive& ar) {
  // Reads into a copy, so an archive exception halfway leaves this record as it was. The
  // reflection floor and the spare value are not in the archive and keep their present values.
  CEchoSoundProcessorParams r = *this;
  ar >> r.m_nDelay >> r.m_nWindowEnd >> r.m_nDecay >> r.m_dDryGain >> r.m_dWetGain >> r.m_dTotalGain >>
      r.m_dDamping >> r.m_nResponseMode >> r.m_bTailOn >> r.m_bReflectionsOn >> r.m_bDryOn >> r.m_nFFTOrder;
  *this = r;
}

// The order is the archive format and must match SerializeIn field by field. It differs from the
// order used in operator=: the total gain comes before the damping, and the tail switch before the
// other two.
void CEchoSoundProcessorParams::SerializeOut(CArchive& ar) const {
  ar << m_nDelay << m_nWindowEnd << m_nDecay << m_dDryGain << m_dWetGain << m_dTotalGain << m_dDamping
     << m_nResponseMode << m_bTailOn << m_bReflectionsOn << m_bDryOn << m_nFFTOrder;
}

// Recognises the form by its first two integers, the delay and the window end, using the same
// bounds as Validate. A head of 50 and 100 is accepted; 50 and 40 is refused because the window
// would end before the delay.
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

// Returns a value in [0, 1) by shuffling: a table slot picked by the third generator is handed out
// and refilled from the first two. The constants keep each product within 32 bits; the largest,
// 7141 · 259199 + 54773, is about 1.85e9, so a 32-bit long does not overflow.
double CEchoNormal::Uniform() {
  constexpr long M1 = 259200, IA1 = 7141, IC1 = 54773;
  constexpr long M2 = 134456, IA2 = 8121, IC2 = 28411;
  constexpr long M3 = 243000, IA3 = 4561, IC3 = 51349;
  constexpr double RM1 = 1.0 / M1, RM2 = 1.0 / M2;
  if (m_idum < 0 || !m_bInitialised) {
    m_bInitialised = true;
    m_ix1 = (IC1 - m_idum) % M1;
    // The remainder of a negative number is negative in C++, so seeds above IC1 are brought back
    // into range here.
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
    // A non-negative value keeps the next call from seeding again.
    m_idum = 1;
  }
  m_ix1 = (IA1 * m_ix1 + IC1) % M1;
  m_ix2 = (IA2 * m_ix2 + IC2) % M2;
  m_ix3 = (IA3 * m_ix3 + IC3) % M3;
  // m_ix3 is at most 242999, so j runs from 1 to 97; slot 0 of the table is not used.
  const long j = 1 + (97 * m_ix3) / M3;
  // The old entry must be read before the slot is refilled, since the refill is meant for a later
  // call.
  const double value = m_table[j];
  m_table[j] = (m_ix1 + m_ix2 * RM2) * RM1;
  return value;
}

// Polar method: a random point inside the unit circle yields two independent normal values. One is
// returned and the other kept, so every second call draws nothing from Uniform.
double CEchoNormal::Normal() {
  if (m_bHaveCached) {
    m_bHaveCached = false;
    return m_dCached;
  }
  double v1, v2, r;
  do {
    v1 = 2.0 * Uniform() - 1.0;
    v2 = 2.0 * Uniform() - 1.0;
    // Points outside the circle would spoil the distribution, and r = 0 would put log(0) and a
    // division by zero into the factor below.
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

// An order outside the FFT's range is ignored; the return value is the order now in force. The
// block length m_nB does not follow until ParametersChanged forms the responses again.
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
  m_nMaxN2 = N2;
  m_nMaxN3 = N3;
  m_nMaxT = roundUp512(N3);
  // Ahead of the read position the rings hold at most the tail's start, the
  // whole response and one inverse of the largest block (2 · kMaxBlock; a
  // short block completes every partition at once, no further ahead), and
  // the block being read.
  m_nR = m_nMaxN2 + m_nMaxT + 3 * kMaxBlock;
  // A tail's partitions cover less than its length and one largest block,
  // each in a spectrum of at most 2 L + 32 floats and L ≥ 512: at most
  // (length + kMaxBlock) · (2 + 1/16) floats whatever the plan. A level's
  // history has as many slots as the tail has partitions there, so the
  // histories fit in as much again.
  const size_t covered = static_cast<size_t>(m_nMaxT) + kMaxBlock;
  m_nSpectraCapacity = 2 * covered + covered / 16 + 64;
  try {
    for (int c = 0; c < 2; ++c) {
      m_early[c].assign(static_cast<size_t>(std::max(N2, 1)), 0.0f);
      m_tail[c].assign(static_cast<size_t>(m_nMaxT), 0.0f);
      m_ringEarly[c].assign(static_cast<size_t>(m_nR), 0.0f);
      m_ringTail[c].assign(static_cast<size_t>(m_nR), 0.0f);
      m_feedback[c].assign(static_cast<size_t>(m_nMaxT), 0.0f);
      // Not zero-filled: the pages a plan does not reach are never touched.
      m_spectraArena[c] = CEchoFft::Allocate(m_nSpectraCapacity);
      if (!m_spectraArena[c]) throw std::bad_alloc();
    }
    m_historyArena = CEchoFft::Allocate(m_nSpectraCapacity);
    const size_t strideMax = static_cast<size_t>(CEchoFft::SpectrumStride(CEchoFft::kMaxOrder));
    m_acc = MakeFftwFloats(2 * strideMax);
    m_y = MakeFftwFloats(4 * static_cast<size_t>(kMaxBlock));
    m_gathered = MakeFftwFloats(static_cast<size_t>(kMaxBlock));
    if (!m_historyArena || !m_acc || !m_y || !m_gathered) throw std::bad_alloc();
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
  m_rand.Seed(1);
  for (int c = 0; c < 2; ++c) FormResponse1(m_early[c]);
  m_normal.Reset();
  for (int c = 0; c < 2; ++c) FormResponse2(m_tail[c]);
  // The early window is a handful of reflections: added straight into its
  // ring, it needs no transform.
  for (int c = 0; c < 2; ++c) {
    m_nTaps[c] = 0;
    for (int i = 0; i < m_nW && m_nTaps[c] < kMaxTaps; ++i)
      if (m_early[c][static_cast<size_t>(i)] != 0.0f) m_taps[c][m_nTaps[c]++] = {i, m_early[c][static_cast<size_t>(i)]};
  }
  PlanLevels();
  for (int c = 0; c < 2; ++c) Partition(c);
  for (int l = 0; l < m_nLevels; ++l) m_levels[l].Clear();
  m_nBlocks = 0;
  m_nFormedOrder = m_nOrder;
  m_nFormedMode = mode;
  m_dFormedFloor = m_dFloor;
  m_bFormed = true;
  return 1;
}

// Stored as 0 or 1 because Filtering multiplies the gains by these flags. Switching a part off
// leaves its convolution running, so it comes back without a gap.
void CEcho::SetGainOn(int dryOn, int reflectionsOn, int tailOn) {
  m_bDryOn = dryOn != 0;
  m_bReflectionsOn = reflectionsOn != 0;
  m_bTailOn = tailOn != 0;
}

// Approximates a normal value by a sum of twelve uniform ones. If Next spans 0 to 32767, each term
// lies between about −1 and 1, so the result stays within ±√12 with a standard deviation near
// 0.58.
double CEcho::G12() {
  double sum = 0.0;
  for (int i = 0; i < 12; ++i) sum += (m_rand.Next() - 16383) * 6.103701889514923e-05;
  return sum / std::sqrt(12.0);
}

// Builds the early response as a strong tap at the window's start and up to fifteen weaker or
// stronger ones at fixed fractions of it. With a non-zero mode it is a single unit impulse, so the
// early part becomes a plain echo.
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
  // Redraws until the magnitude is at least 1, so the first reflection is never faint.
  do g = G12();
  while (g * g < 1.0);
  r[0] = static_cast<float>(g);
  // One random shift is shared by all fractions, moving the whole pattern. With w = 2205 and t =
  // 0.05, the fraction 0.3 lands on sample 771, while 0.99 would land on 2293 and is dropped by
  // the range test below.
  const double t = m_rand.Next() * 3.021332438123722e-06;
  const double floor2 = m_dFloor * m_dFloor;
  for (double fraction : kFractions) {
    double v = 0.0;
    // A floor of 0 leaves these taps silent and draws no numbers for them.
    if (m_dFloor > 0.0) {
      do v = G12();
      while (v * v < floor2);
    }
    const auto index = static_cast<long>((t + fraction) * w);
    if (index < w) r[static_cast<size_t>(index)] = static_cast<float>(v);
  }
}

// Noise under an exponential envelope, or the bare envelope for a non-zero mode. The envelope
// value one step past the end is kept for Filtering, which uses it to continue the tail beyond T
// samples. For N3 = 8820, T is 9216 and that value about 0.090.
void CEcho::FormResponse2(std::vector<float>& r) {
  double a = 1.0;
  for (int i = 0; i < m_nT; ++i) {
    r[static_cast<size_t>(i)] = static_cast<float>(m_nMode != 0 ? a : m_normal.Normal() * a);
    a *= m_dDecayFactor;
  }
  m_dTailEnd = a;
}

void CEcho::PlanLevels() {
  const int b = m_nB;
  int ladder = 0;  // levels B · 2^j up to the largest block
  while (ladder < kMaxLevels && (b << ladder) <= kMaxBlock) ++ladder;
  const int channels = m_bStereo ? 2 : 1;
  // Every set of levels that can carry the tail; the first cheapest wins,
  // so the plan is the same every time.
  double best = 0.0;
  TailLayout chosen, trial;
  int chosenMask = -1;
  for (int m = 1; m < (1 << ladder); ++m) {
    if (!layOut(m, b, m_nN2, m_nT, trial)) continue;
    double cost = channels * trial.cost;
    for (int j = 0; j < ladder; ++j)
      if (m & (1 << j)) cost += transformCost(b << j);
    if (chosenMask < 0 || cost < best) {
      best = cost;
      chosenMask = m;
      chosen = trial;
    }
  }
  // The chosen levels in the arenas, smallest block first.
  m_nLevels = 0;
  size_t spectraUsed = 0, historyUsed = 0;
  for (int j = 0; j < ladder; ++j) {
    if (chosenMask < 0 || !(chosenMask & (1 << j))) continue;
    Level& level = m_levels[m_nLevels++];
    level.block = b << j;
    level.order = m_nOrder + j;
    level.stride = CEchoFft::SpectrumStride(level.order);
    level.partitions = chosen.partitions[j];
    level.offset = chosen.offset[j];
    for (int c = 0; c < 2; ++c) level.spectra[c] = m_spectraArena[c].get() + spectraUsed;
    const size_t floats = static_cast<size_t>(level.partitions) * static_cast<size_t>(level.stride);
    spectraUsed += floats;
    level.slots = level.partitions;
    level.newest = 0;
    level.history = m_historyArena.get() + historyUsed;
    historyUsed += floats;
  }
}

void CEcho::Partition(int c) {
  for (int l = 0; l < m_nLevels; ++l) {
    const Level& level = m_levels[l];
    for (int i = 0; i < level.partitions; ++i) {
      const int from = level.offset + i * level.block;
      m_fft.Forward(level.order, m_tail[c].data() + from, std::min(level.block, m_nT - from),
                    level.spectra[c] + static_cast<size_t>(i) * static_cast<size_t>(level.stride));
    }
  }
}

float* CEcho::Level::Slot(int back) const {
  const int slot = ((newest - back) % slots + slots) % slots;
  return history + static_cast<size_t>(slot) * static_cast<size_t>(stride);
}

void CEcho::Level::Clear() {
  std::memset(history, 0, sizeof(float) * static_cast<size_t>(slots) * static_cast<size_t>(stride));
  newest = 0;
}

void CEcho::AddToRing(float* ring, int pos, const float* y, int n, float scale) {
  pos = (pos % m_nR + m_nR) % m_nR;
  const int first = std::min(n, m_nR - pos);
  CEchoFft::AddScaled(ring + pos, y, first, scale, m_simd);
  CEchoFft::AddScaled(ring, y + first, n - first, scale, m_simd);
}

void CEcho::AddPairToRings(int pos, const float* z, int n, float scale) {
  pos = (pos % m_nR + m_nR) % m_nR;
  const int first = std::min(n, m_nR - pos);
  float* left = m_ringTail[0].data();
  float* right = m_ringTail[1].data();
  CEchoFft::AddScaledPair(left + pos, right + pos, z, first, scale, m_simd);
  CEchoFft::AddScaledPair(left, right, z + 2 * static_cast<size_t>(first), n - first, scale, m_simd);
}

void CEcho::Convolution(Level& level, int channels, int start, int from, int ahead) {
  if (level.partitions <= from) return;
  const int stride = level.stride;
  const int half = CEchoFft::Half(level.order);
  const int bins = level.block + 1;
  float* acc = m_acc.get();
  std::memset(acc, 0, sizeof(float) * static_cast<size_t>(channels) * static_cast<size_t>(stride));
  // Bins in slices small enough that the accumulators stay in the first
  // cache level while every partition passes through them; each input
  // spectrum meets both channels' partitions of its lag at once.
  constexpr int kSlice = 256;
  for (int k0 = 0; k0 < bins; k0 += kSlice) {
    const int k1 = std::min(bins, k0 + kSlice);
    for (int p = from; p < level.partitions; ++p) {
      const float* x = level.Slot(p - from) + k0;
      for (int c = 0; c < channels; ++c)
        CEchoFft::MultiplyAccumulate(x, level.spectra[c] + static_cast<size_t>(p) * stride + k0,
                                     acc + static_cast<size_t>(c) * stride + k0, k1 - k0, half, m_simd);
    }
  }
  // Both channels' inverses by one complex transform.
  const float scale = 1.0f / static_cast<float>(2 * level.block);
  const int pos = start + level.offset + ahead * level.block;
  if (channels == 2) {
    m_fft.InversePair(level.order, acc, acc + stride, m_y.get());
    AddPairToRings(pos, m_y.get(), 2 * level.block, scale);
  } else {
    m_fft.Inverse(level.order, acc, m_y.get());
    AddToRing(m_ringTail[0].data(), pos, m_y.get(), 2 * level.block, scale);
  }
}

int CEcho::Filtering(const short* in, int count, short* out) {
  if (!m_bFormed || count <= 0) return 0;
  const int b = m_nB;
  count = std::min(count, b);
  const int channels = m_bStereo ? 2 : 1;
  // The block's place in the input of the largest superblock, whose every
  // smaller superblock is a run of blocks ending with this one.
  float* block = m_gathered.get() + static_cast<size_t>(m_nBlocks % (kMaxBlock / b)) * static_cast<size_t>(b);
  // The reverberation is computed from the mid signal.
  if (m_bStereo)
    for (int i = 0; i < count; ++i) block[i] = static_cast<float>((in[2 * i] + in[2 * i + 1]) / 2);
  else
    for (int i = 0; i < count; ++i) block[i] = in[i];
  std::fill(block + count, block + b, 0.0f);
  ++m_nBlocks;
  const bool shortBlock = count < b;
  for (int c = 0; c < channels; ++c)
    for (int t = 0; t < m_nTaps[c]; ++t)
      AddToRing(m_ringEarly[c].data(), m_nWriteEarly + m_taps[c][t].at, block, count, m_taps[c][t].gain);
  for (int l = 0; l < m_nLevels; ++l) {
    Level& level = m_levels[l];
    // A superblock is convolved once its last block is in: due at its
    // level's offset, which the plan keeps at least L − B after its start.
    // A short block completes every level's superblock so far and all that
    // the history would go on adding to later blocks, which assume whole
    // blocks: the stream then starts over.
    const int blocks = (m_nBlocks - 1) % (level.block / b) + 1;
    if (blocks * b < level.block && !shortBlock) continue;
    const int start = m_nWriteTail - (blocks - 1) * b;
    level.newest = (level.newest + 1) % level.slots;
    m_fft.Forward(level.order, block - static_cast<ptrdiff_t>(blocks - 1) * b, blocks * b, level.Slot(0));
    Convolution(level, channels, start, 0, 0);
    if (shortBlock) {
      for (int q = 1; q < level.slots; ++q) Convolution(level, channels, start, q, q);
      level.Clear();
    }
  }
  if (shortBlock) m_nBlocks = 0;
  Mix(in, count, out);
  m_nRead = (m_nRead + count) % m_nR;
  m_nWriteEarly = (m_nWriteEarly + count) % m_nR;
  m_nWriteTail = (m_nWriteTail + count) % m_nR;
  m_nFeedbackPos = (m_nFeedbackPos + count) % m_nT;
  return count;
}

namespace {

constexpr int kMixRun = 256;

// One run of the mix: n ≤ kMixRun frames at which neither the rings nor the
// comb wrap.
struct MixRun {
  float* tail[2];
  float* feedback[2];
  float* early[2];
  const short* dry;
  short* out;
  int channels;
  double x, a, tailGain, earlyGain, dryGain, total;
  double* state;  // the one-poles', per channel
};

// The tail's one-pole s_k = a s_{k−1} + u_k over n values: the first four
// one at a time, the rest four steps at once, s_k = a⁴ s_{k−4} + v_k with
// v_k = u_k + a u_{k−1} + a² u_{k−2} + a³ u_{k−3}, so that four independent
// recursions share the work instead of one long chain of dependent steps.
ZARNSP_SIMD_INLINE void onePole(const double* u, double* s, int n, double a, double& state) {
  const double a4 = (a * a) * (a * a);
  double prev = state;
  const int head = std::min(n, 4);
  for (int k = 0; k < head; ++k) s[k] = prev = a * prev + u[k];
  for (int k = 4; k < n; ++k) s[k] = a4 * s[k - 4] + (u[k] + a * (u[k - 1] + a * (u[k - 2] + a * u[k - 3])));
  if (n > 0) state = s[n - 1];
}

// The comb reads only values a comb length old, which a run never reaches:
// each stage runs over the whole run.
ZARNSP_SIMD_INLINE void mixRunBody(const MixRun& r, int n) {
  double lowPassed[2][kMixRun];
  for (int c = 0; c < r.channels; ++c) {
    double combed[kMixRun];
    float* __restrict tail = r.tail[c];
    float* __restrict fb = r.feedback[c];
    for (int k = 0; k < n; ++k) {
      const double t = tail[k] - r.x * fb[k];
      fb[k] = static_cast<float>(t);
      combed[k] = t * r.tailGain;
    }
    std::fill(tail, tail + n, 0.0f);
    onePole(combed, lowPassed[c], n, r.a, r.state[c]);
  }
  const short* __restrict dry = r.dry;
  short* __restrict out = r.out;
  if (r.channels == 2) {
    const float* __restrict e0 = r.early[0];
    const float* __restrict e1 = r.early[1];
    for (int k = 0; k < n; ++k) {
      const double y0 = (dry[2 * k] * r.dryGain + e0[k] * r.earlyGain + lowPassed[0][k]) * r.total;
      const double y1 = (dry[2 * k + 1] * r.dryGain + e1[k] * r.earlyGain + lowPassed[1][k]) * r.total;
      out[2 * k] = static_cast<short>(std::clamp(y0, -32766.0, 32766.0));
      out[2 * k + 1] = static_cast<short>(std::clamp(y1, -32766.0, 32766.0));
    }
  } else {
    const float* __restrict e0 = r.early[0];
    for (int k = 0; k < n; ++k) {
      const double y0 = (dry[k] * r.dryGain + e0[k] * r.earlyGain + lowPassed[0][k]) * r.total;
      out[k] = static_cast<short>(std::clamp(y0, -32766.0, 32766.0));
    }
  }
  for (int c = 0; c < r.channels; ++c) std::fill(r.early[c], r.early[c] + n, 0.0f);
}
ZARNSP_SIMD_BUILDS(mixRun, (const MixRun& r, int n), (r, n))

}  // namespace

void CEcho::Mix(const short* in, int count, short* out) {
  MixRun r{};
  r.channels = m_bStereo ? 2 : 1;
  r.x = m_nMode != 0 ? 0.1 : m_dTailEnd;
  r.a = 1.0 - m_dDamping;
  r.tailGain = m_bTailOn * m_dDamping * m_dWet * m_dNorm;
  r.earlyGain = m_bReflectionsOn * m_dWet * m_dNorm;
  r.dryGain = m_bDryOn * m_dDry;
  r.total = m_dTotal;
  r.state = m_dLowPass;
  int j = m_nRead, f = m_nFeedbackPos;
  for (int i = 0; i < count;) {
    const int n = std::min({count - i, m_nR - j, m_nT - f, kMixRun});
    for (int c = 0; c < r.channels; ++c) {
      r.tail[c] = m_ringTail[c].data() + j;
      r.feedback[c] = m_feedback[c].data() + f;
      r.early[c] = m_ringEarly[c].data() + j;
    }
    r.dry = in + static_cast<size_t>(i) * r.channels;
    r.out = out + static_cast<size_t>(i) * r.channels;
    ZARNSP_SIMD_CALL(m_simd, mixRun, r, n);
    i += n;
    j += n;
    f += n;
    if (j == m_nR) j = 0;
    if (f == m_nT) f = 0;
  }
}

// ---------------------------------------------------------------------------
// Processor

CEchoSoundProcessor::~CEchoSoundProcessor() { delete m_pEcho; }

// Converts milliseconds to samples, rounding down, and hands the settings to the engine. 50 ms at
// 44100 Hz become 2205 samples. The decay is kept at 1 or more, as the engine divides by it. For
// the engine in use the caller must hold the processing lock.
int CEchoSoundProcessor::ApplyToEngine(CEcho& engine, const CEchoSoundProcessorParams& p) {
  const double rate = GetInputFormat().nSamplesPerSec;
  const auto samples = [rate](int ms) { return static_cast<int>(rate * ms * 0.001); };
  const int order = engine.GetDataBufferN();
  // Set before ParametersChanged, which derives block length and partitions from it.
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

// Builds a complete new engine for the format and replaces the old one only when everything has
// succeeded; on a failure after the base class has accepted the format, the previous engine stays
// in place.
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
  // Allocates for the longest delay, window and decay that Validate allows, so later parameter
  // changes at this rate fit the same engine.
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
    // Uses m_params rather than the earlier copy, since the settings may have changed while the
    // engine was being built without the lock.
    if (!ApplyToEngine(*engine, m_params)) {
      ShowMessage(engine->GetError().c_str());
      return 0;
    }
    old = m_pEcho;
    m_pEcho = engine.release();
  }
  // Processing uses the engine only under the lock, so after the swap nothing refers to the old
  // one and it can be freed outside.
  delete old;
  return result;
}

// The record is stored last, so refused settings leave m_params and the engine's responses as they
// were. Without an engine the settings are just kept, and SetInputFormat applies them later.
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

// Copies under the lock so that the caller does not get a half-updated record.
void CEchoSoundProcessor::GetParameters(void* pParams) {
  CLockLevel lock(m_lockProcess);
  *static_cast<CEchoSoundProcessorParams*>(pParams) = m_params;
}

int CEchoSoundProcessor::GetPadFrames() {
  const double frames = m_dPadSeconds * GetInputFormat().nSamplesPerSec;
  // The cap keeps the conversion to int in range for very long paddings.
  return frames >= INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(frames);
}

int CEchoSoundProcessor::CalculateOutputSampleCount(int nInFrames) {
  const int pad = GetPadFrames();
  // Compares before adding, so the sum saturates at INT_MAX instead of overflowing.
  return nInFrames > INT_MAX - pad ? INT_MAX : nInFrames + pad;
}

int CEchoSoundProcessor::StartProcessing() {
  const int channels = std::max<int>(1, GetInputFormat().nChannels);
  // Several engine blocks per read and write, as many as the output buffer
  // holds (a device's short buffer keeps it to one), so that the buffers'
  // calls cost little next to the blocks; a parameter change waits at most
  // that long.
  const int room = std::max(1, m_OutBuffer.GetDataInBuffer() + m_OutBuffer.GetFreeBufSpace());
  const int most = std::max(CEcho::GetDataBufferMaxLength(), room);
  const size_t values = static_cast<size_t>(most) * static_cast<size_t>(channels);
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
    const int chunk = std::max(b, room / b * b);
    int got = 0;
    if (!inputDone) {
      got = ReadSamples(in.data(), chunk, nullptr);
      inputDone = got < chunk;
    } else {
      // The tail heard out past the input's end: blocks of silence.
      got = std::min(chunk, padLeft);
      padLeft -= got;
      std::fill(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(got) * channels, short{0});
    }
    if (got > 0) {
      if (m_bByPass) {
        std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(got) * channels, out.begin());
      } else {
        // Whole blocks, the last one short only at the end of the input.
        for (int at = 0; at < got; at += b) {
          const size_t offset = static_cast<size_t>(at) * static_cast<size_t>(channels);
          m_pEcho->Filtering(in.data() + offset, std::min(b, got - at), out.data() + offset);
        }
      }
      if (!m_bBreak) WriteSamples(out.data(), got);
    }
    if (inputDone && padLeft == 0) break;
  }
  return 0;
}
