/*
 * Keeps the lists of device groups, users and peers the account may reach, and decides which peers
 * match the panel's search and selection. A pull reads the three lists from the server in turn and
 * publishes them together, then either saves them to the core's cache or, after a 401, starts a
 * sign-out. The cache can fill the lists before the first pull, and a reset empties both. Server
 * calls, cache work and the sign-out run through m_scope, while groupLoading and m_initialised
 * decide whether a pull or a cache load may start.
 */
#include "session/group_model.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>

#include "core/bridge/velmoran_impl.h"
#include "core/native_model.h"
#include "core/window_context.h"
#include "kit/translate.h"
#include "session/ab_model.h"
#include "session/account_lists.h"
#include "session/account_records.h"
#include "session/log.h"
#include "session/peer_tab_model.h"

namespace app::models {

namespace {

const QString kUpgradeTip = QStringLiteral("upgrade_velmoran_server_pro_to_{1.1.10}_tip");
const QString kAccessible = QStringLiteral("accessible=&status=1");

// Items counted equal replace the earlier one in place; others are appended.
template <class Item>
class Collected {
 public:
  // m_index maps a key to its position in items, which stays valid because nothing is removed.
  // Putting keys a, b, a leaves two items, with the second a in position 0, so a repeated entry
  // across pages does not show twice.
  void put(const QString& key, Item item) {
    if (const auto it = m_index.constFind(key); it != m_index.cend()) {
      items[*it] = std::move(item);
      return;
    }
    m_index.insert(key, items.size());
    items.push_back(std::move(item));
  }
  std::vector<Item> items;

 private:
  QHash<QString, size_t> m_index;
};

}  // namespace

// A missing key, or one that holds no array, gives an empty list, because toArray falls back to an
// empty array.
CachedGroups readGroupCache(const QJsonObject& cache) {
  CachedGroups cached;
  for (const QJsonValue& g : cache.value(QLatin1String("device_groups")).toArray())
    cached.deviceGroups << g.toObject().value(QLatin1String("name")).toString();
  for (const QJsonValue& u : cache.value(QLatin1String("users")).toArray()) {
    const UserPayload user = UserPayload::fromJson(u.toObject());
    cached.users.push_back({user.name, user.displayName});
  }
  cached.peers = readPeerList(cache.value(QLatin1String("peers")).toArray(), "GroupCache");
  return cached;
}

// peersModel is declared before m_ctx and is therefore built first, so it takes the parameter ctx.
// m_scope is declared after m_ctx and can use the member.
GroupModel::GroupModel(WindowContext& ctx)
    : peersModel(ctx, QStringLiteral("group peer"), QStringLiteral("load_group_peers")), m_ctx(ctx) {}

// A peer must pass both the search and the selection, and an empty text switches its test off. The
// search ignores case and looks at the name and display name of the peer's user, then at its
// device group.
bool GroupModel::filter(const Peer& peer) const {
  const QString search = searchAccessibleItemNameText.value().toLower();
  if (!search.isEmpty()) {
    bool hit = false;
    for (const GroupUser& u : users.value()) {
      if (u.name != peer.loginName) continue;
      const QString shown = u.displayName.isEmpty() ? u.name : u.displayName;
      hit |= u.name.toLower().contains(search) || shown.toLower().contains(search);
    }
    // The group name counts only while deviceGroups lists it, so a peer naming some other group is
    // not found by that name.
    hit |= peer.deviceGroupName.toLower().contains(search) &&
           deviceGroups.value().contains(peer.deviceGroupName);
    if (!hit) return false;
  }
  const QString selected = selectedAccessibleItemName.value();
  // isSelectedDeviceGroup tells which field of the peer the selected name is compared with, since
  // a group and a user could share a name. This comparison is exact and case-sensitive.
  if (!selected.isEmpty())
    return selected == (isSelectedDeviceGroup.value() ? peer.deviceGroupName : peer.loginName);
  return true;
}

// One listener is held at a time, so a second registration replaces the first.
void GroupModel::addPeerUpdateListener(std::function<void()> listener) {
  m_listener = std::move(listener);
}

void GroupModel::removePeerUpdateListener() {
  m_listener = nullptr;
}

void GroupModel::callListeners() {
  if (m_listener) m_listener();
}

QCoro::Task<void> GroupModel::pull(bool force) {
  try {
    if (m_ctx.bind().isDisableGroupPanel()) co_return;
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "pull accessibles error: " + QString::fromUtf8(e.what());
    co_return;
  }
  const UserModel& user = PeerLists::of(m_ctx).user;
  // The groupLoading test keeps a second pull from starting while one is running.
  if (!user.signedIn() || groupLoading.value() || !user.networkError.value().isEmpty()) co_return;
  if (!force && m_initialised) co_return;
  // Without a token every answer would be a 401, which signs the user out.
  if (m_ctx.bind().mainGetLocalOption(QStringLiteral("access_token")).isEmpty()) co_return;
  co_await m_scope.run([this] { return pullNow(); });
}

// m_initialised is set after a failed pull too, so an unforced pull does not try again until reset
// clears it, and loadCache no longer runs.
QCoro::Task<void> GroupModel::pullNow() {
  groupLoading = true;
  groupLoadError = QString();
  try {
    co_await pullLists();
    // A failed read of users or peers normally leaves the earlier lists on show. An error
    // containing "disabled", in any letter case, empties them instead.
    if (groupLoadError.value().toLower().contains(QLatin1String("disabled"))) {
      users = std::vector<GroupUser>();
      peersModel.setPeers({});
      deviceGroups = QStringList();
    }
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "pull accessibles error: " + QString::fromUtf8(e.what());
  }
  groupLoading = false;
  m_initialised = true;
  peersModel.setPeers(peersModel.peers());
  // After a 401 the lists are not written to the cache, and the account is reset instead.
  if (m_lastStatus == 401) {
    m_scope.start([this] { return PeerLists::of(m_ctx).user.reset(true); }, "GroupModel", "sign out");
  } else {
    saveCache();
  }
}

// The answers are collected in locals and published once the user and peer reads have succeeded,
// so a failure there returns false with the old lists untouched. A failed group read is just
// logged, and the groups collected so far are used.
QCoro::Task<bool> GroupModel::pullLists() {
  WindowContext& ctx = m_ctx;
  Collected<QString> groups;
  try {
    co_await readPagedList(
        ctx, ListMethod::get, QStringLiteral("/api/device-group/accessible"), QString(),
        [&](const QJsonValue& item) {
          const DeviceGroupPayload g = DeviceGroupPayload::fromJson(item.toObject());
          groups.put(g.name, g.name);
        },
        &m_lastStatus);
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "get accessible device groups: " + QString::fromUtf8(e.what());
  }
  QStringList sortedGroups(groups.items.begin(), groups.items.end());
  // This order is case-sensitive by character code, so "Zeta" comes before "alpha".
  std::sort(sortedGroups.begin(), sortedGroups.end(),
            [](const QString& a, const QString& b) { return a < b; });

  auto failed = [&](const char* what, const QString& why) {
    qCDebug(lcSession).noquote() << QString::fromLatin1(what) + why;
    groupLoadError = common::translate(ctx, QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ") +
                     common::translate(ctx, why);
  };
  Collected<UserPayload> read;
  try {
    co_await readPagedList(
        ctx, ListMethod::get, QStringLiteral("/api/users"), kAccessible,
        [&](const QJsonValue& item) {
          UserPayload u = UserPayload::fromJson(item.toObject());
          read.put(u.name, u);
        },
        &m_lastStatus);
  } catch (const ListRequestError& e) {
    // These two server answers are replaced by the key of the upgrade tip, which failed() then
    // translates for the panel.
    QString why = QString::fromStdString(e.what());
    if (why == u"Admin required!" || why.contains(QLatin1String("ambiguous column name: status")))
      why = kUpgradeTip;
    failed("get accessible users: ", why);
    co_return false;
  } catch (const std::exception& e) {
    failed("get accessible users: ", QString::fromUtf8(e.what()));
    co_return false;
  }
  Collected<Peer> peers;
  try {
    co_await readPagedList(
        ctx, ListMethod::get, QStringLiteral("/api/peers"), kAccessible,
        [&](const QJsonValue& item) {
          Peer p = PeerPayload::fromJson(item.toObject()).toPeer();
          peers.put(p.id, p);
        },
        &m_lastStatus);
  } catch (const std::exception& e) {
    failed("get accessible peers: ", QString::fromUtf8(e.what()));
    co_return false;
  }

  deviceGroups = sortedGroups;
  const QString me = PeerLists::of(ctx).user.userName.value();
  std::vector<GroupUser> shown;
  for (const UserPayload& u : read.items) {
    GroupUser g{u.name, u.displayName};
    // With "ann", "bob" and the signed-in "cid" read in that order, the list becomes "cid", "ann",
    // "bob".
    if (u.name == me)
      shown.insert(shown.begin(), g);
    else
      shown.push_back(g);
  }
  users = shown;
  const QString selected = selectedAccessibleItemName.value();
  const bool known =
      sortedGroups.contains(selected) ||
      std::any_of(shown.begin(), shown.end(), [&](const GroupUser& u) { return u.name == selected; });
  // A selection that is no longer listed is dropped, or filter would go on matching peers against
  // a name the user cannot see in the lists.
  if (!known) selectedAccessibleItemName = QString();
  // Peers still listed keep their online flag.
  peersModel.setPeers(std::move(peers.items));
  groupLoadError = QString();
  // The listener runs after the lists are set, so it reads the new values.
  callListeners();
  co_return true;
}

void GroupModel::saveCache() {
  try {
    QJsonArray groups, users, peers;
    for (const QString& g : deviceGroups.value()) groups.append(DeviceGroupPayload{g}.toGroupCacheJson());
    // The local array hides the member of the same name, hence this->users.
    for (const GroupUser& u : this->users.value())
      users.append(QJsonObject{{"name", u.name}, {"display_name", u.displayName}});
    for (const Peer& p : peersModel.peers()) peers.append(p.toGroupCacheJson());
    // readGroupCache looks the three lists up under these same keys, so a renamed key must change
    // in both places. The token is stored as its hash.
    const QJsonObject cache{
        {"access_token", tokenHash(m_ctx.bind().mainGetLocalOption(QStringLiteral("access_token")))},
        {"device_groups", groups},
        {"users", users},
        {"peers", peers}};
    const QString text = QString::fromUtf8(QJsonDocument(cache).toJson(QJsonDocument::Compact));
    m_scope.start([this, text] { return m_ctx.bind().mainSaveGroup(text); }, "GroupModel", "group save");
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "group save:" + QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> GroupModel::loadCache() {
  if (m_cacheLoaded || groupLoading.value() || m_initialised) co_return;
  // Set before the first suspension, so a second call made while the cache is being read returns
  // at once.
  m_cacheLoaded = true;
  try {
    const auto cache = co_await m_scope.run([this] { return readTokenCache(m_ctx, true); });
    if (!cache) co_return;
    CachedGroups cached = readGroupCache(*cache);
    deviceGroups = cached.deviceGroups;
    users = cached.users;
    peersModel.setPeers(std::move(cached.peers));
    callListeners();
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "load group cache: " + QString::fromUtf8(e.what());
  }
}

// The lists are emptied before the core is asked to clear its cache, so they are gone even if that
// call fails. m_cacheLoaded stays set, so loadCache does not read again after a reset.
QCoro::Task<void> GroupModel::reset() {
  m_initialised = false;
  groupLoadError = QString();
  deviceGroups = QStringList();
  users = std::vector<GroupUser>();
  selectedAccessibleItemName = QString();
  peersModel.setPeers({});
  try {
    co_await m_scope.run([this] { return m_ctx.bind().mainClearGroup(); });
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "[GroupModel] clear the cache:" << e.what();
  }
}

}  // namespace app::models
