// The declick entry: the host's starting settings, the simple panel's
// scales, the host options (repair stage, guard), the report of the
// repaired clicks and the transients kept, and the detector's own file mode
// (marks files, a range, the second output).
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/host/Catalog.h"
#include "app/host/DeclickFiles.h"
#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "app/host/RenderJob.h"
#include "declick/DeClick.h"
#include "panels/PanelMappings.h"

namespace host {

namespace {

// The host's options: all on but hold, which bench/quality measured worse
// (speech clicks 35.7 -> 32.8 dB, a clean stereo excerpt's null -57.6 ->
// -51.5 dB): in voiced speech the held noise estimate lets one alarm follow
// another.
KalmanHostOptions HostDefaults() {
  // Sets five switches at once; holdNoise is not among them and keeps the default of
  // KalmanHostOptions.
  KalmanHostOptions o;
  o.guard = o.decays = o.lsar = o.secondStage = o.extend = true;
  return o;
}

// What the hooks share during one render.
struct DeclickState {
  // Starts from the host's defaults, so a job that gives no switch still runs with guard, decays,
  // lsar, secondStage and extend on.
  KalmanHostOptions options = HostDefaults();
  std::mutex lock;                    // the worker thread appends, the main thread reads after the run
  std::vector<KalmanRepair> repairs;  // with --report only
  std::int64_t counted = 0;           // repairs within the input, always
  std::int64_t kept = 0;              // alarms kept as transients of the signal
  DeclickFileOptions files;           // marks=, start=, end=, second-output=
};

// Creates the state on the first call, so the hooks may run in any order and a job without options
// works too. The cast is unchecked: for a declick job, entryState must hold nothing but a
// DeclickState.
DeclickState& stateOf(RenderJob& job) {
  if (!job.entryState) job.entryState = std::make_shared<DeclickState>();
  return *static_cast<DeclickState*>(job.entryState.get());
}

CDeClickSoundProcessorParams& recordOf(RenderJob& job) {
  return RecordCast<CDeClickSoundProcessorParams>(*job.params);
}

// Looks at the names the user gave, not at values: a record field always has a value, so its value
// can't tell whether the user set it.
bool given(const RenderJob& job, const char* name) {
  for (const std::string& n : job.givenNames)
    if (n == name) return true;
  return false;
}

// Both ends are accepted, so 0 and 1 are valid; on refusal the error repeats the setting as it was
// typed.
bool readFraction(const std::string& name, const std::string& value, double& v, std::string& error) {
  if (!ParseNumber(value, v) || v < 0.0 || v > 1.0) {
    error = name + "=" + value + ": expected a number from 0 to 1";
    return false;
  }
  return true;
}

// Goes through the names in turn. An option is stored either in the record (mode, listen,
// synthesis, sensitivity, click-size) or in the DeclickState of the render (files, range,
// switches, repair). A refused value returns false with the reason in error, and the setting it
// was meant for keeps its old value.
bool applyDeclickOption(RenderJob& job, const std::string& name, const std::string& value,
                        std::string& error) {
  CDeClickSoundProcessorParams& p = recordOf(job);
  if (name == "mode") {
    if (value != "music" && value != "speech") {
      error = "mode=" + value + ": expected music or speech";
      return false;
    }
    p.init.speechMode = value == "speech" ? 1 : 0;
    return true;
  }
  if (name == "listen") {
    // The position in this list is the value stored in bandMonitor: result is 0, high 1, low 2.
    // Reordering the names would change what stored records mean.
    static const char* const names[] = {"result", "high", "low"};
    for (unsigned i = 0; i < 3; ++i)
      if (value == names[i]) return p.bandMonitor = i, true;
    error = "listen=" + value + ": expected result, high or low";
    return false;
  }
  DeclickFileOptions& files = stateOf(job).files;
  if (name == "marks" || name == "second-output") {
    // An empty name is refused here because marksInput takes an empty marks string to mean that no
    // marks file was given.
    if (value.empty()) {
      error = name + "= needs a file name";
      return false;
    }
    (name == "marks" ? files.marks : files.secondOutput) = value;
    return true;
  }
  if (name == "start" || name == "end") {
    std::int64_t frame = 0;
    // Seconds are converted with the input's own rate, so the input header must be filled in
    // before options are applied. At 44100 Hz, 2.5 and 110250f mean the same frame.
    if (!ParseFramePosition(value, job.inputHeader.sampleRate, frame)) {
      error = name + "=" + value + ": expected seconds, or frames with f (2.5, 110250f)";
      return false;
    }
    (name == "start" ? files.rangeStart : files.rangeEnd) = frame;
    return true;
  }
  if (name == "synthesis") {
    // The stored value is the position less one: off gives -1, forward 0, backward 1. The order of
    // the names therefore matters.
    static const char* const names[] = {"off", "forward", "backward"};
    for (int i = 0; i < 3; ++i)
      if (value == names[i]) return p.init.synthesisMode = static_cast<short>(i - 1), true;
    error = "synthesis=" + value + ": expected forward, backward or off";
    return false;
  }
  KalmanHostOptions& o = stateOf(job).options;
  // Maps each 0|1 option to the member it sets, so one loop checks and stores them all. The option
  // names differ from the members in places: hold sets holdNoise and stage2 sets secondStage.
  static const std::pair<const char*, bool KalmanHostOptions::*> switches[] = {
      {"guard", &KalmanHostOptions::guard},
      {"hold", &KalmanHostOptions::holdNoise},
      {"decays", &KalmanHostOptions::decays},
      {"stage2", &KalmanHostOptions::secondStage},
      {"extend", &KalmanHostOptions::extend}};
  for (const auto& [option, member] : switches) {
    if (name != option) continue;
    if (value != "0" && value != "1") {
      error = name + "=" + value + ": expected 0 or 1";
      return false;
    }
    o.*member = value == "1";
    return true;
  }
  if (name == "repair") {
    if (value != "lsar" && value != "kalman") {
      error = "repair=" + value + ": expected lsar or kalman";
      return false;
    }
    o.lsar = value == "lsar";
    return true;
  }
  if (name == "sensitivity") {
    // Both write init.threshold, so without this check the one applied last would silently win.
    if (given(job, "threshold")) {
      error = "sensitivity and threshold set the same thing; give one of them";
      return false;
    }
    double s = 0.0;
    if (!readFraction(name, value, s, error)) return false;
    // The simple panel's scale: 0 → 10, 0.5 → 3.5, 1 → 3.
    p.init.threshold = static_cast<float>(panelmap::DeClickThreshold(s));
    return true;
  }
  if (name == "click-size") {
    // The same kind of conflict as sensitivity and threshold, here over init.maxAlarmLength.
    if (given(job, "max-click")) {
      error = "click-size and max-click set the same thing; give one of them";
      return false;
    }
    double c = 0.0;
    if (!readFraction(name, value, c, error)) return false;
    p.init.maxAlarmLength = static_cast<unsigned short>(panelmap::DeClickAlarmLength(c));
    return true;
  }
  // Reached only by a name that no branch knows; error is left as it was.
  return false;
}

// Checks what depends on the input's header or on several settings together, and so can't be
// judged while single options are applied. Each refusal also sets failureExit, so that it is
// reported as a usage error.
bool prepareDeclick(RenderJob& job, std::string& error) {
  if (job.inputHeader.channels > 2) {
    error = job.input + ": " + std::to_string(job.inputHeader.channels) +
            " channels; declick takes mono or stereo input";
    job.failureExit = kExitUsage;
    return false;
  }
  const CDeClickSoundProcessorParams& p = recordOf(job);
  // The cutoff matters only with the band split on, so a high value is accepted while
  // freqSelective is false. At 44100 Hz the limit is 22050, and 22050 itself is refused.
  if (p.freqSelective && p.cutoffHz >= job.inputHeader.sampleRate / 2.0f) {
    error = "cutoff=" + FormatNumber(p.cutoffHz) + ": must be below " +
            FormatNumber(job.inputHeader.sampleRate / 2.0) + " Hz, half the input's rate (" +
            std::to_string(job.inputHeader.sampleRate) + " Hz)";
    job.failureExit = kExitUsage;
    return false;
  }
  // Runs only when a file-mode option was given; otherwise the files are not used and
  // renderDeclick leaves the job to the processor.
  if (stateOf(job).files.Wanted()) {
    const std::string why = CheckDeclickFileOptions(job, stateOf(job).files);
    if (!why.empty()) {
      error = why;
      job.failureExit = kExitUsage;
      return false;
    }
  }
  return true;
}

// What every repair tells the hooks (counted, and kept for --report).
std::function<void(const KalmanRepair&)> repairLog(RenderJob& job) {
  // The returned function keeps this raw pointer, so the job's entryState must outlive every call
  // of it.
  DeclickState* s = &stateOf(job);
  const bool keep = !job.reportPath.empty();
  // Room for 4096 repairs is made before the run, so the first appends under the lock need no
  // reallocation. Without a report nothing is stored and only the counters grow.
  if (keep) s->repairs.reserve(4096);
  const std::int64_t frames = job.inputFrames;
  return [s, keep, frames](const KalmanRepair& r) {
    std::lock_guard<std::mutex> lock(s->lock);
    // Dropping positions outside the input also protects writeDeclickReport, which uses the frame
    // to index its list of seconds.
    if (r.frame < 0 || r.frame >= frames) return;  // the tail zeros
    // Each repair raises exactly one counter: kept for an alarm left alone as a transient, counted
    // for a click that was repaired.
    ++(r.kept ? s->kept : s->counted);
    if (keep) s->repairs.push_back(r);
  };
}

// With a file-mode option the detector renders the files itself.
int renderDeclick(RenderJob& job, const std::string& tempPath, RunProgressCallback progress,
                  RunReport& report) {
  // Chooses between two paths. With a file-mode option, RenderDeclickFiles does the whole job and
  // gets the switches and the repair log as arguments; otherwise the job goes back to
  // RunProcessor, and configureDeclick hands the same two to the processor. Both fill the same
  // DeclickState, so the summary and the report work alike after either.
  DeclickState& state = stateOf(job);
  if (!state.files.Wanted()) return kRenderWithProcessor;
  // The wrapper fits a callback that takes only a fraction to the run's callback of two arguments,
  // passing null for the second. With no progress callback it returns 0.
  return RenderDeclickFiles(
      job, state.files, tempPath, state.options, repairLog(job),
      [progress](double f) { return progress ? progress(f, nullptr) : 0; }, report);
}

// Reports the marks file as a further input of the job, so that side files can't replace it and a
// batch notes its identity.
std::vector<std::string> marksInput(RenderJob& job) {
  const std::string& marks = stateOf(job).files.marks;
  return marks.empty() ? std::vector<std::string>{} : std::vector<std::string>{marks};
}

// The cast is unchecked, so job.processor must really be a CDeClickSoundProcessor. This has to
// happen before the run starts, or the processor would begin with other switches and its first
// repairs would go unlogged.
void configureDeclick(RenderJob& job) {
  auto* proc = static_cast<CDeClickSoundProcessor*>(job.processor);
  proc->SetHostOptions(stateOf(job).options);
  proc->SetRepairLog(repairLog(job));
}

// For a batch report: the clicks repaired, in all and per second.
void summarizeDeclick(RenderJob& job, std::vector<std::pair<std::string, std::string>>& fields) {
  DeclickState& state = stateOf(job);
  std::lock_guard<std::mutex> lock(state.lock);
  // A header without a rate falls back to 44100, which keeps the division below defined.
  const double rate = job.inputHeader.sampleRate > 0 ? job.inputHeader.sampleRate : 44100.0;
  const double duration = static_cast<double>(job.inputFrames) / rate;
  fields.emplace_back("clicks_repaired", std::to_string(state.counted));
  // An empty input has duration 0 and reports 0 clicks per second. With 441000 frames at 44100 Hz
  // and 25 repairs, the result is 2.5.
  fields.emplace_back("clicks_per_second", FormatNumber(duration > 0 ? state.counted / duration : 0.0));
  fields.emplace_back("transients_kept", std::to_string(state.kept));
}

// Where clicks were repaired, and how many in each second of the input.
bool writeDeclickReport(RenderJob& job, std::string& error) {
  // Without a report path there is nothing to write, and that counts as success.
  if (job.reportPath.empty()) return true;
  DeclickState& state = stateOf(job);
  std::lock_guard<std::mutex> lock(state.lock);
  const double rate = job.inputHeader.sampleRate > 0 ? job.inputHeader.sampleRate : 44100.0;
  const std::int64_t frames = job.inputFrames;
  // Rounded up so that a last, partial second gets its own place: 100000 frames at 44100 Hz last
  // about 2.27 s and need 3 places, and the last frame, 99999, falls in index 2.
  const auto seconds = static_cast<size_t>(std::ceil(static_cast<double>(frames) / rate));
  std::vector<unsigned> perSecond(seconds, 0);
  std::string list, keptList;
  size_t count = 0;
  for (const KalmanRepair& r : state.repairs) {
    // Repairs and kept transients go to separate JSON lists. Each item brings the separator before
    // it, so the first one in a list has no comma and no trailing comma can occur.
    std::string& to = r.kept ? keptList : list;
    to += std::string(to.empty() ? "\n    " : ",\n    ") + "{\"frame\": " + std::to_string(r.frame) +
          ", \"length\": " + std::to_string(r.length) + ", \"channel\": " + std::to_string(r.channel) + "}";
    // Kept transients appear in their own list but count neither as repaired clicks nor in the
    // figures per second.
    if (r.kept) continue;
    ++count;
    ++perSecond[static_cast<size_t>(static_cast<double>(r.frame) / rate)];
  }
  std::string counts;
  for (size_t i = 0; i < perSecond.size(); ++i) counts += (i ? ", " : "") + std::to_string(perSecond[i]);
  const double duration = static_cast<double>(frames) / rate;
  // The JSON is put together by hand. Names go through JsonString, which quotes them, and an empty
  // list closes on the same line as [] because it has no items to break the line.
  std::string text =
      "{\n  \"input\": " + JsonString(job.InputName()) + ",\n  \"output\": " + JsonString(job.output) +
      ",\n  \"sample_rate\": " + std::to_string(job.inputHeader.sampleRate) +
      ",\n  \"channels\": " + std::to_string(job.inputHeader.channels) +
      ",\n  \"frames\": " + std::to_string(frames) + ",\n  \"clicks_repaired\": " + std::to_string(count) +
      ",\n  \"clicks_per_second\": " + FormatNumber(duration > 0 ? count / duration : 0.0) +
      ",\n  \"per_second\": [" + counts + "],\n  \"repairs\": [" + list + (list.empty() ? "]" : "\n  ]") +
      ",\n  \"transients_kept\": " + std::to_string(state.kept) + ",\n  \"kept\": [" + keptList +
      (keptList.empty() ? "]" : "\n  ]") + "\n}\n";
  // By temporary file and rename, as OUT: a full disk keeps an old report.
  return WriteSideFileBytes(job.reportPath, text, error);
}

}  // namespace

// Returns a copy, so changing it does not affect the job. For a job without state it creates one
// and returns the host's defaults.
KalmanHostOptions DeclickHostOptionsOf(RenderJob& job) { return stateOf(job).options; }

// The braces fill the members of CatalogEntry in the order of their declaration, up to demo; the
// hooks after that are set by name below. In an option's list the last two flags are renderOnly
// and keptInRecord: marks has only the first, mode only the second, synthesis both. A new option
// needs a row here and a branch in applyDeclickOption.
ZARNSP_CATALOG_ENTRY(DeclickEntry, 130) {
  CatalogEntry e{
      "declick",
      "CDeClickSoundProcessor",
      "removes clicks, crackle, scratches and decaying bursts (mono or stereo). The host starts from "
      "threshold=10 split=0 and repairs by least-squares AR interpolation after a second detection: on real "
      "music and speech with seeded damage (bench/quality) that leaves clean material untouched, where the "
      "record's own defaults (threshold 3.5, split on; kept for the panels and stored settings) alter about "
      "40 % of a clean file's samples and make music worse than it was",
      {{"mode", "NAME", "music, or speech (protects the periodic pulses of voiced speech)", "", "music",
        "music|speech", false, true},
       {"listen", "NAME", "result; or, with split=1, the high band unprocessed or the low band", "", "result",
        "result|high|low"},
       {"sensitivity", "VALUE", "the simple panel's scale for threshold: 0 finds fewest, 1 most", "", "-",
        "0..1", false, true},
       {"click-size", "VALUE", "the simple panel's scale for max-click: 0.5 is 50 samples", "", "-", "0..1",
        false, true},
       {"repair", "NAME",
        "lsar: least-squares AR interpolation (order 32, 500 samples of context on each side) of the gaps; "
        "kalman: the detector's own interpolation (stage2 and extend then do nothing)",
        "", "lsar", "lsar|kalman"},
       {"stage2", "0|1",
        "a second detection on the residual of an AR(32) model: confirms, widens or rejects the detector's "
        "alarms and finds clicks and scratches it missed",
        "", "1", "0|1"},
       {"extend", "0|1", "a decaying one-sided burst is repaired whole, its gap grown over its tail", "", "1",
        "0|1"},
       {"hold", "0|1",
        "the detector's noise estimate is not updated inside an alarm (off: measured worse, in speech one "
        "alarm "
        "then follows another)",
        "", "0", "0|1"},
       {"decays", "0|1", "the guard keeps no one-sided decay (a burst) as a transient", "", "1", "0|1"},
       {"guard", "0|1",
        "keeps transients of the signal that look like clicks (a smooth part removed) and holds repairs "
        "inside the envelope around them",
        "", "1", "0|1"},
       {"marks", "FILE",
        "repair what a marks file says (`zarnsp clickmarks`; docs/MARKS.md) instead of detecting, by the "
        "detector's file mode",
        "", "none", "a marks file", true},
       {"synthesis", "NAME",
        "with marks=: long stretches are synthesised from the signal before them (forward) or after them "
        "(backward), or left to the repair of marked samples (off)",
        "", "forward", "forward|backward|off", true, true},
       {"start", "TIME", "repair from here on only (seconds, or frames with f), by the file mode", "s", "0",
        "within the input", true},
       {"end", "TIME", "repair up to here only (seconds, or frames with f), by the file mode", "s", "the end",
        "within the input", true},
       {"second-output", "FILE",
        "with postfilter=: also write the detector's signal before the postfilter to FILE, by the file mode",
        "", "none", "a wave file", true}},
      applyDeclickOption,
      prepareDeclick,
      configureDeclick,
      {"--report clicks.json", "threshold=7 mode=speech"},
      {{}, "declick: clicks repaired"}};
  // The host's own start (the record's defaults stay for the panels and
  // stored settings): measured on bench/quality, threshold 10 without the
  // band split leaves clean music and speech untouched.
  e.initRecord = [](CSoundProcessorParams& p) {
    auto& r = RecordCast<CDeClickSoundProcessorParams>(p);
    // The whole record is replaced first, so the two host values must be set after it or they
    // would be lost.
    r = CDeClickSoundProcessorParams::ProcessorDefaults();
    r.init.threshold = 10.0f;
    r.freqSelective = false;
  };
  // The report and the summary both read the state that the repair log filled during the run, so
  // they depend on the log being installed by renderDeclick or configureDeclick.
  e.writeReport = writeDeclickReport;
  e.summarize = summarizeDeclick;
  e.render = renderDeclick;
  e.otherInputs = marksInput;
  return e;
}

}  // namespace host
