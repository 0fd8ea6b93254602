// The peers the ID field suggests while an id is typed: every known peer
// (address books, groups, the local network and the recent list, one record
// per id), matched against the typed text, with their online state asked for
// the shown ones (at most 20 ids, 300 ms after the last change, an unchanged
// set at most every 5 seconds).
//
// Use: the connection page makes one, starts it with init (its rebuild
// function applies a change and redraws), calls getAllPeers when the field
// first takes the focus, build for each text, and clear when it goes.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"
#include "core/clock.h"
#include "session/peer.h"

namespace app {
class WindowContext;
}

namespace app::models {

// One record per id in the order ids were first seen; a later record only adds
// its online flag. Recent ids without a record get a bare one.
std::vector<Peer> mergeAutocompletePeers(const std::vector<Peer>& ab, const std::vector<Peer>& group,
                                         const std::vector<Peer>& lan, const std::vector<Peer>& recent,
                                         const QStringList& recentIds);
// The first 20 distinct non-empty ids.
QStringList autocompleteOnlineQueryIds(const std::vector<Peer>& peers);
// True when a flag changed. Peers in neither set keep theirs.
bool updateAutocompletePeerOnlineStates(std::vector<Peer>& peers, const QSet<QString>& offline,
                                        const QSet<QString>& online);
// What a typed text is matched with: a number without its spaces, lower-cased.
QString autocompleteQuery(const QString& text);
// The merged peers whose id, user name, host name or alias contains the query.
std::vector<Peer> matchAutocompletePeers(const std::vector<Peer>& merged, const QString& query);
// The list's greatest height for n rows.
int autocompleteListHeight(int rows);

class AllPeersLoader : public QObject {
  Q_OBJECT

 public:
  using Change = std::function<void()>;
  using Rebuild = std::function<void(Change)>;
  using Query = std::function<QCoro::Task<void>(QStringList ids)>;

  explicit AllPeersLoader(WindowContext& ctx);
  ~AllPeersLoader() override;

  void init(Rebuild rebuild);
  void clear();
  void getAllPeers();
  // The suggestions for a text; asks for their online state.
  std::vector<Peer> build(const QString& text);
  void queryOnlines(std::vector<Peer> suggestions);

  const std::vector<Peer>& peers() const { return m_peers; }
  const std::vector<Peer>& suggestions() const { return m_suggestions; }
  bool isLoading() const { return m_loading; }
  bool isLoaded() const { return m_loaded; }
  bool isCleared() const { return m_cleared; }

  // Seams: the online query (query_onlines by default) and its delay.
  Query queryFunction;
  std::chrono::milliseconds queryDelay{300};

 private:
  void mergeAllPeers();
  void updateOnlineState(const QJsonObject& event);
  void requestRebuild(Change change);
  QCoro::Task<void> sendQuery(QStringList ids);

  WindowContext& m_ctx;
  std::vector<Peer> m_peers;
  bool m_loading = false;
  bool m_loaded = false;
  QSet<QString> m_lastQueried;
  QDateTime m_lastQueryTime;
  Timer m_queryTimer;
  std::vector<Peer> m_suggestions;
  QSet<QString> m_online;
  QSet<QString> m_offline;
  Rebuild m_rebuild;
  bool m_cleared = false;
  std::vector<QMetaObject::Connection> m_connections;
  CallScope m_scope{m_ctx};
};

}  // namespace app::models
