#include "denoise/FftwPlanner.h"

#include <fftw3.h>

#include <cstring>

std::mutex& FftwPlannerLock() {
  // Never destroyed: plans may be released by objects that outlive main's statics.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void FftwFreeDeleter::operator()(void* p) const { fftwf_free(p); }

FftwFloats MakeFftwFloats(std::size_t count) {
  auto* p = static_cast<float*>(fftwf_malloc(sizeof(float) * (count == 0 ? 1 : count)));
  if (p != nullptr) std::memset(p, 0, sizeof(float) * count);
  return FftwFloats(p);
}
