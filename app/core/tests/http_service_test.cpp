// The API-server sender against the stand-in API server on loopback, straight
// out and through the stand-in core: which route the options pick, the exact
// headers, statuses passed through, and what the core's results can be.
#include "core/http_service.h"

#include <gtest/gtest.h>

#include <standin_api/api_server.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <set>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "testing/bridge_support.h"
#include "testing/fake_clock.h"

namespace app::http {
namespace {

using app::testing::configureCore;
using app::testing::coreCallLog;
using app::testing::LogCapture;
using app::testing::waitUntil;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Both fields are empty while the request runs; collect() fills exactly one of them when it ends
// by an answer or a std::exception.
struct Outcome {
  std::optional<Response> response;
  std::optional<std::string> error;
  bool done() const { return response || error; }
};

// The task is moved into this frame and the outcome is shared with it, so both last as long as the
// frame needs them, even after the caller's own statement has ended.
QCoro::Task<void> collect(QCoro::Task<Response> task, std::shared_ptr<Outcome> out) {
  try {
    out->response = co_await std::move(task);
  } catch (const std::exception& e) {
    out->error = e.what();
  }
}

int callsOf(const std::string& op) {
  int n = 0;
  for (const json& call : coreCallLog()) n += call["op"] == op;
  return n;
}

// The headers a request carried beyond those every HTTP client adds.
std::set<std::string> ownHeaders(const standin::ApiRequest& request) {
  static const std::set<std::string> transport{"host",       "content-length",  "connection",     "accept",
                                               "user-agent", "accept-encoding", "accept-language"};
  std::set<std::string> out;
  for (const auto& [name, value] : request.fields) {
    QString lower = QString::fromStdString(name).toLower();
    // Only the name is lowered, to match the lower-case list above; the value keeps its case, as
    // in "authorization: Bearer t1".
    if (!transport.contains(lower.toStdString())) out.insert(lower.toStdString() + ": " + value);
  }
  return out;
}

class HttpServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureApp(); }
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    // HOME already points at the temporary folder here, and the clock is set before init, so
    // everything init starts runs on the fake one.
    ctx = std::make_unique<WindowContext>(0);
    ctx->setClock(clock);
    ASSERT_TRUE(finish(ctx->platformFFI().init(QStringLiteral("main"))));
  }
  void TearDown() override {
    ctx.reset();
    app::testing::drainCore();
    standin_reset();
  }

  static bool finish(QCoro::Task<void> task) {
    bool done = false;
    // Task and flag are parameters, not captures: the lambda object is a temporary that dies at
    // the end of this statement, while parameters are kept in the coroutine frame.
    auto run = [](QCoro::Task<void> t, bool& d) -> QCoro::Task<void> {
      co_await std::move(t);
      d = true;
    }(std::move(task), done);
    return waitUntil([&] { return done; }, 20s);
  }
  void setLocal(const QString& key, const QString& value) {
    ASSERT_TRUE(finish(ctx->bind().mainSetLocalOption(key, value)));
  }
  // A null option is not written at all, which differs from writing "N". The proxy flag is what
  // the core will answer when asked for its proxy status.
  void route(const char* option, bool proxy) {
    if (option) setLocal(QStringLiteral("enable-ui-http-on-core"), QString::fromLatin1(option));
    configureCore({{"main_get_proxy_status", {{"value", proxy}}}});
  }

  // Runs the request to its end, moving the fake clock past each pause.
  Outcome send(QCoro::Task<Response> task) {
    auto out = std::make_shared<Outcome>();
    auto running = collect(std::move(task), out);
    // Each check moves the clock by one 100 ms step, and only if a timer is pending, so a request
    // that polls gets through its pauses without real waiting.
    EXPECT_TRUE(waitUntil(
        [&] {
          if (clock->pending() > 0) clock->advance(100ms);
          return out->done();
        },
        20s));
    return *out;
  }
  Outcome request(HttpMethod method, const std::string& path, std::optional<HeaderMap> headers = {},
                  std::optional<QString> body = {}) {
    return send(HttpService(*ctx).sendRequest(QUrl(QString::fromStdString(server.url(path))), method,
                                              std::move(headers), std::move(body)));
  }

  QTemporaryDir home;
  // Shared with the window context, so the test can advance the same clock that the requests wait
  // on.
  std::shared_ptr<models::FakeClock> clock = std::make_shared<models::FakeClock>();
  std::unique_ptr<WindowContext> ctx;
  standin::ApiServer server{nullptr};
};

struct RouteCase {
  const char* option;  // enable-ui-http-on-core; null: unset
  bool proxy;
  bool viaCore;
};

class Route : public HttpServiceTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Route, OptionAndProxyPickTheRouteAndTheAnswerIsTheSame) {
  const RouteCase& c = GetParam();
  route(c.option, c.proxy);
  const Outcome out = request(HttpMethod::put, "/api/thing", std::nullopt, QStringLiteral(R"({"a":1})"));
  ASSERT_TRUE(out.response) << out.error.value_or("");
  EXPECT_EQ(callsOf("main_http_request"), c.viaCore ? 1 : 0);
  EXPECT_EQ(out.response->status, 200);
  // The server echoes the method and body it received as JSON, so the same expectations hold
  // whether the request went out directly or through the core.
  const QJsonObject echo = QJsonDocument::fromJson(out.response->body).object();
  EXPECT_EQ(echo.value("method").toString(), "PUT");
  EXPECT_EQ(echo.value("body").toString(), R"({"a":1})");
}

// Only "N" without a proxy goes straight out. An unset option counts as "Y", and a proxy sends the
// request through the core even under "N".
INSTANTIATE_TEST_SUITE_P(Options, Route,
                         ::testing::Values(RouteCase{nullptr, false, true}, RouteCase{"Y", false, true},
                                           RouteCase{"N", false, false}, RouteCase{"N", true, true},
                                           RouteCase{nullptr, true, true}));

TEST_F(HttpServiceTest, HeadersAreExactlyTheGivenOnesAndStatusesPassOnBothRoutes) {
  for (const char* option : {"Y", "N"}) {
    SCOPED_TRACE(option);
    route(option, false);
    // The round before ended with the server set to 401, so the status has to be put back before
    // the first request.
    server.set_echo_status(200);
    ASSERT_TRUE(request(HttpMethod::post, "/api/a", std::nullopt, QStringLiteral("{}")).response);
    // With no header map given, the JSON content type is added by default.
    EXPECT_EQ(ownHeaders(server.requests().back()),
              (std::set<std::string>{"content-type: application/json"}));

    ASSERT_TRUE(
        request(HttpMethod::post, "/api/b", HeaderMap{{"Authorization", "Bearer t1"}}, QStringLiteral("{}"))
            .response);
    // A given map replaces the default instead of adding to it: the request has a body, yet no
    // content type is among its own headers.
    EXPECT_EQ(ownHeaders(server.requests().back()), (std::set<std::string>{"authorization: Bearer t1"}));

    // A get carries no body even when given one.
    ASSERT_TRUE(request(HttpMethod::get, "/api/c", std::nullopt, QStringLiteral("ignored")).response);
    EXPECT_EQ(server.requests().back().body, "");

    server.set_echo_status(401);
    const Outcome out = request(HttpMethod::get, "/api/d");
    ASSERT_TRUE(out.response) << out.error.value_or("");
    // An error status is still an answer: the 401 has to arrive as a response and not as an
    // exception.
    EXPECT_EQ(out.response->status, 401);
  }
}

struct CoreResultCase {
  const char* name;
  json status;  // what main_get_http_status answers
  std::string path;
  std::string error;   // the start of the error
  std::string secret;  // in the result, never in the error or the log
};

// GoogleTest finds this by name lookup and prints the case's name in its messages, instead of the
// parameter's raw content.
void PrintTo(const CoreResultCase& c, std::ostream* os) {
  *os << c.name;
}

class CoreResult : public HttpServiceTest, public ::testing::WithParamInterface<CoreResultCase> {};

TEST_P(CoreResult, UnreadableResultsFail) {
  const CoreResultCase& c = GetParam();
  route("Y", false);
  // Both core calls are given fixed answers, so the result under test comes from the case and not
  // from the API server.
  configureCore(
      {{"main_http_request", {{"value", nullptr}}}, {"main_get_http_status", {{"value", c.status}}}});
  LogCapture log;
  const Outcome out = request(HttpMethod::post, c.path, std::nullopt, QStringLiteral("{}"));
  ASSERT_TRUE(out.error);
  // rfind with position 0 can match only at the start, which makes this a prefix check; the rest
  // of the message is left open.
  EXPECT_EQ(out.error->rfind(c.error, 0), 0u) << *out.error;
  // An empty secret has to be skipped, because searching for an empty string always finds it at
  // position 0.
  if (!c.secret.empty()) {
    EXPECT_EQ(out.error->find(c.secret), std::string::npos) << *out.error;
    for (const QString& line : LogCapture::lines())
      EXPECT_FALSE(line.contains(QString::fromStdString(c.secret)));
  }
}

// The body is an object where text is expected, so the result fails to parse although its status
// can be read. That is why the sign-in cases still expect "status 200" in the error.
const std::string kTokenResult = R"({"status_code":200,"body":{"access_token":"tok-Secret9"},"headers":{}})";

// The path decides how much of a bad result is shown: "/api/x" quotes it, the two sign-in paths
// only describe it. The last case has 600 characters, of which 256 and "..." may appear; its
// secret of 257 shows that no longer run gets into the error or the log.
INSTANTIATE_TEST_SUITE_P(
    Core, CoreResult,
    ::testing::Values(CoreResultCase{"None", nullptr, "/api/x", "The HTTP request failed", ""},
                      CoreResultCase{"BodyNull", R"({"status_code":200,"body":null,"headers":{}})", "/api/x",
                                     "Failed to parse response.\n{\"status_code\":200,\"body\":null", ""},
                      CoreResultCase{"NotJson", "<html>", "/api/x", "Failed to parse response.\n<html>", ""},
                      CoreResultCase{"HeaderNotText", R"({"status_code":200,"body":"","headers":{"a":1}})",
                                     "/api/x", "Failed to parse response.", ""},
                      // A sign-in's answer is described, never quoted.
                      CoreResultCase{"LoginToken", kTokenResult, "/api/login",
                                     "Failed to parse response.\nstatus 200, ", "tok-Secret9"},
                      CoreResultCase{"CurrentUserToken", kTokenResult, "/api/currentUser",
                                     "Failed to parse response.\nstatus 200, ", "tok-Secret9"},
                      CoreResultCase{"LongQuotedShortened", std::string(600, 'x'), "/api/x",
                                     "Failed to parse response.\n" + std::string(256, 'x') + "...",
                                     std::string(257, 'x')}));

TEST_F(HttpServiceTest, BlankStatusKeepsPollingEveryHundredMilliseconds) {
  route("Y", false);
  configureCore({{"main_http_request", {{"value", nullptr}}}, {"main_get_http_status", {{"value", " "}}}});
  auto out = std::make_shared<Outcome>();
  // The service is a temporary that is gone after this statement while the request goes on
  // polling, so the task must not depend on the service object.
  auto running =
      collect(HttpService(*ctx).sendRequest(QUrl("http://127.0.0.1:9/api/x"), HttpMethod::get), out);
  for (int poll = 1; poll <= 4; ++poll) {
    // Waits for both signs of a finished poll: the status was asked for once more and the next
    // pause is armed. Advancing before the timer exists would move the clock with nothing to fire.
    ASSERT_TRUE(waitUntil([&] { return callsOf("main_get_http_status") == poll && clock->pending() == 1; }));
    EXPECT_EQ(clock->pendingDelays().front(), 100ms);
    // The fourth pause is left standing so that the answer can be swapped first; the advance after
    // the loop then makes the fifth poll read the 204.
    if (poll < 4) clock->advance(100ms);
  }
  configureCore(
      {{"main_get_http_status", {{"value", R"({"status_code":204,"body":"","headers":{"X":"y"}})"}}}});
  clock->advance(100ms);
  ASSERT_TRUE(waitUntil([&] { return out->done(); }));
  ASSERT_TRUE(out->response) << out->error.value_or("");
  EXPECT_EQ(out->response->status, 204);
  EXPECT_EQ(out->response->header("X"), "y");
  // The core's result holds a status, body and headers but no reason phrase, so the field stays
  // unset.
  EXPECT_FALSE(out->response->reason);
}

TEST_F(HttpServiceTest, ARequestWaitsWhileItsUrlIsPendingInTheCore) {
  route("Y", false);
  // The server keeps the first request unanswered, which keeps its URL pending in the core while
  // the second request tries to start.
  server.hold("/api/slow");
  const QUrl url(QString::fromStdString(server.url("/api/slow")));
  auto first = std::make_shared<Outcome>();
  auto second = std::make_shared<Outcome>();
  auto a =
      collect(HttpService(*ctx).sendRequest(url, HttpMethod::post, std::nullopt, QStringLiteral("1")), first);
  auto b = collect(HttpService(*ctx).sendRequest(url, HttpMethod::post, std::nullopt, QStringLiteral("2")),
                   second);
  // Three status polls give the second request several pauses in which it could have started
  // wrongly, so the count of 1 checked next means that it is really waiting.
  ASSERT_TRUE(waitUntil([&] {
    if (clock->pending() > 0) clock->advance(100ms);
    return server.count("/api/slow") == 1 && callsOf("main_get_http_status") >= 3;
  }));
  EXPECT_EQ(callsOf("main_http_request"), 1);
  server.release_held();
  ASSERT_TRUE(waitUntil(
      [&] {
        if (clock->pending() > 0) clock->advance(100ms);
        return first->done() && second->done();
      },
      20s));
  ASSERT_TRUE(first->response && second->response);
  // Both requests use the same URL, so only the echoed bodies can tell whether each caller got its
  // own answer: "1" for the first and "2" for the second.
  EXPECT_EQ(QJsonDocument::fromJson(first->response->body).object().value("body").toString(), "1");
  EXPECT_EQ(QJsonDocument::fromJson(second->response->body).object().value("body").toString(), "2");
}

TEST_F(HttpServiceTest, DirectRequestFailsAtItsLimit) {
  route("N", false);
  server.hold("/api/slow");
  // The server holds this path and never answers in time, so the request can only end by its 300
  // ms limit, and that has to surface as an error.
  const Outcome out =
      send(HttpService(*ctx, 300ms)
               .sendRequest(QUrl(QString::fromStdString(server.url("/api/slow"))), HttpMethod::get));
  ASSERT_TRUE(out.error);
  EXPECT_FALSE(out.error->empty());
  // Lets the held request go before the server is destroyed with the fixture.
  server.release_held();
}

TEST(DecodeHttpResponse, MalformedUtf8IsReplaced) {
  Response r;
  // The bytes ff and fe can never occur in UTF-8, so each becomes one replacement character, while
  // c3 a9 is a valid pair and stays as it is. Bad bytes must cost neither the text around them nor
  // the whole answer.
  r.body = QByteArray("ok \xff\xfe end \xc3\xa9");
  EXPECT_EQ(decode_http_response(r), QString::fromUtf8("ok \xEF\xBF\xBD\xEF\xBF\xBD end \xC3\xA9"));
}

}  // namespace
}  // namespace app::http
