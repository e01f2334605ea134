/*
 * Runs one processor over one file, from the command line to the finished output. RenderCommand
 * fills a RenderJob in a fixed order: arguments, default record, stored settings, name=value
 * words, then file checks, the entry's hooks and the run. The processor writes to a temporary file
 * beside the output, which is renamed over it after a completed run, so a failed or cancelled run
 * leaves an older output alone. Progress callbacks reach the bar through a file-level pointer and
 * carry Ctrl-C back as a non-zero result.
 */
#include "app/Render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Exit.h"
#include "app/Progress.h"
#include "framework/RunProcessor.h"
#include "platform/core/Archive.h"
#include "platform/core/File.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

const char kRenderUsage[] =
    "usage: zarnsp render PROC IN OUT [name=value ...] [--params FILE] [--save-params FILE] [--quiet]\n"
    "  PROC is one of the processors of `zarnsp list`; name=value sets one of its parameters.\n"
    "  --params FILE       start from settings stored with --save-params\n"
    "  --save-params FILE  store the settings used\n"
    "  --quiet             no progress on stderr\n";

std::string formatNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The whole text must be used up, so 3x fails at the x; infinity, NaN and values out of range fail
// too. out may have been written even when the result is false.
bool parseReal(const std::string& text, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return errno == 0 && end && *end == '\0' && std::isfinite(out);
}

bool parseBool(const std::string& text, double& out) {
  static const char* const yes[] = {"1", "true", "yes", "on"};
  static const char* const no[] = {"0", "false", "no", "off"};
  for (const char* y : yes)
    if (text == y) return out = 1.0, true;
  for (const char* n : no)
    if (text == n) return out = 0.0, true;
  return false;
}

std::string validNames(const CSoundProcessorParams& params, const CatalogEntry& entry) {
  std::string names;
  for (const ParamDescriptor& d : params.GetParamTable())
    names += (names.empty() ? "" : ", ") + std::string(d.name);
  for (const HostOption& o : entry.options) names += (names.empty() ? "" : ", ") + std::string(o.name);
  return names.empty() ? "(none)" : names;
}

// The directory and a hidden temporary name beside OUT, made with mkstemp.
bool makeTempBeside(const std::string& out, std::string& temp, std::string& error) {
  // The folder is . for x.wav, / for /x.wav and a/b for a/b/x.wav. Staying in the output's own
  // folder keeps the later rename within one file system, where it can replace the file in one
  // step.
  const size_t slash = out.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : out.substr(0, slash));
  const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
  std::string pattern = dir + "/." + base + ".zarnsp-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) {
    error = out + ": cannot create a file in " + dir + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; the result gets the usual permissions.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once. It belongs to the whole
  // process, so this runs before the processor's thread is started. A mask of 022 gives 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temp = buf.data();
  return true;
}

// A stored record starts with its own size, which serves as the check that it belongs to this
// processor. A file that cannot be opened gives kExitFile, one with unfitting content kExitUsage.
bool loadParams(CSoundProcessorParams& params, const std::string& path, int& exitCode, std::string& error) {
  CFile file;
  CFileException fe;
  if (!file.Open(path.c_str(), CFile::modeRead, &fe)) {
    error = fe.GetErrorMessage().str();
    exitCode = kExitFile;
    return false;
  }
  try {
    unsigned char tag[4] = {0, 0, 0, 0};
    const UINT n = file.Read(tag, 4);
    // Low byte first: 44, 1, 0, 0 is 44 + 256 = 300. The top byte is made unsigned because
    // shifting 128 or more by 24 would overflow an int.
    const int size =
        static_cast<int>(tag[0] | tag[1] << 8 | tag[2] << 16 | static_cast<unsigned>(tag[3]) << 24);
    if (n != 4 || size != params.GetSize()) {
      error = path + ": holds no settings of this processor (size tag " + std::to_string(n == 4 ? size : -1) +
              ", expected " + std::to_string(params.GetSize()) + ")";
      exitCode = kExitUsage;
      return false;
    }
    // Back to the start, since Serialize reads the record from its first byte, the size included.
    file.Seek(0, CFile::begin);
    CArchive ar(&file, CArchive::load);
    params.Serialize(ar);
  } catch (const CException& e) {
    error = path + ": " + e.GetErrorMessage().str();
    exitCode = kExitUsage;
    return false;
  }
  return true;
}

bool saveParams(const CSoundProcessorParams& params, const std::string& path, std::string& error) {
  try {
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    CArchive ar(&file, CArchive::store);
    params.SerializeOut(ar);
    // The archive is closed first, as it still has to flush its buffer into the open file. Both
    // closes stand inside the try, so a late write error is reported.
    ar.Close();
    file.Close();
  } catch (const CException& e) {
    error = e.GetErrorMessage().str();
    return false;
  }
  return true;
}

ProgressReporter* g_progress = nullptr;

// A result other than 0 asks the running processor to stop.
int onProgress(double fraction, void*) {
  if (g_progress) g_progress->Update(fraction);
  return CancelRequested() ? 1 : 0;
}

// pJob must be the RenderJob. The cancellation is also stored there, so RenderCommand can see it
// after prepare has returned.
int onScanProgress(double fraction, void* pJob) {
  auto* job = static_cast<RenderJob*>(pJob);
  if (g_progress) g_progress->Update(fraction);
  if (CancelRequested()) job->cancelled = true;
  return job->cancelled ? 1 : 0;
}

}  // namespace

// There are two kinds of false: error left as it was means the table has no such name, error
// filled means a bad value. The caller must therefore pass an empty error. The record changes only
// after all checks have passed.
bool ApplyFieldValue(CSoundProcessorParams& params, const std::string& name, const std::string& value,
                     std::string& error) {
  const ParamDescriptor* d = FindParam(params.GetParamTable(), name.c_str());
  if (d == nullptr) return false;
  double v = 0.0;
  bool ok = false;
  switch (d->type) {
    case ParamType::Integer:
      // Whole is judged by value, not spelling: 3.0 and 1e3 pass, 2.5 does not.
      ok = parseReal(value, v) && v == std::floor(v);
      break;
    case ParamType::Real:
      ok = parseReal(value, v);
      break;
    case ParamType::Boolean:
      ok = parseBool(value, v);
      break;
  }
  const char* kind = d->type == ParamType::Integer ? "a whole number"
                     : d->type == ParamType::Real  ? "a number"
                                                   : "0 or 1";
  if (!ok) {
    error = name + "=" + value + ": expected " + kind;
    return false;
  }
  // Both limits are themselves allowed.
  if (v < d->minValue || v > d->maxValue) {
    error = name + "=" + value + ": out of range " + formatNumber(d->minValue) + ".." +
            formatNumber(d->maxValue) + (*d->unit ? std::string(" ") + d->unit : std::string());
    return false;
  }
  d->set(params, v);
  return true;
}

int RenderCommand(const std::vector<std::string>& args) {
  RenderJob job;
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> settings;
  std::string paramsIn, paramsOut;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kRenderUsage, stdout);
      return kExitOk;
    } else if (a == "--quiet" || a == "-q") {
      job.quiet = true;
    } else if (a == "--params" || a == "--save-params") {
      if (i + 1 >= args.size()) {
        PrintError(a + " needs a file name");
        return kExitUsage;
      }
      (a == "--params" ? paramsIn : paramsOut) = args[++i];
    } else if (a.size() > 1 && a[0] == '-' && a.find('=') == std::string::npos) {
      PrintError("render: unknown option " + a + "\n" + kRenderUsage);
      return kExitUsage;
    } else if (positional.size() >= 3 && a.find('=') != std::string::npos) {
      // Words with = count as settings only after three positional words, so PROC, IN and OUT may
      // contain one. The first = splits: a=b=c sets a to b=c.
      const size_t eq = a.find('=');
      settings.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3) {
    PrintError(std::string("render: expected PROC IN OUT\n") + kRenderUsage);
    return kExitUsage;
  }
  job.entry = FindEntry(positional[0]);
  if (job.entry == nullptr) {
    PrintError("unknown processor '" + positional[0] + "'; valid names: " + CommandNames());
    return kExitUsage;
  }
  job.input = positional[1];
  job.output = positional[2];

  // The record, from the processor's own defaults, stored settings, then the command line.
  {
    // This processor exists just to supply the default record and is gone at the end of the block;
    // the record belongs to the job.
    auto inspect = InspectProcessor(*job.entry);
    job.params.reset(inspect->CreateParameters());
  }
  std::string error;
  int code = kExitOk;
  if (!paramsIn.empty() && !loadParams(*job.params, paramsIn, code, error)) {
    PrintError(error);
    return code;
  }
  // The record's own fields are tried first, then the entry's options. A filled error ends the
  // search, so a bad value is not reported as an unknown name. Of two settings for one field the
  // later wins.
  for (const auto& [name, value] : settings) {
    error.clear();
    if (ApplyFieldValue(*job.params, name, value, error)) continue;
    if (!error.empty()) {
      PrintError(error);
      return kExitUsage;
    }
    if (job.entry->applyOption && job.entry->applyOption(job, name, value, error)) continue;
    if (!error.empty()) {
      PrintError(error);
      return kExitUsage;
    }
    PrintError("unknown parameter '" + name + "' for " + job.entry->command +
               "; valid names: " + validNames(*job.params, *job.entry));
    return kExitUsage;
  }

  // Files: the input must be readable, and the output's folder writable.
  {
    // Opened just to find out early whether it can be read; the block closes it again before the
    // run.
    CWaveFile probe;
    if (!probe.Open(job.input.c_str(), CWaveFile::modeWaveRead)) {
      PrintError(probe.GetErrorText().str());
      return kExitFile;
    }
  }
  // The settings are stored before the render, so they are kept even if that fails or is
  // cancelled.
  if (!paramsOut.empty() && !saveParams(*job.params, paramsOut, error)) {
    PrintError(error);
    return kExitFile;
  }
  // From here on the temporary file exists, and the error paths below have to remove it.
  std::string temp;
  if (!makeTempBeside(job.output, temp, error)) {
    PrintError(error);
    return kExitFile;
  }

  InstallCancelHandler();
  ProgressReporter progress(std::string(job.entry->command), job.quiet);
  g_progress = &progress;
  // Must be set before prepare, whose long scans report through it.
  job.scanProgress = &onScanProgress;
  if (job.entry->prepare && !job.entry->prepare(job, error)) {
    std::remove(temp.c_str());
    PrintError(error);
    return kExitFile;
  }
  // A scan can be cancelled without prepare returning false, so this is asked separately.
  if (job.cancelled || CancelRequested()) {
    progress.Finish(false);
    std::remove(temp.c_str());
    PrintError("cancelled");
    return kExitCancelled;
  }

  CRuntimeClass* cls = CRuntimeClass::FromName(job.entry->className);
  job.processor = CSoundProcessor::BeginThread(cls);
  if (job.processor == nullptr) {
    std::remove(temp.c_str());
    PrintError(std::string("cannot start the ") + job.entry->command + " processor");
    return kExitFailed;
  }
  // Runs after the start because it may need job.processor, which is null until then.
  if (job.entry->configure) job.entry->configure(job);

  int result;
  try {
    result = RunProcessor(job.processor, job.params.get(), job.input.c_str(), temp.c_str(), &onProgress);
  } catch (const CException& e) {
    progress.Finish(false);
    std::remove(temp.c_str());
    PrintError(e.GetErrorMessage().str());
    return kExitFile;
  }
  job.processor = nullptr;  // RunProcessor has ended it
  g_progress = nullptr;

  // Ctrl-C after the last progress call leaves a completed result; it still counts as cancelled.
  if (result == RUN_CANCELLED || CancelRequested()) {
    progress.Finish(false);
    std::remove(temp.c_str());
    PrintError("cancelled; " + job.output + " was not written");
    return kExitCancelled;
  }
  if (result != RUN_COMPLETED) {
    progress.Finish(false);
    std::remove(temp.c_str());
    PrintError(job.entry->command + std::string(": processing failed; ") + job.output + " was not written");
    return kExitFailed;
  }
  progress.Finish(true);
  if (std::rename(temp.c_str(), job.output.c_str()) != 0) {
    // Saved because remove may change errno before the message is made.
    const int err = errno;
    std::remove(temp.c_str());
    PrintError(job.output + ": " + std::strerror(err));
    return kExitFile;
  }
  return kExitOk;
}

}  // namespace host
