// What the main window answers to the calls of other windows, in real windows
// of the runner: connect requests from a session window, the screen list, the
// edition's methods by app name, malformed arguments, and what reaches the log.
#include <gtest/gtest.h>

#include <standin_account/account_server.h>
#include <window_port/channels.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "core/bridge/velmoran_impl.h"
#include "core/consts.h"
#include "features/home/main_window_methods.h"
#include "kit/tab_controller.h"
#include "session/connect.h"
#include "session/glimmerstead_api.h"
#include "session/multi_window_manager.h"
#include "shell/main.h"
#include "testing/event_loop.h"
#include "testing/home_window.h"
#include "window_host.h"

namespace home_test {
namespace {

using app::WindowType;
using app::testing::LogCapture;
using runner_test::spinUntil;

// Runs the program's real windows on one host and plays the runner's side of the host channel
// itself. A test usually calls mainWindow(), then sessionWindow() to get a caller, then call() to
// send the main window a method as that caller.
class MainWindowMethods : public ::testing::Test {
 protected:
  MainWindowMethods() {
    runner_test::ensureApp();
    EXPECT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    host = std::make_unique<runner::WindowHost>([this](runner::WindowPort& port, const QStringList& args) {
      auto ctx = std::make_shared<app::WindowContext>(port.windowId(),
                                                      app::generated_bridge::processSymbolLookup(), &port);
      contexts[port.windowId()] = ctx.get();
      app::appMain(*ctx, args);
      return std::shared_ptr<void>(ctx);
    });
    // Stands in for the runner: each call is noted in hostCalls, and only bumpMouse gets an answer
    // with a value. bumpAnswer is read when the call arrives, so a test can change it between
    // calls.
    host->serveChannel(
        QString::fromLatin1(runner::kHostChannel),
        [this](const QString& method, const QVariant& arg, int caller) -> QCoro::Task<runner::Reply> {
          // The tests read these entries by position: 0 is the method, 1 its argument, 2 the
          // calling window.
          hostCalls << QVariantList{method, arg, caller};
          if (method == QLatin1String("bumpMouse")) co_return bumpAnswer;
          co_return QVariant();
        });
  }
  ~MainWindowMethods() override {
    // The host must be reset by hand here: hostCalls and bumpAnswer are declared after it and
    // would otherwise be destroyed first, though its channel handler uses them.
    host.reset();
    // Work that the closing windows left in the event loop runs now, before the core is reset.
    runner_test::drain();
    standin_reset();
  }

  app::WindowContext& mainWindow() {
    host->openMainWindow({});
    // Waits until the window manager lists window 0 as active, which is later than the context
    // merely existing. The count test has to come first, since contexts[0] would otherwise insert
    // a null pointer and then follow it.
    EXPECT_TRUE(
        spinUntil([&] { return contexts.count(0) && contexts[0]->winManager().activeWindows.count(0); }));
    return *contexts.at(0);
  }
  // A remote-desktop window to call from.
  runner::WindowPort& sessionWindow(app::WindowContext& main) {
    // Opens the window the way the program does, by a connect from the main window, rather than
    // creating it on the host directly.
    EXPECT_TRUE(runner_test::await(app::common::connect(main, {.id = QStringLiteral("123456789")})));
    int id = -1;
    // The new window's id is not returned by connect, so the host's windows are searched for one
    // other than 0 whose container already holds a tab controller. Waiting for the controller
    // means that the window has built that much of its page, not just that it exists. The id stays
    // at -1 until one is found.
    EXPECT_TRUE(spinUntil([&] {
      for (int w : host->windowIds())
        if (w != 0 && contexts.count(w) &&
            contexts[w]->container().find<app::desktop::DesktopTabController>())
          id = w;
      return id > 0;
    }));
    // Calls made through this port reach the main window as coming from the session window.
    return *contexts.at(id)->host();
  }
  // Sends the method to window 0 and runs the event loop until the reply is there. If none comes,
  // the test is marked as failed and gets an error reply named "timeout", so the caller always has
  // a reply to look at.
  runner::Reply call(runner::WindowPort& from, const QString& method, const QVariant& arg) {
    auto reply = runner_test::await(from.invokeMethod(0, method, arg));
    EXPECT_TRUE(reply.has_value()) << method.toStdString();
    return reply.value_or(tl::unexpected(runner::ChannelError{"timeout", method, {}}));
  }

  QTemporaryDir home;
  std::map<int, app::WindowContext*> contexts;
  std::unique_ptr<runner::WindowHost> host;
  QList<QVariantList> hostCalls;
  QVariant bumpAnswer;
};

// The main window has to open the session and log the call, but without the password or the
// connection token.
TEST_F(MainWindowMethods, ConnectFromASessionWindowOpensTheSessionWithoutLoggingItsSecrets) {
  app::WindowContext& main = mainWindow();
  runner::WindowPort& from = sessionWindow(main);
  LogCapture log;
  const QVariantMap request = app::common::toMap({.id = QStringLiteral("987 654 321"),
                                                  .isFileTransfer = true,
                                                  .password = QStringLiteral("hunter22"),
                                                  .connToken = QStringLiteral("tok-123")});
  runner::Reply reply = call(from, QStringLiteral("connect"), request);
  // A reply has two layers: this checks that the call did not end in an error, the next line that
  // it carries no value.
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->isValid());
  // The empty reply says nothing about the new window, so the test waits until the manager counts
  // exactly one file-transfer window.
  ASSERT_TRUE(spinUntil([&] { return main.winManager().windowsOf(WindowType::FileTransfer).size() == 1; }));

  const QStringList lines = log.matching(QStringLiteral("[Main] call connect with args"));
  // Has to stop the test on failure, because lines[0] is read from here on.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" from window %1").arg(from.windowId())))
      << lines[0].toStdString();
  EXPECT_FALSE(lines[0].contains(QStringLiteral("hunter22")));
  EXPECT_FALSE(lines[0].contains(QStringLiteral("tok-123")));
  // The peer id is no secret and stays in the log just as it was sent, spaces included.
  EXPECT_TRUE(lines[0].contains(QStringLiteral("987 654 321")));
  // Arguments sent as JSON text hide their secrets the same way.
  const QString asText = app::desktop::mainWindowCallLogLine(
      QStringLiteral("connect"), QStringLiteral(R"({"id":"987654321","password":"hunter22"})"), 3);
  EXPECT_FALSE(asText.contains(QStringLiteral("hunter22"))) << asText.toStdString();
  EXPECT_TRUE(asText.contains(QStringLiteral("987654321")));
}

// The screen list and the mouse bump are answered for a session window. The first is logged once,
// the second leaves no line.
TEST_F(MainWindowMethods, BaseMethodsAnswerAndAreLoggedButTheMouseBump) {
  app::WindowContext& main = mainWindow();
  runner::WindowPort& from = sessionWindow(main);
  LogCapture log;

  runner::Reply screens = call(from, QStringLiteral("get_screen_list"), QVariant());
  ASSERT_TRUE(screens);
  // The list arrives as JSON text inside the reply, not as a variant list, so it is parsed before
  // its fields can be checked.
  const QJsonArray list = QJsonDocument::fromJson(screens->toString().toUtf8()).array();
  ASSERT_FALSE(list.isEmpty());
  // Checks eight numbers on the first screen: the four edges of the full frame and of the visible
  // one.
  for (const char* key : {"frame", "visibleFrame"})
    for (const char* edge : {"l", "t", "r", "b"}) EXPECT_TRUE(list[0][key][edge].isDouble()) << key << edge;
  EXPECT_TRUE(list[0]["scaleFactor"].isDouble());

  // Set before the call, since the runner's answer is what the main window passes back.
  bumpAnswer = true;
  runner::Reply bumped = call(from, QStringLiteral("bump_mouse"), QVariantMap{{"dx", 3}, {"dy", -2}});
  ASSERT_TRUE(bumped);
  EXPECT_EQ(*bumped, QVariant(true));
  ASSERT_FALSE(hostCalls.isEmpty());
  // The method is renamed on its way to the runner, from bump_mouse to bumpMouse, while dx and dy
  // go through unchanged.
  EXPECT_EQ(hostCalls.last()[0], "bumpMouse");
  EXPECT_EQ(hostCalls.last()[1], QVariant(QVariantMap{{"dx", 3}, {"dy", -2}}));
  // A runner that answers nothing did not move the cursor.
  bumpAnswer = QVariant();
  // The caller still gets a real false here, not an empty value.
  EXPECT_EQ(*call(from, QStringLiteral("bump_mouse"), QVariantMap{{"dx", 1}, {"dy", 1}}), QVariant(false));

  EXPECT_EQ(log.matching(QStringLiteral("[Main] call get_screen_list")).size(), 1);
  EXPECT_TRUE(log.matching(QStringLiteral("bump_mouse")).isEmpty());
}

// Bad input must not reach the caller as an error: each row expects a successful reply without a
// value, plus a log line that contains the given text.
TEST_F(MainWindowMethods, MalformedArgumentsAndUnknownMethodsAreAnsweredWithNothing) {
  app::WindowContext& main = mainWindow();
  runner::WindowPort& from = sessionWindow(main);
  // A tab move could open another window, so an unchanged count at the end shows that the two bad
  // requests moved nothing.
  const int windowsBefore = int(host->windowIds().size());
  LogCapture log;
  // The two tab moves fail at different fields: in the first the window id "x" is not a number,
  // while in the second the id 1 is fine and the type name is unknown.
  const struct {
    const char* method;
    QVariant arg;
    const char* logged;
  } cases[] = {
      {"move_tab_to_new_window", QStringLiteral("x,123456789,abc,RemoteDesktop"),
       "Failed to parse window id"},
      {"move_tab_to_new_window", QStringLiteral("1,123456789,abc,NoSuchType"), "Failed to parse window type"},
      {"remote_window_coords", QStringLiteral("not a number"), "[Main] call remote_window_coords"},
      {"no_such_method", QVariant(), "[Main] call no_such_method with args null"},
      // Outside the technician app the edition's methods are no methods at all.
      {"glimmerstead-open-file-transfer", QVariantMap{{"peer", "123456789"}},
       "[Main] call glimmerstead-open-file-transfer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    runner::Reply reply = call(from, QString::fromLatin1(c.method), c.arg);
    ASSERT_TRUE(reply) << reply.error().message.toStdString();
    EXPECT_FALSE(reply->isValid());
    EXPECT_FALSE(log.matching(QString::fromLatin1(c.logged)).isEmpty());
  }
  EXPECT_EQ(int(host->windowIds().size()), windowsBefore) << "no tab moved";
  // The caller's own id: only the other remote windows answer, and there are none.
  runner::Reply coords = call(from, QStringLiteral("remote_window_coords"), QString::number(from.windowId()));
  // No windows to report is still an answer: the text of an empty JSON list, unlike the empty
  // reply given for a malformed id.
  EXPECT_EQ(coords->toString(), "[]");
}

TEST_F(MainWindowMethods, TheTechnicianAppAnswersTheEditionsMethodsWithoutLoggingThem) {
  // The name is set before the main window opens, because it is read during start-up and decides
  // whether the edition's methods exist.
  answer({{"main_get_app_name_sync", "GlimmersteadTechnician"}});
  app::WindowContext& main = mainWindow();
  runner::WindowPort& from = sessionWindow(main);
  LogCapture log;
  runner::Reply files =
      call(from, QStringLiteral("glimmerstead-open-file-transfer"), QVariantMap{{"peer", "123456789"}});
  ASSERT_TRUE(files);
  // No account client has been set, so the method is recognised but answers with a message for the
  // user instead of failing.
  EXPECT_EQ(files->toMap().value("message"), "Sign in to Viewer again to transfer files.");
  runner::Reply users =
      call(from, QStringLiteral("glimmerstead-manage-users"), QVariantMap{{"operation", "load"}});
  // The same signed-out state is told differently here, as a flag and not as a message.
  EXPECT_EQ(users->toMap().value("signedOut"), true);
  EXPECT_TRUE(log.matching(QStringLiteral("[Main] call")).isEmpty());
}

// Goes the whole way from the session window's question, through the main window and its account
// client, to a local account server and back.
TEST_F(MainWindowMethods, RecoveryQuestionsReachTheAccountServerThroughTheWindowsCurrentClient) {
  answer({{"main_get_app_name_sync", "GlimmersteadTechnician"}});
  app::WindowContext& main = mainWindow();
  runner::WindowPort& from = sessionWindow(main);
  const QString password = app::kControlTokenPrefix + QString(43, 'p');
  const QString peer = "123456789/r@" + app::kServiceHost + ":21216";
  // The peer is built into the URL, so the address asked about and the one the server returns are
  // the same.
  const QString launchUrl = "glimmersteadtechnician://" + peer + "?password=" + password + "&key=k~" +
                            app::kRouteTokenPrefix + QString(43, 'r');
  const std::string token = app::kSessionTokenPrefix.toStdString() + std::string(43, 's');
  standin::AccountServer server(token);
  // velmoranId equals the number at the start of the peer, which ties this record to the question.
  // onlineUntil lies 60000 past the serverTime used below, so the device counts as online by the
  // server's own clock.
  const QJsonObject device{
      {"id", "d1"},     {"velmoranId", "123456789"},     {"remoteEnabled", true}, {"revoked", 0},
      {"online", true}, {"onlineUntil", 1767268860000.0}};
  // Takes the list as a parameter so that the same device can be served once now and twice later.
  auto inventory = [](QJsonArray devices) {
    return QJsonDocument(QJsonObject{{"devices", devices}, {"serverTime", 1767268800000.0}})
        .toJson()
        .toStdString();
  };
  server.answer("GET", "/api/devices", {200, inventory({device})});
  server.answer("GET", "/api/devices/d1/update", {200, "{}"});
  server.answer("POST", "/api/devices/d1/connect",
                {200, QJsonDocument(QJsonObject{{"launchUrl", launchUrl}}).toJson().toStdString()});
  auto api = app::models::GlimmersteadApi::create(
      {QString::fromStdString(server.origin()), QString::fromStdString(server.caFile())});
  // The client logs in before it is handed to the main window, and the test stops here if that
  // fails, since the answers below depend on it.
  ASSERT_TRUE(
      runner_test::await(api->request(QStringLiteral("/api/login"), app::models::GlimmersteadBody::object()),
                         std::chrono::seconds(20)));
  main.setGlimmersteadCurrentApi(api);
  LogCapture log;

  runner::Reply status = call(from, QStringLiteral("glimmerstead-recovery-status"), peer);
  ASSERT_TRUE(status);
  // Comparing the whole map shows that the answer holds the launch URL and nothing else.
  EXPECT_EQ(status->toMap(), (QVariantMap{{"launchUrl", launchUrl}}));
  EXPECT_EQ(call(from, QStringLiteral("glimmerstead-recovery-inspect"), peer)->toMap(),
            (QVariantMap{{"regularHost", true}}));
  // A failure that is no answer of the server reaches the asking window as one.
  server.answer("GET", "/api/devices", {200, inventory({device, device})});
  // The inventory now lists the same device twice, and the question that worked before has to come
  // back as an error with a text, not as a map.
  runner::Reply failed = call(from, QStringLiteral("glimmerstead-recovery-status"), peer);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().message.isEmpty());
  // Looks through all captured lines, not only those of the calls, so neither the session token
  // nor the password may appear in any of them, even after the failure.
  for (const QString& line : LogCapture::lines()) {
    EXPECT_FALSE(line.contains(QString::fromStdString(token))) << line.toStdString();
    EXPECT_FALSE(line.contains(password)) << line.toStdString();
  }

  // Takes the client away while the windows stay open. The next question already sees the change
  // and gets a message in a normal reply, unlike the error above.
  main.setGlimmersteadCurrentApi({});
  EXPECT_EQ(call(from, QStringLiteral("glimmerstead-recovery-status"), peer)->toMap().value("message"),
            "Sign in to Viewer again to reconnect.");
}

}  // namespace
}  // namespace home_test
