// The login flows against simulated computers, through the real dialogs: a
// wrong password asked again, the two-factor code, an OS account, and a
// session that waits for the remote user to accept it.
#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include "features/remote_desktop/tests/toolbar/dialog_support.h"
#include "kit/widgets/dialog.h"
#include "testing/bridge_support.h"

namespace dialog_test {
namespace {

using app::common::DialogTextField;
using app::common::PasswordWidget;
using json = nlohmann::json;

class LoginDialogs : public ::testing::Test {
 protected:
  void SetUp() override { standin_reset(); }
  void TearDown() override { standin_reset(); }
  QLineEdit* field(QWidget* dialog, const char* name) {
    auto* f = dialog ? dialog->findChild<DialogTextField*>(name) : nullptr;
    return f ? f->field() : nullptr;
  }
  DialogWindow w;
};

TEST_F(LoginDialogs, WrongPasswordIsAskedAgainAndTheRightOneLetsTheSessionIn) {
  DialogSession s(w, "123456789");
  s.start({}, false);
  QWidget* ask = s.waitForDialog("input-password");
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(buttonTexts(ask), (QStringList{"Cancel", "OK"}));
  EXPECT_EQ(field(ask, "osUsername"), nullptr) << "only the connection password is asked";
  ASSERT_NE(field(ask, "password"), nullptr);
  EXPECT_FALSE(ask->findChild<QCheckBox*>("rememberPassword")->isChecked());

  // Blanks only count as nothing: nothing is sent and the dialog stays.
  type(field(ask, "password"), "   ");
  QTest::keyClick(field(ask, "password"), Qt::Key_Return);
  runner_test::drain();
  EXPECT_TRUE(calls("session_login").empty());
  EXPECT_EQ(s.dialog("input-password"), ask);

  field(ask, "password")->clear();
  type(field(ask, "password"), " wrong ");
  QTest::keyClick(field(ask, "password"), Qt::Key_Return);
  EXPECT_EQ(s.loadingText(), "Logging in...");
  QWidget* wrong = s.waitForDialog("re-input-password");
  ASSERT_NE(wrong, nullptr);
  ASSERT_EQ(calls("session_login").size(), 1u);
  EXPECT_EQ(calls("session_login")[0]["remember"], false);
  EXPECT_EQ(buttonTexts(wrong), (QStringList{"Cancel", "Retry"}));
  EXPECT_EQ(s.loadingText(), "") << "the box took the spinner's place";

  // Enter retries: an empty password dialog in place of the box.
  QTest::keyClick(wrong, Qt::Key_Return);
  QWidget* again = s.waitForDialog("input-password");
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(s.manager().existing(s.tag("re-input-password")));
  EXPECT_EQ(field(again, "password")->text(), "");
  // Blanks around it are not sent: the computer takes it.
  type(field(again, "password"), " glimmer ");
  again->findChild<QCheckBox*>("rememberPassword")->setChecked(true);
  click(again, "OK");

  ASSERT_TRUE(runner_test::spinUntil(
      [&] { return s.picture->frames > 0 && !s.ffi->ffiModel->waitingForFirstImage(); }));
  EXPECT_EQ(calls("session_login").back()["remember"], true);
  // The first image took every dialog away, the wait for it among them.
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.manager().tags().isEmpty(); }));
  EXPECT_EQ(w.closer->closed, 0);
}

TEST_F(LoginDialogs, RememberedPasswordOpensTickedAndCancelClosesTheTab) {
  ASSERT_TRUE(standin_configure(R"({"answers":{"session_get_remember":{"value":true}}})"));
  DialogSession s(w, "123456789");
  s.start({}, false);
  QWidget* ask = s.waitForDialog("input-password");
  ASSERT_NE(ask, nullptr);
  EXPECT_TRUE(ask->findChild<QCheckBox*>("rememberPassword")->isChecked());
  QTest::keyClick(ask, Qt::Key_Escape);
  EXPECT_EQ(w.closer->closed, 1);
  EXPECT_FALSE(s.manager().existing(s.tag("input-password")));
}

TEST_F(LoginDialogs, TwoFactorCodeIsSentAsTypedAndOkWaitsForSixDigits) {
  DialogSession s(w, "987654321");
  s.start({.password = QStringLiteral("glimmer")}, false);
  QWidget* ask = s.waitForDialog("input-2fa");
  ASSERT_NE(ask, nullptr);
  QLineEdit* code = field(ask, "code");
  ASSERT_NE(code, nullptr);
  QPushButton* ok = button(ask, "OK");
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->isEnabled());
  ASSERT_NE(ask->findChild<QCheckBox*>("trustDevice"), nullptr) << "this computer offers trusted devices";
  type(code, "24x681");
  EXPECT_EQ(code->text(), "24681") << "digits only";
  EXPECT_FALSE(ok->isEnabled());
  // Enter sends what is there; the computer asks again.
  QTest::keyClick(code, Qt::Key_Return);
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_send2fa").size() == 1; }));
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.dialog("input-2fa") && s.dialog("input-2fa") != ask; }));

  QWidget* again = s.dialog("input-2fa");
  type(field(again, "code"), "2468101");
  EXPECT_EQ(field(again, "code")->text(), "246810") << "six at most";
  EXPECT_TRUE(button(again, "OK")->isEnabled());
  again->findChild<QCheckBox*>("trustDevice")->setChecked(true);
  click(again, "OK");
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.picture->frames > 0; }));
  EXPECT_EQ(calls("session_send2fa").size(), 2u);
  EXPECT_EQ(calls("session_send2fa").back()["trustThisDevice"], true);

  // A peer without trusted devices is not offered them.
  ASSERT_TRUE(standin_configure(R"({"answers":{"session_get_enable_trusted_devices":{"value":false}}})"));
  s.event({{"name", "msgbox"}, {"type", "input-2fa"}, {"title", "2FA"}, {"text", ""}, {"link", ""}});
  ASSERT_NE(s.dialog("input-2fa"), nullptr);
  EXPECT_EQ(s.dialog("input-2fa")->findChild<QCheckBox*>("trustDevice"), nullptr);
}

TEST_F(LoginDialogs, OsAccountNeedsANameAndEveryPartIsTrimmed) {
  DialogSession s(w, "123456789");
  s.start({}, false);
  ASSERT_NE(s.waitForDialog("input-password"), nullptr);
  // The computer asks for an OS account as well: that dialog takes the other's place.
  s.event({{"name", "msgbox"},
           {"type", "terminal-admin-login-password"},
           {"title", "T"},
           {"text", ""},
           {"link", ""}});
  QWidget* ask = s.waitForDialog("terminal-admin-login-password");
  ASSERT_NE(ask, nullptr);
  EXPECT_FALSE(s.manager().existing(s.tag("input-password")));
  auto* user = ask->findChild<DialogTextField*>("osUsername");
  ASSERT_NE(user, nullptr);
  ASSERT_NE(field(ask, "osPassword"), nullptr);
  ASSERT_NE(field(ask, "password"), nullptr);
  ASSERT_TRUE(runner_test::spinUntil([&] { return QApplication::focusWidget() == user->field(); }))
      << "the name comes first, not the password";

  type(field(ask, "password"), " glimmer ");
  QTest::keyClick(user->field(), Qt::Key_Return);
  EXPECT_EQ(user->errorText(), "Empty Username");
  runner_test::drain();
  EXPECT_TRUE(calls("session_login").empty());
  type(user->field(), " admin ");
  EXPECT_EQ(user->errorText(), std::nullopt) << "typing clears the error";
  type(field(ask, "osPassword"), " s3cret ");
  QTest::keyClick(user->field(), Qt::Key_Return);
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_login").size() == 1; }));
  EXPECT_EQ(calls("session_login")[0]["osUsername"], "admin");
  // The trimmed connection password lets the session in.
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.picture->frames > 0; }));

  // The OS account alone has no password part: an OS password may stay empty.
  s.event({{"name", "msgbox"}, {"type", "terminal-admin-login"}, {"title", "T"}, {"text", ""}, {"link", ""}});
  QWidget* alone = s.waitForDialog("terminal-admin-login");
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(field(alone, "password"), nullptr);
  type(field(alone, "osUsername"), "root");
  click(alone, "OK");
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_login").size() == 2; }));
  EXPECT_EQ(calls("session_login")[1]["osUsername"], "root");
}

TEST_F(LoginDialogs, SessionWaitsForTheRemoteUserWhoAcceptsOrRefuses) {
  QTemporaryDir dir;
  const json fixture = {{"computers",
                         {{{"id", "555444333"},
                           {"hostname", "front-desk"},
                           {"accept", "user"},
                           {"files", dir.path().toStdString()}}}}};
  ASSERT_TRUE(app::testing::useCoreFixture(dir.path().toStdString(), fixture));

  DialogSession s(w, "555444333");
  s.start({}, false);
  QWidget* wait = s.waitForDialog("wait-remote-accept-nook");
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(buttonTexts(wait), QStringList{"Cancel"});
  QTest::keyClick(wait, Qt::Key_Return);
  EXPECT_EQ(s.dialog("wait-remote-accept-nook"), wait) << "Enter does nothing here";
  EXPECT_EQ(standin_computer("555444333", R"({"act":"accept"})"), 1);
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.picture->frames > 0 && s.manager().tags().isEmpty(); }));
  EXPECT_EQ(w.closer->closed, 0);

  // A second session to it is refused: the error takes the waiting box's place.
  DialogSession refused(w, "555444333");
  refused.start({}, false);
  ASSERT_NE(refused.waitForDialog("wait-remote-accept-nook"), nullptr);
  EXPECT_EQ(standin_computer("555444333", R"({"act":"refuse"})"), 1);
  ASSERT_TRUE(runner_test::spinUntil([&] {
    return refused.manager().existing(refused.tag("error-Connection Error-Connection refused-"));
  })) << refused.manager().tags().join(", ").toStdString();
  EXPECT_FALSE(refused.manager().existing(refused.tag("wait-remote-accept-nook")));
  EXPECT_EQ(refused.picture->frames, 0);

  // A third one is cancelled while it waits.
  DialogSession t(w, "555444333");
  t.start({}, false);
  QWidget* second = t.waitForDialog("wait-remote-accept-nook");
  ASSERT_NE(second, nullptr);
  QTest::keyClick(second, Qt::Key_Escape);
  EXPECT_EQ(w.closer->closed, 1);
}

}  // namespace
}  // namespace dialog_test
