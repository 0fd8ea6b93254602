// Socket addresses and the system resolver, behind a seam so that tests answer
// names themselves (for example an IPv6-only network with DNS64).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <tl/expected.hpp>

#include <vumo_common/io_error.h>

namespace vumo_common {

struct SocketAddr {
  boost::asio::ip::address ip;
  std::uint16_t port = 0;

  // "192.0.2.1:21116" or "[2001:db8::1]:21116".
  std::string to_string() const;
  bool operator==(const SocketAddr&) const = default;
  // Reads the two text forms above; anything else gives none.
  static std::optional<SocketAddr> parse(std::string_view text);
};

using Resolver = std::function<tl::expected<std::vector<SocketAddr>, IoError>(const std::string& host,
                                                                              std::uint16_t port)>;

// Addresses of a host name (or IP text) in the resolver's order; blocks.
tl::expected<std::vector<SocketAddr>, IoError> resolve_host(const std::string& host, std::uint16_t port);
// Replaces the system resolver; an empty function puts it back.
void set_resolver(Resolver resolver);

}  // namespace vumo_common
