/*
 * Stores words in a linear, a ring or a self-sizing buffer behind one interface, and samples in a
 * separate plain array. Positions count from the first word held, and the shared state keeps
 * length and position within the capacity. Write and Read move one common position; reading frees
 * no room, which takes a release from the front. Public operations hold the re-entrant lock, so
 * they can call one another, while helpers such as CopyIn, RoundUp and Shrink rely on the caller
 * holding it.
 */
#include "storage/Buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

IMPLEMENT_DYNCREATE(CBuffer, CObject)
IMPLEMENT_DYNCREATE(CCyclicBuffer, CBuffer)
IMPLEMENT_DYNCREATE(CAutosizeBuffer, CBuffer)

namespace {
constexpr int kDefaultRingBytes = 65536;
constexpr int kDefaultAutosize = 65536;
constexpr int kSimpleBufferSamples = 16384;
}  // namespace

// ---------------------------------------------------------------------------
// CBuffer

CBuffer::CBuffer() = default;

// During base construction Clear resolves to CBuffer's own version; a ring's head gets its 0 from
// the member initialiser afterwards.
CBuffer::CBuffer(int nCapacity) { AllocateBuffer(nCapacity); }

CBuffer::~CBuffer() = default;

// Zero words give null, so a buffer of capacity 0 counts as having no storage and Write and Read
// throw. The product is formed in 64 bits: 600,000,000 words of 4 bytes exceed INT_MAX and throw
// instead of wrapping.
std::unique_ptr<std::uint8_t[]> CBuffer::NewStorage(int n) const {
  if (n < 0) throw CMemoryException();
  if (n == 0) return nullptr;
  const long long bytes = static_cast<long long>(n) * m_nWordSize;
  if (bytes > INT_MAX) throw CMemoryException();
  std::uint8_t* p = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]();
  if (!p) throw CMemoryException();
  return std::unique_ptr<std::uint8_t[]>(p);
}

void CBuffer::RequireStorage() const {
  if (!m_pStorage)
    throw CFileException(CFileException::genericException, -1, nullptr, "buffer has no storage");
}

int CBuffer::GetCurPos() const {
  CLockLevel lock(m_lock);
  return m_nCurPos;
}

int CBuffer::SetCurPos(int nPos) {
  CLockLevel lock(m_lock);
  // The limit is the capacity, not the data length, so a position may lie past the data; Read then
  // returns 0.
  if (nPos < 0 || nPos > m_nCapacity)
    throw CFileException(CFileException::badSeek, -1, nullptr, "buffer position out of range");
  const int old = m_nCurPos;
  m_nCurPos = nPos;
  return old;
}

int CBuffer::Write(const void* p, int n) {
  CLockLevel lock(m_lock);
  RequireStorage();
  // With capacity 10 and position 7 a request for 5 words writes 3. A negative n counts as 0.
  const int count = std::clamp(n, 0, m_nCapacity - m_nCurPos);
  if (count > 0) std::memcpy(At(m_nCurPos), p, Bytes(count));
  m_nCurPos += count;
  // Overwriting inside the data must not shorten it, hence the maximum.
  m_nLength = std::max(m_nLength, m_nCurPos);
  return count;
}

int CBuffer::Read(void* p, int n) {
  CLockLevel lock(m_lock);
  RequireStorage();
  // The position may lie beyond the data after a seek: nothing to read then.
  const int count = std::clamp(n, 0, std::max(0, m_nLength - m_nCurPos));
  if (count > 0) std::memcpy(p, At(m_nCurPos), Bytes(count));
  m_nCurPos += count;
  return count;
}

void CBuffer::ReleaseFromFront(int n) {
  CLockLevel lock(m_lock);
  if (n <= 0) return;
  if (n < m_nLength) {
    // Source and destination can overlap, which memcpy does not allow. Releasing 4 of 10 words
    // with the position at 6 leaves length 6, position 2 and an absolute start 4 higher.
    std::memmove(At(0), At(n), Bytes(m_nLength - n));
    m_nLength -= n;
    m_nCurPos = std::max(0, m_nCurPos - n);
    m_nAbsoluteStart += n;
  } else {
    // Only the words actually held count as released, even when n is larger.
    m_nAbsoluteStart += m_nLength;
    m_nLength = 0;
    m_nCurPos = 0;
  }
}

void CBuffer::ReleaseFromEnd(int n) {
  CLockLevel lock(m_lock);
  if (n <= 0) return;
  m_nLength = std::max(0, m_nLength - n);
  // A position left beyond the data would make the next write leave a gap
  // of stale words inside the data.
  m_nCurPos = std::min(m_nCurPos, m_nLength);
}

int CBuffer::IsEOF() const {
  CLockLevel lock(m_lock);
  return m_nCurPos == m_nLength;
}

int CBuffer::GetFreeBufSpace() const {
  CLockLevel lock(m_lock);
  return m_nCapacity - m_nLength;
}

int CBuffer::GetBuffer(int nStart, int nCount, std::vector<BufferChunkStruct>& chunks) {
  CLockLevel lock(m_lock);
  chunks.clear();
  if (!m_pStorage) return 0;
  const int start = std::clamp(nStart, 0, m_nLength);
  const int count = std::clamp(nCount, 0, m_nLength - start);
  // With storage present one chunk is returned even when its size is 0, so callers must look at
  // nSize.
  chunks.push_back({At(start), count});
  return static_cast<int>(chunks.size());
}

void CBuffer::Clear() {
  CLockLevel lock(m_lock);
  m_nLength = 0;
  m_nCurPos = 0;
  m_nAbsoluteStart = 0;
}

int CBuffer::GetBufSize() const {
  CLockLevel lock(m_lock);
  return m_nCapacity;
}

int CBuffer::GetDataInBuffer() const {
  CLockLevel lock(m_lock);
  return m_nLength;
}

std::int64_t CBuffer::GetAbsoluteBufferStart() const {
  CLockLevel lock(m_lock);
  return m_nAbsoluteStart;
}

void CBuffer::SeekToStart() {
  CLockLevel lock(m_lock);
  m_nCurPos = 0;
}

void CBuffer::SeekToEnd() {
  CLockLevel lock(m_lock);
  m_nCurPos = m_nLength;
}

void CBuffer::Truncate() {
  CLockLevel lock(m_lock);
  m_nLength = m_nCurPos;
}

void CBuffer::AllocateBuffer(int n) {
  CLockLevel lock(m_lock);
  if (n == -1) n = m_nCapacity;
  // The new storage is made first, so a failure leaves the buffer as it was.
  std::unique_ptr<std::uint8_t[]> storage = NewStorage(n);
  m_pStorage = std::move(storage);
  m_nCapacity = n;
  m_nLength = 0;
  m_nCurPos = 0;
  m_nAbsoluteStart = 0;
  Clear();  // a ring also resets its head
}

void CBuffer::FreeBuffer() {
  CLockLevel lock(m_lock);
  m_pStorage.reset();
  m_nCapacity = 0;
  Clear();
}

void CBuffer::SetWordSize(int nBytes) {
  CLockLevel lock(m_lock);
  if (nBytes < 1) throw CMemoryException();
  if (nBytes == m_nWordSize) return;
  const int old = m_nWordSize;
  // NewStorage sizes the array by m_nWordSize, so the new size is set before allocating and put
  // back if that throws. 1000 words going from 1 to 2 bytes need 2000 bytes.
  m_nWordSize = nBytes;
  try {
    AllocateBuffer(-1);
  } catch (...) {
    m_nWordSize = old;
    throw;
  }
}

int CBuffer::GetWordSize() const {
  CLockLevel lock(m_lock);
  return m_nWordSize;
}

// ---------------------------------------------------------------------------
// CCyclicBuffer

CCyclicBuffer::CCyclicBuffer() : CBuffer(kDefaultRingBytes) {}

CCyclicBuffer::CCyclicBuffer(int nCapacity) : CBuffer(nCapacity) {}

int CCyclicBuffer::GetHead() const {
  CLockLevel lock(m_lock);
  return m_nHead;
}

// The caller ensures that n is positive and nPos + n stays within the capacity, so the second
// piece cannot run into the first. With capacity 8 and head 6, 3 words at position 1 go to offsets
// 7, 0 and 1.
void CCyclicBuffer::CopyIn(int nPos, const std::uint8_t* p, int n) {
  const int first = Physical(nPos);
  const int piece = std::min(n, m_nCapacity - first);
  std::memcpy(At(first), p, Bytes(piece));
  if (n > piece) std::memcpy(At(0), p + Bytes(piece), Bytes(n - piece));
}

void CCyclicBuffer::CopyOut(int nPos, std::uint8_t* p, int n) const {
  const int first = Physical(nPos);
  const int piece = std::min(n, m_nCapacity - first);
  std::memcpy(p, At(first), Bytes(piece));
  if (n > piece) std::memcpy(p + Bytes(piece), At(0), Bytes(n - piece));
}

int CCyclicBuffer::Write(const void* p, int n) {
  CLockLevel lock(m_lock);
  RequireStorage();
  // A ring does not wrap onto its own front: at the capacity it takes fewer words until
  // ReleaseFromFront makes room.
  const int count = std::clamp(n, 0, m_nCapacity - m_nCurPos);
  if (count > 0) CopyIn(m_nCurPos, static_cast<const std::uint8_t*>(p), count);
  m_nCurPos += count;
  m_nLength = std::max(m_nLength, m_nCurPos);
  return count;
}

int CCyclicBuffer::Read(void* p, int n) {
  CLockLevel lock(m_lock);
  RequireStorage();
  const int count = std::clamp(n, 0, std::max(0, m_nLength - m_nCurPos));
  if (count > 0) CopyOut(m_nCurPos, static_cast<std::uint8_t*>(p), count);
  m_nCurPos += count;
  return count;
}

void CCyclicBuffer::ReleaseFromFront(int n) {
  CLockLevel lock(m_lock);
  // Physical divides by the capacity, so a ring without storage must leave here.
  if (n <= 0 || m_nCapacity == 0) return;
  const int dropped = std::min(n, m_nLength);
  // The head moves and the data stays: with capacity 8, releasing 3 words from head 6 puts it at
  // 1.
  m_nHead = Physical(dropped);
  m_nLength -= dropped;
  m_nCurPos = std::max(0, m_nCurPos - dropped);
  m_nAbsoluteStart += dropped;
}

int CCyclicBuffer::GetBuffer(int nStart, int nCount, std::vector<BufferChunkStruct>& chunks) {
  CLockLevel lock(m_lock);
  chunks.clear();
  if (!m_pStorage) return 0;
  const int start = std::clamp(nStart, 0, m_nLength);
  const int count = std::clamp(nCount, 0, m_nLength - start);
  const int first = Physical(start);
  // Data that crosses the end of storage comes back as two chunks in reading order. With capacity
  // 8, head 6 and 5 words held, they are 2 words at offset 6 and 3 at offset 0.
  const int piece = std::min(count, m_nCapacity - first);
  chunks.push_back({At(first), piece});
  if (count > piece) chunks.push_back({At(0), count - piece});
  return static_cast<int>(chunks.size());
}

void CCyclicBuffer::Clear() {
  CLockLevel lock(m_lock);
  CBuffer::Clear();
  m_nHead = 0;
}

// ---------------------------------------------------------------------------
// CAutosizeBuffer

CAutosizeBuffer::CAutosizeBuffer() : CAutosizeBuffer(kDefaultAutosize, kDefaultAutosize) {}

// The step is kept at 1 or more because RoundUp divides by it. The minimum is clamped twice since
// the base is built before m_nMinSize is set.
CAutosizeBuffer::CAutosizeBuffer(int nMinSize, int nStep)
    : CBuffer(std::max(0, nMinSize)), m_nMinSize(std::max(0, nMinSize)), m_nStep(std::max(1, nStep)) {}

// With step 65536, 70000 words become 131072, 65536 stay as they are and 0 gives 0.
int CAutosizeBuffer::RoundUp(long long n) const {
  const long long steps = (n + m_nStep - 1) / m_nStep;
  const long long size = steps * m_nStep;
  if (size > INT_MAX) throw CMemoryException();
  return static_cast<int>(size);
}

// The new array is filled before the old one is dropped, so a failed allocation changes nothing.
// The position is limited by the new capacity, not by the data kept.
void CAutosizeBuffer::ReAllocateBuffer(int n) {
  CLockLevel lock(m_lock);
  std::unique_ptr<std::uint8_t[]> storage = NewStorage(n);
  const int keep = std::clamp(m_nLength, 0, n);
  if (keep > 0) std::memcpy(storage.get(), m_pStorage.get(), Bytes(keep));
  m_pStorage = std::move(storage);
  m_nCapacity = n;
  m_nLength = keep;
  m_nCurPos = std::min(m_nCurPos, n);
}

int CAutosizeBuffer::Write(const void* p, int n) {
  CLockLevel lock(m_lock);
  // Growth frees the old array, so p must not point into this buffer. Once there is room, the base
  // Write has nothing to cut off.
  if (n > 0 && static_cast<long long>(m_nCurPos) + n > m_nCapacity)
    ReAllocateBuffer(RoundUp(static_cast<long long>(m_nCurPos) + n));
  return CBuffer::Write(p, n);
}

void CAutosizeBuffer::Shrink() {
  // The minimum need not be a multiple of the step: minimum 100, step 64 and 10 words held give
  // 100.
  const int target = std::max(m_nMinSize, RoundUp(m_nLength));
  if (target != m_nCapacity) ReAllocateBuffer(target);
}

void CAutosizeBuffer::ReleaseFromFront(int n) {
  CLockLevel lock(m_lock);
  CBuffer::ReleaseFromFront(n);
  // Shrink sizes by the remaining length, so the release comes first. If the allocation throws,
  // the words are already gone but the old storage remains.
  Shrink();
}

void CAutosizeBuffer::ReleaseFromEnd(int n) {
  CLockLevel lock(m_lock);
  CBuffer::ReleaseFromEnd(n);
  Shrink();
}

std::uint8_t* CAutosizeBuffer::ReserveBuffer(int n) {
  CLockLevel lock(m_lock);
  n = std::max(0, n);
  const long long end = static_cast<long long>(m_nCurPos) + n;
  if (end >= m_nCapacity) {
    // At an end equal to the capacity this may round to the present size, and then nothing moves.
    // An end beyond INT_MAX throws here, before the narrowing below.
    const int target = RoundUp(end);
    if (target != m_nCapacity) ReAllocateBuffer(target);
  }
  if (!m_pStorage) return nullptr;
  std::uint8_t* p = At(m_nCurPos);
  m_nCurPos = static_cast<int>(end);
  // Data beyond the reserved range is cut off: reserving 5 words at position 10 of 100 leaves
  // length 15.
  m_nLength = m_nCurPos;
  return p;
}

// ---------------------------------------------------------------------------
// CSimpleBuffer

CSimpleBuffer::CSimpleBuffer() { Resize(kSimpleBufferSamples); }

void CSimpleBuffer::Resize(int n, bool /*bKeep*/) {
  // Negative and smaller sizes return here. Growing frees the old array, so earlier GetData
  // pointers become invalid.
  if (n <= m_nCapacity) return;
  std::int16_t* p = new (std::nothrow) std::int16_t[static_cast<std::size_t>(n)]();
  if (!p) throw CMemoryException();
  m_pData.reset(p);
  m_nCapacity = n;
}
