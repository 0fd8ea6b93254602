// Asking a simulated computer to raise its privileges when a consent prompt
// blocks its input, and the confirmations before a session is closed or the
// computer restarted.
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>

#include "features/remote_desktop/tests/toolbar/dialog_support.h"
#include "features/remote_desktop/view/close_dialogs.h"
#include "features/remote_desktop/view/elevation_dialogs.h"
#include "kit/widgets/dialog.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"

namespace dialog_test {
namespace {

using app::common::DialogTextField;
using json = nlohmann::json;

// Runs the dialogs for raising a remote computer's privileges, closing a session and restarting
// the computer, against a simulated computer. SetUp brings up a session with a password;
// standin_computer() then makes the computer prompt or answer, and keys and clicks work the
// dialogs that follow. Results are read from the dialog manager's tags, the log of bridge calls
// and the computer's own input log. Dialogs are known by their tags, so one dialog replacing
// another shows as one tag going and another coming.
class ElevationAndClose : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    s = std::make_unique<DialogSession>(w, "123456789");
    s->start({.password = QStringLiteral("glimmer")});
    // Waits until the dialogs of connecting are gone, so that later comparisons of the whole tag
    // list see only what the test brings up.
    ASSERT_TRUE(runner_test::spinUntil([&] { return s->manager().tags().isEmpty(); }));
  }
  void TearDown() override {
    // The session ends before the computer it talks to is reset.
    s.reset();
    standin_reset();
  }
  // What the simulated computer was asked to do, by kind "action".
  static QStringList actions() {
    // The text belongs to the caller and goes back through standin_free_text once it is parsed.
    // value() answers an empty string for a missing key, so an entry without a kind is passed
    // over.
    char* text = standin_input_log("123456789");
    const json log = json::parse(text);
    standin_free_text(text);
    QStringList out;
    for (const auto& entry : log)
      if (entry.value("kind", "") == "action") out << QString::fromStdString(entry.value("action", ""));
    return out;
  }
  static DialogTextField* fieldOf(QWidget* dialog, const char* name) {
    return dialog->findChild<DialogTextField*>(name);
  }

  DialogWindow w;
  std::unique_ptr<DialogSession> s;
};

// Follows one elevation from the prompt to the computer's answer: the offer, the request form with
// its checks, the logon call and the wait dialog. Each step replaces the dialog of the step
// before.
TEST_F(ElevationAndClose, CredentialsAreCheckedNameFirstBeforeTheyAreSent) {
  ASSERT_EQ(standin_computer("123456789", R"({"act":"uac"})"), 1);
  QWidget* offer = s->waitForDialog("on-uac");
  ASSERT_NE(offer, nullptr);
  // A second prompt while the offer is open does not add another.
  ASSERT_EQ(standin_computer("123456789", R"({"act":"uac"})"), 1);
  runner_test::drain();
  EXPECT_EQ(s->manager().tags(), QStringList{s->tag("on-uac")});

  QTest::keyClick(offer, Qt::Key_Return);
  QWidget* request = s->dialog("request-elevation");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(s->manager().tags(), QStringList{s->tag("request-elevation")}) << "the offer went";
  auto* user = fieldOf(request, "elevationUsername");
  auto* password = fieldOf(request, "elevationPassword");
  ASSERT_TRUE(user && password);
  EXPECT_FALSE(user->isVisibleTo(request)) << "asking the remote user needs no credentials";
  // Taken while the credential fields are still hidden, as the measure for the growth checked
  // below.
  const int shortHeight = request->height();
  QTest::mouseClick(request->findChild<QRadioButton*>("transmitCredentials"), Qt::LeftButton);
  ASSERT_TRUE(user->isVisibleTo(request));
  // The dialog grows with the credentials rather than hiding them below a scroll bar.
  ASSERT_TRUE(runner_test::spinUntil([&] { return request->height() > shortHeight; }));
  EXPECT_FALSE(request->findChild<QScrollArea*>()->verticalScrollBar()->isVisible());

  // Both empty: only the name is reported; then the password too; nothing goes out.
  QTest::keyClick(request, Qt::Key_Return);
  EXPECT_EQ(user->errorText(), "Empty Username");
  EXPECT_EQ(password->errorText(), std::nullopt);
  // With a name typed the check gets as far as the password. Before that it stopped at the name
  // and left the password without an error.
  type(user->field(), "admin");
  QTest::keyClick(request, Qt::Key_Return);
  EXPECT_EQ(password->errorText(), "Empty Password");
  EXPECT_EQ(user->errorText(), "Empty Username") << "an error stays until the dialog closes";
  // Gives a logon sent in spite of the errors time to reach the log before the log is checked as
  // empty.
  runner_test::drain();
  EXPECT_TRUE(calls("session_elevate_with_logon").empty());

  type(password->field(), "pa ss");
  click(request, "OK");
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_elevate_with_logon").size() == 1; }));
  EXPECT_EQ(calls("session_elevate_with_logon")[0]["username"], "admin");
  QWidget* wait = s->dialog("wait-uac");
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(buttonTexts(wait), QStringList{"OK"});
  EXPECT_FALSE(s->manager().existing(s->tag("request-elevation")));

  // While the session waits, a prompt brings no offer; the computer's answer ends the wait.
  ASSERT_EQ(standin_computer("123456789", R"({"act":"uac","type":"on-foreground-elevated"})"), 1);
  runner_test::drain();
  EXPECT_FALSE(s->manager().existing(s->tag("on-foreground-elevated")));
  ASSERT_EQ(standin_computer("123456789", R"({"act":"elevation","ok":true})"), 1);
  ASSERT_TRUE(runner_test::spinUntil([&] { return !s->manager().existing(s->tag("wait-uac")); }));
}

// No elevation was asked for here: the computer's failure answer alone brings up the error dialog.
TEST_F(ElevationAndClose, ErrorRetriesWithADirectRequestWhateverTheFieldsHold) {
  ASSERT_EQ(standin_computer("123456789", R"({"act":"elevation","ok":false,"text":"No permission"})"), 1);
  QWidget* error = s->waitForDialog("elevation-error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(buttonTexts(error), QStringList{"Cancel"}) << "no Retry without permission";
  // Enter still retries.
  QTest::keyClick(error, Qt::Key_Return);
  QWidget* request = s->dialog("request-elevation");
  ASSERT_NE(request, nullptr);
  EXPECT_FALSE(s->manager().existing(s->tag("elevation-error")));

  // Back to asking the remote user: the typed credentials are neither checked nor sent.
  QTest::mouseClick(request->findChild<QRadioButton*>("transmitCredentials"), Qt::LeftButton);
  type(fieldOf(request, "elevationUsername")->field(), "admin");
  // The name is typed and the password left empty, which would stop OK if credentials were still
  // chosen. That the request goes out shows that the checks belong to the selected choice and not
  // to the fields.
  QTest::mouseClick(request->findChild<QRadioButton*>("askRemoteUser"), Qt::LeftButton);
  EXPECT_FALSE(fieldOf(request, "elevationUsername")->isVisibleTo(request));
  click(request, "OK");
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_elevate_direct").size() == 1; }));
  EXPECT_TRUE(calls("session_elevate_with_logon").empty());
  // The call log shows that the app asked; the computer's own log shows that the request arrived.
  EXPECT_TRUE(actions().contains("elevate"));
  EXPECT_NE(s->dialog("wait-uac"), nullptr);

  // The request closes every other dialog of the session, the wait among them.
  app::desktop::widgets::showRequestElevationDialog(w.window.ctx, s->ffi->sessionId, s->manager());
  EXPECT_EQ(s->manager().tags(), QStringList{s->tag("request-elevation")});
  QTest::keyClick(s->dialog("request-elevation"), Qt::Key_Escape);
  EXPECT_TRUE(s->manager().tags().isEmpty());
  // Still the one call from before: Escape closed the second request without sending anything.
  EXPECT_EQ(calls("session_elevate_direct").size(), 1u);
}

TEST_F(ElevationAndClose, CloseAsksFirstAndOnlyOkClosesTheTab) {
  // The tag is made from the session and the box's type, title and text, so these have to match
  // what clientClose() passes exactly, or dialogOf() finds nothing.
  const QString tag =
      app::common::msgBoxTag(s->ffi->sessionId, "info", "Close", "Are you sure to close the connection?", "");
  // Escape has to come first: the counter is still 0 after it and goes to 1 with Return. The other
  // way round it would already be 1 when Escape is checked.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    EXPECT_TRUE(runner_test::finished(app::desktop::widgets::clientClose(*s->ffi)));
    QWidget* box = s->manager().dialogOf(tag);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(buttonTexts(box), (QStringList{"Cancel", "OK"}));
    QTest::keyClick(box, key);
    EXPECT_FALSE(s->manager().existing(tag));
    EXPECT_EQ(w.closer->closed, key == Qt::Key_Return ? 1 : 0);
  }
}

// Tries the three ways out that must not restart anything, namely Escape, Cancel and a dismissal
// from outside, and then Return. In each case the asking task has to finish as well, so no caller
// is left waiting.
TEST_F(ElevationAndClose, RestartIsSentOnlyAfterOk) {
  app::models::PeerInfo& peer = *s->ffi->ffiModel->peerInfo;
  // With the user name empty, the part before the @ in the question is empty too, which gives
  // "@studio-mac".
  peer.username.clear();
  // The task is handed back and not awaited, so the test can work the dialog while the task waits
  // for its answer; finished() then checks that it ended.
  auto ask = [&] {
    return app::desktop::widgets::showRestartRemoteDevice(w.window.ctx, peer, "123456789", s->ffi->sessionId,
                                                          s->manager());
  };
  // The dialog can come some event loop turns after ask(), so a tag is awaited first. The last tag
  // is taken as the newest dialog, and the answer is null if none came.
  auto shown = [&]() -> QWidget* {
    runner_test::spinUntil([&] { return !s->manager().tags().isEmpty(); });
    const QStringList tags = s->manager().tags();
    return tags.isEmpty() ? nullptr : s->manager().dialogOf(tags.last());
  };

  auto escaped = ask();
  QWidget* dialog = shown();
  ASSERT_NE(dialog, nullptr);
  auto* text = dialog->findChild<QLabel*>("restartText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Are you sure you want to restart \n@studio-mac(123456789) ?");
  EXPECT_EQ(buttonTexts(dialog), (QStringList{"Cancel", "OK"}));
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(runner_test::finished(std::move(escaped)));
  auto cancelled = ask();
  click(shown(), "Cancel");
  EXPECT_TRUE(runner_test::finished(std::move(cancelled)));
  auto dismissed = ask();
  (void)shown();
  s->manager().dismissAll();
  EXPECT_TRUE(runner_test::finished(std::move(dismissed)));
  runner_test::drain();
  // One check covers all three refusals, after the drain has let any late call through.
  EXPECT_TRUE(calls("session_restart_remote_device").empty());

  auto confirmed = ask();
  QTest::keyClick(shown(), Qt::Key_Return);
  EXPECT_TRUE(runner_test::finished(std::move(confirmed)));
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_restart_remote_device").size() == 1; }));
  ASSERT_TRUE(runner_test::spinUntil([] { return actions().contains("restart"); }));
}

}  // namespace
}  // namespace dialog_test
