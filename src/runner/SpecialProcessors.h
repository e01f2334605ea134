// Processors with special inputs: CFileOnlySoundProcessor takes only a
// wave-file feed (it must know where the file ends or how loud it is);
// CDoubleFeedSoundProcessor has a second input with its own feed.
#pragma once

#include "framework/SoundProcessor.h"

class CWaveFile;

class CFileOnlySoundProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CFileOnlySoundProcessor)

 public:
  // 0 unless pFeed is a CWaveFileFeed.
  int ConnectFeed(CObject* pFeed) override;
  // The connected feed's file; null without a feed.
  CWaveFile* GetInputFile();
};

class CDoubleFeedSoundProcessor : public CSoundProcessor {
  DECLARE_SOUNDPROCESSOR(CDoubleFeedSoundProcessor)

 public:
  CDoubleFeedSoundProcessor();

  // While m_nSecondFeed is 0 the first input's feed; otherwise the second's.
  int ConnectFeed(CObject* pFeed) override;
  // nFrames of each input (worker thread); returns the smaller count, which
  // alone is added to the read counter.
  virtual int ReadSamples(void* pFirst, void* pSecond, int nFrames);
  using CSoundProcessor::ReadSamples;

  CWaveBuffer m_InBuffer2;
  int m_nSecondFeed = 0;  // host-set before it connects the second feed
  CFeed* m_pFeed2 = nullptr;
  FeedHandler m_pfnFeed2Handler = nullptr;

 protected:
  // The second input starts each run empty too.
  void ClearBuffers() override;
};
