#include "effects/Notcher.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/core/NumberText.h"

IMPLEMENT_DYNCREATE(CNotcherSoundProcessor, CSoundProcessor)

namespace {

// Below 10 Hz the design divides by (nearly) zero; a width of 200 % or more
// puts the lower edge at or below 0 Hz and the all-pass goes unstable.
const ParamDescriptor kNotcherParams[] = {
    {"freq", "Frequency", "Hz", ParamType::Real, 60.0, 10.0, 96000.0,
     "fundamental of the hum (fractional: 50.2 puts the notches at k x 50.2 Hz)", "m_dFrequency",
     [](const CSoundProcessorParams& p) { return RecordCast<CNotcherSoundProcessorParams>(p).m_dFrequency; },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CNotcherSoundProcessorParams>(p).m_dFrequency = v;
     }},
    {"width", "Bandwidth", "%", ParamType::Real, 10.0, 1.0, 100.0,
     "width of each notch in percent of its own frequency", "m_dBandwidth",
     [](const CSoundProcessorParams& p) { return RecordCast<CNotcherSoundProcessorParams>(p).m_dBandwidth; },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CNotcherSoundProcessorParams>(p).m_dBandwidth = v;
     }},
    {"count", "Multiplicity", "", ParamType::Integer, 1.0, 0.0, 100.0,
     "number of notches (0 passes the input)", "m_nMultiplicity",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CNotcherSoundProcessorParams>(p).m_nMultiplicity);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CNotcherSoundProcessorParams>(p).m_nMultiplicity = static_cast<int>(v);
     }},
    {"zero-phase", "Linear phase", "", ParamType::Boolean, 0.0, 0.0, 1.0,
     "renders twice, forward and backward, so the notches shift no phase", "m_nLinearPhase",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CNotcherSoundProcessorParams>(p).m_nLinearPhase);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CNotcherSoundProcessorParams>(p).m_nLinearPhase = v != 0.0;
     }},
    {"block", "Block size", "bytes", ParamType::Integer, 4096.0, 2.0, 4096.0,
     "input bytes filtered per step (whole frames, at least one); smaller steps take changes sooner, not the "
     "sound",
     "m_nBlockBytes",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CNotcherSoundProcessorParams>(p).m_nBlockBytes);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CNotcherSoundProcessorParams>(p).m_nBlockBytes = static_cast<int>(v);
     }},
};

}  // namespace

// ---------------------------------------------------------------------------
// Record

void CNotcherSoundProcessorParams::ApplyLinearPhase() {
  // Changes the record itself, so a second call halves again: 10 % becomes 5 %, then 2.5 %.
  if (m_nLinearPhase) m_dBandwidth *= 0.5;
}

void CNotcherSoundProcessorParams::GetToolText(CString& text) const {
  CString fmt;
  fmt.LoadString(20015);
  CString suffix;
  if (m_nLinearPhase) {
    CString lp;
    lp.LoadString(20016);
    suffix = CString(", ") + lp;
  }
  // To 0.01 Hz, without trailing zeros: "50 Hz", "50.2 Hz", "59.94 Hz".
  char hz[32];
  std::snprintf(hz, sizeof hz, "%.2f", std::round(m_dFrequency * 100.0) / 100.0);
  std::string f = hz;
  while (f.back() == '0') f.pop_back();
  if (f.back() == '.') f.pop_back();
  text.Format(fmt, f.c_str(), m_nMultiplicity, static_cast<int>(m_dBandwidth),
              static_cast<const char*>(suffix));
}

ParamTable CNotcherSoundProcessorParams::GetParamTable() const { return kNotcherParams; }

std::string CNotcherSoundProcessorParams::Validate(int blockAlign) const {
  if (std::string problem = CheckParamTable(*this); !problem.empty()) return problem;
  if (m_nHarmonicSet < kNotchOdd || m_nHarmonicSet > kNotchAll)
    return "DeHum: harmonic set " + std::to_string(m_nHarmonicSet) + " is not 0 (odd), 1 (even) or 2 (all)";
  const int minBytes = std::max(blockAlign, 1);
  if (m_nBlockBytes < minBytes || m_nBlockBytes > static_cast<int>(CNotcher::kMaxBlockBytes))
    return "DeHum: block size " + std::to_string(m_nBlockBytes) + " bytes is outside " +
           std::to_string(minBytes) + " to 4096";
  return {};
}

// ---------------------------------------------------------------------------
// Engine

namespace {

using Complex = std::complex<double>;

// The Part's notch at f Hz, width in percent of f: the average of the signal
// and an all-pass whose phase passes −π at f and −π/2 at the lower edge.
CNotcher::Section PlainNotch(double f, double fs, double width) {
  const double w = f / fs * 6.283185307179586;
  const double wl = w - w * width * 0.01 * 0.5;
  const double A = std::tan((2.0 * wl - std::numbers::pi / 2.0) / 2.0);
  const double B = std::tan((2.0 * w - std::numbers::pi) / 2.0);
  const double s1 = std::sin(wl) - A * std::cos(wl);
  const double s2 = std::sin(2.0 * wl) - A * std::cos(2.0 * wl);
  const double t1 = std::sin(w) - B * std::cos(w);
  const double t2 = std::sin(2.0 * w) - B * std::cos(2.0 * w);
  const double D = t2 * s1 - t1 * s2;
  const double c = (s1 * B - t1 * A) / D;
  const double b = (A * t2 - s2 * B) / D;
  const double a = (c + 1.0) * 0.5;
  return {a, b, a, b, c};
}

// A Chebyshev type II band-stop whose stopband is lo … hi Hz at depthDb,
// as CNotcher::kDriftSections sections: the analog low-pass prototype
// (stopband edge 1), turned into a band-stop around the prewarped edges and
// mapped by the bilinear transform; each section has unit gain at 0 Hz, as
// the whole filter does.
void DriftBandStop(double lo, double hi, double fs, double depthDb, CNotcher::Section* out) {
  constexpr int N = CNotcher::kDriftSections;
  const double eps = 1.0 / std::sqrt(std::pow(10.0, 0.1 * depthDb) - 1.0);
  const double mu = std::asinh(1.0 / eps) / N;
  // Prototype: poles, and zeros on the imaginary axis (none for the middle
  // pole of an odd order: that zero lies at infinity).
  Complex p[N], z[N];
  int zeros = 0;
  for (int i = 0; i < N; ++i) {
    const double m = -N + 1 + 2 * i;
    const Complex e = -std::exp(Complex(0.0, std::numbers::pi * m / (2.0 * N)));
    p[i] = 1.0 / Complex(std::sinh(mu) * e.real(), std::cosh(mu) * e.imag());
    if (2 * i + 1 != N) z[zeros++] = Complex(0.0, 1.0 / std::sin(m * std::numbers::pi / (2.0 * N)));
  }
  const double w1 = 2.0 * fs * std::tan(std::numbers::pi * lo / fs);
  const double w2 = 2.0 * fs * std::tan(std::numbers::pi * hi / fs);
  const double w0 = std::sqrt(w1 * w2), bw = w2 - w1;
  const double fs2 = 2.0 * fs;
  auto toZ = [&](Complex s) { return (fs2 + s) / (fs2 - s); };
  // Low-pass to band-stop: each root r becomes the two roots of
  // s² − (bw/2r)·… ; its upper one (positive imaginary part) is kept, the
  // conjugate pair forms the section. The missing zeros go to ±j·w0.
  auto upper = [&](Complex r) {
    const Complex h = (bw / 2.0) / r;
    const Complex d = std::sqrt(h * h - w0 * w0);
    const Complex a = h + d, b = h - d;
    return a.imag() >= 0.0 ? a : b;
  };
  auto lower = [&](Complex r) {
    const Complex h = (bw / 2.0) / r;
    const Complex d = std::sqrt(h * h - w0 * w0);
    const Complex a = h + d, b = h - d;
    return a.imag() >= 0.0 ? b : a;
  };
  // The 2N band-stop poles in conjugate pairs, the 2N zeros likewise (all on
  // the unit circle after the bilinear map). Pairs of poles and zeros of the
  // same side of the band belong together.
  std::vector<Complex> poles, zs;
  for (int i = 0; i < N; ++i) {
    for (const Complex r : {upper(p[i]), lower(p[i])}) {
      const Complex q = toZ(r);
      if (q.imag() > 0.0) poles.push_back(q);
    }
  }
  for (int i = 0; i < zeros; ++i)
    for (const Complex r : {upper(z[i]), lower(z[i])}) {
      const Complex q = toZ(r);
      if (q.imag() > 0.0) zs.push_back(q);
    }
  while (static_cast<int>(zs.size()) < N) zs.push_back(toZ(Complex(0.0, w0)));
  std::sort(poles.begin(), poles.end(), [](Complex a, Complex b) { return std::arg(a) < std::arg(b); });
  std::sort(zs.begin(), zs.end(), [](Complex a, Complex b) { return std::arg(a) < std::arg(b); });
  for (int i = 0; i < N; ++i) {
    const double b1 = -2.0 * zs[i].real(), b2 = std::norm(zs[i]);
    const double a1 = -2.0 * poles[i].real(), a2 = std::norm(poles[i]);
    const double g = (1.0 + a1 + a2) / (1.0 + b1 + b2);
    out[i] = {g, g * b1, g * b2, a1, a2};
  }
}

}  // namespace

CNotcher::CNotcher(const tWAVEFORMATEX& format, unsigned long count, double frequency, double bandwidth,
                   unsigned long blockBytes)
    : m_format(format),
      m_nBlockBytes(std::min(blockBytes, kMaxBlockBytes)),
      m_dFrequency(frequency),
      m_dBandwidth(bandwidth),
      m_nCount(std::min(count, MaxCount(format.nSamplesPerSec, frequency, kNotchAll))) {
  Grow(m_nCount);
}

void CNotcher::Grow(size_t sections) {
  if (m_sections.size() < sections) m_sections.resize(sections, Section{1.0, 0.0, 0.0, 0.0, 0.0});
  const size_t values = 4 * (sections + 1);  // two lags × two channels per junction
  if (m_state.size() < values) m_state.resize(values, 0.0);
}

double CNotcher::NotchFrequency(unsigned long k) const {
  switch (m_nHarmonicSet) {
    case kNotchOdd:
      return static_cast<double>(2 * k + 1) * m_dFrequency;
    case kNotchEven:
      return static_cast<double>(2 * (k + 1)) * m_dFrequency;
    default:
      return static_cast<double>(k + 1) * m_dFrequency;
  }
}

unsigned long CNotcher::MaxCount(unsigned long fs, double f0, int set, double drift) {
  if (!(f0 > 0.0) || fs == 0) return 0;
  // Notches (and drift bands) strictly below fs/2: at or above it the design
  // has no stable all-pass (the output turns to NaN within a second).
  const double top = f0 + std::max(drift, 0.0);
  double below = std::floor(0.5 * fs / top);  // multiples m with m·top < fs/2
  if (below * top >= 0.5 * fs) below -= 1.0;
  const auto m = static_cast<unsigned long>(std::max(below, 0.0));
  switch (set) {
    case kNotchOdd:
      return (m + 1) / 2;  // 1, 3, 5, … ≤ m
    case kNotchEven:
      return m / 2;  // 2, 4, … ≤ m
    default:
      return m;
  }
}

void CNotcher::CreateFilters() {
  const unsigned long fs = m_format.nSamplesPerSec;
  const bool drift = m_dDrift > 0.0;
  m_nCount = std::min(m_nCount, MaxCount(fs, m_dFrequency, m_nHarmonicSet, m_dDrift));
  const size_t per = drift ? kDriftSections : 1;
  if (m_dDrift != m_dDesignedDrift) {
    // The sections are laid out anew: every notch starts from rest.
    std::fill(m_state.begin(), m_state.end(), 0.0);
    m_dDesignedDrift = m_dDrift;
  }
  Grow(m_nCount * per);
  m_sections.resize(m_nCount * per);
  for (unsigned long k = 0; k < m_nCount; ++k) {
    const double f = NotchFrequency(k);
    if (drift) {
      const double m = f / m_dFrequency;  // the multiple: its drift is m times the fundamental's
      const double band = m * m_dDrift * kDriftMargin;
      DriftBandStop(f - band, f + band, fs, m_dDriftDepth, &m_sections[k * per]);
    } else {
      m_sections[k] = PlainNotch(f, fs, m_dBandwidth);
    }
  }
}

void CNotcher::ModifyParameters(unsigned long count, double frequency, double bandwidth, unsigned long) {
  const size_t per = m_dDesignedDrift > 0.0 ? kDriftSections : 1;
  const size_t old = m_sections.size();
  m_dFrequency = frequency;
  count = std::min(count, MaxCount(m_format.nSamplesPerSec, m_dFrequency, m_nHarmonicSet, m_dDrift));
  Grow(count * per);
  // Notches that were not running start from rest: the junctions after
  // their sections.
  for (size_t j = old + 1; j <= count * per; ++j)
    for (int i = 0; i < 4; ++i) m_state[4 * j + i] = 0.0;
  m_dBandwidth = bandwidth;
  m_nCount = count;
  CreateFilters();
}

// Frame by frame through every section, both channels at once: the
// sections' recursions are independent chains the processor overlaps,
// where section after section over a block waits on each sample's
// predecessor.
template <int Channels, typename Sample>
void CNotcher::Cascade(const void* in, void* out, unsigned long frames) {
  using V2 = double __attribute__((vector_size(16)));
  using V = std::conditional_t<Channels == 2, V2, double>;
  constexpr bool k8 = sizeof(Sample) == 1;
  constexpr double lo = k8 ? -128.0 : -32768.0, hi = k8 ? 127.0 : 32767.0;
  const auto* src = static_cast<const Sample*>(in);
  auto* dst = static_cast<Sample*>(out);
  const size_t S = m_sections.size();
  const Section* sec = m_sections.data();
  // Junction j's last two values: w(2j) one back, w(2j + 1) two back (a pair
  // of channels each; mono uses the first of the pair).
  V2* pairs = reinterpret_cast<V2*>(m_state.data());
  auto w = [&](size_t k) -> V& {
    if constexpr (Channels == 2)
      return pairs[k];
    else
      return m_state[2 * k];
  };
  for (unsigned long i = 0; i < frames; ++i) {
    V x;
    if constexpr (Channels == 2) {
      x = V{static_cast<double>(src[2 * i]), static_cast<double>(src[2 * i + 1])};
      if constexpr (k8) x -= 128.0;
    } else {
      x = static_cast<double>(src[i]) - (k8 ? 128.0 : 0.0);
    }
    for (size_t s = 0; s < S; ++s) {
      const Section& c = sec[s];
      // The previous output last: the chain from one frame to the next is short.
      const V acc = c.b1 * w(2 * s) + c.b2 * w(2 * s + 1) - c.a2 * w(2 * s + 3) - c.a1 * w(2 * s + 2);
      w(2 * s + 1) = w(2 * s);
      w(2 * s) = x;
      x = c.b0 * x + acc;
    }
    w(2 * S + 1) = w(2 * S);
    w(2 * S) = x;
    // Clamped before truncation: a notch rings above its input near full scale.
    for (int c = 0; c < Channels; ++c) {
      double v;
      if constexpr (Channels == 2)
        v = x[c];
      else
        v = x;
      v = std::clamp(v, lo, hi);
      dst[i * Channels + c] = k8 ? static_cast<Sample>(static_cast<int>(v) + 128) : static_cast<Sample>(v);
    }
  }
}

unsigned long CNotcher::NotchIntProces(const void* in, unsigned long bytes, void* out, int, int) {
  return Filter(in, std::min(bytes, m_nBlockBytes), out);
}

unsigned long CNotcher::SettlePeriod(unsigned long frames) const {
  const double period = m_format.nSamplesPerSec / m_dFrequency;
  // Of 1 … 8 periods that fit, the one nearest a whole number of samples:
  // the hum's phase then runs on across the repeats (50.2 Hz at 44.1 kHz:
  // 2 periods are 1756.97 samples).
  unsigned long best = 0;
  double error = 1.0;
  for (unsigned long n = 1; n <= 8 && n * period <= frames; ++n) {
    const double e = std::fabs(n * period - std::round(n * period));
    if (e < error - 1e-9) best = n, error = e;
  }
  return best == 0 ? 0 : static_cast<unsigned long>(std::lround(best * period));
}

unsigned long CNotcher::SettleFrames() const {
  return SettlePeriod(static_cast<unsigned long>(8.0 * m_format.nSamplesPerSec / m_dFrequency) + 1);
}

void CNotcher::Settle(const void* first, unsigned long frames) {
  const unsigned long D = SettlePeriod(frames);
  if (D == 0 || m_sections.empty()) return;
  // The slowest section's time constant in samples, from its pole radius.
  double radius = 0.0;
  for (const Section& c : m_sections) radius = std::max(radius, std::sqrt(std::max(c.a2, 0.0)));
  const double tau = 1.0 / std::max(1.0 - radius, 1e-7);
  const double length = std::min(7.0 * tau, 10.0 * m_format.nSamplesPerSec);
  const unsigned long cycles = static_cast<unsigned long>(std::ceil(length / D));
  const unsigned long align = m_format.nBlockAlign;
  unsigned char scratch[kMaxBlockBytes];
  const unsigned long chunk = kMaxBlockBytes / align;
  for (unsigned long c = 0; c < cycles; ++c)
    for (unsigned long at = 0; at < D; at += chunk) {
      const unsigned long n = std::min(chunk, D - at);
      Filter(static_cast<const unsigned char*>(first) + at * align, n * align, scratch);
    }
}

unsigned long CNotcher::Filter(const void* in, unsigned long bytes, void* out) {
  const unsigned long channels = m_format.nChannels;
  const unsigned long bytesPerSample = m_format.wBitsPerSample / 8;
  if (channels == 0 || bytesPerSample == 0) return 0;
  const unsigned long frames = bytes / channels / bytesPerSample;
  const bool stereo = channels == 2, wide = bytesPerSample == 2;
  if (stereo && wide)
    Cascade<2, short>(in, out, frames);
  else if (stereo)
    Cascade<2, unsigned char>(in, out, frames);
  else if (wide)
    Cascade<1, short>(in, out, frames);
  else
    Cascade<1, unsigned char>(in, out, frames);
  return channels * m_format.wBitsPerSample * frames / 8;
}

// ---------------------------------------------------------------------------
// Processor

CNotcherSoundProcessor::~CNotcherSoundProcessor() { delete m_pNotcher; }

int CNotcherSoundProcessor::SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) {
  const int result = CSoundProcessor::SetInputFormat(fmt, bShowMessages);
  if (!result) return result;
  CLockLevel lock(m_lockProcess);
  const tWAVEFORMATEX work = GetInputFormat();
  const std::string problem = m_params.Validate(work.nBlockAlign);
  if (!problem.empty()) {
    ShowMessage(problem.c_str());
    return 0;
  }
  delete m_pNotcher;
  m_pNotcher = new CNotcher(work, static_cast<unsigned long>(m_params.m_nMultiplicity), m_params.m_dFrequency,
                            m_params.m_dBandwidth, static_cast<unsigned long>(m_params.m_nBlockBytes));
  m_pNotcher->SetHarmonicSet(m_params.m_nHarmonicSet);
  m_pNotcher->SetDrift(m_dDrift, DriftDepth());
  m_pNotcher->CreateFilters();
  return result;
}

int CNotcherSoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  CSoundProcessor::ParametersChanged(pParams);
  const auto& next = *static_cast<CNotcherSoundProcessorParams*>(pParams);
  const std::string problem = next.Validate(m_pNotcher ? GetInputFormat().nBlockAlign : 0);
  if (!problem.empty()) {
    ShowMessage(problem.c_str());
    return 0;
  }
  if (&next != &m_params) m_params = next;
  if (m_pNotcher != nullptr) {
    m_pNotcher->SetHarmonicSet(m_params.m_nHarmonicSet);
    m_pNotcher->SetDrift(m_dDrift, DriftDepth());
    m_pNotcher->ModifyParameters(static_cast<unsigned long>(m_params.m_nMultiplicity), m_params.m_dFrequency,
                                 m_params.m_dBandwidth, static_cast<unsigned long>(m_params.m_nBlockBytes));
  }
  return 1;
}

double CNotcherSoundProcessor::DriftDepth() const {
  return m_params.m_nLinearPhase ? CNotcher::kDriftZeroPhaseDepthDb : CNotcher::kDriftDepthDb;
}

void CNotcherSoundProcessor::UpdateOddEven() {
  CLockLevel lock(m_lockProcess);
  if (m_pNotcher != nullptr) m_pNotcher->SetHarmonicSet(m_params.m_nHarmonicSet);
}

void CNotcherSoundProcessor::GetParameters(void* pParams) {
  // The lock keeps the caller from copying a record that ParametersChanged has half replaced.
  CLockLevel lock(m_lockProcess);
  *static_cast<CNotcherSoundProcessorParams*>(pParams) = m_params;
}

int CNotcherSoundProcessor::StartProcessing() {
  unsigned char in[CNotcher::kMaxBlockBytes];
  unsigned char out[CNotcher::kMaxBlockBytes];
  // The frames read ahead to settle the notches, served before the input.
  std::vector<unsigned char> head;
  size_t headFrames = 0, headAt = 0;
  {
    CLockLevel lock(m_lockProcess);
    const int align = GetInputFormat().nBlockAlign;
    // The host may set the drift after the format (a plugin's run does).
    if (m_pNotcher != nullptr && m_pNotcher->GetDrift() != m_dDrift) {
      m_pNotcher->SetDrift(m_dDrift, DriftDepth());
      m_pNotcher->CreateFilters();
    }
    if (m_bSettle && m_pNotcher != nullptr && align > 0 && !m_bByPass) {
      head.resize(m_pNotcher->SettleFrames() * static_cast<size_t>(align));
      while (headFrames * align < head.size()) {
        const int want = static_cast<int>(head.size() / align - headFrames);
        const int got = ReadSamples(head.data() + headFrames * align, want, nullptr);
        headFrames += static_cast<size_t>(std::max(got, 0));
        if (got < want) break;
      }
      m_pNotcher->Settle(head.data(), static_cast<unsigned long>(headFrames));
    }
  }
  while (!m_bBreak) {
    CLockLevel lock(m_lockProcess);
    const int align = GetInputFormat().nBlockAlign;
    if (m_pNotcher == nullptr || align <= 0) {
      m_bBreak = 1;
      break;
    }
    const int frames = m_params.m_nBlockBytes / align;
    int got = static_cast<int>(std::min<size_t>(frames, headFrames - headAt));
    if (got > 0) std::memcpy(in, head.data() + headAt * align, static_cast<size_t>(got) * align);
    headAt += static_cast<size_t>(got);
    // Once the head is served (or when it reached the input's end, then only
    // what it holds), from the input.
    const bool headEnded = !head.empty() && headFrames * align < head.size();
    if (got < frames && !(headEnded && headAt == headFrames))
      got += std::max(0, ReadSamples(in + static_cast<size_t>(got) * align, frames - got, nullptr));
    const size_t bytes = static_cast<size_t>(got) * static_cast<size_t>(align);
    if (m_bByPass)
      std::memcpy(out, in, bytes);
    else
      m_pNotcher->NotchIntProces(in, static_cast<unsigned long>(bytes), out, 0, 0);
    if (!m_bBreak) WriteSamples(out, got);
    if (got < frames) break;
  }
  return 0;
}
