// The launchd definitions the service carries: the launch daemon that runs the
// service as root and the per-user launch agent that runs the app's server
// mode, rendered for the installed application and written in place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace libvelmoran::platform::macos {

inline constexpr std::string_view kLogTarget = "libvelmoran::platform::macos";

// The embedded resources by exact name: "daemon.plist", "agent.plist" and the
// scripts of embedded_scripts.h.
std::optional<std::string_view> get_embedded_resource(std::string_view name);
std::string render_plist_template(std::string_view text);
// <path>.tmp.<pid> created exclusively, 0644, synced, renamed over the path.
tl::expected<void, std::error_code> write_file_atomically(const std::string& path, std::string_view bytes);
// Both files under /Library (seen through the system root); the error's message is printable.
tl::expected<void, std::string> write_plists();

}  // namespace libvelmoran::platform::macos
