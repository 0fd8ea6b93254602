/*
 * Carries one HTTP request as a rendezvous message and waits for the one reply. tcp_proxy_post
 * builds the headers and calls tcp_proxy_request, which works out the server and path, fills the
 * message and runs exchange under an overall time limit. exchange connects, does the key exchange
 * unless told to skip it, sends, and reads. Failures at each stage come back as GeneralError
 * values.
 */
#include "tcp_proxy.h"

#include <text_util/utf8.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/deadline.h>
#include <vumo_common/log.h>
#include <vumo_common/rendezvous_servers.h>
#include <vumo_common/secure_tcp.h>
#include <vumo_common/server_address.h>
#include <vumo_common/url.h>
#include <vumo_common/websocket.h>

#include "api_log_gates.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "libvelmoran::common";
constexpr std::uint64_t kConnectLimitMs = 18000;
// Covers the whole exchange, connecting included: a connect that takes its full 18 seconds leaves
// 18 for the key exchange, the send and the answer.
constexpr std::uint64_t kExchangeLimitMs = 36000;

bool is_content_type(std::string_view name) {
  constexpr std::string_view wanted = "content-type";
  // Equal lengths keep wanted[i] in range below. A name with a trailing space has 13 characters
  // against 12 and does not match.
  if (name.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != wanted[i]) return false;
  }
  return true;
}

// Connect, secure, send, and read the one answer.
asio::awaitable<tl::expected<HttpProxyResponse, GeneralError>> exchange(std::string target,
                                                                        bool skip_key_exchange,
                                                                        HttpProxyRequest request) {
  auto stream = co_await connect_tcp(target, kConnectLimitMs);
  if (!stream) co_return tl::unexpected(stream.error());
  // This has to come before the send: the stream encrypts a payload only when a cipher is already
  // set.
  if (!skip_key_exchange) {
    const std::string key = rendezvous_server_key();
    if (auto secured = co_await secure_tcp(*stream, key); !secured)
      co_return tl::unexpected(GeneralError(secured.error()));
  }
  RendezvousEnvelope envelope;
  envelope.member = std::move(request);
  if (auto sent = co_await stream_send_bytes(*stream, envelope); !sent)
    co_return tl::unexpected(GeneralError(sent.error()));
  auto answer = co_await stream_next(*stream);
  // The result has two layers: an outer error is a failed read, while an empty optional means the
  // stream ended before an answer came.
  if (!answer)
    co_return tl::unexpected(GeneralError::message("TCP proxy read error: " + answer.error().message()));
  if (!*answer)
    co_return tl::unexpected(GeneralError::message("TCP proxy connection closed without response"));
  auto message = parse_rendezvous_message((**answer).span());
  if (!message) co_return tl::unexpected(GeneralError::message(message.error().message));
  // Only one message is read, so a first message of another kind ends the exchange with an error
  // instead of being skipped.
  if (const auto* response = message->get<HttpProxyResponse>()) co_return *response;
  co_return tl::unexpected(GeneralError::message("Unexpected response from TCP proxy"));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> tcp_proxy_headers(std::string_view header) {
  std::vector<std::pair<std::string, std::string>> headers;
  // "X-Note: a: b" gives the name "X-Note" and the value "a: b", with the JSON Content-Type put in
  // front. Text without a colon and space, such as "X-Note:a", is dropped and only the default
  // field is returned. A Content-Type in any ASCII case is returned alone, so the field never
  // appears twice.
  if (const auto at = header.find(": "); !header.empty() && at != std::string_view::npos) {
    headers.emplace_back(header.substr(0, at), header.substr(at + 2));
    if (is_content_type(headers.back().first)) return headers;
  }
  headers.insert(headers.begin(), {"Content-Type", "application/json"});
  return headers;
}

asio::awaitable<tl::expected<FrameStream, GeneralError>> connect_tcp(std::string address,
                                                                     std::uint64_t timeout_ms) {
  co_return co_await connect_server_stream(std::move(address), timeout_ms);
}

asio::awaitable<tl::expected<HttpProxyResponse, GeneralError>> tcp_proxy_request(
    std::string method, std::string url, std::string body,
    std::vector<std::pair<std::string, std::string>> headers) {
  const std::string server = get_rendezvous_server();
  if (server.empty())
    co_return tl::unexpected(GeneralError::message("No rendezvous server configured for TCP proxy"));
  const std::string target = with_default_port(server, kRendezvousPort);
  auto parsed = parse_url(url);
  if (!parsed) co_return tl::unexpected(GeneralError::message(parsed.error().message));
  std::string_view rest = parsed->rest;
  // Fragments are not sent to a server. From "/v1/list?n=2#top" this leaves "/v1/list?n=2" for the
  // request, and path_only below becomes "/v1/list" for the log text. Both are views into
  // `parsed`, which must outlive them.
  rest = rest.substr(0, rest.find('#'));
  const std::string_view path_only = rest.substr(0, rest.find('?'));

  // The text is built before `method` is moved into the request below, and only when debug logging
  // is on.
  if (log::enabled(log::Level::Debug, kTarget)) {
    if (auto line =
            api_log_text(ApiLogLine::SendingViaRendezvous, url,
                         "Sending " + method + " " + std::string(path_only) + " via TCP proxy to " + target))
      VLOG_DEBUG(kTarget, "{}", *line);
  }

  HttpProxyRequest request;
  request.method = std::move(method);
  // The path sent starts with a slash in every case: an empty rest becomes "/" and "?n=2" becomes
  // "/?n=2".
  request.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  for (auto& [name, value] : headers) request.headers.push_back({std::move(name), std::move(value), {}});
  request.body = std::move(body);

  // Without the key exchange only TLS protects the request: allowed over
  // wss:// alone, never over plain ws:// or TCP.
  const bool skip_key_exchange = config::config_get_option("allow-websocket") == "Y" &&
                                 websocket_endpoint_url(target).starts_with("wss://");
  // The outer result tells whether the time limit passed; the inner one is what exchange itself
  // returned, and its error goes to the caller unchanged.
  auto outcome = co_await within(exchange(target, skip_key_exchange, std::move(request)), kExchangeLimitMs);
  if (!outcome) co_return tl::unexpected(GeneralError::timed_out());
  co_return std::move(*outcome);
}

asio::awaitable<tl::expected<std::string, GeneralError>> tcp_proxy_post(std::string url, std::string body,
                                                                        std::string header) {
  auto response =
      co_await tcp_proxy_request("POST", std::move(url), std::move(body), tcp_proxy_headers(header));
  if (!response) co_return tl::unexpected(response.error());
  if (!response->error.empty())
    co_return tl::unexpected(GeneralError::message("TCP proxy error: " + response->error));
  co_return text_util::utf8_lossy(response->body);
}

}  // namespace vumo_common
