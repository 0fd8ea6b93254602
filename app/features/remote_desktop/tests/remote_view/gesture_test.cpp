// Touch gestures over the remote image, as streams of the toolkit's touch
// events, and the input they cause at the simulated computer. The arena's
// timers run on the window's fake clock.
#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QTest>
#include <chrono>
#include <numeric>

#include "features/remote_desktop/tests/input/input_support.h"
#include "features/remote_desktop/tests/remote_view/remote_support.h"
#include "features/remote_desktop/view/gesture_recognizers.h"
#include "features/remote_desktop/view/gesture_region.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "support/qt_app.h"

namespace remote_test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const std::string kDownLeft = R"({"type":"down","buttons":"left"})";
const std::string kUpLeft = R"({"type":"up","buttons":"left"})";
const std::string kDownRight = R"({"type":"down","buttons":"right"})";
const std::string kUpRight = R"({"type":"up","buttons":"right"})";
// The message for a plain pointer move, with the coordinates as strings and no type or buttons.
// Comparisons are on whole strings, so the order of the keys matters.
std::string moveTo(int x, int y) {
  return R"({"x":")" + std::to_string(x) + R"(","y":")" + std::to_string(y) + R"("})";
}

// One touch event: each finger pressed, moved or lifted at a remote point.
struct Finger {
  enum { press, move, release } what;
  // Ties the events of one finger together from its press to its release.
  int id;
  // In the remote picture's coordinates; play turns it into a point of the view.
  QPointF remote;
};
// All fingers of a step travel in a single touch event, which is how two fingers can land or lift
// at the same moment.
struct Step {
  std::vector<Finger> fingers;
  // Time passing after the event.
  std::chrono::milliseconds then = 20ms;
};

QPointingDevice* touchScreen() {
  // Created on first use, when the application already exists, and then shared by all tests.
  static QPointingDevice* device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
  return device;
}

class Gestures : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    useRemoteFixture(dir);
  }
  void TearDown() override { standin_reset(); }

  // Returned by pointer so that a test looping over peers can destroy one view before it resets
  // the core for the next.
  std::unique_ptr<RemoteView> open(const char* peer, bool isCamera = false) {
    auto v = std::make_unique<RemoteView>(window, peer, isCamera);
    v->start();
    return v;
  }
  void play(RemoteView& v, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      // Automatic commit is off, so nothing is sent until the commit below and the fingers of the
      // step stay together in one event.
      auto seq = QTest::touchEvent(v.view, touchScreen(), false);
      for (const Finger& f : step.fingers) {
        const QPoint p = at(f.remote.x(), f.remote.y());
        if (f.what == Finger::press) seq.press(f.id, p, v.view);
        if (f.what == Finger::move) seq.move(f.id, p, v.view);
        if (f.what == Finger::release) seq.release(f.id, p, v.view);
      }
      seq.commit();
      // The order keeps a step exact: first what the event itself causes, then the timers that
      // fall due in the pause, then what those timers cause. Advancing earlier would let a timer
      // fire before the touch was handled.
      settle();
      window.clock->advance(step.then);
      settle();
    }
    // Every recognizer's timer runs out.
    window.clock->advance(1s);
    settle();
  }
  // The core answers what was sent, and the handlers' next steps go out, a few rounds deep.
  static void settle() {
    for (int i = 0; i < 4; ++i) {
      standin_flush();
      runner_test::drain();
    }
  }

  QTemporaryDir dir;
  session_test::SessionWindow window;
};

Finger press(int id, double x, double y) {
  return {Finger::press, id, {x, y}};
}
Finger move(int id, double x, double y) {
  return {Finger::move, id, {x, y}};
}
Finger lift(int id, double x, double y) {
  return {Finger::release, id, {x, y}};
}

TEST_F(Gestures, TapsAndPressesAsClicks) {
  struct Case {
    const char* name;
    const char* peer;
    std::vector<Step> steps;
    // The exact messages expected, in order; an extra or missing one fails the case.
    Strings mouse;
  };
  // The times pick the gesture: 50 ms down is a tap, 600 ms down is a long press, and a second
  // touch 60 ms after the first lift makes a double tap. The double tap sends one move, to the
  // second touch at x = 105, and not one for each tap.
  const Case cases[] = {
      {"tap: a left click where touched",
       kMac,
       {{{press(0, 100, 150)}, 50ms}, {{lift(0, 100, 150)}, 400ms}},
       {moveTo(100, 150), kDownLeft, kUpLeft}},
      {"double tap: a double click",
       kMac,
       {{{press(0, 100, 150)}, 50ms},
        {{lift(0, 100, 150)}, 60ms},
        {{press(1, 105, 150)}, 50ms},
        {{lift(1, 105, 150)}, 400ms}},
       {moveTo(105, 150), kDownLeft, kUpLeft, kDownLeft, kUpLeft}},
      {"long press: a right click, and the left button let go at the lift",
       kMac,
       {{{press(0, 100, 150)}, 600ms}, {{lift(0, 100, 150)}}},
       {moveTo(100, 150), kDownRight, kUpRight, kUpLeft}},
      {"long press on Android: the left button held while the finger stays",
       kAndroid,
       {{{press(0, 100, 150)}, 600ms}, {{lift(0, 100, 150)}}},
       {moveTo(100, 150), kDownLeft, kUpLeft}},
      {"two-finger tap: a right click where the pointer already is",
       kMac,
       {{{press(0, 100, 150), press(1, 200, 150)}, 50ms}, {{lift(0, 100, 150), lift(1, 200, 150)}, 400ms}},
       {kDownRight, kUpRight}},
      {"a tap beside the remote screen sends nothing",
       kMac,
       {{{press(0, -30, 100)}, 50ms}, {{lift(0, -30, 100)}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = open(c.peer);
    play(*v, c.steps);
    // The result is left unchecked, since the comparison below reports a shortfall better. With
    // nothing expected this returns at once, and play has already run the timers by then.
    runner_test::spinUntil([&] { return sent(v->peer()).size() >= c.mouse.size(); }, 2s);
    runner_test::drain();
    EXPECT_EQ(sent(v->peer()), c.mouse);
    // The view goes first, while the core it talks to is still set up; the reset then gives the
    // next case an empty log.
    v.reset();
    standin_reset();
    useRemoteFixture(dir);
  }
}

TEST_F(Gestures, AMouseClickIsThePointerRegionsAlone) {
  auto v = open(kMac);
  QTest::mouseClick(v->view, Qt::LeftButton, {}, at(100, 150));
  // Long enough for the gesture timers used here to run out, so a tap wrongly recognised from the
  // mouse would add its messages to the three expected.
  window.clock->advance(1s);
  ASSERT_TRUE(runner_test::spinUntil([&] { return sent(v->peer()).size() >= 3; }));
  runner_test::drain();
  // The position travels in the first message alone; the button messages carry 0, 0. The keys also
  // differ from those of a touch tap, so the two paths cannot be mistaken for each other.
  EXPECT_EQ(sent(v->peer()), (Strings{R"({"buttons":"","type":"","x":"100","y":"150"})",
                                      R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                                      R"({"buttons":"left","type":"up","x":"0","y":"0"})"}));
}

TEST_F(Gestures, OneFingerDragMovesThePointerWithTheLeftButtonHeld) {
  auto v = open(kMac);
  play(*v, {{{press(0, 100, 100)}},
            {{move(0, 120, 100)}},
            {{move(0, 140, 100)}},
            {{move(0, 160, 100)}},
            {{move(0, 180, 100)}},
            {{lift(0, 180, 100)}}});
  const Strings mouse = sent(v->peer());
  // Guards the searches below; the number of moves between press and release is not fixed.
  ASSERT_GE(mouse.size(), 4u);
  EXPECT_EQ(std::count(mouse.begin(), mouse.end(), kDownLeft), 1);
  EXPECT_EQ(mouse.back(), kUpLeft);
  const auto down = std::find(mouse.begin(), mouse.end(), kDownLeft);
  // The search stops at the button press, so the move to the starting point must come before it.
  // Otherwise the remote drag would begin wherever the pointer had been.
  EXPECT_TRUE(std::find(mouse.begin(), down, moveTo(100, 100)) != down)
      << "a drag right after the touch starts where the finger came down";
  // The lift must clear the flag, or the next touch would find a drag still marked as running.
  EXPECT_FALSE(v->gestures->oneFingerPanStarted);
}

TEST_F(Gestures, APinchSendsScaleStepsThatAddUpAndEndsWithZero) {
  for (bool camera : {false, true}) {
    SCOPED_TRACE(camera ? "camera" : "remote");
    auto v = open(kMac, camera);
    // The distance between the fingers goes 100, 120, 160, 200, so the picture should end at twice
    // its size.
    play(*v, {{{press(0, 150, 150), press(1, 250, 150)}},
              {{move(0, 140, 150), move(1, 260, 150)}},
              {{move(0, 120, 150), move(1, 280, 150)}},
              {{move(0, 100, 150), move(1, 300, 150)}},
              {{lift(0, 100, 150), lift(1, 300, 150)}}});
    std::vector<int> scales;
    for (const auto& m : input_test::inputLog(v->peer(), "pointer")) {
      EXPECT_EQ(m["msg"]["k"], "touch");
      EXPECT_EQ(m["msg"]["v"]["t"], "scale");
      scales.push_back(m["msg"]["v"]["v"].get<int>());
    }
    // A camera session sends neither scale steps nor mouse messages for the same movement.
    if (camera) {
      EXPECT_TRUE(scales.empty());
      EXPECT_TRUE(sent(v->peer()).empty());
    } else {
      ASSERT_GE(scales.size(), 2u);
      // A closing 0 marks the end of the pinch and adds nothing to the sum.
      EXPECT_EQ(scales.back(), 0);
      const int total = std::accumulate(scales.begin(), scales.end(), 0);
      // The steps are thousandths of growth: from 100 to 200 is (200 / 100 - 1) * 1000 = 1000. The
      // sum may fall a little short of that but must not pass it.
      EXPECT_GT(total, 900);
      EXPECT_LE(total, 1000) << "the fingers went from 100 to 200 apart";
      EXPECT_EQ(sent(v->peer()), Strings{kUpLeft});
    }
    v.reset();
    standin_reset();
    useRemoteFixture(dir);
  }
}

TEST_F(Gestures, ThreeFingersDraggedDownTurnTheWheelOneStepPerUpdate) {
  for (const char* peer : {kMac, kAndroid}) {
    SCOPED_TRACE(peer);
    auto v = open(peer);
    // One finger's long slide moves the three fingers' centre 25 pixels down at once.
    play(*v, {{{press(0, 100, 100), press(1, 150, 100), press(2, 200, 100)}},
              {{move(0, 100, 175)}},
              {{lift(0, 100, 175), lift(1, 150, 100), lift(2, 200, 100)}}});
    Strings wheel;
    // Only wheel messages are compared; others sent during the gesture do not matter here.
    for (const std::string& m : sent(v->peer()))
      if (m.find("wheel") != std::string::npos) wheel.push_back(m);
    // One step of 1 although the centre moved 25 pixels: the wheel counts updates, not distance.
    // The Android peer gets no wheel message. Comparing pointers is enough, as peer is a copy of
    // kMac itself.
    const Strings expected =
        peer == kMac ? Strings{R"({"id":")" + std::string(kMac) + R"(","type":"wheel","y":"1"})"} : Strings{};
    EXPECT_EQ(wheel, expected);
    v.reset();
    standin_reset();
    useRemoteFixture(dir);
  }
}

TEST_F(Gestures, ASwitchFromPinchToOneFingerWaitsForAPause) {
  using app::desktop::widgets::GesturePointerEvent;
  using GS = app::desktop::widgets::CustomTouchGestureRecognizer::GestureState;
  using Type = GesturePointerEvent::Type;
  auto v = open(kMac);
  // Events go straight to the recognizers, because the state has to be read between them, and play
  // would end by letting every timer run out.
  auto send = [&](Type type, int pointer, double x, double y) {
    GesturePointerEvent e;
    e.type = type;
    e.pointer = pointer;
    e.position = e.localPosition = QPointF(at(x, y));
    v->gestures->dispatch(e);
    runner_test::drain();
  };
  // A reference to the live recognizer, so each check below reads its current state.
  const auto& touch = v->gestures->customTouch();
  send(Type::down, 1, 150, 150);
  send(Type::down, 2, 250, 150);
  send(Type::move, 1, 120, 150);
  send(Type::move, 2, 280, 150);
  // The fingers went from 100 to 160 apart, which settles the gesture as a pinch before one of
  // them lifts.
  ASSERT_EQ(touch.state(), GS::twoFingerScale);
  // One finger lifted: its partner still feeds the pinch until it pauses.
  send(Type::up, 2, 280, 150);
  window.clock->advance(20ms);
  send(Type::move, 1, 110, 150);
  window.clock->advance(150ms);
  send(Type::move, 1, 100, 150);
  window.clock->advance(150ms);
  // 300 ms have passed since the move to 110, but only 150 since the latest one. Each move starts
  // the wait again, so the pinch still holds.
  EXPECT_EQ(touch.state(), GS::twoFingerScale);
  window.clock->advance(50ms);
  // With 50 ms more the finger has been still for 200 ms, and the pinch gives way to a one-finger
  // pan.
  EXPECT_EQ(touch.state(), GS::oneFingerPan);
  // Lift the last finger so that the pan is finished before the view is destroyed.
  send(Type::up, 1, 100, 150);
}

}  // namespace
}  // namespace remote_test
