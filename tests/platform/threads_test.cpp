// Locks, events and worker threads with message queues, across threads
// (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/SingleLockEx.h"
#include "platform/core/Core.h"

namespace {
constexpr DWORD kLongWait = 10000;  // ms; only reached when something is broken

// Runs f on another thread and waits for it.
template <class F>
void OnOtherThread(F f) {
  std::thread t(std::move(f));
  t.join();
}

// Whether a fresh thread can take the section now.
bool OnOtherThreadLocks(CCriticalSection& cs) {
  bool got = false;
  OnOtherThread([&] {
    got = cs.Lock(0) != 0;
    if (got) cs.Unlock();
  });
  return got;
}
}  // namespace

// ---------------------------------------------------------------------------
// Critical sections and counted locks

TEST(CriticalSection, IsReentrantAndExcludesOtherThreadsUntilFullyReleased) {
  CCriticalSection cs;
  ASSERT_TRUE(cs.Lock());
  ASSERT_TRUE(cs.Lock(0));
  EXPECT_TRUE(cs.IsOwnedByCurrentThread());
  OnOtherThread([&] {
    EXPECT_FALSE(cs.Lock(0));
    EXPECT_FALSE(cs.Lock(20));
    EXPECT_FALSE(cs.IsOwnedByCurrentThread());
    EXPECT_FALSE(cs.Unlock());  // a stray unlock releases nothing
  });
  EXPECT_TRUE(cs.Unlock());
  OnOtherThread([&] { EXPECT_FALSE(cs.Lock(0)); });  // one level is still held
  EXPECT_TRUE(cs.Unlock());
  EXPECT_FALSE(cs.Unlock());
  OnOtherThread([&] {
    EXPECT_TRUE(cs.Lock(0));
    EXPECT_TRUE(cs.Unlock());
  });
}

// A thread that releases the lock and takes it again at once (a processor's
// worker between blocks) must let a waiting thread in: waiters are served in
// turn. Before, the releasing thread won every race and the waiter starved.
TEST(CriticalSection, AThreadThatRetakesTheLockAtOnceLetsAWaiterIn) {
  CCriticalSection cs;
  std::atomic<bool> started{false}, got{false};
  std::atomic<int> roundsAfterStart{-1};
  std::thread worker([&] {
    cs.Lock();
    while (!started) std::this_thread::yield();
    // Each round holds the lock a while (a block waiting for the device),
    // then lets go and takes it again at once.
    int rounds = 0;
    for (; rounds < 2000 && !got; ++rounds) {
      cs.Unlock();
      cs.Lock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
      while (std::chrono::steady_clock::now() < until && !got) {
      }
    }
    roundsAfterStart = rounds;
    cs.Unlock();
  });
  std::thread waiter([&] {
    started = true;
    cs.Lock();
    got = true;
    cs.Unlock();
  });
  waiter.join();
  worker.join();
  EXPECT_LT(roundsAfterStart.load(), 2000) << "the waiter only got in once the worker stopped";
  // A timed wait that gives up does not hold up those behind it.
  cs.Lock();
  std::thread late([&] { EXPECT_FALSE(cs.Lock(1)); });
  late.join();
  cs.Unlock();
  std::thread next([&] {
    EXPECT_TRUE(cs.Lock(1000));
    cs.Unlock();
  });
  next.join();
}

TEST(SingleLockEx, CountsLevelsOnOneThread) {
  CCriticalSection cs;
  CSingleLockEx lock(&cs);
  EXPECT_TRUE(lock.Unlock());  // nothing held
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.Lock(100));
  EXPECT_EQ(lock.GetLockCount(), 2);
  EXPECT_FALSE(lock.Unlock());  // the outer level remains
  EXPECT_EQ(lock.GetLockCount(), 1);
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_TRUE(lock.Unlock());
  EXPECT_EQ(lock.GetLockCount(), 0);
  EXPECT_FALSE(lock.IsLocked());
  EXPECT_TRUE(lock.Unlock());
  EXPECT_EQ(lock.GetLockCount(), 0);
  OnOtherThread([&] {
    EXPECT_TRUE(cs.Lock(0));  // really released
    cs.Unlock();
  });
}

TEST(SingleLockEx, FailedTimedLockFromAnotherThreadLeavesTheHolderAlone) {
  CCriticalSection cs;
  CSingleLockEx shared(&cs);
  ASSERT_TRUE(shared.Lock());
  ASSERT_TRUE(shared.Lock());
  OnOtherThread([&] {
    EXPECT_FALSE(shared.Lock(20));
    // Careless code unlocks anyway; that must not release the holder's levels.
    EXPECT_TRUE(shared.Unlock());
    EXPECT_FALSE(shared.Lock(0));
  });
  EXPECT_EQ(shared.GetLockCount(), 2);
  EXPECT_TRUE(shared.IsLocked());
  EXPECT_FALSE(shared.Unlock());
  EXPECT_TRUE(shared.Unlock());
  OnOtherThread([&] {
    ASSERT_TRUE(shared.Lock(0));
    EXPECT_EQ(shared.GetLockCount(), 1);
    EXPECT_TRUE(shared.Unlock());
  });
}

TEST(SingleLockEx, OneObjectSharedByThreadsKeepsItsCountRaceFree) {
  CCriticalSection cs;
  CSingleLockEx shared(&cs);
  long counter = 0;
  std::atomic<bool> badCount{false};
  auto work = [&] {
    for (int i = 0; i < 5000; ++i) {
      shared.Lock();
      {
        CLockLevel nested(shared);
        ++counter;
        if (shared.GetLockCount() != 2) badCount = true;
      }
      if (shared.Unlock() != TRUE) badCount = true;
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 15000);
  EXPECT_FALSE(badCount);
  EXPECT_EQ(shared.GetLockCount(), 0);
  EXPECT_FALSE(shared.IsLocked());
}

TEST(SingleLockEx, DestructorReleasesOnlyTheDestroyingThreadsLevels) {
  CCriticalSection cs;
  // The destroying thread's own levels go, however many.
  {
    CSingleLockEx lock(&cs);
    lock.Lock();
    lock.Lock();
  }
  OnOtherThread([&] {
    EXPECT_TRUE(cs.Lock(0));
    cs.Unlock();
  });
  // A level another thread holds through the same object stays held.
  auto shared = std::make_unique<CSingleLockEx>(&cs);
  std::promise<void> held, destroyed;
  std::thread holder([&] {
    shared->Lock();
    held.set_value();
    destroyed.get_future().wait();
    EXPECT_FALSE(OnOtherThreadLocks(cs));  // still this thread's
    EXPECT_TRUE(cs.Unlock());
  });
  held.get_future().wait();
  shared.reset();  // on this thread, which holds nothing
  EXPECT_FALSE(cs.Lock(0));
  destroyed.set_value();
  holder.join();
  EXPECT_TRUE(cs.Lock(0));
  cs.Unlock();
}

// ---------------------------------------------------------------------------
// Events

TEST(Event, AutoResetReleasesOneWaitAndResetsItself) {
  CEvent ev;
  EXPECT_FALSE(ev.Lock(20));
  ev.SetEvent();
  EXPECT_TRUE(ev.Lock(0));
  EXPECT_FALSE(ev.Lock(0));
  CEvent initiallySet(TRUE);
  EXPECT_TRUE(initiallySet.Lock(0));
  EXPECT_FALSE(initiallySet.Lock(0));
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  CEvent ev(FALSE, TRUE);
  EXPECT_FALSE(ev.Lock(20));
  ev.SetEvent();
  EXPECT_TRUE(ev.Lock(0));
  EXPECT_TRUE(ev.Lock(20));
  ev.ResetEvent();
  EXPECT_FALSE(ev.Lock(0));
}

TEST(Event, SetFromAnotherThreadReleasesOneOrAllWaiters) {
  for (const BOOL manual : {FALSE, TRUE}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    CEvent ev(FALSE, manual);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        if (ev.Lock(kLongWait)) ++released;
      });
    Sleep(20);  // let them wait; a late waiter only makes the test weaker
    if (manual) {
      ev.SetEvent();
    } else {
      for (int k = 1; k <= 3; ++k) {
        ev.SetEvent();
        while (released.load() < k) Sleep(1);
        Sleep(10);
        EXPECT_EQ(released.load(), k);  // one set, one waiter
      }
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
  }
}

// ---------------------------------------------------------------------------
// Worker threads

namespace {
constexpr UINT WM_TEST_RECORD = WM_USER + 1;
constexpr UINT WM_TEST_DERIVED = WM_USER + 2;
constexpr UINT WM_TEST_OVERRIDDEN = WM_USER + 3;

// What the test threads report; the test owns it.
struct Observer {
  std::mutex mutex;
  std::vector<std::pair<LPARAM, WPARAM>> received;  // (sender, sequence)
  bool failInit = false;
  bool autoDelete = true;
  bool initRan = false;  // written in InitInstance, read after AfxBeginThread returns
  std::atomic<int> exitInstances{0};
  CEvent destroyed{FALSE, TRUE};
};
Observer* g_observer = nullptr;

class CRecordingThread : public CWinThread {
  DECLARE_DYNCREATE(CRecordingThread)

 public:
  CRecordingThread() { m_bAutoDelete = g_observer->autoDelete; }
  ~CRecordingThread() override { g_observer->destroyed.SetEvent(); }
  BOOL InitInstance() override {
    g_observer->initRan = true;
    return g_observer->failInit ? FALSE : TRUE;
  }
  int ExitInstance() override {
    ++g_observer->exitInstances;
    return CWinThread::ExitInstance();
  }
  void OnRecord(WPARAM seq, LPARAM sender) {
    std::lock_guard lock(g_observer->mutex);
    g_observer->received.emplace_back(sender, seq);
  }

  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CRecordingThread, CWinThread)
BEGIN_MESSAGE_MAP(CRecordingThread, CWinThread)
ON_THREAD_MESSAGE(WM_TEST_RECORD, OnRecord)
END_MESSAGE_MAP()

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { g_observer = &observer; }
  void TearDown() override { g_observer = nullptr; }
  Observer observer;
};
}  // namespace

TEST_F(ThreadTest, AfxBeginThreadReturnsOnceTheQueueTakesMessages) {
  CWinThread* t = AfxBeginThread(RUNTIME_CLASS(CRecordingThread));
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(observer.initRan);
  const DWORD id = t->GetThreadId();
  EXPECT_NE(id, 0u);
  // Posted at once, by id and through the object; both arrive.
  EXPECT_TRUE(PostThreadMessage(id, WM_TEST_RECORD, 1, 0));
  EXPECT_TRUE(t->PostThreadMessage(WM_TEST_RECORD, 2, 0));
  EXPECT_TRUE(PostThreadMessage(id, WM_QUIT, 0, 0));
  ASSERT_TRUE(observer.destroyed.Lock(kLongWait));
  EXPECT_EQ(observer.received, (std::vector<std::pair<LPARAM, WPARAM>>{{0, 1}, {0, 2}}));
  EXPECT_EQ(observer.exitInstances.load(), 1);
  // An ended thread takes no more messages.
  EXPECT_FALSE(PostThreadMessage(id, WM_TEST_RECORD, 3, 0));
}

TEST_F(ThreadTest, MessagesFromSeveralPostersArriveInEachPostersOrder) {
  CWinThread* t = AfxBeginThread(RUNTIME_CLASS(CRecordingThread));
  ASSERT_NE(t, nullptr);
  const DWORD id = t->GetThreadId();
  constexpr int kPosters = 4, kEach = 500;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([id, p] {
      for (int i = 0; i < kEach; ++i) PostThreadMessage(id, WM_TEST_RECORD, static_cast<WPARAM>(i), p);
    });
  for (auto& p : posters) p.join();
  PostThreadMessage(id, WM_QUIT, 0, 0);
  ASSERT_TRUE(observer.destroyed.Lock(kLongWait));

  ASSERT_EQ(observer.received.size(), static_cast<size_t>(kPosters * kEach));
  std::vector<WPARAM> next(kPosters, 0);
  for (const auto& [sender, seq] : observer.received) {
    ASSERT_EQ(seq, next[static_cast<size_t>(sender)]) << "from poster " << sender;
    ++next[static_cast<size_t>(sender)];
  }
}

TEST_F(ThreadTest, ObjectWithoutAutoDeleteOutlivesItsThreadUntilTheOwnerDeletesIt) {
  observer.autoDelete = false;
  CWinThread* t = AfxBeginThread(RUNTIME_CLASS(CRecordingThread));
  ASSERT_NE(t, nullptr);
  t->PostThreadMessage(WM_TEST_RECORD, 7, 0);
  t->PostThreadMessage(WM_QUIT, 0, 0);
  ASSERT_TRUE(t->WaitForEnd(kLongWait));
  EXPECT_EQ(observer.exitInstances.load(), 1);
  EXPECT_FALSE(observer.destroyed.Lock(0));
  EXPECT_FALSE(t->PostThreadMessage(WM_TEST_RECORD, 8, 0));
  delete t;
  EXPECT_TRUE(observer.destroyed.Lock(0));
  EXPECT_EQ(observer.received.size(), 1u);
}

TEST_F(ThreadTest, InitInstanceFailureEndsTheThreadAndFreesTheObject) {
  observer.failInit = true;
  for (const bool autoDelete : {true, false}) {
    SCOPED_TRACE(autoDelete ? "auto delete" : "owned");
    observer.autoDelete = autoDelete;
    observer.destroyed.ResetEvent();
    observer.exitInstances = 0;
    EXPECT_EQ(AfxBeginThread(RUNTIME_CLASS(CRecordingThread)), nullptr);
    EXPECT_TRUE(observer.destroyed.Lock(kLongWait));
    EXPECT_EQ(observer.exitInstances.load(), 1);
  }
}

TEST_F(ThreadTest, AfxBeginThreadRefusesClassesThatAreNoThreads) {
  EXPECT_EQ(AfxBeginThread(RUNTIME_CLASS(CObject)), nullptr);
  EXPECT_EQ(AfxBeginThread(nullptr), nullptr);
  EXPECT_EQ(AfxBeginThread(RUNTIME_CLASS(CWinThread)), nullptr);  // not creatable
}

// The request pattern of the device threads: a record with an event on the
// caller's stack, answered by the worker; the record dies as soon as the wait
// returns, while the worker may still be inside SetEvent.
namespace {
constexpr UINT WM_TEST_REQUEST = WM_USER + 10;
struct Request {
  int a = 0, b = 0, result = 0;
  CEvent done;
};
class CRequestThread : public CWinThread {
  DECLARE_DYNCREATE(CRequestThread)

 public:
  CRequestThread() { m_bAutoDelete = FALSE; }
  void OnRequest(WPARAM w, LPARAM) {
    auto* r = reinterpret_cast<Request*>(w);
    r->result = r->a + r->b;
    r->done.SetEvent();
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CRequestThread, CWinThread)
BEGIN_MESSAGE_MAP(CRequestThread, CWinThread)
ON_THREAD_MESSAGE(WM_TEST_REQUEST, OnRequest)
END_MESSAGE_MAP()
}  // namespace

TEST(ThreadRequest, CallerWaitsOnAnEventThatDiesRightAfter) {
  CWinThread* t = AfxBeginThread(RUNTIME_CLASS(CRequestThread));
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 2000; ++i) {
    Request r;
    r.a = i;
    r.b = 1;
    ASSERT_TRUE(t->PostThreadMessage(WM_TEST_REQUEST, reinterpret_cast<WPARAM>(&r), 0));
    ASSERT_TRUE(r.done.Lock(kLongWait));
    ASSERT_EQ(r.result, i + 1);
  }
  t->PostThreadMessage(WM_QUIT, 0, 0);
  ASSERT_TRUE(t->WaitForEnd(kLongWait));
  delete t;
}

// Message maps chain to the base class's map; the derived entry wins.
namespace {
class CMapBase : public CWinThread {
 public:
  void OnBase(WPARAM w, LPARAM) { log.emplace_back("base", w); }
  void OnOverriddenInBase(WPARAM w, LPARAM) { log.emplace_back("base-overridden", w); }
  std::vector<std::pair<std::string, WPARAM>> log;
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CMapBase, CWinThread)
ON_THREAD_MESSAGE(WM_TEST_RECORD, OnBase)
ON_THREAD_MESSAGE(WM_TEST_OVERRIDDEN, OnOverriddenInBase)
END_MESSAGE_MAP()

class CMapDerived : public CMapBase {
 public:
  void OnDerived(WPARAM w, LPARAM) { log.emplace_back("derived", w); }
  void OnOverridden(WPARAM w, LPARAM) { log.emplace_back("derived-overridden", w); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CMapDerived, CMapBase)
ON_THREAD_MESSAGE(WM_TEST_DERIVED, OnDerived)
ON_THREAD_MESSAGE(WM_TEST_OVERRIDDEN, OnOverridden)
END_MESSAGE_MAP()
}  // namespace

TEST(MessageMap, DispatchesThroughTheBaseClassMap) {
  CMapDerived t;
  EXPECT_TRUE(t.DispatchThreadMessage(MSG{nullptr, WM_TEST_RECORD, 1, 0}));
  EXPECT_TRUE(t.DispatchThreadMessage(MSG{nullptr, WM_TEST_DERIVED, 2, 0}));
  EXPECT_TRUE(t.DispatchThreadMessage(MSG{nullptr, WM_TEST_OVERRIDDEN, 3, 0}));
  EXPECT_FALSE(t.DispatchThreadMessage(MSG{nullptr, WM_USER + 99, 4, 0}));
  EXPECT_EQ(t.log, (std::vector<std::pair<std::string, WPARAM>>{
                       {"base", 1}, {"derived", 2}, {"derived-overridden", 3}}));
  CMapBase b;
  EXPECT_FALSE(b.DispatchThreadMessage(MSG{nullptr, WM_TEST_DERIVED, 5, 0}));
}
