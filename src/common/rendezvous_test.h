// The rendezvous server test: how long a connection to each configured
// rendezvous server takes, measured in parallel, so that the configuration
// store makes the fastest one the server in use.
#pragma once

#include <functional>

namespace libvelmoran::common {

// The test thread's body: nothing is measured with fewer than two servers;
// the measurements are forgotten at the end, so the next test starts afresh.
void run_rendezvous_server_test();
// Starts the test on a detached thread of its own, or calls what was put in
// its place.
void spawn_rendezvous_test();
// For tests that wait for the test's end; empty: a detached thread again.
void set_rendezvous_test_starter(std::function<void()> start);

}  // namespace libvelmoran::common
