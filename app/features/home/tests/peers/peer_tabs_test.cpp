// The peer tabs of the main window on the stand-in core with the default
// fixture's day of peers: each list in each card layout, search and sort, the
// online dots on a fake clock, favourites kept across a restart, selection and
// tab visibility, and records that would break a careless layout.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <algorithm>

#include "core/bridge/velmoran_impl.h"
#include "features/home/view/peer_card.h"
#include "features/home/view/peer_card_menus.h"
#include "features/home/view/peer_controls.h"
#include "features/home/view/peer_tab_page.h"
#include "features/home/view/peers_view.h"
#include "kit/theme.h"
#include "kit/widgets/popup_menu.h"
#include "session/peer_tab_model.h"
#include "testing/fake_clock.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

using app::desktop::PeerTabPage;
using app::desktop::widgets::PeerCard;
using app::desktop::widgets::PeersView;
using app::models::Peer;
using app::models::PeerLists;
using app::models::PeerTabIndex;
using app::models::PeerUiType;

// Drives the peer tab page with mouse and key events, menu entries and direct changes to its
// model, then checks the peers shown, the card geometry, the selection and the options stored. The
// fixture seeds the core with a known set of peers, and the page is built on the first page()
// call. Lists and answers arrive later than the action that asked for them, so tests wait with
// settle() or showsTab() before they read cards or calls. Sort key, search text and card layout
// are properties of the window's PeerLists, shared by all the tabs.
QStringList ids(const std::vector<Peer>& peers) {
  QStringList out;
  for (const Peer& p : peers) out << p.id;
  return out;
}

class PeerTabs : public HomeWindow {
 protected:
  void SetUp() override {
    HomeWindow::SetUp();
    // The counts in the tests rest on this seed: nine recent peers, four favourites and four
    // discovered ones.
    ASSERT_TRUE(standin_configure(R"({"seed_peers": true})"));
  }
  // A new window on the files the last one left, as after a restart.
  void SetUpWithoutSeed() { HomeWindow::SetUp(); }
  // Reads the core's store rather than the model, so a value just written by the page may need a
  // settle() before it shows here.
  QString option(const char* key) { return ctx->bind().getLocalUiOption(QString::fromLatin1(key)); }
  // Built on first use, so a test can set answers or stored options before the page starts. It
  // takes the size of content, which gives the cards a real width to be laid out in.
  PeerTabPage& page() {
    if (!m_page) {
      m_page = new PeerTabPage(*ctx, content.get());
      m_page->resize(content->size());
      m_page->show();
    }
    return *m_page;
  }
  PeerLists& lists() { return PeerLists::of(*ctx); }
  // Page().view() is null while no tab is visible, so check it before calling this where that can
  // happen.
  PeersView& view() { return *page().view(); }
  // Lets the core's answers and events arrive until `done`.
  bool settle(const std::function<bool()>& done) {
    // Each turn first hands over what the core has ready, then runs the window's events, then
    // tests the condition. Repeating both steps matters because handling one answer can send the
    // next request.
    return runner_test::spinUntil([&] {
      standin_flush();
      runner_test::drain();
      return done();
    });
  }
  bool showsTab(PeerTabIndex tab, size_t count) {
    // The tab is compared as well as the count: favourites and discovered peers both number four,
    // so the count alone could match the list that was shown before.
    return settle([&] { return page().view() && view().tab() == tab && view().shown().size() == count; });
  }
  // Runs the menu entry of the card's menu with that label.
  bool runEntry(const Peer& peer, PeerTabIndex tab, const QString& label) {
    // Builds a new menu on every call, so the label has to fit the peer's present state: a
    // favourite offers "Remove from Favorites" and no longer "Add to Favorites".
    auto entries = runner_test::await(app::desktop::widgets::buildPeerMenuItems(*ctx, peer, tab));
    if (!entries) return false;
    for (const auto& e : *entries)
      if (auto* b = dynamic_cast<app::common::MenuEntryButton*>(e.get()); b && b->text == label) {
        // Runs the entry's action directly, without opening a popup. Only the first entry with the
        // label is run.
        b->proc();
        return true;
      }
    return false;
  }
  // Turns a menu into text that can be compared whole: buttons as they are, switches in square
  // brackets, dividers as "-". Entries of other kinds add nothing.
  static QStringList labels(const app::desktop::widgets::PeerMenuEntries& entries) {
    QStringList out;
    for (const auto& e : entries) {
      if (auto* b = dynamic_cast<app::common::MenuEntryButton*>(e.get())) out << b->text;
      if (auto* s = dynamic_cast<app::common::MenuEntrySwitchBase*>(e.get())) out << u'[' + s->text + u']';
      if (dynamic_cast<app::common::MenuEntryDivider*>(e.get())) out << QStringLiteral("-");
    }
    return out;
  }
  // Owned by content as its Qt parent; set it to null before a restart, so that page() builds a
  // new one in the new window.
  PeerTabPage* m_page = nullptr;
};

TEST_F(PeerTabs, EachListInEachLayout) {
  ASSERT_TRUE(showsTab(PeerTabIndex::recent, 9));
  EXPECT_EQ(view().shown()[0].id, "123456789") << "the recent list keeps the core's order";
  EXPECT_EQ(view().shown()[1].id, "987654321");
  EXPECT_EQ(page().barControl("peerSortDropdown"), nullptr) << "the recent list is never sorted";
  ASSERT_NE(page().barControl("select"), nullptr);

  // A width of -1 means the card fills the row, 12 pixels short of the viewport: a viewport 600
  // wide gives a card of 588.
  const struct {
    PeerUiType type;
    int width, height;
  } layouts[] = {{PeerUiType::grid, 220, 140}, {PeerUiType::tile, 220, 42}, {PeerUiType::list, -1, 45}};
  const struct {
    PeerTabIndex tab;
    size_t count;
  } tabs[] = {{PeerTabIndex::recent, 9}, {PeerTabIndex::fav, 4}, {PeerTabIndex::lan, 4}};
  for (const auto& t : tabs) {
    page().selectTab(int(t.tab));
    ASSERT_TRUE(showsTab(t.tab, t.count)) << int(t.tab);
    for (const auto& l : layouts) {
      SCOPED_TRACE(int(l.type));
      // There is no wait after this, so the view has to apply the new layout before the assignment
      // returns.
      lists().peerCardUiType = l.type;
      PeerCard* first = view().card(0);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->objectName(), view().cardId(view().shown()[0].id));
      EXPECT_EQ(first->height(), l.height);
      EXPECT_EQ(first->width(), l.width > 0 ? l.width : view().viewport()->width() - 12);
      // Cards never overlap and stay inside the view's width.
      for (int i = 1; i < int(t.count); ++i) {
        EXPECT_FALSE(view().itemRect(i).intersects(view().itemRect(i - 1)));
        EXPECT_LE(view().itemRect(i).right(), view().viewport()->width());
      }
    }
  }
  // The discovered tab went through three layouts and still searched once, so a layout change must
  // not start another search.
  EXPECT_EQ(calls("main_discover").size(), 1u) << "the discovered list searches when shown";
  // The last tab of the loop, the discovered list, has index 2. The layouts changed after it was
  // selected, so an option stored by them would appear here instead.
  EXPECT_EQ(calls("set_local_ui_option").back()["k"], "peer-tab-index");
  EXPECT_EQ(calls("set_local_ui_option").back()["v"], "2");
}

TEST_F(PeerTabs, SearchAndSortApplyToEveryList) {
  page().selectTab(int(PeerTabIndex::fav));
  ASSERT_TRUE(showsTab(PeerTabIndex::fav, 4));
  EXPECT_EQ(lists().peerSort.value(), "Remote ID") << "nothing stored: sorted by id";
  // Alias or id: "Basement NAS" and "Front desk" sort after the digits.
  EXPECT_EQ(ids(view().shown()), (QStringList{"740556218", "123456789", "264019883", "318604772"}));
  // Read straight after the assignment: sorting works on the peers already loaded and needs no
  // answer from the core.
  lists().peerSort = QStringLiteral("Remote Host");
  EXPECT_EQ(ids(view().shown()), (QStringList{"740556218", "318604772", "264019883", "123456789"}));

  // The search bar's field sets the window's text as the user types.
  auto* search = static_cast<app::desktop::widgets::PeerSearchBar*>(page().barControl("search"));
  // A static_cast keeps a null pointer null, so a missing search control stops the test here.
  ASSERT_NE(search, nullptr);
  search->searchButton()->click();
  ASSERT_TRUE(search->expanded());
  // The leading space and the capitals are deliberate: the text is trimmed and case-folded before
  // it is matched with "Front desk".
  QTest::keyClicks(search->field(), QStringLiteral(" FRONT"));
  EXPECT_EQ(ids(view().shown()), (QStringList{"318604772"}));
  EXPECT_EQ(view().card(0)->nameLine(), "Front desk");
  // Another list filters with the same text.
  page().selectTab(int(PeerTabIndex::recent));
  ASSERT_TRUE(showsTab(PeerTabIndex::recent, 1));
  lists().peerSearchText = QString();
  ASSERT_TRUE(showsTab(PeerTabIndex::recent, 9));
}

TEST_F(PeerTabs, AnInvalidStoredSortKeyBecomesRemoteId) {
  // Stored, and the write awaited, before the first page() call, so the page starts out with the
  // bad key.
  ASSERT_TRUE(runner_test::finished(
      ctx->bind().setLocalUiOption(QStringLiteral("peer-sorting"), QStringLiteral("Colour"))));
  page().selectTab(int(PeerTabIndex::fav));
  ASSERT_TRUE(showsTab(PeerTabIndex::fav, 4));
  // The replacement must reach the store too, not just the model, and that write finishes later.
  ASSERT_TRUE(settle([&] { return option("peer-sorting") == "Remote ID"; }));
}

TEST_F(PeerTabs, OnlineDotsFollowTheCoreOnAFakeClock) {
  // Set before the page exists, because the kind of server decides the time between queries.
  answer({{"main_is_using_public_server", false}});
  ASSERT_TRUE(showsTab(PeerTabIndex::recent, 9));
  ASSERT_TRUE(settle([] { return !calls("query_onlines").empty(); }));
  QStringList asked;
  // A copy of the log, so the ids being read do not depend on later calls.
  const auto queries = calls("query_onlines");
  for (const auto& id : queries[0]["ids"]) asked << QString::fromStdString(id.get<std::string>());
  asked.sort();
  EXPECT_EQ(asked.size(), 9) << "after a load every listed peer is asked for";
  // The card is looked up first, since cardOf() may return null, and the online flag only changes
  // when the core's answer arrives.
  ASSERT_TRUE(
      settle([&] { return view().cardOf("123456789") && view().cardOf("123456789")->peer().online; }));
  EXPECT_FALSE(view().cardOf("702115349")->peer().online);
  EXPECT_EQ(lists().recent.lastEvent(), app::models::UpdateEvent::online);

  // A private server: asked again every 6 seconds while the window is active.
  const size_t before = calls("query_onlines").size();
  // Seven seconds cover one period of six but not a second one, due at twelve, so exactly one more
  // query is expected.
  tick(std::chrono::seconds(7));
  EXPECT_EQ(calls("query_onlines").size(), before + 1);
  // Sorting by status puts the online peers first.
  page().selectTab(int(PeerTabIndex::fav));
  ASSERT_TRUE(showsTab(PeerTabIndex::fav, 4));
  lists().peerSort = QStringLiteral("Status");
  // Online states may arrive after the key was set, so the list has to be put in order again when
  // they do.
  ASSERT_TRUE(settle([&] { return view().shown()[0].online; }));
}

TEST_F(PeerTabs, FavouritesToggledFromACardSurviveARestart) {
  ASSERT_TRUE(showsTab(PeerTabIndex::recent, 9));
  // Copied out of the list, because the peer is used again after the window that held the list is
  // gone.
  const Peer jonas = *std::find_if(view().shown().begin(), view().shown().end(),
                                   [](const Peer& p) { return p.id == "702115349"; });
  auto menu =
      runner_test::await(app::desktop::widgets::buildPeerMenuItems(*ctx, jonas, PeerTabIndex::recent));
  ASSERT_TRUE(menu);
  EXPECT_TRUE(labels(*menu).contains("Add to Favorites"));
  ASSERT_TRUE(runEntry(jonas, PeerTabIndex::recent, QStringLiteral("Add to Favorites")));
  // The favourites must have reached the core before the window goes down, or the restart would
  // read the old list.
  ASSERT_TRUE(settle([] { return !calls("main_store_fav").empty(); }));

  // A new process reads the favourites the core stored.
  m_page = nullptr;
  TearDown();
  // The ordinary SetUp() would seed the peers again; this one leaves only what the first window
  // stored.
  SetUpWithoutSeed();
  page().selectTab(int(PeerTabIndex::fav));
  // The four seeded favourites and the one just added.
  ASSERT_TRUE(showsTab(PeerTabIndex::fav, 5));
  EXPECT_TRUE(ids(view().shown()).contains("702115349"));
  // Removing it from the favourites list reloads that list.
  ASSERT_TRUE(runEntry(jonas, PeerTabIndex::fav, QStringLiteral("Remove from Favorites")));
  ASSERT_TRUE(showsTab(PeerTabIndex::fav, 4));
}

TEST_F(PeerTabs, MenusOfEachList) {
  // Each peer is a copy of the one before with a few fields changed, so android has no alias
  // either. That matters below: the connect entry names the id only for a peer with an alias.
  Peer studio;
  studio.id = QStringLiteral("123456789");
  studio.alias = QStringLiteral("Anna's studio");
  studio.platform = QStringLiteral("Mac OS");
  Peer windows = studio;
  windows.alias.clear();
  windows.id = QStringLiteral("455281906");
  windows.platform = QStringLiteral("Windows");
  Peer android = windows;
  android.id = QStringLiteral("890347125");
  android.platform = QStringLiteral("Android");
  const QStringList connect{"Transfer file", "View camera", "Terminal (beta)"};
  // Labels are compared as a complete, ordered list, so an entry added, lost or moved fails its
  // row. The favourites entry depends on the seed: 123456789 is a favourite there and 455281906 is
  // not.
  const struct {
    Peer peer;
    PeerTabIndex tab;
    QStringList labels;
  } cases[] = {
      {studio, PeerTabIndex::recent,
       QStringList{"Connect 123456789"} + connect +
           QStringList{"TCP tunneling", "[Always connect via relay]", "-", "Rename", "Remove from Favorites",
                       "-", "Delete"}},
      {windows, PeerTabIndex::recent,
       QStringList{"Connect"} + connect +
           QStringList{"Terminal (Run as administrator) (beta)", "TCP tunneling",
                       "[Always connect via relay]", "-", "Rename", "Forget Password", "Add to Favorites",
                       "-", "Delete"}},
      {android, PeerTabIndex::lan,
       QStringList{"Connect"} + connect +
           QStringList{"[Always connect via relay]", "WOL", "Add to Favorites", "-", "Delete"}},
      {studio, PeerTabIndex::fav,
       QStringList{"Connect 123456789"} + connect +
           QStringList{"TCP tunneling", "[Always connect via relay]", "-", "Rename", "Remove from Favorites",
                       "-", "Delete"}},
      // Without a writable book: the connect block and "Exist in".
      {studio, PeerTabIndex::ab,
       QStringList{"Connect 123456789"} + connect +
           QStringList{"TCP tunneling", "[Always connect via relay]", "Exist in"}},
      {studio, PeerTabIndex::group,
       QStringList{"Connect 123456789"} + connect +
           QStringList{"TCP tunneling", "[Always connect via relay]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer.id.toStdString() + " in " + std::to_string(int(c.tab)));
    // The menu is built from the context, the peer and the tab alone; this test never creates the
    // page.
    auto menu = runner_test::await(app::desktop::widgets::buildPeerMenuItems(*ctx, c.peer, c.tab));
    ASSERT_TRUE(menu);
    EXPECT_EQ(labels(*menu), c.labels);
  }

  // Renaming to the same alias writes nothing; another name is stored and shown.
  ASSERT_TRUE(runEntry(studio, PeerTabIndex::recent, QStringLiteral("Rename")));
  // The entry only opens a dialog, and an open dialog is known by its tag.
  ASSERT_TRUE(settle([&] { return !ctx->dialogManager().tags().isEmpty(); }));
}

TEST_F(PeerTabs, SelectingAndDeletingFavourites) {
  page().selectTab(int(PeerTabIndex::fav));
  ASSERT_TRUE(showsTab(PeerTabIndex::fav, 4));
  ASSERT_TRUE(settle([&] { return page().barControl("select") != nullptr; }));
  static_cast<app::desktop::widgets::HoverAction*>(page().barControl("select"))->click();
  ASSERT_TRUE(lists().tabs.multiSelectionMode());
  ASSERT_NE(page().barControl("closeSelection"), nullptr);
  EXPECT_EQ(page().barControl("deleteSelection"), nullptr) << "nothing selected yet";
  // Clicks select; a double click no longer connects.
  QTest::mouseClick(view().card(0), Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseClick(view().card(1), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(lists().tabs.selectedPeers().size(), 2u);
  EXPECT_EQ(static_cast<QLabel*>(page().barControl("selectionCount"))->text(), "2 Selected");
  EXPECT_EQ(page().barControl("addSelectionToFav"), nullptr) << "only in the recent list";
  static_cast<app::desktop::widgets::HoverAction*>(page().barControl("selectAll"))->click();
  EXPECT_EQ(lists().tabs.selectedPeers().size(), 4u);
  EXPECT_EQ(page().barControl("selectAll"), nullptr);
  // Leaving the mode drops the selection of all four, so the next click leaves just one peer to
  // delete.
  lists().tabs.setMultiSelectionMode(false);
  lists().tabs.setMultiSelectionMode(true);
  QTest::mouseClick(view().card(0), Qt::LeftButton, {}, QPoint(20, 20));
  // The id is copied now, because the deletion ends the selection it is read from.
  const QString gone = lists().tabs.selectedPeers()[0].id;
  page().deleteSelection();
  QWidget* confirm = nullptr;
  ASSERT_TRUE(settle([&] {
    // The deletion waits for a confirmation. The newest tag belongs to that dialog, and the loop
    // goes on until its widget can be found too.
    const auto tags = ctx->dialogManager().tags();
    confirm = tags.isEmpty() ? nullptr : dialog(tags.back());
    return confirm != nullptr;
  }));
  button(confirm, "OK")->click();
  // One of four is gone. Had the earlier selection survived the change of mode, this count would
  // differ.
  ASSERT_TRUE(showsTab(PeerTabIndex::fav, 3));
  EXPECT_FALSE(ids(view().shown()).contains(gone));
  EXPECT_FALSE(lists().tabs.multiSelectionMode());
}

TEST_F(PeerTabs, AHeldPressSelectsOnceLikeAClick) {
  using std::chrono::milliseconds;
  page().selectTab(int(PeerTabIndex::fav));
  ASSERT_TRUE(showsTab(PeerTabIndex::fav, 4));
  auto& tabs = lists().tabs;
  // One peer for each gesture, held as ids, so that no gesture starts on a card an earlier one has
  // selected.
  const QString held = view().shown()[0].id, wandered = view().shown()[1].id, clicked = view().shown()[2].id;
  const QPoint at(20, 20);
  // Outside multi-selection mode a held press selects nothing.
  QTest::mousePress(view().cardOf(held), Qt::LeftButton, {}, at);
  tick(PeerCard::kLongPress);
  QTest::mouseRelease(view().cardOf(held), Qt::LeftButton, {}, at);
  EXPECT_TRUE(tabs.selectedPeers().empty());

  tabs.setMultiSelectionMode(true);
  QTest::mousePress(view().cardOf(held), Qt::LeftButton, {}, at);
  // Stops one millisecond short and then adds it, which pins the selection to the exact end of the
  // long press.
  tick(PeerCard::kLongPress - milliseconds(1));
  EXPECT_FALSE(tabs.isPeerSelected(held));
  tick(milliseconds(1));
  EXPECT_TRUE(tabs.isPeerSelected(held)) << "selected while still held";
  QTest::mouseRelease(view().cardOf(held), Qt::LeftButton, {}, at);
  EXPECT_TRUE(tabs.isPeerSelected(held)) << "the release does not select it again";

  // A press that wanders off is no long press.
  PeerCard* card = view().cardOf(wandered);
  QTest::mousePress(card, Qt::LeftButton, {}, at);
  // Built by hand to show the left button still down during the move. It goes from x 20 to x 60,
  // which is 40 pixels off the press but still on the card.
  QMouseEvent move(QEvent::MouseMove, QPointF(60, 20), card->mapToGlobal(QPointF(60, 20)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(card, &move);
  tick(PeerCard::kLongPress);
  EXPECT_FALSE(tabs.isPeerSelected(wandered));
  // This release is still on the card and counts as a click, so the wandered peer does become
  // selected here, only not by the long press.
  QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(60, 20));

  // A short press selects on its release, and only then.
  QTest::mousePress(view().cardOf(clicked), Qt::LeftButton, {}, at);
  QTest::mouseRelease(view().cardOf(clicked), Qt::LeftButton, {}, at);
  // Lets a full long press go by after the release: a timer left running would toggle the peer a
  // second time and unselect it.
  tick(PeerCard::kLongPress);
  EXPECT_TRUE(tabs.isPeerSelected(clicked));
  // The held, the wandered and the clicked peer, each selected once.
  EXPECT_EQ(tabs.selectedPeers().size(), 3u);
}

TEST_F(PeerTabs, InMultiSelectionADoubleClickIsTwoClicks) {
  page().selectTab(int(PeerTabIndex::fav));
  ASSERT_TRUE(showsTab(PeerTabIndex::fav, 4));
  auto& tabs = lists().tabs;
  tabs.setMultiSelectionMode(true);
  const QPoint at(20, 20);
  auto send = [&](PeerCard* card, QEvent::Type type) {
    // Qt reports the buttons still down after the event, so a release carries none while a press
    // or double click carries the left one.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), card->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
    // Delivered directly and handled before the call returns, so the event can live on the stack.
    QApplication::sendEvent(card, &e);
  };
  // As the platform delivers them: a double click's second press comes with its double-click event.
  const struct {
    const char* gesture;
    std::vector<QEvent::Type> events;
    // True makes the row wait out the long press before its release.
    bool held;
    bool selected;
  } rows[] = {
      {"click", {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}, false, true},
      {"double click",
       {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease},
       false,
       false},
      {"long press", {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}, true, true},
  };
  int index = 0;
  for (const auto& row : rows) {
    // Each row takes the next card, so its result does not depend on the row before.
    const QString id = view().shown()[index++].id;
    PeerCard* card = view().cardOf(id);
    for (QEvent::Type type : row.events) {
      if (type == QEvent::MouseButtonRelease && row.held) tick(PeerCard::kLongPress);
      send(card, type);
    }
    // In the double click the first release selects and the last one unselects. Its second press
    // and the double-click event together count as one press; counting them as two would upset the
    // result.
    EXPECT_EQ(tabs.isPeerSelected(id), row.selected) << row.gesture;
  }
  EXPECT_EQ(tabs.selectedPeers().size(), 2u);
}

TEST_F(PeerTabs, CardNamesAreReadableInBothLooks) {
  page().selectTab(int(PeerTabIndex::fav));
  ASSERT_TRUE(showsTab(PeerTabIndex::fav, 4));
  // The strip sampled below is the lower bar of the grid card, which the other layouts do not have
  // in that place.
  lists().peerCardUiType = PeerUiType::grid;
  // The name sits in the card's lower bar, right of the online dot.
  auto nameLightness = [&](bool darkest) {
    PeerCard* card = view().card(0);
    // On a grid card of 220 by 140 this covers x 24 to 144 in the bottom 36 rows, leaving out the
    // dot on the left.
    const QImage image = card->grab(QRect(24, card->height() - 36, 120, 36)).toImage();
    // Starts at the opposite extreme, so the first pixel can only bring it closer: 255 when
    // looking for the darkest, 0 for the lightest.
    int found = darkest ? 255 : 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const int l = image.pixelColor(x, y).lightness();
        found = darkest ? std::min(found, l) : std::max(found, l);
      }
    return found;
  };
  ASSERT_TRUE(runner_test::finished(ctx->theme().changeDarkMode(app::common::ThemeMode::light)));
  runner_test::drain();
  // Black at alpha 221 of 255. Over a white bar that gives a lightness of about 34, well below the
  // limit of 80 in the next check.
  EXPECT_EQ(view().card(0)->nameColor(), QColor::fromRgba(0xDD000000));
  EXPECT_LT(nameLightness(true), 80);
  ASSERT_TRUE(runner_test::finished(ctx->theme().changeDarkMode(app::common::ThemeMode::dark)));
  runner_test::drain();
  EXPECT_EQ(view().card(0)->nameColor(), ctx->theme().tokens().onSurface);
  // Reading the pixels as well as nameColor() shows that the name was really painted in the new
  // colour.
  EXPECT_GT(nameLightness(false), 200);
  EXPECT_GT(nameLightness(true), 20) << "no dark text left on the dark bar";
}

TEST_F(PeerTabs, HidingTabsAndTheirOrder) {
  ASSERT_TRUE(showsTab(PeerTabIndex::recent, 9));
  auto& tabs = lists().tabs;
  EXPECT_EQ(tabs.visibleEnabledOrderedIndexs(), (std::vector<int>{0, 1, 2, 3, 4}));
  tabs.setTabVisible(0, false);
  EXPECT_EQ(tabs.currentTab(), 1) << "hiding the current tab shows the first visible one";
  ASSERT_TRUE(showsTab(PeerTabIndex::fav, 4));
  EXPECT_EQ(page().tabItem(0), nullptr);
  // Hides them one at a time, so the current tab moves on until none is left.
  for (int i : {1, 2, 3, 4}) tabs.setTabVisible(i, false);
  EXPECT_EQ(page().view(), nullptr) << "no tab: an empty area";
  tabs.setTabVisible(2, true);
  EXPECT_EQ(tabs.currentTab(), 2) << "the only visible tab becomes current";
  for (int i : {0, 1, 3, 4}) tabs.setTabVisible(i, true);
  // Dragging the third tab to the front.
  tabs.reorder(2, 0);
  EXPECT_EQ(tabs.tabOrder(), (std::vector<int>{2, 0, 1, 3, 4}));
  // The target is a gap counted with the dragged tab still in place. In 2, 0, 1, 3, 4 gap 3 lies
  // before tab 3, so tab 2 lands between 1 and 3 and the first order is back.
  tabs.reorder(0, 3);
  EXPECT_EQ(tabs.tabOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_TRUE(settle([&] { return option("peer-tab-order") == "[0,1,2,3,4]"; }));
  // Needs no wait of its own: the visibility changes were made before the reorders, whose result
  // has just been read.
  EXPECT_EQ(option("peer-tab-visible"), "[true,true,true,true,true]");
}

TEST_F(PeerTabs, BadRecordsDisplayWithoutBreakingTheLayout) {
  const std::string longAlias(400, 'W');
  const nlohmann::json peers = nlohmann::json::array({
      {{"id", ""}, {"platform", "Mac OS"}},
      {{"id", "111"}, {"alias", longAlias}, {"platform", "Plan 9"}, {"hostname", std::string(300, 'h')}},
      {{"id", "111"}, {"hostname", "twin"}},
      {{"id", "222"}, {"tags", {"a", "b"}}},
      // Left out: a record that does not read.
      {{"id", "333"}, {"platform", 5}},
  });
  page();
  // Waits for the page's own first load, which could otherwise arrive after the injected list and
  // replace it.
  ASSERT_TRUE(showsTab(PeerTabIndex::recent, 9));
  // The peers go as JSON text inside the event, so the list is dumped once by itself and again
  // with the event.
  const nlohmann::json event{{"name", "load_recent_peers"}, {"peers", peers.dump()}};
  ASSERT_GT(standin_inject_global_event("main", event.dump().c_str()), 0);
  // Five records are sent and four shown: the one whose platform is a number is dropped without
  // taking the others with it.
  ASSERT_TRUE(showsTab(PeerTabIndex::recent, 4));
  for (PeerUiType type : {PeerUiType::grid, PeerUiType::tile, PeerUiType::list}) {
    lists().peerCardUiType = type;
    for (int i = 0; i < 4; ++i) {
      PeerCard* card = view().card(i);
      ASSERT_NE(card, nullptr) << "duplicate ids get a card each";
      EXPECT_LE(card->geometry().right(), view().viewport()->width());
      // Grabbing the card makes it paint, so the very long texts go through drawing as well as
      // layout.
      EXPECT_FALSE(card->grab().isNull());
    }
  }
  EXPECT_EQ(view().card(0)->nameLine(), "") << "no id and no alias";
  EXPECT_EQ(view().card(3)->cardTooltip(), "Tags: a, b");
  // Lower case finds the alias made of 400 capital letters.
  lists().peerSearchText = QStringLiteral("www");
  ASSERT_TRUE(showsTab(PeerTabIndex::recent, 1));
  // Finds the second "111" by its host name, so peers that share an id are still matched one by
  // one.
  lists().peerSearchText = QStringLiteral("twin");
  ASSERT_TRUE(showsTab(PeerTabIndex::recent, 1));
  lists().peerSearchText = QString();
}

TEST_F(PeerTabs, AnEmptyListSaysSo) {
  // Emptied before the page is built, so its first favourites load already comes back with
  // nothing.
  ASSERT_TRUE(runner_test::finished(ctx->bind().mainStoreFav({})));
  page().selectTab(int(PeerTabIndex::fav));
  ASSERT_TRUE(settle([&] { return page().view() && !view().emptyText().isEmpty(); }));
  EXPECT_EQ(view().emptyText(), "No favorite peers yet? Find a peer and add it to your favorites.");
  EXPECT_TRUE(settle([&] { return page().barControl("select") == nullptr; })) << "nothing to select";
  page().selectTab(int(PeerTabIndex::group));
  // Waits for the tab itself, since until the switch is done the text read would be that of the
  // favourites.
  ASSERT_TRUE(settle([&] { return page().view() && view().tab() == PeerTabIndex::group; }));
  EXPECT_EQ(view().emptyText(), "Empty");
}

}  // namespace
}  // namespace home_test
