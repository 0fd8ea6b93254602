// A camera page against a simulated computer's camera: its test card, no input
// reaching the computer, a hand-over that leaves the session open, the
// toolbar's callback and the dialogs when the image is ready.
#include <gtest/gtest.h>

#include <standin_core/test_control.h>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>

#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/session_menus.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/tests/input/input_support.h"
#include "features/remote_desktop/tests/remote_view/remote_support.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/remote_page.h"
#include "features/remote_desktop/view/view_camera_page.h"
#include "kit/widgets/overlay.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "support/qt_app.h"
#include "testing/bridge_support.h"

namespace camera_page_test {

using app::desktop::ViewCameraPage;
using remote_test::json;
using runner_test::spinUntil;

// The fixture, the page and the input log lookups all use this id; the final check for silence
// means something only while all three name the same computer.
constexpr const char* kCamera = "200000101";

// SetUp only prepares the simulated computer. Each test opens the page itself, so a test can drop
// one page and open another on the same camera.
class CameraPage : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    // One camera of 320 by 180 pixels at 20 frames a second. The hover test relies on its 180 rows
    // being taller than a 120-high view.
    const json fixture = {{"computers",
                           {{{"id", kCamera},
                             {"files", dir.path().toStdString()},
                             {"fps", 20},
                             {"cameras", {{{"name", "lobby"}, {"width", 320}, {"height", 180}}}}}}}};
    ASSERT_TRUE(app::testing::useCoreFixture(dir.path().toStdString(), fixture));
  }
  void TearDown() override {
    // The page goes while the window and its context still exist, and work queued by its teardown
    // is drained before the reset.
    page.reset();
    runner_test::drain();
    standin_reset();
  }
  void open() {
    page = std::make_unique<ViewCameraPage>(window.ctx, kCamera,
                                            std::make_unique<app::models::ToolbarState>(window.ctx),
                                            app::desktop::ViewCameraPageOptions{});
    page->resize(640, 360);
    page->show();
  }
  app::models::SessionPicture& picture() const {
    return *dynamic_cast<app::models::SessionPicture*>(&page->session()->picture());
  }
  bool live() const {
    // A ready image is not enough for a test that reads pixels, so at least one frame must have
    // been shown too. The result is returned so that callers can stop with ASSERT_TRUE.
    return spinUntil([&] { return page->imageReady() && picture().image().framesShown() > 0; });
  }
  QUuid sid() const { return page->session()->sessionId; }
  static int callsOf(const std::string& op, const QUuid& session, std::optional<bool> enter = std::nullopt) {
    int n = 0;
    for (const json& c : remote_test::calls(op)) {
      if (c["args"].value("sessionId", "") != session.toString(QUuid::WithoutBraces).toStdString()) continue;
      // The default is the opposite of the value asked for, so a call without "enter" is skipped.
      // For enter = false a missing member reads as true, which differs from false.
      if (enter && c["args"].value("enter", !*enter) != *enter) continue;
      ++n;
    }
    return n;
  }
  void mouseMove(QPointF at) const {
    QWidget* view = page->view();
    // The event goes straight to the view with no hit test, so a position outside it, such as y =
    // -7, still arrives.
    QMouseEvent e(QEvent::MouseMove, at, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(view, &e);
  }

  QTemporaryDir dir;
  session_test::SessionWindow window;
  std::unique_ptr<ViewCameraPage> page;
};

TEST_F(CameraPage, TheTestCardShowsAndNoInputReachesTheComputer) {
  open();
  ASSERT_TRUE(live());
  const QImage shown = page->view()->grab().toImage();
  // Both points are fractions of the grabbed image, so they hold at any pixel ratio. In an image
  // 640 wide they are columns 32 and 608, close to the two edges.
  const QColor left = shown.pixelColor(shown.width() / 20, shown.height() / 5);
  const QColor right = shown.pixelColor(shown.width() * 19 / 20, shown.height() / 5);
  EXPECT_GT(left.red() + left.green() + left.blue(), 600) << "the white bar";
  EXPECT_TRUE(right.blue() > 200 && right.red() < 60) << "the blue bar";

  QWidget* view = page->view();
  QTest::keyClick(view, Qt::Key_A);
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(view, QPoint(60, 70));
  mouseMove(QPointF(80, 90));
  // One wheel notch towards the user: an angle of -120 and no pixel delta, as a plain mouse
  // reports it.
  QWheelEvent wheel(QPointF(60, 60), view->mapToGlobal(QPointF(60, 60)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &wheel);
  QNativeGestureEvent zoom(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                           QPointF(60, 60), QPointF(60, 60), view->mapToGlobal(QPointF(60, 60)), 0.5,
                           QPointF());
  QApplication::sendEvent(view, &zoom);
  static QPointingDevice* screen = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
  // Two fingers start 100 pixels apart and end 200 apart, a pinch outwards. Each sequence is sent
  // when its temporary dies at the end of the statement, so press, move and release arrive
  // separately.
  QTest::touchEvent(page->window(), screen).press(0, QPoint(100, 100), view).press(1, QPoint(200, 100), view);
  QTest::touchEvent(page->window(), screen).move(0, QPoint(60, 100), view).move(1, QPoint(260, 100), view);
  QTest::touchEvent(page->window(), screen)
      .release(0, QPoint(60, 100), view)
      .release(1, QPoint(260, 100), view);
  // The loop below expects empty logs, so pending work has to run first; otherwise input still on
  // its way would go unnoticed.
  standin_flush();
  runner_test::drain();
  for (const char* kind : {"mouse", "pointer", "key", "raw_key", "input_key", "string"})
    EXPECT_TRUE(input_test::inputLog(kCamera, kind).empty()) << kind;
}

TEST_F(CameraPage, AHoverAboveTheImageCountsAsItsTopEdge) {
  open();
  ASSERT_TRUE(live());
  // At scale 1 the 180 rows of the camera exceed a 120-high view: the canvas follows the pointer.
  page->resize(200, 120);
  app::models::CanvasModel& canvas = picture().canvas();
  ASSERT_TRUE(spinUntil([&] { return canvas.size == QSizeF(200, 120); }));
  runner_test::drain();
  // The scale is set once the resize has settled. At scale 1 the image is 60 rows taller than the
  // view, which gives the canvas room to move.
  canvas.scale = 1;
  mouseMove(QPointF(50, 110));
  const double low = canvas.y;
  mouseMove(QPointF(50, 0));
  const double top = canvas.y;
  EXPECT_NE(low, top) << "the canvas follows the pointer";
  // Going back down first moves the canvas away from the top, so the last check cannot pass merely
  // because the move to -7 was ignored.
  mouseMove(QPointF(50, 110));
  mouseMove(QPointF(50, -7));
  EXPECT_EQ(canvas.y, top);
}

TEST_F(CameraPage, AHandedOverTabLeavesItsSessionOpenAndTheInputModelUntold) {
  open();
  ASSERT_TRUE(live());
  // The id is copied now because sid() reads it through the page, which is about to go.
  const QUuid handed = sid();
  const int leavesBefore = callsOf("session_enter_or_leave", handed, false);
  // A false entry under the page's id marks the session as handed over; the page uses the entry up
  // when it goes.
  app::desktop::CloseSessionOnDispose::of(window.ctx).map[kCamera] = false;
  page.reset();
  standin_flush();
  runner_test::drain();
  EXPECT_EQ(callsOf("session_close", handed), 0);
  EXPECT_EQ(callsOf("session_enter_or_leave", handed, false), leavesBefore);
  EXPECT_FALSE(app::desktop::CloseSessionOnDispose::of(window.ctx).map.contains(kCamera)) << "taken out";

  // A tab of its own closes its session.
  open();
  ASSERT_TRUE(live());
  const QUuid own = sid();
  page.reset();
  EXPECT_TRUE(spinUntil([&] { return callsOf("session_close", own) == 1; }));
}

TEST_F(CameraPage, AToolbarThatGoesForgetsOnlyItsOwnCallback) {
  open();
  std::vector<std::pair<int, bool>> heard;
  app::desktop::ToolbarImageCallback& slot = page->toolbarCallback();
  slot.set(1, [&](bool inside) { heard.push_back({1, inside}); });
  slot.set(2, [&](bool inside) { heard.push_back({2, inside}); });
  // The slot holds one callback, and 2 has already replaced 1. Clearing by the old owner's id must
  // leave the newer callback in place.
  slot.clear(1);
  page->enterView();
  page->leaveView();
  EXPECT_EQ(heard, (std::vector<std::pair<int, bool>>{{2, true}, {2, false}}));
  slot.set(3, [](bool) { throw std::runtime_error("toolbar gone wrong"); });
  page->enterView();
  EXPECT_TRUE(page->cursorOverImage) << "a failing callback stops nothing";
  slot.clear(3);
  EXPECT_FALSE(slot.has());
}

TEST_F(CameraPage, DialogsGoWhenTheImageIsReadyUnlessPrivacyModeWasJustToggled) {
  open();
  ASSERT_TRUE(live());
  app::common::OverlayDialogManager& dialogs = *page->sessionDialogs();
  app::models::FfiModel& model = *page->session()->ffiModel;
  const auto reconnect = [&] {
    const QString tag = dialogs.showLoading("Busy", {});
    // The page already has its first image, so the flag must rise before it can fall again; the
    // fall is what makes the page look at its dialogs.
    model.setWaitingForFirstImage(true);
    model.setWaitingForFirstImage(false);
    return dialogs.existing(tag);
  };
  app::models::togglePrivacyModeTime(window.ctx) = window.clock->now();
  EXPECT_TRUE(reconnect()) << "within 3 s of the toggle";
  // The test's clock is moved by hand, 1 ms past the 3 s limit, so no real time has to pass.
  window.clock->advance(std::chrono::milliseconds(3001));
  EXPECT_FALSE(reconnect());
}

}  // namespace camera_page_test
