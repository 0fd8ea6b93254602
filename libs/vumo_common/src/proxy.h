// The proxy setting as a connector: which kind of proxy (HTTP, HTTPS, SOCKS5),
// where it is, its credentials and the time limit of each connection step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include <vumo_common/proxy_error.h>
#include <vumo_common/resolver.h>

namespace vumo_common {

namespace config {
struct Socks5Server;
}

struct ProxyCredentials {
  std::string username;
  std::string password;
  bool operator==(const ProxyCredentials&) const = default;
};

struct ProxyKind {
  struct Http {
    std::string host;  // normalised host, plus ":" port when not the default
    std::optional<ProxyCredentials> credentials;
  };
  struct Https {
    std::string host;
    std::optional<ProxyCredentials> credentials;
  };
  struct Socks5 {
    SocketAddr address;  // resolved when the setting was parsed
    std::optional<ProxyCredentials> credentials;
  };
  std::variant<Http, Https, Socks5> value;

  const std::optional<ProxyCredentials>& credentials() const;
  bool is_http() const { return std::holds_alternative<Http>(value); }
  bool is_https() const { return std::holds_alternative<Https>(value); }
  bool is_socks5() const { return std::holds_alternative<Socks5>(value); }
};

struct ProxyConnector {
  ProxyKind kind;
  std::uint64_t timeout_ms = 0;
};

// Reads a proxy address: a URL of scheme http, https or socks5, or a bare
// address that means SOCKS5 ("192.0.2.1:1080", "[::1]:1080", "proxyhost").
tl::expected<ProxyConnector, ProxyError> parse_proxy_url(std::string_view text, std::uint64_t timeout_ms);
void proxy_set_credentials(ProxyConnector& connector, std::string username, std::string password);
// The connector for a proxy setting, with its user name and password when both are set.
tl::expected<ProxyConnector, ProxyError> proxy_connector(const config::Socks5Server& socks,
                                                         std::uint64_t timeout_ms);
// The connector for the configured proxy setting, with its user name and
// password when both are set; none when no proxy is configured.
std::optional<tl::expected<ProxyConnector, ProxyError>> configured_proxy(std::uint64_t timeout_ms);

// The proxy's own address as host:port text.
tl::expected<std::string, ProxyError> proxy_target_address(const ProxyConnector& connector);
tl::expected<std::string, ProxyError> url_host_port(bool https, std::string_view host_text,
                                                    std::uint16_t default_port);
// The name an HTTPS proxy is addressed by in TLS (an IPv6 address without brackets).
tl::expected<std::string, ProxyError> proxy_server_name(const ProxyConnector& connector);
// The first address of the proxy's host; blocks on the resolver.
tl::expected<SocketAddr, ProxyError> resolve_proxy_host(bool https, std::string_view host_text,
                                                        std::uint16_t default_port);
tl::expected<SocketAddr, ProxyError> proxy_socket_address(const ProxyConnector& connector);

// Log form of a URL: scheme, host, port and path only (no user information,
// query or fragment). Texts that are no URL are cut at the first "?" or "#"
// and lose anything before an "@".
std::string redact_url(std::string_view url);

}  // namespace vumo_common
