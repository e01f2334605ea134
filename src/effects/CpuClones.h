// ZARNSP_CPU_CLONES("arch=haswell", "default") before a function builds it
// for each target and picks the best one the processor has when the library
// loads. Nothing under ThreadSanitizer, whose runtime is not ready when the
// library's resolvers run at load.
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
