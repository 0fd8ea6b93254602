// Which tab is shown after tabs come and go, and which callbacks hear of it.
#include "kit/tab_controller.h"

#include <gtest/gtest.h>

namespace app::desktop {
namespace {

// The callbacks that withTabs() installs hold a reference to the recorder, so each test declares
// it before the controller and it is destroyed after it.
struct Recorder {
  QStringList selected;
  QStringList removed;
  QStringList released;
};

std::unique_ptr<DesktopTabController> withTabs(const QStringList& keys, int selected, Recorder& rec,
                                               bool inOrOutgoingOnly = false) {
  // The release hooks are set per tab before add(), but onSelected and onRemoved only after
  // jumpTo(). Setting up the starting selection therefore leaves nothing in the lists, and a test
  // sees just what its own calls cause.
  auto c = std::make_unique<DesktopTabController>(DesktopTabType::remoteScreen, inOrOutgoingOnly);
  for (const QString& key : keys) {
    auto tab = std::make_shared<TabInfo>();
    tab->key = tab->label = key;
    tab->onRelease = [&rec, key] { rec.released << key; };
    c->add(tab, false);
  }
  c->jumpTo(selected, false);
  c->onSelected = [&rec](QString key) { rec.selected << key; };
  c->onRemoved = [&rec](int index, QString key) {
    rec.removed << QStringLiteral("%1:%2").arg(index).arg(key);
  };
  return c;
}

TEST(TabController, RemovingATabMovesTheSelectionByItsRules) {
  const struct {
    const char* what;
    // selected and removed count in the full list A to D, expected in the list of three that
    // remains. In the last row C goes while B is shown, and the selection still falls back to A at
    // index 0.
    int selected, removed, expected;
  } cases[] = {
      {"the selected tab, not the last: the first tab", 2, 2, 0},
      {"the last tab while selected: the one before it", 3, 3, 2},
      {"the last tab while an earlier one is selected: one left of that", 2, 3, 1},
      {"a tab before the selected one: the same tab stays", 2, 0, 1},
      {"a tab after the selected one, not the last: the first tab", 1, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    auto tabs = withTabs({"A", "B", "C", "D"}, c.selected, rec);
    // The key has to be read before remove(): once C at index 2 is gone, the same index holds D.
    const QString gone = tabs->tabs()[c.removed]->key;
    tabs->remove(c.removed);
    EXPECT_EQ(tabs->selected(), c.expected);
    EXPECT_EQ(rec.removed, QStringList({QStringLiteral("%1:%2").arg(c.removed).arg(gone)}));
    EXPECT_EQ(rec.released, QStringList({gone}));
    EXPECT_FALSE(tabs->keys().contains(gone));
  }
}

TEST(TabController, TheOnlyTabGoesWithoutASelection) {
  Recorder rec;
  auto tabs = withTabs({"A"}, 0, rec);
  // Without a key closeBy() takes the only tab here. selected() then stays 0 although length() is
  // 0, so the index alone does not prove that a tab exists.
  tabs->closeBy();
  EXPECT_EQ(tabs->length(), 0);
  EXPECT_EQ(tabs->selected(), 0);
  EXPECT_EQ(rec.removed, QStringList({"0:A"}));
  EXPECT_TRUE(rec.selected.isEmpty());
  tabs->closeBy();  // nothing left: nothing happens
  tabs->closeBy(QStringLiteral("nope"));
  EXPECT_EQ(rec.removed.size(), 1);
}

TEST(TabController, AddingAKnownKeyKeepsTheOldTab) {
  Recorder rec;
  auto tabs = withTabs({"A", "B"}, 0, rec);
  auto again = std::make_shared<TabInfo>();
  again->key = "B";
  again->label = "another label";
  // The key is already there, so the new label is dropped and the length stays 2, yet the
  // selection moves from 0 to B at index 1.
  tabs->add(again);
  EXPECT_EQ(tabs->length(), 2);
  EXPECT_EQ(tabs->tabs()[1]->label, "B");
  EXPECT_EQ(tabs->selected(), 1);
  EXPECT_TRUE(rec.selected.isEmpty()) << "a selection made by add is not reported";

  Recorder inOut;
  auto only = withTabs({"A", "B"}, 0, inOut, true);
  only->add(again);
  EXPECT_EQ(inOut.selected, QStringList({"B"}))
      << "incoming- and outgoing-only installations hear every selection";
}

TEST(TabController, ClosingSeveralKeysKeepsOrMovesTheSelection) {
  const struct {
    const char* what;
    // The index counts before closing; the result is compared by key because indexes shift. With D
    // at 3, closing A and C leaves B and D, so D is now at 1. Closing C and D leaves A and B, and
    // 3 is clamped to 1, which is B.
    int selected;
    QStringList close;
    QString expectedKey;
  } cases[] = {
      {"the selected tab survives", 3, {"A", "C"}, "D"},
      {"the selected tab goes: the one now in its place", 2, {"B", "C"}, "D"},
      {"the selected tab goes at the end: clamped to the last", 3, {"C", "D"}, "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    auto tabs = withTabs({"A", "B", "C", "D"}, c.selected, rec);
    tabs->closeKeys(c.close);
    // A fatal check, because the next line indexes the list with this value.
    ASSERT_LT(tabs->selected(), tabs->length());
    EXPECT_EQ(tabs->tabs()[tabs->selected()]->key, c.expectedKey);
    EXPECT_EQ(rec.released, c.close);
    EXPECT_EQ(rec.removed.size(), c.close.size());
  }
  Recorder rec;
  auto tabs = withTabs({"A", "B"}, 1, rec);
  // An unknown key changes nothing and calls nobody back.
  tabs->closeKeys({"X"});
  EXPECT_EQ(tabs->length(), 2);
  EXPECT_TRUE(rec.selected.isEmpty() && rec.removed.isEmpty());
}

TEST(TabController, ClearReleasesEachTabOnceAndKeepsTheSelection) {
  Recorder rec;
  auto tabs = withTabs({"A", "B", "C"}, 2, rec);
  // clear() runs the release hooks in tab order but not onRemoved, and selected() keeps the old 2.
  tabs->clear();
  EXPECT_EQ(rec.released, QStringList({"A", "B", "C"}));
  EXPECT_TRUE(rec.removed.isEmpty());
  EXPECT_EQ(tabs->selected(), 2);
}

TEST(TabController, JumpingPastTheEndIsAllowedButNotReported) {
  Recorder rec;
  auto tabs = withTabs({"A", "B", "C"}, 0, rec);
  // Three tabs, so 5 has no key to report, but the index is stored and the call succeeds. A
  // negative index or an unknown key is refused instead.
  EXPECT_TRUE(tabs->jumpTo(5));
  EXPECT_EQ(tabs->selected(), 5);
  EXPECT_TRUE(rec.selected.isEmpty());
  EXPECT_FALSE(tabs->jumpTo(-1));
  EXPECT_FALSE(tabs->jumpToByKey("nope"));
  EXPECT_TRUE(tabs->jumpToByKey("B"));
  EXPECT_EQ(rec.selected, QStringList({"B"}));
}

// Session tabs before and after their session exists, of remote and camera pages.
TEST(TabController, APeersDisplayFindsItsTab) {
  DesktopTabController c(DesktopTabType::remoteScreen);
  // current is the display the session shows, empty while there is no session; created is the one
  // the tab was made for.
  auto addTab = [&](const QString& key, std::optional<int> current, int created) {
    auto tab = std::make_shared<TabInfo>();
    tab->key = key;
    tab->shownDisplay = [current, created] { return ShownDisplay{current, created}; };
    c.add(tab, false);
  };
  // The order of these calls fixes the indexes expected below: peer 0, other 1, the second display
  // 2, cam 3, cam2 4 and Home 5.
  addTab("peer", std::nullopt, 0);
  addTab("other", 1, 2);
  addTab("peer?glimmerstead-monitor=1", std::nullopt, 1);
  addTab("cam", std::nullopt, 0);
  addTab("cam2", 3, 0);
  auto plain = std::make_shared<TabInfo>();
  plain->key = "Home";
  c.add(plain, false);

  const struct {
    const char* what;
    QString key;
    int display;
    bool isCamera;
    bool found;
    int selected;
  } cases[] = {
      {"a remote tab without a session: the display it was made for", "peer", 0, false, true, 0},
      {"the tab of the peer's second display", "peer?glimmerstead-monitor=1", 1, false, true, 2},
      {"no tab of that display", "peer", 5, false, false, -1},
      {"a session's display wins over the one made for", "other", 1, false, true, 1},
      {"not the display it was made for once its session shows another", "other", 2, false, false, -1},
      {"a tab that is no session page", "Home", 0, false, false, -1},
      {"a camera tab without a session never matches", "cam", 0, true, false, -1},
      {"a camera tab by its session's display", "cam2", 3, true, true, 4},
      {"an unknown peer", "nobody", 0, false, false, -1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case starts at 3, an index no successful row expects, so a failed lookup shows as an
    // untouched 3. The -1 in the failing rows is never compared.
    c.jumpTo(3, false);
    EXPECT_EQ(c.jumpToByKeyAndDisplay(k.key, k.display, k.isCamera), k.found);
    EXPECT_EQ(c.selected(), k.found ? k.selected : 3);
  }
}

}  // namespace
}  // namespace app::desktop
