#include "features/home/model/peer_tab_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/home/log.h"
#include "features/home/model/peer_match.h"
#include "kit/display.h"
#include "kit/translate.h"

namespace app::models {

namespace {

const QString kOnlines = QStringLiteral("callback_query_onlines");
const QString kLegacyBook = QStringLiteral("Legacy address book");

// A cache of the core, when it was written for the stored access token.
std::optional<QJsonObject> cacheOfToken(const QString& text, const QString& token) {
  if (text.isEmpty()) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) throw std::runtime_error(error.errorString().toStdString());
  if (!doc.isObject()) throw std::runtime_error("the cache is not a JSON object");
  if (doc.object().value(QLatin1String("access_token")).toString() != token) return std::nullopt;
  return doc.object();
}

// What `load` reads from the core, when it was written for the stored access
// token; nothing is read without one.
template <class Load>
QCoro::Task<std::optional<QJsonObject>> cacheOfSignedIn(WindowContext& ctx, Load load) {
  const QString token = ctx.bind().mainGetLocalOption(QStringLiteral("access_token"));
  if (token.isEmpty()) co_return std::nullopt;
  const QString text = co_await load();
  co_return cacheOfToken(text, token);
}

std::vector<Peer> readPeers(const QJsonValue& list) {
  return readPeerList(list.toArray(), "PeerCache");
}

}  // namespace

std::map<QString, CachedAddressBook> readAddressBookCache(const QJsonObject& cache) {
  std::map<QString, CachedAddressBook> books;
  for (const QJsonValue& v : cache.value(QLatin1String("ab_entries")).toArray()) {
    const QJsonObject entry = v.toObject();
    const QString name = entry.value(QLatin1String("name")).toString();
    if (name != kLegacyBook && (name.isEmpty() || entry.value(QLatin1String("guid")).toString().isEmpty()))
      continue;
    CachedAddressBook book;
    for (const QJsonValue& tag : entry.value(QLatin1String("tags")).toArray()) book.tags << tag.toString();
    book.peers = readPeers(entry.value(QLatin1String("peers")));
    const QJsonObject colors =
        QJsonDocument::fromJson(entry.value(QLatin1String("tag_colors")).toString().toUtf8()).object();
    for (auto it = colors.begin(); it != colors.end(); ++it) {
      // Converting a number beyond 64 bits would be undefined.
      const double colour = it.value().toDouble();
      if (it.value().isDouble() && std::isfinite(colour) && std::fabs(colour) < 9.2e18)
        book.tagColors.insert(it.key(), qint64(colour));
    }
    books[name] = std::move(book);
  }
  return books;
}

CachedGroups readGroupCache(const QJsonObject& cache) {
  CachedGroups cached;
  for (const QJsonValue& g : cache.value(QLatin1String("device_groups")).toArray())
    cached.deviceGroups << g.toObject().value(QLatin1String("name")).toString();
  for (const QJsonValue& u : cache.value(QLatin1String("users")).toArray()) {
    const UserPayload user = UserPayload::fromJson(u.toObject());
    cached.users.push_back({user.name, user.displayName});
  }
  cached.peers = readPeers(cache.value(QLatin1String("peers")));
  return cached;
}

// ---- Peers --------------------------------------------------------------------

Peers::Peers(QString name, QString loadEvent) : m_name(std::move(name)), m_loadEvent(std::move(loadEvent)) {}

Peers::Peers(WindowContext& ctx, QString name, QString loadEvent)
    : Peers(std::move(name), std::move(loadEvent)) {
  m_ctx = &ctx;
  QPointer<Peers> self(this);
  ctx.platformFFI().registerEventHandler(
      m_loadEvent, m_name,
      [self](const QJsonObject& event) -> QCoro::Task<void> {
        if (self)
          self->load(event.value(QLatin1String("peers")).toString(),
                     event.value(QLatin1String("ids")).toString());
        co_return;
      },
      true);
  ctx.platformFFI().registerEventHandler(
      kOnlines, m_name,
      [self](const QJsonObject& event) -> QCoro::Task<void> {
        if (self)
          self->applyOnlines(event.value(QLatin1String("onlines")).toString(),
                             event.value(QLatin1String("offlines")).toString());
        co_return;
      },
      true);
}

Peers::~Peers() {
  if (!m_ctx) return;
  m_ctx->platformFFI().unregisterEventHandler(m_loadEvent, m_name);
  m_ctx->platformFFI().unregisterEventHandler(kOnlines, m_name);
}

void Peers::load(const QString& peersJson, const QString& ids) {
  std::vector<Peer> peers = readPeerList(QJsonDocument::fromJson(peersJson.toUtf8()).array(), "Peers");
  m_recentIds = ids.split(u',', Qt::SkipEmptyParts);
  setPeers(std::move(peers));
}

void Peers::setPeers(std::vector<Peer> peers) {
  QSet<QString> online;
  for (const Peer& p : m_peers)
    if (p.online) online.insert(p.id);
  for (Peer& p : peers) p.online = online.contains(p.id);
  m_peers = std::move(peers);
  m_event = UpdateEvent::load;
  emit changed();
}

void Peers::applyOnlines(const QString& onlines, const QString& offlines) {
  const QSet<QString> on = peerIdSet(onlines), off = peerIdSet(offlines);
  bool changedAny = false;
  for (Peer& p : m_peers) {
    const bool now = on.contains(p.id) ? true : off.contains(p.id) ? false : p.online;
    changedAny |= now != p.online;
    p.online = now;
  }
  if (!changedAny) return;
  m_event = UpdateEvent::online;
  emit changed();
}

// ---- PeerTabModel -------------------------------------------------------------

PeerTabModel::PeerTabModel(WindowContext& ctx) : m_ctx(ctx) {
  auto& bind = ctx.bind();
  try {
    m_enabled[2] = bind.mainGetLocalOption(QStringLiteral("disable-discovery-panel")) != QLatin1String("Y");
    const bool noAccount = bind.isDisableAccount();
    m_enabled[3] = !bind.isDisableAb() && !noAccount;
    m_enabled[4] = !bind.isDisableGroupPanel() && !noAccount;
    bool ok = false;
    const int stored = bind.getLocalUiOption(QStringLiteral("peer-tab-index")).toInt(&ok);
    m_currentTab = ok && stored >= 0 && stored < kPeerTabCount ? stored : 0;
    const QJsonDocument visible =
        QJsonDocument::fromJson(bind.getLocalUiOption(QStringLiteral("peer-tab-visible")).toUtf8());
    if (visible.isArray() && visible.array().size() == kPeerTabCount) {
      for (int i = 0; i < kPeerTabCount; ++i)
        if (visible.array()[i].isBool()) m_visible[size_t(i)] = visible.array()[i].toBool();
    }
    const QJsonDocument order =
        QJsonDocument::fromJson(bind.getLocalUiOption(QStringLiteral("peer-tab-order")).toUtf8());
    if (order.isArray() && order.array().size() == kPeerTabCount) {
      std::vector<int> read;
      for (const QJsonValue& v : order.array()) read.push_back(v.toInt(-1));
      std::vector<int> sorted = read;
      std::sort(sorted.begin(), sorted.end());
      if (sorted == std::vector<int>{0, 1, 2, 3, 4}) m_order = read;
    }
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "[Peer tabs] cannot read the stored tabs:" << e.what();
  }
  const auto shown = visibleEnabledOrderedIndexs();
  if (!shown.empty() && std::find(shown.begin(), shown.end(), m_currentTab) == shown.end())
    m_currentTab = shown.front();
}

std::vector<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
  std::vector<int> out;
  for (int i : m_order)
    if (m_visible[size_t(i)] && m_enabled[size_t(i)]) out.push_back(i);
  return out;
}

QString PeerTabModel::tabTooltip(int index) const {
  static const char* const names[] = {"Recent sessions", "Favorites", "Discovered", "Address book",
                                      "Accessible devices"};
  if (index < 0 || index >= kPeerTabCount) return QString::number(index);
  return common::translate(m_ctx, QString::fromLatin1(names[index]));
}

void PeerTabModel::setShiftDown(bool down) {
  if (m_shiftDown == down) return;
  m_shiftDown = down;
  // Only a selection in progress shows it; typing with Shift rebuilds nothing.
  if (m_multiSelection) emit changed();
}

bool PeerTabModel::isPeerSelected(const QString& id) const {
  return std::any_of(m_selected.begin(), m_selected.end(), [&](const Peer& p) { return p.id == id; });
}

void PeerTabModel::setCurrentTab(int index) {
  if (index == m_currentTab) return;
  m_currentTab = index;
  emit changed();
}

void PeerTabModel::setCurrentTabCachedPeers(std::vector<Peer> peers) {
  const int generation = ++*m_cacheGeneration;
  std::weak_ptr<int> alive = m_cacheGeneration;
  QTimer::singleShot(0, [this, alive, generation, peers = std::move(peers)]() mutable {
    auto current = alive.lock();
    if (!current || *current != generation) return;
    const bool wasEmpty = m_cached.empty();
    m_cached = std::move(peers);
    if (wasEmpty != m_cached.empty()) emit changed();
  });
}

void PeerTabModel::setMultiSelectionMode(bool on) {
  m_multiSelection = on;
  if (!on) m_selected.clear();
  emit changed();
}

void PeerTabModel::select(const Peer& peer) {
  if (!m_multiSelection) return;
  auto indexOf = [&](const QString& id) {
    auto it = std::find_if(m_cached.begin(), m_cached.end(), [&](const Peer& p) { return p.id == id; });
    return it == m_cached.end() ? -1 : int(it - m_cached.begin());
  };
  const int here = indexOf(peer.id), anchor = indexOf(m_lastSelectedId);
  const bool wasSelected = isPeerSelected(peer.id);
  if (!m_shiftDown || here < 0 || anchor < 0) {
    if (wasSelected)
      std::erase_if(m_selected, [&](const Peer& p) { return p.id == peer.id; });
    else
      m_selected.push_back(peer);
  } else {
    for (int i = std::min(here, anchor); i <= std::max(here, anchor); ++i) {
      const Peer& p = m_cached[size_t(i)];
      const bool selected = isPeerSelected(p.id);
      if (!wasSelected && !selected) m_selected.push_back(p);
      if (wasSelected && selected) std::erase_if(m_selected, [&](const Peer& s) { return s.id == p.id; });
    }
  }
  m_lastSelectedId = peer.id;
  emit changed();
}

void PeerTabModel::selectAll() {
  m_selected = m_cached;
  emit changed();
}

void PeerTabModel::reorder(int oldIndex, int newIndex) {
  const auto shown = visibleEnabledOrderedIndexs();
  if (newIndex > oldIndex) --newIndex;
  if (oldIndex < 0 || oldIndex >= int(shown.size()) || newIndex < 0 || newIndex >= int(shown.size())) return;
  const int moved = shown[size_t(oldIndex)], target = shown[size_t(newIndex)];
  const auto from = std::find(m_order.begin(), m_order.end(), moved) - m_order.begin();
  const auto to = std::find(m_order.begin(), m_order.end(), target) - m_order.begin();
  m_order.erase(m_order.begin() + from);
  m_order.insert(m_order.begin() + to, moved);
  QJsonArray stored;
  for (int i : m_order) stored.append(i);
  store(QStringLiteral("peer-tab-order"),
        QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
  emit changed();
}

void PeerTabModel::setTabVisible(int index, bool visible) {
  if (index < 0 || index >= kPeerTabCount || m_visible[size_t(index)] == visible) return;
  m_visible[size_t(index)] = visible;
  const auto shown = visibleEnabledOrderedIndexs();
  if (!visible && index == m_currentTab && !shown.empty()) m_currentTab = shown.front();
  if (visible && shown.size() == 1 && shown.front() == index) m_currentTab = index;
  QJsonArray stored;
  for (bool v : m_visible) stored.append(v);
  store(QStringLiteral("peer-tab-visible"),
        QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
  emit changed();
}

void PeerTabModel::store(const QString& key, const QString& value) {
  m_scope.start([&] { return m_ctx.bind().setLocalUiOption(key, value); }, "Peer tabs",
                "set_local_ui_option");
}

// ---- address book, group ------------------------------------------------------

AbModel::AbModel(WindowContext& ctx)
    : peersModel(ctx, QStringLiteral("address book peer"), QStringLiteral("load_address_book_peers")),
      m_ctx(ctx) {}

const AbModel::Book* AbModel::current() const {
  const auto it = m_books.find(currentName.value());
  return it == m_books.end() ? nullptr : &it->second;
}

QStringList AbModel::currentTags() const {
  const Book* book = current();
  return book ? book->tags : QStringList();
}

QStringList AbModel::bookNames() const {
  QStringList names;
  for (const auto& [name, book] : m_books) names << name;
  return names;
}

QStringList AbModel::idExistIn(const QString&) const {
  return {};
}

std::optional<Peer> AbModel::find(const QString& id) const {
  for (const Peer& p : peersModel.peers())
    if (p.id == id) return p;
  return std::nullopt;
}

QStringList AbModel::getPeerTags(const QString& id) const {
  const auto peer = find(id);
  return peer ? peer->tags : QStringList();
}

QColor AbModel::getCurrentAbTagColor(const QString& tag) const {
  if (tag == kUntagged) return QColor::fromRgba(0xFF0071FF);
  if (const Book* book = current(); book && book->tagColors.contains(tag))
    return QColor::fromRgba(QRgb(book->tagColors.value(tag)));
  return common::str2color2(tag);
}

// Nobody is signed in: there is no book to pull or change.
QCoro::Task<void> AbModel::pullAb(bool) {
  co_return;
}
QCoro::Task<bool> AbModel::changeAlias(QString, QString) {
  co_return false;
}
QCoro::Task<bool> AbModel::changePersonalHashPassword(QString, QString) {
  co_return false;
}
QCoro::Task<bool> AbModel::changeTagForPeers(QStringList, QStringList) {
  co_return false;
}
QCoro::Task<bool> AbModel::deletePeers(QStringList) {
  co_return false;
}

QCoro::Task<void> AbModel::loadCache() {
  if (m_cacheLoadTried || currentAbLoading.value()) co_return;
  m_cacheLoadTried = true;
  std::weak_ptr<bool> alive = m_alive;
  try {
    const auto cache = co_await cacheOfSignedIn(m_ctx, [&ctx = m_ctx] { return ctx.bind().mainLoadAb(); });
    if (!alive.expired() && cache) takeCache(*cache);
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "load ab cache: " + QString::fromUtf8(e.what());
  }
}

// The core's cache stays: a start without network still finds it next time.
void AbModel::takeCache(const QJsonObject& cache) {
  m_books = readAddressBookCache(cache);
  currentName = QString();
  m_legacy = m_books.count(kLegacyBook) > 0;
  // The book the user last chose, when it was cached.
  const QString last = m_ctx.bind().getLocalUiOption(QStringLiteral("current-ab-name"));
  if (m_books.count(last)) currentName = last;
  const Book* book = current();
  peersModel.setPeers(book ? book->peers : std::vector<Peer>());
}

QCoro::Task<void> AbModel::reset() {
  m_books.clear();
  m_legacy = false;
  currentName = QString();
  peersModel.setPeers({});
  try {
    co_await m_ctx.bind().mainClearAb();
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "[AbModel] clear the cache:" << e.what();
  }
}

GroupModel::GroupModel(WindowContext& ctx)
    : peersModel(ctx, QStringLiteral("group peer"), QStringLiteral("load_group_peers")), m_ctx(ctx) {}

bool GroupModel::filter(const Peer& peer) const {
  const QString search = searchAccessibleItemNameText.value().toLower();
  if (!search.isEmpty()) {
    bool hit = false;
    for (const GroupUser& u : users) {
      if (u.name != peer.loginName) continue;
      const QString shown = u.displayName.isEmpty() ? u.name : u.displayName;
      hit |= u.name.toLower().contains(search) || shown.toLower().contains(search);
    }
    hit |= peer.deviceGroupName.toLower().contains(search) && deviceGroups.contains(peer.deviceGroupName);
    if (!hit) return false;
  }
  const QString selected = selectedAccessibleItemName.value();
  if (!selected.isEmpty())
    return selected == (isSelectedDeviceGroup.value() ? peer.deviceGroupName : peer.loginName);
  return true;
}

QCoro::Task<void> GroupModel::pull(bool) {
  co_return;
}

QCoro::Task<void> GroupModel::loadCache() {
  if (m_cacheLoaded || groupLoading.value() || m_initialised) co_return;
  m_cacheLoaded = true;
  std::weak_ptr<bool> alive = m_alive;
  try {
    const auto cache = co_await cacheOfSignedIn(m_ctx, [&ctx = m_ctx] { return ctx.bind().mainLoadGroup(); });
    if (alive.expired() || !cache) co_return;
    CachedGroups cached = readGroupCache(*cache);
    deviceGroups = cached.deviceGroups;
    users = std::move(cached.users);
    peersModel.setPeers(std::move(cached.peers));
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "load group cache: " + QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> GroupModel::reset() {
  m_initialised = false;
  deviceGroups.clear();
  users.clear();
  selectedAccessibleItemName = QString();
  peersModel.setPeers({});
  try {
    co_await m_ctx.bind().mainClearGroup();
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "[GroupModel] clear the cache:" << e.what();
  }
}

// ---- PeerLists ----------------------------------------------------------------

PeerLists::PeerLists(WindowContext& ctx)
    : recent(ctx, QStringLiteral("recent peer"), QStringLiteral("load_recent_peers")),
      favorite(ctx, QStringLiteral("fav peer"), QStringLiteral("load_fav_peers")),
      lan(ctx, QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers")),
      user(ctx),
      ab(ctx),
      group(ctx),
      tabs(ctx),
      m_ctx(ctx) {
  try {
    peerSort = ctx.bind().getLocalUiOption(QStringLiteral("peer-sorting"));
  } catch (const std::exception&) {
  }
}

PeerLists& PeerLists::of(WindowContext& ctx) {
  if (auto* found = ctx.container().find<PeerLists>()) return *found;
  auto lists = std::make_shared<PeerLists>(ctx);
  // The server settings sign the window's account out through this.
  auto account = std::make_shared<UserModelAccount>(ctx, lists->user);
  ctx.container().put<common::SignedInAccount>(account);
  ctx.container().put<AccountSignIn>(account);
  return ctx.container().put(std::move(lists));
}

Peers& PeerLists::peersOf(PeerTabIndex tab) {
  switch (tab) {
    case PeerTabIndex::recent:
      return recent;
    case PeerTabIndex::fav:
      return favorite;
    case PeerTabIndex::lan:
      return lan;
    case PeerTabIndex::ab:
      return ab.peersModel;
    case PeerTabIndex::group:
      return group.peersModel;
  }
  return recent;
}

bool PeerLists::hideUsernameOnCard() {
  if (!m_hideUsername) {
    try {
      m_hideUsername = m_ctx.bind().mainGetBuildinOption(QStringLiteral("hide-username-on-card")) == u"Y";
    } catch (const std::exception&) {
      m_hideUsername = false;
    }
  }
  return *m_hideUsername;
}

}  // namespace app::models
