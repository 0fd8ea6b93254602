// What the signed-in account may reach on the API server: its device groups,
// its users and its accessible peers, read page by page, with the online state
// of the peers kept across pulls, and a cache of them in the core for the next
// start.
//
// Use: `PeerLists::of(ctx).group`; the peer tab page pulls it, the user model
// pulls and resets it with the account.
#pragma once

#include <QJsonObject>
#include <QProperty>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"
#include "session/peers.h"

namespace app {
class WindowContext;
}

namespace app::models {

struct GroupUser {
  QString name;
  QString displayName;
  bool operator==(const GroupUser&) const = default;
};

// The device groups, users and peers of the core's group cache.
struct CachedGroups {
  QStringList deviceGroups;
  std::vector<GroupUser> users;
  std::vector<Peer> peers;
};
CachedGroups readGroupCache(const QJsonObject& cache);

class GroupModel {
 public:
  explicit GroupModel(WindowContext& ctx);
  Peers peersModel;
  QProperty<bool> groupLoading{false};
  QProperty<QString> groupLoadError;
  // Sorted by name after a pull.
  QProperty<QStringList> deviceGroups;
  // The signed-in user first, then in the server's order.
  QProperty<std::vector<GroupUser>> users;
  QProperty<QString> searchAccessibleItemNameText;
  QProperty<QString> selectedAccessibleItemName;
  QProperty<bool> isSelectedDeviceGroup{false};
  int lastStatus() const { return m_lastStatus; }
  bool initialised() const { return m_initialised; }

  bool filter(const Peer& peer) const;
  // Refreshes all three lists; without force only a model never pulled.
  QCoro::Task<void> pull(bool force = true);
  // Reads the core's cache of the lists, once, before any pull, and only when
  // it was cached for the stored access token.
  QCoro::Task<void> loadCache();
  // Empties the lists and the core's cache of them.
  QCoro::Task<void> reset();

  // Called after each successful pull and cache load; the peer views register
  // under "AllPeersLoader".
  void addPeerUpdateListener(std::function<void()> listener);
  void removePeerUpdateListener();

 private:
  QCoro::Task<void> pullNow();
  QCoro::Task<bool> pullLists();
  void callListeners();
  void saveCache();

  WindowContext& m_ctx;
  bool m_initialised = false;
  bool m_cacheLoaded = false;
  int m_lastStatus = 200;
  std::function<void()> m_listener;
  CallScope m_scope{m_ctx};
};

}  // namespace app::models
