// Each window's arguments pick its kind, and every kind but the Manage Users
// window binds the core in the same order before it makes its global container.
#include "shell/main.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QMainWindow>
#include <QTemporaryDir>

#include "core/ui_diagnostics.h"
#include "core/window_context.h"
#include "session/model.h"
#include "support/qt_app.h"
#include "testing/core.h"
#include "window_host.h"

namespace {

using app::DesktopType;
using app::WindowLaunch;
using app::WindowType;
using Kind = WindowLaunch::Kind;
using runner_test::spinUntil;

// Each row pairs raw arguments with the launch they must give. Where flags meet, --cm wins over
// --install and --install wins over --connect. The type has to be a whole JSON number: 2.5 and the
// string "2" both come out as Unknown, while 0 is read as Main, and all of these end as Empty
// windows that still keep their id. An id that is not a number, such as "three", drops the type as
// well, even when the JSON names a good one.
TEST(Launch, ArgumentsPickTheWindowKind) {
  const struct {
    QStringList args;
    Kind kind;
    QString appType;
    std::optional<int> windowId;
    std::optional<WindowType> windowType;
    // Stays unset for the install page, the Manage Users window and Empty windows; the session
    // kinds, the connection manager and the main window carry one.
    std::optional<DesktopType> desktopType;
  } cases[] = {
      {{"multi_window", "2", R"({"type":2,"id":"123"})"},
       Kind::SessionWindow,
       "file transfer",
       2,
       WindowType::FileTransfer,
       DesktopType::fileTransfer},
      {{"multi_window", "1", R"({"type":1})"},
       Kind::SessionWindow,
       "remote",
       1,
       WindowType::RemoteDesktop,
       DesktopType::remote},
      {{"multi_window", "3", R"({"type":3})"},
       Kind::SessionWindow,
       "view camera",
       3,
       WindowType::ViewCamera,
       DesktopType::viewCamera},
      {{"multi_window", "4", R"({"type":4})"},
       Kind::SessionWindow,
       "port forward",
       4,
       WindowType::PortForward,
       DesktopType::portForward},
      {{"multi_window", "5", R"({"type":5})"},
       Kind::SessionWindow,
       "terminal",
       5,
       WindowType::Terminal,
       DesktopType::terminal},
      {{"multi_window", "4", R"({"type":"glimmerstead-manage-users","dark":true})"},
       Kind::ManageUsers,
       "",
       4,
       {},
       {}},
      {{"multi_window", "3", ""}, Kind::Empty, "", 3, WindowType::Unknown, {}},
      {{"multi_window", "3", R"({"id":"123"})"}, Kind::Empty, "", 3, WindowType::Unknown, {}},
      {{"multi_window", "3", R"({"type":0})"}, Kind::Empty, "", 3, WindowType::Main, {}},
      {{"multi_window", "3", R"({"type":6})"}, Kind::Empty, "", 3, WindowType::Unknown, {}},
      {{"multi_window", "3", R"({"type":2.5})"}, Kind::Empty, "", 3, WindowType::Unknown, {}},
      {{"multi_window", "3", R"({"type":"2"})"}, Kind::Empty, "", 3, WindowType::Unknown, {}},
      {{"multi_window", "3", "not json"}, Kind::Empty, "", 3, WindowType::Unknown, {}},
      {{"multi_window", "three", R"({"type":1})"}, Kind::Empty, "", {}, {}, {}},
      {{"multi_window"}, Kind::Empty, "", {}, {}, {}},
      {{"--cm", "--install"}, Kind::ConnectionManager, "cm", {}, {}, DesktopType::cm},
      {{"--connect", "123", "--install"}, Kind::InstallPage, "main", {}, {}, {}},
      {{"--install"}, Kind::InstallPage, "main", {}, {}, {}},
      {{"--connect", "123"}, Kind::Main, "main", {}, {}, DesktopType::main},
      {{}, Kind::Main, "main", {}, {}, DesktopType::main},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const WindowLaunch launch = app::chooseWindowLaunch(c.args);
    EXPECT_EQ(launch.kind, c.kind);
    EXPECT_EQ(launch.appType, c.appType);
    // The arguments are kept word for word in every row, including those that could not be parsed.
    EXPECT_EQ(launch.boot.kBootArgs, c.args);
    EXPECT_EQ(launch.boot.kBootWindowId, c.windowId);
    EXPECT_EQ(launch.boot.kBootWindowType, c.windowType);
    EXPECT_EQ(launch.boot.windowDesktopType, c.desktopType);
    // The dereferences below rely on this check: the session rows are sure to set both optionals,
    // while other rows leave one or both empty.
    if (c.kind == Kind::SessionWindow) {
      // The window's page reads its own id from the arguments object.
      EXPECT_EQ(launch.arguments.value("windowId").toInt(-1), *c.windowId);
      // The fallback of -1 matches no expected type, so a missing key or a value that is not a
      // number fails here instead of passing as 0.
      EXPECT_EQ(launch.arguments.value("type").toInt(-1), int(*c.windowType));
    }
  }
  // Comparing the whole object shows that the sender's keys pass through unchanged, with "id"
  // still a string, and that just windowId is added, as the number 2 taken from the text "2".
  const QJsonObject fileTransfer =
      app::chooseWindowLaunch({"multi_window", "2", R"({"type":2,"id":"123"})"}).arguments;
  EXPECT_EQ(fileTransfer, QJsonObject({{"type", 2}, {"id", "123"}, {"windowId", 2}}));
  EXPECT_TRUE(
      app::chooseWindowLaunch({"multi_window", "4", R"({"type":"glimmerstead-manage-users","dark":true})"})
          .dark);
  // Without a "dark" key the window is light.
  EXPECT_FALSE(
      app::chooseWindowLaunch({"multi_window", "4", R"({"type":"glimmerstead-manage-users"})"}).dark);
}

// Windows of the runner, each running the program in its own context.
class Windows : public ::testing::Test {
 protected:
  Windows() {
    runner_test::ensureApp();
    // What the windows save (their positions) must not reach the user's own
    // settings, nor what an earlier run saved reach these tests.
    EXPECT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
  }
  // The host goes first, because it holds the windows' contexts; resetting the core afterwards
  // also clears whatever the windows called while closing.
  ~Windows() override {
    host.reset();
    standin_reset();
  }

  // Waits until the host's factory has registered the window, which happens before its start-up
  // runs, so the context may still lack its container. A failed wait does not end the test by
  // itself: at() then throws for the unknown id.
  app::WindowContext& started(int id) {
    EXPECT_TRUE(spinUntil([&] { return contexts.count(id) > 0; }));
    return *contexts.at(id);
  }
  // Waits until the window's start-up has got as far as it goes: a window
  // without a container calls the core, if at all, on its first turn.
  app::WindowContext& settled(int id, bool container = true) {
    app::WindowContext& ctx = started(id);
    // For a window that makes no container this wait could not succeed, so callers pass false and
    // rely on the flush and drain below.
    if (container) {
      EXPECT_TRUE(spinUntil([&] { return ctx.globalFFI() != nullptr; }));
    }
    standin_flush();
    runner_test::drain();
    return ctx;
  }
  // Lists the appType of each event stream in the order of the core's call log, so a test can
  // check both how many streams were opened and in which order.
  std::vector<nlohmann::json> streamsOpened() {
    std::vector<nlohmann::json> appTypes;
    for (const auto& call : app_test::callLog()) {
      if (call["op"] == "start_global_event_stream") appTypes.push_back(call["args"]["appType"]);
    }
    return appTypes;
  }

  // A new host with no window, on a core that forgot everything.
  runner::WindowHost& freshHost() {
    // The order matters: the map holds plain pointers into contexts that the old host keeps alive,
    // so it is emptied once they are gone, and the core is reset last so that calls made during
    // closing do not show up in the next case's log.
    host.reset();
    contexts.clear();
    standin_reset();
    host = std::make_unique<runner::WindowHost>([this](runner::WindowPort& port, const QStringList& args) {
      auto ctx = std::make_shared<app::WindowContext>(port.windowId(),
                                                      app::generated_bridge::processSymbolLookup(), &port);
      // Recorded before appMain runs, so started() can find the window while it is still starting.
      // The pointer does not own the context; the shared pointer returned below hands that to the
      // host, and the entry is good only as long as the window's context lives.
      contexts[port.windowId()] = ctx.get();
      app::appMain(*ctx, args);
      return std::shared_ptr<void>(ctx);
    });
    return *host;
  }

  QTemporaryDir home;
  std::map<int, app::WindowContext*> contexts;
  // Declared last so that it is destroyed before the map its factory writes to.
  std::unique_ptr<runner::WindowHost> host;
};

// Each row opens one window on a fresh host and compares the first core calls with the list for
// its kind. The main window alone starts the URL server, and the connection manager calls cm_init
// between opening its stream and asking for the device id.
TEST_F(Windows, EveryKindBindsTheCoreInOrderThenMakesItsContainer) {
  const std::vector<std::string> main = {
      "main_start_ipc_url_server", "start_global_event_stream", "main_device_id",
      "main_device_name",          "main_set_home_dir",         "main_init"};
  const std::vector<std::string> session = {"start_global_event_stream", "main_device_id", "main_device_name",
                                            "main_set_home_dir", "main_init"};
  const std::vector<std::string> cm = {"start_global_event_stream", "cm_init",           "main_device_id",
                                       "main_device_name",          "main_set_home_dir", "main_init"};
  const struct {
    QStringList mainArgs;
    // Absent and empty differ: without a value the main window is opened with mainArgs, while ""
    // creates a sub-window whose argument is empty text.
    std::optional<QString> json;  // a sub-window with this argument instead
    std::vector<std::string> calls;
    std::string streamAppType;
    bool container;
  } cases[] = {
      {{}, {}, main, "main", true},
      {{"--install"}, {}, main, "main", true},
      {{"--cm", "--install"}, {}, cm, "cm", true},
      {{}, R"({"type":1,"id":"123"})", session, "remote,1", true},
      {{}, R"({"type":2,"id":"123"})", session, "file transfer", true},
      {{}, R"({"type":3})", session, "view camera", true},
      {{}, R"({"type":4})", session, "port forward", true},
      {{}, R"({"type":5})", session, "terminal", true},
      {{}, R"({"type":"glimmerstead-manage-users","dark":true})", {}, "", false},
      {{}, R"({"type":0})", {}, "", false},
      {{}, "", {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.mainArgs.join(' ') + c.json.value_or("")).toStdString());
    runner::WindowHost& windows = freshHost();
    // The host gives the main window id 0; a sub-window's id comes from createWindow.
    int id = 0;
    if (c.json) {
      id = windows.createWindow(*c.json);
    } else {
      windows.openMainWindow(c.mainArgs);
    }
    app::WindowContext& ctx = settled(id, c.container);
    // The kind's own start-up goes on after these.
    std::vector<std::string> ops = app_test::calledOps();
    // Keeps only the calls to compare. For a main window that is the first 6. A window without a
    // container expects none but keeps up to 1, so a single stray call makes the lists differ. The
    // min stops resize from padding a short log with empty strings.
    ops.resize(std::min(ops.size(), c.calls.size() + (c.container ? 0 : 1)));
    EXPECT_EQ(ops, c.calls);
    EXPECT_EQ(ctx.globalFFI() != nullptr, c.container);
    // Exactly one stream is expected. A remote-desktop window adds its window id to the name,
    // hence "remote,1", while the other session windows use the bare name.
    if (!c.streamAppType.empty()) {
      EXPECT_EQ(streamsOpened(), std::vector<nlohmann::json>{c.streamAppType});
    }
    EXPECT_EQ(windows.frame(id)->isVisible(), c.container) << "only windows with a start-up show";
    // The window's own state does not use the host's numbering for the main window: host id 0
    // appears there as -1.
    EXPECT_EQ(ctx.stateGlobal().windowId, id == 0 ? -1 : id);
  }
}

// A refused step must not leave the window without its container.
TEST_F(Windows, InitEnvGoesOnWhenTheCoreRefusesAStep) {
  freshHost();
  // Set after freshHost, whose reset would wipe it, and before the window opens, because start-up
  // asks for the device id straight away.
  app_test::configureCore(
      {{"main_device_id", {{"error", {{"code", "E"}, {"message", "no id"}, {"details", nullptr}}}}}});
  host->openMainWindow({});
  app::WindowContext& ctx = settled(0);
  EXPECT_NE(ctx.globalFFI(), nullptr);
  // The binding's start-up stops at the failing step; the window's goes on and
  // reads its theme (for its look, then for the runner's native look).
  std::vector<std::string> ops = app_test::calledOps();
  // Five calls are enough: two that succeed, the refused main_device_id, and the two reads that
  // follow. In fourth place stands main_get_app_name_sync where an untroubled start would have
  // main_device_name.
  ops.resize(std::min<size_t>(ops.size(), 5));
  EXPECT_EQ(ops,
            (std::vector<std::string>{"main_start_ipc_url_server", "start_global_event_stream",
                                      "main_device_id", "main_get_app_name_sync", "main_get_local_option"}));
}

// The Technician and Viewer names give the main window its preset size of 1360 by 900, and only
// the Technician name turns on the diagnostics log. An unknown name, or no name at all, gets
// neither.
TEST_F(Windows, MainWindowSizeAndTheDiagnosticsLogFollowTheAppName) {
  const struct {
    nlohmann::json answer;
    bool preset;
  } cases[] = {
      {{{"value", "GlimmersteadTechnician"}}, true},
      {{{"value", "GlimmersteadViewer"}}, true},
      {{{"value", "GlimmersteadHost"}}, false},
      {{{"value", "Velmoran"}}, false},
      {{{"error", {{"code", "E"}, {"message", "no name"}, {"details", nullptr}}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    runner::WindowHost& windows = freshHost();
    app_test::configureCore({{"main_get_app_name_sync", c.answer}});
    windows.openMainWindow({});
    app::WindowContext& ctx = settled(0);
    // Both sides are booleans, so the log has to be there for the Technician row and missing in
    // each other row, including the one where the core answers with an error.
    EXPECT_EQ(app::glimmersteadUiDiagnostics(ctx) != nullptr,
              c.answer.dump().find("GlimmersteadTechnician") != std::string::npos);
    // The Host app's runner decides whether its main window shows.
    const bool host = c.answer.dump().find("GlimmersteadHost") != std::string::npos;
    // Something that should not happen cannot be waited for, so the event loop is drained and the
    // window must still be hidden; for the other names the test waits for it to show.
    if (host) {
      runner_test::drain();
      EXPECT_FALSE(windows.frame(0)->isVisible());
    } else {
      EXPECT_TRUE(spinUntil([&] { return windows.frame(0)->isVisible(); }));
    }
    // Compared as booleans too: the rows without the preset must end up with some other size.
    EXPECT_EQ(windows.frame(0)->size() == QSize(1360, 900), c.preset);
  }
}

TEST_F(Windows, TwoWindowsKeepSeparateState) {
  runner::WindowHost& host = freshHost();
  host.openMainWindow({});
  // The main window settles before the others are created, which puts its stream first in the log
  // checked at the end.
  settled(0);
  const int remote = host.createWindow(R"({"type":1,"id":"123"})");
  const int files = host.createWindow(R"({"type":2,"id":"456"})");
  app::WindowContext& a = settled(remote);
  app::WindowContext& b = settled(files);

  EXPECT_EQ(a.boot().kBootWindowType, WindowType::RemoteDesktop);
  EXPECT_EQ(b.boot().kBootWindowType, WindowType::FileTransfer);
  EXPECT_EQ(a.stateGlobal().windowId, remote);
  EXPECT_EQ(b.stateGlobal().windowId, files);
  // These stop the test before the null pointers would be dereferenced below.
  ASSERT_NE(a.globalFFI(), nullptr);
  ASSERT_NE(b.globalFFI(), nullptr);
  EXPECT_NE(a.globalFFI()->sessionId, b.globalFFI()->sessionId);
  // The id "123" from the window's arguments is not copied into its global binding, whose id stays
  // empty.
  EXPECT_EQ(a.globalFFI()->id, "");

  // Changes are made in one window only, then looked for in both. Fullscreen has to reach that
  // window's real frame and leave the other frame alone.
  a.stateGlobal().setFullscreen(true);
  a.stateGlobal().setLastResolutionGroupValue("123", 0, "1920x1080");
  EXPECT_TRUE(host.frame(remote)->isFullScreen());
  EXPECT_FALSE(b.stateGlobal().fullscreen.value());
  EXPECT_FALSE(host.frame(files)->isFullScreen());
  // Asks for the very key the first window just wrote, "123" with index 0, so shared storage would
  // return "1920x1080" here.
  EXPECT_EQ(b.stateGlobal().getLastResolutionGroupValue("123", 0), std::nullopt);

  // Each window has its own binding: the core gets one event stream per window.
  EXPECT_EQ(streamsOpened(), (std::vector<nlohmann::json>{"main", "remote,1", "file transfer"}));
}

}  // namespace
