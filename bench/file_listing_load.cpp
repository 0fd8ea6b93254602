// A directory listing of 100,000 entries as a pane loads it: the strict parse
// into entries, their full paths, the user's sort order (each key in turn, both
// ways) and the selection carried over to the new entries. Against a bare parse
// of the same text by the same JSON library, in the same run.
//
// Four Release runs on a shared machine under a load of about 30: 2.12 to 2.42
// times the bare parse (about 200 ms for the 100,000 entries, 9 MB). Sorting by
// a key made once per entry and reconciling through a map keep it near the parse.
#include <QCoreApplication>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include <benchmark/benchmark.h>

#include "features/file_transfer/model/file_directory.h"
#include "features/file_transfer/model/selected_items.h"
#include "ratio.h"

namespace {

using Clock = std::chrono::steady_clock;
using app::models::FileDirectory;
using app::models::SortBy;

constexpr int kEntries = 100000;
constexpr int kSelected = 2000;
const char* const kExtensions[] = {".txt", ".JPG", ".tar.gz", "", ".pdf", ".cpp", ".Mov"};

const std::string& listingText() {
  static const std::string text = [] {
    nlohmann::json entries = nlohmann::json::array();
    for (int64_t i = 0; i < kEntries; ++i) {
      const bool folder = i % 10 == 0;
      const std::string name = (i % 3 ? "Report " : "photo_") + std::to_string(i * 7919 % 1000003) +
                               (folder ? "" : kExtensions[i % 7]);
      entries.push_back({{"entry_type", folder ? 0 : 4},
                         {"modified_time", 1700000000 + (i * 104729) % 50000000},
                         {"name", name},
                         {"size", folder ? 0 : (i * 2654435761) % 400000000}});
    }
    return nlohmann::json{{"id", 0}, {"path", "/home/user/Pictures/archive"}, {"entries", entries}}.dump();
  }();
  return text;
}

struct Timing {
  Clock::duration pipeline{}, parse{};
};
Timing& timing() {
  static Timing t;
  return t;
}

void recordRatio() {
  if (timing().pipeline.count() && timing().parse.count())
    record_ratio("listing/100k format+sort vs parse",
                 double(timing().pipeline.count()) / timing().parse.count(), "<=", 3);
}

void BareParse(benchmark::State& state) {
  const std::string& text = listingText();
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text).size());
  timing().parse = (Clock::now() - start) / std::max<int64_t>(1, state.iterations());
  state.counters["MB/s"] =
      benchmark::Counter(double(text.size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  recordRatio();
}
BENCHMARK(BareParse)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(16);

void ParseFormatSortReconcile(benchmark::State& state) {
  const std::string& text = listingText();
  // A selection made in the listing before the reload.
  FileDirectory before = FileDirectory::fromJsonText(text);
  before.format(false);
  app::models::SelectedItems selection(false);
  selection.selectAll(before.entries.mid(0, kSelected) + before.entries.mid(kEntries / 2, kSelected));
  const SortBy keys[] = {SortBy::name, SortBy::modified, SortBy::type, SortBy::size};
  int i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    FileDirectory d = FileDirectory::fromJsonText(text);
    d.format(false, keys[i % 4], i / 4 % 2 == 0);
    selection.reconcile(d.entries);
    benchmark::DoNotOptimize(selection.items.value().size());
    ++i;
  }
  timing().pipeline = (Clock::now() - start) / std::max<int64_t>(1, state.iterations());
  if (selection.items.value().size() != size_t(2 * kSelected)) state.SkipWithError("the selection was lost");
  recordRatio();
}
BENCHMARK(ParseFormatSortReconcile)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(16);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
}
