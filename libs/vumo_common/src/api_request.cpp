/*
 * Sends a JSON POST over one of two routes and decides when to switch between them. post_request
 * tries the relayed route alone when it is configured for the URL; otherwise it tries HTTP first
 * and keeps that outcome while the relay is attempted. Error texts and URLs pass through the
 * redaction helpers before they reach the log.
 */
#include "api_request.h"

#include <vumo_common/api_http.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/log.h>
#include <vumo_common/proxy.h>
#include <vumo_common/server_address.h>
#include <vumo_common/server_options.h>
#include <vumo_common/tcp_proxy.h>
#include <vumo_common/url.h>

#include "api_log_gates.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "libvelmoran::common";

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Ends a URL at whitespace, quotes, angle brackets or any byte outside printable ASCII, whether
// char is signed or not.
bool url_char(char c) {
  return c > ' ' && c != '"' && c != '\'' && c != '<' && c != '>' && c != '\\' && c != '`' &&
         static_cast<unsigned char>(c) < 0x7F;
}

// "Ok(503)" or "Err(\"...\")": the outcome as the fallback's log line shows it.
std::string outcome_text(const tl::expected<HttpReply, HttpError>& outcome) {
  if (outcome) return "Ok(" + std::to_string(outcome->status) + ")";
  std::string quoted = "\"";
  // Redaction runs before escaping, since an added backslash would end a URL early.
  for (char c : redact_urls_in(outcome.error().text)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "Err(" + quoted + "\")";
}

}  // namespace

std::string redact_urls_in(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const auto mark = text.find("://", at);
    if (mark == std::string_view::npos) break;
    std::size_t start = mark;
    // The walk back over the scheme stops at the end of what was already copied, so no text is
    // emitted twice.
    while (start > at && ((text[start - 1] >= 'a' && text[start - 1] <= 'z') ||
                          (text[start - 1] >= 'A' && text[start - 1] <= 'Z') || text[start - 1] == '+' ||
                          text[start - 1] == '-' || text[start - 1] == '.' ||
                          (text[start - 1] >= '0' && text[start - 1] <= '9')))
      --start;
    std::size_t end = mark + 3;
    while (end < text.size() && url_char(text[end])) ++end;
    // Stops that end a sentence rather than the URL.
    while (end > mark + 3 && (text[end - 1] == '.' || text[end - 1] == ',' || text[end - 1] == ')')) --end;
    out.append(text.substr(at, start - at));
    if (start == mark) {
      out.append("://");
    } else {
      out.append(redact_url(text.substr(start, end - start)));
    }
    // Without a scheme only the "://" is passed over, and what follows is scanned as ordinary
    // text. Either way the position moves forward by at least three, so the loop ends.
    at = start == mark ? mark + 3 : end;
  }
  out.append(text.substr(at));
  return out;
}

bool is_api_server_url(std::string_view url) {
  const std::string api =
      get_api_server(get_cached_option("api-server"), get_cached_option("custom-rendezvous-server"));
  if (api.empty() || is_public_server_host(api)) return false;
  auto ours = parse_url(url);
  auto theirs = parse_url(api);
  if (!ours || !theirs || !ours->has_host() || !theirs->has_host()) return false;
  return lower_ascii(ours->host) == lower_ascii(theirs->host);
}

asio::awaitable<tl::expected<std::string, std::string>> post_request(std::string url, std::string body,
                                                                     std::string header) {
  const bool websocket = config::config_get_option("allow-websocket") == "Y";
  // On this route a relay error is final: HTTP is not tried afterwards.
  if (read_builtin_option("use-raw-tcp-for-api") == "Y" && !websocket && is_api_server_url(url)) {
    auto relayed = co_await tcp_proxy_post(url, body, header);
    if (!relayed) co_return tl::unexpected(relayed.error().text());
    co_return std::move(*relayed);
  }
  // The arguments are passed as copies because the fallback below needs them again.
  auto http = co_await http_post_json(url, body, header);
  // A 404 is returned here as a normal answer, while a 503 goes on to the fallback.
  if (http && http->status <= 499) co_return std::move(http->body);
  // What the caller gets when the relay may not be used or fails as well: the body of a 5xx answer
  // counts as a value, and only a transport failure becomes an error.
  auto http_result = [&]() -> tl::expected<std::string, std::string> {
    if (http) return http->body;
    return tl::unexpected(http.error().text);
  };
  if (websocket || !is_api_server_url(url)) co_return http_result();

  if (auto line = api_log_text(ApiLogLine::FallbackToRendezvous, url,
                               "HTTP POST to " + redact_url(url) + " failed or 5xx (result: " +
                                   outcome_text(http) + "), trying TCP proxy fallback"))
    VLOG_WARN(kTarget, "{}", *line);
  auto relayed = co_await tcp_proxy_post(url, body, header);
  if (relayed) co_return std::move(*relayed);
  if (auto line = api_log_text(ApiLogLine::FallbackFailed, url,
                               "TCP proxy fallback also failed: " + redact_urls_in(relayed.error().text())))
    VLOG_WARN(kTarget, "{}", *line);
  // The relay's own error is only logged; the caller sees the HTTP outcome.
  co_return http_result();
}

}  // namespace vumo_common
