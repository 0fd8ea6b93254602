// Waits in tests are meant for a normal build on a loaded machine; sanitizer
// builds run several times slower, so every test wait scales with the build.
#pragma once

#include <chrono>

namespace glim::testing {

#ifdef GLIM_TEST_SLOWDOWN
inline constexpr int kSlowdown = GLIM_TEST_SLOWDOWN;
#else
inline constexpr int kSlowdown = 1;
#endif

// `d` stretched by the build's slowdown.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> d) {
  return d * kSlowdown;
}

}  // namespace glim::testing
