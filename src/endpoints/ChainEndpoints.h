// The in-memory join between two processors of a chain: the upstream
// processor's CChainLinkSink writes its output into a CChainLink, and the
// downstream processor's CChainLinkFeed reads it from there as its input.
// Unlike the host-driven buffer feed and sink, both ends block (no naps) on
// the link's condition variable, and they do what the wave-file feed and sink
// do for a length-keeping processor: tail zeros after the stream's end, and a
// cut of the output at the input's length.
//
// Threads: the sink runs on the upstream worker, the feed on the downstream
// worker; Close, the counters and Peak may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/FeedSink.h"
#include "platform/wavefile/WaveHeader.h"

// A bounded ring of frames in one format (the upstream's real output format).
class CChainLink {
 public:
  // nBytes of ring; allocated once here.
  explicit CChainLink(int nBytes);
  CChainLink(const CChainLink&) = delete;
  CChainLink& operator=(const CChainLink&) = delete;

  // The frames' format; set by the sink when the upstream connects, before
  // the downstream connects to the feed.
  void SetHeader(const WAVEHEADERSTRUCT& hdr);
  WAVEHEADERSTRUCT GetHeader() const;

  // Writer: appends every frame, waiting for room; false once closed (the
  // frames are then dropped).
  bool Write(const unsigned char* pData, int nFrames);
  // Writer: no more frames will come.
  void EndOfStream();
  // Reader: waits until at least one frame is there, the stream has ended
  // or the link is closed; takes up to nFrames. Returns the frames taken, 0
  // at the end of the stream or once closed.
  int Read(unsigned char* pData, int nFrames);
  // Ends the join from either side or from the host: every wait returns,
  // writes are refused, reads end. Any thread.
  void Close();
  bool IsClosed() const;
  // The writer's end has been reached and every frame read.
  bool IsDrained() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<unsigned char> m_ring;
  size_t m_head = 0;  // first byte of data
  size_t m_used = 0;  // bytes of data
  WAVEHEADERSTRUCT m_header;
  bool m_ended = false;
  bool m_closed = false;
};

class CChainLinkFeed : public CFeed {
  DECLARE_DYNCREATE(CChainLinkFeed)

 public:
  CChainLinkFeed();
  explicit CChainLinkFeed(CChainLink* pLink);
  void SetLink(CChainLink* pLink) { m_pLink = pLink; }

  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  int GetFormat(void* pFormat) override;
  // Worker thread: appends what the link holds (at most the refill size),
  // waiting for the upstream when it holds nothing; after the stream's end,
  // the tail zeros, then end of data. 8-bit frames are widened to 16 bits
  // when the processor works in 16. A closed link stops the processor.
  int InBufferEmpty(void* pEvent) override;
  // The stream's frames delivered so far, as a wave-file feed reports its
  // file position (the processor's block positions rely on it).
  std::int64_t GetFeedFilePosition() override { return m_nStreamFrames; }

  // Silence appended after the stream's last frame.
  void SetTailZeros(int n) { m_nTailZeros = n; }
  // Frames of the stream delivered (tail zeros not counted); any thread.
  std::int64_t GetFramesDelivered() const { return m_nStreamFrames; }

 private:
  CChainLink* m_pLink = nullptr;
  int m_nTailZeros = 0;
  std::atomic<std::int64_t> m_nStreamFrames{0};
  std::vector<unsigned char> m_block;
  std::vector<unsigned char> m_widened;
};

class CChainLinkSink : public CSink {
  DECLARE_DYNCREATE(CChainLinkSink)

 public:
  CChainLinkSink() = default;
  explicit CChainLinkSink(CChainLink* pLink);
  void SetLink(CChainLink* pLink) { m_pLink = pLink; }

  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  int GetFormat(void* pFormat) override;
  // The processor's real output format becomes the link's.
  int SetFormat(void* pFormat) override;
  // Worker thread: moves the whole output buffer into the link, waiting for
  // room; 16-bit frames are narrowed when the real format is 8-bit. Frames
  // past the limit are taken and dropped. A closed link stops the processor.
  int OutBufferFull(void* pEvent) override;
  // The end handler for the upstream processor: its run is over, so the
  // stream ends (worker thread). Use with CSoundProcessor::SetEndHandler.
  int OnProcessorEnd(void* pEvent);

  // Frames after which output is dropped (-1: none), as a wave-file sink's
  // write-to-block for a length-keeping processor.
  void SetLimit(std::int64_t nFrames) { m_nLimit = nFrames; }
  // Frames passed on to the link; any thread.
  std::int64_t GetFramesWritten() const { return m_nWritten; }
  // Largest magnitude of the frames passed on, on the 16-bit scale; any thread.
  int GetPeak() const { return m_nPeak; }
  // Samples at full scale among them (PcmFullScale); any thread.
  std::int64_t GetFullScale() const { return m_nFullScale; }

 private:
  CChainLink* m_pLink = nullptr;
  std::int64_t m_nLimit = -1;
  std::int64_t m_nSeen = 0;
  std::atomic<std::int64_t> m_nWritten{0};
  std::atomic<int> m_nPeak{0};
  std::atomic<std::int64_t> m_nFullScale{0};
  std::vector<unsigned char> m_block;
  std::vector<unsigned char> m_narrowed;
};
