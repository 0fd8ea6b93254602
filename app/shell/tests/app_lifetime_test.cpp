// The app's life in a real runner with its channels: closing the last window
// shown ends it through "terminate", the main window of the Host app shows only
// when its settings are asked for, and closing it keeps the Host running.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <cstdlib>

#include "runner.h"
#include "session/connect.h"
#include "testing/host_machine_fixture.h"
#include "testing/runner_windows.h"

namespace {

using runner_test::spinUntil;

class AppLifetime : public app_test::RunnerWindows {
 protected:
  ~AppLifetime() override {
    runner.reset();
    runner_test::drain();
    ::unsetenv("GLIMMERSTEAD_APP_NAME");
  }

  runner::WindowHost& start(runner::RunnerSettings settings) {
    host.reset();
    // The core tells the apps apart by this name, as the runner tells it.
    ::setenv("GLIMMERSTEAD_APP_NAME", settings.appName().toUtf8().constData(), 1);
    runner = std::make_unique<runner::Runner>(runner::Runner::Options{
        settings, engine(), nullptr, [this] { ++terminated; }, "1.5.1", {}, machine.machine()});
    runner->host().openMainWindow({});
    EXPECT_TRUE(
        spinUntil([&] { return contexts.count(0) && !runner->host().frame(0)->windowTitle().isEmpty(); }));
    return runner->host();
  }
  // Whatever the app runs after `done`.
  void settleAfter(const std::function<bool()>& done) {
    EXPECT_TRUE(spinUntil(done));
    runner_test::drain();
  }

  runner::testing::HostMachineFixture machine;
  std::unique_ptr<runner::Runner> runner;
  int terminated = 0;
};

TEST_F(AppLifetime, ClosingTheLastWindowShownEndsTheApp) {
  for (const bool another : {false, true}) {
    SCOPED_TRACE(another ? "a file transfer window shown" : "the main window alone");
    terminated = 0;
    runner::WindowHost& windows = start({runner::App::Viewer});
    app::WindowContext& main = *contexts.at(0);
    ASSERT_TRUE(spinUntil([&] { return main.winManager().activeWindows.count(0) > 0; }));
    int files = -1;
    if (another) {
      ASSERT_TRUE(
          runner_test::await(app::common::connect(main, {.id = "123456789", .isFileTransfer = true})));
      ASSERT_TRUE(spinUntil([&] {
        for (int id : windows.windowIds())
          if (id != 0 && windows.frame(id)->isVisible()) files = id;
        return files > 0;
      }));
      // Its page is up: a close now asks it.
      ASSERT_TRUE(spinUntil([&] { return tabs(files) && tabs(files)->length() == 1; }));
    }
    windows.frame(0)->close();
    if (!another) {
      settleAfter([&] { return terminated > 0; });
      EXPECT_EQ(terminated, 1);
      EXPECT_TRUE(windows.windowIds().isEmpty()) << "every window closes before the end";
      continue;
    }
    settleAfter([&] { return !windows.frame(0)->isVisible(); });
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(windows.windowIds().contains(0)) << "the main window only hides";
    // The session window was the last one shown.
    windows.frame(files)->close();
    settleAfter([&] { return terminated > 0; });
    EXPECT_EQ(terminated, 1);
  }
}

TEST_F(AppLifetime, TheHostAppShowsItsWindowWhenItsSettingsAreAskedFor) {
  enum class Asked { never, atStart, later };
  for (Asked asked : {Asked::never, Asked::atStart, Asked::later}) {
    SCOPED_TRACE(int(asked));
    runner::RunnerSettings settings{runner::App::Host};
    settings.openHostSettings = asked == Asked::atStart;
    runner::WindowHost& windows = start(settings);
    settleAfter([&] { return runner->desktopReady(); });
    EXPECT_EQ(windows.frame(0)->isVisible(), asked == Asked::atStart);
    if (asked == Asked::later) {
      runner->openHostSettings();
      EXPECT_TRUE(windows.frame(0)->isVisible()) << "at once, the desktop being ready";
    }
    if (asked == Asked::never) continue;
    // Closing it keeps the Host running, its window hidden for the next time.
    windows.frame(0)->close();
    settleAfter([&] { return !windows.frame(0)->isVisible(); });
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(windows.windowIds().contains(0));
    runner->openHostSettings();
    EXPECT_TRUE(windows.frame(0)->isVisible());
  }
}

}  // namespace
