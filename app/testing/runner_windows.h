// Windows of the UI program in a real runner window host, each with its own
// context bound to the stand-in core, in a home of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "core/bridge/velmoran_impl.h"
#include "core/clock.h"
#include "core/window_context.h"
#include "kit/tab_controller.h"
#include "session/multi_window_manager.h"
#include "shell/main.h"
#include "support/qt_app.h"
#include "testing/core.h"
#include "testing/event_loop.h"
#include "testing/fake_clock.h"
#include "window_host.h"

namespace app_test {

using app::testing::LogCapture;

class RunnerWindows : public ::testing::Test {
 protected:
  RunnerWindows() {
    runner_test::ensureApp();
    EXPECT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    makeHost();
  }
  // A host of its own for the windows opened from now on.
  void makeHost() { host = std::make_unique<runner::WindowHost>(engine()); }
  // Starts the UI program in each window, as the runner does.
  runner::WindowHost::Engine engine() {
    return [this](runner::WindowPort& port, const QStringList& args) {
      auto ctx = std::make_shared<app::WindowContext>(port.windowId(),
                                                      app::generated_bridge::processSymbolLookup(), &port);
      contexts[port.windowId()] = ctx.get();
      if (clock) ctx->setClock(clock);
      if (prepare) prepare(*ctx);
      app::appMain(*ctx, args);
      return std::shared_ptr<void>(ctx);
    };
  }
  ~RunnerWindows() override {
    host.reset();
    runner_test::drain();
    standin_reset();
  }

  app::WindowContext& mainWindow(const QStringList& args = {}) {
    host->openMainWindow(args);
    EXPECT_TRUE(runner_test::spinUntil(
        [&] { return contexts.count(0) && contexts[0]->winManager().activeWindows.count(0); }));
    return *contexts.at(0);
  }
  // The sub-window's state once its screen answers calls.
  app::WindowContext& window(int id) {
    EXPECT_TRUE(runner_test::spinUntil([&] { return contexts.count(id) && tabs(id); }));
    return *contexts.at(id);
  }
  app::desktop::DesktopTabController* tabs(int id) {
    return contexts.count(id) ? contexts[id]->container().find<app::desktop::DesktopTabController>()
                              : nullptr;
  }
  QStringList keysOf(int id) { return tabs(id) ? tabs(id)->keys() : QStringList(); }
  QList<int> subWindows() {
    QList<int> ids = host->windowIds();
    ids.removeAll(0);
    return ids;
  }
  bool settle(const std::function<bool()>& done) {
    const bool ok = runner_test::spinUntil(done);
    standin_flush();
    runner_test::drain();
    return ok;
  }

  QTemporaryDir home;
  // Given to every window opened after it is set; none: the real time.
  std::shared_ptr<app::models::FakeClock> clock;
  // Runs in every window opened after it is set, before the window starts.
  std::function<void(app::WindowContext&)> prepare;
  std::map<int, app::WindowContext*> contexts;
  std::unique_ptr<runner::WindowHost> host;
};

}  // namespace app_test
