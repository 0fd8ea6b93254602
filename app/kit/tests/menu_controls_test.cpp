// Popup menus: placement, width, entries' state and actions; and the small
// controls' rules.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <coroutine>
#include <memory>
#include <utility>

#include "kit/tests/kit.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/popup_menu.h"

namespace app::common {
namespace {

using kit_test::KitWindow;
using Entries = std::vector<std::shared_ptr<MenuEntryBase>>;

// Checks where a popup menu lands, how its entries run, close and show state, and the rules of the
// smaller controls. Menus::open shows the entries over the window's content and drains the event
// loop, after which rows gives the buttons to click. Entries take their actions, getters and
// setters as lambdas over the case's own variables, so a case can compare what was stored with
// what is shown. Gate holds such a coroutine in mid-wait, and the type-to-search case drives its
// clock by hand.
TEST(MenuPlacement, PushedInsideTheWindowWithNoMargin) {
  const QRect window(0, 0, 800, 600);
  const struct {
    QRect position;
    QSize menu;
    QPoint at;
  } cases[] = {
      {{100, 100, 0, 0}, {120, 80}, {100, 100}},
      {{795, 100, 0, 0}, {120, 80}, {680, 100}},  // 5 from the right edge: its right edge touches
      {{100, 580, 0, 0}, {120, 80}, {100, 520}},
      {{-10, -5, 0, 0}, {120, 80}, {0, 0}},
      {{0, 0, 0, 0}, {800, 600}, {0, 0}},
  };
  // The menu is pushed back only by what sticks out: 795 + 120 passes 800, so x becomes 800 - 120
  // = 680, and 580 + 80 passes 600, so y becomes 520. Negative positions stop at 0.
  for (const auto& c : cases) EXPECT_EQ(placeMenu(c.position, c.menu, window), c.at) << c.position.x();
}

class Menus : public KitWindow {
 public:
  PopupMenu* open(const Entries& entries) {
    PopupMenu* menu = showMenu(*ctx, content.get(), entries, QRect(10, 10, 0, 0));
    runner_test::drain();
    return menu;
  }
  // The cases index these rows in the order their entries were given.
  static QList<QPushButton*> rows(PopupMenu* menu) { return menu->findChildren<QPushButton*>("menuEntry"); }
};

TEST_F(Menus, AsWideAsTheWidestEntryAndTwentyHigh) {
  QPointer<PopupMenu> shortMenu =
      open({std::make_shared<MenuEntryButton>("A", [] {}), std::make_shared<MenuEntryButton>("B", [] {})});
  // Copied before the menu closes, because closing may delete it.
  const int shortWidth = shortMenu->width();
  for (auto* row : rows(shortMenu)) EXPECT_EQ(row->height(), 20);
  shortMenu->close();
  QPointer<PopupMenu> longMenu =
      open({std::make_shared<MenuEntryButton>("A", [] {}),
            std::make_shared<MenuEntryButton>("A much longer entry than the others", [] {}),
            std::make_shared<MenuEntryDivider>()});
  EXPECT_GT(longMenu->width(), shortWidth + 100);
  EXPECT_LT(shortWidth, 112) << "no minimum width";
  longMenu->close();
}

TEST_F(Menus, ButtonsRunAndCloseAsAsked) {
  QStringList log;
  auto stays = std::make_shared<MenuEntryButton>(
      "Stays", [&] { log << "stays"; }, false);
  auto closes = std::make_shared<MenuEntryButton>(
      "Closes", [&] { log << "closes"; }, true);
  // Runs before the entry's own action: the log below reads "dismissed", then "closes".
  closes->dismissCallback = [&] { log << "dismissed"; };
  auto disabled = std::make_shared<MenuEntryButton>("Disabled", [&] { log << "disabled"; });
  disabled->enabled = std::make_shared<QProperty<bool>>(false);

  QPointer<PopupMenu> menu = open({stays, closes, disabled});
  QTest::mouseClick(rows(menu)[0], Qt::LeftButton);
  EXPECT_TRUE(menu->isVisible());
  QTest::mouseClick(rows(menu)[1], Qt::LeftButton);
  // The pointer is tested first because the menu may be hidden or already deleted by now; both
  // count as closed.
  EXPECT_FALSE(menu && menu->isVisible());
  EXPECT_EQ(log, (QStringList{"stays", "dismissed", "closes"}));

  // A disabled entry's click reaches its row, which closes without running anything.
  menu = open({stays, closes, disabled});
  QPushButton* off = rows(menu)[2];
  EXPECT_FALSE(off->isEnabled());
  QWidget* row = off->parentWidget();
  // A disabled button takes no mouse events, so the click goes to its parent at the same spot.
  QTest::mouseClick(row, Qt::LeftButton, {}, off->geometry().center());
  EXPECT_FALSE(menu && menu->isVisible());
  EXPECT_EQ(log.size(), 3);
}

TEST_F(Menus, SwitchesShowWhatTheStoreHolds) {
  bool stored = false;
  // The setter stores, but the getter keeps reporting the old value.
  auto stuck = std::make_shared<MenuEntrySwitch>(
      "Stuck", []() -> QCoro::Task<bool> { co_return false; },
      [&](bool v) -> QCoro::Task<> {
        // Written to a variable the getter does not read, so the store changes while the value
        // read back stays false.
        stored = v;
        co_return;
      });
  bool value = false;
  auto honest = std::make_shared<MenuEntrySwitch>(
      "Honest", [&]() -> QCoro::Task<bool> { co_return value; },
      [&](bool v) -> QCoro::Task<> {
        value = v;
        co_return;
      });
  // Has no getter: it starts from the value given here and flips that.
  auto sync = std::make_shared<MenuEntrySwitchSync>("Sync", true, [&](bool v) -> QCoro::Task<> {
    value = v;
    co_return;
  });
  QPointer<PopupMenu> menu = open({stuck, honest, sync});
  EXPECT_EQ(menu->findChildren<QCheckBox*>().size(), 3);
  QTest::mouseClick(rows(menu)[0], Qt::LeftButton);
  EXPECT_TRUE(stored);
  EXPECT_FALSE(stuck->curOption.value()) << "the state read back wins";
  QTest::mouseClick(rows(menu)[1], Qt::LeftButton);
  EXPECT_TRUE(honest->curOption.value());
  EXPECT_TRUE(menu->findChildren<QCheckBox*>()[1]->isChecked());
  // The honest switch has just set value to true. This one goes from its own true to false and
  // writes that, so value ends false.
  QTest::mouseClick(rows(menu)[2], Qt::LeftButton);
  EXPECT_FALSE(sync->curOption.value());
  EXPECT_FALSE(value);
  EXPECT_TRUE(menu->isVisible()) << "switches stay open unless asked";
  menu->close();
}

// Suspends whoever waits on it until released; copies share the wait (a task
// may await a copy).
struct Gate {
  // The handle itself is shared, so release on the original resumes a coroutine that awaited a
  // copy.
  std::shared_ptr<std::coroutine_handle<>> waiting = std::make_shared<std::coroutine_handle<>>();
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> h) { *waiting = h; }
  void await_resume() {}
  void release() {
    // The slot is emptied before resuming, so a second release does nothing and the resumed
    // coroutine may wait here again.
    if (auto h = std::exchange(*waiting, {})) h.resume();
  }
};

TEST_F(Menus, AReadOrWriteThatEndsAfterTheEntryIsGoneLeavesItAlone) {
  // A menu closed before the core answered: the answers have no entry to show.
  Gate read, write;
  // No menu is opened: creating the entry already starts the read, which stops at the gate.
  auto entry = std::make_shared<MenuEntrySwitch>(
      "Late",
      [&]() -> QCoro::Task<bool> {
        co_await read;
        co_return true;
      },
      [](bool) -> QCoro::Task<> { co_return; });
  auto sync = std::make_shared<MenuEntrySwitchSync>("Late too", false,
                                                    [&](bool) -> QCoro::Task<> { co_await write; });
  // The task is kept so that the write can still be pending when its entry is destroyed.
  auto writing = sync->setOption(true);
  ASSERT_TRUE(*read.waiting && *write.waiting) << "both still wait on the core";
  entry.reset();
  sync.reset();
  // Finishing writes nothing into the gone entries (the address sanitizer sees it if they do).
  read.release();
  write.release();
}

TEST(TypeToSearch, OneTextWithinASecondAndAHalf) {
  // The buffer asks this function for the time, so the steps set the clock and nothing sleeps.
  qint64 now = 0;
  TimeoutStringBuffer buffer([&] { return now; });
  using A = models::ListSearchAction;
  const struct {
    qint64 at;
    const char* typed;
    A answer;
    const char* text;
  } steps[] = {
      {100, "a", A::search, "a"},  {600, "B", A::search, "ab"}, {700, "b", A::search, "abb"},
      {3000, "a", A::search, "a"}, {3100, "a", A::next, "a"},   {3200, "a", A::next, "a"},
      {4701, "c", A::search, "c"},
  };
  for (const auto& s : steps) {
    // At 600 the "B" is lowered and added, giving "ab". The "a" at 3000 comes 2300 ms after the
    // last key and starts anew; the same letter again within the time asks for the next match and
    // leaves the text at "a". 4701 is 1501 ms after 3200, just too late to add to it.
    now = s.at;
    EXPECT_EQ(buffer.input(s.typed), s.answer) << s.at;
    EXPECT_EQ(buffer.text(), s.text) << s.at;
  }
}

using Controls = KitWindow;

TEST_F(Controls, ComboEdgeSliderAndBlockingLayer) {
  QStringList changes;
  // The key "missing" is not in the list, so the first entry is shown.
  ComboBox combo(*ctx, {"a", "b"}, {"Alpha", "Beta"}, "missing", [&](QString key) { changes << key; });
  EXPECT_EQ(combo.currentText(), "Alpha");
  emit combo.activated(0);
  EXPECT_TRUE(changes.isEmpty()) << "the value already shown calls nothing";
  // Changing the index from code does not emit activated, so the signal is sent by hand to stand
  // for the user's choice.
  combo.setCurrentIndex(1);
  emit combo.activated(1);
  EXPECT_EQ(changes, QStringList{"b"});

  EdgeThicknessControl edge(*ctx, 20, {});
  EXPECT_EQ(edge.thumbLabel(), "20px");
  edge.setValue(edge.maximum());
  EXPECT_EQ(edge.thumbLabel(), "150px");
  EXPECT_EQ(edge.accessibleDescription(), "150px");

  QPushButton* below = new QPushButton("below", content.get());
  below->setGeometry(10, 10, 100, 30);
  below->show();
  int clicks = 0;
  QObject::connect(below, &QPushButton::clicked, [&] { ++clicks; });
  // Made after the button, so it is stacked above it; while blocked it is what childAt finds over
  // the button.
  auto* overlay = new BlockableOverlay(content.get());
  overlay->onBlockedClick = [overlay] { overlay->setMiddleBlocked(false); };
  overlay->setMiddleBlocked(true);
  QWidget* hit = content->childAt(QPoint(20, 20));
  EXPECT_EQ(hit, overlay);
  QTest::mouseClick(hit, Qt::LeftButton, {}, QPoint(20, 20));
  // The click that lifts the block is used up by the overlay and does not also press the button
  // below.
  EXPECT_EQ(clicks, 0) << "a blocked page takes no click";
  EXPECT_FALSE(overlay->middleBlocked.value());
  EXPECT_EQ(content->childAt(QPoint(20, 20)), below);
}

TEST_F(Controls, TwoQuickPressesMakeTwoWholeTurns) {
  int pressed = 0;
  AnimatedRotationWidget refresh(QIcon(), [&] { ++pressed; });
  refresh.click();
  refresh.click();
  // Read with no event loop run in between, so turns gives the target of the rotation, one whole
  // turn per press, and not how far it has got.
  EXPECT_EQ(refresh.turns(), 2.0);
  EXPECT_EQ(pressed, 2);
}

}  // namespace
}  // namespace app::common
