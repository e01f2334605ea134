// Fixtures of the processor-runtime tests: sample patterns, small mock
// processors and bounded waits; wave files come from support/WaveFixture.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/FeedSink.h"
#include "framework/SoundProcessor.h"
#include "platform/wavefile/WaveHeader.h"
#include "storage/WaveBuffer.h"
#include "support/WaveFixture.h"

namespace fwtest {

// A distinct, non-periodic 16-bit value for every sample of a stream.
inline short PatternSample(int frame, int channel) {
  return static_cast<short>(((frame * 37 + channel * 11111) % 60001) - 30000);
}

inline std::vector<short> Pattern(int frames, int channels) {
  std::vector<short> v(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) v[static_cast<size_t>(i * channels + c)] = PatternSample(i, c);
  return v;
}

using testsupport::Format;
using testsupport::ReadWave;
using testsupport::WaveContent;
using testsupport::WriteWave16;
using testsupport::WriteWaveBytes;

// Polls a condition until it holds or the time is up (a hung run fails the
// test instead of hanging it).
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Posts the start message and waits for the run to finish.
inline bool RunToEnd(CSoundProcessor* p, int timeoutMs = 20000) {
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  return WaitFor([p] { return p->m_bFinished.load() != 0; }, timeoutMs);
}

// Ends a processor and waits until its object is gone (the counter is
// bumped by a mock's destructor).
inline bool KillAndWaitGone(CSoundProcessor* p, const std::atomic<int>& destroyed, int before) {
  p->KillProcessor(true);
  return WaitFor([&] { return destroyed.load() > before; });
}

// A feed that makes a fixed number of 16-bit pattern frames, as much as the
// refill size and the free space allow per call, and reports end of data
// after the last; its "file position" is the count made so far.
class CGeneratorFeed : public CFeed {
 public:
  CGeneratorFeed(const tWAVEFORMATEX& fmt, int total) : m_fmt(fmt), m_nTotal(total) { m_bFileOpen = true; }
  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  int GetFormat(void* p) override {
    std::memcpy(p, &m_fmt, sizeof m_fmt);
    return 18;
  }
  int InBufferEmpty(void* pEvent) override {
    CFeed::InBufferEmpty(pEvent);  // the hold wait
    auto* ev = static_cast<SoundProcessorCallbackStruct*>(pEvent);
    m_nCalls++;
    const int channels = m_fmt.nChannels;
    int n = std::min(m_nRefillSize, ev->pInBuffer->GetFreeBufSpace());
    n = std::min(n, m_nTotal - m_nMade.load());
    std::vector<short> block(static_cast<size_t>(n > 0 ? n : 0) * static_cast<size_t>(channels));
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c)
        block[static_cast<size_t>(i * channels + c)] = PatternSample(m_nMade + i, c);
    if (n > 0) m_nMade += ev->pInBuffer->WriteSamples(block.data(), n);
    if (m_nMade == m_nTotal) ev->bEndOfData = TRUE;
    return 1;
  }
  std::int64_t GetFeedFilePosition() override { return m_nMade; }

  tWAVEFORMATEX m_fmt;
  int m_nTotal;
  std::atomic<int> m_nMade{0};
  std::atomic<int> m_nCalls{0};
};

// Moves every frame the sink's buffer holds to the end of `out` (host side).
template <class Sink>
int PullFromSink(Sink& sink, std::vector<unsigned char>& out) {
  CWaveBuffer& b = sink.m_Buffer;
  b.Lock();
  b.SetCurPos(0);
  const int n = b.GetDataInBuffer();
  const int align = b.GetBlockAlign();
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(n) * static_cast<size_t>(align));
  const int got = b.ReadSamples(out.data() + at, n);
  b.ReleaseFromFront(got);
  out.resize(at + static_cast<size_t>(got) * static_cast<size_t>(align));
  b.Unlock();
  return got;
}

}  // namespace fwtest
