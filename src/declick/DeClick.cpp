/*
 * Runs a Kalman click detector as a processor of the sound framework and keeps the record of its
 * settings. The record can be read and set through a table of named parameters, copied, compared
 * and archived. SetInputFormat builds a detector for one or two channels, StartProcessing runs it
 * and then destroys it, so the format must be set again before each run. ReadInFile and
 * WriteOutFile carry the samples and are where a break request ends the run. m_detectorMutex
 * guards the detector pointer, the record, the host options and the repair callback, so that
 * settings can change while a run is going on.
 */
#include "declick/DeClick.h"

#include <cstring>

// Dynamic creation lets a host make the processor from its CRuntimeClass, which is what the
// CBlockProcessor constructor takes.
IMPLEMENT_DYNCREATE(CDeClickSoundProcessor, CSoundProcessor)

namespace {
// Each entry gives name, label, unit, type, default, minimum, maximum, help text and record field,
// then a getter and a setter. Values pass through as double whatever the field's own type is.
const ParamDescriptor kDeClickParams[] = {
    {"threshold", "Detection threshold", "", ParamType::Real, 3.5, 0.5, 100.0,
     "outlier threshold in noise deviations (lower finds more clicks)", "init.threshold",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CDeClickSoundProcessorParams>(p).init.threshold);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CDeClickSoundProcessorParams>(p).init.threshold = static_cast<float>(v);
     }},
    {"detect", "Outlier detection", "", ParamType::Boolean, 1, 0, 1,
     "0 turns detection off (the output is the input, bit for bit)", "init.detectionOff",
     [](const CSoundProcessorParams& p) {
       // The parameter is the inverse of the stored flag: detect = 1 is detectionOff = 0, and the
       // setter turns it round the same way.
       return RecordCast<CDeClickSoundProcessorParams>(p).init.detectionOff ? 0.0 : 1.0;
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CDeClickSoundProcessorParams>(p).init.detectionOff = v != 0.0 ? 0 : 1;
     }},
    {"max-click", "Maximum length of detection alarms", "samples", ParamType::Integer, 50, 1, 100,
     "longest stretch one detection alarm may grow to", "init.maxAlarmLength",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CDeClickSoundProcessorParams>(p).init.maxAlarmLength);
     },
     [](CSoundProcessorParams& p, double v) {
       // The cast drops a fraction: 50.9 is stored as 50.
       RecordCast<CDeClickSoundProcessorParams>(p).init.maxAlarmLength = static_cast<unsigned short>(v);
     }},
    {"split", "Frequency selective declicking", "", ParamType::Boolean, 1, 0, 1,
     "1 repairs only the band above the cutoff", "freqSelective",
     [](const CSoundProcessorParams& p) {
       return RecordCast<CDeClickSoundProcessorParams>(p).freqSelective ? 1.0 : 0.0;
     },
     [](CSoundProcessorParams& p, double v) {
       // CanChangeParameters refuses a change of this field during a run, whereas the cutoff below
       // may move freely.
       RecordCast<CDeClickSoundProcessorParams>(p).freqSelective = v != 0.0;
     }},
    {"cutoff", "Cutoff frequency", "Hz", ParamType::Real, 600, 1, 5000, "edge of the band split", "cutoffHz",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CDeClickSoundProcessorParams>(p).cutoffHz);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CDeClickSoundProcessorParams>(p).cutoffHz = static_cast<float>(v);
     }},
    {"smoothing", "Smoothing", "", ParamType::Real, 0, 0, 1,
     "relative measurement-noise variance; 0 keeps clean samples untouched", "init.smoothing",
     [](const CSoundProcessorParams& p) {
       // The off flag wins over the stored number: a record with smoothing 0.3 and smoothingOff 1
       // reads as 0.
       return RecordCast<CDeClickSoundProcessorParams>(p).init.smoothingOff
                  ? 0.0
                  : static_cast<double>(RecordCast<CDeClickSoundProcessorParams>(p).init.smoothing);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CDeClickSoundProcessorParams>(p).init.smoothing = static_cast<float>(v);
       // Value and flag have to be set together. Setting 0.3 clears smoothingOff; setting 0 sets
       // it, which is how the getter reports 0 again.
       RecordCast<CDeClickSoundProcessorParams>(p).init.smoothingOff = v == 0.0 ? 1 : 0;
     }},
    {"postfilter", "Postfiltering", "", ParamType::Real, 0, 0, 1,
     "distortion tolerance of the adaptive postfilter; 0 turns it off", "init.postfilterTolerance",
     [](const CSoundProcessorParams& p) {
       return RecordCast<CDeClickSoundProcessorParams>(p).init.postfilterOff
                  ? 0.0
                  : static_cast<double>(RecordCast<CDeClickSoundProcessorParams>(p).init.postfilterTolerance);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CDeClickSoundProcessorParams>(p).init.postfilterTolerance = static_cast<float>(v);
       // Same pairing as for smoothing: a tolerance of exactly 0 switches the postfilter off, and
       // any other value switches it on.
       RecordCast<CDeClickSoundProcessorParams>(p).init.postfilterOff = v == 0.0 ? 1 : 0;
     }},
    {"postfilter-down", "Postfilter step down", "", ParamType::Real, -0.005, -0.125, 0,
     "change of the postfilter's coefficient per sample while the distortion exceeds the tolerance",
     "init.postfilterStepDown",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CDeClickSoundProcessorParams>(p).init.postfilterStepDown);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CDeClickSoundProcessorParams>(p).init.postfilterStepDown = static_cast<float>(v);
     }},
    {"postfilter-up", "Postfilter step up", "", ParamType::Real, 0.0005, 0, 0.125,
     "change of the postfilter's coefficient per sample while the distortion stays within the tolerance",
     "init.postfilterStepUp",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CDeClickSoundProcessorParams>(p).init.postfilterStepUp);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CDeClickSoundProcessorParams>(p).init.postfilterStepUp = static_cast<float>(v);
     }},
    {"pre-emphasis", "Pre-emphasis", "", ParamType::Real, 0, 0, 0.9375,
     "coefficient a of the first-order pre-emphasis x - a x[n-1] the detector works on (undone on output)",
     "init.preEmphasis",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CDeClickSoundProcessorParams>(p).init.preEmphasis);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CDeClickSoundProcessorParams>(p).init.preEmphasis = static_cast<float>(v);
     }},
};
}  // namespace

// ---------------------------------------------------------------------------
// Record

CDeClickSoundProcessorParams::CDeClickSoundProcessorParams() { std::memset(&init, 0, sizeof init); }

// Copies init as raw bytes, padding included, because operator== compares it as raw bytes too.
CDeClickSoundProcessorParams::CDeClickSoundProcessorParams(const CDeClickSoundProcessorParams& other)
    : CSoundProcessorParams(other) {
  std::memcpy(&init, &other.init, sizeof init);
  freqSelective = other.freqSelective;
  cutoffHz = other.cutoffHz;
  bandMonitor = other.bandMonitor;
}

// Starts from the zeroed init, so what is not set here stays 0: detectionOff = 0 leaves detection
// on, and useRange = 0 passes CheckFields. The band split fields keep the values the constructor
// leaves. The numbers repeat the defaults in kDeClickParams and must be changed in both places.
CDeClickSoundProcessorParams CDeClickSoundProcessorParams::ProcessorDefaults() {
  CDeClickSoundProcessorParams r;
  r.init.valid = 1;
  r.init.speechMode = 0;
  r.init.ignoreMarks = 1;
  r.init.reserved8 = 1;
  r.init.smoothing = 0.0f;
  // The flag goes with the value 0 above, as the table's setter would leave the pair;
  // postfilterOff below does the same.
  r.init.smoothingOff = 1;
  r.init.threshold = 3.5f;
  r.init.postfilterTolerance = 0.0f;
  r.init.postfilterOff = 1;
  r.init.postfilterStepDown = -0.005f;
  r.init.postfilterStepUp = 0.0005f;
  r.init.maxAlarmLength = 50;
  return r;
}

bool CDeClickSoundProcessorParams::operator==(const CSoundProcessorParams& other) const {
  const auto& o = RecordCast<CDeClickSoundProcessorParams>(other);
  return std::memcmp(&init, &o.init, sizeof init) == 0 && freqSelective == o.freqSelective &&
         cutoffHz == o.cutoffHz;
}

// Takes the base type so that a record can be assigned through a base reference; the other record
// must be of this class.
CSoundProcessorParams& CDeClickSoundProcessorParams::operator=(const CSoundProcessorParams& other) {
  const auto& o = RecordCast<CDeClickSoundProcessorParams>(other);
  // memcpy must not be given overlapping memory, so self-assignment is skipped.
  if (&o != this) {
    std::memcpy(&init, &o.init, sizeof init);
    freqSelective = o.freqSelective;
    cutoffHz = o.cutoffHz;
    bandMonitor = o.bandMonitor;
  }
  return *this;
}

// Reads a length and then the fields one by one, in exactly the order SerializeOut writes them.
// Only init is archived; the split, the cutoff and bandMonitor keep their present values.
void CDeClickSoundProcessorParams::SerializeIn(CArchive& ar) {
  std::int32_t length = 0;
  ar >> length;
  if (length != 56) {
    // A block of another length is stepped over, which leaves the archive at the item after it and
    // init unchanged. A length of 0 or less has nothing to skip.
    if (length > 0) SkipBytes(ar, length);
    return;
  }
  KALMANINITSTRUCT r;
  // Clears the padding between fields as well, which the byte comparison in operator== depends on.
  std::memset(&r, 0, sizeof r);
  ar >> r.valid >> r.speechMode >> r.useRange >> r.ignoreMarks >> r.reserved8 >> r.secondOutput >>
      r.detectionOff >> r.synthesisMode;
  ar >> r.smoothing >> r.threshold >> r.postfilterTolerance >> r.postfilterStepDown >> r.postfilterStepUp >>
      r.preEmphasis;
  ar >> r.rangeStart >> r.rangeEnd >> r.smoothingOff >> r.postfilterOff >> r.maxAlarmLength;
  std::uint8_t pad[2];
  ar >> pad[0] >> pad[1];  // stored padding is not kept: == compares values
  init = r;
}

void CDeClickSoundProcessorParams::SerializeOut(CArchive& ar) const {
  // The length counts the bytes after itself, since SerializeIn skips that many when it does not
  // know the form.
  ar << static_cast<std::int32_t>(56);
  const KALMANINITSTRUCT& r = init;
  ar << r.valid << r.speechMode << r.useRange << r.ignoreMarks << r.reserved8 << r.secondOutput
     << r.detectionOff << r.synthesisMode;
  ar << r.smoothing << r.threshold << r.postfilterTolerance << r.postfilterStepDown << r.postfilterStepUp
     << r.preEmphasis;
  ar << r.rangeStart << r.rangeEnd << r.smoothingOff << r.postfilterOff << r.maxAlarmLength;
  // Two zero bytes fill the place of the padding that SerializeIn reads and drops.
  ar << std::uint8_t{0} << std::uint8_t{0};
}

// Looks for the length 56 as a little-endian 32-bit number, that is the bytes 56, 0, 0, 0 that
// begin what SerializeOut writes. Fewer than four bytes cannot match.
bool CDeClickSoundProcessorParams::IsOwnArchiveForm(const unsigned char* pHead, int nBytes) const {
  return nBytes >= 4 && pHead[0] == 56 && pHead[1] == 0 && pHead[2] == 0 && pHead[3] == 0;
}

ParamTable CDeClickSoundProcessorParams::GetParamTable() const { return kDeClickParams; }

// Returns the reason for refusing a record; useRange is the one field tested here.
std::string CDeClickSoundProcessorParams::CheckFields() const {
  if (init.useRange != 0)
    return "the record selects a range of frames (useRange), which only the detector's own file mode "
           "renders; the declick processor takes whole inputs";
  return {};
}

// ---------------------------------------------------------------------------
// Processor

CDeClickSoundProcessor::CDeClickSoundProcessor()
    : m_params(CDeClickSoundProcessorParams::ProcessorDefaults()) {
  // Larger than one detector chunk, so that a chunk takes one feed and one
  // sink round; the detector reads forward only and needs no look-back.
  ResizeBuffers(4 * Kalman::kChunk * 2, 4 * Kalman::kChunk);
}

// The detector's channels hold a pointer to m_detectorMutex, so the detector is destroyed here,
// while the mutex still exists.
CDeClickSoundProcessor::~CDeClickSoundProcessor() {
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  m_pDetector.reset();
}

// pParams must point to a CDeClickSoundProcessorParams. The copy is made under the lock so that a
// change from another thread is never seen half done.
void CDeClickSoundProcessor::GetParameters(void* pParams) {
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  *static_cast<CDeClickSoundProcessorParams*>(pParams) = m_params;
}

bool CDeClickSoundProcessor::HasDetector() {
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  return m_pDetector != nullptr;
}

// Returns -1 without a detector, 3 for the stereo one, the detector's own ClassID for a mono one
// and -2 for any other type.
int CDeClickSoundProcessor::DetectorKind() {
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  if (!m_pDetector) return -1;
  if (dynamic_cast<KalmanStereoWithoutBlocks*>(m_pDetector.get())) return 3;
  if (auto* k = dynamic_cast<Kalman*>(m_pDetector.get())) return k->ClassID();
  return -2;
}

// Calls fn for both channels of a stereo detector or once for a mono one, and does nothing without
// a detector. The caller must hold m_detectorMutex; fn must not lock it again, as std::mutex is
// not recursive.
void CDeClickSoundProcessor::ForEachChannel(const std::function<void(Kalman&)>& fn) {
  if (!m_pDetector) return;
  if (auto* stereo = dynamic_cast<KalmanStereo*>(m_pDetector.get())) {
    fn(*stereo->Channel(0));
    fn(*stereo->Channel(1));
  } else if (auto* mono = dynamic_cast<Kalman*>(m_pDetector.get())) {
    fn(*mono);
  }
}

// Drops the old detector in every case, even when the new format is refused, so no detector for a
// former format can be run. Anything but one or two channels returns 0.
int CDeClickSoundProcessor::SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) {
  const int result = CSoundProcessor::SetInputFormat(fmt, bShowMessages);
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  m_pDetector.reset();
  if (!result || fmt.nChannels < 1 || fmt.nChannels > 2) return 0;
  if (fmt.nChannels == 1)
    m_pDetector = std::make_unique<KalmanWithoutBlocks>(nullptr);
  else
    m_pDetector = std::make_unique<KalmanStereoWithoutBlocks>(nullptr);
  // Options and callback may have been set before a detector existed, so each new channel is given
  // the stored ones here. It also gets the mutex with which it guards its reads of the live
  // record.
  ForEachChannel([&](Kalman& k) {
    ConnectExternalFile(&k);
    k.SetLiveLock(&m_detectorMutex);
    k.SetHostOptions(m_opts);
    k.m_onRepair = m_onRepair;
  });
  return result;
}

// HostOptions and SetHostOptions each take the mutex, so it must not be held here.
void CDeClickSoundProcessor::SetRepairGuard(bool on) {
  KalmanHostOptions o = HostOptions();
  o.guard = on;
  SetHostOptions(o);
}

// Stores the options for detectors built later and hands them to the present one, if there is one.
void CDeClickSoundProcessor::SetHostOptions(const KalmanHostOptions& options) {
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  m_opts = options;
  ForEachChannel([&](Kalman& k) { k.SetHostOptions(options); });
}

KalmanHostOptions CDeClickSoundProcessor::HostOptions() {
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  return m_opts;
}

// With lsar on, the repair stage's delay is added to the tail, so the result depends on the
// current host options.
int CDeClickSoundProcessor::GetTailZeros() {
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  return 49152 + (m_opts.lsar ? CRepairStage::kDelay : 0);
}

// fn is kept for later detectors and replaces the callback of the present channels at once.
void CDeClickSoundProcessor::SetRepairLog(std::function<void(const KalmanRepair&)> fn) {
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  m_onRepair = std::move(fn);
  ForEachChannel([&](Kalman& k) { k.m_onRepair = m_onRepair; });
}

// Runs the detector from start to end in the calling thread and returns its result, or 0 after a
// break or without a detector. Whatever the outcome, the detector is gone afterwards.
int CDeClickSoundProcessor::StartProcessing() {
  // A break request left from an earlier run would otherwise end this one at its first read.
  m_bBreak = 0;
  CKalmanFilter* detector;
  {
    std::lock_guard<std::mutex> lock(m_detectorMutex);
    detector = m_pDetector.get();
    // Remembers the split this run starts with; CanChangeParameters compares new records with it.
    m_runSplit = m_params.freqSelective;
  }
  if (!detector) {
    // Nothing to run: the format was not set since the last run ended.
    m_bFailed = 1;
    return 0;
  }
  // Only this thread destroys the detector while a run may exist; the run
  // reads the record under m_detectorMutex (SetLiveLock).
  int result = 0;
  // The mutex is not held here: the run locks it itself to read the record, and ParametersChanged
  // needs it in the meantime.
  try {
    result = detector->Process(&m_params, &m_out, nullptr, nullptr, nullptr);
  } catch (const CProcessingBreak&) {
    result = 0;
  } catch (...) {
    // A failure of the run: the framework reports it, the detector goes.
    std::lock_guard<std::mutex> lock(m_detectorMutex);
    // Dropped before the exception goes on, so that a later start finds no detector in a half-run
    // state.
    m_pDetector.reset();
    throw;
  }
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  m_pDetector.reset();
  return result;
}

// Throwing is what gets out of the detector's loop: the exception unwinds detector->Process and
// StartProcessing turns it into the result 0. The flag is tested before the base call, so no
// further input is asked for after a break.
int CDeClickSoundProcessor::ReadInFile(void* pData, int nFrames) {
  if (m_bBreak) throw CProcessingBreak{};
  return CSoundProcessor::ReadInFile(pData, nFrames);
}

// The same test on the output side, so that a break also takes effect while the detector is only
// writing.
int CDeClickSoundProcessor::WriteOutFile(void* pData, int nFrames) {
  if (m_bBreak) throw CProcessingBreak{};
  return CSoundProcessor::WriteOutFile(pData, nFrames);
}

// Hands the record's settings to each channel of the detector. The caller must hold
// m_detectorMutex.
void CDeClickSoundProcessor::ApplyLive(const CDeClickSoundProcessorParams& r) {
  ForEachChannel([&](Kalman& k) {
    k.SetLiveSettings(r.init, r.cutoffHz, static_cast<int>(r.bandMonitor), r.freqSelective);
  });
}

// Takes a new record, during a run or between runs. Without a detector the record is still stored,
// for the next run, but the result is 0; 1 means that a detector received it.
int CDeClickSoundProcessor::ParametersChanged(void* pParams) {
  if (pParams == nullptr) return 0;
  CSoundProcessor::ParametersChanged(pParams);
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  // The caller may pass m_params itself after editing it in place; there is nothing to copy then.
  if (pParams != &m_params) m_params = *static_cast<CDeClickSoundProcessorParams*>(pParams);
  if (!m_pDetector) return 0;
  ApplyLive(m_params);
  return 1;
}

// Tells whether a record can be taken without a restart. Outside a run the answer is 1; during
// one, only a different split gives 0. With a run started with the split on, moving the cutoff
// from 600 to 800 Hz gives 1 and turning the split off gives 0.
int CDeClickSoundProcessor::CanChangeParameters(CSoundProcessorParams* pNew) {
  if (pNew == nullptr || !m_bRunning) return 1;
  std::lock_guard<std::mutex> lock(m_detectorMutex);
  return !m_pDetector || RecordCast<CDeClickSoundProcessorParams>(*pNew).freqSelective == m_runSplit ? 1 : 0;
}

// Bypass leaves the detector running but turns off its detection, smoothing and postfilter through
// the ordinary parameter path. The split is left as it is, so the change is one that a run can
// take.
void CDeClickSoundProcessor::ByPass(int bOn) {
  const bool was = m_bByPass != 0;
  CSoundProcessor::ByPass(bOn);
  CDeClickSoundProcessorParams r;
  {
    // The lock covers only the copy, because ParametersChanged below takes the same mutex and
    // would deadlock.
    std::lock_guard<std::mutex> lock(m_detectorMutex);
    r = m_params;
  }
  // Acts only on a change of state. A second "on" would otherwise save the already disabled
  // settings over the ones to be restored.
  if (bOn && !was) {
    m_saved = r.init;
    r.init.detectionOff = 1;
    r.init.smoothingOff = 1;
    r.init.postfilterOff = 1;
    ParametersChanged(&r);
  } else if (!bOn && was) {
    // Only init comes back from the saved copy; split, cutoff and bandMonitor are those of the
    // current record.
    r.init = m_saved;
    ParametersChanged(&r);
  }
}
