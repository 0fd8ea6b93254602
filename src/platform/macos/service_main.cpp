#include <libvelmoran/platform/macos/service_main.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <libvelmoran/common/builtin.h>
#include <libvelmoran/common/custom_client.h>
#include <libvelmoran/platform/macos/plists.h>
#include <libvelmoran/platform/macos/system.h>
#include <libvelmoran/platform/macos/verified_dmg/silent_install.h>
#include <libvelmoran/server/ipc_server.h>
#include <libvelmoran/updater/builtin.h>
#include <libvelmoran/updater/error.h>
#include <libvelmoran/updater/scheduler.h>
#include <vumo_common/config/logging.h>
#include <vumo_common/fingerprint.h>
#include <vumo_common/log.h>
#include <vumo_common/service_helpers.h>

namespace libvelmoran::platform::macos {

namespace {

// Exit status when the IPC channel cannot be set up. launchd keeps the job
// alive either way, but a failure must not read as a clean exit.
constexpr int kIpcSetupFailed = 1;
constexpr size_t kUpdaterStack = 2 * 1024 * 1024;
// Linux keeps 15 bytes of a thread's name; macOS the whole "velmoran-auto-update".
constexpr const char* kUpdaterThreadName = "velmoran-auto-u";

void* updater_thread(void*) {
  ::pthread_setname_np(::pthread_self(), kUpdaterThreadName);
  auto_update_scheduler();
  return nullptr;
}

void start_auto_update_thread() {
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, kUpdaterStack);
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = ::pthread_create(&thread, &attr, updater_thread, nullptr);
  ::pthread_attr_destroy(&attr);
  if (rc != 0)
    VLOG_ERROR(updater::kLogTarget, "[root-update] Failed to start scheduler thread: {}",
               updater::os_error_text(rc));
}

}  // namespace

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
  const int status = run_service() ? 0 : kIpcSetupFailed;
  // The updater's thread may be writing a log line or running a child right
  // now: the process ends without tearing down what that thread still uses.
  std::fflush(nullptr);
  std::_Exit(status);
}

bool run_service() {
  if (vumo_common::log::enabled(vumo_common::log::Level::Info, kLogTarget))
    VLOG_INFO(kLogTarget, "Username: {}", vumo_common::get_username());
  start_auto_update_thread();
  auto served = server::serve_ipc("_service");
  if (!served) {
    VLOG_ERROR(kLogTarget, "Failed to start ipc_service: {}", served.error());
    return false;
  }
  return true;
}

void auto_update_scheduler() {
  if (!updater::builtin::root_update_configured()) {
    VLOG_WARN(updater::kLogTarget,
              "[root-update] Automatic updates are disabled: this build has no release key, release host "
              "or version API origin.");
    return;
  }
  updater::builtin::apply_test_seams();
  // The version check sends the host fingerprint, whose facts come from these tools.
  auto facts = vumo_common::HostFactSources::system();
  facts.route_tool = tool_paths().route;
  facts.networksetup_tool = tool_paths().networksetup;
  vumo_common::set_host_fact_sources(std::move(facts));
  auto steps = updater::SchedulerSteps::standard();
  steps.sleep = [plain = steps.sleep](std::chrono::nanoseconds wait) {
    plain(updater::builtin::scheduler_wait(wait));
  };
  steps.install = [sleep = steps.sleep](const std::string& image,
                                        const std::string& version) -> tl::expected<void, updater::Error> {
    auto seams = verified_dmg::InstallSeams::standard();
    seams.sleep = sleep;
    auto launched = verified_dmg::install_update_from_dmg(image, version, seams);
    if (!launched) return tl::unexpected(updater::Error(launched.error()));
    return {};
  };
  updater::AutoUpdateScheduler(std::move(steps)).run();
}

}  // namespace libvelmoran::platform::macos
