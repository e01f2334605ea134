/*
 * Implements a processor that accepts only a wave file feed and one that reads two feeds in step.
 * In the latter, m_nSecondFeed decides which input ConnectFeed attaches, so it has to be set
 * before the call. ReadSamples pulls the first stream through the base class and the second from
 * m_InBuffer2, then reports the frames that both delivered.
 */
#include "framework/SpecialProcessors.h"

#include <algorithm>
#include <cstring>

#include "buffers/Buffer.h"
#include "buffers/WaveFileEndpoints.h"

IMPLEMENT_DYNCREATE(CFileOnlySoundProcessor, CSoundProcessor)
IMPLEMENT_DYNCREATE(CDoubleFeedSoundProcessor, CSoundProcessor)

int CFileOnlySoundProcessor::ConnectFeed(CObject* pFeed) {
  if (pFeed == nullptr || !pFeed->IsKindOf(RUNTIME_CLASS(CWaveFileFeed))) return 0;
  return CSoundProcessor::ConnectFeed(pFeed);
}

CWaveFile* CFileOnlySoundProcessor::GetInputFile() {
  if (m_pFeed == nullptr || !m_pFeed->IsKindOf(RUNTIME_CLASS(CWaveFileFeed))) return nullptr;
  return static_cast<CWaveFileFeed*>(m_pFeed)->GetInFile();
}

CDoubleFeedSoundProcessor::CDoubleFeedSoundProcessor()
    : m_InBuffer2(c_nSourceBufferSize, RUNTIME_CLASS(CCyclicBuffer)) {}

int CDoubleFeedSoundProcessor::ConnectFeed(CObject* pFeed) {
  if (!m_nSecondFeed) return CSoundProcessor::ConnectFeed(pFeed);
  auto* feed = static_cast<CFeed*>(pFeed);
  m_pFeed2 = feed;
  m_pfnFeed2Handler = &CFeed::InBufferEmpty;
  if (feed == nullptr || feed->GetFormatType() != 1) return 0;
  tWAVEFORMATEX fmt{};
  feed->GetFormat(&fmt);
  WAVEHEADERSTRUCT hdr(fmt);
  // A processor that cannot take 8-bit samples gets a 16-bit buffer: a blockAlign of 2 becomes 4.
  if (!CanProcess8Bit() && hdr.bitsPerSample == 8) {
    hdr.bitsPerSample = 16;
    hdr.blockAlign = static_cast<WORD>(hdr.blockAlign * 2);
  }
  m_InBuffer2.SetHeader(hdr);
  return 1;
}

int CDoubleFeedSoundProcessor::ReadSamples(void* pFirst, void* pSecond, int nFrames) {
  const bool noCount = m_bNoReadCount;
  // The base read must not count its frames: the count is added once at the end, for the pair.
  m_bNoReadCount = true;
  const int first = CSoundProcessor::ReadSamples(pFirst, nFrames, nullptr);
  m_bNoReadCount = noCount;

  CLockLevel lock(m_lockState);
  auto* p = static_cast<unsigned char*>(pSecond);
  const int align = m_InBuffer2.GetBlockAlign();
  // History is limited to half the capacity, which leaves room for a refill: at 4096 frames, an
  // m_nKeepSamples of 3000 gives 2048.
  const int keep =
      std::min(m_nKeepSamples, (m_InBuffer2.GetDataInBuffer() + m_InBuffer2.GetFreeBufSpace()) / 2);
  int total = 0;
  int remaining = nFrames;
  bool ended = false;
  while (remaining > 0) {
    const int got = m_InBuffer2.ReadSamples(p, remaining);
    if (got > 0) {
      const int release = ended ? got : m_InBuffer2.GetCurPos() - keep;
      if (release > 0) m_InBuffer2.ReleaseFromFront(release);
      p += static_cast<size_t>(got) * static_cast<size_t>(align);
      total += got;
      remaining -= got;
    }
    if (remaining == 0 || ended || m_pFeed2 == nullptr) break;
    SoundProcessorCallbackStruct ev;
    ev.pProcessor = this;
    ev.pInBuffer = &m_InBuffer2;
    ev.pOutBuffer = &m_OutBuffer;
    ev.dProgress = m_dProgress;
    const int pos = m_InBuffer2.GetCurPos();
    const int before = m_InBuffer2.GetDataInBuffer();
    // The feed is called with the position at the end of the data; putting the old one back lets
    // the next read go on where this one stopped.
    m_InBuffer2.SetCurPos(before);
    (m_pFeed2->*m_pfnFeed2Handler)(&ev);
    m_InBuffer2.SetCurPos(pos);
    if (ev.bStop) {
      m_bBreak = 1;
      break;
    }
    if (ev.bEndOfData) {
      ended = true;
      m_bInputEnded = 1;
    }
    if (m_bBreak) break;
    if (!ended && m_InBuffer2.GetDataInBuffer() <= before) {
      // Nothing arrived: the lock is given up during the sleep so that another thread can take it.
      m_lockState.Unlock();
      Sleep(1);
      m_lockState.Lock();
    }
  }
  const int n = first < total ? first : total;
  if (!m_bNoReadCount) m_nSamplesRead += n;
  return n;
}
