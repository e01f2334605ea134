/*
 * Moves frames between wave files and a processor's ring buffers. A feed pass reads a block from
 * the file, clips it to the range, goes back to the start when looping, and adds silence once the
 * frames are used up, before it reports the end of data. A sink pass drops the frames still to be
 * skipped, writes the rest straight from the ring and then releases what was taken. The feed lock
 * keeps host calls such as seeks and position queries apart from a running refill. Range, start
 * and block settings live in the endpoints, and the sink applies its own again when a file is
 * opened.
 */
#include "endpoints/WaveFileEndpoints.h"

#include <algorithm>
#include <cstring>

#include "framework/SoundProcessor.h"
#include "platform/core/File.h"

IMPLEMENT_DYNCREATE(CWaveFileFeed, CFeed)
IMPLEMENT_DYNCREATE(CWaveFileSink, CSink)

CWaveFile* (*CWaveFileFeed::c_pCreateInputFile)(const char* name) = nullptr;

CWaveFileFeed::CWaveFileFeed() : m_pFile(&m_ownFile) { m_bFileOpen = true; }

CWaveFileFeed::CWaveFileFeed(const char* name) : CWaveFileFeed() { OpenNamed(name); }

CWaveFileFeed::~CWaveFileFeed() { Close(); }

// Closing first puts m_pFile back on the feed's own file, so a null from the hook, or no hook at
// all, leaves a usable object to open.
void CWaveFileFeed::OpenNamed(const char* name) {
  Close();
  m_nFramesRead = 0;
  m_bEndedEarly = false;
  if (c_pCreateInputFile != nullptr) {
    if (CWaveFile* f = c_pCreateInputFile(name)) {
      m_pFile = f;
      m_bOwnsFile = true;
    }
  }
  if (!m_pFile->Open(name, CWaveFile::modeWaveRead)) {
    // Copied before Close, which deletes a file made by the hook and the error state with it.
    const CFileException e = m_pFile->MakeException();
    Close();
    throw e;
  }
}

int CWaveFileFeed::Open(const char* name) {
  CLockLevel lock(m_lockFeed);
  OpenNamed(name);
  return 1;
}

// The caller keeps ownership: Close merely lets go of such a file, neither closing nor deleting
// it. Null selects the feed's own file.
int CWaveFileFeed::Open(CWaveFile* pFile) {
  CLockLevel lock(m_lockFeed);
  Close();
  m_pFile = pFile ? pFile : &m_ownFile;
  return 1;
}

// Both Open methods call this with the feed lock already held, so the lock has to nest.
void CWaveFileFeed::Close() {
  CLockLevel lock(m_lockFeed);
  if (m_bOwnsFile) {
    m_pFile->Close();
    delete m_pFile;
    m_bOwnsFile = false;
  } else if (m_pFile == &m_ownFile) {
    m_ownFile.Close();
  }
  m_pFile = &m_ownFile;
}

int CWaveFileFeed::GetFormat(void* pFormat) {
  const tWAVEFORMATEX fmt = m_pFile->GetWaveFormatEx();
  std::memcpy(pFormat, &fmt, sizeof fmt);
  return 18;
}

int CWaveFileFeed::Connect(CSoundProcessor* pProcessor) {
  // The processor is given the file's own format, so that its real formats
  // (and the sink's file) stay 8-bit where the file is; only then is the
  // widening switched on for the frames it reads.
  m_pFile->SetConvert8(0);
  const int result = CFeed::Connect(pProcessor);
  m_pFile->SetConvert8(pProcessor->CanProcess8Bit() ? 0 : 1);
  return result;
}

std::int64_t CWaveFileFeed::GetFeedFilePosition() { return m_pFile->GetCurPos(); }

void CWaveFileFeed::Seek(int nFrame) {
  CLockLevel lock(m_lockFeed);
  m_pFile->Seek(nFrame, 0);
}

int CWaveFileFeed::GetPosition() {
  CLockLevel lock(m_lockFeed);
  return m_pFile->GetCurPos();
}

int CWaveFileFeed::GetFileSize() {
  CLockLevel lock(m_lockFeed);
  return m_pFile->GetTotalFrames();
}

std::int64_t CWaveFileFeed::GetFileSize64() {
  CLockLevel lock(m_lockFeed);
  return m_pFile->GetTotalFrames64();
}

// Seeks only if a file is open. A pass that does not loop never seeks to the range start itself,
// so set the range after opening the file.
void CWaveFileFeed::SetRange(int nStart, int nEnd) {
  CLockLevel lock(m_lockFeed);
  m_nRangeStart = nStart;
  m_nRangeEnd = nEnd;
  if (!m_pFile->GetFileName().IsEmpty()) m_pFile->Seek(std::max(nStart, 0), 0);
}

int CWaveFileFeed::SetTailZeros(int n) {
  CLockLevel lock(m_lockFeed);
  const int old = m_nTailZeros;
  m_nTailZeros = n;
  return old;
}

// The hold is waited out before the lock is taken; otherwise a host asking for the position during
// a pause would block until the hold ended.
int CWaveFileFeed::InBufferEmpty(void* pEvent) {
  WaitWhileHeld();
  CLockLevel lock(m_lockFeed);
  auto* ev = static_cast<SoundProcessorCallbackStruct*>(pEvent);
  CWaveBuffer* in = ev->pInBuffer;
  const int frame = in->GetBlockAlign();
  const int rangeStart = std::max(m_nRangeStart, 0);
  if (frame <= 0) {
    ev->bEndOfData = TRUE;
    return 0;
  }
  // A full buffer is no end of data: there is just no room this time.
  if (in->GetFreeBufSpace() <= 0) return 1;

  if (m_nLoop) {
    // Looping over an empty range would deliver nothing and never end, so it counts as end of
    // data.
    if (m_nRangeStart >= 0 && m_nRangeStart == m_nRangeEnd) {
      ev->bEndOfData = TRUE;
      return 0;
    }
    // A pass that stopped exactly at the range end is rewound here, on the next call. With range
    // 100 to 300, one pass reads 200 frames and leaves the position at 300; the next seeks back to
    // 100.
    const int pos = m_pFile->GetCurPos();
    if (pos < m_nRangeStart || (m_nRangeEnd >= 0 && pos >= m_nRangeEnd)) m_pFile->Seek(rangeStart, 0);
  }

  int appended = 0;
  for (;;) {
    int n = std::min(m_nRefillSize, in->GetFreeBufSpace());
    if (m_nRangeEnd >= 0) n = std::min(n, std::max(m_nRangeEnd - m_pFile->GetCurPos(), 0));
    if (n <= 0) {
      if (m_nTailZeros <= 0) {
        if (!m_nLoop) ev->bEndOfData = TRUE;
        break;
      }
      if (in->GetFreeBufSpace() <= 0) break;
      n = std::min(m_nRefillSize, in->GetFreeBufSpace());  // past the range end: only silence
    }
    m_block.resize(static_cast<size_t>(n) * static_cast<size_t>(frame));
    // The target may just have been raised again to make room for silence, so reading must be
    // barred here or frames beyond the range would be delivered.
    const bool pastRange = m_nRangeEnd >= 0 && m_pFile->GetCurPos() >= m_nRangeEnd;
    const int got = pastRange ? 0 : std::max(m_pFile->Read(m_block.data(), n), 0);
    if (got > 0) appended += in->WriteSamples(m_block.data(), got);
    m_nFramesRead += got;
    if (got >= n) break;  // the pass delivered its whole target
    if (!pastRange && m_pFile->GetCurPos() < m_pFile->GetTotalFrames()) m_bEndedEarly = true;

    // A short file is repeated within one pass: with 100 frames in the file and room for 250, the
    // reads give 100, 100 and 50. Position 0 after a short read means the file gave nothing, and
    // seeking again would spin forever.
    if (m_nLoop && m_pFile->GetCurPos() != 0) {
      m_pFile->Seek(rangeStart, 0);
      continue;
    }
    // The file (or range) is used up: silence for the delay line, then the end.
    const int missing = n - got;
    // With 10000 frames, a refill size of 8192 and 500 tail zeros, the second pass reads 1808, is
    // 6384 short, adds the 500 zeros and ends the data. A longer tail fills the pass and carries
    // on in the next.
    const int z = std::min(m_nTailZeros, missing);
    if (z > 0) {
      std::memset(m_block.data(), 0, static_cast<size_t>(z) * static_cast<size_t>(frame));
      appended += in->WriteSamples(m_block.data(), z);
      m_nTailZeros -= z;
    }
    if (m_nTailZeros <= 0) {
      ev->bEndOfData = TRUE;
      break;
    }
    if (z >= missing) break;
  }

  // Silence and repeated frames count too, so progress can pass 1: 10000 frames plus 500 zeros end
  // at 1.05.
  m_nDelivered += appended;
  const int total = m_pFile->GetTotalFrames();
  if (total > 0) ev->dProgress = static_cast<double>(m_nDelivered) / total;
  return 1;
}

// ---------------------------------------------------------------------------

CWaveFileSink::CWaveFileSink() = default;

CWaveFileSink::CWaveFileSink(const char* name, WAVEHEADERSTRUCT* pHdr) { Open(name, pHdr); }

CWaveFileSink::~CWaveFileSink() {
  try {
    Close();
  } catch (const CException&) {
    // A destructor cannot report; Close() called explicitly does.
  }
}

void CWaveFileSink::Open(const char* name, WAVEHEADERSTRUCT* pHdr) {
  CFileStatus status;
  const int mode =
      CFile::GetStatus(name, status) ? CWaveFile::modeWaveWriteExisting : CWaveFile::modeWaveCreate;
  if (!m_file.Open(name, mode)) throw m_file.MakeException();
  m_file.SetWriteBehind(1);
  if (pHdr != nullptr) {
    // The error is copied before the file is closed, then thrown again with the file's name and a
    // fallback text, as a wrong header size alone may leave no reason.
    if (!m_file.SetHeader(*pHdr) || m_file.GetHeaderSize() != 44) {
      const CFileException e = m_file.MakeException();
      m_file.Close();
      throw CFileException(
          CFileException::genericException, e.m_lOsError, name,
          e.m_strReason.IsEmpty() ? "cannot write the wave header" : e.m_strReason.GetString());
    }
  }
  if (m_nStart >= 0) m_file.Seek(m_nStart, 0);
  if (m_nWriteToBlock) m_file.SetWriteToBlock(m_nWriteToBlock, m_nBlockStart, m_nBlockEnd);
}

// An incomplete header still gets the file closed before the throw. The name is copied first so
// that the exception can carry it.
void CWaveFileSink::Close() {
  if (!HasFile()) return;
  const CString name = m_file.GetFileName();
  if (m_file.GetHeaderSize() != 44) {
    m_file.Close();
    throw CFileException(CFileException::genericException, -1, name, "the wave header is not complete");
  }
  if (!m_file.Close()) throw m_file.MakeException();
}

void CWaveFileSink::SetStart(int nFrame) {
  m_nStart = nFrame;
  if (HasFile()) m_file.Seek(nFrame, 0);
}

int CWaveFileSink::SetWriteToBlock(int on, int from, int to) {
  const int old = m_nWriteToBlock;
  m_nWriteToBlock = on;
  m_nBlockStart = from;
  m_nBlockEnd = to;
  if (HasFile()) m_file.SetWriteToBlock(on, from, to);
  return old;
}

int CWaveFileSink::HasFile() { return m_file.GetFileName().IsEmpty() ? 0 : 1; }

int CWaveFileSink::GetFormat(void* pFormat) {
  const tWAVEFORMATEX fmt = m_file.GetWaveFormatEx();
  std::memcpy(pFormat, &fmt, sizeof fmt);
  return 18;
}

int CWaveFileSink::Connect(CSoundProcessor* pProcessor) {
  m_file.SetConvert8(pProcessor->CanProcess8Bit() ? 0 : 1);
  return CSink::Connect(pProcessor);
}

// A matching format leaves the header alone. After a new header the block limits are handed to the
// file again, in the same order as in Open.
int CWaveFileSink::SetFormat(void* pFormat) {
  tWAVEFORMATEX fmt;
  std::memcpy(&fmt, pFormat, sizeof fmt);
  const WAVEHEADERSTRUCT wanted(fmt);
  const WAVEHEADERSTRUCT current = m_file.GetHeader(true);
  if (wanted.channels != current.channels || wanted.sampleRate != current.sampleRate ||
      wanted.bitsPerSample != current.bitsPerSample || wanted.formatTag != current.formatTag) {
    m_file.SetHeader(wanted);
    if (m_nWriteToBlock) m_file.SetWriteToBlock(m_nWriteToBlock, m_nBlockStart, m_nBlockEnd);
  }
  return 1;
}

int CWaveFileSink::OutBufferFull(void* pEvent) {
  WaitWhileHeld();
  auto* ev = static_cast<SoundProcessorCallbackStruct*>(pEvent);
  CWaveBuffer* out = ev->pOutBuffer;
  const int n = out->GetDataInBuffer();
  if (m_nStopped || n <= 0) return 1;
  const int frame = out->GetBlockAlign();
  // With 1000 frames to skip and 600 in the buffer, this call drops all 600; the next drops 400
  // and writes 200.
  int taken = std::min(m_nSkip, n);
  m_nSkip -= taken;
  if (taken < n) {
    // Straight from the ring's storage (at most two pieces) to the file,
    // which gathers the frames into long aligned writes.
    out->Lock();
    out->GetBuffer().GetBuffer(taken * frame, (n - taken) * frame, m_chunks);
    // A ring whose size is no multiple of the frame splits one frame in two.
    if (m_chunks.size() == 2 && m_chunks[0].nSize % frame != 0) {
      // With 4-byte frames and pieces of 10 and 6 bytes, separate writes would count 2 and 1
      // frames and start the second piece mid-frame. Joined, the 16 bytes give all 4.
      m_block.resize(static_cast<size_t>(m_chunks[0].nSize) + static_cast<size_t>(m_chunks[1].nSize));
      std::memcpy(m_block.data(), m_chunks[0].pData, static_cast<size_t>(m_chunks[0].nSize));
      std::memcpy(m_block.data() + m_chunks[0].nSize, m_chunks[1].pData, static_cast<size_t>(m_chunks[1].nSize));
      m_chunks.assign(1, BufferChunkStruct{m_block.data(), static_cast<int>(m_block.size())});
    }
    for (const BufferChunkStruct& chunk : m_chunks) {
      const int want = chunk.nSize / frame;
      const int w = m_file.Write(chunk.pData, want);
      taken += std::max(w, 0);
      // A short write ends the sink for good: m_nStopped makes later calls return at once, and
      // bStop tells the processor.
      if (w < want) {
        m_nStopped = 1;
        ev->bStop = TRUE;
        break;
      }
    }
    out->Unlock();
  }
  // Released only after writing, because the chunks point into the ring's own storage. Skipped and
  // written frames go; frames the file refused stay in the buffer.
  out->ReleaseFromFront(taken);
  return 1;
}
