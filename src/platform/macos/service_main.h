// The service's entry point: launchd starts it as root without arguments.
#pragma once

namespace libvelmoran::platform::macos {

// Returns the process's exit status in --write-plists mode; in service mode the
// process ends inside (see run_service).
int service_main(int argc, char** argv);
// Logs who we run as, starts the root updater's thread, then serves the
// protected channel on this thread; returns only when the server's set-up
// failed (false) or it stopped (true).
bool run_service();
// The body of the root updater's thread: the scheduler with the whole install
// chain, for the life of the process; returns at once in a build that has no
// release key, release host or version API origin.
void auto_update_scheduler();

}  // namespace libvelmoran::platform::macos
