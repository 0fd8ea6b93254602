// What the main window's start-up sets going: the left Shift key held in the
// main window marks a range selection in the peer lists; the account's cached
// books show and the signed-in user is asked for.
#include <gtest/gtest.h>

#include <standin_api/api_server.h>
#include <standin_core/test_control.h>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTest>

#include "session/account_lists.h"
#include "session/peer_tab_model.h"
#include "shell/screens/main_key_listener.h"
#include "testing/runner_windows.h"

namespace {

using runner_test::spinUntil;

class MainWindowStart : public app_test::RunnerWindows {};

// X11 key codes (the kernel's plus 8) and key symbols.
struct Key {
  int qtKey;
  quint32 keycode;
  quint32 keysym;
};
const Key kShiftLeft{Qt::Key_Shift, 42 + 8, 0xffe1};
const Key kShiftRight{Qt::Key_Shift, 54 + 8, 0xffe2};
const Key kLetterA{Qt::Key_A, 30 + 8, 0x61};

void send(QWidget* target, const Key& key, bool press) {
  QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key.qtKey,
                  press && key.qtKey == Qt::Key_Shift ? Qt::ShiftModifier : Qt::NoModifier, key.keycode,
                  key.keysym, 0);
  QApplication::sendEvent(target, &event);
}

TEST_F(MainWindowStart, TheLeftShiftKeyInTheMainWindowMarksShiftHeld) {
  app::WindowContext& main = mainWindow();
  const int files = host->createWindow(R"({"type":2,"id":"123456789"})");
  window(files);
  app::models::PeerTabModel& tabs = app::models::PeerLists::of(main).tabs;
  QWidget* inMain = host->port(0)->content();
  QWidget* inSession = host->port(files)->content();
  const struct {
    const char* what;
    QWidget* target;
    Key key;
    bool press;
    bool held;
  } steps[] = {
      {"left Shift down", inMain, kShiftLeft, true, true},
      {"right Shift up leaves it", inMain, kShiftRight, false, true},
      {"a letter leaves it", inMain, kLetterA, false, true},
      {"left Shift up", inMain, kShiftLeft, false, false},
      {"right Shift down", inMain, kShiftRight, true, false},
      {"left Shift down in a session window", inSession, kShiftLeft, true, false},
      {"left Shift down on the main window's frame", host->frame(0), kShiftLeft, true, true},
      {"left Shift up in a session window", inSession, kShiftLeft, false, true},
      {"left Shift up", inMain, kShiftLeft, false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    send(s.target, s.key, s.press);
    EXPECT_EQ(tabs.isShiftDown(), s.held);
  }
  // Through the platform, whose events here carry no key code: Shift counts as
  // the left one.
  QWindow* frame = host->frame(0)->windowHandle();
  ASSERT_NE(frame, nullptr);
  QTest::keyPress(frame, Qt::Key_Shift);
  EXPECT_TRUE(tabs.isShiftDown());
  QTest::keyRelease(frame, Qt::Key_Shift);
  EXPECT_FALSE(tabs.isShiftDown());
}

TEST_F(MainWindowStart, CachedBooksShowAndTheUserIsAskedForAgainOnRequest) {
  standin::ApiServer server(nullptr);
  // The books as cached: no pull after the user is read replaces them.
  ASSERT_TRUE(standin_configure(
      R"({"answers":{"is_disable_ab":{"value":true},"is_disable_group_panel":{"value":true}}})"));
  server.answer("POST", "/api/currentUser", standin::ApiAnswer{200, R"({"name":"ana"})"});
  {
    // What an earlier start left behind.
    app::WindowContext earlier(0);
    ASSERT_TRUE(runner_test::finished(earlier.platformFFI().init(QStringLiteral("main"))));
    auto& bind = earlier.bind();
    ASSERT_TRUE(runner_test::finished(
        bind.mainSetOption(QStringLiteral("api-server"), QString::fromStdString(server.url()))));
    ASSERT_TRUE(runner_test::finished(bind.mainSetLocalOption(QStringLiteral("access_token"), "tok-5Rm1")));
    ASSERT_TRUE(runner_test::finished(bind.mainSaveAb(
        QString::fromUtf8(
            R"({"access_token":"%1","ab_entries":[{"name":"My address book","guid":"g1","peers":[{"id":"111222333"}]}]})")
            .arg(app::models::tokenHash(QStringLiteral("tok-5Rm1"))))));
    ASSERT_TRUE(runner_test::finished(
        bind.setLocalUiOption(QStringLiteral("current-ab-name"), QStringLiteral("My address book"))));
  }
  app::WindowContext& main = mainWindow();
  app::models::PeerLists& lists = app::models::PeerLists::of(main);
  ASSERT_EQ(lists.ab.peersModel.peers().size(), 1u);
  EXPECT_EQ(lists.ab.peersModel.peers().front().id, QStringLiteral("111222333"));
  ASSERT_TRUE(spinUntil([&] { return lists.user.userName.value() == QLatin1String("ana"); }));
  EXPECT_EQ(server.count("/api/currentUser"), 1u);

  // Another window signed in as someone else.
  server.answer("POST", "/api/currentUser", standin::ApiAnswer{200, R"({"name":"bob"})"});
  const auto reply =
      runner_test::await(host->port(0)->invokeMethod(0, QStringLiteral("refresh_current_user"), QVariant()));
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(spinUntil([&] { return lists.user.userName.value() == QLatin1String("bob"); }));
}

}  // namespace
