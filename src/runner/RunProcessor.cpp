#include "runner/RunProcessor.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <memory>

#include "endpoints/WaveFileEndpoints.h"
#include "framework/SoundProcessor.h"
#include "runner/RunSupport.h"

namespace {

double feedFraction(CWaveFileFeed& feed) {
  const int size = feed.GetFileSize();
  if (size < 1) return 0.0;
  const double f = static_cast<double>(feed.GetPosition()) / size;
  return f > 1.0 ? 1.0 : f;
}

enum class PassEnd { Finished, Cancelled, Refused };

using Failure = RunReport::Failure;

void fail(RunReport& report, Failure failure, const std::string& file, const std::string& reason) {
  if (report.failure != Failure::None) return;  // the first cause is the one to tell
  report.failure = failure;
  report.file = file;
  report.reason = reason;
}

void failFrom(RunReport& report, Failure failure, const CFileException& e) {
  fail(report, failure, e.m_strFileName.str(), FileExceptionReason(e));
}

// Positions are int: a longer input would lose frames silently, so it is
// refused as a file that cannot be read.
void refuseOverlong(CWaveFileFeed& feed, const char* inFile) {
  const std::int64_t frames = feed.GetFileSize64();
  if (frames <= INT_MAX) return;
  throw CFileException(CFileException::genericException, 0, inFile, OverlongReason(frames).c_str());
}

// Runs one pass from feed to sink; progress is mapped onto [base, base + span].
PassEnd runPass(CSoundProcessor* p, ProcessorGuard& guard, CWaveFileFeed& feed, CWaveFileSink& sink,
                RunProgressCallback progress, double base, double span) {
  // A processor that refuses the input's format is not run at all.
  if (!feed.Connect(p) || !sink.Connect(p)) return PassEnd::Refused;
  if (KeepsLength(p)) {
    feed.SetTailZeros(p->GetTailZeros());
    sink.SetWriteToBlock(1, 0, feed.GetFileSize());
  }
  // A cancel asked for before the pass starts is honoured: nothing runs. A
  // short pass could otherwise end before the first callback below.
  if (progress != nullptr && progress(base, nullptr) != 0) return PassEnd::Cancelled;
  guard.Started();
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  while (!p->m_bRunning && !p->m_bFinished) p->WaitRunState(10);
  // The callback comes about every 100 ms; the end of the run wakes the
  // wait at once, so short renders do not wait for the next tick.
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
    p->WaitRunState(10);
  }
}

// The result of a finished pass (the worker is done with feed and sink). A
// run that was refused, ended by an exception on the worker, could not write
// its output in full, read less than its input held, or, keeping the length,
// delivered fewer frames than the input had, failed.
int passResult(PassEnd end, CSoundProcessor* p, CWaveFileFeed& feed, CWaveFileSink& sink, RunReport& report) {
  if (end == PassEnd::Cancelled) return RUN_CANCELLED;
  const std::string inName = feed.GetInFile()->GetFileName().str();
  const std::int64_t inFrames = feed.GetFileSize64();
  const std::int64_t outFrames = sink.GetFile().GetTotalFrames64();
  report.outputFrames = outFrames;
  if (end == PassEnd::Refused) {
    fail(report, Failure::Processing, "", "the processor cannot take the input's format");
  } else if (sink.m_nStopped) {
    CWaveFile& out = sink.GetFile();
    fail(report, Failure::Output, out.GetFileName().str(),
         out.GetErrorReason().IsEmpty() ? "cannot write" : out.GetErrorReason().str());
  } else if (feed.InputEndedEarly()) {
    CWaveFile* in = feed.GetInFile();
    fail(report, Failure::InputChanged, inName,
         "the input ended after " + std::to_string(feed.GetFramesRead()) + " of its " +
             std::to_string(inFrames) + " frames" +
             (in->GetErrorReason().IsEmpty() ? std::string(" (cut by another program while it was read)")
                                             : " (" + in->GetErrorReason().str() + ")"));
  } else if (p->m_bFailed) {
    fail(report, Failure::Processing, "", "the processor's run ended by an error");
  } else if (const std::int64_t due = p->CalculateOutputSampleCount(static_cast<int>(inFrames));
             KeepsLength(p) && outFrames < due) {
    // A processor may end before its input (a mixer ends with its shorter
    // input): it owes what it says it makes of the input.
    fail(report, Failure::Processing, "",
         "the processor delivered " + std::to_string(outFrames) + " of " + std::to_string(due) + " frames");
  }
  return report.failure == Failure::None ? RUN_COMPLETED : RUN_FAILED;
}

// A rendered output holds the rendered frames only: an existing, longer file
// written into must not keep its old frames after them.
void startEmpty(CWaveFileSink& sink) {
  if (!sink.GetFile().ClearData()) throw sink.GetFile().MakeException();
}

// Opens the feed and the sink as the single pass does; open failures are
// recorded and thrown on.
struct PassFiles {
  CWaveFileFeed feed;
  CWaveFileSink sink;
  PassFiles(const char* inFile, const char* outFile, RunReport& report) {
    try {
      feed.Open(inFile);
      refuseOverlong(feed, inFile);
    } catch (const CFileException& e) {
      failFrom(report, Failure::Input, e);
      throw;
    }
    report.inputFrames = feed.GetFileSize64();
    WAVEHEADERSTRUCT hdr = feed.GetInFile()->GetHeader(true);
    try {
      sink.Open(outFile, &hdr);
      startEmpty(sink);
    } catch (const CFileException& e) {
      failFrom(report, Failure::Output, e);
      throw;
    }
  }
};

// Completes the output; a failure there is the output's.
void closeSink(CWaveFileSink& sink, RunReport& report, int& result) {
  try {
    sink.Close();
  } catch (const CFileException& e) {
    failFrom(report, Failure::Output, e);
    result = RUN_FAILED;
  }
}

// Inside a catch: a file exception is the output's failure, any other
// exception of ours or of the standard library the processing's; RUN_FAILED.
// Anything else goes on up.
int failedByCurrentException(RunReport& report) {
  try {
    throw;
  } catch (const CFileException& e) {
    failFrom(report, Failure::Output, e);
  } catch (const CException& e) {
    fail(report, Failure::Processing, "", e.GetErrorMessage().str());
  } catch (const std::exception& e) {
    fail(report, Failure::Processing, "", e.what());
  }
  return RUN_FAILED;
}

int runSingle(CSoundProcessor* p, ProcessorGuard& guard, const char* inFile, const char* outFile,
              RunProgressCallback progress, RunReport& report) {
  PassFiles files(inFile, outFile, report);
  int result = RUN_COMPLETED;
  try {
    const PassEnd end = runPass(p, guard, files.feed, files.sink, progress, 0.0, 1.0);
    result = passResult(end, p, files.feed, files.sink, report);
    guard.End();
    closeSink(files.sink, report, result);
  } catch (...) {
    result = failedByCurrentException(report);
  }
  guard.End();
  return result;
}

int runLinearPhase(CSoundProcessor* p, ProcessorGuard& guard, const char* inFile, const char* outFile,
                   RunProgressCallback progress, RunReport& report) {
  CString temp;
  int result = RUN_COMPLETED;
  try {
    temp = CWaveFile::GetTempName();
    if (temp.IsEmpty())
      throw CFileException(CFileException::genericException, -1, nullptr, "no temporary file");

    // Pass 1: input → temporary file, which is then reversed in place.
    {
      PassFiles files(inFile, temp, report);
      const PassEnd end = runPass(p, guard, files.feed, files.sink, progress, 0.0, 0.5);
      p->StopProcessing();
      guard.WaitFinished();
      result = passResult(end, p, files.feed, files.sink, report);
      closeSink(files.sink, report, result);
    }
    if (result == RUN_COMPLETED) ReverseFileInPlace(temp);

    // Pass 2: reversed temporary file → output, reversed back in place.
    if (result == RUN_COMPLETED) {
      {
        PassFiles files(temp, outFile, report);
        p->Restart();
        const PassEnd end = runPass(p, guard, files.feed, files.sink, progress, 0.5, 0.5);
        result = passResult(end, p, files.feed, files.sink, report);
        guard.End();
        closeSink(files.sink, report, result);
      }
      if (result == RUN_COMPLETED) ReverseFileInPlace(outFile);
    }
  } catch (...) {
    result = failedByCurrentException(report);
  }
  guard.End();
  if (!temp.IsEmpty()) std::remove(temp);
  return result;
}

}  // namespace

bool KeepsLength(CSoundProcessor* p) { return p->CalculateOutputSampleCount(100000) == 100000; }

std::string OverlongReason(std::int64_t frames) {
  return std::to_string(frames) + " frames; at most " + std::to_string(INT_MAX) + " frames can be rendered";
}

void ReverseFileInPlace(const char* path) {
  CWaveFile file;
  if (!file.Open(path, CWaveFile::modeWaveReadWrite)) throw file.MakeException();
  if (!ReverseFile(0, file.GetDataLength() - 1, &file, nullptr) || !file.Close()) throw file.MakeException();
}

int RunProcessor(CSoundProcessor* pProcessor, CSoundProcessorParams* pParams, const char* inFile,
                 const char* outFile, RunProgressCallback progress, RunReport* pReport) {
  RunReport local;
  RunReport& report = pReport != nullptr ? *pReport : local;
  report = RunReport{};
  ProcessorGuard guard(pProcessor);
  pParams->ApplyLinearPhase();
  pProcessor->ParametersChanged(pParams);
  if (pParams->GetLinearPhase()) return runLinearPhase(pProcessor, guard, inFile, outFile, progress, report);
  return runSingle(pProcessor, guard, inFile, outFile, progress, report);
}

int RunProcessor(CSoundProcessor* pProcessor, CSoundProcessorParams* pParams, const char* inFile,
                 const char* outFile, RunProgressCallback progress) {
  return RunProcessor(pProcessor, pParams, inFile, outFile, progress, nullptr);
}
