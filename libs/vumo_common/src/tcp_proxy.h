// HTTP requests carried over the rendezvous connection: the request travels as
// a rendezvous message over a fresh, key-exchanged connection to the rendezvous
// server, which performs it and sends the answer back the same way.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <vumo_common/general_error.h>
#include <vumo_common/rendezvous.h>
#include <vumo_common/stream.h>

namespace vumo_common {

// The header fields for a caller's header text: it is split at its first ": ",
// and "Content-Type: application/json" goes in front unless it is a
// Content-Type itself.
std::vector<std::pair<std::string, std::string>> tcp_proxy_headers(std::string_view header);

// One request over one connection, all within 36 seconds (18 for connecting).
// The key exchange is left out only over a "wss://" connection, when WebSocket
// is in use: anything else would carry the request in the clear.
boost::asio::awaitable<tl::expected<HttpProxyResponse, GeneralError>> tcp_proxy_request(
    std::string method, std::string url, std::string body,
    std::vector<std::pair<std::string, std::string>> headers);

// A POST: the answer's body as text whatever its status; an error when the
// server reports that it could not perform the request.
boost::asio::awaitable<tl::expected<std::string, GeneralError>> tcp_proxy_post(std::string url,
                                                                               std::string body,
                                                                               std::string header);

// The framed stream to a server address: the name the request code uses for it.
boost::asio::awaitable<tl::expected<FrameStream, GeneralError>> connect_tcp(std::string address,
                                                                            std::uint64_t timeout_ms);

}  // namespace vumo_common
