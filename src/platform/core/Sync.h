// Synchronisation objects: a re-entrant critical section, events, and the
// scoped CSingleLock over either. Every operation may block where it says so.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Types.h"

class CSyncObject {
 public:
  virtual ~CSyncObject() = default;
  // Blocks up to nTimeout ms (INFINITE: without limit); TRUE when acquired.
  virtual BOOL Lock(DWORD nTimeout = INFINITE) = 0;
  // TRUE on success.
  virtual BOOL Unlock() = 0;
};

// Re-entrant: the owning thread may lock it again and must unlock as often.
// Any thread may call Lock (blocks up to the timeout); Unlock from a thread
// that does not hold it does nothing and returns FALSE. Never allocates.
// Built on a plain mutex and a condition variable rather than a timed
// recursive mutex, so that timed locks stay visible to ThreadSanitizer.
//
// While a CUnsharedSections object lives on a thread, every critical section
// that thread locks is taken as held without touching it (Lock and Unlock
// return TRUE at once): for code that runs objects no other thread can
// reach, such as a processor run in its caller's thread by the synchronous
// block API, which must not lock and may continue on another thread.
class CCriticalSection : public CSyncObject {
 public:
  BOOL Lock(DWORD nTimeout = INFINITE) override;
  BOOL Unlock() override;
  // Whether the calling thread holds it (always, inside CUnsharedSections).
  BOOL IsOwnedByCurrentThread() const {
    return Unshared() || m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  // Whether a CUnsharedSections object lives on the calling thread.
  static bool Unshared();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  // Written under m_mutex; read without it only to compare with the reader's
  // own id, which no other thread ever stores.
  std::atomic<std::thread::id> m_owner{};
  int m_nDepth = 0;  // the holder's alone; set and cleared under m_mutex
  // Tickets of the threads that wait, served in order (under m_mutex); the
  // tickets of timed waits that gave up are skipped.
  std::uint64_t m_nNextTicket = 0;
  std::uint64_t m_nServing = 0;
  std::vector<std::uint64_t> m_abandoned;
  void SkipAbandoned();
};

// Scoped: the calling thread's critical sections are not locked while it
// lives (see CCriticalSection). Nests; belongs to one thread.
class CUnsharedSections {
 public:
  CUnsharedSections();
  ~CUnsharedSections();
  CUnsharedSections(const CUnsharedSections&) = delete;
  CUnsharedSections& operator=(const CUnsharedSections&) = delete;
};

// An event that threads wait on. Auto-reset events release one waiter and
// reset themselves; manual-reset events stay signalled until ResetEvent.
class CEvent : public CSyncObject {
 public:
  explicit CEvent(BOOL bInitiallyOwn = FALSE, BOOL bManualReset = FALSE);
  BOOL SetEvent();
  BOOL ResetEvent();
  // Releases the waiters present now and leaves the event reset.
  BOOL PulseEvent();
  // Waits for the event.
  BOOL Lock(DWORD nTimeout = INFINITE) override;
  BOOL Unlock() override { return TRUE; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_bSignalled;
  bool m_bManualReset;
  unsigned m_nPulse = 0;
};

// Scoped lock over one sync object; unlocks in its destructor when held.
// Belongs to one thread.
class CSingleLock {
 public:
  explicit CSingleLock(CSyncObject* pObject, BOOL bInitialLock = FALSE);
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;
  ~CSingleLock();

  BOOL Lock(DWORD nTimeout = INFINITE);
  BOOL Unlock();
  BOOL IsLocked() const { return m_bAcquired; }

 private:
  CSyncObject* m_pObject;
  BOOL m_bAcquired = FALSE;
};

// Sleeps the calling thread.
void Sleep(DWORD nMilliseconds);
