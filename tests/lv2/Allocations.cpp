/*
 * Counts the heap allocations of the test program while g_countAllocations is set. Under the
 * address or thread sanitizer, which bring their own allocator, a malloc hook does the counting;
 * otherwise the allocation functions are replaced here and forward to glibc. Frees are not
 * counted.
 */
#include "Allocations.h"

#include <cstddef>
#include <cstdlib>

namespace lv2test {
std::atomic<bool> g_countAllocations{false};
std::atomic<long> g_allocations{0};
}  // namespace lv2test

namespace {
// Runs inside malloc, so it must not allocate itself, or it would recurse.
void counted() {
  if (lv2test::g_countAllocations.load(std::memory_order_relaxed)) ++lv2test::g_allocations;
}
}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZARNSP_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZARNSP_TEST_SANITIZED 1
#endif

#ifdef ZARNSP_TEST_SANITIZED
#include <sanitizer/allocator_interface.h>

namespace {
void onMalloc(const volatile void*, size_t) { counted(); }
void onFree(const volatile void*) {}
// The variable exists for its initializer, which installs the hooks during static initialization.
const int installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace

#else
// glibc's own allocator behind the interposed entry points.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  counted();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  counted();
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  counted();
  return __libc_realloc(p, n);
}
void* aligned_alloc(size_t a, size_t n) {
  counted();
  return __libc_memalign(a, n);
}
void* memalign(size_t a, size_t n) {
  counted();
  return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n) {
  counted();
  *p = __libc_memalign(a, n);
  return *p ? 0 : 12;  // ENOMEM
}
// Blocks from all the functions above come from glibc's allocator, so one release call fits them.
void free(void* p) { __libc_free(p); }
}
#endif
