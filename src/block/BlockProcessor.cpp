#include "block/BlockProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "block/Fiber.h"
#include "framework/FeedSink.h"
#include "framework/SoundProcessor.h"
#include "runner/SpecialProcessors.h"
#include "platform/core/Sync.h"

namespace {

// The processor's loop and everything it calls run on this stack; the
// sanitizers' frames need room too.
constexpr std::size_t kFiberStack = 8u << 20;
// Silence pushed while measuring the latency, after the first output frame:
// several periods of the processors' largest internal blocks.
constexpr int kProbeSteady = 131072;
// A processor that has given nothing after this much input is taken as one
// that never will.
constexpr int kProbeLimit = 1 << 21;

}  // namespace

// A ring of interleaved 16-bit frames, sized once.
class CFrameRing {
 public:
  void Allocate(int frames, int channels) {
    m_nChannels = channels;
    m_nCapacity = frames;
    m_data.assign(static_cast<size_t>(frames) * channels, 0);
    m_nHead = m_nSize = 0;
  }
  int Size() const { return m_nSize; }
  int Room() const { return m_nCapacity - m_nSize; }
  void Clear() { m_nHead = m_nSize = 0; }
  // The free span at the tail (up to the wrap), to be filled and committed.
  std::int16_t* TailSpan(int& frames) {
    const int tail = (m_nHead + m_nSize) % std::max(m_nCapacity, 1);
    frames = std::min(Room(), m_nCapacity - tail);
    return m_data.data() + static_cast<size_t>(tail) * m_nChannels;
  }
  void Commit(int frames) { m_nSize += frames; }
  // The filled span at the head (up to the wrap), to be read and released.
  const std::int16_t* HeadSpan(int& frames) const {
    frames = std::min(m_nSize, m_nCapacity - m_nHead);
    return m_data.data() + static_cast<size_t>(m_nHead) * m_nChannels;
  }
  void Release(int frames) {
    m_nHead = (m_nHead + frames) % std::max(m_nCapacity, 1);
    m_nSize -= frames;
  }
  // Writes up to frames (null: silence); returns the frames written.
  int Write(const std::int16_t* p, int frames) {
    int done = 0;
    while (done < frames) {
      int span = 0;
      std::int16_t* dst = TailSpan(span);
      span = std::min(span, frames - done);
      if (span <= 0) break;
      const size_t n = static_cast<size_t>(span) * m_nChannels;
      if (p != nullptr)
        std::memcpy(dst, p + static_cast<size_t>(done) * m_nChannels, n * sizeof(std::int16_t));
      else
        std::memset(dst, 0, n * sizeof(std::int16_t));
      Commit(span);
      done += span;
    }
    return done;
  }
  // Reads up to frames (null: discards); returns the frames read.
  int Read(std::int16_t* p, int frames) {
    int done = 0;
    while (done < frames) {
      int span = 0;
      const std::int16_t* src = HeadSpan(span);
      span = std::min(span, frames - done);
      if (span <= 0) break;
      if (p != nullptr)
        std::memcpy(p + static_cast<size_t>(done) * m_nChannels, src,
                    static_cast<size_t>(span) * m_nChannels * sizeof(std::int16_t));
      Release(span);
      done += span;
    }
    return done;
  }

 private:
  std::vector<std::int16_t> m_data;
  int m_nChannels = 1;
  int m_nCapacity = 0;
  int m_nHead = 0;
  int m_nSize = 0;
};

namespace {

std::int16_t toSample(float x) {
  const float v = std::nearbyint(x * 32768.0f);
  return static_cast<std::int16_t>(v >= 32767.0f ? 32767.0f : v <= -32768.0f ? -32768.0f : v == v ? v : 0.0f);
}

}  // namespace

// ---------------------------------------------------------------------------
// One run

class CBlockProcessor::Run {
 public:
  // The feed of one input: what the caller's blocks put in its ring. With
  // nothing left it hands the processor's output over and suspends the run
  // until the next block.
  class Feed : public CFeed {
   public:
    Feed(Run& run, CFrameRing& ring) : m_run(run), m_ring(ring) {}
    int GetFormatType() override { return 1; }
    int GetFormatSize() override { return 18; }
    int GetFormat(void* pFormat) override {
      std::memcpy(pFormat, &m_run.m_format, sizeof(tWAVEFORMATEX));
      return 18;
    }
    int InBufferEmpty(void* pEvent) override {
      auto& ev = *static_cast<SoundProcessorCallbackStruct*>(pEvent);
      for (;;) {
        if (m_run.m_bEnding) {
          ev.bEndOfData = TRUE;
          return 0;
        }
        const int room = ev.pInBuffer->GetFreeBufSpace();
        if (room <= 0) return 0;
        if (m_ring.Size() > 0) {
          int left = std::min(room, m_ring.Size());
          while (left > 0) {
            int span = 0;
            const std::int16_t* src = m_ring.HeadSpan(span);
            span = std::min(span, left);
            const int put = ev.pInBuffer->WriteSamples(src, span);
            m_ring.Release(put);
            left -= put;
            if (put < span) break;
          }
          return 0;
        }
        m_run.HandOver(ev.pOutBuffer);
        m_run.m_pFiber->Yield();
      }
    }

   private:
    Run& m_run;
    CFrameRing& m_ring;
  };

  // Takes the processor's output into the output ring; when the ring is
  // full, waits for the caller to take some (suspends the run).
  class Sink : public CSink {
   public:
    explicit Sink(Run& run) : m_run(run) {}
    int GetFormatType() override { return 1; }
    int GetFormatSize() override { return 18; }
    int OutBufferFull(void* pEvent) override {
      auto& ev = *static_cast<SoundProcessorCallbackStruct*>(pEvent);
      while (!m_run.HandOver(ev.pOutBuffer) && !m_run.m_bEnding) m_run.m_pFiber->Yield();
      return 0;
    }

   private:
    Run& m_run;
  };

  Run(CRuntimeClass* pClass, unsigned rate, int channels)
      : m_feed(*this, m_in), m_feed2(*this, m_in2), m_sink(*this) {
    m_pProcessor.reset(static_cast<CSoundProcessor*>(pClass->CreateObject()));
    m_format.wFormatTag = 1;
    m_format.nChannels = static_cast<WORD>(channels);
    m_format.nSamplesPerSec = rate;
    m_format.wBitsPerSample = 16;
    m_format.nBlockAlign = static_cast<WORD>(2 * channels);
    m_format.nAvgBytesPerSec = rate * m_format.nBlockAlign;
    m_nChannels = channels;
  }

  ~Run() {
    End();
    // A fiber that did not finish keeps its frames: its processor and stack
    // are left rather than freed under it.
    if (m_pFiber && !m_pFiber->Finished()) {
      (void)m_pFiber.release();
      (void)m_pProcessor.release();
    }
  }

  // Sets the processor up and runs it to its first wait for input. Rings
  // for blocks of maxBlock frames and a latency of up to `latency`.
  bool Start(const CSoundProcessorParams& record, int maxBlock, int latency, std::string& error,
             const Configure& configure) {
    CUnsharedSections unshared;
    CSoundProcessor& p = *m_pProcessor;
    m_bTwoInputs = p.IsKindOf(RUNTIME_CLASS(CDoubleFeedSoundProcessor));
    // As RunProcessor does: the record first, then the format.
    m_pRecord.reset(p.CreateParameters());
    m_pPending.reset(p.CreateParameters());
    *m_pRecord = record;
    *m_pPending = record;
    p.ParametersChanged(m_pRecord.get());
    if (!m_feed.Connect(&p)) {
      error = std::string(p.GetToolName().GetString()) + " cannot take " + std::to_string(m_format.nChannels) +
              (m_format.nChannels == 1 ? " channel" : " channels") + " at " +
              std::to_string(m_format.nSamplesPerSec) + " Hz";
      return false;
    }
    if (m_bTwoInputs) {
      auto& two = static_cast<CDoubleFeedSoundProcessor&>(p);
      two.m_nSecondFeed = 1;
      m_feed2.Connect(&p);
      two.m_nSecondFeed = 0;
    }
    m_sink.Connect(&p);
    if (configure) configure(p);
    const int inFrames = p.m_InBuffer.GetFreeBufSpace() + p.m_InBuffer.GetDataInBuffer();
    const int outFrames = p.m_OutBuffer.GetFreeBufSpace() + p.m_OutBuffer.GetDataInBuffer();
    m_in.Allocate(2 * maxBlock + inFrames, m_nChannels);
    m_in2.Allocate(m_bTwoInputs ? 2 * maxBlock + inFrames : 0, m_nChannels);
    m_out.Allocate(latency + 2 * maxBlock + outFrames + 65536, m_nChannels);
    m_pFiber = std::make_unique<CFiber>(&Run::Main, this, kFiberStack);
    m_pFiber->Resume();
    if (m_pFiber->Finished() || p.m_bFailed) {
      error = std::string(p.GetToolName().GetString()) + " could not start its run";
      return false;
    }
    return true;
  }

  // Moves what the processor has written into the output ring (the first
  // frames of a debt of late frames are dropped); true when all of it fit.
  bool HandOver(CWaveBuffer* pOut) {
    for (;;) {
      pOut->SetCurPos(0);
      const int waiting = pOut->GetDataInBuffer();
      if (waiting <= 0) break;
      if (m_nDebt > 0) {
        const int drop = static_cast<int>(std::min<std::int64_t>(m_nDebt, waiting));
        pOut->ReleaseFromFront(drop);
        m_nDebt -= drop;
        m_nProduced += drop;
        continue;
      }
      if (m_bEnding) {
        pOut->ReleaseFromFront(waiting);
        break;
      }
      int span = 0;
      std::int16_t* dst = m_out.TailSpan(span);
      span = std::min(span, waiting);
      if (span <= 0) break;
      const int got = pOut->ReadSamples(dst, span);
      pOut->ReleaseFromFront(got);
      m_out.Commit(got);
      m_nProduced += got;
      if (got <= 0) break;
    }
    pOut->SetCurPos(pOut->GetDataInBuffer());
    return pOut->GetDataInBuffer() == 0;
  }

  // One block through the processor: input into the rings, the run resumed
  // until it waits again, then `frames` of output (silence for frames not
  // ready, which are owed and dropped when they come).
  void Step(const std::int16_t* in, const std::int16_t* side, std::int16_t* out, int frames) {
    CUnsharedSections unshared;
    if (m_bPending) {
      m_bPending = false;
      *m_pRecord = *m_pPending;
      m_pProcessor->ParametersChanged(m_pRecord.get());
    }
    m_in.Write(in, frames);
    if (m_bTwoInputs) m_in2.Write(side, frames);
    if (!m_pFiber->Finished()) m_pFiber->Resume();
    if (out == nullptr) return;
    const int got = m_out.Read(out, frames);
    if (got < frames) {
      std::memset(out + static_cast<size_t>(got) * m_nChannels, 0,
                  static_cast<size_t>(frames - got) * m_nChannels * sizeof(std::int16_t));
      if (!m_pFiber->Finished()) {
        m_nDebt += frames - got;
        m_nUnderruns += frames - got;
      }
    }
  }

  // Ends the run: the feed reports the end of the input, the sink drops
  // what comes, and the processor's loop is resumed until it returns.
  void End() {
    if (!m_pFiber || m_pFiber->Finished()) return;
    CUnsharedSections unshared;
    m_bEnding = true;
    m_pProcessor->BreakProcessing();
    for (int i = 0; i < 1000 && !m_pFiber->Finished(); ++i) m_pFiber->Resume();
  }

  static void Main(void* self) {
    auto* run = static_cast<Run*>(self);
    run->m_pProcessor->OnStartProcessing(0, 0);
  }

  std::unique_ptr<CSoundProcessor> m_pProcessor;
  std::unique_ptr<CSoundProcessorParams> m_pRecord;   // the processor's current record
  std::unique_ptr<CSoundProcessorParams> m_pPending;  // the next one, taken at the next block
  bool m_bPending = false;
  tWAVEFORMATEX m_format{};
  int m_nChannels = 1;
  bool m_bTwoInputs = false;
  bool m_bEnding = false;
  CFrameRing m_in, m_in2, m_out;
  Feed m_feed, m_feed2;
  Sink m_sink;
  std::unique_ptr<CFiber> m_pFiber;
  std::int64_t m_nProduced = 0;  // output frames the processor gave
  std::int64_t m_nDebt = 0;
  std::int64_t m_nUnderruns = 0;

  // What the caller's side adds: the latency, the bypass's dry line and ramp,
  // and the sample conversions.
  int m_nLatency = 0;
  int m_nMaxBlock = 0;
  CFrameRing m_dry;
  std::vector<std::int16_t> m_inScratch, m_sideScratch, m_outScratch, m_dryScratch;
  float m_fWet = 1.0f;  // 1 the processor's output, 0 the dry line
  float m_fWetStep = 0.01f;
  bool m_bBypass = false;
};

// ---------------------------------------------------------------------------

namespace {

// The most frames the output lags the input, measured on silence fed one
// frame at a time from the start of a run (the output counts of the
// processors do not depend on the samples). -1 when it gives nothing.
int probeLatency(CBlockProcessor::Run& run) {
  std::int64_t lag = 0;
  std::int64_t firstOut = -1;
  for (std::int64_t t = 1; t <= kProbeLimit; ++t) {
    run.Step(nullptr, nullptr, nullptr, 1);
    lag = std::max(lag, t - run.m_nProduced);
    run.m_out.Clear();
    if (firstOut < 0 && run.m_nProduced > 0) firstOut = t;
    if (firstOut >= 0 && t >= firstOut + kProbeSteady) return static_cast<int>(lag);
    if (run.m_pFiber->Finished()) break;
  }
  return -1;
}

std::unique_ptr<CBlockProcessor::Run> startRun(CRuntimeClass* pClass, unsigned rate, int channels,
                                               int maxBlock, int latency, const CSoundProcessorParams& record,
                                               std::string& error, const CBlockProcessor::Configure& configure) {
  if (pClass == nullptr || !pClass->IsDerivedFrom(RUNTIME_CLASS(CSoundProcessor)) ||
      pClass->m_pfnCreateObject == nullptr) {
    error = "not a processor class";
    return nullptr;
  }
  if (channels < 1 || channels > 2 || rate == 0 || maxBlock < 1) {
    error = "a stream needs 1 or 2 channels, a rate and a block size";
    return nullptr;
  }
  auto run = std::make_unique<CBlockProcessor::Run>(pClass, rate, channels);
  if (!run->Start(record, maxBlock, latency, error, configure)) return nullptr;
  return run;
}

}  // namespace

int CBlockProcessor::MeasureLatency(CRuntimeClass* pClass, unsigned rate, int channels,
                                    const CSoundProcessorParams& record, std::string& error,
                                    const Configure& configure) {
  auto probe = startRun(pClass, rate, channels, 1, 0, record, error, configure);
  if (!probe) return -1;
  const int latency = probeLatency(*probe);
  if (latency < 0) error = "the processor gave no output";
  return latency;
}

CBlockProcessor::CBlockProcessor(CRuntimeClass* pClass) : m_pClass(pClass) {}

CBlockProcessor::~CBlockProcessor() = default;

bool CBlockProcessor::Activate(unsigned rate, int channels, int maxBlock, const CSoundProcessorParams& record,
                               std::string& error, const Configure& configure) {
  Deactivate();
  // The latency is measured on a run of its own, so the run that is kept
  // starts from the processor's initial state, as a rendered file does.
  const int latency = MeasureLatency(m_pClass, rate, channels, record, error, configure);
  if (latency < 0) return false;
  auto run = startRun(m_pClass, rate, channels, maxBlock, latency, record, error, configure);
  if (!run) return false;
  run->m_nLatency = latency;
  run->m_nMaxBlock = maxBlock;
  run->m_out.Write(nullptr, latency);
  run->m_dry.Allocate(latency + maxBlock, channels);
  run->m_dry.Write(nullptr, latency);
  const size_t samples = static_cast<size_t>(maxBlock) * channels;
  run->m_inScratch.assign(samples, 0);
  run->m_sideScratch.assign(samples, 0);
  run->m_outScratch.assign(samples, 0);
  run->m_dryScratch.assign(samples, 0);
  run->m_fWetStep = 1.0f / std::max(1.0f, static_cast<float>(rate) / 100.0f);
  m_pRun = std::move(run);
  return true;
}

void CBlockProcessor::Deactivate() { m_pRun.reset(); }

bool CBlockProcessor::IsActive() const { return m_pRun != nullptr; }

int CBlockProcessor::GetLatency() const { return m_pRun ? m_pRun->m_nLatency : 0; }

int CBlockProcessor::GetChannels() const { return m_pRun ? m_pRun->m_nChannels : 0; }

bool CBlockProcessor::HasSideInput() const {
  return m_pClass != nullptr && m_pClass->IsDerivedFrom(RUNTIME_CLASS(CDoubleFeedSoundProcessor));
}

bool CBlockProcessor::Failed() const { return m_pRun && m_pRun->m_pProcessor->m_bFailed; }

std::int64_t CBlockProcessor::GetUnderruns() const { return m_pRun ? m_pRun->m_nUnderruns : 0; }

CSoundProcessor* CBlockProcessor::Processor() { return m_pRun ? m_pRun->m_pProcessor.get() : nullptr; }

bool CBlockProcessor::SetParameters(const CSoundProcessorParams& record) {
  if (!m_pRun) return false;
  CUnsharedSections unshared;
  if (!m_pRun->m_pProcessor->CanChangeParameters(const_cast<CSoundProcessorParams*>(&record))) return false;
  *m_pRun->m_pPending = record;
  m_pRun->m_bPending = true;
  return true;
}

void CBlockProcessor::SetBypass(bool on) {
  if (m_pRun) m_pRun->m_bBypass = on;
}

void CBlockProcessor::ProcessChunk(const std::int16_t* in, const std::int16_t* side, std::int16_t* out,
                                   int frames) {
  Run& r = *m_pRun;
  const int ch = r.m_nChannels;
  // The dry line delays the input by the latency, for the bypass.
  r.m_dry.Write(in, frames);
  r.Step(in, side, out, frames);
  const float target = r.m_bBypass ? 0.0f : 1.0f;
  if (r.m_fWet == 1.0f && target == 1.0f) {
    r.m_dry.Read(nullptr, frames);
    return;
  }
  r.m_dry.Read(r.m_dryScratch.data(), frames);
  for (int i = 0; i < frames; ++i) {
    if (r.m_fWet < target)
      r.m_fWet = std::min(target, r.m_fWet + r.m_fWetStep);
    else if (r.m_fWet > target)
      r.m_fWet = std::max(target, r.m_fWet - r.m_fWetStep);
    const float g = r.m_fWet;
    for (int c = 0; c < ch; ++c) {
      const size_t k = static_cast<size_t>(i) * ch + c;
      out[k] = static_cast<std::int16_t>(std::lrint(g * out[k] + (1.0f - g) * r.m_dryScratch[k]));
    }
  }
}

void CBlockProcessor::Process(const std::int16_t* in, std::int16_t* out, int frames, const std::int16_t* side) {
  if (!m_pRun) {
    if (in != out) std::memset(out, 0, static_cast<size_t>(std::max(frames, 0)) * 2 * sizeof(std::int16_t));
    return;
  }
  Run& r = *m_pRun;
  const int ch = r.m_nChannels;
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, r.m_nMaxBlock);
    const size_t at = static_cast<size_t>(done) * ch;
    // A copy of the input: out may be the same buffer.
    std::memcpy(r.m_inScratch.data(), in + at, static_cast<size_t>(n) * ch * sizeof(std::int16_t));
    ProcessChunk(r.m_inScratch.data(), side ? side + at : nullptr, out + at, n);
    done += n;
  }
}

void CBlockProcessor::Process(const float* const* in, float* const* out, int frames, const float* const* side) {
  if (!m_pRun) return;
  Run& r = *m_pRun;
  const int ch = r.m_nChannels;
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, r.m_nMaxBlock);
    for (int c = 0; c < ch; ++c)
      for (int i = 0; i < n; ++i) {
        r.m_inScratch[static_cast<size_t>(i) * ch + c] = toSample(in[c][done + i]);
        r.m_sideScratch[static_cast<size_t>(i) * ch + c] = side ? toSample(side[c][done + i]) : 0;
      }
    ProcessChunk(r.m_inScratch.data(), r.m_sideScratch.data(), r.m_outScratch.data(), n);
    for (int c = 0; c < ch; ++c)
      for (int i = 0; i < n; ++i)
        out[c][done + i] = static_cast<float>(r.m_outScratch[static_cast<size_t>(i) * ch + c]) / 32768.0f;
    done += n;
  }
}
