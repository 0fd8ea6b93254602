// The Host rollouts chooser for 5,000 computers: one 5-second read's state
// decoded (groups, eligible count) and its check-box rows rebuilt with a
// selection of 500, against parsing the same answer alone.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <chrono>

#include <benchmark/benchmark.h>

#include "features/technician/model/host_rollouts.h"
#include "features/technician/view/host_rollouts_dialog.h"
#include "ratio.h"

namespace {

using Clock = std::chrono::steady_clock;
using app::technician::RolloutState;

constexpr int kComputers = 5000;

// Builds the same answer on each call. Computer i goes in group i % 40, so each of the 40 groups
// holds 125 computers, and multiples of 7 are offline: 715 ineligible, 4,285 eligible.
QByteArray answer() {
  QJsonArray devices;
  for (int i = 0; i < kComputers; ++i)
    devices.append(
        QJsonObject{{"id", QStringLiteral("dev-%1").arg(i)},
                    {"name", QStringLiteral("Front desk %1").arg(i)},
                    {"computerName", QStringLiteral("FRONT-PC-%1").arg(i)},
                    {"groups", QJsonArray{QJsonObject{{"id", QStringLiteral("g-%1").arg(i % 40)},
                                                      {"name", QStringLiteral("Site %1").arg(i % 40)}}}},
                    {"eligible", i % 7 != 0},
                    {"installedVersion", "1.4.0"},
                    {"available", QJsonObject{{"version", "1.4.2"}}},
                    {"reason", i % 7 ? "Ready to update" : "Offline"}});
  return QJsonDocument(QJsonObject{{"devices", devices}, {"rollout", QJsonValue()}})
      .toJson(QJsonDocument::Compact);
}

// Mean wall time per iteration of each side. Zero means that side has not been timed yet.
struct Timing {
  Clock::duration rebuild{}, parse{};
};
Timing& timing() {
  static Timing t;
  return t;
}

// Both benchmarks call this when they end, and it does nothing until both times are set, so either
// can run first and a filtered run of one records no ratio. For example, a 30 ms rebuild over a 20
// ms parse gives 1.5, within the limit of 2.
void recordRatio() {
  if (timing().rebuild.count() && timing().parse.count())
    record_ratio("host-rollouts/5000 rebuild vs parse",
                 double(timing().rebuild.count()) / timing().parse.count(), "<=", 2);
}

void ParseTheAnswer(benchmark::State& state) {
  const QByteArray text = answer();
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(QJsonDocument::fromJson(text).object().size());
  timing().parse = (Clock::now() - start) / std::max<int64_t>(1, state.iterations());
  recordRatio();
}
BENCHMARK(ParseTheAnswer)->UseRealTime()->Unit(benchmark::kMillisecond);

void RebuildTheChooser(benchmark::State& state) {
  // Parsed before the clock starts, so the loop pays for decoding the state and filling the rows
  // but not for the JSON parse it is compared with.
  const QJsonObject read = QJsonDocument::fromJson(answer()).object();
  QListWidget list;
  list.resize(820, 360);
  list.show();
  QSet<QString> selected;
  for (int i = 1; i <= 500; ++i) selected.insert(QStringLiteral("dev-%1").arg(i));
  // An untimed first fill, so that every timed pass refills a list that already has its rows.
  app::technician::fillRolloutChooser(&list, RolloutState::of(read).devices, selected, true);
  const auto start = Clock::now();
  for (auto _ : state) {
    const RolloutState s = RolloutState::of(read);
    app::technician::fillRolloutChooser(&list, s.devices, selected, true);
    // Handles the events the refill left pending, so their cost counts in the rebuild time.
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(s.eligibleCount);
  }
  timing().rebuild = (Clock::now() - start) / std::max<int64_t>(1, state.iterations());
  // Also catches rows left over from an earlier fill, since the count must match exactly.
  if (list.count() != kComputers) state.SkipWithError("rows are missing");
  recordRatio();
}
BENCHMARK(RebuildTheChooser)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Widgets need the application object to exist before any benchmark creates one.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
}
