// The process-wide lock around FFTW's planner, and owned FFTW scratch.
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

// fftwf_malloc'd floats (SIMD-aligned), zero-filled; null when out of memory.
struct FftwFreeDeleter {
  void operator()(void* p) const;
};
using FftwFloats = std::unique_ptr<float[], FftwFreeDeleter>;
FftwFloats MakeFftwFloats(std::size_t count);
