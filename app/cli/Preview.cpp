#include "app/cli/Preview.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/cli/LiveControl.h"
#include "app/host/DeviceUse.h"
#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "app/host/Progress.h"
#include "app/host/SoundFile.h"
#include "devices/WaveIn.h"
#include "devices/WaveOut.h"
#include "endpoints/WaveFileEndpoints.h"
#include "platform/core/Exception.h"
#include "platform/core/Sync.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/RunProcessor.h"

namespace host {

namespace {

const char kPreviewUsage[] =
    "usage: zarnsp preview PROC IN [name=value ...] [start=S] [end=S] [loop=1] [device=NAME] [control=PATH]\n"
    "                      [--overwrite] [--quiet]\n"
    "  plays IN through the processor. On a terminal Tab and Shift-Tab choose a parameter, the\n"
    "  arrows or + and - move it, b switches the processor off and on (A/B) and q stops.\n"
    "  control=PATH (a FIFO, a file, or - for standard input) takes lines: set NAME=VALUE ...,\n"
    "  get [NAME], bypass [on|off], level, quit; replies on standard output.\n"
    "  start, end: seconds into IN; loop=1 repeats the range until q or Ctrl-C.\n"
    "  What only a render takes (resample, dehiss select=, linear-phase=1) is refused (exit 2);\n"
    "  device=file:PATH never writes over IN, nor over a wave file without --overwrite.\n";

const char kMonitorUsage[] =
    "usage: zarnsp monitor PROC [OUT] [name=value ...] [seconds=S] [rate=44100] [channels=2] [bits=16]\n"
    "                      [device=NAME] [capture=NAME] [control=PATH] [--quiet]\n"
    "  plays the capture device through the processor on the playback device, and writes what\n"
    "  is played to OUT. The keys and control= change the settings as in preview.\n"
    "  seconds: how long (default: until q or Ctrl-C, which keep what OUT holds and exit 0; a\n"
    "  signal before seconds= are done exits 130 / 143 / 129). A disk that fills keeps what OUT\n"
    "  holds as a valid wave file and exits 3. fade, normalize, resample, dehiss select= and\n"
    "  linear-phase=1 work only in a render (exit 2); capture= takes no file: device.\n";

// Ends the job's processor (the one running when the command leaves,
// after any restart) whatever the way.
struct ProcessorEnd {
  CSoundProcessor*& p;
  ~ProcessorEnd() {
    if (p) p->KillProcessor(true);
  }
};

void waitFinished(CSoundProcessor* p) {
  while (!p->m_bFinished) Sleep(2);
}

struct StopWait {
  LiveControl* control;
  bool stopped = false;
};
int stopPlayingTail(void* user) {
  auto* s = static_cast<StopWait*>(user);
  if (!s->control->Poll(0) || CancelRequested()) s->stopped = true;
  return s->stopped ? 1 : 0;
}

// "1:02.5"
std::string clockText(double seconds) {
  const int whole = static_cast<int>(seconds);
  return std::to_string(whole / 60) + ":" + (whole % 60 < 10 ? "0" : "") +
         FormatFixed(seconds - whole / 60 * 60, 1);
}

// The processor's output to the play sink and, when open, to a file, up to
// a number of frames (−1: no limit): past it the output is dropped, and with
// stopAtLimit the run ends there.
class CTeeSink : public CSink {
 public:
  CTeeSink(CWavePlaySink& play, RecordingFile* file, long long limit, bool stopAtLimit)
      : m_play(play), m_file(file), m_limit(limit), m_bStopAtLimit(stopAtLimit) {}
  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  int GetFormat(void* p) override { return m_play.GetFormat(p); }
  int SetFormat(void* p) override {
    const auto* f = static_cast<const tWAVEFORMATEX*>(p);
    if (m_file) {
      m_file->File().SetHeader(WAVEHEADERSTRUCT(*f));
      m_file->File().SetConvert8(1);  // the processor's output is 16-bit
    }
    m_scratch.resize(static_cast<size_t>(CSoundProcessor::c_nDestinationBufferSize) * 2 + 64);
    return m_play.SetFormat(p);
  }
  int OutBufferFull(void* pEvent) override {
    WaitWhileHeld();
    auto* e = static_cast<SoundProcessorCallbackStruct*>(pEvent);
    CWaveBuffer& out = *e->pOutBuffer;
    const int n = out.GetDataInBuffer();
    int keep = n;
    if (m_limit >= 0) keep = static_cast<int>(std::clamp<long long>(m_limit - m_passed, 0, n));
    if (keep < n) out.ReleaseFromEnd(n - keep);  // past the limit: neither heard nor kept
    if (keep > 0) {
      const size_t bytes = static_cast<size_t>(keep) * out.GetBlockAlign();
      if (m_scratch.size() < bytes) m_scratch.resize(bytes);  // only if the buffer grew
      out.SetCurPos(0);
      out.ReadSamples(m_scratch.data(), keep);
      // The peak of what is heard now (the output is 16-bit).
      const auto* v = reinterpret_cast<const short*>(m_scratch.data());
      int peak = 0;
      for (size_t i = 0; i < bytes / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(v[i])));
      m_peak = peak / 32768.0;
      if (m_file && !m_file->Write(m_scratch.data(), keep)) m_writeFailed = true;
    }
    m_passed += keep;
    const int r = m_play.OutBufferFull(pEvent);
    // A sink that takes nothing more must not leave the processor full.
    if (m_play.m_nStopped) out.ReleaseFromFront(out.GetDataInBuffer());
    if (m_writeFailed || m_play.m_nStopped || (m_bStopAtLimit && m_limit >= 0 && m_passed >= m_limit)) {
      m_done = true;
      e->bStop = TRUE;
    }
    return r;
  }
  bool Done() const { return m_done; }
  bool WriteFailed() const { return m_writeFailed; }
  long long Passed() const { return m_passed; }
  // The peak of the last block passed on, 0 … 1: what is heard now.
  double Peak() const { return m_peak; }
  // Before a run starts again (a preview's next loop, or a restart with
  // `limit` frames left).
  void NewPass(long long limit) {
    m_passed = 0;
    m_limit = limit;
  }

 private:
  CWavePlaySink& m_play;
  RecordingFile* m_file;
  std::atomic<long long> m_limit;
  bool m_bStopAtLimit;
  std::atomic<long long> m_passed{0};
  std::atomic<double> m_peak{0.0};
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_writeFailed{false};
  std::vector<char> m_scratch;
};

}  // namespace

int PreviewCommand(const std::vector<std::string>& argv) {
  DeviceArgs args;
  if (const int code = ParseDeviceArgs(argv, kPreviewUsage, 2, args); code || args.help) return code;
  if (args.positional.size() != 2)
    return FailWith(kExitUsage, std::string("preview: expected PROC IN\n") + kPreviewUsage);
  const CatalogEntry* entry = FindEntry(args.positional[0]);
  if (entry == nullptr)
    return FailWith(kExitUsage,
                    "unknown processor '" + args.positional[0] + "'; valid names: " + CommandNames());
  const std::string& given = args.positional[1];
  // Any format render reads, as the processors would read it.
  SoundInput decoded;
  std::string why;
  if (const int code = decoded.Open(given, why)) return FailWith(code, why);
  const std::string& input = decoded.WavePath();
  PlayRange range;
  if (const int code = TakePlayRange(args, input, "preview", range)) return code;
  const WAVEHEADERSTRUCT& header = range.header;
  const long long start = range.start, end = range.end;
  const bool loop = range.loop;
  std::string error, controlPath;
  TakeSetting(args, "control", controlPath);
  if (!CheckDeviceFile(range.device, {given, controlPath}, args.overwrite, error))
    return FailWith(kExitUsage, error);

  InstallCancelHandler();
  UseShortOutputBlocks(header);
  CWaveFileFeed feed;
  try {
    feed.Open(input.c_str());
  } catch (const CException& e) {
    return FailWith(kExitFile, e.GetErrorMessage().str());
  }
  feed.SetRange(static_cast<int>(start), static_cast<int>(end));
  RenderJob job;
  if (const int code = StartLiveProcessor(*entry, args, header, input, feed, job, true)) return code;
  ProcessorEnd end_{job.processor};
  // A processor that keeps the length gets its tail zeros, as in a render,
  // and is heard for the range's length: a delay line (declick's stereo
  // pair) would otherwise hold back the range's last frames.
  const bool keepsLength = KeepsLength(job.processor);
  const int tailZeros = keepsLength ? job.processor->GetTailZeros() : 0;
  CWavePlaySink sink;
  CTeeSink tee(sink, nullptr, keepsLength ? end - start : -1, false);
  try {
    job.processor->ConnectSink(&tee);
  } catch (const CException&) {
    return DeviceOpenFailed(range.device);  // the device's reason was shown
  }
  feed.SetTailZeros(tailZeros);
  long long passStart = start;  // the input frame the tee's first frame of this pass came from
  // Starts a pass over from..end with the tee counting afresh.
  auto startPass = [&](long long from) {
    passStart = from;
    feed.SetRange(static_cast<int>(from), static_cast<int>(end));
    feed.SetTailZeros(tailZeros);
    tee.NewPass(keepsLength ? end - from : -1);
    job.processor->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  };
  LiveControl::Target target;
  LiveControl* self = nullptr;
  target.apply = [&](std::unique_ptr<CSoundProcessorParams> next, std::string& why) {
    if (TakesLive(job.processor, next.get())) {
      job.processor->ParametersChanged(next.get());
      job.params = std::move(next);
      return true;
    }
    // A change the processor cannot take while it runs: a new one, from the
    // frame after what has reached the device.
    const long long at = std::min(passStart + tee.Passed(), end - 1);
    job.params = std::move(next);
    if (RestartLiveProcessor(job, feed, true, why) != kExitOk) return false;
    try {
      job.processor->ConnectSink(&tee);
    } catch (const CException&) {
      why = "the device cannot be opened again";
      return false;
    }
    if (self->Bypassed()) job.processor->ByPass(1);
    startPass(at);
    if (!args.quiet)
      PrintError("a new " + std::string(entry->command) + " processor took the change, from " +
                 clockText(static_cast<double>(at) / header.sampleRate));
    return true;
  };
  target.bypass = [&](bool on) { job.processor->ByPass(on ? 1 : 0); };
  target.peak = [&] { return tee.Peak(); };
  target.where = [&] {
    return clockText(static_cast<double>(std::min(passStart + tee.Passed(), end)) / header.sampleRate) +
           " / " + clockText(static_cast<double>(end) / header.sampleRate);
  };
  LiveControl control(job, target, args.quiet);
  self = &control;
  if (!control.Begin(controlPath, error)) return FailWith(kExitUsage, error);
  // The status line takes the progress bar's place on a terminal.
  ProgressReporter progress(std::string("preview ") + entry->command, args.quiet || control.KeysActive());
  job.processor->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  bool quit = false;
  const double length = static_cast<double>(end - start);
  for (;;) {
    if (!control.Poll(20)) {
      quit = true;
      break;
    }
    if (CancelRequested()) break;
    control.ShowStatus();
    progress.Update(static_cast<double>(feed.GetPosition() - start) / length);
    if (!job.processor->m_bFinished) continue;
    if (!loop || sink.m_nStopped) break;
    startPass(start);
    // Until the new run has begun; a pass so short that it has already
    // ended again is started once more by the next round.
    for (int i = 0; i < 100 && job.processor->m_bFinished && !CancelRequested(); ++i) Sleep(2);
  }
  StopWait stop{&control};
  if (!quit && !CancelRequested() && job.processor->m_bFinished) {
    // The end of the range: what is queued is heard before the device closes.
    sink.WaitUntilPlayed(&stopPlayingTail, &stop);
  } else {
    job.processor->BreakProcessing();
    waitFinished(job.processor);
  }
  sink.CloseWaveDevice();
  control.Finish();
  if (CancelRequested()) {
    progress.Finish(false);
    return CancelExitCode();
  }
  progress.Finish(!quit && !stop.stopped && !sink.m_nStopped);
  return sink.m_nStopped ? kExitFile : kExitOk;
}

int MonitorCommand(const std::vector<std::string>& argv) {
  DeviceArgs args;
  if (const int code = ParseDeviceArgs(argv, kMonitorUsage, 2, args); code || args.help) return code;
  if (args.positional.empty() || args.positional.size() > 2)
    return FailWith(kExitUsage, std::string("monitor: expected PROC [OUT]\n") + kMonitorUsage);
  const CatalogEntry* entry = FindEntry(args.positional[0]);
  if (entry == nullptr)
    return FailWith(kExitUsage,
                    "unknown processor '" + args.positional[0] + "'; valid names: " + CommandNames());
  const std::string out = args.positional.size() > 1 ? args.positional[1] : std::string();
  tWAVEFORMATEX fmt{};
  long long frames = -1;
  std::string error, device = "default", capture = "default", controlPath;
  if (!TakeCaptureFormat(args, fmt, frames, error)) return FailWith(kExitUsage, error);
  TakeSetting(args, "device", device);
  TakeSetting(args, "capture", capture);
  TakeSetting(args, "control", controlPath);
  if (!SelectDevice(device, false, error) || !SelectDevice(capture, true, error))
    return FailWith(kExitUsage, error);
  const std::string captureFile = capture.rfind("infile:", 0) == 0 ? capture.substr(7) : std::string();
  if (!CheckDeviceFile(capture, {out, controlPath}, args.overwrite, error) ||
      !CheckDeviceFile(device, {out, captureFile, controlPath}, args.overwrite, error))
    return FailWith(kExitUsage, error);

  InstallCancelHandler();
  UseShortOutputBlocks(fmt);
  OutputTarget target;
  RecordingFile file;
  if (!out.empty()) {
    if (!target.Prepare(out, error)) return FailWith(kExitFile, error);
    if (!file.Open(target.TempPath(), error)) return FailWith(kExitFile, out + ": " + error);
  }
  CWaveRecordFeed feed;
  try {
    feed.SetFormat(fmt);
  } catch (const CException&) {
    return DeviceOpenFailed(capture);  // the device's reason was shown
  }
  RenderJob job;
  if (const int code = StartLiveProcessor(*entry, args, WAVEHEADERSTRUCT(fmt), "", feed, job, true))
    return code;
  ProcessorEnd end_{job.processor};
  CWavePlaySink play;
  CTeeSink tee(play, out.empty() ? nullptr : &file, frames, true);
  try {
    job.processor->ConnectSink(&tee);
  } catch (const CException&) {
    return DeviceOpenFailed(device);
  }
  long long before = 0;  // frames passed on by processors that were restarted
  LiveControl::Target live;
  LiveControl* self = nullptr;
  live.apply = [&](std::unique_ptr<CSoundProcessorParams> next, std::string& why) {
    if (TakesLive(job.processor, next.get())) {
      job.processor->ParametersChanged(next.get());
      job.params = std::move(next);
      return true;
    }
    // A new processor on the same devices goes on from what is captured now.
    job.params = std::move(next);
    before += tee.Passed();
    if (RestartLiveProcessor(job, feed, true, why) != kExitOk) return false;
    try {
      job.processor->ConnectSink(&tee);
    } catch (const CException&) {
      why = "the device cannot be opened again";
      return false;
    }
    if (self->Bypassed()) job.processor->ByPass(1);
    tee.NewPass(frames >= 0 ? std::max(0LL, frames - before) : -1);
    job.processor->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    if (!args.quiet) PrintError("a new " + std::string(entry->command) + " processor took the change");
    return true;
  };
  live.bypass = [&](bool on) { job.processor->ByPass(on ? 1 : 0); };
  live.peak = [&] { return tee.Peak(); };
  live.where = [&] { return clockText(static_cast<double>(before + tee.Passed()) / fmt.nSamplesPerSec); };
  LiveControl control(job, live, args.quiet);
  self = &control;
  if (!control.Begin(controlPath, error)) return FailWith(kExitUsage, error);
  ProgressReporter progress(std::string("monitor ") + entry->command,
                            args.quiet || frames <= 0 || control.KeysActive());
  job.processor->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  while (!tee.Done() && !job.processor->m_bFinished && !CancelRequested()) {
    if (!control.Poll(20)) break;
    control.ShowStatus();
    if (frames > 0) progress.Update(static_cast<double>(before + tee.Passed()) / static_cast<double>(frames));
  }
  job.processor->BreakProcessing();
  waitFinished(job.processor);
  play.CloseWaveDevice();
  feed.CloseWaveDevice();
  control.Finish();
  const long long passed = before + tee.Passed();
  progress.Finish(frames >= 0 && passed >= frames);
  if (!out.empty()) {
    // What was monitored is kept, also after q or Ctrl-C, and as far as it
    // reached the disk when the disk filled.
    std::string why;
    if (!file.Close(why)) return FailWith(kExitFile, out + ": " + why + "; nothing was kept");
    if (target.CommitResult(error) != OutputTarget::Commit::Done) return FailWith(kExitFile, error);
    if (file.Failed())
      return FailWith(kExitFile, out + ": the recording stopped: " + why + "; the " +
                                     FormatFixed(static_cast<double>(file.Frames()) / fmt.nSamplesPerSec, 2) +
                                     " s (" + std::to_string(file.Frames()) + " frames) until then are kept");
  }
  if (play.m_nStopped) return kExitFile;
  // A signal before seconds= were monitored cancels (what OUT holds is kept).
  if (frames >= 0 && passed < frames && CancelRequested()) return CancelExitCode();
  return kExitOk;
}

}  // namespace host
