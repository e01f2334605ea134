#include "framework/SingleLockEx.h"

CSingleLockEx::~CSingleLockEx() {
  // Gives back what the destroying thread still holds.
  while (m_bAcquired) Unlock();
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
  if (!m_bAcquired) return TRUE;
  // Update the count while still holding the lock, then release one level.
  if (m_nCount > 0) --m_nCount;
  const BOOL stillHeld = m_nCount > 0;
  m_bAcquired = stillHeld;
  if (!m_pObject->Unlock()) {
    m_bAcquired = TRUE;
    return FALSE;
  }
  return !stillHeld;
}
