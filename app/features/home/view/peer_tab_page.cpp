/*
 * Builds and runs the page of peer lists: a bar on top and the current tab's view below it. The
 * tab state sits outside the page, in the window's PeerLists; a tap or menu choice changes that
 * model, whose changed signal leads back to rebuild(). Each half then compares the model with what
 * it last drew and is remade only on a difference, so child widgets come and go while the page
 * stays. Mouse input on the tabs arrives through an event filter that tells clicks, drags and
 * right-clicks apart. Actions on the selection run as coroutines that take the ids up front, work
 * through the bridge or address book, then end multi-selection mode.
 */
#include "features/home/view/peer_tab_page.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/home/log.h"
#include "features/home/view/peer_card_menus.h"
#include "features/home/view/peer_controls.h"
#include "features/home/view/peers_view.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"
#include "session/address_book_hooks.h"
#include "session/peer_tab_model.h"
#include "session/tabbar_widget.h"

namespace app::desktop {

using models::Peer;
using models::PeerLists;
using models::PeerTabIndex;
using widgets::HoverAction;
using widgets::peerIcon;

namespace {

// The bound is kPeerTabCount and not the length of the table, so a higher count needs an icon
// added here too. An index outside the range, -1 included, gets the help icon.
QString tabIcon(int index) {
  static const char* const icons[] = {"access_time_filled", "star", "explore", "contacts", "devices"};
  return index >= 0 && index < models::kPeerTabCount ? QString::fromLatin1(icons[index])
                                                     : QStringLiteral("help");
}

QString tx(WindowContext& ctx, const char* key) {
  return common::translate(ctx, QString::fromLatin1(key));
}

// A tab of the switch bar: its icon, underlined while current.
class TabItem : public QWidget {
 public:
  // The current state is fixed at construction: a change of tab reaches the screen because
  // rebuildBar() makes new items. The object name set here is what PeerTabPage::tabItem() searches
  // for, so the two patterns must stay the same.
  TabItem(WindowContext& ctx, int index, bool current, QWidget* parent)
      : QWidget(parent), m_ctx(ctx), m_index(index), m_current(current) {
    setFixedSize(32, 32);
    setObjectName(QStringLiteral("peerTab%1").arg(index));
    setToolTip(PeerLists::of(ctx).tabs.tabTooltip(index));
    setCursor(Qt::PointingHandCursor);
  }
  int index() const { return m_index; }
  bool current() const { return m_current; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Colours are read from the theme at each paint and not stored, so a repaint is enough to
    // follow a new look.
    const auto& bar = m_ctx.theme().tabbar();
    const QColor color = m_current ? bar.selectedTabIconColor : bar.unselectedTabIconColor;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovered && !m_current) {
      p.setPen(Qt::NoPen);
      p.setBrush(m_ctx.theme().tokens().background);
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    // Centred across, as (32 - 18) / 2 = 7. The icon ends at y = 24, which leaves 6 px free above
    // the underline in the bottom 2 px.
    p.drawPixmap(QRect(7, 6, 18, 18), common::iconPixmap(tabIcon(m_index), color, 18));
    if (m_current) p.fillRect(QRect(4, height() - 2, width() - 8, 2), color);
  }
  void enterEvent(QEnterEvent*) override {
    m_hovered = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    m_hovered = false;
    update();
  }

 private:
  WindowContext& m_ctx;
  int m_index;
  bool m_current;
  bool m_hovered = false;
};

// The index is copied into the coroutine, but the context is held by reference and must outlive
// the call. The number is stored as decimal text, 3 as "3".
QCoro::Task<void> storeTabIndex(WindowContext& ctx, int index) {
  co_await ctx.bind().setLocalUiOption(QStringLiteral("peer-tab-index"), QString::number(index));
}

// Takes the ids at the moment of the call. The actions pass this list on, so later changes to the
// selection don't alter what they work on.
QStringList selectedIds(WindowContext& ctx) {
  QStringList ids;
  for (const Peer& p : PeerLists::of(ctx).tabs.selectedPeers()) ids << p.id;
  return ids;
}

}  // namespace

PeerTabPage::PeerTabPage(WindowContext& ctx, QWidget* parent) : QWidget(parent), m_ctx(ctx) {
  setObjectName(QStringLiteral("peerTabPage"));
  auto& lists = PeerLists::of(ctx);
  // Read once: a page keeps this answer for as long as it lives, and openVisibilityMenu() greys
  // its switches by it.
  m_visibilityFixed = common::isOptionFixed(ctx, QStringLiteral("peer-tab-visible"));
  // An exception from the bridge leaves the remaining values as they were and the page is still
  // built. If the first read throws, the tags panel option isn't read either.
  try {
    const QString type = ctx.bind().getLocalUiOption(QStringLiteral("peer-card-ui-type"));
    bool ok = false;
    // With ok set, "0" gives grid, "1" gives tile and any other whole number, such as "7" or "-2",
    // gives list.
    const int n = type.toInt(&ok);
    // A stored text that is no whole number keeps the big tiles.
    if (!type.isEmpty() && ok)
      lists.peerCardUiType = n == 0   ? models::PeerUiType::grid
                             : n == 1 ? models::PeerUiType::tile
                                      : models::PeerUiType::list;
    lists.hideAbTagsPanel = ctx.bind().mainGetLocalOption(QStringLiteral("hideAbTagsPanel")) == u"Y";
  } catch (const std::exception& e) {
    qCDebug(lcHome).noquote() << "[Peer tabs] options:" << e.what();
  }
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(12, 12, 0, 0);
  m_column->setSpacing(0);
  // Connected with the page as receiver, so Qt drops the connection when the page is destroyed.
  // The column has to exist by now, since both halves of rebuild() insert into it.
  connect(&lists.tabs, &models::PeerTabModel::changed, this, &PeerTabPage::rebuild);
  rebuild();
}

// Gives null in multi-selection mode, where there is no switch bar, and for a tab that is hidden
// or disabled, as no item is made for it.
QWidget* PeerTabPage::tabItem(int index) const {
  return m_switchBar ? m_switchBar->findChild<QWidget*>(QStringLiteral("peerTab%1").arg(index)) : nullptr;
}

QWidget* PeerTabPage::barControl(const QString& name) const {
  return m_bar ? m_bar->findChild<QWidget*>(name) : nullptr;
}

// Runs on every change the model reports, however small, so both calls must stay cheap when
// nothing they show has changed.
void PeerTabPage::rebuild() {
  rebuildBar();
  rebuildView();
}

void PeerTabPage::rebuildBar() {
  auto& tabs = PeerLists::of(m_ctx).tabs;
  const bool multi = tabs.multiSelectionMode();
  // Part of the bar's form because buildActions() offers the select button only when the tab has
  // peers: the first peer to arrive must bring a new bar.
  const bool hasPeers = !tabs.currentTabCachedPeers().empty();
  const auto shown = tabs.visibleEnabledOrderedIndexs();
  // The bar is made anew only when its form changes, so that typing into the
  // search field survives the list's notifications.
  if (m_bar && !multi && !m_barMulti && m_barTab == tabs.currentTab() && m_barTabs == shown &&
      m_barHadPeers == hasPeers)
    return;
  // In this mode the number of selected peers counts as form as well: it is printed in the bar and
  // decides which actions are offered. Going from 2 to 3 selected makes a new bar.
  if (m_bar && multi && m_barMulti && m_barSelected == tabs.selectedPeers().size() &&
      m_barHadPeers == hasPeers)
    return;
  // What the new bar is built from, kept for the comparisons above. A further condition in one of
  // the build methods needs a field here and a test above, or the bar goes stale.
  m_barMulti = multi;
  m_barTab = tabs.currentTab();
  m_barTabs = shown;
  m_barHadPeers = hasPeers;
  m_barSelected = tabs.selectedPeers().size();
  if (m_bar) {
    m_column->removeWidget(m_bar);
    // Deleted later and not at once, because the rebuild may have been set off by a control of
    // this very bar whose handler is still running. Hiding it keeps the old bar from showing until
    // the event loop removes it.
    m_bar->deleteLater();
    m_bar->hide();
  }
  // The switch bar was a child of the old bar and goes with it. Only buildSwitchBar() sets the
  // pointer again, so it stays null during multi-selection.
  m_switchBar = nullptr;
  m_bar = new QWidget;
  m_bar->setObjectName(QStringLiteral("peerTabBar"));
  m_bar->setFixedHeight(32);
  auto* row = new QHBoxLayout(m_bar);
  row->setContentsMargins(0, 0, 12, 0);
  row->setSpacing(0);
  if (multi) {
    row->addWidget(buildMultiSelectionBar());
  } else {
    // The stretch hands the free width to the switch bar, so a right-click in the empty space
    // beside the tabs also lands on it and opens the visibility menu.
    row->addWidget(buildSwitchBar(), 1);
    row->addWidget(buildActions());
  }
  m_column->insertWidget(0, m_bar);
}

QWidget* PeerTabPage::buildSwitchBar() {
  auto& tabs = PeerLists::of(m_ctx).tabs;
  m_switchBar = new QWidget;
  m_switchBar->setObjectName(QStringLiteral("peerSwitchBar"));
  m_switchBar->installEventFilter(this);
  auto* row = new QHBoxLayout(m_switchBar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (int index : tabs.visibleEnabledOrderedIndexs()) {
    auto* item = new TabItem(m_ctx, index, index == tabs.currentTab(), m_switchBar);
    // Mouse events go to the item under the pointer first, so the filter on the bar alone would
    // not see presses on a tab before the item does.
    item->installEventFilter(this);
    row->addWidget(item);
  }
  row->addStretch(1);
  return m_switchBar;
}

// The set of controls depends on the current tab and on whether it has peers. Both are compared in
// rebuildBar(), which is why the values read here can be captured by the handlers.
QWidget* PeerTabPage::buildActions() {
  auto& lists = PeerLists::of(m_ctx);
  const int current = lists.tabs.currentTab();
  auto* actions = new QWidget;
  auto* row = new QHBoxLayout(actions);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* search = new widgets::PeerSearchBar(m_ctx);
  search->setObjectName(QStringLiteral("search"));
  row->addWidget(search);
  row->addSpacing(13);
  if (current == int(PeerTabIndex::ab) || current == int(PeerTabIndex::group)) {
    // The button keeps a reference to this property, so it must be one that outlives the bar, as a
    // member of the window's lists does, and not a local.
    QProperty<bool>& busy =
        current == int(PeerTabIndex::ab) ? lists.ab.currentAbLoading : lists.group.groupLoading;
    auto* refresh = new widgets::RefreshWidget(
        m_ctx, [this, current] { load(current, false); }, busy);
    refresh->setObjectName(QStringLiteral("refresh"));
    row->addWidget(refresh);
  }
  if (!lists.tabs.currentTabCachedPeers().empty()) {
    auto* select = new HoverAction(m_ctx, peerIcon(m_ctx, QStringLiteral("check_box_outline_blank")),
                                   tx(m_ctx, "Select"),
                                   [this] { PeerLists::of(m_ctx).tabs.setMultiSelectionMode(true); });
    select->setObjectName(QStringLiteral("select"));
    row->addWidget(select);
  }
  row->addWidget(new widgets::PeerViewDropdown(m_ctx));
  if (current != int(PeerTabIndex::recent)) row->addWidget(new widgets::PeerSortDropdown(m_ctx));
  if (current == int(PeerTabIndex::ab)) {
    // Made with an empty handler because the real one needs the pointer to the button, which
    // exists only after construction.
    auto* tags =
        new HoverAction(m_ctx, peerIcon(m_ctx, QStringLiteral("local_offer")), tx(m_ctx, "Toggle Tags"), {});
    tags->setObjectName(QStringLiteral("toggleTags"));
    // The highlight shows while the panel is visible, that is while the property holds false.
    tags->hoverableWhenFalse = &lists.hideAbTagsPanel;
    tags->setOnTap([this, tags] {
      m_ctx.scope().start(
          [&] {
            // The coroutine lambda captures nothing on purpose: captures live in the lambda
            // object, which is gone once this expression ends, while parameters are kept in the
            // coroutine's frame across co_await. The button is passed as a QPointer since a
            // rebuild may delete it while the option is being stored. The other actions use the
            // same form.
            return [](WindowContext& c, QPointer<HoverAction> button) -> QCoro::Task<void> {
              auto& l = PeerLists::of(c);
              const bool hidden = l.hideAbTagsPanel.value();
              // The constructor takes "Y" as hidden and anything else as shown, so both values for
              // the shown state read back alike.
              const QString value = !hidden                     ? QStringLiteral("Y")
                                    : common::isCustomClient(c) ? QStringLiteral("N")
                                                                : QString();
              co_await c.bind().mainSetLocalOption(QStringLiteral("hideAbTagsPanel"), value);
              // Changed after the store has finished, so if that throws, the panel keeps its
              // state. The button is repainted last, when the property already has its new value.
              l.hideAbTagsPanel = !hidden;
              if (button) button->update();
            }(m_ctx, tags);
          },
          "Peer tabs", "hideAbTagsPanel");
    });
    row->addWidget(tags);
  }
  return actions;
}

// Which actions appear depends on the tab, the sign-in state and the selection. With 2 of 5 recent
// peers selected and no user signed in, the bar holds delete, add to favourites, "2 Selected",
// select all and close. With all 5 selected, select all is left out; with none, the actions on
// peers are.
QWidget* PeerTabPage::buildMultiSelectionBar() {
  auto& lists = PeerLists::of(m_ctx);
  const int current = lists.tabs.currentTab();
  const size_t selected = lists.tabs.selectedPeers().size();
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("multiSelectionBar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto add = [&](const char* name, const QString& icon, const char* tip, std::function<void()> tap,
                 QColor color = {}) {
    QLabel* label = peerIcon(m_ctx, icon);
    if (color.isValid()) {
      // A colour of its own: kept when the look changes.
      QObject::disconnect(&m_ctx.theme(), nullptr, label, nullptr);
      label->setPixmap(common::iconPixmap(icon, color, 18));
    }
    auto* action = new HoverAction(m_ctx, label, tx(m_ctx, tip), std::move(tap));
    action->setObjectName(QString::fromLatin1(name));
    row->addWidget(action);
  };
  if (selected > 0) {
    if (current != int(PeerTabIndex::group))
      add(
          "deleteSelection", QStringLiteral("delete"), "Delete", [this] { deleteSelection(); }, Qt::red);
    if (current == int(PeerTabIndex::recent))
      add("addSelectionToFav", QStringLiteral("star"), "Add to Favorites", [this] { addSelectionToFav(); });
    QStringList books = lists.ab.addressBooksCanWrite();
    // The book on display is no target for its own peers. When it is the only writable one the
    // list becomes empty and the button is left out.
    if (current == int(PeerTabIndex::ab)) books.removeAll(lists.ab.currentName.value());
    if (lists.user.signedIn() && !books.isEmpty())
      add("addSelectionToAb", QStringLiteral("contacts"), "Add to address book",
          [this] { addSelectionToAb(); });
    if (lists.user.signedIn() && current == int(PeerTabIndex::ab) && !lists.ab.currentTags().isEmpty())
      add("editSelectionTags", QStringLiteral("local_offer"), "Edit Tag", [this] { editSelectionTags(); });
  }
  row->addStretch(1);
  auto* count = new QLabel(QString::number(selected) + u' ' + tx(m_ctx, "Selected"));
  count->setObjectName(QStringLiteral("selectionCount"));
  row->addWidget(count);
  if (selected < lists.tabs.currentTabCachedPeers().size())
    add("selectAll", QStringLiteral("select_all"), "Select All",
        [this] { PeerLists::of(m_ctx).tabs.selectAll(); });
  add("closeSelection", QStringLiteral("clear"), "Close",
      [this] { PeerLists::of(m_ctx).tabs.setMultiSelectionMode(false); });
  return bar;
}

void PeerTabPage::rebuildView() {
  auto& tabs = PeerLists::of(m_ctx).tabs;
  const auto shown = tabs.visibleEnabledOrderedIndexs();
  int show = tabs.currentTab();
  // With no tab to show, -1 stands for the empty page. It equals the initial m_viewTab, so the
  // test below also asks for an existing area; without that the first empty page would not be
  // built.
  if (shown.empty()) {
    show = -1;
  } else if (std::find(shown.begin(), shown.end(), show) == shown.end()) {
    qCDebug(lcHome) << "should not happen! currentTab not in visibleIndexs";
    const int first = shown.front();
    // Put off to the next turn of the event loop because this code runs inside the model's own
    // notification, and changing the tab here would re-enter it. With tabs 1 and 3 shown and 2
    // current, the recent list is displayed now and tab 1 is selected a moment later. The timer is
    // bound to the page and dies with it.
    QTimer::singleShot(0, this, [this, first] { PeerLists::of(m_ctx).tabs.setCurrentTab(first); });
    show = int(PeerTabIndex::recent);
  }
  // Keeps the view through notifications that don't concern it; a new one is made when the tab to
  // show differs.
  if (show == m_viewTab && m_viewArea) return;
  m_viewTab = show;
  if (m_viewArea) {
    m_column->removeWidget(m_viewArea);
    m_viewArea->hide();
    m_viewArea->deleteLater();
  }
  // The old view is not to be used any more. A null view beside an existing area is also how
  // eventFilter() recognises the empty page.
  m_view = nullptr;
  if (show < 0) {
    m_viewArea = new QWidget;
    m_viewArea->setObjectName(QStringLiteral("noTabs"));
    // With all tabs hidden there is no item left to click, so a right-click on the empty area has
    // to open the menu that brings them back.
    m_viewArea->installEventFilter(this);
  } else {
    m_viewArea = new QWidget;
    auto* box = new QVBoxLayout(m_viewArea);
    box->setContentsMargins(0, 12, 0, 12);
    m_view = new widgets::PeersView(m_ctx, PeerTabIndex(show));
    // The address-book and accessible-devices pages hold the view beside their panels.
    const auto* hooks = m_ctx.container().find<models::AddressBookHooks>();
    // Three cases end with the bare view: no hooks registered, a tab without a panel page, and a
    // hook that is there but unset. Otherwise the hook is given the view and the widget it returns
    // is laid out instead.
    const auto& page = !hooks                             ? nullptr
                       : show == int(PeerTabIndex::ab)    ? &hooks->addressBookPage
                       : show == int(PeerTabIndex::group) ? &hooks->myGroupPage
                                                          : nullptr;
    box->addWidget(page && *page ? (*page)(m_view) : m_view);
  }
  m_column->addWidget(m_viewArea, 1);
}

// Starts a pull for the address book and group tabs and does nothing for the others. The flag is
// passed on inverted: selecting a tab gives pullAb(false), the refresh button pullAb(true).
void PeerTabPage::load(int index, bool hint) {
  auto& lists = PeerLists::of(m_ctx);
  if (index == int(PeerTabIndex::ab))
    m_ctx.scope().start([&] { return lists.ab.pullAb(!hint); }, "Peer tabs", "pullAb");
  else if (index == int(PeerTabIndex::group))
    m_ctx.scope().start([&] { return lists.group.pull(!hint); }, "Peer tabs", "pull");
}

void PeerTabPage::selectTab(int index) {
  // A fixed option blocks the whole switch and not just the storing, so the page stays on its tab.
  if (common::isOptionFixed(m_ctx, QStringLiteral("peer-tab-index"))) return;
  if (index < 0 || index >= models::kPeerTabCount) return;
  auto& tabs = PeerLists::of(m_ctx).tabs;
  // The cached peers belong to the tab being left. They are emptied before the switch so that the
  // new tab's bar doesn't offer selection on the strength of the old list. Tapping the current tab
  // again keeps them.
  if (index != tabs.currentTab()) tabs.setCurrentTabCachedPeers({});
  tabs.setCurrentTab(index);
  load(index, true);
  m_ctx.scope().start([&] { return storeTabIndex(m_ctx, index); }, "Peer tabs", "peer-tab-index");
}

void PeerTabPage::openVisibilityMenu(QPoint globalPos) {
  auto& tabs = PeerLists::of(m_ctx).tabs;
  const bool fixed = m_visibilityFixed;
  visibilityMenu = showRightMenu(
      m_ctx, window(),
      [this, &tabs, fixed](std::function<void()>) {
        MenuEntries entries;
        // Goes through the full order and not just the visible tabs, since a hidden tab must be
        // listed to be switched on again. Disabled tabs are left out.
        for (int index : tabs.tabOrder()) {
          if (!tabs.isEnabled(index)) continue;
          auto entry = std::make_shared<common::MenuEntrySwitchSync>(
              tabs.tabTooltip(index), tabs.isVisible(index), [this, index](bool on) -> QCoro::Task<> {
                // The entry only changes the model; the bar and the view follow through the
                // model's changed signal.
                PeerLists::of(m_ctx).tabs.setTabVisible(index, on);
                co_return;
              });
          if (fixed) entry->enabled = std::make_shared<QProperty<bool>>(false);
          entries.push_back(entry);
        }
        return entries;
      },
      globalPos, common::kPageMenu);
}

void PeerTabPage::deleteSelection() {
  common::deleteConfirmDialog(
      m_ctx,
      [this]() -> QCoro::Task<> {
        // The ids are taken when the dialog runs this callback, not when it opens. From there on
        // the coroutine uses its own parameters and not the page, which may go away while it
        // waits.
        return [](WindowContext& c, QStringList ids) -> QCoro::Task<> {
          auto& l = PeerLists::of(c);
          // Read before the first co_await and kept, so switching tabs during the removal changes
          // neither the list worked on nor the choice of toast.
          const int tab = l.tabs.currentTab();
          auto& bind = c.bind();
          switch (PeerTabIndex(tab)) {
            case PeerTabIndex::recent:
              for (const QString& id : ids) co_await bind.mainRemovePeer(id);
              c.scope().start([&] { return bind.mainLoadRecentPeers(); }, "Peer tabs",
                              "main_load_recent_peers");
              break;
            case PeerTabIndex::fav: {
              // Favourites are stored as one whole list, so they are fetched, thinned out and
              // written back: a, b, c with b selected becomes a, c. The reload starts after the
              // store, or it could bring back the old list.
              QStringList favs = co_await bind.mainGetFav();
              for (const QString& id : ids) favs.removeAll(id);
              co_await bind.mainStoreFav(favs);
              c.scope().start([&] { return bind.mainLoadFavPeers(); }, "Peer tabs", "main_load_fav_peers");
              break;
            }
            case PeerTabIndex::lan:
              for (const QString& id : ids) co_await bind.mainRemoveDiscovered(id);
              c.scope().start([&] { return bind.mainLoadLanPeers(); }, "Peer tabs", "main_load_lan_peers");
              break;
            case PeerTabIndex::ab:
              co_await l.ab.deletePeers(ids);
              break;
            case PeerTabIndex::group:
              break;
          }
          // Reached when the awaited calls have succeeded. If one throws, the coroutine ends
          // earlier and the selection stays.
          l.tabs.setMultiSelectionMode(false);
          if (tab != int(PeerTabIndex::ab)) common::showToast(c, tx(c, "Successful"));
        }(m_ctx, selectedIds(m_ctx));
      },
      tx(m_ctx, "Delete"));
}

void PeerTabPage::addSelectionToFav() {
  m_ctx.scope().start(
      [&] {
        return [](WindowContext& c, QStringList ids) -> QCoro::Task<void> {
          QStringList favs = co_await c.bind().mainGetFav();
          // Ids already present are skipped and new ones go to the end: favourites a, b with b, c
          // selected become a, b, c.
          for (const QString& id : ids)
            if (!favs.contains(id)) favs.append(id);
          co_await c.bind().mainStoreFav(favs);
          PeerLists::of(c).tabs.setMultiSelectionMode(false);
          common::showToast(c, tx(c, "Successful"));
        }(m_ctx, selectedIds(m_ctx));
      },
      "Peer tabs", "add to favourites");
}

void PeerTabPage::addSelectionToAb() {
  auto& tabs = PeerLists::of(m_ctx).tabs;
  // The selection is handed over before the mode ends. Unlike the other actions, this one leaves
  // the mode as soon as the call returns and waits for no result.
  widgets::addPeersToAbDialog(m_ctx, tabs.selectedPeers());
  tabs.setMultiSelectionMode(false);
}

void PeerTabPage::editSelectionTags() {
  const auto* hooks = m_ctx.container().find<models::AddressBookHooks>();
  // The dialog comes from a hook, so without one the action does nothing and the selection is left
  // as it is.
  if (!hooks || !hooks->editAbTagDialog) return;
  WindowContext& ctx = m_ctx;
  // The ids are fixed when the dialog is opened. The callback refers to the window's context and
  // not to the page, so it doesn't depend on the page still being there.
  hooks->editAbTagDialog({}, [&ctx, ids = selectedIds(m_ctx)](QStringList tags) -> QCoro::Task<void> {
    return [](WindowContext& c, QStringList i, QStringList t) -> QCoro::Task<void> {
      auto& l = PeerLists::of(c);
      co_await l.ab.changeTagForPeers(i, t);
      l.tabs.setMultiSelectionMode(false);
      common::showToast(c, tx(c, "Successful"));
    }(ctx, ids, std::move(tags));
  });
}

// Watches the switch bar, its items and the empty page. A left press on an item only records where
// it began; the release decides whether it was a click or a drag.
bool PeerTabPage::eventFilter(QObject* watched, QEvent* e) {
  const bool onBar = watched == m_switchBar || (m_viewArea && watched == m_viewArea && !m_view);
  if (e->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(e);
    // TabItem has no Q_OBJECT macro, so qobject_cast can't be used to recognise it.
    if (me->button() == Qt::RightButton && (onBar || dynamic_cast<TabItem*>(watched))) {
      openVisibilityMenu(me->globalPosition().toPoint());
      return true;
    }
    if (auto* item = dynamic_cast<TabItem*>(watched); item && me->button() == Qt::LeftButton) {
      const auto shown = PeerLists::of(m_ctx).tabs.visibleEnabledOrderedIndexs();
      // A position among the shown tabs, not a tab index: with tabs 0, 2, 3 shown, pressing tab 2
      // records 1. The drop below counts in the same way.
      m_dragFrom = int(std::find(shown.begin(), shown.end(), item->index()) - shown.begin());
      m_dragStart = me->globalPosition().toPoint();
      return true;
    }
  }
  if (e->type() == QEvent::MouseButtonRelease && m_dragFrom >= 0) {
    auto* me = static_cast<QMouseEvent*>(e);
    const int from = m_dragFrom;
    // Cleared before anything else, since selecting or reordering changes the model and can
    // rebuild the bar. At -1, a release with no press on an item before it is passed on.
    m_dragFrom = -1;
    const QPoint global = me->globalPosition().toPoint();
    if ((global - m_dragStart).manhattanLength() < QApplication::startDragDistance()) {
      // Qt sends the release to the widget that took the press, so this is the pressed tab even if
      // the pointer has moved slightly off it.
      if (auto* item = dynamic_cast<TabItem*>(watched)) selectTab(item->index());
      return true;
    }
    // Dropped over another item: the tabs move to make room for it.
    const auto shown = PeerLists::of(m_ctx).tabs.visibleEnabledOrderedIndexs();
    for (int i = 0; i < int(shown.size()); ++i) {
      // For the same reason the drop target can't be taken from the watched object; it is found by
      // testing the global position against each item.
      QWidget* target = tabItem(shown[size_t(i)]);
      if (!target || !target->rect().contains(target->mapFromGlobal(global))) continue;
      // The target is given as a gap counted with the dragged tab still in place. Dropping
      // position 0 on position 2 passes (0, 3), the gap after it; dropping 2 on 0 passes (2, 0),
      // the gap before it. A drop on the tab itself or outside the items changes nothing.
      if (i != from) PeerLists::of(m_ctx).tabs.reorder(from, i > from ? i + 1 : i);
      break;
    }
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

}  // namespace app::desktop
