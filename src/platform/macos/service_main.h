// The service's entry point: launchd starts it as root without arguments.
#pragma once

namespace libvelmoran::platform::macos {

// Returns the process's exit status.
int service_main(int argc, char** argv);
// Logs who we run as, then serves the protected channel on this thread; returns
// only when the server's set-up failed (false) or it stopped (true).
bool run_service();

}  // namespace libvelmoran::platform::macos
