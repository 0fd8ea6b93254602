/*
 * Posts JSON over HTTP or HTTPS, directly or through the configured proxy, and returns the status
 * and body text. http_post_json picks TLS settings and builds a client for each attempt; the
 * client parses the URL, then connects, does the TLS handshake if needed and exchanges one request
 * and answer, all under one time limit. The kind of an error steers the retries: only a Request
 * error leads to another attempt, while Builder and Body errors go straight back to the caller.
 * Settings that worked are cached for later calls.
 */
#include "api_http.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <text_util/utf8.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/deadline.h>
#include <vumo_common/log.h>
#include <vumo_common/proxy_stream.h>
#include <vumo_common/socket_client.h>
#include <vumo_common/tcp.h>
#include <vumo_common/tls.h>
#include <vumo_common/url.h>
#include <vumo_common/verifier.h>

#include "api_log_gates.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr std::string_view kClientTarget = "libvelmoran::vumos_http::http_client";
constexpr std::string_view kTarget = "libvelmoran::common";

// The value the proxy parser is handed as its time limit; the requests use
// their own.
constexpr std::uint64_t kProxyParseLimit = 600;

// Connecting covers everything up to and including the answer's header; ReadingBody starts once
// the header has been accepted.
enum class Phase { Connecting, ReadingBody };

// Takes the URL in its redacted form, since the text ends up in logs and in the caller's error.
HttpError request_error(std::string_view shown_url, std::string cause) {
  return {HttpErrorKind::Request, "request to " + std::string(shown_url) + " failed: " + cause};
}

struct Target {
  Url url;
  bool secure = false;
  std::uint16_t port = 0;
  std::string host_field;
  std::string path;  // and query
};

tl::expected<Target, HttpError> target_of(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return tl::unexpected(HttpError{HttpErrorKind::Builder, "invalid URL: " + url.error().message});
  if (url->scheme != "http" && url->scheme != "https")
    return tl::unexpected(
        HttpError{HttpErrorKind::Builder, "URL scheme is not http or https: " + url->scheme});
  if (!url->has_host()) return tl::unexpected(HttpError{HttpErrorKind::Builder, "URL has no host"});
  Target target;
  target.secure = url->scheme == "https";
  target.port = url->port.value_or(target.secure ? 443 : 80);
  // The port is named only when the URL names one; a default port stays out of the Host field.
  target.host_field = url->host + (url->port ? ":" + std::to_string(*url->port) : "");
  std::string_view rest = url->rest;
  // A fragment is not sent to the server. Without a '#', find gives npos and substr keeps the
  // whole rest.
  rest = rest.substr(0, rest.find('#'));
  // An empty rest becomes "/", and "?x=1" becomes "/?x=1", as the request line needs a leading
  // slash.
  target.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  // Moved last, because the lines above still read from url.
  target.url = std::move(*url);
  return target;
}

// A fresh connection to the target, through the proxy when there is one.
asio::awaitable<tl::expected<ProxyStream, std::string>> open_connection(
    const Target& target, const std::optional<ProxyConnector>& proxy, std::uint64_t limit_ms) {
  const std::string host = target.url.host_unbracketed();
  if (proxy) {
    // Works on a copy, so that this request's limit replaces the one given to the proxy parser and
    // the client's own connector stays unchanged.
    ProxyConnector connector = *proxy;
    connector.timeout_ms = limit_ms;
    Destination destination = target.url.host + ":" + std::to_string(target.port);
    // Through SOCKS5 the name is resolved here, not by the proxy.
    if (connector.kind.is_socks5() && target.url.host_kind == UrlHostKind::Domain) {
      auto addresses = resolve_host(host, target.port);
      if (!addresses) co_return tl::unexpected(addresses.error().message());
      if (addresses->empty()) co_return tl::unexpected("no address for " + host);
      // Only the first address is tried through the proxy, unlike the direct path below, which
      // goes through them all.
      destination = TargetAddress{addresses->front()};
    }
    auto tunnel = co_await connect_via_proxy(connector, std::move(destination));
    if (!tunnel) co_return tl::unexpected(tunnel.error().text());
    co_return std::move(tunnel->stream);
  }
  auto addresses = resolve_host(host, target.port);
  if (!addresses) co_return tl::unexpected(addresses.error().message());
  tcp::socket socket(co_await asio::this_coro::executor);
  // Stands as the result when the address list is empty and the loop never runs.
  boost::system::error_code failure = asio::error::host_not_found;
  for (const auto& address : *addresses) {
    boost::system::error_code ignored;
    // A failed attempt leaves the socket open for its address family. Closing it lets
    // async_connect open it afresh, so an IPv4 address can follow an IPv6 one.
    socket.close(ignored);
    auto [ec] = co_await socket.async_connect(to_endpoint(address), asio::as_tuple(asio::use_awaitable));
    failure = ec;
    if (!ec) break;
  }
  if (failure) co_return tl::unexpected(IoError::from_code(failure).message());
  boost::system::error_code ignored;
  // Failure is ignored, as the option affects only latency and the connection works without it.
  socket.set_option(tcp::no_delay(true), ignored);
  co_return ProxyStream(std::move(socket));
}

// Sends the request and reads the answer; `phase` tells a time limit that
// passes what it interrupted.
template <class Stream>
asio::awaitable<tl::expected<HttpReply, HttpError>> exchange(Stream& stream, const Target& target,
                                                             const std::string& shown_url, std::string body,
                                                             const HttpHeaders& headers, Phase& phase) {
  // 11 stands for HTTP/1.1.
  http::request<http::string_body> request(http::verb::post, target.path, 11);
  request.set(http::field::host, target.host_field);
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  request.prepare_payload();
  // as_tuple returns the error code as a value instead of throwing, so that each failure can be
  // mapped to its own HttpError.
  auto [wec, wn] = co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
  if (wec) co_return tl::unexpected(request_error(shown_url, wec.message()));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A body above 64 MiB ends in an error instead of filling memory.
  parser.body_limit(64 * 1024 * 1024);
  // The header is read on its own so that the phase can change between header and body. The same
  // buffer goes to both reads, as it may already hold the first bytes of the body.
  auto [hec, hn] =
      co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return tl::unexpected(request_error(shown_url, hec.message()));
  // Three digits that are no status ("000") are no answer, not a success.
  if (const unsigned status = parser.get().result_int(); status < 100 || status > 599)
    co_return tl::unexpected(request_error(shown_url, "invalid HTTP status " + std::to_string(status)));
  // From here on a failure or a passed limit is a Body error, so http_post_json does not send the
  // POST again once an answer has begun.
  phase = Phase::ReadingBody;
  auto [bec, bn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  // A TLS peer that closes without its farewell has still sent the whole body.
  if (bec && !(parser.is_done() && bec == asio::ssl::error::stream_truncated))
    co_return tl::unexpected(
        HttpError{HttpErrorKind::Body, "reading the answer from " + shown_url + " failed: " + bec.message()});
  auto response = parser.release();
  // Any status from 100 to 599 counts as a reply, so a 404 or 500 reaches the caller as a value,
  // not an error.
  co_return HttpReply{static_cast<std::uint16_t>(response.result_int()),
                      text_util::utf8_lossy(response.body())};
}

tl::expected<std::shared_ptr<SSL_CTX>, std::string> tls_config(TlsType kind, bool accept_invalid) {
  // Plain asks for nothing: the system's default policy, with verification.
  auto config = kind == TlsType::Plain ? tls_profile_config(TlsType::NativeTls, false)
                                       : tls_profile_config(kind, accept_invalid);
  if (!config) return tl::unexpected(config.error().message);
  return config->context;
}

// Makes one attempt on a new connection. The arguments are taken by value so that they live in the
// coroutine's frame across its suspensions; phase refers to the caller's variable, which must
// outlive this coroutine.
asio::awaitable<tl::expected<HttpReply, HttpError>> post_once(Target target, std::string shown_url,
                                                              std::string body, HttpHeaders headers,
                                                              std::optional<ProxyConnector> proxy,
                                                              TlsType kind, bool accept_invalid,
                                                              std::uint64_t limit_ms, Phase& phase) {
  auto connection = co_await open_connection(target, proxy, limit_ms);
  if (!connection) co_return tl::unexpected(request_error(shown_url, connection.error()));
  if (!target.secure)
    co_return co_await exchange(*connection, target, shown_url, std::move(body), headers, phase);

  auto context = tls_config(kind, accept_invalid);
  if (!context) co_return tl::unexpected(request_error(shown_url, context.error()));
  // The asio context takes over one reference and releases it when destroyed. The extra reference
  // balances that, as the shared pointer still holds its own.
  SSL_CTX_up_ref(context->get());
  asio::ssl::context tls_context(context->get());
  asio::ssl::stream<ProxyStream> tls(std::move(*connection), tls_context);
  // Must come before the handshake, whose first message carries the name. The name is given
  // without the brackets of an IPv6 literal.
  if (auto named = tls_set_server_name(tls.native_handle(), target.url.host_unbracketed()); !named)
    co_return tl::unexpected(request_error(shown_url, named.error().message));
  auto [ec] =
      co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return tl::unexpected(request_error(
        shown_url, "TLS handshake failed: " + tls_failure_text(ec.message(), tls.native_handle())));
  co_return co_await exchange(tls, target, shown_url, std::move(body), headers, phase);
}

}  // namespace

asio::awaitable<tl::expected<HttpReply, HttpError>> HttpClient::post(std::string url, std::string body,
                                                                     HttpHeaders headers,
                                                                     std::chrono::milliseconds limit) const {
  // A proxy that could not be configured fails each post here rather than letting the request go
  // out directly.
  if (unusable_proxy_) co_return tl::unexpected(HttpError{HttpErrorKind::Builder, *unusable_proxy_});
  auto target = target_of(url);
  if (!target) co_return tl::unexpected(target.error());
  const std::string shown_url = redact_url(url);
  const auto limit_ms = static_cast<std::uint64_t>(limit.count());
  Phase phase = Phase::Connecting;
  // The limit covers name lookup, proxy, handshake and exchange together. shown_url is copied, not
  // moved, because the messages below still need it.
  auto outcome = co_await within(post_once(std::move(*target), shown_url, std::move(body), std::move(headers),
                                           proxy_, tls_type_, accept_invalid_, limit_ms, phase),
                                 limit_ms);
  if (outcome) co_return std::move(*outcome);
  // No outcome means the time ran out; the phase decides whether the error is one that
  // http_post_json may retry.
  if (phase == Phase::ReadingBody)
    co_return tl::unexpected(HttpError{
        HttpErrorKind::Body, "reading the answer from " + shown_url + " failed: deadline has elapsed"});
  co_return tl::unexpected(request_error(shown_url, "deadline has elapsed"));
}

// Reads the proxy settings at each call. A bad proxy is not reported here: the client is still
// returned, and its post gives the stored error.
HttpClient build_http_client_with_proxy(TlsType tls_type, bool accept_invalid) {
  HttpClient client;
  client.tls_type_ = tls_type;
  // Plain always keeps certificate verification on, as tls_config does too.
  client.accept_invalid_ = tls_type != TlsType::Plain && accept_invalid;
  const auto socks = config::config_get_socks();
  if (!socks) return client;
  auto connector = proxy_connector(*socks, kProxyParseLimit);
  if (!connector) {
    VLOG_INFO(kClientTarget, "Failed to configure proxy: {}", connector.error().text());
    client.unusable_proxy_ = "Failed to configure proxy: " + connector.error().text();
    return client;
  }
  client.proxy_ = std::move(*connector);
  return client;
}

asio::awaitable<tl::expected<HttpReply, HttpError>> http_post_json(std::string url, std::string body,
                                                                   std::string header) {
  std::string key = url;
  if (is_plain_url(url)) {
    const auto socks = config::config_get_socks();
    if (socks && socks->proxy.size() >= 8 && socks->proxy.starts_with("https://")) key = socks->proxy;
  }
  HttpHeaders headers;
  if (!header.empty()) {
    std::vector<std::string> pieces;
    std::string_view rest = header;
    for (auto at = rest.find(": "); at != std::string_view::npos; at = rest.find(": ")) {
      pieces.emplace_back(rest.substr(0, at));
      rest.remove_prefix(at + 2);
    }
    pieces.emplace_back(rest);
    // Only a text that splits into exactly one name and one value is used. "A: b" gives a header;
    // "A" alone, or "A: b: c" with its three pieces, adds none.
    if (pieces.size() == 2) headers.emplace_back(pieces[0], pieces[1]);
  }
  headers.emplace_back("Content-Type", "application/json");

  // An empty kind or flag means nothing is known yet for this key, which leaves that setting open
  // to change on a retry.
  std::optional<TlsType> kind = tls_cached_kind(key);
  AcceptInvalid flag = tls_insecure_fallback_allowed(key);
  const AcceptInvalid first_flag = flag;
  // With nothing cached there are at most four attempts: Corels with the flag off, Corels with it
  // on, NativeTls off, NativeTls on. Each retry fills in the flag or the kind, and the loop ends
  // when both are set. With a known kind only the flag can change, giving at most two.
  for (;;) {
    const HttpClient client =
        build_http_client_with_proxy(kind.value_or(TlsType::Corels), flag.value_or(false));
    // Body and headers are passed as copies, because a later attempt needs them again.
    auto reply = co_await client.post(url, body, headers);
    if (reply) {
      // Any reply, even one with an error status, shows that the connection settings work.
      tls_cache_kind(key, kind.value_or(TlsType::Corels), flag.value_or(false));
      co_return reply;
    }
    const bool retry = (!kind || !flag) && reply.error().kind == HttpErrorKind::Request;
    if (!retry) co_return reply;
    if (!flag) {
      // No text means the line is not to be logged; the retry goes ahead either way.
      if (auto line = api_log_text(
              ApiLogLine::RetryAcceptingInvalid, url,
              "HTTP request failed: " + reply.error().text + ", try again, danger accept invalid cert"))
        VLOG_WARN(kTarget, "{}", *line);
      flag = true;
    } else {
      if (auto line =
              api_log_text(ApiLogLine::RetryWithSystemTls, url,
                           "HTTP request failed: " + reply.error().text + ", try again with native-tls"))
        VLOG_WARN(kTarget, "{}", *line);
      kind = TlsType::NativeTls;
      // Back to the starting flag, so an unknown one begins again with verification under the new
      // kind.
      flag = first_flag;
    }
  }
}

}  // namespace vumo_common
