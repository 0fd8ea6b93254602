// Sessions open in windows of their kind through the main window's manager, in
// real windows of the runner: connect requests, links, reuse of open and hidden
// windows, requests from other windows, and where windows come back.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLineEdit>
#include <QMainWindow>
#include <QTemporaryDir>
#include <cstdlib>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "kit/tab_controller.h"
#include "session/connect.h"
#include "session/multi_window_manager.h"
#include "session/window_positions.h"
#include "shell/main.h"
#include "support/qt_app.h"
#include "testing/core.h"
#include "testing/runner_windows.h"
#include "window_host.h"

namespace {

using app::WindowType;
using runner_test::spinUntil;

class MultiWindow : public app_test::RunnerWindows {};

TEST_F(MultiWindow, EachConnectRequestOpensItsWindowKind) {
  const struct {
    const char* what;
    app::common::ConnectRequest request;
    WindowType type;
  } cases[] = {
      {"plain", {.id = "111 222 333"}, WindowType::RemoteDesktop},
      {"files win over RDP",
       {.id = "111222334", .isFileTransfer = true, .isRDP = true},
       WindowType::FileTransfer},
      {"camera", {.id = "111222335", .isViewCamera = true}, WindowType::ViewCamera},
      {"tunnel", {.id = "111222336", .isTcpTunneling = true}, WindowType::PortForward},
      {"rdp", {.id = "111222337", .isRDP = true}, WindowType::PortForward},
      {"terminal", {.id = "111222338", .isTerminal = true}, WindowType::Terminal},
  };
  app::WindowContext& main = mainWindow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A terminal window's tabs are its terminals: "<peer>_<terminal id>".
    const QString key = QString(c.request.id).remove(' ') + (c.type == WindowType::Terminal ? "_1" : "");
    auto answer = runner_test::await(app::common::connect(main, c.request));
    ASSERT_TRUE(answer && *answer);
    // A port-forward window takes the second tunnel as a tab.
    int id = -1;
    ASSERT_TRUE(settle([&] {
      for (int w : subWindows())
        if (keysOf(w).contains(key)) id = w;
      return id >= 0;
    }));
    EXPECT_EQ(window(id).boot().kBootWindowType, c.type);
    EXPECT_TRUE(host->frame(id)->isVisible());
    EXPECT_TRUE(main.winManager().windowsOf(c.type).contains(id));
  }
  EXPECT_EQ(subWindows().size(), 5);
  // The connect field shows the id in groups.
  EXPECT_EQ(main.container().find<app::common::ConnectField>()->idField->text(), "111 222 338");
}

TEST_F(MultiWindow, AnIdOfSpacesOpensNothing) {
  app::WindowContext& main = mainWindow();
  auto answer = runner_test::await(app::common::connect(main, {.id = "   "}));
  ASSERT_TRUE(answer);
  runner_test::drain();
  EXPECT_TRUE(subWindows().isEmpty());
}

TEST_F(MultiWindow, SessionsGoToTheOpenWindowAsTabs) {
  app::WindowContext& main = mainWindow();
  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "123456789"})));
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1; }));
  const int id = subWindows().first();
  window(id);
  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "987654321"})));
  ASSERT_TRUE(settle([&] { return keysOf(id).size() == 2; }));
  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "123456789"})));
  settle([] { return true; });
  EXPECT_EQ(subWindows().size(), 1);
  EXPECT_EQ(keysOf(id), QStringList({"123456789", "987654321"}));
  EXPECT_EQ(tabs(id)->selected(), 0) << "the peer's tab is brought to the front";
}

// Without tabs a hidden window of the kind is brought back for the next peer.
TEST_F(MultiWindow, AClosedWindowHidesAndIsReused) {
  app::WindowContext& main = mainWindow();
  ASSERT_TRUE(
      runner_test::finished(main.bind().mainSetLocalOption("enable-open-new-connections-in-tabs", "N")));
  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "123456789"})));
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1; }));
  const int id = subWindows().first();
  window(id);
  ASSERT_TRUE(settle([&] { return host->frame(id)->isVisible(); }));

  host->frame(id)->close();  // the window's own close button
  ASSERT_TRUE(settle([&] { return main.winManager().inactiveWindows.count(id) > 0; }));
  EXPECT_FALSE(host->frame(id)->isVisible());
  EXPECT_TRUE(keysOf(id).isEmpty());
  EXPECT_TRUE(host->windowIds().contains(id)) << "hidden, not closed";

  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "555666777"})));
  ASSERT_TRUE(settle([&] { return keysOf(id) == QStringList({"555666777"}); }));
  EXPECT_EQ(subWindows(), QList<int>({id}));
  EXPECT_TRUE(main.winManager().activeWindows.count(id));
}

TEST_F(MultiWindow, ARequestFromASubWindowIsOpenedByTheMainWindow) {
  app::WindowContext& main = mainWindow();
  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "123456789", .isTerminal = true})));
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1; }));
  app::WindowContext& terminal = window(subWindows().first());
  auto answer =
      runner_test::await(app::common::connect(terminal, {.id = "222333444", .isFileTransfer = true}));
  ASSERT_TRUE(answer && *answer);
  ASSERT_TRUE(settle([&] { return subWindows().size() == 2; }));
  EXPECT_EQ(window(subWindows().last()).boot().kBootWindowType, WindowType::FileTransfer);
  EXPECT_TRUE(main.winManager().windowsOf(WindowType::FileTransfer).contains(subWindows().last()));
}

TEST_F(MultiWindow, NewWindowsAreSizedByTheirIdAndCentred) {
  app::WindowContext& main = mainWindow();
  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "123456789", .isViewCamera = true})));
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1; }));
  const int id = subWindows().first();
  window(id);
  EXPECT_EQ(host->frame(id)->size(), QSize(1280 + 20 * id, 720 + 20 * id));
}

TEST_F(MultiWindow, ALaunchLinkOpensItsSessionAndKeepsTheMainWindowHidden) {
  app::WindowContext& main = [&]() -> app::WindowContext& {
    host->openMainWindow({"--rdp", "123456789", "--password", "pw", "--connect", "222333444"});
    EXPECT_TRUE(spinUntil([&] { return subWindows().size() == 1; }));
    return *contexts.at(0);
  }();
  const int id = subWindows().first();
  EXPECT_EQ(window(id).boot().kBootWindowType, WindowType::RemoteDesktop)
      << "a later kind replaces an earlier one";
  EXPECT_EQ(keysOf(id), QStringList({"222333444"}));
  EXPECT_FALSE(host->frame(0)->isVisible());
  EXPECT_FALSE(main.winManager().activeWindows.count(0));
}

TEST_F(MultiWindow, BringingTheMainWindowOnTopTakesItOutOfTheDock) {
  app::WindowContext& main = mainWindow();
  QMainWindow* frame = host->frame(0);
  frame->showMinimized();
  ASSERT_TRUE(spinUntil([&] { return main.stateGlobal().minimized; }));
  ASSERT_TRUE(runner_test::finished(main.winManager().windowOnTop(std::nullopt)));
  EXPECT_FALSE(frame->isMinimized());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_TRUE(main.winManager().activeWindows.count(0));
}

TEST_F(MultiWindow, TheAdministratorTerminalFlagHoldsForOneRequestOnly) {
  app::WindowContext& main = mainWindow();
  const QString scheme = app::common::uriScheme(main);
  ASSERT_TRUE(app::common::handleUriLink(main, {.uriString = scheme + "://terminal-admin/123456789"}));
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1; }));
  EXPECT_EQ(main.bind().mainGetEnv("IS_TERMINAL_ADMIN"), "Y");
  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "222333444", .isTerminal = true})));
  ASSERT_TRUE(settle([&] { return subWindows().size() == 2; }));
  EXPECT_EQ(main.bind().mainGetEnv("IS_TERMINAL_ADMIN"), "")
      << "a later terminal is not run as administrator";
}

TEST_F(MultiWindow, ClosingAllSubWindowsSavesEachFrame) {
  app::WindowContext& main = mainWindow();
  for (const char* id : {"123456789", "222333444"}) {
    ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = id, .isFileTransfer = true})));
  }
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1; }));
  const int files = subWindows().first();
  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "333444555", .isViewCamera = true})));
  ASSERT_TRUE(settle([&] { return subWindows().size() == 2; }));
  const int camera = subWindows().last();
  window(files);
  window(camera);
  host->frame(files)->setGeometry(40, 50, 900, 600);
  host->frame(camera)->setGeometry(70, 80, 800, 500);
  settle([] { return true; });
  ASSERT_TRUE(runner_test::finished(main.winManager().closeAllSubWindows()));
  EXPECT_TRUE(subWindows().isEmpty());
  const auto filesPos =
      app::common::LastWindowPosition::loadFromString(main.bind().getLocalUiOption("wm_FileTransfer"));
  const auto cameraPos =
      app::common::LastWindowPosition::loadFromString(main.bind().getLocalUiOption("wm_ViewCamera"));
  ASSERT_TRUE(filesPos && cameraPos);
  EXPECT_EQ(filesPos->width, 900);
  EXPECT_EQ(cameraPos->offsetWidth, 70);
  // The camera window's peer keeps its own frame too.
  EXPECT_EQ(app::common::LastWindowPosition::loadFromString(
                main.bind().mainGetPeerUiOptionSync("333444555", "wm_ViewCamera"))
                ->height,
            500);
}

TEST_F(MultiWindow, PositionsComeBackOnAScreenThatExists) {
  app::WindowContext& main = mainWindow();
  const struct {
    const char* what;
    QString stored;
    QList<QRectF> screens;
    std::optional<QRect> expected;  // none: centred
  } cases[] = {
      {"on a screen",
       R"({"width":700.0,"height":500.0,"offsetWidth":100.0,"offsetHeight":90.0})",
       {{0, 0, 1600, 1000}},
       QRect(100, 90, 700, 500)},
      {"its screen is gone",
       R"({"width":700.0,"height":500.0,"offsetWidth":2000.0,"offsetHeight":90.0})",
       {{0, 0, 1600, 1000}},
       std::nullopt},
      {"overlapping by less than 10",
       R"({"width":700.0,"height":500.0,"offsetWidth":1595.0,"offsetHeight":90.0})",
       {{0, 0, 1600, 1000}},
       std::nullopt},
      {"on the second screen",
       R"({"width":700.0,"height":500.0,"offsetWidth":1700.0,"offsetHeight":90.0})",
       {{0, 0, 1600, 1000}, {1600, 0, 1600, 1000}},
       QRect(1700, 90, 700, 500)},
      {"a size out of range",
       R"({"width":0.5,"height":9000.0,"offsetWidth":10.0,"offsetHeight":10.0})",
       {{0, 0, 1600, 1000}},
       QRect(10, 10, 1280, 720)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app::common::setScreensProvider(main, [s = c.screens] { return s; });
    ASSERT_TRUE(runner_test::finished(main.bind().setLocalUiOption("wm_PortForward", c.stored)));
    ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = "123456789", .isTcpTunneling = true})));
    ASSERT_TRUE(settle([&] { return subWindows().size() == 1; }));
    const int id = subWindows().first();
    // The window restores from its own start-up; the main window asks the same.
    app::WindowContext& sub = window(id);
    app::common::setScreensProvider(sub, [s = c.screens] { return s; });
    host->frame(id)->setGeometry(5, 5, 300, 200);
    ASSERT_TRUE(runner_test::await(app::common::restoreWindowPosition(sub, WindowType::PortForward, id)));
    const QRect frame = host->frame(id)->geometry();
    if (c.expected) {
      EXPECT_EQ(frame, *c.expected);
    } else {
      EXPECT_NE(frame.topLeft(), QPoint(5, 5)) << "centred";
    }
    ASSERT_TRUE(runner_test::finished(main.winManager().closeAllSubWindows()));
    ASSERT_TRUE(runner_test::finished(main.bind().setLocalUiOption("wm_PortForward", c.stored)));
  }
}

TEST_F(MultiWindow, ASecondRemoteWindowCascadesUnlessThePeerHasItsOwnFrame) {
  app::WindowContext& main = mainWindow();
  app::common::setScreensProvider(main, [] { return QList<QRectF>{{0, 0, 3000, 2000}}; });
  ASSERT_TRUE(runner_test::finished(main.bind().setLocalUiOption(
      "wm_RemoteDesktop", R"({"width":800.0,"height":600.0,"offsetWidth":100.0,"offsetHeight":100.0})")));
  host->createWindow("{}");  // take id 1 so that the next is 2
  const int id = host->createWindow(R"({"type":1,"id":"123456789"})");
  ASSERT_EQ(id, 2);
  app::WindowContext& sub = window(id);
  app::common::setScreensProvider(sub, [] { return QList<QRectF>{{0, 0, 3000, 2000}}; });
  ASSERT_TRUE(
      runner_test::await(app::common::restoreWindowPosition(sub, WindowType::RemoteDesktop, id, "none")));
  EXPECT_EQ(host->frame(id)->geometry(), QRect(160, 160, 800, 600));
  main.bind().mainSetPeerUiOptionSync(
      "123456789", "wm_RemoteDesktop",
      R"({"width":640.0,"height":480.0,"offsetWidth":30.0,"offsetHeight":40.0})");
  ASSERT_TRUE(runner_test::await(
      app::common::restoreWindowPosition(sub, WindowType::RemoteDesktop, id, "123456789")));
  EXPECT_EQ(host->frame(id)->geometry(), QRect(30, 40, 640, 480));
}

TEST(Links, LinksBecomeLaunchArguments) {
  const struct {
    const char* link;
    std::optional<QStringList> args;
  } cases[] = {
      {"app:///", QStringList()},
      {"app://connection/new/123456789", QStringList({"--connect", "123456789"})},
      {"app://config/abc", std::nullopt},
      {"app://password/abc", std::nullopt},
      {"app://rdp/123456789?Password=pw&relay=0",
       QStringList({"--rdp", "123456789", "--password", "pw", "--relay"})},
      {"app://terminal", std::nullopt},
      {"app://12", std::nullopt},
      {"app://123456789/r", QStringList({"--connect", "123456789/r"})},
      {"app://123456789/r@relay.example:21216?key=k1&password=p1&switch_uuid=s1",
       QStringList({"--connect", "123456789/r@relay.example:21216?key=k1", "--password", "p1",
                    "--switch_uuid", "s1"})},
      {"app://123456789/other", std::nullopt},
      {"app://123456789", QStringList({"--connect", "123456789"})},
      {"app://connect/--terminal-admin", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto url = app::common::parseLink(c.link, "app");
    ASSERT_TRUE(url) << url.error().toStdString();
    EXPECT_EQ(app::common::urlLinkToCmdArgs(*url), c.args);
  }
}

TEST(Links, HostileLinksAreRefused) {
  const QString tooLong = "app://123456789?password=" + QString(3000, 'a');
  for (const QString& link :
       {QString("https://123456789"), QString("other://connect/123456789"), tooLong,
        QString("app://connect/12%zz"), QString("app://connect/12%00"), QString("app://connect/%ff%fe"),
        QString("app://connect/12\n34"), QString("app://")}) {
    SCOPED_TRACE(link.left(60).toStdString());
    const auto url = app::common::parseLink(link, "app");
    EXPECT_TRUE(!url || !app::common::urlLinkToCmdArgs(*url) ||
                app::common::urlLinkToCmdArgs(*url)->isEmpty());
    if (link != "app://") {
      EXPECT_FALSE(url);
    }
  }
  EXPECT_EQ(app::common::linkForLog("app://user:secret@123456789/r?password=pw#x"),
            QString("app://123456789/r"));
}

}  // namespace
