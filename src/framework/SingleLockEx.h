// CSingleLockEx: a counted lock over a re-entrant critical section, so that
// nested calls on one thread take and release it level by level. One object
// may be shared by several threads: its count and flag are only touched by
// the thread that holds the lock.
#pragma once

#include "platform/core/Sync.h"

class CSingleLockEx {
 public:
  explicit CSingleLockEx(CSyncObject* pObject) : m_pObject(pObject) {}
  CSingleLockEx(const CSingleLockEx& other) = default;
  CSingleLockEx& operator=(const CSingleLockEx& other) = default;
  virtual ~CSingleLockEx();

  // Takes one more level; blocks up to nTimeout ms. Returns TRUE when acquired.
  BOOL Lock(DWORD nTimeout = INFINITE);
  // Gives back one level. Returns TRUE when the lock is no longer held.
  BOOL Unlock();
  BOOL IsLocked() const { return m_bAcquired; }
  int GetLockCount() const { return m_nCount; }

 private:
  CSyncObject* m_pObject;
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
