/*
 * Turns one tab's peer list into a scrolling area of cards. A change of the list enters at
 * rebuild, which either shows the empty text or goes on to match; match filters, sorts and caps
 * the peers into m_shown, and relayout renews the keys, drops stale cards and sets the scroll
 * range before placeCards builds, moves or hides the cards. A new search text, sort key or filter
 * enters at match, a new card type, size or showing at relayout, and scrolling at placeCards.
 * m_shown and m_keys must stay parallel, as placeCards reads both by one index.
 */
#include "features/home/view/peers_view.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/window_context.h"
#include "features/home/view/peer_card.h"
#include "features/home/view/peer_card_menus.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "session/peer_match.h"
#include "session/peer_tab_model.h"

namespace app::desktop::widgets {

using models::Peer;
using models::PeerLists;
using models::PeerTabIndex;
using models::PeerUiType;

namespace {

constexpr int kCardWidth = 220, kGridHeight = 140, kTileHeight = 42, kRowHeight = 45;
constexpr int kGapX = 12, kGapY = 6, kRowGap = 12;

QString emptyTipKey(const QString& loadEvent) {
  if (loadEvent == u"load_recent_peers") return QStringLiteral("empty_recent_tip");
  if (loadEvent == u"load_fav_peers") return QStringLiteral("empty_favorite_tip");
  if (loadEvent == u"load_lan_peers") return QStringLiteral("empty_lan_tip");
  if (loadEvent == u"load_address_book_peers") return QStringLiteral("empty_address_book_tip");
  return QStringLiteral("Empty");
}

}  // namespace

PeersView::PeersView(WindowContext& ctx, PeerTabIndex tab, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_ctx(ctx),
      m_tab(tab),
      m_model(PeerLists::of(ctx).peersOf(tab)),
      m_online(ctx.clock(), [&ctx](const QStringList& ids) {
        ctx.scope().start(
            [&] {
              // Captures nothing and takes its values as parameters: a coroutine keeps by-value
              // parameters in its frame, while captures would go with the lambda object.
              return [](WindowContext& c, QStringList i) -> QCoro::Task<void> {
                co_await c.bind().queryOnlines(i);
              }(ctx, ids);
            },
            "Peers", "query_onlines");
      }) {
  setObjectName(QStringLiteral("peersView"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  m_empty = new QLabel(viewport());
  m_empty->setObjectName(QStringLiteral("peersEmpty"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setWordWrap(true);
  m_empty->hide();

  auto& lists = PeerLists::of(ctx);
  connect(&m_model, &models::Peers::changed, this, &PeersView::rebuild);
  connect(&lists.tabs, &models::PeerTabModel::changed, this, [this] {
    for (PeerCard* card : std::as_const(m_cards)) card->update();
  });
  // The notifiers are kept as members because a QPropertyNotifier stops listening when it is
  // destroyed.
  m_search = lists.peerSearchText.addNotifier([this] { match(); });
  m_sort = lists.peerSort.addNotifier([this] { match(); });
  m_uiType = lists.peerCardUiType.addNotifier([this] { relayout(); });
  if (tab == PeerTabIndex::ab) {
    m_tags = lists.ab.selectedTags.addNotifier([this] { match(); });
    m_intersection = lists.ab.filterByIntersection.addNotifier([this] { match(); });
  } else if (tab == PeerTabIndex::group) {
    m_groupSearch = lists.group.searchAccessibleItemNameText.addNotifier([this] { match(); });
    m_groupSelected = lists.group.selectedAccessibleItemName.addNotifier([this] { match(); });
  }
  // Shows what the list already holds before the load below is asked for.
  rebuild();

  // Each showing asks for the list again; it arrives as the list's load event.
  auto ask = [](WindowContext& c, PeerTabIndex t) -> QCoro::Task<void> {
    switch (t) {
      case PeerTabIndex::recent:
        co_await c.bind().mainLoadRecentPeers();
        break;
      case PeerTabIndex::fav:
        co_await c.bind().mainLoadFavPeers();
        break;
      case PeerTabIndex::lan:
        co_await c.bind().mainLoadLanPeers();
        co_await c.bind().mainDiscover();
        break;
      default:
        break;
    }
  };
  // The load touches ctx and the tab but not the view, so it runs in the window's scope;
  // startOnline uses members after its wait and runs in the view's own m_scope.
  ctx.scope().start([&] { return ask(ctx, tab); }, "Peers", "load");
  m_scope.start([&] { return startOnline(); }, "Peers", "online state");
}

PeersView::~PeersView() {
  m_online.stop();
  // m_window is a QPointer, so it is null here if the window was destroyed first.
  if (m_window) m_window->removeEventFilter(this);
}

QCoro::Task<void> PeersView::startOnline() {
  const bool publicServer = co_await m_ctx.bind().mainIsUsingPublicServer();
  m_online.start(publicServer);
}

QString PeersView::cardId(const QString& id) const {
  return m_model.name() + id;
}

QString PeersView::emptyText() const {
  // isHidden tells whether the label itself was hidden, so the answer holds even before the view
  // is on screen.
  return m_empty->isHidden() ? QString() : m_empty->property("tip").toString();
}

bool PeersView::passes(const Peer& peer) const {
  auto& lists = PeerLists::of(m_ctx);
  if (m_tab == PeerTabIndex::ab)
    return models::hitTag(lists.ab.selectedTags.value(), peer.tags, lists.ab.filterByIntersection.value());
  if (m_tab == PeerTabIndex::group) return lists.group.filter(peer);
  return true;
}

// Only the current tab's view speaks for it: a view on its way out may still
// hear its list change.
void PeersView::tellTabModel() {
  auto& tabs = PeerLists::of(m_ctx).tabs;
  if (tabs.currentTab() == int(m_tab)) tabs.setCurrentTabCachedPeers(m_shown);
}

void PeersView::rebuild() {
  if (m_model.peers().empty()) {
    m_shown.clear();
    tellTabModel();
    // The label text is HTML, so the translation is escaped; the "tip" property keeps it plain for
    // emptyText.
    m_empty->setText(QStringLiteral("<div style='font-size:40px'>&#9785;</div>") +
                     common::translate(m_ctx, emptyTipKey(m_model.loadEvent())).toHtmlEscaped());
    m_empty->setProperty("tip", common::translate(m_ctx, emptyTipKey(m_model.loadEvent())));
    m_empty->show();
    // With m_shown empty this deletes the cards left over and reports their ids as out of sight.
    relayout();
    return;
  }
  m_empty->hide();
  m_event = m_model.lastEvent();
  match();
}

void PeersView::match() {
  if (m_model.peers().empty()) return;
  auto& lists = PeerLists::of(m_ctx);
  if (!models::isPeerSortValue(lists.peerSort.value())) {
    m_ctx.scope().start(
        [&] {
          return [](WindowContext& c) -> QCoro::Task<void> {
            co_await c.bind().setLocalUiOption(QStringLiteral("peer-sorting"), models::kPeerSortValues[0]);
          }(m_ctx);
        },
        "Peers", "peer-sorting");
  }
  // Only the records shown are copied.
  const std::vector<Peer>& all = m_model.peers();
  // The result holds indexes into `all`, in display order, so sorting moves no peer records.
  const std::vector<size_t> order = models::matchPeerOrder(
      all, lists.peerSearchText.value(), lists.peerSort.value(), m_tab,
      m_model.loadEvent() == u"load_recent_peers", [this](const Peer& p) { return passes(p); });
  m_shown.clear();
  m_shown.reserve(std::min(order.size(), size_t(models::kMaxPeersShown)));
  for (size_t i = 0; i < order.size() && i < size_t(models::kMaxPeersShown); ++i)
    m_shown.push_back(all[order[i]]);
  tellTabModel();
  // m_event keeps the list's last event, so a new search or sort after a load hands the loop the
  // new ids too.
  if (m_event == models::UpdateEvent::load) {
    QStringList ids;
    for (const Peer& p : m_shown) ids << p.id;
    m_online.loaded(ids);
  }
  relayout();
}

// Gives the place in content coordinates, before scrolling. At a width of 700 there are (700 + 12)
// / 232 = 3 columns, so tile 4 sits in column 1 of row 1, at x 232 and y 48. A view narrower than
// one card still gets one column.
QRect PeersView::itemRect(int i) const {
  const int width = viewport()->width();
  const PeerUiType type = PeerLists::of(m_ctx).peerCardUiType.value();
  if (type == PeerUiType::list)
    return QRect(0, i * (kRowHeight + kRowGap), std::max(0, width - 12), kRowHeight);
  const int height = type == PeerUiType::grid ? kGridHeight : kTileHeight;
  const int columns = std::max(1, (width + kGapX) / (kCardWidth + kGapX));
  return QRect((i % columns) * (kCardWidth + kGapX), (i / columns) * (height + kGapY), kCardWidth, height);
}

void PeersView::relayout() {
  // Keys follow the shown order; a repeated id gets its count.
  QHash<QString, int> seen;
  m_keys.clear();
  for (const Peer& p : m_shown) {
    // operator[] starts a new id at 0, so the ids a, b, a give the keys a, b, a#1.
    const int n = seen[p.id]++;
    m_keys.push_back(n == 0 ? p.id : p.id + u'#' + QString::number(n));
  }
  // Cards whose key is still shown are kept and reused; the others are deleted and taken out of
  // the hash together, so no dangling pointer stays behind.
  const QSet<QString> keep(m_keys.begin(), m_keys.end());
  for (auto it = m_cards.begin(); it != m_cards.end();) {
    if (keep.contains(it.key())) {
      ++it;
      continue;
    }
    delete it.value();
    it = m_cards.erase(it);
  }
  const int count = int(m_shown.size());
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. Five grid cards in three
  // columns end at 146 + 140 = 286.
  const int contentHeight = count == 0 ? 0 : itemRect(count - 1).bottom() + 1;
  verticalScrollBar()->setPageStep(viewport()->height());
  // A smaller range can clamp the scroll value, which calls scrollContentsBy and so placeCards at
  // once; the keys and cards must be up to date by now.
  verticalScrollBar()->setRange(0, std::max(0, contentHeight - viewport()->height()));
  m_empty->setGeometry(viewport()->rect());
  // Needed even when the scroll value did not move, since the peers or the card type may have
  // changed.
  placeCards();
}

void PeersView::placeCards() {
  const int top = verticalScrollBar()->value();
  const QRect sight(0, top, viewport()->width(), viewport()->height());
  QSet<QString> inSight;
  for (int i = 0; i < int(m_shown.size()); ++i) {
    const QRect r = itemRect(i);
    const QString& key = m_keys[size_t(i)];
    PeerCard* card = m_cards.value(key);
    if (!r.intersects(sight)) {
      // A card out of sight is hidden but kept, so scrolling back does not build it again.
      if (card) card->hide();
      continue;
    }
    if (!card) {
      card = buildPeerCard(m_ctx, m_shown[size_t(i)], m_tab, viewport());
      card->setObjectName(cardId(m_shown[size_t(i)].id));
      m_cards.insert(key, card);
    } else {
      // The card may have been built for an older record with the same key.
      card->setPeer(m_shown[size_t(i)]);
    }
    card->setGeometry(r.translated(0, -top));
    card->show();
    card->update();
    // Collected by id and not by key, so a repeated id counts as in sight while at least one of
    // its cards is.
    inSight.insert(m_shown[size_t(i)].id);
  }
  // Visibility changes feed the online queries.
  for (const QString& id : inSight)
    if (!m_inSight.contains(id)) m_online.setShown(id, true);
  for (const QString& id : std::as_const(m_inSight))
    if (!inSight.contains(id)) m_online.setShown(id, false);
  // Replaced last, because both loops compare against the previous set.
  m_inSight = inSight;
}

PeerCard* PeersView::card(int i) const {
  if (i < 0 || i >= int(m_keys.size())) return nullptr;
  return m_cards.value(m_keys[size_t(i)]);
}

// For a repeated id this finds the first card, as the later ones are stored under id#1, id#2 and
// so on.
PeerCard* PeersView::cardOf(const QString& id) const {
  return m_cards.value(id);
}

void PeersView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  relayout();
}

// The deltas are not needed: placeCards works out each position from the scroll bar's value.
void PeersView::scrollContentsBy(int, int) {
  placeCards();
}

void PeersView::showEvent(QShowEvent* e) {
  QAbstractScrollArea::showEvent(e);
  // The top-level window is looked up at each showing, because the view may have been placed in
  // another one since; the filter moves along with it.
  if (m_window != window()) {
    if (m_window) m_window->removeEventFilter(this);
    m_window = window();
    m_window->installEventFilter(this);
  }
  relayout();
}

bool PeersView::eventFilter(QObject* watched, QEvent* e) {
  if (watched == m_window) {
    if (e->type() == QEvent::WindowActivate) m_online.setWindowFocused(true);
    if (e->type() == QEvent::WindowDeactivate) m_online.setWindowFocused(false);
  }
  // The window's events are only watched here, not consumed.
  return QAbstractScrollArea::eventFilter(watched, e);
}

}  // namespace app::desktop::widgets
