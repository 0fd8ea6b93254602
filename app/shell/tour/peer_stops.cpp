// The home page's peer lists in the tour, on the default fixture's day of
// peers: every tab in big tiles, small tiles and rows, a card's menu, the
// search field in use and multi-selection.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/home/view/desktop_home_page.h"
#include "features/home/view/desktop_tab_page.h"
#include "features/home/view/peer_card.h"
#include "features/home/view/peer_controls.h"
#include "features/home/view/peer_tab_page.h"
#include "features/home/view/peers_view.h"
#include "session/peer_tab_model.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

using models::PeerLists;
using models::PeerTabIndex;
using models::PeerUiType;

// Builds the home page's tabs over seeded peers and brings one tab, in one layout, to a settled
// state. peerTabs does this for each stop here: it fills the core's stores, sets the card layout,
// creates the page, selects the tab and waits for content. The menu, search and selection stops
// then work on the page it returns. Layout, search text and selection live in the window context's
// PeerLists, which the page and the stops share.
constexpr QSize kSize{1100, 700};

// With a limit of 0 the condition is still tested once, but no events are processed.
template <class Pred>
void waitFor(Pred done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The fixture's recent peers, favourites and discovered peers, when the core
// in this process can be told to fill its stores.
void seedPeers() {
  using Configure = bool (*)(const char*);
  if (auto configure = reinterpret_cast<Configure>(dlsym(RTLD_DEFAULT, "standin_configure")))
    configure(R"({"seed_peers": true})");
}

// Seeding and the card layout come before the page is created, so it starts with both. Returns
// null when the tab page is not found, and callers check for that.
desktop::PeerTabPage* peerTabs(TourStop& stop, PeerTabIndex tab, PeerUiType type) {
  seedPeers();
  PeerLists::of(stop.ctx).peerCardUiType = type;
  auto* layout = new QVBoxLayout(stop.content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tabs = new desktop::DesktopTabPage(stop.ctx);
  layout->addWidget(tabs);
  auto* page = tabs->findChild<desktop::PeerTabPage*>();
  if (!page) return nullptr;
  page->selectTab(int(tab));
  auto* view = page->view();
  // A tab may have no peers at all, so its empty text ends the wait as well.
  waitFor([view] { return view && (!view->shown().empty() || !view->emptyText().isEmpty()); });
  // The online dots of the first answer.
  waitFor(
      [view] {
        // One online peer is enough. If none turns up, the wait simply runs out after 2 seconds;
        // an empty list gets a limit of 0 and is not waited for.
        for (const auto& p : view->shown())
          if (p.online) return true;
        return false;
      },
      view && !view->shown().empty() ? 2000 : 0);
  return page;
}

}  // namespace

void addPeerStops(Tour& tour) {
  const QString w = QStringLiteral("peers");
  const struct {
    PeerTabIndex tab;
    const char* name;
  } tabs[] = {{PeerTabIndex::recent, "recent"},
              {PeerTabIndex::fav, "favorites"},
              {PeerTabIndex::lan, "discovered"},
              {PeerTabIndex::ab, "address-book"},
              {PeerTabIndex::group, "accessible-devices"}};
  const struct {
    PeerUiType type;
    const char* name;
  } layouts[] = {
      {PeerUiType::grid, "big-tiles"}, {PeerUiType::tile, "small-tiles"}, {PeerUiType::list, "list"}};
  // Five tabs by three layouts give 15 stops, named like "recent-big-tiles". The tab and layout
  // are copied into each lambda, so it does not depend on the loop variables or the local arrays.
  for (const auto& t : tabs)
    for (const auto& l : layouts)
      tour.add(w, QStringLiteral("%1-%2").arg(QLatin1String(t.name), QLatin1String(l.name)), kSize,
               [tab = t.tab, type = l.type](TourStop& stop) { peerTabs(stop, tab, type); });

  tour.add(w, QStringLiteral("card-menu"), kSize, [](TourStop& stop) {
    auto* page = peerTabs(stop, PeerTabIndex::recent, PeerUiType::grid);
    auto* view = page ? page->view() : nullptr;
    if (!view) return;
    // Cards are built once they come into sight, after the list arrives.
    waitFor([view] { return view->card(1) != nullptr; });
    auto* card = view->card(1);
    if (!card) return;
    QWidget* menu = nullptr;
    // Connected before openMenu, so a signal sent during that call is caught too.
    QObject::connect(card, &desktop::widgets::PeerCard::menuShown, [&menu](QWidget* m) { menu = m; });
    card->openMenu(card->trailing()->mapToGlobal(QPoint(14, 14)));
    waitFor([&menu] { return menu != nullptr; });
  });
  tour.add(w, QStringLiteral("searching"), kSize, [](TourStop& stop) {
    auto* page = peerTabs(stop, PeerTabIndex::recent, PeerUiType::tile);
    // The cast is not checked at run time: the control named "search" has to be a PeerSearchBar.
    auto* search = page ? static_cast<desktop::widgets::PeerSearchBar*>(page->barControl("search")) : nullptr;
    if (!search) return;
    search->expand();
    search->field()->setText(QStringLiteral("mac"));
    // The shared search text is set directly too, with the same word as the field.
    PeerLists::of(stop.ctx).peerSearchText = QStringLiteral("mac");
  });
  tour.add(w, QStringLiteral("selecting"), kSize, [](TourStop& stop) {
    auto* page = peerTabs(stop, PeerTabIndex::fav, PeerUiType::list);
    if (!page || !page->view()) return;
    auto& tabs = PeerLists::of(stop.ctx).tabs;
    // Selection mode is switched on only once the current tab has its cached peers.
    waitFor([&tabs] { return !tabs.currentTabCachedPeers().empty(); });
    tabs.setMultiSelectionMode(true);
    // A copy, so changes to the view's list during selection do not disturb the loop. At most two
    // peers are selected, fewer when the list is shorter.
    const auto peers = page->view()->shown();
    for (size_t i = 0; i < peers.size() && i < 2; ++i) tabs.select(peers[i]);
  });
}

}  // namespace app::tour
