// The two facts about this computer's network that the product relies on: the
// NAT type (two connections from one local port to neighbouring server ports,
// and whether the server saw the same source port) and a public IPv6 address.
// Each is found by a thread of its own, started after the connection mode
// changed between direct and indirect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <vumo_common/config/records.h>

namespace libvelmoran::common {

inline constexpr std::string_view kLogTarget = "libvelmoran::common";

inline constexpr int32_t kNatUnknown = 0;
inline constexpr int32_t kNatAsymmetric = 1;
inline constexpr int32_t kNatSymmetric = 2;

struct NatTestSettings {
  uint64_t ipc_timeout_ms = 1000;
  uint64_t connect_timeout_ms = 18000;
  // None: the rendezvous reader's own limit (18 s).
  std::optional<uint64_t> reply_timeout_ms;
  // The back-off between attempts; a wait cut short goes on for the rest.
  std::function<void(std::chrono::seconds)> sleep;
};

// No proxy is configured and "allow-websocket" is not "Y": the server sees
// this computer's own addresses and ports.
bool direct_network_in_use();

// Starts the public IPv6 discovery and the NAT test, each on a detached thread.
void restart_network_probes();

// The NAT test thread's body: one test at a time in the process; attempts
// with a growing back-off (1, 3, 7, ... 300 s) until a type is known.
void nat_type_test_loop(NatTestSettings settings = {});
// True when the type was found and stored; an error when a connection or a
// send failed.
boost::asio::awaitable<tl::expected<bool, std::string>> nat_type_attempt(NatTestSettings settings = {});

using SocksWsPair = std::pair<std::optional<vumo_common::config::Socks5Server>, std::string>;
// Takes the user side's proxy setting and "allow-websocket" when it answers
// with them, and stores them locally.
boost::asio::awaitable<std::optional<SocksWsPair>> pull_proxy_settings(uint64_t timeout_ms);

boost::asio::awaitable<void> discover_public_ipv6();

}  // namespace libvelmoran::common
