#include "app/cli/Preview.h"

#include <algorithm>
#include <cstdio>
#include <memory>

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
    "usage: zarnsp preview PROC IN [name=value ...] [start=S] [end=S] [loop=1] [device=NAME] [--overwrite]\n"
    "                      [--quiet]\n"
    "  plays IN through the processor; on a terminal b switches the processor off and on (A/B)\n"
    "  and q stops. start, end: seconds into IN; loop=1 repeats the range until q or Ctrl-C.\n"
    "  What only a render takes (resample, dehiss select=, linear-phase=1) is refused (exit 2);\n"
    "  device=file:PATH never writes over IN, nor over a wave file without --overwrite.\n";

const char kMonitorUsage[] =
    "usage: zarnsp monitor PROC [OUT] [name=value ...] [seconds=S] [rate=44100] [channels=2] [bits=16]\n"
    "                      [device=NAME] [capture=NAME] [--quiet]\n"
    "  plays the capture device through the processor on the playback device, and writes what\n"
    "  is played to OUT; on a terminal b switches the processor off and on and q stops.\n"
    "  seconds: how long (default: until q or Ctrl-C, which keep what OUT holds and exit 0; a\n"
    "  signal before seconds= are done exits 130 / 143 / 129). A disk that fills keeps what OUT\n"
    "  holds as a valid wave file and exits 3. fade, normalize, resample, dehiss select= and\n"
    "  linear-phase=1 work only in a render (exit 2); capture= takes no file: device.\n";

// Ends a started processor when the command leaves, whatever the way.
struct ProcessorEnd {
  CSoundProcessor* p = nullptr;
  ~ProcessorEnd() {
    if (p) p->KillProcessor(true);
  }
};

void waitFinished(CSoundProcessor* p) {
  while (!p->m_bFinished) Sleep(2);
}

// b and q between blocks; prints the bypass state. True when q came.
bool handleKey(int key, CSoundProcessor* p, bool& bypass, bool quiet) {
  if (key == 'q' || key == 'Q') return true;
  if (key == 'b' || key == 'B') {
    bypass = !bypass;
    p->ByPass(bypass ? 1 : 0);
    if (!quiet) std::fprintf(stderr, "\r\033[Kzarnsp: %s\n", bypass ? "bypass (original)" : "processed");
  }
  return false;
}

struct StopWait {
  KeyReader* keys;
  bool stopped = false;
};
int stopPlayingTail(void* user) {
  auto* s = static_cast<StopWait*>(user);
  const int key = s->keys->Poll(0);
  if (key == 'q' || key == 'Q' || CancelRequested()) s->stopped = true;
  return s->stopped ? 1 : 0;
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
    if (m_file && keep > 0) {
      const size_t bytes = static_cast<size_t>(keep) * out.GetBlockAlign();
      if (m_scratch.size() < bytes) m_scratch.resize(bytes);  // only if the buffer grew
      out.SetCurPos(0);
      out.ReadSamples(m_scratch.data(), keep);
      if (!m_file->Write(m_scratch.data(), keep)) m_writeFailed = true;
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
  // Before a run starts again (a preview's next loop).
  void NewPass() { m_passed = 0; }

 private:
  CWavePlaySink& m_play;
  RecordingFile* m_file;
  long long m_limit;
  bool m_bStopAtLimit;
  std::atomic<long long> m_passed{0};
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
  std::string error;
  if (!CheckDeviceFile(range.device, {given}, args.overwrite, error)) return FailWith(kExitUsage, error);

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
  if (const int code = StartLiveProcessor(*entry, args, header, input, feed, job)) return code;
  ProcessorEnd end_{job.processor};
  CSoundProcessor* p = job.processor;
  // A processor that keeps the length gets its tail zeros, as in a render,
  // and is heard for the range's length: a delay line (declick's stereo
  // pair) would otherwise hold back the range's last frames.
  const bool keepsLength = KeepsLength(p);
  const int tailZeros = keepsLength ? p->GetTailZeros() : 0;
  CWavePlaySink sink;
  CTeeSink tee(sink, nullptr, keepsLength ? end - start : -1, false);
  try {
    p->ConnectSink(&tee);
  } catch (const CException&) {
    return DeviceOpenFailed(range.device);  // the device's reason was shown
  }
  feed.SetTailZeros(tailZeros);
  KeyReader keys;
  if (keys.Active() && !args.quiet)
    std::fputs("zarnsp: b switches the processor off and on, q stops\n", stderr);
  ProgressReporter progress(std::string("preview ") + entry->command, args.quiet);
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  bool bypass = false, quit = false;
  const double length = static_cast<double>(end - start);
  for (;;) {
    if (handleKey(keys.Poll(20), p, bypass, args.quiet)) {
      quit = true;
      break;
    }
    if (CancelRequested()) break;
    progress.Update(static_cast<double>(feed.GetPosition() - start) / length);
    if (!p->m_bFinished) continue;
    if (!loop || sink.m_nStopped) break;
    feed.SetRange(static_cast<int>(start), static_cast<int>(end));
    feed.SetTailZeros(tailZeros);
    tee.NewPass();
    p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    // Until the new run has begun; a pass so short that it has already
    // ended again is started once more by the next round.
    for (int i = 0; i < 100 && p->m_bFinished && !CancelRequested(); ++i) Sleep(2);
  }
  StopWait stop{&keys};
  if (!quit && !CancelRequested() && p->m_bFinished) {
    // The end of the range: what is queued is heard before the device closes.
    sink.WaitUntilPlayed(&stopPlayingTail, &stop);
  } else {
    p->BreakProcessing();
    waitFinished(p);
  }
  sink.CloseWaveDevice();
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
  std::string error, device = "default", capture = "default";
  if (!TakeCaptureFormat(args, fmt, frames, error)) return FailWith(kExitUsage, error);
  TakeSetting(args, "device", device);
  TakeSetting(args, "capture", capture);
  if (!SelectDevice(device, false, error) || !SelectDevice(capture, true, error))
    return FailWith(kExitUsage, error);
  const std::string captureFile = capture.rfind("infile:", 0) == 0 ? capture.substr(7) : std::string();
  if (!CheckDeviceFile(capture, {out}, args.overwrite, error) ||
      !CheckDeviceFile(device, {out, captureFile}, args.overwrite, error))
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
  if (const int code = StartLiveProcessor(*entry, args, WAVEHEADERSTRUCT(fmt), "", feed, job)) return code;
  ProcessorEnd end_{job.processor};
  CSoundProcessor* p = job.processor;
  CWavePlaySink play;
  CTeeSink tee(play, out.empty() ? nullptr : &file, frames, true);
  try {
    p->ConnectSink(&tee);
  } catch (const CException&) {
    return DeviceOpenFailed(device);
  }
  KeyReader keys;
  if (keys.Active() && !args.quiet)
    std::fputs("zarnsp: b switches the processor off and on, q stops\n", stderr);
  ProgressReporter progress(std::string("monitor ") + entry->command, args.quiet || frames <= 0);
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  bool bypass = false;
  while (!tee.Done() && !p->m_bFinished && !CancelRequested()) {
    if (handleKey(keys.Poll(20), p, bypass, args.quiet)) break;
    if (frames > 0) progress.Update(static_cast<double>(tee.Passed()) / static_cast<double>(frames));
  }
  p->BreakProcessing();
  waitFinished(p);
  play.CloseWaveDevice();
  feed.CloseWaveDevice();
  progress.Finish(frames >= 0 && tee.Passed() >= frames);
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
  if (frames >= 0 && tee.Passed() < frames && CancelRequested()) return CancelExitCode();
  return kExitOk;
}

}  // namespace host
