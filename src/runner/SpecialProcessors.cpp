/*
 * Restricts or widens the inputs of CSoundProcessor. One class admits only a wave-file feed, so
 * its file can be reached by a cast; the other keeps a second feed, handler and buffer beside the
 * base ones. The same ConnectFeed serves both inputs, with m_nSecondFeed choosing between them,
 * and ReadSamples then draws on the two together.
 */
#include "runner/SpecialProcessors.h"

#include "endpoints/WaveFileEndpoints.h"
#include "storage/Buffer.h"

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
  m_InBuffer2.SetHeader(WorkingHeader(fmt));
  return 1;
}

void CDoubleFeedSoundProcessor::ClearBuffers() {
  CSoundProcessor::ClearBuffers();
  m_InBuffer2.Clear();
  m_InBuffer2.SetCurPos(0);
}

int CDoubleFeedSoundProcessor::ReadSamples(void* pFirst, void* pSecond, int nFrames) {
  // The base read runs with counting off, since only the smaller count may enter m_nSamplesRead;
  // the caller's flag is put back before it is tested below.
  const bool noCount = m_bNoReadCount;
  m_bNoReadCount = true;
  const int first = CSoundProcessor::ReadSamples(pFirst, nFrames, nullptr);
  m_bNoReadCount = noCount;

  bool ended = false;
  const int total = ReadInput(m_InBuffer2, m_pFeed2, m_pfnFeed2Handler, ended, pSecond, nFrames, nullptr);
  if (ended) m_bInputEnded = 1;
  // With 512 frames from the first input and 300 from the second, 300 is returned and counted.
  const int n = first < total ? first : total;
  if (!m_bNoReadCount) m_nSamplesRead += n;
  return n;
}
