#include "platform/core/Sync.h"

#include <thread>

BOOL CCriticalSection::Lock(DWORD nTimeout) {
  if (nTimeout == INFINITE)
    m_mutex.lock();
  else if (!m_mutex.try_lock_for(std::chrono::milliseconds(nTimeout)))
    return FALSE;
  if (m_nDepth++ == 0) m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return TRUE;
}

BOOL CCriticalSection::Unlock() {
  // Only the holder compares equal here; for any other thread the value it
  // reads is either empty or another thread's id, never its own.
  if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return FALSE;
  if (--m_nDepth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
  m_mutex.unlock();
  return TRUE;
}

CEvent::CEvent(BOOL bInitiallyOwn, BOOL bManualReset)
    : m_bSignalled(bInitiallyOwn != 0), m_bManualReset(bManualReset != 0) {}

BOOL CEvent::SetEvent() {
  {
    std::lock_guard lock(m_mutex);
    m_bSignalled = true;
  }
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
  {
    std::lock_guard lock(m_mutex);
    ++m_nPulse;
    m_bSignalled = false;
  }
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
