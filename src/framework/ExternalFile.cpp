/*
 * Routes an engine's reads, writes, seeks and header queries either to owner callbacks or to wave
 * files, with m_bConnected choosing the side on each call. The stereo methods sit on top of the
 * plain ones: they split interleaved frames into one channel on reading and join two channels on
 * writing. Two engines working on one stream coordinate through a common pair context, which holds
 * the left channel's read offset and the samples waiting for a partner.
 */
#include "framework/ExternalFile.h"

#include <algorithm>
#include <cstring>

#include "platform/wavefile/WaveFile.h"

int CExternalFile::ReadInFile(void* pData, int nFrames) {
  // A connected engine with no callback gets 0 here and does not fall back to m_pInputFile, even
  // if one is set.
  if (m_bConnected) return m_pfnRead ? m_pfnRead(pData, nFrames, m_pOwner) : 0;
  return m_pInputFile ? m_pInputFile->Read(pData, nFrames) : 0;
}

int CExternalFile::WriteOutFile(void* pData, int nFrames) {
  if (m_bConnected) return m_pfnWrite ? m_pfnWrite(pData, nFrames, m_pOwner) : 0;
  return m_pOutputFile ? m_pOutputFile->Write(pData, nFrames) : 0;
}

int CExternalFile::ReadInFileFloat(void* pData, int nFrames) {
  if (m_bConnected) return m_pfnReadFloat ? m_pfnReadFloat(pData, nFrames, m_pOwner) : 0;
  return m_pInputFile ? m_pInputFile->ReadFloat(static_cast<float*>(pData), nFrames) : 0;
}

int CExternalFile::WriteOutFileFloat(void* pData, int nFrames) {
  if (m_bConnected) return m_pfnWriteFloat ? m_pfnWriteFloat(pData, nFrames, m_pOwner) : 0;
  return m_pOutputFile ? m_pOutputFile->WriteFloat(static_cast<float*>(pData), nFrames) : 0;
}

void CExternalFile::SeekInFile(int nPos, int nOrigin) {
  if (m_bConnected) {
    if (m_pfnSeekIn) m_pfnSeekIn(nPos, nOrigin, m_pOwner);
  } else if (m_pInputFile) {
    m_pInputFile->Seek(nPos, nOrigin);
  }
}

void CExternalFile::SeekOutFile(int nPos, int nOrigin) {
  if (m_bConnected) {
    if (m_pfnSeekOut) m_pfnSeekOut(nPos, nOrigin, m_pOwner);
  } else if (m_pOutputFile) {
    m_pOutputFile->Seek(nPos, nOrigin);
  }
}

int CExternalFile::TellInFile() {
  // −1 cannot be mistaken for a real position, whereas 0 would mean the start of the stream.
  if (m_bConnected) return m_pfnTellIn ? m_pfnTellIn(m_pOwner) : -1;
  return m_pInputFile ? static_cast<int>(m_pInputFile->GetCurPos()) : -1;
}

int CExternalFile::TellOutFile() {
  if (m_bConnected) return m_pfnTellOut ? m_pfnTellOut(m_pOwner) : -1;
  return m_pOutputFile ? static_cast<int>(m_pOutputFile->GetCurPos()) : -1;
}

void CExternalFile::GetInHeader(WAVEHEADERSTRUCT* pHdr) {
  if (m_bConnected) {
    if (m_pfnGetInHeader) m_pfnGetInHeader(pHdr, m_pOwner);
  } else if (m_pInputFile) {
    m_pInputFile->GetHeader(pHdr, false);
  }
}

void CExternalFile::GetRealInHeader(WAVEHEADERSTRUCT* pHdr) {
  if (m_bConnected) {
    // Buffer mode has a single header callback, so here the result equals that of GetInHeader; the
    // two differ only for files, through the flag passed to GetHeader.
    if (m_pfnGetInHeader) m_pfnGetInHeader(pHdr, m_pOwner);
  } else if (m_pInputFile) {
    m_pInputFile->GetHeader(pHdr, true);
  }
}

// The header is read once and kept, so the input must be attached before the first stereo call,
// and a later format change goes unnoticed while the flag stays set.
void CExternalFile::FetchChannelHeader() {
  if (m_bChannelHeaderFetched) return;
  GetInHeader(&m_hdrChannel);
  m_bChannelHeaderFetched = 1;
}

// A context made here belongs to this engine alone. Two engines on one stream need SetPairContext
// first, or each would count offsets and waiting samples without the other.
CStereoPairContext& CExternalFile::Pair() {
  if (!m_pPair) m_pPair = std::make_shared<CStereoPairContext>();
  return *m_pPair;
}

// The shared read position stays at the right channel's position; the left
// channel seeks forward to its own, reads, and seeks back.
int CExternalFile::ReadInFileStereo(short* pData, int nFrames, int nChannel) {
  FetchChannelHeader();
  if (m_hdrChannel.channels == 1) return ReadInFile(pData, nFrames);
  if (nFrames <= 0) return 0;
  CStereoPairContext& pair = Pair();
  // Both channels are read even though one is kept, hence two shorts per frame.
  if (m_readScratch.size() < 2 * static_cast<size_t>(nFrames))
    m_readScratch.resize(2 * static_cast<size_t>(nFrames));
  short* temp = m_readScratch.data();
  int got;
  if (nChannel != 0) {
    got = ReadInFile(temp, nFrames);
    for (int i = 0; i < got; ++i) pData[i] = temp[2 * i + 1];
    // The shared position has just moved on by got frames, so the left channel's distance from it
    // shrinks by as much: 100 ahead becomes 0 after a right read of 100.
    pair.m_nReadOffsetL -= got;
  } else {
    // A right channel that has read ahead leaves the offset negative: the
    // left channel then seeks back to its own frames.
    if (pair.m_nReadOffsetL != 0) SeekInFile(pair.m_nReadOffsetL, 1);
    got = ReadInFile(temp, nFrames);
    for (int i = 0; i < got; ++i) pData[i] = temp[2 * i];
    pair.m_nReadOffsetL += got;
    // Undoes the whole offset, not just this read: with 100 already ahead and 50 more read, it
    // seeks back 150 to where the right channel continues.
    SeekInFile(-pair.m_nReadOffsetL, 1);
  }
  return got;
}

// A stereo frame is written once both channels have delivered its sample; the
// channel that runs ahead waits in the pairing buffer.
int CExternalFile::WriteOutFileStereo(short* pData, int nFrames, int nChannel) {
  // The input's channel count also decides how output is written.
  FetchChannelHeader();
  if (m_hdrChannel.channels == 1) return WriteOutFile(pData, nFrames);
  if (nFrames <= 0) return 0;
  CStereoPairContext& pair = Pair();
  const int self = nChannel != 0 ? 1 : 0;
  const int other = 1 - self;
  short* data = pData;
  int r = nFrames;

  // Partners already waiting are completed first, which keeps the output in frame order. With 300
  // waiting and 100 delivered, 100 frames go out and 200 stay.
  if (pair.m_nWriteBufferFilled[other] > 0) {
    const int m = std::min(pair.m_nWriteBufferFilled[other], r);
    short* buf = pair.m_pWriteBuffer.data();
    for (int i = 0; i < m; ++i) buf[2 * i + self] = data[i];
    WriteOutFile(buf, m);
    const int waiting = pair.m_nWriteBufferFilled[other] - m;
    pair.m_nWriteBufferFilled[other] = waiting;
    // The remainder moves to the front because waiting frames are expected to start at index 0;
    // source and target may overlap, so memcpy would not do.
    std::memmove(buf, buf + 2 * m, 2 * sizeof(short) * static_cast<size_t>(waiting));
    if (m == r) return nFrames;
    data += m;
    r -= m;
  }

  const int waitingMax = std::max(pair.m_nWriteBufferFilled[0], pair.m_nWriteBufferFilled[1]);
  // Samples left over here have no partner yet and must be stored. With 16000 waiting and 1000
  // more, 17000 exceeds 16384 and the buffer grows to 17000 frames.
  if (pair.m_nWriteBufferFilled[self] + r > pair.m_nWriteBufferSize) {
    const int newSize = waitingMax + r;
    std::vector<short> grown(2 * static_cast<size_t>(newSize), 0);
    std::memcpy(grown.data(), pair.m_pWriteBuffer.data(),
                2 * sizeof(short) * static_cast<size_t>(waitingMax));
    pair.m_pWriteBuffer.swap(grown);
    pair.m_nWriteBufferSize = newSize;
  }
  // Fetched only after the possible swap, which would leave an earlier pointer dangling.
  short* buf = pair.m_pWriteBuffer.data();
  const int start = pair.m_nWriteBufferFilled[self];
  for (int i = 0; i < r; ++i) buf[2 * (start + i) + self] = data[i];
  pair.m_nWriteBufferFilled[self] += r;

  if (pair.m_nWriteBufferFilled[0] > 0 && pair.m_nWriteBufferFilled[1] > 0) {
    const int m = std::min(pair.m_nWriteBufferFilled[0], pair.m_nWriteBufferFilled[1]);
    WriteOutFile(buf, m);
    pair.m_nWriteBufferFilled[0] -= m;
    pair.m_nWriteBufferFilled[1] -= m;
    const int rest = std::max(pair.m_nWriteBufferFilled[0], pair.m_nWriteBufferFilled[1]);
    std::memmove(buf, buf + 2 * m, 2 * sizeof(short) * static_cast<size_t>(rest));
  }
  // The count includes samples that are merely stored, so the caller sees its block accepted
  // before its partner arrives.
  return nFrames;
}
