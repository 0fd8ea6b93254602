// Options as the service's request handling reads them: the domain of the
// public default servers, a copy of the options taken once per process, local
// options with their defaults by server, and a pause in fractional seconds.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace vumo_common {

// The domain of the public default servers, a build setting.
std::string_view public_server_domain();
// True when the host of the text (a URL, or a host with "http://" put in front)
// is that domain or lies under it.
bool is_public_server_host(std::string_view host_or_url);

// The effective service option from a copy of all options taken at the first
// call: later changes are not seen. Empty when unset.
std::string get_cached_option(std::string_view key);

// A local option, with "pt" and "br" read as "pt-br" for "lang", and the
// connection switches "enable-webrtc", "enable-udp-punch" and
// "enable-ipv6-punch" off ("N") when unset and the rendezvous server in use is
// not a public one.
std::string get_option_with_server_defaults(std::string_view key);

// Waits that many seconds (finite, not negative) on the caller's executor,
// at most 30 years.
boost::asio::awaitable<void> sleep_seconds(float seconds);

namespace detail {
// Drops the copy of the options, so that the next call takes a new one.
void reset_cached_options();
}  // namespace detail

}  // namespace vumo_common
