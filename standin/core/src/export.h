#pragma once

#include <cstdio>
#include <exception>
#include <utility>

// The library is built with hidden visibility; only the core's entry points are exported.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace standin_core {

// Runs the body of an exported function: no exception crosses into C. One that would is
// written to stderr under the entry's name, and the entry answers `fallback`.
template <class R, class F>
R guarded(const char* entry, R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", entry, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unknown error\n", entry);
  }
  return fallback;
}

template <class F>
void guarded(const char* entry, F&& body) noexcept {
  guarded(entry, 0, [&] {
    std::forward<F>(body)();
    return 0;
  });
}

}  // namespace standin_core
