// What the compiler instruments in this build, for the few places where the
// board must behave differently under a sanitizer or a fuzzer's coverage. GCC
// says so with a macro, clang with __has_feature; both are asked here once.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define SMMSIM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SMMSIM_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer) || __has_feature(coverage_sanitizer)
#define SMMSIM_OTHER_INSTRUMENTATION 1
#endif
#endif

namespace smmsim {

#ifdef SMMSIM_ADDRESS_SANITIZER
constexpr bool ADDRESS_SANITIZED = true;
#else
constexpr bool ADDRESS_SANITIZED = false;
#endif

#ifdef SMMSIM_OTHER_INSTRUMENTATION
constexpr bool INSTRUMENTED = true;
#else
constexpr bool INSTRUMENTED = ADDRESS_SANITIZED;
#endif

}  // namespace smmsim
