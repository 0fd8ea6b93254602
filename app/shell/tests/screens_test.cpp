// Where a session window goes when it is given a local screen, and the list
// of screens: in real runner windows against the stand-in core.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

#include "core/window_context.h"
#include "session/connect.h"
#include "session/window_positions.h"
#include "support/qt_app.h"
#include "testing/core.h"
#include "testing/runner_windows.h"
#include "window_host.h"

namespace {

using app::WindowType;
using runner_test::spinUntil;

class Screens : public app_test::RunnerWindows {};

TEST_F(Screens, AWindowGivenAScreenMovesThereAndFillsIt) {
  app::WindowContext& main = mainWindow();
  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "123456789", .isViewCamera = true})));
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1; }));
  const int id = subWindows().first();
  app::WindowContext& camera = window(id);
  host->frame(id)->setGeometry(5, 5, 300, 200);
  // A window that already held a tab stays where it is.
  ASSERT_TRUE(runner_test::finished(
      app::common::setNewConnectWindowFrame(camera, id, "123456789", 1, WindowType::ViewCamera)));
  EXPECT_EQ(host->frame(id)->geometry(), QRect(5, 5, 300, 200));
  ASSERT_TRUE(runner_test::finished(app::common::setNewConnectWindowFrame(
      camera, id, "123456789", 1, WindowType::ViewCamera, 0, QRectF(100, 50, 700, 500))));
  // The window is set inside the given rectangle, 30 in from its left and top and 100 smaller both
  // ways: (100, 50, 700, 500) gives (130, 80, 600, 400). This has to be read before the waits
  // below, because full screen replaces the geometry.
  EXPECT_EQ(host->frame(id)->geometry(), QRect(130, 80, 600, 400));
  ASSERT_TRUE(spinUntil([&] { return camera.stateGlobal().fullscreen.value(); }));
  ASSERT_TRUE(spinUntil([&] { return host->frame(id)->isFullScreen(); }));
  const QRect filled = host->frame(id)->geometry();
  // Already full screen on that screen: nothing moves.
  ASSERT_TRUE(runner_test::finished(
      app::common::tryMoveToScreenAndSetFullscreen(camera, QRectF(filled.topLeft(), QSizeF(700, 500)))));
  // The rectangle passed in had the same corner but a size of 700 by 500, so an unchanged geometry
  // shows that its size was not applied.
  EXPECT_EQ(host->frame(id)->geometry(), filled);
  EXPECT_TRUE(host->frame(id)->isFullScreen());
}

TEST_F(Screens, TheScreenListComesFromTheCoreOrOnWaylandFromTheMainWindow) {
  app::WindowContext& main = mainWindow();
  const struct {
    const char* what;
    const char* displays;
    QList<QRectF> expected;
  } cases[] = {
      {"none", "", {}},
      {"two displays",
       R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":-200,"w":1280,"h":1024}])",
       {QRectF(0, 0, 1920, 1080), QRectF(1920, -200, 1280, 1024)}},
      {"cut short", R"([{"x":0,"y":0,"w":800,"h":600},{"x":"bad"}])", {QRectF(0, 0, 800, 600)}},
      {"not JSON", "[{", {}},
  };
  // A bad entry does not empty the list: with {"x":"bad"} in second place the first rectangle is
  // still returned. Text that is not JSON gives an empty list, not a failed call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app_test::configureCore({{"main_get_displays", {{"value", c.displays}}}});
    EXPECT_EQ(runner_test::await(app::common::getScreenRectList(main)), c.expected);
  }
  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "123456789", .isFileTransfer = true})));
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1; }));
  app::WindowContext& files = window(subWindows().first());
  app_test::configureCore({{"main_current_is_wayland", {{"value", true}}}});
  QList<QRectF> screens;
  for (QScreen* screen : QGuiApplication::screens()) screens << QRectF(screen->geometry());
  // Without this, two empty lists would compare equal and the checks below would prove nothing.
  ASSERT_FALSE(screens.isEmpty());
  EXPECT_EQ(runner_test::await(app::common::getScreenRectList(main)), screens);
  EXPECT_EQ(runner_test::await(app::common::getScreenRectList(files)), screens) << "asked of the main window";
}

}  // namespace
