// Window operations across real runner windows: the connection manager's
// window placed or kept hidden, a language change rebuilding every window, a
// display opened from a session window, finding a technician's session by its
// peer, and the Manage Users window closed before the session windows.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <cstdlib>

#include "core/consts.h"
#include "kit/widgets/refresh_wrapper.h"
#include "session/connect.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "session/window_positions.h"
#include "testing/runner_windows.h"

namespace {

using app::WindowType;
using runner_test::spinUntil;

class WindowOperations : public app_test::RunnerWindows {
 protected:
  // Connects through the main window and returns the id of the session window that this opens. The
  // request must lead to a new window: one that joins an open window as a tab never raises the
  // count, and the wait fails.
  int openSession(app::WindowContext& main, app::common::ConnectRequest request) {
    const int before = subWindows().size();
    EXPECT_TRUE(runner_test::await(app::common::connect(main, request)));
    EXPECT_TRUE(settle([&] { return subWindows().size() > before; }));
    const int id = subWindows().last();
    window(id);
    return id;
  }
  // The widget that a rebuild replaces, so comparing two results tells whether the window was
  // rebuilt. It is null while the window has no wrapper, and the pointer may dangle after a
  // rebuild.
  QWidget* rootChild(int id) {
    auto* root = app::common::RefreshWrapper::current(*contexts.at(id));
    return root ? root->child() : nullptr;
  }
};

TEST_F(WindowOperations, TheConnectionManagerSitsTopRightOrStaysHidden) {
  for (const bool hide : {false, true}) {
    SCOPED_TRACE(hide ? "hide_cm" : "shown");
    // Each round needs windows of its own. The map is cleared with the host because its pointers
    // belong to the old windows, and a leftover entry 0 would satisfy the wait below too early.
    host.reset();
    contexts.clear();
    makeHost();
    // Set before the window opens, since the choice between showing and hiding is made during
    // start-up.
    app_test::configureCore({{"cm_get_config", {{"value", hide ? "true" : ""}}}});
    host->openMainWindow({"--cm"});
    ASSERT_TRUE(spinUntil([&] { return contexts.count(0) && app::cmWindowOf(*contexts[0]).ready; }));
    app::WindowContext& cm = *contexts[0];
    QMainWindow* frame = host->frame(0);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(frame->geometry().size(), QSize(300, 490));
    // QRect::right() is left plus width minus one, on both sides alike. In a room 1920 wide that
    // starts at 0, both are 1919 and the window's left edge is at 1620.
    EXPECT_EQ(frame->geometry().right(), room.right());
    EXPECT_LE(std::abs(frame->geometry().top() - room.top()), 4) << "the platform's frame may take a little";
    EXPECT_EQ(frame->isVisible(), !hide);
    EXPECT_EQ(frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint), !hide);
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize()) << "not resizable";
    // A client coming later brings a hidden window back; a shown one stays as it is.
    ASSERT_TRUE(runner_test::finished(app::showCmWindow(cm)));
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->geometry().size(), QSize(300, 490));
    ASSERT_TRUE(runner_test::finished(app::hideCmWindow(cm)));
    EXPECT_FALSE(frame->isVisible());
  }
}

TEST_F(WindowOperations, TheMainWindowFollowsTheBuiltInOptionsAndTheInstallation) {
  for (const bool special : {false, true}) {
    SCOPED_TRACE(special ? "always on top, incoming only" : "standard");
    host.reset();
    contexts.clear();
    makeHost();
    if (special) {
      // The "Y" is not tied to an option name, so whichever built-in option is asked for gets it.
      app_test::configureCore(
          {{"main_get_buildin_option", {{"value", "Y"}}}, {"is_incoming_only", {{"value", true}}}});
    }
    app::WindowContext& main = mainWindow();
    // The title serves as the sign that start-up has got far enough for the window's flags and
    // sizes to be read.
    ASSERT_TRUE(spinUntil([&] { return !host->frame(0)->windowTitle().isEmpty(); }));
    QMainWindow* frame = host->frame(0);
    EXPECT_EQ(frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint), special);
    // Compares two truth values, so it fails both when a standard window has a fixed size and when
    // an incoming-only one can be resized.
    EXPECT_EQ(frame->minimumSize() == frame->maximumSize(), special) << "resizable unless incoming only";
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(main.winManager().activeWindows.count(0));
    // Takes the fixed answers back, so they do not carry over into whatever runs next.
    app_test::configureCore({{"main_get_buildin_option", nullptr}, {"is_incoming_only", nullptr}});
  }
}

TEST_F(WindowOperations, ALanguageChangeRebuildsEveryWindow) {
  app::WindowContext& main = mainWindow();
  const int files = openSession(main, {.id = "123456789", .isFileTransfer = true});
  const int camera = openSession(main, {.id = "222333444", .isViewCamera = true});
  // A QPointer turns null once its widget is deleted. A raw pointer could compare equal to a new
  // widget placed at the same address, and the rebuild would go unnoticed.
  QPointer<QWidget> filesRoot = rootChild(files);
  QPointer<QWidget> cameraRoot = rootChild(camera);
  ASSERT_TRUE(filesRoot && cameraRoot);
  // A raw pointer is enough here, as it is compared and never dereferenced.
  QWidget* mainRoot = rootChild(0);
  // The core tells one window; it rebuilds itself and the others.
  ASSERT_EQ(standin_inject_global_event("file transfer", R"({"name":"language"})"), 1);
  ASSERT_TRUE(settle([&] { return rootChild(files) != filesRoot && rootChild(camera) != cameraRoot; }));
  EXPECT_EQ(rootChild(0), mainRoot) << "the main window changed the language itself";
  // The main window does not answer the event.
  standin_inject_global_event("main", R"({"name":"language"})");
  // The condition is true from the start, so this merely gives pending work a chance to run before
  // checking that nothing changed.
  settle([] { return true; });
  EXPECT_EQ(rootChild(0), mainRoot);
}

TEST_F(WindowOperations, ADisplayOpensInAWindowOfItsOwn) {
  app::WindowContext& main = mainWindow();
  // Set before the first session opens, so the display below gets a window instead of a tab.
  ASSERT_TRUE(
      runner_test::finished(main.bind().mainSetLocalOption("enable-open-new-connections-in-tabs", "N")));
  const int remote = openSession(main, {.id = "123456789"});
  app::common::openMonitorInNewTabOrWindow(window(remote), 1, "123456789", 2, QRectF(1600, 0, 1600, 1000));
  ASSERT_TRUE(settle([&] { return subWindows().size() == 2; }));
  const int second = subWindows().last();
  EXPECT_EQ(window(second).boot().kBootWindowType, WindowType::RemoteDesktop);
  EXPECT_EQ(keysOf(second), QStringList{"123456789"});
  EXPECT_TRUE(main.winManager().windowsOf(WindowType::RemoteDesktop).contains(second));
  const QStringList args = window(second).boot().kBootArgs;
  // Stops the test here if the count is off, because the third argument is read by index next.
  ASSERT_EQ(args.size(), 3);
  const QJsonObject json = QJsonDocument::fromJson(args[2].toUtf8()).object();
  EXPECT_EQ(json.value("display").toInt(), 1);
  // The new window is told which window it was opened from.
  EXPECT_EQ(json.value("tab_window_id").toInt(), remote);
  // The left edge of the rectangle passed in above, carried through the boot arguments as JSON.
  EXPECT_EQ(json.value("screen_rect").toObject().value("l").toDouble(), 1600);
}

TEST_F(WindowOperations, ATechniciansSessionIsFoundOnlyThroughTheServicesRelay) {
  app::WindowContext& main = mainWindow();
  // A session's key can hold a relay after "/r@", while the search below is given the bare peer
  // id. The two keys differ in their relay host, which is what decides a match.
  const QString own = "123456789/r@" + app::kServiceHost + ":21216?key=k1";
  const QString elsewhere = "222333444/r@relay.example.test:21216";
  const int remote = openSession(main, {.id = own});
  // Calls connect directly, as this session joins the open window as its second tab and
  // openSession would wait for a new window.
  ASSERT_TRUE(runner_test::await(app::common::connect(main, {.id = elsewhere})));
  ASSERT_TRUE(settle([&] { return keysOf(remote).size() == 2; }));
  const struct {
    const char* what;
    QString peer;
    bool found;
  } cases[] = {
      {"on the service's relay", "123456789", true},
      {"on some other relay", "222333444", false},
      {"not a peer id", "12345", false},
      {"no session", "999888777", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each round on the second tab. A hit then shows as a jump to tab 0, where the
    // service's session sits, and a miss as staying on tab 1.
    tabs(remote)->jumpTo(1);
    auto found = runner_test::await(main.winManager().activateGlimmersteadDesktop(c.peer));
    // The optional says whether the call finished, and the bool inside it whether a session was
    // found.
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, c.found);
    EXPECT_EQ(tabs(remote)->selected(), c.found ? 0 : 1);
  }
}

TEST_F(WindowOperations, TheManageUsersWindowClosesBeforeTheSessionWindows) {
  app::WindowContext& main = mainWindow();
  openSession(main, {.id = "123456789", .isFileTransfer = true});
  // Tells a hook that was never called from one called with no session window left.
  int openWhenAsked = -1;
  // Notes how many session windows are open at the moment of the call. One means that the closing
  // had not yet reached them.
  main.winManager().closeManageUsersWindow = [&]() -> QCoro::Task<> {
    openWhenAsked = subWindows().size();
    co_return;
  };
  ASSERT_TRUE(runner_test::finished(main.winManager().closeAllSubWindows()));
  EXPECT_EQ(openWhenAsked, 1);
  EXPECT_TRUE(subWindows().isEmpty());
}

// In the technician app a QuickSupport tab names the display its session is on.
TEST_F(WindowOperations, AQuickSupportTabNamesItsDisplay) {
  ::setenv("GLIMMERSTEAD_APP_NAME", "GlimmersteadTechnician", 1);
  // Done after the name is set and before the window opens, so the core goes by that name from the
  // start. The variable is dropped right afterwards to keep it from later tests.
  standin_reset();
  app::WindowContext& main = mainWindow();
  ::unsetenv("GLIMMERSTEAD_APP_NAME");
  // The monitor number in a key counts from zero, so 1 is shown as "Monitor 2".
  const QString key = "123456789/r@" + app::kServiceHost + ":21216?glimmerstead-monitor=1";
  EXPECT_EQ(app::common::getDesktopTabLabel(main, key, "Lab"), QString("Lab · Monitor 2"));
  // Without a name or a monitor in the key, the label is a general text and not the peer id.
  EXPECT_EQ(app::common::getDesktopTabLabel(main, "123456789", ""), QString("Remote computer"));

  // Once the session is there, the display it shows wins over the key's.
  auto ffi = std::make_shared<app::models::FFI>(main);
  ffi->ffiModel->quickSupport = true;
  ffi->ffiModel->peerInfo->displays = QList<app::models::Display>(2);
  // Stored under the tab's key, which is how the label code can find the session.
  main.container().put(ffi, key);
  app::models::CurrentDisplayState::init(main.container(), key);
  // Display 0 differs from the key's 1, so "Monitor 1" can only have come from the session.
  app::models::CurrentDisplayState::trySet(main.container(), key, 0);
  EXPECT_EQ(app::common::getDesktopTabLabel(main, key, "Lab"), QString("Lab · Monitor 1"));
  // A single display, or a session that is no QuickSupport, goes by the key.
  ffi->ffiModel->peerInfo->displays = QList<app::models::Display>(1);
  EXPECT_EQ(app::common::getDesktopTabLabel(main, key, "Lab"), QString("Lab · Monitor 2"));
  // Back to two displays, so that the QuickSupport flag alone makes the difference in the last
  // check.
  ffi->ffiModel->peerInfo->displays = QList<app::models::Display>(2);
  ffi->ffiModel->quickSupport = false;
  EXPECT_EQ(app::common::getDesktopTabLabel(main, key, "Lab"), QString("Lab · Monitor 2"));
  // The session was put in by hand, so it is taken out by hand before the fixture closes the
  // window.
  main.container().remove<app::models::FFI>(key);
}

}  // namespace
