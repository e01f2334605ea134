/*
 * Runs the declicker's detection over one sound file and writes the result as a marks file,
 * leaving the audio itself alone. The arguments are sorted into paths, options and name=value
 * settings, and the settings fill a RenderJob for the "declick" catalogue entry, as a render's
 * would. The job needs the input's header and frame count before settings are applied, and its
 * parameters before detection starts. Detection yields one byte a frame in MarkBytes, which goes
 * out as text or as it is, and is then counted for the closing summary on stderr.
 */
#include "app/cli/Clickmarks.h"

#include <cstdio>
#include <string>
#include <utility>

#include "app/host/Chain.h"
#include "app/host/DeclickFiles.h"
#include "app/host/Exit.h"
#include "app/host/OutputTarget.h"
#include "app/host/Progress.h"
#include "app/host/RenderJob.h"
#include "app/host/SoundFile.h"
#include "declick/DeClick.h"

namespace host {

namespace {

const char kClickmarksUsage[] =
    "usage: zarnsp clickmarks IN --out FILE [--form text|bytes] [name=value ...] [--quiet]\n"
    "  runs the declicker's detection over IN and writes where it would repair to FILE: in text\n"
    "  (one stretch a line, to edit) or as the detector's bytes (one a frame); docs/MARKS.md.\n"
    "  Apply it with `zarnsp render declick IN OUT marks=FILE`. The settings are declick's\n"
    "  (threshold=, max-click=, mode=, split=, guard= ...).\n";

}  // namespace

int ClickmarksCommand(const std::vector<std::string>& args) {
  std::string input, out, form = "text";
  bool quiet = false;
  std::vector<std::pair<std::string, std::string>> settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kClickmarksUsage, stdout);
      return kExitOk;
    }
    if (a == "--quiet" || a == "-q") {
      quiet = true;
    } else if (a == "--out" || a == "--form") {
      // The next argument is taken as the value whatever it looks like, so a FILE may begin with a
      // dash.
      if (i + 1 >= args.size()) return FailWith(kExitUsage, a + " needs a value\n" + kClickmarksUsage);
      (a == "--out" ? out : form) = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return FailWith(kExitUsage, "clickmarks: unknown option " + a + "\n" + kClickmarksUsage);
    } else if (const size_t eq = a.find('='); eq != std::string::npos && eq > 0) {
      // Split at the first '=', so the value may hold more of them. An argument that starts with
      // '=' is no setting and is taken as the input path.
      settings.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    } else if (input.empty()) {
      input = a;
    } else {
      return FailWith(kExitUsage,
                      "clickmarks: unexpected argument '" + Escaped(a) + "'\n" + kClickmarksUsage);
    }
  }
  if (input.empty() || out.empty())
    return FailWith(kExitUsage, std::string("clickmarks: expected IN --out FILE\n") + kClickmarksUsage);
  if (form != "text" && form != "bytes")
    return FailWith(kExitUsage, "--form " + form + ": expected text or bytes");
  // Refused here, before any file is opened, because these settings concern applying marks or the
  // rendered output, and this command only detects.
  for (const auto& [name, value] : settings)
    if (name == "marks" || name == "start" || name == "end" || name == "second-output" || name == "synthesis")
      return FailWith(kExitUsage, name + "= belongs to `zarnsp render declick`, which applies the marks");

  RenderJob job;
  job.entry = FindEntry("declick");
  job.quiet = quiet;
  std::string error;
  // Any format render reads, at the 16 bits the detector works on.
  SoundInput sound;
  int code = sound.Open(input, error);
  // The header and frame count come from WavePath(), the wave form of the input, which is also the
  // path the job reads.
  if (code == kExitOk) code = ProbeInput(sound.WavePath(), job.inputHeader, job.inputFrames, error);
  if (code != kExitOk) return FailWith(code, sound.Named(error));
  job.input = sound.WavePath();
  NewRecord(job);
  if ((code = ApplySettings(job, settings, error)) != kExitOk) return FailWith(code, error);
  if (job.entry->prepare && !job.entry->prepare(job, error))
    return FailWith(job.failureExit ? job.failureExit : kExitFile, sound.Named(error));
  if (const std::string why = CheckDeclickFileOptions(job, {}); !why.empty())
    return FailWith(kExitUsage, sound.Named(why));
  // Compared before detection runs, since writing the marks to this path would replace the
  // recording.
  if (SameFile(out, input)) return FailWith(kExitUsage, "--out " + Escaped(out) + " is the input");

  InstallCancelHandler();
  ProgressReporter progress("clickmarks", quiet);
  MarkBytes marks;
  int bits = 0;
  RunReport report;
  // The callback both reports progress and carries the stop request: a nonzero return asks the
  // detector to end early.
  const int result = DetectClickMarks(
      job, DeclickHostOptionsOf(job),
      [&progress](double f) {
        progress.Update(f);
        return CancelRequested() ? 1 : 0;
      },
      marks, bits, report);
  // The flag is tested as well as the result, so a cancel that arrives after the last progress
  // call still ends the command without a marks file.
  if (result == RUN_CANCELLED || CancelRequested()) {
    progress.Finish(false);
    PrintError("cancelled; " + out + " was not written");
    return CancelExitCode();
  }
  if (result != RUN_COMPLETED) {
    progress.Finish(false);
    return FailWith(kExitFailed, "clickmarks: " + report.reason);
  }
  progress.Finish(true);
  const std::string text = form == "text"
                               ? MarksText(marks, job.inputHeader.channels, job.inputHeader.sampleRate, input)
                               : std::string(marks.begin(), marks.end());
  const bool written = WriteSideFileBytes(out, text, error);
  if (!written) return FailWith(kExitFile, error);
  if (!quiet) {
    long long replaced = 0, stretches = 0;
    // A frame counts as replaced when one of these bits is set; two-channel files test 0x08 beside
    // 0x02.
    const unsigned char bits2 = job.inputHeader.channels == 2 ? 0x0A : 0x02;
    for (size_t i = 0; i < marks.size(); ++i) {
      replaced += (marks[i] & bits2) != 0;
      // A stretch is counted at its first marked frame, where the frame before is unmarked or
      // there is none. Mono marks 0, 2, 2, 0, 2 give three replaced frames in two stretches.
      stretches += (marks[i] & bits2) != 0 && (i == 0 || (marks[i - 1] & bits2) == 0);
    }
    const int maxClick = static_cast<const CDeClickSoundProcessorParams&>(*job.params).init.maxAlarmLength;
    for (const std::string& finding : MarksFindings(bits, maxClick)) PrintWarning(finding);
    std::fprintf(stderr,
                 "zarnsp: %lld stretches to replace (%lld frames) in %s; edit %s, then\n"
                 "zarnsp: zarnsp render declick %s OUT marks=%s\n",
                 stretches, replaced, Escaped(input).c_str(), Escaped(out).c_str(), Escaped(input).c_str(),
                 Escaped(out).c_str());
  }
  return kExitOk;
}

}  // namespace host
