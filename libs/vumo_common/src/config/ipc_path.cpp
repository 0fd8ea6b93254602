/*
 * Builds socket paths as text: ipc_path takes its folder from ipc_path_for_uid and repeats the
 * postfix in the file name, so "_service" gives /tmp/<app>-service/ipc_service and an empty
 * postfix gives /tmp/<app>-<uid>/ipc.
 */
#include <vumo_common/config/ipc_path.h>

#include <unistd.h>

#include <fmt/format.h>

#include <vumo_common/config/files.h>

namespace vumo_common::config {

std::string ipc_path_for_uid(uint32_t uid, std::string_view postfix) {
  const std::string app = config_app_name();
  const bool shared = postfix == "_service" || postfix.starts_with("_uinput_");
  return shared ? fmt::format("/tmp/{}-service", app) : fmt::format("/tmp/{}-{}", app, uid);
}

std::string ipc_path(std::string_view postfix) {
  return fmt::format("{}/ipc{}", ipc_path_for_uid(static_cast<uint32_t>(::geteuid()), postfix), postfix);
}

}  // namespace vumo_common::config
