#include "spectral/FftwPlanner.h"

#include <fftw3.h>

#include <cstring>
#include <utility>

namespace {

// Plans found with FFTW_PATIENT for the sizes the library uses. FFTW takes
// them where they apply and ignores them elsewhere (another FFTW version or
// instruction set); either way plans stay the same from run to run.
constexpr const char* kWisdom =
#include "spectral/FftwWisdom.inc"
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

FftwRealPlan FftwRealPlan::Forward(int n, float* real, float* bins) {
  std::lock_guard<std::mutex> lock(FftwPlannerLock());
  return FftwRealPlan(fftwf_plan_dft_r2c_1d(n, real, reinterpret_cast<fftwf_complex*>(bins), FFTW_ESTIMATE),
                      false);
}

FftwRealPlan FftwRealPlan::Inverse(int n, float* bins, float* real) {
  std::lock_guard<std::mutex> lock(FftwPlannerLock());
  return FftwRealPlan(fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(bins), real, FFTW_ESTIMATE),
                      true);
}

FftwRealPlan::~FftwRealPlan() { Destroy(); }

FftwRealPlan::FftwRealPlan(FftwRealPlan&& other) noexcept
    : m_plan(std::exchange(other.m_plan, nullptr)), m_bInverse(other.m_bInverse) {}

FftwRealPlan& FftwRealPlan::operator=(FftwRealPlan&& other) noexcept {
  if (this != &other) {
    Destroy();
    m_plan = std::exchange(other.m_plan, nullptr);
    m_bInverse = other.m_bInverse;
  }
  return *this;
}

void FftwRealPlan::Destroy() {
  if (m_plan == nullptr) return;
  std::lock_guard<std::mutex> lock(FftwPlannerLock());
  fftwf_destroy_plan(m_plan);
  m_plan = nullptr;
}

void FftwRealPlan::Execute() const { fftwf_execute(m_plan); }

void FftwRealPlan::Execute(float* in, float* out) const {
  if (m_bInverse)
    fftwf_execute_dft_c2r(m_plan, reinterpret_cast<fftwf_complex*>(in), out);
  else
    fftwf_execute_dft_r2c(m_plan, in, reinterpret_cast<fftwf_complex*>(out));
}

const char* FftwVersion() { return fftwf_version; }
