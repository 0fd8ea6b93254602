#include <libvelmoran/vumos_http/http_client.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <release_feed/release_feed.h>
#include <standin_tls/https_server.h>
#include <temp_home.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/log.h>
#include <vumo_common/tls.h>
#include <vumo_common/verifier.h>

namespace libvelmoran::vumos_http {
namespace {

using namespace std::chrono_literals;
using standin::HttpsServer;
using standin::TlsServerMode;
using vumo_common::tls_cached_kind;
using vumo_common::tls_insecure_fallback_allowed;

class HttpClientTest : public vumo_common::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    vumo_common::reset_tls_cache();
    // The test CA stands in for the roots the operating system trusts.
    vumo_common::set_system_roots({pki_.ca().ca_file, ""});
  }
  void TearDown() override {
    vumo_common::set_system_roots({});
    vumo_common::reset_tls_cache();
    TempHome::TearDown();
  }
  void allow_insecure_fallback() {
    vumo_common::config::config_set_option("allow-insecure-tls-fallback", "Y");
  }

  // Starts a chain as the callers do: the remembered kind or Corels, and the
  // leniency flag from the memory for both flags.
  tl::expected<HttpClient, HttpError> connect(const std::string& url, HttpClientSettings settings = {}) {
    auto cached = tls_cached_kind(url);
    auto flag = tls_insecure_fallback_allowed(url);
    return create_http_client(url, url, cached.value_or(TlsType::Corels), cached.has_value(), flag, flag,
                              settings);
  }

  std::vector<std::string> chain_lines() const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines())
      if (line.target == "libvelmoran::vumos_http::http_client") out.push_back(line.message);
    return out;
  }

  standin::TestPki pki_;
  vumo_common::log::CaptureSink log_;
};

TEST_F(HttpClientTest, AnyAnswerToTheProbeIsSuccessAndIsRemembered) {
  for (int status : {200, 404, 500}) {
    vumo_common::reset_tls_cache();
    HttpsServer server(pki_, TlsServerMode::TestCa, status);
    auto client = connect(server.url("/probe?x=1"));
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ(client->tls_type(), TlsType::Corels);
    EXPECT_FALSE(client->accepts_invalid_certificates());
    EXPECT_THAT(server.requests(), testing::ElementsAre("HEAD /probe?x=1 HTTP/1.1"));
    EXPECT_EQ(tls_cached_kind(server.url()), TlsType::Corels) << status;
    auto answer = client->get(server.url("/file"));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->body, "status " + std::to_string(status) + "\n");
  }
  EXPECT_TRUE(log_.contains("Successfully connected to server https://127.0.0.1:"));
}

TEST_F(HttpClientTest, LegacyServerFallsBackToTheSystemProfile) {
  HttpsServer server(pki_, TlsServerMode::LegacyOnly);
  auto client = connect(server.url());  // insecure fallback off: both flags false
  ASSERT_TRUE(client);
  EXPECT_EQ(client->tls_type(), TlsType::NativeTls);
  auto lines = chain_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::HasSubstr("with corels-tls: "));
  EXPECT_THAT(lines[0], testing::EndsWith(", trying native-tls"));
  EXPECT_THAT(lines[1], testing::HasSubstr("Successfully connected to server "));
  EXPECT_THAT(lines[1], testing::EndsWith("with NativeTls"));
  EXPECT_EQ(tls_cached_kind(server.url()), TlsType::NativeTls);
  EXPECT_EQ(server.handshakes(), 1u);

  // Remembered with a set flag: the next client is built without a probe.
  const auto before = server.connections();
  auto again = connect(server.url());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tls_type(), TlsType::NativeTls);
  EXPECT_EQ(server.connections(), before);
}

TEST_F(HttpClientTest, LongestChainEndsOnTheSystemProfile) {
  allow_insecure_fallback();
  HttpsServer server(pki_, TlsServerMode::LegacyOnly);
  auto client = connect(server.url());  // flags unset
  ASSERT_TRUE(client);
  EXPECT_EQ(client->tls_type(), TlsType::NativeTls);
  EXPECT_FALSE(client->accepts_invalid_certificates());
  auto lines = chain_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], testing::EndsWith("trying accept invalid cert"));
  EXPECT_THAT(lines[1], testing::EndsWith("trying native-tls"));
  EXPECT_THAT(lines[2], testing::EndsWith("with NativeTls"));
  EXPECT_EQ(tls_insecure_fallback_allowed(server.url()), false);
}

TEST_F(HttpClientTest, SelfSignedServerIsAcceptedLenientlyOnlyWhenAllowed) {
  HttpsServer server(pki_, TlsServerMode::SelfSigned);
  {
    auto client = connect(server.url());
    ASSERT_TRUE(client);
    // Both profiles refused it; the caller gets the untested system client.
    EXPECT_EQ(client->tls_type(), TlsType::NativeTls);
    EXPECT_FALSE(client->accepts_invalid_certificates());
    EXPECT_EQ(server.handshakes(), 0u);
    EXPECT_EQ(tls_cached_kind(server.url()), std::nullopt);
    auto lines = chain_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], testing::HasSubstr("with NativeTls, err: "));
    EXPECT_FALSE(client->head(server.url()));
  }
  log_.clear();
  allow_insecure_fallback();
  auto client = connect(server.url());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->tls_type(), TlsType::Corels);
  EXPECT_TRUE(client->accepts_invalid_certificates());
  EXPECT_EQ(tls_cached_kind(server.url()), TlsType::Corels);
  EXPECT_EQ(tls_insecure_fallback_allowed(server.url()), true);
}

TEST_F(HttpClientTest, UpdateClientsNeverAcceptAnInvalidCertificate) {
  allow_insecure_fallback();
  HttpsServer server(pki_, TlsServerMode::SelfSigned);
  vumo_common::tls_cache_kind(server.url(), TlsType::Corels, true);  // remembered as lenient
  auto client = create_strict_http_client(server.url(), server.url(), TlsType::Corels, false);
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->accepts_invalid_certificates());
  EXPECT_EQ(server.handshakes(), 0u);
  EXPECT_FALSE(client->get(server.url()));
}

TEST_F(HttpClientTest, SilentServerRunsOutOfTime) {
  HttpsServer server(pki_, TlsServerMode::Silent);
  HttpClientSettings settings;
  settings.timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto client = connect(server.url(), settings);
  ASSERT_TRUE(client);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);  // two attempts, each its full limit
  auto lines = chain_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], testing::HasSubstr("imeout"));
  auto answer = client->head(server.url());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpErrorKind::Timeout);
}

TEST_F(HttpClientTest, PlainUrlsAreProbedButNeverRemembered) {
  HttpsServer server(pki_, TlsServerMode::Plain);
  auto client = create_http_client(server.url(), server.url(), TlsType::Plain, false, false, false);
  ASSERT_TRUE(client);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(tls_cached_kind(server.url()), TlsType::Plain);
  EXPECT_EQ(tls_cached_kind("https://" + server.url().substr(7)), std::nullopt);
}

TEST_F(HttpClientTest, AProxyThatCannotBeUsedFailsTheClientInsteadOfGoingDirect) {
  HttpsServer server(pki_, TlsServerMode::TestCa);
  vumo_common::config::config_set_socks(vumo_common::config::Socks5Server{"socks4://127.0.0.1:1080", "", ""});
  auto client = connect(server.url());
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, "Failed to configure proxy: The url is error: socks4");
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_TRUE(log_.contains("Failed to configure proxy: The url is error: socks4"));
}

TEST_F(HttpClientTest, LogLinesNameServersWithoutSecrets) {
  HttpsServer server(pki_, TlsServerMode::TestCa);
  const std::string url =
      "https://user:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/a/b?token=s3cret#f";
  auto client = create_http_client(url, url, TlsType::Corels, false, false, false);
  ASSERT_TRUE(client);
  const auto text = log_.all_text();
  EXPECT_THAT(text,
              testing::HasSubstr("https://127.0.0.1:" + std::to_string(server.port()) + "/a/b with Corels"));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("hunter2")));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("s3cret")));
  EXPECT_EQ(tls_cached_kind("wss://127.0.0.1:" + std::to_string(server.port())), TlsType::Corels);
}

// Whatever the case of its scheme, an HTTPS request does not follow a redirect
// to plain HTTP, while one to HTTPS is followed.
TEST_F(HttpClientTest, HttpsRequestsOfAnyCaseFollowNoRedirectToPlainHttp) {
  const auto folder = home() / "feed-ca";
  std::filesystem::create_directories(folder);
  const auto ca = release_feed::TestCa::Create(folder.string(), {"localhost"});
  vumo_common::set_system_roots({ca.ca_file, ""});
  release_feed::ReleaseFeed feed(ca);
  HttpsServer plain(pki_, TlsServerMode::Plain);
  feed.Set("/down", {302, "", plain.url("/x")});
  feed.Set("/up", {302, "", "https://127.0.0.1:" + std::to_string(feed.port()) + "/ok"});
  feed.Set("/ok", {200, "fine"});
  const std::string port = std::to_string(feed.port());
  auto strict = create_strict_http_client("https://127.0.0.1:" + port + "/ok", "", TlsType::Corels, true);
  ASSERT_TRUE(strict);
  auto lenient = build_blocking_http_client(TlsType::Corels, false);
  ASSERT_TRUE(lenient);
  for (HttpClient* client : {&*strict, &*lenient}) {
    for (const char* scheme : {"https", "HTTPS", "Https"}) {
      const std::string url = std::string(scheme) + "://127.0.0.1:" + port;
      auto down = client->get(url + "/down");
      ASSERT_FALSE(down) << url;
      EXPECT_EQ(down.error().kind, HttpErrorKind::Redirect) << url;
      auto up = client->get(url + "/up");
      ASSERT_TRUE(up) << url << ": " << up.error().message;
      EXPECT_EQ(up->body, "fine");
    }
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(HttpClientTest, UnreadableSystemRootsAreLoggedAndTolerated) {
  vumo_common::set_system_roots({pki_.folder() + "/missing.pem", ""});
  auto config = vumo_common::tls_client_config(false);
  ASSERT_TRUE(config);
  EXPECT_TRUE(log_.contains("native root CA certificate loading errors: ", "vumo_common::verifier"));
  // Only the compiled-in roots are left: the test CA is no longer trusted.
  HttpsServer server(pki_, TlsServerMode::TestCa);
  auto client = build_blocking_http_client(TlsType::Corels, false);
  ASSERT_TRUE(client);
  auto answer = client->head(server.url());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpErrorKind::Tls);
}

}  // namespace
}  // namespace libvelmoran::vumos_http
