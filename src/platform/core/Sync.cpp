#include "platform/core/Sync.h"

#include <thread>

// Waiters are served in the order they came (tickets): a thread that
// releases the lock and takes it again at once, as a processor's worker does
// between blocks, queues behind the threads already waiting, so a parameter
// change from the host's thread gets in between two blocks.
namespace {
// Static TLS: a library loaded with dlopen (an LV2 plugin) would otherwise
// allocate the variable's block at its first use on each thread, which may
// be a real-time thread.
__attribute__((tls_model("initial-exec"))) thread_local int t_nUnshared = 0;
}  // namespace

bool CCriticalSection::Unshared() { return t_nUnshared > 0; }
CUnsharedSections::CUnsharedSections() { ++t_nUnshared; }
CUnsharedSections::~CUnsharedSections() { --t_nUnshared; }

BOOL CCriticalSection::Lock(DWORD nTimeout) {
  if (Unshared()) return TRUE;
  const std::thread::id self = std::this_thread::get_id();
  // A level more for the holder needs no mutex: only the holder stores its
  // own id and touches the depth, and its last release is under the mutex.
  if (m_owner.load(std::memory_order_relaxed) == self) {
    ++m_nDepth;
    return TRUE;
  }
  std::unique_lock lock(m_mutex);
  const std::uint64_t ticket = m_nNextTicket++;
  auto isMine = [&] {
    return m_owner.load(std::memory_order_relaxed) == std::thread::id() && m_nServing == ticket;
  };
  if (nTimeout == INFINITE) {
    m_cond.wait(lock, isMine);
  } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(nTimeout), isMine)) {
    // Gives the turn up, so those behind are not kept waiting for it.
    if (ticket == m_nServing) {
      ++m_nServing;
      SkipAbandoned();
    } else {
      m_abandoned.push_back(ticket);
    }
    m_cond.notify_all();
    return FALSE;
  }
  m_owner.store(self, std::memory_order_relaxed);
  m_nDepth = 1;
  ++m_nServing;
  SkipAbandoned();
  return TRUE;
}

void CCriticalSection::SkipAbandoned() {
  for (bool skipped = true; skipped;) {
    skipped = false;
    for (size_t i = 0; i < m_abandoned.size(); ++i)
      if (m_abandoned[i] == m_nServing) {
        m_abandoned.erase(m_abandoned.begin() + static_cast<std::ptrdiff_t>(i));
        ++m_nServing;
        skipped = true;
        break;
      }
  }
}

BOOL CCriticalSection::Unlock() {
  if (Unshared()) return TRUE;
  const std::thread::id self = std::this_thread::get_id();
  if (m_owner.load(std::memory_order_relaxed) != self) return FALSE;
  if (m_nDepth > 1) {  // an inner level: still held, nothing to tell
    --m_nDepth;
    return TRUE;
  }
  std::lock_guard lock(m_mutex);
  if (--m_nDepth == 0) {
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    // Every waiter checks whether it is next; under the mutex, see CEvent::SetEvent.
    if (m_nNextTicket != m_nServing) m_cond.notify_all();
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
