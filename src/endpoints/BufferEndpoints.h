// In-memory endpoints: CWaveBufferFeed, which the host fills from its own
// thread while a processor pulls from it, and CWaveBufferSink, which the
// processor fills while the host drains it. Lock order: the endpoint's own
// buffer first, then the processor's buffer.
#pragma once

#include <atomic>
#include <vector>

#include "framework/FeedSink.h"
#include "storage/WaveBuffer.h"

class CWaveBufferFeed : public CFeed {
  DECLARE_DYNCREATE(CWaveBufferFeed)

 public:
  // The host sets m_Buffer's header before connecting, then writes frames
  // with m_Buffer.WriteSamples from any thread.
  CWaveBufferFeed();

  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  int GetFormat(void* pFormat) override;
  // Worker thread. Waits (1 ms naps) for the host's frames until it has
  // delivered min(refill size, free input space), the stop flag is set or
  // the processor breaks. Reports end of data only once m_nEndOfStream is
  // set and every frame has been delivered. 8-bit frames are widened to 16
  // bits when the processor works in 16 bits.
  int InBufferEmpty(void* pEvent) override;

  CWaveBuffer m_Buffer;
  std::atomic<int> m_nStop{0};  // ends the waiting at once
  // Host-set after its last frames: the stream ends when the buffer is
  // empty, so the processor finishes its last block and drains its output.
  std::atomic<int> m_nEndOfStream{0};

 private:
  std::vector<unsigned char> m_block;
  std::vector<unsigned char> m_widened;
};

class CWaveBufferSink : public CSink {
  DECLARE_DYNCREATE(CWaveBufferSink)

 public:
  // The host reads frames with m_Buffer.SetCurPos(0), ReadSamples and
  // ReleaseFromFront, holding m_Buffer.Lock() across the three.
  CWaveBufferSink();

  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  int GetFormat(void* pFormat) override;
  // Worker thread. Moves as many frames as fit from the processor's output
  // buffer to the end of m_Buffer; 16-bit frames are narrowed when the real
  // output format is 8-bit.
  int OutBufferFull(void* pEvent) override;
  // The processor's real output format becomes the buffer's header.
  int SetFormat(void* pFormat) override;

  CWaveBuffer m_Buffer;

 private:
  std::vector<unsigned char> m_block;
  std::vector<unsigned char> m_narrowed;
};
