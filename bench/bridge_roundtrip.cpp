// A call through the core bridge against a direct C++ call of the same work
// (read the app name under the core's lock): what encoding, the native call,
// the posted reply, its queued delivery on the window's thread and decoding cost.
#include <QCoreApplication>
#include <QString>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <standin_core/test_control.h>

#include "generated_bridge/velmoran_impl.h"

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

void AsyncRoundTrip(benchmark::State& state) {
  Window window;
  for (auto _ : state) benchmark::DoNotOptimize(QCoro::waitFor(window.bridge.mainGetAppName()));
}
BENCHMARK(AsyncRoundTrip);

void SyncCall(benchmark::State& state) {
  Window window;
  for (auto _ : state) benchmark::DoNotOptimize(window.bridge.mainGetAppNameSync());
}
BENCHMARK(SyncCall);

void DirectCall(benchmark::State& state) {
  DirectCore core;
  for (auto _ : state) benchmark::DoNotOptimize(QString::fromStdString(core.get()));
}
BENCHMARK(DirectCall);

}  // namespace

BENCHMARK_MAIN();
