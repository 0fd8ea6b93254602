// The window's peer lists and the state of its peer tabs: the lists the core
// sends (recent, favourites, discovered), the address book's and the group's
// lists, the tab model (current tab, order, visibility, selection) and the
// window-wide search, sort and card type of the peers views.
//
// Use: `PeerLists::of(ctx)` makes it in the window's container on first use.
// The address-book and group models hold what the peer tabs read and what the
// core cached of them for the signed-in account; nothing is pulled yet.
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

#include "features/home/model/user_model.h"
#include "session/peer.h"

namespace app {
class WindowContext;
}

namespace app::models {

// A named list of peers that follows its load event and the presence answers.
class Peers : public QObject {
  Q_OBJECT

 public:
  // Registers its handlers in the window's event registry under `name`.
  Peers(WindowContext& ctx, QString name, QString loadEvent);
  // A list nobody loads (tests, benchmarks).
  Peers(QString name, QString loadEvent);
  ~Peers() override;

  const QString& name() const { return m_name; }
  const QString& loadEvent() const { return m_loadEvent; }
  const std::vector<Peer>& peers() const { return m_peers; }
  UpdateEvent lastEvent() const { return m_event; }
  // The "ids" of the recent list's load event.
  const QStringList& recentIds() const { return m_recentIds; }

  // A load: the list from JSON text; each peer keeps the online flag it had.
  void load(const QString& peersJson, const QString& ids = {});
  void setPeers(std::vector<Peer> peers);
  // Notifies only when a flag changed.
  void applyOnlines(const QString& onlines, const QString& offlines);

 signals:
  void changed();

 private:
  WindowContext* m_ctx = nullptr;
  QString m_name;
  QString m_loadEvent;
  std::vector<Peer> m_peers;
  UpdateEvent m_event = UpdateEvent::load;
  QStringList m_recentIds;
};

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

// One address book of the core's cache.
struct CachedAddressBook {
  QStringList tags;
  std::vector<Peer> peers;
  QMap<QString, qint64> tagColors;
};
// The books of the core's address-book cache by name: the legacy book and
// those with a name and a guid. A tag colour that is no number in range is left out.
std::map<QString, CachedAddressBook> readAddressBookCache(const QJsonObject& cache);

// What the peer tabs read of the address books: those the core cached for the
// signed-in account. Without a book the current one is the placeholder, which
// nobody writes.
class AbModel {
 public:
  explicit AbModel(WindowContext& ctx);
  Peers peersModel;
  QProperty<QString> currentName;
  QProperty<bool> currentAbLoading{false};
  QProperty<QStringList> selectedTags;
  QProperty<bool> filterByIntersection{false};

  bool isPersonal() const { return false; }
  bool currentWritable() const { return false; }
  QStringList currentTags() const;
  bool legacy() const { return m_legacy; }
  QStringList bookNames() const;
  QStringList addressBooksCanWrite() const { return {}; }
  QStringList idExistIn(const QString& id) const;
  std::optional<Peer> find(const QString& id) const;
  QStringList getPeerTags(const QString& id) const;
  std::optional<QString> getdefaultSharedPassword() const { return std::nullopt; }
  QColor getCurrentAbTagColor(const QString& tag) const;
  QCoro::Task<void> pullAb(bool force);
  QCoro::Task<bool> changeAlias(QString alias, QString id);
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
  QCoro::Task<bool> deletePeers(QStringList ids);

  // Reads the books the core cached, once, and only when they were cached for
  // the stored access token.
  QCoro::Task<void> loadCache();
  // Empties the books and the core's cache of them.
  QCoro::Task<void> reset();

 private:
  using Book = CachedAddressBook;
  void takeCache(const QJsonObject& cache);
  const Book* current() const;

  WindowContext& m_ctx;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  std::map<QString, Book> m_books;
  bool m_legacy = false;
  bool m_cacheLoadTried = false;
};

struct GroupUser {
  QString name;
  QString displayName;
};

// The device groups, users and peers of the core's group cache.
struct CachedGroups {
  QStringList deviceGroups;
  std::vector<GroupUser> users;
  std::vector<Peer> peers;
};
CachedGroups readGroupCache(const QJsonObject& cache);

// What the peer tabs read of the accessible devices.
class GroupModel {
 public:
  explicit GroupModel(WindowContext& ctx);
  Peers peersModel;
  QProperty<bool> groupLoading{false};
  std::vector<GroupUser> users;
  QStringList deviceGroups;
  QProperty<QString> searchAccessibleItemNameText;
  QProperty<QString> selectedAccessibleItemName;
  QProperty<bool> isSelectedDeviceGroup{false};

  bool filter(const Peer& peer) const;
  QCoro::Task<void> pull(bool force);
  // Reads the core's cache of the lists, once, before any pull, and only when
  // it was cached for the stored access token.
  QCoro::Task<void> loadCache();
  // Empties the lists and the core's cache of them.
  QCoro::Task<void> reset();

 private:
  WindowContext& m_ctx;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  bool m_initialised = false;
  bool m_cacheLoaded = false;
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
