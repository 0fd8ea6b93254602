// The technician page's fleet of 10,000 computers: one /api/devices answer as
// the page takes it (decoded, checked, its server time taken, each computer's
// name kept in the core's peer options, the status snapshot built), and the
// once-a-second presence tick over it (every status and the snapshot), each
// against a bare parse of the same answer's body in the same run; and a
// keystroke in the search field (the fleet filtered and sorted into the list's
// model) against std::sort of the same records by a key worked out before.
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <standin_core/test_control.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/bridge/velmoran_impl.h"
#include "core/clock.h"
#include "core/window_context.h"
#include "features/technician/model/computer_list_model.h"
#include "features/technician/model/fleet.h"
#include "features/technician/model/technician_model.h"
#include "ratio.h"
#include "session/glimmerstead_presence.h"
#include "session/glimmerstead_records.h"
#include "testing/fake_clock.h"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr int kComputers = 10000;
constexpr qint64 kServerTime = 1767268800000;
const char* const kPlatforms[] = {"windows", "darwin", "linux", "ubuntu"};

QByteArray inventoryBody() {
  QJsonArray devices;
  for (int i = 0; i < kComputers; ++i) {
    const bool steady = i % 3 != 0;
    devices.append(
        QJsonObject{{"id", QStringLiteral("dev-%1").arg(i)},
                    {"velmoranId", QString::number(100000000 + i)},
                    {"siteName", i % 4 == 0 ? QString() : QStringLiteral("Site %1").arg(i)},
                    {"pcName", QStringLiteral("PC-%1").arg(i)},
                    {"groupName", QStringLiteral("Group %1").arg(i % 40)},
                    {"groups", QJsonArray{QJsonObject{{"id", QStringLiteral("g-%1").arg(i % 40)}}}},
                    {"platform", kPlatforms[i % 4]},
                    {"paused", i % 97 == 0},
                    {"revoked", 0},
                    {"online", steady},
                    {"lastSeen", kServerTime - (i % 90) * 1000},
                    {"enrolledAt", double(kServerTime - (i * 7919 % 10007) * 60000)},
                    {"lastConnectedAt",
                     i % 5 == 0 ? QJsonValue() : QJsonValue(double(kServerTime - (i % 613) * 3600000))},
                    {"onlineUntil", kServerTime + (i % 30) * 1000},
                    {"remoteEnabled", true},
                    {"hostUpdate", QJsonValue()},
                    {"version", "0.3.18"},
                    {"fileTransferAvailable", true}});
  }
  return QJsonDocument(QJsonObject{{"devices", devices}, {"serverTime", double(kServerTime)}})
      .toJson(QJsonDocument::Compact);
}

template <class Pred>
void spin(Pred done) {
  const auto limit = SteadyClock::now() + std::chrono::seconds(20);
  while (!done() && SteadyClock::now() < limit) {
    standin_flush();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (!done()) std::abort();
}

struct Fleet {
  Fleet() : body(inventoryBody()) {
    const fs::path home = fs::temp_directory_path() / ("technician-fleet-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    standin_reset();
    ctx = std::make_unique<app::WindowContext>(0);
    bool ready = false;
    auto init = [](app::WindowContext& c, bool& done) -> QCoro::Task<void> {
      co_await c.platformFFI().init(QStringLiteral("main"));
      done = true;
    }(*ctx, ready);
    spin([&] { return ready; });
    presence = std::make_unique<app::models::GlimmersteadPresence>(clock);
    computers = app::models::inventoryDevices(QJsonDocument::fromJson(body).object());
    seedNames(home);
    take();
  }
  // The stand-in core rewrites its whole store on every change, so naming 10,000
  // computers one call at a time would take minutes before the first iteration:
  // the names the first answer would set go into its store file at once, and
  // every measured answer finds them there, as every answer after the first does.
  void seedNames(const fs::path& home) {
    ctx->bind().mainSetPeerOptionSync(QStringLiteral("seed"), QStringLiteral("glimmerstead-name"),
                                      QStringLiteral("seed"));
    fs::path store;
    for (const auto& entry : fs::recursive_directory_iterator(home))
      if (entry.path().filename() == "standin_core.json") store = entry.path();
    if (store.empty()) std::abort();
    QFile file(QString::fromStdString(store.string()));
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    QJsonObject all = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonObject peers = all.value(QLatin1String("peers")).toObject();
    for (const QJsonValue& v : computers) {
      const QJsonObject computer = v.toObject();
      if (const std::optional<QString> peer = app::models::peerTextOf(computer))
        peers.insert(*peer,
                     QJsonObject{{"options", QJsonObject{{"glimmerstead-name",
                                                          app::models::computerDisplayName(computer)}}}});
    }
    all.insert(QLatin1String("peers"), peers);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(QJsonDocument(all).toJson(QJsonDocument::Compact));
    file.close();
    // A reset reads the files again, as a new process would.
    standin_reset();
  }
  // What the page does with one answer.
  QString take() {
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    computers = app::models::inventoryDevices(answer);
    presence->received(answer);
    app::technician::nameComputersInCore(*ctx, computers);
    return app::models::statusSnapshot(computers, *presence);
  }
  // What the page does every second.
  int tick() {
    int online = 0;
    for (const QJsonValue& v : computers) online += presence->online(v.toObject());
    return online + int(app::models::statusSnapshot(computers, *presence).size());
  }

  QByteArray body;
  app::models::FakeClock clock;
  std::unique_ptr<app::WindowContext> ctx;
  std::unique_ptr<app::models::GlimmersteadPresence> presence;
  QJsonArray computers;
};

Fleet& fleet() {
  static Fleet f;
  return f;
}

double g_parse = 0, g_inventory = 0, g_tick = 0, g_plainSort = 0, g_keystroke = 0;

template <class Fn>
double timed(benchmark::State& state, Fn fn) {
  double total = 0;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    benchmark::DoNotOptimize(fn());
    total += std::chrono::duration<double>(SteadyClock::now() - start).count();
  }
  return total / double(state.iterations());
}

void BM_BareParse(benchmark::State& state) {
  Fleet& f = fleet();
  g_parse = timed(state, [&] { return QJsonDocument::fromJson(f.body).object().size(); });
}

void BM_InventoryRead(benchmark::State& state) {
  Fleet& f = fleet();
  g_inventory = timed(state, [&] { return f.take().size(); });
  if (g_parse > 0) record_ratio("technician/10k inventory vs parse", g_inventory / g_parse, "<=", 3);
}

void BM_PresenceTick(benchmark::State& state) {
  Fleet& f = fleet();
  g_tick = timed(state, [&] { return f.tick(); });
  if (g_parse > 0) record_ratio("technician/10k presence tick vs parse", g_tick / g_parse, "<=", 0.25);
}

// The same records in the server's order, each with its recency worked out before.
void BM_PlainSort(benchmark::State& state) {
  Fleet& f = fleet();
  std::vector<std::pair<double, QJsonObject>> keyed;
  for (const QJsonValue& v : f.computers)
    keyed.emplace_back(app::technician::recencyOf(v.toObject()), v.toObject());
  g_plainSort = timed(state, [&] {
    auto copy = keyed;
    std::sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return copy.size();
  });
}

// A letter typed that every computer's name holds: all 10,000 pass and are sorted.
void BM_Keystroke(benchmark::State& state) {
  Fleet& f = fleet();
  const app::technician::PresenceTests presence = app::technician::PresenceTests::of(*f.presence);
  // Worked out once per inventory read, not per keystroke.
  auto index = std::make_shared<app::technician::FleetIndex>();
  index->reset(f.computers);
  app::technician::ComputerListModel model;
  const app::technician::FleetFilter filter{QStringLiteral("pc-"), {}, false};
  g_keystroke = timed(state, [&] {
    model.setRows(index, index->filter(filter, QJsonArray(), presence), presence, 1);
    return model.rowCount();
  });
  if (model.rowCount() != kComputers) std::abort();
  if (g_plainSort > 0)
    record_ratio("fleet/10k filter+sort vs plain sort", g_keystroke / g_plainSort, "<=", 3);
}

BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_InventoryRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PresenceTick)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainSort)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  const fs::path home = fs::temp_directory_path() / ("technician-fleet-" + std::to_string(getpid()));
  fleet().ctx.reset();
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
