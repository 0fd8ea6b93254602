/*
 * Finds out whether two server ports see the same source port for connections from one local port,
 * and stores the answer as the NAT type. nat_type_test_loop takes a process-wide flag, lets
 * pull_proxy_settings copy the user side's settings into the local configuration, then either
 * stores the symmetric type at once or repeats nat_type_attempt. That order matters, because
 * direct_network_in_use reads the very settings the pull may just have stored. The coroutines are
 * driven from plain threads by run_alone, which blocks its caller until the task ends.
 */
#include <libvelmoran/common/nat_test.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/log.h>
#include <vumo_common/network_probes.h>
#include <vumo_common/rendezvous_servers.h>
#include <vumo_common/server_address.h>
#include <vumo_common/socket_client.h>

namespace libvelmoran::common {

namespace {

namespace config = vumo_common::config;
namespace d = ipc::data;

constexpr std::chrono::seconds kLongestWait{300};

std::atomic<bool>& nat_test_running() {
  static std::atomic<bool> running{false};
  return running;
}

// Clears the running flag on every way out of the test.
struct Running {
  // The release store pairs with the exchange in nat_type_test_loop, so the next test to take the
  // flag sees what this one wrote.
  ~Running() { nat_test_running().store(false, std::memory_order_release); }
};

const char* nat_type_name(int32_t type) {
  switch (type) {
    case kNatAsymmetric:
      return "ASYMMETRIC";
    case kNatSymmetric:
      return "SYMMETRIC";
    default:
      return "UNKNOWN_NAT";
  }
}

// Three significant digits, in milliseconds below one second: 0.0425 s gives "42.5ms", 1.234 s
// gives "1.23s".
std::string readable(std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds < 1) return fmt::format("{:.3}ms", seconds * 1000);
  return fmt::format("{:.3}s", seconds);
}

// Runs one task on a runtime of its own and gives its result; a runtime that
// cannot be built stops the process.
template <class T>
T run_alone(boost::asio::awaitable<T> task) {
  try {
    boost::asio::io_context runtime(1);
    auto result = boost::asio::co_spawn(runtime, std::move(task), boost::asio::use_future);
    runtime.run();
    // The coroutine has ended by now, so get does not wait. It rethrows what the task threw, and a
    // std::system_error from there ends the process just as a failed runtime does.
    return result.get();
  } catch (const std::system_error& e) {
    VLOG_ERROR(kLogTarget, "Failed to run a network probe: {}", e.what());
    std::abort();
  }
}

void default_sleep(std::chrono::seconds wait) {
  std::this_thread::sleep_for(wait);
}

// A plain function pointer admits only lambdas without captures, so a detached body cannot refer
// to locals of a caller that has returned.
void start_detached(void (*body)()) {
  try {
    std::thread(body).detach();
  } catch (const std::system_error& e) {
    VLOG_ERROR(kLogTarget, "Failed to start a network probe thread: {}", e.what());
    std::abort();
  }
}

}  // namespace

bool direct_network_in_use() {
  return !config::config_get_socks().has_value() && config::config_get_option("allow-websocket") != "Y";
}

void restart_network_probes() {
  start_detached([] { run_alone(discover_public_ipv6()); });
  start_detached([] { nat_type_test_loop(); });
}

boost::asio::awaitable<std::optional<SocksWsPair>> pull_proxy_settings(uint64_t timeout_ms) {
  auto connection = co_await ipc::fs::connect_user_server(::geteuid(), timeout_ms);
  if (!connection) co_return std::nullopt;
  // The question is the same variant as the answer, with no content; an answer that is also
  // without content is refused below.
  ipc::Data question = d::SocksWs{};
  if (!co_await ipc::ipc_send(*connection, std::move(question))) co_return std::nullopt;
  auto answer = co_await ipc::ipc_next_timeout(*connection, timeout_ms);
  if (!answer || !*answer) co_return std::nullopt;
  auto* pair = std::get_if<d::SocksWs>(&**answer);
  if (!pair || !pair->c) co_return std::nullopt;
  // Reached only with a complete answer, so the earlier exits leave both settings alone. An answer
  // without a proxy is stored too and removes a local one.
  config::config_set_socks(pair->c->first);
  config::config_set_option("allow-websocket", pair->c->second);
  co_return std::move(*pair->c);
}

boost::asio::awaitable<tl::expected<bool, std::string>> nat_type_attempt(NatTestSettings settings) {
  VLOG_INFO(kLogTarget, "Testing nat ...");
  const auto start = std::chrono::steady_clock::now();
  // The second address is the first with its port lowered by one: port 5001 is followed by 5000.
  const std::string servers[2] = {vumo_common::get_rendezvous_server(),
                                  vumo_common::increase_port(vumo_common::get_rendezvous_server(), -1)};
  vumo_common::RendezvousEnvelope request;
  request.member = vumo_common::NatProbe{config::config_get_serial(), {}};
  std::optional<vumo_common::SocketAddr> local;
  int32_t ports[2] = {0, 0};
  for (int probe = 0; probe < 2; ++probe) {
    // The stream lives for one pass, so the first is destroyed before the second connection asks
    // for the same local port.
    auto stream =
        co_await vumo_common::connect_tcp_framed(servers[probe], settings.connect_timeout_ms, local);
    if (!stream) co_return tl::unexpected(stream.error().text());
    if (probe == 0) {
      // The second probe leaves from the same local port as the first.
      const auto address = stream->local_address();
      boost::system::error_code ec;
      const auto ip = boost::asio::ip::make_address(address.ip, ec);
      if (!ec) local = vumo_common::SocketAddr{ip, address.port};
      config::config_set_option("local-ip-addr", address.ip);
    }
    if (auto sent = co_await vumo_common::stream_send_bytes(*stream, request); !sent)
      co_return tl::unexpected(sent.error().message());
    auto reply = co_await vumo_common::recv_rendezvous_message(*stream, settings.reply_timeout_ms);
    // No reply leaves the port at 0 and ends as false, not as an error. A reply of another kind
    // also leaves 0, but the next probe is still made.
    if (!reply) break;
    if (const auto* response = reply->get<vumo_common::NatProbeReply>()) {
      VLOG_DEBUG(kLogTarget, "Got nat response from {}: port={}", servers[probe], response->value);
      ports[probe] = response->value;
    }
  }
  if (ports[0] <= 0 || ports[1] <= 0) co_return false;
  // Reported ports 40000 and 40000 give the asymmetric type, 40000 and 40002 the symmetric one.
  const int32_t type = ports[0] == ports[1] ? kNatAsymmetric : kNatSymmetric;
  config::config_set_nat_type(type);
  VLOG_INFO(kLogTarget, "Tested nat type: {} in {}", nat_type_name(type),
            readable(std::chrono::steady_clock::now() - start));
  co_return true;
}

void nat_type_test_loop(NatTestSettings settings) {
  bool idle = false;
  if (!nat_test_running().compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return;
  // Created only after the flag was won; made earlier, its destructor would clear the flag of the
  // test already running.
  Running running;
  if (!settings.sleep) settings.sleep = default_sleep;
  // The result is not needed: what was pulled is already in the configuration, and without an
  // answer the local settings decide.
  run_alone(pull_proxy_settings(settings.ipc_timeout_ms));
  // Through a proxy or WebSocket the server never sees our own ports.
  if (!direct_network_in_use()) {
    config::config_set_nat_type(kNatSymmetric);
    return;
  }
  std::chrono::seconds delay{0};
  for (;;) {
    auto attempt = run_alone(nat_type_attempt(settings));
    if (!attempt) VLOG_ERROR(kLogTarget, "test nat: {}", attempt.error());
    if (attempt && *attempt) return;
    // Another thread may have stored a type while this attempt failed; there is then nothing left
    // to find out.
    if (config::config_get_nat_type() != kNatUnknown) return;
    // Starting from 0 this gives 1, 3, 7 and so on to 255; the next value, 511, is cut to 300,
    // where the wait stays.
    delay = std::min(delay * 2 + std::chrono::seconds(1), kLongestWait);
    settings.sleep(delay);
  }
}

boost::asio::awaitable<void> discover_public_ipv6() {
  co_await vumo_common::find_local_ipv6();
}

}  // namespace libvelmoran::common
