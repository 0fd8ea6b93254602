// The connection manager's file log at 100,000 entries: one "transfer" report
// of 100 jobs already listed, read and applied, against parsing the same
// report's text alone. The jobs are found through the log's id index.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>

#include <benchmark/benchmark.h>

#include "core/window_context.h"
#include "ratio.h"
#include "session/cm_file_model.h"

namespace {

using Clock = std::chrono::steady_clock;
using app::models::CmFileModel;

constexpr int kConnection = 5;
constexpr int kEntries = 100000;
constexpr int kJobs = 100;

// Builds the job list as compact JSON text, because the log event carries it as a string inside
// "transfer". Ids run from first in strides of step: (1, 100, 1000, 1000) gives 1, 1001, up to
// 99001, all within the 100,000 ids the log is filled with.
QString jobsText(int first, int count, int step, int64_t transferred) {
  QJsonArray jobs;
  for (int i = 0; i < count; ++i) {
    const int id = first + i * step;
    jobs.append(QJsonObject{{"connId", kConnection},
                            {"id", id},
                            {"dataSource", QStringLiteral("/Users/anna/Documents/report-%1.pdf").arg(id)},
                            {"isRemote", id % 2 == 0},
                            {"totalSize", 4000000},
                            {"finishedSize", double(transferred)},
                            {"transferred", double(transferred)},
                            {"done", false},
                            {"cancel", false},
                            {"error", ""}});
  }
  return QString::fromUtf8(QJsonDocument(jobs).toJson(QJsonDocument::Compact));
}

// Mean time per iteration of each side; zero means that side has not been measured yet.
struct Timing {
  Clock::duration model{}, parse{};
};
Timing& timing() {
  static Timing t;
  return t;
}

// Both benchmarks call this when they end, and it records only once both means exist, so their
// order does not matter. 300 µs against 150 µs gives 2, within the limit of 3.
void recordRatio() {
  if (timing().model.count() && timing().parse.count())
    record_ratio("cm-file-log/100k entries vs parse", double(timing().model.count()) / timing().parse.count(),
                 "<=", 3);
}

// The report's jobs lie across the whole log.
const QString& reportText() {
  static const QString text = jobsText(1, kJobs, kEntries / kJobs, 1000);
  return text;
}

void ParseReport(benchmark::State& state) {
  // Converted before the clock starts, so only the parsing is timed.
  const QByteArray text = reportText().toUtf8();
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(QJsonDocument::fromJson(text).array().size());
  timing().parse = (Clock::now() - start) / std::max<int64_t>(1, state.iterations());
  recordRatio();
}
BENCHMARK(ParseReport)->UseRealTime()->Unit(benchmark::kMicrosecond);

void TransferReportOnALongLog(benchmark::State& state) {
  app::WindowContext ctx(1);
  CmFileModel& model = CmFileModel::of(ctx);
  model.updateCurrentClientId(kConnection);
  // Fills the log untimed, in 100 reports of 1000 consecutive ids: 1 to 1000, then 1001 to 2000,
  // up to 100,000.
  for (int first = 1; first <= kEntries; first += 1000)
    model.onFileTransferLog(QJsonObject{{"transfer", jobsText(first, 1000, 1, 0)}});
  if (model.jobTable(kConnection)->entries().size() != size_t(kEntries))
    state.SkipWithError("the log is short");
  const QJsonObject event{{"transfer", reportText()}};
  const auto start = Clock::now();
  for (auto _ : state) model.onFileTransferLog(event);
  timing().model = (Clock::now() - start) / std::max<int64_t>(1, state.iterations());
  // Every reported id was already listed, so the size must not change. Growth would mean that jobs
  // were appended instead of found, and the time would measure other work.
  if (model.jobTable(kConnection)->entries().size() != size_t(kEntries))
    state.SkipWithError("entries were added");
  recordRatio();
}
BENCHMARK(TransferReportOnALongLog)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// The application object must exist before the benchmarks run, since one of them creates a window
// context.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
}
