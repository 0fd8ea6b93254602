// The account stand-in's fixture mode through the real client: its accounts,
// a fresh token per sign-in, the second factor, the browser and e-mail
// sign-ins, and a fleet whose presence follows the server's clock.
#include <gtest/gtest.h>

#include <standin_account/account_fixture.h>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrlQuery>

#include "core/http_request.h"
#include "session/glimmerstead_presence.h"
#include "session/tests/account/account_support.h"

namespace account_test {
namespace {

using app::models::GlimmersteadApi;
using app::models::GlimmersteadBody;
using namespace std::chrono_literals;

// Server times in these tests are this value plus an offset, so the results do not depend on the
// machine's clock.
constexpr std::int64_t kStart = 1767268800000;

struct Fixture {
  // The server is built before the body runs, because `clientOf` needs its origin and its
  // certificate file.
  Fixture() : server(standin::FixtureMode{kStart}) {
    ensureApp();
    api = clientOf();
  }
  // Each call makes a client with a session of its own, which lets one test sign in twice or as
  // two accounts. The certificate file lets the client accept the server's TLS certificate.
  std::shared_ptr<GlimmersteadApi> clientOf() {
    return GlimmersteadApi::create(
        {QString::fromStdString(server.origin()), QString::fromStdString(server.caFile())});
  }
  // A failed sign-in comes back in the Outcome instead of being thrown, so a test can read either
  // `value` or `accountError()`. Without a code an empty one is sent.
  Outcome<QJsonObject> login(std::shared_ptr<GlimmersteadApi> client, const char* email,
                             const char* code = "") {
    return run(client->request(QStringLiteral("/api/login"),
                               GlimmersteadBody{{"email", email},
                                                {"password", standin::kFixturePassword},
                                                {"code", code},
                                                {"remembered", true}}));
  }
  // Sets the server's clock before asking, so the answer describes the fleet at `t`. The client
  // must be signed in. A failure is recorded and gives an empty object, so the caller can go on.
  QJsonObject devicesAt(std::int64_t t) {
    server.setTime(t);
    auto r = run(api->request(QStringLiteral("/api/devices")));
    EXPECT_TRUE(r.value);
    return r.value.value_or(QJsonObject());
  }
  // Declared before `api`, so it is destroyed after it and the client never outlives its server.
  standin::AccountServer server;
  std::shared_ptr<GlimmersteadApi> api;
};

TEST(AccountFixture, PasswordSignInsGetAFreshSessionAndTwoStepAsksForTheCode) {
  Fixture f;
  ASSERT_TRUE(f.login(f.api, standin::kFixtureEmail).value);
  auto other = f.clientOf();
  ASSERT_TRUE(f.login(other, standin::kFixtureEmail).value);
  run(f.api->request(QStringLiteral("/api/me")));
  run(other->request(QStringLiteral("/api/me")));
  // The last two requests are the two "/api/me" calls, one per client, so they are indexed from
  // the end. The size check above them keeps the subtraction from wrapping around.
  const auto requests = f.server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[requests.size() - 1].cookie, requests[requests.size() - 2].cookie);

  auto me = run(f.api->request(QStringLiteral("/api/me")));
  ASSERT_TRUE(me.value);
  EXPECT_EQ(me.value->value("email").toString(), standin::kFixtureEmail);

  auto twoStep = f.clientOf();
  // The same client goes through all three answers: no code asks for the second factor, a wrong
  // code is refused with a message, and the right one signs in.
  EXPECT_TRUE(f.login(twoStep, standin::kFixtureTwoStepEmail).accountError()->mfa);
  EXPECT_EQ(f.login(twoStep, standin::kFixtureTwoStepEmail, "111111").accountError()->message,
            "That code could not be verified. Try a fresh code, or cancel to sign in again.");
  EXPECT_TRUE(f.login(twoStep, standin::kFixtureTwoStepEmail, standin::kFixtureTwoStepCode).value);
  EXPECT_TRUE(twoStep->hasSession());

  // Signing out ends that session on the server, and only that one.
  run(f.api->request(QStringLiteral("/api/logout"), GlimmersteadBody::object()));
  EXPECT_FALSE(f.api->hasSession());
  EXPECT_TRUE(run(other->request(QStringLiteral("/api/me"))).value);
}

TEST(AccountFixture, HostsTurnOnlineAndOfflineAsTheServersClockRuns) {
  Fixture f;
  ASSERT_TRUE(f.login(f.api, standin::kFixtureEmail).value);
  // Keyed by id, so the checks do not depend on the order in which the server lists the devices.
  auto byId = [](const QJsonObject& answer) {
    std::map<QString, QJsonObject> out;
    for (const QJsonValue& v : answer.value("devices").toArray()) out[v["id"].toString()] = v.toObject();
    return out;
  };
  // The times close in on the limit of 180000: "dev-warehouse" is still online at 179999 and
  // offline from exactly 180000 on. The other three must not change, even an hour later.
  for (const std::int64_t t : {kStart, kStart + 119000, kStart + 179999, kStart + 180000, kStart + 3600000}) {
    const QJsonObject answer = f.devicesAt(t);
    EXPECT_EQ(answer.value("serverTime").toInteger(), t);
    auto d = byId(answer);
    EXPECT_TRUE(app::models::GlimmersteadPresence::onlineAt(d["dev-front-desk"], t)) << t;
    EXPECT_FALSE(app::models::GlimmersteadPresence::onlineAt(d["dev-laptop"], t)) << t;
    EXPECT_FALSE(app::models::GlimmersteadPresence::onlineAt(d["dev-build"], t)) << "paused at " << t;
    EXPECT_EQ(app::models::GlimmersteadPresence::onlineAt(d["dev-warehouse"], t), t < kStart + 180000) << t;
  }
}

TEST(AccountFixture, BrowserAndEmailSignInsComeBackThroughTheCallback) {
  Fixture f;
  // The browser: the sign-in page sends it to the app's loopback callback.
  auto start = run(f.api->request(QStringLiteral("/api/sign-in/start"),
                                  GlimmersteadBody{{"port", 54321}, {"remembered", true}}));
  ASSERT_TRUE(start.value);
  const QString state = start.value->value("state").toString();
  EXPECT_EQ(state.size(), 64);
  const QUrl browserUrl(start.value->value("browserUrl").toString());
  EXPECT_EQ(browserUrl.path(), "/auth/kestrane/start");
  EXPECT_EQ(QUrlQuery(browserUrl).queryItemValue("state"), state);
  // A plain network manager plays the browser, apart from the client's session. It needs the
  // server's certificate added to its TLS settings, or the request would fail.
  QNetworkAccessManager manager;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(f.server.caFile())));
  bool done = false;
  app::utils::HttpResponse page;
  // The captures live in the lambda and not in the coroutine's frame, so `visit` and the locals it
  // refers to must stay alive until `done` is set.
  auto visit = [&]() -> QCoro::Task<void> {
    page = co_await app::utils::httpRequest(manager, &tls, "GET", browserUrl, {}, {}, 10s);
    done = true;
  };
  auto visiting = visit();
  ASSERT_TRUE(app::testing::waitUntil([&] { return done; }, 10s));
  // The redirect is read and not followed, since nothing in this test listens on port 54321.
  EXPECT_EQ(page.status, 302);
  const QUrl callback(QString::fromLatin1(page.header("location")));
  EXPECT_EQ(callback.authority(), "127.0.0.1:54321");
  EXPECT_EQ(callback.path(), "/glimmerstead/callback");
  const QString code = QUrlQuery(callback).queryItemValue("code");
  EXPECT_TRUE(code.startsWith(standin::kCallbackCodePrefix));
  // Completing takes both halves: the poll token from the start answer and the code that came by
  // way of the callback.
  auto complete = run(
      f.api->request(QStringLiteral("/api/sign-in/complete"),
                     GlimmersteadBody{{"pollToken", start.value->value("pollToken").toString().toStdString()},
                                      {"callbackToken", code.toStdString()},
                                      {"confirm", true}}));
  ASSERT_TRUE(complete.value);
  EXPECT_TRUE(f.api->hasSession());

  // The e-mail link, the way the technician's mail would carry it.
  auto mailed = f.clientOf();
  // This is the two-step account, yet no second code is asked for along the e-mail path.
  auto emailStart = run(mailed->request(
      QStringLiteral("/api/email-sign-in/start"),
      GlimmersteadBody{
          {"email", standin::kFixtureTwoStepEmail}, {"flow", "app"}, {"port", 54322}, {"remembered", true}}));
  ASSERT_TRUE(emailStart.value);
  const QUrl link(QString::fromStdString(f.server.lastEmailLink()));
  EXPECT_EQ(QUrlQuery(link).queryItemValue("state"), emailStart.value->value("state").toString());
  const QString emailCode = QUrlQuery(link).queryItemValue("code");
  EXPECT_TRUE(emailCode.startsWith(standin::kEmailCodePrefix));
  const std::string poll = emailStart.value->value("pollToken").toString().toStdString();
  // A browser code does not complete an e-mail sign-in.
  EXPECT_EQ(
      run(mailed->request(QStringLiteral("/api/email-sign-in/complete"),
                          GlimmersteadBody{
                              {"pollToken", poll}, {"callbackToken", code.toStdString()}, {"confirm", true}}))
          .accountError()
          ->status,
      400);
  // The refused attempt did not use up the poll token: the same one works now with the code from
  // the mail.
  ASSERT_TRUE(run(mailed->request(QStringLiteral("/api/email-sign-in/complete"),
                                  GlimmersteadBody{{"pollToken", poll},
                                                   {"callbackToken", emailCode.toStdString()},
                                                   {"confirm", true}}))
                  .value);
  EXPECT_EQ(run(mailed->request(QStringLiteral("/api/me"))).value->value("email").toString(),
            standin::kFixtureTwoStepEmail);
}

TEST(AccountFixture, ScriptedAnswersAndHeldRequestsStillWin) {
  Fixture f;
  ASSERT_TRUE(f.login(f.api, standin::kFixtureEmail).value);
  // The scripted answer takes precedence over the fixture's own, and its Retry-After header has to
  // arrive as the error's `retryAfter`.
  f.server.answer("GET", "/api/devices", {429, "{}", "application/json", {{"Retry-After", "5"}}});
  auto e = run(f.api->request(QStringLiteral("/api/devices"))).accountError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->retryAfter, 5);
  // Removed again because "/api/devices" must answer normally further down.
  f.server.unanswer("GET", "/api/devices");
  f.server.hold("GET", "/api/me");
  Outcome<QJsonObject> me;
  bool done = false;
  // The held request cannot go through `run`, which would wait for its answer. A failure is stored
  // instead of thrown, so `done` is set either way and the wait at the end does not run out.
  auto ask = [&]() -> QCoro::Task<void> {
    try {
      me.value = co_await f.api->request(QStringLiteral("/api/me"));
    } catch (...) {
      me.error = std::current_exception();
    }
    done = true;
  };
  auto asking = ask();
  // Waits until the server has the request, so that it is truly being held when the other path is
  // tried.
  ASSERT_TRUE(app::testing::waitUntil([&] { return f.server.count("/api/me") == 1; }));
  // A held path does not block the others: this answer arrives while "/api/me" is still open.
  EXPECT_TRUE(run(f.api->request(QStringLiteral("/api/devices"))).value);
  EXPECT_FALSE(done);
  f.server.release("GET", "/api/me");
  ASSERT_TRUE(app::testing::waitUntil([&] { return done; }));
  EXPECT_TRUE(me.value);
}

}  // namespace
}  // namespace account_test
