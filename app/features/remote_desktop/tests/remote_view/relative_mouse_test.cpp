// Relative mouse mode of a session in a window the real runner hosts: the
// runner's capture is asked for and released over its host channel, its
// deltas reach the simulated computer as "move_relative" messages, and the
// mode's refusals, exits and window-wide single capture.
#include <gtest/gtest.h>

#include <QCursor>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <map>

#include "core/state_model.h"
#include "cursor.h"
#include "features/remote_desktop/model/input_model.h"
#include "features/remote_desktop/model/relative_mouse_model.h"
#include "features/remote_desktop/tests/remote_view/remote_support.h"
#include "features/remote_desktop/view/relative_mouse_hint.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/session_tab_page.h"
#include "kit/tab_controller.h"
#include "runner.h"
#include "support/qt_app.h"
#include "testing/event_loop.h"
#include "window_host.h"
#include "window_port/channels.h"

namespace remote_test {
namespace {

using namespace std::chrono_literals;
using app::models::RelativeMouseAccumulator;
using app::models::RelativeMouseHost;
using app::models::RelativeMouseModel;
using Strings = std::vector<std::string>;

// Messages are compared as whole texts, so the order of the keys and the quotes around the numbers
// matter. The on marker doubles as a move by zero; the off marker carries no move.
const std::string kOn = R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})";
const std::string kOff = R"({"relative_mouse_mode":"0"})";
// The text of one delta: motion(3, -2) gives type "move_relative" with x "3" and y "-2", both as
// strings.
std::string motion(int x, int y) {
  return R"({"type":"move_relative","x":")" + std::to_string(x) + R"(","y":")" + std::to_string(y) + R"("})";
}

// Each test gets a runner with one main window and opens its sessions in the shared window
// context. A request goes through the host channel and is answered later, so tests spin until the
// mode is on and don't expect it right after the call.
class RelativeMouse : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    useRemoteFixture(dir);
    startRunner();
  }
  // A runner of the window, holding `cursor` (none: the system's).
  void startRunner(std::unique_ptr<runner::Cursor> cursor = {}) {
    // The old runner goes before the new one is built; a plain assignment would have both alive
    // for a moment.
    runner.reset();
    // A port left from the previous runner would dangle, and it would also satisfy the wait below
    // before the new window exists.
    port = nullptr;
    runner = std::make_unique<runner::Runner>(
        runner::Runner::Options{runner::RunnerSettings{runner::App::Base},
                                [this](runner::WindowPort& p, const QStringList&) {
                                  // Called when the runner builds a window. The test needs the
                                  // port alone, so the window gets no content object.
                                  port = &p;
                                  return std::shared_ptr<void>();
                                },
                                nullptr,
                                [] {},
                                "1.5.1",
                                {},
                                {},
                                std::move(cursor)});
    runner->host().openMainWindow({});
    ASSERT_TRUE(runner_test::spinUntil([&] { return port != nullptr; }));
    // Done for each runner, since the host must talk through the port of the window that exists
    // now.
    RelativeMouseHost::install(window.ctx, port);
  }
  void TearDown() override {
    // Destroying a view closes its session and drains the loop, which happens here while the
    // runner can still answer.
    views.clear();
    runner.reset();
    standin_reset();
  }

  RemoteView& open(const char* peer) {
    // Held by unique_ptr so that the reference returned for one view stays valid when a second one
    // makes the vector grow.
    views.push_back(std::make_unique<RemoteView>(window, peer));
    RemoteView& v = *views.back();
    v.start();
    // Replaced after start(), so only what the test itself provokes is recorded. A centred toast
    // is marked in the text.
    v.relative().session().toast = [this](QString key, bool centred) {
      toasts.push_back(key.toStdString() + (centred ? " centred" : ""));
    };
    return v;
  }
  // A mouse move in the runner's window, as the system reports it while captured.
  void systemMove(QPointF by) {
    // Sent to the native window and not to a widget, because that is where system mouse events
    // arrive.
    QWindow* handle = runner->host().frame(0)->windowHandle();
    const QPointF anchor = QCursor::pos();
    // The move lies in the global position, offset from where the cursor is now: a step of (3, -2)
    // is expected at the peer as exactly that delta. The local point (1, 1) has no part in it.
    QMouseEvent event(QEvent::MouseMove, QPointF(1, 1), anchor + by, Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &event);
  }
  // What the peer got from the mode's first marker on; a hover before it is not the mode's.
  static Strings fromOn(const std::string& peer) {
    Strings all = sent(peer);
    const auto on = std::find(all.begin(), all.end(), kOn);
    // Without an on marker the whole list comes back, so waitForSent also works for a session that
    // only ever sent the off marker.
    return on == all.end() ? all : Strings(on, all.end());
  }
  // The count includes the on marker: 1 waits for the marker itself, 2 for the first delta after
  // it.
  static bool waitForSent(const std::string& peer, std::size_t count) {
    return runner_test::spinUntil([&] { return fromOn(peer).size() >= count; });
  }

  QTemporaryDir dir;
  session_test::SessionWindow window;
  std::unique_ptr<runner::Runner> runner;
  runner::WindowPort* port = nullptr;
  std::vector<std::unique_ptr<RemoteView>> views;
  std::vector<std::string> toasts;
};

TEST_F(RelativeMouse, OnThroughTheRunnerItsDeltasReachThePeerAndCommandGLeaves) {
  RemoteView& v = open(kMac);
  runner->host().frame(0)->show();
  QCursor::setPos(300, 300);
  // True means that the request was accepted. The mode is on only after the runner has granted the
  // capture, hence the wait that follows.
  ASSERT_TRUE(v.input->setRelativeMouseMode(true));
  ASSERT_TRUE(runner_test::spinUntil([&] { return v.input->relativeMouseMode.value(); }));
  EXPECT_TRUE(v.relative().holdsCapture());
  EXPECT_EQ(toasts, Strings{"rel-mouse-exit-{Cmd+G}-tip centred"});
  EXPECT_TRUE(window.ctx.stateGlobal().relativeMouseModes.value().value(kMac));
  ASSERT_TRUE(waitForSent(v.peer(), 1));

  systemMove({3, -2});
  ASSERT_TRUE(waitForSent(v.peer(), 2));
  // Local moves over the image are the runner's business now.
  using app::models::PointerDeviceKind;
  v.input->onPointHoverImage({PointerDeviceKind::mouse, 0, QPointF(at(10, 10))});
  v.input->onPointHoverImage({PointerDeviceKind::mouse, 0, QPointF(at(50, 60))});
  runner_test::drain();
  // The whole list is compared, so a hover that slipped through as a message of its own would show
  // up between or after these two.
  EXPECT_EQ(fromOn(v.peer()), (Strings{kOn, motion(3, -2)}));

  // G alone is the peer's; Command+G leaves, and its key-up is the peer's again.
  using app::native::KeyEvent;
  using app::native::KeyEventKind;
  KeyEvent g{KeyEventKind::down, 0x0007000a, {Qt::Key_G}, QStringLiteral("g"), 0};
  // The result tells whether the mode consumed the key; false leaves it to go on to the peer.
  EXPECT_FALSE(v.relative().handleKeyEvent(g, false, false, false));
  EXPECT_TRUE(v.relative().handleKeyEvent(g, false, true, false));
  EXPECT_FALSE(v.input->relativeMouseMode.value());
  g.kind = KeyEventKind::up;
  // The modifier is still down, but the mode has ended, so the release is no longer consumed.
  EXPECT_FALSE(v.relative().handleKeyEvent(g, false, true, false));
  ASSERT_TRUE(waitForSent(v.peer(), 3));
  EXPECT_EQ(fromOn(v.peer()).back(), kOff);
  // The mode ends at once, while the capture is given back over the channel and may take a few
  // turns of the loop. The next move must wait for that, or it could still count as a delta.
  ASSERT_TRUE(runner_test::spinUntil([&] { return !v.relative().holdsCapture(); }));
  systemMove({5, 5});
  runner_test::drain();
  EXPECT_EQ(fromOn(v.peer()).size(), 3u) << "the runner let the mouse go";
  EXPECT_FALSE(window.ctx.stateGlobal().relativeMouseModes.value().value(kMac));
}

// A pointer that programs may not move, as on Wayland.
class StuckCursor final : public runner::Cursor {
 public:
  // The position stays the same whatever setPos was asked for, so a caller that checks its move
  // finds that it failed. The counter shows how often it was tried.
  QPoint pos() const override { return {300, 300}; }
  void setPos(QPoint) override { ++moves; }
  int moves = 0;
};

TEST_F(RelativeMouse, WhereTheCursorCannotBeHeldTheModeStaysOffAndTheMouseFree) {
  auto stuck = std::make_unique<StuckCursor>();
  // Taken before the move into the runner, which owns the cursor from then on. The reference is
  // good while that runner lives.
  StuckCursor& cursor = *stuck;
  views.clear();
  startRunner(std::move(stuck));
  RemoteView& v = open(kMac);
  runner->host().frame(0)->show();
  app::testing::LogCapture log;
  ASSERT_TRUE(v.input->setRelativeMouseMode(true)) << "the request is taken; the runner refuses it";
  ASSERT_TRUE(runner_test::spinUntil([&] { return !log.matching("Failed to dissociate").isEmpty(); }));
  runner_test::drain();
  EXPECT_EQ(log.matching("[Velmoran]"),
            QStringList{"[Velmoran] Failed to dissociate mouse from cursor position: 2"});
  EXPECT_FALSE(v.input->relativeMouseMode.value());
  EXPECT_FALSE(v.relative().holdsCapture());
  // The refused attempt may itself have tried to move the cursor, so the count is taken after it
  // and only later moves would fail the test.
  const int moves = cursor.moves;
  systemMove({3, -2});
  runner_test::drain();
  EXPECT_EQ(cursor.moves, moves) << "nothing holds the cursor";
  // Ordinary mouse messages are allowed here, so each one is searched instead of expecting an
  // empty list.
  for (const std::string& message : sent(v.peer()))
    EXPECT_EQ(message.find("move_relative"), std::string::npos) << message;
}

TEST_F(RelativeMouse, RefusedWithoutAnImageSizeAndForPeersThatCannot) {
  struct Case {
    const char* peer;
    bool sized;
    std::string toast;
  };
  // The first peer is able but has its image size taken away. The other two have a size and fail
  // on the peer: one by its platform, one by its version, 1.4.4 where the able ones have 1.4.6.
  for (const Case& c :
       {Case{kMac, false, "rel-mouse-not-ready-tip"}, Case{kLinux, true, "rel-mouse-not-supported-peer-tip"},
        Case{kOldMac, true, "rel-mouse-not-supported-peer-tip"}}) {
    SCOPED_TRACE(c.peer);
    RemoteView& v = open(c.peer);
    // start() has already supplied the size, so it must be removed again to reach the "not ready"
    // answer.
    if (!c.sized) v.relative().imageSize.reset();
    toasts.clear();
    EXPECT_FALSE(v.input->setRelativeMouseMode(true));
    runner_test::drain();
    EXPECT_FALSE(v.input->relativeMouseMode.value());
    EXPECT_EQ(toasts, Strings{c.toast});
    EXPECT_TRUE(sent(c.peer).empty());
    views.clear();
  }
}

// Both sessions share one window context. The second request is accepted like the first, but the
// capture is taken, so its mode stays off and it sends nothing at all.
TEST_F(RelativeMouse, OnlyOneSessionOfAWindowHoldsTheCapture) {
  RemoteView& first = open(kMac);
  RemoteView& second = open(kAndroid);
  ASSERT_TRUE(first.input->setRelativeMouseMode(true));
  ASSERT_TRUE(runner_test::spinUntil([&] { return first.input->relativeMouseMode.value(); }));
  EXPECT_TRUE(second.input->setRelativeMouseMode(true)) << "the request itself is taken";
  runner_test::drain();
  EXPECT_FALSE(second.input->relativeMouseMode.value());
  EXPECT_TRUE(first.relative().holdsCapture());
  // The runner's deltas go to the holder only.
  runner->host().frame(0)->show();
  systemMove({4, 0});
  ASSERT_TRUE(waitForSent(first.peer(), 2));
  EXPECT_TRUE(sent(second.peer()).empty());
}

// The window's clock moves only when told to, which makes the limit exact. The toggle at 100 ms is
// dropped; the one at 150 ms works, although it comes just 50 ms after the dropped one. An ignored
// toggle therefore does not restart the interval.
TEST_F(RelativeMouse, ASecondToggleWithin150MsIsIgnored) {
  RemoteView& v = open(kMac);
  auto& clock = *window.clock;
  v.input->toggleRelativeMouseMode();
  ASSERT_TRUE(runner_test::spinUntil([&] { return v.input->relativeMouseMode.value(); }));
  clock.advance(100ms);
  v.input->toggleRelativeMouseMode();
  runner_test::drain();
  EXPECT_TRUE(v.input->relativeMouseMode.value());
  clock.advance(50ms);
  v.input->toggleRelativeMouseMode();
  runner_test::drain();
  EXPECT_FALSE(v.input->relativeMouseMode.value());
}

// Switching off is not skipped when the mode is already off: the peer still gets the marker, with
// the control key added because it is held.
TEST_F(RelativeMouse, OffSendsItsMarkerWithTheHeldModifiersEvenWhenNeverOn) {
  RemoteView& v = open(kMac);
  v.input->ctrl = true;
  EXPECT_TRUE(v.input->setRelativeMouseMode(false));
  ASSERT_TRUE(waitForSent(v.peer(), 1));
  EXPECT_EQ(sent(v.peer()), Strings{R"({"relative_mouse_mode":"0","ctrl":"true"})"});
}

TEST_F(RelativeMouse, SwitchingOffWhileTheRunnerAnswersKeepsTheModeOffAndTheMouseFree) {
  RemoteView& v = open(kMac);
  ASSERT_TRUE(v.input->setRelativeMouseMode(true));
  // Follows the on request with no turn of the loop between them, so the runner's grant arrives
  // for a mode that is no longer wanted. It must neither switch the mode on nor show the hint, and
  // the capture has to be returned.
  EXPECT_TRUE(v.input->setRelativeMouseMode(false));
  runner_test::drain();
  ASSERT_TRUE(runner_test::spinUntil([&] { return !v.relative().holdsCapture(); }));
  EXPECT_FALSE(v.input->relativeMouseMode.value());
  runner->host().frame(0)->show();
  systemMove({2, 2});
  runner_test::drain();
  for (const std::string& m : sent(v.peer())) EXPECT_NE(m, kOn);
  EXPECT_TRUE(toasts.empty());
}

TEST_F(RelativeMouse, TheCoresExitReleasesEveryModifierFirst) {
  RemoteView& v = open(kMac);
  ASSERT_TRUE(v.input->setRelativeMouseMode(true));
  ASSERT_TRUE(runner_test::spinUntil([&] { return v.input->relativeMouseMode.value(); }));
  v.input->exitRelativeMouseModeWithKeyRelease();
  EXPECT_FALSE(v.input->relativeMouseMode.value());
  // Four modifiers with a left and a right key each make eight releases, which reach the core
  // after the call returns.
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_input_key").size() >= 8; }));
  Strings names;
  const std::vector<json> keys = calls("session_input_key");
  // Only the last eight calls are looked at, since other key calls may come before them. The wait
  // above guarantees that there are that many. Down and press both false is a plain release.
  for (auto c = keys.end() - 8; c != keys.end(); ++c) {
    names.push_back((*c)["args"]["name"].get<std::string>());
    EXPECT_FALSE((*c)["args"]["down"].get<bool>());
    EXPECT_FALSE((*c)["args"]["press"].get<bool>());
  }
  EXPECT_EQ(names,
            (Strings{"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"}));
}

TEST_F(RelativeMouse, WithoutTheCaptureLocalMovesAreBatchedAndTheCursorWarped) {
  RemoteView& v = open(kMac);
  ASSERT_TRUE(v.input->setRelativeMouseMode(true));
  ASSERT_TRUE(runner_test::spinUntil([&] { return v.input->relativeMouseMode.value(); }));
  ASSERT_TRUE(waitForSent(v.peer(), 1));
  // The runner lost the capture; the session moves the cursor itself.
  RelativeMouseHost::of(window.ctx).nativeActiveModel = nullptr;
  // Makes the warp succeed; without this answer it counts as failed, as the test of three failed
  // warps relies on.
  answer("main_set_cursor_position", {{"value", true}});
  RelativeMouseModel& m = v.relative();
  // Positions are given in window coordinates, so the view's corner is added to each point meant
  // relative to the view.
  const QPointF origin = v.view->mapTo(v.view->window(), QPointF(0, 0));
  m.handleLocalPosition(origin + QPointF(400, 240));
  ASSERT_TRUE(m.lockCenterScreen.has_value());
  // The middle of the 800 x 480 view: 800 / 2 = 400 and 480 / 2 = 240.
  EXPECT_EQ(m.lockCenterLocal, QPointF(400, 240));
  ASSERT_EQ(calls("main_set_cursor_position").size(), 1u);
  // The warp's own jump is not a move; three moves of 0.4 make one of 1.
  for (double x : {400.4, 400.8, 401.2}) m.handleLocalPosition(origin + QPointF(x, 240));
  runner_test::drain();
  // Still just the on marker: the sum has passed 1, but nothing is sent before the clock has
  // advanced by the 16 ms of the batch.
  EXPECT_EQ(fromOn(v.peer()).size(), 1u);
  window.clock->advance(16ms);
  ASSERT_TRUE(waitForSent(v.peer(), 2));
  EXPECT_EQ(fromOn(v.peer()).back(), motion(1, 0));
  // Three moves of 0.4 add up to 1.2; 1 was sent and 0.2 waits for the next moves.
  EXPECT_NEAR(m.accumulator.x, 0.2, 1e-9);
}

TEST_F(RelativeMouse, ThreeFailedWarpsLeaveTheMode) {
  RemoteView& v = open(kMac);
  ASSERT_TRUE(v.input->setRelativeMouseMode(true));
  ASSERT_TRUE(runner_test::spinUntil([&] { return v.input->relativeMouseMode.value(); }));
  RelativeMouseHost::of(window.ctx).nativeActiveModel = nullptr;
  toasts.clear();
  const QPointF origin = v.view->mapTo(v.view->window(), QPointF(0, 0));
  // This position brings the first warp, which fails, and each step of 100 ms brings one more try.
  // After two tries the mode is still on; the third ends it.
  v.relative().handleLocalPosition(origin + QPointF(10, 10));
  window.clock->advance(100ms);
  EXPECT_TRUE(v.input->relativeMouseMode.value());
  window.clock->advance(100ms);
  EXPECT_EQ(calls("main_set_cursor_position").size(), 3u);
  EXPECT_FALSE(v.input->relativeMouseMode.value());
  EXPECT_EQ(toasts, Strings{"rel-mouse-lock-failed-tip"});
}

// Traced on x: 0.4 and 0.8 give nothing, 1.2 gives 1 and keeps 0.2. Adding -2.5 makes -2.3, which
// is cut toward zero to -2 and keeps -0.3. Adding 20000.5 makes 20000.2, of which 10000 is given
// out and 10000.2 kept. On y, two steps of -0.6 make -1.2 and give -1 in the third step.
TEST(RelativeMouseAccumulator, CarriesFractionsAndClampsLargeJumps) {
  struct Step {
    double dx, dy;
    std::optional<QPoint> out;
  };
  RelativeMouseAccumulator a;
  for (const Step& s :
       {Step{0.4, 0, std::nullopt}, Step{0.4, -0.6, std::nullopt}, Step{0.4, -0.6, QPoint(1, -1)},
        Step{-2.5, 0, QPoint(-2, 0)}, Step{20000.5, 0, QPoint(10000, 0)}}) {
    EXPECT_EQ(a.add(s.dx, s.dy), s.out) << s.dx << "," << s.dy;
  }
  EXPECT_NEAR(a.x, 10000.2, 1e-6) << "the clamped rest stays carried";
}

}  // namespace
}  // namespace remote_test

namespace remote_test {
namespace {

// A page that counts as a session's by its type alone. It has no session to offer, so the hint
// must manage without calling into one.
class FakeSessionPage : public QWidget, public app::desktop::widgets::SessionTabPage {
 public:
  app::models::FFI* session() const override { return nullptr; }
  app::models::ToolbarState* toolbarState() const override { return nullptr; }
  app::common::OverlayDialogManager* sessionDialogs() const override { return nullptr; }
};

TEST(RelativeMouseHint, ShownWhileTheSelectedSessionTabIsInTheMode) {
  using app::desktop::DesktopTabController;
  using app::desktop::TabInfo;
  session_test::SessionWindow window;
  DesktopTabController tabs(app::desktop::DesktopTabType::remoteScreen);
  app::desktop::RelativeMouseModeHint hint(window.ctx, tabs);
  EXPECT_TRUE(hint.isHidden()) << "no tab";
  auto tab = [](const char* key, QWidget* page) {
    auto info = std::make_shared<TabInfo>();
    info->key = key;
    info->label = key;
    info->page = page;
    return info;
  };
  tabs.add(tab("123456789", new FakeSessionPage));
  // The false keeps the first tab selected, which the hint shown a few lines on depends on.
  tabs.add(tab("Settings", new QWidget), false);
  auto& modes = window.ctx.stateGlobal().relativeMouseModes;
  EXPECT_TRUE(hint.isHidden());
  // Both keys are marked on, so when the second tab hides the hint the reason is its page's type
  // and not a missing entry.
  modes = QMap<QString, bool>{{"123456789", true}, {"Settings", true}};
  EXPECT_FALSE(hint.isHidden());
  EXPECT_FALSE(hint.textLabel()->text().isEmpty());
  tabs.jumpTo(1);
  EXPECT_TRUE(hint.isHidden()) << "not a session's page";
  tabs.jumpTo(0);
  EXPECT_FALSE(hint.isHidden());
  // Replacing the map is enough; the hint follows the value without a change of tab.
  modes = QMap<QString, bool>{{"123456789", false}};
  EXPECT_TRUE(hint.isHidden());
}

}  // namespace
}  // namespace remote_test
