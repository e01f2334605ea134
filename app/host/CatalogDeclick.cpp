// The declick entry: the processor's own starting settings, the simple
// panel's scales, the repair guard, the report of the repaired clicks, and
// the detector's own file mode (marks files, a range, the second output).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// What the hooks share during one render.
struct DeclickState {
  bool guard = true;
  std::mutex lock;                    // the worker thread appends, the main thread reads after the run
  std::vector<KalmanRepair> repairs;  // with --report only
  std::int64_t counted = 0;           // repairs within the input, always
  DeclickFileOptions files;           // marks=, start=, end=, second-output=
};

DeclickState& stateOf(RenderJob& job) {
  if (!job.entryState) job.entryState = std::make_shared<DeclickState>();
  return *static_cast<DeclickState*>(job.entryState.get());
}

CDeClickSoundProcessorParams& recordOf(RenderJob& job) {
  return RecordCast<CDeClickSoundProcessorParams>(*job.params);
}

bool given(const RenderJob& job, const char* name) {
  for (const std::string& n : job.givenNames)
    if (n == name) return true;
  return false;
}

bool readFraction(const std::string& name, const std::string& value, double& v, std::string& error) {
  if (!ParseNumber(value, v) || v < 0.0 || v > 1.0) {
    error = name + "=" + value + ": expected a number from 0 to 1";
    return false;
  }
  return true;
}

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
    static const char* const names[] = {"result", "high", "low"};
    for (unsigned i = 0; i < 3; ++i)
      if (value == names[i]) return p.bandMonitor = i, true;
    error = "listen=" + value + ": expected result, high or low";
    return false;
  }
  DeclickFileOptions& files = stateOf(job).files;
  if (name == "marks" || name == "second-output") {
    if (value.empty()) {
      error = name + "= needs a file name";
      return false;
    }
    (name == "marks" ? files.marks : files.secondOutput) = value;
    return true;
  }
  if (name == "start" || name == "end") {
    std::int64_t frame = 0;
    if (!ParseFramePosition(value, job.inputHeader.sampleRate, frame)) {
      error = name + "=" + value + ": expected seconds, or frames with f (2.5, 110250f)";
      return false;
    }
    (name == "start" ? files.rangeStart : files.rangeEnd) = frame;
    return true;
  }
  if (name == "synthesis") {
    static const char* const names[] = {"off", "forward", "backward"};
    for (int i = 0; i < 3; ++i)
      if (value == names[i]) return p.init.synthesisMode = static_cast<short>(i - 1), true;
    error = "synthesis=" + value + ": expected forward, backward or off";
    return false;
  }
  if (name == "guard") {
    if (value != "0" && value != "1") {
      error = "guard=" + value + ": expected 0 or 1";
      return false;
    }
    stateOf(job).guard = value == "1";
    return true;
  }
  if (name == "sensitivity") {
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
    if (given(job, "max-click")) {
      error = "click-size and max-click set the same thing; give one of them";
      return false;
    }
    double c = 0.0;
    if (!readFraction(name, value, c, error)) return false;
    p.init.maxAlarmLength = static_cast<unsigned short>(panelmap::DeClickAlarmLength(c));
    return true;
  }
  return false;
}

bool prepareDeclick(RenderJob& job, std::string& error) {
  if (job.inputHeader.channels > 2) {
    error = job.input + ": " + std::to_string(job.inputHeader.channels) +
            " channels; declick takes mono or stereo input";
    job.failureExit = kExitUsage;
    return false;
  }
  const CDeClickSoundProcessorParams& p = recordOf(job);
  if (p.freqSelective && p.cutoffHz >= job.inputHeader.sampleRate / 2.0f) {
    error = "cutoff=" + FormatNumber(p.cutoffHz) + ": must be below " +
            FormatNumber(job.inputHeader.sampleRate / 2.0) + " Hz, half the input's rate (" +
            std::to_string(job.inputHeader.sampleRate) + " Hz)";
    job.failureExit = kExitUsage;
    return false;
  }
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
  DeclickState* s = &stateOf(job);
  const bool keep = !job.reportPath.empty();
  if (keep) s->repairs.reserve(4096);
  const std::int64_t frames = job.inputFrames;
  return [s, keep, frames](const KalmanRepair& r) {
    std::lock_guard<std::mutex> lock(s->lock);
    if (r.frame >= 0 && r.frame < frames) ++s->counted;  // not the tail zeros
    if (keep) s->repairs.push_back(r);
  };
}

// With a file-mode option the detector renders the files itself.
int renderDeclick(RenderJob& job, const std::string& tempPath, RunProgressCallback progress,
                  RunReport& report) {
  DeclickState& state = stateOf(job);
  if (!state.files.Wanted()) return kRenderWithProcessor;
  return RenderDeclickFiles(
      job, state.files, tempPath, state.guard, repairLog(job),
      [progress](double f) { return progress ? progress(f, nullptr) : 0; }, report);
}

std::vector<std::string> marksInput(RenderJob& job) {
  const std::string& marks = stateOf(job).files.marks;
  return marks.empty() ? std::vector<std::string>{} : std::vector<std::string>{marks};
}

void configureDeclick(RenderJob& job) {
  DeclickState& state = stateOf(job);
  auto* proc = static_cast<CDeClickSoundProcessor*>(job.processor);
  proc->SetRepairGuard(state.guard);
  proc->SetRepairLog(repairLog(job));
}

// For a batch report: the clicks repaired, in all and per second.
void summarizeDeclick(RenderJob& job, std::vector<std::pair<std::string, std::string>>& fields) {
  DeclickState& state = stateOf(job);
  std::lock_guard<std::mutex> lock(state.lock);
  const double rate = job.inputHeader.sampleRate > 0 ? job.inputHeader.sampleRate : 44100.0;
  const double duration = static_cast<double>(job.inputFrames) / rate;
  fields.emplace_back("clicks_repaired", std::to_string(state.counted));
  fields.emplace_back("clicks_per_second", FormatNumber(duration > 0 ? state.counted / duration : 0.0));
}

// Where clicks were repaired, and how many in each second of the input.
bool writeDeclickReport(RenderJob& job, std::string& error) {
  if (job.reportPath.empty()) return true;
  DeclickState& state = stateOf(job);
  std::lock_guard<std::mutex> lock(state.lock);
  const double rate = job.inputHeader.sampleRate > 0 ? job.inputHeader.sampleRate : 44100.0;
  const std::int64_t frames = job.inputFrames;
  const auto seconds = static_cast<size_t>(std::ceil(static_cast<double>(frames) / rate));
  std::vector<unsigned> perSecond(seconds, 0);
  std::string list;
  size_t count = 0;
  for (const KalmanRepair& r : state.repairs) {
    if (r.frame < 0 || r.frame >= frames) continue;  // repairs in the tail zeros
    ++count;
    ++perSecond[static_cast<size_t>(static_cast<double>(r.frame) / rate)];
    list += std::string(list.empty() ? "\n    " : ",\n    ") + "{\"frame\": " + std::to_string(r.frame) +
            ", \"length\": " + std::to_string(r.length) + ", \"channel\": " + std::to_string(r.channel) + "}";
  }
  std::string counts;
  for (size_t i = 0; i < perSecond.size(); ++i) counts += (i ? ", " : "") + std::to_string(perSecond[i]);
  const double duration = static_cast<double>(frames) / rate;
  std::string text =
      "{\n  \"input\": " + JsonString(job.InputName()) + ",\n  \"output\": " + JsonString(job.output) +
      ",\n  \"sample_rate\": " + std::to_string(job.inputHeader.sampleRate) +
      ",\n  \"channels\": " + std::to_string(job.inputHeader.channels) +
      ",\n  \"frames\": " + std::to_string(frames) + ",\n  \"clicks_repaired\": " + std::to_string(count) +
      ",\n  \"clicks_per_second\": " + FormatNumber(duration > 0 ? count / duration : 0.0) +
      ",\n  \"per_second\": [" + counts + "],\n  \"repairs\": [" + list + (list.empty() ? "]" : "\n  ]") +
      "\n}\n";
  // By temporary file and rename, as OUT: a full disk keeps an old report.
  return WriteSideFileBytes(job.reportPath, text, error);
}

}  // namespace

bool DeclickGuardOf(RenderJob& job) { return stateOf(job).guard; }

ZARNSP_CATALOG_ENTRY(DeclickEntry, 130) {
  CatalogEntry e{
      "declick",
      "CDeClickSoundProcessor",
      "removes clicks and crackle (mono or stereo); measured on our tests: threshold=5 split=0 (guard on) "
      "repairs best and alters the fewest clean samples, the split (default) alters most samples a little",
      {{"mode", "NAME", "music, or speech (protects the periodic pulses of voiced speech)", "", "music",
        "music|speech", false, true},
       {"listen", "NAME", "result; or, with split=1, the high band unprocessed or the low band", "", "result",
        "result|high|low"},
       {"sensitivity", "VALUE", "the simple panel's scale for threshold: 0 finds fewest, 1 most", "", "-",
        "0..1", false, true},
       {"click-size", "VALUE", "the simple panel's scale for max-click: 0.5 is 50 samples", "", "-", "0..1",
        false, true},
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
      {"threshold=5 split=0 --report clicks.json", "sensitivity=0.7 click-size=0.3 mode=speech"},
      {{"threshold=5", "split=0"}, "declick: clicks repaired"}};
  e.initRecord = [](CSoundProcessorParams& p) {
    RecordCast<CDeClickSoundProcessorParams>(p) = CDeClickSoundProcessorParams::ProcessorDefaults();
  };
  e.writeReport = writeDeclickReport;
  e.summarize = summarizeDeclick;
  e.render = renderDeclick;
  e.otherInputs = marksInput;
  return e;
}

}  // namespace host
