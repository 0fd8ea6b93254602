// The account client against the stand-in account server over real HTTPS: what
// each request carries, how every kind of answer maps to the one error, the
// session cookie, the strict reading of launch URLs, and peer texts.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QStringList>

#include "session/connect.h"
#include "session/tests/account/account_support.h"

namespace account_test {
namespace {

using app::models::GlimmersteadApi;
using app::models::GlimmersteadError;
using namespace std::chrono_literals;

const QString kUnreachable =
    QStringLiteral("Cannot reach Glimmerstead. Check your internet connection and try again.");
// Stands for a JSON refusal that has no text fit to show: an error field that is no string, or the
// text of a 500. A body that is no JSON gives kUnreachable instead.
const QString kNotCompleted = QStringLiteral("The request could not be completed. Refresh and try again.");

TEST(GlimmersteadApi, RequestsCarryTheOriginTheJsonHeadersAndTheSessionCookie) {
  // Declared before the account, so it is still there while the client and server are torn down.
  LogCapture log;
  Account account;
  account.server.answer("GET", "/api/me", {200, R"({"email":"tech@example.invalid"})"});
  account.server.answer("POST", "/api/devices/d1/rename", {200, R"({"ok":true})"});
  ASSERT_TRUE(account.signIn());

  auto me = run(account.api->request(QStringLiteral("/api/me")));
  ASSERT_TRUE(me.value);
  EXPECT_EQ(me.value->value("email").toString(), "tech@example.invalid");
  // Passing a body is what makes the request a POST; the call above without one goes out as a GET.
  auto renamed = run(account.api->request(QStringLiteral("/api/devices/d1/rename"),
                                          app::models::GlimmersteadBody{{"name", "Desk"}, {"alpha", 1}}));
  ASSERT_TRUE(renamed.value);

  const auto requests = account.server.requests();
  // The sign-in, the read and the rename, in that order, so the indexes below are fixed.
  ASSERT_EQ(requests.size(), 3u);
  const std::string cookie = "__Host-qx_session=" + sessionToken();
  EXPECT_EQ(requests[0].cookie, "") << "nothing to send before the sign-in";
  for (const auto& r : requests) {
    EXPECT_EQ(r.origin, account.server.origin()) << r.path;
    EXPECT_EQ(r.accept, "application/json") << r.path;
  }
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].cookie, cookie);
  // A GET has no body and so names no content type, unlike the POST below.
  EXPECT_EQ(requests[1].contentType, "");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].cookie, cookie);
  EXPECT_EQ(requests[2].contentType, "application/json");
  // The fields arrive in the order they were written. Sorted keys would put "alpha" before "name"
  // and fail this exact comparison.
  EXPECT_EQ(requests[2].body, R"({"name":"Desk","alpha":1})");
  // The session token is a credential, so no captured log line may contain it, whatever level it
  // was logged at.
  for (const QString& line : LogCapture::lines())
    EXPECT_FALSE(line.contains(QString::fromStdString(sessionToken()))) << line.toStdString();
}

TEST(GlimmersteadApi, EveryKindOfAnswerMapsToOneErrorOrTheObject) {
  struct Case {
    const char* name;
    // Unless a case says otherwise, the answer's content type is JSON.
    standin::AccountAnswer answer;
    QString message;  // empty: the object comes back
    // Zero marks a 200 whose body is no JSON object: the failure is then not the server's refusal.
    // Other answers keep their HTTP status, even when the body cannot be read.
    int status;
    // Seconds, held between 1 and 60: a header of "300" gives 60 and "0" gives 1. A date or a
    // missing header leaves it empty.
    std::optional<int> retryAfter;
  };
  // The server's own words reach the user for a 403 or a 301, but a 500 may carry internals, so
  // its text is replaced. For 429 and 503 the client has fixed texts.
  const std::vector<Case> cases = {
      {"ok", {200, R"({"a":1})"}, "", 0, {}},
      {"ok but a list", {200, "[1]"}, kUnreachable, 0, {}},
      {"ok but no JSON", {200, "<html>", "text/html"}, kUnreachable, 0, {}},
      {"refusal with its text",
       {403, R"({"error":"No access to this computer."})"},
       "No access to this computer.",
       403,
       {}},
      {"refusal without text", {404, R"({"error":7})"}, kNotCompleted, 404, {}},
      {"refusal without JSON keeps its status", {404, "", "text/plain"}, kUnreachable, 404, {}},
      {"rate limited, long wait",
       {429, "{}", "application/json", {{"Retry-After", "300"}}},
       "Too many attempts. Please wait a minute and try again.",
       429,
       60},
      {"rate limited, no wait",
       {429, "{}", "application/json", {{"Retry-After", "0"}}},
       "Too many attempts. Please wait a minute and try again.",
       429,
       1},
      {"rate limited, a date",
       {429, "{}", "application/json", {{"Retry-After", "Fri, 18 Dec 2026 05:00:00 GMT"}}},
       "Too many attempts. Please wait a minute and try again.",
       429,
       {}},
      {"rate limited, no header",
       {429, "{}"},
       "Too many attempts. Please wait a minute and try again.",
       429,
       {}},
      {"paused",
       {503, "{}"},
       "Sign-in verification is temporarily unavailable. Access is paused and will retry automatically.",
       503,
       {}},
      {"server error with text", {500, R"({"error":"Stack trace here"})"}, kNotCompleted, 500, {}},
      {"bad gateway page", {502, "<html>Bad gateway</html>", "text/html"}, kUnreachable, 502, {}},
      {"redirect is not followed",
       {301, R"({"error":"Moved."})", "application/json", {{"Location", "/elsewhere"}}},
       "Moved.",
       301,
       {}},
      {"redirect without JSON", {302, "", "text/html", {{"Location", "/elsewhere"}}}, kUnreachable, 302, {}},
  };
  Account account;
  ASSERT_TRUE(account.signIn());
  // A good answer waits at the redirect's target, so a client that followed it would return a
  // value and fail the case. The count after the loop checks the same from the server's side.
  account.server.answer("GET", "/elsewhere", {200, "{}"});
  for (const Case& c : cases) {
    // Scripting the same path again replaces the answer of the case before, so one signed-in
    // client serves the whole table.
    account.server.answer("GET", "/api/thing", c.answer);
    auto r = run(account.api->request(QStringLiteral("/api/thing")));
    if (c.message.isEmpty()) {
      EXPECT_TRUE(r.value) << c.name;
      continue;
    }
    auto e = r.accountError();
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->message, c.message) << c.name;
    EXPECT_EQ(e->status, c.status) << c.name;
    EXPECT_EQ(e->retryAfter, c.retryAfter) << c.name;
    EXPECT_FALSE(e->signedOut) << c.name;
    // None of these answers ends the session, not even a 403. The table leaves out 401, which has
    // its own test.
    EXPECT_TRUE(account.api->hasSession()) << c.name;
  }
  EXPECT_EQ(account.server.count("/elsewhere"), 0u);
}

TEST(GlimmersteadApi, QuickSupportNumberRefusalsShowTheServersOwnText) {
  struct Case {
    const char* name;
    standin::AccountAnswer answer;
    QString message;
    // With RATE_LIMITED the server's text stands alone and the header's 30 seconds are not passed
    // on. With another code the same header gives 30 beside the fixed text.
    std::optional<int> retryAfter;
  };
  // The code field decides here, not the status alone: two answers with status 429 and the same
  // header end in different texts. The text of 513 characters still comes back whole, by way of
  // the ordinary 404 refusal.
  const std::vector<Case> cases = {
      {"unknown number",
       {404, R"({"code":"CODE_UNAVAILABLE","error":"That number is not in use."})"},
       "That number is not in use.",
       {}},
      {"too many numbers",
       {429,
        R"({"code":"RATE_LIMITED","error":"Wait before trying another number."})",
        "application/json",
        {{"Retry-After", "30"}}},
       "Wait before trying another number.",
       {}},
      {"rate limited otherwise",
       {429, R"({"code":"OTHER","error":"x"})", "application/json", {{"Retry-After", "30"}}},
       "Too many attempts. Please wait a minute and try again.",
       30},
      {"text too long: the usual refusal",
       {404, R"({"code":"CODE_UNAVAILABLE","error":")" + std::string(513, 'x') + "\"}"},
       QString(513, 'x'),
       {}},
  };
  Account account;
  ASSERT_TRUE(account.signIn());
  for (const Case& c : cases) {
    account.server.answer("POST", "/api/quick-support/request", c.answer);
    auto e = run(account.api->request(QStringLiteral("/api/quick-support/request"),
                                      app::models::GlimmersteadBody{{"code", "12345678"}}))
                 .accountError();
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->message, c.message) << c.name;
    EXPECT_EQ(e->status, c.answer.status) << c.name;
    EXPECT_EQ(e->retryAfter, c.retryAfter) << c.name;
  }
}

// A 401 outside sign-in means the server no longer knows the session, so the client drops what
// depends on it: the cookie, the remembered Quick Support connection and the stored token.
TEST(GlimmersteadApi, AnEnded401ForgetsTheSessionAndTheSavedSignIn) {
  auto store = std::make_shared<FakeCredentials>();
  Account account;
  GlimmersteadApi::Options o{QString::fromStdString(account.server.origin()),
                             QString::fromStdString(account.server.caFile()), 15s, store};
  // Replaces the client that Account made with one that has a store; signIn() uses account.api and
  // so goes through this one.
  account.api = GlimmersteadApi::create(o);
  ASSERT_TRUE(account.signIn());
  // Put there so that the check below can see it vanish with the session.
  account.api->rememberQuickSupport("123456789", "c", "p");
  // The sign-in has already used the store. Emptying the log leaves just the calls the 401 causes.
  store->calls.clear();
  account.server.answer("GET", "/api/me", {401, R"({"error":"Sign in."})"});
  auto e = run(account.api->request(QStringLiteral("/api/me"))).accountError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "Your session has ended. Please sign in again.");
  EXPECT_TRUE(e->signedOut);
  // The status stays 0 although the server said 401; callers tell this case by signedOut.
  EXPECT_EQ(e->status, 0);
  EXPECT_FALSE(account.api->hasSession());
  EXPECT_FALSE(account.api->quickSupportConnection("123456789"));
  EXPECT_EQ(store->calls, QStringList{"clear"});
  // The next request goes out without a cookie.
  run(account.api->request(QStringLiteral("/api/me")));
  EXPECT_EQ(account.server.requests().back().cookie, "");

  // A saved sign-in that cannot be removed still ends the session here.
  ASSERT_TRUE(account.signIn());
  // Set after the sign-in, because a sign-in that is not remembered also calls clear(). The
  // scripted 401 for /api/me still stands, so the next request ends the session again.
  store->failClear = true;
  e = run(account.api->request(QStringLiteral("/api/me"))).accountError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message,
            "Signed out. Unlock your secure credential storage to finish removing the saved sign-in.");
  EXPECT_TRUE(e->signedOut);
  EXPECT_FALSE(account.api->hasSession());
}

// The token is cut out of the Set-Cookie header by a strict match. A sign-in without a match fails
// even though the server answered 200.
TEST(GlimmersteadApi, SignInTakesTheCookieOnlyInItsExactFormAndSavesItWhenRemembered) {
  const std::string token = sessionToken();
  struct Case {
    const char* name;
    std::string setCookie;
    std::string body;
    bool signedIn;
    // A sign-in that is not remembered clears the store, so a token saved earlier does not outlive
    // it. A failed sign-in leaves the store untouched.
    QStringList storeCalls;
  };
  // The cookie may open the header or follow another cookie after a comma, but not sit inside
  // another's value, and it has to end in a semicolon. The foreign token has 43 characters after
  // its prefix, as sessionToken() has with 40 + 3, so its length does not give it away.
  const std::vector<Case> cases = {
      {"remembered",
       "__Host-qx_session=" + token + "; Path=/; Secure",
       R"({"remembered":true})",
       true,
       {"write:" + QString::fromStdString(token)}},
      {"not remembered",
       "__Host-qx_session=" + token + "; Path=/",
       R"({"remembered":false})",
       true,
       {"clear"}},
      {"after another cookie", "theme=dark; Path=/, __Host-qx_session=" + token + ";", "{}", true, {"clear"}},
      {"without the closing semicolon", "__Host-qx_session=" + token, "{}", false, {}},
      {"inside another cookie's value", "x=__Host-qx_session=" + token + ";", "{}", false, {}},
      {"another kind of token", "__Host-qx_session=gsc_" + std::string(43, 'a') + ";", "{}", false, {}},
      {"no cookie", "", "{}", false, {}},
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<FakeCredentials>();
    Account account;
    account.api = GlimmersteadApi::create({QString::fromStdString(account.server.origin()),
                                           QString::fromStdString(account.server.caFile()), 15s, store});
    standin::AccountAnswer login{200, c.body};
    // Without a cookie text the header is left out altogether, rather than sent empty.
    if (!c.setCookie.empty()) login.headers = {{"Set-Cookie", c.setCookie}};
    account.server.answer("POST", "/api/login", login);
    auto r = run(account.api->request(QStringLiteral("/api/login"),
                                      app::models::GlimmersteadBody{{"email", "a"}, {"password", "b"}}));
    EXPECT_EQ(account.api->hasSession(), c.signedIn) << c.name;
    EXPECT_EQ(store->calls, c.storeCalls) << c.name;
    if (!c.signedIn) {
      ASSERT_TRUE(r.accountError()) << c.name;
      EXPECT_EQ(r.accountError()->message, "Sign-in could not be completed. Please try again.") << c.name;
    }
  }

  // A keychain that refuses the token leaves a sign-in for this run.
  auto store = std::make_shared<FakeCredentials>();
  store->failWrite = true;
  Account account;
  account.api = GlimmersteadApi::create({QString::fromStdString(account.server.origin()),
                                         QString::fromStdString(account.server.caFile()), 15s, store});
  account.server.answer("POST", "/api/login",
                        {200,
                         R"({"remembered":true})",
                         "application/json",
                         {{"Set-Cookie", "__Host-qx_session=" + token + "; Path=/"}}});
  // The store throws on write, yet signIn() holds: the token is kept in memory and the trouble is
  // told through notice() and not as an error.
  ASSERT_TRUE(account.signIn());
  EXPECT_EQ(account.api->notice(),
            QStringLiteral("Signed in for this run only. Unlock your secure credential storage, "
                           "then sign in again to remember this computer."));
}

TEST(GlimmersteadApi, RefusedSignInsSayWhy) {
  struct Case {
    const char* name;
    standin::AccountAnswer answer;
    // The code the user sent picks the text: a 401 after "123456" blames the code, while an empty
    // code blames the email and password.
    app::models::GlimmersteadBody body;
    QString message;
    bool mfa;
  };
  // 27 characters before the padding, 4096 of it and 2 after make 4125. In a body this long the
  // mfaRequired flag is not honoured, and the answer reads as a plain refused password.
  const std::string longBody = R"({"mfaRequired":true,"pad":")" + std::string(4096, 'x') + "\"}";
  const std::vector<Case> cases = {
      {"second factor wanted",
       {401, R"({"mfaRequired":true})"},
       {{"code", ""}},
       "Enter the six-digit code from your authenticator.",
       true},
      {"second factor in a long body",
       {401, longBody},
       {{"code", ""}},
       "Check your email and password.",
       false},
      {"refused code",
       {401, "{}"},
       {{"code", "123456"}},
       "That code could not be verified. Try a fresh code, or cancel to sign in again.",
       false},
      {"refused password",
       {401, "not json", "text/plain"},
       {{"code", ""}},
       "Check your email and password.",
       false},
  };
  Account account;
  for (const Case& c : cases) {
    account.server.answer("POST", "/api/login", c.answer);
    auto e = run(account.api->request(QStringLiteral("/api/login"), c.body)).accountError();
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->message, c.message) << c.name;
    EXPECT_EQ(e->mfa, c.mfa) << c.name;
    // A 401 to a sign-in is a refusal, not the end of a session, so signedOut stays false here.
    EXPECT_FALSE(e->signedOut) << c.name;
  }
}

TEST(GlimmersteadApi, SignOutEndsTheSessionEvenWhenTheServerFails) {
  Account account;
  ASSERT_TRUE(account.signIn());
  account.server.answer("POST", "/api/logout", {500, "{}"});
  auto e = run(account.api->request(QStringLiteral("/api/logout"), app::models::GlimmersteadBody::object()))
               .accountError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 500);
  // The user asked to leave, so the local session goes although the error is still reported.
  EXPECT_FALSE(account.api->hasSession());
}

TEST(GlimmersteadApi, NoAnswerInTimeAnUntrustedServerAndAClosedClientCannotReachTheServer) {
  // The limit is short so that the unanswered request ends soon, but the sign-in below has to
  // finish within it too.
  Account slow(glim::testing::scaled(300ms));
  ASSERT_TRUE(slow.signIn());
  slow.server.answer("GET", "/api/devices", {200, "{}", "application/json", {}, true});
  auto e = run(slow.api->request(QStringLiteral("/api/devices"))).accountError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, kUnreachable);
  // A timeout says nothing about the session, so it stays, unlike after a 401.
  EXPECT_TRUE(slow.api->hasSession());

  // The system's authorities do not vouch for the test server.
  Account account;
  // The empty second field leaves out the extra CA file that Account's own client is given.
  auto strict = GlimmersteadApi::create({QString::fromStdString(account.server.origin()), {}, 15s, {}});
  e = run(strict->request(QStringLiteral("/api/login"), app::models::GlimmersteadBody::object()))
          .accountError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, kUnreachable);
  EXPECT_FALSE(strict->hasSession());
  // The connection fails at the certificate, before a request is sent, so no credentials reach the
  // server. The account's own client signs in after this check, or the list would not be empty.
  EXPECT_TRUE(account.server.requests().empty());

  ASSERT_TRUE(account.signIn());
  // Closing drops the session at once, and a later request ends with the ordinary error instead of
  // hanging.
  account.api->close();
  EXPECT_FALSE(account.api->hasSession());
  e = run(account.api->request(QStringLiteral("/api/me"))).accountError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, kUnreachable);
}

// The launch URL comes from the server but is handed to a link handler that starts a connection,
// so the client takes it just in the exact shape it asked for.
TEST(GlimmersteadApi, ConnectAcceptsOnlyTheGrantForThisPeerInTheAskedForm) {
  const QString host = app::kServiceHost;
  const QString password = app::kControlTokenPrefix + QString(43, 'p');
  const QString route = app::kRouteTokenPrefix + QString(43, 'r');
  // The key is free text, a tilde and then the route token; the cases below damage one part at a
  // time.
  const QString key = QStringLiteral("abc~") + route;
  const QString query = QStringLiteral("?password=%1&key=%2").arg(password, key);
  const QString peer = QStringLiteral("123456789/r@%1:21216").arg(host);
  const QString desktop = "glimmersteadtechnician://" + peer + query;
  const QString files = "glimmersteadtechnician://file-transfer/" + peer + query;
  // What the link handler opens for an accepted URL.
  const QStringList desktopArgs{"--connect", peer + "?key=" + key, "--password", password};
  const QStringList filesArgs{"--file-transfer", peer + "?key=" + key, "--password", password};
  struct Case {
    const char* name;
    QJsonValue launchUrl;
    // What the caller asks for, not what the URL says, so the two can be set against each other.
    bool files;
    QStringList args;  // empty: refused
  };
  // QString::replace edits in place, hence the copies of desktop. Names match in either case, so
  // "Key=" beside "key=" counts as a repeat. Values are decoded after the query is split: "%2B"
  // gives a plus in the key, while "%26relay%3D1" stays part of the password and spoils its form.
  const std::vector<Case> cases = {
      {"desktop", desktop, false, desktopArgs},
      {"file transfer", files, true, filesArgs},
      {"parameters in the other order",
       "glimmersteadtechnician://" + peer + "?key=" + key + "&password=" + password, false, desktopArgs},
      {"names as the handler reads them",
       QString(desktop).replace("password=", "PassWord=").replace("key=", "KEY="), false, desktopArgs},
      {"an encoded key part",
       QString(desktop).replace("abc~", "a%2Bc~"),
       false,
       {"--connect", peer + "?key=a+c~" + route, "--password", password}},
      {"desktop form asked for files", desktop, true, {}},
      {"files form asked for desktop", files, false, {}},
      {"with a fragment", desktop + "#x", false, {}},
      {"with an empty fragment", desktop + "#", false, {}},
      {"another scheme", QString(desktop).replace("glimmersteadtechnician", "https"), false, {}},
      {"the scheme in capitals",
       QString(desktop).replace("glimmersteadtechnician", "GLIMMERSTEADTECHNICIAN"),
       false,
       {}},
      {"another peer", QString(desktop).replace("123456789", "987654321"), false, {}},
      {"user info", QString(desktop).replace("://", "://me@"), false, {}},
      {"another relay", QString(desktop).replace(host, "relay.example"), false, {}},
      {"password of another kind", QString(desktop).replace(password, "x" + password), false, {}},
      {"password only starting with a control token",
       QString(desktop).replace(password, password + "x"),
       false,
       {}},
      {"key without a route token", QString(desktop).replace("~" + app::kRouteTokenPrefix, "~"), false, {}},
      {"key only containing a route token", desktop + "x", false, {}},
      {"no query", QString(desktop).section('?', 0, 0), false, {}},
      {"repeated password", desktop + "&password=" + password, false, {}},
      {"repeated key in other capitals", desktop + "&Key=" + key, false, {}},
      {"relay asked for", desktop + "&relay=1", false, {}},
      {"a switch asked for", desktop + "&switch_uuid=abc", false, {}},
      {"unknown parameter", desktop + "&x=1", false, {}},
      {"empty parameter", desktop + "&", false, {}},
      {"an encoded & adds no parameter",
       "glimmersteadtechnician://" + peer + "?password=" + password + "%26relay%3D1&key=" + key,
       false,
       {}},
      {"an encoded = changes no name",
       "glimmersteadtechnician://" + peer + "?password%3D" + password + "=x&key=" + key,
       false,
       {}},
      {"absent", QJsonValue(), false, {}},
  };
  Account account;
  ASSERT_TRUE(account.signIn());
  for (const Case& c : cases) {
    QJsonObject body;
    // The absent case sends an object without the field, not one with a null in it.
    if (!c.launchUrl.isNull()) body.insert("launchUrl", c.launchUrl);
    // The server reads the encoded identifier back.
    account.server.answer("POST", "/api/devices/dev 1/connect",
                          {200, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString()});
    auto r = run(account.api->connect("dev 1", "123456789", c.files));
    if (!c.args.isEmpty()) {
      ASSERT_TRUE(r.value) << c.name;
      // An accepted URL comes back unchanged, with its encoding and order of parameters intact.
      EXPECT_EQ(*r.value, c.launchUrl.toString()) << c.name;
      // The accepted URL goes on through the real link parser, so the client's check and the
      // handler's reading are held to agree on the same text.
      const auto link = app::common::parseLink(*r.value, "glimmersteadtechnician");
      ASSERT_TRUE(link) << c.name;
      EXPECT_EQ(app::common::urlLinkToCmdArgs(*link), std::optional<QStringList>(c.args)) << c.name;
    } else {
      ASSERT_TRUE(r.accountError()) << c.name;
      EXPECT_EQ(r.accountError()->message, "The connection authorization is invalid. Please try again.")
          << c.name;
    }
    // The mode is sent before the answer is judged, so this holds for refused cases as well.
    EXPECT_EQ(account.server.requests().back().body,
              c.files ? R"({"mode":"files"})" : R"({"mode":"desktop"})")
        << c.name;
  }
  // An identifier that cannot be one path segment is never sent.
  const std::size_t sent = account.server.requests().size();
  // A "." or ".." would be resolved away as a path step and an empty identifier would leave no
  // segment, so each would point at a different path.
  for (const char* id : {"..", ".", ""}) {
    auto r = run(account.api->connect(id, "123456789"));
    EXPECT_TRUE(r.accountError()) << id;
  }
  EXPECT_EQ(account.server.requests().size(), sent);
}

TEST(GlimmersteadApi, PeerTextsAreTheRelaysOwnForm) {
  const QString host = app::kServiceHost;
  // Six to 16 digits are accepted: "123456" and the one of 16 pass, those of 5 and 17 do not.
  // Swapping the host's dots for "x" shows that a dot stands for itself and not for any character.
  // Digits outside ASCII are refused, and a refusal gives an empty string.
  const std::vector<std::pair<QString, QString>> cases = {
      {"123456/r@" + host + ":21216", "123456"},
      {"123456/r@" + host + ":21216?key=abc~def", "123456"},
      {"1234567890123456/r@" + host + ":21216", "1234567890123456"},
      {"12345/r@" + host + ":21216", ""},
      {"12345678901234567/r@" + host + ":21216", ""},
      {"123456/r@" + QString(host).replace('.', 'x') + ":21216", ""},
      {"123456/r@other.example:21216", ""},
      {"123456/r@" + host + ":21217", ""},
      {"123456/r@" + host + ":21216/", ""},
      {QStringLiteral("١٢٣٤٥٦/r@") + host + ":21216", ""},
      {"123456", ""},
      {"", ""},
  };
  for (const auto& [text, id] : cases)
    EXPECT_EQ(app::models::glimmersteadPeerId(text), id) << text.toStdString();
}

}  // namespace
}  // namespace account_test
