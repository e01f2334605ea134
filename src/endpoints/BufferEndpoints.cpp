/*
 * Connects a processor to memory buffers that a host fills or drains on another thread. The feed
 * copies frames from the front of its buffer into the processor's input and naps while the host
 * has supplied none; the sink appends the processor's output to its own buffer and leaves behind
 * what does not fit. Both convert between 8 and 16 bits when the frame sizes call for it.
 */
#include "endpoints/BufferEndpoints.h"

#include <algorithm>
#include <cstring>

#include "framework/SoundProcessor.h"
#include "platform/wavefile/WaveHeader.h"

IMPLEMENT_DYNCREATE(CWaveBufferFeed, CFeed)
IMPLEMENT_DYNCREATE(CWaveBufferSink, CSink)

namespace {
// Copies bytes because the target is untyped; it must have room for a whole tWAVEFORMATEX.
void writeFormat(const CWaveBuffer& buffer, void* pFormat) {
  const tWAVEFORMATEX fmt = buffer.GetHeader();
  std::memcpy(pFormat, &fmt, sizeof fmt);
}
}  // namespace

CWaveBufferFeed::CWaveBufferFeed() : m_Buffer(65536, RUNTIME_CLASS(CCyclicBuffer)) {}

int CWaveBufferFeed::GetFormat(void* pFormat) {
  writeFormat(m_Buffer, pFormat);
  return 18;
}

int CWaveBufferFeed::InBufferEmpty(void* pEvent) {
  WaitWhileHeld();
  auto* ev = static_cast<SoundProcessorCallbackStruct*>(pEvent);
  CWaveBuffer* in = ev->pInBuffer;
  const int target = std::min(m_nRefillSize, in->GetFreeBufSpace());
  if (target <= 0) return 1;

  const int srcFrame = m_Buffer.GetBlockAlign();
  // An 8-bit stereo frame has 2 bytes and its 16-bit counterpart 4, so the doubled frame size
  // shows that the processor works in 16 bits.
  const bool widen = m_Buffer.GetHeader().bitsPerSample == 8 && in->GetBlockAlign() == 2 * srcFrame;
  if (srcFrame <= 0) return 1;
  m_block.resize(static_cast<size_t>(target) * static_cast<size_t>(srcFrame));
  if (widen) m_widened.resize(m_block.size() * 2);

  int delivered = 0;
  m_Buffer.Lock();
  while (delivered < target && !m_nStop) {
    const int k = std::min(m_Buffer.GetDataInBuffer(), target - delivered);
    if (k > 0) {
      m_Buffer.SetCurPos(0);
      const int got = m_Buffer.ReadSamples(m_block.data(), k);
      // Frames are released only after they have been copied out, and the lock is held across
      // position, read and release, so the host cannot shift the buffer in between.
      m_Buffer.ReleaseFromFront(got);
      if (widen) {
        const size_t samples = static_cast<size_t>(got) * static_cast<size_t>(srcFrame);
        Widen8(m_block.data(), reinterpret_cast<short*>(m_widened.data()), samples);
        in->WriteSamples(m_widened.data(), got);
      } else {
        in->WriteSamples(m_block.data(), got);
      }
      delivered += got;
    }
    // The flag is read before the buffer is found empty, so frames the host
    // wrote before setting it are never left behind.
    if (m_nEndOfStream.load() && m_Buffer.GetDataInBuffer() == 0) {
      ev->bEndOfData = TRUE;
      break;
    }
    // Let the host add frames between rounds.
    m_Buffer.Unlock();
    // Tested while the lock is released, so this return needs no Unlock.
    if (ev->pProcessor->m_bBreak) return 1;
    // Naps only after an empty round, and without the lock, so that the host can write meanwhile.
    if (k <= 0) Sleep(1);
    m_Buffer.Lock();
  }
  m_Buffer.Unlock();
  m_nDelivered += delivered;
  return 1;
}

CWaveBufferSink::CWaveBufferSink() : m_Buffer(65536, RUNTIME_CLASS(CCyclicBuffer)) {}

int CWaveBufferSink::GetFormat(void* pFormat) {
  writeFormat(m_Buffer, pFormat);
  return 18;
}

int CWaveBufferSink::SetFormat(void* pFormat) {
  tWAVEFORMATEX fmt;
  std::memcpy(&fmt, pFormat, sizeof fmt);
  m_Buffer.SetHeader(WAVEHEADERSTRUCT(fmt));
  return 1;
}

int CWaveBufferSink::OutBufferFull(void* pEvent) {
  WaitWhileHeld();
  auto* ev = static_cast<SoundProcessorCallbackStruct*>(pEvent);
  CWaveBuffer* out = ev->pOutBuffer;
  m_Buffer.Lock();
  out->Lock();
  const int n = out->GetDataInBuffer();
  if (!m_nStopped && n > 0) {
    const int srcFrame = out->GetBlockAlign();
    const int dstFrame = m_Buffer.GetBlockAlign();
    const bool narrow = m_Buffer.GetHeader().bitsPerSample == 8 && srcFrame == 2 * dstFrame;
    // With 1000 frames waiting and room for 600, 600 move and 400 stay in the processor's buffer
    // for a later call; with no room nothing moves.
    const int room = std::min(n, m_Buffer.GetFreeBufSpace());
    m_block.resize(static_cast<size_t>(n) * static_cast<size_t>(srcFrame));
    out->SetCurPos(0);
    const int got = out->ReadSamples(m_block.data(), room);
    // Moves to the end of the stored frames, so that the write appends instead of overwriting what
    // the host has not read.
    m_Buffer.SetCurPos(m_Buffer.GetDataInBuffer());
    int w;
    if (narrow) {
      const size_t samples = static_cast<size_t>(got) * static_cast<size_t>(dstFrame);
      m_narrowed.resize(samples);
      Narrow16(reinterpret_cast<const short*>(m_block.data()), m_narrowed.data(), samples);
      w = m_Buffer.WriteSamples(m_narrowed.data(), got);
    } else {
      w = m_Buffer.WriteSamples(m_block.data(), got);
    }
    // Releases the count actually written, not the count read, so a shorter write loses no frames.
    out->ReleaseFromFront(w);
  }
  out->Unlock();
  m_Buffer.Unlock();
  return 1;
}
