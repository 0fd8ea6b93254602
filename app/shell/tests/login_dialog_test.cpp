// The login dialog, offscreen, against the stand-in API server through the
// stand-in core: password and code sign-ins, the providers and their errors.
#include "features/account/view/login_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <standin_api/api_server.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTextEdit>
#include <functional>

#include "core/bridge/velmoran_impl.h"
#include "kit/widgets/dialog.h"
#include "session/account_sign_in.h"
#include "session/peer_tab_model.h"
#include "session/user_model.h"
#include "testing/bridge_support.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

using app::account::kLoginDialogTag;
using app::account::kVerificationDialogTag;
using app::models::PeerLists;

// Runs the login and verification dialogs as coroutines and checks what they answer, what the
// server received and what was stored. A test opens a dialog through the fixture, which parks the
// running task and hands back a shared Answer; the test then types into the widgets and pumps the
// event loop and the fake clock together until the Answer is done. Server replies can be replaced
// per path and the core's sign-in result set by hand, so refusals and odd answers take the same
// route as real ones. A dialog must be open before its fields are looked up.
struct Answer {
  std::optional<bool> value;
  bool done = false;
};

// Both parameters are taken by value, so the coroutine itself keeps the dialog's task and the
// Answer alive while it is suspended. The value is stored before done is set, so a test that sees
// done can read the final value.
QCoro::Task<void> into(QCoro::Task<std::optional<bool>> task, std::shared_ptr<Answer> out) {
  out->value = co_await std::move(task);
  out->done = true;
}

class LoginDialog : public HomeWindow {
 public:
  void SetUp() override {
    HomeWindow::SetUp();
    PeerLists::of(*ctx);
    setApiServer(QString::fromStdString(server.url()));
    // Addresses are recorded instead of reaching a real browser. The lambda reads browserOpens at
    // each call, so a test can change it after SetUp.
    ctx->container().put(
        std::make_shared<app::account::UrlOpener>(app::account::UrlOpener{[this](const QUrl& u) {
          opened.push_back(u.toString());
          return browserOpens;
        }}));
  }
  void setApiServer(const QString& origin) {
    ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetOption(QStringLiteral("api-server"), origin)));
  }
  QString local(const char* key) { return ctx->bind().mainGetLocalOption(QString::fromLatin1(key)); }

  // Network replies need the real event loop while timers wait on the fake clock, so each pass
  // serves both. The clock moves 100 ms a pass and only when something is pending on it; a
  // one-second wait therefore takes ten passes.
  bool pumpUntil(const std::function<bool()>& done) {
    return runner_test::spinUntil([&] {
      if (clock->pending() > 0) clock->advance(std::chrono::milliseconds(100));
      return done();
    });
  }
  // The task is kept in the fixture because the dialog outlives this call; the caller follows it
  // through the Answer.
  std::shared_ptr<Answer> open() {
    auto out = std::make_shared<Answer>();
    tasks.push_back(into(app::account::loginDialog(*ctx), out));
    return out;
  }
  QWidget* login() { return dialog(kLoginDialogTag); }
  // The name belongs to a wrapper widget and the line edit is searched for inside it, so a line
  // edit that bears the name itself gives null.
  QLineEdit* field(QWidget* in, const char* name) {
    auto* w = in ? in->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
    return w ? w->findChild<QLineEdit*>() : nullptr;
  }
  app::common::DialogTextField* textField(QWidget* in, const char* name) {
    return in ? in->findChild<app::common::DialogTextField*>(QString::fromLatin1(name)) : nullptr;
  }
  // Needs the login dialog to be open, as login() is used here without a check.
  QLabel* label(const char* name) { return login()->findChild<QLabel*>(QString::fromLatin1(name)); }
  QPushButton* pushButton(QWidget* in, const char* name) {
    return in ? in->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
  }
  // Opens the dialog with its providers' list read.
  std::shared_ptr<Answer> openReady() {
    // Waits for the request to have been counted as well as for its outcome on the screen, so
    // later changes to the server's answers cannot affect this first read.
    auto out = open();
    EXPECT_TRUE(
        pumpUntil([&] { return login() && server.count("/api/login-options") >= 1 && optionsShown(); }));
    return out;
  }
  // The read is over when there are provider buttons, or when it failed and Retry can be pressed.
  // A visible but disabled Retry does not count. isVisibleTo asks about visibility relative to the
  // dialog, so it does not depend on the dialog itself being on screen.
  bool optionsShown() {
    auto* retry = pushButton(login(), "oidcRetry");
    return !login()->findChildren<QPushButton*>(QStringLiteral("provider")).isEmpty() ||
           (retry && retry->isVisibleTo(login()) && retry->isEnabled());
  }
  void typeAndSubmit(const char* user, const char* password) {
    QTest::keyClicks(field(login(), "loginUser"), QString::fromLatin1(user));
    QTest::keyClicks(field(login(), "loginPassword"), QString::fromLatin1(password));
    QTest::keyClick(field(login(), "loginPassword"), Qt::Key_Return);
  }

  standin::ApiServer server{nullptr};
  std::vector<QString> opened;
  bool browserOpens = true;
  // Declared last, so the tasks are destroyed before the server and the recorder above them.
  std::vector<QCoro::Task<void>> tasks;
};

TEST_F(LoginDialog, PasswordLoginStoresTokenAndUserAndEnterTwiceSendsOne) {
  auto answer = openReady();
  QTest::keyClicks(field(login(), "loginUser"), QStringLiteral("ana"));
  QTest::keyClicks(field(login(), "loginPassword"), QString::fromLatin1(standin::kApiPassword));
  QTest::keyClick(field(login(), "loginPassword"), Qt::Key_Return);
  // Nothing is pumped between the key and this check, so the button must go off while the key
  // press is being handled. The second Return below then arrives while the first login is still
  // running.
  EXPECT_FALSE(pushButton(login(), "loginButton")->isEnabled()) << "a login runs";
  QTest::keyClick(field(login(), "loginPassword"), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
  EXPECT_EQ(answer->value, std::optional(true));
  EXPECT_EQ(server.count("/api/login"), 1u);
  // One token issued confirms that the second Return started no login of its own, and the stored
  // token must be that very one.
  ASSERT_EQ(server.tokens().size(), 1u);
  EXPECT_EQ(local("access_token").toStdString(), server.tokens().front());
  EXPECT_TRUE(local("user_info").contains(QLatin1String("\"name\":\"ana\"")))
      << local("user_info").toStdString();
  EXPECT_EQ(PeerLists::of(*ctx).user.userName.value(), "ana");
  EXPECT_EQ(login(), nullptr);
}

TEST_F(LoginDialog, EmptyFieldsAndARefusalShowUnderTheFields) {
  auto answer = openReady();
  // With both fields empty only the name is reported here; the missing password is reported once a
  // name is there.
  QTest::keyClick(field(login(), "loginPassword"), Qt::Key_Return);
  EXPECT_EQ(textField(login(), "loginUser")->errorText(), std::optional<QString>("Username missed"));
  QTest::keyClicks(field(login(), "loginUser"), QStringLiteral("ana"));
  EXPECT_FALSE(textField(login(), "loginUser")->errorText()) << "typing clears it";
  QTest::keyClick(field(login(), "loginUser"), Qt::Key_Return);
  EXPECT_EQ(textField(login(), "loginPassword")->errorText(), std::optional<QString>("Password missed"));
  QTest::keyClicks(field(login(), "loginPassword"), QStringLiteral("wrong"));
  QTest::keyClick(field(login(), "loginPassword"), Qt::Key_Return);
  // This field already showed "Password missed", so the wait relies on typing having cleared it;
  // otherwise it would end at once on the old text.
  ASSERT_TRUE(pumpUntil([&] { return textField(login(), "loginPassword")->errorText().has_value(); }));
  EXPECT_EQ(*textField(login(), "loginPassword")->errorText(), "Wrong username or password");
  EXPECT_TRUE(pushButton(login(), "loginButton")->isEnabled());
  QTest::keyClick(field(login(), "loginPassword"), Qt::Key_Escape);
  ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
  // A refusal leaves the dialog waiting, and Escape then ends it with an explicit false rather
  // than an empty value.
  EXPECT_EQ(answer->value, std::optional(false));
}

TEST_F(LoginDialog, AnEmailStepWithoutTfaTypeAsksForTheCodeAndSignsIn) {
  auto answer = openReady();
  typeAndSubmit("eva", standin::kApiPassword);
  ASSERT_TRUE(pumpUntil([&] { return dialog(kVerificationDialogTag) != nullptr; }));
  QWidget* code = dialog(kVerificationDialogTag);
  ASSERT_TRUE(field(code, "codeEmail"));
  EXPECT_EQ(field(code, "codeEmail")->text(), "eva@example.invalid");
  // No button or Return follows: a complete code sends itself.
  QTest::keyClicks(field(code, "codeField"), QString::fromLatin1(standin::kApiEmailCode));
  ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
  // Signed in through the code: the answer says so.
  EXPECT_EQ(answer->value, std::optional(true));
  EXPECT_EQ(local("access_token").toStdString(), server.tokens().front());
  // The last request is the one that carried the code. An e-mail code must not travel as tfaCode,
  // and the password is not sent a second time.
  const std::string body = server.requests().back().body;
  EXPECT_EQ(body.find("tfaCode"), std::string::npos) << body;
  EXPECT_EQ(body.find("password"), std::string::npos) << body;
}

TEST_F(LoginDialog, CancellingTheCodeStepLeavesTheLoginDialogOpenAndIdle) {
  auto answer = openReady();
  typeAndSubmit("eva", standin::kApiPassword);
  ASSERT_TRUE(pumpUntil([&] { return dialog(kVerificationDialogTag) != nullptr; }));
  QPushButton* cancel = nullptr;
  for (auto* b : dialog(kVerificationDialogTag)->findChildren<QPushButton*>())
    if (b->text() == "Cancel") cancel = b;
  ASSERT_TRUE(cancel);
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return dialog(kVerificationDialogTag) == nullptr; }));
  ASSERT_TRUE(login());
  // The waiting login resumes only after the code dialog has gone, so the button may come back
  // some passes later.
  EXPECT_TRUE(pumpUntil([&] { return pushButton(login(), "loginButton")->isEnabled(); })) << "no login runs";
  EXPECT_FALSE(answer->done);
  EXPECT_TRUE(local("access_token").isEmpty());
  // The form works again: the next try reaches the code step anew.
  QTest::keyClick(field(login(), "loginPassword"), Qt::Key_Return);
  // Neither field was typed into again, so the form has kept the name and the password through the
  // cancelled step.
  EXPECT_TRUE(pumpUntil([&] { return dialog(kVerificationDialogTag) != nullptr; }));
  // The window now closes with the code step open: the login that waits for
  // it must not run on into the form that went with the window.
}

TEST_F(LoginDialog, AServerErrorShowsAsPlainText) {
  server.answer("POST", "/api/login", standin::ApiAnswer{401, R"({"error":"<img src=x><b>Locked</b>"})"});
  auto answer = openReady();
  typeAndSubmit("ana", standin::kApiPassword);
  ASSERT_TRUE(pumpUntil([&] { return textField(login(), "loginPassword")->errorText().has_value(); }));
  EXPECT_EQ(*textField(login(), "loginPassword")->errorText(), "<img src=x><b>Locked</b>");
  // errorText alone would look right even if the label rendered the markup. Only the plain text
  // format guarantees that the tags sent by the server are shown as characters.
  for (auto* l : textField(login(), "loginPassword")->findChildren<QLabel*>()) {
    if (l->text().contains(QLatin1String("Locked"))) {
      EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }
  }
}

TEST_F(LoginDialog, AnAnswerPastTheLimitIsRefusedAndStoresNothing) {
  // Apart from its size this is a valid sign-in with a token the server really issued, so nothing
  // but the limit can cause the refusal. The padding alone is as long as the limit, which puts the
  // whole body past it whatever its value.
  const std::string token = server.issue_token("ana");
  const std::string huge = nlohmann::json{{"type", "access_token"},
                                          {"access_token", token},
                                          {"user", {{"name", "ana"}}},
                                          {"pad", std::string(app::models::kAccountAnswerLimit, 'x')}}
                               .dump();
  server.answer("POST", "/api/login", standin::ApiAnswer{200, huge});
  auto answer = openReady();
  typeAndSubmit("ana", standin::kApiPassword);
  ASSERT_TRUE(pumpUntil([&] { return textField(login(), "loginPassword")->errorText().has_value(); }));
  EXPECT_THAT(textField(login(), "loginPassword")->errorText()->toStdString(),
              ::testing::HasSubstr("too large"));
  EXPECT_TRUE(local("access_token").isEmpty());
  EXPECT_FALSE(answer->done);
}

TEST_F(LoginDialog, ABadTfaTypeOpensNoCodeDialog) {
  // The answer asks for a code step but names a tfa_type the dialog does not accept, so the login
  // ends with an error under the password.
  server.answer("POST", "/api/login",
                standin::ApiAnswer{200, R"({"type":"email_check","tfa_type":"sms","secret":"s"})"});
  auto answer = openReady();
  typeAndSubmit("ana", standin::kApiPassword);
  ASSERT_TRUE(pumpUntil([&] { return textField(login(), "loginPassword")->errorText().has_value(); }));
  EXPECT_EQ(*textField(login(), "loginPassword")->errorText(), "Failed, bad tfa type from server");
  EXPECT_EQ(dialog(kVerificationDialogTag), nullptr);
}

TEST_F(LoginDialog, ALetterBlocksVerifyOnlyOnTheAuthenticatorStep) {
  // Both rounds type the same six characters, "12345a". The authenticator step wants digits, so
  // Verify stays off and Return sends nothing; the e-mail step accepts the letter and takes the
  // code as complete.
  for (bool email : {false, true}) {
    SCOPED_TRACE(email ? "e-mail" : "authenticator");
    auto& account = *ctx->container().find<app::models::AccountSignIn>();
    auto out = std::make_shared<Answer>();
    tasks.push_back(into(
        app::account::verificationCodeDialog(*ctx, account, std::nullopt, QStringLiteral("s"), email), out));
    // Looked up without pumping, as the task runs at once up to its first wait and the dialog is
    // open by then.
    QWidget* code = dialog(kVerificationDialogTag);
    ASSERT_TRUE(code);
    // Counted anew in each round, so the check does not depend on what the other round sent.
    const size_t before = server.count("/api/login");
    QTest::keyClicks(field(code, "codeField"), QStringLiteral("12345a"));
    if (email) {
      // Complete: it is sent at once.
      ASSERT_TRUE(pumpUntil([&] { return server.count("/api/login") == before + 1; }));
    } else {
      EXPECT_FALSE(pushButton(code, "verifyButton")->isEnabled());
      QTest::keyClick(field(code, "codeField"), Qt::Key_Return);
      EXPECT_EQ(server.count("/api/login"), before);
    }
    QTest::keyClick(field(code, "codeField"), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return out->done; }));
    // This tests the optional itself: a cancelled code step gives no value at all, unlike the
    // login dialog, which answers false.
    EXPECT_FALSE(out->value);
  }
  // The length must match exactly: six digits are complete for the authenticator, while seven are
  // not for e-mail, even without a letter.
  EXPECT_TRUE(app::account::codeComplete(QStringLiteral("123456"), false));
  EXPECT_FALSE(app::account::codeComplete(QStringLiteral("1234567"), true));
}

TEST_F(LoginDialog, TwoCallsShareOneDialog) {
  auto first = open();
  auto second = open();
  ASSERT_TRUE(login());
  EXPECT_EQ(ctx->dialogManager().tags().count(kLoginDialogTag), 1);
  QTest::keyClick(field(login(), "loginUser"), Qt::Key_Escape);
  // One Escape must finish both callers, since the second joined the first one's dialog instead of
  // opening its own.
  ASSERT_TRUE(pumpUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(first->value, std::optional(false));
  EXPECT_EQ(second->value, std::optional(false));
  // The next call opens a new one.
  auto third = open();
  EXPECT_TRUE(login());
}

TEST_F(LoginDialog, OptionsErrorsShowRetryAndTheNetworkTipOnlyWithoutAConnection) {
  server.answer("GET", "/api/login-options", standin::ApiAnswer{404, "{}"});
  auto answer = openReady();
  EXPECT_TRUE(pushButton(login(), "oidcRetry")->isVisibleTo(login()));
  // A 404 is still an answer, so the server was reached and advice about the network would be
  // wrong; only the error and Retry show.
  EXPECT_FALSE(label("oidcNetworkTip")->isVisibleTo(login()));
  EXPECT_EQ(label("oidcError")->text(), "RequestException, statusCode: 404, error: Request failed");

  // Dropping the canned answer lets the server give its own list again, so Retry succeeds and
  // hides itself.
  server.answer("GET", "/api/login-options", std::nullopt);
  QTest::mouseClick(pushButton(login(), "oidcRetry"), Qt::LeftButton);
  ASSERT_TRUE(
      pumpUntil([&] { return !login()->findChildren<QPushButton*>(QStringLiteral("provider")).isEmpty(); }));
  EXPECT_FALSE(pushButton(login(), "oidcRetry")->isVisibleTo(login()));

  // Listening briefly lets the system pick a free port. Once it is closed nothing answers there,
  // so a connection fails without any reply, unlike the 404 above.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const quint16 port = probe.serverPort();
  probe.close();
  setApiServer(QStringLiteral("http://127.0.0.1:%1").arg(port));
  // The dialog is closed and opened again so that the providers are read from the new address.
  QTest::keyClick(field(login(), "loginUser"), Qt::Key_Escape);
  ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
  auto again = open();
  ASSERT_TRUE(pumpUntil([&] { return login() && optionsShown(); }));
  EXPECT_TRUE(label("oidcNetworkTip")->isVisibleTo(login()));
  EXPECT_FALSE(label("oidcError")->text().isEmpty());
  EXPECT_TRUE(pushButton(login(), "loginButton")->isEnabled()) << "the form stays usable";
}

TEST_F(LoginDialog, AProviderSignInOpensOnlyAWebAddressAndSignsIn) {
  auto answer = openReady();
  const auto providers = login()->findChildren<QPushButton*>(QStringLiteral("provider"));
  ASSERT_EQ(providers.size(), 2);
  EXPECT_EQ(providers[0]->text(), "Lumen");
  app::testing::configureCore(
      {{"main_account_auth_result",
        {{"value",
          R"({"state_msg":"Waiting for the browser","url":"file:///etc/passwd","failed_msg":""})"}}}});
  QTest::mouseClick(providers[0], Qt::LeftButton);
  // Waits for the state text as well, which shows that the result with the file address has been
  // taken in; only then does an empty opened list prove anything.
  ASSERT_TRUE(
      pumpUntil([&] { return !calls("main_account_auth").empty() && label("oidcState")->text() != ""; }));
  EXPECT_EQ(calls("main_account_auth").front()["op"], "Lumen");
  EXPECT_TRUE(opened.empty()) << "not a web address";
  EXPECT_FALSE(pushButton(login(), "loginButton")->isEnabled()) << "a provider's sign-in runs";

  const std::string token = server.issue_token("ana");
  const nlohmann::json body = {{"type", "access_token"},
                               {"access_token", token},
                               {"user", {{"name", "ana"}, {"display_name", "Ana Berg"}}}};
  // The sign-in is still running, so its next result brings a web address and the account
  // together. The address must be opened once and the earlier one must not turn up in the list.
  app::testing::configureCore(
      {{"main_account_auth_result",
        {{"value",
          nlohmann::json{{"url", "https://sso.example.invalid/auth?c=1"}, {"auth_body", body}}.dump()}}}});
  ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
  EXPECT_EQ(answer->value, std::optional(true));
  EXPECT_EQ(opened, std::vector<QString>{"https://sso.example.invalid/auth?c=1"});
  EXPECT_EQ(PeerLists::of(*ctx).user.userName.value(), "ana");
  // Closing cancels the sign-in in the core.
  EXPECT_FALSE(calls("main_account_auth_cancel").empty());
}

TEST_F(LoginDialog, WithoutABrowserTheAddressShowsFoldedThenWholeAndCopied) {
  browserOpens = false;
  auto answer = openReady();
  const auto providers = login()->findChildren<QPushButton*>(QStringLiteral("provider"));
  ASSERT_FALSE(providers.isEmpty());
  // The 200 added characters make the address 235 long, too long for the folded link, so the
  // shortening can be seen.
  const QString first = "https://sso.example.invalid/auth?c=" + QString(200, 'a');
  auto offer = [&](const QString& url) {
    app::testing::configureCore(
        {{"main_account_auth_result", {{"value", nlohmann::json{{"url", url.toStdString()}}.dump()}}}});
  };
  offer(first);
  QTest::mouseClick(providers[0], Qt::LeftButton);
  auto* panel = login()->findChild<QWidget*>("oidcFallback");
  auto* link = pushButton(login(), "oidcFallbackLink");
  auto* whole = login()->findChild<QTextEdit*>("oidcFallbackAddress");
  ASSERT_TRUE(panel && link && whole);
  ASSERT_TRUE(pumpUntil([&] { return panel->isVisibleTo(login()); }));
  EXPECT_TRUE(link->isVisibleTo(login()));
  EXPECT_FALSE(whole->isVisibleTo(login()));
  EXPECT_LT(link->text().size(), first.size()) << "one line";

  // One click does both: it unfolds the whole address and puts it on the clipboard, uncut.
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_TRUE(whole->isVisibleTo(login()));
  EXPECT_EQ(whole->toPlainText(), first);
  EXPECT_TRUE(whole->isReadOnly());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), first);

  const QString second = QStringLiteral("https://sso.example.invalid/auth?c=2");
  offer(second);
  ASSERT_TRUE(pumpUntil([&] { return link->isVisibleTo(login()); })) << "a new address folds it again";
  // At 36 characters this address fits, so the link shows it in full.
  EXPECT_EQ(link->text(), second);
  EXPECT_FALSE(whole->isVisibleTo(login()));
}

// The whole way through the core: the core asks the API server for a sign-in
// address, the dialog opens it, a browser signs in there, and the core's
// next result carries the account.
TEST_F(LoginDialog, AProviderSignInCompletesOnceItsAddressIsOpenedInABrowser) {
  QNetworkAccessManager browser;
  std::vector<QNetworkReply*> visits;
  // Takes the place of the opener from SetUp and really fetches the address, as a browser would.
  // The reply is not waited for here; the pump below serves the fetch and the dialog's polling
  // side by side.
  ctx->container().put(std::make_shared<app::account::UrlOpener>(app::account::UrlOpener{[&](const QUrl& u) {
    opened.push_back(u.toString());
    visits.push_back(browser.get(QNetworkRequest(u)));
    return true;
  }}));
  auto answer = openReady();
  const auto providers = login()->findChildren<QPushButton*>(QStringLiteral("provider"));
  ASSERT_FALSE(providers.isEmpty());
  QTest::mouseClick(providers[0], Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
  EXPECT_EQ(answer->value, std::optional(true));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].startsWith(QString::fromStdString(server.url("/oidc/authorize?code="))))
      << opened[0].toStdString();
  EXPECT_EQ(server.count("/api/oidc/auth"), 1u);
  ASSERT_EQ(visits.size(), 1u);
  // The visit must have succeeded, so the account came by way of the opened page and not from a
  // result set by hand.
  EXPECT_EQ(visits[0]->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  EXPECT_EQ(PeerLists::of(*ctx).user.userName.value(), "ana");
  ASSERT_FALSE(server.tokens().empty());
  EXPECT_EQ(local("access_token").toStdString(), server.tokens().back());
}

}  // namespace
}  // namespace home_test
