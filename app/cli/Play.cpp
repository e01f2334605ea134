/*
 * Runs the play and record commands from their arguments to the exit code. Playing hands the whole
 * range to WaveFilePlay, which reports back through onPlayProgress. Recording has its own loop,
 * which pulls blocks from a CWaveIn and writes them to a temporary file that is committed to OUT
 * at the end. Both learn of a signal by polling CancelRequested, so the cancel handler is
 * installed before the device work starts. g_playProgress links the callback to the reporter on
 * PlayCommand's stack and is set only while WaveFilePlay runs.
 */
#include "app/cli/Play.h"

#include <cstdio>

#include "app/host/DeviceUse.h"
#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "app/host/Progress.h"
#include "app/host/SoundFile.h"
#include "devices/WaveIn.h"
#include "devices/WaveOut.h"
#include "platform/core/Exception.h"
#include "platform/core/Sync.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

const char kPlayUsage[] =
    "usage: zarnsp play FILE [start=S] [end=S] [loop=1] [device=NAME] [--overwrite] [--quiet]\n"
    "  start, end  seconds into the file (default: all of it)\n"
    "  loop=1      plays the range again and again until Ctrl-C\n"
    "  device      a name or number of `zarnsp devices` (default: the system's default);\n"
    "              file:PATH is refused over FILE, and over a wave file without --overwrite\n";

const char kRecordUsage[] =
    "usage: zarnsp record OUT [seconds=S] [rate=44100] [channels=2] [bits=16] [device=NAME] [--quiet]\n"
    "  seconds     how long to record (default: until Ctrl-C, which keeps what was recorded and exits 0)\n"
    "  rate        frames per second; channels 1 or 2; bits 8 or 16\n"
    "  device      a capture device of `zarnsp devices` (default: the system's default); infile:PATH\n"
    "              records the raw frames of PATH (not a wave file); file: only plays\n"
    "  A signal before seconds= are recorded keeps the take and exits 130 / 143 / 129; a disk\n"
    "  that fills keeps what reached it as a valid wave file and exits 3.\n";

ProgressReporter* g_playProgress = nullptr;

int onPlayProgress(double fraction, void*) {
  if (g_playProgress) g_playProgress->Update(fraction);
  // 1 asks the player to stop, 0 lets it go on.
  return CancelRequested() ? 1 : 0;
}

// Called while the device has too few frames. The result has the opposite sense to onPlayProgress:
// 1 waits on, after a 2 ms sleep that keeps the wait from spinning, and 0 gives up.
int stopWaiting(CWaveIn* in, void*) {
  if (CancelRequested()) {
    in->m_bAbort = 1;
    return 0;
  }
  Sleep(2);
  return 1;
}

}  // namespace

int PlayCommand(const std::vector<std::string>& argv) {
  DeviceArgs args;
  if (const int code = ParseDeviceArgs(argv, kPlayUsage, 1, args); code || args.help) return code;
  if (args.positional.size() != 1)
    return FailWith(kExitUsage, std::string("play: expected FILE\n") + kPlayUsage);
  const std::string& given = args.positional[0];
  // Any format render reads, as the processors would read it.
  SoundInput input;
  std::string why;
  if (const int code = input.Open(given, why)) return FailWith(code, why);
  const std::string& path = input.WavePath();
  PlayRange range;
  if (const int code = TakePlayRange(args, path, "play", range)) return code;
  if (!args.settings.empty())
    return FailWith(kExitUsage, "play: unknown setting '" + args.settings[0].first + "'\n" + kPlayUsage);
  std::string error;
  // Compares the device with the name the user gave, not with path, which can differ once the
  // input has been decoded.
  if (!CheckDeviceFile(range.device, {given}, args.overwrite, error)) return FailWith(kExitUsage, error);
  const long long start = range.start, end = range.end;
  const bool loop = range.loop;

  InstallCancelHandler();
  ProgressReporter progress("play", args.quiet);
  g_playProgress = &progress;
  const int ok = WaveFilePlay(path.c_str(), nullptr, static_cast<int>(start), static_cast<int>(end),
                              &onPlayProgress, nullptr, static_cast<int>(loop));
  g_playProgress = nullptr;
  // Tested before ok, so a signal gives its own exit code whatever WaveFilePlay returned.
  if (CancelRequested()) {
    progress.Finish(false);
    return CancelExitCode();
  }
  progress.Finish(ok != 0);
  // The reason (the device's name and ALSA's, or the file's) was shown.
  return ok ? kExitOk : DeviceOpenFailed(range.device);
}

int RecordCommand(const std::vector<std::string>& argv) {
  DeviceArgs args;
  if (const int code = ParseDeviceArgs(argv, kRecordUsage, 1, args); code || args.help) return code;
  if (args.positional.size() != 1)
    return FailWith(kExitUsage, std::string("record: expected OUT\n") + kRecordUsage);
  const std::string out = args.positional[0];
  tWAVEFORMATEX fmt{};
  // -1 means no limit: recording goes on until a signal.
  long long frames = -1;
  std::string error, device = "default";
  if (!TakeCaptureFormat(args, fmt, frames, error)) return FailWith(kExitUsage, error);
  TakeSetting(args, "device", device);
  if (!args.settings.empty())
    return FailWith(kExitUsage, "record: unknown setting '" + args.settings[0].first + "'\n" + kRecordUsage);
  if (!SelectDevice(device, true, error) || !CheckDeviceFile(device, {out}, args.overwrite, error))
    return FailWith(kExitUsage, error);

  InstallCancelHandler();
  OutputTarget target;
  if (!target.Prepare(out, error)) return FailWith(kExitFile, error);
  RecordingFile file;
  // The header goes in before any frame. If Open succeeded and SetHeader failed, error is empty
  // and the text comes from the file object.
  if (!file.Open(target.TempPath(), error) || !file.File().SetHeader(WAVEHEADERSTRUCT(fmt)))
    return FailWith(kExitFile, out + ": " + (error.empty() ? file.File().GetErrorText().str() : error));

  CWaveIn* in = CWaveIn::CreateNew();
  if (in == nullptr) return FailWith(kExitFailed, "cannot start the recording thread");
  struct EndThread {
    CWaveIn* p;
    // Runs on every return from here on. The thread must have ended before the delete, or it would
    // go on using a freed object.
    ~EndThread() {
      p->PostThreadMessage(WM_QUIT, 0, 0);
      p->WaitForEnd();
      delete p;
    }
  } endThread{in};
  if (!in->OpenWaveDevice(fmt, false)) return DeviceOpenFailed(device);  // the device's reason was shown
  in->SetWaitCallFunction(&stopWaiting, nullptr);

  ProgressReporter progress("record", args.quiet || frames < 0);
  if (frames < 0 && !args.quiet)
    std::fprintf(stderr, "zarnsp: recording to %s; Ctrl-C ends it\n", out.c_str());
  // Both loops below ask for at most 4096 frames, so a block always fits; 16-bit stereo at 4 bytes
  // a frame needs 16384 bytes.
  std::vector<char> block(static_cast<size_t>(4096) * fmt.nBlockAlign);
  long long done = 0;
  bool deviceFailed = false;
  try {
    while (frames < 0 || done < frames) {
      // What is waiting, or one frame (which waits for the device): an abort
      // then loses nothing already recorded.
      long long n = std::max(1, std::min(4096, in->DataInBuffers()));
      // Keeps the take to the exact length: with 10000 frames wanted and 8192 done, at most 1808
      // are asked for.
      if (frames >= 0) n = std::min(n, frames - done);
      if (!in->GetBuffer(block.data(), static_cast<int>(n))) break;
      if (!file.Write(block.data(), static_cast<int>(n))) break;
      done += n;
      if (frames > 0) progress.Update(static_cast<double>(done) / static_cast<double>(frames));
    }
    // Frames that were recorded before Ctrl-C are kept.
    while (!file.Failed() && (frames < 0 || done < frames)) {
      // Without the minimum of one frame used above, an empty queue gives 0 and ends the loop
      // instead of waiting for the device.
      long long n = std::min(4096, in->DataInBuffers());
      if (frames >= 0) n = std::min(n, frames - done);
      if (n <= 0) break;
      in->GetBuffer(block.data(), static_cast<int>(n));
      if (!file.Write(block.data(), static_cast<int>(n))) break;
      done += n;
    }
  } catch (const CException&) {
    // The catch also skips the second loop. What was written so far is still closed and committed
    // below.
    deviceFailed = true;  // the device refused a block (it went away); its reason was shown
  }
  in->CloseWaveDevice();
  // A disk that filled keeps what reached it, as a valid file.
  std::string why;
  if (!file.Close(why)) {
    progress.Finish(false);
    return FailWith(kExitFile, out + ": " + why + "; nothing was kept");
  }
  progress.Finish(frames < 0 || done == frames);
  // Committed even after a failed write, so the partial take gets its final name before the error
  // is reported.
  if (target.CommitResult(error) != OutputTarget::Commit::Done) return FailWith(kExitFile, error);
  const std::string kept = FormatFixed(static_cast<double>(file.Frames()) / fmt.nSamplesPerSec, 2) + " s";
  if (file.Failed())
    return FailWith(kExitFile, out + ": the recording stopped: " + why + "; the " + kept + " (" +
                                   std::to_string(file.Frames()) + " frames) recorded until then are kept");
  // A signal before seconds= were recorded cancels, keeping the take;
  // without seconds= a signal is how a recording ends.
  const bool cutShort = frames >= 0 && done < frames;
  if (cutShort && CancelRequested()) {
    PrintError("cancelled; " + kept + " of " +
               FormatFixed(static_cast<double>(frames) / fmt.nSamplesPerSec, 2) + " s kept in " + out);
    return CancelExitCode();
  }
  if (!args.quiet && (frames < 0 || cutShort))
    std::fprintf(stderr, "zarnsp: recording ended; %s kept in %s\n", kept.c_str(), out.c_str());
  // Reached after a device failure unless a signal also cut a timed take short; the signal's code
  // then wins.
  return deviceFailed ? kExitFile : kExitOk;
}

}  // namespace host
