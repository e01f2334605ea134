/*
 * Builds a processor's record from defaults, stored files and name=value settings, and runs the
 * job with it. NewRecord fills job.params, which ApplySettings dereferences, so a record must
 * exist first. A setting goes to ApplyFieldValue, then to the entry's applyOption if the table has
 * no such name; an empty error is what tells an unknown name from a bad value. ValidateRecord is
 * the last check both for settings and for loaded files. RunJob then uses the entry's own render
 * or starts a processor.
 */
#include "app/host/RenderJob.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/host/Exit.h"
#include "app/host/Host.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "platform/core/Archive.h"
#include "platform/core/Exception.h"
#include "platform/core/File.h"
#include "runner/RunProcessor.h"

namespace host {

namespace {

// Matches exactly and by case: "on" is 1, "ON" is refused.
bool parseBool(const std::string& text, double& out) {
  static const char* const yes[] = {"1", "true", "yes", "on"};
  static const char* const no[] = {"0", "false", "no", "off"};
  for (const char* y : yes)
    if (text == y) return out = 1.0, true;
  for (const char* n : no)
    if (text == n) return out = 0.0, true;
  return false;
}

// The fields that are levels, which also take dB: the factor's scale (1 for
// a factor, 100 for percent).
struct LevelField {
  const char* command;
  const char* field;
  double scale;
};
const LevelField kLevelFields[] = {{"normalize", "level", 1.0}, {"mix", "gain", 1.0},     {"mix2", "gain1", 1.0},
                                   {"mix2", "gain2", 1.0},      {"reverb", "dry", 100.0}, {"reverb", "wet", 100.0},
                                   {"reverb", "gain", 100.0},   {"devocal", "level", 100.0}};

// False for a field not listed or a text without dB; the caller then reads the text as a plain
// quantity, so level=0.5 still works.
bool levelInDecibels(const char* command, const std::string& name, const std::string& text, double& v) {
  if (command == nullptr) return false;
  for (const LevelField& f : kLevelFields)
    if (name == f.field && std::strcmp(command, f.command) == 0 && ParseDecibels(text, v)) {
      // For reverb's wet, "-20dB" is the factor 0.1, times 100 = 10 percent.
      v *= f.scale;
      return true;
    }
  return false;
}

}  // namespace

int RunJob(RenderJob& job, const std::string& tempPath, RunProgressCallback progress, RunReport& report) {
  // An entry's render may itself return kRenderWithProcessor to hand the job on to the processor
  // path; its other results are final.
  int result = job.entry->render ? job.entry->render(job, tempPath, progress, report) : kRenderWithProcessor;
  if (result != kRenderWithProcessor) return result;
  job.processor = CSoundProcessor::BeginThread(CRuntimeClass::FromName(job.entry->className));
  if (job.processor == nullptr) {
    report.failure = RunReport::Failure::Processing;
    report.reason = std::string("cannot start the ") + job.entry->command + " processor";
    return RUN_FAILED;
  }
  // Called between the start and RunProcessor, so the hook finds job.processor set.
  if (job.entry->configure) job.entry->configure(job);
  // Stands as the result when RunProcessor throws.
  result = RUN_FAILED;
  try {
    result =
        RunProcessor(job.processor, job.params.get(), job.input.c_str(), tempPath.c_str(), progress, &report);
  } catch (const CException& e) {
    // A failure already noted in the report keeps its own reason.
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
    // A file shorter than four bytes skips this test and is judged by IsOwnArchiveForm with the
    // length really read.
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
    // The head was only looked at; Serialize needs the archive from its first byte.
    file.Seek(0, CFile::begin);
    CArchive ar(&file, CArchive::load);
    // Loads straight into the caller's record, so after a false return from here on params may
    // already hold values from the file.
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
    // The archive is closed before the file it writes to, both inside the try, so an exception
    // from either close is reported as a failed save.
    ar.Close();
    file.Close();
  } catch (const CException& e) {
    error = e.GetErrorMessage().str();
    return false;
  }
  return true;
}

bool ApplyFieldValue(CSoundProcessorParams& params, const std::string& name, const std::string& value,
                     std::string& error, double rate, const char* command) {
  const ParamDescriptor* d = FindParam(params.GetParamTable(), name.c_str());
  // error stays untouched here; ApplySettings clears it beforehand and takes an empty one to mean
  // that the name is not a record field.
  if (d == nullptr) return false;
  double v = 0.0;
  bool ok = false;
  switch (d->type) {
    case ParamType::Integer:
      // The whole-number test is on the parsed value, not the text: for a field in seconds "1:30"
      // is 90 and passes, "1.5" is refused.
      ok = ParseQuantity(value, d->unit, rate, v) && v == std::floor(v);
      break;
    case ParamType::Real:
      ok = levelInDecibels(command, name, value, v) || ParseQuantity(value, d->unit, rate, v);
      break;
    case ParamType::Boolean:
      ok = parseBool(value, v);
      break;
  }
  const std::string unit = d->unit;
  // The type Boolean is tested first and the unit before Integer, so a whole-number field in Hz is
  // described as a frequency.
  const char* kind = d->type == ParamType::Boolean ? "0 or 1 (or on/off, yes/no, true/false)"
                     : unit == "s"   ? "seconds (90, 1:30, 1:02:03.5, or frames as 66150f)"
                     : unit == "Hz"  ? "a frequency (48000, 48k, 44.1kHz)"
                     : d->type == ParamType::Integer ? "a whole number"
                                                     : "a number";
  if (!ok) {
    error = name + "=" + value + ": expected " + kind;
    return false;
  }
  // Before the value is set: a field may not hold what lies far outside.
  if (!InParamRange(*d, v)) {
    error = name + "=" + value + ": out of range " + ParamRangeText(*d);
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
  // All names are noted before any setting is applied, so an applyOption hook can also see those
  // that come later in the list.
  for (const auto& setting : settings) job.givenNames.push_back(setting.first);
  for (const auto& [name, value] : settings) {
    // A text left in error would keep the setting from reaching applyOption below.
    error.clear();
    if (ApplyFieldValue(*job.params, name, value, error, job.inputHeader.sampleRate, job.entry->command)) continue;
    if (error.empty() && job.entry->applyOption && job.entry->applyOption(job, name, value, error)) {
      // A later value (the command line after stored settings) replaces one before.
      auto& held = job.hostSettings;
      const std::string& option = name;  // a structured binding cannot be captured
      held.erase(std::remove_if(held.begin(), held.end(), [&](const auto& s) { return s.first == option; }),
                 held.end());
      // Appended at the end, so a replaced option also moves there: a=1, b=2, a=3 leaves b=2, a=3.
      held.emplace_back(name, value);
      continue;
    }
    // Reached without a reason when the entry has no applyOption for an unknown name, or when its
    // hook refused silently.
    if (error.empty()) error = name + "=" + value + ": refused";
    return job.failureExit ? job.failureExit : kExitUsage;
  }
  // Runs once after the loop, so CheckFields judges the final values and not the states between
  // two settings.
  if (!ValidateRecord(*job.params, error)) {
    if (!job.presetApplied.empty()) error += " (from preset '" + job.presetApplied + "')";
    return kExitUsage;
  }
  return kExitOk;
}

bool ValidateRecord(const CSoundProcessorParams& params, std::string& error) {
  error = CheckParamTable(params);
  // Both checks return an empty text for a good record; CheckFields runs only once the table check
  // has passed.
  if (error.empty()) error = params.CheckFields();
  return error.empty();
}

int CheckSideFiles(const std::vector<std::pair<std::string, std::string>>& side, const std::string& input,
                   const std::vector<std::string>& otherInputs, const std::string& output) {
  for (size_t i = 0; i < side.size(); ++i) {
    const auto& [option, path] = side[i];
    if (path.empty()) continue;
    std::string what;
    if (SameFile(path, input)) what = "the input";
    if (what.empty() && SameFile(path, output)) what = "the output";
    for (const std::string& other : otherInputs)
      if (what.empty() && SameFile(path, other)) what = "an input (" + Escaped(other) + ")";
    // Only earlier side files are compared, so each pair is tested once and the later option is
    // the one refused. An empty earlier path matches nothing, as SameFile is false for it.
    for (size_t j = 0; j < i; ++j)
      if (what.empty() && SameFile(path, side[j].second)) what = "the file of " + side[j].first;
    if (!what.empty())
      return FailWith(kExitUsage,
                      option + " " + Escaped(path) + " is " + what + "; give it a name of its own");
  }
  return kExitOk;
}

}  // namespace host
