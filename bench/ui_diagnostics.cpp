// An error storm on the UI diagnostics log: the same framework error recorded
// 100,000 times (one line reaches the file, the rest are repeats), against a
// bare JSON dump of the same record as many times.
#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <chrono>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/ui_diagnostics.h"
#include "ratio.h"

namespace {

using Clock = std::chrono::steady_clock;
using app::GlimmersteadUiDiagnostics;

constexpr int kRecords = 100000;

// Time for one pass of kRecords records on each side. Zero means that side has not run yet.
struct Timing {
  Clock::duration storm{}, dump{};
};
Timing& timing() {
  static Timing t;
  return t;
}

// Both benchmarks call this when they finish, and only a call that finds both times records
// anything. So their order does not matter, a run filtered to one of them records no ratio, and
// nothing is divided by zero.
void recordRatio() {
  if (timing().storm.count() && timing().dump.count())
    record_ratio("ui-diagnostics/record storm vs dump",
                 double(timing().storm.count()) / timing().dump.count(), "<=", 2);
}

void DumpTheRecord(benchmark::State& state) {
  const auto start = Clock::now();
  for (auto _ : state)
    for (int i = 0; i < kRecords; ++i) {
      // The record is built anew each time, so the baseline pays for building as well as for
      // dumping.
      nlohmann::ordered_json record{{"event", "ui_error"},
                                    {"origin", "framework"},
                                    {"kind", "QtWarningMsg"},
                                    {"category", "build_reentrancy"},
                                    {"frames", nlohmann::ordered_json::array()}};
      benchmark::DoNotOptimize(record.dump().size());
    }
  // Each side is divided by its own iteration count, since the library may choose different counts
  // for the two.
  timing().dump = (Clock::now() - start) / std::max<int64_t>(1, state.iterations());
  recordRatio();
}
BENCHMARK(DumpTheRecord)->UseRealTime()->Unit(benchmark::kMillisecond);

void RecordTheStorm(benchmark::State& state) {
  // Declared before the writer, so the folder is removed only after the writer is destroyed.
  QTemporaryDir dir;
  // The writer's clock stands still, so no time passes for it between the first record and the
  // last.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  GlimmersteadUiDiagnostics writer(dir.path() + "/viewer-ui-errors.log", [now] { return now; });
  const std::optional<QString> text = QStringLiteral("QWidget::repaint: Recursive repaint detected");
  const auto start = Clock::now();
  for (auto _ : state)
    for (int i = 0; i < kRecords; ++i)
      writer.error(QStringLiteral("framework"), QStringLiteral("QtWarningMsg"), text, std::nullopt);
  timing().storm = (Clock::now() - start) / std::max<int64_t>(1, state.iterations());
  // Flushed after the time is taken, so this last flush is not part of the storm's cost.
  writer.flush();
  recordRatio();
}
BENCHMARK(RecordTheStorm)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
}
