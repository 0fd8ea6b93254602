// The rendezvous server test: how long a connection to each configured
// rendezvous server takes, measured in parallel, so that the configuration
// store makes the fastest one the server in use.
#pragma once

namespace libvelmoran::common {

// The test thread's body: nothing is measured with fewer than two servers;
// the measurements are forgotten at the end, so the next test starts afresh.
void run_rendezvous_server_test();
// Starts the test on a detached thread of its own.
void spawn_rendezvous_test();

}  // namespace libvelmoran::common
