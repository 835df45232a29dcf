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

}  // namespace vozeraz::testing
