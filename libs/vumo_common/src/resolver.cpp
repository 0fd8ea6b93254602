/*
 * Turns host names into socket addresses and converts those addresses to and from text.
 * resolve_host hands the lookup to the installed custom resolver, or to getaddrinfo when there is
 * none. The custom resolver is shared by all threads and guarded by a mutex, which is held only
 * while it is copied or replaced.
 */
#include "resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <mutex>

namespace vumo_common {
namespace {

std::mutex resolver_mutex;
Resolver custom_resolver;

tl::expected<std::vector<SocketAddr>, IoError> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  // Without a socket type getaddrinfo may list the same address once per type; fixing it avoids
  // such duplicates.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    return tl::unexpected(IoError(IoErrorKind::Other,
                                  "failed to lookup address information: " + std::string(gai_strerror(rc))));
  }
  std::vector<SocketAddr> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
      boost::asio::ip::address_v4::bytes_type bytes;
      // Both sides hold the address in network byte order, so the bytes are copied without
      // swapping.
      std::memcpy(bytes.data(), &sin->sin_addr, 4);
      out.push_back({boost::asio::ip::address_v4(bytes), port});
    } else if (ai->ai_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(ai->ai_addr);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
      // The scope id names the interface, without which a link-local address is ambiguous.
      out.push_back({boost::asio::ip::address_v6(bytes, sin6->sin6_scope_id), port});
    }
  }
  freeaddrinfo(list);
  return out;
}

}  // namespace

std::string SocketAddr::to_string() const {
  if (ip.is_v6()) return "[" + ip.to_string() + "]:" + std::to_string(port);
  return ip.to_string() + ":" + std::to_string(port);
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  std::string_view host;
  std::string_view port_text;
  if (text.starts_with("[")) {
    // For "[2001:db8::1]:21116" close is 12, so the host is the 11 characters after the bracket
    // and the port text starts at 14.
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    // A second colon means unbracketed IPv6, where the port could not be told from the last group.
    if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // Rejects 65536 as out of range, and "80x" because parsing stops before the end.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty())
    return std::nullopt;
  boost::system::error_code bad;
  auto ip = boost::asio::ip::make_address(std::string(host), bad);
  if (bad || (text.starts_with("[") != ip.is_v6())) return std::nullopt;
  return SocketAddr{ip, port};
}

tl::expected<std::vector<SocketAddr>, IoError> resolve_host(const std::string& host, std::uint16_t port) {
  // Calling a copy outside the lock keeps a slow lookup from blocking other threads, and lets the
  // resolver itself call set_resolver without deadlock.
  Resolver resolver;
  {
    std::lock_guard lock(resolver_mutex);
    resolver = custom_resolver;
  }
  return resolver ? resolver(host, port) : system_resolve(host, port);
}

void set_resolver(Resolver resolver) {
  std::lock_guard lock(resolver_mutex);
  custom_resolver = std::move(resolver);
}

}  // namespace vumo_common
