/*
 * Cuts a chain of processors into segments and runs each segment from one file to another. Run
 * picks the segments and walks through them in order, and a temporary file carries the result of
 * one segment into the next. Within a segment, runSegment connects a file feed, the processors
 * with in-memory links between them, and a file sink, then starts the processors and polls them
 * until they finish, fail or are cancelled. Both methods share the fractions in m_done, which make
 * up the progress of the whole chain, and one report in which the first recorded failure stays.
 * RunChain turns exceptions thrown on the way into that report.
 */
#include "runner/RunChain.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "endpoints/ChainEndpoints.h"
#include "endpoints/WaveFileEndpoints.h"
#include "framework/SoundProcessor.h"
#include "runner/RunSupport.h"
#include "runner/SpecialProcessors.h"

namespace {

using Failure = RunReport::Failure;

// Temporary files of one chain, removed at the end in every outcome.
class TempFiles {
 public:
  // A copy would remove the same files a second time, possibly while the other object still uses
  // them.
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles() {
    for (const std::string& f : m_files) std::remove(f.c_str());
  }
  explicit TempFiles(const std::string& pattern) : m_pattern(pattern) {}
  // Creates a temporary file and returns its name; the caller opens it by that name later. The
  // name is recorded before it is returned, so the destructor also covers a run that fails or
  // throws. If no name can be had, this throws instead of returning an empty one.
  std::string Make() {
    std::string name;
    if (m_pattern.empty()) {
      name = CWaveFile::GetTempName().str();
    } else {
      std::vector<char> buf(m_pattern.begin(), m_pattern.end());
      // mkstemp writes the final name into its argument, so it needs a writable, null-terminated
      // copy of the pattern.
      buf.push_back('\0');
      const int fd = mkstemp(buf.data());
      if (fd >= 0) {
        ::close(fd);
        name = buf.data();
      }
    }
    if (name.empty())
      throw CFileException(CFileException::genericException, -1, nullptr, "cannot make a temporary file");
    m_files.push_back(name);
    return m_files.back();
  }
  // Frees the disk space of a file as soon as it is no longer read. Erasing the name keeps the
  // destructor from removing it again, and a name not made here is ignored.
  void Remove(const std::string& f) {
    const auto it = std::find(m_files.begin(), m_files.end(), f);
    if (it == m_files.end()) return;
    std::remove(f.c_str());
    m_files.erase(it);
  }

 private:
  std::string m_pattern;
  std::vector<std::string> m_files;
};

// A wave-file feed that measures the frames it delivers.
class CPeakFileFeed : public CWaveFileFeed {
 public:
  // The base class fills the buffer first; the growth in its frame count tells which frames are
  // new. With 100 frames before the call and 400 after it, the 300 frames from position 100 on are
  // measured. Frames already waiting in the buffer are not counted twice.
  int InBufferEmpty(void* pEvent) override {
    CWaveBuffer* in = static_cast<SoundProcessorCallbackStruct*>(pEvent)->pInBuffer;
    const int before = in->GetDataInBuffer();
    const int result = CWaveFileFeed::InBufferEmpty(pEvent);
    const int added = in->GetDataInBuffer() - before;
    if (m_bMeasure && added > 0) {
      const int align = in->GetBlockAlign();
      m_scratch.resize(static_cast<size_t>(added) * static_cast<size_t>(align));
      // Reading for the measurement moves the buffer's position, so it is saved here and put back
      // afterwards; otherwise the processor would find the buffer at another place than the base
      // class left it.
      const int pos = in->GetCurPos();
      in->SetCurPos(before);
      const int got = in->ReadSamples(m_scratch.data(), added);
      in->SetCurPos(pos);
      const int channels = std::max<int>(in->GetHeader().channels, 1);
      // The maximum is loaded and stored in two steps, so the atomic alone does not protect it
      // from a second writer: one thread at a time may run this.
      m_nPeak = std::max<int>(m_nPeak, PcmPeak(m_scratch.data(), static_cast<size_t>(got), align, channels));
      m_nFullScale += PcmFullScale(m_scratch.data(), static_cast<size_t>(got), align, channels);
    }
    return result;
  }
  bool m_bMeasure = false;
  std::atomic<int> m_nPeak{0};
  std::atomic<std::int64_t> m_nFullScale{0};

 private:
  std::vector<unsigned char> m_scratch;
};

// A wave-file sink that measures the frames it writes, up to its limit.
class CPeakFileSink : public CWaveFileSink {
 public:
  // Measures the buffer before the base class takes it, and sets the position back to 0 for the
  // base class. Once the sink has stopped, nothing more is measured.
  int OutBufferFull(void* pEvent) override {
    CWaveBuffer* out = static_cast<SoundProcessorCallbackStruct*>(pEvent)->pOutBuffer;
    const int n = out->GetDataInBuffer();
    if (m_bMeasure && n > 0 && !m_nStopped) {
      const int align = out->GetBlockAlign();
      m_scratch.resize(static_cast<size_t>(n) * static_cast<size_t>(align));
      const int got = out->ReadSamples(m_scratch.data(), n);
      out->SetCurPos(0);
      // Frames past the limit are cut from the output and must not count. With a limit of 1000,
      // 900 seen and 300 arriving, 100 are kept; on the next call 1000 - 1200 is negative and
      // clamps to 0. This is why m_nSeen grows by all frames, not just by those kept.
      const int keep =
          m_nLimit >= 0 ? static_cast<int>(std::clamp<std::int64_t>(m_nLimit - m_nSeen, 0, got)) : got;
      m_nSeen += got;
      const int channels = std::max<int>(out->GetHeader().channels, 1);
      m_nPeak = std::max<int>(m_nPeak, PcmPeak(m_scratch.data(), static_cast<size_t>(keep), align, channels));
      m_nFullScale += PcmFullScale(m_scratch.data(), static_cast<size_t>(keep), align, channels);
    }
    return CWaveFileSink::OutBufferFull(pEvent);
  }
  bool m_bMeasure = false;
  // In frames, negative for no limit. runSegment sets it to the same count it gives
  // SetWriteToBlock, so that measurement and file cover the same frames.
  std::int64_t m_nLimit = -1;
  std::atomic<int> m_nPeak{0};
  std::atomic<std::int64_t> m_nFullScale{0};

 private:
  std::int64_t m_nSeen = 0;
  std::vector<unsigned char> m_scratch;
};

// Since later calls change nothing, the order in which callers check for causes decides which one
// is told.
void fail(ChainReport& report, int stage, Failure failure, const std::string& file,
          const std::string& reason) {
  if (report.run.failure != Failure::None) return;  // the first cause is the one to tell
  report.run.failure = failure;
  report.run.file = file;
  report.run.reason = reason;
  report.stage = stage;
}

void failFrom(ChainReport& report, int stage, Failure failure, const CFileException& e) {
  fail(report, stage, failure, e.m_strFileName.str(), FileExceptionReason(e));
}

// Serves a single Run: the per-stage vectors are appended to there and m_done is not reset. It
// holds references to the caller's stages, progress, report and options, which must outlive it.
class ChainRunner {
 public:
  ChainRunner(std::vector<ChainStage>& stages, const ChainProgress& progress, ChainReport& report,
              const ChainOptions& options)
      : m_stages(stages), m_progress(progress), m_report(report), m_options(options) {
    // Every stage gets its guard before anything can fail, so stages that a failed chain does not
    // reach are covered as well.
    for (ChainStage& s : stages) m_procs.push_back(std::make_unique<ProcessorGuard>(s.processor));
    m_done.assign(stages.size(), 0.0);
  }

  int Run(const char* inFile, const char* outFile);

 private:
  enum class End { Completed, Cancelled, Failed };

  // One pass of stages [a, b] from a file to a file, joined in memory; the
  // pass is `share` of the last stage's work (half of a linear-phase stage).
  End runSegment(size_t a, size_t b, const std::string& in, const std::string& out, double share);
  double overall(size_t a, size_t b, const std::vector<double>& now) const;
  CSoundProcessor* proc(size_t k) const { return m_procs[k]->Get(); }

  std::vector<ChainStage>& m_stages;
  const ChainProgress& m_progress;
  ChainReport& m_report;
  const ChainOptions& m_options;
  std::vector<std::unique_ptr<ProcessorGuard>> m_procs;
  // Per-stage facts that decide where Run cuts segments, gathered before the first stage runs.
  std::vector<bool> m_linear, m_keeps, m_fileOnly;
  std::vector<double> m_done;  // each stage's fraction done when not running
  // Compared with a pass's input name to tell whether the pass reads the chain's own file or a
  // temporary one.
  std::string m_chainInput;
};

// Averages the stages' fractions, with equal weight for each stage. Those in [a, b] come from now,
// indexed from a, the others from m_done. With four stages, m_done {1, 0, 0, 0}, a = 1, b = 2 and
// now {0.5, 0.25}, the result is 1.75 / 4 = 0.4375.
double ChainRunner::overall(size_t a, size_t b, const std::vector<double>& now) const {
  double sum = 0.0;
  for (size_t k = 0; k < m_done.size(); ++k) sum += (k >= a && k <= b) ? now[k - a] : m_done[k];
  return m_done.empty() ? 0.0 : std::min(sum / static_cast<double>(m_done.size()), 1.0);
}

// The feeds, sinks and links are locals that the workers use through pointers, so once the stages
// are started, the normal ways out wait for all workers first. Returns before the start need no
// wait.
ChainRunner::End ChainRunner::runSegment(size_t a, size_t b, const std::string& in, const std::string& out,
                                         double share) {
  const size_t n = b - a + 1;
  CPeakFileFeed feed;
  // A temporary input needs no measuring: its values are already known as the output of the stage
  // before it.
  feed.m_bMeasure = m_options.measurePeaks && in == m_chainInput;
  try {
    feed.Open(in.c_str());
  } catch (const CFileException& e) {
    failFrom(m_report, -1, Failure::Input, e);
    return End::Failed;
  }
  // Checked before the frame count of the file is cast to int further down.
  if (feed.GetFileSize64() > INT_MAX) {
    fail(m_report, -1, Failure::Input, in, OverlongReason(feed.GetFileSize64()));
    return End::Failed;
  }
  WAVEHEADERSTRUCT hdr = feed.GetInFile()->GetHeader(true);
  CPeakFileSink sink;
  sink.m_bMeasure = m_options.measurePeaks;
  try {
    sink.Open(out.c_str(), &hdr);
    if (!sink.GetFile().ClearData()) throw sink.GetFile().MakeException();
  } catch (const CFileException& e) {
    failFrom(m_report, -1, Failure::Output, e);
    return End::Failed;
  }

  // n stages need n - 1 links, link i joining stage a + i to the next one. The sinks and feeds
  // hold raw pointers to the links, so each link is allocated on its own and stays put while the
  // vector grows. The links are declared first and thus destroyed last.
  std::vector<std::unique_ptr<CChainLink>> links;
  std::vector<std::unique_ptr<CChainLinkSink>> linkSinks;
  std::vector<std::unique_ptr<CChainLinkFeed>> linkFeeds;
  for (size_t k = a; k < b; ++k) {
    links.push_back(std::make_unique<CChainLink>(m_options.linkBytes));
    linkSinks.push_back(std::make_unique<CChainLinkSink>(links.back().get()));
    linkFeeds.push_back(std::make_unique<CChainLinkFeed>(links.back().get()));
  }
  std::vector<std::int64_t> inFrames(n, 0);
  inFrames[0] = feed.GetFileSize64();

  // Connected in order: each sink hands the next feed its stage's format.
  std::vector<bool> keeps(n, false);
  for (size_t i = 0; i < n; ++i) {
    CSoundProcessor* p = proc(a + i);
    const int connected = i == 0 ? feed.Connect(p) : linkFeeds[i - 1]->Connect(p);
    if (!connected) {
      fail(m_report, static_cast<int>(a + i), Failure::Processing, "",
           "the processor cannot take the input's format");
      return End::Failed;
    }
    if (i + 1 < n) {
      linkSinks[i]->Connect(p);
      // The handler is a CChainLinkSink member cast to the base type, so the object passed with it
      // must be that link sink.
      p->SetEndHandler(linkSinks[i].get(),
                       static_cast<CSoundProcessor::EndHandler>(&CChainLinkSink::OnProcessorEnd));
    } else {
      sink.Connect(p);
    }
    // Asked now, as RunProcessor asks: what a stage keeps may depend on what
    // its hooks connected (a mixer's second input ends it early).
    keeps[i] = KeepsLength(p);
    // Run ends a segment after a stage that changes the length, so this case arises when a stage
    // answers differently now than it did there. The next stage then expects the count the
    // processor predicts.
    if (!keeps[i] && i + 1 < n) {
      const std::int64_t told = p->CalculateOutputSampleCount(static_cast<int>(inFrames[i]));
      inFrames[i + 1] = told;
    }
    // A stage that keeps the length gets its tail zeros after the input, which makes its output
    // longer than the input. The limit on its sink cuts the output back to the input's frame
    // count, so the next stage sees the same length.
    if (keeps[i]) {
      if (i == 0)
        feed.SetTailZeros(p->GetTailZeros());
      else
        linkFeeds[i - 1]->SetTailZeros(p->GetTailZeros());
      if (i + 1 < n)
        linkSinks[i]->SetLimit(inFrames[i]);
      else {
        sink.SetWriteToBlock(1, 0, static_cast<int>(inFrames[i]));
        sink.m_nLimit = inFrames[i];
      }
      if (i + 1 < n) inFrames[i + 1] = inFrames[i];
    }
  }
  for (size_t i = 0; i < n; ++i) m_report.stages[a + i].inputFrames = inFrames[i];

  for (size_t i = 0; i < n; ++i) {
    m_procs[a + i]->Started();
    proc(a + i)->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  }
  // Both flags are checked because a short run can be over before it is seen running. Past this
  // point, BreakProcessing is not called on a stage that has yet to begin.
  for (size_t i = 0; i < n; ++i)
    while (!proc(a + i)->m_bRunning && !proc(a + i)->m_bFinished) Sleep(1);

  // The links are closed first, so that no worker stays blocked on a neighbour. Then all stages
  // are told to break before any is waited for; waiting in the same loop could hang on a stage
  // whose neighbours still run.
  auto stopAll = [&] {
    for (auto& l : links) l->Close();
    for (size_t i = 0; i < n; ++i) proc(a + i)->BreakProcessing();
    for (size_t i = 0; i < n; ++i) m_procs[a + i]->WaitFinished();
  };
  std::vector<double> now(n, 0.0);
  End end = End::Completed;
  // Progress is told at the segment's start and about every 100 ms; the end
  // is noticed within a millisecond (files of a batch follow one another
  // without a pause, and a short file is not dominated by waiting).
  for (int tick = 0;; ++tick) {
    if (tick % 100 == 0 && m_progress) {
      for (size_t i = 0; i < n; ++i) {
        const double got = i == 0 ? static_cast<double>(feed.GetPosition())
                                  : static_cast<double>(linkFeeds[i - 1]->GetFramesDelivered());
        // Capped at 1 in case more frames are counted than the input holds; an empty input counts
        // as 0.
        const double f = inFrames[i] > 0 ? std::min(got / static_cast<double>(inFrames[i]), 1.0) : 0.0;
        // Only the last stage is scaled by share. In the second pass of a linear-phase stage,
        // m_done is 0.5 and share is 0.5, so half of the frames gives 0.75.
        now[i] = m_done[a + i] + (a + i == b ? share : 1.0) * f;
      }
      if (m_progress(overall(a, b, now)) != 0) {
        stopAll();
        end = End::Cancelled;
        break;
      }
    }
    bool all = true;
    int failed = -1;
    for (size_t i = 0; i < n; ++i) {
      CSoundProcessor* p = proc(a + i);
      if (!p->m_bFinished) {
        all = false;
        continue;
      }
      // Keeps the earliest failed stage of the segment, which is the one reported.
      if (p->m_bFailed && failed < 0) failed = static_cast<int>(i);
      // A stage that stopped taking input must not leave the one before it
      // waiting for room.
      if (i > 0 && !proc(a + i - 1)->m_bFinished) links[i - 1]->Close();
    }
    if (failed >= 0) {
      stopAll();
      fail(m_report, static_cast<int>(a) + failed, Failure::Processing, "",
           "the processor's run ended by an error");
      end = End::Failed;
      break;
    }
    if (all) {
      // Seeing m_bFinished is not enough: the wait makes sure the workers are done with the feeds
      // and sinks before their counts are read and they are destroyed.
      for (size_t i = 0; i < n; ++i) m_procs[a + i]->WaitFinished();
      break;
    }
    Sleep(1);
  }
  // The processors outlive the link sinks, so they must not keep a handler pointing to one.
  for (size_t i = 0; i < n; ++i) proc(a + i)->SetEndHandler(nullptr, nullptr);
  if (end == End::Cancelled) return end;

  // The first cause of a failed pass, as RunProcessor tells it.
  const std::int64_t written = sink.GetFile().GetTotalFrames64();
  if (sink.m_nStopped) {
    CWaveFile& f = sink.GetFile();
    fail(m_report, -1, Failure::Output, out,
         f.GetErrorReason().IsEmpty() ? "cannot write" : f.GetErrorReason().str());
  } else if (feed.InputEndedEarly()) {
    CWaveFile* f = feed.GetInFile();
    fail(m_report, -1, Failure::InputChanged, in,
         "the input ended after " + std::to_string(feed.GetFramesRead()) + " of its " +
             std::to_string(inFrames[0]) + " frames" +
             (f->GetErrorReason().IsEmpty() ? std::string(" (cut by another program while it was read)")
                                            : " (" + f->GetErrorReason().str() + ")"));
  }
  // Skipped as a whole when the polling loop already ended in a failure, so the output counts then
  // stay unset.
  for (size_t i = 0; i < n && end == End::Completed; ++i) {
    CSoundProcessor* p = proc(a + i);
    const std::int64_t got = i + 1 < n ? linkSinks[i]->GetFramesWritten() : written;
    m_report.stages[a + i].outputFrames = got;
    // What passes through a link is the output of one stage and the input of the next, so one
    // measurement serves both.
    if (i + 1 < n && m_options.measurePeaks) {
      m_report.stages[a + i].peakOut = linkSinks[i]->GetPeak();
      m_report.stages[a + i + 1].peakIn = linkSinks[i]->GetPeak();
      m_report.stages[a + i].fullScaleOut = linkSinks[i]->GetFullScale();
      m_report.stages[a + i + 1].fullScaleIn = linkSinks[i]->GetFullScale();
    }
    // A stage that keeps the length owes as many frames as it was given: 990 of 1000 is a failure.
    // Other stages are not held to a count. If several fall short, the earliest is named.
    if (p->m_bFailed)
      fail(m_report, static_cast<int>(a + i), Failure::Processing, "",
           "the processor's run ended by an error");
    else if (keeps[i] && got < inFrames[i])
      fail(m_report, static_cast<int>(a + i), Failure::Processing, "",
           "the processor delivered " + std::to_string(got) + " of " + std::to_string(inFrames[i]) +
               " frames");
  }
  if (m_options.measurePeaks) {
    // A pass over reversed frames meets the same peak.
    m_report.stages[b].peakOut = sink.m_nPeak;
    // Only a pass that reads the chain's input is measured at the feed, and such a pass starts at
    // stage 0.
    if (feed.m_bMeasure) m_report.stages[0].peakIn = feed.m_nPeak;
    // Each pass of a linear-phase stage is counted whole: the last one is its output.
    m_report.stages[b].fullScaleOut = sink.m_nFullScale;
    if (feed.m_bMeasure) m_report.stages[0].fullScaleIn = feed.m_nFullScale;
  }
  // Closing can still fail while the file is being completed, and that must turn a pass that
  // looked good into a failure.
  try {
    sink.Close();
  } catch (const CFileException& e) {
    failFrom(m_report, -1, Failure::Output, e);
  }
  // Decided by the report, not by end, because the checks after the loop record failures without
  // touching end.
  return m_report.run.failure == Failure::None ? End::Completed : End::Failed;
}

// Extends each segment as far as the stages allow, runs it, then goes on from its output. Returns
// a RUN_ code, but lets exceptions from temporary files and reversing pass up to RunChain.
int ChainRunner::Run(const char* inFile, const char* outFile) {
  const size_t count = m_stages.size();
  m_chainInput = inFile;
  m_report.stages.assign(count, ChainStageReport{});
  if (count == 0) {
    fail(m_report, -1, Failure::Processing, "", "the chain has no stages");
    return RUN_FAILED;
  }
  for (size_t k = 0; k < count; ++k) {
    CSoundProcessor* p = proc(k);
    CSoundProcessorParams* params = m_stages[k].params;
    if (params != nullptr) {
      // Must come before ParametersChanged, since it changes the record the processor is about to
      // take. Without a record, the processor keeps its settings and runs as a single pass.
      params->ApplyLinearPhase();
      p->ParametersChanged(params);
    }
    m_linear.push_back(params != nullptr && params->GetLinearPhase() != 0);
    // Asked after the parameters are applied, because the answer can depend on them.
    m_keeps.push_back(KeepsLength(p));
    m_fileOnly.push_back(p->IsKindOf(RUNTIME_CLASS(CFileOnlySoundProcessor)) != 0);
  }

  TempFiles temps(m_options.tempPattern);
  std::string input = inFile;
  size_t a = 0;
  while (a < count) {
    // The segment runs to the first stage whose successor must start from a
    // complete file.
    size_t b = a;
    // A stage with a render hook reads and writes files, so it forms a segment of its own, even if
    // the hook later declines.
    auto alone = [&](size_t k) { return static_cast<bool>(m_stages[k].render); };
    // The tests on b ask whether its result can be passed on as it is made, those on b + 1 whether
    // that stage can take its input from memory. With four plain stages of which stage 1 is
    // linear-phase, the segments are [0, 1] and [2, 3].
    while (b + 1 < count && !alone(b) && !m_linear[b] && m_keeps[b] && !m_fileOnly[b + 1] &&
           !m_stages[b + 1].readsWholeInput && !alone(b + 1))
      ++b;
    const bool last = b + 1 == count;
    const std::string output = last ? std::string(outFile) : temps.Make();

    // All hooks of the segment are called before any of its stages starts. The first one to fail
    // ends the chain, and the later ones are not called.
    for (size_t k = a; k <= b; ++k) {
      if (!m_stages[k].beforeRun) continue;
      std::string error;
      if (!m_stages[k].beforeRun(k == a ? input.c_str() : nullptr, error)) {
        fail(m_report, static_cast<int>(k), Failure::Processing, "", error);
        return RUN_FAILED;
      }
    }

    End end = End::Completed;
    // This start value sends a stage without a render hook down the same path as one whose hook
    // declines.
    int own = kChainRunProcessor;
    if (alone(a)) {
      // The stage converts its input file by itself, unless it declines.
      RunReport run;
      own = m_stages[a].render(
          input.c_str(), output.c_str(),
          [&](double f) {
            const std::vector<double> now = {m_done[a] + std::min(std::max(f, 0.0), 1.0)};
            return m_progress ? m_progress(overall(a, a, now)) : 0;
          },
          run);
      if (own == RUN_CANCELLED) return RUN_CANCELLED;
      if (own == RUN_FAILED) {
        // A failure to read or write belongs to the files, hence stage -1; others belong to this
        // stage. A hook that fails without naming a kind counts as a processing failure.
        const bool files = run.failure == Failure::Input || run.failure == Failure::Output;
        fail(m_report, files ? -1 : static_cast<int>(a),
             run.failure == Failure::None ? Failure::Processing : run.failure, run.file, run.reason);
        return RUN_FAILED;
      }
      if (own != kChainRunProcessor) {
        // The hook gives no frame counts, so they are read from the files. A file that does not
        // open leaves its count at 0.
        CWaveFile in, out;
        if (in.Open(input.c_str(), CWaveFile::modeWaveRead))
          m_report.stages[a].inputFrames = in.GetTotalFrames64();
        if (out.Open(output.c_str(), CWaveFile::modeWaveRead))
          m_report.stages[a].outputFrames = out.GetTotalFrames64();
        if (m_options.measurePeaks) {
          ChainStageReport& r = m_report.stages[a];
          if (a == 0) MeasureWaveFile(input.c_str(), r.peakIn, r.fullScaleIn);
          MeasureWaveFile(output.c_str(), r.peakOut, r.fullScaleOut);
        }
      }
    }
    if (own != kChainRunProcessor) {
      // Rendered by the stage itself.
    } else if (m_linear[b]) {
      // Pass 1 into a temporary file, reversed; pass 2 over it into the
      // stage's output, reversed back.
      const std::string pass1 = temps.Make();
      end = runSegment(a, b, input, pass1, 0.5);
      if (end == End::Completed) {
        // Pass 2 runs stage b alone, so the stages before it count as done and b as half done. In
        // a chain of three with a = 0 and b = 1, pass 2 starts at (1 + 0.5 + 0) / 3 = 0.5.
        for (size_t k = a; k < b; ++k) m_done[k] = 1.0;
        m_done[b] = 0.5;
        // The second pass meets the frames in reverse order, so its phase shift cancels that of
        // the first. The file can be reopened by name here because runSegment has closed its sink.
        ReverseFileInPlace(pass1.c_str());
        proc(b)->Restart();
        // The second runSegment overwrites this with the length of the temporary file, so the
        // count from the first pass is kept and put back.
        const std::int64_t frames = m_report.stages[b].inputFrames;
        end = runSegment(b, b, pass1, output, 0.5);
        m_report.stages[b].inputFrames = frames;
        if (end == End::Completed) ReverseFileInPlace(output.c_str());
      }
      temps.Remove(pass1);
    } else {
      end = runSegment(a, b, input, output, 1.0);
    }
    if (end == End::Cancelled) return RUN_CANCELLED;
    if (end == End::Failed) return RUN_FAILED;

    if (m_options.measurePeaks && !last) {
      // The next segment reads the file this one wrote, so the values carry over without measuring
      // again.
      m_report.stages[b + 1].peakIn = m_report.stages[b].peakOut;
      m_report.stages[b + 1].fullScaleIn = m_report.stages[b].fullScaleOut;
    }
    for (size_t k = a; k <= b; ++k) {
      m_done[k] = 1.0;
      // The hook must come before End, while the processor can still be asked about its run.
      if (m_stages[k].afterRun) m_stages[k].afterRun(proc(k));
      m_procs[k]->End();
    }
    // The input has been read in full by now. Removing it at once keeps temporary files from
    // piling up in a long chain; the caller's own file is left alone.
    if (input != inFile) temps.Remove(input);
    input = output;
    a = b + 1;
  }
  return RUN_COMPLETED;
}

}  // namespace

// Reads blocks of up to 16384 frames and gathers the maximum and the sum over them. If the file
// cannot be opened, peak and fullScale keep the caller's values, which in a stage report means
// they stay at -1.
bool MeasureWaveFile(const char* path, int& peak, std::int64_t& fullScale) {
  CWaveFile file;
  if (!file.Open(path, CWaveFile::modeWaveRead)) return false;
  const WAVEHEADERSTRUCT h = file.GetHeader(true);
  const int channels = std::max<int>(h.channels, 1);
  // blockAlign is the size of one frame in bytes: 4 bytes per frame make a block of 65536 bytes.
  std::vector<std::uint8_t> block(static_cast<size_t>(16384) * h.blockAlign);
  peak = 0;
  fullScale = 0;
  for (int n; (n = file.Read(block.data(), 16384)) > 0;) {
    peak = std::max(peak, PcmPeak(block.data(), static_cast<size_t>(n), h.blockAlign, channels));
    fullScale += PcmFullScale(block.data(), static_cast<size_t>(n), h.blockAlign, channels);
  }
  return true;
}

// An exception leaves result at RUN_FAILED, and unwinding out of Run removes the temporary files.
// CFileException is caught ahead of its base class CException, so that the file name and the
// output failure are kept.
int RunChain(std::vector<ChainStage>& stages, const char* inFile, const char* outFile,
             const ChainProgress& progress, ChainReport& report, const ChainOptions& options) {
  report = ChainReport{};
  ChainRunner runner(stages, progress, report, options);
  int result = RUN_FAILED;
  try {
    result = runner.Run(inFile, outFile);
  } catch (const CFileException& e) {
    failFrom(report, -1, Failure::Output, e);
  } catch (const CException& e) {
    fail(report, -1, Failure::Processing, "", e.GetErrorMessage().str());
  } catch (const std::exception& e) {
    fail(report, -1, Failure::Processing, "", e.what());
  }
  return result;
}
