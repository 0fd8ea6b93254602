// The service's one way to talk to the API server: a JSON POST over HTTP(S),
// or carried over the rendezvous connection when the deployment asks for that
// or when HTTP(S) fails.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

namespace vumo_common {

// The fixed labels of a switch-grant registration (the verifier's, 21 bytes,
// and the signed message's, 12 bytes); the API server uses the same.
inline constexpr std::string_view kSwitchGrantVerifierLabel = "glimmerstead-grant-v1";
inline constexpr std::string_view kSwitchGrantMessageLabel = "switch-grant";
static_assert(kSwitchGrantVerifierLabel.size() == 21 && kSwitchGrantMessageLabel.size() == 12);

// True when the URL's host is the configured API server's (letter case,
// scheme and port aside); never with no API server or a public one.
bool is_api_server_url(std::string_view url);

// The answer's body (whatever its status), or the error. The rendezvous route
// is taken first when the built-in "use-raw-tcp-for-api" is "Y", and after an
// error or a 5xx answer, for the API server's URLs while WebSocket is not in use.
boost::asio::awaitable<tl::expected<std::string, std::string>> post_request(std::string url, std::string body,
                                                                            std::string header);

// Every URL inside a text (an error text, say) cut down to what a log line may
// show: scheme, host, port and path.
std::string redact_urls_in(std::string_view text);

}  // namespace vumo_common
