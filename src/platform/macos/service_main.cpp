#include <libvelmoran/platform/macos/service_main.h>

#include <cstdio>
#include <string>
#include <vector>

#include <libvelmoran/common/builtin.h>
#include <libvelmoran/common/custom_client.h>
#include <libvelmoran/platform/macos/plists.h>
#include <libvelmoran/server/ipc_server.h>
#include <vumo_common/config/logging.h>
#include <vumo_common/log.h>
#include <vumo_common/service_helpers.h>

namespace libvelmoran::platform::macos {

// Exit status when the IPC channel cannot be set up. launchd keeps the job
// alive either way, but a failure must not read as a clean exit.
inline constexpr int kIpcSetupFailed = 1;

int service_main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  common::builtin::apply_test_seams();
  common::load_custom_client();
  if (args.size() >= 2 && args[1] == "--write-plists") {
    if (auto written = write_plists(); !written) {
      std::fprintf(stderr, "Failed to write plists: %s\n", written.error().c_str());
      return 1;
    }
    return 0;
  }
  // The handle only keeps the writers' background work; the logger stays installed.
  vumo_common::config::init_log(false, "service").reset();
  return run_service() ? 0 : kIpcSetupFailed;
}

bool run_service() {
  if (vumo_common::log::enabled(vumo_common::log::Level::Info, kLogTarget))
    VLOG_INFO(kLogTarget, "Username: {}", vumo_common::get_username());
  auto served = server::serve_ipc("_service");
  if (!served) {
    VLOG_ERROR(kLogTarget, "Failed to start ipc_service: {}", served.error());
    return false;
  }
  return true;
}

}  // namespace libvelmoran::platform::macos
