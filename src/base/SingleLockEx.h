// CSingleLockEx: a counted lock over a re-entrant critical section, so that
// nested calls on one thread take and release it level by level.
//
// One object may be shared by several threads (a processor's state lock is
// taken by the host's thread and by the worker): its count and flag are only
// touched by the thread that holds the lock. A failed timed Lock leaves them
// alone, and an Unlock from a thread that does not hold a critical section
// releases nothing, so neither disturbs the holder. Lock may block; nothing
// here allocates.
#pragma once

#include "platform/core/Sync.h"

class CSingleLockEx {
 public:
  explicit CSingleLockEx(CSyncObject* pObject);
  // Copies every field, the count included; the copy does not take the lock.
  CSingleLockEx(const CSingleLockEx& other) = default;
  CSingleLockEx& operator=(const CSingleLockEx& other) = default;
  // Gives back every level the destroying thread still holds.
  virtual ~CSingleLockEx();

  // Takes one more level; blocks up to nTimeout ms (INFINITE: without limit).
  // Returns TRUE when acquired.
  BOOL Lock(DWORD nTimeout = INFINITE);
  // Gives back one level. Returns TRUE when the calling thread no longer holds
  // the lock (also when it never held it: a critical section held by another
  // thread is left alone), FALSE while it still holds outer levels or when
  // the sync object refused to unlock.
  BOOL Unlock();
  // Meaningful on the holding thread only.
  BOOL IsLocked() const { return m_bAcquired; }
  int GetLockCount() const { return m_nCount; }

 private:
  CSyncObject* m_pObject;
  CCriticalSection* m_pSection;  // m_pObject when it is a critical section, else null
  BOOL m_bAcquired = FALSE;
  int m_nCount = 0;
};

// Holds one level of a CSingleLockEx for a scope.
class CLockLevel {
 public:
  explicit CLockLevel(CSingleLockEx& lock) : m_lock(lock) { m_lock.Lock(); }
  CLockLevel(const CLockLevel&) = delete;
  CLockLevel& operator=(const CLockLevel&) = delete;
  ~CLockLevel() { m_lock.Unlock(); }

 private:
  CSingleLockEx& m_lock;
};
