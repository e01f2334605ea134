#include "effects/Notcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "platform/core/NumberText.h"

IMPLEMENT_DYNCREATE(CNotcherSoundProcessor, CSoundProcessor)

namespace {

// Below 10 Hz the design divides by (nearly) zero; a width of 200 % or more
// puts the lower edge at or below 0 Hz and the all-pass goes unstable.
const ParamDescriptor kNotcherParams[] = {
    {"freq", "Frequency", "Hz", ParamType::Real, 60.0, 10.0, 96000.0,
     "fundamental of the hum; its integer part is used", "m_dFrequency",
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
};

}  // namespace

// ---------------------------------------------------------------------------
// Record

void CNotcherSoundProcessorParams::ApplyLinearPhase() {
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
  text.Format(fmt, static_cast<int>(m_dFrequency), m_nMultiplicity, static_cast<int>(m_dBandwidth),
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

CNotcher::CNotcher(const tWAVEFORMATEX& format, unsigned long count, unsigned long frequency,
                   double bandwidth, unsigned long blockBytes)
    : m_format(format),
      m_nBlockBytes(std::min(blockBytes, kMaxBlockBytes)),
      m_nFrequency(frequency),
      m_dBandwidth(bandwidth),
      m_nCount(std::min(count, MaxCount(format.nSamplesPerSec, frequency, kNotchAll))) {
  Grow(m_nCount);
  // Planar: every channel's frames of one block, at most a block of 8-bit mono.
  const size_t values = kMaxBlockBytes;
  m_work[0].assign(values, 0.0);
  m_work[1].assign(values, 0.0);
}

void CNotcher::Grow(unsigned long count) {
  const size_t n = count;
  if (m_a.size() >= n) return;
  m_a.resize(n, 0.0);
  m_b.resize(n, 0.0);
  m_c.resize(n, 0.0);
  m_x.resize(4 * n, 0.0);  // two channels × x[n−2], x[n−1]
  m_y.resize(4 * n, 0.0);
}

unsigned long CNotcher::NotchFrequency(unsigned long k) const {
  switch (m_nHarmonicSet) {
    case kNotchOdd:
      return (2 * k + 1) * m_nFrequency;
    case kNotchEven:
      return 2 * (k + 1) * m_nFrequency;
    default:
      return (k + 1) * m_nFrequency;
  }
}

unsigned long CNotcher::MaxCount(unsigned long fs, unsigned long f0, int set) {
  if (f0 == 0) return 0;
  // Notches strictly below fs/2: at or above it the design has no stable
  // all-pass (the output turns to NaN within a second).
  const unsigned long below = (fs % (2 * f0) == 0) ? fs / (2 * f0) - 1 : fs / (2 * f0);  // k·f0 < fs/2
  switch (set) {
    case kNotchOdd:
      return (below + 1) / 2;  // 1, 3, 5, … ≤ below
    case kNotchEven:
      return below / 2;  // 2, 4, … ≤ below
    default:
      return below;
  }
}

void CNotcher::CreateFilters() {
  const unsigned long fs = m_format.nSamplesPerSec;
  m_nCount = std::min(m_nCount, MaxCount(fs, m_nFrequency, m_nHarmonicSet));
  Grow(m_nCount);
  for (unsigned long k = 0; k < m_nCount; ++k) {
    const double w = static_cast<double>(NotchFrequency(k)) / fs * 6.283185307179586;
    const double wl = w - w * m_dBandwidth * 0.01 * 0.5;
    const double A = std::tan((2.0 * wl - std::numbers::pi / 2.0) / 2.0);
    const double B = std::tan((2.0 * w - std::numbers::pi) / 2.0);
    const double s1 = std::sin(wl) - A * std::cos(wl);
    const double s2 = std::sin(2.0 * wl) - A * std::cos(2.0 * wl);
    const double t1 = std::sin(w) - B * std::cos(w);
    const double t2 = std::sin(2.0 * w) - B * std::cos(2.0 * w);
    const double D = t2 * s1 - t1 * s2;
    m_c[k] = (s1 * B - t1 * A) / D;
    m_b[k] = (A * t2 - s2 * B) / D;
    m_a[k] = (m_c[k] + 1.0) * 0.5;
  }
}

void CNotcher::ModifyParameters(unsigned long count, double frequency, double bandwidth, unsigned long) {
  const unsigned long old = m_nCount;
  m_nFrequency = static_cast<unsigned long>(frequency);
  count = std::min(count, MaxCount(m_format.nSamplesPerSec, m_nFrequency, m_nHarmonicSet));
  Grow(count);
  // Notches that were not running start from rest.
  for (unsigned long k = old; k < count; ++k)
    for (int i = 0; i < 4; ++i) m_x[4 * k + i] = m_y[4 * k + i] = 0.0;
  m_dBandwidth = bandwidth;
  m_nCount = count;
  CreateFilters();
}

void CNotcher::ProcesNotch(const double* in, double* out, unsigned long frames, unsigned long notch,
                           unsigned short channel) {
  const double a = m_a[notch], b = m_b[notch], c = m_c[notch];
  double* xs = &m_x[4 * notch + 2 * channel];
  double* ys = &m_y[4 * notch + 2 * channel];
  double x2 = xs[0], x1 = xs[1], y2 = ys[0], y1 = ys[1];
  for (unsigned long i = 0; i < frames; ++i) {
    const double x = in[i];
    const double y = a * (x + x2) + b * (x1 - y1) - c * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    out[i] = y;
  }
  xs[0] = x2;
  xs[1] = x1;
  ys[0] = y2;
  ys[1] = y1;
}

void CNotcher::WaveIntToFloatBuf(const void* in, unsigned long frames) {
  const int channels = m_format.nChannels;
  double* w = m_work[0].data();
  if (m_format.wBitsPerSample == 8) {
    const auto* s = static_cast<const unsigned char*>(in);
    for (int c = 0; c < channels; ++c)
      for (unsigned long i = 0; i < frames; ++i)
        w[c * frames + i] = static_cast<int>(s[i * channels + c]) - 128;
  } else {
    const auto* s = static_cast<const short*>(in);
    for (int c = 0; c < channels; ++c)
      for (unsigned long i = 0; i < frames; ++i) w[c * frames + i] = s[i * channels + c];
  }
}

void CNotcher::WaveFloatBufToInt(const double* from, void* out, unsigned long frames) const {
  const int channels = m_format.nChannels;
  // Clamped before truncation: a notch rings above its input near full scale.
  if (m_format.wBitsPerSample == 8) {
    auto* d = static_cast<unsigned char*>(out);
    for (int c = 0; c < channels; ++c)
      for (unsigned long i = 0; i < frames; ++i) {
        const double v = std::clamp(from[c * frames + i], -128.0, 127.0);
        d[i * channels + c] = static_cast<unsigned char>(static_cast<int>(v) + 128);
      }
  } else {
    auto* d = static_cast<short*>(out);
    for (int c = 0; c < channels; ++c)
      for (unsigned long i = 0; i < frames; ++i)
        d[i * channels + c] = static_cast<short>(std::clamp(from[c * frames + i], -32768.0, 32767.0));
  }
}

unsigned long CNotcher::NotchIntProces(const void* in, unsigned long bytes, void* out, int, int) {
  const unsigned long channels = m_format.nChannels;
  const unsigned long bytesPerSample = m_format.wBitsPerSample / 8;
  if (channels == 0 || bytesPerSample == 0) return 0;
  bytes = std::min(bytes, m_nBlockBytes);
  const unsigned long frames = bytes / channels / bytesPerSample;
  WaveIntToFloatBuf(in, frames);
  for (unsigned long k = 0; k < m_nCount; ++k)
    for (unsigned short c = 0; c < channels; ++c)
      ProcesNotch(m_work[k % 2].data() + c * frames, m_work[(k + 1) % 2].data() + c * frames, frames, k, c);
  WaveFloatBufToInt(m_work[m_nCount % 2].data(), out, frames);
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
  m_pNotcher = new CNotcher(work, static_cast<unsigned long>(m_params.m_nMultiplicity),
                            static_cast<unsigned long>(m_params.m_dFrequency), m_params.m_dBandwidth,
                            static_cast<unsigned long>(m_params.m_nBlockBytes));
  m_pNotcher->SetHarmonicSet(m_params.m_nHarmonicSet);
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
    m_pNotcher->ModifyParameters(static_cast<unsigned long>(m_params.m_nMultiplicity), m_params.m_dFrequency,
                                 m_params.m_dBandwidth, static_cast<unsigned long>(m_params.m_nBlockBytes));
  }
  return 1;
}

void CNotcherSoundProcessor::UpdateOddEven() {
  CLockLevel lock(m_lockProcess);
  if (m_pNotcher != nullptr) m_pNotcher->SetHarmonicSet(m_params.m_nHarmonicSet);
}

void CNotcherSoundProcessor::GetParameters(void* pParams) {
  CLockLevel lock(m_lockProcess);
  *static_cast<CNotcherSoundProcessorParams*>(pParams) = m_params;
}

int CNotcherSoundProcessor::StartProcessing() {
  unsigned char in[CNotcher::kMaxBlockBytes];
  unsigned char out[CNotcher::kMaxBlockBytes];
  while (!m_bBreak) {
    CLockLevel lock(m_lockProcess);
    const int align = GetInputFormat().nBlockAlign;
    if (m_pNotcher == nullptr || align <= 0) {
      m_bBreak = 1;
      break;
    }
    const int frames = m_params.m_nBlockBytes / align;
    const int got = ReadSamples(in, frames, nullptr);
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
