#include "app/cli/Preview.h"

#include <cstdio>
#include <memory>

#include "app/host/DeviceUse.h"
#include "app/host/Exit.h"
#include "app/host/OutputTarget.h"
#include "app/host/Progress.h"
#include "devices/WaveIn.h"
#include "devices/WaveOut.h"
#include "endpoints/WaveFileEndpoints.h"
#include "platform/core/Exception.h"
#include "platform/core/Sync.h"
#include "platform/wavefile/WaveFile.h"

namespace host {

namespace {

const char kPreviewUsage[] =
    "usage: zarnsp preview PROC IN [name=value ...] [start=S] [end=S] [loop=1] [device=NAME] [--quiet]\n"
    "  plays IN through the processor; on a terminal b switches the processor off and on (A/B)\n"
    "  and q stops. start, end: seconds into IN; loop=1 repeats the range until q or Ctrl-C.\n";

const char kMonitorUsage[] =
    "usage: zarnsp monitor PROC [OUT] [name=value ...] [seconds=S] [rate=44100] [channels=2] [bits=16]\n"
    "                      [device=NAME] [capture=NAME] [--quiet]\n"
    "  plays the capture device through the processor on the playback device, and writes what\n"
    "  is played to OUT; on a terminal b switches the processor off and on and q stops.\n"
    "  seconds: how long (default: until q or Ctrl-C, which keep what OUT holds).\n";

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

// The processor's output to the play sink and, when open, to a file; ends
// the run once a number of frames has passed (−1: never).
class CTeeSink : public CSink {
 public:
  CTeeSink(CWavePlaySink& play, CWaveFile* file, long long limit)
      : m_play(play), m_file(file), m_limit(limit) {}
  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  int GetFormat(void* p) override { return m_play.GetFormat(p); }
  int SetFormat(void* p) override {
    const auto* f = static_cast<const tWAVEFORMATEX*>(p);
    if (m_file) {
      m_file->SetHeader(WAVEHEADERSTRUCT(*f));
      m_file->SetConvert8(1);  // the processor's output is 16-bit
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
    if (m_limit >= 0) keep = static_cast<int>(std::min<long long>(n, m_limit - m_passed));
    if (m_file && keep > 0) {
      const size_t bytes = static_cast<size_t>(keep) * out.GetBlockAlign();
      if (m_scratch.size() < bytes) m_scratch.resize(bytes);  // only if the buffer grew
      out.SetCurPos(0);
      out.ReadSamples(m_scratch.data(), keep);
      if (m_file->Write(m_scratch.data(), keep) != keep) m_writeFailed = true;
    }
    m_passed += keep;
    const int r = m_play.OutBufferFull(pEvent);
    // A sink that takes nothing more must not leave the processor full.
    if (m_play.m_nStopped) out.ReleaseFromFront(out.GetDataInBuffer());
    if (m_writeFailed || m_play.m_nStopped || (m_limit >= 0 && m_passed >= m_limit)) {
      m_done = true;
      e->bStop = TRUE;
    }
    return r;
  }
  bool Done() const { return m_done; }
  bool WriteFailed() const { return m_writeFailed; }
  long long Passed() const { return m_passed; }

 private:
  CWavePlaySink& m_play;
  CWaveFile* m_file;
  long long m_limit;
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
  const std::string input = args.positional[1];
  PlayRange range;
  if (const int code = TakePlayRange(args, input, "preview", range)) return code;
  const WAVEHEADERSTRUCT& header = range.header;
  const long long start = range.start, end = range.end;
  const bool loop = range.loop;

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
  CWavePlaySink sink;
  try {
    p->ConnectSink(&sink);
  } catch (const CException&) {
    return kExitFile;  // the device's reason was shown
  }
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

  InstallCancelHandler();
  UseShortOutputBlocks(fmt);
  OutputTarget target;
  CWaveFile file;
  if (!out.empty()) {
    if (!target.Prepare(out, error)) return FailWith(kExitFile, error);
    if (!file.Open(target.TempPath().c_str(), CWaveFile::modeWaveCreate))
      return FailWith(kExitFile, out + ": " + file.GetErrorText().str());
  }
  CWaveRecordFeed feed;
  try {
    feed.SetFormat(fmt);
  } catch (const CException&) {
    return kExitFile;  // the device's reason was shown
  }
  RenderJob job;
  if (const int code = StartLiveProcessor(*entry, args, WAVEHEADERSTRUCT(fmt), "", feed, job)) return code;
  ProcessorEnd end_{job.processor};
  CSoundProcessor* p = job.processor;
  CWavePlaySink play;
  CTeeSink tee(play, out.empty() ? nullptr : &file, frames);
  try {
    p->ConnectSink(&tee);
  } catch (const CException&) {
    return kExitFile;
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
    // What was monitored is kept, also after q or Ctrl-C.
    if (tee.WriteFailed() || !file.Close())
      return FailWith(kExitFile, out + ": " + file.GetErrorText().str());
    if (target.CommitResult(error) != OutputTarget::Commit::Done) return FailWith(kExitFile, error);
  }
  return play.m_nStopped ? kExitFile : kExitOk;
}

}  // namespace host
