// CFiber: a function run on a stack of its own in its caller's thread, which
// suspends itself (Yield) and is resumed where it stopped (Resume). The
// synchronous block API runs a processor's own loop on one, so that the loop
// gives control back whenever it waits for input.
//
// Threads: Resume and Yield switch stacks on the calling thread; successive
// Resumes may come from different threads, never at once. The constructor
// allocates the stack (mmap) and may throw std::bad_alloc; Resume and Yield
// neither allocate, lock nor make system calls (x86-64; elsewhere the
// switch is the C library's swapcontext, which sets the signal mask).
#pragma once

#include <cstddef>

class CFiber {
 public:
  using Entry = void (*)(void* arg);

  // A fiber that runs fn(arg) from its first Resume, on a stack of
  // nStackBytes (rounded up to pages, with a guard page below it).
  CFiber(Entry fn, void* arg, std::size_t nStackBytes);
  // The fiber must have finished or never started: a suspended function's
  // frames are not unwound.
  ~CFiber();
  CFiber(const CFiber&) = delete;
  CFiber& operator=(const CFiber&) = delete;

  // Runs the fiber until it yields or its function returns. Not from inside
  // the fiber; nothing once Finished().
  void Resume();
  // Inside the fiber: back to the Resume that ran it.
  void Yield();
  // The function has returned.
  bool Finished() const { return m_bFinished; }
  // Inside the fiber's function, on its stack.
  bool Running() const { return m_bInside; }

 private:
  static void Main(void* self);
  void SwitchIn();
  void SwitchOut(bool bLast);

  Entry m_fn;
  void* m_arg;
  void* m_pStack = nullptr;  // the mapping, guard page included
  std::size_t m_nMapped = 0;
  void* m_pStackLow = nullptr;  // usable stack: [low, low + size)
  std::size_t m_nStack = 0;
  bool m_bFinished = false;
  bool m_bInside = false;
  struct Context;
  Context* m_pContext;
};
