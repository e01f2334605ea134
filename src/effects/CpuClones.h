// Machine-specific builds of the effects' innermost loops.
//
// ZARNSP_CPU_CLONES("avx2", "default") before a function builds it for each
// target and picks the best one the processor has when the library loads.
// Name instruction sets, not processors: a clone for "arch=haswell" is chosen
// only on Intel processors of that family, never on an AMD one with the same
// instructions. Nothing under ThreadSanitizer, whose runtime is not ready when
// the library's resolvers run at load.
//
// Loops that need several instruction sets at once (AVX2 with FMA, AVX-512)
// are built as separate functions with ZARNSP_TARGET_AVX2 / _AVX512 and
// chosen by the caller from SimdLevel, which tests can lower to compare the
// builds with the baseline one. Any thread; nothing blocks.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZARNSP_NO_CPU_CLONES
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(ZARNSP_NO_CPU_CLONES)
#define ZARNSP_CPU_CLONES(...)
#else
#define ZARNSP_CPU_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif

#if defined(__x86_64__)
#define ZARNSP_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define ZARNSP_TARGET_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma")))
#else
#define ZARNSP_TARGET_AVX2
#define ZARNSP_TARGET_AVX512
#endif

// The builds of a hand-dispatched loop, in rising order.
enum class SimdLevel { Baseline = 0, Avx2 = 1, Avx512 = 2 };

// The best level this processor runs (found once).
inline SimdLevel BestSimdLevel() {
#if defined(__x86_64__)
  static const SimdLevel best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
      return SimdLevel::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return SimdLevel::Avx2;
    return SimdLevel::Baseline;
  }();
  return best;
#else
  return SimdLevel::Baseline;
#endif
}

// level, or the best this processor has when it has not that one.
inline SimdLevel UsableSimdLevel(SimdLevel level) {
  return static_cast<int>(level) <= static_cast<int>(BestSimdLevel()) ? level : BestSimdLevel();
}

// ZARNSP_SIMD_BUILDS(name, (parameters), (arguments)) defines nameBaseline,
// nameAvx2 and nameAvx512, each calling the always-inline nameBody, which is
// then vectorised for that target; ZARNSP_SIMD_CALL(level, name, arguments...)
// calls the one for level.
#define ZARNSP_SIMD_BUILDS(name, params, args)          \
  void name##Baseline params { name##Body args; }         \
  ZARNSP_TARGET_AVX2 void name##Avx2 params { name##Body args; } \
  ZARNSP_TARGET_AVX512 void name##Avx512 params { name##Body args; }
#define ZARNSP_SIMD_BUILDS_RETURNING(type, name, params, args)  \
  type name##Baseline params { return name##Body args; }            \
  ZARNSP_TARGET_AVX2 type name##Avx2 params { return name##Body args; } \
  ZARNSP_TARGET_AVX512 type name##Avx512 params { return name##Body args; }
#define ZARNSP_SIMD_CALL(level, name, ...)                                                      \
  ((level) == SimdLevel::Avx512 ? name##Avx512(__VA_ARGS__)                                    \
   : (level) == SimdLevel::Avx2 ? name##Avx2(__VA_ARGS__)                                      \
                                : name##Baseline(__VA_ARGS__))
#define ZARNSP_SIMD_INLINE __attribute__((always_inline)) inline
