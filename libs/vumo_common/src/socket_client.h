// Connections through the configured proxy: HTTP CONNECT in plain text, the
// same through TLS to an HTTPS proxy (with its fallback across the two TLS
// profiles), and SOCKS5 (RFC 1928 with the RFC 1929 login); and the framed TCP
// connections of the service, through the proxy when one is set, else direct.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <vumo_common/general_error.h>
#include <vumo_common/proxy.h>
#include <vumo_common/proxy_stream.h>
#include <vumo_common/stream.h>
#include <vumo_common/tls.h>

namespace vumo_common {

// The destination asked of the proxy.
struct TargetAddress {
  struct Domain {
    std::string name;  // at most 255 bytes; the proxy resolves it
    std::uint16_t port = 0;
    bool operator==(const Domain&) const = default;
  };
  std::variant<SocketAddr, Domain> value;
  bool operator==(const TargetAddress&) const = default;
};

// "192.0.2.1:21116", "[2001:db8::1]:21116" or "name:port". A name with anything
// but letters, digits, "-", "_" and "." (CR, LF, spaces, ...) is refused before
// it can reach a request line.
tl::expected<TargetAddress, ProxyError> parse_connect_target(std::string_view text);
// Host text (IPv6 in brackets) and port for the CONNECT request.
std::pair<std::string, std::uint16_t> connect_target_text(const TargetAddress& target);
std::string build_connect_request(const ProxyConnector& connector, std::string_view host, std::uint16_t port);
// Reads a complete CONNECT answer head (ending in an empty line) with room for
// 16 header fields; success is status 200 in any HTTP/1.x version.
tl::expected<void, ProxyError> check_connect_response(std::string_view head);

inline constexpr std::size_t kMaxConnectResponseHead = 4096;

// Runs the CONNECT exchange over the stream; bytes behind the answer stay in it.
boost::asio::awaitable<tl::expected<ProxyStream, ProxyError>> http_connect_exchange(
    ProxyStream stream, const ProxyConnector& connector, const TargetAddress& target);
// The SOCKS5 handshake over a connection to the proxy, with credentials when given.
boost::asio::awaitable<tl::expected<ProxyStream, Socks5Error>> socks5_connect(
    ProxyStream stream, const std::optional<ProxyCredentials>& credentials, const TargetAddress& target);

struct ProxyConnection {
  ProxyStream stream;
  SocketAddr local;  // of the TCP connection to the proxy
};

using Destination = std::variant<std::string, TargetAddress>;

// The tunnel to the destination: the TCP connection to the proxy and then the
// proxy's handshake, each within the connector's time-out.
boost::asio::awaitable<tl::expected<ProxyConnection, GeneralError>> connect_via_proxy(
    const ProxyConnector& connector, Destination destination, std::optional<SocketAddr> local = std::nullopt);

// The TLS step towards an HTTPS proxy on the built-in profile, with its fallbacks.
boost::asio::awaitable<tl::expected<ProxyStream, GeneralError>> https_proxy_tls_connect(
    std::optional<boost::asio::ip::tcp::socket> socket, std::optional<SocketAddr> local,
    SocketAddr proxy_address, const ProxyConnector& connector, std::string url, TargetAddress target,
    bool kind_is_cached, AcceptInvalid accept_invalid, AcceptInvalid initial_accept_invalid);
// The same on the system profile, without fallback.
boost::asio::awaitable<tl::expected<ProxyStream, GeneralError>> https_proxy_native_connect(
    boost::asio::ip::tcp::socket socket, const ProxyConnector& connector, TargetAddress target,
    std::string url, AcceptInvalid accept_invalid);

// A FrameStream over a proxy tunnel; `local` is what it reports as its address.
FrameStream proxy_frame_stream(ProxyStream stream, SocketAddr local);

// Through the configured proxy when there is one (a setting that cannot be used
// fails: there is no direct connection in its place), else directly, trying the
// destination's addresses in turn.
// With a local address, every connection (to the proxy or to each address of
// the destination) is made from it, with address reuse.
boost::asio::awaitable<tl::expected<FrameStream, GeneralError>> connect_tcp_framed(
    std::string destination, std::uint64_t timeout_ms, std::optional<SocketAddr> local = std::nullopt);
boost::asio::awaitable<tl::expected<FrameStream, GeneralError>> connect_addr_framed(
    SocketAddr destination, std::optional<SocketAddr> local, std::uint64_t timeout_ms);

}  // namespace vumo_common
