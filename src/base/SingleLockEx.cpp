#include "base/SingleLockEx.h"

CSingleLockEx::CSingleLockEx(CSyncObject* pObject)
    : m_pObject(pObject), m_pSection(dynamic_cast<CCriticalSection*>(pObject)) {}

CSingleLockEx::~CSingleLockEx() {
  if (m_pSection != nullptr && !m_pSection->IsOwnedByCurrentThread()) return;
  // Bounded, in case the sync object refuses to unlock.
  for (int n = m_nCount; m_bAcquired && n >= 0; --n) Unlock();
}

BOOL CSingleLockEx::Lock(DWORD nTimeout) {
  const BOOL acquired = m_pObject->Lock(nTimeout);
  // A failed attempt leaves the bookkeeping alone: it belongs to the thread
  // that holds the lock.
  if (acquired) {
    m_bAcquired = TRUE;
    ++m_nCount;
  }
  return acquired;
}

BOOL CSingleLockEx::Unlock() {
  // Another thread's hold (say after this thread's timed Lock failed) is not
  // ours to release, nor are its count and flag ours to read; for this thread
  // the lock is not held.
  if (m_pSection != nullptr && !m_pSection->IsOwnedByCurrentThread()) return TRUE;
  if (!m_bAcquired) return TRUE;
  // Update the count while still holding the lock, then release one level.
  const int before = m_nCount;
  if (m_nCount > 0) --m_nCount;
  const BOOL stillHeld = m_nCount > 0;
  m_bAcquired = stillHeld;
  if (!m_pObject->Unlock()) {
    m_nCount = before;
    m_bAcquired = TRUE;
    return FALSE;
  }
  return !stillHeld;
}
