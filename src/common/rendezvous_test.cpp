/*
 * Measures the connections to the configured rendezvous servers on one thread and clears the
 * latencies afterwards. spawn_rendezvous_test calls a replacement if one was set, and otherwise
 * detaches a thread that runs run_rendezvous_server_test.
 */
#include <libvelmoran/common/rendezvous_test.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <libvelmoran/common/nat_test.h>
#include <vumo_common/log.h>
#include <vumo_common/network_probes.h>
#include <vumo_common/rendezvous_servers.h>

namespace libvelmoran::common {

void run_rendezvous_server_test() {
  try {
    boost::asio::io_context runtime(1);
    const auto servers = vumo_common::get_rendezvous_servers();
    // With a single server there is nothing to compare; this exit also skips the clearing below.
    if (servers.size() < 2) return;
    // The connections are made together, interleaved on this one thread; a
    // measurement that fails is simply not counted.
    for (const auto& server : servers)
      boost::asio::co_spawn(runtime, vumo_common::probe_rendezvous_latency(server),
                            [](std::exception_ptr) {});
    // Returns when the slowest measurement has ended, so the clearing below cannot overtake one
    // still running.
    runtime.run();
  } catch (const std::system_error& e) {
    VLOG_ERROR(kLogTarget, "Failed to run the rendezvous server test: {}", e.what());
    std::abort();
  }
  vumo_common::clear_server_latencies();
}

namespace {

struct Starter {
  std::mutex mutex;
  std::function<void()> start;
};

Starter& starter() {
  static Starter instance;
  return instance;
}

}  // namespace

void set_rendezvous_test_starter(std::function<void()> start) {
  std::lock_guard lock(starter().mutex);
  starter().start = std::move(start);
}

void spawn_rendezvous_test() {
  std::function<void()> start;
  {
    std::lock_guard lock(starter().mutex);
    // Copied under the lock and called after it is released, so a replacement may itself call
    // set_rendezvous_test_starter without a deadlock.
    start = starter().start;
  }
  if (start) return start();
  try {
    std::thread(run_rendezvous_server_test).detach();
  } catch (const std::system_error& e) {
    VLOG_ERROR(kLogTarget, "Failed to start the rendezvous server test: {}", e.what());
    std::abort();
  }
}

}  // namespace libvelmoran::common
