// Clicks, moves, wheel turns and trackpad gestures over the remote view reach
// the simulated computer mapped through the canvas, in the messages the core
// reads. The view is 800 x 480 and shows a 400 x 300 display fitted: scale
// 1.6, 80 pixels of margin left and right.
#include <gtest/gtest.h>

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <chrono>

#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/tests/input/input_support.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "session/ffi_model.h"
#include "support/qt_app.h"

namespace input_test {
namespace {

using namespace app::models;
using namespace std::chrono_literals;

// The remote point (x, y) in the view.
QPoint at(double x, double y) {
  // The conversion to int cuts off fractions. The tests use multiples of 5, which give whole
  // pixels, so the way back is exact: at(100, 150) is (240, 240), and (240 - 80) / 1.6 = 100.
  return QPoint(static_cast<int>(80 + x * 1.6), static_cast<int>(y * 1.6));
}

class Pointer : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    useInputFixture(dir);
  }
  void TearDown() override { standin_reset(); }

  // The height decides the fit: 480 / 300 = 1.6, the picture is 400 x 1.6 = 640 wide, and (800 -
  // 640) / 2 leaves 80 on each side. Until the canvas has this scale, at() would point to the
  // wrong remote places, so the wait comes first.
  std::unique_ptr<InputSession> open(const char* peer) {
    auto s = std::make_unique<InputSession>(window, peer, QSize(800, 480));
    s->start();
    EXPECT_TRUE(runner_test::spinUntil([&] { return s->picture->canvas().scale == 1.6; }))
        << s->picture->canvas().scale;
    return s;
  }
  // Messages are compared as dumped text, so the order of the fields counts, and so does the
  // difference between "100" and 100.
  static std::vector<std::string> sent(const std::string& peer, const std::string& kind = "mouse") {
    std::vector<std::string> out;
    for (const auto& m : inputLog(peer, kind)) out.push_back(m["msg"].dump());
    return out;
  }
  // angle is in Qt's eighths of a degree, 120 to a wheel notch; pixels and a phase make the event
  // look like a trackpad. sendEvent delivers it before it returns.
  static void wheel(QWidget* w, QPoint pos, QPoint angle, QPoint pixels = {},
                    Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    QWheelEvent e(pos, w->mapToGlobal(pos), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false);
    QApplication::sendEvent(w, &e);
  }

  QTemporaryDir dir;
  session_test::SessionWindow window;
};

TEST_F(Pointer, AClickWithoutAMoveFirstPutsThePeersPointerThere) {
  auto s = open(kMac);
  // No move came before, so the peer's pointer could be anywhere. A move to the spot has to go out
  // ahead of the down, whose own 0, 0 gives no position.
  QTest::mousePress(s->view, Qt::LeftButton, {}, at(100, 150));
  QTest::mouseRelease(s->view, Qt::LeftButton, {}, at(100, 150));
  ASSERT_TRUE(waitForInputs(s->peer(), "mouse", 3));
  EXPECT_EQ(sent(s->peer()), (std::vector<std::string>{
                                 R"({"buttons":"","type":"","x":"100","y":"150"})",
                                 R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                                 R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                             }));
}

TEST_F(Pointer, ButtonsDragsAndModifiersAsTheCoreReadsThem) {
  auto s = open(kMac);
  QTest::mouseMove(s->view, at(10, 20));
  // The pointer is already at this spot, so the press adds no move of its own.
  QTest::mousePress(s->view, Qt::LeftButton, {}, at(10, 20));
  QTest::mouseMove(s->view, at(30, 40));
  // The right button while the left is held.
  QTest::mousePress(s->view, Qt::RightButton, {}, at(30, 40));
  QTest::mouseRelease(s->view, Qt::RightButton, {}, at(30, 40));
  QTest::mouseRelease(s->view, Qt::LeftButton, {}, at(30, 40));
  // Held modifiers travel with the click.
  s->input->ctrl = true;
  s->input->command = true;
  // The middle button goes by the name "wheel" in these messages.
  QTest::mouseClick(s->view, Qt::MiddleButton, {}, at(30, 40));
  s->input->ctrl = s->input->command = false;
  ASSERT_TRUE(waitForInputs(s->peer(), "mouse", 8));
  EXPECT_EQ(sent(s->peer()),
            (std::vector<std::string>{
                R"({"buttons":"","type":"","x":"10","y":"20"})",
                R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                R"({"buttons":"left","type":"","x":"30","y":"40"})",
                R"({"buttons":"right","type":"down","x":"0","y":"0"})",
                R"({"buttons":"right","type":"up","x":"0","y":"0"})",
                R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                R"({"buttons":"wheel","type":"down","x":"0","y":"0","ctrl":"true","command":"true"})",
                R"({"buttons":"wheel","type":"up","x":"0","y":"0","ctrl":"true","command":"true"})",
            }));
}

TEST_F(Pointer, OutsideTheDisplayOnlyTheReleaseOfThePrimaryButtonIsSent) {
  auto s = open(kMac);
  QTest::mouseMove(s->view, at(10, 10));
  QTest::mousePress(s->view, Qt::LeftButton, {}, at(10, 10));
  // Into the left margin, further than the 5 pixels that snap to the edge.
  const QPoint outside(20, 100);
  QTest::mouseMove(s->view, outside);
  QTest::mouseRelease(s->view, Qt::LeftButton, {}, outside);
  QTest::mouseClick(s->view, Qt::RightButton, {}, outside);
  // Just outside the edge is the edge.
  QTest::mouseMove(s->view, QPoint(76, 100));
  ASSERT_TRUE(waitForInputs(s->peer(), "mouse", 4));
  runner_test::drain();
  EXPECT_EQ(sent(s->peer()), (std::vector<std::string>{
                                 R"({"buttons":"","type":"","x":"10","y":"10"})",
                                 R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                                 R"({"buttons":"left","type":"up","x":"0","y":"0"})",
                                 R"({"buttons":"","type":"","x":"0","y":"62"})",
                             }));
  // The release outside must also clear the model's own button state, or later moves would count
  // as drags.
  EXPECT_EQ(s->input->pressedButtons, 0);
}

TEST_F(Pointer, AfterThePeerMovedItsCursorSmallLocalMovesDoNotTakeItBack) {
  auto s = open(kMac);
  QTest::mouseMove(s->view, at(100, 100));
  ASSERT_TRUE(waitForInputs(s->peer(), "mouse", 1));
  // The peer moved its own pointer some time ago.
  s->picture->cursor().gotMouseControl = false;
  s->picture->cursor().lastPeerMouse = 0;
  // Each small move is measured from the one before: a slow drift never takes over.
  for (int i = 1; i <= 5; ++i) QTest::mouseMove(s->view, at(100, 100) + QPoint(10 * i, 0));
  // 13 pixels from the move before are enough, where 10 were not. The view position is 240 + 63 =
  // 303, and (303 - 80) / 1.6 = 139.4 gives x = 139.
  QTest::mouseMove(s->view, at(100, 100) + QPoint(50 + 13, 0));
  ASSERT_TRUE(waitForInputs(s->peer(), "mouse", 2));
  runner_test::drain();
  const auto messages = sent(s->peer());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], R"({"buttons":"","type":"","x":"139","y":"100"})");
  EXPECT_TRUE(s->picture->cursor().gotMouseControl);
}

TEST_F(Pointer, WheelTurnsAreOneStepEachAgainstTheScrollDirection) {
  auto s = open(kMac);
  const QPoint p = at(100, 100);
  wheel(s->view, p, {0, 120});                             // away from the user
  // Gives two messages of one step each, not one message with -2.
  wheel(s->view, p, {0, -240});                            // two notches towards
  // 8 x 15 = 120, so the parts add up to one notch and one message; the turns before it must leave
  // no remainder behind.
  for (int i = 0; i < 8; ++i) wheel(s->view, p, {0, 15});  // a fine wheel: one notch in eighths
  wheel(s->view, p, {-120, 0});
  // Called directly, with deltas whose sign is opposite to the step sent: -3.7 gives x = 1, one
  // step whatever its size, and the smaller vertical part is left out. The 0.4 on the next line
  // still sends a message, with no step in it.
  s->input->onPointerSignalImage({p, QPointF(-3.7, 1.0)});
  s->input->onPointerSignalImage({p, QPointF(0, 0.4)});
  ASSERT_TRUE(waitForInputs(s->peer(), "mouse", 7));
  EXPECT_EQ(sent(s->peer()), (std::vector<std::string>{
                                 R"({"type":"wheel","x":"0","y":"1"})",
                                 R"({"type":"wheel","x":"0","y":"-1"})",
                                 R"({"type":"wheel","x":"0","y":"-1"})",
                                 R"({"type":"wheel","x":"0","y":"1"})",
                                 R"({"type":"wheel","x":"-1","y":"0"})",
                                 R"({"type":"wheel","x":"1","y":"0"})",
                                 R"({"type":"wheel","x":"0","y":"0"})",
                             }));
}

TEST_F(Pointer, ViewOnlySendsMovesOnlyWithMyCursorShownAndNeverTheWheel) {
  auto s = open(kMac);
  s->ffi().ffiModel->setViewOnly(s->ffi().id, true);
  QTest::mouseMove(s->view, at(50, 60));
  wheel(s->view, at(50, 60), {0, 120});
  QTest::mouseClick(s->view, Qt::LeftButton, {}, at(50, 60));
  // Nothing should come, so the events are drained instead of waiting for a count.
  runner_test::drain();
  EXPECT_TRUE(sent(s->peer()).empty()) << "view-only without my cursor: nothing";
  s->ffi().ffiModel->setShowMyCursor(true);
  // A new position, so that this is a real move; the wheel turn after it must still be held back.
  QTest::mouseMove(s->view, at(55, 60));
  wheel(s->view, at(55, 60), {0, 120});
  ASSERT_TRUE(waitForInputs(s->peer(), "mouse", 1));
  runner_test::drain();
  EXPECT_EQ(sent(s->peer()), (std::vector<std::string>{R"({"buttons":"","type":"","x":"55","y":"60"})"}));
}

// Trackpad steps by peer: the Windows boost, the axis filter, the minimum step
// and the Linux remainder.
TEST_F(Pointer, TrackpadPansBecomeTrackpadStepsPerPeer) {
  struct Case {
    const char* peer;
    std::vector<QPointF> deltas;
    std::vector<std::string> expected;
  };
  // On the Mac 0.05 is too small to send, 0.15 on both axes becomes one vertical step, and (-7.9,
  // 2.0) loses its smaller axis and its fraction: -7, 0. On Windows 0.3 is already a step. On
  // Linux 20 in all makes a single step of 1.
  const std::vector<Case> cases = {
      {kWindows, {{0.3, 0.05}}, {R"({"type":"trackpad","x":"1","y":"0"})"}},
      {kMac,
       {{0.05, 0.05}, {0.15, 0.15}, {-7.9, 2.0}},
       {R"({"type":"trackpad","x":"0","y":"1"})", R"({"type":"trackpad","x":"-7","y":"0"})"}},
      {kLinux, {{10, 0}, {10, 0}}, {R"({"type":"trackpad","x":"1","y":"0"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    standin_reset();
    useInputFixture(dir);
    auto s = open(c.peer);
    // The gesture is left open: an end would start a fling, whose steps would join the expected
    // ones.
    s->input->onPointerPanZoomStart({at(10, 10)});
    for (const QPointF& d : c.deltas) s->input->onPointerPanZoomUpdate({at(10, 10), d, 1.0});
    ASSERT_TRUE(waitForInputs(s->peer(), "mouse", c.expected.size()));
    runner_test::drain();
    EXPECT_EQ(sent(s->peer()), c.expected);
  }
}

TEST_F(Pointer, ATrackpadGestureFlingsOnAfterTheFingersLeftAndMomentumIsDropped) {
  auto s = open(kMac);
  const QPoint p = at(100, 100);
  wheel(s->view, p, {}, {}, Qt::ScrollBegin);
  wheel(s->view, p, {}, {0, 5}, Qt::ScrollUpdate);
  wheel(s->view, p, {}, {}, Qt::ScrollEnd);
  // What the system adds after the fingers left goes nowhere.
  wheel(s->view, p, {}, {0, 30}, Qt::ScrollMomentum);
  // The end of the gesture itself, sent as a touch scale of 0 and logged apart from the mouse
  // messages.
  ASSERT_TRUE(waitForInputs(s->peer(), "pointer", 1));
  EXPECT_EQ(sent(s->peer(), "pointer"),
            (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":0}})"}));
  EXPECT_TRUE(s->input->flinging);
  // One fling step for every 30 ms: 4.85, 4.70 and 4.56, each cut to 4. Together with the pan of 5
  // that makes four messages.
  for (int i = 0; i < 3; ++i) window.clock->advance(30ms);
  ASSERT_TRUE(waitForInputs(s->peer(), "mouse", 4));
  const auto steps = sent(s->peer());
  EXPECT_EQ(steps[0], R"({"type":"trackpad","x":"0","y":"5"})");
  EXPECT_EQ(steps[1], R"({"type":"trackpad","x":"0","y":"4"})") << "5 x 0.97, 30 ms after the end";
  EXPECT_EQ(steps[3], R"({"type":"trackpad","x":"0","y":"4"})");

  // A new gesture stops it at its next step.
  wheel(s->view, p, {}, {}, Qt::ScrollBegin);
  // The step that is due now finds the fling stopped, sends nothing and sets no further timer.
  window.clock->advance(30ms);
  EXPECT_FALSE(s->input->flingTimer && s->input->flingTimer->active()) << "no next step";
  EXPECT_FALSE(s->input->flinging);
  window.clock->advance(300ms);
  runner_test::drain();
  EXPECT_EQ(sent(s->peer()).size(), 4u);

  // Left alone, a fling decays to nothing: 5 x 0.97^n stays at least 1 for 52 steps.
  wheel(s->view, p, {}, {}, Qt::ScrollEnd);
  s->input->onPointerPanZoomStart({p});
  s->input->onPointerPanZoomUpdate({p, {0, 5}, 1.0});
  s->input->onPointerPanZoomEnd({p});
  // More than the 52 steps expected, so a fling that failed to stop would show up as extra
  // messages.
  for (int i = 0; i < 60; ++i) window.clock->advance(30ms);
  // 4 from before, 1 for the pan and 52 for the fling: 5 x 0.97^52 is about 1.03, and the next
  // step would be just under 1.
  ASSERT_TRUE(waitForInputs(s->peer(), "mouse", 4 + 1 + 52));
  runner_test::drain();
  EXPECT_EQ(sent(s->peer()).size(), 4u + 1 + 52);
  EXPECT_FALSE(s->input->flinging);
}

TEST_F(Pointer, APinchSendsItsScaleInThousandthsAndAPanOnlyWhenTheScaleStaysPut) {
  auto s = open(kMac);
  const QPointF p = at(100, 100);
  // Stands for a two-finger gesture at p. value is the change of scale since the last event, as Qt
  // reports a zoom.
  auto gesture = [&](Qt::NativeGestureType type, double value) {
    QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, p, p, s->view->mapToGlobal(p),
                          value, {});
    QApplication::sendEvent(s->view, &e);
  };
  gesture(Qt::BeginNativeGesture, 0);
  // 0.1 in thousandths is the 100 expected below; the 0.0004 after it is under one thousandth. The
  // 0 comes from the end of the gesture.
  gesture(Qt::ZoomNativeGesture, 0.1);
  gesture(Qt::ZoomNativeGesture, 0.0004);
  gesture(Qt::EndNativeGesture, 0);
  ASSERT_TRUE(waitForInputs(s->peer(), "pointer", 2));
  runner_test::drain();
  EXPECT_EQ(sent(s->peer(), "pointer"),
            (std::vector<std::string>{R"({"k":"touch","v":{"t":"scale","v":100}})",
                                      R"({"k":"touch","v":{"t":"scale","v":0}})"}))
      << "a change under a thousandth sends no scale";
}

TEST_F(Pointer, AnAndroidPeerGetsTouchPanRecordsWithNumbers) {
  auto s = open(kAndroid);
  // Must appear in all three records, as the text "true", while the coordinates are plain numbers.
  s->input->shift = true;
  s->input->onPointerPanZoomStart({at(100, 150)});
  // Fractions are cut toward zero: 3.6 becomes 3 and -3.0 stays -3. The start and the end carry a
  // remote position, this one a distance.
  s->input->onPointerPanZoomUpdate({at(100, 150), {3.6, -3.0}, 1.0});
  s->input->onPointerPanZoomEnd({at(120, 150)});
  ASSERT_TRUE(waitForInputs(s->peer(), "pointer", 3));
  EXPECT_EQ(sent(s->peer(), "pointer"),
            (std::vector<std::string>{
                R"({"k":"touch","v":{"t":"pan_start","v":{"x":100,"y":150}},"shift":"true"})",
                R"({"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":-3}},"shift":"true"})",
                R"({"k":"touch","v":{"t":"pan_end","v":{"x":120,"y":150}},"shift":"true"})",
            }));
  EXPECT_TRUE(sent(s->peer()).empty()) << "no trackpad messages for Android";
}

// A drag that leaves this window over another remote window is mapped with that
// window's canvas and display, and does not pan this one.
TEST_F(Pointer, ADragIntoAnotherRemoteWindowIsMappedThere) {
  auto s = open(kMac);
  // The second window shows its display at half size, and that display begins at x = 1000 on the
  // remote desktop, so a mapping with this window's own 1.6 would give clearly different numbers.
  RemoteWindowCoords other;
  other.windowRect = QRectF(800, 0, 400, 300);  // right of this window
  other.canvas.scale = 0.5;
  other.canvas.size = QSizeF(400, 300);
  other.remoteRect = QRectF(1000, 0, 800, 600);
  // Takes the place of the lookup of other remote windows: it adds one window, 800 pixels to the
  // right, and returns this window's own rectangle.
  s->input->fillRemoteWindowCoords =
      [&](std::vector<RemoteWindowCoords>& list) -> QCoro::Task<std::optional<QRectF>> {
    RemoteWindowCoords r = other;
    r.relativeOffset = QPointF(800, 0);
    list.push_back(r);
    co_return QRectF(0, 0, 800, 480);
  };
  QTest::mouseMove(s->view, at(10, 10));
  QTest::mousePress(s->view, Qt::LeftButton, {}, at(10, 10));
  QTest::mouseMove(s->view, at(20, 10));
  // The first drag move starts the lookup, which answers asynchronously. The move to the other
  // window can be mapped only once the rectangles are there.
  ASSERT_TRUE(runner_test::spinUntil([&] { return s->input->windowRect.has_value(); }));
  const double canvasX = s->picture->canvas().x;
  QTest::mouseMove(s->view, QPoint(900, 50));
  QTest::mouseRelease(s->view, Qt::LeftButton, {}, QPoint(900, 50));
  // Move, down, drag inside, drag in the other window and up; the fourth one is examined.
  ASSERT_TRUE(waitForInputs(s->peer(), "mouse", 5));
  const auto messages = sent(s->peer());
  EXPECT_EQ(messages[3], R"({"buttons":"left","type":"","x":"1200","y":"100"})")
      << "(900 - 800) / 0.5 + 1000, 50 / 0.5";
  EXPECT_EQ(s->picture->canvas().x, canvasX);
}

TEST_F(Pointer, InViewOnlyModeTheViewsBelowChooseTheCursor) {
  auto s = open(kMac);
  auto* plain = new QWidget;
  // Declared after s, so it goes first and its reference to the input model stays valid to the
  // end.
  app::common::RawPointerMouseRegion region(*s->input, plain, {}, QCursor(Qt::CrossCursor));
  EXPECT_EQ(plain->cursor().shape(), Qt::CrossCursor);
  s->ffi().ffiModel->setViewOnly(s->session.peerId, true);
  // Without its own cursor a Qt widget shows that of its parent. The region follows the change at
  // once: no event loop turns between the calls and the checks.
  EXPECT_FALSE(plain->testAttribute(Qt::WA_SetCursor));
  s->ffi().ffiModel->setViewOnly(s->session.peerId, false);
  EXPECT_EQ(plain->cursor().shape(), Qt::CrossCursor);
}

}  // namespace
}  // namespace input_test
