// The window's peer lists and the state of its peer tabs: the lists the core
// sends (recent, favourites, discovered), the address book's and the group's
// lists, the tab model (current tab, order, visibility, selection) and the
// window-wide search, sort and card type of the peers views.
//
// Use: `PeerLists::of(ctx)` makes it in the window's container on first use.
// The address-book and group models hold what the peer tabs read and what the
// core cached of them for the signed-in account.
#pragma once

#include <QColor>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "session/ab_model.h"
#include "session/group_model.h"
#include "session/peer.h"
#include "session/peers.h"
#include "session/user_model.h"

namespace app {
class WindowContext;
}

namespace app::models {

// The tabs of the peer lists.
class PeerTabModel : public QObject {
  Q_OBJECT

 public:
  // Reads the stored tab, order and visibility and the enabled flags.
  explicit PeerTabModel(WindowContext& ctx);

  int currentTab() const { return m_currentTab; }
  const std::vector<int>& tabOrder() const { return m_order; }
  bool isEnabled(int index) const { return m_enabled[size_t(index)]; }
  bool isVisible(int index) const { return m_visible[size_t(index)]; }
  std::vector<int> visibleEnabledOrderedIndexs() const;
  QString tabTooltip(int index) const;

  bool multiSelectionMode() const { return m_multiSelection; }
  bool isShiftDown() const { return m_shiftDown; }
  // Notifies only in multi-selection mode, where the cards show it.
  void setShiftDown(bool down);
  const QString& lastSelectedId() const { return m_lastSelectedId; }
  const std::vector<Peer>& selectedPeers() const { return m_selected; }
  bool isPeerSelected(const QString& id) const;
  const std::vector<Peer>& currentTabCachedPeers() const { return m_cached; }

  void setCurrentTab(int index);
  // Applied on the next turn of the event loop.
  void setCurrentTabCachedPeers(std::vector<Peer> peers);
  void setMultiSelectionMode(bool on);
  void select(const Peer& peer);
  void selectAll();
  // Positions in the visible list.
  void reorder(int oldIndex, int newIndex);
  void setTabVisible(int index, bool visible);

 signals:
  void changed();

 private:
  void store(const QString& key, const QString& value);
  WindowContext& m_ctx;
  int m_currentTab = 0;
  std::vector<bool> m_enabled = std::vector<bool>(kPeerTabCount, true);
  std::vector<bool> m_visible = std::vector<bool>(kPeerTabCount, true);
  std::vector<int> m_order{0, 1, 2, 3, 4};
  bool m_multiSelection = false;
  bool m_shiftDown = false;
  QString m_lastSelectedId;
  std::vector<Peer> m_selected;
  std::vector<Peer> m_cached;
  std::shared_ptr<int> m_cacheGeneration = std::make_shared<int>(0);
  CallScope m_scope{m_ctx};
};

// Everything above, once per window.
class PeerLists {
 public:
  explicit PeerLists(WindowContext& ctx);
  static PeerLists& of(WindowContext& ctx);

  Peers recent, favorite, lan;
  UserModel user;
  AbModel ab;
  GroupModel group;
  PeerTabModel tabs;
  // The peers views' window-wide values.
  QProperty<QString> peerSearchText;
  // Read once from "peer-sorting".
  QProperty<QString> peerSort;
  QProperty<PeerUiType> peerCardUiType{PeerUiType::grid};
  QProperty<bool> hideAbTagsPanel{false};

  // The list of a tab.
  Peers& peersOf(PeerTabIndex tab);
  // The built-in "hide-username-on-card", read at first use.
  bool hideUsernameOnCard();

 private:
  WindowContext& m_ctx;
  std::optional<bool> m_hideUsername;
};

}  // namespace app::models
