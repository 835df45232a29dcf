#pragma once

namespace vozeraz::testing {

// Whether this test program was built with AddressSanitizer or ThreadSanitizer, which slow every
// instrumented thread several times: tests that measure timing-bound quality, or repeat a pure
// computation thousands of times, ask less there (and say so where they do).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

// Whether it was built with AddressSanitizer, which also stops at a library's own bad reads.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool addressSanitized = true;
#else
inline constexpr bool addressSanitized = false;
#endif

}  // namespace vozeraz::testing
