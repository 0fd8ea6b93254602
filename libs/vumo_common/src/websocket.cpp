/*
 * Opens framed connections to a server, over WebSocket or plain TCP depending on the target.
 * connect_server_stream picks the transport; for WebSocket, open_websocket_stream fills an attempt
 * from the proxy settings and the cached TLS profile. connect_websocket runs that attempt under a
 * deadline: TCP or proxy tunnel, then TLS if needed, then the HTTP upgrade. A failure marked for
 * retry makes it call itself with the next TLS profile, and a success is remembered in the cache
 * for later connections.
 */
#include "websocket.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <vumo_common/config/socks.h>
#include <vumo_common/log.h>
#include <vumo_common/proxy.h>
#include <vumo_common/server_address.h>
#include <vumo_common/socket_client.h>
#include <vumo_common/tcp.h>
#include <vumo_common/url.h>
#include <vumo_common/verifier.h>

#include "deadline.h"
#include "websocket_transport.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using asio::ip::tcp;
using TlsLayer = asio::ssl::stream<ProxyStream>;

constexpr std::string_view kTarget = "vumo_common::websocket";

// Why an attempt failed, and whether the fallback across the TLS profiles may
// take over.
struct Failure {
  GeneralError error;
  // Off by default, so a failure has to opt in. Errors of the proxy leave it off, since another
  // TLS profile would not change them.
  bool retry = false;
  std::optional<unsigned> http_status;  // of an ordinary HTTP answer to the upgrade
};

struct Endpoint {
  std::string host;       // without brackets: what is resolved and named in TLS
  std::string host_text;  // brackets kept, for the proxy's CONNECT
  std::uint16_t port = 0;
  std::string authority;  // the Host field
  std::string target;     // path and query
  bool secure = false;
};

GeneralError invalid_input(std::string text) {
  return GeneralError(IoError(IoErrorKind::InvalidInput, std::move(text)));
}

tl::expected<Endpoint, GeneralError> parse_endpoint(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return tl::unexpected(invalid_input("Invalid WebSocket URL: " + url.error().message));
  if (!url->has_host()) return tl::unexpected(invalid_input("Invalid WebSocket URL: no host"));
  if (url->scheme != "ws" && url->scheme != "wss")
    return tl::unexpected(invalid_input("Invalid WebSocket URL scheme"));
  Endpoint endpoint;
  endpoint.secure = url->scheme == "wss";
  endpoint.host = url->host_unbracketed();
  endpoint.host_text = url->host;
  // parse_url leaves the port empty when it is the scheme's default, so an empty one stands for
  // 443 or 80 here and is left out of the authority below.
  endpoint.port = url->port.value_or(endpoint.secure ? 443 : 80);
  endpoint.authority = url->host + (url->port ? ":" + std::to_string(*url->port) : "");
  std::string_view rest = url->rest;
  rest = rest.substr(0, rest.find('#'));
  // A request target has to start with '/', which an empty rest or one that starts with '?' lacks.
  endpoint.target = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  return endpoint;
}

// The TLS configuration of an attempt: none for plain WebSocket.
tl::expected<std::shared_ptr<SSL_CTX>, GeneralError> prepare_tls(const Endpoint& endpoint, TlsType kind,
                                                                 bool accept_invalid) {
  // A null context is a valid result: attempt_once takes it as the sign to run without a TLS
  // layer.
  if (!endpoint.secure || kind == TlsType::Plain) return std::shared_ptr<SSL_CTX>();
  if (kind == TlsType::NativeTls) {
    auto config = tls_profile_config(TlsType::NativeTls, accept_invalid);
    if (!config) return tl::unexpected(GeneralError::message(config.error().message));
    return config->context;
  }
  auto config = tls_client_config(accept_invalid);
  if (config) return config->context;
  VLOG_WARN(kTarget, "Failed to get client config: {}, fallback to default connector",
            config.error().message);
  // Used when the built-in profile cannot be set up: the library's own policy with its default
  // roots. accept_invalid has no effect on it.
  std::shared_ptr<SSL_CTX> fallback(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!fallback || SSL_CTX_set_default_verify_paths(fallback.get()) != 1)
    return tl::unexpected(GeneralError::message("cannot start TLS: " + openssl_error_text()));
  // Has to be set explicitly, because a new client context does not verify the server by default.
  SSL_CTX_set_verify(fallback.get(), SSL_VERIFY_PEER, nullptr);
  return fallback;
}

std::string declined_text(const ws::response_type& response) {
  std::string text = "HTTP error: " + std::to_string(response.result_int());
  if (!response.reason().empty()) text += " " + std::string(response.reason());
  return text;
}

// The opening handshake with exactly the fields the protocol needs.
template <class Next>
asio::awaitable<tl::expected<void, Failure>> upgrade(ws::stream<Next>& socket, const Endpoint& endpoint) {
  // The decorator edits the upgrade request before it is sent.
  socket.set_option(ws::stream_base::decorator(
      [](ws::request_type& request) { request.erase(beast::http::field::user_agent); }));
  ws::response_type response;
  // as_tuple hands the error back as a value, so a failed handshake does not throw out of the
  // coroutine.
  auto [ec] = co_await socket.async_handshake(response, endpoint.authority, endpoint.target,
                                              asio::as_tuple(asio::use_awaitable));
  // The server answered with ordinary HTTP instead of switching protocols. The status travels
  // along in the failure because connect_websocket words redirect answers differently.
  if (ec == ws::error::upgrade_declined)
    co_return tl::unexpected(
        Failure{GeneralError::message(declined_text(response)), true, response.result_int()});
  if (ec) co_return tl::unexpected(Failure{GeneralError(IoError::from_code(ec)), true});
  co_return tl::expected<void, Failure>();
}

LocalAddress local_of(const SocketAddr& address) {
  return {address.ip.to_string(), address.port};
}

// The TCP connection: through the proxy's tunnel, or to the endpoint's
// addresses in turn (keeping the system's default for delayed sending).
asio::awaitable<tl::expected<ProxyConnection, Failure>> open_connection(const WebSocketAttempt& attempt,
                                                                        const Endpoint& endpoint) {
  // With a proxy the host name is passed on as text and not resolved here. host_text keeps the
  // brackets so that an IPv6 target reads "[::1]:443", with the port clearly apart.
  if (attempt.proxy) {
    auto connector = proxy_connector(*attempt.proxy, attempt.timeout_ms);
    if (!connector) co_return tl::unexpected(Failure{GeneralError(connector.error())});
    auto tunnel = co_await connect_via_proxy(
        *connector, endpoint.host_text + ":" + std::to_string(endpoint.port), std::nullopt);
    if (!tunnel) co_return tl::unexpected(Failure{tunnel.error()});
    co_return std::move(*tunnel);
  }
  auto addresses = resolve_host(endpoint.host, endpoint.port);
  if (!addresses) co_return tl::unexpected(Failure{GeneralError(addresses.error()), true});
  tcp::socket socket(co_await asio::this_coro::executor);
  // Stays in place if the address list is empty, so the loop cannot end without an error when
  // nothing was connected.
  boost::system::error_code failure = asio::error::host_not_found;
  for (const auto& address : *addresses) {
    boost::system::error_code ignored;
    // async_connect opens a closed socket for the address family at hand. Without the close, a
    // socket left from a failed IPv4 address would be reused for an IPv6 one.
    socket.close(ignored);
    auto [ec] = co_await socket.async_connect(to_endpoint(address), asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      failure = {};
      break;
    }
    // Overwritten on each failure, so the error of the last address is the one reported.
    failure = ec;
  }
  if (failure) co_return tl::unexpected(Failure{GeneralError(IoError::from_code(failure)), true});
  boost::system::error_code ec;
  const auto local = socket.local_endpoint(ec);
  // The peer may have dropped the connection already; without a local address there is no result
  // to return.
  if (ec) co_return tl::unexpected(Failure{GeneralError(IoError::from_code(ec))});
  co_return ProxyConnection{ProxyStream(std::move(socket)), from_endpoint(local)};
}

// Carries one attempt through all its layers with a single TLS configuration. It knows nothing of
// fallbacks: each Failure tells connect_websocket whether another profile may be tried.
asio::awaitable<tl::expected<WebSocketConnection, Failure>> attempt_once(const WebSocketAttempt& attempt,
                                                                         const Endpoint& endpoint,
                                                                         std::shared_ptr<SSL_CTX> tls) {
  auto connection = co_await open_connection(attempt, endpoint);
  if (!connection) co_return tl::unexpected(connection.error());
  // Copied first, because the stream beside it is moved into the socket below while the address is
  // still needed for the result.
  const SocketAddr local = connection->local;
  if (!tls) {
    ws::stream<ProxyStream> socket(std::move(connection->stream));
    if (auto upgraded = co_await upgrade(socket, endpoint); !upgraded)
      co_return tl::unexpected(upgraded.error());
    std::unique_ptr<PayloadTransport> transport =
        std::make_unique<WebSocketTransport<ProxyStream>>(std::move(socket), local_of(local));
    co_return WebSocketConnection{std::move(transport), local};
  }
  // asio's context takes over the handle it is given and frees it at the end of this scope. The
  // extra reference keeps the one held by the shared pointer valid.
  SSL_CTX_up_ref(tls.get());
  asio::ssl::context context(tls.get());
  // The SSL object made here holds its own reference to the SSL_CTX, so the socket can outlive the
  // local context once it is moved into the transport.
  ws::stream<TlsLayer> socket(std::move(connection->stream), context);
  // Must come before the handshake: the name is sent in its first message, and the certificate is
  // checked while it runs.
  if (auto named = tls_set_server_name(socket.next_layer().native_handle(), endpoint.host); !named)
    co_return tl::unexpected(Failure{GeneralError::message(named.error().message)});
  auto [ec] = co_await socket.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                           asio::as_tuple(asio::use_awaitable));
  if (ec) {
    // Read while the socket still exists, as the verification result lives in its SSL object.
    auto text = tls_failure_text(ec.message(), socket.next_layer().native_handle());
    co_return tl::unexpected(Failure{GeneralError::message("TLS handshake failed: " + text), true});
  }
  if (auto upgraded = co_await upgrade(socket, endpoint); !upgraded)
    co_return tl::unexpected(upgraded.error());
  std::unique_ptr<PayloadTransport> transport =
      std::make_unique<WebSocketTransport<TlsLayer>>(std::move(socket), local_of(local));
  co_return WebSocketConnection{std::move(transport), local};
}

}  // namespace

// Tries the given profile and, on a retryable failure, calls itself with the next one. The longest
// chain has four attempts: Corels, Corels accepting any certificate, NativeTls, NativeTls
// accepting any certificate. Each step either sets accept_invalid or moves on to NativeTls, so the
// recursion ends. The deadline covers one attempt, and each new attempt starts it afresh.
asio::awaitable<tl::expected<WebSocketConnection, GeneralError>> connect_websocket(WebSocketAttempt attempt) {
  auto endpoint = parse_endpoint(attempt.url);
  if (!endpoint) co_return tl::unexpected(endpoint.error());
  auto tls = prepare_tls(*endpoint, attempt.tls_type, attempt.accept_invalid.value_or(false));
  if (!tls) co_return tl::unexpected(tls.error());

  auto outcome = co_await within(attempt_once(attempt, *endpoint, *tls), attempt.timeout_ms);
  // A timeout ends the whole chain at once; no other profile is tried.
  if (!outcome) co_return tl::unexpected(GeneralError::timed_out());
  if (*outcome) {
    // Reached after the upgrade has succeeded, so the profile remembered for this URL is one that
    // worked.
    tls_cache_kind(attempt.url, attempt.tls_type, attempt.accept_invalid.value_or(false));
    co_return std::move(**outcome);
  }
  Failure failure = std::move(outcome->error());
  if (!failure.retry) co_return tl::unexpected(std::move(failure.error));

  // The log lines below use this form instead of the full URL.
  const std::string shown = redact_url(attempt.url);
  WebSocketAttempt next = attempt;
  // This tests whether accept_invalid is set at all, not its value. An explicit false therefore
  // skips the lenient attempt and goes on to the next test.
  if (attempt.tls_type == TlsType::Corels && !attempt.accept_invalid) {
    VLOG_WARN(kTarget, "WebSocket connection with corels-tls failed, try accept invalid certs: {}, {}", shown,
              failure.error.text());
    next.accept_invalid = true;
    co_return co_await connect_websocket(std::move(next));
  }
  // A cached profile has worked before for this URL, so the other TLS stack is not tried for it.
  if (attempt.tls_type == TlsType::Corels && !attempt.kind_is_cached) {
    VLOG_WARN(kTarget, "WebSocket connection with corels-tls failed, try native-tls: {}, {}", shown,
              failure.error.text());
    next.tls_type = TlsType::NativeTls;
    // Goes back to the starting value. Keeping the true from the previous step would skip the
    // verifying attempt with NativeTls.
    next.accept_invalid = attempt.initial_accept_invalid;
    co_return co_await connect_websocket(std::move(next));
  }
  if (attempt.tls_type == TlsType::NativeTls && !attempt.accept_invalid) {
    VLOG_WARN(kTarget, "WebSocket connection with native-tls failed, try accept invalid certs: {}, {}", shown,
              failure.error.text());
    next.accept_invalid = true;
    co_return co_await connect_websocket(std::move(next));
  }
  VLOG_ERROR(kTarget, "WebSocket connection failed with tls_type {}: {}, {}", tls_type_name(attempt.tls_type),
             shown, failure.error.text());
  // Redirects are not followed. An answer such as 301 suggests an ordinary web server, which the
  // message says.
  if (failure.http_status && *failure.http_status >= 300 && *failure.http_status <= 399)
    co_return tl::unexpected(GeneralError::message("WebSocket connection failed (" + failure.error.text() +
                                                   "). The server may not support WebSocket."));
  co_return tl::unexpected(GeneralError::message("WebSocket error: " + failure.error.text()));
}

asio::awaitable<tl::expected<FrameStream, GeneralError>> open_websocket_stream(std::string url,
                                                                               std::uint64_t timeout_ms) {
  WebSocketAttempt attempt;
  attempt.proxy = config::config_get_socks();
  // The lookups by URL have to come before the string is moved into the attempt below.
  const auto cached = tls_cached_kind(url);
  attempt.tls_type = cached.value_or(TlsType::Corels);
  attempt.kind_is_cached = cached.has_value();
  // Both fields start out equal. accept_invalid changes along the chain, while
  // initial_accept_invalid keeps the starting value for the switch to NativeTls.
  attempt.accept_invalid = attempt.initial_accept_invalid = tls_insecure_fallback_allowed(url);
  attempt.timeout_ms = timeout_ms;
  attempt.url = std::move(url);
  auto connection = co_await connect_websocket(std::move(attempt));
  if (!connection) co_return tl::unexpected(connection.error());
  co_return FrameStream(std::move(connection->transport), timeout_ms);
}

asio::awaitable<tl::expected<FrameStream, GeneralError>> connect_server_stream(std::string target,
                                                                               std::uint64_t timeout_ms) {
  if (target.starts_with("webrtc://")) co_return tl::unexpected(webrtc_unavailable_error());
  // The rewritten address decides the route: a ws or wss result goes to WebSocket, anything else
  // to framed TCP, which gets the original target rather than this text.
  std::string url = websocket_endpoint_url(target);
  if (url.starts_with("ws://") || url.starts_with("wss://"))
    co_return co_await open_websocket_stream(std::move(url), timeout_ms);
  co_return co_await connect_tcp_framed(std::move(target), timeout_ms);
}

}  // namespace vumo_common
