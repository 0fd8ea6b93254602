/*
 * Holds the state of a window's peer tabs and builds the window's shared peer lists. The tab state
 * starts from defaults, takes over the stored options during construction, and is then changed by
 * setters that announce it through changed(); order and visibility are also written back as
 * compact JSON. Selection ranges and select-all work on the cached peers, which a later turn of
 * the event loop fills in. PeerLists::of ties the lists to the window's container, together with
 * the account objects built on its user model.
 */
#include "session/peer_tab_model.h"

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
#include "kit/display.h"
#include "kit/translate.h"
#include "session/log.h"
#include "session/peer_match.h"

namespace app::models {

// ---- PeerTabModel -------------------------------------------------------------

PeerTabModel::PeerTabModel(WindowContext& ctx) : m_ctx(ctx) {
  auto& bind = ctx.bind();
  // One try block covers the reads, so a read that throws skips the ones after it, and what was
  // not yet assigned keeps its default. The check of the current tab below still runs.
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
    // A stored list of another length is ignored as a whole, while an entry that is no boolean
    // only leaves its own tab visible.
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
      // Only a permutation of 0 to 4 is taken: [4,0,1,2,3] passes, [0,1,1,3,4] does not, as it
      // would lose tab 2. An entry that is no number reads as -1 and fails here too.
      if (sorted == std::vector<int>{0, 1, 2, 3, 4}) m_order = read;
    }
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "[Peer tabs] cannot read the stored tabs:" << e.what();
  }
  // The stored tab may be hidden or disabled by now; the first shown one then replaces it. With no
  // tab shown the index stays as it is.
  const auto shown = visibleEnabledOrderedIndexs();
  if (!shown.empty() && std::find(shown.begin(), shown.end(), m_currentTab) == shown.end())
    m_currentTab = shown.front();
}

// Gives tab numbers in display order: with the order 4, 0, 1, 2, 3 and tab 0 hidden, the result is
// 4, 1, 2, 3.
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
  // Each call takes a new number, so of several calls before the loop turns only the last is
  // applied. The callback holds the counter weakly, so lock() gives null once the model is gone.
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
  // Read before the range loop, which may reach the clicked peer first and change its state
  // halfway.
  const bool wasSelected = isPeerSelected(peer.id);
  // Without Shift, or when either end of the range is not in the cached list, only the clicked
  // peer is toggled.
  if (!m_shiftDown || here < 0 || anchor < 0) {
    if (wasSelected)
      std::erase_if(m_selected, [&](const Peer& p) { return p.id == peer.id; });
    else
      m_selected.push_back(peer);
  } else {
    // The whole range follows the clicked peer's new state. With a, b, c, d cached, anchor b and d
    // unselected, b to d end up selected; had d been selected, all three would be dropped.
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
  // The new index is a gap counted with the moved tab still in place, so a move down needs one
  // less. With all tabs shown in default order, 0 to 3 becomes position 2 and gives 1, 2, 0, 3, 4.
  if (newIndex > oldIndex) --newIndex;
  if (oldIndex < 0 || oldIndex >= int(shown.size()) || newIndex < 0 || newIndex >= int(shown.size())) return;
  const int moved = shown[size_t(oldIndex)], target = shown[size_t(newIndex)];
  const auto from = std::find(m_order.begin(), m_order.end(), moved) - m_order.begin();
  const auto to = std::find(m_order.begin(), m_order.end(), target) - m_order.begin();
  // `to` was found before the erase and serves both directions: on a move down the tab lands just
  // behind the target, on a move up just before it.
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
  // The current tab may be a hidden one when nothing was shown before, so the only shown tab takes
  // over.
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
    // If the read throws, the key stays empty, and matchPeerOrder then sorts by "Remote ID".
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
      // A failed read is remembered as false, so the option is not asked for again.
      m_hideUsername = false;
    }
  }
  return *m_hideUsername;
}

}  // namespace app::models
