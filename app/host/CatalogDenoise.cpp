// The noise-reduction entry: dehiss in stream mode, or by the engine's own
// file mode on selections.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/host/CatalogDenoise.h"
#include "app/host/Exit.h"
#include "app/host/Host.h"
#include "app/host/Numbers.h"
#include "app/host/Progress.h"
#include "app/host/RenderJob.h"
#include "denoise/DeHiss.h"
#include "denoise/NoiseProfile.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/ForkerSoundProcessor.h"
#include "runner/RunProcessor.h"

namespace host {

namespace {

// The host's frame for dehiss (the record's default is 512): the
// log-spectral rule and the fast attack measured best at 1024.
constexpr int kHostFrameIndex = 3;

// The host's gain rules: the log-spectral rule, and the fast attack for
// rule=smooth (both measured ahead on music and speech).
DeNoiseRules HostRules() {
  // The options start from these rules, so rule= and fast-attack= only override single fields. A
  // job given neither still runs with the log-spectral gain.
  DeNoiseRules r;
  r.gain = DeNoiseRules::Gain::LogSpectral;
  // This matters only under the smoothed gain. It is set here already so that rule=smooth, and the
  // switch that ar=1 makes in prepareDehiss, both start with it on.
  r.fastAttack = true;
  return r;
}

// What the dehiss options ask for, for one job (a chain's stages and a
// batch's files each have their own).
struct DenoiseOptions {
  DeNoiseRules rules = HostRules();
  // Tells a typed rule=lsa from the same value as default: ar=1 may replace the default, but it
  // contradicts the typed one.
  bool ruleGiven = false;
  // Kept only to name the file when prepareDehiss finds that the profile does not fit.
  std::string profilePath;
  // Shared and const, so the job, every processor that configureDehiss sets up and the file-mode
  // engine can read one loaded profile.
  std::shared_ptr<const CNoiseProfile> profile;
  std::string select;
  bool keepContext = true;
  bool contextGiven = false;
  // Ranges of input frames, start included and end excluded. An empty list means stream mode:
  // renderDehiss then leaves the work to the processor.
  std::vector<FrameStretch> stretches;
};

// Creates the options on first use, so a job given no dehiss option still gets the defaults in
// every hook. The cast relies on entryState holding nothing but a DenoiseOptions for a dehiss job.
DenoiseOptions& Options(RenderJob& job) {
  if (!job.entryState) job.entryState = std::make_shared<DenoiseOptions>();
  return *static_cast<DenoiseOptions*>(job.entryState.get());
}

// ---------------------------------------------------------------- dehiss

bool applyDehissOption(RenderJob& job, const std::string& name, const std::string& value,
                       std::string& error) {
  DenoiseOptions& o = Options(job);
  if (name == "rule") {
    if (value != "lsa" && value != "smooth") {
      error = "rule=" + value + ": expected lsa or smooth";
      return false;
    }
    o.rules.gain = value == "lsa" ? DeNoiseRules::Gain::LogSpectral : DeNoiseRules::Gain::Smoothed;
    o.ruleGiven = true;
    return true;
  }
  if (name == "fast-attack") {
    if (value != "0" && value != "1") {
      error = "fast-attack=" + value + ": expected 0 or 1";
      return false;
    }
    o.rules.fastAttack = value == "1";
    return true;
  }
  if (name == "profile") {
    // Read fills a fresh object, so a file that fails to load leaves an earlier profile in place.
    auto profile = std::make_shared<CNoiseProfile>();
    if (!CNoiseProfile::Read(value, *profile, error)) {
      error = "profile=" + Escaped(value) + ": " + error;
      // A profile that cannot be read ends with the file exit code; the other refusals in this
      // function leave failureExit as it was.
      job.failureExit = kExitFile;
      return false;
    }
    o.profilePath = value;
    o.profile = std::move(profile);
    return true;
  }
  if (name == "select") {
    // The text is kept as typed for the error in prepareDehiss; the stretches are what the run
    // uses. Parsing needs the input header, as seconds become frames at its rate and the length
    // bounds them.
    o.select = value;
    return ParseSelections(value, job.inputHeader.sampleRate, job.inputFrames, o.stretches, error);
  }
  if (name == "context") {
    if (value != "keep" && value != "drop") {
      error = "context=" + value + ": expected keep or drop";
      return false;
    }
    o.keepContext = value == "keep";
    o.contextGiven = true;
    return true;
  }
  // An unknown name returns false with error untouched, unlike a bad value, which fills it.
  return false;
}

// Why the engine's file mode would refuse a stretch, as its run plan
// decides: one shorter than the smoothing's frames needs the full context
// of kCentreLag hops on both sides. Empty when it runs.
std::string stretchProblem(const DeNoiseStruct& p, const FrameStretch& s, std::int64_t total, bool inPlace) {
  // N is the frame length, O the overlap, H the hop and M the number of frames smoothed over. With
  // N = 1024 and O = 768, H is 256 and O2 is 384. E is the last frame inside the stretch, hence
  // s.end - 1.
  const std::int64_t N = CDoDeNoise::FrameLengthFor(p.nFrameSize),
                     O = CDoDeNoise::OverlapFor(p.nOverlap, static_cast<int>(N));
  const std::int64_t H = N - O, O2 = O / 2, M = CDoDeNoise::SmoothingFramesFor(p.nSmoothing);
  const std::int64_t lag = CDoDeNoise::kCentreLag, S = s.start, E = s.end - 1;
  if (H <= 0) return {};
  // An in-place run starts one hop early when the input has that hop, and nL counts the whole hops
  // before P, up to lag. If the early start leaves too few, P goes back to S. With H = 256, lag =
  // 16 and S = 4096, P = 3840 gives 15 hops, so P returns to 4096 and nL becomes 16.
  std::int64_t P = inPlace && S - H >= 0 ? S - H : S;
  std::int64_t nL = std::min(P / H, lag);
  if (nL < lag) nL = std::min(S / H, lag), P = S;
  // nS is the number of whole hops that fit once half an overlap is taken off at each end, and X
  // is where they end. With H = 256, O2 = 384, P = 0 and E = 2047, the span is 1280, nS is 5 and X
  // is 2048.
  const std::int64_t span = E - 2 * O2 - P + 1;
  const std::int64_t nS = span > 0 ? span / H : 0;
  const std::int64_t X = nS == 0 ? E : P + H * nS + 2 * O2;
  // The clamp turns a negative rest, where X lies past the end of the input, into no context at
  // all.
  const std::int64_t nR = std::clamp<std::int64_t>((total - X) / H, 0, lag);
  // Either condition is enough: M frames within the stretch itself, or full context on both sides.
  // A long stretch may therefore touch the start or the end of the input.
  if (nS >= M || (nL == lag && nR == lag)) return {};
  return "'" + std::to_string(S) + "f-" + std::to_string(s.end) + "f' is too short to analyse so near the " +
         (nL < lag ? "start" : "end") + " of the input: a stretch of fewer than " +
         std::to_string(M * H + 2 * O2) + " frames needs " + std::to_string(lag * H) +
         " frames of input before it and after it (" + std::to_string(S) + " are before, " +
         std::to_string(std::max<std::int64_t>(total - s.end, 0)) +
         " after); select a longer stretch, or one farther from the " + (nL < lag ? "start" : "end");
}

// Runs after the options are in, because its checks combine them with the record. failureExit is
// set to the usage code first so that each refusal can simply return, and goes back to 0 at the
// end.
bool prepareDehiss(RenderJob& job, std::string& error) {
  DenoiseOptions& o = Options(job);
  job.failureExit = kExitUsage;
  DeNoiseStruct& record = RecordCast<CDeHissSoundProcessorParams>(*job.params).m_Params;
  // AR spectra belong to the smoothed rule: asking for them picks it.
  if (record.bAR) {
    // Only a typed rule=lsa is refused. With no rule given, ar=1 moves the job to the smoothed
    // gain without a message, and the stretch check below then applies to it.
    if (o.ruleGiven && o.rules.gain == DeNoiseRules::Gain::LogSpectral) {
      error = "ar=1 works with rule=smooth (the log-spectral rule uses the frame's own spectrum)";
      return false;
    }
    o.rules.gain = DeNoiseRules::Gain::Smoothed;
  }
  if (o.profile) {
    // givenNames is searched rather than the record, whose noise threshold has a value whether or
    // not the user typed one.
    for (const std::string& n : job.givenNames)
      if (n == "noise" || n == "gain" || n == "reduction") {
        error = n + "= and profile= both set the noise threshold; give one of them";
        return false;
      }
    // The thresholds are per bin, so they fit only the frame length they were measured with; the
    // rate and channels are compared as well. The message names the frame in use, so the suggested
    // command yields a profile that fits.
    const std::string why =
        o.profile->Mismatch(static_cast<int>(job.inputHeader.sampleRate),
                            CDoDeNoise::FrameLengthFor(record.nFrameSize), job.inputHeader.channels);
    if (!why.empty()) {
      error = "profile=" + Escaped(o.profilePath) + ": " + why + " (measure it again from this input: " +
              "`zarnsp noiseprint IN select=A-B --profile FILE frame=" +
              std::to_string(CDoDeNoise::FrameLengthFor(record.nFrameSize)) + "`)";
      return false;
    }
  }
  // context= without select= would be silently ignored.
  if (o.contextGiven && o.stretches.empty()) {
    error = "context= applies to select=; give the stretches to denoise with select=START-END";
    return false;
  }
  // The smoothed rule averages over M frames and needs their context; the
  // log-spectral rule takes any stretch (it reads what there is around it).
  if (o.rules.gain == DeNoiseRules::Gain::Smoothed)
    for (const FrameStretch& s : o.stretches) {
      // keepContext stands for inPlace here just as in renderDehiss. The two must agree, since the
      // early start in stretchProblem depends on it.
      const std::string why = stretchProblem(record, s, job.inputFrames, o.keepContext);
      if (!why.empty()) {
        error = "select=" + o.select + ": " + why;
        return false;
      }
    }
  job.failureExit = 0;
  return true;
}

// The setup captures the rules by value and the profile by shared pointer, so the forker can keep
// calling it for new children without touching the job's options.
void configureDehiss(RenderJob& job) {
  DenoiseOptions& o = Options(job);
  auto setup = [rules = o.rules, profile = o.profile](CSoundProcessor* c) {
    // Any other kind of processor is left alone, which makes the cast below valid.
    if (!c->IsKindOf(RUNTIME_CLASS(CDeHissSoundProcessor))) return;
    auto* p = static_cast<CDeHissSoundProcessor*>(c);
    p->SetRules(rules);
    p->SetNoiseProfile(profile);
  };
  // A live run (preview, monitor, the studio, a Python stream) goes through
  // the forker: each child it makes for a new frame size gets them too.
  if (job.processor->IsKindOf(RUNTIME_CLASS(CForkerSoundProcessor)))
    static_cast<CForkerSoundProcessor*>(job.processor)->SetChildSetup(setup);
  else
    setup(job.processor);
}

// The file mode's engine: the host prints its own summary.
class CHostDoDeNoise : public CProfileDoDeNoise {
 public:
  using CProfileDoDeNoise::CProfileDoDeNoise;
  // Returning false here keeps the engine's own message out; finishedDehiss prints one line for
  // all selections instead.
  bool ExtraShowMsgCondition() override { return false; }
};

// Progress of one selection mapped onto the whole job.
struct SelectionProgress {
  // base is the share of the work already done and span the share of the current selection. For
  // stretches of 100 and 300 frames the second has base 0.25 and span 0.75, so half of it reports
  // 0.625.
  RenderJob* job = nullptr;
  double base = 0.0, span = 1.0;
};
// The engine's callback receives only a fraction, so the job has to be found through this
// variable. Being thread-local, it keeps renders on different threads apart, but the engine must
// call back on the thread that runs renderDehiss.
thread_local SelectionProgress g_selection;  // the render on this thread

int onSelectionProgress(double fraction) {
  RenderJob& job = *g_selection.job;
  // The callback's answer goes straight back to the engine; without a callback the answer is 0.
  return job.scanProgress ? job.scanProgress(g_selection.base + g_selection.span * fraction, &job) : 0;
}

// All of from's frames, as stored, to to's current position.
bool copyAll(CWaveFile& from, CWaveFile& to) {
  // A short copy counts as a failure, because the count must equal the source's full length.
  return CopyFileWave(&from, &to, 0, -1) == from.GetTotalFrames64();
}

// Runs the engine on one selection; false with the reason.
bool denoiseSelection(RenderJob& job, const FrameStretch& s, const std::string& out, bool inPlace,
                      RunReport& report) {
  // Each selection reads the original input through its own handle, even in place. The context of
  // a later stretch therefore never contains the denoised result of an earlier one.
  CWaveFile in;
  if (!in.Open(job.input.c_str(), CWaveFile::modeWaveRead)) {
    report.failure = RunReport::Failure::Input;
    report.reason = in.GetErrorText().str();
    return false;
  }
  // A copy of the record, so the paths, selection and callback set below do not stay in the job's
  // parameters.
  DeNoiseStruct settings = RecordCast<CDeHissSoundProcessorParams>(*job.params).m_Params;
  settings.pInputFile = &in;
  settings.strOutputFile = out.c_str();
  settings.bOpenExisting = 0;
  settings.bKeepOutputOpen = 0;
  settings.bInPlaceSelection = inPlace ? 1 : 0;
  settings.nSelStart = static_cast<int>(s.start);
  // The engine's selection end is inclusive: a stretch from 0 to 100 becomes 0 to 99.
  settings.nSelEnd = static_cast<int>(s.end - 1);
  settings.pfnProgress = &onSelectionProgress;
  const DenoiseOptions& o = Options(job);
  if (o.profile) settings.bExternalNoise = 1;
  CHostDoDeNoise engine(o.profile);
  engine.SetRules(o.rules);
  if (!engine.InitClassDoDeNoise(&settings, false)) {
    report.failure = RunReport::Failure::Processing;
    report.reason = "selection " + std::to_string(s.start) + "f-" + std::to_string(s.end) +
                    "f cannot be denoised with these settings";
    return false;
  }
  float ratio = 0.0f;
  const int ok = engine.DoDeNoise(ratio);
  // An engine can return success and still have stopped early, so the frame counts are compared
  // too, while the engine is still set up. An early stop returns false with no failure in the
  // report.
  const bool complete = engine.GetFramesProcessed() >= engine.GetTotalFrames();
  engine.EndClassDoDeNoise();
  if (!ok) {
    report.failure = RunReport::Failure::Output;
    report.reason = "cannot write";
    return false;
  }
  return complete;
}

int renderDehiss(RenderJob& job, const std::string& outPath, RunProgressCallback, RunReport& report) {
  DenoiseOptions& o = Options(job);
  // Without select= the ordinary stream render does the work, with the processor that
  // configureDehiss has set up.
  if (o.stretches.empty()) return kRenderWithProcessor;
  std::int64_t total = 0;
  for (const FrameStretch& s : o.stretches) total += s.end - s.start;
  g_selection.job = &job;
  // The output starts as the input (context kept) or empty (selections only).
  CWaveFile in, outFile;
  if (!in.Open(job.input.c_str(), CWaveFile::modeWaveRead)) {
    report.failure = RunReport::Failure::Input;
    report.reason = in.GetErrorText().str();
    return RUN_FAILED;
  }
  // Conversion is off on both sides, so 8-bit samples are copied as stored and the kept context
  // stays the same.
  in.SetConvert8(0);
  outFile.SetConvert8(0);
  // The order matters: the header goes in before any frames, and the file is closed here because
  // each selection opens it again by its path.
  if (!outFile.Open(outPath.c_str(), CWaveFile::modeWaveCreate) || !outFile.SetHeader(in.GetHeader(true)) ||
      (o.keepContext && !copyAll(in, outFile)) || !outFile.Close()) {
    report.failure = RunReport::Failure::Output;
    report.reason = outFile.GetErrorText().str();
    return RUN_FAILED;
  }
  double done = 0.0;
  for (const FrameStretch& s : o.stretches) {
    // The shares are set before the engine runs, and done grows only after base has been taken
    // from it.
    g_selection.base = done / total;
    g_selection.span = static_cast<double>(s.end - s.start) / total;
    done += s.end - s.start;
    bool ok;
    if (o.keepContext) {
      // Writes the stretch into the copy of the input made above; everything outside it stays as
      // copied.
      ok = denoiseSelection(job, s, outPath, true, report);
    } else {
      // Each selection into a file of its own, appended to the output.
      const CString part = CWaveFile::GetTempName();
      ok = !part.IsEmpty() && denoiseSelection(job, s, part.str(), false, report);
      if (ok) {
        // The inner block ends both file objects before the temporary file is removed below.
        CWaveFile p, dst;
        ok = p.Open(part, CWaveFile::modeWaveRead) && dst.Open(outPath.c_str(), CWaveFile::modeWaveReadWrite);
        if (ok) {
          p.SetConvert8(0);
          dst.SetConvert8(0);
          // Moves to the end of the data so far; without this each selection would overwrite the
          // one before it.
          dst.Seek(dst.GetDataLength(), 0);
          ok = copyAll(p, dst) && dst.Close();
        }
        // Filled only while no failure is recorded, so a more exact reason is not lost.
        if (!ok && report.failure == RunReport::Failure::None) {
          report.failure = RunReport::Failure::Output;
          report.reason = "cannot append a denoised selection";
        }
      }
      // Removed whether or not the selection succeeded, so a failed or cancelled run leaves no
      // part file behind.
      if (!part.IsEmpty()) std::remove(part);
    }
    // An early stop looks like any other false from denoiseSelection; the cancel flags decide
    // which result the caller sees.
    if (!ok) return job.cancelled || CancelRequested() ? RUN_CANCELLED : RUN_FAILED;
  }
  return RUN_COMPLETED;
}

void finishedDehiss(RenderJob& job) {
  DenoiseOptions& o = Options(job);
  // A stream run has no selections to count, so it prints nothing here.
  if (o.stretches.empty() || job.quiet) return;
  std::int64_t total = 0;
  for (const FrameStretch& s : o.stretches) total += s.end - s.start;
  std::fprintf(stderr, "zarnsp: denoised %zu selection(s), %lld frames; %s\n", o.stretches.size(),
               static_cast<long long>(total),
               o.keepContext ? "the rest of the input is unchanged" : "the output holds the selections only");
}

}  // namespace

// Turns the index into a length in frames. A profile measured with another length would be turned
// down by prepareDehiss.
int DehissHostFrame() { return CDoDeNoise::FrameLengthFor(kHostFrameIndex); }

ZARNSP_CATALOG_ENTRY(DehissEntry, 80) {
  CatalogEntry e{
      "dehiss",
      "CDeHissSoundProcessor",
      "broadband noise (hiss) reduction by spectral attenuation. Give the hiss as a profile of a quiet "
      "stretch (`zarnsp noiseprint IN select=A-B --profile FILE`, then profile=FILE) or as its level "
      "(noise=). The host starts from frame=1024 dynamic=0 carving=0 (the stored record's defaults are "
      "512, 1, 3): measured on music and speech, the dynamic threshold and the carving took away more "
      "signal than hiss",
      {{"rule", "lsa|smooth",
        "lsa: decision-directed SNR with the log-spectral-amplitude gain, held at its floor (-25 dB) "
        "where a slower estimate finds no signal (hiss alone stays steady, without musical noise); in a "
        "tapered overlap-add, hop frame/4; smooth: the record's gains averaged over frames (needed by ar=1)",
        "", "lsa", "lsa, smooth"},
       {"fast-attack", "0|1",
        "rule=smooth: a bin 10 times above its threshold keeps its own frame's gain, so onsets are not "
        "dimmed by the quiet frames before them",
        "", "1", "0|1"},
       {"profile", "FILE",
        "per-bin noise thresholds from `zarnsp noiseprint ... --profile FILE` (same rate and frame; "
        "replaces noise=)",
        "", "none", "a noise profile"},
       {"select", "START-END[,...]",
        "denoise only these stretches (seconds, or frames with f), by the engine's file mode", "",
        "whole file", "within the input", true},
       {"context", "keep|drop",
        "with select=: keep the rest of the input in the output, or write the selections only (each still "
        "analysed with up to 16 hops of its surroundings)",
        "", "keep", "keep, drop", true}},
      applyDehissOption,
      prepareDehiss,
      configureDehiss,
      {"profile=hiss.txt", "noise=-50 rule=smooth select=1-3.5,8-9 context=keep"},
      {{"noise=-45"}, "dehiss: hiss at -45 dBFS"},  // the demo recording's hiss
      renderDehiss,
      finishedDehiss};
  // Starts the record from the host's values instead of its own: the frame is stored as an index,
  // and bStatic = true is what the description calls dynamic=0.
  e.initRecord = [](CSoundProcessorParams& p) {
    DeNoiseStruct& s = RecordCast<CDeHissSoundProcessorParams>(p).m_Params;
    s.nFrameSize = kHostFrameIndex;
    s.bStatic = true;
    s.nCarving = 0;
  };
  e.plugin = {true, true, true, "lv2:SpectralPlugin"};
  return e;
}

}  // namespace host
