// Paths of the local IPC sockets: one shared folder for the service's channels,
// one folder per user for the user's own channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vumo_common::config {

// "/tmp/<app>-service" for "_service" and every postfix starting with "_uinput_",
// "/tmp/<app>-<uid>" for any other postfix.
std::string ipc_path_for_uid(uint32_t uid, std::string_view postfix);
// The socket path of the calling process (effective user id): <folder>/ipc<postfix>.
std::string ipc_path(std::string_view postfix);

}  // namespace vumo_common::config
