#include "effects/Equalizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "framework/Utilities.h"
#include "platform/core/StringTable.h"
#include "platform/wavefile/WaveFile.h"

const float kEqualizerEdges[kEqualizerMaxFilters] = {31.5f,   63.0f,   125.0f,  250.0f, 500.0f,
                                                     1000.0f, 2000.0f, 4000.0f, 8000.0f};

EqualizerLayout GetEqualizerLayout(float fs) {
  if (fs <= 11025.0f) return {8, 7, fs / 11025.0f};
  if (fs <= 22050.0f) return {9, 8, fs / 22050.0f};
  if (fs <= 44100.0f) return {10, 9, fs / 44100.0f};
  return {10, 9, 1.0f};
}

float GetEqualizerEdgeOmega(float fs, int j) {
  const float w = static_cast<float>(8.168140974234868 / fs);  // 2π × 1.3 / fs
  const float k = GetEqualizerLayout(fs).scale;
  return k * w * kEqualizerEdges[j];
}

// ---------------------------------------------------------------- literal bank

F_equalizer::F_equalizer(float fs, __mod_channel channel) : m_fSampleRate(fs) {
  const EqualizerLayout layout = GetEqualizerLayout(fs);
  for (int j = 0; j < layout.filters; ++j) {
    m_pFilters[j] = new (std::nothrow) F_lowpass_Butte(channel, 8, GetEqualizerEdgeOmega(fs, j));
    if (m_pFilters[j] == nullptr) {
      delete_all();
      return;
    }
  }
  m_pIterator = new (std::nothrow) F_lowpass_Butte(channel);
  if (m_pIterator == nullptr) {
    delete_all();
    return;
  }
  m_nFilters = layout.filters;
  m_bValid = 1;
}

F_equalizer::~F_equalizer() { delete_all(); }

void F_equalizer::delete_all() {
  for (F_lowpass_Butte*& f : m_pFilters) {
    delete f;
    f = nullptr;
  }
  delete m_pIterator;
  m_pIterator = nullptr;
  m_nFilters = 0;
  m_bValid = 0;
}

void F_equalizer::InitEqualizer() {
  for (int j = 0; j < m_nFilters; ++j) m_pFilters[j]->InitFilter();
}

int F_equalizer::filtering(float* g, __mod_bit bits, void* in, long inOffset, long count, void* out,
                           float* acc, long accOffset, float masterGain) {
  if (!m_bValid) return 0;
  const int last = m_nFilters - 1;
  m_pIterator->multipling(g[m_nFilters], bits, in, inOffset, count, out, acc, accOffset);
  for (int j = 0; j < last; ++j)
    m_pFilters[j]->filtering(g[j] - g[j + 1], bits, in, inOffset, count, out, acc, accOffset, mod_add, 1.0f);
  m_pFilters[last]->filtering(g[last] - g[m_nFilters], bits, in, inOffset, count, out, acc, accOffset,
                              mod_finish, 1.0f / masterGain);
  return 0;
}

// ---------------------------------------------------------------- zero-phase bank

namespace {

// Frames until the slowest mode of a low-pass has decayed by 100 dB.
int DecayFrames(const F_lowpass_Butte& f) {
  const double r = f.GetSlowestPoleRadius();
  if (r <= 0.0) return 1;
  if (r >= 1.0) return 1 << 20;  // cannot happen for a cutoff in (0, π); bounded all the same
  return static_cast<int>(std::ceil(std::log(1e-5) / std::log(r)));
}

}  // namespace

int CZeroPhaseEqualizerBank::LookAheadFor(float fs) {
  if (!(fs > 0.0f)) return 0;
  return DecayFrames(F_lowpass_Butte(mod_mono, 8, GetEqualizerEdgeOmega(fs, 0)));
}

CZeroPhaseEqualizerBank::CZeroPhaseEqualizerBank(float fs) {
  const EqualizerLayout layout = GetEqualizerLayout(fs);
  m_filters.reserve(layout.filters);
  for (int j = 0; j < layout.filters; ++j) {
    m_filters.emplace_back(mod_mono, 8, GetEqualizerEdgeOmega(fs, j));
    m_branchLookAhead.push_back(DecayFrames(m_filters.back()));
    m_nLookAhead = std::max(m_nLookAhead, m_branchLookAhead.back());
  }
  m_input.assign(kHop + m_nLookAhead, 0.0f);
  m_forward.assign(m_filters.size(), std::vector<float>(kHop + m_nLookAhead, 0.0f));
  m_backward.assign(kHop + m_nLookAhead, 0.0f);
  m_sum.assign(kHop, 0.0f);
}

void CZeroPhaseEqualizerBank::Reset() {
  for (F_lowpass_Butte& f : m_filters) f.InitFilter();
  std::fill(m_input.begin(), m_input.end(), 0.0f);
  for (std::vector<float>& v : m_forward) std::fill(v.begin(), v.end(), 0.0f);
  m_nHopStart = 0;
  m_nPending = 0;
  m_bFlushing = false;
  m_nEnd = 0;
}

int CZeroPhaseEqualizerBank::RunHop(float* out, const float* g, float masterGain, bool bypass) {
  const int L = m_nLookAhead;
  const int nFilters = static_cast<int>(m_filters.size());
  for (int j = 0; j < nFilters; ++j) m_filters[j].filteringFloat(&m_input[L], &m_forward[j][L], kHop);

  // Index i of the buffers is stream position m_nHopStart − L + i: the
  // backward pass of low-pass j starts at index kHop + L_j − 1, at least L_j
  // frames past the last index it finishes.
  if (bypass) {
    std::copy_n(m_input.begin(), kHop, m_sum.begin());
  } else {
    const float top = g[nFilters];
    for (int i = 0; i < kHop; ++i) m_sum[i] = top * m_input[i];
    for (int j = 0; j < nFilters; ++j) {
      float w = g[j] - g[j + 1];
      if (w == 0.0f) w = 1e-5f;  // as the summing form does, the branch keeps a tiny weight
      m_filters[j].filteringFloatBackward(m_forward[j].data(), m_backward.data(),
                                          kHop + m_branchLookAhead[j]);
      for (int i = 0; i < kHop; ++i) m_sum[i] += w * m_backward[i];
    }
    for (int i = 0; i < kHop; ++i) m_sum[i] *= masterGain;
  }

  // Frames before the start of the stream are not output.
  const int skip = static_cast<int>(std::clamp<long long>(L - m_nHopStart, 0, kHop));
  const int count = kHop - skip;
  std::copy(m_sum.begin() + skip, m_sum.end(), out);

  std::memmove(m_input.data(), m_input.data() + kHop, sizeof(float) * L);
  for (std::vector<float>& v : m_forward) std::memmove(v.data(), v.data() + kHop, sizeof(float) * L);
  m_nHopStart += kHop;
  m_nPending = 0;
  return count;
}

int CZeroPhaseEqualizerBank::Process(const float* in, int n, float* out, const float* g, float masterGain,
                                     bool bypass) {
  n = std::clamp(n, 0, static_cast<int>(kHop));
  const int L = m_nLookAhead;
  const int take = std::min(n, kHop - m_nPending);
  std::copy_n(in, take, &m_input[L + m_nPending]);
  m_nPending += take;
  int count = 0;
  if (m_nPending == kHop) {
    count = RunHop(out, g, masterGain, bypass);
    std::copy_n(in + take, n - take, &m_input[L]);
    m_nPending = n - take;
  }
  return count;
}

int CZeroPhaseEqualizerBank::Flush(float* out, const float* g, float masterGain, bool bypass) {
  if (!m_bFlushing) {
    m_bFlushing = true;
    m_nEnd = m_nHopStart + m_nPending;
  }
  const long long emitted = std::max<long long>(0, m_nHopStart - m_nLookAhead);
  if (emitted >= m_nEnd) return 0;
  std::fill(m_input.begin() + m_nLookAhead + m_nPending, m_input.end(), 0.0f);
  m_nPending = kHop;
  const int count = RunHop(out, g, masterGain, bypass);
  return static_cast<int>(std::min<long long>(count, m_nEnd - emitted));
}

// ---------------------------------------------------------------- parameter record

int CEqualizerSoundProcessorParams::BandsInUse() const {
  return std::clamp<int>(m_nBandCount, 0, kEqualizerMaxBands);
}

CEqualizerSoundProcessorParams& CEqualizerSoundProcessorParams::operator=(
    const CEqualizerSoundProcessorParams& o) {
  if (this == &o) return *this;
  m_nBandCount = o.m_nBandCount;
  std::copy_n(o.m_nBandValues, o.BandsInUse(), m_nBandValues);
  m_nLinearPhase = o.m_nLinearPhase;
  m_nMasterGain = o.m_nMasterGain;
  return *this;
}

CSoundProcessorParams& CEqualizerSoundProcessorParams::operator=(const CSoundProcessorParams& other) {
  return *this = static_cast<const CEqualizerSoundProcessorParams&>(other);
}

bool CEqualizerSoundProcessorParams::operator==(const CSoundProcessorParams& other) const {
  const auto& o = static_cast<const CEqualizerSoundProcessorParams&>(other);
  if (m_nBandCount != o.m_nBandCount || m_nLinearPhase != o.m_nLinearPhase ||
      m_nMasterGain != o.m_nMasterGain)
    return false;
  return std::equal(m_nBandValues, m_nBandValues + BandsInUse(), o.m_nBandValues);
}

void CEqualizerSoundProcessorParams::ApplyLinearPhase() {
  if (!GetLinearPhase()) return;
  m_nMasterGain = static_cast<std::int16_t>(m_nMasterGain / 2);
  for (std::int16_t& v : m_nBandValues) v = static_cast<std::int16_t>(v / 2);
}

void CEqualizerSoundProcessorParams::SerializeIn(CArchive& ar) {
  if (!BeginSerializeIn(ar)) return;
  std::int32_t count = 0;
  ar >> count;
  std::int16_t values[kEqualizerMaxBands];
  std::copy_n(m_nBandValues, kEqualizerMaxBands, values);
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t v = 0;
    ar >> v;
    if (i < kEqualizerMaxBands) values[i] = static_cast<std::int16_t>(v);
  }
  std::int32_t linear = 0, master = 0;
  ar >> linear >> master;
  // Assign only once the whole record has been read: an archive that ends
  // early leaves the record as it was.
  m_nBandCount = static_cast<std::int16_t>(std::clamp<std::int32_t>(count, 0, kEqualizerMaxBands));
  std::copy_n(values, kEqualizerMaxBands, m_nBandValues);
  m_nLinearPhase = static_cast<std::int16_t>(linear);
  m_nMasterGain = static_cast<std::int16_t>(master);
}

void CEqualizerSoundProcessorParams::SerializeOut(CArchive& ar) const {
  BeginSerializeOut(ar);
  const int n = BandsInUse();
  ar << static_cast<std::int32_t>(n);
  for (int i = 0; i < n; ++i) ar << static_cast<std::int32_t>(m_nBandValues[i]);
  ar << static_cast<std::int32_t>(m_nLinearPhase) << static_cast<std::int32_t>(m_nMasterGain);
}

namespace {

CEqualizerSoundProcessorParams& Eq(CSoundProcessorParams& p) {
  return static_cast<CEqualizerSoundProcessorParams&>(p);
}
const CEqualizerSoundProcessorParams& Eq(const CSoundProcessorParams& p) {
  return static_cast<const CEqualizerSoundProcessorParams&>(p);
}

std::int16_t ToDb(double v) {
  return static_cast<std::int16_t>(std::clamp<long>(std::lround(v), -32768, 32767));
}

ParamDescriptor BandDescriptor(int i) {
  static const char* const names[] = {"band1", "band2", "band3", "band4", "band5",
                                      "band6", "band7", "band8", "band9", "band10"};
  static const char* const labels[] = {"31.5 Hz", "63 Hz", "125 Hz", "250 Hz", "500 Hz",
                                       "1 kHz",   "2 kHz", "4 kHz",  "8 kHz",  "16 kHz"};
  static const char* const meanings[] = {
      "gain of the band around 31.5 Hz, positive boosts",
      "gain of the band around 63 Hz, positive boosts",
      "gain of the band around 125 Hz, positive boosts",
      "gain of the band around 250 Hz, positive boosts",
      "gain of the band around 500 Hz, positive boosts",
      "gain of the band around 1 kHz, positive boosts",
      "gain of the band around 2 kHz, positive boosts",
      "gain of the band around 4 kHz, positive boosts",
      "gain of the band around 8 kHz (ignored at 11.025 kHz and below), positive boosts",
      "gain of the band around 16 kHz (ignored at 22.05 kHz and below), positive boosts"};
  static const char* const fields[] = {"m_nBandValues[0] (negated)", "m_nBandValues[1] (negated)",
                                       "m_nBandValues[2] (negated)", "m_nBandValues[3] (negated)",
                                       "m_nBandValues[4] (negated)", "m_nBandValues[5] (negated)",
                                       "m_nBandValues[6] (negated)", "m_nBandValues[7] (negated)",
                                       "m_nBandValues[8] (negated)", "m_nBandValues[9] (negated)"};
  return ParamDescriptor{
      names[i],
      labels[i],
      "dB",
      ParamType::Integer,
      0.0,
      -15.0,
      15.0,
      meanings[i],
      fields[i],
      [i](const CSoundProcessorParams& p) { return -static_cast<double>(Eq(p).m_nBandValues[i]); },
      [i](CSoundProcessorParams& p, double v) { Eq(p).m_nBandValues[i] = ToDb(-v); }};
}

}  // namespace

ParamTable CEqualizerSoundProcessorParams::GetParamTable() const {
  static const std::array<ParamDescriptor, 12> table = [] {
    std::array<ParamDescriptor, 12> t{};
    for (int i = 0; i < kEqualizerMaxBands; ++i) t[i] = BandDescriptor(i);
    t[10] = ParamDescriptor{
        "master",
        "Master gain",
        "dB",
        ParamType::Integer,
        0.0,
        -15.0,
        15.0,
        "overall gain applied after the bands",
        "m_nMasterGain",
        [](const CSoundProcessorParams& p) { return static_cast<double>(Eq(p).m_nMasterGain); },
        [](CSoundProcessorParams& p, double v) { Eq(p).m_nMasterGain = ToDb(v); }};
    t[11] =
        ParamDescriptor{"linear-phase",
                        "Linear phase",
                        "",
                        ParamType::Boolean,
                        0.0,
                        0.0,
                        1.0,
                        "render twice, the second time backwards, at half the gains each time",
                        "m_nLinearPhase",
                        [](const CSoundProcessorParams& p) { return Eq(p).m_nLinearPhase ? 1.0 : 0.0; },
                        [](CSoundProcessorParams& p, double v) { Eq(p).m_nLinearPhase = v != 0.0 ? 1 : 0; }};
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------- engine

CEqualizerEngine::~CEqualizerEngine() { Free(); }

float CEqualizerEngine::GetMasterGainFactor() const {
  // With linear phase in file mode each of the two passes takes half the dB,
  // as the band gains do.
  const double db = m_bLinearPhase ? 0.5 * m_nMasterGain : m_nMasterGain;
  return static_cast<float>(std::pow(10.0, db * 0.05));
}

void CEqualizerEngine::ComputeGains() {
  std::fill(std::begin(m_fBandGains), std::end(m_fBandGains), 1.0f);
  const int n = m_Params.BandsInUse();
  for (int i = 0; i < n; ++i) {
    const int v = m_Params.m_nBandValues[i];
    float g = 1.0f;
    for (int k = 0; k < -v; ++k) g = static_cast<float>(g * 1.122018454470339);
    for (int k = 0; k < v; ++k) g = static_cast<float>(g * 0.891250938);
    if (m_bLinearPhase) g = std::sqrt(g);
    m_fBandGains[i] = g;
  }
}

void CEqualizerEngine::UpdateParameters(const CEqualizerSoundProcessorParams& params) {
  m_Params = params;
  // On a processor's buffers the two passes of linear phase are the
  // renderer's, with the record's values already halved.
  m_bLinearPhase = UseBuffer() ? 0 : (m_Params.m_nLinearPhase != 0);
  m_nMasterGain = m_Params.m_nMasterGain;
  ComputeGains();
}

int CEqualizerEngine::Init(const CEqualizerSoundProcessorParams& params) {
  if (UseFile()) {
    // The engine handles 8-bit samples itself.
    if (m_pInputFile) m_pInputFile->SetConvert8(0);
    if (m_pOutputFile) m_pOutputFile->SetConvert8(0);
  }
  WAVEHEADERSTRUCT hdr;
  GetInHeader(&hdr);
  return InitWithHeader(hdr, params);
}

int CEqualizerEngine::InitWithHeader(const WAVEHEADERSTRUCT& hdr,
                                     const CEqualizerSoundProcessorParams& params) {
  Free();
  m_bStop = 0;
  UpdateParameters(params);
  m_hdrIn = hdr;
  const float fs = static_cast<float>(m_hdrIn.sampleRate);
  m_nBytesPerSample = m_hdrIn.bitsPerSample == 8 ? 1 : 2;
  m_b16Bit = m_nBytesPerSample == 2;
  m_nChannels = m_hdrIn.channels == 2 ? 2 : 1;
  m_nFirstChannel = m_nChannels == 2 ? mod_left : mod_mono;
  const bool formatOk = fs > 0.0f && (m_hdrIn.channels == 1 || m_hdrIn.channels == 2) &&
                        (m_hdrIn.bitsPerSample == 8 || m_hdrIn.bitsPerSample == 16);
  try {
    if (!formatOk) throw std::bad_alloc();  // no bank can be built for it
    const size_t bytes = static_cast<size_t>(m_nChannels) * m_nBytesPerSample * kBlock;
    m_inBlock.assign(bytes, 0);
    m_outBlock.assign(bytes, 0);
    m_acc.assign(static_cast<size_t>(m_nChannels) * 2 * kBlock, 0.0f);
    for (int c = 0; c < m_nChannels; ++c) m_banks.push_back(std::make_unique<CZeroPhaseEqualizerBank>(fs));
  } catch (const std::bad_alloc&) {
    Free();
    ShowMessageBox(IDS_HOST_OUT_OF_MEMORY, -1);
    return 0;
  }
  for (auto& bank : m_banks) bank->Reset();
  m_bInitialised = true;
  return 1;
}

void CEqualizerEngine::Free() {
  m_banks.clear();
  m_inBlock = {};
  m_outBlock = {};
  m_acc = {};
  m_bInitialised = false;
}

int CEqualizerEngine::Emit(int frames, void* out) {
  const int channels = m_nChannels;
  for (int c = 0; c < channels; ++c) {
    const float* y = &m_acc[(2 * c + 1) * static_cast<size_t>(kBlock)];
    if (m_b16Bit) {
      auto* dst = static_cast<std::int16_t*>(out);
      for (int i = 0; i < frames; ++i) {
        const float v = std::clamp(y[i], -32768.0f, 32767.0f);
        dst[i * channels + c] = static_cast<std::int16_t>(static_cast<int>(v));
      }
    } else {
      auto* dst = static_cast<std::uint8_t*>(out);
      for (int i = 0; i < frames; ++i) {
        const float v = std::clamp(y[i], -128.0f, 127.0f);
        dst[i * channels + c] = static_cast<std::uint8_t>(static_cast<int>(v + 128.0f));
      }
    }
  }
  if (frames > 0 && !m_bByPass &&
      CheckAmplOverflov(static_cast<unsigned char*>(out), frames, m_b16Bit, channels == 1))
    m_bClipDetected = 1;
  return frames;
}

int CEqualizerEngine::ProcessBlock(const void* in, int frames, void* out) {
  if (!m_bInitialised) return 0;
  frames = std::clamp(frames, 0, static_cast<int>(kBlock));
  const int channels = m_nChannels;
  const bool bypass = m_bByPass;
  const float master = GetMasterGainFactor();
  int emitted = 0;
  for (int c = 0; c < channels; ++c) {
    float* x = &m_acc[2 * c * static_cast<size_t>(kBlock)];
    if (m_b16Bit) {
      const auto* src = static_cast<const std::int16_t*>(in);
      for (int i = 0; i < frames; ++i) x[i] = src[i * channels + c];
    } else {
      const auto* src = static_cast<const std::uint8_t*>(in);
      for (int i = 0; i < frames; ++i) x[i] = static_cast<float>(src[i * channels + c]) - 128.0f;
    }
    emitted = m_banks[c]->Process(x, frames, x + kBlock, m_fBandGains, master, bypass);
  }
  return Emit(emitted, out);
}

int CEqualizerEngine::FlushBlock(void* out) {
  if (!m_bInitialised) return 0;
  const bool bypass = m_bByPass;
  const float master = GetMasterGainFactor();
  int emitted = 0;
  for (int c = 0; c < m_nChannels; ++c) {
    float* y = &m_acc[(2 * c + 1) * static_cast<size_t>(kBlock)];
    emitted = m_banks[c]->Flush(y, m_fBandGains, master, bypass);
  }
  return Emit(emitted, out);
}

int CEqualizerEngine::Run() {
  if (!m_bInitialised) return 0;
  while (!m_bStop) {
    if (m_pLock) m_pLock->Lock();
    try {
      const int n = ReadInFile(m_inBlock.data(), kBlock);
      int m = ProcessBlock(m_inBlock.data(), n, m_outBlock.data());
      // Nothing comes out while the look-ahead fills; that is not a failed write.
      if (m > 0 && WriteOutFile(m_outBlock.data(), m) < m) m_bStop = 1;
      if (n < kBlock) {
        while (!m_bStop && (m = FlushBlock(m_outBlock.data())) > 0)
          if (WriteOutFile(m_outBlock.data(), m) < m) m_bStop = 1;
        m_bStop = 1;
      }
    } catch (...) {
      if (m_pLock) m_pLock->Unlock();
      throw;
    }
    if (m_pLock) m_pLock->Unlock();
  }
  return 1;
}

// ---------------------------------------------------------------- processor

IMPLEMENT_DYNCREATE(CEqualizerSoundProcessor, CSoundProcessor)

CEqualizerSoundProcessor::~CEqualizerSoundProcessor() = default;

int CEqualizerSoundProcessor::SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) {
  const int result = CSoundProcessor::SetInputFormat(fmt, bShowMessages);
  if (result) {
    m_pEngine = std::make_unique<CEqualizerEngine>();
    ConnectExternalFile(m_pEngine.get());
    m_pEngine->m_bByPass = static_cast<BOOL>(m_bByPass);
  }
  return result;
}

int CEqualizerSoundProcessor::StartProcessing() {
  if (!m_pEngine) return 0;
  int ok = 0;
  {
    CLockLevel lock(m_lockProcess);
    ok = m_pEngine->Init(m_Params);
  }
  try {
    if (ok) m_pEngine->Run();
  } catch (...) {
    m_pEngine->Free();
    throw;
  }
  m_pEngine->Free();
  return 0;
}

int CEqualizerSoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  CSoundProcessor::ParametersChanged(pParams);
  if (pParams == nullptr) return 1;
  m_Params = *static_cast<const CEqualizerSoundProcessorParams*>(pParams);
  if (m_pEngine) m_pEngine->UpdateParameters(m_Params);
  return 1;
}

void CEqualizerSoundProcessor::GetParameters(void* pParams) {
  if (pParams) *static_cast<CEqualizerSoundProcessorParams*>(pParams) = m_Params;
}

void CEqualizerSoundProcessor::ByPass(int bOn) {
  CSoundProcessor::ByPass(bOn);
  if (m_pEngine) m_pEngine->m_bByPass = bOn;
}

void CEqualizerSoundProcessor::BreakProcessing() {
  CSoundProcessor::BreakProcessing();
  if (m_pEngine) m_pEngine->m_bStop = 1;
}

CDialog* CEqualizerSoundProcessor::CreateParametersDialog(CWnd* /*pParent*/, int /*nMode*/) {
  // The equalizer, fade and normalize panels are made by the panels library.
  return nullptr;
}

int CEqualizerSoundProcessor::GetTailZeros() {
  return CZeroPhaseEqualizerBank::LookAheadFor(static_cast<float>(GetInputFormat().nSamplesPerSec)) +
         CEqualizerEngine::kBlock;
}
