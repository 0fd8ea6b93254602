// Calls through the core bridge against a direct C++ call of the same work
// (read the app name under the core's lock): what encoding, the native call,
// the posted reply, its queued delivery on the window's thread and decoding cost.
//
// Asynchronous calls are measured one at a time (each waits for its reply
// before the next is made: two thread wake-ups per call, the core's posting
// thread and then the window's) and with calls in flight, as a window with
// several views makes them: the bridge's own rate. The floor for one call at a
// time is a bare round trip with the same two wake-ups and nothing else: a
// thread woken by a condition variable that queues an event back to the window.
#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <standin_core/test_control.h>

#include "core/bridge/velmoran_impl.h"
#include "ratio.h"

namespace {

using app::generated_bridge::PortHub;
using app::generated_bridge::VelmoranImpl;

struct Window {
  Window() {
    static int argc = 1;
    static char name[] = "bridge_roundtrip";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    standin_reset();
    standin_configure(R"({"answers": {"main_get_app_name": {"value": "GlimmersteadTechnician"},
                                      "main_get_app_name_sync": {"value": "GlimmersteadTechnician"}}})");
  }
  PortHub ports;
  VelmoranImpl bridge{ports};
};

// The same work without the bridge.
struct DirectCore {
  std::mutex mutex;
  std::string appName = "GlimmersteadTechnician";
  std::string get() {
    std::lock_guard lock(mutex);
    return appName;
  }
};

constexpr int kBatch = 4096;

// kBatch calls, at most `window` of them waiting for their replies at a time.
QCoro::Task<void> callsInFlight(VelmoranImpl& bridge, std::size_t window) {
  std::deque<decltype(bridge.mainGetAppName())> pending;
  for (int i = 0; i < kBatch; ++i) {
    if (pending.size() == window) {
      benchmark::DoNotOptimize(co_await std::move(pending.front()));
      pending.pop_front();
    }
    pending.push_back(bridge.mainGetAppName());
  }
  for (auto& call : pending) benchmark::DoNotOptimize(co_await std::move(call));
}

// state.range(0): calls in flight. The goal is on wall time: the calls' work
// is spread over the window's thread and the core's.
void AsyncCalls(benchmark::State& state) {
  Window window;
  const auto inFlight = static_cast<std::size_t>(state.range(0));
  std::chrono::steady_clock::duration elapsed{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    QCoro::waitFor(callsInFlight(window.bridge, inFlight));
    elapsed += std::chrono::steady_clock::now() - t0;
  }
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  const double perSecond = calls / std::chrono::duration<double>(elapsed).count();
  state.counters["calls_per_s"] = perSecond;
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  record_ratio("bridge async thousand calls/s, " + std::to_string(inFlight) + " in flight", perSecond / 1000,
               ">=", 100);
}
BENCHMARK(AsyncCalls)->ArgName("in_flight")->Arg(1)->Arg(16)->Arg(256)->UseRealTime()->MinTime(1.0);

// One question at a time to a thread that answers with a queued event.
void BareThreadRoundTrip(benchmark::State& state) {
  Window window;
  std::mutex mutex;
  std::condition_variable wake;
  bool asked = false, done = false;
  int answered = 0;
  std::thread answering([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return asked || done; });
      if (done) return;
      asked = false;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [&answered] { ++answered; }, Qt::QueuedConnection);
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int before = answered;
    {
      std::lock_guard lock(mutex);
      asked = true;
    }
    wake.notify_one();
    while (answered == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  const double perSecond = static_cast<double>(state.iterations()) /
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  wake.notify_one();
  answering.join();
  state.counters["round_trips_per_s"] = perSecond;
  record_ratio("bare two-thread round trip thousand/s (the floor of one call in flight)", perSecond / 1000,
               ">=", 100);
}
BENCHMARK(BareThreadRoundTrip)->UseRealTime()->MinTime(1.0);

void SyncCall(benchmark::State& state) {
  Window window;
  for (auto _ : state) benchmark::DoNotOptimize(window.bridge.mainGetAppNameSync());
}
BENCHMARK(SyncCall)->MinTime(1.0);

void DirectCall(benchmark::State& state) {
  DirectCore core;
  for (auto _ : state) benchmark::DoNotOptimize(QString::fromStdString(core.get()));
}
BENCHMARK(DirectCall)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
