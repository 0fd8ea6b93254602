#include <vumo_common/socket_client.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <thread>

#include <standin_tls/proxies.h>
#include <temp_home.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/log.h>
#include <vumo_common/verifier.h>

#include "loopback.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using standin::ConnectReply;
using standin::HttpProxy;
using standin::Socks5Misbehaviour;
using standin::Socks5Proxy;
using standin::TlsServerMode;
using testing_support::run;
using testing_support::run_op;
using namespace std::chrono_literals;

std::size_t open_sockets() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) ++count;
  }
  return count;
}

// Waits (with a deadline) until a stand-in has seen every connection end.
template <class Server>
void wait_all_closed(const Server& server) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server.closed() < server.connections()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a connection stayed open";
    std::this_thread::yield();
  }
}

asio::awaitable<std::string> echo_round(ProxyStream& stream, std::string text) {
  co_await asio::async_write(stream, asio::buffer(text), asio::use_awaitable);
  std::string back(text.size(), '\0');
  co_await asio::async_read(stream, asio::buffer(back), asio::use_awaitable);
  co_return back;
}

class ProxyTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    reset_tls_cache();
    set_system_roots({pki_.ca().ca_file, ""});
  }
  void TearDown() override {
    set_system_roots({});
    reset_tls_cache();
    TempHome::TearDown();
  }

  std::string echo_target() const { return "127.0.0.1:" + std::to_string(echo_.port()); }
  ProxyConnector connector(const std::string& url, std::uint64_t timeout_ms = 5000) {
    return parse_proxy_url(url, timeout_ms).value();
  }
  tl::expected<ProxyConnection, GeneralError> connect(const ProxyConnector& c, Destination destination) {
    return run_op(io_, connect_via_proxy(c, std::move(destination)));
  }
  // Connects, sends bytes through the tunnel and returns what came back.
  std::string tunnel_round(const ProxyConnector& c, Destination destination) {
    auto tunnel = connect(c, std::move(destination));
    if (!tunnel) return "error: " + tunnel.error().text();
    return run(io_, echo_round(tunnel->stream, "ping through the tunnel"));
  }
  std::vector<std::string> proxy_log() const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines())
      if (line.target == "vumo_common::proxy" && line.level <= log::Level::Warn) out.push_back(line.message);
    return out;
  }

  asio::io_context io_;
  standin::TestPki pki_;
  standin::EchoServer echo_;
  log::CaptureSink log_;
};

TEST_F(ProxyTest, HttpConnectTunnelsBytes) {
  for (auto reply : {ConnectReply::Ok, ConnectReply::Http10WithAgent, ConnectReply::HeadExactly4096}) {
    HttpProxy proxy(nullptr, {reply});
    EXPECT_EQ(tunnel_round(connector(proxy.url()), echo_target()), "ping through the tunnel");
    ASSERT_EQ(proxy.heads().size(), 1u);
    EXPECT_EQ(proxy.heads()[0],
              "CONNECT " + echo_target() + " HTTP/1.1\r\nHost: " + echo_target() + "\r\n\r\n");
  }
}

TEST_F(ProxyTest, BytesBehindTheAnswerAreReadFirst) {
  HttpProxy proxy(nullptr, {ConnectReply::TunnelBytesInSameWrite});
  auto tunnel = connect(connector(proxy.url()), echo_target());
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  std::string first(std::strlen(standin::kTunnelGreeting), '\0');
  run(io_, [&]() -> asio::awaitable<void> {
    co_await asio::async_read(tunnel->stream, asio::buffer(first), asio::use_awaitable);
  }());
  EXPECT_EQ(first, standin::kTunnelGreeting);
  EXPECT_EQ(run(io_, echo_round(tunnel->stream, "after")), "after");
}

TEST_F(ProxyTest, CredentialsComeFromTheUrlOrTheSettings) {
  HttpProxy proxy(nullptr,
                  {ConnectReply::Ok, std::nullopt, std::pair<std::string, std::string>{"ann", "s3cret"}});
  const std::string port = std::to_string(proxy.port());
  EXPECT_EQ(tunnel_round(connector(proxy.url()), echo_target()),
            "error: The HTTP code is not equal 200: 407");
  EXPECT_EQ(tunnel_round(connector("http://ann:s3cret@127.0.0.1:" + port), echo_target()),
            "ping through the tunnel");
  EXPECT_THAT(proxy.heads().back(), ::testing::HasSubstr("Proxy-Authorization: Basic YW5uOnMzY3JldA==\r\n"));

  // From the settings, through the framed connection of the service.
  config::config_set_socks(config::Socks5Server{"http://ann:wrong@127.0.0.1:" + port, "ann", "s3cret"});
  auto framed = run_op(io_, connect_tcp_framed(echo_target(), 5000));
  ASSERT_TRUE(framed) << framed.error().text();
  auto sent = run_op(io_, stream_send_payload(*framed, {1, 2, 3}));
  ASSERT_TRUE(sent);
  auto back = run_op(io_, stream_next(*framed));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->text(), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(framed->local_address().ip, "127.0.0.1");
}

TEST_F(ProxyTest, BadAnswersGiveTheirErrorAndLeaveNoSocketOpen) {
  const std::pair<ConnectReply, std::string> cases[] = {
      {ConnectReply::Auth407, "The HTTP code is not equal 200: 407"},
      {ConnectReply::BareLf, "The end of file is reached"},
      {ConnectReply::HeadOver4096, "The maximum response header length is exceeded: 4105"},
      {ConnectReply::Headers17, "HTTP parse error: too many headers"},
      {ConnectReply::Garbage, "HTTP parse error: invalid HTTP version"},
      {ConnectReply::CloseMidHead, "The end of file is reached"},
      {ConnectReply::Endless, "The maximum response header length is exceeded: "},
      {ConnectReply::Silent, "deadline has elapsed"},
  };
  const auto baseline = open_sockets();
  for (const auto& [reply, text] : cases) {
    HttpProxy proxy(nullptr, {reply});
    auto tunnel = connect(connector(proxy.url(), 500), echo_target());
    ASSERT_FALSE(tunnel);
    EXPECT_THAT(tunnel.error().text(), ::testing::StartsWith(text));
    wait_all_closed(proxy);
    EXPECT_EQ(proxy.connections(), 1u);
  }
  EXPECT_EQ(open_sockets(), baseline);
  EXPECT_EQ(echo_.connections(), 0u);
}

TEST_F(ProxyTest, UnusableDestinationsAreRefusedBeforeAnyConnection) {
  HttpProxy proxy(nullptr, {ConnectReply::Ok});
  for (const char* target : {"serverhost", "evil.example\r\nX: y:80", "a b:80"}) {
    auto tunnel = connect(connector(proxy.url()), std::string(target));
    ASSERT_FALSE(tunnel);
    EXPECT_THAT(tunnel.error().text(),
                ::testing::StartsWith("Target parse error: Target address is invalid: "));
  }
  EXPECT_EQ(proxy.connections(), 0u);
}

TEST_F(ProxyTest, HttpsProxyOnTheBuiltInProfile) {
  HttpProxy proxy(&pki_, {ConnectReply::Ok, TlsServerMode::TestCa});
  EXPECT_EQ(tunnel_round(connector(proxy.url()), echo_target()), "ping through the tunnel");
  EXPECT_EQ(tls_cached_kind(proxy.url()), TlsType::Corels);
  EXPECT_TRUE(proxy_log().empty());
  // IPv6 destinations go in brackets.
  auto tunnel = connect(connector(proxy.url()), std::string("[::1]:") + std::to_string(echo_.port()));
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  EXPECT_THAT(proxy.heads().back(), ::testing::StartsWith("CONNECT [::1]:" + std::to_string(echo_.port()) +
                                                          " HTTP/1.1\r\nHost: [::1]:"));
}

TEST_F(ProxyTest, HttpsProxyFallsBackToTheSystemProfile) {
  HttpProxy proxy(&pki_, {ConnectReply::Ok, TlsServerMode::LegacyOnly});
  EXPECT_EQ(tunnel_round(connector(proxy.url()), echo_target()), "ping through the tunnel");
  EXPECT_THAT(proxy_log(), ::testing::ElementsAre("Falling back to native-tls for HTTPS proxy server."));
  EXPECT_EQ(tls_cached_kind(proxy.url()), TlsType::NativeTls);
  // Remembered: straight to the system profile next time.
  log_.clear();
  EXPECT_EQ(tunnel_round(connector(proxy.url()), echo_target()), "ping through the tunnel");
  EXPECT_TRUE(proxy_log().empty());
  EXPECT_EQ(proxy.connections(), 3u);
}

TEST_F(ProxyTest, HttpsProxyWithAnUntrustedCertificate) {
  HttpProxy proxy(&pki_, {ConnectReply::Ok, TlsServerMode::SelfSigned});
  auto refused = connect(connector(proxy.url()), echo_target());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text(), ::testing::StartsWith("The native tls error: "));
  EXPECT_EQ(proxy.handshakes(), 0u);
  EXPECT_EQ(tls_cached_kind(proxy.url()), std::nullopt);

  log_.clear();
  config::config_set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(tunnel_round(connector(proxy.url()), echo_target()), "ping through the tunnel");
  EXPECT_THAT(proxy_log(), ::testing::ElementsAre(
                               "Falling back to corels-tls (accept invalid cert) for HTTPS proxy server."));
  EXPECT_EQ(tls_cached_kind(proxy.url()), TlsType::Corels);
  EXPECT_EQ(tls_insecure_fallback_allowed(proxy.url()), true);
}

TEST_F(ProxyTest, RememberedKindsLimitTheChain) {
  HttpProxy legacy(&pki_, {ConnectReply::Ok, TlsServerMode::LegacyOnly});
  tls_cache_kind(legacy.url(), TlsType::Corels, false);
  auto failed = connect(connector(legacy.url()), echo_target());
  ASSERT_FALSE(failed);
  auto lines = proxy_log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("Failed to connect to HTTPS proxy server with native-tls: "));
  EXPECT_EQ(legacy.connections(), 1u);

  HttpProxy plain_remembered(&pki_, {ConnectReply::Ok, TlsServerMode::TestCa});
  tls_cache_kind("http://x", TlsType::Plain, false);  // never recorded; force the state through the key
  // Plain can only be remembered for http:// and ws:// keys, which an HTTPS proxy never uses.
  EXPECT_EQ(tls_cached_kind(plain_remembered.url()), std::nullopt);
}

TEST_F(ProxyTest, SilentHttpsProxyTimesOutWithoutFallback) {
  standin::HttpsServer silent(pki_, TlsServerMode::Silent);
  const auto start = std::chrono::steady_clock::now();
  auto tunnel = connect(connector("https://127.0.0.1:" + std::to_string(silent.port()), 400), echo_target());
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(tunnel.error().text(), "deadline has elapsed");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_TRUE(proxy_log().empty());
  EXPECT_EQ(silent.connections(), 1u);
}

TEST_F(ProxyTest, Socks5TunnelsToEachAddressType) {
  Socks5Proxy proxy;
  const auto port = std::to_string(echo_.port());
  const std::string url = "socks5://127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_EQ(tunnel_round(connector(url), "127.0.0.1:" + port), "ping through the tunnel");
  EXPECT_EQ(tunnel_round(connector(url), "localhost:" + port), "ping through the tunnel");
  EXPECT_EQ(tunnel_round(connector(url), "[::1]:" + port), "ping through the tunnel");
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].address_type, 1);
  EXPECT_EQ(requests[1].address_type, 3);
  EXPECT_EQ(requests[1].host, "localhost");
  EXPECT_EQ(requests[2].address_type, 4);
  EXPECT_EQ(requests[2].host, "::1");
  EXPECT_EQ(requests[2].port, echo_.port());
}

TEST_F(ProxyTest, Socks5Login) {
  Socks5Proxy proxy({std::pair<std::string, std::string>{"bob", "pw"}});
  const auto at = "127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_EQ(tunnel_round(connector("socks5://" + at), echo_target()), "error: No acceptable auth methods");
  EXPECT_EQ(tunnel_round(connector("socks5://bob:nope@" + at), echo_target()),
            "error: Password auth failure, code: 1");
  EXPECT_EQ(tunnel_round(connector("socks5://bob:pw@" + at), echo_target()), "ping through the tunnel");
  config::config_set_socks(config::Socks5Server{at, "bob", "pw"});
  auto framed = run_op(io_, connect_tcp_framed(echo_target(), 5000));
  ASSERT_TRUE(framed) << framed.error().text();
  EXPECT_EQ(proxy.requests().back().username, "bob");
}

TEST_F(ProxyTest, Socks5FailuresReadAsTheClientDescribesThem) {
  std::vector<std::pair<standin::Socks5ProxyConfig, std::string>> cases;
  const char* replies[] = {"General SOCKS server failure",
                           "Connection not allowed by ruleset",
                           "Network unreachable",
                           "Host unreachable",
                           "Connection refused",
                           "TTL expired",
                           "Command not supported",
                           "Address type not supported",
                           "Unknown error"};
  for (std::uint8_t code = 1; code <= 9; ++code) cases.push_back({{std::nullopt, code}, replies[code - 1]});
  cases.push_back({{std::nullopt, 0, Socks5Misbehaviour::BadVersion}, "Invalid response version"});
  cases.push_back({{std::nullopt, 0, Socks5Misbehaviour::NoAcceptableMethods}, "No acceptable auth methods"});
  cases.push_back({{std::nullopt, 0, Socks5Misbehaviour::UnknownMethod}, "Unknown auth method"});
  cases.push_back({{std::nullopt, 0, Socks5Misbehaviour::BadReservedByte}, "Invalid reserved byte"});
  cases.push_back({{std::nullopt, 0, Socks5Misbehaviour::UnknownAddressType}, "Unknown address type"});
  cases.push_back({{std::nullopt, 0, Socks5Misbehaviour::Silent}, "deadline has elapsed"});
  const auto baseline = open_sockets();
  for (const auto& [config, text] : cases) {
    Socks5Proxy proxy(config);
    auto tunnel =
        connect(connector("socks5://127.0.0.1:" + std::to_string(proxy.port()), 400), echo_target());
    ASSERT_FALSE(tunnel);
    EXPECT_EQ(tunnel.error().text(), text);
    wait_all_closed(proxy);
  }
  EXPECT_EQ(open_sockets(), baseline);
  // Authentication asked for without credentials.
  Socks5Proxy wants_login({std::pair<std::string, std::string>{"u", "p"}});
  auto c = connector("socks5://127.0.0.1:" + std::to_string(wants_login.port()));
  EXPECT_EQ(tunnel_round(c, echo_target()), "error: No acceptable auth methods");
}

TEST_F(ProxyTest, AConfiguredProxyThatCannotBeUsedIsNeverBypassed) {
  config::config_set_socks(config::Socks5Server{"socks4://127.0.0.1:1080", "", ""});
  auto framed = run_op(io_, connect_tcp_framed(echo_target(), 1000));
  ASSERT_FALSE(framed);
  EXPECT_EQ(framed.error().text(), "The url is error: socks4");
  EXPECT_EQ(echo_.connections(), 0u);
}

TEST_F(ProxyTest, DirectConnectionsTryEachAddressInTurn) {
  std::uint16_t closed_port;
  {
    tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  std::vector<SocketAddr> answer = {*SocketAddr::parse("127.0.0.1:" + std::to_string(closed_port)),
                                    *SocketAddr::parse("127.0.0.1:" + std::to_string(echo_.port()))};
  set_resolver([&](const std::string&, std::uint16_t) -> tl::expected<std::vector<SocketAddr>, IoError> {
    return answer;
  });
  auto framed = run_op(io_, connect_tcp_framed("rendezvous.test:21116", 1000));
  ASSERT_TRUE(framed);
  auto sent = run_op(io_, stream_send_payload(*framed, {7}));
  ASSERT_TRUE(sent);
  auto back = run_op(io_, stream_next(*framed));  // the echo target answered
  ASSERT_TRUE(back && *back);
  answer.pop_back();
  auto failed = run_op(io_, connect_tcp_framed("rendezvous.test:21116", 1000));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Failed to connect to rendezvous.test:21116");
  set_resolver({});

  auto by_address =
      run_op(io_, connect_addr_framed(*SocketAddr::parse("127.0.0.1:" + std::to_string(closed_port)),
                                      std::nullopt, 1000));
  ASSERT_FALSE(by_address);
  EXPECT_EQ(by_address.error().text(), "Failed to connect to 127.0.0.1:" + std::to_string(closed_port));
}

}  // namespace
}  // namespace vumo_common
