/*
 * Runs one processor over one sound file as a pipeline: the argument words become a RenderRequest,
 * the request fills a RenderJob, and the job is rendered and then committed to OUT. RenderCommand
 * owns the job, the decoded input and the output target and lends them to validate and run, so the
 * temporary files last until the exit code is known. Steps return kExitOk or an exit code, and the
 * first nonzero one ends the command. The progress callbacks find their reporter through a
 * file-level pointer that is set only while run is active.
 */
#include "app/cli/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include "app/host/Chain.h"
#include "app/host/Exit.h"
#include "app/host/OutputTarget.h"
#include "app/host/Progress.h"
#include "app/host/RenderJob.h"
#include "app/host/SoundFile.h"
#include "runner/RunProcessor.h"

namespace host {

namespace {

// This text is a printf format: %s takes kOutputOptionsUsage, and a literal percent sign has to be
// written as %%.
const char kRenderUsage[] =
    "usage: zarnsp render PROC IN OUT [name=value ...] [--params FILE] [--save-params FILE] [--report FILE]\n"
    "       [--format NAME] [--bits N] [--quiet]\n"
    "       zarnsp render IN OUT PROC [name=value ...] [+ PROC [name=value ...] ...] [options]\n"
    "  PROC is one of the processors of `zarnsp list`; name=value sets one of its parameters\n"
    "  (`zarnsp help PROC` lists them). The second form runs a chain: each PROC's output\n"
    "  feeds the next, all in one pass, with the result written to OUT.\n"
    "  IN and OUT: WAV (8 to 32 bits, float, extensible), RF64, W64, FLAC, Ogg Vorbis, Opus, MP3 or\n"
    "  AIFF in; OUT's extension picks its format (wav, flac, ogg, aiff, rf64, w64), with the input's\n"
    "  sample width and tags; - is standard input or output (a wave stream). The processors work on\n"
    "  16-bit frames: wider or float input is brought to 16 bits with TPDF dither.\n"
    "  --params FILE       start from settings stored with --save-params\n"
    "  --save-params FILE  store the settings used\n"
    "  --report FILE       write what the processor did, as JSON (declick: the repaired clicks)\n"
    "  --quiet             no progress on stderr\n"
    "%s"
    "  A render that clipped says how many samples (\"reverb: 690 samples clipped (0.003 %%)\").\n";

void printUsage(std::FILE* out) { std::fprintf(out, kRenderUsage, kOutputOptionsUsage); }

// What the command line asks for.
struct RenderRequest {
  // Stays null when parse stops at --help, so RenderCommand has to test helpShown before it goes
  // on.
  const CatalogEntry* entry = nullptr;
  std::string input, output;
  std::vector<std::pair<std::string, std::string>> settings;  // in the order given
  std::string paramsIn, paramsOut, report;
  OutputRequest format;
  bool quiet = false;
};

// ---------------------------------------------------------------- parse

// The command line's shape: options, three positionals, then name=value
// settings whose names the processor knows, each given once. Values are
// checked in validation, once the input's rate is known (presets need it).
int parse(const std::vector<std::string>& args, RenderRequest& req, bool& helpShown) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Words are read left to right, so a bad word ahead of --help still ends in a usage error.
    if (a == "--help" || a == "-h") {
      printUsage(stdout);
      helpShown = true;
      return kExitOk;
    }
    std::string error;
    // A true result claims the word even when its value was refused, which is why error is tested
    // inside this branch.
    if (TakeOutputOption(args, i, req.format, error)) {
      if (!error.empty()) return FailWith(kExitUsage, error);
    } else if (a == "--quiet" || a == "-q") {
      req.quiet = true;
    } else if (a == "--params" || a == "--save-params" || a == "--report") {
      // The next word is the file name whatever it looks like: `--params --quiet` reads settings
      // from a file called --quiet. Without this test the increment below would read past the last
      // argument.
      if (i + 1 >= args.size()) return FailWith(kExitUsage, a + " needs a file name");
      (a == "--params" ? req.paramsIn : a == "--report" ? req.report : req.paramsOut) = args[++i];
    } else if (a.size() > 1 && a[0] == '-' && a.find('=') == std::string::npos) {
      // A lone - is not caught here, as it stands for standard input or output. Nor is a word with
      // =: after the three positionals, `-x=1` goes on to the name check as setting -x.
      return FailWith(kExitUsage, "render: unknown option " + a + " (zarnsp render --help)");
    } else if (positional.size() >= 3) {
      // The split is at the first =, so `marks=a=b.txt` gives the name marks and the value
      // a=b.txt. An empty value passes; an empty name does not.
      const size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0) return FailWith(kExitUsage, a + ": expected name=value");
      req.settings.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    } else {
      positional.push_back(a);
    }
  }
  // Only too few words can fail here, since anything after the third went to the settings.
  if (positional.size() != 3)
    return FailWith(kExitUsage, "render: expected PROC IN OUT (zarnsp render --help)");
  req.entry = FindEntry(positional[0]);
  if (req.entry == nullptr)
    return FailWith(kExitUsage, "unknown processor '" + positional[0] + "'; valid names: " + CommandNames());
  req.input = positional[1];
  req.output = positional[2];
  if (!req.report.empty() && !req.entry->writeReport)
    return FailWith(kExitUsage, std::string("--report: ") + req.entry->command + " has nothing to report");

  // This processor is created only to get a default record, whose table tells which names are
  // valid before any file is opened.
  auto inspect = InspectProcessor(*req.entry);
  const std::unique_ptr<CSoundProcessorParams> defaults(inspect->CreateParameters());
  std::set<std::string> seen;
  for (const auto& setting : req.settings) {
    const std::string& name = setting.first;
    if (FindParam(defaults->GetParamTable(), name.c_str()) == nullptr && !IsHostOption(*req.entry, name))
      return FailWith(kExitUsage, "unknown parameter '" + name + "' for " + req.entry->command +
                                      "; valid names: " + ValidSettingNames(*defaults, *req.entry));
    // insert returns false for a name already in the set, so a repeated setting is an error
    // instead of the last one winning.
    if (!seen.insert(name).second) return FailWith(kExitUsage, name + " is given twice");
  }
  return kExitOk;
}

// ---------------------------------------------------------------- validate

// The input, opened once (decoded to the processors' 16 bits when it is not
// the library's own wave file): its format and length serve every later step.
int openInput(const RenderRequest& req, RenderJob& job, SoundInput& input) {
  std::string error;
  int code = input.Open(req.input, error);
  if (code == kExitOk) code = ProbeInput(input.WavePath(), job.inputHeader, job.inputFrames, error);
  // The job reads the wave file behind the input, which may be a decoded copy. That is why
  // messages go through input.Named before they are printed.
  job.input = input.WavePath();
  return code == kExitOk ? kExitOk : FailWith(code, input.Named(error));
}

// The record: the processor's defaults, stored settings, then the command
// line in its order; then the whole record against its table.
int buildRecord(const RenderRequest& req, RenderJob& job) {
  NewRecord(job);
  std::string error;
  int code = kExitOk;
  if (!req.paramsIn.empty() && IsChainFile(req.paramsIn)) {
    // Settings the record's own form cannot hold come as a chain of one
    // stage: its record, then its other settings, then the command line's.
    std::vector<ChainStageRequest> stages{{req.entry, {}}};
    StoredChain stored;
    // The single stage names the processor asked for. The reads of records[0] and settings[0]
    // below depend on this call having succeeded.
    if ((code = ApplyStoredChain(req.paramsIn, stages, stored, error)) != kExitOk)
      return FailWith(code, error);
    *job.params = *stored.records[0];
    if ((code = ApplySettings(job, stored.settings[0], error)) != kExitOk)
      return FailWith(code, req.paramsIn + ": " + error);
    // Names from the stored file must not count as given on the command line, so the list is
    // emptied before req.settings is applied.
    job.givenNames.clear();
  } else if (!req.paramsIn.empty() && !LoadRecordFile(*job.params, req.paramsIn, code, error)) {
    return FailWith(code, error);
  }
  code = ApplySettings(job, req.settings, error);
  return code == kExitOk ? kExitOk : FailWith(code, error);
}

// The order matters: the settings need the input's format, and the side-file check needs the
// finished record, because otherInputs reads second inputs from the job. The settings file is
// written last, so a refused request stores nothing, while a render that fails later still leaves
// it behind.
int validate(const RenderRequest& req, RenderJob& job, SoundInput& input, SoundOutput& output) {
  job.entry = req.entry;
  job.output = req.output;
  job.quiet = req.quiet;
  job.reportPath = req.report;
  if (const int code = openInput(req, job, input)) return code;
  // job.input now points at the decoded copy, so the name the user gave is kept for display.
  if (input.Converted()) job.inputName = req.input == "-" ? "standard input" : req.input;
  if (const int code = buildRecord(req, job)) return code;
  if (const int code = CheckSideFiles(
          {{"--save-params", req.paramsOut}, {"--report", req.report}}, req.input,
          job.entry->otherInputs ? job.entry->otherInputs(job) : std::vector<std::string>{}, job.output))
    return code;
  std::string error;
  if (const int code = PrepareSoundOutput(job.output, req.format, input, output, error))
    return FailWith(code, error);
  if (!req.paramsOut.empty() && !SaveSettingsFile(job, req.paramsOut, error))
    return FailWith(kExitFile, error);
  return kExitOk;
}

// ---------------------------------------------------------------- run

ProgressReporter* g_progress = nullptr;

// A nonzero result asks the run to stop. The null test covers a call made while no ProgressScope
// is alive.
int onProgress(double fraction, void*) {
  if (g_progress) g_progress->Update(fraction);
  return CancelRequested() ? 1 : 0;
}

// Serves the scan a processor does in prepare. Unlike onProgress it stores the cancel in the job,
// so later calls keep returning 1 and run can still see it once prepare is over.
int onScanProgress(double fraction, void* pJob) {
  auto* job = static_cast<RenderJob*>(pJob);
  if (g_progress) g_progress->Update(fraction);
  if (CancelRequested()) job->cancelled = true;
  return job->cancelled ? 1 : 0;
}

// Sets and clears the progress reporter the callbacks use.
class ProgressScope {
 public:
  // Scopes do not nest: the destructor sets the pointer to null and does not restore an earlier
  // reporter.
  explicit ProgressScope(ProgressReporter& p) { g_progress = &p; }
  ~ProgressScope() { g_progress = nullptr; }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};

// The message for a failed run, and its exit code.
int reportFailure(const RenderJob& job, const RunReport& report, const SoundInput& input,
                  const SoundOutput& output) {
  const std::string notWritten = "; " + job.output + " was not written";
  // The path in the report may belong to either the input or the output side, so it is passed
  // through both.
  const std::string file = output.Named(input.Named(report.file));
  switch (report.failure) {
    case RunReport::Failure::Input:
      return FailWith(kExitFile, (file.empty() ? input.Name() : file) + ": " + report.reason);
    case RunReport::Failure::Output:
      // With out.wav as OUT, a report that names out.wav prints `out.wav: REASON`. An empty or
      // different file name also gets `; out.wav was not written`.
      return FailWith(kExitFile, (file.empty() ? job.output : file) + ": " + report.reason +
                                     (file == job.output ? "" : notWritten));
    case RunReport::Failure::InputChanged:
      return FailWith(kExitFailed, file + ": " + report.reason + notWritten);
    case RunReport::Failure::Processing:
    // A run that did not complete but gave no cause shares the general message below.
    case RunReport::Failure::None:
      break;
  }
  return FailWith(kExitFailed, job.entry->command + std::string(": processing failed") +
                                   (report.reason.empty() ? "" : " (" + report.reason + ")") + notWritten);
}

int cancelled(ProgressReporter& progress, const std::string& what) {
  progress.Finish(false);
  PrintError(what);
  return CancelExitCode();
}

int run(RenderJob& job, SoundInput& input, SoundOutput& output) {
  ProgressReporter progress(std::string(job.entry->command), job.quiet);
  // Declared after progress, so it is destroyed first and the callbacks lose the pointer before
  // the reporter goes away.
  const ProgressScope scope(progress);
  job.scanProgress = &onScanProgress;
  std::string error;
  if (job.entry->prepare && !job.entry->prepare(job, error)) {
    progress.Finish(false);
    // A zero failureExit means prepare chose no exit code of its own, and kExitFile is used.
    return FailWith(job.failureExit ? job.failureExit : kExitFile, input.Named(error));
  }
  // prepare can return true although its scan was cancelled, so both signs of a cancel are tested
  // before the render starts.
  if (job.cancelled || CancelRequested())
    return cancelled(progress, "cancelled; " + job.output + " was not written");

  RunReport report;
  const int result = RunJob(job, output.RenderPath(), &onProgress, report);
  // A signal that arrives after the last progress call still counts, even if RunJob completed:
  // nothing has been committed yet.
  if (result == RUN_CANCELLED || CancelRequested())
    return cancelled(progress, "cancelled; " + job.output + " was not written");
  if (result != RUN_COMPLETED) {
    progress.Finish(false);
    return reportFailure(job, report, input, output);
  }
  // The report is written before the commit, so if it fails OUT has not been replaced.
  if (job.entry->writeReport && !job.entry->writeReport(job, error)) {
    progress.Finish(false);
    return FailWith(kExitFile, error + "; " + job.output + " was not written");
  }
  // Measured before the commit takes the rendered file away.
  double share = 0.0;
  const std::int64_t clipped = ClippedBetween(job.input, output.RenderPath(), share);
  switch (output.CommitResult(error)) {
    case OutputTarget::Commit::Done:
      progress.Finish(true);
      // The finished hook, the clipping warning and the format note wait for the commit, so they
      // speak only of a file that was delivered.
      if (job.entry->finished) job.entry->finished(job);
      if (clipped > 0) PrintWarning(ClippingText(job.entry->command, clipped, share));
      if (const std::string note = FormatNote(input, output); !note.empty() && !job.quiet)
        std::fprintf(stderr, "zarnsp: %s\n", note.c_str());
      return kExitOk;
    case OutputTarget::Commit::Cancelled:
      return cancelled(progress, "cancelled while writing " + job.output);
    case OutputTarget::Commit::Failed:
      break;
  }
  progress.Finish(false);
  // A reader that went away (`zarnsp render ... - | head -c 100`) ends the run quietly.
  return output.ReaderGone() ? kExitFile : FailWith(kExitFile, error);
}

}  // namespace

int RenderCommand(const std::vector<std::string>& args) {
  if (IsChainForm(args)) return RenderChainCommand(args);
  RenderRequest req;
  bool helpShown = false;
  // kExitOk alone cannot tell a parsed request from help already printed; helpShown separates the
  // two.
  if (const int code = parse(args, req, helpShown); code != kExitOk || helpShown) return code;
  // Before the temporary file exists, so no signal can leave it behind.
  InstallCancelHandler();
  RenderJob job;
  SoundInput input;    // owns the decoded input from here to the end
  SoundOutput output;  // owns the temporary files from here to the end
  if (const int code = validate(req, job, input, output)) return code;
  return run(job, input, output);
}

}  // namespace host
