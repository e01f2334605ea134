/*
 * Moves audio between callers that count frames and a storage object that counts bytes. Each call
 * takes the lock, reads the frame size in force, converts the count, and hands the work to the
 * storage. The frame size is looked up afresh each time, so a new header or override changes how
 * bytes already stored are counted. Reads and writes also trim a partial frame, so that callers
 * deal in whole frames.
 */
#include "storage/WaveBuffer.h"

#include <algorithm>
#include <climits>

IMPLEMENT_DYNCREATE(CWaveBuffer, CObject)

CWaveBuffer::CWaveBuffer() = default;

CWaveBuffer::CWaveBuffer(int nBytes, CRuntimeClass* pStorageClass) {
  CObject* pObject = pStorageClass ? pStorageClass->CreateObject() : nullptr;
  auto* pBuffer = dynamic_cast<CBuffer*>(pObject);
  // A null class, a failed creation and an object of another type all end here; deleting a null
  // pointer does nothing.
  if (!pBuffer) {
    delete pObject;
    throw CNotSupportedException();
  }
  m_pStorage.reset(pBuffer);
  m_pStorage->SetWordSize(1);
  m_pStorage->AllocateBuffer(nBytes);
}

CWaveBuffer::~CWaveBuffer() = default;

int CWaveBuffer::FramesToBytes(int nFrames, int nFrameSize) {
  if (nFrames <= 0 || nFrameSize <= 0) return 0;
  const long long bytes = static_cast<long long>(nFrames) * nFrameSize;
  if (bytes <= INT_MAX) return static_cast<int>(bytes);
  // Rounds the limit down to a whole frame: with 4-byte frames, 2147483647 becomes 2147483644.
  return (INT_MAX / nFrameSize) * nFrameSize;
}

void CWaveBuffer::SetHeader(const WAVEHEADERSTRUCT* pHeader) {
  if (pHeader) SetHeader(*pHeader);
}

void CWaveBuffer::SetHeader(const WAVEHEADERSTRUCT& header) {
  CLockLevel lock(m_lock);
  m_header = header;
}

void CWaveBuffer::GetHeader(WAVEHEADERSTRUCT* pHeader) const {
  if (pHeader) *pHeader = GetHeader();
}

WAVEHEADERSTRUCT CWaveBuffer::GetHeader() const {
  CLockLevel lock(m_lock);
  return m_header;
}

int CWaveBuffer::GetBlockAlign() const {
  CLockLevel lock(m_lock);
  return FrameSize();
}

void CWaveBuffer::SetFrameSizeOverride(int nBytes) {
  CLockLevel lock(m_lock);
  // Any negative value means "follow the header"; 0 stays a real override and makes the counts 0.
  m_nFrameSizeOverride = nBytes < 0 ? -1 : nBytes;
}

int CWaveBuffer::GetFrameSizeOverride() const {
  CLockLevel lock(m_lock);
  return m_nFrameSizeOverride;
}

int CWaveBuffer::GetDataInBuffer() const {
  CLockLevel lock(m_lock);
  const int fs = FrameSize();
  // Division drops an incomplete frame: 10 bytes of 4-byte frames count as 2.
  return m_pStorage && fs > 0 ? m_pStorage->GetDataInBuffer() / fs : 0;
}

int CWaveBuffer::GetFreeBufSpace() const {
  CLockLevel lock(m_lock);
  const int fs = FrameSize();
  return m_pStorage && fs > 0 ? m_pStorage->GetFreeBufSpace() / fs : 0;
}

int CWaveBuffer::GetCurPos() const {
  CLockLevel lock(m_lock);
  const int fs = FrameSize();
  return m_pStorage && fs > 0 ? m_pStorage->GetCurPos() / fs : 0;
}

int CWaveBuffer::GetAbsoluteBufferStart() const {
  CLockLevel lock(m_lock);
  const int fs = FrameSize();
  return m_pStorage && fs > 0 ? static_cast<int>(m_pStorage->GetAbsoluteBufferStart() / fs) : 0;
}

void CWaveBuffer::SetCurPos(int nFrame) {
  CLockLevel lock(m_lock);
  if (!m_pStorage) return;
  const int fs = std::max(0, FrameSize());
  // The product is formed in 64 bits, so it can be clamped below instead of overflowing an int.
  const long long bytes = static_cast<long long>(nFrame) * fs;
  // Out-of-range targets are the storage's to reject.
  m_pStorage->SetCurPos(bytes > INT_MAX ? INT_MAX : bytes < INT_MIN ? INT_MIN : static_cast<int>(bytes));
}

void CWaveBuffer::ReleaseFromFront(int nFrames) {
  CLockLevel lock(m_lock);
  if (m_pStorage) m_pStorage->ReleaseFromFront(FramesToBytes(nFrames, FrameSize()));
}

void CWaveBuffer::ReleaseFromEnd(int nFrames) {
  CLockLevel lock(m_lock);
  if (m_pStorage) m_pStorage->ReleaseFromEnd(FramesToBytes(nFrames, FrameSize()));
}

int CWaveBuffer::WriteSamples(const void* p, int nFrames) {
  CLockLevel lock(m_lock);
  // Fetched before the frame size test, so missing storage throws even when the frame size is 0.
  CBuffer& storage = GetBuffer();
  const int fs = FrameSize();
  if (fs <= 0) return 0;
  const int bytes = storage.Write(p, FramesToBytes(nFrames, fs));
  // With 4-byte frames and 10 bytes accepted, the last 2 are taken back and 2 frames are reported.
  if (const int partial = bytes % fs; partial != 0) storage.ReleaseFromEnd(partial);
  return bytes / fs;
}

int CWaveBuffer::ReadSamples(void* p, int nFrames) {
  CLockLevel lock(m_lock);
  CBuffer& storage = GetBuffer();
  const int fs = FrameSize();
  if (fs <= 0) return 0;
  const int bytes = storage.Read(p, FramesToBytes(nFrames, fs));
  // Steps back over the partial frame so the next read gets it whole; a zero or negative result
  // leaves the position alone.
  if (const int partial = bytes % fs; bytes > 0 && partial != 0)
    storage.SetCurPos(storage.GetCurPos() - partial);
  return bytes / fs;
}

// Takes no lock itself; the reference stays owned by this object.
CBuffer& CWaveBuffer::GetBuffer() {
  if (!m_pStorage)
    throw CFileException(CFileException::genericException, -1, nullptr, "wave buffer has no storage");
  return *m_pStorage;
}

void CWaveBuffer::Clear() {
  CLockLevel lock(m_lock);
  if (m_pStorage) m_pStorage->Clear();
}
