// What the operating system tells about processes and local sockets: the peer
// of a connected socket, a process's executable, start time and name, the
// running executable, the console user and the main bundle. Each call is one
// narrow question; the rules built on the answers live with their callers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace libvelmoran::platform::macos {

// The peer of a connected local stream socket as the kernel recorded it when
// the connection was made. Each member is absent when the query failed; a pid
// of 0 or below counts as absent.
struct PeerCredentials {
  std::optional<int32_t> pid;
  std::optional<uint32_t> uid;
};
PeerCredentials peer_credentials(int socket_fd);

// The path of a process's executable as the system reports it, not resolved;
// absent when the process is gone or cannot be inspected.
std::optional<std::string> process_executable(int32_t pid);

// When the process started, in clock ticks since boot; absent when it is gone.
std::optional<uint64_t> process_start_ticks(int32_t pid);
// The start time (field 22) of a /proc/<pid>/stat line.
std::optional<uint64_t> start_ticks_of_stat(std::string_view line);
// Now, on the same clock as process_start_ticks.
uint64_t boot_ticks_now();

// The short name the process table gives a process; absent when it is gone.
std::optional<std::string> process_name(int32_t pid);

// The running executable's path as the system reports it.
tl::expected<std::string, std::error_code> current_executable();

// Owner of the console device (under the system root), the user at the screen.
std::optional<uint32_t> console_uid();

// The running program's bundle identifier: CFBundleIdentifier of Contents/Info.plist
// when the executable sits in Contents/MacOS of a bundle; absent otherwise.
std::optional<std::string> main_bundle_identifier();

}  // namespace libvelmoran::platform::macos

namespace libvelmoran::platform::macos {

// The process's command line, the program first.
std::vector<std::string> process_arguments();

}  // namespace libvelmoran::platform::macos
