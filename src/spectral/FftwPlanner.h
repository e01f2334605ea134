// The process-wide lock around FFTW's planner, owned FFTW scratch, and owned
// real-transform plans.
//
// FFTW's planner (plan creation and destruction) is not thread-safe; executing
// a plan is. Every plan made or destroyed in the process takes FftwPlannerLock.
// Plans are made when a run or an object starts, never under a processor's
// processing lock, with FFTW_ESTIMATE so that output is the same run to run.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

// Held while a plan is made or destroyed; any thread, blocks briefly.
std::mutex& FftwPlannerLock();

// The version of the FFTW the library runs with ("fftw-3.3.10-sse2-avx").
const char* FftwVersion();

// fftwf_malloc'd floats (SIMD-aligned), zero-filled; null when out of memory.
struct FftwFreeDeleter {
  void operator()(void* p) const;
};
using FftwFloats = std::unique_ptr<float[], FftwFreeDeleter>;
FftwFloats MakeFftwFloats(std::size_t count);

struct fftwf_plan_s;  // fftw3.h's fftwf_plan points to it

// One single-precision real transform of n points, planned out of place with
// FFTW_ESTIMATE under FftwPlannerLock and destroyed under it. Forward (r2c)
// takes n reals to n/2 + 1 interleaved complex bins (n + 2 floats); Inverse
// (c2r) takes them back and overwrites its bins. Neither scales. Null when
// FFTW refuses the plan (n < 1, no memory); a null plan must not run. The
// owner keeps the planned arrays; running takes no lock and may happen on
// any thread, one run per array at a time.
class FftwRealPlan {
 public:
  FftwRealPlan() = default;  // null
  static FftwRealPlan Forward(int n, float* real, float* bins);
  static FftwRealPlan Inverse(int n, float* bins, float* real);
  ~FftwRealPlan();
  FftwRealPlan(FftwRealPlan&& other) noexcept;
  FftwRealPlan& operator=(FftwRealPlan&& other) noexcept;
  FftwRealPlan(const FftwRealPlan&) = delete;
  FftwRealPlan& operator=(const FftwRealPlan&) = delete;

  explicit operator bool() const { return m_plan != nullptr; }

  // On the arrays it was planned on.
  void Execute() const;
  // On other arrays (in: the reals of a forward plan, the bins of an inverse
  // one), distinct and aligned as the planned ones (MakeFftwFloats gives
  // FFTW's alignment).
  void Execute(float* in, float* out) const;

 private:
  FftwRealPlan(fftwf_plan_s* plan, bool inverse) : m_plan(plan), m_bInverse(inverse) {}
  void Destroy();

  fftwf_plan_s* m_plan = nullptr;
  bool m_bInverse = false;
};
