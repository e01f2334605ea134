// CWaveBuffer: a thread-safe FIFO of audio frames over an owned byte buffer,
// with the wave header that gives the frame size.
//
// Units: every count and position of this interface is in frames; the
// storage counts bytes (frames x frame size). Threads: the host and a
// processor's worker use one wave buffer at the same time; every operation
// takes the buffer's re-entrant lock (then the storage's), and may block
// while the other thread is inside an operation. Counts read between
// operations are snapshots. Only the constructors allocate.
#pragma once

#include <memory>

#include "platform/wavefile/WaveHeader.h"
#include "storage/Buffer.h"

class CWaveBuffer : public CObject {
  DECLARE_DYNCREATE(CWaveBuffer)

 public:
  // No storage: every count is 0 and reads or writes throw
  // CFileException(genericException).
  CWaveBuffer();
  // Storage of nBytes bytes, an object of pStorageClass (a CBuffer class).
  // Throws CMemoryException when it cannot be allocated, and
  // CNotSupportedException when the class is not a creatable CBuffer.
  CWaveBuffer(int nBytes, CRuntimeClass* pStorageClass);
  CWaveBuffer(const CWaveBuffer&) = delete;
  CWaveBuffer& operator=(const CWaveBuffer&) = delete;
  ~CWaveBuffer() override;

  // The 44-byte header; its block align is the frame size unless overridden.
  void SetHeader(const WAVEHEADERSTRUCT* pHeader);
  void SetHeader(const WAVEHEADERSTRUCT& header);
  void GetHeader(WAVEHEADERSTRUCT* pHeader) const;
  WAVEHEADERSTRUCT GetHeader() const;

  // Frame size in bytes: the override when it is >= 0, else the header's
  // block align. A frame size of 0 makes every count 0.
  int GetBlockAlign() const;
  // -1 (default) follows the header; a processor sets 4 x channels while it
  // moves 32-bit float frames through a buffer whose header says 16-bit.
  void SetFrameSizeOverride(int nBytes);
  int GetFrameSizeOverride() const;

  int GetDataInBuffer() const;
  int GetFreeBufSpace() const;
  int GetCurPos() const;
  // Frames released from the front since the storage was last emptied.
  int GetAbsoluteBufferStart() const;

  // Throws CFileException(badSeek) beyond the storage's capacity.
  void SetCurPos(int nFrame);
  void ReleaseFromFront(int nFrames);
  void ReleaseFromEnd(int nFrames);

  // Writes up to nFrames whole frames at the position; a frame that does not
  // fit completely is dropped. Returns the frames written.
  int WriteSamples(const void* p, int nFrames);
  // Reads up to nFrames whole frames from the position; returns the frames
  // read. The position never ends inside a frame.
  int ReadSamples(void* p, int nFrames);

  // The storage object. Throws CFileException(genericException) without one.
  CBuffer& GetBuffer();
  bool HasStorage() const { return m_pStorage != nullptr; }

  // Holds the buffer's lock across several operations (an endpoint moving
  // frames between two buffers); Unlock gives back one level.
  BOOL Lock() { return m_lock.Lock(); }
  BOOL Unlock() { return m_lock.Unlock(); }

  // Empties the storage.
  virtual void Clear();

 private:
  WAVEHEADERSTRUCT m_header;
  std::unique_ptr<CBuffer> m_pStorage;
  mutable CCriticalSection m_cs;
  mutable CSingleLockEx m_lock{&m_cs};
  int m_nFrameSizeOverride = -1;

  int FrameSize() const { return m_nFrameSizeOverride >= 0 ? m_nFrameSizeOverride : m_header.blockAlign; }
  // Byte count of nFrames frames, limited to what an int can hold.
  static int FramesToBytes(int nFrames, int nFrameSize);
};
