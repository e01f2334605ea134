/*
 * Wraps the spectral noise-reduction engine as a stream processor and gives its settings record
 * comparison, archiving and a table of user controls. Settings arrive in ParametersChanged, pass
 * through TakeSettings into m_Settings, and go on to the engine at once if it is ready, otherwise
 * when StartProcessing has set it up. The engine is made by SetInputFormat, or made anew by
 * SetNoiseProfile, so a format must be accepted before a run can start. During a run the engine
 * pulls and pushes samples through ReadInFile and WriteOutFile, and a stop travels back out of it
 * as an exception. m_lockProcess guards the settings, the rules, the profile and the ready flag
 * where the host and the worker meet.
 */
#include "denoise/DeHiss.h"

#include <array>
#include <cmath>
#include <cstring>

IMPLEMENT_DYNCREATE(CDeHissSoundProcessor, CSoundProcessor)
IMPLEMENT_DYNCREATE(CAutoDeHissSoundProcessor, CForkerSoundProcessor)

namespace {

// The white threshold is 10^(g − 0.4)·N against a periodogram of N·σ², so a
// noise of RMS σ (16-bit units) is matched at g = 0.4 + 2·log10 σ.
constexpr double kDbfsOffset = 94.3;

// Turns a length in samples into the index the record stores, taking the first of 128, 256, 512,
// 1024 and 2048 that is not below it. 600 passes over 512 and gives 3; anything up to 128 gives 0.
int FrameIndexFor(double samples) {
  for (int i = 0; i <= 4; ++i)
    if (samples <= (128 << i)) return i;
  // Lengths above 2048 end here and get the largest frame.
  return 4;
}

}  // namespace

// The offset follows from the matching rule above: for RMS σ, dBFS is 20·log10 σ − 90.3, so 0.4 +
// 2·log10 σ equals (dBFS + 94.3)/10. A hiss at −44.3 dBFS (σ about 200) gives a gain of 5.
double DeHissGainForNoiseDbfs(double dbfs) { return (dbfs + kDbfsOffset) / 10.0; }
// Must stay the exact inverse of the function above, because the "noise" control writes through
// one and reads through the other.
double DeHissNoiseDbfsForGain(double gain) { return gain * 10.0 - kDbfsOffset; }

// ---------------------------------------------------------------- record

CDeHissSoundProcessorParams::CDeHissSoundProcessorParams() {
  // Only the fields named here are set; the others, such as nFrameSize, nOverlap and nSmoothing,
  // keep what DeNoiseStruct's own construction gives them.
  m_Params.pInputFile = nullptr;
  m_Params.nReservedB = 0;
  m_Params.pfnProgress = nullptr;
  m_Params.bKeepOutputOpen = 0;
  m_Params.bInPlaceSelection = 0;
  m_Params.nSelStart = 0;
  m_Params.nSelEnd = 0;
  m_Params.nCarving = 3;
  m_Params.nNoiseShape = 0;
  m_Params.bExternalNoise = 0;
  // Equals −44.3 dBFS on the "noise" control and 0.5 on "reduction", in line with the defaults in
  // the table.
  m_Params.fGain = 5.0f;
}

CDeHissSoundProcessorParams& CDeHissSoundProcessorParams::operator=(
    const CDeHissSoundProcessorParams& other) {
  m_Params = other.m_Params;
  return *this;
}

bool CDeHissSoundProcessorParams::operator==(const CSoundProcessorParams& other) const {
  const DeNoiseStruct& a = m_Params;
  const DeNoiseStruct& b = RecordCast<CDeHissSoundProcessorParams>(other).m_Params;
  // Real values are compared exactly, so even the smallest change of gain, floor or rate makes two
  // records differ.
  return a.nSmoothing == b.nSmoothing && a.nFrameSize == b.nFrameSize && a.nOverlap == b.nOverlap &&
         a.nCarving == b.nCarving && a.nNoiseShape == b.nNoiseShape && a.bExternalNoise == b.bExternalNoise &&
         a.fGain == b.fGain && a.nGainIndex == b.nGainIndex && a.bStatic == b.bStatic &&
         a.dAdaptationRate == b.dAdaptationRate && a.dNoiseFloor == b.dNoiseFloor;
}

CSoundProcessorParams& CDeHissSoundProcessorParams::operator=(const CSoundProcessorParams& other) {
  m_Params = RecordCast<CDeHissSoundProcessorParams>(other).m_Params;
  return *this;
}

void CDeHissSoundProcessorParams::SerializeOut(CArchive& ar) const {
  const DeNoiseStruct& p = m_Params;
  // The negative first number tells SerializeIn that a tag follows and that the record has the two
  // extra fields at its end; the older form starts with the 108 itself.
  ar << std::int32_t{-1} << std::int32_t{108};
  ar << p.strOutputFile << p.strReserved;
  // The order is the format: SerializeIn reads thirteen integers, the gain, then one more integer
  // by position, so a field moved here must move there too.
  ar << std::int32_t{p.bOpenExisting} << std::int32_t{p.bOutputOpened} << std::int32_t{p.bKeepOutputOpen}
     << std::int32_t{p.nOutputLength} << std::int32_t{p.bInPlaceSelection} << std::int32_t{p.nSelStart}
     << std::int32_t{p.nSelEnd} << std::int32_t{p.nSmoothing} << std::int32_t{p.nFrameSize}
     << std::int32_t{p.nOverlap} << std::int32_t{p.nCarving} << std::int32_t{p.nNoiseShape}
     << std::int32_t{p.bExternalNoise} << p.fGain << std::int32_t{p.nGainIndex};
  // SerializeIn reads these two only after a negative first number. Another field added here would
  // also shift whatever follows in the archive for existing readers.
  ar << std::int32_t{p.nReservedC} << std::int32_t{p.bAR ? 1 : 0};
}

void CDeHissSoundProcessorParams::SerializeIn(CArchive& ar) {
  std::int32_t first = 0;
  ar >> first;
  // Any negative first number counts as the current form, and the tag is then the next number;
  // otherwise the number just read is the tag itself.
  const bool current = first < 0;
  std::int32_t tag = first;
  if (current) ar >> tag;
  if (tag != 108) {
    // An unknown positive tag is taken as a byte count and skipped, so that what follows in the
    // archive can still be read; the record keeps its old values.
    if (tag > 0) SkipBytes(ar, tag);
    return;
  }
  // Assigned only once the whole record has been read.
  DeNoiseStruct p = m_Params;
  std::int32_t v[15];
  ar >> p.strOutputFile >> p.strReserved;
  // v[0] to v[12] are the integers before the gain and v[13] is the one after it, in the order
  // SerializeOut writes them.
  for (int i = 0; i < 13; ++i) ar >> v[i];
  ar >> p.fGain >> v[13];
  p.bOpenExisting = v[0];
  p.bOutputOpened = v[1];
  p.bKeepOutputOpen = v[2];
  p.nOutputLength = v[3];
  p.bInPlaceSelection = v[4];
  p.nSelStart = v[5];
  p.nSelEnd = v[6];
  p.nSmoothing = v[7];
  p.nFrameSize = v[8];
  p.nOverlap = v[9];
  p.nCarving = v[10];
  p.nNoiseShape = v[11];
  p.bExternalNoise = v[12];
  p.nGainIndex = v[13];
  // In the older form these two fields are absent and keep the object's present values, since p
  // began as a copy of m_Params. The same holds in both forms for the adaptation rate, the noise
  // floor and bStatic.
  if (current) {
    std::int32_t reserved = 0, ar21 = 0;
    ar >> reserved >> ar21;
    p.nReservedC = reserved;
    p.bAR = ar21 != 0;
  }
  m_Params = p;
}

// Recognises both forms from the first bytes alone. Each length test comes before its reads, so a
// head of 4 to 7 bytes can match only the older form and a shorter one matches nothing.
bool CDeHissSoundProcessorParams::IsOwnArchiveForm(const unsigned char* pHead, int nBytes) const {
  if (nBytes >= 4 && ArchiveInt32At(pHead, 0) == 108) return true;
  return nBytes >= 8 && ArchiveInt32At(pHead, 0) == -1 && ArchiveInt32At(pHead, 4) == 108;
}

ParamTable CDeHissSoundProcessorParams::GetParamTable() const {
  using P = const CSoundProcessorParams&;
  // Built once, on the first call. Several controls are views of one field: "noise", "gain" and
  // "reduction" all write fGain, "carving" and "hf" both write nCarving, so the last one set wins
  // and the others read back changed. The setters only convert; the limits stand in the
  // descriptors.
  static const std::array<ParamDescriptor, 13> table = {
      ParamDescriptor{
          "noise", "Noise level", "dBFS", ParamType::Real, DeHissNoiseDbfsForGain(5.0), -94.3, 5.7,
          "RMS level of the hiss (see `zarnsp noiseprint`); sets the gain as (dBFS + 94.3)/10", "fGain",
          [](P p) {
            // The control's range is the gain's range converted: −94.3 dBFS is gain 0 and 5.7 dBFS
            // is gain 10.
            return DeHissNoiseDbfsForGain(RecordCast<CDeHissSoundProcessorParams>(p).m_Params.fGain);
          },
          [](CSoundProcessorParams& p, double v) {
            RecordCast<CDeHissSoundProcessorParams>(p).m_Params.fGain =
                static_cast<float>(DeHissGainForNoiseDbfs(v));
          }},
      ParamDescriptor{
          "gain", "Gain", "", ParamType::Real, 5.0, 0.0, 10.0,
          "noise level exponent: the threshold is 10^(gain - 0.4) per bin and sample", "fGain",
          [](P p) { return static_cast<double>(RecordCast<CDeHissSoundProcessorParams>(p).m_Params.fGain); },
          [](CSoundProcessorParams& p, double v) {
            RecordCast<CDeHissSoundProcessorParams>(p).m_Params.fGain = static_cast<float>(v);
          }},
      ParamDescriptor{
          "frame", "Frame size", "samples", ParamType::Integer, 512.0, 128.0, 2048.0,
          "analysis frame: 128, 256, 512, 1024 or 2048 (others round up); cannot change live", "nFrameSize",
          [](P p) {
            // The record holds an index while the control speaks in samples, so reading converts
            // back to a length. A length that was rounded up reads back as the rounded one.
            return static_cast<double>(
                CDoDeNoise::FrameLengthFor(RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nFrameSize));
          },
          [](CSoundProcessorParams& p, double v) {
            RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nFrameSize = FrameIndexFor(v);
          }},
      ParamDescriptor{"overlap", "Overlap", "", ParamType::Integer, 2.0, 0.0, 4.0,
                      "frame overlap 0..4 = N/8, 3N/16, N/4, 3N/8, N/2; cannot change live", "nOverlap",
                      [](P p) {
                        return static_cast<double>(
                            RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nOverlap);
                      },
                      [](CSoundProcessorParams& p, double v) {
                        // The cast drops the fraction, so 2.9 becomes 2; the smoothing, carving
                        // and shape setters do the same.
                        RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nOverlap = static_cast<int>(v);
                      }},
      ParamDescriptor{"smoothing", "Smoothing range", "", ParamType::Integer, 2.0, 0.0, 5.0,
                      "gains averaged over 3, 9, 15, 21, 27, 33 frames (at frame 512, overlap 2, 44.1 kHz: "
                      "26, 78, 131, 183, 235, 287 ms)",
                      "nSmoothing",
                      [](P p) {
                        // The times in the description are frames times the hop: overlap 2 shares
                        // a quarter of 512 samples, which leaves a hop of 384, and 3 · 384 / 44100
                        // s is 26 ms.
                        return static_cast<double>(
                            RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nSmoothing);
                      },
                      [](CSoundProcessorParams& p, double v) {
                        RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nSmoothing = static_cast<int>(v);
                      }},
      ParamDescriptor{"carving", "Frequency carving", "", ParamType::Integer, 3.0, 0.0, 5.0,
                      "extra attenuation towards high frequencies: none, cos^(1/4, 1/2, 1, 2, 4)", "nCarving",
                      [](P p) {
                        return static_cast<double>(
                            RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nCarving);
                      },
                      [](CSoundProcessorParams& p, double v) {
                        RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nCarving = static_cast<int>(v);
                      }},
      ParamDescriptor{"shape", "Noise shape", "", ParamType::Integer, 0.0, 0.0, 5.0,
                      "the noise's spectrum the threshold follows: 0 white; 1 to 5 a first-order shape with "
                      "more and more of the noise in the low frequencies (without a profile)",
                      "nNoiseShape",
                      [](P p) {
                        return static_cast<double>(
                            RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nNoiseShape);
                      },
                      [](CSoundProcessorParams& p, double v) {
                        RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nNoiseShape = static_cast<int>(v);
                      }},
      ParamDescriptor{
          "dynamic", "Dynamic noise reduction", "", ParamType::Boolean, 1.0, 0.0, 1.0,
          "raises the threshold with the frame's level above the floor (level-dependent)", "bStatic",
          [](P p) { return RecordCast<CDeHissSoundProcessorParams>(p).m_Params.bStatic ? 0.0 : 1.0; },
          [](CSoundProcessorParams& p, double v) {
            // The control has the opposite sense to the field: 0 sets bStatic, and any other value
            // clears it and turns the dynamic mode on.
            RecordCast<CDeHissSoundProcessorParams>(p).m_Params.bStatic = v == 0.0;
          }},
      ParamDescriptor{"floor", "Noise floor", "", ParamType::Real, 500.0, 0.0, 32768.0,
                      "dynamic mode: frame RMS (16-bit units) above which the threshold rises", "dNoiseFloor",
                      [](P p) { return RecordCast<CDeHissSoundProcessorParams>(p).m_Params.dNoiseFloor; },
                      [](CSoundProcessorParams& p, double v) {
                        RecordCast<CDeHissSoundProcessorParams>(p).m_Params.dNoiseFloor = v;
                      }},
      ParamDescriptor{"adapt", "Adaptation rate", "", ParamType::Real, 50.0, 0.0, 1000.0,
                      "dynamic mode: threshold factor 1 + (RMS - floor) * adapt / 10000", "dAdaptationRate",
                      [](P p) { return RecordCast<CDeHissSoundProcessorParams>(p).m_Params.dAdaptationRate; },
                      [](CSoundProcessorParams& p, double v) {
                        // By the formula in the description, a frame RMS of 700 with the default
                        // floor of 500 and rate of 50 gives 1 + 200 · 50 / 10000, a factor of 2.
                        RecordCast<CDeHissSoundProcessorParams>(p).m_Params.dAdaptationRate = v;
                      }},
      ParamDescriptor{"ar", "AR spectra", "", ParamType::Boolean, 0.0, 0.0, 1.0,
                      "power spectra from an order-50 autoregressive model instead of the periodogram", "bAR",
                      [](P p) { return RecordCast<CDeHissSoundProcessorParams>(p).m_Params.bAR ? 1.0 : 0.0; },
                      [](CSoundProcessorParams& p, double v) {
                        RecordCast<CDeHissSoundProcessorParams>(p).m_Params.bAR = v != 0.0;
                      }},
      ParamDescriptor{"reduction", "Reduction rate", "", ParamType::Real, 0.5, 0.0, 1.0,
                      "simple control: gain = 10 * reduction", "fGain",
                      [](P p) {
                        const double g = RecordCast<CDeHissSoundProcessorParams>(p).m_Params.fGain;
                        // Both branches come to g / 10, the inverse of the setter: a gain of 7
                        // gives ((2 · 0.2) + 1) · 0.5 = 0.7, and 0.7 sets 7 again.
                        return g < 5.0 ? g * 0.2 * 0.5 : ((g - 5.0) * 0.2 + 1.0) * 0.5;
                      },
                      [](CSoundProcessorParams& p, double v) {
                        RecordCast<CDeHissSoundProcessorParams>(p).m_Params.fGain =
                            static_cast<float>(10.0 * v);
                      }},
      ParamDescriptor{"hf", "High frequency attenuation", "", ParamType::Real, 0.6, 0.0, 1.0,
                      "simple control: carving = trunc(6 hf) up to 0.5, trunc(4 hf + 1) above", "nCarving",
                      [](P p) {
                        const int c = RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nCarving;
                        // Carving 0 to 3 spreads over the lower half of the control in steps of
                        // 1/6, and 4 and 5 land on 0.75 and 1.
                        return c <= 3 ? c / 3.0 * 0.5 : ((c - 3) * 0.5 + 1.0) * 0.5;
                      },
                      [](CSoundProcessorParams& p, double v) {
                        // Truncation makes everything from 0.5 to just below 0.75 carving 3. The
                        // default 0.6 gives 4 · 0.6 + 1 = 3.4, hence 3, and reads back as 0.5.
                        RecordCast<CDeHissSoundProcessorParams>(p).m_Params.nCarving =
                            static_cast<int>(v <= 0.5 ? 6.0 * v : 4.0 * v + 1.0);
                      }},
  };
  return table;
}

// ---------------------------------------------------------------- processor

CDeHissSoundProcessor::CDeHissSoundProcessor() {
  ResizeBuffers(65536, 16384);
  m_nKeepSamples = 2048;
  // These values hold only until the first ParametersChanged with a record, which replaces the
  // whole of m_Settings.
  m_Settings.nOverlap = 4;
  m_Settings.nCarving = 3;
  m_Settings.nNoiseShape = 0;
  m_Settings.fGain = 5.0f;
  m_Settings.nGainIndex = 2;
  m_Settings.nSelStart = -1;
  m_Settings.nSelEnd = -1;
}

CDeHissSoundProcessor::~CDeHissSoundProcessor() = default;

// The caller owns the result; both callers hand it to m_pEngine. The engine is given the profile
// here, at construction, which is why a change of profile needs a new engine.
CDoDeNoise* CDeHissSoundProcessor::CreateFilter() { return new CProfileDoDeNoise(m_pProfile); }

void CDeHissSoundProcessor::SetRules(const DeNoiseRules& rules) {
  CLockLevel lock(m_lockProcess);
  // Only stored: the engine receives the rules at the next StartProcessing, so a run in progress
  // keeps those it started with.
  m_Rules = rules;
}

void CDeHissSoundProcessor::SetNoiseProfile(std::shared_ptr<const CNoiseProfile> profile) {
  CLockLevel lock(m_lockProcess);
  m_pProfile = std::move(profile);
  // Without a profile the flag goes back to what the record itself asked for, which TakeSettings
  // has kept.
  m_Settings.bExternalNoise = m_pProfile ? 1 : m_nRecordExternal;
  // With no engine yet there is nothing to replace; SetInputFormat will make one with the profile
  // stored above.
  if (m_pEngine) {
    m_bEngineReady = false;
    m_pEngine.reset(CreateFilter());
    if (m_pEngine) ConnectExternalFile(m_pEngine.get());
  }
}

void CDeHissSoundProcessor::TakeSettings(const DeNoiseStruct& s) {
  m_Settings = s;
  // The record's own flag must be saved before the next line overrides it. With a profile loaded,
  // a record with 0 runs with 1, and removing the profile brings the 0 back.
  m_nRecordExternal = s.bExternalNoise;
  if (m_pProfile) m_Settings.bExternalNoise = 1;
}

int CDeHissSoundProcessor::SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) {
  const int result = CSoundProcessor::SetInputFormat(fmt, bShowMessages);
  // A refused format leaves the present engine, if there is one, as it was.
  if (result) {
    CLockLevel lock(m_lockProcess);
    // Cleared before the old engine goes, so that ParametersChanged does not treat the new one as
    // ready before StartProcessing has initialised it.
    m_bEngineReady = false;
    m_pEngine.reset(CreateFilter());
    if (m_pEngine) ConnectExternalFile(m_pEngine.get());
  }
  return result;
}

int CDeHissSoundProcessor::StartProcessing() {
  // Every path returns 0, so the result does not tell a finished run from one that could not
  // start.
  if (!m_pEngine) return 0;
  // The engine is set up outside the processing lock (it makes FFTW plans)
  // on a copy of the settings; a change that arrives meanwhile is handed to
  // it once it is ready.
  {
    CLockLevel lock(m_lockProcess);
    // While this is false, ParametersChanged only stores into m_Settings and leaves the engine
    // alone during its setup.
    m_bEngineReady = false;
    m_RunSettings = m_Settings;
    m_pEngine->SetRules(m_Rules);
  }
  if (!m_pEngine->InitClassDoDeNoise(&m_RunSettings, false)) return 0;
  {
    CLockLevel lock(m_lockProcess);
    // Handing over the latest settings and raising the ready flag under one lock leaves no gap: a
    // change came either before this and is already in m_Settings, or comes after and goes
    // straight to the engine.
    m_pEngine->ParametersChanged(&m_Settings);
    // ByPass reaches only an engine that exists at the time, so a bypass switched on earlier has
    // to be copied to this one.
    m_pEngine->m_bByPass = m_bByPass != 0;
    m_bEngineReady = true;
  }
  float ratio = 0.0f;
  try {
    // Blocks for the whole run, calling ReadInFile and WriteOutFile. It returns by itself at the
    // end of the input and is left by the exception on a stop.
    m_pEngine->DoDeNoise(ratio);
  } catch (const CProcessingBreak&) {
    // The stop thrown by ReadInFile or WriteOutFile; the engine has let its
    // frame lock go.
  }
  return 0;
}

int CDeHissSoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  CSoundProcessor::ParametersChanged(pParams);
  // A null pointer still reaches the base class but changes no settings here.
  if (pParams == nullptr) return 1;
  // The void pointer is cast without a check, so it must have been made from a
  // CDeHissSoundProcessorParams pointer.
  TakeSettings(static_cast<const CDeHissSoundProcessorParams*>(pParams)->m_Params);
  if (m_pEngine && m_bEngineReady) m_pEngine->ParametersChanged(&m_Settings);
  return 1;
}

void CDeHissSoundProcessor::GetParameters(void* pParams) {
  if (pParams) static_cast<CDeHissSoundProcessorParams*>(pParams)->m_Params = m_Settings;
}

void CDeHissSoundProcessor::ByPass(int bOn) {
  CSoundProcessor::ByPass(bOn);
  // Takes the state from m_bByPass after the base call, the same source StartProcessing uses, so
  // both give the engine the same answer.
  if (m_pEngine) m_pEngine->m_bByPass = m_bByPass != 0;
}

int CDeHissSoundProcessor::ReadInFile(void* pData, int nFrames) {
  // Tested before any samples are read, so a stop takes effect at the engine's next read or write.
  // The exception is meant for the catch in StartProcessing, so these calls belong inside
  // DoDeNoise.
  if (m_bBreak) throw CProcessingBreak{};
  // The end of the input is a short read, not a break: the engine then
  // flushes its delay with silence, writes every frame it read and returns,
  // so a stream without tail zeros loses nothing.
  return ReadSamples(pData, nFrames, nullptr);
}

int CDeHissSoundProcessor::WriteOutFile(void* pData, int nFrames) {
  // The block in hand is dropped on a stop, not written.
  if (m_bBreak) throw CProcessingBreak{};
  return CSoundProcessor::WriteOutFile(pData, nFrames);
}

CDialog* CDeHissSoundProcessor::CreateParametersDialog(CWnd* pParent, int nKind) {
  // The full and the simple DeHiss panel; the panels layer registers them.
  return CSoundProcessor::CreateParametersDialog(pParent, nKind);
}

int CDeHissSoundProcessor::CanChangeParameters(CSoundProcessorParams* pNew) {
  if (pNew == nullptr) return 0;
  const DeNoiseStruct& p = static_cast<const CDeHissSoundProcessorParams*>(pNew)->m_Params;
  // The overlap is fixed with the frame for a run as well.
  return p.nFrameSize == m_Settings.nFrameSize && p.nOverlap == m_Settings.nOverlap ? 1 : 0;
}
