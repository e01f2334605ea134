#include "platform/core/Sync.h"

#include <thread>

BOOL CCriticalSection::Lock(DWORD nTimeout) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(m_mutex);
  if (m_owner.load(std::memory_order_relaxed) == self) {
    ++m_nDepth;
    return TRUE;
  }
  auto isFree = [&] { return m_owner.load(std::memory_order_relaxed) == std::thread::id(); };
  if (nTimeout == INFINITE)
    m_cond.wait(lock, isFree);
  else if (!m_cond.wait_for(lock, std::chrono::milliseconds(nTimeout), isFree))
    return FALSE;
  m_owner.store(self, std::memory_order_relaxed);
  m_nDepth = 1;
  return TRUE;
}

BOOL CCriticalSection::Unlock() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard lock(m_mutex);
  if (m_owner.load(std::memory_order_relaxed) != self) return FALSE;
  if (--m_nDepth == 0) {
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_cond.notify_one();  // under the mutex, see CEvent::SetEvent
  }
  return TRUE;
}

CEvent::CEvent(BOOL bInitiallyOwn, BOOL bManualReset)
    : m_bSignalled(bInitiallyOwn != 0), m_bManualReset(bManualReset != 0) {}

// Notifies while holding the mutex: a released waiter often destroys the
// event at once (a request record on its stack), and the notify must not
// touch it after that.
BOOL CEvent::SetEvent() {
  std::lock_guard lock(m_mutex);
  m_bSignalled = true;
  if (m_bManualReset)
    m_cond.notify_all();
  else
    m_cond.notify_one();
  return TRUE;
}

BOOL CEvent::ResetEvent() {
  std::lock_guard lock(m_mutex);
  m_bSignalled = false;
  return TRUE;
}

BOOL CEvent::PulseEvent() {
  std::lock_guard lock(m_mutex);
  ++m_nPulse;
  m_bSignalled = false;
  m_cond.notify_all();
  return TRUE;
}

BOOL CEvent::Lock(DWORD nTimeout) {
  std::unique_lock lock(m_mutex);
  const unsigned pulse = m_nPulse;
  auto ready = [&] { return m_bSignalled || m_nPulse != pulse; };
  if (nTimeout == INFINITE)
    m_cond.wait(lock, ready);
  else if (!m_cond.wait_for(lock, std::chrono::milliseconds(nTimeout), ready))
    return FALSE;
  if (m_bSignalled && !m_bManualReset) m_bSignalled = false;
  return TRUE;
}

CSingleLock::CSingleLock(CSyncObject* pObject, BOOL bInitialLock) : m_pObject(pObject) {
  if (bInitialLock) Lock();
}

CSingleLock::~CSingleLock() { Unlock(); }

BOOL CSingleLock::Lock(DWORD nTimeout) {
  if (m_bAcquired) return TRUE;
  m_bAcquired = m_pObject->Lock(nTimeout);
  return m_bAcquired;
}

BOOL CSingleLock::Unlock() {
  if (m_bAcquired) m_bAcquired = !m_pObject->Unlock();
  return !m_bAcquired;
}

void Sleep(DWORD nMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds)); }
