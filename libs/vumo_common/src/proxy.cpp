/*
 * Turns the proxy setting into a connector and answers questions about it. parse_proxy_url picks
 * the proxy kind from the URL scheme; a SOCKS5 host becomes an address there, while HTTP and HTTPS
 * hosts stay text and are resolved on request. The functions that need parts of that text put the
 * scheme back in front and parse it again, filling in port 80 or 443 when none is written.
 * redact_url stands apart and shortens URLs for the log.
 */
#include "proxy.h"

#include <vumo_common/config/socks.h>
#include <vumo_common/log.h>
#include <vumo_common/url.h>

namespace vumo_common {
namespace {

constexpr std::string_view kTarget = "vumo_common::proxy";

// The password decides: a URL with a user name alone yields no credentials, one with a password
// alone yields an empty user name.
std::optional<ProxyCredentials> url_credentials(const Url& url) {
  if (url.password.empty()) return std::nullopt;
  return ProxyCredentials{url.username, url.password};
}

// Leaves the port out when the URL has none, so readers of this text must supply the scheme's
// default themselves.
std::string host_text(const Url& url) {
  return url.port ? url.host + ":" + std::to_string(*url.port) : url.host;
}

}  // namespace

const std::optional<ProxyCredentials>& ProxyKind::credentials() const {
  return std::visit(
      [](const auto& kind) -> const std::optional<ProxyCredentials>& { return kind.credentials; }, value);
}

tl::expected<ProxyConnector, ProxyError> parse_proxy_url(std::string_view text, std::uint64_t timeout_ms) {
  auto url = parse_url(text);
  if (!url) {
    // Not a URL by itself: a bare address means SOCKS5.
    url = parse_url("socks5://" + std::string(text));
    if (!url) return tl::unexpected(ProxyError::url_parse(url.error().message));
  }
  // Text can parse as a URL and still lack a host, which no proxy kind can use. It is reported as
  // a bad scheme with the whole URL as detail.
  if (!url->has_host() || url->host.empty())
    return tl::unexpected(ProxyError::url_bad_scheme(url->serialize()));

  ProxyConnector connector;
  connector.timeout_ms = timeout_ms;
  auto credentials = url_credentials(*url);
  if (url->scheme == "http") {
    connector.kind.value = ProxyKind::Http{host_text(*url), credentials};
  } else if (url->scheme == "https") {
    connector.kind.value = ProxyKind::Https{host_text(*url), credentials};
  } else if (url->scheme == "socks5") {
    const std::uint16_t port = url->port.value_or(1080);
    boost::system::error_code not_ip;
    // make_address takes IPv6 without brackets, hence the unbracketed host. A failure here just
    // means the host is a name to be looked up.
    auto ip = boost::asio::ip::make_address(url->host_unbracketed(), not_ip);
    SocketAddr address;
    if (!not_ip) {
      address = {ip, port};
    } else {
      // Blocks on the resolver, so parsing a SOCKS5 setting with a host name can take time. The
      // first address found is kept for the connector's whole life.
      auto found = resolve_host(url->host, port);
      if (!found) return tl::unexpected(ProxyError::io(found.error()));
      if (found->empty()) return tl::unexpected(ProxyError::url_parse("empty host"));
      address = found->front();
    }
    connector.kind.value = ProxyKind::Socks5{address, credentials};
  } else {
    return tl::unexpected(ProxyError::url_bad_scheme(url->scheme));
  }
  return connector;
}

// Replaces credentials taken from the URL. The visitor runs once, for the kind held, so moving the
// strings out is fine.
void proxy_set_credentials(ProxyConnector& connector, std::string username, std::string password) {
  std::visit(
      [&](auto& kind) {
        kind.credentials = ProxyCredentials{std::move(username), std::move(password)};
      },
      connector.kind.value);
}

// Three outcomes: no value when no proxy is set, an error inside the optional when the setting is
// unusable, otherwise the connector.
std::optional<tl::expected<ProxyConnector, ProxyError>> configured_proxy(std::uint64_t timeout_ms) {
  auto socks = config::config_get_socks();
  if (!socks) return std::nullopt;
  return proxy_connector(*socks, timeout_ms);
}

tl::expected<ProxyConnector, ProxyError> proxy_connector(const config::Socks5Server& socks,
                                                         std::uint64_t timeout_ms) {
  auto connector = parse_proxy_url(socks.proxy, timeout_ms);
  // The separate fields win over credentials in the URL, but only as a pair; with either one empty
  // the URL's own stay in force.
  if (connector && !socks.username.empty() && !socks.password.empty())
    proxy_set_credentials(*connector, socks.username, socks.password);
  return connector;
}

tl::expected<std::string, ProxyError> url_host_port(bool https, std::string_view host,
                                                    std::uint16_t default_port) {
  // The scheme is there only to make the bare host parse. With https false and default 80,
  // "proxyhost" gives "proxyhost:80" and "proxyhost:3128" keeps its port.
  auto url = parse_url(std::string(https ? "https://" : "http://") + std::string(host));
  if (!url) return tl::unexpected(ProxyError::url_parse(url.error().message));
  if (!url->has_host()) return tl::unexpected(ProxyError::address_resolution(std::string(host)));
  return url->host + ":" + std::to_string(url->port.value_or(default_port));
}

tl::expected<std::string, ProxyError> proxy_target_address(const ProxyConnector& connector) {
  if (auto* http = std::get_if<ProxyKind::Http>(&connector.kind.value))
    return url_host_port(false, http->host, 80);
  if (auto* https = std::get_if<ProxyKind::Https>(&connector.kind.value))
    return url_host_port(true, https->host, 443);
  return std::get<ProxyKind::Socks5>(connector.kind.value).address.to_string();
}

tl::expected<std::string, ProxyError> proxy_server_name(const ProxyConnector& connector) {
  // A SOCKS5 proxy has no host name left after parsing, so its IP address is the answer.
  if (auto* socks = std::get_if<ProxyKind::Socks5>(&connector.kind.value))
    return socks->address.ip.to_string();
  const bool https = connector.kind.is_https();
  const std::string& host = https ? std::get<ProxyKind::Https>(connector.kind.value).host
                                  : std::get<ProxyKind::Http>(connector.kind.value).host;
  auto url = parse_url(std::string(https ? "https://" : "http://") + host);
  if (!url) return tl::unexpected(ProxyError::url_parse(url.error().message));
  if (!url->has_host()) return tl::unexpected(ProxyError::address_resolution(host));
  return url->host_unbracketed();
}

tl::expected<SocketAddr, ProxyError> resolve_proxy_host(bool https, std::string_view host,
                                                        std::uint16_t default_port) {
  auto url = parse_url(std::string(https ? "https://" : "http://") + std::string(host));
  if (!url) return tl::unexpected(ProxyError::url_parse(url.error().message));
  if (!url->has_host())
    return tl::unexpected(ProxyError::io(IoError(IoErrorKind::Other, "No host name in the URL")));
  const std::uint16_t port = url->port.value_or(default_port);
  boost::system::error_code not_ip;
  auto ip = boost::asio::ip::make_address(url->host_unbracketed(), not_ip);
  // An IP literal returns at once; only names reach the blocking resolver.
  if (!not_ip) return SocketAddr{ip, port};
  auto found = resolve_host(url->host, port);
  if (!found) return tl::unexpected(ProxyError::io(found.error()));
  if (found->empty()) return tl::unexpected(ProxyError::address_resolution(std::string(host)));
  return found->front();
}

tl::expected<SocketAddr, ProxyError> proxy_socket_address(const ProxyConnector& connector) {
  VLOG_TRACE(kTarget, "Resolving socket address");
  if (auto* socks = std::get_if<ProxyKind::Socks5>(&connector.kind.value)) return socks->address;
  if (auto* http = std::get_if<ProxyKind::Http>(&connector.kind.value))
    return resolve_proxy_host(false, http->host, 80);
  // With SOCKS5 and HTTP handled above, HTTPS is the one alternative left, so std::get cannot
  // throw for a connector that holds a value.
  return resolve_proxy_host(true, std::get<ProxyKind::Https>(connector.kind.value).host, 443);
}

std::string redact_url(std::string_view text) {
  auto url = parse_url(text);
  // Text that parses but has no host takes the fallback below as well, along with text that does
  // not parse at all.
  if (url && url->has_host()) {
    std::string out = url->scheme + "://" + url->host;
    if (url->port) out += ":" + std::to_string(*url->port);
    const std::string_view rest = url->rest;
    // When neither "?" nor "#" occurs, find_first_of returns npos and substr keeps the whole rest.
    return out + std::string(rest.substr(0, rest.find_first_of("?#")));
  }
  std::string_view cut = text.substr(0, text.find_first_of("?#"));
  const auto scheme_end = cut.find("://");
  const auto start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // An "@" counts as the end of user information only before the first "/" behind the scheme;
  // later it belongs to the path. "user:pw@proxyhost:80?x" becomes "proxyhost:80". Without a "/"
  // find returns npos, which is larger than any position.
  if (auto at = cut.find('@', start); at != std::string_view::npos && at < cut.find('/', start))
    return std::string(cut.substr(0, start)) + std::string(cut.substr(at + 1));
  return std::string(cut);
}

}  // namespace vumo_common
