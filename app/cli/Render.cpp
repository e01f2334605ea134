#include "app/Render.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "app/Chain.h"
#include "app/Exit.h"
#include "app/Numbers.h"
#include "app/OutputTarget.h"
#include "app/Progress.h"
#include "framework/RunProcessor.h"
#include "platform/core/Archive.h"
#include "platform/core/File.h"
#include "platform/wavefile/WaveFile.h"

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

// An exit code with its message printed.
bool parseBool(const std::string& text, double& out) {
  static const char* const yes[] = {"1", "true", "yes", "on"};
  static const char* const no[] = {"0", "false", "no", "off"};
  for (const char* y : yes)
    if (text == y) return out = 1.0, true;
  for (const char* n : no)
    if (text == n) return out = 0.0, true;
  return false;
}

std::string rangeText(const ParamDescriptor& d) {
  return FormatNumber(d.minValue) + ".." + FormatNumber(d.maxValue) +
         (*d.unit ? std::string(" ") + d.unit : std::string());
}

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
  if (!req.paramsIn.empty() && !LoadRecordFile(*job.params, req.paramsIn, code, error))
    return FailWith(code, error);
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
  std::string error;
  if (!target.Prepare(job.output, error)) return FailWith(kExitFile, error);
  if (!req.paramsOut.empty() && !SaveRecordFile(*job.params, req.paramsOut, error))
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

int RunJob(RenderJob& job, const std::string& tempPath, RunProgressCallback progress, RunReport& report) {
  int result = job.entry->render ? job.entry->render(job, tempPath, progress, report) : kRenderWithProcessor;
  if (result != kRenderWithProcessor) return result;
  job.processor = CSoundProcessor::BeginThread(CRuntimeClass::FromName(job.entry->className));
  if (job.processor == nullptr) {
    report.failure = RunReport::Failure::Processing;
    report.reason = std::string("cannot start the ") + job.entry->command + " processor";
    return RUN_FAILED;
  }
  if (job.entry->configure) job.entry->configure(job);
  result = RUN_FAILED;
  try {
    result =
        RunProcessor(job.processor, job.params.get(), job.input.c_str(), tempPath.c_str(), progress, &report);
  } catch (const CException& e) {
    if (report.failure == RunReport::Failure::None) report.reason = e.GetErrorMessage().str();
  }
  job.processor = nullptr;  // RunProcessor has ended it
  return result;
}

bool LoadRecordFile(CSoundProcessorParams& params, const std::string& path, int& exitCode, std::string& error,
                    const char* command) {
  CFile file;
  CFileException fe;
  if (!file.Open(path.c_str(), CFile::modeRead, &fe)) {
    error = fe.GetErrorMessage().str();
    exitCode = kExitFile;
    return false;
  }
  try {
    // Each record knows its own archive form (a size tag, or a marker and
    // a form tag).
    unsigned char head[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const UINT n = file.Read(head, 8);
    if (n >= 4 && std::memcmp(head, "ZSPC", 4) == 0) {
      error = path + ": holds a chain of processors; use it as `zarnsp render IN OUT --params " + path + "`";
      exitCode = kExitUsage;
      return false;
    }
    if (!params.IsOwnArchiveForm(head, static_cast<int>(n))) {
      error = path + ": holds no settings of " + (command ? command : "this processor");
      exitCode = kExitUsage;
      return false;
    }
    file.Seek(0, CFile::begin);
    CArchive ar(&file, CArchive::load);
    params.Serialize(ar);
  } catch (const CException& e) {
    error = path + ": " + e.GetErrorMessage().str();
    exitCode = kExitUsage;
    return false;
  }
  if (!ValidateRecord(params, error)) {
    error = path + ": " + error;
    exitCode = kExitUsage;
    return false;
  }
  return true;
}

bool SaveRecordFile(const CSoundProcessorParams& params, const std::string& path, std::string& error) {
  try {
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    CArchive ar(&file, CArchive::store);
    params.SerializeOut(ar);
    ar.Close();
    file.Close();
  } catch (const CException& e) {
    error = e.GetErrorMessage().str();
    return false;
  }
  return true;
}

bool ApplyFieldValue(CSoundProcessorParams& params, const std::string& name, const std::string& value,
                     std::string& error) {
  const ParamDescriptor* d = FindParam(params.GetParamTable(), name.c_str());
  if (d == nullptr) return false;
  double v = 0.0;
  bool ok = false;
  switch (d->type) {
    case ParamType::Integer:
      ok = ParseNumber(value, v) && v == std::floor(v);
      break;
    case ParamType::Real:
      ok = ParseNumber(value, v);
      break;
    case ParamType::Boolean:
      ok = parseBool(value, v);
      break;
  }
  const char* kind = d->type == ParamType::Integer ? "a whole number"
                     : d->type == ParamType::Real  ? "a number"
                                                   : "0 or 1 (or on/off, yes/no, true/false)";
  if (!ok) {
    error = name + "=" + value + ": expected " + kind;
    return false;
  }
  if (v < d->minValue || v > d->maxValue) {
    error = name + "=" + value + ": out of range " + rangeText(*d);
    return false;
  }
  d->set(params, v);
  return true;
}

std::unique_ptr<CSoundProcessorParams> NewRecordOf(const CatalogEntry& entry) {
  std::unique_ptr<CSoundProcessorParams> record(InspectProcessor(entry)->CreateParameters());
  if (entry.initRecord) entry.initRecord(*record);
  return record;
}

void NewRecord(RenderJob& job) { job.params = NewRecordOf(*job.entry); }

int ApplySettings(RenderJob& job, const std::vector<std::pair<std::string, std::string>>& settings,
                  std::string& error) {
  for (const auto& setting : settings) job.givenNames.push_back(setting.first);
  for (const auto& [name, value] : settings) {
    error.clear();
    if (ApplyFieldValue(*job.params, name, value, error)) continue;
    if (error.empty() && job.entry->applyOption && job.entry->applyOption(job, name, value, error)) continue;
    if (error.empty()) error = name + "=" + value + ": refused";
    return job.failureExit ? job.failureExit : kExitUsage;
  }
  if (!ValidateRecord(*job.params, error)) {
    if (!job.presetApplied.empty()) error += " (from preset '" + job.presetApplied + "')";
    return kExitUsage;
  }
  return kExitOk;
}

bool ValidateRecord(const CSoundProcessorParams& params, std::string& error) {
  for (const ParamDescriptor& d : params.GetParamTable()) {
    const double v = d.get(params);
    if (v >= d.minValue && v <= d.maxValue) continue;  // NaN fails too
    error = std::string(d.name) + "=" + FormatNumber(v) + ": out of range " + rangeText(d);
    return false;
  }
  return true;
}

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
