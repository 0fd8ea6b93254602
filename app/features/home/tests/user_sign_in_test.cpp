// The user model's sign-in against the stand-in API server through the core:
// each kind of login answer, the providers it offers, and the sign-out.
#include <gtest/gtest.h>

#include <standin_api/api_server.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <functional>

#include "core/bridge/velmoran_impl.h"
#include "session/peer_tab_model.h"
#include "support/qt_app.h"
#include "testing/event_loop.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

using app::models::LoginRequest;
using app::models::LoginResponse;
using app::models::PeerLists;
using app::models::RequestException;
using app::models::UserModel;

// What a finished coroutine left behind: a response or options when it returned, refused for a
// RequestException, error for another exception. If done is still false, the wait ran out and the
// other members are empty.
struct Outcome {
  std::optional<LoginResponse> response;
  std::optional<QJsonArray> options;
  std::optional<RequestException> refused;
  std::optional<std::string> error;
  bool done = false;
};

class UserSignIn : public HomeWindow {
 public:
  void SetUp() override {
    HomeWindow::SetUp();
    setApiServer(QString::fromStdString(server.url()));
  }
  // A failed ASSERT leaves this function only, so the caller carries on with the failure recorded.
  void setApiServer(const QString& origin) {
    ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetOption(QStringLiteral("api-server"), origin)));
  }
  QString local(const char* key) { return ctx->bind().mainGetLocalOption(QString::fromLatin1(key)); }
  UserModel& user() { return PeerLists::of(*ctx).user; }

  // The server answers in real time while timeouts run on the fake clock. Each turn moves that
  // clock by 100 ms if something waits on it, so a timeout of two seconds passes in about twenty
  // turns and nobody has to sit through it.
  bool pumpUntil(const std::function<bool()>& done) {
    return runner_test::spinUntil([&] {
      if (clock->pending() > 0) clock->advance(std::chrono::milliseconds(100));
      return done();
    });
  }
  template <class T, class Keep>
  Outcome run(QCoro::Task<T> task, Keep keep) {
    // Shared with the coroutine, which may still write to it if the wait runs out and this
    // function returns first.
    auto out = std::make_shared<Outcome>();
    // The lambda is a temporary, gone at the end of this statement, while the coroutine may run
    // on. It therefore captures nothing and takes what it needs as parameters, which are moved or
    // copied into the coroutine's own frame.
    auto running = [](QCoro::Task<T> t, std::shared_ptr<Outcome> o, Keep k) -> QCoro::Task<void> {
      try {
        k(*o, co_await std::move(t));
      } catch (const RequestException& e) {
        // Caught ahead of std::exception so that a refusal keeps its status code and is told apart
        // from an answer that could not be read.
        o->refused = e;
      } catch (const std::exception& e) {
        o->error = e.what();
      }
      // Set last and on each path, so whoever sees done finds the result in place.
      o->done = true;
    }(std::move(task), out, keep);
    // EXPECT, because ASSERT can be used only in functions that return void.
    EXPECT_TRUE(pumpUntil([&] { return out->done; }));
    return *out;
  }
  Outcome login(const char* name, const char* password) {
    LoginRequest request;
    request.username = QString::fromLatin1(name);
    request.password = QString::fromLatin1(password);
    request.id = QStringLiteral("123456789");
    request.uuid = QStringLiteral("u-1");
    request.type = QStringLiteral("account");
    return run(user().login(request), [](Outcome& o, LoginResponse r) { o.response = std::move(r); });
  }
  Outcome options() {
    return run(UserModel::queryOidcLoginOptions(*ctx), [](Outcome& o, QJsonArray a) { o.options = a; });
  }

  // gtest makes a new fixture object for each test, so tokens, requests and prepared answers do
  // not carry over. As a member, the server exists before SetUp() asks for its address.
  standin::ApiServer server{nullptr};
};

TEST_F(UserSignIn, PasswordLoginAdoptsTheUser) {
  // Started before the login, so that the lines written during it are captured.
  app::testing::LogCapture log;
  const Outcome out = login("ana", standin::kApiPassword);
  ASSERT_TRUE(out.response) << out.error.value_or("");
  EXPECT_EQ(out.response->type, std::optional<QString>("access_token"));
  ASSERT_TRUE(out.response->accessToken);
  // The server holds exactly one token, and it is the one handed to the caller.
  EXPECT_EQ(server.tokens(), std::vector<std::string>{out.response->accessToken->toStdString()});
  EXPECT_EQ(user().userName.value(), "ana");
  EXPECT_TRUE(user().isAdmin.value());
  // The token is the caller's to store, and no line shows it.
  EXPECT_TRUE(local("access_token").isEmpty());
  for (const QString& line : app::testing::LogCapture::lines())
    EXPECT_FALSE(line.contains(*out.response->accessToken)) << line.toStdString();
  // login() does not set autoLogin, yet the body sent must have it as true.
  const std::string body = server.requests().back().body;
  EXPECT_NE(body.find(R"("autoLogin":true)"), std::string::npos) << body;
}

struct LoginCase {
  const char* name;
  std::optional<standin::ApiAnswer> answer;  // none: the server's own accounts
  const char* user;
  int refusedStatus;  // -1: not refused
  QString refusedText;
  bool decodeError;
  QString type;  // of the answer, when one came
  bool toast;
};

// gtest finds this by argument lookup and prints the name in place of the raw bytes of the case.
void PrintTo(const LoginCase& c, std::ostream* os) {
  *os << c.name;
}

class LoginAnswer : public UserSignIn, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginAnswer, EachAnswerEndsAsItShould) {
  const LoginCase& c = GetParam();
  if (c.answer) server.answer("POST", "/api/login", *c.answer);
  const Outcome out = login(c.user, standin::kApiPassword);
  // Zero counts as refused: in ErrorIn200 the server answers 200 with an error member, and the
  // exception carries status 0. A negative status leads on to decodeError and then to type.
  if (c.refusedStatus >= 0) {
    ASSERT_TRUE(out.refused) << out.error.value_or("answered");
    EXPECT_EQ(out.refused->statusCode(), c.refusedStatus);
    EXPECT_EQ(out.refused->error(), c.refusedText);
  } else if (c.decodeError) {
    EXPECT_TRUE(out.error);
  } else {
    ASSERT_TRUE(out.response) << out.error.value_or("");
    EXPECT_EQ(out.response->type.value_or(QString()), c.type);
  }
  // The toast is independent of the kind of failure. The HTML page sent with 502 gives both a
  // decode error and the toast "HTTP 502", unreadable text with 200 gives the error alone, and a
  // 401 with readable JSON is refused without a toast.
  EXPECT_EQ(content->findChild<QLabel*>(QStringLiteral("toast")) != nullptr, c.toast);
  if (c.toast) {
    EXPECT_EQ(content->findChild<QLabel*>(QStringLiteral("toast"))->text(), "HTTP 502");
  }
  // Nobody signed in but by a token.
  EXPECT_TRUE(user().userName.value().isEmpty());
}

// OtherType shows that an unfamiliar type is neither refused nor an error: the caller receives
// "welcome" and no user is set. WrongMemberType fails because its token is the number 7 where a
// string is expected.
INSTANTIATE_TEST_SUITE_P(
    Login, LoginAnswer,
    ::testing::Values(
        LoginCase{"WrongPassword", standin::ApiAnswer{401, R"({"error":"Wrong username or password"})"},
                  "ana", 401, "Wrong username or password", false, "", false},
        LoginCase{"UnknownUser", std::nullopt, "zed", 401, "Wrong username or password", false, "", false},
        LoginCase{"ErrorIn200", standin::ApiAnswer{200, R"({"error":"Account locked"})"}, "ana", 0,
                  "Account locked", false, "", false},
        LoginCase{"BadGatewayNotJson", standin::ApiAnswer{502, "<html>Bad gateway</html>"}, "ana", -1, "",
                  true, "", true},
        LoginCase{"NotJsonIn200", standin::ApiAnswer{200, "signed in!"}, "ana", -1, "", true, "", false},
        LoginCase{"WrongMemberType", standin::ApiAnswer{200, R"({"type":"access_token","access_token":7})"},
                  "ana", -1, "", true, "", false},
        LoginCase{"EmailStep", std::nullopt, "eva", -1, "", false, "email_check", false},
        LoginCase{"OtherType", standin::ApiAnswer{200, R"({"type":"welcome"})"}, "ana", -1, "", false,
                  "welcome", false}));

TEST_F(UserSignIn, CodeStepsCarryTheirKind) {
  const Outcome email = login("eva", standin::kApiPassword);
  ASSERT_TRUE(email.response);
  // The missing tfaType sets eva's email step apart from tom's answer, which carries "tfa_check".
  // Neither answer signs anyone in.
  EXPECT_FALSE(email.response->tfaType);
  EXPECT_TRUE(email.response->secret);
  const Outcome totp = login("tom", standin::kApiPassword);
  ASSERT_TRUE(totp.response);
  EXPECT_EQ(totp.response->tfaType, std::optional<QString>("tfa_check"));
  EXPECT_TRUE(user().userName.value().isEmpty());
}

struct OptionsCase {
  const char* name;
  std::optional<standin::ApiAnswer> answer;
  QStringList providers;
  int refusedStatus;  // -1: not refused
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
  *os << c.name;
}

class LoginOptions : public UserSignIn, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(LoginOptions, TheListDecidesTheProviders) {
  const OptionsCase& c = GetParam();
  if (c.answer) server.answer("GET", "/api/login-options", *c.answer);
  const Outcome out = options();
  if (c.refusedStatus >= 0) {
    ASSERT_TRUE(out.refused) << out.error.value_or("answered");
    EXPECT_EQ(out.refused->statusCode(), c.refusedStatus);
    // Through the core an answer has no reason phrase.
    EXPECT_EQ(out.refused->error(), "Request failed");
    return;
  }
  ASSERT_TRUE(out.options) << out.error.value_or("");
  QStringList names;
  // toString() gives an empty string for a name that is missing or not a string, so an unnamed
  // provider that got through would add an empty entry and fail the comparison.
  for (const QJsonValue& p : *out.options) names << p.toObject().value("name").toString();
  EXPECT_EQ(names, c.providers);
}

// The list holds strings, and a common-oidc entry carries JSON inside its string, hence the
// escaped quotes. In CommonWins that entry gives B and the plain oidc/A is dropped; in
// UnnamedNotOffered the number 1 and the missing name are passed over and C remains.
INSTANTIATE_TEST_SUITE_P(
    Options, LoginOptions,
    ::testing::Values(
        OptionsCase{"Builtin", std::nullopt, {"Lumen", "Quarry"}, -1},
        OptionsCase{
            "CommonWins",
            standin::ApiAnswer{200, R"(["oidc/A","common-oidc/[{\"name\":\"B\",\"icon\":\"b.svg\"}]"])"},
            {"B"},
            -1},
        OptionsCase{"UnknownPrefixSkipped", standin::ApiAnswer{200, R"(["oidc/A","saml/X"])"}, {"A"}, -1},
        OptionsCase{
            "UnnamedNotOffered",
            standin::ApiAnswer{200, R"(["common-oidc/[{\"name\":1},{\"icon\":\"x\"},{\"name\":\"C\"}]"])"},
            {"C"},
            -1},
        OptionsCase{"NotFound", standin::ApiAnswer{404, "{}"}, {}, 404}));

TEST_F(UserSignIn, OptionsWithoutAnApiServerAskNothing) {
  // The address is two spaces and not empty, so a blank one has to count as no server. The result
  // is then an empty list without an error or a request.
  answer({{"main_get_api_server", "  "}});
  const Outcome out = options();
  ASSERT_TRUE(out.options) << out.error.value_or("");
  EXPECT_TRUE(out.options->isEmpty());
  EXPECT_EQ(server.count("/api/login-options"), 0u);
}

TEST_F(UserSignIn, LogOutTellsTheServerThenSignsOutHere) {
  // The token is issued at the server and stored locally by hand, because a login leaves the
  // storing to its caller. Both sides must hold the same token for the server to find the one to
  // remove.
  const std::string token = server.issue_token("ana");
  ASSERT_TRUE(
      runner_test::finished(ctx->bind().mainSetLocalOption("access_token", QString::fromStdString(token))));
  user().userName = QStringLiteral("ana");
  user().isAdmin = true;
  auto done = std::make_shared<bool>(false);
  auto out = runner_test::finishInto(user().logOut(std::nullopt), done);
  ASSERT_TRUE(pumpUntil([&] { return *done; }));
  EXPECT_TRUE(server.tokens().empty()) << "the token was signed out at the server";
  const std::string body = server.requests().back().body;
  EXPECT_NE(body.find(R"("uuid")"), std::string::npos) << body;
  EXPECT_TRUE(local("access_token").isEmpty());
  EXPECT_TRUE(user().userName.value().isEmpty());
  EXPECT_FALSE(user().isAdmin.value());
}

TEST_F(UserSignIn, LogOutGivesUpAfterTwoSeconds) {
  // The request arrives and is counted but gets no answer, so the sign-out can end only by its
  // timeout.
  server.hold("/api/logout");
  ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetLocalOption("access_token", "tok-x")));
  user().userName = QStringLiteral("ana");
  auto done = std::make_shared<bool>(false);
  // Time is taken from the fake clock, the one pumpUntil() advances, not from the real one.
  const QDateTime started = clock->now();
  auto out = runner_test::finishInto(user().logOut(std::nullopt), done);
  ASSERT_TRUE(pumpUntil([&] { return *done; }));
  EXPECT_EQ(server.count("/api/logout"), 1u) << "asked, never answered";
  EXPECT_GE(started.msecsTo(clock->now()), 2000);
  // The clock moves in steps of 100 ms, so the end may fall a little after two seconds; the bound
  // leaves room for two steps.
  EXPECT_LE(started.msecsTo(clock->now()), 2200);
  // Signing out locally does not depend on the server: the name and the token go even without an
  // answer.
  EXPECT_TRUE(user().userName.value().isEmpty());
  EXPECT_TRUE(local("access_token").isEmpty());
  // Let go only after the checks, so no late answer can have helped the sign-out to finish.
  server.release_held();
}

}  // namespace
}  // namespace home_test
