// Frames a simulated computer delivers through the bridge to a window that reads each one in
// place (size, frame reader, a copy into its own image, release), at 1920x1080 and 3840x2160,
// against a plain memcpy of frames of the same size. Reported as frames and bytes per second,
// and as a ratio measured in the same loop: the delivery of each frame event to the window and
// the window's read of the frame (size, reader, copy) against a memcpy of the same bytes. The release, in
// which the stand-in paints the next frame, is left out of the ratio: that is the simulated computer's work,
// not the bridge's.
#include <time.h>
#include <QCoreApplication>
#include <QUuid>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <standin_core/test_control.h>

#include "core/bridge/velmoran_impl.h"
#include "core/native_model.h"
#include "ratio.h"
#include "work_folder.h"

namespace {

namespace fs = std::filesystem;
using app::generated_bridge::EventToUI;

// A home and a fixture of two simulated computers, one per size, sending as fast as frames are
// released.
const fs::path& workFolder() {
  static const bench::WorkFolder folder("session-frames", R"({"computers": [
      {"id": "1920", "files": "files", "displays": [{"width": 1920, "height": 1080}]},
      {"id": "3840", "files": "files", "displays": [{"width": 3840, "height": 2160}]}]})");
  return folder.path();
}

// The ratio is on the thread's CPU clock: a window preempted by other work on a
// shared machine in the middle of a read or a copy does not move it.
std::chrono::nanoseconds threadCpu() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

struct Window {
  Window() {
    static int argc = 1;
    static char name[] = "session_frames";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    const std::string config = R"({"fixture": ")" + (workFolder() / "fixture.json").string() + R"("})";
    standin_reset();
    standin_configure(config.c_str());
    QCoro::waitFor(ffi.init(QStringLiteral("remote")));
  }
  app::models::PlatformFFI ffi{1};
};

void FramesThroughTheBridge(benchmark::State& state) {
  Window window;
  const int width = static_cast<int>(state.range(0));
  const QUuid session = QUuid::createUuid();
  auto& bridge = window.ffi.ffiBind();
  bridge.sessionAddSync(session, QString::number(width), false, false, false, false, false, QString(), false,
                        QString(), false, std::nullopt);
  int ready = 0;  // frame-ready items not yet read
  auto subscription = bridge.sessionStart(session, QString::number(width)).listen([&](EventToUI item) {
    if (std::holds_alternative<EventToUI::Rgba>(item.value)) ++ready;
  });
  std::vector<uint8_t> image, source, copy;
  // The session's start and its first frames are not measured.
  for (int i = 0; i < 3; ++i) {
    while (ready == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    --ready;
    const uint64_t size = window.ffi.getRgbaSize(session, 0);
    if (auto frame = window.ffi.getRgba(session, 0, size)) image.assign(frame->begin(), frame->end());
    window.ffi.nextRgba(session, 0);
  }
  uint64_t bytes = 0;
  std::chrono::nanoseconds reading{}, copying{};
  for (auto _ : state) {
    // The wait sleeps off the CPU: what the thread's clock counts of it is the
    // delivery of the frame event to the window.
    const auto t0 = threadCpu();
    while (ready == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    --ready;
    const uint64_t size = window.ffi.getRgbaSize(session, 0);
    if (auto frame = window.ffi.getRgba(session, 0, size)) {
      image.resize(frame->size());
      std::memcpy(image.data(), frame->data(), frame->size());
      bytes += frame->size();
    }
    const auto t1 = threadCpu();
    // The floor, on buffers as warm as the bridge's: a copy of as many bytes.
    source.resize(image.size(), 0x5a);
    copy.resize(image.size());
    const auto t2 = threadCpu();
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::ClobberMemory();
    const auto t3 = threadCpu();
    reading += t1 - t0;
    copying += t3 - t2;
    window.ffi.nextRgba(session, 0);
  }
  benchmark::DoNotOptimize(image.data());
  const double ratio = std::chrono::duration<double>(copying) / std::chrono::duration<double>(reading);
  state.counters["ratio"] = ratio;
  if (width >= 3840) record_ratio("frames through the bridge at 4K", ratio, ">=", 0.8);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  (void)QCoro::waitFor(bridge.sessionClose(session));
}
BENCHMARK(FramesThroughTheBridge)
    ->Arg(1920)
    ->Arg(3840)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// The floor: copying frames of the same size from one buffer into another.
void MemcpyOfTheSameFrames(benchmark::State& state) {
  const auto width = static_cast<size_t>(state.range(0));
  const size_t size = width * (width * 9 / 16) * 4;
  std::vector<uint8_t> frame(size, 0x5a);
  std::vector<uint8_t> image(size);
  for (auto _ : state) {
    std::memcpy(image.data(), frame.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(MemcpyOfTheSameFrames)
    ->Arg(1920)
    ->Arg(3840)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
