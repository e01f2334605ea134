// Counts the heap allocations of this test program while counting is on:
// malloc and its kin are interposed (under a sanitizer, whose allocator
// they are, its allocation hook counts instead).
#pragma once

#include <atomic>

namespace lv2test {

extern std::atomic<bool> g_countAllocations;
extern std::atomic<long> g_allocations;

// Counts the allocations of its scope.
class CountAllocations {
 public:
  CountAllocations() { g_countAllocations = true; }
  ~CountAllocations() { g_countAllocations = false; }
};

}  // namespace lv2test
