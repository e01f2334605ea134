/*
 * Shifts the pitch at unchanged length in two stages: CTimeScaler changes the length by the pitch
 * ratio, then COnLineFormatConverter brings the frame count back by the same ratio. At ratio 2,
 * 10000 frames become about 20000 and then about 10000 again, an octave higher when played at the
 * input rate. SetInputFormat and ParametersChanged build the stages, and StartProcessing feeds
 * them block by block, all under m_lockProcess. A change in mid-stream leaves what the old stages
 * held in m_pending, which the next pass writes before its own block.
 */
#include "rate/ShiftPitch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/core/StringTable.h"

IMPLEMENT_DYNCREATE(CShiftPitchSoundProcessor, CSoundProcessor)

int PitchRatioToCents(double ratio) {
  // An octave is 1200 cents: 2 gives 1200, 0.5 gives -1200. Zero, negative and NaN ratios give 0
  // and do not reach the logarithm.
  return ratio > 0.0 ? static_cast<int>(std::lround(1200.0 * std::log2(ratio))) : 0;
}

double CentsToPitchRatio(double cents) { return std::exp2(cents / 1200.0); }

CString FormatPitchShift(double ratio) {
  const int cents = PitchRatioToCents(ratio);
  char text[48];
  // Both operations truncate toward zero, so the remainder keeps the sign of the whole: 1.5 is 702
  // cents, shown as +7 st +2 c, and -150 cents is -1 st -50 c.
  std::snprintf(text, sizeof text, "%+d st %+d c", cents / 100, cents % 100);
  return text;
}

namespace {

// The setters store what they get without a range check. Precision loses its fraction, so 10.9 is
// kept as 10.
const ParamDescriptor kShiftPitchParams[] = {
    {"ratio", "Pitch ratio", "", ParamType::Real, 1.0, 0.5, 2.0,
     "output pitch / input pitch (2 = an octave up)", "dPitchRatio",
     [](const CSoundProcessorParams& p) {
       return RecordCast<CShiftPitchSoundProcessorParams>(p).m_dPitchRatio;
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CShiftPitchSoundProcessorParams>(p).m_dPitchRatio = v;
     }},
    {"music", "Music", "", ParamType::Boolean, 1.0, 0.0, 1.0,
     "1 music (wide similarity search), 0 speech (narrow)", "bMusic",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CShiftPitchSoundProcessorParams>(p).m_bMusic);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CShiftPitchSoundProcessorParams>(p).m_bMusic = v != 0.0 ? 1 : 0;
     }},
    {"precision", "Precision", "%", ParamType::Integer, 10.0, 0.0, 100.0,
     "percent of frame positions the similarity measure uses (0 or 100: all)", "nPrecision",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CShiftPitchSoundProcessorParams>(p).m_nPrecision);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CShiftPitchSoundProcessorParams>(p).m_nPrecision = static_cast<std::int32_t>(v);
     }},
};

}  // namespace

void CShiftPitchSoundProcessorParams::GetToolText(CString& text) const {
  const char* name = FindResourceString(25034);
  text = name != nullptr ? name : "Shift pitch";
}

// The record is stored as its three fields, 16 bytes, without a size tag.
// Files of an earlier form put the tag 24 in front; bMusic is 0 or 1, so the
// first word tells the two apart.
namespace {
constexpr std::int32_t kPitchTaggedForm = 24;
}

void CShiftPitchSoundProcessorParams::SerializeIn(CArchive& ar) {
  std::int32_t first = 0;
  ar >> first;
  // In the tagged form the music word comes second.
  if (first == kPitchTaggedForm) ar >> first;
  CShiftPitchSoundProcessorParams r;
  // Any non-zero value is music; kept as 1 so that what is stored starts
  // with 0 or 1 and never reads as the tagged form.
  r.m_bMusic = first != 0 ? 1 : 0;
  // The order must match SerializeOut. Reading goes into r, assigned as a whole, so an exception
  // on the way leaves this record unchanged.
  ar >> r.m_dPitchRatio >> r.m_nPrecision;
  *this = r;
}

void CShiftPitchSoundProcessorParams::SerializeOut(CArchive& ar) const {
  ar << m_bMusic << m_dPitchRatio << m_nPrecision;
}

// With the tag in front, the second word must be 0 or 1 if the head is long enough to show it: 24,
// 1 is accepted and 24, 2 is not.
bool CShiftPitchSoundProcessorParams::IsOwnArchiveForm(const unsigned char* pHead, int nBytes) const {
  if (nBytes < 4) return false;
  const std::int32_t first = ArchiveInt32At(pHead, 0);
  if (first == kPitchTaggedForm) return nBytes < 8 || (ArchiveInt32At(pHead, 4) & ~1) == 0;
  return first == 0 || first == 1;
}

ParamTable CShiftPitchSoundProcessorParams::GetParamTable() const { return kShiftPitchParams; }

// ---------------------------------------------------------------------------

CShiftPitchSoundProcessor::CShiftPitchSoundProcessor() = default;
CShiftPitchSoundProcessor::~CShiftPitchSoundProcessor() = default;

// 5000 frames at 22050 Hz, in proportion at other rates: 44100 gives 10000. The product is formed
// in 64 bits, as an int would overflow above about 429 kHz.
int CShiftPitchSoundProcessor::BlockFrames(int rate) {
  return std::max(1, static_cast<int>(static_cast<long long>(rate) * 5000 / 22050));
}

int CShiftPitchSoundProcessor::SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) {
  if ((fmt.nChannels != 1 && fmt.nChannels != 2) || fmt.nSamplesPerSec == 0 ||
      (fmt.wBitsPerSample != 8 && fmt.wBitsPerSample != 16)) {
    if (bShowMessages) ShowMessage("Shift pitch: the input must be 8- or 16-bit PCM, mono or stereo");
    return 0;
  }
  const int result = CSoundProcessor::SetInputFormat(fmt, bShowMessages);
  if (result) {
    CLockLevel lock(m_lockProcess);
    // Both sides of the converter carry the frames the buffers carry: 16-bit.
    WAVEHEADERSTRUCT work = WorkingHeader(fmt);
    work.Recalculate();
    m_fmt = work;
    m_pTimeScaler = std::make_unique<CTimeScaler>();
    m_pConverter.reset();
    // With no converter and no stream, ParametersChanged has nothing to flush and builds both
    // stages anew. It takes the same lock again, so the lock must allow nesting.
    m_bStreaming = false;
    ParametersChanged(&m_Params);
  }
  return result;
}

// The target rate is the input rate divided by the ratio, in whole Hz and at least 1: 44100 at
// ratio 2 gives 22050. The output is still played at the input rate, which is what moves the
// pitch. Any stream in the old converter must be flushed before this call.
void CShiftPitchSoundProcessor::MakeConverter() {
  tWAVEFORMATEX target = m_fmt;
  target.nSamplesPerSec =
      static_cast<DWORD>(std::max(1.0, std::trunc(m_fmt.nSamplesPerSec / m_Params.m_dPitchRatio)));
  target.nAvgBytesPerSec = target.nSamplesPerSec * target.nBlockAlign;
  m_pConverter = std::make_unique<COnLineFormatConverter>(m_fmt, target);
  const int align = std::max<int>(m_fmt.nBlockAlign, 1);
  m_pConverter->ResizeBuffers(4 * m_nBlockSize / align, 2 * m_nBlockSize / align);
  m_bRestartConverter = 1;
}

void CShiftPitchSoundProcessor::InitTimeScaler() {
  m_pTimeScaler->SetInputFormat(static_cast<int>(m_fmt.nSamplesPerSec), m_fmt.nChannels);
  m_pTimeScaler->SetTransientMode(m_bTransients);
  // The scale is the inverse of the ratio: ratio 2 gives 0.5, which doubles the length.
  m_pTimeScaler->Init(1.0 / m_Params.m_dPitchRatio, 0, 400, m_Params.m_bMusic ? 400 : 150, 7000.0, 0.1, 0.3,
                      m_Params.m_nPrecision);
}

// Ends the converter's stream, and the scaler's too if bScaler is set. The scaler goes first
// because its last frames must still pass through the converter.
void CShiftPitchSoundProcessor::FlushStages(bool bScaler) {
  const int ch = std::max<int>(m_fmt.nChannels, 1);
  int frames = 0;
  if (bScaler) {
    const size_t need = static_cast<size_t>(m_pTimeScaler->GetMaxOutput(0));
    if (m_scaled.size() < need) m_scaled.resize(need);
    m_pTimeScaler->SetEndAtContent(true);
    frames = m_pTimeScaler->Scaling(nullptr, 0, m_scaled.data(), 0, 1) / ch;
    m_pTimeScaler->SetEndAtContent(false);
  }
  unsigned char* out = nullptr;
  const int n = m_pConverter->ResampleBufferToBuffer(reinterpret_cast<unsigned char*>(m_scaled.data()),
                                                     frames, out, 0, 1);
  const short* s = reinterpret_cast<const short*>(out);
  // Copied at once, because out points into the converter's own buffer, which MakeConverter
  // destroys.
  m_pending.insert(m_pending.end(), s, s + static_cast<size_t>(n) * ch);
}

// Before there is a scaler the values are only stored. In mid-stream, equal values change nothing,
// a new ratio alone replaces the converter and adjusts the running scaler, and a new search
// setting flushes and rebuilds both. Outside a stream both are rebuilt every time.
int CShiftPitchSoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  CSoundProcessor::ParametersChanged(pParams);
  const CShiftPitchSoundProcessorParams old = m_Params;
  if (pParams != nullptr && pParams != &m_Params)
    m_Params = *static_cast<CShiftPitchSoundProcessorParams*>(pParams);
  // The ratio is used as a divisor, so zero, negative, infinite and NaN values fall back to no
  // shift.
  if (m_Params.m_dPitchRatio <= 0.0 || !std::isfinite(m_Params.m_dPitchRatio)) m_Params.m_dPitchRatio = 1.0;
  if (!m_pTimeScaler) return 1;
  if (m_bStreaming && m_pConverter) {
    const bool sameSearch = old.m_bMusic == m_Params.m_bMusic && old.m_nPrecision == m_Params.m_nPrecision;
    if (sameSearch && old.m_dPitchRatio == m_Params.m_dPitchRatio) return 1;
    if (sameSearch) {
      // The carried input stays; only the converter's stream is closed.
      FlushStages(false);
      m_pTimeScaler->ModifyParameters(1.0 / m_Params.m_dPitchRatio, 0, 0.1, 0.3);
      MakeConverter();
      return 1;
    }
    // Must run before the rebuild below, while both stages still have the old settings.
    FlushStages(true);
    m_bStreaming = false;
  }
  MakeConverter();
  InitTimeScaler();
  m_bRestart = 1;
  return 1;
}

void CShiftPitchSoundProcessor::GetParameters(void* pParams) {
  CLockLevel lock(m_lockProcess);
  *static_cast<CShiftPitchSoundProcessorParams*>(pParams) = m_Params;
}

// Cuts the output at the host's length, if one is set: with 10000 wanted and 9500 written, a block
// of 800 gives 500. Returns the frames taken, 0 once the limit is reached.
int CShiftPitchSoundProcessor::WriteOut(const short* p, int frames) {
  if (m_nHostLength >= 0) frames = std::min(frames, m_nHostLength - m_nOutputFrames);
  if (frames <= 0 || m_bBreak) return 0;
  const int put = WriteSamples(const_cast<short*>(p), frames);
  m_nOutputFrames += put;
  return put;
}

int CShiftPitchSoundProcessor::StartProcessing() {
  const int rate = static_cast<int>(GetInputFormat().nSamplesPerSec);
  const int F = BlockFrames(rate);
  std::vector<short> input;
  {
    CLockLevel lock(m_lockProcess);
    const int ch = std::max<int>(m_fmt.nChannels, 1);
    // In bytes, five blocks; ResizeBuffers below wants frames, hence the division by nBlockAlign.
    m_nBlockSize = F * std::max<int>(m_fmt.nBlockAlign, 1) * 5;
    if (!m_pConverter) ParametersChanged(&m_Params);
    if (!m_pConverter || !m_pTimeScaler) return 0;
    // The host may set the mode after the format (a plugin's run does).
    if (m_pTimeScaler->GetTransientMode() != m_bTransients) InitTimeScaler();
    m_pConverter->ResizeBuffers(4 * m_nBlockSize / std::max<int>(m_fmt.nBlockAlign, 1),
                                2 * m_nBlockSize / std::max<int>(m_fmt.nBlockAlign, 1));
    input.assign(static_cast<size_t>(F) * ch, 0);
    // Room for one block's stretch at the largest ratio (scale 0.5) and the
    // widest search, with the carried input and the final frame.
    const int k = std::max(1, rate * ch / 22050);
    const int span = 2 * (400 * k + 400 * k);
    m_scaled.assign(static_cast<size_t>(2 * (F * ch + 2 * span) + 2 * 400 * k + 16), 0);
    m_pending.clear();
    m_pending.reserve(static_cast<size_t>(4 * 400 * k + 4096) * 4);
    m_silence.assign(4096 * static_cast<size_t>(ch), 0);
    m_nOutputFrames = 0;
    m_bRestart = 1;
    m_bStreaming = false;
  }
  bool wasBypassed = false;
  while (!m_bBreak) {
    // Held for one pass only, so a parameter change falls between two blocks and not inside one.
    CLockLevel lock(m_lockProcess);
    const int ch = std::max<int>(m_fmt.nChannels, 1);
    const int got = ReadSamples(input.data(), F, nullptr);
    // A short read is the end. Input of exactly two blocks takes a third pass with got = 0, which
    // flushes the stages.
    const bool last = got < F;
    if (!m_pending.empty()) {
      WriteOut(m_pending.data(), static_cast<int>(m_pending.size()) / ch);
      m_pending.clear();
    }
    if (m_bByPass) {
      if (m_bStreaming) {
        FlushStages(true);  // what the stages hold comes out before the bypassed block
        WriteOut(m_pending.data(), static_cast<int>(m_pending.size()) / ch);
        m_pending.clear();
        m_bStreaming = false;
      }
      wasBypassed = true;
      WriteOut(input.data(), got);
    } else {
      // The stages were flushed on entering bypass, so they begin a new stream here.
      if (wasBypassed) m_bRestart = 1, wasBypassed = false;
      const size_t room = static_cast<size_t>(m_pTimeScaler->GetMaxOutput(got * ch));
      if (m_scaled.size() < room) m_scaled.resize(room);  // a bound; not reached in practice
      const int n = m_pTimeScaler->Scaling(input.data(), got * ch, m_scaled.data(), m_bRestart, last) / ch;
      // The flag stays set until the converter is really called, which may be some blocks later.
      if (m_bRestart) m_bRestartConverter = 1;
      m_bRestart = 0;
      m_bStreaming = !last;
      // A block that gives no frames yet must not reach the converter, which takes zero frames as
      // the end of its stream.
      if (n > 0 || last) {
        unsigned char* out = nullptr;
        const int frames = m_pConverter->ResampleBufferToBuffer(
            reinterpret_cast<unsigned char*>(m_scaled.data()), n, out, m_bRestartConverter, last);
        m_bRestartConverter = 0;
        WriteOut(reinterpret_cast<const short*>(out), frames);
      }
    }
    if (last) {
      // Fills up with silence to the host's length: 10000 wanted and 9300 written adds 700 frames.
      // A negative length adds none.
      while (m_nHostLength > m_nOutputFrames && !m_bBreak)
        if (WriteOut(m_silence.data(), std::min(4096, m_nHostLength - m_nOutputFrames)) <= 0) break;
      break;
    }
  }
  CLockLevel lock(m_lockProcess);
  // With the stream marked as over, a later parameter change does not flush into m_pending.
  m_bStreaming = false;
  m_pending.clear();
  return 0;
}
