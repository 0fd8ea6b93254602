/*
 * Drives API requests over real loopback sockets, from the plain HTTP post up to the full request
 * that can fall back to the rendezvous server. post_json tests the HTTP layer with its TLS retries
 * and proxies, post adds the choice of route and the fallback, and tcp_proxy_post is called
 * directly for the rendezvous route alone. Options, TLS memory, trusted roots and the resolver are
 * shared by the whole process, so the fixture resets them around each test. Results are judged
 * from three sides: the returned value, the warnings captured, and what the local servers
 * recorded.
 */
#include <vumo_common/api_request.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <standin_api/api_server.h>
#include <standin_rendezvous/rendezvous_server.h>
#include <standin_tls/proxies.h>
#include <standin_websocket/websocket_server.h>
#include <temp_home.h>
#include <vumo_common/api_http.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/log.h>
#include <vumo_common/server_options.h>
#include <vumo_common/tcp_proxy.h>
#include <vumo_common/verifier.h>

#include <vumo_common/api_log_gates.h>
#include "loopback.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;
using standin::ApiServer;
using standin::RelayAnswer;
using standin::TlsServerMode;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::run_op;
using namespace std::chrono_literals;

// Port 0 makes the system pick a free port. The acceptor closes on return, so nothing listens
// there any more and a connection is refused at once.
std::uint16_t closed_port(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Gives each test a temporary home, a test certificate authority, a log capture and a rendezvous
// server. Only that server's keys and sessions are known to configure and relayed; a test that
// starts another one has to set the address and the key itself.
class ApiTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    detail::reset_cached_options();
    reset_tls_cache();
    // Makes the test authority the only system root, so a server with a certificate from it passes
    // strict checking while a self-signed one does not.
    set_system_roots({pki_.ca().ca_file, ""});
  }
  // The base class goes last, after the process-wide state has been put back, so that the next
  // test starts from defaults.
  void TearDown() override {
    set_resolver({});
    set_system_roots({});
    reset_tls_cache();
    detail::reset_cached_options();
    TempHome::TearDown();
  }

  // The API server and the rendezvous server the options point at.
  void configure(const std::string& api_server, std::optional<std::uint16_t> rendezvous_port = std::nullopt) {
    config::config_set_option("api-server", api_server);
    if (rendezvous_port)
      config::config_set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(*rendezvous_port));
    // The key has to belong to the server named above, since the key exchange is checked against
    // it.
    config::config_set_option("key", rendezvous_.public_key());
    // Option values are cached, so without this the next request could still see the previous
    // settings.
    detail::reset_cached_options();
  }

  // One pass through the HTTP layer: TLS retries happen here, but no fallback to the rendezvous
  // server.
  tl::expected<HttpReply, HttpError> post_json(const std::string& url, const std::string& header = "") {
    return run_op(io_, http_post_json(url, R"({"q":1})", header));
  }
  // The complete request, including the choice of route and the fallback. Its error is a plain
  // text, without the kind that post_json reports.
  tl::expected<std::string, std::string> post(const std::string& url, const std::string& header = "") {
    return run_op(io_, post_request(url, R"({"q":1})", header));
  }
  // Keeps warnings from this one target only, so that messages from other modules cannot upset the
  // exact counts in the tests.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines())
      if (line.target == "libvelmoran::common" && line.level == log::Level::Warn) out.push_back(line.message);
    return out;
  }
  // Collects the requests of all sessions since the test began. Tests that loop over cases have to
  // subtract the count from before.
  std::vector<HttpProxyRequest> relayed() const {
    std::vector<HttpProxyRequest> all;
    for (const auto& session : rendezvous_.sessions())
      all.insert(all.end(), session.relayed.begin(), session.relayed.end());
    return all;
  }

  // io_ is declared ahead of rendezvous_, which is built on it and must be destroyed first.
  asio::io_context io_;
  standin::TestPki pki_;
  log::CaptureSink log_;
  standin::RendezvousServer rendezvous_{io_};
};

const std::string kAcceptInvalid = "HTTP request failed: ";
// Endings of the warnings that announce the next attempt. They are compared with EndsWith, so the
// text in front of them is left unchecked.
const std::string kDanger = ", try again, danger accept invalid cert";
const std::string kNative = ", try again with native-tls";

TEST_F(ApiTest, EachRetryStepIsTakenForReal) {
  // Nothing answers: every step the memory allows is tried.
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed_port(io_)) + "/api/x";
  config::config_set_option("allow-insecure-tls-fallback", "Y");
  auto failed = post_json(refused);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpErrorKind::Request);
  auto lines = warnings();
  // Four attempts give three warnings, because each warning announces the attempt that follows:
  // built-in strict, built-in lenient, system strict, system lenient. The last failure is returned
  // instead of announced.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], ::testing::EndsWith(kDanger));
  EXPECT_THAT(lines[1], ::testing::EndsWith(kNative));
  EXPECT_THAT(lines[2], ::testing::EndsWith(kDanger));
  EXPECT_EQ(tls_cached_kind(refused), std::nullopt);  // failures are never remembered

  // A certificate nobody vouches for, leniency allowed: the second step gets in.
  log_.clear();
  ApiServer self_signed(&pki_, {TlsServerMode::SelfSigned});
  auto lenient = post_json(self_signed.url("/api/x"));
  ASSERT_TRUE(lenient) << lenient.error().text;
  EXPECT_EQ(lenient->status, 200);
  EXPECT_THAT(warnings(), ElementsAre(::testing::EndsWith(kDanger)));
  // The memory holds the profile that worked and, separately, that leniency was needed with it.
  EXPECT_EQ(tls_cached_kind(self_signed.url()), TlsType::Corels);
  EXPECT_EQ(tls_insecure_fallback_allowed(self_signed.url()), true);
  // One connection for the strict attempt and one for the lenient attempt.
  EXPECT_EQ(self_signed.connections(), 2u);

  // Leniency not allowed, a server the built-in profile refuses: the system one.
  log_.clear();
  // An empty value switches leniency off, which leaves two attempts: the built-in profile and then
  // the system one.
  config::config_set_option("allow-insecure-tls-fallback", "");
  ApiServer legacy(&pki_, {TlsServerMode::LegacyOnly});
  ASSERT_TRUE(post_json(legacy.url("/api/x")));
  EXPECT_THAT(warnings(), ElementsAre(::testing::EndsWith(kNative)));
  EXPECT_EQ(tls_cached_kind(legacy.url()), TlsType::NativeTls);
  // Remembered: straight there the next time.
  ASSERT_TRUE(post_json(legacy.url("/api/x")));
  // Two connections for the first request, the refused one and the one that worked, plus a single
  // one for the second request.
  EXPECT_EQ(legacy.connections(), 3u);

  // Without leniency, the self-signed server fails on both profiles.
  log_.clear();
  // The memory still holds the leniency that worked for this server above; it has to go before
  // strict behaviour can be seen.
  reset_tls_cache();
  auto strict = post_json(self_signed.url("/api/x"));
  ASSERT_FALSE(strict);
  EXPECT_THAT(strict.error().text, HasSubstr("TLS handshake failed"));
  EXPECT_THAT(warnings(), ElementsAre(::testing::EndsWith(kNative)));
}

TEST_F(ApiTest, WhatIsNotATransportFailureIsNotRetried) {
  // Leniency is on, so a missing warning cannot be put down to a retry that the settings had ruled
  // out.
  config::config_set_option("allow-insecure-tls-fallback", "Y");
  // A plain URL: one attempt, whatever happens.
  const std::string plain = "http://127.0.0.1:" + std::to_string(closed_port(io_)) + "/api/x";
  ASSERT_FALSE(post_json(plain));
  EXPECT_TRUE(warnings().empty());
  // No host, so the request cannot even be built. The error kind tells this apart from a failed
  // connection.
  auto unusable = post_json("https://");
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().kind, HttpErrorKind::Builder);
  EXPECT_TRUE(warnings().empty());
}

// The extra header is one "Name: value" text. On this route "X-Note: a: b" is dropped because the
// separator occurs twice, and a Content-Type from the caller is sent in addition to the JSON one.
// The rendezvous route differs on both points: it keeps "a: b" as the value and lets the caller's
// Content-Type replace the default.
TEST_F(ApiTest, HeadersOnTheHttpRoute) {
  ApiServer server(nullptr);
  struct Case {
    std::string header;
    std::vector<std::pair<std::string, std::string>> sent;  // besides Host and Content-Length
  };
  const Case cases[] = {
      {"", {{"Content-Type", "application/json"}}},
      {"Authorization: Bearer t", {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}}},
      {"X-Note: a: b", {{"Content-Type", "application/json"}}},
      {"Content-Type: text/plain", {{"Content-Type", "text/plain"}, {"Content-Type", "application/json"}}},
  };
  for (const auto& c : cases) {
    auto reply = post_json(server.url("/api/echo?a=1"), c.header);
    ASSERT_TRUE(reply) << reply.error().text;
    const auto request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/echo?a=1");
    EXPECT_EQ(request.body, R"({"q":1})");
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& field : request.fields)
      if (field.first != "Host" && field.first != "Content-Length") sent.push_back(field);
    // Compares order as well as content: the caller's header comes before the default
    // Content-Type.
    EXPECT_EQ(sent, c.sent) << c.header;
  }
}

TEST_F(ApiTest, AnyStatusBelow500IsAnAnswer) {
  ApiServer server(nullptr, {TlsServerMode::Plain, standin::GrantAnswer::Accepted, 0, 404});
  // The fallback is fully set up, so an empty relayed() shows that it was not wanted rather than
  // not possible.
  configure(server.url(), rendezvous_.port());
  auto answer = post(server.url("/api/x"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_THAT(*answer, HasSubstr(R"("target":"/api/x")"));
  EXPECT_TRUE(relayed().empty());
}

// Answers one request with `answer` and hangs up.
asio::awaitable<void> answer_once(asio::ip::tcp::acceptor& acceptor, std::string answer) {
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  std::string request;
  // Waits for the blank line that ends the headers. Errors come back as values, so a client that
  // hangs up early does not make the coroutine throw.
  auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n",
                                                 asio::as_tuple(asio::use_awaitable));
  co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  // Takes the error code variant for the same reason: a socket that is already closed must not
  // throw here.
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

TEST_F(ApiTest, AStatusOutsideTheHttpRangeIsNoAnswer) {
  // Only 100 to 599 can count as a status. 599 is an answer at this layer; turning a 5xx into a
  // fallback is up to post_request.
  const std::pair<const char*, bool> cases[] = {
      {"000", false}, {"099", false}, {"600", false}, {"200", true}, {"599", true}};
  for (const auto& [status, answered] : cases) {
    asio::ip::tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
    const std::string body = "{}";
    // This only queues the coroutine. It runs while post_json drives io_, and the acceptor it
    // refers to lives until the end of the loop body.
    asio::co_spawn(
        io_,
        answer_once(acceptor, std::string("HTTP/1.1 ") + status + " X\r\nContent-Length: 2\r\n\r\n" + body),
        asio::detached);
    auto reply = post_json("http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/api/x");
    EXPECT_EQ(bool(reply), answered) << status;
    if (!reply) {
      EXPECT_EQ(reply.error().kind, HttpErrorKind::Request) << status;
    }
  }
}

TEST_F(ApiTest, A5xxFromTheApiServerFallsBackToTheRendezvousRoute) {
  ApiServer server(nullptr, {TlsServerMode::Plain, standin::GrantAnswer::Accepted, 0, 503});
  configure(server.url(), rendezvous_.port());
  auto answer = post(server.url("/api/x?a=1"), "X-Note: a: b");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"q":1})");  // the stand-in answers with the request's body
  ASSERT_EQ(relayed().size(), 1u);
  // A copy is needed, as relayed() returns a temporary vector.
  const auto request = relayed()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/x?a=1");
  // The default Content-Type comes first and the caller's header after it, with everything behind
  // the first separator as its value.
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0].name, "Content-Type");
  EXPECT_EQ(request.headers[1].name, "X-Note");
  EXPECT_EQ(request.headers[1].value, "a: b");
  // The warning names the URL without its query: "?a=1" was sent but does not appear in the log.
  EXPECT_THAT(warnings(), ElementsAre("HTTP POST to " + server.url("/api/x") +
                                      " failed or 5xx (result: Ok(503)), trying TCP proxy fallback"));
  // Through the key exchange.
  ASSERT_TRUE(rendezvous_.sessions().back().session_key);
}

TEST_F(ApiTest, AFailedFallbackLeavesTheHttpOutcome) {
  ApiServer server(nullptr, {TlsServerMode::Plain, standin::GrantAnswer::Accepted, 0, 503});
  // Completes the key exchange and then reports an error text instead of a relayed reply. It has
  // its own key, so the options are set one by one here and not through configure.
  standin::RendezvousServer failing(io_, {{}, standin::RendezvousConduct::Exchange, RelayAnswer::ErrorText});
  config::config_set_option("api-server", server.url());
  config::config_set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(failing.port()));
  config::config_set_option("key", failing.public_key());
  auto answer = post(server.url("/api/x"));
  // The 503 still counts as success for the caller, who gets its body; the failed fallback shows
  // up only in the log.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_THAT(*answer, HasSubstr(R"("target":"/api/x")"));  // the 503's body
  EXPECT_THAT(warnings(),
              ElementsAre(HasSubstr("trying TCP proxy fallback"),
                          "TCP proxy fallback also failed: TCP proxy error: upstream unreachable"));
}

// The request goes to the same kind of server each time, one that answers 503, and only the
// settings around it change. The fallback needs the URL to be that of a configured, non-public API
// server and WebSocket to be off, so one case of the four is relayed.
TEST_F(ApiTest, TheRouteFollowsTheSettings) {
  ApiServer server(nullptr, {TlsServerMode::Plain, standin::GrantAnswer::Accepted, 0, 503});
  struct Case {
    const char* name;
    std::string api_server;
    bool websocket = false;
    bool raw_tcp = false;
    std::size_t http_requests;
    std::size_t relayed;
  };
  const std::string public_api = "https://api." + std::string(public_server_domain());
  const Case cases[] = {
      {"the API server's 5xx", server.url(), false, false, 1, 1},
      {"another host's 5xx", "http://elsewhere.example", false, false, 1, 0},
      {"with WebSocket in use", server.url(), true, false, 1, 0},
      {"a public API server", public_api, false, false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that its request count starts at zero.
    ApiServer fresh(nullptr, {TlsServerMode::Plain, standin::GrantAnswer::Accepted, 0, 503});
    // In the table, server.url() only marks the cases where the API server is the one being asked;
    // the real address is put in here.
    const std::string api = c.api_server == server.url() ? fresh.url() : c.api_server;
    configure(api, rendezvous_.port());
    config::config_set_option("allow-websocket", c.websocket ? "Y" : "");
    // The rendezvous server lives for the whole test, so only the difference belongs to this case.
    const auto before = relayed().size();
    auto answer = post(fresh.url("/api/x"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(fresh.requests().size(), c.http_requests);
    EXPECT_EQ(relayed().size() - before, c.relayed);
  }
}

TEST_F(ApiTest, TheDeploymentCanSendEverythingOverTheRendezvousRoute) {
  // The setting comes from the deployment's seeded values, not from config_set_option as the other
  // options do.
  ASSERT_TRUE(config::seed_custom_settings({}, {{"use-raw-tcp-for-api", "Y"}}));
  ApiServer server(nullptr);
  configure(server.url(), rendezvous_.port());
  auto answer = post(server.url("/api/x"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(relayed().size(), 1u);
  // Other hosts still go over HTTP.
  ApiServer other(nullptr);
  ASSERT_TRUE(post("http://localhost:" + std::to_string(other.port()) + "/api/x"));
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST_F(ApiTest, WhichUrlsAreTheApiServers) {
  const std::string public_api = "https://api." + std::string(public_server_domain());
  struct Case {
    std::string api_server, url;
    bool expected;
  };
  const Case cases[] = {
      {"http://Api.Example:21114", "https://api.example/api/x", true},
      {"http://api.example:21114", "http://API.EXAMPLE:9/x", true},
      {"http://api.example", "http://other.example/x", false},
      {public_api, public_api + "/api/x", false},
      {"", "https://api.example/x", true},  // the custom rendezvous server's host
      {"http://api.example", "not a url", false},
  };
  config::config_set_option("custom-rendezvous-server", "api.example:21116");
  for (const auto& c : cases) {
    config::config_set_option("api-server", c.api_server);
    // Each case changes the API server, and a cached value from the previous case would decide
    // this one.
    detail::reset_cached_options();
    EXPECT_EQ(is_api_server_url(c.url), c.expected) << c.api_server << " " << c.url;
  }
}

TEST_F(ApiTest, TheRendezvousRouteEndToEnd) {
  configure("http://api.example", rendezvous_.port());
  // The fragment stays behind while the query is sent on, so "/api/x?a=1#frag" becomes the path
  // "/api/x?a=1". Header names are matched without regard to case.
  auto answer =
      run_op(io_, tcp_proxy_post("http://api.example/api/x?a=1#frag", "body", "content-TYPE: text/x"));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, "body");
  ASSERT_EQ(relayed().size(), 1u);
  const auto request = relayed()[0];
  EXPECT_EQ(request.path, "/api/x?a=1");
  ASSERT_EQ(request.headers.size(), 1u);  // the caller's Content-Type replaces ours
  EXPECT_EQ(request.headers[0].name, "content-TYPE");
  EXPECT_EQ(rendezvous_.sessions().back().payloads.size(), 1u);  // encrypted
}

// With WebSocket in use the route goes over ws://, and the key exchange still
// protects it: without TLS nothing else would.
TEST_F(ApiTest, TheRendezvousRouteOverPlainWebSocketKeepsTheKeyExchange) {
  // Hands the upgraded stream to rendezvous_, which is why the session can be looked up there
  // afterwards.
  standin::WebSocketServer server(
      &pki_, {standin::WsTls::None, standin::UpgradeAnswer::Accept, {}, false, rendezvous_.stream_handler()});
  config::config_set_option("allow-websocket", "Y");
  // The client finds the WebSocket port by adding 2 to the rendezvous port. With the server on
  // 50002 the setting has to say 50000.
  configure("http://api.example", static_cast<std::uint16_t>(server.port() - 2));
  auto answer = run_op(io_, tcp_proxy_post("http://api.example/api/x", "over ws", ""));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, "over ws");
  EXPECT_EQ(server.upgrades(), 1u);
  ASSERT_TRUE(rendezvous_.sessions().back().session_key);
}

// A relayed status of 500 still comes back as an answer, since this route does not judge the
// status. The other cases are errors, each with its own text.
TEST_F(ApiTest, BadAnswersOnTheRendezvousRoute) {
  const std::pair<RelayAnswer, std::string> cases[] = {
      {RelayAnswer::ServerError500, "ok:server trouble"},
      {RelayAnswer::ErrorText, "TCP proxy error: upstream unreachable"},
      {RelayAnswer::WrongMember, "Unexpected response from TCP proxy"},
      {RelayAnswer::NoMember, "Unexpected response from TCP proxy"},
      {RelayAnswer::Unparsable, "failed to decode rendezvous message"},
      {RelayAnswer::Close, "TCP proxy connection closed without response"},
  };
  for (const auto& [relay, expected] : cases) {
    // Each case has its own server with its own port and key, so both options have to be renewed
    // before the request.
    standin::RendezvousServer server(io_, {{}, standin::RendezvousConduct::Exchange, relay});
    config::config_set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(server.port()));
    config::config_set_option("key", server.public_key());
    auto answer = run_op(io_, tcp_proxy_post("http://api.example/api/x", "b", ""));
    // Folds success and failure into one text; the "ok:" prefix keeps an answer from passing as an
    // error message.
    const std::string got = answer ? "ok:" + *answer : answer.error().text();
    EXPECT_THAT(got, HasSubstr(expected));
  }
  // A server that is not there at all.
  config::config_set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(closed_port(io_)));
  auto refused = run_op(io_, tcp_proxy_post("http://api.example/api/x", "b", ""));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text(), StartsWith("Failed to connect to 127.0.0.1:"));
}

// The whole exchange has its own limit: a server that takes the request and
// never answers.
TEST_F(ApiTest, ASilentRendezvousServerRunsOutTheExchangeLimit) {
  standin::RendezvousServer silent(io_, {{}, standin::RendezvousConduct::Exchange, RelayAnswer::Silent});
  config::config_set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(silent.port()));
  config::config_set_option("key", silent.public_key());
  // The 60 s belong to the test helper and exceed its usual 20 s, so that the exchange's own limit
  // ends the wait. If the helper's deadline came first, it would throw.
  auto answer = run_op(io_, tcp_proxy_post("http://api.example/api/x", "b", ""), 60s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "deadline has elapsed");
}

TEST_F(ApiTest, HeartbeatWarningsAreThinnedOut) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // The gate reads this clock by reference, so moving now forward takes the place of waiting.
  detail::restart_api_log_gates([&] { return now; });
  const std::string heartbeat =
      "https://127.0.0.1:" + std::to_string(closed_port(io_)) + "/api/heartbeat?device=1";
  // Leniency is off, so each failing post would give one warning, the step to the system profile.
  // Ten posts within the same instant leave just the first.
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(post_json(heartbeat));
  EXPECT_EQ(warnings().size(), 1u);
  now += 10min;
  ASSERT_FALSE(post_json(heartbeat));
  auto lines = warnings();
  ASSERT_EQ(lines.size(), 2u);
  // The eleventh post is logged again and carries (x10): nine held back plus this one.
  EXPECT_THAT(lines[1], ::testing::EndsWith(kNative + " (x10)"));
  // Other URLs are never thinned.
  const std::string other = "https://127.0.0.1:" + std::to_string(closed_port(io_)) + "/api/other";
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(post_json(other));
  // The two heartbeat warnings plus one for each of the three other posts.
  EXPECT_EQ(warnings().size(), 5u);
  // The gates outlive the test while now does not, so the real clock has to be put back.
  detail::restart_api_log_gates(&std::chrono::steady_clock::now);
}

TEST_F(ApiTest, RequestsGoThroughTheConfiguredProxyOrNotAtAll) {
  ApiServer server(&pki_, {TlsServerMode::TestCa});
  standin::HttpProxy proxy(nullptr, {standin::ConnectReply::Ok});
  config::config_set_socks(config::Socks5Server{proxy.url(), "", ""});
  ASSERT_TRUE(post_json(server.url("/api/x")));
  EXPECT_EQ(proxy.connections(), 1u);
  // For an https URL the proxy is asked for a tunnel to the target, and TLS then runs through it
  // to the server.
  EXPECT_THAT(proxy.heads().back(), StartsWith("CONNECT 127.0.0.1:" + std::to_string(server.port())));

  // The name is resolved here (to the address the server listens on).
  set_resolver([](const std::string&, std::uint16_t port) -> tl::expected<std::vector<SocketAddr>, IoError> {
    return std::vector<SocketAddr>{{asio::ip::make_address("127.0.0.1"), port}};
  });
  standin::Socks5Proxy socks;
  config::config_set_socks(
      config::Socks5Server{"socks5://127.0.0.1:" + std::to_string(socks.port()), "", ""});
  ASSERT_TRUE(post_json("https://localhost:" + std::to_string(server.port()) + "/api/x"));
  ASSERT_EQ(socks.requests().size(), 1u);
  // Type 1 is an IPv4 address in SOCKS5; a name left for the proxy to resolve would be type 3.
  EXPECT_EQ(socks.requests()[0].address_type, 1);  // the name was resolved here

  // A proxy scheme that is not supported makes the request fail before it is sent. It must not go
  // out directly instead, which the unchanged count of two requests at the end confirms.
  config::config_set_socks(config::Socks5Server{"socks4://127.0.0.1:1080", "", ""});
  auto refused = post_json(server.url("/api/x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Builder);
  EXPECT_THAT(refused.error().text, StartsWith("Failed to configure proxy: "));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(RedactUrls, EveryUrlInATextLosesItsSecrets) {
  // User name, password, query and fragment go; host, port and path stay. Punctuation after a URL
  // belongs to the sentence, so the comma after "?q=1" and the full stop after "?k=2" survive.
  const std::pair<const char*, const char*> cases[] = {
      {"request to https://u:p@h.example:8443/a/b?token=x#f failed",
       "request to https://h.example:8443/a/b failed"},
      {"two: http://a.example/x?q=1, ws://b.example/y?k=2.", "two: http://a.example/x, ws://b.example/y."},
      {"no url here", "no url here"},
      {"a bare :// mark", "a bare :// mark"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(redact_urls_in(text), expected) << text;
}

}  // namespace
}  // namespace vumo_common
