// Server address texts: host and port splitting, the IP address patterns, the
// port shift between related servers, the WebSocket endpoint of a rendezvous or
// relay address, and the API server's base address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vumo_common {

// "host:port" or "[v6]:port" (brackets kept) with a port of at least 1 read as
// a signed 32-bit number; none for anything else.
std::optional<std::pair<std::string, std::int32_t>> split_host_port(std::string_view address);
// The IPv6 pattern: hexadecimal groups joined by one or two colons, or the same
// in brackets followed by ":" and a port.
bool is_ipv6_text(std::string_view text);
// A dotted quad of values 0 to 255, optionally followed by ":" and digits.
bool is_ipv4_text(std::string_view text);
// The address with its port moved by `offset`; unchanged when it has no port
// above zero (a bare IPv6 address has none).
std::string increase_port(std::string_view address, std::int32_t offset);

// The address with ":<port>" added when it has no colon; a bare IPv6 address
// (which has colons but no port) is put in brackets first.
std::string with_default_port(std::string_view address, std::int32_t port);

inline constexpr std::int32_t kRendezvousPort = 21116;
inline constexpr std::int32_t kApiPort = 21114;

// The WebSocket URL for a rendezvous or relay address when the option
// "allow-websocket" is exactly "Y"; otherwise, and for addresses that do not
// qualify, the address unchanged. `rendezvous_server` is the configured
// rendezvous address whose port tells the rendezvous endpoint from relays.
std::string websocket_endpoint_url(std::string_view endpoint, std::string_view rendezvous_server);
// The same against the rendezvous server in use.
std::string websocket_endpoint_url(std::string_view endpoint);

// A copy of a built-in setting, or the empty text.
std::string read_builtin_option(std::string_view key);
// The API server's base address from the options "api-server" and
// "custom-rendezvous-server"; empty when the built-in "register-device" is "N".
std::string get_api_server(std::string_view api_server, std::string_view custom_rendezvous_server);
// The built-in default API origin, a deployment setting.
std::string_view default_api_origin();

}  // namespace vumo_common
