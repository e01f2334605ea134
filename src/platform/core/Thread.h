// Worker threads with thread message queues: CWinThread, its message map,
// AfxBeginThread, PostThreadMessage, and the queue calls a message pump uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/core/Object.h"
#include "platform/core/Types.h"

// A window-like message target; the dialog layer derives its windows from it.
class CMsgTarget {
 public:
  virtual ~CMsgTarget() = default;
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // Answers a pending paint at once.
  virtual void UpdateWindow() {}
};
using HWND = CMsgTarget*;

struct MSG {
  HWND hwnd = nullptr;  // null for a thread message
  UINT message = WM_NULL;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

inline constexpr UINT PM_NOREMOVE = 0x0000u;
inline constexpr UINT PM_REMOVE = 0x0001u;

// The message queue of one thread. Any thread may post; its owner takes.
class CThreadQueue {
 public:
  void Post(const MSG& msg);
  // Blocks until a message is waiting and removes it.
  MSG Get();
  // Non-blocking; TRUE when a message was waiting (removed with PM_REMOVE).
  BOOL Peek(MSG* pMsg, UINT flags);
  size_t Size() const;
  // Drops every waiting message for that window.
  void RemoveWindowMessages(HWND hwnd);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<MSG> m_queue;
};

// The calling thread's id and queue (made on first use).
DWORD GetCurrentThreadId();
CThreadQueue& GetCurrentThreadQueue();

// Posts to the thread with that id; FALSE when no such thread is alive (or a
// CWinThread's loop has ended). Any thread; never blocks.
BOOL PostThreadMessage(DWORD idThread, UINT message, WPARAM wParam, LPARAM lParam);
// Window messages go to the queue of the thread that is current when the
// target is posted to; PostMessage with a null target is a thread message.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queue calls on the calling thread's own queue.
BOOL PeekMessage(MSG* pMsg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL GetMessage(MSG* pMsg, HWND hwnd, UINT filterMin, UINT filterMax);  // FALSE on WM_QUIT
BOOL TranslateMessage(const MSG* pMsg);
LRESULT DispatchMessage(const MSG* pMsg);
BOOL UpdateWindow(HWND hwnd);
// Forgets a window that is being destroyed: drops the messages still waiting
// for it, so that none is dispatched to a dead object, and unbinds it from its
// queue (a new window at the same address starts afresh). Any thread.
void ForgetWindow(HWND hwnd);
void PostQuitMessage(int nExitCode);

class CWinThread;
using AFX_PMSG = void (CWinThread::*)(WPARAM, LPARAM);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // 0 ends the table
  AFX_PMSG pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                       \
 protected:                                         \
  static const AFX_MSGMAP* GetThisMessageMap();     \
  const AFX_MSGMAP* GetMessageMap() const override; \
                                                    \
 private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    using ThisClass = theClass;                                                     \
    using TheBaseClass = baseClass;                                                 \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define ON_THREAD_MESSAGE(message, memberFxn) {(message), static_cast<AFX_PMSG>(&ThisClass::memberFxn)},
#define END_MESSAGE_MAP()                                                                   \
  { 0, nullptr }                                                                            \
  }                                                                                         \
  ;                                                                                         \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, _messageEntries}; \
  return &messageMap;                                                                       \
  }

// A thread with a message loop. The object is created on the starting thread;
// InitInstance, the loop and ExitInstance run on the new thread; with
// m_bAutoDelete set the object deletes itself when its thread ends.
class CWinThread : public CObject {
  DECLARE_DYNAMIC(CWinThread)

 public:
  CWinThread();
  ~CWinThread() override;

  // Starts the thread; returns once its queue accepts messages and InitInstance
  // has returned. FALSE when the thread could not be made or InitInstance failed;
  // ExitInstance has then run and, with m_bAutoDelete set, the object is gone.
  // Blocks; call from any thread but the new one.
  BOOL CreateThread();

  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  // The message loop: dispatches thread messages through the message map
  // until WM_QUIT.
  virtual int Run();
  // Handles one thread message; FALSE when no entry of the map takes it.
  virtual BOOL DispatchThreadMessage(const MSG& msg);

  // Any thread; never blocks. FALSE once the thread's loop has ended.
  BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);
  DWORD GetThreadId() const { return m_nThreadID; }
  // Removes and deletes the object when m_bAutoDelete is set. Called on the
  // thread when its loop has ended.
  virtual void Delete();
  // For an object without m_bAutoDelete: blocks up to nTimeout ms until its
  // thread has ended and no longer touches the object, which may then be
  // deleted. TRUE when it has ended (or was never started). Not for
  // auto-delete objects, which are gone by then.
  BOOL WaitForEnd(DWORD nTimeout = INFINITE);

  BOOL m_bAutoDelete = TRUE;
  DWORD m_nThreadID = 0;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;

 private:
  void ThreadMain();

  struct StartGate;
  std::shared_ptr<CThreadQueue> m_pQueue;
  std::shared_ptr<StartGate> m_pGate;
};

inline constexpr int THREAD_PRIORITY_NORMAL = 0;

// Creates an object of the class (which must derive from CWinThread and be
// dynamically creatable) and starts its thread. Null on failure.
CWinThread* AfxBeginThread(CRuntimeClass* pThreadClass, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0);
