// A session window's edge scroll moves the local pointer through the main
// window and the runner, in real windows of the runner.
#include <gtest/gtest.h>

#include <QCursor>
#include <QTemporaryDir>
#include <cstdlib>

#include "common/connect.h"
#include "core.h"
#include "credential_store.h"
#include "desktop/widgets/tab_controller.h"
#include "main.h"
#include "models/session_picture.h"
#include "runner.h"
#include "support/qt_app.h"
#include "utils/multi_window_manager.h"
#include "window_context.h"

namespace {

using runner_test::spinUntil;

// Runs the whole path from a session window through the main window to the real cursor. The
// contexts map records each window's context by window id, which is how the test sees that windows
// have opened.
TEST(PointerBump, ASessionWindowMovesThePointerThroughTheMainWindow) {
  runner_test::ensureApp();
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  standin_reset();
  std::map<int, app::WindowContext*> contexts;
  // The runner of the base app serves its host channel to every window.
  auto runner = std::make_unique<runner::Runner>(runner::Runner::Options{
      runner::RunnerSettings{runner::App::Base},
      [&](runner::WindowPort& port, const QStringList& args) {
        // The runner gets the owning shared_ptr as a void pointer; the map holds bare pointers
        // that are valid only while the runner keeps those windows.
        auto ctx = std::make_shared<app::WindowContext>(port.windowId(),
                                                        app::generated_bridge::processSymbolLookup(), &port);
        contexts[port.windowId()] = ctx.get();
        app::appMain(*ctx, args);
        return std::shared_ptr<void>(ctx);
      },
      std::make_unique<runner::FakeCredentialStore>(), [] {}, QStringLiteral("1.5.1")});
  runner->host().openMainWindow({});
  // Window 0 must count itself active before the connect below is sent through it.
  ASSERT_TRUE(
      spinUntil([&] { return contexts.count(0) && contexts[0]->winManager().activeWindows.count(0); }));
  ASSERT_TRUE(runner_test::await(app::common::connect(*contexts[0], {.id = "123456789"})));
  // Connecting opens a second window. Its tab controller appears later than its context, so both
  // are awaited.
  ASSERT_TRUE(spinUntil([&] {
    return contexts.size() == 2 &&
           contexts.rbegin()->second->container().find<app::desktop::DesktopTabController>() != nullptr;
  }));
  // The map is ordered by id and the main window is 0, so the last entry is the session window.
  app::WindowContext& session = *contexts.rbegin()->second;

  QCursor::setPos(300, 300);
  const auto moved = runner_test::await(app::models::bumpMouseThroughMainWindow(session, 4, -7));
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(*moved);
  // 300 + 4 = 304 across and 300 - 7 = 293 down.
  EXPECT_EQ(QCursor::pos(), QPoint(304, 293));
  runner.reset();
  runner_test::drain();
  standin_reset();
}

}  // namespace
