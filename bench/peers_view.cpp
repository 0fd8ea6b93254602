// A peer list of 1,000, 5,000 and 10,000 peers in the main window's peers view:
// each new search text or sort key filters and sorts the whole list again, caps
// it at 1,000 cards, tells the tab model and lays out the cards in sight.
// Against the same filter and sort on a plain vector of records with the same
// texts. Also the heap the list and the view keep, against that of the plain
// vector. The goals hold at every size.
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <standin_core/test_control.h>

#include "core/window_context.h"
#include "features/home/view/peers_view.h"
#include "ratio.h"
#include "session/peer_tab_model.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using app::models::PeerLists;
using app::models::PeerTabIndex;

// Both sides depend on this cap: plainMatch cuts its result to it, and the Window constructor
// waits for exactly min(count, 1000) cards, so a view with another cap would run into the abort in
// spin.
constexpr int kShownCap = 1000;
// The two spaced and capitalised forms exercise trimming and case folding: plainMatch turns "
// ANNA " into "anna". The empty text matches every peer.
const char* const kSearches[] = {"", "host-1", "  ANNA ", "77"};
// The order matters: plainMatch takes the position in this array as its sort number, 0 for host up
// to 3 for status.
const char* const kSorts[] = {"Remote Host", "Username", "Remote ID", "Status"};
const char* const kPlatforms[] = {"Mac OS", "Windows", "Linux", "Android"};
const char* const kUsers[] = {"anna", "Bob", "carl", "Dora", "eve"};

struct Texts {
  std::string id, host, user, alias, platform;
  bool online;
};

// The same count gives the same records, so both benchmarks work on equal texts. Peer 3 is id
// 100023757, host-3, Dora, "Desk 3", Android, offline. Hosts repeat after 1777 peers, so the
// larger lists have ties when sorted by host.
std::vector<Texts> day(int peers) {
  std::vector<Texts> out;
  for (int i = 0; i < peers; ++i)
    out.push_back({std::to_string(100000000 + i * 7919 % 900000000), "host-" + std::to_string(i % 1777),
                   kUsers[i % 5], i % 3 == 0 ? "Desk " + std::to_string(i) : "", kPlatforms[i % 4],
                   i % 2 == 0});
  return out;
}

template <class Pred>
void spin(Pred done) {
  const auto limit = Clock::now() + std::chrono::seconds(20);
  while (!done() && Clock::now() < limit) {
    standin_flush();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (!done()) std::abort();
}

// The figure is process-wide, so callers subtract two readings, and other allocations made between
// them count too.
size_t liveHeap() {
  return mallinfo2().uordblks;
}

// One main window with the favourites view of the peers.
struct Window {
  explicit Window(int peers) : count(peers) {
    const fs::path home = fs::temp_directory_path() / ("peers-view-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    standin_reset();
    ctx = std::make_unique<app::WindowContext>(0);
    bool ready = false;
    // The context and the flag are parameters, not captures: the coroutine keeps its parameters,
    // while the temporary lambda and its captures are gone after this statement.
    auto init = [](app::WindowContext& c, bool& done) -> QCoro::Task<void> {
      co_await c.platformFFI().init(QStringLiteral("main"));
      done = true;
    }(*ctx, ready);
    spin([&] { return ready; });
    host = std::make_unique<QWidget>();
    host->resize(1100, 700);
    // Read once the context and host exist, so building them is not charged to the view.
    const size_t before = liveHeap();
    view = new app::desktop::widgets::PeersView(*ctx, PeerTabIndex::fav, host.get());
    view->resize(host->size());
    host->show();
    QJsonArray list;
    for (const Texts& t : day(count))
      list.append(QJsonObject{{"id", QString::fromStdString(t.id)},
                              {"hostname", QString::fromStdString(t.host)},
                              {"username", QString::fromStdString(t.user)},
                              {"alias", QString::fromStdString(t.alias)},
                              {"platform", QString::fromStdString(t.platform)}});
    // The peer list is encoded twice: "peers" holds JSON text as a string, not a nested array.
    const QJsonObject event{{"name", "load_fav_peers"},
                            {"peers", QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}};
    standin_inject_global_event("main", QJsonDocument(event).toJson(QJsonDocument::Compact).constData());
    // The list must be complete before the cards are counted: at 10,000 peers this waits for all
    // 10,000, the next line for 1,000.
    spin([&] { return PeerLists::of(*ctx).favorite.peers().size() == size_t(count); });
    spin([&] { return view->shown().size() == size_t(std::min(count, kShownCap)); });
    heap = liveHeap() - before;
  }
  // Members are destroyed in reverse, so host goes before the context that the view was built on.
  std::unique_ptr<app::WindowContext> ctx;
  std::unique_ptr<QWidget> host;
  app::desktop::widgets::PeersView* view = nullptr;
  int count = 0;
  size_t heap = 0;
};

// The window of the size last asked for: the benchmark calls each size's run
// more than once, and a list is loaded only once.
std::unique_ptr<Window>& current() {
  static std::unique_ptr<Window> w;
  return w;
}

Window& window(int peers) {
  auto& w = current();
  if (!w || w->count != peers) {
    // The old window must go first: plain assignment would build the new one, with its core reset
    // and heap readings, while the old one was still alive.
    w.reset();
    w = std::make_unique<Window>(peers);
  }
  return *w;
}

// Times are averages per iteration and heaps are bytes; zero means not measured yet.
struct Timing {
  Clock::duration view{}, plain{};
  size_t viewHeap = 0, plainHeap = 0;
};
std::map<int, Timing>& timings() {
  static std::map<int, Timing> t;
  return t;
}

// Called by both benchmarks. The first to finish a size finds the other's fields zero and records
// nothing, which also avoids dividing by zero; with both present the ratio is recorded.
void recordRatios(int peers) {
  const Timing& t = timings()[peers];
  const std::string at = " at " + std::to_string(peers) + " peers";
  if (t.view.count() && t.plain.count())
    record_ratio("peers view filter and sort against a plain vector" + at,
                 double(t.view.count()) / t.plain.count(), "<=", 30);
  if (t.viewHeap && t.plainHeap)
    record_ratio("peers view memory against a plain vector" + at, double(t.viewHeap) / double(t.plainHeap),
                 "<=", 12);
}

void ViewFilterAndSort(benchmark::State& state) {
  const int peers = int(state.range(0));
  Window& w = window(peers);
  auto& lists = PeerLists::of(*w.ctx);
  int i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // One change a step, as a user makes them: each filters and sorts once.
    if (i % 2 == 0)
      lists.peerSearchText = QString::fromLatin1(kSearches[i / 2 % 4]);
    else
      lists.peerSort = QString::fromLatin1(kSorts[i / 2 % 4]);
    // Runs inside the timed step, so events the change has queued are paid for here.
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(w.view->shown().size());
    ++i;
  }
  Timing& t = timings()[peers];
  t.view = (Clock::now() - start) / std::max<int64_t>(1, state.iterations());
  t.viewHeap = w.heap;
  state.counters["heap_kb"] = double(w.heap) / 1024;
  recordRatios(peers);
}
BENCHMARK(ViewFilterAndSort)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->ArgName("peers")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Sorts keys paired with indexes, then filters in sorted order and caps last, so the cap keeps the
// first 1,000 matches by sort key.
std::vector<Texts> plainMatch(const std::vector<Texts>& all, std::string search, int sort) {
  std::vector<Texts> list = all;
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(list.size());
  for (size_t k = 0; k < list.size(); ++k) {
    const Texts& t = list[k];
    // Status keys are "" for online and "1" for offline, which puts online peers first.
    keys.emplace_back(sort == 0   ? lower(t.host)
                      : sort == 1 ? lower(t.user)
                      : sort == 2 ? (t.alias.empty() ? t.id : t.alias)
                                  : std::string(t.online ? "" : "1"),
                      k);
  }
  // Compares keys alone; stability keeps peers with equal keys in list order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  search.erase(0, search.find_first_not_of(' '));
  search.erase(search.find_last_not_of(' ') + 1);
  search = lower(search);
  std::vector<Texts> out;
  for (const auto& key : keys) {
    const Texts& t = list[key.second];
    if (search.empty() || lower(t.id).find(search) != std::string::npos ||
        lower(t.host).find(search) != std::string::npos || lower(t.user).find(search) != std::string::npos ||
        lower(t.alias).find(search) != std::string::npos)
      out.push_back(t);
  }
  if (out.size() > size_t(kShownCap)) out.resize(size_t(kShownCap));
  return out;
}

void PlainVectorFilterAndSort(benchmark::State& state) {
  const int peers = int(state.range(0));
  // The map entry is created before the first heap reading, so its node is not counted.
  Timing& t = timings()[peers];
  const size_t before = liveHeap();
  const std::vector<Texts> all = day(peers);
  t.plainHeap = liveHeap() - before;
  int i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // Follows the view's alternation: steps 2 and 3 both search "host-1", sorting by 0, then 1. At
    // step 0, (0 - 1) / 2 truncates to 0, so the index stays valid.
    benchmark::DoNotOptimize(plainMatch(all, kSearches[i / 2 % 4], (i - 1) / 2 % 4).size());
    ++i;
  }
  t.plain = (Clock::now() - start) / std::max<int64_t>(1, state.iterations());
  state.counters["heap_kb"] = double(t.plainHeap) / 1024;
  recordRatios(peers);
}
BENCHMARK(PlainVectorFilterAndSort)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->ArgName("peers")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which reads it; the final 0 keeps a platform the caller has already
  // set.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  const fs::path home = fs::temp_directory_path() / ("peers-view-" + std::to_string(getpid()));
  // The window is held in a static, which would outlive app; widgets must be destroyed while the
  // QApplication exists.
  current().reset();
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
