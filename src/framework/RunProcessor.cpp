#include "framework/RunProcessor.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "buffers/WaveFileEndpoints.h"
#include "framework/SoundProcessor.h"

namespace {

// Ends the processor when RunProcessor leaves without having done so.
class ProcessorGuard {
 public:
  explicit ProcessorGuard(CSoundProcessor* p) : m_p(p) {}
  ProcessorGuard(const ProcessorGuard&) = delete;
  ProcessorGuard& operator=(const ProcessorGuard&) = delete;
  ~ProcessorGuard() {
    if (m_p != nullptr) End();
  }
  // Ends the processor once; the worker is done with the feed and sink first.
  void End() {
    if (m_p == nullptr) return;
    m_p->BreakProcessing();
    WaitFinished();
    m_p->KillProcessor(true);
    m_p = nullptr;
  }
  // A start message has been posted: a run is outstanding until it finishes.
  void Started() { m_outstanding = true; }
  void WaitFinished() {
    if (m_p == nullptr || !m_outstanding) return;
    while (!m_p->m_bFinished) Sleep(10);
    m_outstanding = false;
  }

 private:
  CSoundProcessor* m_p;
  bool m_outstanding = false;
};

bool keepsLength(CSoundProcessor* p) { return p->CalculateOutputSampleCount(100000) == 100000; }

double feedFraction(CWaveFileFeed& feed) {
  const int size = feed.GetFileSize();
  if (size < 1) return 0.0;
  const double f = static_cast<double>(feed.GetPosition()) / size;
  return f > 1.0 ? 1.0 : f;
}

enum class PassEnd { Finished, Cancelled, Refused };

// Runs one pass from feed to sink; progress is mapped onto [base, base + span].
PassEnd runPass(CSoundProcessor* p, ProcessorGuard& guard, CWaveFileFeed& feed, CWaveFileSink& sink,
                RunProgressCallback progress, double base, double span) {
  // A processor that refuses the input's format is not run at all.
  if (!feed.Connect(p) || !sink.Connect(p)) return PassEnd::Refused;
  if (keepsLength(p)) {
    feed.SetTailZeros(p->GetTailZeros());
    sink.SetWriteToBlock(1, 0, feed.GetFileSize());
  }
  guard.Started();
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  while (!p->m_bRunning && !p->m_bFinished) Sleep(10);
  // The callback comes about every 100 ms; the end of the run is noticed
  // within 10 ms, so short renders do not wait for the next tick.
  for (int tick = 0;; ++tick) {
    if (p->m_bFinished) {
      guard.WaitFinished();
      return PassEnd::Finished;
    }
    if (tick % 10 == 0 && progress != nullptr && progress(base + span * feedFraction(feed), nullptr) != 0) {
      p->BreakProcessing();
      guard.WaitFinished();
      return PassEnd::Cancelled;
    }
    Sleep(10);
  }
}

// The result of a pass. A run that was refused, ended by an exception on the
// worker, or whose output could not be written in full, failed.
int passResult(PassEnd end, CSoundProcessor* p, CWaveFileSink& sink) {
  if (end == PassEnd::Cancelled) return RUN_CANCELLED;
  if (end == PassEnd::Refused || p->m_bFailed || sink.m_nStopped) return RUN_FAILED;
  return RUN_COMPLETED;
}

// A rendered output holds the rendered frames only: an existing, longer file
// written into must not keep its old frames after them.
void startEmpty(CWaveFileSink& sink) {
  if (!sink.GetFile().ClearData()) throw sink.GetFile().MakeException();
}

int runSingle(CSoundProcessor* p, ProcessorGuard& guard, const char* inFile, const char* outFile,
              RunProgressCallback progress) {
  CWaveFileFeed feed(inFile);
  WAVEHEADERSTRUCT hdr = feed.GetInFile()->GetHeader(true);
  CWaveFileSink sink(outFile, &hdr);
  startEmpty(sink);
  int result = RUN_COMPLETED;
  try {
    const PassEnd end = runPass(p, guard, feed, sink, progress, 0.0, 1.0);
    result = passResult(end, p, sink);
    guard.End();
    sink.Close();
  } catch (const CException&) {
    result = RUN_FAILED;
  } catch (const std::exception&) {
    result = RUN_FAILED;
  }
  guard.End();
  return result;
}

// Reverses a whole wave file in place; throws CFileException when it cannot.
void reverseInPlace(const char* path) {
  CWaveFile file;
  if (!file.Open(path, CWaveFile::modeWaveReadWrite)) throw file.MakeException();
  if (!ReverseFile(0, file.GetDataLength() - 1, &file, nullptr) || !file.Close()) throw file.MakeException();
}

int runLinearPhase(CSoundProcessor* p, ProcessorGuard& guard, const char* inFile, const char* outFile,
                   RunProgressCallback progress) {
  CString temp;
  int result = RUN_COMPLETED;
  try {
    temp = CWaveFile::GetTempName();
    if (temp.IsEmpty())
      throw CFileException(CFileException::genericException, -1, nullptr, "no temporary file");

    // Pass 1: input → temporary file, which is then reversed in place.
    {
      CWaveFileFeed feed(inFile);
      WAVEHEADERSTRUCT hdr = feed.GetInFile()->GetHeader(true);
      CWaveFileSink sink(temp, &hdr);
      const PassEnd end = runPass(p, guard, feed, sink, progress, 0.0, 0.5);
      p->StopProcessing();
      guard.WaitFinished();
      result = passResult(end, p, sink);
      sink.Close();
    }
    if (result == RUN_COMPLETED) reverseInPlace(temp);

    // Pass 2: reversed temporary file → output, reversed back in place.
    if (result == RUN_COMPLETED) {
      {
        CWaveFileFeed feed(temp);
        WAVEHEADERSTRUCT hdr = feed.GetInFile()->GetHeader(true);
        CWaveFileSink sink(outFile, &hdr);
        startEmpty(sink);
        p->Restart();
        const PassEnd end = runPass(p, guard, feed, sink, progress, 0.5, 0.5);
        result = passResult(end, p, sink);
        guard.End();
        sink.Close();
      }
      if (result == RUN_COMPLETED) reverseInPlace(outFile);
    }
  } catch (const CException&) {
    result = RUN_FAILED;
  } catch (const std::exception&) {
    result = RUN_FAILED;
  }
  guard.End();
  if (!temp.IsEmpty()) std::remove(temp);
  return result;
}

}  // namespace

int RunProcessor(CSoundProcessor* pProcessor, CSoundProcessorParams* pParams, const char* inFile,
                 const char* outFile, RunProgressCallback progress) {
  ProcessorGuard guard(pProcessor);
  pParams->ApplyLinearPhase();
  pProcessor->ParametersChanged(pParams);
  if (pParams->GetLinearPhase()) return runLinearPhase(pProcessor, guard, inFile, outFile, progress);
  return runSingle(pProcessor, guard, inFile, outFile, progress);
}
