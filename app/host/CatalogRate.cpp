// The sample-rate entries: pitch (the shift-pitch processor, the output cut or
// filled to the input's length) and resample (the file converters, run on the
// files directly rather than through a processor).
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/host/Catalog.h"
#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/RenderJob.h"
#include "platform/wavefile/WaveFile.h"
#include "rate/HighQualityResample.h"
#include "rate/Resampler.h"
#include "rate/ShiftPitch.h"

namespace host {

namespace {

// ---------------------------------------------------------------- pitch

// The host options given for one job.
struct PitchOptions {
  // Set once a semitones= or cents= is accepted; until then preparePitch leaves the record's ratio
  // alone.
  bool given = false;
  double semitones = 0.0, cents = 0.0;
  // Kept as an exact copy, so that preparePitch can see whether something wrote another ratio
  // afterwards.
  double ratio = 1.0;    // what they set the record's ratio to
  bool classic = false;  // splice=classic: the time scaler's own search
};

// Creates the state on first use, so a job with no pitch options still gets the defaults. The
// unchecked cast relies on the pitch hooks storing only this type in entryState.
PitchOptions& pitchOptions(RenderJob& job) {
  if (!job.entryState) job.entryState = std::make_shared<PitchOptions>();
  return *static_cast<PitchOptions*>(job.entryState.get());
}

CShiftPitchSoundProcessorParams& pitchRecord(RenderJob& job) {
  return RecordCast<CShiftPitchSoundProcessorParams>(*job.params);
}

// Shared by two checks: takePitchOption finds a ratio= given earlier on the command line,
// preparePitch one given later.
const char kRatioTogether[] = "ratio= cannot be given together with semitones= or cents=";

// semitones and cents set the record's ratio at once, unrounded, so that
// --save-params stores it. They replace a ratio from stored settings; a
// ratio= on the same command line contradicts them, in either order.
bool takePitchOption(RenderJob& job, const std::string& name, const std::string& value, std::string& error) {
  double v = 0.0;
  if (name == "material") {
    if (value != "music" && value != "speech") {
      error = "material=" + value + ": expected music or speech";
      return false;
    }
    // material= is another spelling of the record's music field, so nothing has to be remembered
    // in PitchOptions.
    pitchRecord(job).m_bMusic = value == "music" ? 1 : 0;
    return true;
  }
  if (name == "splice") {
    if (value != "transient" && value != "classic") {
      error = "splice=" + value + ": expected transient or classic";
      return false;
    }
    // The record is not touched here; the choice waits in the job's state until configurePitch
    // passes it to the processor.
    pitchOptions(job).classic = value == "classic";
    return true;
  }
  if (name != "semitones" && name != "cents") return false;
  const bool semis = name == "semitones";
  const double limit = semis ? 12.0 : 1200.0;
  // The comparison is written as a negated <= so that a NaN, for which each comparison is false,
  // is refused too.
  if (!ParseNumber(value, v) || !(std::fabs(v) <= limit)) {
    error = name + "=" + value + ": expected a number from " + FormatNumber(-limit) + " to " +
            FormatNumber(limit);
    return false;
  }
  CShiftPitchSoundProcessorParams& rec = pitchRecord(job);
  PitchOptions& options = pitchOptions(job);
  // givenNames holds command line names only, as BuildChainJobs clears it after the stored
  // settings. That is why a stored ratio may be replaced and a typed one may not.
  if (std::find(job.givenNames.begin(), job.givenNames.end(), "ratio") != job.givenNames.end()) {
    error = kRatioTogether;
    return false;
  }
  (semis ? options.semitones : options.cents) = v;
  // Both fields are summed on each call, so the order of the two options does not matter:
  // semitones=-5 cents=-20 makes -520 cents, a ratio of about 0.7405. Each can be within its own
  // limit and the sum still too large, as semitones=12 cents=100 gives 1300.
  const double total = 100.0 * options.semitones + options.cents;
  if (std::fabs(total) > 1200.0) {
    error = "semitones and cents shift by " + FormatNumber(total) +
            " cents; at most one octave (1200) either way";
    return false;
  }
  options.given = true;
  options.ratio = CentsToPitchRatio(total);
  rec.m_dPitchRatio = options.ratio;
  return true;
}

bool applyPitchOption(RenderJob& job, const std::string& name, const std::string& value, std::string& error) {
  return takePitchOption(job, name, value, error);
}

// The ratio is compared exactly, which works because the record got an unrounded copy of the same
// double. A difference means that a ratio= was applied after semitones= or cents=.
bool preparePitch(RenderJob& job, std::string& error) {
  const PitchOptions& given = pitchOptions(job);
  const bool together = given.given && pitchRecord(job).m_dPitchRatio != given.ratio;
  if (together) {
    job.failureExit = kExitUsage;
    error = kRatioTogether;
    return false;
  }
  return true;
}

// A render holds the output to the input's length; a live stream (length
// −1) is played as the processor delivers it.
void configurePitch(RenderJob& job) {
  auto* p = static_cast<CShiftPitchSoundProcessor*>(job.processor);
  // ProbeInput refuses files of more than INT32_MAX frames, so a length that came through it fits
  // the int.
  p->m_nHostLength = job.inputFrames >= 0 ? static_cast<int>(job.inputFrames) : -1;
  // The sense is turned round: the option state names the classic search, the processor's flag the
  // transient one, which is therefore on by default.
  p->m_bTransients = !pitchOptions(job).classic;
}

}  // namespace

// ---------------------------------------------------------------- resample

// The settings of a file conversion. Not a processor's record: the host
// converts the files with the library's file functions. Outside the
// anonymous namespace, as CResampleTool holds one.
class CResampleSettings : public CSoundProcessorParams {
 public:
  // Tag 20, then the fields (int32).
  DECLARE_PARAMS_FIELDS(CResampleSettings, m_nRate, m_nChannels, m_nBits, m_nOrder, m_bClassic)
  DECLARE_PARAMS_ARCHIVE_OF_FIELDS()
  int GetSize() const override { return 20; }
  // Defined after the descriptor table, whose accessors need this class to be complete.
  ParamTable GetParamTable() const override;

  // The starting 0 is not a usable rate; prepareResample refuses it, which is how a forgotten
  // rate= is noticed.
  std::int32_t m_nRate = 0;      // required
  std::int32_t m_nChannels = 0;  // 0: the input's
  std::int32_t m_nBits = 0;      // 0: the input's
  std::int32_t m_nOrder = 8;     // classic only
  // Not in kResampleParams: quality= sets it, and it is stored with the other archive fields.
  std::int32_t m_bClassic = 0;
};

namespace {

// The three numbers in a row are the default, the lowest and the highest value. A range cannot say
// that only some values within it work: bits=12 and order=5 lie inside theirs and are refused
// later by prepareResample. The accessors carry each int32 field as a double, which holds it
// exactly.
const ParamDescriptor kResampleParams[] = {
    {"rate", "Sample rate", "Hz", ParamType::Integer, 0.0, 0.0, 768000.0, "output rate (required)", "m_nRate",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CResampleSettings>(p).m_nRate);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CResampleSettings>(p).m_nRate = static_cast<std::int32_t>(v);
     }},
    {"channels", "Channels", "", ParamType::Integer, 0.0, 0.0, 2.0, "1 or 2; 0 keeps the input's",
     "m_nChannels",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CResampleSettings>(p).m_nChannels);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CResampleSettings>(p).m_nChannels = static_cast<std::int32_t>(v);
     }},
    {"bits", "Sample width", "bit", ParamType::Integer, 0.0, 0.0, 16.0, "8 or 16; 0 keeps the input's",
     "m_nBits",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CResampleSettings>(p).m_nBits);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CResampleSettings>(p).m_nBits = static_cast<std::int32_t>(v);
     }},
    {"order", "Filter order", "", ParamType::Integer, 8.0, 0.0, 8.0,
     "quality=classic: 0 (no filter), 4 or 8 (the Butterworth low-pass, run zero-phase)", "m_nOrder",
     [](const CSoundProcessorParams& p) {
       return static_cast<double>(RecordCast<CResampleSettings>(p).m_nOrder);
     },
     [](CSoundProcessorParams& p, double v) {
       RecordCast<CResampleSettings>(p).m_nOrder = static_cast<std::int32_t>(v);
     }},
};

}  // namespace

ParamTable CResampleSettings::GetParamTable() const { return kResampleParams; }

namespace {

bool applyResampleOption(RenderJob& job, const std::string& name, const std::string& value,
                         std::string& error) {
  if (name != "quality") return false;
  if (value != "high" && value != "classic") {
    error = "quality=" + value + ": expected high or classic";
    return false;
  }
  RecordCast<CResampleSettings>(*job.params).m_bClassic = value == "classic" ? 1 : 0;
  return true;
}

// Checks what the table's ranges cannot express, before a file is opened. The channels need no
// check here, as 0, 1 and 2 are all usable.
bool prepareResample(RenderJob& job, std::string& error) {
  // Set ahead of the checks, so that each refusal below leaves with the usage exit code.
  job.failureExit = kExitUsage;
  const CResampleSettings& s = RecordCast<CResampleSettings>(*job.params);
  if (s.m_nRate < 1) {
    error = "resample needs rate=HZ (1..768000)";
    return false;
  }
  if (s.m_nBits != 0 && s.m_nBits != 8 && s.m_nBits != 16) {
    error = "bits=" + std::to_string(s.m_nBits) + ": expected 8 or 16";
    return false;
  }
  if (s.m_nOrder != 0 && s.m_nOrder != 4 && s.m_nOrder != 8) {
    // The cascade the converter runs exists for orders 4 and 8 only.
    error = "order=" + std::to_string(s.m_nOrder) + ": expected 0, 4 or 8";
    return false;
  }
  // Has to be cleared again: failureMessage takes a nonzero failureExit as a refusal of the
  // settings, and would report a later processing failure as one.
  job.failureExit = 0;
  return true;
}

// The converters call back with the fraction alone, while the render's callback takes a second
// argument, so resampleProgress stands between them. Being per thread, the pointer does not mix up
// renders that run at the same time.
thread_local RunProgressCallback g_resampleProgress = nullptr;  // the render on this thread
int resampleProgress(double fraction) {
  return g_resampleProgress ? g_resampleProgress(fraction, nullptr) : 0;
}

// The format a conversion with these settings makes of INPUT.
WAVEHEADERSTRUCT convertedHeader(const CResampleSettings& s, WAVEHEADERSTRUCT header) {
  // A setting of 0 or an unset rate leaves the input's value. The header is a copy, so the
  // caller's own is not changed.
  if (s.m_nRate > 0) header.sampleRate = static_cast<DWORD>(s.m_nRate);
  if (s.m_nChannels) header.channels = static_cast<WORD>(s.m_nChannels);
  if (s.m_nBits) header.bitsPerSample = static_cast<WORD>(s.m_nBits);
  // Comes last, because the derived header fields have to follow from the three values set above.
  header.Recalculate();
  return header;
}

// Reads job.input and writes tempPath itself, with no processor between them. The return value is
// one of the RUN_ codes; with RUN_FAILED the report also says which side failed, and names the
// file where one is to blame.
int runResample(RenderJob& job, const std::string& tempPath, RunProgressCallback progress,
                RunReport& report) {
  const CResampleSettings& s = RecordCast<CResampleSettings>(*job.params);
  CWaveFile in, out;
  if (!in.Open(job.input.c_str(), CWaveFile::modeWaveRead)) {
    report.failure = RunReport::Failure::Input;
    report.file = job.input;
    report.reason = in.GetErrorText().str();
    return RUN_FAILED;
  }
  if (!out.Open(tempPath.c_str(), CWaveFile::modeWaveCreate)) {
    report.failure = RunReport::Failure::Output;
    report.file = tempPath;
    report.reason = out.GetErrorText().str();
    return RUN_FAILED;
  }
  // CResampleTool::ComputeOutputFormat uses the same function, so the format a chain is checked
  // against is the one written here.
  const WAVEHEADERSTRUCT oh = convertedHeader(s, in.GetHeader(true));
  // Set only for the length of the conversion and cleared right after, so that no pointer to a
  // finished render's callback stays behind on the thread.
  g_resampleProgress = progress;
  const int status = s.m_bClassic ? Resample(&in, &out, oh, s.m_nOrder, &resampleProgress, -1)
                                  : ResampleHighQuality(&in, &out, oh, &resampleProgress, -1);
  g_resampleProgress = nullptr;
  report.inputFrames = job.inputFrames;
  // Closed before the status is looked at, since completing the file can fail even after each
  // frame was converted. After any other status the converter's own outcome is reported and a
  // failed close is not mentioned.
  const bool closed = out.Close() != 0;
  switch (status) {
    case RESAMPLE_DONE:
      if (closed) return RUN_COMPLETED;
      report.failure = RunReport::Failure::Output;
      report.file = tempPath;
      report.reason = "the converted file could not be completed";
      return RUN_FAILED;
    // Cancelling is not a failure, so the report's failure fields stay as they were.
    case RESAMPLE_CANCELLED:
      return RUN_CANCELLED;
    case RESAMPLE_SHORT_READ:
      report.failure = RunReport::Failure::Input;
      report.file = job.input;
      report.reason = "the input delivered fewer frames than it holds";
      return RUN_FAILED;
    case RESAMPLE_SHORT_WRITE:
      report.failure = RunReport::Failure::Output;
      report.file = tempPath;
      report.reason = "the output accepted fewer frames than were converted";
      return RUN_FAILED;
    // Any status not named above is taken as settings the converter would not run with; no file is
    // to blame, so none is named.
    default:
      report.failure = RunReport::Failure::Processing;
      report.reason = "the converter refused the settings";
      return RUN_FAILED;
  }
}

}  // namespace

// Describes the command for `list` and `help`, and gives its settings; the
// conversion itself is runResample.
class CResampleTool : public CSoundProcessor {
  // Lets the class be made from its name: the catalog entry holds only the text CResampleTool, and
  // RunChainJobs looks that up with CRuntimeClass::FromName.
  DECLARE_DYNCREATE(CResampleTool)

 public:
  CString GetToolName() override { return "Resample"; }
  // The caller owns the new record; ParseChainTokens, for one, puts it into a unique_ptr.
  CSoundProcessorParams* CreateParameters() override { return new CResampleSettings; }
  // The format and length the conversion gives, so that a chain's later
  // stages are checked against what they will read.
  int ParametersChanged(void* pParams) override {
    // A null pointer keeps the settings from the last call.
    if (pParams != nullptr)
      m_settings = RecordCast<CResampleSettings>(*static_cast<CSoundProcessorParams*>(pParams));
    return 1;
  }
  int ComputeOutputFormat() override {
    // The base call comes first, because convertedHeader starts from m_hdrRealOutput and replaces
    // only the values the settings name.
    CSoundProcessor::ComputeOutputFormat();
    m_hdrRealOutput = convertedHeader(m_settings, m_hdrRealOutput);
    return 1;
  }
  int CalculateOutputSampleCount(int nInFrames) override {
    const double inRate = m_hdrRealInput.sampleRate, outRate = m_settings.m_nRate;
    // Without both rates there is no proportion to work out, so the input's count is handed back.
    if (inRate <= 0 || outRate <= 0) return nInFrames;
    // The product is made in double, so large counts do not overflow an int on the way. 1000
    // frames from 44100 to 48000 Hz are 1088.4, rounded to 1088.
    return static_cast<int>(std::llround(nInFrames * outRate / inRate));
  }

 private:
  // A copy taken by ParametersChanged, which therefore has to be called before the format or the
  // length is asked for; until then the defaults keep the input's.
  CResampleSettings m_settings;
};
IMPLEMENT_DYNCREATE(CResampleTool, CSoundProcessor)

ZARNSP_CATALOG_ENTRY(PitchEntry, 110) {
  // semitones=, cents= and material= write into the record and are stored with it. splice= lives
  // only in PitchOptions, so a saved chain has to carry it as text.
  CatalogEntry e{
      "pitch",
      "CShiftPitchSoundProcessor",
      "shifts the pitch and keeps the duration (time scaling, then rate conversion); "
      "the output has the input's length",
      {{"semitones", "S",
        "pitch shift in semitones (with cents=: ratio 2^((100 S + C) / 1200)); replaces a ratio "
        "from --params",
        "st", "0", "-12..12", false, true},
       {"cents", "C", "pitch shift in cents, added to semitones=", "c", "0", "-1200..1200", false, true},
       {"material", "KIND", "music (wide similarity search) or speech (narrow); sets music=", "", "music",
        "music|speech", false, true},
       {"splice", "MODE",
        "transient: the read point kept near its nominal place and every onset (drum hit, click) read once, "
        "at "
        "its time; classic: the time scaler's plain similarity search",
        "", "transient", "transient|classic"}},
      applyPitchOption,
      preparePitch,
      configurePitch,
      {"semitones=3", "semitones=-5 cents=-20 material=speech precision=20"},
      {{"semitones=3"}, "pitch up 3 semitones"}};
  // semitones=, cents= and music= are the ports; ratio= and material= set
  // the same fields.
  e.plugin = {true, true, true, "lv2:PitchPlugin", {"ratio", "material"}};
  return e;
}

ZARNSP_CATALOG_ENTRY(ResampleEntry, 120) {
  CatalogEntry e{
      "resample",
      "CResampleTool",
      "converts the sample rate (and channels, width) of a file",
      {{"quality", "Q",
        "high: libsoxr's band-limited converter (~470x real time on stereo): flat within 0.01 dB to 20 kHz, "
        "spurs below -100 dBFS; classic: the library's zero-phase Butterworth + cubic converter (~300x): "
        "-4.4 dB at 20 kHz, images up to -14 dBFS (measured at 44.1 -> 48 kHz, docs/ARCHITECTURE.md)",
        "", "high", "high|classic", false, true}},
      applyResampleOption,
      prepareResample,
      {},
      {"rate=48000", "rate=22050 channels=1 bits=8 quality=classic order=4"},
      {{"rate=48000"}, "resample to 48 kHz"}};
  // With this hook set, RunChainJobs gives the stage a render function of its own, and the files
  // are converted without frames passing through CResampleTool.
  e.render = runResample;
  e.renderOnly = "it converts whole files";
  return e;
}

}  // namespace host
