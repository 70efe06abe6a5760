#pragma once

// Whether the tests run in a build with AddressSanitizer, whose allocator
// lays memory out its own way and reserves far more address space than a
// plain build. GCC says so with __SANITIZE_ADDRESS__, clang with
// __has_feature.

namespace vexload::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace vexload::testing
