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
#include "runner/RunProcessor.h"

namespace host {

namespace {

const char kRenderUsage[] =
    "usage: zarnsp render PROC IN OUT [name=value ...] [--params FILE] [--save-params FILE] [--report FILE]\n"
    "       [--quiet]\n"
    "       zarnsp render IN OUT PROC [name=value ...] [+ PROC [name=value ...] ...] [options]\n"
    "  PROC is one of the processors of `zarnsp list`; name=value sets one of its parameters\n"
    "  (`zarnsp help PROC` lists them). The second form runs a chain: each PROC's output\n"
    "  feeds the next, all in one pass, with the result written to OUT.\n"
    "  --params FILE       start from settings stored with --save-params\n"
    "  --save-params FILE  store the settings used\n"
    "  --report FILE       write what the processor did, as JSON (declick: the repaired clicks)\n"
    "  --quiet             no progress on stderr\n";

// What the command line asks for.
struct RenderRequest {
  const CatalogEntry* entry = nullptr;
  std::string input, output;
  std::vector<std::pair<std::string, std::string>> settings;  // in the order given
  std::string paramsIn, paramsOut, report;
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
    if (a == "--help" || a == "-h") {
      std::fputs(kRenderUsage, stdout);
      helpShown = true;
      return kExitOk;
    }
    if (a == "--quiet" || a == "-q") {
      req.quiet = true;
    } else if (a == "--params" || a == "--save-params" || a == "--report") {
      if (i + 1 >= args.size()) return FailWith(kExitUsage, a + " needs a file name");
      (a == "--params" ? req.paramsIn : a == "--report" ? req.report : req.paramsOut) = args[++i];
    } else if (a.size() > 1 && a[0] == '-' && a.find('=') == std::string::npos) {
      return FailWith(kExitUsage, "render: unknown option " + a + "\n" + kRenderUsage);
    } else if (positional.size() >= 3) {
      const size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0) return FailWith(kExitUsage, a + ": expected name=value");
      req.settings.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3)
    return FailWith(kExitUsage, std::string("render: expected PROC IN OUT\n") + kRenderUsage);
  req.entry = FindEntry(positional[0]);
  if (req.entry == nullptr)
    return FailWith(kExitUsage, "unknown processor '" + positional[0] + "'; valid names: " + CommandNames());
  req.input = positional[1];
  req.output = positional[2];
  if (!req.report.empty() && !req.entry->writeReport)
    return FailWith(kExitUsage, std::string("--report: ") + req.entry->command + " has nothing to report");

  auto inspect = InspectProcessor(*req.entry);
  const std::unique_ptr<CSoundProcessorParams> defaults(inspect->CreateParameters());
  std::set<std::string> seen;
  for (const auto& setting : req.settings) {
    const std::string& name = setting.first;
    if (FindParam(defaults->GetParamTable(), name.c_str()) == nullptr && !IsHostOption(*req.entry, name))
      return FailWith(kExitUsage, "unknown parameter '" + name + "' for " + req.entry->command +
                                      "; valid names: " + ValidSettingNames(*defaults, *req.entry));
    if (!seen.insert(name).second) return FailWith(kExitUsage, name + " is given twice");
  }
  return kExitOk;
}

// ---------------------------------------------------------------- validate

// The input, opened once: its format and length serve every later step.
int probeInput(RenderJob& job) {
  std::string error;
  const int code = ProbeInput(job.input, job.inputHeader, job.inputFrames, error);
  return code == kExitOk ? kExitOk : FailWith(code, error);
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
    if ((code = ApplyStoredChain(req.paramsIn, stages, stored, error)) != kExitOk)
      return FailWith(code, error);
    *job.params = *stored.records[0];
    if ((code = ApplySettings(job, stored.settings[0], error)) != kExitOk)
      return FailWith(code, req.paramsIn + ": " + error);
    job.givenNames.clear();
  } else if (!req.paramsIn.empty() && !LoadRecordFile(*job.params, req.paramsIn, code, error)) {
    return FailWith(code, error);
  }
  code = ApplySettings(job, req.settings, error);
  return code == kExitOk ? kExitOk : FailWith(code, error);
}

int validate(const RenderRequest& req, RenderJob& job, OutputTarget& target) {
  job.entry = req.entry;
  job.input = req.input;
  job.output = req.output;
  job.quiet = req.quiet;
  job.reportPath = req.report;
  if (const int code = probeInput(job)) return code;
  if (const int code = buildRecord(req, job)) return code;
  if (const int code = CheckSideFiles(
          {{"--save-params", req.paramsOut}, {"--report", req.report}}, job.input,
          job.entry->otherInputs ? job.entry->otherInputs(job) : std::vector<std::string>{}, job.output))
    return code;
  std::string error;
  if (!target.Prepare(job.output, error)) return FailWith(kExitFile, error);
  if (!req.paramsOut.empty() && !SaveSettingsFile(job, req.paramsOut, error))
    return FailWith(kExitFile, error);
  return kExitOk;
}

// ---------------------------------------------------------------- run

ProgressReporter* g_progress = nullptr;

int onProgress(double fraction, void*) {
  if (g_progress) g_progress->Update(fraction);
  return CancelRequested() ? 1 : 0;
}

int onScanProgress(double fraction, void* pJob) {
  auto* job = static_cast<RenderJob*>(pJob);
  if (g_progress) g_progress->Update(fraction);
  if (CancelRequested()) job->cancelled = true;
  return job->cancelled ? 1 : 0;
}

// Sets and clears the progress reporter the callbacks use.
class ProgressScope {
 public:
  explicit ProgressScope(ProgressReporter& p) { g_progress = &p; }
  ~ProgressScope() { g_progress = nullptr; }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};

// The message for a failed run, and its exit code.
int reportFailure(const RenderJob& job, const RunReport& report, const OutputTarget& target) {
  const std::string notWritten = "; " + job.output + " was not written";
  const std::string file = report.file == target.TempPath() ? job.output : report.file;
  switch (report.failure) {
    case RunReport::Failure::Input:
      return FailWith(kExitFile, (file.empty() ? job.input : file) + ": " + report.reason);
    case RunReport::Failure::Output:
      return FailWith(kExitFile, (file.empty() ? job.output : file) + ": " + report.reason +
                                     (file == job.output ? "" : notWritten));
    case RunReport::Failure::InputChanged:
      return FailWith(kExitFailed, file + ": " + report.reason + notWritten);
    case RunReport::Failure::Processing:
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

int run(RenderJob& job, OutputTarget& target) {
  ProgressReporter progress(std::string(job.entry->command), job.quiet);
  const ProgressScope scope(progress);
  job.scanProgress = &onScanProgress;
  std::string error;
  if (job.entry->prepare && !job.entry->prepare(job, error)) {
    progress.Finish(false);
    return FailWith(job.failureExit ? job.failureExit : kExitFile, error);
  }
  if (job.cancelled || CancelRequested())
    return cancelled(progress, "cancelled; " + job.output + " was not written");

  RunReport report;
  const int result = RunJob(job, target.TempPath(), &onProgress, report);
  if (result == RUN_CANCELLED || CancelRequested())
    return cancelled(progress, "cancelled; " + job.output + " was not written");
  if (result != RUN_COMPLETED) {
    progress.Finish(false);
    return reportFailure(job, report, target);
  }
  if (job.entry->writeReport && !job.entry->writeReport(job, error)) {
    progress.Finish(false);
    return FailWith(kExitFile, error + "; " + job.output + " was not written");
  }
  switch (target.CommitResult(error)) {
    case OutputTarget::Commit::Done:
      progress.Finish(true);
      if (job.entry->finished) job.entry->finished(job);
      return kExitOk;
    case OutputTarget::Commit::Cancelled:
      return cancelled(progress, "cancelled while writing " + job.output);
    case OutputTarget::Commit::Failed:
      break;
  }
  progress.Finish(false);
  return FailWith(kExitFile, error);
}

}  // namespace

int RenderCommand(const std::vector<std::string>& args) {
  if (IsChainForm(args)) return RenderChainCommand(args);
  RenderRequest req;
  bool helpShown = false;
  if (const int code = parse(args, req, helpShown); code != kExitOk || helpShown) return code;
  // Before the temporary file exists, so no signal can leave it behind.
  InstallCancelHandler();
  RenderJob job;
  OutputTarget target;  // owns the temporary file from here to the end
  if (const int code = validate(req, job, target)) return code;
  return run(job, target);
}

}  // namespace host
