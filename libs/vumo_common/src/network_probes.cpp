/*
 * Probes the network for the service and reads single rendezvous replies. The IPv6 look-up asks
 * the routing table for a source address through a connected UDP socket, filters it for global
 * unicast and logs it. The latency probe times one connection and reports the result through
 * update_server_latency. Reading a reply goes through next_frame_timeout, which puts a time limit
 * on each frame.
 */
#include "network_probes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <vumo_common/deadline.h>
#include <vumo_common/log.h>
#include <vumo_common/rendezvous_servers.h>
#include <vumo_common/server_address.h>
#include <vumo_common/websocket.h>

namespace vumo_common {
namespace {

constexpr std::string_view kTarget = "libvelmoran::common";
constexpr std::uint64_t kConnectTimeoutMs = 18000;

// Reads errno, so it has to run straight after the failed call, before another call can overwrite
// it.
std::string errno_text() {
  return std::error_code(errno, std::generic_category()).message();
}

// Owns the descriptor, so the early returns in route_source close it too. Those returns build
// their error text before the destructor runs, so close cannot disturb errno.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The source address the system picks for the destination.
tl::expected<sockaddr_in6, std::string> route_source(const std::string& destination) {
  Fd socket{::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return tl::unexpected(errno_text());
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return tl::unexpected(errno_text());
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  // Connecting a UDP socket only fixes the peer and picks the route. The port merely completes the
  // address, as no datagram follows.
  to.sin6_port = htons(53);
  if (::inet_pton(AF_INET6, destination.c_str(), &to.sin6_addr) != 1)
    return tl::unexpected("invalid IPv6 address: " + destination);
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    return tl::unexpected(errno_text());
  sockaddr_in6 local{};
  socklen_t length = sizeof local;
  // After connect the socket's local address is no longer the wildcard but the chosen source, with
  // the port assigned by bind.
  if (::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return tl::unexpected(errno_text());
  return local;
}

}  // namespace

bool is_public_ipv6(const boost::asio::ip::address& address) {
  if (!address.is_v6()) return false;
  const auto v6 = address.to_v6();
  if (v6.is_unspecified() || v6.is_loopback()) return false;
  const auto first = v6.to_bytes()[0];
  // The top three bits must be 001, which leaves first bytes 0x20 to 0x3F: 2a00::1 passes, while
  // fe80::1 (link-local) and fd00::1 (unique local) do not.
  return first >= 0x20 && first <= 0x3F;
}

std::optional<std::string> Ipv6Discovery::run() {
  {
    // The mutex covers just the time check, not the socket work. The attempt is recorded before
    // the look-up, so a failed one also uses up the minute and concurrent callers do not start a
    // second.
    std::lock_guard lock(mutex_);
    const auto now = now_();
    if (last_attempt_ && now - *last_attempt_ < std::chrono::seconds(60)) return std::nullopt;
    last_attempt_ = now;
  }
  auto local = route_source(destination_);
  if (!local) {
    VLOG_WARN(kTarget, "Failed to bind IPv6 socket: {}", local.error());
    return std::nullopt;
  }
  boost::asio::ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), local->sin6_addr.s6_addr, bytes.size());
  const boost::asio::ip::address address = boost::asio::ip::address_v6(bytes, local->sin6_scope_id);
  if (!is_public_ipv6(address)) return std::nullopt;
  std::string text = "[" + address.to_string() + "]:" + std::to_string(ntohs(local->sin6_port));
  VLOG_DEBUG(kTarget, "Found public IPv6 address locally: {}", text);
  return text;
}

boost::asio::awaitable<void> find_local_ipv6() {
  // Function-local static, so all calls share one rate limit. The look-up runs without suspending
  // the coroutine, and its result shows up only in the log.
  static Ipv6Discovery discovery;
  discovery.run();
  co_return;
}

boost::asio::awaitable<void> probe_rendezvous_latency(std::string server) {
  const auto start = std::chrono::steady_clock::now();
  bool connected = false;
  {
    auto stream =
        co_await connect_server_stream(with_default_port(server, kRendezvousPort), kConnectTimeoutMs);
    connected = stream.has_value();
  }  // closed at once
  if (!connected) {
    update_server_latency(server, -1);
    co_return;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  // Zero is the lowest value reported for success, since -1 stands for a failed connection.
  update_server_latency(server, micros > 0 ? micros : 0);
}

boost::asio::awaitable<std::optional<PayloadTransport::NextResult>> next_frame_timeout(
    FrameStream& stream, std::uint64_t timeout_ms) {
  // About 285 years: any later deadline would not fit the clock.
  constexpr std::uint64_t kRepresentable = std::uint64_t{9'000'000'000'000};
  // 9'000'000'000'000 ms is 9e18 ns, just under the 9.22e18 a signed 64-bit nanosecond count can
  // hold.
  if (timeout_ms > kRepresentable) co_return co_await stream_next(stream);
  co_return co_await within(stream_next(stream), timeout_ms);
}

boost::asio::awaitable<std::optional<RendezvousEnvelope>> recv_rendezvous_message(
    FrameStream& stream, std::optional<std::uint64_t> timeout_ms) {
  const std::uint64_t limit = timeout_ms.value_or(kConnectTimeoutMs);
  // Two reads at most, each with the full limit, so the default can add up to 36 s. A second
  // key-exchange message ends the loop with none.
  for (int read = 0; read < 2; ++read) {
    auto item = co_await next_frame_timeout(stream, limit);
    // Three layers are tested from the outside in: the time limit, the end of the stream, then a
    // read error. Only after that may the frame be dereferenced.
    if (!item || !*item || !**item) co_return std::nullopt;
    auto message = parse_rendezvous_message((***item).span());
    if (!message) co_return std::nullopt;
    if (!message->get<KeyExchangeData>()) co_return std::move(*message);
  }
  co_return std::nullopt;
}

}  // namespace vumo_common
