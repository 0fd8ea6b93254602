// The runner's channels as windows call them, for each app the runner can be.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "runner.h"
#include "support/qt_app.h"
#include "testing/fake_credential_store.h"
#include "testing/host_machine_fixture.h"
#include "window_port/channels.h"

namespace {

using namespace runner;
using runner_test::await;
using runner_test::spinUntil;

// A UUID without braces. The save panel's suggested file name is built from it, and the same id in
// braces is refused.
const QString kBackupId = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

// Takes `method` and `arg` by value so that the coroutine frame owns them. `calls` is only pointed
// to and must outlive the task. The answer is an empty value, which counts as success.
QCoro::Task<Reply> record(std::vector<std::pair<QString, QVariant>>* calls, QString method, QVariant arg) {
  calls->emplace_back(method, arg);
  co_return QVariant();
}

// Runs a whole Runner whose engine loads no page: it just notes each window's port, and the tests
// call channels through that port as a page would. A new start() replaces the runner, the ports
// and the recorded calls, while `machine` and `terminated` carry over within a test.
class Channels : public ::testing::Test {
 protected:
  Channels() { runner_test::ensureApp(); }

  void start(App app, QString version = "1.5.1") { start(RunnerSettings{app}, version); }
  void start(RunnerSettings settings, QString version = "1.5.1", bool inApplications = true,
             bool displayServerGrants = false) {
    // The old runner goes before `received` is emptied, because the handlers set by listen() hold
    // references into that map.
    runner.reset();
    ports.clear();
    received.clear();
    auto store = std::make_unique<FakeCredentialStore>();
    // The store moves into the runner below, which owns it whatever the app is. This pointer lets
    // a test set a failure later and is good until the runner is replaced.
    credentials = store.get();
    // The values follow the order of the fields in Options; the empty braces are `links`.
    // `nextCursor` is moved from here, so it serves one start(), and the one after it gets the
    // system's pointer again.
    runner = std::make_unique<Runner>(Runner::Options{settings,
                                                      [this](WindowPort& port, const QStringList&) {
                                                        ports[port.windowId()] = &port;
                                                        return std::shared_ptr<void>();
                                                      },
                                                      std::move(store),
                                                      [this] { ++terminated; },
                                                      version,
                                                      {},
                                                      machine.machine(inApplications, displayServerGrants),
                                                      std::move(nextCursor)});
    // The main window has id 0 in each runner, and the tests rely on that number throughout.
    runner->host().openMainWindow({});
    waitFor(0);
  }

  int openWindow() { return waitFor(runner->host().createWindow("{}")); }
  int waitFor(int id) {
    // Spins the event loop until the engine has been given this window's port. On a timeout the
    // test is marked as failed but goes on, and ports.at(id) would then throw.
    EXPECT_TRUE(spinUntil([&] { return ports.count(id) > 0; }));
    return id;
  }
  QMainWindow& frame(int id) { return *runner->host().frame(id); }

  // There are two layers of failure: await() comes back empty when the call was not answered,
  // which becomes the error "no answer", and an answer may itself hold a ChannelError. The window
  // must be in `ports`, or at() throws.
  Reply call(int window, const QString& channel, const QString& method, const QVariant& arg = {}) {
    auto reply = await(ports.at(window)->invokeChannel(channel, method, arg));
    if (!reply) return tl::unexpected(ChannelError{"no answer", method, {}});
    return *reply;
  }
  // What the runner sends to a window on a channel.
  std::vector<std::pair<QString, QVariant>>& listen(int window, const QString& channel) {
    // References into a std::map stay valid while other entries are added, so both the handler and
    // the caller may keep this one until the next start() clears the map.
    auto& calls = received[{window, channel}];
    ports.at(window)->setChannelHandler(channel, [&calls](const QString& method, const QVariant& arg, int) {
      return record(&calls, method, arg);
    });
    return calls;
  }

  // Declared before `runner` and so destroyed after it: the temporary root stays on disk for as
  // long as the runner's machine may use it.
  runner::testing::HostMachineFixture machine;
  // The pointer of the next runner; none: the system's.
  std::unique_ptr<Cursor> nextCursor;
  std::unique_ptr<Runner> runner;
  FakeCredentialStore* credentials = nullptr;
  std::map<int, WindowPort*> ports;
  std::map<std::pair<int, QString>, std::vector<std::pair<QString, QVariant>>> received;
  int terminated = 0;
};

// Calls a method that no channel has. A served channel answers kNotImplemented and an unserved one
// kMissingChannel, so the error code alone tells them apart and nothing on the machine changes.
TEST_F(Channels, EachAppServesItsOwnChannels) {
  const QString all[] = {kHostChannel,        kLinksChannel,      kGlimmersteadHostChannel,
                         kCredentialsChannel, kViewerMenuChannel, kManageUsersWindowChannel};
  // The Technician row includes the credentials channel because start() passes a store for each
  // app; the runner leaves that channel out when it has none.
  const struct {
    App app;
    std::set<QString> served;
  } cases[] = {
      {App::Technician,
       {kHostChannel, kLinksChannel, kCredentialsChannel, kViewerMenuChannel, kManageUsersWindowChannel}},
      {App::Host, {kHostChannel, kLinksChannel, kGlimmersteadHostChannel}},
      {App::Viewer, {kHostChannel, kLinksChannel}},
      {App::Base, {kHostChannel, kLinksChannel}},
  };
  for (const auto& c : cases) {
    start(c.app);
    for (const QString& channel : all) {
      SCOPED_TRACE(channel.toStdString());
      Reply reply = call(0, channel, "noSuchMethod");
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().code, c.served.count(channel) ? kNotImplemented : kMissingChannel);
    }
  }
}

TEST_F(Channels, WindowThemeAppliesToTheCallingWindowOnly) {
  start(App::Technician);
  const int sub = openWindow();
  const int mainLightness = frame(0).palette().color(QPalette::Window).lightness();
  const struct {
    QVariant arg;
    bool dark;
  } cases[] = {
      {QVariantMap{{"themeName", "dark"}}, true},
      {QVariantMap{{"themeName", "system"}}, true},  // not a theme: unchanged
      {QVariantMap{{"themeName", "light"}}, false},
      {QVariant(), false},
  };
  // The rows build on each other in one window: "system" is expected dark only because the row
  // before it set dark, and the empty argument comes after "light" and must not turn the window
  // dark. Reordering them changes what they prove.
  for (const auto& c : cases) {
    Reply reply = call(sub, kHostChannel, "setWindowTheme", c.arg);
    ASSERT_TRUE(reply);
    // Lightness runs from 0 to 255, so 128 splits dark from light without naming the exact colours
    // of a theme.
    EXPECT_EQ(frame(sub).palette().color(QPalette::Window).lightness() < 128, c.dark)
        << c.arg.toString().toStdString();
  }
  // The main window was not the caller, so its palette must be as it was before the loop.
  EXPECT_EQ(frame(0).palette().color(QPalette::Window).lightness(), mainLightness);
}

TEST_F(Channels, BumpMouseMovesTheCursorByIntegerDeltas) {
  start(App::Base);
  // Deltas come as a map or as a list, and a missing one counts as 0: the list {7} moves by (7,
  // 0). Other kinds of value also count as 0, so 1.5 and "2" leave the cursor at (200, 200), while
  // a 64-bit 6 is an integer and moves it to (200, 206).
  const struct {
    QVariant arg;
    QPoint delta;
  } cases[] = {
      {QVariantMap{{"dx", 5}, {"dy", -3}}, {5, -3}},
      {QVariantList{2, 4}, {2, 4}},
      {QVariantList{7}, {7, 0}},
      {QVariantMap{{"dx", 1.5}, {"dy", "2"}}, {0, 0}},
      {QVariantMap{{"dy", qint64(6)}}, {0, 6}},
      {QVariant(), {0, 0}},
  };
  for (const auto& c : cases) {
    // Back to the same place for each row, so that the moves do not add up.
    QCursor::setPos(200, 200);
    Reply reply = call(0, kHostChannel, "bumpMouse", c.arg);
    ASSERT_TRUE(reply);
    // True does not say that the cursor moved: the rows with a delta of (0, 0) answer it as well.
    // bump() is false when there is no screen.
    EXPECT_EQ(**&reply, QVariant(true));
    EXPECT_EQ(QCursor::pos(), QPoint(200, 200) + c.delta);
  }
}

// The size is kept per window and taken when that window goes full screen: an empty value before,
// then a list of width and height as doubles. It is the screen's available area, without panels or
// docks, and not the size of the window.
TEST_F(Channels, WorkAreaIsRecordedWhenAWindowGoesFullScreen) {
  start(App::Base);
  const int sub = openWindow();
  EXPECT_EQ(*call(sub, kHostChannel, "getMacOSWorkAreaSize"), QVariant());
  frame(sub).showFullScreen();
  const QSize area = frame(sub).screen()->availableGeometry().size();
  EXPECT_EQ(*call(sub, kHostChannel, "getMacOSWorkAreaSize"),
            QVariant(QVariantList{double(area.width()), double(area.height())}));
  EXPECT_EQ(*call(0, kHostChannel, "getMacOSWorkAreaSize"), QVariant()) << "another window's size";
}

TEST_F(Channels, RelativeMouseSendsWholeDeltasToTheLastWindowThatAsked) {
  start(App::Base);
  const int sub = openWindow();
  auto& toMain = listen(0, kHostChannel);
  auto& toSub = listen(sub, kHostChannel);
  // Shown first because windowHandle() is null until the native window exists.
  frame(0).show();
  QWindow* window = frame(0).windowHandle();
  // Relative mode holds the cursor where it is at the time of enabling, so this has to come before
  // the enable call and match `anchor`.
  QCursor::setPos(300, 300);
  const QPointF anchor(300, 300);
  // Each move is placed relative to the anchor and not to the move before, because the cursor is
  // held there. The delta lies in the global position; the local one stays (1, 1).
  auto move = [&](QPointF by) {
    QMouseEvent event(QEvent::MouseMove, QPointF(1, 1), anchor + by, Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
    // The same move as the widget sees it must not count twice.
    QMouseEvent forWidget(QEvent::MouseMove, QPointF(1, 1), anchor + by, Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(&frame(0), &forWidget);
    runner_test::drain();
  };
  using Deltas = std::vector<std::pair<QString, QVariant>>;
  auto delta = [](int dx, int dy) {
    return std::pair<QString, QVariant>("onMouseDelta", QVariantMap{{"dx", dx}, {"dy", dy}});
  };

  EXPECT_EQ(*call(0, kHostChannel, "enableNativeRelativeMouseMode"), QVariant(true));
  move({2.6, -1.2});  // sends 2, -1 and keeps 0.6, -0.2
  move({0.6, 0.5});   // 1.2, 0.3: sends 1, 0
  move({0, 0});       // no movement
  EXPECT_EQ(toMain, (Deltas{delta(2, -1), delta(1, 0)}));
  EXPECT_EQ(QCursor::pos(), QPoint(300, 300)) << "the cursor must stay where it was";

  // Enabling for a second window without disabling first hands the mode over, along with the rest
  // of 0.2, 0.3. Then -3 + 0.2 = -2.8 sends -2, as the fraction is cut toward zero (rounding down
  // would send -3), and 4 + 0.3 = 4.3 sends 4.
  EXPECT_EQ(*call(sub, kHostChannel, "enableNativeRelativeMouseMode"), QVariant(true));
  move({-3, 4});  // the fractions carry over: -2.8, 4.3
  EXPECT_EQ(toSub, (Deltas{delta(-2, 4)}));
  // Still the two from before: the first window stops receiving once another has asked.
  EXPECT_EQ(toMain.size(), 2u);

  EXPECT_EQ(*call(sub, kHostChannel, "disableNativeRelativeMouseMode"), QVariant(true));
  // Disabling while the mode is already off answers true as well, so a page may repeat it.
  EXPECT_EQ(*call(sub, kHostChannel, "disableNativeRelativeMouseMode"), QVariant(true));
  move({10, 10});
  EXPECT_EQ(toSub.size(), 1u);
}

// A pointer the system does not let programs move, or moves only once.
class StubbornCursor final : public Cursor {
 public:
  // With 0 the first setPos() is already ignored. With 1 the first one works and the next is
  // ignored, so the pointer stays at the place it was moved to.
  explicit StubbornCursor(int movesAllowed) : movesAllowed_(movesAllowed) {}
  QPoint pos() const override { return at_; }
  void setPos(QPoint to) override {
    ++asked;
    // The count goes down on refused calls too and becomes negative, which still means refused.
    if (movesAllowed_-- > 0) at_ = to;
  }
  // Counts refused calls as well, so a test can tell that nobody tried to move the pointer.
  int asked = 0;

 private:
  int movesAllowed_;
  QPoint at_{300, 300};
};

// Qt takes a plain function pointer as message handler, so the lambda below cannot capture and
// reaches the test's list through this. It points to a local and may be used only while that
// handler is installed.
QStringList* logged = nullptr;

// Arguments of the wrong kind answer as a missing one would and change nothing.
TEST_F(Channels, WrongArgumentsChangeNothing) {
  start(App::Technician);
  frame(0).show();
  const QColor window = frame(0).palette().color(QPalette::Window);
  QCursor::setPos(200, 200);
  // The host channel answers as it would with no argument: an empty value for a theme, true for a
  // bump of (0, 0). Note that the text "5" and the bool true are not integers there. A wrong
  // backup id is an error instead, and an unknown method answers kNotImplemented with its own name
  // as the message.
  const struct {
    const char* channel;
    const char* method;
    QVariant arg;
    Reply expected;
  } cases[] = {
      {kHostChannel, "setWindowTheme", "dark", QVariant()},
      {kHostChannel, "setWindowTheme", QVariantList{"dark"}, QVariant()},
      {kHostChannel, "setWindowTheme", QVariantMap{{"themeName", 1}}, QVariant()},
      {kHostChannel, "setWindowTheme", QVariantMap{{"themeName", "sepia"}}, QVariant()},
      {kHostChannel, "bumpMouse", "5,3", true},
      {kHostChannel, "bumpMouse", QVariantMap{{"dx", "5"}, {"dy", "3"}}, true},
      {kHostChannel, "bumpMouse", QVariantList{"5", "3"}, true},
      {kHostChannel, "bumpMouse", QVariantMap{{"dx", true}, {"dy", QVariantList{1}}}, true},
      {kHostChannel, "getMacOSWorkAreaSize", "window", QVariant()},
      {kViewerMenuChannel, "saveWrenfoldBackup", QVariantMap{{"backupId", 42}},
       tl::unexpected(ChannelError{"invalid_backup", "Invalid backup identity.", {}})},
      {kViewerMenuChannel, "saveWrenfoldBackup", QVariantMap{{"backupId", QVariantList{kBackupId}}},
       tl::unexpected(ChannelError{"invalid_backup", "Invalid backup identity.", {}})},
      {kViewerMenuChannel, "saveWrenfoldBackup", kBackupId,
       tl::unexpected(ChannelError{"invalid_backup", "Invalid backup identity.", {}})},
      {kHostChannel, "resize", QVariant(), tl::unexpected(ChannelError{kNotImplemented, "resize", {}})},
      {kViewerMenuChannel, "uninstall", QVariant(),
       tl::unexpected(ChannelError{kNotImplemented, "uninstall", {}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.arg.toString().toStdString());
    Reply reply = call(0, c.channel, c.method, c.arg);
    // Must stop the test on a mismatch: reading the value of a failed reply, or the error of a
    // good one, is undefined.
    ASSERT_EQ(bool(reply), bool(c.expected));
    if (reply) {
      EXPECT_EQ(*reply, *c.expected);
    } else {
      EXPECT_EQ(reply.error().code, c.expected.error().code);
      EXPECT_EQ(reply.error().message, c.expected.error().message);
    }
    // Checked after each row, so a side effect shows up under the call that caused it. The loop
    // over the top-level widgets also catches a save panel that opened without being modal.
    EXPECT_EQ(frame(0).palette().color(QPalette::Window), window);
    EXPECT_EQ(QCursor::pos(), QPoint(200, 200));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_FALSE(qobject_cast<QFileDialog*>(w) && w->isVisible());
  }
}

TEST_F(Channels, RelativeMouseFailsCleanlyWhereTheCursorCannotBeHeld) {
  // The number that ends each line is a RelativeMouse::HoldError. With 0 moves allowed the test
  // move leaves the pointer at (300, 300), which gives 2. With 1 it moves away but the way back is
  // ignored, which gives 3.
  const struct {
    const char* what;
    int movesAllowed;
    const char* line;
  } cases[] = {
      {"it does not move", 0, "[Velmoran] Failed to dissociate mouse from cursor position: 2"},
      {"it does not come back", 1, "[Velmoran] Failed to dissociate mouse from cursor position: 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cursor = std::make_unique<StubbornCursor>(c.movesAllowed);
    // Taken before the cursor moves into the runner, which owns it from start() on. The test still
    // needs it to read the count.
    StubbornCursor& pointer = *cursor;
    nextCursor = std::move(cursor);
    start(App::Base);
    auto& deltas = listen(0, kHostChannel);
    frame(0).show();
    QStringList lines;
    logged = &lines;
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged->append(text); });
    Reply reply = call(0, kHostChannel, "enableNativeRelativeMouseMode");
    // Put back before the first assertion: an ASSERT that fails leaves the test at once, and the
    // handler would go on writing to a list that is gone.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, QVariant(false));
    // Qt may log lines of its own during the call, so only those with the app's mark are compared.
    // There must be exactly one.
    EXPECT_EQ(lines.filter("[Velmoran]"), QStringList{c.line});
    // The mouse stays free: its moves are neither sent nor held back.
    const int asked = pointer.asked;
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(320, 290), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(frame(0).windowHandle(), &move);
    runner_test::drain();
    EXPECT_TRUE(deltas.empty());
    // An active hold would put the pointer back after a move, so an unchanged count shows that the
    // failed enable left nothing switched on.
    EXPECT_EQ(pointer.asked, asked);
    // Answers true although the mode was not on.
    EXPECT_EQ(*call(0, kHostChannel, "disableNativeRelativeMouseMode"), QVariant(true));
  }
}

TEST_F(Channels, TerminateClosesEveryWindowThenEndsTheApplication) {
  start(App::Base);
  const int sub = openWindow();
  std::vector<int> closed;
  QObject::connect(&runner->host(), &WindowHost::windowClosed, [&](int id) {
    closed.push_back(id);
    // Checked at each close and not after the fact, because the order is the point: pages must
    // hear their close while the application is still running.
    EXPECT_EQ(terminated, 0) << "the application ended before window " << id << " closed";
  });
  // The caller's window goes: its call is never answered.
  auto reply = ports.at(sub)->invokeChannel(kHostChannel, "terminate", {});
  ASSERT_TRUE(spinUntil([&] { return terminated > 0; }));
  // The main window closes last, after the window that asked.
  EXPECT_EQ(closed, (std::vector<int>{sub, 0}));
  EXPECT_TRUE(runner->host().windowIds().isEmpty());
  // Asked again (every 30 ms until the end), it ends nothing twice.
  ports.clear();
  // `ports` was emptied first; otherwise waitFor(0) would find the pointer of the closed main
  // window and return at once.
  runner->host().openMainWindow({});
  waitFor(0);
  // This call is answered because the runner remembers that it is terminating and returns before
  // closeAll(), so the new window stays open.
  EXPECT_TRUE(call(0, kHostChannel, "terminate"));
  EXPECT_EQ(terminated, 1);
}

TEST_F(Channels, HostStatusTellsTheServiceAndPermissionsOfThisMachine) {
  // A member missing from the state file means not registered or not granted, and a "service" of
  // the wrong type, such as 7, reads the same way. With `displayServer` set both permissions are
  // true although the file names neither.
  const struct {
    const char* what;
    QJsonObject state;
    bool displayServer;  // X11 grants both permissions
    QVariant service, screen, accessibility;
  } cases[] = {
      {"new", {}, false, "notRegistered", false, false},
      {"registered", {{"service", "enabled"}}, false, "enabled", false, false},
      {"waiting for approval", {{"service", "approval"}}, false, "approval", false, false},
      {"unknown to the system", {{"service", "unavailable"}}, false, "unavailable", false, false},
      {"an unreadable state", {{"service", 7}}, false, "notRegistered", false, false},
      {"screen granted", {{"screen", true}}, false, "notRegistered", true, false},
      {"both granted", {{"screen", true}, {"accessibility", true}}, false, "notRegistered", true, true},
      {"on X11", {}, true, "notRegistered", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty QJsonValue is null, and set() removes such members. Without this the "enabled" of
    // one row would still be there in the next.
    machine.set({{"service", QJsonValue()}, {"screen", QJsonValue()}, {"accessibility", QJsonValue()}});
    machine.set(c.state);
    start({App::Host}, "1.5.1", true, c.displayServer);
    Reply status = call(0, kGlimmersteadHostChannel, "status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->toMap(), (QVariantMap{{"service", c.service},
                                            {"screen", c.screen},
                                            {"accessibility", c.accessibility},
                                            {"version", "1.5.1"}}));
  }
  // An empty version is reported as "Unknown", so the page has something to show.
  start({App::Host}, "");
  EXPECT_EQ(call(0, kGlimmersteadHostChannel, "status")->toMap().value("version"), "Unknown");
  // Below macOS 13 nothing about the service can be known.
  machine.set({{"unsupported", true}});
  // There is no new start() here: the running machine has to see the changed file at its next
  // call.
  Reply status = call(0, kGlimmersteadHostChannel, "status");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, "unsupported");
}

TEST_F(Channels, HostRequestsChangeTheMachineOrAnswerWhyNot) {
  // A refusal does not mean that nothing changed: "approval" comes with the service left waiting,
  // and a restart whose registration fails leaves it unregistered. The other way round, a
  // permission the user refuses is still answered without an error, so the result has to be read
  // from the status.
  const struct {
    const char* what;
    QJsonObject state;
    bool inApplications;
    const char* method;
    const char* refusal;  // none: answered with nothing
    QJsonObject after;    // members of the state that change
  } cases[] = {
      {"enable registers", {}, true, "enable", nullptr, {{"service", "enabled"}}},
      {"enable again", {{"service", "enabled"}}, true, "enable", nullptr, {}},
      {"enable waits for approval",
       {{"requiresApproval", true}},
       true,
       "enable",
       "approval",
       {{"service", "approval"}}},
      {"still waiting",
       {{"service", "approval"}, {"requiresApproval", true}},
       true,
       "enable",
       "approval",
       {}},
      {"outside Applications", {}, false, "enable", "location", {}},
      {"restart outside Applications", {{"service", "enabled"}}, false, "restartService", "location", {}},
      {"the service manager refuses", {{"registrationFails", true}}, true, "enable", "registration", {}},
      {"an unknown service", {{"service", "unavailable"}}, true, "enable", "registration", {}},
      {"below macOS 13", {{"unsupported", true}}, true, "enable", "unsupported", {}},
      {"restart below macOS 13", {{"unsupported", true}}, true, "restartService", "unsupported", {}},
      {"restart", {{"service", "enabled"}}, true, "restartService", nullptr, {}},
      {"restart that fails after unregistering",
       {{"service", "enabled"}, {"registrationFails", true}},
       true,
       "restartService",
       "registration",
       {{"service", "notRegistered"}}},
      {"screen asked", {}, true, "screen", nullptr, {{"screen", true}}},
      {"screen refused", {{"refuseScreen", true}}, true, "screen", nullptr, {}},
      {"accessibility asked", {}, true, "accessibility", nullptr, {{"accessibility", true}}},
      {"accessibility refused", {{"refuseAccessibility", true}}, true, "accessibility", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QJsonObject clear;
    // Clears whatever the row before left, by the names found in the file. The rows use many
    // different members, such as "refuseScreen", and a fixed list would miss new ones.
    for (const QString& key : machine.state().keys()) clear[key] = QJsonValue();
    machine.set(clear);
    machine.set(c.state);
    // Started after the state is written, so that the runner meets the row's machine from the
    // beginning.
    start({App::Host}, "1.5.1", c.inApplications);
    Reply reply = call(0, kGlimmersteadHostChannel, c.method);
    if (c.refusal) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().code, c.refusal);
      EXPECT_FALSE(reply.error().message.isEmpty()) << "the Host page shows it";
    } else {
      ASSERT_TRUE(reply) << reply.error().code.toStdString();
      EXPECT_EQ(*reply, QVariant());
    }
    // The whole file is compared, so a change to a member the row does not name fails too. For the
    // restart that fails, {"service": "enabled", "registrationFails": true} becomes
    // "notRegistered" with the failure flag still there.
    QJsonObject expected = c.state;
    for (auto it = c.after.begin(); it != c.after.end(); ++it) expected[it.key()] = it.value();
    EXPECT_EQ(machine.state(), expected);
  }
}

TEST_F(Channels, AnApprovedServiceIsEnabledAndStaysSoAfterARestart) {
  machine.set({{"requiresApproval", true}});
  start(App::Host);
  // Refused as waiting for approval, yet the request is on record, as the status right after
  // shows.
  ASSERT_FALSE(call(0, kGlimmersteadHostChannel, "enable"));
  EXPECT_EQ(call(0, kGlimmersteadHostChannel, "status")->toMap().value("service"), "approval");
  machine.approve();
  // Asked of the same runner: the approval happens outside it, so the status must come from the
  // machine and not from what enable() answered.
  EXPECT_EQ(call(0, kGlimmersteadHostChannel, "status")->toMap().value("service"), "enabled");
  ASSERT_TRUE(call(0, kGlimmersteadHostChannel, "screen"));
  // A new runner on the same root. The service and the permission must come from the state file,
  // as nothing of the first runner is left.
  start(App::Host);
  const QVariantMap status = call(0, kGlimmersteadHostChannel, "status")->toMap();
  EXPECT_EQ(status.value("service"), "enabled");
  EXPECT_EQ(status.value("screen"), true);
}

TEST_F(Channels, HostDesktopReadyShowsTheSettingsOnlyWhenAskedFor) {
  // The four moments at which the settings can be asked for. A request made before the desktop is
  // ready is kept until then; one made afterwards works at once.
  enum class Asked { never, atStart, beforeReady, afterReady };
  for (Asked asked : {Asked::never, Asked::atStart, Asked::beforeReady, Asked::afterReady}) {
    SCOPED_TRACE(int(asked));
    RunnerSettings settings{App::Host};
    settings.openHostSettings = asked == Asked::atStart;
    start(settings);
    if (asked == Asked::beforeReady) runner->openHostSettings();
    EXPECT_FALSE(frame(0).isVisible()) << "nothing shows before the desktop is ready";
    // Shown by hand so that "desktopReady" has something to hide. Otherwise the rows that expect a
    // hidden window would pass on a window that had not been shown at all.
    frame(0).show();
    EXPECT_FALSE(runner->desktopReady());
    EXPECT_EQ(*call(0, kGlimmersteadHostChannel, "desktopReady"), QVariant());
    EXPECT_TRUE(runner->desktopReady());
    EXPECT_EQ(frame(0).isVisible(), asked == Asked::atStart || asked == Asked::beforeReady);
    if (asked == Asked::afterReady) {
      runner->openHostSettings();
      EXPECT_TRUE(frame(0).isVisible()) << "at once";
    }
  }
}

TEST_F(Channels, CredentialsKeepOneToken) {
  start(App::Technician);
  // The steps run in order on one store. The refused write of 42 leaves "qx_abc" in place, as the
  // read after it shows, and clearing an empty store succeeds. A store failure becomes
  // "keychain_unavailable" with the store's status number in the details, passed on unchanged even
  // when it has no name here, like -25293.
  const struct {
    const char* method;
    QVariant arg;
    std::optional<int> failure;  // keychain status of a failing store
    Reply expected;
  } steps[] = {
      {"read", {}, {}, QVariant()},
      {"write", "qx_abc", {}, QVariant()},
      {"read", {}, {}, QVariant("qx_abc")},
      {"write", 42, {}, tl::unexpected(ChannelError{"invalid_argument", {}, {}})},
      {"read", {}, {}, QVariant("qx_abc")},
      {"clear", {}, {}, QVariant()},
      {"clear", {}, {}, QVariant()},
      {"read", {}, {}, QVariant()},
      {"read",
       {},
       kKeychainLocked,
       tl::unexpected(ChannelError{"keychain_unavailable", {}, kKeychainLocked})},
      {"write", "t", kKeychainNotAvailable,
       tl::unexpected(ChannelError{"keychain_unavailable", {}, kKeychainNotAvailable})},
      {"clear", {}, -25293, tl::unexpected(ChannelError{"keychain_unavailable", {}, -25293})},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.method);
    // A failure stays set in the store until it is taken away, so each step starts by dropping the
    // last one.
    credentials->failure.reset();
    if (s.failure) credentials->failure = StoreError{*s.failure, "store failed"};
    Reply reply = call(0, kCredentialsChannel, s.method, s.arg);
    ASSERT_EQ(bool(reply), bool(s.expected));
    if (reply) {
      EXPECT_EQ(*reply, *s.expected);
    } else {
      EXPECT_EQ(reply.error().code, s.expected.error().code);
      // The details are compared because the page gets the store's status through them; the
      // message is left out.
      EXPECT_EQ(reply.error().details, s.expected.error().details);
    }
  }
}

TEST_F(Channels, CheckForUpdatesItemIsInstalledOnceAtTheTopOfHelp) {
  start(App::Technician);
  const int sub = openWindow();
  auto& toMain = listen(0, kViewerMenuChannel);
  // Asked by another window first: the item belongs in the main window's menu bar whoever calls,
  // and the second call, from the main window, must not add another.
  EXPECT_EQ(*call(sub, kViewerMenuChannel, "install"), QVariant());
  EXPECT_EQ(*call(0, kViewerMenuChannel, "install"), QVariant());

  QMenu* help = nullptr;
  for (QAction* a : frame(0).menuBar()->actions()) {
    if (a->menu() && a->text() == "Help") help = a->menu();
  }
  ASSERT_NE(help, nullptr);
  // Exactly one item after two installs, and it is the first in the menu.
  ASSERT_EQ(help->actions().size(), 1);
  EXPECT_EQ(help->actions()[0]->text(), "Check for Updates…");
  // In the window's appearance.
  ASSERT_TRUE(call(0, kHostChannel, "setWindowTheme", QVariantMap{{"themeName", "dark"}}));
  // The theme changes after the menu was built, so the menu has to follow the window and not keep
  // the palette it started with.
  EXPECT_LT(help->palette().color(QPalette::Window).lightness(), 128);

  help->actions()[0]->trigger();
  // The click is sent to the main window, although the first install came from the other one.
  // Sending is asynchronous, hence the spin.
  EXPECT_TRUE(spinUntil([&] { return !toMain.empty(); }));
  EXPECT_EQ(toMain[0].first, "checkForUpdates");

  // With the main window gone there is no menu bar to put the item in, while the calling window is
  // still there to hear the refusal.
  ASSERT_TRUE(runner->host().close(0));
  Reply reply = call(sub, kViewerMenuChannel, "install");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "window_unavailable");
}

// Waits for a visible file dialog among the top-level widgets, where a dialog is listed even when
// it has a parent. Returns null on a timeout, so callers must check before using it.
QFileDialog* openPanel() {
  QFileDialog* panel = nullptr;
  spinUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) panel = d;
    }
    return panel != nullptr;
  });
  return panel;
}

TEST_F(Channels, SaveBackupRefusesWhatItCannotDo) {
  start(App::Technician);
  const int sub = openWindow();
  // The rows are one story and not separate cases: the viewer is hidden, then minimised, then
  // restored, then has a panel open, then is closed. Each row depends on the state the ones before
  // it left. The id in braces is refused although QUuid itself would read it.
  const struct {
    const char* what;
    QVariant arg;
    const char* code;
    const char* message;
  } cases[] = {
      {"hidden viewer", QVariantMap{{"backupId", kBackupId}}, "window_unavailable",
       "Open the Viewer window and try again."},
      {"minimised viewer", QVariantMap{{"backupId", kBackupId}}, "window_unavailable",
       "Open the Viewer window and try again."},
      {"bad id", QVariantMap{{"backupId", "not-a-uuid"}}, "invalid_backup", "Invalid backup identity."},
      {"braced id", QVariantMap{{"backupId", "{" + kBackupId + "}"}}, "invalid_backup",
       "Invalid backup identity."},
      {"no id", QVariant(), "invalid_backup", "Invalid backup identity."},
      {"busy", QVariantMap{{"backupId", kBackupId}}, "dialog_busy",
       "Close the current file dialog before downloading another backup."},
      {"closed viewer", QVariantMap{{"backupId", kBackupId}}, "window_unavailable",
       "Open the Viewer window and try again."},
  };
  // Lives outside the loop because the call is still pending while the later rows run, and is
  // awaited at the end.
  std::optional<QCoro::Task<Reply>> first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "minimised viewer") {
      frame(0).show();
      ASSERT_TRUE(runner->host().minimize(0));
    }
    // From here on the viewer is on screen, so the refusals that follow are about the id and no
    // longer about the window.
    if (std::string(c.what) == "bad id") {
      ASSERT_TRUE(runner->host().restore(0));
    }
    if (std::string(c.what) == "busy") {
      // This first call opens the panel and stays pending. The wait for the panel matters: the
      // same call below must find it open to be refused as busy.
      first = ports.at(sub)->invokeChannel(kViewerMenuChannel, "saveWrenfoldBackup", c.arg);
      ASSERT_NE(openPanel(), nullptr);
    }
    if (std::string(c.what) == "closed viewer") {
      // Closed with the panel still open, which takes the panel away too.
      ASSERT_TRUE(runner->host().close(0));
    }
    Reply reply = call(sub, kViewerMenuChannel, "saveWrenfoldBackup", c.arg);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, c.code);
    EXPECT_EQ(reply.error().message, QString::fromUtf8(c.message));
  }
  // The panel went with the Viewer window: the first call ends as a cancel.
  auto cancelled = await(std::move(*first));
  ASSERT_TRUE(cancelled && *cancelled);
  // An empty value and not an error, the same answer as when the technician cancels.
  EXPECT_EQ(**cancelled, QVariant());
}

TEST_F(Channels, SaveBackupAsksForAZipPath) {
  start(App::Technician);
  frame(0).show();
  QTemporaryDir dir;
  // The ending is added and not swapped: "mine.txt" becomes "mine.txt.zip". Cancelling answers
  // with an empty value.
  const struct {
    const char* typed;  // none: the technician cancels
    QVariant answer;
  } cases[] = {
      {"mine", dir.filePath("mine.zip")},
      {"mine.txt", dir.filePath("mine.txt.zip")},
      {nullptr, QVariant()},
  };
  for (const auto& c : cases) {
    // Not awaited yet: the answer comes when the panel closes, and the test itself has to close it
    // below.
    auto reply = ports.at(0)->invokeChannel(kViewerMenuChannel, "saveWrenfoldBackup",
                                            QVariantMap{{"backupId", kBackupId}});
    QFileDialog* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), "Save Wrenfold backup");
    EXPECT_EQ(panel->parentWidget(), &frame(0));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_WindowPropagation)) << "in the window's appearance";
    EXPECT_EQ(panel->nameFilters(), QStringList{"Zip archive (*.zip)"});
    // The suggested name carries the backup's id, so backups saved under it do not overwrite one
    // another.
    EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), "backup-" + kBackupId + ".zip");
    if (c.typed) {
      // The typed name is relative, so the folder must be set first for the file to land in the
      // test's directory.
      panel->setDirectory(dir.path());
      // "fileNameEdit" is the object name of the line edit inside Qt's own file dialog. A native
      // panel has no such child, and findChild() would give null.
      panel->findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
      // QFileDialog::accept() is protected, but as a slot it can be invoked by name.
      QMetaObject::invokeMethod(panel, "accept");
    } else {
      panel->reject();
    }
    auto answer = await(std::move(reply));
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, c.answer);
  }
}

// Sets the flag only once the call has been answered and this coroutine resumes. The task is taken
// by value, so the frame keeps it for as long as it waits.
QCoro::Task<> noteAnswer(QCoro::Task<Reply> call, bool* answered) {
  co_await std::move(call);
  *answered = true;
}

// The runner going with the panel open: the call goes with it, unanswered,
// and nothing of the runner runs afterwards.
TEST_F(Channels, ARunnerGoingWithTheSavePanelOpenRunsNothingAfterwards) {
#if defined(__SANITIZE_ADDRESS__)
  // Calls still pending when the host goes are never resumed: their frames stay.
  __lsan::ScopedDisabler framesStay;
#endif
  start(App::Technician);
  frame(0).show();
  bool answered = false;
  auto saving = noteAnswer(ports.at(0)->invokeChannel(kViewerMenuChannel, "saveWrenfoldBackup",
                                                      QVariantMap{{"backupId", kBackupId}}),
                           &answered);
  ASSERT_NE(openPanel(), nullptr);
  // The panel belongs to a window of this runner, so it closes during the destruction, at the
  // moment when its result could still resume the call.
  runner.reset();
  // Runs what the destruction may have left in the event queue; a late resume would set `answered`
  // here.
  runner_test::drain();
  EXPECT_FALSE(answered);
}

TEST_F(Channels, ManageUsersWindowGetsAnOrdinaryFrame) {
  start(App::Technician);
  const int sub = openWindow();
  // Starts without a frame, so that "configure" has something to change; a default window would
  // pass without it.
  frame(sub).setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  frame(sub).show();
  EXPECT_EQ(*call(sub, kManageUsersWindowChannel, "configure"), QVariant());
  const Qt::WindowFlags flags = frame(sub).windowFlags();
  EXPECT_FALSE(flags & Qt::FramelessWindowHint);
  for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                              Qt::WindowMaximizeButtonHint}) {
    EXPECT_TRUE(flags & hint) << hint;
  }
  // The minimum is set on the content and not on the window, so the title bar comes on top of the
  // 760 by 560.
  EXPECT_EQ(frame(sub).centralWidget()->minimumSize(), QSize(760, 560));
  // Changing the flags of a shown widget hides it in Qt, so the window has to be shown again for
  // this to hold.
  EXPECT_TRUE(frame(sub).isVisible());
}

}  // namespace
