// Privacy mode's input filter runs for every keyboard and mouse event of the
// machine; the system disables a tap that is slow. Its cost per event, through
// the decision alone and through the native layer's callback, against an empty
// call that gives the same answer. allocs_per_event must stay 0.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include <enigo/macos/testing/fakes.h>
#include <libvelmoran/privacy_mode/native.h>
#include <libvelmoran/privacy_mode/testing/fakes.h>

#include "ratio.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

using namespace libvelmoran::privacy_mode;

// A mix of what reaches the tap: hardware keys and mouse moves, injected keys, other software.
constexpr TapEvent kEvents[] = {{kKeyDown, 0, kHidSystemState},
                                {5, 0, kHidSystemState},
                                {kKeyUp, kInjectedUserData, kHidSystemState},
                                {kKeyDown, 0, 0}};
constexpr size_t kEventCount = std::size(kEvents);

[[gnu::noinline]] TapDecision empty_call(const TapEvent&) noexcept {
  benchmark::ClobberMemory();
  return TapDecision::Pass;
}

[[gnu::noinline]] TapDecision decision_call(const TapEvent& event) noexcept {
  return tap_decision(event);
}

struct PerEvent {
  double ns = 0;
  double allocs = 0;
};
PerEvent empty, decision, callback;

void recordRatios() {
  if (empty.ns <= 0) return;
  if (decision.ns > 0)
    record_ratio("privacy tap decision against an empty call", decision.ns / empty.ns, "<=", 2);
  if (callback.ns > 0) {
    record_ratio("privacy tap callback against an empty call", callback.ns / empty.ns, "<=", 3);
    record_ratio("privacy tap callback allocations per event", callback.allocs, "<=", 0);
  }
}

template <typename Call>
PerEvent run(benchmark::State& state, Call call) {
  const uint64_t before = allocations.load();
  size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(call(kEvents[i]));
    i = (i + 1) % kEventCount;
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  const auto events = static_cast<double>(state.iterations());
  const PerEvent out{spent.count() / events, static_cast<double>(allocations.load() - before) / events};
  state.counters["allocs_per_event"] = out.allocs;
  return out;
}

void EmptyCall(benchmark::State& state) {
  empty = run(state, empty_call);
}

void TapDecisionPerEvent(benchmark::State& state) {
  decision = run(state, decision_call);
}

// The callback the tap calls while privacy mode is on.
void TapCallbackPerEvent(benchmark::State& state) {
  auto displays = std::make_shared<FakeDisplaySystem>();
  auto tap = std::make_shared<FakeEventTap>();
  auto queue = std::make_shared<enigo::macos::FakeMainQueue>();
  PrivacyModeNative native(NativePlatform{displays, tap, queue, [] { return uint64_t{0}; }});
  if (!native.set_privacy_mode(true)) state.SkipWithError("privacy mode did not turn on");
  callback = run(state, [&](const TapEvent& event) { return native.filter_event(event); });
  native.set_privacy_mode(false);
}

BENCHMARK(EmptyCall)->MinTime(1.0);
BENCHMARK(TapDecisionPerEvent)->MinTime(1.0);
BENCHMARK(TapCallbackPerEvent)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  recordRatios();
  print_ratios();
  return 0;
}
