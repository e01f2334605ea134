// CExternalFile: lets one engine run either on wave files (file mode) or on a
// processor's wave buffers through callbacks (buffer mode). It takes no lock
// itself; in buffer mode an engine takes m_pLock around each block.
#pragma once

#include <memory>
#include <vector>

#include "base/SingleLockEx.h"
#include "platform/wavefile/WaveHeader.h"

class CWaveFile;

// Shared by the two single-channel engines that work on one stereo stream:
// the left engine's read offset and the write pairing buffer. Whoever creates
// the pair creates one context and gives it to both engines.
struct CStereoPairContext {
  CStereoPairContext() : m_pWriteBuffer(2 * 16384, 0) {}

  int m_nReadOffsetL = 0;                // frames the left channel has read ahead of the right
  int m_nReadOffsetR = 0;                // reserved
  int m_nWriteBufferFilled[2] = {0, 0};  // frames of each channel waiting for their partner
  int m_nWriteBufferSize = 16384;        // capacity in stereo frames
  std::vector<short> m_pWriteBuffer;     // interleaved stereo frames
};

class CExternalFile {
 public:
  using DataCallback = int (*)(void* pData, int nFrames, void* pOwner);
  using SeekCallback = void (*)(int nPos, int nOrigin, void* pOwner);
  using TellCallback = int (*)(void* pOwner);
  using HeaderCallback = void (*)(WAVEHEADERSTRUCT* pHdr, void* pOwner);

  CExternalFile() = default;
  CExternalFile(const CExternalFile&) = default;
  CExternalFile& operator=(const CExternalFile&) = default;
  virtual ~CExternalFile() = default;

  // Frames transferred; 0 ends the engine's run (exhausted input, refused
  // write, or a missing callback in buffer mode). In buffer mode the
  // processor may throw through these when it is being stopped.
  virtual int ReadInFile(void* pData, int nFrames);
  virtual int WriteOutFile(void* pData, int nFrames);
  virtual int ReadInFileFloat(void* pData, int nFrames);
  virtual int WriteOutFileFloat(void* pData, int nFrames);
  // Frame positions; origin 0 absolute, 1 relative.
  virtual void SeekInFile(int nPos, int nOrigin);
  // One channel of an interleaved stereo stream (channel 0 left, 1 right);
  // a mono stream is read and written as it is.
  virtual int ReadInFileStereo(short* pData, int nFrames, int nChannel);
  virtual int WriteOutFileStereo(short* pData, int nFrames, int nChannel);

  void SeekOutFile(int nPos, int nOrigin);
  int TellInFile();   // −1 in buffer mode without a callback
  int TellOutFile();  // −1 in buffer mode without a callback
  // The input's header as the engine sees it (16-bit where converted) and
  // as it really is.
  void GetInHeader(WAVEHEADERSTRUCT* pHdr);
  void GetRealInHeader(WAVEHEADERSTRUCT* pHdr);
  int UseFile() const { return m_bConnected ? 0 : 1; }
  int UseBuffer() const { return m_bConnected; }

  // The pairing context of a stereo pair; one is made on first use when the
  // engine was given none.
  void SetPairContext(std::shared_ptr<CStereoPairContext> pContext) { m_pPair = std::move(pContext); }
  const std::shared_ptr<CStereoPairContext>& GetPairContext() const { return m_pPair; }

  CWaveFile* m_pInputFile = nullptr;
  CWaveFile* m_pOutputFile = nullptr;
  BOOL m_bConnected = 0;
  CSingleLockEx* m_pLock = nullptr;
  void* m_pOwner = nullptr;
  DataCallback m_pfnRead = nullptr;
  DataCallback m_pfnWrite = nullptr;
  DataCallback m_pfnReadFloat = nullptr;
  DataCallback m_pfnWriteFloat = nullptr;
  SeekCallback m_pfnSeekIn = nullptr;
  SeekCallback m_pfnSeekOut = nullptr;
  TellCallback m_pfnTellIn = nullptr;
  TellCallback m_pfnTellOut = nullptr;
  HeaderCallback m_pfnGetInHeader = nullptr;
  WAVEHEADERSTRUCT m_hdrChannel;
  BOOL m_bChannelHeaderFetched = 0;

 private:
  void FetchChannelHeader();
  CStereoPairContext& Pair();

  std::shared_ptr<CStereoPairContext> m_pPair;
  std::vector<short> m_readScratch;  // grows to the largest stereo read
};
