// Outgoing TCP connections: a socket bound to a chosen local address with
// address and port reuse, a connect bounded in milliseconds, no Nagle delay.
#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <tl/expected.hpp>

#include <vumo_common/io_error.h>
#include <vumo_common/resolver.h>

namespace vumo_common {

boost::asio::ip::tcp::endpoint to_endpoint(const SocketAddr& address);
SocketAddr from_endpoint(const boost::asio::ip::tcp::endpoint& endpoint);
// 0.0.0.0:0 or [::]:0, by the family of `like`.
SocketAddr unspecified_like(const SocketAddr& like);

// A bound socket of the local address's family, SO_REUSEPORT and SO_REUSEADDR set.
tl::expected<boost::asio::ip::tcp::socket, IoError> new_socket(const boost::asio::any_io_executor& executor,
                                                               const SocketAddr& local);

// Connects from `local` (else the unspecified address of the target's family)
// within timeout_ms; a passed limit reads "deadline has elapsed". Nothing stays
// open on failure.
boost::asio::awaitable<tl::expected<boost::asio::ip::tcp::socket, IoError>> connect_tcp_with_timeout(
    std::optional<SocketAddr> local, SocketAddr target, std::uint64_t timeout_ms);

// The domain of the wildcard DNS service that names IPv4 addresses; a deployment setting.
inline constexpr const char* kIpv4NameService = "sslip.io";

// On an IPv6-only network with DNS64, the IPv6 address standing for an IPv4 one,
// found by resolving "<a.b.c.d>.<service>" (through the resolver seam).
tl::expected<SocketAddr, IoError> lookup_ipv6_for_ipv4(const SocketAddr& ipv4,
                                                       const char* name_service = kIpv4NameService);

}  // namespace vumo_common
