/*
 * Checks the network probes on loopback sockets: which IPv6 addresses count as public, how often
 * their discovery may run, which rendezvous server is chosen by latency, and how replies are read
 * from a framed stream. The discovery test moves a clock of its own, while the server choice is
 * read back from the settings file. For the replies, the test holds both ends of a connection and
 * plays the server itself.
 */
#include <vumo_common/network_probes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <thread>

#include <standin_tls/proxies.h>
#include <temp_home.h>
#include <vumo_common/config/files.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/log.h>
#include <vumo_common/rendezvous_servers.h>
#include <vumo_common/socket_client.h>
#include <vumo_common/stream_tcp.h>

#include "loopback.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing_support::connected_pair;
using testing_support::run_op;
using namespace std::chrono_literals;

// The port is free again on return. The tests use it as an address that refuses connections and
// also as a fixed local port to bind to.
std::uint16_t closed_port(asio::io_context& io) {
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Global unicast is 2000::/3, so the first group runs from 2000 to 3fff; 1fff::1 and 4000::1 lie
// just outside. An IPv4 address never counts.
TEST(PublicIpv6, OnlyGlobalUnicastCounts) {
  const std::pair<const char*, bool> cases[] = {
      {"2001:db8::1", true}, {"3fff::1", true},  {"2a00::1", true},      {"4000::1", false},
      {"fc00::1", false},    {"fd12::1", false}, {"fe80::1", false},     {"::1", false},
      {"::", false},         {"1fff::1", false}, {"203.0.113.5", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(is_public_ipv6(asio::ip::make_address(text)), expected) << text;
}

TEST(Ipv6DiscoveryTest, AtMostOneLookUpAMinute) {
  log::CaptureSink log;
  auto now = std::chrono::steady_clock::time_point{} + 1000s;
  // An address that cannot be used makes each look-up that runs visible.
  Ipv6Discovery discovery("not an address", [&] { return now; });
  // Each look-up that really runs fails to bind and logs once, so counting these messages counts
  // the look-ups.
  auto failures = [&] {
    std::size_t n = 0;
    for (const auto& line : log.lines())
      if (line.message.starts_with("Failed to bind IPv6 socket: ")) ++n;
    return n;
  };
  EXPECT_EQ(discovery.run(), std::nullopt);
  EXPECT_EQ(failures(), 1u);
  now += 59s;
  discovery.run();
  EXPECT_EQ(failures(), 1u);
  // Exactly 60 s after the first look-up, which is enough. The run at 59 s was skipped and did not
  // start the minute again.
  now += 1s;
  discovery.run();
  EXPECT_EQ(failures(), 2u);

  // Loopback is no public address: found, and nothing said about it.
  log.clear();
  Ipv6Discovery loopback("::1", [&] { return now; });
  EXPECT_EQ(loopback.run(), std::nullopt);
  EXPECT_FALSE(log.contains("IPv6"));
}

// The measured latencies are shared by the whole process, so they are cleared before and after
// each test; left-over values would take part in the choice.
class Probes : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    clear_server_latencies();
  }
  void TearDown() override {
    clear_server_latencies();
    TempHome::TearDown();
  }
  asio::io_context io_;
};

// The server choice as the settings file holds it.
std::string stored_server() {
  // Reads the file itself, so a choice kept only in memory would not pass. Without a readable file
  // the default settings are used.
  return config::read_config_file<config::Config2>(config::config_file_path("2"))
      .value_or(config::Config2{})
      .rendezvous_server;
}

TEST_F(Probes, TheQuickerOfTheServersThatAnswerIsChosen) {
  standin::EchoServer first, second;
  const std::string refusing = "127.0.0.1:" + std::to_string(closed_port(io_));
  const std::string servers[] = {"127.0.0.1:" + std::to_string(first.port()), refusing,
                                 "127.0.0.1:" + std::to_string(second.port())};
  for (const auto& server : servers) testing_support::run(io_, probe_rendezvous_latency(server));
  const auto chosen = stored_server();
  // Both servers are on this computer and either may be quicker, so only the refusing one can be
  // ruled out.
  EXPECT_THAT(chosen, ::testing::AnyOf(servers[0], servers[2]));
  // Each probe is one connection, closed at once.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The servers notice the close on their own time, possibly after the probe has returned, hence
  // the wait with a deadline.
  while (first.closed() < 1 || second.closed() < 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a probe connection stayed open";
    std::this_thread::yield();
  }
  EXPECT_EQ(first.connections(), 1u);
  EXPECT_EQ(second.connections(), 1u);

  // Only the refusing one measured: the choice stays.
  clear_server_latencies();
  testing_support::run(io_, probe_rendezvous_latency(refusing));
  EXPECT_EQ(stored_server(), chosen);
}

TEST_F(Probes, AFixedLocalAddressServesSeveralConnectionsAtOnce) {
  standin::EchoServer a, b;
  // Both connections share this local address and port and differ only in the remote port. That is
  // enough to tell them apart, but the second bind works only if the address may be reused.
  const SocketAddr local{asio::ip::make_address("127.0.0.1"), closed_port(io_)};
  auto one = run_op(io_, connect_tcp_framed("127.0.0.1:" + std::to_string(a.port()), 5000, local));
  ASSERT_TRUE(one) << one.error().text();
  auto two = run_op(io_, connect_tcp_framed("127.0.0.1:" + std::to_string(b.port()), 5000, local));
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(one->local_address().port, local.port);
  EXPECT_EQ(two->local_address().port, local.port);
}

// A connected pair with message framing on both ends: stream_ is the side under test, server_ the
// side the test speaks for. io_ is declared first so that it outlives both streams.
class RendezvousReplies : public ::testing::Test {
 protected:
  RendezvousReplies() {
    auto pair = connected_pair(io_);
    stream_.emplace(tcp_frame_stream(std::move(pair.client)));
    server_.emplace(tcp_frame_stream(std::move(pair.server)));
  }
  void server_sends(RendezvousEnvelope message) {
    ASSERT_TRUE(run_op(io_, stream_send_bytes(*server_, message)));
  }
  std::optional<RendezvousEnvelope> receive(std::optional<std::uint64_t> limit) {
    return run_op(io_, recv_rendezvous_message(*stream_, limit));
  }

  asio::io_context io_;
  std::optional<FrameStream> stream_;
  std::optional<FrameStream> server_;
};

RendezvousEnvelope key_exchange() {
  RendezvousEnvelope message;
  message.member = KeyExchangeData{{"k"}, 1, {}, {}};
  return message;
}

RendezvousEnvelope nat_reply(std::int32_t port) {
  RendezvousEnvelope message;
  message.member = NatProbeReply{port, std::nullopt, {}};
  return message;
}

TEST_F(RendezvousReplies, OneKeyExchangeMessageIsPassedOver) {
  server_sends(key_exchange());
  server_sends(nat_reply(7));
  auto reply = receive(std::nullopt);
  ASSERT_TRUE(reply);
  ASSERT_NE(reply->get<NatProbeReply>(), nullptr);
  EXPECT_EQ(reply->get<NatProbeReply>()->value, 7);

  // Only one key exchange message is skipped for each call. The second ends the read with nothing,
  // although a usable reply is waiting behind it.
  server_sends(key_exchange());
  server_sends(key_exchange());
  server_sends(nat_reply(8));
  EXPECT_EQ(receive(std::nullopt), std::nullopt);
}

TEST_F(RendezvousReplies, NothingUsableGivesNothing) {
  EXPECT_EQ(receive(50), std::nullopt);  // silence past the limit
  // A complete frame whose content cannot be decoded as a rendezvous message.
  ASSERT_TRUE(run_op(io_, stream_send_payload(*server_, {0xFF, 0xFF, 0xFF})));
  EXPECT_EQ(receive(5000), std::nullopt);  // no rendezvous message
  // What arrives after a time-out is still there for the next read.
  EXPECT_EQ(run_op(io_, next_frame_timeout(*stream_, 50)), std::nullopt);
  server_sends(nat_reply(9));
  // The largest possible limit must work as a very long wait; added carelessly to the current time
  // it would overflow and expire at once.
  auto late = run_op(io_, next_frame_timeout(*stream_, std::numeric_limits<std::uint64_t>::max()));
  ASSERT_TRUE(late && *late && **late);
  // Destroying this end closes the connection, so the read finishes with nothing instead of
  // waiting for its limit.
  server_.reset();  // the server goes away
  EXPECT_EQ(receive(5000), std::nullopt);
}

}  // namespace
}  // namespace vumo_common
