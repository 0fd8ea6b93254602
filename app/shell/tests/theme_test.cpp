// The light and dark looks in real windows of the runner: the main window
// stores and spreads a change, the others follow the core's "theme" event.
#include "kit/theme.h"

#include <gtest/gtest.h>

#include <window_port/channels.h>
#include <QMainWindow>
#include <QTemporaryDir>
#include <cstdlib>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "shell/main.h"
#include "support/qt_app.h"
#include "testing/core.h"
#include "window_host.h"

namespace {

using app::common::ThemeMode;
using runner_test::spinUntil;

// Each test gets a fresh window host whose factory builds a WindowContext per window and runs
// appMain on it, so a theme change goes through the app's own start-up and event code. Tests fetch
// a window through settled() before they use its context.
class Theme : public ::testing::Test {
 protected:
  Theme() {
    runner_test::ensureApp();
    // The stored preference lives in a home of the test's own.
    EXPECT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    // The tests expect exact call counts, so no calls from an earlier test may be left in the
    // core's log.
    standin_reset();
    // The context goes back to the host as a shared_ptr<void>, so its lifetime follows the host's
    // hold on it. The contexts map has a raw pointer and keeps nothing alive.
    host = std::make_unique<runner::WindowHost>([this](runner::WindowPort& port, const QStringList& args) {
      auto ctx = std::make_shared<app::WindowContext>(port.windowId(),
                                                      app::generated_bridge::processSymbolLookup(), &port);
      // Entered before appMain runs, so the map already knows the window while its start-up code
      // is at work.
      contexts[port.windowId()] = ctx.get();
      app::appMain(*ctx, args);
      return std::shared_ptr<void>(ctx);
    });
    // The runner's host channel, as far as the look goes.
    host->serveChannel(
        runner::kHostChannel,
        [this](const QString& method, const QVariant& arg, int caller) -> QCoro::Task<runner::Reply> {
          // Other methods get the same empty reply but leave no trace, so nativeLooks holds look
          // requests and nothing else.
          if (method == QLatin1String("setWindowTheme"))
            nativeLooks.push_back({caller, arg.toMap().value("themeName").toString()});
          co_return QVariant();
        });
  }
  ~Theme() override {
    // The host goes first because its callbacks write to contexts and nativeLooks. Members are
    // destroyed in reverse order, so without this line nativeLooks would be gone before the host.
    host.reset();
    standin_reset();
  }

  // Waits for the window to appear, then lets the core's pending events and the queued work run. A
  // timeout does not stop the test here, and at() then throws if the id never came up.
  app::WindowContext& settled(int id) {
    EXPECT_TRUE(spinUntil([&] { return contexts.count(id) > 0 && host->frame(id)->isVisible(); }));
    standin_flush();
    runner_test::drain();
    return *contexts.at(id);
  }
  // Reads the colour the widgets really get from the palette, not the theme object's own flag.
  QColor background(int id) { return host->port(id)->content()->palette().color(QPalette::Window); }
  int calls(const std::string& op, const std::string& arg = {}) {
    int n = 0;
    for (const auto& call : app_test::callLog()) {
      if (call["op"] != op) continue;
      // The quotes make the search match a whole JSON string: "system" is found as a value of its
      // own but not inside a longer word. An empty arg counts each call of the op.
      n += arg.empty() || call["args"].dump().find('"' + arg + '"') != std::string::npos;
    }
    return n;
  }

  QTemporaryDir home;
  std::map<int, app::WindowContext*> contexts;
  std::unique_ptr<runner::WindowHost> host;
  // The asking window's id and the look it named, in order of arrival.
  std::vector<std::pair<int, QString>> nativeLooks;
};

TEST(ThemeTokens, PreferenceTextsAndTokens) {
  // The match is exact and case-sensitive, so "Dark" falls back to system just as an empty or
  // unknown text does.
  for (const char* text : {"system", "", "auto", "Dark"})
    EXPECT_EQ(app::common::themeModeFromText(text), ThemeMode::system) << text;
  EXPECT_EQ(app::common::themeModeFromText("light"), ThemeMode::light);
  EXPECT_EQ(app::common::themeModeFromText("dark"), ThemeMode::dark);

  const auto& light = app::common::lightTokens();
  const auto& dark = app::common::darkTokens();
  EXPECT_EQ(light.scaffoldBackground.rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(dark.scaffoldBackground.rgba(), 0xFF18191Eu);
  // rgba() is laid out as AARRGGBB, so this is black with alpha 0x99, or 153 of 255, which is 60
  // percent.
  EXPECT_EQ(light.color.toastBg.rgba(), 0x99000000u);
  EXPECT_EQ(dark.tabbar.hoverColor.rgba(), 0x42000000u);
  // Halfway between the two looks, each colour lies halfway.
  const auto mid = light.color.lerp(dark.color, 0.5);
  EXPECT_EQ(mid.border, QColor(0x91, 0x91, 0x91));
  // At 1.0 the blend has to land exactly on the dark value, with no rounding left over.
  EXPECT_EQ(light.tabbar.lerp(dark.tabbar, 1.0).dividerColor, dark.tabbar.dividerColor);
  EXPECT_TRUE(app::common::styleSheetOf(dark).contains("rgba(0,113,255,255)"));
}

TEST_F(Theme, ChangeInTheMainWindowReachesEveryOpenWindow) {
  host->openMainWindow({});
  app::WindowContext& main = settled(0);
  const int remote = host->createWindow(R"({"type":1,"id":"123"})");
  const int files = host->createWindow(R"({"type":2,"id":"456"})");
  app::WindowContext& a = settled(remote);
  app::WindowContext& b = settled(files);
  for (int id : {0, remote, files}) EXPECT_EQ(background(id).rgba(), 0xFFFFFFFFu) << id;

  ASSERT_TRUE(runner_test::finished(main.theme().changeDarkMode(ThemeMode::dark)));
  // The finished call covers the main window. The others learn of the change by event and may lag
  // behind, so they are waited for.
  EXPECT_TRUE(spinUntil([&] { return a.theme().isDark() && b.theme().isDark(); }));
  for (int id : {0, remote, files}) EXPECT_EQ(background(id).rgba(), 0xFF18191Eu) << id;
  EXPECT_EQ(main.bind().mainGetLocalOption("theme"), "dark");
  // Only the main window stores and tells the core.
  EXPECT_EQ(calls("main_set_local_option"), 1);
  EXPECT_EQ(calls("main_change_theme"), 1);
  // Every window asks the runner for its native look once the preference is stored.
  EXPECT_TRUE(spinUntil([&] { return nativeLooks.size() >= 3; }));
  // The list reaches back to the opening of the windows, so this also shows that none of them
  // asked for another look during start-up.
  for (const auto& [caller, name] : nativeLooks) EXPECT_EQ(name, "dark") << caller;

  // Back to light the same way.
  ASSERT_TRUE(runner_test::finished(main.theme().changeDarkMode(ThemeMode::light)));
  EXPECT_TRUE(spinUntil([&] { return !a.theme().isDark() && !b.theme().isDark(); }));
  EXPECT_EQ(background(remote).rgba(), 0xFFFFFFFFu);
}

TEST_F(Theme, SystemIsStoredAsTheDefaultAndSentAsSystem) {
  host->openMainWindow({});
  app::WindowContext& main = settled(0);
  // Replaces the platform query, so the result does not depend on the look of the machine that
  // runs the test.
  main.theme().systemIsDark = [] { return true; };
  ASSERT_TRUE(runner_test::finished(main.theme().changeDarkMode(ThemeMode::system)));
  // Empty text is the stored form of system, and themeModeFromText reads it back as such. The core
  // is told the word itself.
  EXPECT_EQ(main.bind().mainGetLocalOption("theme"), "");
  EXPECT_EQ(calls("main_change_theme", "system"), 1);
  EXPECT_TRUE(main.theme().isDark()) << "system follows the platform";

  // Following the platform only while the preference is system.
  main.theme().onSystemAppearanceChanged(false);
  EXPECT_FALSE(main.theme().isDark());
  ASSERT_TRUE(runner_test::finished(main.theme().changeDarkMode(ThemeMode::dark)));
  // The same report under a stored dark preference must change nothing.
  main.theme().onSystemAppearanceChanged(false);
  EXPECT_TRUE(main.theme().isDark());
}

TEST_F(Theme, AThemeEventWithoutItsFieldIsIgnored) {
  host->openMainWindow({});
  settled(0);
  const int remote = host->createWindow(R"({"type":1,"id":"123"})");
  app::WindowContext& a = settled(remote);
  auto handled = runner_test::await(a.platformFFI().tryHandle(QJsonObject{{"name", "theme"}}));
  // This says that the call came back with an answer, not what the answer was.
  ASSERT_TRUE(handled.has_value());
  EXPECT_FALSE(a.theme().isDark());
  // The same event with its field does switch the look, so the missing field was what held the
  // first one back.
  handled = runner_test::await(a.platformFFI().tryHandle(QJsonObject{{"name", "theme"}, {"dark", "dark"}}));
  EXPECT_TRUE(a.theme().isDark());
  // The log is shared by both windows, so zero also means that the main window stored nothing
  // while starting.
  EXPECT_EQ(calls("main_set_local_option"), 0) << "a window other than the main one stores nothing";
}

}  // namespace
