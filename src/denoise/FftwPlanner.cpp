#include "denoise/FftwPlanner.h"

#include <fftw3.h>

#include <cstring>

namespace {

// Plans found with FFTW_PATIENT for the sizes the library uses. FFTW takes
// them where they apply and ignores them elsewhere (another FFTW version or
// instruction set); either way plans stay the same from run to run.
constexpr const char* kWisdom =
#include "denoise/FftwWisdom.inc"
    ;

std::mutex* MakePlannerLock() {
  fftwf_import_wisdom_from_string(kWisdom);
  return new std::mutex;
}

}  // namespace

std::mutex& FftwPlannerLock() {
  // Never destroyed: plans may be released by objects that outlive main's statics.
  static std::mutex* lock = MakePlannerLock();
  return *lock;
}

void FftwFreeDeleter::operator()(void* p) const { fftwf_free(p); }

FftwFloats MakeFftwFloats(std::size_t count) {
  auto* p = static_cast<float*>(fftwf_malloc(sizeof(float) * (count == 0 ? 1 : count)));
  if (p != nullptr) std::memset(p, 0, sizeof(float) * count);
  return FftwFloats(p);
}
