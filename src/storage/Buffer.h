// Byte buffers: the linear CBuffer, the ring CCyclicBuffer and the growing
// CAutosizeBuffer that share one virtual interface, plus CSimpleBuffer, a
// plain growable array of 16-bit samples.
//
// Units: sizes, counts and positions are in words (word size bytes each;
// 1 by default). Threads: any thread may call any operation; each buffer
// guards its state with its own re-entrant lock, which every operation takes
// (the getters too, so that their snapshots are race-free). Operations block
// only while another thread is inside an operation of the same buffer.
// Allocation happens only in the constructors, AllocateBuffer, SetWordSize
// and, for CAutosizeBuffer, when a write or a release changes its capacity.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/SingleLockEx.h"
#include "platform/core/Exception.h"
#include "platform/core/Object.h"
#include "platform/core/Sync.h"

// One contiguous piece of buffer storage.
struct BufferChunkStruct {
  std::uint8_t* pData;
  int nSize;  // in words of the buffer it came from
};

class CBuffer : public CObject {
  DECLARE_DYNCREATE(CBuffer)

 public:
  // No storage; AllocateBuffer gives it some.
  CBuffer();
  // Allocates nCapacity words of 1 byte. Throws CMemoryException.
  explicit CBuffer(int nCapacity);
  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;
  ~CBuffer() override;

  // The read/write position.
  virtual int GetCurPos() const;
  // Moves the position to 0..capacity; returns the old one. Throws
  // CFileException(badSeek) when nPos is outside that range.
  virtual int SetCurPos(int nPos);
  // Copies up to n words at the position (fewer when the capacity ends
  // first), advances the position and extends the data to it. Returns the
  // words written. Throws CFileException(genericException) without storage.
  virtual int Write(const void* p, int n);
  // Copies up to n words of data from the position and advances it. Returns
  // the words read. Throws CFileException(genericException) without storage.
  virtual int Read(void* p, int n);
  // Drops n words from the front of the data; the absolute start grows by
  // the words dropped.
  virtual void ReleaseFromFront(int n);
  // Drops n words from the end of the data (the position stays within it).
  virtual void ReleaseFromEnd(int n);
  // Non-zero when the position is at the end of the data.
  virtual int IsEOF() const;
  // Capacity not holding data.
  virtual int GetFreeBufSpace() const;
  // Describes the storage of nCount words of data from nStart (clipped to the
  // data) as contiguous chunks; returns the number of chunks (0 without
  // storage). The chunks stay valid until the next mutating operation. Does
  // not allocate when the vector already holds two entries' capacity.
  virtual int GetBuffer(int nStart, int nCount, std::vector<BufferChunkStruct>& chunks);
  // Empties the buffer: no data, position and absolute start 0.
  virtual void Clear();

  int GetBufSize() const;
  int GetDataInBuffer() const;
  // Absolute index of the first word held: words released from the front
  // since the last AllocateBuffer or Clear. 64-bit so that a long stream
  // cannot overflow it.
  std::int64_t GetAbsoluteBufferStart() const;
  void SeekToStart();
  void SeekToEnd();
  // Ends the data at the position.
  void Truncate();
  // Replaces the storage with n words (n = -1 keeps the capacity) and empties
  // the buffer. Throws CMemoryException when the storage cannot be allocated.
  void AllocateBuffer(int n = -1);
  // Releases the storage; the buffer is empty with capacity 0.
  void FreeBuffer();
  // Bytes per word. A change re-allocates the same number of words and drops
  // the contents.
  void SetWordSize(int nBytes);
  int GetWordSize() const;

 protected:
  // Storage bytes of n words.
  std::size_t Bytes(int n) const {
    return static_cast<std::size_t>(n) * static_cast<std::size_t>(m_nWordSize);
  }
  std::uint8_t* At(int nWord) const { return m_pStorage.get() + Bytes(nWord); }
  void RequireStorage() const;
  // A zeroed array of n words, or CMemoryException.
  std::unique_ptr<std::uint8_t[]> NewStorage(int n) const;

  int m_nCapacity = 0;
  std::unique_ptr<std::uint8_t[]> m_pStorage;
  int m_nWordSize = 1;
  int m_nLength = 0;
  int m_nCurPos = 0;
  std::int64_t m_nAbsoluteStart = 0;
  mutable CCriticalSection m_cs;
  mutable CSingleLockEx m_lock{&m_cs};
};

// A ring of fixed capacity in bytes: releasing from the front moves the head
// instead of the data, so a FIFO costs no copying.
class CCyclicBuffer : public CBuffer {
  DECLARE_DYNCREATE(CCyclicBuffer)

 public:
  // A 65536-byte ring.
  CCyclicBuffer();
  explicit CCyclicBuffer(int nCapacity);

  int Write(const void* p, int n) override;
  int Read(void* p, int n) override;
  void ReleaseFromFront(int n) override;
  int GetBuffer(int nStart, int nCount, std::vector<BufferChunkStruct>& chunks) override;
  void Clear() override;

  // Storage offset of the first word of data.
  int GetHead() const;

 protected:
  // Copies between the ring at logical position nPos and a flat block, in at
  // most two pieces.
  void CopyIn(int nPos, const std::uint8_t* p, int n);
  void CopyOut(int nPos, std::uint8_t* p, int n) const;
  int Physical(int nPos) const {
    return static_cast<int>((static_cast<long long>(m_nHead) + nPos) % m_nCapacity);
  }

  int m_nHead = 0;
};

// A linear buffer that grows in steps when a write needs more room and
// shrinks back (never below its minimum) when data is released.
class CAutosizeBuffer : public CBuffer {
  DECLARE_DYNCREATE(CAutosizeBuffer)

 public:
  // Minimum 65536 words, step 65536.
  CAutosizeBuffer();
  // Allocates the minimum. nStep must be positive.
  CAutosizeBuffer(int nMinSize, int nStep);

  // Grows to the smallest multiple of the step that holds position + n, then
  // writes all n words.
  int Write(const void* p, int n) override;
  void ReleaseFromFront(int n) override;
  void ReleaseFromEnd(int n) override;

  // Moves the storage to n words keeping min(data, n) words of data.
  // Throws CMemoryException.
  void ReAllocateBuffer(int n);
  // Room for n words at the position: grows when needed, returns the storage
  // there and makes position and data end position + n. The pointer is valid
  // until the next operation that may re-allocate.
  std::uint8_t* ReserveBuffer(int n);

  int GetMinSize() const { return m_nMinSize; }
  int GetStep() const { return m_nStep; }

 protected:
  // Smallest multiple of the step that holds n words.
  int RoundUp(long long n) const;
  void Shrink();

  int m_nMinSize;
  int m_nStep;
};

// A growable array of 16-bit samples; resizing discards the contents.
// Not thread-safe.
class CSimpleBuffer {
 public:
  // 16384 samples. Throws CMemoryException.
  CSimpleBuffer();
  CSimpleBuffer(const CSimpleBuffer&) = delete;
  CSimpleBuffer& operator=(const CSimpleBuffer&) = delete;

  // Re-allocates to n samples, only when n exceeds the capacity; the contents
  // are then lost. The flag is ignored. Throws CMemoryException.
  void Resize(int n, bool bKeep = false);
  std::int16_t* GetData() { return m_pData.get(); }
  const std::int16_t* GetData() const { return m_pData.get(); }
  int GetCapacity() const { return m_nCapacity; }

 private:
  std::unique_ptr<std::int16_t[]> m_pData;
  int m_nCapacity = 0;
};
