// Small network probes of the service: whether the computer has a public IPv6
// address, how fast a rendezvous server accepts a connection, and reading one
// rendezvous reply within a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <vumo_common/rendezvous.h>
#include <vumo_common/stream.h>

namespace vumo_common {

// Any well-known public IPv6 address serves: nothing is ever sent to it.
inline constexpr const char* kIpv6RouteProbe = "2001:500:2f::f";

// Global unicast (2000::/3), and neither the unspecified nor the loopback address.
bool is_public_ipv6(const boost::asio::ip::address& address);

// Looks up the source address the system would use for public IPv6 traffic,
// by connecting a UDP socket without sending, and logs it when it is public.
// At most one look-up a minute.
class Ipv6Discovery {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit Ipv6Discovery(std::string destination = kIpv6RouteProbe, Now now = &Clock::now)
      : destination_(std::move(destination)), now_(std::move(now)) {}

  // The public address found ("[address]:port"); none when the look-up was
  // skipped, failed or found no public address.
  std::optional<std::string> run();

 private:
  std::string destination_;
  Now now_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_attempt_;
};

// The process-wide discovery.
boost::asio::awaitable<void> find_local_ipv6();

// Connects to the server (port 21116 unless it names one) within 18 s and
// reports the time it took in microseconds, or -1, to update_server_latency.
boost::asio::awaitable<void> probe_rendezvous_latency(std::string server);

// The next item of the stream within the limit; none when the limit passes
// first. A limit too far away to be represented means none.
boost::asio::awaitable<std::optional<PayloadTransport::NextResult>> next_frame_timeout(
    FrameStream& stream, std::uint64_t timeout_ms);

// One rendezvous message within the limit (18 s when none is given) per read;
// a key-exchange message is passed over once. None on a time-out, the end of
// the stream, an error or bytes that do not parse.
boost::asio::awaitable<std::optional<RendezvousEnvelope>> recv_rendezvous_message(
    FrameStream& stream, std::optional<std::uint64_t> timeout_ms = std::nullopt);

}  // namespace vumo_common
