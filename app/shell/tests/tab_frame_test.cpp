// The tab frame of session windows in real runner windows: tabs that do not
// fit are listed in the drop-down and scrolled into view, the wheel scrolls the
// strip, a tab's right-click menu, the question before several sessions close,
// the wait for full screen to end before a window goes, and a drag of the bar.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>

#include "kit/translate.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"
#include "session/connect.h"
#include "session/tabbar_widget.h"
#include "session/window_positions.h"
#include "testing/fake_clock.h"
#include "testing/runner_windows.h"

namespace {

using app::desktop::DesktopTab;
using runner_test::spinUntil;

// Exercises the tab frame in two settings: session windows opened through real connections, and
// bare frames around a controller that the test fills itself. The helpers find the frame, its
// strip, the tabs and the drop-down by object name, accessible name or property, starting from a
// window id. Layout, scrolling and closing go on in the event loop, so tests wait for a state
// before they read what depends on it. The host, the core's local options and the clock are shared
// by the windows of a test, and loops therefore set or clear them on each pass.
class TabFrame : public app_test::RunnerWindows {
 protected:
  // A window of `count` sessions of one kind; answers its id.
  int sessionWindow(app::WindowContext& main, int count, app::common::ConnectRequest kind) {
    // The ids count up from 111222000, so the first tab's key is known to the tests. `kind` is a
    // copy, and changing its id does not touch the caller's request.
    for (int i = 0; i < count; ++i) {
      kind.id = QString::number(111222000 + i);
      EXPECT_TRUE(runner_test::await(app::common::connect(main, kind)));
    }
    int id = -1;
    EXPECT_TRUE(settle([&] {
      // The window is recognised by its number of tabs, so it is found only once all sessions are
      // in it. Another open window with the same number would be mistaken for it.
      for (int w : subWindows())
        if (keysOf(w).size() == count) id = w;
      return id >= 0;
    })) <<
        [&] {
          // Runs only if the wait failed, and lists which tabs each window held.
          QString seen;
          for (int w : subWindows()) seen += QString::number(w) + ": " + keysOf(w).join(',') + "; ";
          return seen.toStdString();
        }();
    window(id);
    return id;
  }
  DesktopTab* frameOf(int id) { return host->frame(id)->findChild<DesktopTab*>(); }
  QScrollBar* stripBar(int id) {
    return frameOf(id)->findChild<QScrollArea*>(QStringLiteral("tabStripArea"))->horizontalScrollBar();
  }
  QToolButton* dropDown(int id) {
    for (auto* b : frameOf(id)->findChildren<QToolButton*>())
      if (b->accessibleName() == QLatin1String("hiddenTabs")) return b;
    return nullptr;
  }
  // The tabs share one object name and are told apart by their "key" property; null means that
  // there is no such tab.
  QWidget* stripTab(int id, const QString& key) {
    for (auto* w : frameOf(id)->findChildren<QWidget*>(QStringLiteral("tab")))
      if (w->property("key").toString() == key) return w;
    return nullptr;
  }
  // Scrolls so that `shown` of the tab's width is in view at its left edge.
  void showPartOf(int id, const QString& key, double shown) {
    QWidget* tab = stripTab(id, key);
    ASSERT_TRUE(tab);
    // Rounded up, so that never more than `shown` stays in view. For a tab 130 wide, 0.74 hides
    // 33.8, made 34, which is over a quarter (32.5); 0.76 hides 31.2, made 32, which is just
    // under.
    const int hiddenPixels = int(std::ceil(tab->width() * (1.0 - shown)));
    stripBar(id)->setValue(tab->x() + hiddenPixels);
    // A scroll bar clamps its value to its range, so reading it back tells whether the tab really
    // stands where the test wants it.
    ASSERT_EQ(stripBar(id)->value(), tab->x() + hiddenPixels) << "the strip cannot scroll that far";
  }
};

TEST_F(TabFrame, TabsOutOfViewAreListedInTheDropDownAndBroughtBack) {
  app::WindowContext& main = mainWindow();
  const int id = sessionWindow(main, 8, {.isFileTransfer = true});
  host->frame(id)->resize(520, 300);
  DesktopTab* frame = frameOf(id);
  // The window is too narrow for eight tabs, and this waits until the first is the one out of
  // view.
  ASSERT_TRUE(settle([&] { return frame->hiddenTabKeys().contains("111222000"); }));
  EXPECT_TRUE(dropDown(id)->isVisible());

  // A quarter hidden is hidden; a little less is not.
  showPartOf(id, "111222003", 0.74);
  EXPECT_TRUE(frame->hiddenTabKeys().contains("111222003"));
  showPartOf(id, "111222003", 0.76);
  EXPECT_FALSE(frame->hiddenTabKeys().contains("111222003"));

  // Entries are numbered by their place among all tabs, in tab order.
  QMenu* menu = frame->showHiddenTabsMenu(QPoint(300, 40));
  QStringList texts;
  for (auto* label : menu->findChildren<QLabel*>(QStringLiteral("hiddenTabLabel"))) texts << label->text();
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_EQ(texts.first(), "1. " + app::common::tabLabelOf(window(id), "111222000"));
  for (const QString& text : texts) {
    // Places count from 1 and keys from 0: "3. name" gives 3 and so key 2. Text without a number
    // gives 0, and value(-1) is an empty key that no tab has, so the check fails instead of
    // reading out of range.
    const int place = text.section(QStringLiteral(". "), 0, 0).toInt();
    EXPECT_TRUE(frame->hiddenTabKeys().contains(tabs(id)->keys().value(place - 1))) << text.toStdString();
  }
  // Choosing one selects it and scrolls it into view.
  QWidget* first = menu->findChildren<QLabel*>(QStringLiteral("hiddenTabLabel")).first()->parentWidget();
  QTest::mouseClick(first, Qt::LeftButton);
  EXPECT_EQ(tabs(id)->selected(), 0);
  // The selection is there at once, but the scrolling may need a few turns of the event loop.
  ASSERT_TRUE(settle([&] { return stripBar(id)->value() == 0; }));
  EXPECT_FALSE(frame->hiddenTabKeys().contains("111222000"));
}

TEST_F(TabFrame, TheDropDownNeedsTwoTabsAndIsNeverInTheTerminal) {
  app::WindowContext& main = mainWindow();
  const struct {
    const char* what;
    app::desktop::DesktopTabType type;
    int tabs;
    bool listed;
  } cases[] = {
      {"files", app::desktop::DesktopTabType::fileTransfer, 6, true},
      {"terminal", app::desktop::DesktopTabType::terminal, 6, false},
      {"a single tab", app::desktop::DesktopTabType::remoteScreen, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the frame that refers to it, so it is destroyed after it.
    app::desktop::DesktopTabController controller(c.type);
    for (int i = 0; i < c.tabs; ++i) {
      auto tab = std::make_shared<app::desktop::TabInfo>();
      tab->key = tab->label = QStringLiteral("a long label of tab %1").arg(i);
      controller.add(tab, i == 0);
    }
    DesktopTab frame(main, controller);
    frame.resize(200, 200);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // Holds for every row, also those without a drop-down: something is out of view in each, so a
    // missing drop-down is due to the kind or number of tabs and not to everything fitting.
    ASSERT_TRUE(spinUntil([&] { return !frame.hiddenTabKeys().isEmpty(); }));
    // Stays false when there is no such button at all, so absent and hidden count the same.
    bool shown = false;
    for (auto* b : frame.findChildren<QToolButton*>())
      if (b->accessibleName() == QLatin1String("hiddenTabs")) shown = b->isVisible();
    EXPECT_EQ(shown, c.listed);
  }
}

// Tabs added while the window is open, as a second connection does, must widen
// the strip as they would have before it opened.
TEST_F(TabFrame, EveryTabShowsInAWideWindow) {
  app::WindowContext& main = mainWindow();
  const struct {
    const char* what;
    int before, after;  // tabs added before and after the window shows
    bool action;        // a button right after the last tab
  } cases[] = {
      {"all before", 3, 0, false},
      {"one, then two more", 1, 2, false},
      {"one, then one more, with the action", 1, 1, true},
      {"none, then two, with the action", 0, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app::desktop::DesktopTabController controller(app::desktop::DesktopTabType::remoteScreen);
    auto add = [&](int i) {
      auto tab = std::make_shared<app::desktop::TabInfo>();
      tab->key = tab->label = QStringLiteral("12345678%1@studio-mac").arg(i);
      tab->selectedIcon = tab->unselectedIcon = QStringLiteral("desktop_windows");
      controller.add(tab);
    };
    for (int i = 0; i < c.before; ++i) add(i);
    app::desktop::DesktopTabOptions options;
    if (c.action) options.tabAction = new QPushButton(QStringLiteral("New Connection"));
    DesktopTab frame(main, controller, options);
    frame.resize(1100, 300);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // Continues the numbering, so that keys stay distinct: with one tab before and two after, the
    // numbers are 0, then 1 and 2.
    for (int i = 0; i < c.after; ++i) add(c.before + i);
    controller.jumpTo(0);
    auto* area = frame.findChild<QScrollArea*>(QStringLiteral("tabStripArea"));
    auto allInView = [&] {
      const auto tabs = frame.findChildren<QWidget*>(QStringLiteral("tab"));
      // The number is compared first; otherwise tabs not built yet would go unnoticed and the
      // check could pass too early.
      if (int(tabs.size()) != c.before + c.after) return false;
      const QRect view = area->viewport()->rect();
      for (QWidget* tab : tabs)
        if (!view.contains(QRect(tab->mapTo(area->viewport(), QPoint(0, 0)), tab->size()))) return false;
      return true;
    };
    EXPECT_TRUE(spinUntil(allInView)) << "strip " << area->viewport()->width() << " wide, scrolled to "
                                      << area->horizontalScrollBar()->value();
    EXPECT_TRUE(frame.hiddenTabKeys().isEmpty());
    if (c.action) {
      // QRect::right() is the last column inside the strip, so an action placed directly behind it
      // is already past this value.
      EXPECT_GE(options.tabAction->x(), area->geometry().right()) << "the action follows the last tab";
    }
  }
}

TEST_F(TabFrame, TheWheelScrollsTheStripSideways) {
  app::WindowContext& main = mainWindow();
  const int id = sessionWindow(main, 8, {.isFileTransfer = true});
  host->frame(id)->resize(520, 300);
  QScrollBar* bar = stripBar(id);
  // Leaves room for the steps below, which would otherwise be cut off at the end of the range.
  ASSERT_TRUE(settle([&] { return bar->maximum() > 100; }));
  // Selecting the first tab scrolls the strip back to its start.
  bar->setValue(bar->maximum());
  tabs(id)->jumpTo(0);
  ASSERT_TRUE(spinUntil([&] { return bar->value() == 0; }));
  QWidget* viewport = frameOf(id)->findChild<QScrollArea*>(QStringLiteral("tabStripArea"))->viewport();
  // One notch down moves on by 2.5 times its 15 degrees.
  QWheelEvent down(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &down);
  // Qt gives the angle in eighths of a degree: 120 is 15 degrees, times 2.5 is 37.5, which lands
  // on 38.
  ASSERT_TRUE(spinUntil([&] { return bar->value() == 38; })) << bar->value();
  // Pixel deltas of a touchpad count as they are.
  QWheelEvent swipe(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(0, 8), QPoint(0, 96),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &swipe);
  // 8 pixels times 2.5 is 20, back from 38 to 18. The event's angle of 96, or 12 degrees, would
  // have meant 30 and ended at 8, so this shows that the pixel delta is preferred.
  ASSERT_TRUE(spinUntil([&] { return bar->value() == 18; })) << bar->value();
}

TEST_F(TabFrame, ARightClickOpensTheTabsMenu) {
  app::WindowContext& main = mainWindow();
  app::desktop::DesktopTabController controller(app::desktop::DesktopTabType::terminal);
  for (const char* key : {"a", "b"}) {
    auto tab = std::make_shared<app::desktop::TabInfo>();
    tab->key = tab->label = key;
    controller.add(tab);
  }
  app::desktop::DesktopTabOptions options;
  // The entry's text contains the key it was built for, so the test can tell which tab's menu
  // opened.
  options.tabMenuBuilder = [](const QString& key, std::function<void()>) {
    return app::desktop::MenuEntries{std::make_shared<app::common::MenuEntryButton>("menu of " + key, [] {})};
  };
  DesktopTab frame(main, controller, options);
  frame.resize(600, 200);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  QWidget* b = nullptr;
  for (auto* w : frame.findChildren<QWidget*>(QStringLiteral("tab")))
    if (w->property("key") == "b") b = w;
  ASSERT_TRUE(b);
  // The press alone opens the menu; no release is sent.
  QTest::mousePress(b, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  auto* menu = frame.findChild<app::common::PopupMenu*>();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->isVisible());
  QStringList texts;
  // Gathers the texts of buttons and labels alike, so the check does not depend on which of them
  // an entry is drawn with.
  for (auto* w : menu->findChildren<QWidget*>())
    if (auto* button = qobject_cast<QAbstractButton*>(w))
      texts << button->text();
    else if (auto* label = qobject_cast<QLabel*>(w))
      texts << label->text();
  EXPECT_TRUE(texts.contains("menu of b")) << texts.join('|').toStdString();
  // It opens at the pointer, to the right and below.
  const QPoint pointer = b->mapTo(&frame, QPoint(5, 5));
  EXPECT_GE(menu->x(), pointer.x());
  EXPECT_GE(menu->y(), pointer.y());
  // At most 8 pixels away, counting the horizontal and vertical distance together.
  EXPECT_LE((menu->pos() - pointer).manhattanLength(), 8);
  EXPECT_EQ(controller.selected(), 1) << "a right click selects nothing";
}

TEST_F(TabFrame, ClosingSeveralSessionsAsksFirst) {
  // `none` stands for rows in which no question is expected and the window must close by itself.
  enum class Answer { none, ok, okUnticked, cancel, escape };
  const struct {
    const char* what;
    int tabs;
    std::string stored;  // "enable-confirm-closing-tabs" before
    Answer answer;
    bool closes;
    std::string storedAfter;
  } cases[] = {
      {"OK closes", 2, "", Answer::ok, true, ""},
      {"OK without the tick stops asking", 2, "", Answer::okUnticked, true, "N"},
      {"Cancel keeps the window", 2, "", Answer::cancel, false, ""},
      {"Escape keeps the window", 2, "", Answer::escape, false, ""},
      {"not asked when turned off", 2, "N", Answer::none, true, "N"},
      {"not asked for one session", 1, "", Answer::none, true, ""},
  };
  app::WindowContext& main = mainWindow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each row, since an earlier one may have stored "N" and the question would then
    // not come.
    ASSERT_TRUE(runner_test::finished(
        main.bind().mainSetLocalOption("enable-confirm-closing-tabs", QString::fromStdString(c.stored))));
    const int id = sessionWindow(main, c.tabs, {.isFileTransfer = true});
    app::WindowContext& files = window(id);
    ASSERT_TRUE(settle([&] { return host->frame(id)->isVisible(); }));
    host->frame(id)->close();
    // The condition holds at once; the call is there to let the close request be worked off.
    settle([] { return true; });
    if (c.answer != Answer::none) {
      QWidget* dialog = nullptr;
      ASSERT_TRUE(spinUntil([&] {
        // The last tag belongs to the dialog opened most recently. The list can be empty while the
        // dialog is still on its way, so it is checked before last().
        const QStringList tags = files.dialogManager().tags();
        dialog = tags.isEmpty() ? nullptr : files.dialogManager().dialogOf(tags.last());
        return dialog != nullptr;
      }));
      // The tick is on by default, so plain OK leaves the option as it was; taking it off before
      // OK is what stores "N".
      EXPECT_TRUE(dialog->findChild<QCheckBox*>()->isChecked());
      if (c.answer == Answer::okUnticked) dialog->findChild<QCheckBox*>()->setChecked(false);
      if (c.answer == Answer::escape) {
        QTest::keyClick(dialog, Qt::Key_Escape);
      } else {
        // Buttons are found by their visible text, so the label goes through the same translation
        // as the dialog.
        const QString label = app::common::translate(
            files, c.answer == Answer::cancel ? QStringLiteral("Cancel") : QStringLiteral("OK"));
        QPushButton* button = nullptr;
        for (auto* b : dialog->findChildren<QPushButton*>())
          if (b->text() == label) button = b;
        ASSERT_TRUE(button);
        button->click();
      }
    }
    if (c.closes) {
      // The window is hidden and not destroyed, which is why its frame can still be asked. Its
      // tabs are gone by then, and the main window lists it as inactive a little later.
      ASSERT_TRUE(settle([&] { return !host->frame(id)->isVisible(); }));
      EXPECT_TRUE(keysOf(id).isEmpty());
      ASSERT_TRUE(settle([&] { return main.winManager().inactiveWindows.count(id) > 0; }));
    } else {
      // Gives a wrongly started close the chance to show before the window is found still open.
      settle([] { return true; });
      EXPECT_TRUE(host->frame(id)->isVisible());
      EXPECT_EQ(keysOf(id).size(), c.tabs);
    }
    EXPECT_EQ(main.bind().mainGetLocalOption("enable-confirm-closing-tabs").toStdString(), c.storedAfter);
    // The next row uses the same session ids and finds its window by the number of tabs, so
    // nothing of this row may stay open.
    ASSERT_TRUE(runner_test::finished(main.winManager().closeAllSubWindows()));
  }
}

TEST_F(TabFrame, AFullScreenWindowLeavesFullScreenBeforeItGoes) {
  // Put in place before the first window is made, so that the windows run on this clock and time
  // passes only through advance().
  clock = std::make_shared<app::models::FakeClock>();
  app::WindowContext& main = mainWindow();
  const int id = sessionWindow(main, 1, {.isFileTransfer = true});
  app::WindowContext& files = window(id);
  ASSERT_TRUE(settle([&] { return host->frame(id)->isVisible(); }));
  files.stateGlobal().setFullscreen(true);
  ASSERT_TRUE(settle([&] { return host->frame(id)->isFullScreen(); }));

  host->frame(id)->close();
  settle([] { return true; });
  // Closing has ended full screen at once, in the frame and in the state, while the window itself
  // must still be there.
  EXPECT_FALSE(host->frame(id)->isFullScreen());
  EXPECT_FALSE(files.stateGlobal().fullscreen.value());
  EXPECT_TRUE(host->frame(id)->isVisible()) << "still leaving full screen";
  // The first poll finds it out of full screen; the window goes 700 ms later.
  clock->advance(std::chrono::milliseconds(30));
  // The 30 ms were advanced separately, because the poll at that point starts the 700 ms wait. 699
  // more is one short of it, and the single millisecond below completes it.
  clock->advance(std::chrono::milliseconds(699));
  settle([] { return true; });
  EXPECT_TRUE(host->frame(id)->isVisible());
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(settle([&] { return !host->frame(id)->isVisible(); }));
  ASSERT_TRUE(settle([&] { return main.winManager().inactiveWindows.count(id) > 0; }));
}

// The bar's empty part moves the window (here, where the platform has no
// window manager, by following the pointer); a drag from a tab does not, and
// after a drag the system may not move the window by its frame.
TEST_F(TabFrame, ADragOnTheBarMovesTheWindow) {
  app::WindowContext& main = mainWindow();
  const int id = sessionWindow(main, 2, {.isFileTransfer = true});
  ASSERT_TRUE(settle([&] { return host->frame(id)->isVisible(); }));
  runner::WindowPort& port = *host->port(id);
  ASSERT_TRUE(port.setFrame(id, QRect(100, 100, 500, 300)));
  // Set to true beforehand, so that a later false can only come from the drag.
  ASSERT_TRUE(port.setMovable(id, true));
  QWidget* bar = frameOf(id)->findChild<QWidget*>(QStringLiteral("tabBar"));
  ASSERT_TRUE(bar);
  auto drag = [&](QWidget* from, QPoint by) {
    const QPoint start = from->mapToGlobal(QPoint(from == bar ? 40 : 10, 10));
    QCursor::setPos(start);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
      // The local position is worked out for each event, because the window moves under the
      // pointer during the drag. By Qt's convention a move names no button of its own and carries
      // the pressed ones in `held`.
      QMouseEvent event(type, QPointF(from->mapFromGlobal(at)), QPointF(at),
                        type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
      QApplication::sendEvent(from, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Two moves, to (30, 20) and then (60, 40) from the start. Both are measured from the press;
    // adding them up would wrongly end at (90, 60).
    send(QEvent::MouseMove, start + by / 2, Qt::LeftButton);
    send(QEvent::MouseMove, start + by, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + by, Qt::NoButton);
    runner_test::drain();
  };
  const QPoint before = host->frame(id)->pos();
  // The tab is dragged first: the drag of the bar clears the movable flag, after which this part
  // could no longer show that a tab leaves it alone.
  drag(stripTab(id, tabs(id)->keys().value(0)), QPoint(60, 40));
  EXPECT_EQ(host->frame(id)->pos(), before);
  EXPECT_EQ(port.isMovable(id), true);
  drag(bar, QPoint(60, 40));
  // `before` still holds as the start, since the drag from the tab did not move the window.
  EXPECT_EQ(host->frame(id)->pos(), before + QPoint(60, 40));
  EXPECT_EQ(port.isMovable(id), false);
  EXPECT_EQ(tabs(id)->length(), 2) << "a drag is no click";
}

}  // namespace
