// The WebSocket transport to rendezvous and relay servers: choosing WebSocket or
// TCP for a server address, opening a WebSocket connection (plain or TLS,
// direct or through the configured proxy) with one time limit and the fallback
// across the two TLS profiles, and the framed stream over it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <vumo_common/config/records.h>
#include <vumo_common/general_error.h>
#include <vumo_common/resolver.h>
#include <vumo_common/stream.h>
#include <vumo_common/tls.h>

namespace vumo_common {

// The arguments of one connection attempt; a failed attempt may start the next
// one with another TLS profile or leniency.
struct WebSocketAttempt {
  std::string url;                            // "ws://..." or "wss://..."
  std::optional<config::Socks5Server> proxy;  // none: a direct connection
  std::uint64_t timeout_ms = 0;               // for the whole attempt
  bool kind_is_cached = false;                // tls_type came from the TLS memory
  TlsType tls_type = TlsType::Corels;         // only used for wss://
  AcceptInvalid accept_invalid;               // of this attempt
  AcceptInvalid initial_accept_invalid;       // of the first attempt
};

struct WebSocketConnection {
  std::unique_ptr<PayloadTransport> transport;  // one binary message per payload
  SocketAddr local;                             // of the TCP connection under TLS
};

// One attempt and, on a TCP, TLS, HTTP or WebSocket failure, the retries of the
// fallback across the TLS profiles; what worked is recorded in the TLS memory.
// A time-out or a failure of the proxy itself is never retried.
boost::asio::awaitable<tl::expected<WebSocketConnection, GeneralError>> connect_websocket(
    WebSocketAttempt attempt);

// With the configured proxy and the TLS profile the memory holds for the URL;
// the stream's send time-out is timeout_ms.
boost::asio::awaitable<tl::expected<FrameStream, GeneralError>> open_websocket_stream(
    std::string url, std::uint64_t timeout_ms);

// "webrtc://..." is refused; an address that becomes (or is) a WebSocket URL is
// opened as WebSocket; any other goes over TCP, through the proxy when one is set.
boost::asio::awaitable<tl::expected<FrameStream, GeneralError>> connect_server_stream(
    std::string target, std::uint64_t timeout_ms);

}  // namespace vumo_common
