#include <vumo_common/proxy.h>

#include <gtest/gtest.h>

#include <vumo_common/socket_client.h>

namespace vumo_common {
namespace {

std::string describe(const ProxyConnector& c) {
  const auto& creds = c.kind.credentials();
  std::string who = creds ? " " + creds->username + "/" + creds->password : "";
  if (auto* h = std::get_if<ProxyKind::Http>(&c.kind.value)) return "Http " + h->host + who;
  if (auto* h = std::get_if<ProxyKind::Https>(&c.kind.value)) return "Https " + h->host + who;
  return "Socks5 " + std::get<ProxyKind::Socks5>(c.kind.value).address.to_string() + who;
}

std::string parse(std::string_view text) {
  auto c = parse_proxy_url(text, 1000);
  return c ? describe(*c) : "error: " + c.error().text();
}

TEST(ProxyUrl, KindsHostsAndCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"socks5://192.0.2.1", "Socks5 192.0.2.1:1080"},
      {"192.0.2.1:1080", "Socks5 192.0.2.1:1080"},
      {"192.0.2.1", "Socks5 192.0.2.1:1080"},
      {"[::1]:1080", "Socks5 [::1]:1080"},
      {"SOCKS5://192.0.2.1:1081", "Socks5 192.0.2.1:1081"},
      {"socks5://u:p@127.0.0.1:9", "Socks5 127.0.0.1:9 u/p"},
      {"localhost", "Socks5 127.0.0.1:1080"},
      {"proxyhost:1080", "error: The url is error: proxyhost:1080"},
      {"socks4://192.0.2.1:1080", "error: The url is error: socks4"},
      {"socks5h://192.0.2.1", "error: The url is error: socks5h"},
      {"ftp://192.0.2.1", "error: The url is error: ftp"},
      {"http://user:pw@ProxyHost:3128/some/path", "Http proxyhost:3128 user/pw"},
      {"http://user@ProxyHost:3128", "Http proxyhost:3128"},
      {"http://:pw@proxyhost", "Http proxyhost /pw"},
      {"http://user:p@ss@proxyhost", "Http proxyhost user/p%40ss"},
      {"http://proxyhost:80", "Http proxyhost"},
      {"https://proxyhost:443", "Https proxyhost"},
      {"https://[2001:DB8::1]:8443", "Https [2001:db8::1]:8443"},
      {"http://192.168.0.010:8080", "Http 192.168.0.8:8080"},
      // No URL by itself: only the error of the "socks5://" reading counts.
      {"192.0.2.1:99999", "error: The url parse error: invalid port number"},
      {"[2001:db8::1", "error: The url parse error: invalid IPv6 address"},
      {"http://proxyhost:99999", "error: IO Error: no such host: http"},
      {"", "error: The url is error: socks5://"},
  };
  set_resolver(
      [](const std::string& host, std::uint16_t port) -> tl::expected<std::vector<SocketAddr>, IoError> {
        if (host == "localhost")
          return std::vector<SocketAddr>{*SocketAddr::parse("127.0.0.1:" + std::to_string(port))};
        return tl::unexpected(IoError(IoErrorKind::Other, "no such host: " + host));
      });
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse(text), expected) << text;
  set_resolver({});
}

TEST(ProxyUrl, AddressNameAndResolution) {
  auto https = parse_proxy_url("https://[2001:db8::1]:8443", 5);
  ASSERT_TRUE(https);
  EXPECT_EQ(https->timeout_ms, 5u);
  EXPECT_EQ(proxy_target_address(*https).value(), "[2001:db8::1]:8443");
  EXPECT_EQ(proxy_server_name(*https).value(), "2001:db8::1");
  EXPECT_EQ(proxy_socket_address(*https)->to_string(), "[2001:db8::1]:8443");

  auto http = parse_proxy_url("http://proxyhost:80", 5);
  ASSERT_TRUE(http);
  EXPECT_EQ(proxy_target_address(*http).value(), "proxyhost:80");
  auto https_default = parse_proxy_url("https://LocalHost", 5);
  EXPECT_EQ(proxy_target_address(*https_default).value(), "localhost:443");
  EXPECT_EQ(proxy_socket_address(*https_default)->port, 443);

  // An HTTP proxy's name is resolved at connection time, a SOCKS5 one at once.
  set_resolver([](const std::string& host, std::uint16_t) -> tl::expected<std::vector<SocketAddr>, IoError> {
    if (host == "empty.test") return std::vector<SocketAddr>{};
    return tl::unexpected(IoError(IoErrorKind::Other, "no such host: " + host));
  });
  auto unresolvable = parse_proxy_url("http://nowhere.test:3128", 5);
  ASSERT_TRUE(unresolvable);
  EXPECT_EQ(proxy_socket_address(*unresolvable).error().text(), "IO Error: no such host: nowhere.test");
  EXPECT_EQ(proxy_socket_address(*parse_proxy_url("http://empty.test:3128", 5)).error().text(),
            "The proxy address resolution failed: empty.test:3128");
  EXPECT_EQ(parse_proxy_url("socks5://nowhere.test", 5).error().text(),
            "IO Error: no such host: nowhere.test");
  EXPECT_EQ(parse_proxy_url("socks5://empty.test", 5).error().text(), "The url parse error: empty host");
  set_resolver({});
}

TEST(ProxyUrl, CredentialsFromTheSettingReplaceTheUrls) {
  auto c = parse_proxy_url("socks5://a:b@127.0.0.1:1", 5);
  ASSERT_TRUE(c);
  proxy_set_credentials(*c, "x", "y");
  EXPECT_EQ(describe(*c), "Socks5 127.0.0.1:1 x/y");
}

TEST(ProxyUrl, RedactedLogForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://u:secret@Host.example:8443/a/b?token=x#f", "https://host.example:8443/a/b"},
      {"http://host/", "http://host/"},
      {"wss://host.example", "wss://host.example"},
      {"host.example:1/x?token=y", "host.example:1/x"},
      {"u:pw@host.example/x", "host.example/x"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(redact_url(url), shown) << url;
}

TEST(ConnectTarget, ParsingAndRequestBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"192.0.2.1:21116", "192.0.2.1 21116"},
      {"[2001:db8::1]:21116", "[2001:db8::1] 21116"},
      {"rendezvous.example:21116", "rendezvous.example 21116"},
      {"serverhost", "Target parse error: Target address is invalid: invalid address format"},
      {":21116", "Target parse error: Target address is invalid: invalid address format"},
      {"host:70000", "Target parse error: Target address is invalid: invalid address format"},
      {std::string(256, 'a') + ":1", "Target parse error: Target address is invalid: overlong domain"},
      {"evil.example\r\nX-Injected: 1:80",
       "Target parse error: Target address is invalid: invalid character in host name"},
      {"a b:80", "Target parse error: Target address is invalid: invalid character in host name"},
  };
  for (const auto& [text, expected] : cases) {
    auto target = parse_connect_target(text);
    std::string got;
    if (target) {
      auto [host, port] = connect_target_text(*target);
      got = host + " " + std::to_string(port);
    } else {
      got = target.error().text();
    }
    EXPECT_EQ(got, expected) << text;
  }
  EXPECT_TRUE(parse_connect_target(std::string(255, 'a') + ":1"));

  auto plain = parse_proxy_url("http://127.0.0.1:3128", 5).value();
  EXPECT_EQ(build_connect_request(plain, "[2001:db8::1]", 21116),
            "CONNECT [2001:db8::1]:21116 HTTP/1.1\r\nHost: [2001:db8::1]:21116\r\n\r\n");
  auto with_login = parse_proxy_url("http://user:pass@127.0.0.1:3128", 5).value();
  EXPECT_EQ(build_connect_request(with_login, "h", 1),
            "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
}

TEST(ConnectTarget, ResponseHeads) {
  std::string seventeen = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 17; ++i) seventeen += "X-" + std::to_string(i) + ": v\r\n";
  std::string sixteen = seventeen.substr(0, seventeen.rfind("X-16"));
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", "ok"},
      {"HTTP/1.0 200 OK\r\nProxy-Agent: x\r\n\r\n", "ok"},
      {"HTTP/1.1 200\r\n\r\n", "ok"},
      {sixteen + "\r\n", "ok"},
      {seventeen + "\r\n", "HTTP parse error: too many headers"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "The HTTP code is not equal 200: 407"},
      {"HTTP/2 200\r\n\r\n", "HTTP parse error: invalid HTTP version"},
      {"SSH-2.0-x\r\n\r\n", "HTTP parse error: invalid HTTP version"},
      {"HTTP/1.1 2x0 OK\r\n\r\n", "HTTP parse error: invalid response status"},
      {"HTTP/1.1 200 OK\r\nBad Name: v\r\n\r\n", "HTTP parse error: invalid header name"},
      {"\r\n\r\n", "No HTTP code was found in the response"},
  };
  for (const auto& [head, expected] : cases) {
    auto checked = check_connect_response(head);
    EXPECT_EQ(checked ? "ok" : checked.error().text(), expected) << head;
  }
}

}  // namespace
}  // namespace vumo_common
