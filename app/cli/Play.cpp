#include "app/cli/Play.h"

#include <cstdio>

#include "app/host/DeviceUse.h"
#include "app/host/Exit.h"
#include "app/host/OutputTarget.h"
#include "app/host/Progress.h"
#include "devices/WaveIn.h"
#include "devices/WaveOut.h"
#include "platform/core/Exception.h"
#include "platform/core/Sync.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

const char kPlayUsage[] =
    "usage: zarnsp play FILE [start=S] [end=S] [loop=1] [device=NAME] [--quiet]\n"
    "  start, end  seconds into the file (default: all of it)\n"
    "  loop=1      plays the range again and again until Ctrl-C\n"
    "  device      a name or number of `zarnsp devices` (default: the system's default)\n";

const char kRecordUsage[] =
    "usage: zarnsp record OUT [seconds=S] [rate=44100] [channels=2] [bits=16] [device=NAME] [--quiet]\n"
    "  seconds     how long to record (default: until Ctrl-C, which keeps what was recorded)\n"
    "  rate        frames per second; channels 1 or 2; bits 8 or 16\n"
    "  device      a capture device of `zarnsp devices` (default: the system's default)\n";

ProgressReporter* g_playProgress = nullptr;

int onPlayProgress(double fraction, void*) {
  if (g_playProgress) g_playProgress->Update(fraction);
  return CancelRequested() ? 1 : 0;
}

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
  const std::string path = args.positional[0];
  PlayRange range;
  if (const int code = TakePlayRange(args, path, "play", range)) return code;
  if (!args.settings.empty())
    return FailWith(kExitUsage, "play: unknown setting '" + args.settings[0].first + "'\n" + kPlayUsage);
  const long long start = range.start, end = range.end;
  const bool loop = range.loop;

  InstallCancelHandler();
  ProgressReporter progress("play", args.quiet);
  g_playProgress = &progress;
  const int ok = WaveFilePlay(path.c_str(), nullptr, static_cast<int>(start), static_cast<int>(end),
                              &onPlayProgress, nullptr, static_cast<int>(loop));
  g_playProgress = nullptr;
  if (CancelRequested()) {
    progress.Finish(false);
    return CancelExitCode();
  }
  progress.Finish(ok != 0);
  // The reason (the device's name and ALSA's, or the file's) was shown.
  return ok ? kExitOk : kExitFile;
}

int RecordCommand(const std::vector<std::string>& argv) {
  DeviceArgs args;
  if (const int code = ParseDeviceArgs(argv, kRecordUsage, 1, args); code || args.help) return code;
  if (args.positional.size() != 1)
    return FailWith(kExitUsage, std::string("record: expected OUT\n") + kRecordUsage);
  const std::string out = args.positional[0];
  tWAVEFORMATEX fmt{};
  long long frames = -1;
  std::string error, device = "default";
  if (!TakeCaptureFormat(args, fmt, frames, error)) return FailWith(kExitUsage, error);
  TakeSetting(args, "device", device);
  if (!args.settings.empty())
    return FailWith(kExitUsage, "record: unknown setting '" + args.settings[0].first + "'\n" + kRecordUsage);
  if (!SelectDevice(device, true, error)) return FailWith(kExitUsage, error);

  InstallCancelHandler();
  OutputTarget target;
  if (!target.Prepare(out, error)) return FailWith(kExitFile, error);
  CWaveFile file;
  if (!file.Open(target.TempPath().c_str(), CWaveFile::modeWaveCreate) ||
      !file.SetHeader(WAVEHEADERSTRUCT(fmt)))
    return FailWith(kExitFile, out + ": " + file.GetErrorText().str());

  CWaveIn* in = CWaveIn::CreateNew();
  if (in == nullptr) return FailWith(kExitFailed, "cannot start the recording thread");
  struct EndThread {
    CWaveIn* p;
    ~EndThread() {
      p->PostThreadMessage(WM_QUIT, 0, 0);
      p->WaitForEnd();
      delete p;
    }
  } endThread{in};
  if (!in->OpenWaveDevice(fmt, false)) return kExitFile;  // the device's reason was shown
  in->SetWaitCallFunction(&stopWaiting, nullptr);

  ProgressReporter progress("record", args.quiet || frames < 0);
  if (frames < 0 && !args.quiet)
    std::fprintf(stderr, "zarnsp: recording to %s; Ctrl-C ends it\n", out.c_str());
  std::vector<char> block(static_cast<size_t>(4096) * fmt.nBlockAlign);
  long long done = 0;
  bool writeFailed = false, deviceFailed = false;
  try {
    while (frames < 0 || done < frames) {
      // What is waiting, or one frame (which waits for the device): an abort
      // then loses nothing already recorded.
      long long n = std::max(1, std::min(4096, in->DataInBuffers()));
      if (frames >= 0) n = std::min(n, frames - done);
      if (!in->GetBuffer(block.data(), static_cast<int>(n))) break;
      if (file.Write(block.data(), static_cast<int>(n)) != n) {
        writeFailed = true;
        break;
      }
      done += n;
      if (frames > 0) progress.Update(static_cast<double>(done) / static_cast<double>(frames));
    }
    // Frames that were recorded before Ctrl-C are kept.
    while (!writeFailed && (frames < 0 || done < frames)) {
      long long n = std::min(4096, in->DataInBuffers());
      if (frames >= 0) n = std::min(n, frames - done);
      if (n <= 0) break;
      in->GetBuffer(block.data(), static_cast<int>(n));
      if (file.Write(block.data(), static_cast<int>(n)) != n) writeFailed = true;
      done += n;
    }
  } catch (const CException&) {
    deviceFailed = true;  // the device refused a block (it went away); its reason was shown
  }
  in->CloseWaveDevice();
  if (writeFailed || !file.Close()) {
    progress.Finish(false);
    return FailWith(kExitFile, out + ": " + file.GetErrorText().str());
  }
  progress.Finish(frames < 0 || done == frames);
  if (target.CommitResult(error) != OutputTarget::Commit::Done) return FailWith(kExitFile, error);
  if (!args.quiet && (frames < 0 || done < frames))
    std::fprintf(stderr, "zarnsp: recording ended; %.2f s kept in %s\n",
                 static_cast<double>(done) / fmt.nSamplesPerSec, out.c_str());
  return deviceFailed ? kExitFile : kExitOk;
}

}  // namespace host
