/*
 * Exercises the TCP helpers over loopback: opening a bound socket, connecting under a time limit,
 * and finding an IPv6 address for an IPv4 one by name lookup. Each socket test owns an io_context,
 * on which run_op drives one awaitable to its result. Listening ports come from binding port 0 and
 * reading back the endpoint. The last test uses no sockets of its own but swaps the resolver.
 */
#include <vumo_common/tcp.h>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>

#include "loopback.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing_support::run;
using testing_support::run_op;
using namespace std::chrono_literals;

SocketAddr loopback(std::uint16_t port) {
  return {asio::ip::make_address("127.0.0.1"), port};
}

TEST(Tcp, SocketsShareALocalPortThroughTheReuseOptions) {
  asio::io_context io;
  auto first = new_socket(io.get_executor(), loopback(0));
  ASSERT_TRUE(first) << first.error().message();
  // Port 0 left the choice to the kernel, so the second socket must ask for the port really given.
  // The first is still open then, which makes the bind a shared one.
  const auto port = first->local_endpoint().port();
  auto second = new_socket(io.get_executor(), loopback(port));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->local_endpoint().port(), port);
  auto v6 = new_socket(io.get_executor(), unspecified_like(SocketAddr{asio::ip::make_address("::1"), 1}));
  // No assertion on success: a host without IPv6 may fail here and the test still passes.
  if (v6) {
    EXPECT_EQ(v6->local_endpoint().address().to_string(), "::");
  }
}

TEST(Tcp, ConnectsWithoutNagleFromTheGivenAddress) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  // Nothing calls accept; the kernel completes the handshake from the listen queue, which is
  // enough for the connect to succeed.
  auto socket =
      run_op(io, connect_tcp_with_timeout(loopback(0), loopback(acceptor.local_endpoint().port()), 2000));
  ASSERT_TRUE(socket) << socket.error().message();
  tcp::no_delay no_delay;
  socket->get_option(no_delay);
  EXPECT_TRUE(no_delay.value());
}

TEST(Tcp, ARefusedPortFailsAtOnceNotByTheClock) {
  asio::io_context io;
  std::uint16_t closed_port;
  {
    // The inner scope closes the listener again, leaving a port number on which nothing listens.
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  auto socket = run_op(io, connect_tcp_with_timeout(std::nullopt, loopback(closed_port), 60000));
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().code(), std::errc::connection_refused);
}

TEST(Tcp, AConnectThatHangsEndsAtItsTimeLimit) {
  asio::io_context io;
  // A listener that never accepts and whose queue is full drops further SYNs.
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  ::listen(acceptor.native_handle(), 0);
  const auto target = loopback(acceptor.local_endpoint().port());
  // Holds the sockets open past their loop iteration; closing one could give its place in the
  // queue back.
  std::vector<tcp::socket> fillers;
  for (int i = 0; i < 4; ++i) {
    tcp::socket s(io);
    s.open(tcp::v4());
    // Without this, connect would block the test as soon as the queue is full.
    s.non_blocking(true);
    const auto endpoint = to_endpoint(target);
    ::connect(s.native_handle(), endpoint.data(), endpoint.size());  // in progress, never waited for
    fillers.push_back(std::move(s));
  }
  const auto start = std::chrono::steady_clock::now();
  auto socket = run_op(io, connect_tcp_with_timeout(std::nullopt, target, 1500));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().message(), "deadline has elapsed");
  // Only a lower bound, since a loaded machine may take longer.
  EXPECT_GE(took, 1500ms);
}

TEST(Tcp, Ipv6ForIpv4ComesFromTheNameService) {
  std::vector<std::string> asked;
  std::vector<SocketAddr> answer;
  // The lambda refers to asked and answer, so assigning answer below changes what the next lookup
  // gets.
  set_resolver(
      [&](const std::string& host, std::uint16_t port) -> tl::expected<std::vector<SocketAddr>, IoError> {
        asked.push_back(host + ":" + std::to_string(port));
        return answer;
      });
  const auto v4 = *SocketAddr::parse("192.0.2.1:21116");
  // A network without DNS64 gives IPv4 answers only.
  answer = {*SocketAddr::parse("192.0.2.1:21116")};
  auto none = lookup_ipv6_for_ipv4(v4);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("Failed to obtain an IPv6 address"), std::string::npos);
  answer = {*SocketAddr::parse("192.0.2.1:1"), *SocketAddr::parse("[64:ff9b::c000:201]:1")};
  auto found = lookup_ipv6_for_ipv4(v4);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->to_string(), "[64:ff9b::c000:201]:21116");
  EXPECT_EQ(asked.front(), std::string("192.0.2.1.") + kIpv4NameService + ":21116");
  // Drops the lambda before the locals it refers to go out of scope.
  set_resolver({});
}

}  // namespace
}  // namespace vumo_common
