/*
 * Opens outgoing TCP sockets and turns socket errors into IoError values. connect_tcp_with_timeout
 * takes a bound socket from new_socket, then runs the connect against a timer, with the socket and
 * the time-out flag shared between the coroutine and the timer's handler. lookup_ipv6_for_ipv4
 * stands apart: it opens nothing and only resolves a name to an address that can be connected to.
 */
#include "tcp.h"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/steady_timer.hpp>

namespace vumo_common {

namespace asio = boost::asio;
using asio::ip::tcp;

tcp::endpoint to_endpoint(const SocketAddr& address) {
  return {address.ip, address.port};
}

SocketAddr from_endpoint(const tcp::endpoint& endpoint) {
  return {endpoint.address(), endpoint.port()};
}

SocketAddr unspecified_like(const SocketAddr& like) {
  // The family has to follow `like`: connect_tcp_with_timeout binds this address and connects the
  // same socket to the target, and an IPv4 socket cannot connect to an IPv6 address.
  if (like.ip.is_v6()) return {asio::ip::address_v6::any(), 0};
  return {asio::ip::address_v4::any(), 0};
}

tl::expected<tcp::socket, IoError> new_socket(const asio::any_io_executor& executor,
                                              const SocketAddr& local) {
  tcp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(local.ip.is_v6() ? tcp::v6() : tcp::v4(), ec);
  if (ec) return tl::unexpected(IoError::from_code(ec));
  socket.non_blocking(true, ec);
  // Failures of the reuse options are ignored.
  boost::system::error_code ignored;
  // Both options must be set before bind, since that is where the system decides whether the
  // address and port may be shared.
  socket.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ignored);
  socket.set_option(tcp::socket::reuse_address(true), ignored);
  socket.bind(to_endpoint(local), ec);
  if (ec) {
    socket.close(ignored);
    return tl::unexpected(IoError::from_code(ec));
  }
  return socket;
}

asio::awaitable<tl::expected<tcp::socket, IoError>> connect_tcp_with_timeout(std::optional<SocketAddr> local,
                                                                             SocketAddr target,
                                                                             std::uint64_t timeout_ms) {
  auto executor = co_await asio::this_coro::executor;
  auto made = new_socket(executor, local.value_or(unspecified_like(target)));
  if (!made) co_return tl::unexpected(made.error());
  // Shared because the timer's handler holds a copy and can still run after the coroutine has
  // moved the socket out and returned.
  auto socket = std::make_shared<tcp::socket>(std::move(*made));
  // A pending connect cannot be cancelled on its own: the timer cancels the socket's operations.
  struct Race {
    bool timed_out = false;
    asio::steady_timer timer;
  };
  auto race = std::make_shared<Race>(
      Race{false, asio::steady_timer(executor, std::chrono::milliseconds(timeout_ms))});
  race->timer.async_wait([race, socket](boost::system::error_code ec) {
    if (ec) return;
    race->timed_out = true;
    boost::system::error_code ignored;
    socket->cancel(ignored);
  });
  auto [ec] = co_await socket->async_connect(to_endpoint(target), asio::as_tuple(asio::use_awaitable));
  race->timer.cancel();
  boost::system::error_code ignored;
  // The flag is tested first: a connect cancelled by the timer ends with an aborted error, which
  // would hide the time-out from the caller. A connect that completes just as the timer fires also
  // counts as timed out.
  if (race->timed_out || ec) {
    socket->close(ignored);
    co_return tl::unexpected(race->timed_out ? IoError::timed_out() : IoError::from_code(ec));
  }
  socket->set_option(tcp::no_delay(true), ignored);
  co_return std::move(*socket);
}

tl::expected<SocketAddr, IoError> lookup_ipv6_for_ipv4(const SocketAddr& ipv4, const char* name_service) {
  const std::string name = ipv4.ip.to_string() + "." + name_service;
  auto found = resolve_host(name, ipv4.port);
  if (!found) return tl::unexpected(found.error());
  // The first IPv6 answer wins and IPv4 answers are skipped; the port is the caller's, not the
  // resolver's.
  for (const auto& address : *found)
    if (address.ip.is_v6()) return SocketAddr{address.ip, ipv4.port};
  return tl::unexpected(IoError(IoErrorKind::Other, "Failed to obtain an IPv6 address from the DNS service " +
                                                        std::string(name_service) + " for " +
                                                        ipv4.to_string()));
}

}  // namespace vumo_common
