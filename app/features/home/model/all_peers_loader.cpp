/*
 * Merges the peers of four lists into one record per id, filters them by the typed text and keeps
 * their online flags fresh. A change in a list runs mergeAllPeers, which hands its state change to
 * the rebuild function; build matches the merged peers and schedules an online query. The answer
 * comes back as an event, not through that query, and patches both the merged peers and the
 * suggestions. After clear, m_cleared stops merges and events until init runs again.
 */
#include "features/home/model/all_peers_loader.h"

#include <QDebug>
#include <QHash>
#include <QJsonObject>
#include <QPointer>

#include "core/bridge/velmoran_impl.h"
#include "core/native_model.h"
#include "core/window_context.h"
#include "features/home/log.h"
#include "session/connect.h"
#include "session/peer_match.h"
#include "session/peer_tab_model.h"

namespace app::models {

namespace {

const QString kListenerKey = QStringLiteral("AllPeersLoader");
const QString kOnlinesEvent = QStringLiteral("callback_query_onlines");
constexpr int kMaxQueried = 20;
constexpr auto kRepeatAfter = std::chrono::seconds(5);

// Fails for empty text and for values past 64 bits, so such an id is matched as typed, spaces
// included.
bool isWholeNumber(const QString& text) {
  bool ok = false;
  (void)text.toLongLong(&ok, 10);
  return ok;
}

}  // namespace

std::vector<Peer> mergeAutocompletePeers(const std::vector<Peer>& ab, const std::vector<Peer>& group,
                                         const std::vector<Peer>& lan, const std::vector<Peer>& recent,
                                         const QStringList& recentIds) {
  std::vector<Peer> merged;
  QHash<QString, size_t> at;
  // The list order decides whose record is kept: an offline address book peer that the LAN list
  // has online stays the address book record, with online set to true.
  for (const std::vector<Peer>* list : {&ab, &group, &lan, &recent}) {
    for (const Peer& peer : *list) {
      if (peer.id.isEmpty()) continue;
      if (auto it = at.constFind(peer.id); it != at.constEnd()) {
        if (peer.online) merged[*it].online = true;
        continue;
      }
      at.insert(peer.id, merged.size());
      merged.push_back(peer);
    }
  }
  for (const QString& id : recentIds) {
    if (id.isEmpty() || at.contains(id)) continue;
    at.insert(id, merged.size());
    Peer bare;
    bare.id = id;
    merged.push_back(std::move(bare));
  }
  return merged;
}

QStringList autocompleteOnlineQueryIds(const std::vector<Peer>& peers) {
  QStringList ids;
  for (const Peer& peer : peers) {
    if (peer.id.isEmpty() || ids.contains(peer.id)) continue;
    ids << peer.id;
    if (ids.size() == kMaxQueried) break;
  }
  return ids;
}

bool updateAutocompletePeerOnlineStates(std::vector<Peer>& peers, const QSet<QString>& offline,
                                        const QSet<QString>& online) {
  bool changed = false;
  for (Peer& peer : peers) {
    // An id in both sets counts as online.
    if (online.contains(peer.id)) {
      if (!peer.online) peer.online = changed = true;
    } else if (offline.contains(peer.id) && peer.online) {
      peer.online = false;
      changed = true;
    }
  }
  return changed;
}

// "123 456" becomes "123456", while "John Doe" keeps its space and becomes "john doe".
QString autocompleteQuery(const QString& text) {
  QString spaceless = text;
  spaceless.remove(u' ');
  return (isWholeNumber(spaceless) ? spaceless : text).toLower();
}

std::vector<Peer> matchAutocompletePeers(const std::vector<Peer>& merged, const QString& query) {
  std::vector<Peer> out;
  // As in the recent list: the note does not count.
  for (const Peer& peer : merged)
    if (common::matchPeer(query, peer, PeerTabIndex::recent)) out.push_back(peer);
  return out;
}

// Two rows give 100 and five give 250, cut to 200; one, three and four rows have heights of their
// own.
int autocompleteListHeight(int rows) {
  int height = 50 * rows;
  if (rows == 1) height = 52;
  if (rows == 3) height = 146;
  if (rows == 4) height = 193;
  return std::min(height, 200);
}

AllPeersLoader::AllPeersLoader(WindowContext& ctx)
    : m_ctx(ctx), m_lastQueryTime(QDateTime::fromMSecsSinceEpoch(0)) {
  queryFunction = [&ctx](QStringList ids) -> QCoro::Task<void> { co_await ctx.bind().queryOnlines(ids); };
}

// The page clears it while its window lives; after that only the timer is left to stop.
AllPeersLoader::~AllPeersLoader() {
  m_queryTimer.cancel();
}

void AllPeersLoader::init(Rebuild rebuild) {
  m_rebuild = std::move(rebuild);
  m_cleared = false;
  PeerLists& lists = PeerLists::of(m_ctx);
  for (Peers* source : {&lists.recent, &lists.lan, &lists.ab.peersModel, &lists.group.peersModel})
    m_connections.push_back(connect(source, &Peers::changed, this, [this] { mergeAllPeers(); }));
  // The guarded pointer makes an event that arrives after the loader is gone do nothing.
  m_ctx.platformFFI().registerEventHandler(kOnlinesEvent, kListenerKey,
                                           [self = QPointer(this)](QJsonObject event) -> QCoro::Task<void> {
                                             if (self) self->updateOnlineState(event);
                                             co_return;
                                           });
}

void AllPeersLoader::clear() {
  for (const auto& c : m_connections) disconnect(c);
  m_connections.clear();
  m_ctx.platformFFI().unregisterEventHandler(kOnlinesEvent, kListenerKey);
  m_queryTimer.cancel();
  m_suggestions.clear();
  m_rebuild = nullptr;
  m_cleared = true;
}

void AllPeersLoader::getAllPeers() {
  if (m_loaded || m_loading) return;
  m_loading = true;
  PeerLists& lists = PeerLists::of(m_ctx);
  // Their answers arrive as the events that fill the lists, which merge again.
  if (lists.recent.peers().empty())
    m_scope.start([&] { return m_ctx.bind().mainLoadRecentPeers(); }, "Connection Page",
                  "main_load_recent_peers");
  if (lists.lan.peers().empty())
    m_scope.start([&] { return m_ctx.bind().mainLoadLanPeers(); }, "Connection Page", "main_load_lan_peers");
  // Does not wait for the two loads: peers the lists already hold are offered now, and m_loaded
  // can turn true with nothing merged yet.
  mergeAllPeers();
}

void AllPeersLoader::mergeAllPeers() {
  if (m_cleared) return;
  PeerLists& lists = PeerLists::of(m_ctx);
  // The lists' records carry their own flags, so the sets of the last online event are laid over
  // each fresh merge; otherwise a merge could undo that answer.
  m_peers = mergeAutocompletePeers(lists.ab.peersModel.peers(), lists.group.peersModel.peers(),
                                   lists.lan.peers(), lists.recent.peers(), lists.recent.recentIds());
  (void)updateAutocompletePeerOnlineStates(m_peers, m_offline, m_online);
  requestRebuild([this] {
    m_loading = false;
    m_loaded = true;
  });
}

std::vector<Peer> AllPeersLoader::build(const QString& text) {
  if (text.isEmpty()) {
    m_suggestions.clear();
  } else if (!m_peers.empty() || m_loaded) {
    std::vector<Peer> found = matchAutocompletePeers(m_peers, autocompleteQuery(text));
    queryOnlines(found);
    // queryOnlines returns without storing the list when cleared, so it is stored here as well.
    m_suggestions = std::move(found);
  } else {
    // A blank row keeps the list open with its spinner until the first merge.
    m_suggestions = {Peer{}};
  }
  return m_suggestions;
}

void AllPeersLoader::queryOnlines(std::vector<Peer> suggestions) {
  if (m_cleared) return;
  m_suggestions = std::move(suggestions);
  const QStringList ids = autocompleteOnlineQueryIds(m_suggestions);
  // Cancelled before the early returns, so a timer set for an older text cannot send its ids.
  m_queryTimer.cancel();
  if (ids.isEmpty()) return;
  // Compared as a set, so a new order of the same ids is no new query. The same ids 3 seconds
  // after the last successful query are skipped; from 5 seconds on they may be asked for again.
  const QSet<QString> set(ids.begin(), ids.end());
  const bool due = m_lastQueryTime.msecsTo(m_ctx.clock().now()) >=
                   std::chrono::duration_cast<std::chrono::milliseconds>(kRepeatAfter).count();
  if (set == m_lastQueried && !due) return;
  // Each call restarts the delay: with 300 ms, texts at 0 and 200 ms lead to one query at 500 ms.
  m_queryTimer = m_scope.singleShot(queryDelay, [this, ids] {
    m_scope.start([&] { return sendQuery(ids); }, "Connection Page", "querying online states");
  });
}

QCoro::Task<void> AllPeersLoader::sendQuery(QStringList ids) {
  try {
    co_await cancellable(queryFunction(ids));
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "query autocomplete online state failed: " + QString::fromUtf8(e.what());
    co_return;
  }
  if (m_cleared) co_return;
  // Recorded only after success, so a failed query leaves the same ids free to be asked for again
  // without the five second wait.
  m_lastQueried = QSet<QString>(ids.begin(), ids.end());
  m_lastQueryTime = m_ctx.clock().now();
}

void AllPeersLoader::updateOnlineState(const QJsonObject& event) {
  if (m_cleared) return;
  m_online = peerIdSet(event.value(QLatin1String("onlines")).toString());
  m_offline = peerIdSet(event.value(QLatin1String("offlines")).toString());
  // Two separate calls, because joining them with || would skip the suggestions whenever a merged
  // peer changed.
  const bool merged = updateAutocompletePeerOnlineStates(m_peers, m_offline, m_online);
  const bool shown = updateAutocompletePeerOnlineStates(m_suggestions, m_offline, m_online);
  if (merged || shown) requestRebuild([] {});
}

void AllPeersLoader::requestRebuild(Change change) {
  if (m_cleared) return;
  // Without a rebuild function the change still has to run, or m_loading would stay set after a
  // merge.
  if (!m_rebuild) {
    change();
    return;
  }
  m_rebuild(std::move(change));
}

}  // namespace app::models
