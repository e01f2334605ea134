/*
 * Joins two processors running on different threads through a bounded ring of bytes. The sink of
 * the first writes its output into the link and waits when the ring is full; the feed of the
 * second reads from it and waits when it is empty. One mutex guards the ring, and one condition
 * variable wakes both sides. EndOfStream lets the reader finish what is stored, while Close ends
 * both sides at once.
 */
#include "endpoints/ChainEndpoints.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/SoundProcessor.h"

IMPLEMENT_DYNCREATE(CChainLinkFeed, CFeed)
IMPLEMENT_DYNCREATE(CChainLinkSink, CSink)

// ---------------------------------------------------------------------------
// CChainLink

CChainLink::CChainLink(int nBytes) : m_ring(static_cast<size_t>(std::max(nBytes, 4096))) {}

// Write and Read derive the usable capacity from blockAlign, so the format has to be settled
// before frames enter the ring.
void CChainLink::SetHeader(const WAVEHEADERSTRUCT& hdr) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_header = hdr;
}

WAVEHEADERSTRUCT CChainLink::GetHeader() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_header;
}

// Blocks until all the frames are stored, which may take several rounds if they exceed the free
// space. False means the link was closed, possibly after part of the data went in. nFrames must
// not be negative, as it is converted to an unsigned size.
bool CChainLink::Write(const unsigned char* pData, int nFrames) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const size_t frame = m_header.blockAlign;
  if (frame == 0) return !m_closed;
  // Whole frames only, so a reader never sees half of one.
  const size_t capacity = m_ring.size() / frame * frame;
  size_t left = static_cast<size_t>(nFrames) * frame;
  while (left > 0) {
    // Waiting for room for one frame, not for the whole request, lets a request larger than the
    // ring pass through in portions.
    m_changed.wait(lock, [&] { return m_closed || m_used + frame <= capacity; });
    if (m_closed) return false;
    const size_t n = std::min(left, (capacity - m_used) / frame * frame);
    size_t tail = (m_head + m_used) % capacity;
    // Runs at most twice, the second time after wrapping: with capacity 4092, tail 4000 and n 200,
    // it copies 92 bytes to the end and 108 to the start.
    for (size_t done = 0; done < n;) {
      const size_t piece = std::min(n - done, capacity - tail);
      std::memcpy(m_ring.data() + tail, pData, piece);
      pData += piece;
      done += piece;
      tail = (tail + piece) % capacity;
    }
    m_used += n;
    left -= n;
    m_changed.notify_all();
  }
  return true;
}

void CChainLink::EndOfStream() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_ended = true;
  m_changed.notify_all();
}

// Waits for at least one frame, then returns what is there, which may be fewer than asked. It
// returns 0 for an empty request or a zero frame size, after Close, or when the stream has ended
// and the ring is empty.
int CChainLink::Read(unsigned char* pData, int nFrames) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const size_t frame = m_header.blockAlign;
  if (frame == 0 || nFrames <= 0) return 0;
  const size_t capacity = m_ring.size() / frame * frame;
  m_changed.wait(lock, [&] { return m_closed || m_ended || m_used > 0; });
  // Close takes precedence over stored data: what is still in the ring is no longer delivered.
  if (m_closed) return 0;
  const size_t n = std::min(m_used, static_cast<size_t>(nFrames) * frame);
  for (size_t done = 0; done < n;) {
    const size_t piece = std::min(n - done, capacity - m_head);
    std::memcpy(pData + done, m_ring.data() + m_head, piece);
    done += piece;
    m_head = (m_head + piece) % capacity;
  }
  m_used -= n;
  m_changed.notify_all();
  return static_cast<int>(n / frame);
}

void CChainLink::Close() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_closed = true;
  m_changed.notify_all();
}

bool CChainLink::IsClosed() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_closed;
}

// Both conditions are needed: an empty ring may just be waiting for the writer, and an ended
// stream may still hold frames.
bool CChainLink::IsDrained() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_ended && m_used == 0;
}

namespace {

// Without a link the format of a default-constructed header is reported.
void formatOf(const CChainLink* link, void* pFormat) {
  const tWAVEFORMATEX fmt = link != nullptr ? link->GetHeader() : WAVEHEADERSTRUCT();
  std::memcpy(pFormat, &fmt, sizeof fmt);
}

}  // namespace

// ---------------------------------------------------------------------------
// CChainLinkFeed

CChainLinkFeed::CChainLinkFeed() {
  // The processor then asks for the stream position, as it asks a file feed.
  m_bFileOpen = true;
}

// Delegates to the default constructor so that m_bFileOpen is set here too.
CChainLinkFeed::CChainLinkFeed(CChainLink* pLink) : CChainLinkFeed() { m_pLink = pLink; }

int CChainLinkFeed::GetFormat(void* pFormat) {
  formatOf(m_pLink, pFormat);
  return 18;
}

int CChainLinkFeed::InBufferEmpty(void* pEvent) {
  WaitWhileHeld();
  auto* ev = static_cast<SoundProcessorCallbackStruct*>(pEvent);
  CWaveBuffer* in = ev->pInBuffer;
  if (m_pLink == nullptr) {
    ev->bStop = TRUE;
    return 1;
  }
  const int target = std::min(m_nRefillSize, in->GetFreeBufSpace());
  if (target <= 0) return 1;
  const int srcFrame = m_pLink->GetHeader().blockAlign;
  if (srcFrame <= 0) {
    ev->bEndOfData = TRUE;
    return 1;
  }
  const bool widen = m_pLink->GetHeader().bitsPerSample == 8 && in->GetBlockAlign() == 2 * srcFrame;
  m_block.resize(static_cast<size_t>(target) * static_cast<size_t>(srcFrame));

  int appended = 0;
  if (!m_pLink->IsDrained()) {
    const int got = m_pLink->Read(m_block.data(), target);
    // A read of 0 has two causes: a closed link stops the processor, while a stream that ended
    // during the wait goes on to the tail below.
    if (got == 0 && m_pLink->IsClosed()) {
      ev->bStop = TRUE;
      return 1;
    }
    if (got > 0) {
      if (widen) {
        const size_t samples = static_cast<size_t>(got) * static_cast<size_t>(srcFrame);
        m_widened.resize(samples * 2);
        Widen8(m_block.data(), reinterpret_cast<short*>(m_widened.data()), samples);
        in->WriteSamples(m_widened.data(), got);
      } else {
        in->WriteSamples(m_block.data(), got);
      }
      appended = got;
      // Only frames from the link are counted; the silence appended below is not.
      m_nStreamFrames += got;
      m_nDelivered += got;
    }
  }
  // The stream is over: silence for the processor's delay line, then the end,
  // as a wave-file feed gives them.
  if (m_pLink->IsDrained()) {
    // The silence only fills what this call has left. With target 1024, 1000 frames appended and
    // 2000 zeros due, 24 go in now, then 1024, then 952, and that last call reports the end.
    const int z = std::min(m_nTailZeros, target - appended);
    if (z > 0) {
      const size_t bytes = static_cast<size_t>(z) * static_cast<size_t>(in->GetBlockAlign());
      // m_widened serves as scratch space for the zeros; its earlier contents have already been
      // written to the input buffer.
      if (m_widened.size() < bytes) m_widened.resize(bytes);
      std::memset(m_widened.data(), 0, bytes);
      in->WriteSamples(m_widened.data(), z);
      m_nTailZeros -= z;
    }
    if (m_nTailZeros <= 0) ev->bEndOfData = TRUE;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// CChainLinkSink

CChainLinkSink::CChainLinkSink(CChainLink* pLink) : m_pLink(pLink) {}

int CChainLinkSink::GetFormat(void* pFormat) {
  formatOf(m_pLink, pFormat);
  return 18;
}

int CChainLinkSink::SetFormat(void* pFormat) {
  tWAVEFORMATEX fmt;
  std::memcpy(&fmt, pFormat, sizeof fmt);
  if (m_pLink != nullptr) m_pLink->SetHeader(WAVEHEADERSTRUCT(fmt));
  return 1;
}

int CChainLinkSink::OutBufferFull(void* pEvent) {
  WaitWhileHeld();
  auto* ev = static_cast<SoundProcessorCallbackStruct*>(pEvent);
  CWaveBuffer* out = ev->pOutBuffer;
  const int n = out->GetDataInBuffer();
  if (m_nStopped || n <= 0 || m_pLink == nullptr) return 1;
  const int srcFrame = out->GetBlockAlign();
  const WAVEHEADERSTRUCT hdr = m_pLink->GetHeader();
  const bool narrow = hdr.bitsPerSample == 8 && srcFrame == 2 * hdr.blockAlign;
  m_block.resize(static_cast<size_t>(n) * static_cast<size_t>(srcFrame));
  const int got = out->ReadSamples(m_block.data(), n);

  // Frames past the limit are counted as taken: the processor drains normally.
  int keep = got;
  // With a limit of 1000, 900 frames seen and 200 read, 100 are kept; on the next call the
  // difference is negative and clamps to 0. A negative m_nLimit means no limit.
  if (m_nLimit >= 0) keep = static_cast<int>(std::clamp<std::int64_t>(m_nLimit - m_nSeen, 0, got));
  m_nSeen += got;

  const int channels = std::max<int>(hdr.channels, 1);
  const size_t samples = static_cast<size_t>(keep) * static_cast<size_t>(channels);
  const unsigned char* data = m_block.data();
  // Peak and full-scale count cover the kept frames only, and are taken before narrowing, at the
  // processor's own resolution.
  m_nPeak = std::max<int>(m_nPeak, PcmPeak(data, static_cast<size_t>(keep), srcFrame, channels));
  m_nFullScale += PcmFullScale(data, static_cast<size_t>(keep), srcFrame, channels);

  if (narrow && keep > 0) {
    m_narrowed.resize(samples);
    Narrow16(reinterpret_cast<const short*>(data), m_narrowed.data(), samples);
    data = m_narrowed.data();
  }
  // This call can block until the reader makes room. A failure means the link was closed, so the
  // sink marks itself stopped and asks the processor to stop.
  if (keep > 0 && !m_pLink->Write(data, keep)) {
    m_nStopped = 1;
    ev->bStop = TRUE;
  } else {
    m_nWritten += keep;
  }
  // Releases everything read, including frames past the limit; otherwise they would come back on
  // the next call.
  out->ReleaseFromFront(got);
  return 1;
}

// Without this signal a reader waiting on an empty ring would not wake until the link was closed.
int CChainLinkSink::OnProcessorEnd(void*) {
  if (m_pLink != nullptr) m_pLink->EndOfStream();
  return 1;
}
