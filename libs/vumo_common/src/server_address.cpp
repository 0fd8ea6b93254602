/*
 * Takes server address texts apart and builds related ones from them: shifted or default ports,
 * WebSocket URLs and the API base address. The functions that split or extend an address use
 * is_ipv6_text or the "]:" mark to tell colons inside an address from the one before a port. Input
 * that does not fit comes back empty or unchanged, without an error. Nothing is kept between
 * calls; websocket_endpoint_url and get_api_server also depend on configuration settings read at
 * each call.
 */
#include "server_address.h"

#include <charconv>
#include <vector>

#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/rendezvous_servers.h>

namespace vumo_common {
namespace {

// The patterns are matched by hand: the standard library's regular expressions
// recurse once per character and overflow the stack on a long address.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Runs of 1 to 4 hexadecimal digits joined by one or two colons; at least two runs.
bool hex_groups(std::string_view text) {
  // Each pass takes one run and the colons after it. "fe80::1" gives runs of 4 and 1 and passes.
  // The end is tested only straight after a run, so a colon at the start or end leads to an empty
  // run, which is refused.
  std::size_t i = 0;
  int groups = 0;
  for (;;) {
    const std::size_t start = i;
    while (i < text.size() && is_hex(text[i])) ++i;
    const std::size_t run = i - start;
    if (run < 1 || run > 4) return false;
    ++groups;
    if (i == text.size()) return groups >= 2;
    const std::size_t colons = i;
    while (i < text.size() && text[i] == ':') ++i;
    if (i - colons < 1 || i - colons > 2) return false;
  }
}

bool all_digits(std::string_view text) {
  // Empty text counts as no digits, so a trailing ":" is not taken for a port.
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// 1 to 3 digits of a value up to 255.
bool octet(std::string_view text) {
  // The limit of three characters keeps the value at 999 or less, so the sum below cannot
  // overflow.
  if (text.empty() || text.size() > 3 || !all_digits(text)) return false;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value <= 255;
}

// Gives at least one piece: "a:b" makes two, "a:" makes "a" and an empty one. The pieces are views
// into `text`, which must outlive them.
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

// A signed 32-bit decimal with an optional sign; none on anything else.
std::optional<std::int32_t> read_port(std::string_view text) {
  // std::from_chars accepts a minus but not a plus, so the plus is taken off by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text == "-") return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing `end` refuses trailing characters, as in "80x"; a value beyond 32 bits, such as
  // 2147483648, sets `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_ipv6_text(std::string_view text) {
  if (!text.starts_with('[')) return hex_groups(text);
  // In "[fe80::1]:21116" the mark is found at 8, so the groups are the 7 characters from 1 and the
  // port starts at 10. Brackets without a port do not match.
  const std::size_t close = text.find("]:");
  return close != std::string_view::npos && hex_groups(text.substr(1, close - 1)) &&
         all_digits(text.substr(close + 2));
}

bool is_ipv4_text(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && !all_digits(text.substr(colon + 1))) return false;
  const std::string_view address = text.substr(0, colon);
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth part runs to the end of the address, so in "1.2.3.4.5" it is "4.5", which octet
    // refuses.
    const std::size_t dot = i < 3 ? address.find('.', start) : address.size();
    if (dot == std::string_view::npos || !octet(address.substr(start, dot - start))) return false;
    start = dot + 1;
  }
  return true;
}

std::optional<std::pair<std::string, std::int32_t>> split_host_port(std::string_view address) {
  std::vector<std::string_view> pieces;
  std::string host;
  if (is_ipv6_text(address)) {
    // A bare IPv6 address matches the pattern too but has no port to split off.
    if (!address.starts_with("[")) return std::nullopt;
    pieces = split_all(address, "]:");
    if (pieces.size() != 2) return std::nullopt;
    // Splitting at "]:" swallows the closing bracket, so it is put back.
    host = std::string(pieces[0]) + "]";
  } else {
    if (address.find(':') == std::string_view::npos) return std::nullopt;
    pieces = split_all(address, ":");
    if (pieces.size() != 2) return std::nullopt;
    host = std::string(pieces[0]);
  }
  auto port = read_port(pieces[1]);
  if (!port || *port < 1) return std::nullopt;
  return std::make_pair(std::move(host), *port);
}

std::string increase_port(std::string_view address, std::int32_t offset) {
  std::string_view host;
  std::string_view separator;
  std::string_view port_text;
  if (address.starts_with("[") && address.find("]:") != std::string_view::npos) {
    const auto at = address.find("]:");
    host = address.substr(0, at);
    separator = "]:";
    port_text = address.substr(at + 2);
  } else if (is_ipv6_text(address)) {
    return std::string(address);  // a bare IPv6 address has no port
  } else {
    auto pieces = split_all(address, ":");
    // Without exactly one colon there is no port that can be told apart, so the text is returned
    // as it came.
    if (pieces.size() != 2) return std::string(address);
    host = pieces[0];
    separator = ":";
    port_text = pieces[1];
  }
  std::int32_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port <= 0)
    return std::string(address);
  // The sum is made in 64 bits because a port near the 32-bit limit plus the offset would
  // overflow. "host:21116" with -2 becomes "host:21114".
  return std::string(host) + std::string(separator) +
         std::to_string(static_cast<std::int64_t>(port) + offset);
}

std::string with_default_port(std::string_view address, std::int32_t port) {
  // This test has to precede the search for a colon, or the colons of a bare IPv6 address would be
  // taken for a port mark. "fe80::1" with 21116 becomes "[fe80::1]:21116".
  if (is_ipv6_text(address)) {
    if (address.starts_with("[")) return std::string(address);
    return "[" + std::string(address) + "]:" + std::to_string(port);
  }
  if (address.find(':') != std::string_view::npos) return std::string(address);
  return std::string(address) + ":" + std::to_string(port);
}

std::string websocket_endpoint_url(std::string_view endpoint, std::string_view rendezvous_server) {
  if (config::config_get_option("allow-websocket") != "Y") return std::string(endpoint);
  if (endpoint.empty()) return {};
  // A finished WebSocket URL passes through, so applying the function twice changes nothing more.
  if (endpoint.starts_with("ws://") || endpoint.starts_with("wss://")) return std::string(endpoint);
  auto split = split_host_port(endpoint);
  if (!split) return std::string(endpoint);
  const auto& [host, port] = *split;
  const auto rendezvous = split_host_port(rendezvous_server);
  const std::int64_t rendezvous_port = rendezvous ? rendezvous->second : kRendezvousPort;
  const std::int64_t p = port;
  std::string_view path = "/ws/relay";
  // With the rendezvous port at 21116, endpoint ports 21116 and 21115 both lead to 21118 and
  // "/ws/id", while a relay on 21117 leads to 21119 and "/ws/relay".
  std::int64_t ws_port = p + 2;
  if (p == rendezvous_port) {
    path = "/ws/id";
  } else if (p == rendezvous_port - 1) {
    path = "/ws/id";
    ws_port = p + 3;
  }
  // An IP address gets plain "ws" with the shifted port and no path. A host name gets the path and
  // no port, so the scheme's default port applies, and the scheme follows that of the "api-server"
  // option.
  if (is_ipv4_text(endpoint) || is_ipv6_text(endpoint)) return "ws://" + host + ":" + std::to_string(ws_port);
  const bool secure = config::config_get_option("api-server").substr(0, 5) == "https";
  return std::string(secure ? "wss" : "ws") + "://" + host + std::string(path);
}

std::string websocket_endpoint_url(std::string_view endpoint) {
  // Tested here as well, so that the rendezvous server is not looked up when WebSocket is off.
  if (config::config_get_option("allow-websocket") != "Y") return std::string(endpoint);
  return websocket_endpoint_url(endpoint, get_rendezvous_server());
}

std::string read_builtin_option(std::string_view key) {
  return config::builtin_settings().get(key).value_or("");
}

std::string_view default_api_origin() {
  return "https://admin.glimmerstead.example";
}

std::string get_api_server(std::string_view api_server, std::string_view custom_rendezvous_server) {
  if (config::is_register_device_off()) return {};
  std::string candidate;
  if (!api_server.empty()) {
    candidate = std::string(api_server);
  } else if (!custom_rendezvous_server.empty()) {
    // The shift by -2 takes 21116 to 21114, the API port. An unchanged text is read as having no
    // port, and the API port is added instead.
    const std::string shifted = increase_port(custom_rendezvous_server, -2);
    candidate = shifted != custom_rendezvous_server
                    ? "http://" + shifted
                    : "http://" + std::string(custom_rendezvous_server) + ":" + std::to_string(kApiPort);
  } else {
    candidate = std::string(default_api_origin());
  }
  if (candidate.ends_with("/")) candidate.pop_back();
  const std::string suffix = ":" + std::to_string(kApiPort);
  if (candidate.size() > 5 && candidate.starts_with("https") && candidate.ends_with(suffix) &&
      read_builtin_option("allow-https-21114") != "Y") {
    for (auto at = candidate.find(suffix); at != std::string::npos; at = candidate.find(suffix))
      candidate.erase(at, suffix.size());
  }
  return candidate;
}

}  // namespace vumo_common
