// The per-window state: the full-screen group moves together and asks the
// window once per change; resolution choices and the input source are per peer
// and per window.
#include "core/state_model.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QWindowStateChangeEvent>

#include "core/dependency_container.h"
#include "core/window_context.h"
#include "support/qt_app.h"
#include "testing/core.h"
#include "window_host.h"

namespace {

using app::models::StateGlobal;

// Counts the window's full-screen changes.
class FullScreenChanges : public QObject {
 public:
  // Starts at 0 for each test, because the fixture owns the filter; the steps below compare it as
  // a running total.
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange) {
      // The event carries the state before the change, while windowState() already gives the new
      // one. Comparing only the full-screen bit means a maximise, which sends the same event type,
      // is not counted.
      const auto before = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowFullScreen;
      if (bool(before) != bool(static_cast<QWidget*>(watched)->windowState() & Qt::WindowFullScreen)) ++count;
    }
    // False passes the event on, so the window still handles its own state change.
    return false;
  }
};

// Builds a real host window and a context on its port for each test. The window has to come first,
// since the context takes both the window id and the port.
class State : public ::testing::Test {
 protected:
  State() {
    runner_test::ensureApp();
    standin_reset();
    window = host.createWindow("{}");
    // The host hands over the port through the callback below, so the event loop is spun until
    // that has run; the context must not be built with a null port.
    EXPECT_TRUE(runner_test::spinUntil([&] { return port != nullptr; }));
    ctx = std::make_unique<app::WindowContext>(window, app::generated_bridge::processSymbolLookup(), port);
    ctx->stateGlobal().windowId = window;
    host.frame(window)->installEventFilter(&changes);
  }
  ~State() override {
    // The context goes while the host, its window and the port still exist, and before the core is
    // reset under it.
    ctx.reset();
    standin_reset();
  }

  runner::WindowPort* port = nullptr;
  // Only the address of the port is kept, and the empty pointer returned gives the host nothing to
  // hold for this window.
  runner::WindowHost host{[this](runner::WindowPort& p, const QStringList&) {
    port = &p;
    return std::shared_ptr<void>();
  }};
  int window = 0;
  std::unique_ptr<app::WindowContext> ctx;
  // Declared last and so destroyed first; Qt drops a destroyed filter from the objects it watches,
  // so the window's teardown cannot call into it.
  FullScreenChanges changes;
};

TEST_F(State, FullScreenAndMaximisedMoveTheFrameSizesTogether) {
  StateGlobal& s = ctx->stateGlobal();
  // The rows build on each other: each act starts from the state the row before left, and
  // windowChanges is the total so far. Unmaximising in full screen is expected to change nothing,
  // so leaving full screen returns to a maximised frame with edge 0.0, not 5.0. The last row
  // passes false as second argument: the values move but the window is not asked, so the total
  // stays 2.
  const struct {
    const char* step;
    std::function<void()> act;
    bool fullscreen, maximized;
    double tabBar, border, edge;
    int windowChanges;
  } steps[] = {
      {"start", [] {}, false, false, 28, 1.0, 5.0, 0},
      {"maximise", [&] { s.setMaximized(true); }, false, true, 28, 1.0, 0.0, 0},
      {"full screen", [&] { s.setFullscreen(true); }, true, true, 0, 0.0, 0.0, 1},
      {"full screen again", [&] { s.setFullscreen(true); }, true, true, 0, 0.0, 0.0, 1},
      {"unmaximise in full screen", [&] { s.setMaximized(false); }, true, true, 0, 0.0, 0.0, 1},
      {"leave full screen", [&] { s.setFullscreen(false); }, false, true, 28, 1.0, 0.0, 2},
      {"unmaximise", [&] { s.setMaximized(false); }, false, false, 28, 1.0, 5.0, 2},
      {"window went full screen itself", [&] { s.setFullscreen(true, false); }, true, false, 0, 0.0, 0.0, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.act();
    EXPECT_EQ(s.fullscreen.value(), step.fullscreen);
    EXPECT_EQ(s.showTabBar.value(), !step.fullscreen);
    EXPECT_EQ(s.maximized.value(), step.maximized);
    EXPECT_EQ(s.tabBarHeight(), step.tabBar);
    EXPECT_EQ(s.windowBorderWidth.value(), step.border);
    EXPECT_EQ(s.resizeEdgeSize.value(), step.edge);
    EXPECT_EQ(changes.count, step.windowChanges);
  }
}

TEST_F(State, ResolutionChoicesArePerPeerAndDisplay) {
  StateGlobal& s = ctx->stateGlobal();
  EXPECT_EQ(s.getLastResolutionGroupValue("123", 0), std::nullopt);
  s.setLastResolutionGroupValue("123", 0, "1920x1080");
  // A stored "no choice" reads back the same as display 2, which was never set.
  s.setLastResolutionGroupValue("123", 1, std::nullopt);
  s.setLastResolutionGroupValue("456", 0, "1280x720");
  EXPECT_EQ(s.getLastResolutionGroupValue("123", 0), "1920x1080");
  EXPECT_EQ(s.getLastResolutionGroupValue("123", 1), std::nullopt);
  EXPECT_EQ(s.getLastResolutionGroupValue("123", 2), std::nullopt);
  // The reset takes the peer id alone; the other peer's choice for the same display number must
  // survive it.
  s.resetLastResolutionGroupValues("123");
  EXPECT_EQ(s.getLastResolutionGroupValue("123", 0), std::nullopt);
  EXPECT_EQ(s.getLastResolutionGroupValue("456", 0), "1280x720");
}

TEST_F(State, InputSourceIsReadOnceUntilForcedOrSet) {
  ASSERT_TRUE(runner_test::finished(ctx->platformFFI().init("main")));
  StateGlobal& s = ctx->stateGlobal();
  auto reads = [] {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise, so n is the number of reads since the
    // core's record of calls began.
    for (const auto& op : app_test::calledOps()) n += op == "main_get_input_source";
    return n;
  };
  app_test::configureCore({{"main_get_input_source", {{"value", "Input source 1"}}},
                           {"main_set_input_source", {{"value", nullptr}}}});
  EXPECT_EQ(s.getInputSource(), "Input source 1");
  EXPECT_EQ(s.getInputSource(), "Input source 1");
  EXPECT_EQ(reads(), 1);

  // The core's answer changes behind the model's back: a plain read must still give the remembered
  // value, and only the forced one asks again.
  app_test::configureCore({{"main_get_input_source", {{"value", "Input source 2"}}}});
  EXPECT_EQ(s.getInputSource(), "Input source 1");
  EXPECT_EQ(s.getInputSource(true), "Input source 2");
  EXPECT_EQ(reads(), 2);

  app_test::configureCore({{"main_get_input_source", {{"value", "Input source 3"}}}});
  ASSERT_TRUE(runner_test::finished(s.setInputSource(QUuid::createUuid(), "Input source 3")));
  EXPECT_EQ(s.inputSource, "Input source 3");
  // The argument and the core's answer are the same text, so the value alone would not show where
  // it came from; the third read shows that setting asks the core again.
  EXPECT_EQ(reads(), 3);
}

TEST(SharedStates, InitResetsExistingStatesInPlaceAndRemoveTakesThemAll) {
  app::models::DependencyContainer container;
  app::models::initSharedStates(container, "123");
  // These pointers are used across the second init, which is why it must reset the properties in
  // place: anything bound to them would otherwise be left with a dead object.
  auto* keyboard = container.find<QProperty<bool>>("keyboard_enabled_123");
  auto* display = container.find<QProperty<int>>("current_display_123");
  auto* privacy = container.find<QProperty<QString>>("privacy_mode_123");
  ASSERT_TRUE(keyboard && display && privacy);
  EXPECT_TRUE(keyboard->value());
  EXPECT_EQ(display->value(), 0);

  keyboard->setValue(false);
  display->setValue(2);
  privacy->setValue("privacy_mode_impl_virtual_display");
  app::models::initSharedStates(container, "123");
  EXPECT_EQ(container.find<QProperty<bool>>("keyboard_enabled_123"), keyboard) << "replaced, not reset";
  EXPECT_TRUE(keyboard->value());
  EXPECT_EQ(display->value(), 0);
  EXPECT_EQ(privacy->value(), "privacy_mode_impl_virtual_display")
      << "the privacy mode is only made when missing";

  // The tags are literal key prefixes, the braces in the zoom cursor's included; the peer id is
  // appended to each.
  const struct {
    const char* tag;
    int kind;  // 0 text, 1 bool, 2 integer
  } all[] = {{"privacy_mode_", 0},        {"block_input_", 1},        {"current_display_", 2},
             {"keyboard_enabled_", 1},    {"show_remote_cursor_", 1}, {"show_remote_cursor_lock_", 1},
             {"remote_cursor_moved_", 1}, {"fingerprint_", 0},        {"peer_{zoom-cursor}_", 1},
             {"unread_chat_count_", 2}};
  // The lookup is by type as well as by tag, so each state has to be asked for with the type it
  // was registered under; a null pointer becomes false.
  auto registered = [&](const QString& tag, int kind) -> bool {
    if (kind == 0) return container.find<QProperty<QString>>(tag);
    if (kind == 1) return container.find<QProperty<bool>>(tag);
    return container.find<QProperty<int>>(tag);
  };
  // The second peer is set up before the first is removed, so that a removal reaching beyond its
  // own peer id would show.
  app::models::initSharedStates(container, "456");
  app::models::removeSharedStates(container, "123");
  for (const auto& s : all) {
    EXPECT_FALSE(registered(QString(s.tag) + "123", s.kind)) << s.tag;
    EXPECT_TRUE(registered(QString(s.tag) + "456", s.kind)) << s.tag << " of another peer";
  }
}

}  // namespace
