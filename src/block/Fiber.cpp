#include "block/Fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARNSP_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define ZARNSP_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZARNSP_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ZARNSP_FIBER_TSAN 1
#endif

// The sanitizers follow stack switches only when told.
#ifdef ZARNSP_FIBER_ASAN
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, size_t* size_old);
}
#endif
#ifdef ZARNSP_FIBER_TSAN
extern "C" {
void* __tsan_get_current_fiber(void);
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}
#endif

// What the sanitizers need to know of the two stacks.
struct FiberSanitizerState {
#ifdef ZARNSP_FIBER_ASAN
  void* callerFake = nullptr;
  void* fiberFake = nullptr;
  const void* callerBottom = nullptr;
  size_t callerSize = 0;
#endif
#ifdef ZARNSP_FIBER_TSAN
  void* callerTsan = nullptr;
  void* fiberTsan = nullptr;
#endif
};

#if defined(__x86_64__)

// Saves the callee-saved registers, the SSE and x87 control words and the
// stack pointer into *saveSp, then loads another stack saved the same way.
// A new stack is laid out so that the loads end in zarnsp_fiber_boot with
// the function in r13 and its argument in r12.
extern "C" void zarnsp_fiber_switch(void** saveSp, void* loadSp);
extern "C" void zarnsp_fiber_boot();
asm(R"(
  .text
  .globl zarnsp_fiber_switch
  .hidden zarnsp_fiber_switch
  .type zarnsp_fiber_switch, @function
zarnsp_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size zarnsp_fiber_switch, .-zarnsp_fiber_switch

  .globl zarnsp_fiber_boot
  .hidden zarnsp_fiber_boot
  .type zarnsp_fiber_boot, @function
zarnsp_fiber_boot:
  .cfi_startproc
  .cfi_undefined rip
  movq %r12, %rdi
  callq *%r13
  ud2
  .cfi_endproc
  .size zarnsp_fiber_boot, .-zarnsp_fiber_boot
)");

struct CFiber::Context : FiberSanitizerState {
  void* callerSp = nullptr;
  void* fiberSp = nullptr;
};

namespace {
void prepareStack(CFiber::Entry main, void* self, void* low, std::size_t size, void*& sp) {
  auto top = reinterpret_cast<std::uintptr_t>(low) + size;
  top &= ~static_cast<std::uintptr_t>(15);
  auto* frame = reinterpret_cast<std::uint64_t*>(top - 128);
  std::uint32_t mxcsr;
  std::uint16_t fpucw;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("fnstcw %0" : "=m"(fpucw));
  frame[0] = mxcsr | static_cast<std::uint64_t>(fpucw) << 32;
  frame[1] = 0;                                        // r15
  frame[2] = 0;                                        // r14
  frame[3] = reinterpret_cast<std::uint64_t>(main);    // r13
  frame[4] = reinterpret_cast<std::uint64_t>(self);    // r12
  frame[5] = 0;                                        // rbx
  frame[6] = 0;                                        // rbp
  frame[7] = reinterpret_cast<std::uint64_t>(&zarnsp_fiber_boot);
  sp = frame;
}
void switchStacks(void** save, void* load) { zarnsp_fiber_switch(save, load); }
}  // namespace

#else  // not x86-64: the C library's contexts

#include <ucontext.h>

struct CFiber::Context : FiberSanitizerState {
  ucontext_t caller{};
  ucontext_t fiber{};
};

#endif

CFiber::CFiber(Entry fn, void* arg, std::size_t nStackBytes) : m_fn(fn), m_arg(arg) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  m_nStack = (nStackBytes + page - 1) / page * page;
  m_nMapped = m_nStack + page;
  // Reserved, not committed: pages the function never touches cost nothing.
  void* p = mmap(nullptr, m_nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  mprotect(p, page, PROT_NONE);  // an overflow faults instead of writing past the stack
  m_pStack = p;
  m_pStackLow = static_cast<char*>(p) + page;
  m_pContext = new Context;
#if defined(__x86_64__)
  prepareStack(&CFiber::Main, this, m_pStackLow, m_nStack, m_pContext->fiberSp);
#else
  getcontext(&m_pContext->fiber);
  m_pContext->fiber.uc_stack.ss_sp = m_pStackLow;
  m_pContext->fiber.uc_stack.ss_size = m_nStack;
  m_pContext->fiber.uc_link = nullptr;
  // makecontext passes int arguments: the pointer goes in two halves.
  const auto bits = reinterpret_cast<std::uintptr_t>(this);
  makecontext(&m_pContext->fiber, reinterpret_cast<void (*)()>(+[](unsigned hi, unsigned lo) {
                Main(reinterpret_cast<void*>(static_cast<std::uintptr_t>(hi) << 32 | lo));
              }),
              2, static_cast<unsigned>(bits >> 32), static_cast<unsigned>(bits));
#endif
#ifdef ZARNSP_FIBER_TSAN
  m_pContext->fiberTsan = __tsan_create_fiber(0);
#endif
}

CFiber::~CFiber() {
#ifdef ZARNSP_FIBER_TSAN
  __tsan_destroy_fiber(m_pContext->fiberTsan);
#endif
  delete m_pContext;
  munmap(m_pStack, m_nMapped);
}

void CFiber::Main(void* self) {
  auto* f = static_cast<CFiber*>(self);
#ifdef ZARNSP_FIBER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &f->m_pContext->callerBottom, &f->m_pContext->callerSize);
#endif
  f->m_fn(f->m_arg);
  f->m_bFinished = true;
  f->SwitchOut(true);
  std::abort();  // a finished fiber is never resumed
}

void CFiber::Resume() {
  if (m_bFinished || m_bInside) return;
  SwitchIn();
}

void CFiber::Yield() {
  if (m_bInside) SwitchOut(false);
}

void CFiber::SwitchIn() {
  Context& c = *m_pContext;
  m_bInside = true;
#ifdef ZARNSP_FIBER_TSAN
  c.callerTsan = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(c.fiberTsan, 0);
#endif
#ifdef ZARNSP_FIBER_ASAN
  __sanitizer_start_switch_fiber(&c.callerFake, m_pStackLow, m_nStack);
#endif
#if defined(__x86_64__)
  switchStacks(&c.callerSp, c.fiberSp);
#else
  swapcontext(&c.caller, &c.fiber);
#endif
#ifdef ZARNSP_FIBER_ASAN
  __sanitizer_finish_switch_fiber(c.callerFake, nullptr, nullptr);
#endif
}

void CFiber::SwitchOut(bool bLast) {
  Context& c = *m_pContext;
  m_bInside = false;
#ifdef ZARNSP_FIBER_ASAN
  // A finished fiber's fake frames are freed at once: it never comes back.
  __sanitizer_start_switch_fiber(bLast ? nullptr : &c.fiberFake, c.callerBottom, c.callerSize);
#endif
#ifdef ZARNSP_FIBER_TSAN
  __tsan_switch_to_fiber(c.callerTsan, 0);
#endif
#if defined(__x86_64__)
  switchStacks(&c.fiberSp, c.callerSp);
#else
  swapcontext(&c.fiber, &c.caller);
#endif
  // Resumed: on the stack of this fiber again, perhaps from another thread.
#ifdef ZARNSP_FIBER_ASAN
  __sanitizer_finish_switch_fiber(c.fiberFake, &c.callerBottom, &c.callerSize);
#endif
  (void)bLast;
}
