// `zarnsp render IN OUT PROC [name=value ...] [+ PROC ...]`: a chain over one
// file, validated as a whole before any work, rendered into a temporary file
// beside OUT that replaces OUT only on success. Main thread.
#include <sys/stat.h>

#include <cstdio>

#include "app/cli/Render.h"
#include "app/host/Chain.h"
#include "app/host/Exit.h"
#include "app/host/OutputTarget.h"
#include "app/host/Progress.h"
#include "app/host/SoundFile.h"

namespace host {

namespace {

// The chain is kept as plain words here; ParseChainTokens turns them into stages later.
struct ChainRequest {
  std::string input, output;
  std::vector<std::string> chainTokens;
  std::string paramsIn, paramsOut;
  OutputRequest format;
  bool quiet = false;
};

// Options anywhere; the first two other words are IN and OUT, the rest the chain.
int parse(const std::vector<std::string>& args, ChainRequest& req) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string error;
    if (TakeOutputOption(args, i, req.format, error)) {
      if (!error.empty()) return FailWith(kExitUsage, error);
    } else if (a == "--quiet" || a == "-q") {
      req.quiet = true;
    } else if (a == "--params" || a == "--save-params") {
      if (i + 1 >= args.size()) return FailWith(kExitUsage, a + " needs a file name");
      (a == "--params" ? req.paramsIn : req.paramsOut) = args[++i];
    } else if (a.size() > 1 && a[0] == '-' && a.find('=') == std::string::npos) {
      return FailWith(kExitUsage, "render: unknown option " + a + " (zarnsp render --help)");
    } else {
      words.push_back(a);
    }
  }
  // Only the two files are required at this point. An empty chain is allowed because --params may
  // supply the stages.
  if (words.size() < 2)
    return FailWith(kExitUsage, "render: expected IN OUT PROC ... (zarnsp render --help)");
  req.input = words[0];
  req.output = words[1];
  // Separators and settings stay in order: `a.wav b.wav P x=1 + Q` leaves P, x=1, + and Q.
  req.chainTokens.assign(words.begin() + 2, words.end());
  return kExitOk;
}

}  // namespace

// Skims the words to choose a form and prints nothing; errors are left to the parse of the form
// chosen.
bool IsChainForm(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return false;
    // The option's value is skipped too, so that a settings file named like a processor is not
    // mistaken for a positional word.
    if (a == "--params" || a == "--save-params" || a == "--format" || a == "--bits") {
      ++i;
      continue;
    }
    // A + joins stages, so it settles the question whatever the first word is.
    if (a == "+") return true;
    // Other options are passed over, but a lone - counts as a word because it can be IN.
    if (a.size() > 1 && a[0] == '-') continue;
    words.push_back(a);
  }
  // Too few words for a chain go to the single-processor form, whose parse reports what is
  // missing.
  if (words.size() < 2) return false;
  if (FindEntry(words[0]) == nullptr) return true;
  // A file that happens to bear a processor's name, followed by OUT and a
  // processor.
  struct stat st {};
  // `render reverb out.wav declick` is a chain only if a file called reverb exists; otherwise
  // reverb is the processor and out.wav its input.
  return words.size() >= 3 && FindEntry(words[2]) != nullptr && ::stat(words[0].c_str(), &st) == 0;
}

int RenderChainCommand(const std::vector<std::string>& args) {
  ChainRequest req;
  if (const int code = parse(args, req)) return code;
  struct stat st {};
  // Standard input has no path to look up, so - counts as existing.
  const bool inputExists = req.input == "-" || ::stat(req.input.c_str(), &st) == 0;
  // Reached by `render PROC IN OUT + PROC`: the + chose the chain form, but the first word is a
  // processor and no such file exists.
  if (FindEntry(req.input) != nullptr && !inputExists)
    return FailWith(kExitUsage, "render: a chain takes the files first: zarnsp render IN OUT " + req.input +
                                    " ... + PROC ...");
  // `render fadein in.wav out.wav`: neither form fits, and the chain form's
  // "unknown processor 'out.wav'" would point at the wrong word.
  if (!inputExists && !req.chainTokens.empty() && FindEntry(req.chainTokens[0]) == nullptr)
    return FailWith(kExitUsage, "render: '" + Escaped(req.input) +
                                    "' is neither a processor nor a file; processors: " + CommandNames());
  std::vector<ChainStageRequest> stages;
  std::string error;
  if (!ParseChainTokens(req.chainTokens, stages, error)) return FailWith(kExitUsage, error);
  StoredChain stored;
  if (!req.paramsIn.empty()) {
    if (const int code = ApplyStoredChain(req.paramsIn, stages, stored, error)) return FailWith(code, error);
  }
  // Tested only after the stored chain was applied, since that may have filled in stages the
  // command line left out.
  if (stages.empty()) return FailWith(kExitUsage, "render: no processor given (zarnsp render --help)");

  // Before the temporary file exists, so no signal can leave it behind.
  InstallCancelHandler();
  SoundInput input;
  if (const int code = input.Open(req.input, error)) return FailWith(code, error);
  WAVEHEADERSTRUCT header;
  std::int64_t frames = 0;
  // The jobs built next need the input's header and length, so the probe has to come first.
  if (const int code = ProbeInput(input.WavePath(), header, frames, error))
    return FailWith(code, input.Named(error));
  std::vector<RenderJob> jobs;
  if (const int code =
          BuildChainJobs(stages, stored, input.WavePath(), header, frames, req.quiet, jobs, error))
    return FailWith(code, input.Named(error));
  if (input.Converted())
    for (RenderJob& job : jobs) job.inputName = input.Named(input.WavePath());
  // Second inputs are collected from the finished jobs, so the check below can refuse a settings
  // file that would overwrite one of them.
  std::vector<std::string> others;
  for (RenderJob& job : jobs)
    if (job.entry->otherInputs)
      for (const std::string& path : job.entry->otherInputs(job)) others.push_back(path);
  if (const int code = CheckSideFiles({{"--save-params", req.paramsOut}}, req.input, others, req.output))
    return code;
  SoundOutput target;
  if (const int code = PrepareSoundOutput(req.output, req.format, input, target, error))
    return FailWith(code, error);
  // Stored before the run, so the settings file remains even when the render then fails or is
  // cancelled.
  if (!req.paramsOut.empty() && !SaveChainFile(jobs, req.paramsOut, error)) return FailWith(kExitFile, error);

  ProgressReporter progress(ChainLabel(stages), req.quiet);
  const ChainRunResult run = RunChainJobs(
      jobs, target.RenderPath(),
      [&](double f) {
        // The callback only shows progress; its 0 never asks for a stop. A cancel is recognised
        // after the run, from the result or from CancelRequested.
        progress.Update(f);
        return 0;
      },
      true);
  const std::string notWritten = "; " + req.output + " was not written";
  // Tested before the failure branch, so a run that broke off after a signal exits with the cancel
  // code and not as a processing error.
  if (run.result == RUN_CANCELLED || CancelRequested()) {
    progress.Finish(false);
    return FailWith(CancelExitCode(), "cancelled" + notWritten);
  }
  if (run.result != RUN_COMPLETED) {
    progress.Finish(false);
    return FailWith(run.exitCode, target.Named(input.Named(run.message)) + notWritten);
  }
  switch (target.CommitResult(error)) {
    case OutputTarget::Commit::Done:
      progress.Finish(true);
      // The hooks run in stage order, and only once OUT has been committed.
      for (RenderJob& job : jobs)
        if (job.entry->finished) job.entry->finished(job);
      WarnClipping(jobs, run);
      if (const std::string note = FormatNote(input, target); !note.empty() && !req.quiet)
        std::fprintf(stderr, "zarnsp: %s\n", note.c_str());
      return kExitOk;
    case OutputTarget::Commit::Cancelled:
      progress.Finish(false);
      return FailWith(CancelExitCode(), "cancelled while writing " + req.output);
    case OutputTarget::Commit::Failed:
      break;
  }
  progress.Finish(false);
  // When the reader of the output has gone, the exit code alone tells of the failure and no
  // message is printed.
  return target.ReaderGone() ? kExitFile : FailWith(kExitFile, error);
}

}  // namespace host
