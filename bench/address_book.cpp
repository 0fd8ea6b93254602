// A book of 10,000 peers: its 100 pages read, merged one record per id and
// written into the cache entry, against parsing the same pages alone; the
// peers view's tag and search filter over the book, against the same search
// over a plain vector of texts; and the sync of 1,000 recent sessions into a
// book of 1,000 peers, against a bare join of the two by id in a hash map.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratio.h"
#include "session/ab_model.h"
#include "session/account_lists.h"
#include "session/peer_match.h"

namespace {

using app::models::Peer;
using Clock = std::chrono::steady_clock;

// Makes 100 pages.
constexpr int kPeers = 10000, kPageSize = 100;
const char* const kTags[] = {"work", "lab", "home", "servers", "kiosk"};

// Makes peer i from its number alone, so every run sees the same book. Ids are unique, while host
// names repeat after 1777 peers and user names after 50. Every third peer has a second tag: peer 3
// gets servers and, from (3 + 2) % 5 = 0, work. Every fourth has an alias.
QJsonObject peerJson(int i) {
  QJsonArray tags;
  tags.append(kTags[i % 5]);
  if (i % 3 == 0) tags.append(kTags[(i + 2) % 5]);
  return {{"id", QString::number(100000000 + i)},
          {"alias", i % 4 == 0 ? QStringLiteral("Desk %1").arg(i) : QString()},
          {"hostname", QStringLiteral("host-%1").arg(i % 1777)},
          {"username", QStringLiteral("user%1").arg(i % 50)},
          {"platform", i % 2 ? QStringLiteral("Linux") : QStringLiteral("Windows")},
          {"hash", QStringLiteral("h%1").arg(i)},
          {"tags", tags}};
}

// Each page is one server answer with the total and 100 peers; page 1 starts at peer 100. The
// pages are kept as QString, so both the load and the bare parse have to handle that form.
const std::vector<QString>& pages() {
  static const std::vector<QString> all = [] {
    std::vector<QString> out;
    for (int page = 0; page < kPeers / kPageSize; ++page) {
      QJsonArray data;
      for (int i = 0; i < kPageSize; ++i) data.append(peerJson(page * kPageSize + i));
      out.push_back(QString::fromUtf8(
          QJsonDocument(QJsonObject{{"total", kPeers}, {"data", data}}).toJson(QJsonDocument::Compact)));
    }
    return out;
  }();
  return all;
}

// Seconds per iteration for the six benchmarks. Zero means that one has not run.
struct Times {
  double load = 0, parse = 0, filter = 0, plain = 0, sync = 0, join = 0;
};
Times& times() {
  static Times t;
  return t;
}

// Times the whole loop and divides by its iterations. What a caller prepares before the call is
// not counted.
template <class F>
double timeIt(benchmark::State& state, F run) {
  const auto start = Clock::now();
  for (auto _ : state) run();
  return std::chrono::duration<double>(Clock::now() - start).count() /
         double(std::max<int64_t>(1, state.iterations()));
}

// Called after each benchmark. A pair gets its ratio only when both sides have a time, so order
// and filters do not matter.
void record() {
  const Times& t = times();
  if (t.load > 0 && t.parse > 0) record_ratio("address-book/10k load vs parse", t.load / t.parse, "<=", 5);
  if (t.filter > 0 && t.plain > 0)
    record_ratio("address-book/10k tags+search vs plain", t.filter / t.plain, "<=", 3);
  if (t.sync > 0 && t.join > 0)
    record_ratio("address-book/sync 1k recent vs map join", t.sync / t.join, "<=", 3);
}

void LoadPagesMergeAndCache(benchmark::State& state) {
  times().load = timeIt(state, [] {
    // One collector takes the peers of all the pages, so merging by id spans the whole book and
    // not just a page.
    app::models::PeerCollector collected;
    for (const QString& page : pages()) {
      const QJsonObject answer = app::models::decodeRespMap(page, 200);
      for (const QJsonValue& item : answer.value(QLatin1String("data")).toArray()) collected.take(item);
    }
    const QString entry = app::models::abCacheEntry(QStringLiteral("My address book"), QStringLiteral("g"),
                                                    {"work", "lab"}, collected.peers, {}, true);
    // Ends in UTF-8 bytes, so the cost of encoding the cache text is part of the load.
    benchmark::DoNotOptimize(app::models::abCacheText(QStringLiteral("hash"), {entry}).toUtf8().size());
  });
  record();
}
BENCHMARK(LoadPagesMergeAndCache)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void ParsePagesAlone(benchmark::State& state) {
  times().parse = timeIt(state, [] {
    qsizetype n = 0;
    // The conversion to UTF-8 is inside the timing on purpose of a fair base: it is the least
    // needed to parse a page held as QString.
    for (const QString& page : pages()) n += QJsonDocument::fromJson(page.toUtf8()).object().size();
    benchmark::DoNotOptimize(n);
  });
  record();
}
BENCHMARK(ParsePagesAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Goes through Peer::fromJson, so these are records as the app reads them and not hand-filled
// ones.
std::vector<Peer> bookPeers(int count) {
  std::vector<Peer> out;
  for (int i = 0; i < count; ++i) out.push_back(Peer::fromJson(peerJson(i)));
  return out;
}

void TagsAndSearchFilter(benchmark::State& state) {
  const std::vector<Peer> all = bookPeers(kPeers);
  const QStringList selected{"lab", "kiosk"};
  // As the peers view filters: positions first, then only the records shown are copied.
  times().filter = timeIt(state, [&] {
    // The search text has a leading space and capitals, while the plain loop looks for host-1
    // directly.
    const std::vector<size_t> order = app::models::matchPeerOrder(
        all, QStringLiteral(" HOST-1"), QString(), app::models::PeerTabIndex::ab, true,
        [&](const Peer& p) { return app::models::hitTag(selected, p.tags, false); });
    std::vector<Peer> shown;
    shown.reserve(order.size());
    for (size_t i : order) shown.push_back(all[i]);
    benchmark::DoNotOptimize(shown.size());
  });
  record();
}
BENCHMARK(TagsAndSearchFilter)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The same fields as plain standard strings, for the two baselines.
struct Plain {
  std::string id, alias, host, user;
  std::vector<std::string> tags;
};

void PlainVectorFilter(benchmark::State& state) {
  std::vector<Plain> all;
  for (const Peer& p : bookPeers(kPeers)) {
    // Alias, host and user are lowered here, before the clock starts, so the timed loop is left
    // with substring searches. Ids are digits and the tags are already lower case.
    Plain plain{p.id.toStdString(),
                p.alias.toLower().toStdString(),
                p.hostname.toLower().toStdString(),
                p.username.toLower().toStdString(),
                {}};
    for (const QString& t : p.tags) plain.tags.push_back(t.toStdString());
    all.push_back(std::move(plain));
  }
  times().plain = timeIt(state, [&] {
    std::vector<Plain> out;
    for (const Plain& p : all) {
      bool tagged = false;
      // One of the two tags is enough. Peer 1 has lab and host-1 and is kept; peer 4 has kiosk but
      // host-4 and fails the search; peer 10 has only work and is dropped before any search.
      for (const std::string& t : p.tags) tagged |= t == "lab" || t == "kiosk";
      if (!tagged) continue;
      if (p.id.find("host-1") != std::string::npos || p.alias.find("host-1") != std::string::npos ||
          p.host.find("host-1") != std::string::npos || p.user.find("host-1") != std::string::npos)
        out.push_back(p);
    }
    benchmark::DoNotOptimize(out.size());
  });
  record();
}
BENCHMARK(PlainVectorFilter)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Changes the host name of every third peer from 0 to 999, so 334 of 1,000 differ from the book
// and the rest match it.
std::vector<Peer> recentPeers(int count) {
  std::vector<Peer> out = bookPeers(count);
  for (size_t i = 0; i < out.size(); i += 3) out[i].hostname += QStringLiteral("-new");
  return out;
}

void SyncRecentIntoBook(benchmark::State& state) {
  // Both lists have the same ids, so every recent session finds its peer in the book.
  const std::vector<Peer> book = bookPeers(1000), recent = recentPeers(1000);
  times().sync =
      timeIt(state, [&] { benchmark::DoNotOptimize(app::models::syncChanges(book, recent, true).size()); });
  record();
}
BENCHMARK(SyncRecentIntoBook)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void MapJoin(benchmark::State& state) {
  std::vector<Plain> book, recent;
  // Only id, host and user are filled, as the join compares nothing else.
  for (const Peer& p : bookPeers(1000))
    book.push_back({p.id.toStdString(), {}, p.hostname.toStdString(), p.username.toStdString(), {}});
  for (const Peer& p : recentPeers(1000))
    recent.push_back({p.id.toStdString(), {}, p.hostname.toStdString(), p.username.toStdString(), {}});
  times().join = timeIt(state, [&] {
    // Maps ids to records inside recent without copying them; the pointers hold because recent
    // does not change during the run.
    std::unordered_map<std::string, const Plain*> byId;
    byId.reserve(recent.size());
    for (const Plain& r : recent) byId.emplace(r.id, &r);
    size_t changed = 0;
    for (const Plain& p : book) {
      auto it = byId.find(p.id);
      // Counts a peer once even if both fields differ. With this data the count is 334 in each
      // iteration.
      if (it != byId.end() && (it->second->host != p.host || it->second->user != p.user)) ++changed;
    }
    benchmark::DoNotOptimize(changed);
  });
  record();
}
BENCHMARK(MapJoin)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // No widgets are made here, so the core application is enough.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
