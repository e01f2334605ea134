/*
 * Gives threads message queues and lets a thread post to another by thread id or by window. Two
 * process-wide registries map ids and windows to weakly held queues, and posting looks the queue
 * up under a registry lock, then adds the message after releasing it. CWinThread::CreateThread
 * registers a queue, starts ThreadMain and waits on a shared StartGate until InitInstance has
 * returned. ThreadMain then runs the loop until WM_QUIT, unregisters the queue, calls Delete and
 * marks the gate as ended.
 */
#include "platform/core/Thread.h"

#include <chrono>
#include <map>
#include <system_error>
#include <thread>

namespace {
struct ThreadRegistry {
  std::mutex mutex;
  // Weak, so an entry does not keep a finished thread's queue alive; a post that finds it expired
  // fails.
  std::map<DWORD, std::weak_ptr<CThreadQueue>> queues;
  DWORD nextId = 1;
};
// Never destroyed: a detached thread may still unregister while the process
// runs its exit handlers.
ThreadRegistry& threadRegistry() {
  static ThreadRegistry& r = *new ThreadRegistry;
  return r;
}

// Ids count up from 1, because CurrentThread and CWinThread use 0 for "no id".
DWORD registerQueue(const std::shared_ptr<CThreadQueue>& q) {
  ThreadRegistry& r = threadRegistry();
  std::lock_guard lock(r.mutex);
  const DWORD id = r.nextId++;
  r.queues[id] = q;
  return id;
}

void unregisterQueue(DWORD id) {
  ThreadRegistry& r = threadRegistry();
  std::lock_guard lock(r.mutex);
  r.queues.erase(id);
}

// The calling thread's id and queue. A CWinThread binds its own before its
// loop starts; any other thread gets one on first use.
struct CurrentThread {
  DWORD id = 0;
  std::shared_ptr<CThreadQueue> queue;
  // True only for a queue that current() made. A CWinThread's queue is unregistered by ThreadMain
  // or the destructor instead.
  bool owned = false;
  ~CurrentThread() {
    if (owned && id) unregisterQueue(id);
  }
};
thread_local CurrentThread t_current;

CurrentThread& current() {
  if (!t_current.queue) {
    t_current.queue = std::make_shared<CThreadQueue>();
    t_current.id = registerQueue(t_current.queue);
    t_current.owned = true;
  }
  return t_current;
}

// Which queue a window's messages go to: the queue current when it was first
// posted to. Windows are few and long-lived.
// Never destroyed, like the thread registry.
struct WindowRegistry {
  std::mutex mutex;
  std::map<HWND, std::weak_ptr<CThreadQueue>> queues;
};
WindowRegistry& windowRegistry() {
  static WindowRegistry& r = *new WindowRegistry;
  return r;
}
}  // namespace

void CThreadQueue::Post(const MSG& msg) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(msg);
  }
  // Signalled after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  m_cond.notify_one();
}

MSG CThreadQueue::Get() {
  std::unique_lock lock(m_mutex);
  // The predicate covers both a message posted before the wait began and a wake-up with nothing
  // queued.
  m_cond.wait(lock, [&] { return !m_queue.empty(); });
  MSG m = m_queue.front();
  m_queue.pop_front();
  return m;
}

// A null pMsg is allowed: the call then only tests for a message or, with PM_REMOVE, discards the
// first one.
BOOL CThreadQueue::Peek(MSG* pMsg, UINT flags) {
  std::lock_guard lock(m_mutex);
  if (m_queue.empty()) return FALSE;
  if (pMsg) *pMsg = m_queue.front();
  if (flags & PM_REMOVE) m_queue.pop_front();
  return TRUE;
}

void CThreadQueue::RemoveWindowMessages(HWND hwnd) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_queue, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
}

size_t CThreadQueue::Size() const {
  std::lock_guard lock(m_mutex);
  return m_queue.size();
}

DWORD GetCurrentThreadId() { return current().id; }

CThreadQueue& GetCurrentThreadQueue() { return *current().queue; }

BOOL PostThreadMessage(DWORD idThread, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<CThreadQueue> q;
  {
    ThreadRegistry& r = threadRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.queues.find(idThread);
    // The strong reference keeps the queue alive through the Post below, even if its thread ends
    // meanwhile.
    if (it != r.queues.end()) q = it->second.lock();
  }
  if (!q) return FALSE;
  q->Post(MSG{nullptr, message, wParam, lParam});
  return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == nullptr) {
    GetCurrentThreadQueue().Post(MSG{nullptr, message, wParam, lParam});
    return TRUE;
  }
  std::shared_ptr<CThreadQueue> q;
  {
    WindowRegistry& w = windowRegistry();
    std::lock_guard lock(w.mutex);
    // Creates an empty slot on the first post to a window. A slot whose queue has died looks the
    // same, so the window is then bound afresh to the posting thread.
    auto& slot = w.queues[hwnd];
    q = slot.lock();
    if (!q) {
      // current() may take the thread registry's lock while the window registry's is held. Keep
      // that order: taking the two the other way round elsewhere could deadlock.
      q = current().queue;
      slot = q;
    }
  }
  q->Post(MSG{hwnd, message, wParam, lParam});
  return TRUE;
}

BOOL PeekMessage(MSG* pMsg, HWND, UINT, UINT, UINT removeFlags) {
  return GetCurrentThreadQueue().Peek(pMsg, removeFlags);
}

// Blocks until a message arrives and ignores the window and filter arguments. WM_QUIT is copied
// out too, so the caller can read the exit code from wParam.
BOOL GetMessage(MSG* pMsg, HWND, UINT, UINT) {
  *pMsg = GetCurrentThreadQueue().Get();
  return pMsg->message != WM_QUIT;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* pMsg) {
  return pMsg->hwnd ? pMsg->hwnd->WindowProc(pMsg->message, pMsg->wParam, pMsg->lParam) : 0;
}

BOOL UpdateWindow(HWND hwnd) {
  if (hwnd == nullptr) return FALSE;
  hwnd->UpdateWindow();
  return TRUE;
}

void ForgetWindow(HWND hwnd) {
  if (hwnd == nullptr) return;
  std::shared_ptr<CThreadQueue> q;
  {
    WindowRegistry& w = windowRegistry();
    std::lock_guard lock(w.mutex);
    auto it = w.queues.find(hwnd);
    if (it == w.queues.end()) return;
    q = it->second.lock();
    w.queues.erase(it);
  }
  if (q) q->RemoveWindowMessages(hwnd);
}

// The quit message joins the end of the calling thread's queue, so messages already waiting are
// taken first.
void PostQuitMessage(int nExitCode) {
  GetCurrentThreadQueue().Post(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(nExitCode), 0});
}

// ---------------------------------------------------------------------------

struct CWinThread::StartGate {
  std::mutex mutex;
  std::condition_variable cond;
  int state = 0;  // 0 starting, 1 running, -1 InitInstance failed, 2 ended
};

IMPLEMENT_DYNAMIC(CWinThread, CObject)

const AFX_MSGMAP* CWinThread::GetThisMessageMap() {
  // An empty table with no base map: this ends the chain that DispatchThreadMessage walks.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}

const AFX_MSGMAP* CWinThread::GetMessageMap() const { return GetThisMessageMap(); }

CWinThread::CWinThread() = default;

CWinThread::~CWinThread() {
  // Harmless after ThreadMain has unregistered the same id, as erasing an absent key does nothing.
  if (m_nThreadID) unregisterQueue(m_nThreadID);
}

BOOL CWinThread::CreateThread() {
  // The queue is registered before the thread starts, so it can already take messages while
  // InitInstance runs.
  m_pQueue = std::make_shared<CThreadQueue>();
  m_nThreadID = registerQueue(m_pQueue);
  auto gate = std::make_shared<StartGate>();
  m_pGate = gate;
  try {
    std::thread([this] { ThreadMain(); }).detach();
  } catch (const std::system_error&) {
    // No thread will delete the object: do it here, as its thread would have.
    unregisterQueue(m_nThreadID);
    m_nThreadID = 0;
    Delete();
    return FALSE;
  }
  std::unique_lock lock(gate->mutex);
  // Waits on the local gate, not m_pGate: an auto-delete object may be destroyed before this
  // thread wakes.
  gate->cond.wait(lock, [&] { return gate->state != 0; });
  // A short-lived thread may already have moved the state from 1 to 2 by now; both mean that
  // InitInstance succeeded.
  return gate->state > 0;
}

void CWinThread::ThreadMain() {
  // Bound before InitInstance, so that queue calls made there reach this queue and current() does
  // not make a second one.
  t_current.id = m_nThreadID;
  t_current.queue = m_pQueue;
  t_current.owned = false;
  std::shared_ptr<StartGate> gate = m_pGate;
  const DWORD id = m_nThreadID;

  const BOOL ok = InitInstance();
  if (!ok) {
    // The starting thread deletes an object that does not delete itself as
    // soon as it hears of the failure, so finish with the object first.
    ExitInstance();
    unregisterQueue(id);
    t_current.queue.reset();
    t_current.id = 0;
    const bool autoDelete = m_bAutoDelete != 0;
    if (autoDelete) Delete();
    {
      std::lock_guard lock(gate->mutex);
      gate->state = -1;
    }
    gate->cond.notify_all();
    return;
  }
  {
    std::lock_guard lock(gate->mutex);
    gate->state = 1;
  }
  gate->cond.notify_all();
  Run();

  // A finished thread takes no more messages; after Delete the object may be
  // gone, so the thread touches only its locals.
  unregisterQueue(id);
  t_current.queue.reset();
  t_current.id = 0;
  Delete();
  {
    std::lock_guard lock(gate->mutex);
    // Set last, after Delete, so a waiter that sees 2 knows the thread has finished with the
    // object.
    gate->state = 2;
  }
  gate->cond.notify_all();
}

// Call it from another thread: the thread itself would be waiting for its own end. A timeout of 0
// just polls.
BOOL CWinThread::WaitForEnd(DWORD nTimeout) {
  const std::shared_ptr<StartGate> gate = m_pGate;
  if (!gate) return TRUE;
  std::unique_lock lock(gate->mutex);
  auto ended = [&] { return gate->state == 2 || gate->state == -1; };
  // Taken as a number, INFINITE would be 4294967295 ms, a wait that gives up after about 49.7
  // days.
  if (nTimeout == INFINITE) {
    gate->cond.wait(lock, ended);
    return TRUE;
  }
  return gate->cond.wait_for(lock, std::chrono::milliseconds(nTimeout), ended) ? TRUE : FALSE;
}

// ThreadMain calls ExitInstance itself only when InitInstance fails, so an override of Run has to
// call it on the way out. Messages queued behind WM_QUIT are not dispatched.
int CWinThread::Run() {
  for (;;) {
    MSG msg = m_pQueue->Get();
    if (msg.message == WM_QUIT) break;
    if (msg.hwnd)
      DispatchMessage(&msg);
    else
      DispatchThreadMessage(msg);
  }
  return ExitInstance();
}

BOOL CWinThread::DispatchThreadMessage(const MSG& msg) {
  // Searches the most derived map first, then each base, so a derived class's entry for a message
  // hides its base's.
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    // The end mark has both fields zero; an entry for message 0 with a handler is still examined.
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nMessage != 0 || e->pfn != nullptr; ++e) {
      if (e->nMessage == msg.message) {
        (this->*(e->pfn))(msg.wParam, msg.lParam);
        return TRUE;
      }
    }
  }
  return FALSE;
}

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Through the registry, so that a thread that has ended refuses the message.
  return m_nThreadID ? ::PostThreadMessage(m_nThreadID, message, wParam, lParam) : FALSE;
}

void CWinThread::Delete() {
  if (m_bAutoDelete) delete this;
}

// The priority, stack size and creation flags are ignored; the thread starts at once.
CWinThread* AfxBeginThread(CRuntimeClass* pThreadClass, int, UINT, DWORD) {
  if (pThreadClass == nullptr || !pThreadClass->IsDerivedFrom(RUNTIME_CLASS(CWinThread))) return nullptr;
  auto* pThread = static_cast<CWinThread*>(pThreadClass->CreateObject());
  if (pThread == nullptr) return nullptr;
  // Read beforehand, because a failed CreateThread may already have deleted the object.
  const BOOL autoDelete = pThread->m_bAutoDelete;
  if (!pThread->CreateThread()) {
    // An auto-delete object is gone already.
    if (!autoDelete) delete pThread;
    return nullptr;
  }
  return pThread;
}
